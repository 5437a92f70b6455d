// Two runs of 3,750 ticks with the same inputs give the same state every
// tick, in this process and in a fresh one whose heap looks different.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "CarWorld.h"

namespace {

using cartest::CarWorld;
using cartest::Inputs;
using KCORE::Vector3;

constexpr int kTicks = 3750;
constexpr const char* kOutputVariable = "KLIB_CAR_HASH_OUT";

// Two cars on a scripted drive: throttle, weaving, braking, a hand-brake
// turn and reverse, close enough to touch now and then.
std::vector<uint64_t> RunDrive() {
  CarWorld w;
  KGAME::Car* a = w.AddCar("Data.Cars.Coupe", Vector3(0.0f, 0.0f, -100.0f));
  KGAME::Car* b = w.AddCar("Data.Cars.Wagon", Vector3(3.5f, 0.0f, -100.0f), 0.05f, 5.0f);
  std::vector<uint64_t> hashes;
  hashes.reserve(kTicks);
  for (int tick = 0; tick < kTicks; ++tick) {
    const int phase = (tick / 250) % 6;
    Inputs in;
    in.throttle = phase < 3 ? 1.0f : (phase == 5 ? 0.5f : 0.0f);
    in.brake = phase == 3 ? 1.0f : 0.0f;
    in.handBrake = phase == 4 ? 1.0f : 0.0f;
    in.steering = phase == 4 ? 1.0f : 0.6f * static_cast<float>((tick % 160) - 80) / 80.0f;
    in.reverse = phase == 5;
    cartest::Drive(*a, in);
    in.steering = -in.steering;
    cartest::Drive(*b, in);
    w.Tick();
    hashes.push_back(a->StateHash() * 31u + b->StateHash());
  }
  return hashes;
}

TEST(CarDeterminism, TwoRunsGiveTheSameStateEveryTick) {
  const std::vector<uint64_t> first = RunDrive();
  const std::vector<uint64_t> second = RunDrive();
  ASSERT_EQ(first.size(), second.size());
  for (size_t i = 0; i < first.size(); ++i) ASSERT_EQ(first[i], second[i]) << "tick " << i;
}

// Writes the hashes of one run when the variable names a file; the test
// below runs it in a fresh process.
TEST(CarDeterminism, HashWriter) {
  const char* path = std::getenv(kOutputVariable);
  if (!path) GTEST_SKIP() << "runs only in the fresh process";
  // A different heap: blocks of odd sizes held while the run allocates.
  std::vector<std::unique_ptr<char[]>> held;
  for (int i = 0; i < 500; ++i) held.emplace_back(new char[static_cast<size_t>(17 + 97 * i % 3001)]);
  const std::vector<uint64_t> hashes = RunDrive();
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(hashes.data()), static_cast<std::streamsize>(hashes.size() * 8));
}

TEST(CarDeterminism, AFreshProcessGivesTheSameStateEveryTick) {
  if (std::getenv(kOutputVariable)) GTEST_SKIP();
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  const std::string path = testing::TempDir() + "car_hashes_" + std::to_string(getpid());
  // The child runs the one writer whatever sharding or report the parent was given.
  const std::string command = "env -u GTEST_SHARD_INDEX -u GTEST_TOTAL_SHARDS -u GTEST_OUTPUT " +
                              std::string(kOutputVariable) + "='" + path + "' '" + self +
                              "' --gtest_filter=CarDeterminism.HashWriter > /dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(path, std::ios::binary);
  std::vector<uint64_t> theirs(kTicks);
  in.read(reinterpret_cast<char*>(theirs.data()), static_cast<std::streamsize>(theirs.size() * 8));
  ASSERT_EQ(in.gcount(), static_cast<std::streamsize>(kTicks * 8));
  std::remove(path.c_str());
  const std::vector<uint64_t> ours = RunDrive();
  for (size_t i = 0; i < ours.size(); ++i) ASSERT_EQ(ours[i], theirs[i]) << "tick " << i;
}

}  // namespace
