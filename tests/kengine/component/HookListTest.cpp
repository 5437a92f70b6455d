/*
 * Checks the lists that a client or server keeps of its components, one for each frame hook, and
 * the order in which they are walked. A RecordingComponent logs a line whenever a hook runs, and
 * Take returns the lines gathered so far and empties the log. New components and changed masks
 * reach the hook lists at the next rebuild, which a client does in BeginFrame, a server also in
 * Update, and SortUpdates on request. A destroyed component, in contrast, is taken out at once,
 * leaving at most a null in its place until the next rebuild.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "../EngineTestSupport.h"
#include "kengine/engine/GameClientServerBase.h"

namespace {

using namespace KENGINE;
using enginetest::CallLog;
using enginetest::RecordingComponent;
using Lines = std::vector<std::string>;

// The position in this list is what MatchOrderPattern returns, so the order of the texts matters.
OrderPatternList Patterns(std::initializer_list<const char*> texts) {
  OrderPatternList list;
  for (const char* t : texts) list.PushBack(KCORE::String(t));
  return list;
}

TEST(MatchOrderPatternTest, BestPatternTable) {
  struct Case {
    const char* path;
    std::initializer_list<const char*> patterns;
    // Index of the winning pattern, or -1 if none matches.
    int expected;
  };
  // Cars.Car12 shows how two matches are compared: the '*' covers 12 in Cars.Car* but only 2 in
  // Cars.Car1*, so the closer pattern at index 1 wins. A '*' may also stand for nothing, as when
  // Cars.Car matches Cars.Car*.
  const Case cases[] = {
      {"Cars.Car0.Control", {"Cars.Car*.Control", "Cars.Car*", "Cars.Car*.*"}, 0},
      {"Cars.Car0.Control", {"Cars.Car*.*", "Cars.Car*.Control"}, 1},  // fewer wildcard characters win
      {"Cars.Car0", {"Cars.Car*.Control", "Cars.Car*", "Cars.Car*.*"}, 1},
      {"Cars.Car1.Forces", {"Cars.Car*.Control", "Cars.Car*", "Cars.Car*.*"}, 2},
      {"Cars.Car0.Control", {"Cars.Car*"}, -1},  // a trailing '*' stays within its level
      {"Cars.Car", {"Cars.Car*"}, 0},
      {"Cars.Car12", {"Cars.Car*", "Cars.Car1*"}, 1},
      {"Camera", {"Cars.*", "Camera"}, 1},
      {"Camera", {"Cam"}, -1},      // the path must be used up
      {"Cam", {"Camera"}, -1},      // and the pattern too
      {"Engine.Sync", {"*.Sync", "Engine.*"}, 1},  // the first level decides
      {"A.B", {"A.B", "A.B"}, 0},   // equal scores keep the first
      {"Anything", {}, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchOrderPattern(c.path, Patterns(c.patterns)), c.expected) << c.path;
  }
}

class HookListTest : public enginetest::PoolTest {
 protected:
  FrameRecord frame;
  CallLog log;
  // Splits a path such as Cars.Car0.Control into the parent Cars.Car0 and the name Control.
  // Components register in the order of these calls, which the tests rely on.
  RecordingComponent* Add(GameClientServerBase& owner, const char* path, uint8_t mask) {
    const KCORE::PropertyPath full(path);
    return new RecordingComponent(&owner, full.GetParent(), full.GetLast(), &log, mask);
  }
};

TEST_F(HookListTest, UpdateOrderFollowsPatternsThenRegistration) {
  GameServer server(nullptr, "Server");
  // The null pointer marks the end of the array, since no length is passed.
  const char* patterns[] = {"Cars.Car*.Control", "Cars.Car*", "Cars.Car*.*", nullptr};
  server.SetUpdateOrderPatterns(patterns);
  Add(server, "Other", HookBits::Update);
  Add(server, "Cars.Car1.Forces", HookBits::Update);
  Add(server, "Cars.Car0", HookBits::Update);
  Add(server, "Cars.Car0.Control", HookBits::Update);
  Add(server, "Cars.Car0.Forces", HookBits::Update);
  Add(server, "Late", HookBits::Update);
  server.Update(frame);  // the server rebuilds dirty lists itself
  // Control matches pattern 0, Car0 pattern 1 and both Forces pattern 2. Other and Late match none
  // and come last, in the order they were added.
  EXPECT_EQ(log.Take(), (Lines{"Update Control", "Update Car0", "Update Forces", "Update Forces", "Update Other",
                               "Update Late"}));
  // The log shows only the last part of the path, so the list itself has to tell which Forces came
  // first: that of Car1, which was registered earlier.
  EXPECT_EQ(server.GetUpdateList()[2]->GetFullPath(), KCORE::PropertyPath("Server.Cars.Car1.Forces"));
}

TEST_F(HookListTest, EachHookHasItsOwnListAndPatterns) {
  GameServer server(nullptr, "Server");
  const char* endPatterns[] = {"B", "A", nullptr};
  const char* empty[] = {nullptr};
  server.SetEndFrameOrderPatterns(endPatterns);
  server.SetBeginFrameOrderPatterns(empty);  // registration order
  Add(server, "A", HookBits::BeginFrame | HookBits::EndFrame | HookBits::SyncFrame);
  Add(server, "B", HookBits::BeginFrame | HookBits::EndFrame | HookBits::UpdatePredict);
  server.BeginFrame(frame);
  server.UpdatePredict(frame);
  // Neither component asks for Update, so this call logs nothing.
  server.Update(frame);
  server.EndFrame(frame);
  server.SyncFrame(frame);
  // EndFrame runs B before A because of its patterns, while BeginFrame with its empty pattern list
  // keeps the order of registration.
  EXPECT_EQ(log.Take(), (Lines{"BeginFrame A", "BeginFrame B", "UpdatePredict B", "EndFrame B", "EndFrame A",
                               "SyncFrame A"}));
  EXPECT_EQ(server.GetEndFrameList().Size(), 2u);
  EXPECT_EQ(server.GetUpdateList().Size(), 0u);
}

// Changes a component's mask, creates or destroys components from a hook.
class Mutator : public GameComponent {
 public:
  using GameComponent::GameComponent;
  std::function<void()> onEndFrame;
  std::function<void()> onUpdate;
  void EndFrame(const FrameRecord&) override {
    // Calling an empty std::function throws, so a hook without an action is passed over.
    if (onEndFrame) onEndFrame();
  }
  void Update(const FrameRecord&) override {
    if (onUpdate) onUpdate();
  }
};

TEST_F(HookListTest, ChangesDuringAWalkTakeEffectAtTheNextRebuild) {
  GameClient client(nullptr, "Client");
  auto* m = new Mutator(&client, "", "M");
  m->SetUpdateMask(HookBits::EndFrame | HookBits::Update);
  auto* late = Add(client, "Late", 0);
  RecordingComponent* created = nullptr;
  m->onEndFrame = [&] {
    late->AddUpdateFlags(HookBits::EndFrame);
    // The hook runs in both frames below, and the check keeps it from creating a second component.
    if (!created) created = Add(client, "Created", HookBits::EndFrame);
  };
  client.BeginFrame(frame);
  client.EndFrame(frame);
  EXPECT_EQ(log.Take(), Lines{});  // neither the late flag nor the new component counts yet
  // The new component is registered right away; only the hook lists wait for a rebuild.
  EXPECT_EQ(client.GetComponents().Size(), 3u);
  client.BeginFrame(frame);
  client.EndFrame(frame);
  EXPECT_EQ(log.Take(), (Lines{"EndFrame Late", "EndFrame Created"}));
}

TEST_F(HookListTest, ComponentDestroyedDuringAWalkIsSkipped) {
  GameServer server(nullptr, "Server");
  auto* m = new Mutator(&server, "", "M");
  m->SetUpdateMask(HookBits::Update);
  auto* victim = Add(server, "Victim", HookBits::Update | HookBits::UpdatePredict | HookBits::Render);
  auto* after = Add(server, "After", HookBits::Update);
  m->onUpdate = [&] {
    if (victim) victim->Release();
    // Cleared so that another Update would not release the same component twice.
    victim = nullptr;
  };
  // Victim stands between M and After in the list and is destroyed while M's hook is running, so
  // the walk must pass its slot and still reach After.
  server.Update(frame);
  EXPECT_EQ(log.Take(), (Lines{"Update After"}));
  for (const ComponentList* list : {&server.GetUpdateList(), &server.GetUpdatePredictList()}) {
    // The slot of a destroyed component may hold null until the next rebuild. Pointers are only
    // compared here, never followed.
    for (GameComponent* c : *list) EXPECT_TRUE(c == nullptr || c == m || c == after);
  }
  server.SortUpdates();
  EXPECT_EQ(server.GetUpdateList().Size(), 2u);
  // Victim was the only component with UpdatePredict, so the rebuild leaves that list empty.
  EXPECT_EQ(server.GetUpdatePredictList().Size(), 0u);
  EXPECT_EQ(server.GetComponents().Size(), 2u);
}

// A leaving component is taken out of every list it is in, whichever
// rebuilds came before: both render lists (one built a frame earlier), lists
// rebuilt after it stopped asking for a hook, and none when it was never
// listed.
TEST_F(HookListTest, LeavingClearsEveryListAcrossRebuilds) {
  GameClient client(nullptr, "Client");
  const uint8_t all = HookBits::Update | HookBits::BeginFrame | HookBits::SyncFrame | HookBits::Render;
  std::vector<RecordingComponent*> made;
  for (int i = 0; i < 6; ++i) made.push_back(Add(client, ("C" + std::to_string(i)).c_str(), all));
  client.BeginFrame(frame);   // builds render list 1
  client.SyncFrame(frame);    // walks it
  made[1]->RemoveUpdateFlags(HookBits::Update);
  client.BeginFrame(frame);   // builds render list 0; C1 leaves the update list
  client.SyncFrame(frame);
  // Added after the last rebuild, so it is registered but stands in no hook list when it leaves.
  RecordingComponent* unlisted = Add(client, "Unlisted", all);
  log.Take();
  for (RecordingComponent* leaving : {made[0], made[1], made[4], unlisted}) leaving->Release();
  // Nulls are accepted, since leaving clears a slot without closing the gap.
  auto holdsOnly = [&](const ComponentList& list, std::initializer_list<GameComponent*> kept) {
    for (GameComponent* c : list) {
      if (c != nullptr && std::find(kept.begin(), kept.end(), c) == kept.end()) return false;
    }
    return true;
  };
  const std::initializer_list<GameComponent*> kept = {made[2], made[3], made[5]};
  EXPECT_TRUE(holdsOnly(client.GetComponents(), kept));
  EXPECT_TRUE(holdsOnly(client.GetUpdateList(), kept));
  EXPECT_TRUE(holdsOnly(client.GetBeginFrameList(), kept));
  EXPECT_TRUE(holdsOnly(client.GetRenderList(), kept));
  client.Update(frame);
  EXPECT_EQ(log.Take(), (Lines{"Update C2", "Update C3", "Update C5"}));
  client.SortUpdates();
  // The rebuild closes the gaps, so the size now equals the number of living components.
  EXPECT_EQ(client.GetComponents().Size(), 3u);
  made[3]->Release();  // after a compaction moved it
  // The removal has to use the place that C3 holds now; its place from before the rebuild would
  // belong to something else or lie past the end.
  EXPECT_TRUE(holdsOnly(client.GetComponents(), {made[2], made[5]}));
  client.Update(frame);
  EXPECT_EQ(log.Take(), (Lines{"Update C2", "Update C5"}));
}

// There are two render lists. A rebuild fills the one not in use, and GetRenderList goes on
// returning the other until SyncFrame swaps them.
TEST_F(HookListTest, RenderListFlipsAtSyncFrame) {
  GameClient client(nullptr, "Client");
  Add(client, "R", HookBits::Render);
  EXPECT_EQ(client.GetRenderList().Size(), 0u);
  client.BeginFrame(frame);  // rebuild writes the other render list
  EXPECT_TRUE(client.IsRenderListPending());
  EXPECT_EQ(client.GetRenderList().Size(), 0u);
  client.SyncFrame(frame);
  EXPECT_FALSE(client.IsRenderListPending());
  EXPECT_EQ(client.GetRenderList().Size(), 1u);
}

TEST_F(HookListTest, InitPendingAndOrderKeysAreCached) {
  GameServer server(nullptr, "Server");
  const char* patterns[] = {"X", "Y", nullptr};
  server.SetUpdateOrderPatterns(patterns);
  auto* y = Add(server, "Y", HookBits::Update);
  auto* z = Add(server, "Z", HookBits::Update);
  EXPECT_FALSE(y->IsInitialized());
  server.InitPendingComponents();
  EXPECT_TRUE(y->IsInitialized());
  EXPECT_TRUE(z->IsInitialized());
  server.SortUpdates();
  // Y is the second pattern, hence key 1. The argument is the number of the hook's bit: 0x08 is 1
  // << 3.
  EXPECT_EQ(y->GetCachedOrderKey(3), 1);   // bit 0x08 keeps its key at index 3
  EXPECT_EQ(z->GetCachedOrderKey(3), -1);  // unmatched: matched again at every rebuild
}

}  // namespace
