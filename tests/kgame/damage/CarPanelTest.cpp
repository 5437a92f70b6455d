// Car panels: their modes, the states driven by anchor displacement and by
// impact momentum, release (children first), reset, repair and hide; the
// checks of their tables; the exhaust pipe's effects.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "../../kcollide/world/SceneFixture.h"
#include "kcore/property/PropertyPool.h"
#include "kgame/damage/CarDamageParts.h"
#include "kgame/damage/CarPanel.h"

namespace {

using KCORE::Vector3;
using KGAME::CarPanelState;

constexpr float kPanelTestDoorBox[6] = {0.0f, 0.0f, 0.0f, 0.05f, 0.4f, 0.6f};

struct PanelTestFixture {
  KGAME::PanelCar car;
  std::vector<KGAME::PanelDummy> dummies{{"door_l_joint_1", Vector3(1.0f, 0.5f, 0.5f)}};
  std::unique_ptr<KGAME::CarPanel> door;
  std::vector<std::string> released;

  explicit PanelTestFixture(KGAME::PanelSettings s) {
    door = std::make_unique<KGAME::CarPanel>(&car, "door_l", KCORE::Matrix4::Translation(Vector3(1.0f, 0.5f, 0.0f)),
                                             kPanelTestDoorBox);
    std::string error;
    EXPECT_TRUE(door->Setup(s, dummies, &error)) << error;
    door->onReleased = [this](KGAME::CarPanel& p) { released.push_back(p.GetName()); };
  }
  void Displace(float dz) {
    *door->GetJointAnchor(0) = Vector3(1.0f, 0.5f, 0.5f + dz);
    door->Update(0.016f);
  }
};

KGAME::PanelSettings PanelTestSettings(KCORE::Vector2 tilt, KCORE::Vector2 unlock) {
  KGAME::PanelSettings s;
  s.mass = 20.0f;
  s.momentumTilt = tilt;
  s.momentumUnlock = unlock;
  s.momentumRelease = 2.0f;
  s.unlockDistance = 0.125f;
  s.releaseDistance = 0.25f;
  return s;
}

TEST(CarPanel, TheMomentumThresholdsChooseTheMode) {
  struct Case {
    KCORE::Vector2 tilt, unlock;
    bool joints;
    int mode;
  } cases[] = {
      {{0, 0}, {0, 0}, true, 0},           {{0, 0}, {0.2f, 0.4f}, true, 9},
      {{0.5f, 1}, {0, 0}, true, 6},        {{0.5f, 1}, {0.2f, 0.4f}, true, 1},
      {{0.2f, 0.4f}, {0.5f, 1}, true, 2},  {{0.2f, 0.4f}, {0.5f, 1}, false, 0},
  };
  for (const Case& k : cases) {
    KGAME::PanelCar car;
    KGAME::CarPanel panel(&car, "door_l", KCORE::Matrix4(), kPanelTestDoorBox);
    std::vector<KGAME::PanelDummy> dummies;
    if (k.joints) dummies.push_back({"door_l_joint_1", Vector3(0, 0, 0.5f)});
    ASSERT_TRUE(panel.Setup(PanelTestSettings(k.tilt, k.unlock), dummies, nullptr));
    EXPECT_EQ(panel.GetMode(), k.mode) << k.tilt.x << " " << k.unlock.x << " " << k.joints;
  }
}

TEST(CarPanel, AnchorDisplacementTiltsUnlocksAndReleasesThePanel) {
  PanelTestFixture f(PanelTestSettings({0.2f, 0.4f}, {0.5f, 1.0f}));  // mode 2: tilt first
  ASSERT_EQ(f.door->GetMode(), 2);
  struct Step {
    float dz;
    CarPanelState state;
  } steps[] = {
      {0.0625f, CarPanelState::Attached},  // 0.0039 squared: below 0.005
      {0.09375f, CarPanelState::Tilted},   {0.1875f, CarPanelState::Unlocked},
      {0.25f, CarPanelState::Unlocked},    // exactly the release distance holds
      {0.2578125f, CarPanelState::Released},
  };
  for (const Step& s : steps) {
    f.Displace(s.dz);
    EXPECT_EQ(f.door->GetState(), s.state) << s.dz;
  }
  EXPECT_TRUE(f.door->bodyInWorld);
  EXPECT_EQ(f.released, std::vector<std::string>{"door_l"});
}

TEST(CarPanel, ATiltedPanelOpensToTiltMaxOfItsLimits) {
  KGAME::PanelSettings s = PanelTestSettings({0.2f, 0.4f}, {0.0f, 0.0f});  // tilt only
  s.tiltMax = 0.5f;
  s.joints.push_back({"door_l_joint_1", Vector3(0, 0, 0), Vector3(0, 80, 0), Vector3(0, 0, 0), Vector3(1, 1, 1)});
  PanelTestFixture f(s);
  ASSERT_EQ(f.door->GetMode(), 6);
  f.Displace(0.2f);  // beyond the unlock distance: a tilt-only panel stays tilted
  f.Displace(0.2f);
  EXPECT_EQ(f.door->GetState(), CarPanelState::Tilted);
  EXPECT_NEAR(f.door->GetJointAngles().y, 40.0f * 0.017453292f, 1e-5f);
}

TEST(CarPanel, AnUnbreakablePanelLoosensButOnlyADestroyedSectorReleasesIt) {
  KGAME::PanelSettings s = PanelTestSettings({0.2f, 0.4f}, {0.5f, 1.0f});
  s.momentumRelease = 100000.0f;
  PanelTestFixture f(s);
  EXPECT_FALSE(f.door->IsReleasable());
  f.Displace(0.09375f);
  f.Displace(0.2f);
  f.Displace(0.5f);
  EXPECT_EQ(f.door->GetState(), CarPanelState::Unlocked);
  f.door->Release();
  EXPECT_EQ(f.door->GetState(), CarPanelState::Released);
}

TEST(CarPanel, ADestroyedSectorReleasesThePanelsThatNameIt) {
  KGAME::PanelCar car;
  std::vector<std::unique_ptr<KGAME::CarPanel>> owned;
  std::vector<KGAME::CarPanel*> panels;
  for (int sector : {8, -1, 8, 3}) {
    owned.push_back(std::make_unique<KGAME::CarPanel>(&car, "p" + std::to_string(owned.size()), KCORE::Matrix4(),
                                                      kPanelTestDoorBox));
    KGAME::PanelSettings s;
    s.damageSectorIndex = sector;
    s.momentumRelease = 100000.0f;  // never off by displacement, still off by its sector
    ASSERT_TRUE(owned.back()->Setup(s, {}, nullptr));
    panels.push_back(owned.back().get());
  }
  EXPECT_EQ(KGAME::CarPanel::ReleaseSector(panels, -1), 0);
  EXPECT_EQ(KGAME::CarPanel::ReleaseSector(panels, 8), 2);
  EXPECT_EQ(panels[0]->GetState(), CarPanelState::Released);
  EXPECT_EQ(panels[1]->GetState(), CarPanelState::Attached);
  EXPECT_EQ(panels[2]->GetState(), CarPanelState::Released);
  EXPECT_EQ(panels[3]->GetState(), CarPanelState::Attached);
  EXPECT_EQ(KGAME::CarPanel::ReleaseSector(panels, 8), 0);
}

TEST(CarPanel, ImpactMomentumNearThePanelLoosensIt) {
  PanelTestFixture f(PanelTestSettings({0.2f, 0.4f}, {0.5f, 1.0f}));  // car mass 1000: tilt 200..400, unlock 500..1000
  const KGAME::PanelImpact weak[] = {{Vector3(1.0f, 0.5f, 0.0f), 10.0f}};
  for (int i = 0; i < 50; ++i) f.door->OnImpacts(weak, 1);
  EXPECT_EQ(f.door->GetAccumulatedMomentum(), 0.0f);  // 10 or less never reaches a panel
  const KGAME::PanelImpact far[] = {{Vector3(1.0f, 0.5f, 3.0f), 250.0f}};
  f.door->OnImpacts(far, 1);
  EXPECT_EQ(f.door->GetAccumulatedMomentum(), 0.0f);  // beyond the largest half extent
  const KGAME::PanelImpact near[] = {{Vector3(1.5f, 0.5f, 0.0f), 250.0f}};
  f.door->OnImpacts(near, 1);
  EXPECT_EQ(f.door->GetState(), CarPanelState::Tilted);
  const KGAME::PanelImpact more[] = {{Vector3(1.0f, 0.5f, 0.2f), 300.0f}};
  f.door->OnImpacts(more, 1);
  EXPECT_EQ(f.door->GetState(), CarPanelState::Unlocked);
}

TEST(CarPanel, ReleasingAParentReleasesItsDescendantsFirst) {
  KGAME::PanelCar car;
  const float box[6] = {0, 0, 0, 0.5f, 0.1f, 0.5f};
  std::vector<std::unique_ptr<KGAME::CarPanel>> owned;
  std::vector<KGAME::CarPanel*> panels;
  std::vector<std::string> order;
  const char* names[][2] = {{"hood", ""}, {"scoop", "hood"}, {"vent", "scoop"}, {"trunk", ""}};
  for (const auto& n : names) {
    owned.push_back(std::make_unique<KGAME::CarPanel>(&car, n[0], KCORE::Matrix4::Translation(Vector3(0, 1, 1)), box));
    KGAME::PanelSettings s;
    s.parent = n[1];
    ASSERT_TRUE(owned.back()->Setup(s, {}, nullptr));
    owned.back()->onReleased = [&order](KGAME::CarPanel& p) { order.push_back(p.GetName()); };
    panels.push_back(owned.back().get());
  }
  for (KGAME::CarPanel* p : panels) ASSERT_TRUE(p->ResolveParent(panels, nullptr));
  for (KGAME::CarPanel* p : panels) p->MakeLocalToParent();
  EXPECT_EQ(panels[2]->GetDepth(), 2);
  panels[0]->Release();
  EXPECT_EQ(order, (std::vector<std::string>{"vent", "scoop", "hood"}));
  panels[0]->Release();
  EXPECT_EQ(order.size(), 3u);

  // A child of a released parent goes with the next impacts.
  for (KGAME::CarPanel* p : panels) p->Repair();
  EXPECT_EQ(panels[1]->GetState(), CarPanelState::Attached);
  panels[0]->Hide();  // without physics, and without the event
  EXPECT_EQ(panels[0]->GetState(), CarPanelState::Released);
  EXPECT_FALSE(panels[0]->bodyInWorld);
  panels[1]->OnImpacts(nullptr, 0);
  EXPECT_EQ(panels[1]->GetState(), CarPanelState::Released);

  // A missing parent is refused with its name.
  KGAME::CarPanel orphan(&car, "fin", KCORE::Matrix4(), box);
  KGAME::PanelSettings s;
  s.parent = "wing";
  ASSERT_TRUE(orphan.Setup(s, {}, nullptr));
  std::string error;
  EXPECT_FALSE(orphan.ResolveParent(panels, &error));
  EXPECT_NE(error.find("wing"), std::string::npos);
}

TEST(CarPanel, RepairAndResetPutThePanelBack) {
  KGAME::PanelSettings s = PanelTestSettings({0.2f, 0.4f}, {0.5f, 1.0f});
  s.joints.push_back({"door_l_joint_1", Vector3(0, 0, 0), Vector3(0, 60, 0), Vector3(0, 0, 0), Vector3(1, 1, 1)});
  PanelTestFixture f(s);
  const KCORE::Matrix4 rest = f.door->nodeMatrix;
  f.Displace(0.09375f);
  ASSERT_EQ(f.door->GetState(), CarPanelState::Tilted);
  f.Displace(0.09375f);  // the next tick poses it
  EXPECT_NE(f.door->nodeMatrix, rest);
  f.door->Reset();  // pose and anchors back, the state stays
  EXPECT_EQ(f.door->nodeMatrix, rest);
  EXPECT_EQ(f.door->GetState(), CarPanelState::Tilted);
  EXPECT_EQ(*f.door->GetJointAnchor(0), Vector3(1.0f, 0.5f, 0.5f));
  f.Displace(0.5f);
  ASSERT_EQ(f.door->GetState(), CarPanelState::Released);
  f.door->Repair();
  EXPECT_EQ(f.door->GetState(), CarPanelState::Attached);
  EXPECT_FALSE(f.door->bodyInWorld);
  EXPECT_EQ(f.door->nodeMatrix, rest);
  EXPECT_EQ(f.door->GetAccumulatedMomentum(), 0.0f);
}

// The editor's preview: the selected joint sweeps between its limits and
// turns at each end; a tilt-only panel stands at its upper limit; posing at
// a limit takes the next joint's wider one; clearing puts everything back.
TEST(CarPanel, ThePreviewSweepsPosesAndClearsTheJoint) {
  KGAME::PanelSettings s = PanelTestSettings({0.2f, 0.4f}, {0.5f, 1.0f});
  s.joints.push_back({"door_l_joint_1", Vector3(0, -30, 0), Vector3(0, 60, 0), Vector3(0, 0, 0), Vector3(1, 1, 1)});
  PanelTestFixture f(s);
  const KCORE::Matrix4 rest = f.door->nodeMatrix;
  const float rad = 0.017453292f;
  // 90 degrees a second: 0.5 s from 0 to 45, another 0.5 s stops at 60 and turns.
  f.door->AnimatePreview(0.5f);
  EXPECT_NEAR(f.door->GetJointAngles().y, 45.0f * rad, 1e-5f);
  EXPECT_NE(f.door->nodeMatrix, rest);
  f.door->AnimatePreview(0.5f);
  EXPECT_NEAR(f.door->GetJointAngles().y, 60.0f * rad, 1e-5f);
  EXPECT_EQ(f.door->GetPreviewDirection(), 0);
  f.door->AnimatePreview(2.0f);
  EXPECT_NEAR(f.door->GetJointAngles().y, -30.0f * rad, 1e-5f);
  EXPECT_EQ(f.door->GetPreviewDirection(), 1);
  // One joint: the next is the same; |max| > |min| gives AngleMin.
  f.door->PoseAtLimit();
  EXPECT_EQ(f.door->GetSelectedJoint(), 0);
  EXPECT_NEAR(f.door->GetJointAngles().y, -30.0f * rad, 1e-5f);
  *f.door->GetJointAnchor(0) = Vector3(1.0f, 0.6f, 0.5f);
  f.door->ClearJointPose();
  EXPECT_EQ(f.door->nodeMatrix, rest);
  EXPECT_EQ(f.door->GetJointAngles(), Vector3());
  EXPECT_EQ(*f.door->GetJointAnchor(0), Vector3(1.0f, 0.5f, 0.5f));

  KGAME::PanelSettings tilt = PanelTestSettings({0.2f, 0.4f}, {0.0f, 0.0f});  // tilt only
  tilt.joints = s.joints;
  PanelTestFixture t(tilt);
  ASSERT_EQ(t.door->GetMode() & 4, 4);
  t.door->AnimatePreview(0.01f);
  EXPECT_NEAR(t.door->GetJointAngles().y, 60.0f * rad, 1e-5f);
}

// One tick of a small world: the bodies' own callbacks bring their gravity.
void PanelTestStep(KCTEST::Scene& scene, KENGINE::FrameRecord& frame) {
  frame.gameTicks.tickStepMs = 16;
  frame.gameTicks.tickTimeMs += 16;
  scene.world.Step(frame);
  scene.world.EndFrame(frame);
}

// A door that came off a car lifted 1.5 m, moving and turning, is a body of
// the car's world: it falls onto the floor (y = 0.2, 20 m across), comes to
// rest lying flat on its broad face, and its node is drawn where it lies;
// repaired, its body leaves the world and it rides on the car again. Off
// the floor's edge it falls out of the level and leaves the world. Without
// a world it stays where it came off.
TEST(CarPanel, AReleasedPanelFallsAndComesToRestLyingOnTheFloorOfItsWorld) {
  struct Case {
    const char* what;
    Vector3 carAt;
    bool world;
    bool lands;
  } cases[] = {
      {"over the floor", Vector3(0.0f, 1.5f, 0.0f), true, true},
      {"past the floor's edge", Vector3(30.0f, 1.5f, 0.0f), true, false},
      {"without a world", Vector3(0.0f, 1.5f, 0.0f), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KCTEST::Scene scene(true, 0.2f, 10.0f);
    KENGINE::FrameRecord frame;
    KGAME::PanelSettings s = PanelTestSettings({0.2f, 0.4f}, {0.5f, 1.0f});
    PanelTestFixture f(s);
    if (c.world) f.car.world = &scene.world;
    f.car.matrix = KCORE::Matrix4::RotationZ(0.3f);
    f.car.matrix.SetTranslation(c.carAt);
    f.car.linearVelocity = Vector3(2.0f, 1.0f, 0.0f);
    f.car.angularVelocity = Vector3(1.0f, 2.0f, 0.5f);
    f.door->Release();
    ASSERT_TRUE(f.door->bodyInWorld);
    EXPECT_EQ(f.door->GetBody().InWorld(), c.world);
    EXPECT_EQ(f.door->GetBody().body.mass, 20.0f);
    const Vector3 start = f.door->bodyMatrix.GetTranslation();
    int ticks = 0;
    for (; ticks < 1000 && !f.door->IsResting() && f.door->bodyInWorld; ++ticks) {
      PanelTestStep(scene, frame);
      f.door->FollowBody();
      EXPECT_EQ(f.door->nodeMatrix, f.door->bodyMatrix) << "drawn where the body is";
      if (!c.world) break;
    }
    if (!c.world) {
      EXPECT_EQ(f.door->bodyMatrix.GetTranslation(), start) << "no world: it stays where it came off";
      continue;
    }
    if (!c.lands) {
      EXPECT_FALSE(f.door->bodyInWorld) << "out of the level";
      EXPECT_FALSE(f.door->GetBody().InWorld());
      EXPECT_EQ(scene.world.ActiveCount(), 0);
      continue;
    }
    ASSERT_TRUE(f.door->IsResting()) << "after " << ticks << " ticks";
    // Lying on its broad face: the box's thin x axis (0.05 half) points up,
    // its centre 0.05 above the floor.
    const KCORE::Matrix4 lying = f.door->bodyMatrix;
    EXPECT_NEAR(std::fabs(lying.GetRow3(0).y), 1.0f, 1e-3f);
    EXPECT_NEAR(lying.GetTranslation().y, 0.25f, 0.02f);
    // It stays there.
    for (int i = 0; i < 10; ++i) {
      PanelTestStep(scene, frame);
      f.door->FollowBody();
    }
    EXPECT_EQ(f.door->bodyMatrix, lying);
    f.door->Repair();
    EXPECT_FALSE(f.door->IsResting());
    EXPECT_FALSE(f.door->bodyInWorld);
    EXPECT_FALSE(f.door->GetBody().InWorld());
    EXPECT_FALSE(f.door->GetBody().body.stateFlags & KC::kStateInWorld);
    EXPECT_EQ(f.door->nodeMatrix, KCORE::Matrix4::Translation(Vector3(1.0f, 0.5f, 0.0f)));
    PanelTestStep(scene, frame);  // the world no longer holds it
    EXPECT_EQ(scene.world.ActiveCount(), 0);
  }
}

// The body as the panel sets it up: the collision box is the construction
// box, the inertia per unit mass that of the box (sides at least 0.1 m),
// 50 kg until the settings give the mass, the rest pose, a part's filter
// and class; destroyed while released, the panel's body leaves the world.
TEST(CarPanel, ThePanelsBodyIsItsBoxAndLeavesTheWorldWithThePanel) {
  KCTEST::Scene scene(true, 0.0f, 10.0f);
  KGAME::PanelCar car;
  car.world = &scene.world;
  const KCORE::Matrix4 rest = KCORE::Matrix4::Translation(Vector3(1.0f, 0.5f, 0.0f));
  auto door = std::make_unique<KGAME::CarPanel>(&car, "door_l", rest, kPanelTestDoorBox);
  const KGAME::PartBody& b = door->GetBody();
  EXPECT_EQ(b.body.mass, 50.0f);
  ASSERT_NE(b.body.shape, nullptr);
  EXPECT_EQ(b.body.shape, b.collision.shape);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(b.collision.box[k], kPanelTestDoorBox[k]) << k;
  // Sides 0.1 (0.05 doubled), 0.8, 1.2.
  EXPECT_NEAR(b.body.unitInertia.x, (0.64f + 1.44f) / 12.0f, 1e-6f);
  EXPECT_NEAR(b.body.unitInertia.y, (0.01f + 1.44f) / 12.0f, 1e-6f);
  EXPECT_NEAR(b.body.unitInertia.z, (0.01f + 0.64f) / 12.0f, 1e-6f);
  EXPECT_NEAR(b.body.motion.inverseInertia.x * b.body.unitInertia.x, 1.0f, 1e-6f);
  EXPECT_EQ(b.body.GetTransform(), rest);
  EXPECT_EQ(b.body.collisionCategory, KGAME::kPartCategory);
  EXPECT_EQ(b.body.collisionMatrixIndex, KGAME::kPartCollisionClass);
  EXPECT_TRUE(b.body.behaviourFlags & KC::kBehaviourMaySleep);
  ASSERT_TRUE(door->Setup(PanelTestSettings({0.2f, 0.4f}, {0.5f, 1.0f}), {}, nullptr));
  EXPECT_EQ(b.body.mass, 20.0f);
  EXPECT_EQ(b.body.motion.inverseMass, 0.05f);
  door->Release();
  ASSERT_TRUE(b.InWorld());
  EXPECT_TRUE(b.body.stateFlags & KC::kStateActive);
  KENGINE::FrameRecord frame;
  PanelTestStep(scene, frame);
  EXPECT_EQ(scene.world.ActiveCount(), 1);
  door.reset();
  EXPECT_EQ(scene.world.ActiveCount(), 0);
  EXPECT_TRUE(scene.world.ChangedList().empty());
  PanelTestStep(scene, frame);
}

TEST(CarPanel, JointTablesNeedAFreeDummyAndAtMostFourJointsAreBuilt) {
  KGAME::PanelCar car;
  std::vector<KGAME::PanelDummy> dummies;
  for (int i = 0; i < 6; ++i) dummies.push_back({"door_l_joint_" + std::to_string(i), Vector3(1.0f, 0.5f, 2.0f)});
  KGAME::CarPanel panel(&car, "door_l", KCORE::Matrix4::Translation(Vector3(1.0f, 0.5f, 0.0f)), kPanelTestDoorBox);
  KGAME::PanelSettings s = PanelTestSettings({0.2f, 0.4f}, {0.5f, 1.0f});
  ASSERT_TRUE(panel.Setup(s, dummies, nullptr));
  EXPECT_EQ(panel.GetJointCount(), 4);
  // A dummy outside the box anchors on the box shrunk by 0.03.
  EXPECT_NEAR(panel.GetJointAnchor(0)->z, 0.57f, 1e-5f);

  s.joints.push_back({"door_l_joint_1", {}, {}, {}, {}});
  s.joints.push_back({"door_l_joint_1", {}, {}, {}, {}});
  KGAME::CarPanel twice(&car, "door_l", KCORE::Matrix4(), kPanelTestDoorBox);
  std::string error;
  EXPECT_FALSE(twice.Setup(s, dummies, &error));
  EXPECT_NE(error.find("door_l_joint_1"), std::string::npos) << error;
}

TEST(CarPanel, TheTableIsCheckedAndAnEmptyOneTakesTheDefaults) {
  KCORE::PropertyPool pool{"car-panel-settings"};
  KCORE::PropertyPool::MakeCurrent(&pool);
  const KCORE::PropertyPath defaults("Cars.CarCommon.PanelDefaults");
  pool.Create(defaults + KCORE::PropertyPath("Mass"), 30.0f);
  pool.Create(defaults + KCORE::PropertyPath("MomentumRelease"), 5.0f);
  const KCORE::PropertyPath door("Cars.Sample.Panels.door_l");
  pool.Create(door + KCORE::PropertyPath("Mass"), 0.0f);
  pool.Create(door + KCORE::PropertyPath("DamageSectorIndex"), 4);
  KGAME::PanelSettings s;
  std::string error;
  EXPECT_FALSE(s.Load(door, defaults, &error));
  EXPECT_NE(error.find("Mass"), std::string::npos) << error;
  EXPECT_EQ(s.damageSectorIndex, -1);  // nothing of the refused table taken

  EXPECT_TRUE(s.Load(KCORE::PropertyPath("Cars.Sample.Panels.hood"), defaults, &error)) << error;
  EXPECT_EQ(s.mass, 30.0f);
  EXPECT_EQ(s.momentumRelease, 5.0f);

  const KCORE::PropertyPath trunk("Cars.Sample.Panels.trunk");
  pool.Create(trunk + KCORE::PropertyPath("TiltMax"), 0.5f);
  KGAME::PanelSettings own;
  EXPECT_TRUE(own.Load(trunk, defaults, &error)) << error;
  EXPECT_EQ(own.mass, 50.0f);  // a table of its own takes nothing from the defaults
  EXPECT_EQ(own.tiltMax, 0.5f);
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

// The car-wide wreck values reach every panel the car builds, and only
// when all four keys are given.
TEST(CarPanel, TheFourWreckKeysCountOnlyTogether) {
  KCORE::PropertyPool pool{"car-panel-wreck"};
  KCORE::PropertyPool::MakeCurrent(&pool);
  const KCORE::PropertyPath description("Cars.Sample");
  const KCORE::PropertyPath panels = description + KCORE::PropertyPath("Panels");
  KGAME::CarDamageParts::PartSource door;
  door.name = "door_l";
  std::copy(std::begin(kPanelTestDoorBox), std::end(kPanelTestDoorBox), door.box);
  KGAME::CarDamageParts::PartSource hood = door;
  hood.name = "hood";
  struct Expect {
    float cap, release, unlock, tilt;
  };
  auto check = [&](const Expect& e, const char* what) {
    KGAME::CarDamageParts parts;
    std::vector<std::string> errors;
    ASSERT_EQ(parts.Build({door, hood}, {}, description, 2.0f, &errors), 2) << what;
    for (const KGAME::CarPanel* p : parts.GetPanels()) {
      EXPECT_EQ(p->GetWreckReleaseMomentumMax(), e.cap) << what << " " << p->GetName();
      EXPECT_EQ(p->GetWreckReleaseProbability(), e.release) << what;
      EXPECT_EQ(p->GetWreckUnlockProbability(), e.unlock) << what;
      EXPECT_EQ(p->GetWreckTiltProbability(), e.tilt) << what;
    }
  };
  check({20000.0f, 0.0f, 0.0f, 0.0f}, "no keys");
  pool.Create(panels + KCORE::PropertyPath("WreckReleaseMomentumMax"), 300.0f);
  pool.Create(panels + KCORE::PropertyPath("WreckReleaseProbability"), 0.25f);
  pool.Create(panels + KCORE::PropertyPath("WreckUnlockProbability"), 0.5f);
  check({20000.0f, 0.0f, 0.0f, 0.0f}, "three keys");
  pool.Create(panels + KCORE::PropertyPath("WreckTiltProbability"), 0.125f);
  check({600.0f, 0.25f, 0.5f, 0.125f}, "four keys");
  pool.SetValue(panels + KCORE::PropertyPath("WreckUnlockProbability"), std::nanf(""));
  {
    KGAME::CarDamageParts parts;
    std::vector<std::string> errors;
    EXPECT_EQ(parts.Build({door}, {}, description, 2.0f, &errors), 1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("WreckUnlockProbability"), std::string::npos) << errors[0];
    EXPECT_EQ(parts.GetPanels()[0]->GetWreckUnlockProbability(), 0.0f);
  }
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

TEST(CarExhaustPipe, TheSmokeMovesToTheBrokenEndWhenThePipeComesOff) {
  for (bool brokenEnd : {true, false}) {
    KGAME::PanelCar car;
    car.matrix = KCORE::Matrix4::Translation(Vector3(10.0f, 0.0f, 0.0f));
    const float box[6] = {0, 0, 0, 0.05f, 0.05f, 0.2f};
    KGAME::CarExhaustPipe pipe(&car, "exhaust_1", KCORE::Matrix4::Translation(Vector3(0.5f, 0.2f, -2.0f)), box);
    ASSERT_TRUE(pipe.Setup(KGAME::PanelSettings{}, {}, nullptr));
    pipe.healthyEffect = 11;
    pipe.brokenEffect = 12;
    pipe.SetDummyTransform(KCORE::Matrix4::Translation(Vector3(0.0f, 0.0f, -0.2f)));
    if (brokenEnd) pipe.SetBrokenDummyTransform(KCORE::Matrix4::Translation(Vector3(0.5f, 0.2f, -1.8f)));
    pipe.Reset();
    pipe.StartPendingEffect();
    EXPECT_EQ(pipe.runningEffect, 11);
    EXPECT_EQ(pipe.effectMatrix.GetTranslation(), Vector3(10.5f, 0.2f, -2.2f));
    // Driving forward the smoke gets no push; reversing it does.
    car.linearVelocity = Vector3(0.0f, 0.0f, 5.0f);
    pipe.UpdateEffectTransform();
    EXPECT_EQ(pipe.effectVelocity, Vector3());
    car.linearVelocity = Vector3(0.0f, 0.0f, -5.0f);
    pipe.UpdateEffectTransform();
    EXPECT_NEAR(pipe.effectVelocity.Length(), 5.0f, 1e-4f);

    pipe.Release();
    pipe.StartPendingEffect();
    if (brokenEnd) {
      EXPECT_EQ(pipe.runningEffect, 12);
      EXPECT_EQ(pipe.effectMatrix.GetTranslation(), Vector3(10.5f, 0.2f, -1.8f));
    } else {
      EXPECT_EQ(pipe.runningEffect, 0);  // quiet once off
    }
    pipe.Repair();
    pipe.StartPendingEffect();
    EXPECT_EQ(pipe.runningEffect, 11);
  }
}

}  // namespace
