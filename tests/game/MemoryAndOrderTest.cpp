#include "Application.h"
#include "TestSupport.h"
#include "UpdateOrder.h"
#include "kcore/memory/MemoryArenaPool.h"
#include "kengine/engine/GameClientServerBase.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

std::string WriteScript(const char* tag, const char* text) {
  const std::string path = MakeTempFolder(tag) + "/memory.ini";
  std::ofstream(path) << text;
  return path;
}

TEST(MemoryBudgets, ReadFromMemoryIni) {
  const struct {
    const char* script;  // null: no file
    uint64_t vertexBytes;
    uint64_t indexBytes;
  } cases[] = {
      {nullptr, 83886080, 20971520},
      {"vertex = 100\nindex = 20\n", 104857600, 20971520},
      {"vertex = 64.9\n", 67108864, 0},  // an unset global reads as 0
      {"vertex = -5\nindex = true\n", 0, 1048576},
  };
  for (const auto& c : cases) {
    const std::string path = c.script ? WriteScript("memory", c.script) : std::string("/nonexistent/memory.ini");
    SCOPED_TRACE(c.script ? c.script : "(no file)");
    const MemoryBudgets budgets = ReadMemoryBudgets(path.c_str());
    EXPECT_EQ(budgets.VertexBytes(), c.vertexBytes);
    EXPECT_EQ(budgets.IndexBytes(), c.indexBytes);
  }
}

TEST(MemoryBudgets, BudgetsBeyondTheMachineAreRefusedByName) {
  const std::string path = WriteScript("memhuge", "vertex = 1e300\nindex = 0/0\n");
  std::string refused;
  const MemoryBudgets budgets = ReadMemoryBudgets(path.c_str(), &refused);
  EXPECT_EQ(budgets.vertexMb, 80u);
  EXPECT_EQ(budgets.indexMb, 20u);
  EXPECT_NE(refused.find("\"vertex\" = 1e+300 MB is more than this machine holds"), std::string::npos) << refused;
  EXPECT_NE(refused.find("\"index\""), std::string::npos) << refused;
  // Within the machine, a budget is taken as given.
  refused.clear();
  EXPECT_EQ(ReadMemoryBudgets(WriteScript("memok", "vertex = 512\n").c_str(), &refused).vertexMb, 512u);
  EXPECT_EQ(refused, "");
}

TEST(MemoryArenas, TableBuildsTheArenasById) {
  CreateMemoryArenas();
  KCORE::MemoryArenaPool* pool = KCORE::MemoryArenaPool::GetInstance();
  ASSERT_NE(pool, nullptr);
  for (size_t id : {7u, 13u, 14u, 15u, 17u, 19u, 26u})
    EXPECT_EQ(pool->GetSlot(id), KCORE::MemoryArenaPool::kGeneralAllocator) << id;
  for (size_t id : {22u, 25u, 28u, 30u, 32u}) EXPECT_EQ(pool->GetSlot(id), 0u) << id;
  auto* single = dynamic_cast<KCORE::SingleObjectMemoryArenaBase*>(pool->Resolve(16));
  ASSERT_NE(single, nullptr);
  EXPECT_EQ(single->GetSize(), 177368u);
  EXPECT_NE(dynamic_cast<KCORE::VariableSizeObjectMemoryArena*>(pool->Resolve(29)), nullptr);
  auto* fixed = dynamic_cast<KCORE::FixedSizeObjectMemoryArena*>(pool->Resolve(11));
  ASSERT_NE(fixed, nullptr);
  EXPECT_GE(fixed->GetObjectSize(), 36u);
  EXPECT_TRUE(pool->Resolve(1)->IsMustSucceed());
  EXPECT_FALSE(pool->Resolve(12)->IsMustSucceed());
  void* block = KCORE::MemoryArenaPool::Allocate(4, 56);
  EXPECT_NE(block, nullptr);
  KCORE::MemoryArenaPool::Free(4, block);
  ReleaseMemoryArenas();
  EXPECT_EQ(KCORE::MemoryArenaPool::GetInstance(), nullptr);
}

size_t IndexOf(const char* const* list, const char* pattern) {
  for (size_t i = 0; list[i]; ++i)
    if (std::strcmp(list[i], pattern) == 0) return i;
  return SIZE_MAX;
}

TEST(UpdateOrder, SevenListsOf274Patterns) {
  const size_t counts[] = {41, 1, 36, 59, 54, 36, 47};
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(UpdateOrder::Count(UpdateOrder::kLists[i].patterns), counts[i]) << i;
  EXPECT_EQ(UpdateOrder::TotalCount(), 274u);
  const size_t render = UpdateOrder::Count(UpdateOrder::kRender);
  EXPECT_STREQ(UpdateOrder::kRender[0], "Engine.BeginScene");
  EXPECT_STREQ(UpdateOrder::kRender[render - 1], "Engine.EndScene");
  EXPECT_STREQ(UpdateOrder::kServerInit[0], "AI.ServerAIPropertyOverrider");
}

TEST(UpdateOrder, ControlAndForcesComeBeforeTheirNeighbours) {
  using UpdateOrder::kUpdate;
  EXPECT_LT(IndexOf(kUpdate, "Cars.Car*.Control"), IndexOf(kUpdate, "Cars.Car*"));
  EXPECT_LT(IndexOf(kUpdate, "Cars.Car*.Forces"), IndexOf(kUpdate, "Engine.Physics.Integrator"));
  EXPECT_LT(IndexOf(kUpdate, "Engine.Physics.Integrator"), IndexOf(kUpdate, "Cars.Car*.CollisionHelper"));
  // The second "RagdollProto" is never the one found.
  EXPECT_EQ(IndexOf(kUpdate, "RagdollProto"), 10u);
  // The engine's 2D pairs nest inside the scene.
  using UpdateOrder::kRender;
  EXPECT_LT(IndexOf(kRender, "Engine.Begin2D"), IndexOf(kRender, "Engine.End2D"));
  EXPECT_LT(IndexOf(kRender, "Engine.End2D"), IndexOf(kRender, "Engine.BeginDebug2D"));
  EXPECT_LT(IndexOf(kRender, "Engine.BeginDebug2D"), IndexOf(kRender, "Engine.EndDebug2D"));
}

KENGINE::OrderPatternList ToPatternList(const char* const* patterns) {
  KENGINE::OrderPatternList list;
  for (size_t i = 0; patterns[i]; ++i) list.PushBack(KCORE::String(patterns[i]));
  return list;
}

TEST(UpdateOrder, ComponentsLandAtTheirPatterns) {
  const KENGINE::OrderPatternList update = ToPatternList(UpdateOrder::kUpdate);
  const struct {
    const char* before;
    const char* after;
  } updates[] = {
      {"Cars.Car0.Control", "Cars.Car0"},
      {"Cars.Car0.Forces", "Engine.Physics.Integrator"},
      {"Engine.Physics.Integrator", "Cars.Car0"},
      {"Engine.PropertyPool", "Cars.Car3.Control"},
  };
  for (const auto& u : updates) {
    const int before = KENGINE::MatchOrderPattern(u.before, update);
    const int after = KENGINE::MatchOrderPattern(u.after, update);
    ASSERT_GE(before, 0) << u.before;
    EXPECT_LT(before, after) << u.before << " / " << u.after;
  }
  const KENGINE::OrderPatternList render = ToPatternList(UpdateOrder::kRender);
  EXPECT_EQ(KENGINE::MatchOrderPattern("Engine.BeginScene", render), 0);
  EXPECT_EQ(KENGINE::MatchOrderPattern("Engine.EndScene", render), 46);
  // A component that matches no render pattern renders after the scene ends.
  EXPECT_EQ(KENGINE::MatchOrderPattern("Garage", render), -1);
}

}  // namespace
