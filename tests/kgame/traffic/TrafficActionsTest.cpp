// The race-initialisation trigger and the traffic action: the action hands
// its table to the traffic manager as a group once, and every link or run
// asks for the placement pass; the trigger runs its actions in order at
// every firing, also after an action disabled it, since each link enables it.

#include <memory>
#include <string>
#include <vector>

#include "kengine/engine/GameClient.h"
#include "kgame/traffic/TrafficActions.h"
#include "kgame/traffic/TrafficGroup.h"
#include "kgame/traffic/TrafficManager.h"
#include "kvisual/trigger/Trigger.h"
#include "kvisual/trigger/TriggerFixture.h"

namespace {

using namespace kvisual_trigger_test;

// Drives the traffic trigger classes through property tables built as strings: the tables are
// loaded, the triggers made, linked and fired, and the manager's group count and update mask are
// read after each stage. The mask carries the placement state: zero at first, SyncFrame once a
// placement is asked for, Update after SyncFrame has placed. The first test takes a game client
// through that whole cycle; the second makes the action without handing a game to the trigger
// system. Both drop the trigger lists before the manager and the client.
class TrafficActionsTest : public TriggerFixture {};

TEST_F(TrafficActionsTest, TheActionAddsItsGroupOnceAndEveryRunAsksForPlacement) {
  const std::string start = TrigTable(
      "L.Trigger.Start", TrigProp("Type", "PROPERTY_POOLSTRING", "RaceInitTrigger") +
                             TrigArray("Action", "PROPERTY_POOLSTRING", {"L.Trigger.Traffic", "L.Trigger.Log.A"}));
  const std::string traffic = TrigTable(
      "L.Trigger.Traffic",
      TrigProp("Type", "PROPERTY_POOLSTRING", "TrafficAnimationAction") +
          TrigProp("GroupName", "PROPERTY_POOLSTRING", "lanes") + TrigProp("TrafficDensity", "PROPERTY_INT", "4") +
          TrigProp("SpawnDelayMs", "PROPERTY_INT", "500") + TrigProp("SpeedScale", "PROPERTY_FLOAT", "1") +
          TrigProp("IdealDistanceToObstacle", "PROPERTY_FLOAT", "12") +
          TrigProp("IdealDistanceDelta", "PROPERTY_FLOAT", "2") + TrigProp("DropToGround", "PROPERTY_BOOL", "0") +
          TrigProp("DropToGroundAdjustMax", "PROPERTY_FLOAT", "0") +
          TrigProp("MinimumActivationCollisionMass", "PROPERTY_FLOAT", "400") +
          TrigProp("DespawnPlayerDistance", "PROPERTY_FLOAT", "80") +
          TrigArray("Vehicles", "PROPERTY_POOLSTRING", {"data/traffic/nowhere.scne", "../../escape.scne"}));
  ASSERT_TRUE(LoadDatabase("L", TrigTable("L", "") + TrigTable("L.Trigger", "") + start + traffic +
                                    TrigTable("L.Trigger.Log", "") + TrigRecordingActions("L.Trigger.Log")));
  auto client = std::make_unique<KENGINE::GameClient>(nullptr, "Client");
  // Manager and trigger classes are made with new and given up through Release, not delete. Both
  // receive the client as a raw pointer, so the client has to outlive them.
  auto* manager = new KGAME::TrafficManager(client.get(), KCORE::PropertyPath(), KCORE::PropertyPath("TrafficManager"));
  auto* classes = new KGAME::TrafficTriggerActions(client.get(), KCORE::PropertyPath("Trigger"),
                                                   KCORE::PropertyPath("TrafficActions"));
  classes->Init();
  manager->Init();
  ASSERT_EQ(KGAME::TrafficManager::Find(client.get()), manager);
  // Nothing asks for a hook yet. Neither Init nor the later load places traffic; the first request
  // comes from the link.
  EXPECT_EQ(manager->GetUpdateMask(), 0);

  LoadTriggers("L.Trigger");
  triggers_->LoadAll();
  // The group exists straight after the load, before any link or firing. Both of its vehicle names
  // fail, which gives one message per name in list order and leaves an empty group instead of no
  // group.
  ASSERT_EQ(manager->GetGroupCount(), 1);
  const std::vector<std::string>& messages = manager->GetMessages();
  ASSERT_EQ(messages.size(), 2u) << "a missing record and a name leaving the data tree";
  EXPECT_NE(messages[0].find("nowhere.scne"), std::string::npos) << messages[0];
  EXPECT_NE(messages[1].find("escape.scne"), std::string::npos) << messages[1];
  EXPECT_EQ(manager->GetGroup(0).GetVehicleCount(), 0u);

  triggers_->LinkAll();
  EXPECT_EQ(manager->GetUpdateMask(), KENGINE::HookBits::SyncFrame) << "a link asks for the placement";
  const KENGINE::FrameRecord frame = TrigTick(16, 1000);
  // No game loop runs here, so the hook is called by hand. It does the placement and swaps the
  // SyncFrame bit for Update; without this call the later return to SyncFrame would prove nothing.
  manager->SyncFrame(frame);
  EXPECT_EQ(manager->GetUpdateMask(), KENGINE::HookBits::Update) << "placed: running";

  triggers_->FireTriggersOfType(KVISUAL::Trigger::kRaceInit, frame);
  // The request is a bit in the mask and not a counter, so a second firing before the next
  // SyncFrame adds nothing to it.
  triggers_->FireTriggersOfType(KVISUAL::Trigger::kRaceInit, frame);
  EXPECT_EQ(manager->GetUpdateMask(), KENGINE::HookBits::SyncFrame) << "run twice: still one placement";
  // The traffic action does not record itself. One entry of Log.A per firing therefore shows that
  // the list went on past the traffic action both times.
  EXPECT_EQ(CalledActions(), (std::vector<std::string>{"L.Trigger.Log.A", "L.Trigger.Log.A"}));

  // Disabled during the race, it fires again after the next link (a reset).
  KVISUAL::Trigger* trigger = triggers_->FindTrigger("L.Trigger.Start");
  ASSERT_NE(trigger, nullptr);
  trigger->Disable();
  // A disabled trigger ignores the firing, so the count stays at 2; LinkAll enables it again and
  // the next firing makes it 3.
  triggers_->FireTriggersOfType(KVISUAL::Trigger::kRaceInit, frame);
  EXPECT_EQ(Calls().size(), 2u);
  triggers_->LinkAll();
  EXPECT_TRUE(trigger->IsEnabled());
  triggers_->FireTriggersOfType(KVISUAL::Trigger::kRaceInit, frame);
  EXPECT_EQ(Calls().size(), 3u);
  EXPECT_EQ(manager->GetGroupCount(), 1) << "the group is made once per load";

  // The trigger lists go first, while the manager their action worked with still exists. The
  // client goes last because the other two were built on its pointer.
  triggerLists_.clear();
  classes->Release();
  manager->Release();
  client.reset();
}

// The game's trigger system registers the classes at start-up, and the
// level's tables load with the track, before the race's trigger components
// start: an action made then knows no game and takes the traffic manager of
// the race being loaded.
TEST_F(TrafficActionsTest, AnActionLoadedWithTheLevelBeforeTheGameIsKnownFindsTheRacesManager) {
  const std::string start = TrigTable(
      "L.Trigger.Start", TrigProp("Type", "PROPERTY_POOLSTRING", "RaceInitTrigger") +
                             TrigArray("Action", "PROPERTY_POOLSTRING", {"L.Trigger.Traffic"}));
  const std::string traffic = TrigTable(
      "L.Trigger.Traffic",
      TrigProp("Type", "PROPERTY_POOLSTRING", "TrafficAnimationAction") +
          TrigProp("GroupName", "PROPERTY_POOLSTRING", "lanes") + TrigProp("TrafficDensity", "PROPERTY_INT", "4") +
          TrigProp("SpawnDelayMs", "PROPERTY_INT", "500") + TrigProp("SpeedScale", "PROPERTY_FLOAT", "1") +
          TrigProp("IdealDistanceToObstacle", "PROPERTY_FLOAT", "12") +
          TrigProp("IdealDistanceDelta", "PROPERTY_FLOAT", "2") + TrigProp("DropToGround", "PROPERTY_BOOL", "0") +
          TrigProp("DropToGroundAdjustMax", "PROPERTY_FLOAT", "0") +
          TrigProp("MinimumActivationCollisionMass", "PROPERTY_FLOAT", "400") +
          TrigProp("DespawnPlayerDistance", "PROPERTY_FLOAT", "80") +
          TrigArray("Vehicles", "PROPERTY_POOLSTRING", {"data/traffic/nowhere.scne"}));
  ASSERT_TRUE(LoadDatabase("L", TrigTable("L", "") + TrigTable("L.Trigger", "") + start + traffic));
  auto client = std::make_unique<KENGINE::GameClient>(nullptr, "Client");
  auto* manager = new KGAME::TrafficManager(client.get(), KCORE::PropertyPath(), KCORE::PropertyPath("TrafficManager"));
  // The constructor alone makes the manager current, as Init is not called in this test. The
  // action depends on this when it is loaded without a game.
  EXPECT_EQ(KGAME::TrafficManager::GetCurrent(), manager);
  // Registration has to come before the load, which turns the Type names in the tables into
  // objects. It is done directly on the trigger system, with no client passed.
  KGAME::RegisterTrafficTriggerClasses(*triggers_);
  LoadTriggers("L.Trigger");
  triggers_->LoadAll();
  EXPECT_EQ(manager->GetGroupCount(), 1) << "the level's traffic action found no manager";
  triggers_->LinkAll();
  EXPECT_EQ(manager->GetUpdateMask(), KENGINE::HookBits::SyncFrame) << "a link asks for the placement";
  triggerLists_.clear();
  manager->Release();
  // Releasing the manager also clears the current pointer, so an action loaded afterwards cannot
  // pick up a destroyed manager.
  EXPECT_EQ(KGAME::TrafficManager::GetCurrent(), nullptr);
  client.reset();
}

}  // namespace
