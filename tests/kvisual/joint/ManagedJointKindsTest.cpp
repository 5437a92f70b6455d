/*
 * Loads joints of four classes from property tables, fastens boxes of a stepped physics world with
 * them, and checks how they hold, break, report faults and reattach. DefineJoint writes a table,
 * Load makes the joint through the manager's factory, and the joint looks up its bodies and
 * dummies by name in TestObjects. Stepping the scene then puts load on it; a break reaches
 * TestEffects through the current effect starter, and faults reach g_reports through a debug
 * listener. Joints have to leave their bodies before either is destroyed, which sets the order in
 * TearDown.
 */
#include "kvisual/joint/ManagedJointKinds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../../kcollide/world/SceneFixture.h"
#include "../PropertyFixture.h"
#include "kcore/debug/Debug.h"
#include "kvisual/effect/EffectFinder.h"
#include "kvisual/joint/JointObjectLookup.h"
#include "kvisual/joint/ManagedJointManager.h"

namespace {

using KCORE::Matrix4;
using KCORE::String;
using KCORE::Vector2;
using KCORE::Vector3;

// Dynamic objects by full name ("<context>.<name>", or the name alone), each a
// body with dummies placed in its space.
class TestObjects final : public KVISUAL::JointObjectLookup {
 public:
  // Keeps the pointer without owning the body. Adding a name again replaces the body but keeps its
  // dummies.
  void Add(const std::string& name, KC::Body* body) { objects_[name].body = body; }
  // Makes the entry if the object is not there yet, with a null body, so Add has to follow before
  // that dummy is looked up.
  void AddDummy(const std::string& object, const std::string& dummy, const Matrix4& local) {
    objects_[object].dummies[dummy] = local;
  }

  KC::Body* FindObjectBody(const String& name, const String& context) const override {
    const Object* object = Find(name, context);
    return object ? object->body : nullptr;
  }
  bool FindObjectDummy(const String& name, const String& context, const String& dummy,
                       Matrix4& world) const override {
    const Object* object = Find(name, context);
    if (!object) return false;
    auto it = object->dummies.find(dummy.c_str());
    if (it == object->dummies.end()) return false;
    // Local first, then the object's transform: a dummy at (-1, 0, 0) on an unturned body at (1,
    // 5, 2) comes out at (0, 5, 2). On a false return the matrix is left as it was.
    world = it->second * object->body->GetTransform();
    return true;
  }

 private:
  struct Object {
    KC::Body* body = nullptr;
    std::map<std::string, Matrix4> dummies;
  };
  // Context "pairweld" and name "top" look for "pairweld.top"; with an empty context the name is
  // looked for alone. An unknown name gives null.
  const Object* Find(const String& name, const String& context) const {
    const std::string full = context.IsEmpty() ? name.c_str() : std::string(context.c_str()) + "." + name.c_str();
    auto it = objects_.find(full);
    return it == objects_.end() ? nullptr : &it->second;
  }
  std::map<std::string, Object> objects_;
};

// Knows one effect, "fx.snap" (7), and keeps what it is asked to start.
class TestEffects final : public KVISUAL::EffectFinder, public KVISUAL::EffectStarter {
 public:
  // 0 stands for an effect that was not found, so a real id must not be 0.
  uint32_t FindEffect(const char* name) const override { return std::string(name) == "fx.snap" ? 7 : 0; }
  void StartEffect(uint32_t id, const KENGINE::FrameRecord&, const KC::CollisionRecord& placement) override {
    started.push_back({id, placement});
  }
  // The three on-body calls have to exist for the interface; they start nothing and record
  // nothing.
  uint32_t StartOnBody(uint32_t, const KENGINE::FrameRecord*, KC::Body*, const KCORE::Matrix4*) override { return 0; }
  void StopOnBody(uint32_t) override {}
  bool UpdateOnBody(uint32_t, KC::Body*, const KCORE::Matrix4*) override { return false; }
  struct Start {
    uint32_t id;
    KC::CollisionRecord placement;
  };
  std::vector<Start> started;
};

// Kept outside the fixture because the listener is a plain function. SetUp and TearDown both clear
// it, so that no test sees another's reports.
std::vector<std::string> g_reports;
void CaptureReport(void*, const char*, const char* text) { g_reports.emplace_back(text); }

// The tests that loop over this list apply the same table to each class, so a class added here
// must be able to load from DefineJoint's properties.
const char* const kKinds[] = {KVISUAL::ManagedFixedJoint::kClassName, KVISUAL::ManagedUniversalJoint::kClassName,
                              KVISUAL::ManagedHingeJoint::kClassName, KVISUAL::ManagedBallSocketJoint::kClassName};

// Bodies in a world stepped every 0.016 s, joints loaded from tables, and
// the calling thread's effect manager answered by the test.
class ManagedJointKindsTest : public kvisualtest::PropertyFixture {
 protected:
  void SetUp() override {
    PropertyFixture::SetUp();
    // The earlier finder and starter are kept, so that TearDown can hand them back; left in place,
    // these pointers would outlive effects_.
    previousFinder_ = KVISUAL::EffectFinder::SetCurrent(&effects_);
    previousStarter_ = KVISUAL::EffectStarter::SetCurrent(&effects_);
    KCORE::CreateDebugManager();
    KCORE::AddDebugListener(nullptr, &CaptureReport, nullptr);
    g_reports.clear();
  }
  void TearDown() override {
    // Joints leave their bodies before the bodies go.
    manager_.reset();
    // Disable takes the joint out of its bodies' lists. Without it the bodies, which are destroyed
    // later with scene_, would still point at freed joints.
    for (auto& joint : joints_) joint->Disable();
    joints_.clear();
    KCORE::RemoveDebugListener(&CaptureReport, nullptr);
    KCORE::ReleaseDebugManager();
    g_reports.clear();
    KVISUAL::EffectStarter::SetCurrent(previousStarter_);
    KVISUAL::EffectFinder::SetCurrent(previousFinder_);
    PropertyFixture::TearDown();
  }

  // An awake box the test owns by name.
  KC::Body* Box(const std::string& name, const Vector3& position, float mass = 1.0f) {
    KC::Body* body = scene_.AddBox(position, Vector3(0.25f, 0.25f, 0.25f), mass);
    // Kept awake, so that a box hanging still is simulated in each step. The static-world flag is
    // the one the world collision rule clears, so it has to start out set.
    body->behaviourFlags = KC::kBehaviourNeverSleep | KC::kBehaviourStaticWorld;
    scene_.world.WakeBody(body);
    objects_.Add(name, body);
    return body;
  }

  // Holds bare character pointers: a name taken with c_str() must stay alive until DefineJoint has
  // copied it into a String.
  struct Table {
    const char* object1 = "door";
    const char* object2 = "";
    float breakForce = 1000.0f;
    float breakTorque = 0.0f;
    Vector2 axisLimits{-30, 30};
    Vector2 restitution{0.2f, 0.7f};
    bool worldCollision = true;
    const char* dummy = "hinge";
    const char* breakEffect = nullptr;
    const char* omit = "";  // a property left out
  };

  // Every property any class reads (less the omitted one) under the path.
  void DefineJoint(const std::string& path, const char* type, const Table& t) {
    // Goes by the property's own name, without the path, so an omit of "Dummy" leaves out that one
    // property and the empty default leaves out none.
    auto define = [&](const char* name, const auto& value) {
      if (std::string(name) != t.omit) Define((path + "." + name).c_str(), value);
    };
    define("Type", String(type));
    define("Object1", String(t.object1));
    define("Object2", String(t.object2));
    define("BreakForce", t.breakForce);
    define("BreakTorque", t.breakTorque);
    define("Axis1Limits", t.axisLimits);
    // Half the first axis's range, so that a mix-up of the two axes shows: -45 to 45 here becomes
    // -22.5 to 22.5.
    define("Axis2Limits", Vector2(t.axisLimits.x / 2, t.axisLimits.y / 2));
    define("AxisLimits", t.axisLimits);
    define("Restitution", t.restitution);
    define("Velocity", 0.0f);
    define("ForceMax", 0.0f);
    define("WorldCollisionObject1", t.worldCollision);
    define("Dummy", String(t.dummy));
    // Left undefined unless a test names an effect, so most tables here load without this
    // property.
    if (t.breakEffect) define("BreakEffect", String(t.breakEffect));
  }

  // Makes a joint of the class and loads it from the table at the path.
  KVISUAL::ManagedJoint* Load(const char* type, const std::string& path, const char* prefix = "") {
    KVISUAL::ManagedJointManager::Factory& factory = Manager().GetFactory();
    joints_.emplace_back(factory.Create(type));
    const KVISUAL::ManagedJointContext context{String(prefix), &objects_};
    // A joint that fails to load is destroyed at once and null is returned, which is how the tests
    // recognise a skipped table. One that loads stays owned by joints_, and the caller gets a
    // plain pointer.
    if (!joints_.back()->Load(KCORE::PropertyPath(path.c_str()), context)) {
      joints_.pop_back();
      return nullptr;
    }
    return joints_.back().get();
  }

  KVISUAL::ManagedJointManager& Manager() {
    // Made at first use. Load comes through here too, for the factory, so TearDown may find a
    // manager that holds no joints of its own.
    if (!manager_) manager_ = std::make_unique<KVISUAL::ManagedJointManager>(&objects_);
    return *manager_;
  }

  // Both texts must stand in the same report, so a path from one and a name from another do not
  // count as a match.
  bool Reported(const std::string& a, const std::string& b) const {
    for (const std::string& line : g_reports) {
      if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) return true;
    }
    return false;
  }

  // anchor1 is stored in the space of the first body, so it is carried through that body's current
  // transform; a joint that holds keeps the result in place while the body swings.
  static Vector3 AnchorWorld(const KC::BallSocketJoint& joint) {
    return KC::TransformPoint(joint.Body1()->GetTransform(),
                              Vector3(joint.anchor1[0], joint.anchor1[1], joint.anchor1[2]));
  }

  // Declared first and so destroyed last: the members below hold pointers into this scene.
  KCTEST::Scene scene_{false};
  TestObjects objects_;
  TestEffects effects_;
  std::unique_ptr<KVISUAL::ManagedJointManager> manager_;
  std::vector<std::unique_ptr<KVISUAL::ManagedJoint>> joints_;
  KVISUAL::EffectFinder* previousFinder_ = nullptr;
  KVISUAL::EffectStarter* previousStarter_ = nullptr;
};

TEST_F(ManagedJointKindsTest, EveryClassHoldsItsObjectToTheWorldAtItsDummy) {
  float z = 0.0f;
  for (const char* kind : kKinds) {
    SCOPED_TRACE(kind);
    z += 2.0f;  // apart, so that the boxes never touch
    const std::string name = std::string("hold_") + kind;
    KC::Body* door = Box(name, Vector3(1, 5, z));
    // The dummy is looked up as the object's name, an underscore and the table's Dummy value. One
    // unit left of a box at x = 1 puts the anchor at x = 0, the point checked in the loop.
    objects_.AddDummy(name, "hold_" + std::string(kind) + "_hinge", Matrix4::Translation(Vector3(-1, 0, 0)));
    Table t;
    t.object1 = name.c_str();
    DefineJoint("Hold." + name, kind, t);
    KVISUAL::ManagedJoint* joint = Load(kind, "Hold." + name);
    ASSERT_NE(joint, nullptr);
    EXPECT_STREQ(joint->GetClassName(), kind);
    EXPECT_EQ(door->joints.size(), 1u);
    ASSERT_NE(joint->GetBreakRecord(), nullptr);
    // The flags follow the thresholds: a force of 1000 with no torque gives 0x6 here, while a
    // torque with no force gives 0xA in the weld test further down.
    EXPECT_EQ(joint->GetBreakRecord()->flags, 0x6u);
    for (int i = 0; i < 120; ++i) {
      scene_.Step();
      // A weld must hold the whole box still. The other classes let it swing, so for them the
      // anchor is what has to stay, read through BallSocketJoint.
      if (joint->GetJoint().type == KC::kJointFixed) {
        ASSERT_NEAR((door->GetPosition() - Vector3(1, 5, z)).Length(), 0.0f, 0.05f) << i;
      } else {
        const auto& anchored = static_cast<const KC::BallSocketJoint&>(joint->GetJoint());
        // Swinging into its stops, the universal joint gives a little.
        ASSERT_NEAR((AnchorWorld(anchored) - Vector3(0, 5, z)).Length(), 0.0f, 0.1f) << i;
      }
    }
    EXPECT_FALSE(joint->GetBreakRecord()->flags & KC::kBreakBroken);
    EXPECT_TRUE(effects_.started.empty());
  }
}

TEST_F(ManagedJointKindsTest, JointsBetweenTwoObjectsKeepThemTogether) {
  struct Case {
    const char* type;
    const char* prefab;
  } cases[] = {{KVISUAL::ManagedFixedJoint::kClassName, "pairweld"},
               {KVISUAL::ManagedBallSocketJoint::kClassName, "pairball"}};
  float z = 0.0f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    z += 2.0f;
    const std::string prefab = c.prefab;
    KC::Body* top = Box(prefab + ".top", Vector3(0, 5, z));
    KC::Body* bottom = Box(prefab + ".bottom", Vector3(0, 4.5f, z));
    // The key of the object carries the prefab's name, but the dummy's own name is built from the
    // bare "top".
    objects_.AddDummy(prefab + ".top", "top_link", Matrix4::Translation(Vector3(0, -0.25f, 0)));
    // A spin on the lower box alone, which the weld has to pass on and the ball joint may let run.
    bottom->motion.angularVelocity = Vector3(0, 0, 3);
    Table t;
    // Bare names: Load passes the prefab as the context, and the lookup turns "top" into
    // "pairweld.top".
    t.object1 = "top";
    t.object2 = "bottom";
    t.dummy = "link";
    DefineJoint("Pair." + prefab, c.type, t);
    KVISUAL::ManagedJoint* joint = Load(c.type, "Pair." + prefab, c.prefab);
    ASSERT_NE(joint, nullptr);
    EXPECT_EQ(joint->GetJoint().Body1(), top);
    EXPECT_EQ(joint->GetJoint().Body2(), bottom);
    scene_.Step(60);
    // Neither box is tied to the world, so 60 steps, 0.96 s, of free fall take them well below 3.
    EXPECT_LT(top->GetPosition().y, 3.0f);  // they fall
    if (joint->GetJoint().type == KC::kJointFixed) {
      // The centres started at 5 and 4.5, so 0.5 apart.
      EXPECT_NEAR((top->GetPosition() - bottom->GetPosition()).Length(), 0.5f, 0.03f);
    } else {
      const auto& ball = static_cast<const KC::BallSocketJoint&>(joint->GetJoint());
      // The second anchor is stored in the second body's space. Carried into the world, it has to
      // meet the first.
      const Vector3 end2 =
          KC::TransformPoint(bottom->GetTransform(), Vector3(ball.anchor2[0], ball.anchor2[1], ball.anchor2[2]));
      EXPECT_NEAR((AnchorWorld(ball) - end2).Length(), 0.0f, 0.03f);
    }
    joint->Disable();
    EXPECT_TRUE(top->joints.empty());
    EXPECT_TRUE(bottom->joints.empty());
  }
}

TEST_F(ManagedJointKindsTest, AnOverloadedJointBreaksRecordsItAndPlaysItsEffect) {
  float z = 0.0f;
  for (const char* kind : kKinds) {
    SCOPED_TRACE(kind);
    // effects_ serves all four classes in turn, so the starts of the previous one must go, or the
    // count below would be wrong.
    effects_.started.clear();
    z += 2.0f;
    const std::string name = std::string("break_") + kind;
    KC::Body* weight = Box(name, Vector3(1, 5, z), 50.0f);
    objects_.AddDummy(name, name + "_hinge", Matrix4::Translation(Vector3(-1, 0, 0)));
    Table t;
    t.object1 = name.c_str();
    t.breakForce = 20.0f;
    t.breakEffect = "fx.snap";
    DefineJoint("Break." + name, kind, t);
    KVISUAL::ManagedJoint* joint = Load(kind, "Break." + name);
    ASSERT_NE(joint, nullptr);
    // Stopping 50 units of mass at speed 5 within one step of 0.016 s takes a force of about
    // 15,600, far over the 20 the table allows, so the first step breaks it.
    weight->motion.linearVelocity = Vector3(5, 0, 0);  // straight away from the anchor
    scene_.Step();
    ASSERT_NE(joint->GetBreakRecord(), nullptr);
    EXPECT_TRUE(joint->GetBreakRecord()->flags & KC::kBreakBroken);
    EXPECT_FALSE(joint->GetJoint().flags & KC::kJointEnabled);
    // A broken joint has left its body by itself, without a call to Disable.
    EXPECT_TRUE(weight->joints.empty());
    const bool plays = joint->GetJoint().type != KC::kJointFixed;  // a weld has no break effect
    // An ASSERT, since the block below reads the first entry.
    ASSERT_EQ(effects_.started.size(), plays ? 1u : 0u);
    if (plays) {
      const KC::CollisionRecord& p = effects_.started[0].placement;
      EXPECT_EQ(effects_.started[0].id, 7u);
      EXPECT_EQ(p.first, weight);
      EXPECT_EQ(p.second, nullptr);
      EXPECT_EQ(p.marker, -1);
      EXPECT_NEAR(p.position[0], 0.0f, 0.05f);  // at the anchor
      EXPECT_NEAR(p.position[1], 5.0f, 0.05f);
      EXPECT_NEAR(p.normal[1], 1.0f, 1e-3f);
      EXPECT_NEAR(p.reflectedVelocity[0], 5.0f, 0.01f);
      EXPECT_NEAR(p.approachSpeed, 5.0f, 0.01f);
      // Speed times mass: about 5 times 50, so 250.
      EXPECT_NEAR(p.impulse, p.approachSpeed * 50.0f, 1e-3f);
      EXPECT_EQ(p.reserved[0], 0.0f);
    }
    scene_.Step(30);
    EXPECT_LT(weight->GetPosition().y, 4.0f);  // it fell away
    // Enabling joins it again, whole.
    joint->Enable();
    // Enable wipes the broken mark in the same record, so the joint could break again.
    EXPECT_FALSE(joint->GetBreakRecord()->flags & KC::kBreakBroken);
    EXPECT_TRUE(joint->GetJoint().flags & KC::kJointEnabled);
    EXPECT_EQ(weight->joints.size(), 1u);
    // Taken off before the world steps again; by now the weight hangs far from its anchor and
    // would be pulled back hard.
    joint->Disable();
    EXPECT_TRUE(weight->joints.empty());
  }
}

TEST_F(ManagedJointKindsTest, BreakThresholdsAndLimitsComeFromTheTable) {
  Box("limits", Vector3(1, 5, 0));
  objects_.AddDummy("limits", "limits_hinge", Matrix4::RotationY(1.5707964f) * Matrix4::Translation(Vector3(0, 5, 0)));
  Table t;
  t.object1 = "limits";
  t.axisLimits = Vector2(-45, 45);
  // Force and torque of exactly 1 together mean a joint that cannot break: no break record is made
  // for it.
  t.breakForce = 1.0f;
  t.breakTorque = 1.0f;
  DefineJoint("Limits.Hinge", KVISUAL::ManagedHingeJoint::kClassName, t);
  DefineJoint("Limits.Universal", KVISUAL::ManagedUniversalJoint::kClassName, t);
  t.breakForce = 0.0f;
  t.breakTorque = 2.0f;
  DefineJoint("Limits.Weld", KVISUAL::ManagedFixedJoint::kClassName, t);

  auto* hinge = static_cast<KVISUAL::ManagedHingeJoint*>(Load(KVISUAL::ManagedHingeJoint::kClassName, "Limits.Hinge"));
  ASSERT_NE(hinge, nullptr);
  EXPECT_EQ(hinge->GetBreakRecord(), nullptr);  // 1 and 1: never breaks
  EXPECT_EQ(hinge->GetJoint().breakRecord, nullptr);
  const KC::JointLimitMotor& stop = hinge->GetJoint().limit;
  EXPECT_NEAR(stop.lowStop, -0.785398f, 1e-6f);
  EXPECT_NEAR(stop.highStop, 0.785398f, 1e-6f);
  // The hinge has one axis and takes the pair as low stop and high stop. The universal joint below
  // takes it per axis instead: 0.2 at both stops of the first and 0.7 at both of the second.
  EXPECT_FLOAT_EQ(stop.lowRestitution, 0.2f);
  EXPECT_FLOAT_EQ(stop.highRestitution, 0.7f);
  // Not a property of the table; the class sets it itself.
  EXPECT_FLOAT_EQ(stop.stopErrorReduction, 0.5f);
  // The hinge turns about the dummy's x axis, here world -z; the anchor is
  // the dummy's position.
  const Vector3 axis = KC::RotateVector(hinge->GetJoint().Body1()->GetTransform(),
                                        Vector3(hinge->GetJoint().axis1[0], hinge->GetJoint().axis1[1],
                                                hinge->GetJoint().axis1[2]));
  EXPECT_NEAR(std::fabs(axis.z), 1.0f, 1e-5f);
  // The box stands at (1, 5, 0) and the dummy 5 above it, which gives (1, 10, 0).
  EXPECT_NEAR((AnchorWorld(hinge->GetJoint()) - Vector3(1, 10, 0)).Length(), 0.0f, 1e-4f);

  auto* universal = static_cast<KVISUAL::ManagedUniversalJoint*>(
      Load(KVISUAL::ManagedUniversalJoint::kClassName, "Limits.Universal"));
  ASSERT_NE(universal, nullptr);
  const KC::JointLimitMotor* limits = universal->GetJoint().limits;
  EXPECT_FLOAT_EQ(limits[0].lowRestitution, 0.2f);
  EXPECT_FLOAT_EQ(limits[0].highRestitution, 0.2f);
  EXPECT_FLOAT_EQ(limits[1].lowRestitution, 0.7f);
  EXPECT_FLOAT_EQ(limits[1].highRestitution, 0.7f);
  // Half of 45 degrees, 22.5, in radians.
  EXPECT_NEAR(limits[1].highStop, 0.392699f, 1e-6f);
  EXPECT_FLOAT_EQ(limits[1].stopErrorReduction, 0.5f);

  auto* weld = Load(KVISUAL::ManagedFixedJoint::kClassName, "Limits.Weld");
  ASSERT_NE(weld, nullptr);
  ASSERT_NE(weld->GetBreakRecord(), nullptr);
  EXPECT_EQ(weld->GetBreakRecord()->flags, 0xAu);
  EXPECT_FLOAT_EQ(weld->GetBreakRecord()->breakTorque, 2.0f);
  // The physics joint points at the record the managed joint holds, so a break written by the one
  // is seen through the other.
  EXPECT_EQ(weld->GetJoint().breakRecord, weld->GetBreakRecord());
}

TEST_F(ManagedJointKindsTest, AHingeSwingsOnlyAsFarAsItsTableAllows) {
  KC::Body* door = Box("swing", Vector3(1, 5, 0));
  // The dummy's x axis is world z: the door swings down under gravity.
  objects_.AddDummy("swing", "swing_hinge", Matrix4::RotationY(-1.5707964f) * Matrix4::Translation(Vector3(-1, 0, 0)));
  Table t;
  t.object1 = "swing";
  t.axisLimits = Vector2(-20, 20);
  // No bounce at the stops, so the widest angle stays close to the limit.
  t.restitution = Vector2(0, 0);
  DefineJoint("Swing.Hinge", KVISUAL::ManagedHingeJoint::kClassName, t);
  auto* hinge = static_cast<KVISUAL::ManagedHingeJoint*>(Load(KVISUAL::ManagedHingeJoint::kClassName, "Swing.Hinge"));
  ASSERT_NE(hinge, nullptr);
  float most = 0.0f;
  for (int i = 0; i < 200; ++i) {
    scene_.Step();
    // Keeps the widest swing to either side, as the door may have come back by the last step.
    most = std::fmax(most, std::fabs(hinge->GetJoint().angle));
  }
  EXPECT_GT(most, 0.3f);   // it reached its stop (20 degrees is 0.349)
  EXPECT_LT(most, 0.45f);  // and went little past it
  // The centre is 1 from the hinge: at 20 degrees it has dropped 0.342, to 4.66, and even at 0.45
  // radians it would still be at 4.56.
  EXPECT_GT(door->GetPosition().y, 4.5f);
}

TEST_F(ManagedJointKindsTest, WorldCollisionRuleHoldsAfterLoadAndEveryEnable) {
  for (const char* kind : kKinds) {
    SCOPED_TRACE(kind);
    for (bool keep : {false, true}) {
      // One name for each class and setting, so that no two tables or bodies share an entry.
      const std::string name = std::string("wc_") + kind + (keep ? "_keep" : "_drop");
      KC::Body* body = Box(name, Vector3(1, 5, 0));
      objects_.AddDummy(name, name + "_hinge", Matrix4());
      Table t;
      t.object1 = name.c_str();
      t.worldCollision = keep;
      DefineJoint("Collide." + name, kind, t);
      KVISUAL::ManagedJoint* joint = Load(kind, "Collide." + name);
      ASSERT_NE(joint, nullptr);
      // The weld has no such rule: its object keeps colliding.
      const bool collides = keep || joint->GetJoint().type == KC::kJointFixed;
      EXPECT_EQ((body->behaviourFlags & KC::kBehaviourStaticWorld) != 0, collides);
      // Set again by hand, so that a cleared flag after Enable is the work of Enable and not left
      // over from Load.
      body->behaviourFlags |= KC::kBehaviourStaticWorld;
      joint->Disable();
      joint->Enable();
      EXPECT_EQ((body->behaviourFlags & KC::kBehaviourStaticWorld) != 0, collides);
    }
  }
}

TEST_F(ManagedJointKindsTest, MissingPropertiesObjectsAndDummiesAreReportedAndSkipped) {
  KC::Body* body = Box("there", Vector3(1, 5, 0));
  objects_.AddDummy("there", "there_hinge", Matrix4());
  struct Case {
    const char* type;
    const char* table;
    const char* object1;
    const char* dummy;
    const char* omit;
    const char* report;  // what the report names
  } cases[] = {
      {KVISUAL::ManagedHingeJoint::kClassName, "Skip.NoObject", "absent", "hinge", "", "'absent'"},
      {KVISUAL::ManagedUniversalJoint::kClassName, "Skip.NoDummy", "there", "axle", "", "'there_axle'"},
      {KVISUAL::ManagedBallSocketJoint::kClassName, "Skip.NoDummySetting", "there", "hinge", "Dummy", "Dummy"},
      {KVISUAL::ManagedHingeJoint::kClassName, "Skip.NoLimits", "there", "hinge", "AxisLimits", "AxisLimits"},
      {KVISUAL::ManagedUniversalJoint::kClassName, "Skip.NoVelocity", "there", "hinge", "Velocity", "Velocity"},
      {KVISUAL::ManagedFixedJoint::kClassName, "Skip.NoTorque", "there", "hinge", "BreakTorque", "BreakTorque"},
      {KVISUAL::ManagedBallSocketJoint::kClassName, "Skip.EmptyObject", "", "hinge", "", "Object1"},
      {KVISUAL::ManagedHingeJoint::kClassName, "Skip.NoObjectSetting", "there", "hinge", "Object1", "Object1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    Table t;
    t.object1 = c.object1;
    t.dummy = c.dummy;
    t.omit = c.omit;
    DefineJoint(c.table, c.type, t);
    // Cleared for each case, so that a match can only come from the load that follows.
    g_reports.clear();
    EXPECT_EQ(Load(c.type, c.table), nullptr);
    // A load that fails halfway, with its object already found, must still leave no joint on the
    // body.
    EXPECT_TRUE(body->joints.empty());
    EXPECT_TRUE(Reported(c.table, c.report));
  }
  // Without the objects to look in, every object is missing.
  Table t;
  t.object1 = "there";
  DefineJoint("Skip.NoLookup", KVISUAL::ManagedHingeJoint::kClassName, t);
  KVISUAL::ManagedHingeJoint orphan;
  // The default context carries no lookup, so Load has to give up although the object exists in
  // objects_.
  EXPECT_FALSE(orphan.Load(KCORE::PropertyPath("Skip.NoLookup"), KVISUAL::ManagedJointContext{}));
  EXPECT_TRUE(body->joints.empty());
}

TEST_F(ManagedJointKindsTest, MissingSecondObjectJoinsTheWorldAndAWeldWithoutItsFirstJoinsNothing) {
  KC::Body* body = Box("lone", Vector3(1, 5, 0));
  objects_.AddDummy("lone", "lone_hinge", Matrix4());
  Table t;
  t.object1 = "lone";
  t.object2 = "nowhere";
  DefineJoint("World.Ball", KVISUAL::ManagedBallSocketJoint::kClassName, t);
  KVISUAL::ManagedJoint* ball = Load(KVISUAL::ManagedBallSocketJoint::kClassName, "World.Ball");
  ASSERT_NE(ball, nullptr);
  EXPECT_EQ(ball->GetJoint().Body1(), body);
  EXPECT_EQ(ball->GetJoint().Body2(), nullptr);

  // For the weld a missing first object is reported, but the load succeeds and yields a joint with
  // no bodies. The hinge with an absent object in the test above gives null instead.
  t.object1 = "nowhere";
  DefineJoint("World.Weld", KVISUAL::ManagedFixedJoint::kClassName, t);
  KVISUAL::ManagedJoint* weld = Load(KVISUAL::ManagedFixedJoint::kClassName, "World.Weld");
  ASSERT_NE(weld, nullptr);
  EXPECT_EQ(weld->GetJoint().Body1(), nullptr);
  EXPECT_TRUE(Reported("World.Weld", "'nowhere'"));
  weld->Enable();  // joins nothing, touches nothing
  weld->Disable();
  // The one joint left is the ball joint; the weld has not touched the body.
  EXPECT_EQ(body->joints.size(), 1u);
  scene_.Step(10);
}

TEST_F(ManagedJointKindsTest, ManagerMakesTheFourClassesDepthFirstAndReattachesOnReset) {
  KC::Body* gate = Box("prefab7.gate", Vector3(1, 5, 0));
  KC::Body* post = Box("prefab7.post", Vector3(0, 5, 0));
  // Halfway between the gate at x = 1 and the post at x = 0.
  objects_.AddDummy("prefab7.gate", "gate_hinge", Matrix4::Translation(Vector3(-0.5f, 0, 0)));
  Table t;
  t.object1 = "gate";
  t.object2 = "post";
  // Names met here first, so the tables keep this order.
  DefineJoint("Prefab7Joints.P7aHinge", KVISUAL::ManagedHingeJoint::kClassName, t);
  // One level deeper: the group has no Type of its own, and the manager goes down into it before
  // it passes on to the next table.
  DefineJoint("Prefab7Joints.P7bGroup.P7cWeld", KVISUAL::ManagedFixedJoint::kClassName, t);
  DefineJoint("Prefab7Joints.P7dUnknown", "ManagedRopeJoint", t);
  t.object1 = "absent";
  DefineJoint("Prefab7Joints.P7eBall", KVISUAL::ManagedBallSocketJoint::kClassName, t);

  KVISUAL::ManagedJointManager& manager = Manager();
  // Of the four tables two become joints: the unknown type and the ball joint with the absent
  // object are passed over without stopping the rest.
  EXPECT_EQ(manager.Load(KCORE::PropertyPath("Prefab7Joints"), String("prefab7")), 2);
  ASSERT_EQ(manager.GetJoints().Size(), 2u);
  EXPECT_STREQ(manager.GetJoints()[0]->GetClassName(), "ManagedHingeJoint");
  EXPECT_STREQ(manager.GetJoints()[1]->GetClassName(), "ManagedFixedJoint");
  EXPECT_TRUE(Reported("P7eBall", "'absent'"));
  // The hinge and the weld both join the gate to the post, so each body lists two.
  EXPECT_EQ(gate->joints.size(), 2u);
  EXPECT_EQ(post->joints.size(), 2u);

  for (KVISUAL::ManagedJoint* joint : manager.GetJoints()) joint->Disable();
  EXPECT_TRUE(gate->joints.empty());
  // Attaches the joints again from what they already hold; the tables are not loaded a second time
  // by the test.
  manager.ResetAll();
  EXPECT_EQ(gate->joints.size(), 2u);
  scene_.Step(30);
  EXPECT_NEAR((gate->GetPosition() - post->GetPosition()).Length(), 1.0f, 0.03f);
  // The joints must also leave the bodies' lists here, as gate and post live on in the scene.
  manager.DestroyAll();
  EXPECT_TRUE(manager.GetJoints().IsEmpty());
  EXPECT_TRUE(gate->joints.empty());
  EXPECT_TRUE(post->joints.empty());
}

}  // namespace
