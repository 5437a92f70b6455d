/*
 * Checks the game's start-up memory settings and its component order lists: budgets read from a
 * script, arenas built from a table, record arrays in whole pages, and the patterns that place
 * components. The arena and record tests change process-wide state, so they release the arenas and
 * remove the hooks again at their end. The order tests look up the raw lists by exact text first,
 * then run component paths through the engine's matcher. The last test loads a server twice and
 * uses the load without lists as the reference for the load with them.
 */
#include "Application.h"
#include "EventSettings.h"
#include "Server.h"
#include "TestSupport.h"
#include "UpdateOrder.h"
#include "kcore/memory/MemoryArenaPool.h"
#include "kcore/record/RecordTypes.h"
#include "kcore/record/TaggedTypeRegistry.h"
#include "kmemory/heap/MemoryManager.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/component/ComponentLoader.h"
#include "kengine/engine/GameClient.h"
#include "kengine/engine/GameClientServerBase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// The unnamed stream is destroyed at the end of its statement, which flushes and closes the file,
// so a reader can open the returned path at once.
std::string WriteScript(const char* tag, const char* text) {
  const std::string path = MakeTempFolder(tag) + "/memory.ini";
  std::ofstream(path) << text;
  return path;
}

TEST(MemoryBudgets, ReadFromMemoryIni) {
  // Budgets are whole megabytes, turned into bytes by 1048576: 80 gives 83886080 and 20 gives
  // 20971520. Fractions are cut (64.9 counts as 64), a negative value becomes 0 and true counts as
  // 1. Without a file the budgets are 80 and 20, but a file that leaves a name out gives 0 for it.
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
  // Neither value is a usable size: one is far too large, the other is zero divided by zero. Each
  // budget then falls back to its default, 80 or 20, and the message names the variable it
  // refused.
  const std::string path = WriteScript("memhuge", "vertex = 1e300\nindex = 0/0\n");
  std::string refused;
  const MemoryBudgets budgets = ReadMemoryBudgets(path.c_str(), &refused);
  EXPECT_EQ(budgets.vertexMb, 80u);
  EXPECT_EQ(budgets.indexMb, 20u);
  EXPECT_NE(refused.find("\"vertex\" = 1e+300 MB is more than this machine holds"), std::string::npos) << refused;
  EXPECT_NE(refused.find("\"index\""), std::string::npos) << refused;
  // Within the machine, a budget is taken as given.
  refused.clear();
  // The string was emptied above, so its staying empty shows that this read refused nothing.
  EXPECT_EQ(ReadMemoryBudgets(WriteScript("memok", "vertex = 512\n").c_str(), &refused).vertexMb, 512u);
  EXPECT_EQ(refused, "");
}

TEST(MemoryArenas, TableBuildsTheArenasById) {
  CreateMemoryArenas();
  KCORE::MemoryArenaPool* pool = KCORE::MemoryArenaPool::GetInstance();
  ASSERT_NE(pool, nullptr);
  // These ids have no arena of their own: their slot holds the marker for the general allocator.
  // The ids in the next loop hold 0 instead, which is a different state.
  for (size_t id : {7u, 13u, 14u, 15u, 17u, 19u, 26u})
    EXPECT_EQ(pool->GetSlot(id), KCORE::MemoryArenaPool::kGeneralAllocator) << id;
  for (size_t id : {22u, 25u, 28u, 30u, 32u}) EXPECT_EQ(pool->GetSlot(id), 0u) << id;
  // Resolve hands back a common base, so the cast is what proves which kind of arena the table
  // built for an id.
  auto* single = dynamic_cast<KCORE::SingleObjectMemoryArenaBase*>(pool->Resolve(16));
  ASSERT_NE(single, nullptr);
  EXPECT_EQ(single->GetSize(), 177368u);
  EXPECT_NE(dynamic_cast<KCORE::VariableSizeObjectMemoryArena*>(pool->Resolve(29)), nullptr);
  auto* fixed = dynamic_cast<KCORE::FixedSizeObjectMemoryArena*>(pool->Resolve(11));
  ASSERT_NE(fixed, nullptr);
  // Only a lower bound, so an arena that rounds its object size up passes as well.
  EXPECT_GE(fixed->GetObjectSize(), 36u);
  EXPECT_TRUE(pool->Resolve(1)->IsMustSucceed());
  EXPECT_FALSE(pool->Resolve(12)->IsMustSucceed());
  // The block goes back under the id it was taken from, and before the arenas are released.
  void* block = KCORE::MemoryArenaPool::Allocate(4, 56);
  EXPECT_NE(block, nullptr);
  KCORE::MemoryArenaPool::Free(4, block);
  ReleaseMemoryArenas();
  EXPECT_EQ(KCORE::MemoryArenaPool::GetInstance(), nullptr);
}

// The record arrays of the three large tags come page-aligned and zeroed
// from the application's pair, the others from the store's own; removing
// the hooks gives every tag the store's pair back.
TEST(RecordMemory, LargeRecordArraysTakeWholePagesUntilTheHooksGo) {
  using KCORE::RecordTags::kBitmapByte;
  using KCORE::RecordTags::kKeyFrame;
  using KCORE::RecordTags::kVertex;
  // The lookups in check need the tagged types to be registered first.
  KCORE::TaggedTypeRegistry::Initialize(true);
  // "tria" is the control: it goes through the same growth, but is expected to keep the store's
  // own pair even while the hooks are installed.
  const struct {
    uint32_t tag;
    uint32_t version;
  } tags[] = {{kVertex, 4}, {kKeyFrame, 0}, {kBitmapByte, 0}, {KCORE::MakeTag("tria"), 0}};
  // Grows an array of the tag (keeping a marked first byte), then empties it.
  auto check = [](uint32_t tag, uint32_t version, bool applications) {
    SCOPED_TRACE(KCORE::TagToString(tag) + (applications ? " (installed)" : " (removed)"));
    KCORE::RecordType* type = KCORE::TypeRegistry::Find(tag, version);
    ASSERT_NE(type, nullptr);
    // The array holds only a pointer to this handle, so the handle must live until the last resize
    // below.
    const KCORE::RecordTypeHandle handle{type, ""};
    KCORE::RecordArray array{};
    array.handle = &handle;
    // The first size makes a fresh block, the second has to grow it and carry the contents over.
    for (uint32_t count : {3u, 700u}) {
      ASSERT_TRUE(KCORE::TypeRegistry::ResizeArray(&array, count));
      const auto* bytes = static_cast<const uint8_t*>(array.data);
      ASSERT_NE(bytes, nullptr);
      // The memory manager can tell the source name a block was allocated under, which shows whose
      // pair made it.
      EXPECT_STREQ(MemoryManager::GetBlockFile(bytes), applications ? "Init\\Application" : "src\\kcore\\kkMemory");
      if (applications) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(bytes) % MemoryManager::kPageSize, 0u);
        EXPECT_EQ(MemoryManager::GetBlockLine(bytes), 91);
      }
      // Grown: the marked byte is kept, every new byte is zero.
      EXPECT_EQ(bytes[0], count == 3u ? 0u : 0xA5u);
      size_t nonZero = 0;
      // Byte 0 carries the mark, so the count starts at 1 and runs to the end of the last record:
      // count times the record size.
      for (size_t i = 1; i < size_t(count) * type->size; ++i) nonZero += bytes[i] != 0;
      EXPECT_EQ(nonZero, 0u);
      // Marked after the checks, so the first pass sees 0 here and the second sees 0xA5 only if
      // growing kept the old contents.
      static_cast<uint8_t*>(array.data)[0] = 0xA5;
    }
    // Emptied while the pair that made the block is still in place, so no block is left over when
    // the hooks change.
    ASSERT_TRUE(KCORE::TypeRegistry::ResizeArray(&array, 0));
    EXPECT_EQ(array.data, nullptr);
  };
  InstallRecordMemoryHooks();
  for (const auto& t : tags) check(t.tag, t.version, t.tag != KCORE::MakeTag("tria"));
  // The application's functions are also called directly for their edge cases: no bytes gives
  // null, and freeing null must be accepted.
  EXPECT_EQ(Application::AllocateRecordMemory(0), nullptr);
  Application::FreeRecordMemory(nullptr);
  RemoveRecordMemoryHooks();
  for (const auto& t : tags) check(t.tag, t.version, false);
}

// Finds the first entry with exactly this text in a null-terminated list; a star is compared as a
// plain character. A missing name gives SIZE_MAX, so it fails a comparison in which it should be
// the smaller index.
size_t IndexOf(const char* const* list, const char* pattern) {
  for (size_t i = 0; list[i]; ++i)
    if (std::strcmp(list[i], pattern) == 0) return i;
  return SIZE_MAX;
}

TEST(UpdateOrder, SevenListsOf274Patterns) {
  // One count per list, in the order of kLists; together they make the 274 checked below. Adding
  // or removing a pattern means changing both numbers.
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

// Copies a null-terminated list in order, so an index the matcher returns is also the index in the
// original array.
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
    // No match is -1, which would pass the comparison below as the smaller number. With this index
    // at least 0, that comparison also proves that the second path matched.
    ASSERT_GE(before, 0) << u.before;
    EXPECT_LT(before, after) << u.before << " / " << u.after;
  }
  const KENGINE::OrderPatternList render = ToPatternList(UpdateOrder::kRender);
  EXPECT_EQ(KENGINE::MatchOrderPattern("Engine.BeginScene", render), 0);
  // The scene's end is the last of 47 render patterns, hence index 46.
  EXPECT_EQ(KENGINE::MatchOrderPattern("Engine.EndScene", render), 46);
  // A component that matches no render pattern renders after the scene ends.
  EXPECT_EQ(KENGINE::MatchOrderPattern("Garage", render), -1);
}

// The game's server loading a race, each load in a pool of its own: the
// order its components initialise in, with the lists set as the
// application sets them or with none.
class ServerInitOrderTest : public ::testing::Test {
 protected:
  void TearDown() override { Drop(); }
  // Takes a load down in reverse: the server goes before the event it was given, and the pool goes
  // last, once it is no longer current. The pointers are reset, so Load and TearDown can both call
  // this, even when nothing was loaded.
  void Drop() {
    if (server) {
      server->Shutdown();
      delete server;
      server = nullptr;
    }
    delete event;
    event = nullptr;
    KCORE::PropertyPool::MakeCurrent(nullptr);
    pool.reset();
  }
  // Holds paths as text, not component pointers, because the next Load destroys the components
  // while the test still compares both orders.
  struct Order {
    std::vector<std::string> created;
    std::vector<std::string> initialised;
  };
  Order Load(bool applyLists) {
    Drop();
    pool = std::make_unique<KCORE::PropertyPool>();
    // Made current before the event and the server are built, so that both start out with this
    // load's pool.
    KCORE::PropertyPool::MakeCurrent(pool.get());
    event = new EventSettings("EventSettings");
    event->SetGameMode(1);  // racing
    event->SetAIGameMode(1);
    event->SetNetworkMode(false);
    event->CreatePlayerEntries(2);
    event->GetPlayers()[0]->SetType(PlayerEventSettings::Human);
    event->GetPlayers()[1]->SetType(PlayerEventSettings::AI);
    server = new Server(nullptr, "Server", event);
    // Apply takes a client as well as a server. This one serves only that call and goes when Load
    // returns.
    KENGINE::GameClient client(nullptr, "Client");
    if (applyLists) UpdateOrder::Apply(client, *server);
    server->CreateLoadRuleSets();
    KENGINE::ComponentLoader& loader = server->GetComponentLoader();
    loader.Start(server, "Server");
    while (loader.GetState() == KENGINE::ComponentLoader::Creating) EXPECT_TRUE(loader.Step());
    Order order;
    // Creation has ended here and initialisation has not begun, so the whole creation order can be
    // read before the next step.
    for (KENGINE::GameComponent* component : loader.GetCreated()) {
      EXPECT_FALSE(component->IsInitialized());
      order.created.push_back(component->GetFullPath().ToString().c_str());
    }
    // One component initialises a step: note each as it does.
    std::vector<KENGINE::GameComponent*> pending(loader.GetCreated().begin(), loader.GetCreated().end());
    // Scans what is still pending after every step, including the last one, where Step returns
    // false. A component is moved over the first time it reports itself initialised.
    for (bool more = true; more;) {
      more = loader.Step();
      for (auto it = pending.begin(); it != pending.end();) {
        if (!(*it)->IsInitialized()) {
          ++it;
          continue;
        }
        order.initialised.push_back((*it)->GetFullPath().ToString().c_str());
        // erase returns the following element, so the iterator is advanced by hand only in the
        // other branch.
        it = pending.erase(it);
      }
    }
    EXPECT_TRUE(pending.empty());
    return order;
  }
  std::unique_ptr<KCORE::PropertyPool> pool;
  EventSettings* event = nullptr;
  Server* server = nullptr;
};

TEST_F(ServerInitOrderTest, TheAIOverrideTableInitialisesFirstAndTheRestInLoadOrder) {
  // The full path starts with the server's own name; the pattern in the server's list leaves that
  // out.
  const char* overrider = "Server.AI.ServerAIPropertyOverrider";
  const Order unordered = Load(false);
  ASSERT_GT(unordered.created.size(), 5u);
  ASSERT_NE(std::find(unordered.created.begin(), unordered.created.end(), overrider), unordered.created.end());
  // Without lists every component initialises in its load order.
  EXPECT_EQ(unordered.initialised, unordered.created);

  const Order ordered = Load(true);
  // The lists may change only the initialisation order. Were the creation orders different, the
  // comparison below would mean nothing.
  ASSERT_EQ(ordered.created, unordered.created);
  // The overrider was made after other components: only the server's list
  // brings it to the front.
  ASSERT_NE(ordered.created.front(), overrider);
  // The overrider first, then the others as created: A, B, overrider, C becomes overrider, A, B,
  // C.
  std::vector<std::string> expected{overrider};
  for (const std::string& path : ordered.created)
    if (path != overrider) expected.push_back(path);
  EXPECT_EQ(ordered.initialised, expected);
}

}  // namespace
