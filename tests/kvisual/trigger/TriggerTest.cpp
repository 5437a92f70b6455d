/*
 * Runs the trigger classes from level text to logged actions. A typical test hands its tables to
 * LoadLevel, which loads and links them, then supplies the stimulus: ticks through
 * TriggerManager::Update, property changes through DispatchChanges, motion callbacks, or
 * activators that move. It then compares the shared log with the keys expected, in order. Linking
 * has effects of its own, since it runs a volume trigger's exit actions and stops a running
 * timeline, so volume tests clear the log before they start counting.
 */
#include "kvisual/trigger/Trigger.h"

#include <gtest/gtest.h>

#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "kcore/math/Matrix4.h"
#include "kvisual/loader/ObjectLoader.h"
#include "kvisual/object/DynamicObject.h"
#include "kvisual/trigger/TriggerFixture.h"

namespace {

using kvisual_trigger_test::TrigArray;
using kvisual_trigger_test::Calls;
using kvisual_trigger_test::TrigProp;
using kvisual_trigger_test::TrigTable;
using kvisual_trigger_test::TrigTick;
using FxStrings = std::vector<std::string>;

class TriggerTest : public kvisual_trigger_test::TriggerFixture {
 protected:
  // The level's "Trigger" table: three recording actions A, B, C and the
  // tables given.
  void LoadLevel(const std::string& tables) {
    // An ASSERT in a helper leaves the helper and not the calling test, so after a failed load
    // list_ is still null. The empty L and L.Trigger tables are the parents of the rest.
    ASSERT_TRUE(LoadDatabase("L", TrigTable("L", "") + TrigTable("L.Trigger", "") +
                                      kvisual_trigger_test::TrigRecordingActions("L.Trigger") + tables));
    list_ = LoadTriggers("L.Trigger");
    triggers_->LoadAll();
    // Linking comes after loading because tables name one another by key. It also enables the
    // triggers that have EnableAtStart, so they are live once LoadLevel returns.
    triggers_->LinkAll();
  }
  template <class T>
  T* Find(const char* key) {
    // Null stands for two cases, an unknown key and a trigger of another class, because
    // dynamic_cast of a null pointer is null too.
    return dynamic_cast<T*>(triggers_->FindTrigger(key));
  }
  // Not an owner: it points into triggerLists_ and dangles once that vector is cleared.
  KVISUAL::TriggerList* list_ = nullptr;
};

TEST_F(TriggerTest, TablesBecomeTriggersActionsAndGroupsByKey) {
  LoadLevel(TrigTable("L.Trigger.Timer", TrigProp("Type", "PROPERTY_POOLSTRING", "TimedTrigger")) +
            TrigTable("L.Trigger.Group", TrigProp("Type", "PROPERTY_POOLSTRING", "TimedTrigger")) +
            TrigTable("L.Trigger.Group.T1", TrigProp("Type", "PROPERTY_POOLSTRING", "TimedTrigger")) +
            TrigTable("L.Trigger.Group.T2", TrigProp("Type", "PROPERTY_POOLSTRING", "VolumeTrigger")) +
            TrigTable("L.Trigger.Unknown", TrigProp("Type", "PROPERTY_POOLSTRING", "NoSuchClass")) +
            TrigTable("L.Trigger.NoType", TrigProp("Time", "PROPERTY_FLOAT", "1")));
  // The three triggers are Timer, T1 and T2. Group became a group, while Unknown names a class
  // nobody registered and NoType has no "Type", so neither makes an object. The three actions are
  // the A, B and C that LoadLevel adds.
  EXPECT_EQ(list_->Triggers().size(), 3u);
  EXPECT_EQ(list_->Actions().size(), 3u);
  ASSERT_EQ(list_->Groups().size(), 1u);
  // A table with child tables is a group, even with a "Type" of its own.
  EXPECT_EQ(triggers_->FindTrigger("L.Trigger.Group"), nullptr);
  KVISUAL::TriggerGroup* group = triggers_->FindGroup("L.Trigger.Group");
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->GetTriggers().size(), 2u);
  EXPECT_NE(triggers_->FindTrigger("L.Trigger.Group.T1"), nullptr);
  EXPECT_NE(triggers_->FindAction("L.Trigger.A"), nullptr);
  EXPECT_EQ(triggers_->FindTrigger("L.Trigger.Unknown"), nullptr);
  // The list's end takes every key out of the manager.
  triggerLists_.clear();
  EXPECT_EQ(triggers_->GetTriggerCount(), 0u);
  EXPECT_EQ(triggers_->GetActionCount(), 0u);
  EXPECT_EQ(triggers_->FindGroup("L.Trigger.Group"), nullptr);
}

// Time[i] belongs to Action[i]. One step of 1.5 s passes the keys at 0, 1 and 1, so a single
// update has to run A, B and C, with the two equal times kept in array order. The timer then reads
// 1.0, the time of its last key, and not the 1.5 it was stepped by.
TEST_F(TriggerTest, TimedTriggerFiresEveryDueKeyInOrderAndStopsAtTheLast) {
  LoadLevel(TrigTable("L.Trigger.Timer", TrigProp("Type", "PROPERTY_POOLSTRING", "TimedTrigger") +
                                         TrigProp("EnableAtStart", "PROPERTY_BOOL", "1") +
                                         TrigArray("Time", "PROPERTY_FLOAT", {"0", "1", "1"}) +
                                         TrigArray("Action", "PROPERTY_POOLSTRING", {"L.Trigger.A", "L.Trigger.B", "L.Trigger.C"})));
  auto* timer = Find<KVISUAL::TimedTrigger>("L.Trigger.Timer");
  ASSERT_NE(timer, nullptr);
  timer->Start();
  // Start puts the timer in the manager's update list; the stop at the last key takes it out
  // again, as checked below.
  EXPECT_EQ(triggers_->GetUpdateTriggers().size(), 1u);
  triggers_->Update(TrigTick(1500, 1500));
  EXPECT_EQ(CalledActions(), (FxStrings{"L.Trigger.A", "L.Trigger.B", "L.Trigger.C"}));
  EXPECT_FALSE(timer->IsRunning());
  EXPECT_FLOAT_EQ(timer->GetTime(), 1.0f);
  EXPECT_TRUE(triggers_->GetUpdateTriggers().empty());
  EXPECT_EQ(Calls()[0].source, timer);
}

TEST_F(TriggerTest, TimedTriggerStartsOnlyWhenEnabledAndIdleAndLoops) {
  LoadLevel(TrigTable("L.Trigger.Off", TrigProp("Type", "PROPERTY_POOLSTRING", "TimedTrigger") +
                                       TrigArray("Time", "PROPERTY_FLOAT", {"0.5"}) +
                                       TrigArray("Action", "PROPERTY_POOLSTRING", {"L.Trigger.A"})) +
            TrigTable("L.Trigger.Loop", TrigProp("Type", "PROPERTY_POOLSTRING", "TimedTrigger") +
                                        TrigProp("EnableAtStart", "PROPERTY_BOOL", "1") +
                                        TrigProp("LoopEnd", "PROPERTY_FLOAT", "2") +
                                        TrigArray("Time", "PROPERTY_FLOAT", {"-1", "0.5", "1.5", "5"}) +
                                        TrigArray("Action", "PROPERTY_POOLSTRING",
                                              {"L.Trigger.C", "L.Trigger.A", "L.Trigger.B", "L.Trigger.C"})));
  // Off has no EnableAtStart, so Start must leave it idle.
  auto* off = Find<KVISUAL::TimedTrigger>("L.Trigger.Off");
  off->Start();
  EXPECT_FALSE(off->IsRunning());
  auto* loop = Find<KVISUAL::TimedTrigger>("L.Trigger.Loop");
  loop->Start();
  loop->Start();  // running: nothing more
  EXPECT_EQ(triggers_->GetUpdateTriggers().size(), 1u);
  // 0.6 s: the start key and A; 1.6 s: B; 2.6 s: the loop turns at 2 s
  // (nothing up to 2 s is left) and A plays again, the start key does not.
  for (uint32_t t = 1; t <= 3; ++t) triggers_->Update(TrigTick(t == 1 ? 600 : 1000, t * 1000));
  // C is named by the key at -1 and by the one at 5 s, yet is logged once: the key past LoopEnd is
  // not reached. The second A comes at 2.6 s, which is 0.6 s beyond the turn and so past its key
  // at 0.5 s.
  EXPECT_EQ(CalledActions(), (FxStrings{"L.Trigger.C", "L.Trigger.A", "L.Trigger.B", "L.Trigger.A"}));
  EXPECT_TRUE(loop->IsRunning());
  // A relink stops the timeline.
  triggers_->LinkAll();
  EXPECT_FALSE(loop->IsRunning());
  EXPECT_TRUE(triggers_->GetUpdateTriggers().empty());
}

// Two timelines with no key at zero or later. Empty has none at all. Negative runs A for its key
// at -2 and finds no action for the one at -1. Three updates must therefore log A once and leave
// the update list empty.
TEST_F(TriggerTest, TimedTriggerWithoutKeysDoesNothing) {
  LoadLevel(TrigTable("L.Trigger.Empty", TrigProp("Type", "PROPERTY_POOLSTRING", "TimedTrigger") +
                                         TrigProp("EnableAtStart", "PROPERTY_BOOL", "1")) +
            TrigTable("L.Trigger.Negative", TrigProp("Type", "PROPERTY_POOLSTRING", "TimedTrigger") +
                                            TrigProp("EnableAtStart", "PROPERTY_BOOL", "1") +
                                            TrigArray("Time", "PROPERTY_FLOAT", {"-2", "-1"}) +
                                            TrigArray("Action", "PROPERTY_POOLSTRING", {"L.Trigger.A", "L.Trigger.Gone"})));
  Find<KVISUAL::TimedTrigger>("L.Trigger.Empty")->Start();
  Find<KVISUAL::TimedTrigger>("L.Trigger.Negative")->Start();
  for (uint32_t t = 1; t <= 3; ++t) triggers_->Update(TrigTick(500, t * 500));
  // The missing action is skipped; the timeline of negative keys ends.
  EXPECT_EQ(CalledActions(), (FxStrings{"L.Trigger.A"}));
  EXPECT_TRUE(triggers_->GetUpdateTriggers().empty());
}

TEST_F(TriggerTest, PropertyTriggerFiresOnceWhenItsConditionHolds) {
  // Both properties exist before the level is loaded;
  // PropertyTriggerWaitsForItsPropertyToBeCreated covers the opposite order.
  pool_.Create<int>(KCORE::PropertyPath("Game.Score"), 0);
  pool_.Create<KCORE::String>(KCORE::PropertyPath("Game.Name"), KCORE::String("a"));
  LoadLevel(TrigTable("L.Trigger.Score", TrigProp("Type", "PROPERTY_POOLSTRING", "PropertyTrigger") +
                                         TrigProp("EnableAtStart", "PROPERTY_BOOL", "1") +
                                         TrigProp("Property", "PROPERTY_POOLSTRING", "Game.Score") +
                                         TrigProp("Condition", "PROPERTY_POOLSTRING", "v > 3") +
                                         TrigArray("Action", "PROPERTY_POOLSTRING", {"L.Trigger.A"})) +
            TrigTable("L.Trigger.Name", TrigProp("Type", "PROPERTY_POOLSTRING", "PropertyTrigger") +
                                        TrigProp("EnableAtStart", "PROPERTY_BOOL", "1") +
                                        TrigProp("Property", "PROPERTY_POOLSTRING", "Game.Name") +
                                        TrigProp("Condition", "PROPERTY_POOLSTRING", "true") +
                                        TrigArray("Action", "PROPERTY_POOLSTRING", {"L.Trigger.B"})));
  // Gives the manager a current frame with a time that is easy to recognise in the log. The
  // dispatches below pass null, so 4321 can come from nowhere else.
  triggers_->Update(TrigTick(16, 4321));
  for (int value : {2, 4, 5}) {
    pool_.SetValue<int>(KCORE::PropertyPath("Game.Score"), value);
    pool_.SetValue<KCORE::String>(KCORE::PropertyPath("Game.Name"), KCORE::String(std::to_string(value).c_str()));
    // Dispatched inside the loop so that the condition is judged at 2, 4 and 5, not just at the
    // final value.
    pool_.DispatchChanges(nullptr);
  }
  // Of the scores, 2 fails v > 3, 4 passes and switches the trigger off, and 5 finds it disabled:
  // one A. B is absent although its condition is simply true, because Game.Name is a string and
  // its changes do not fire the trigger.
  ASSERT_EQ(CalledActions(), (FxStrings{"L.Trigger.A"}));
  // The actions get the current frame record, not the pool's argument.
  EXPECT_EQ(Calls()[0].tickTimeMs, 4321u);
  auto* score = Find<KVISUAL::PropertyTrigger>("L.Trigger.Score");
  EXPECT_FALSE(score->IsEnabled());
  // Having fired is not final: enabled again, the trigger runs A a second time when the score
  // becomes 6.
  score->Enable();
  pool_.SetValue<int>(KCORE::PropertyPath("Game.Score"), 6);
  pool_.DispatchChanges(nullptr);
  EXPECT_EQ(Calls().size(), 2u);
}

// Conditions from level data that error, loop, or reach for anything but v
// and math: reported, the trigger disabled, the game goes on.
TEST_F(TriggerTest, PropertyTriggerConditionsThatFailAreStoppedAndDisabled) {
  // The list mixes broken syntax, errors at run time, globals other than v and math, a loop
  // without end, and requests for very large strings and tables. Without a limit on running
  // conditions the loop would hang the whole test run. Entries must stay free of < and &, which
  // TrigProp does not escape.
  const char* conditions[] = {"v >",
                              "(function() while true do end end)()",
                              "os.exit(1)",
                              "print(v)",
                              "debug.getinfo(1)",
                              "require('io')",
                              "(\"x\"):rep(100000000)",
                              "(function() local t = {} for i = 1, 1e9 do t[i] = i end end)()",
                              "math.floor(nil)",
                              "loadstring('return 1')()",
                              "setmetatable({}, {})"};
  std::string tables;
  int n = 0;
  for (const char* c : conditions) {
    // Condition i becomes trigger Pi, here P0 to P10, so the checks below can find it again and
    // print its text when one fails.
    tables += TrigTable("L.Trigger.P" + std::to_string(n++),
                    TrigProp("Type", "PROPERTY_POOLSTRING", "PropertyTrigger") + TrigProp("EnableAtStart", "PROPERTY_BOOL", "1") +
                        TrigProp("Property", "PROPERTY_POOLSTRING", "Game.Value") +
                        TrigProp("Condition", "PROPERTY_POOLSTRING", c) +
                        TrigArray("Action", "PROPERTY_POOLSTRING", {"L.Trigger.A"}));
  }
  pool_.Create<float>(KCORE::PropertyPath("Game.Value"), 0.0f);
  LoadLevel(tables);
  // Created as 0 and then set to 1, so there is a change to dispatch. The triggers all watch this
  // one property, and a single dispatch reaches them together.
  pool_.SetValue<float>(KCORE::PropertyPath("Game.Value"), 1.0f);
  pool_.DispatchChanges(nullptr);
  for (int i = 0; i < n; ++i) {
    auto* t = Find<KVISUAL::PropertyTrigger>(("L.Trigger.P" + std::to_string(i)).c_str());
    ASSERT_NE(t, nullptr);
    // HasFailed tells this state from that of a trigger that has fired. Both are disabled, but
    // Enable brings back the one that fired and has no effect on one that failed.
    EXPECT_TRUE(t->HasFailed()) << conditions[i];
    EXPECT_FALSE(t->IsEnabled()) << conditions[i];
    t->Enable();  // stays off
    EXPECT_FALSE(t->IsEnabled()) << conditions[i];
  }
  EXPECT_TRUE(Calls().empty());
}

// Game.Later does not exist while the level is linked, so the trigger has to pick it up on
// creation. The first dispatch sees false and must not fire, the second sees true. The condition
// is v == 1, and in Lua true == 1 is false, so the bool has to reach the condition as a number.
TEST_F(TriggerTest, PropertyTriggerWaitsForItsPropertyToBeCreated) {
  LoadLevel(TrigTable("L.Trigger.Late", TrigProp("Type", "PROPERTY_POOLSTRING", "PropertyTrigger") +
                                        TrigProp("EnableAtStart", "PROPERTY_BOOL", "1") +
                                        TrigProp("Property", "PROPERTY_POOLSTRING", "Game.Later") +
                                        TrigProp("Condition", "PROPERTY_POOLSTRING", "v == 1") +
                                        TrigArray("Action", "PROPERTY_POOLSTRING", {"L.Trigger.A"})));
  KCORE::PropertyBlock<bool>* block = pool_.Create<bool>(KCORE::PropertyPath("Game.Later"), false);
  pool_.DispatchChanges(nullptr);
  pool_.SetValue<bool>(KCORE::PropertyPath("Game.Later"), true);
  pool_.DispatchChanges(nullptr);
  EXPECT_EQ(CalledActions(), (FxStrings{"L.Trigger.A"}));
  block->Release();
}

TEST_F(TriggerTest, DynamicObjectTriggerFiresOncePerObjectWithActivate1) {
  LoadLevel(TrigTable("L.Trigger.Objects", TrigProp("Type", "PROPERTY_POOLSTRING", "DynamicObjectTrigger") +
                                           TrigProp("EnableAtStart", "PROPERTY_BOOL", "1") +
                                           TrigProp("Activate", "PROPERTY_INT", "1") +
                                           TrigArray("Action", "PROPERTY_POOLSTRING", {"L.Trigger.A"})));
  auto* trigger = Find<KVISUAL::DynamicObjectTrigger>("L.Trigger.Objects");
  ASSERT_NE(trigger, nullptr);
  KVISUAL::DynamicObject objects[3];
  for (auto& o : objects) trigger->AddObject(&o);
  // One run is still due for each of the three objects; the trigger disables itself when the last
  // has moved.
  EXPECT_EQ(trigger->GetRemaining(), 3);
  const KENGINE::FrameRecord frame = TrigTick(16, 16);
  // The callback may be null once the trigger has let go of a body, hence the check before the
  // call. Two rounds over three objects must give three calls, not six.
  for (int round = 0; round < 2; ++round) {
    for (auto& o : objects) {
      KC::Body& body = o.GetBody();
      if (body.startedMovingCallback) body.startedMovingCallback(frame, body.userData);
    }
  }
  ASSERT_EQ(Calls().size(), 3u);
  // The argument carries the address of the object that moved, which lets an action know which one
  // it was.
  EXPECT_EQ(Calls()[1].argument, reinterpret_cast<uintptr_t>(&objects[1]));
  EXPECT_FALSE(trigger->IsEnabled());
  for (auto& o : objects) EXPECT_EQ(o.GetMotionCallbackCount(), 0u);
}

// An activator whose place a test sets directly between updates. The manager is given its address,
// so a test removes an enrolled one before it goes out of scope.
class TriggerTestActivator final : public KVISUAL::VolumeTriggerActivator {
 public:
  explicit TriggerTestActivator(KCORE::Vector3 p) : position(p) {}
  KCORE::Vector3 GetActivatorPosition() const override { return position; }
  KCORE::Vector3 position;
};

// A box from -1 to 1 on every axis (inward normals, inside where n.p + d >= 0).
KVISUAL::TriggerVolume TriggerTestBox() {
  KVISUAL::TriggerVolume box;
  box.name = KCORE::String("Gate");
  const float n[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
  // A plane is stored as normal and offset. For the first, (-1, 0, 0) with offset 1, the point x =
  // 1 gives 0 and is inside, while x = 1.01 gives -0.01 and is outside.
  for (int i = 0; i < 6; ++i) box.planes[i] = KCORE::Vector4(n[i][0], n[i][1], n[i][2], 1.0f);
  box.planeCount = 6;
  return box;
}

// A volume holds what lies on the inner side of every plane, the planes
// themselves included; a level's boxes are written with inward normals.
TEST(TriggerVolumeTest, HoldsWhatLiesOnTheInnerSideOfEveryPlane) {
  const KVISUAL::TriggerVolume box = TriggerTestBox();
  // A comparison with NaN is false, so a test that merely rejects distances below zero would let
  // such a point in. The last case requires it to be outside.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char* what;
    KCORE::Vector3 at;
    bool inside;
  } cases[] = {
      {"the centre", {0, 0, 0}, true},
      {"near a corner", {0.9f, -0.9f, 0.9f}, true},
      {"on the +x face", {1, 0, 0}, true},
      {"on the -z face", {0, 0, -1}, true},
      {"on a corner", {-1, 1, -1}, true},
      {"past +x", {1.01f, 0, 0}, false},
      {"past -x", {-1.01f, 0, 0}, false},
      {"past +y", {0, 1.01f, 0}, false},
      {"past -y", {0, -1.01f, 0}, false},
      {"past +z", {0, 0, 1.01f}, false},
      {"past -z", {0, 0, -1.01f}, false},
      {"far off", {40, 40, 40}, false},
      {"not a number", {nan, 0, 0}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(box.Contains(c.at), c.inside) << c.what;
  // With no planes there is nothing to reject a point, so a plain walk over them would accept
  // everything; the empty volume has to be handled on its own.
  EXPECT_FALSE(KVISUAL::TriggerVolume().Contains({0, 0, 0})) << "a volume without planes holds nothing";
}

TEST_F(TriggerTest, VolumeTriggerRunsEnterAndExitActionsForItsActivators) {
  LoadLevel(TrigTable("L.Trigger.Gate", TrigProp("Type", "PROPERTY_POOLSTRING", "VolumeTrigger") +
                                        TrigProp("EnableAtStart", "PROPERTY_BOOL", "1") +
                                        TrigProp("Activators", "PROPERTY_INT", "2") +
                                        TrigArray("EnterActions", "PROPERTY_POOLSTRING", {"L.Trigger.A"}) +
                                        TrigArray("ExitActions", "PROPERTY_POOLSTRING", {"L.Trigger.B"})));
  auto* gate = Find<KVISUAL::VolumeTrigger>("L.Trigger.Gate");
  ASSERT_NE(gate, nullptr);
  Calls().clear();  // the link ran the exit actions once
  const KVISUAL::TriggerVolume box = TriggerTestBox();
  gate->AddVolume(&box);
  TriggerTestActivator car({5, 0, 0});
  TriggerTestActivator other({0, 0, 0});
  // Activators works as a set of kind bits: the gate's 2 takes car, added as 2, and passes over
  // other, added as 1. The gate with 3 further down takes both kinds.
  triggers_->AddActivator(&car, 2);
  triggers_->AddActivator(&other, 1);  // another kind: not enrolled
  triggers_->Update(TrigTick(16, 16));
  // other stands at the centre of the box, so an A here would mean it had been enrolled by
  // mistake; car is still outside at x = 5.
  EXPECT_TRUE(Calls().empty());
  car.position = {1, 0, 0};  // on the plane: inside
  triggers_->Update(TrigTick(16, 32));
  // A second update with car still inside must log nothing more: actions run on a change of state,
  // not on each tick spent inside.
  triggers_->Update(TrigTick(16, 48));
  car.position = {0, 3, 0};
  triggers_->Update(TrigTick(16, 64));
  ASSERT_EQ(CalledActions(), (FxStrings{"L.Trigger.A", "L.Trigger.B"}));
  // The argument tells the two events apart, 1 for entering and 2 for leaving.
  EXPECT_EQ(Calls()[0].argument, 1u);
  EXPECT_TRUE(Calls()[0].hadTransform);
  EXPECT_EQ(Calls()[1].argument, 2u);
  // A relink runs the exit actions once before enabling again.
  Calls().clear();
  triggers_->LinkAll();
  EXPECT_EQ(CalledActions(), (FxStrings{"L.Trigger.B"}));
  triggers_->RemoveActivator(&car);
}

// The actions run at the centre of the box the activator entered, wherever
// the box stands and however it is turned (once the mean of the planes'
// foot points put it a third of the way from the origin).
TEST_F(TriggerTest, VolumeTriggerActionsRunAtTheCentreOfTheBox) {
  LoadLevel(TrigTable("L.Trigger.Gate", TrigProp("Type", "PROPERTY_POOLSTRING", "VolumeTrigger") +
                                        TrigProp("EnableAtStart", "PROPERTY_BOOL", "1") +
                                        TrigProp("Activators", "PROPERTY_INT", "2") +
                                        TrigArray("EnterActions", "PROPERTY_POOLSTRING", {"L.Trigger.A"})));
  auto* gate = Find<KVISUAL::VolumeTrigger>("L.Trigger.Gate");
  ASSERT_NE(gate, nullptr);
  struct Case {
    KCORE::Vector3 centre;
    float turn;  // about y, radians
  };
  const Case cases[] = {{{10, 2, -75}, 0.0f}, {{-17, 1, 30}, 0.7853982f}, {{0, 0, 0}, 0.3f}};
  // Sized up front because the gate is given the addresses of the elements; a vector that grew
  // later would move them.
  std::vector<KVISUAL::TriggerVolume> boxes(std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const KCORE::Matrix4 m = KCORE::Matrix4::RotationY(cases[i].turn);
    const KCORE::Vector3 axes[3] = {m.GetRow3(0), m.GetRow3(1), m.GetRow3(2)};
    const float half[3] = {1.5f, 1.0f, 2.0f};
    KVISUAL::TriggerVolume& box = boxes[i];
    box.name = KCORE::String("Gate");
    box.planeCount = 6;
    for (int a = 0; a < 3; ++a) {
      for (int side = 0; side < 2; ++side) {
        const KCORE::Vector3 n = side ? axes[a] * -1.0f : axes[a];  // inward
        // The offset puts the centre at distance half[a] from the plane. In the first case, with
        // axis x and side 0, the normal is (1, 0, 0) and the offset 1.5 - 10 = -8.5, so the plane
        // passes through x = 8.5 and the centre at x = 10 lies 1.5 inside.
        box.planes[a * 2 + side] = KCORE::Vector4(n.x, n.y, n.z, half[a] - n.Dot(cases[i].centre));
      }
    }
  }
  TriggerTestActivator car({500, 0, 0});
  triggers_->AddActivator(&car, 2);
  uint32_t tick = 16;
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Boxes pile up on the one gate, so from the second round on the centre logged must be that of
    // the box entered and not simply that of the first one added.
    gate->AddVolume(&boxes[i]);
    Calls().clear();
    // Back outside first, so that the next move counts as an entry. The gate has no exit actions,
    // so leaving the previous box adds nothing to the log and exactly one call is expected.
    car.position = {500, 0, 0};
    triggers_->Update(TrigTick(16, tick += 16));
    // Off the centre by about 0.37 but still inside at any turn, so the check with its tolerance
    // of 1e-4 can tell the box's centre from the activator's own position.
    car.position = cases[i].centre + KCORE::Vector3(0.2f, 0.1f, -0.3f);
    triggers_->Update(TrigTick(16, tick += 16));
    ASSERT_EQ(Calls().size(), 1u) << i;
    EXPECT_NEAR((Calls()[0].at - cases[i].centre).Length(), 0.0f, 1e-4f) << i;
  }
  triggers_->RemoveActivator(&car);
}

// One Inside state for all activators: one inside and one outside flip it
// every update.
TEST_F(TriggerTest, VolumeTriggerKeepsOneStateForAllActivators) {
  LoadLevel(TrigTable("L.Trigger.Gate", TrigProp("Type", "PROPERTY_POOLSTRING", "VolumeTrigger") +
                                        TrigProp("EnableAtStart", "PROPERTY_BOOL", "1") +
                                        TrigProp("Activators", "PROPERTY_INT", "3") +
                                        TrigArray("EnterActions", "PROPERTY_POOLSTRING", {"L.Trigger.A"}) +
                                        TrigArray("ExitActions", "PROPERTY_POOLSTRING", {"L.Trigger.B"})));
  auto* gate = Find<KVISUAL::VolumeTrigger>("L.Trigger.Gate");
  const KVISUAL::TriggerVolume box = TriggerTestBox();
  gate->AddVolume(&box);
  Calls().clear();
  TriggerTestActivator in({0, 0, 0});
  TriggerTestActivator out({9, 9, 9});
  triggers_->AddActivator(&in, 1);
  triggers_->AddActivator(&out, 2);
  triggers_->Update(TrigTick(16, 16));
  triggers_->Update(TrigTick(16, 32));
  // In each update in sets the state to inside and logs A, then out sets it back and logs B. The
  // result depends on the order of enrolment: with out added first, the two updates would log A,
  // B, A.
  EXPECT_EQ(CalledActions(), (FxStrings{"L.Trigger.A", "L.Trigger.B", "L.Trigger.A", "L.Trigger.B"}));
  triggers_->RemoveActivator(&in);
  triggers_->RemoveActivator(&out);
}

// Triggers that leave or join the update list during its walk: the walk
// goes over the list as it began, without skipping or repeating.
TEST_F(TriggerTest, UpdateListChangedDuringTheWalkSkipsAndRepeatsNothing) {
  LoadLevel(TrigTable("L.Trigger.T1", TrigProp("Type", "PROPERTY_POOLSTRING", "TimedTrigger") +
                                      TrigProp("EnableAtStart", "PROPERTY_BOOL", "1") + TrigArray("Time", "PROPERTY_FLOAT", {"0"}) +
                                      TrigArray("Action", "PROPERTY_POOLSTRING", {"L.Trigger.A"})) +
            TrigTable("L.Trigger.T2", TrigProp("Type", "PROPERTY_POOLSTRING", "TimedTrigger") +
                                      TrigProp("EnableAtStart", "PROPERTY_BOOL", "1") + TrigArray("Time", "PROPERTY_FLOAT", {"0"}) +
                                      TrigArray("Action", "PROPERTY_POOLSTRING", {"L.Trigger.B"})) +
            TrigTable("L.Trigger.T3", TrigProp("Type", "PROPERTY_POOLSTRING", "TimedTrigger") +
                                      TrigProp("EnableAtStart", "PROPERTY_BOOL", "1") + TrigArray("Time", "PROPERTY_FLOAT", {"0"}) +
                                      TrigArray("Action", "PROPERTY_POOLSTRING", {"L.Trigger.C"})));
  // Started in this order, which is also the order of the update list. Were the live list walked
  // by index, T1's leaving would move T2 into its place, the walk would go on to T3, and B would
  // be missing.
  for (const char* k : {"L.Trigger.T1", "L.Trigger.T2", "L.Trigger.T3"}) Find<KVISUAL::TimedTrigger>(k)->Start();
  // Each fires its only key and leaves the list in its own update.
  triggers_->Update(TrigTick(16, 16));
  EXPECT_EQ(CalledActions(), (FxStrings{"L.Trigger.A", "L.Trigger.B", "L.Trigger.C"}));
  EXPECT_TRUE(triggers_->GetUpdateTriggers().empty());
}

TEST_F(TriggerTest, ScopedLookupsTryTheInstanceKeyFirst) {
  ASSERT_TRUE(LoadDatabase("P", TrigTable("P", "") + TrigTable("P.T", "") +
                                    TrigTable("P.T.Act", TrigProp("Type", "PROPERTY_POOLSTRING", "RecordAction"))));
  // The same tables are loaded twice. Instance 7 is appended to the key and gives P.T.Act7, while
  // instance 0 leaves it as P.T.Act, so the two objects live side by side in one manager. Both can
  // be found without LoadAll or LinkAll.
  triggerLists_.emplace_back(triggers_->LoadTriggers(KCORE::PropertyPath("P.T"), nullptr, 7));
  triggerLists_.emplace_back(triggers_->LoadTriggers(KCORE::PropertyPath("P.T"), nullptr, 0));
  KVISUAL::TriggerAction* scoped = triggers_->FindAction("P.T.Act7");
  KVISUAL::TriggerAction* plain = triggers_->FindAction("P.T.Act");
  ASSERT_NE(scoped, nullptr);
  ASSERT_NE(plain, nullptr);
  // Looked up from the object of instance 7, the plain name resolves to P.T.Act7 although P.T.Act
  // exists as well; from instance 0 it resolves to the plain object.
  EXPECT_EQ(scoped->FindActionScoped("P.T.Act"), scoped);
  EXPECT_EQ(plain->FindActionScoped("P.T.Act"), plain);
}

}  // namespace

namespace {

// Triggers and actions of one list that name those of another: the other
// list ends first, and what named its objects lets go of them.
TEST_F(TriggerTest, ObjectsOfAListThatEndedAreDroppedByThoseNamingThem) {
  ASSERT_TRUE(LoadDatabase("O", TrigTable("O", "") + TrigTable("O.T", "") +
                                    TrigTable("O.T.Far", TrigProp("Type", "PROPERTY_POOLSTRING", "RecordAction")) +
                                    TrigTable("O.T.Timer", TrigProp("Type", "PROPERTY_POOLSTRING", "TimedTrigger"))));
  // Held in a local and not in triggerLists_, so that the test can end this list alone while the
  // level's list lives on. It is loaded before LoadLevel so that the link there finds the O.T
  // objects.
  auto other = std::unique_ptr<KVISUAL::TriggerList>(triggers_->LoadTriggers(KCORE::PropertyPath("O.T"), nullptr, 0));
  LoadLevel(TrigTable("L.Trigger.Gate", TrigProp("Type", "PROPERTY_POOLSTRING", "VolumeTrigger") +
                                            TrigProp("EnableAtStart", "PROPERTY_BOOL", "1") +
                                            TrigProp("Activators", "PROPERTY_INT", "1") +
                                            TrigArray("EnterActions", "PROPERTY_POOLSTRING", {"O.T.Far", "L.Trigger.A"}) +
                                            TrigArray("ExitActions", "PROPERTY_POOLSTRING", {"O.T.Far"})) +
            TrigTable("L.Trigger.Count", TrigProp("Type", "PROPERTY_POOLSTRING", "CounterAction") +
                                             TrigArray("Count", "PROPERTY_INT", {"1", "1"}) +
                                             TrigArray("Action", "PROPERTY_POOLSTRING", {"O.T.Far", "L.Trigger.B"})) +
            TrigTable("L.Trigger.On", TrigProp("Type", "PROPERTY_POOLSTRING", "TriggerStateAction") +
                                          TrigArray("Trigger", "PROPERTY_POOLSTRING", {"O.T.Timer"})) +
            TrigTable("L.Trigger.Go", TrigProp("Type", "PROPERTY_POOLSTRING", "DoTriggerAction") +
                                          TrigProp("Trigger", "PROPERTY_POOLSTRING", "O.T.Timer")));
  other.reset();
  // The link ran the gate's exit action O.T.Far while it still existed, which left an entry in the
  // log.
  Calls().clear();
  auto* gate = Find<KVISUAL::VolumeTrigger>("L.Trigger.Gate");
  const KVISUAL::TriggerVolume box = TriggerTestBox();
  gate->AddVolume(&box);
  TriggerTestActivator car({0, 0, 0});
  // With all bits set the activator matches any kind a gate asks for, here Activators 1.
  triggers_->AddActivator(&car, 0xFFFFFFFFu);
  triggers_->Update(TrigTick(16, 16));
  for (const char* k : {"L.Trigger.Count", "L.Trigger.On", "L.Trigger.Go"})
    triggers_->FindAction(k)->Execute(TrigTick(16, 16), nullptr);
  // A comes from the gate, which skips the missing Far and goes on to its next enter action. B
  // comes from Count, whose two entries both fall due at the first run, Far again being passed
  // over. On and Go name the timer that is gone and must do nothing.
  EXPECT_EQ(CalledActions(), (FxStrings{"L.Trigger.A", "L.Trigger.B"}));
  triggers_->RemoveActivator(&car);
}

}  // namespace
