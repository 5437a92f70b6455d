#include "BusyScene.h"
#include "native/MathHash.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using KCTEST::BusyScene;

TEST(WorldDeterminism, TwoWorldsFromOneSceneStayIdentical) {
  auto a = std::make_unique<BusyScene>();
  auto b = std::make_unique<BusyScene>();
  for (int tick = 0; tick < 1000; ++tick) {
    a->Tick(tick);
    b->Tick(tick);
    ASSERT_EQ(a->s.Hash(), b->s.Hash()) << "tick " << tick;
    ASSERT_EQ(a->s.world.ContactsUsed(), b->s.world.ContactsUsed()) << "tick " << tick;
  }
  EXPECT_GT(a->s.world.Statistics()[6], 0);  // contacts were made
}

#ifdef KLIB_NATIVE_WORLD_PATH
// The same scene from the physics and core math sources compiled again with
// -O2 -march=native: where the processor has fused multiply-adds, a compiler
// free to use them would change the bits within a few ticks.
TEST(WorldDeterminism, AHostProcessorBuildComputesTheSameBits) {
  constexpr int kTicks = 600;
  const std::string command = std::string("\"") + KLIB_NATIVE_WORLD_PATH + "\" " + std::to_string(kTicks);
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<uint64_t> theirs;
  char line[64];
  while (std::fgets(line, sizeof(line), pipe)) theirs.push_back(std::strtoull(line, nullptr, 16));
  ASSERT_EQ(pclose(pipe), 0);
  const std::vector<uint64_t> ours = KCTEST::BusySceneHashes(kTicks);
  ASSERT_EQ(theirs.size(), ours.size());
  for (size_t tick = 0; tick < ours.size(); ++tick) ASSERT_EQ(theirs[tick], ours[tick]) << "tick " << tick;
}

// The elementary functions the simulation calls, over a sweep of arguments.
TEST(WorldDeterminism, AHostProcessorBuildComputesTheSameElementaryFunctions) {
  const std::string command = std::string("\"") + KLIB_NATIVE_WORLD_PATH + "\" math";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[64] = {};
  const bool read = std::fgets(line, sizeof(line), pipe) != nullptr;
  ASSERT_EQ(pclose(pipe), 0);
  ASSERT_TRUE(read);
  EXPECT_EQ(std::strtoull(line, nullptr, 16), KCTEST::DetMathHash());
}
#endif

}  // namespace
