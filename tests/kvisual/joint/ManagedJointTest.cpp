/*
 * Checks how managed joint settings are read from property tables, two small helpers for break
 * flags and dummy names, and a manager that builds joints from a tree of tables. The fixture
 * defines properties under dotted paths, and the tests read them back through a table or a path.
 * The manager test registers a logging joint under two type names; its load runs the real settings
 * reader, so a refusal there follows the same rules as the first test. The log is file-level and
 * outlives the manager, so it is cleared before and after use.
 */
#include "kvisual/joint/ManagedJoint.h"
#include "kvisual/joint/ManagedJointManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../PropertyFixture.h"
#include "kvisual/objectproperty/ObjectPropertySheet.h"

namespace {

using KCORE::String;
using KVISUAL::ManagedJointKind;
using KVISUAL::ManagedJointSettings;

class ManagedJointTest : public kvisualtest::PropertyFixture {
 protected:
  // Every setting any kind reads, under the path.
  void DefineFull(const std::string& path, const char* object1 = "gate.post") {
    // Passing an empty object1 gives a table that is complete except for its first object, which
    // is how "Blank" differs from "Full".
    Define((path + ".Object1").c_str(), String(object1));
    Define((path + ".Object2").c_str(), String(""));
    Define((path + ".BreakForce").c_str(), 1.5f);
    Define((path + ".BreakTorque").c_str(), 0.0f);
    Define((path + ".Axis1Limits").c_str(), KCORE::Vector2(-45, 45));
    Define((path + ".Axis2Limits").c_str(), KCORE::Vector2(-10, 10));
    Define((path + ".AxisLimits").c_str(), KCORE::Vector2(-45, 45));
    Define((path + ".Restitution").c_str(), KCORE::Vector2(0.2f, 0.7f));
    Define((path + ".Velocity").c_str(), 1.0f);
    Define((path + ".ForceMax").c_str(), 5.0f);
    Define((path + ".WorldCollisionObject1").c_str(), false);
    Define((path + ".Dummy").c_str(), String("hinge"));
  }
};

// One table can be complete for one kind and refused for another: "Fixed" has two objects and two
// break limits, enough for Fixed, but has no axis limits and is refused as Hinge and BallSocket.
// "NoObject" lacks the Object1 property, while "EmptyObject" has it with empty text; Fixed refuses
// the first and accepts the second.
TEST_F(ManagedJointTest, SettingsAreCheckedPerKind) {
  DefineFull("Full");
  DefineFull("Blank", "");
  Define("Fixed.Object1", String("crate"));
  Define("Fixed.Object2", String("crate2"));
  Define("Fixed.BreakForce", 2.0f);
  Define("Fixed.BreakTorque", 3.0f);
  Define("NoObject.Object2", String("x"));
  Define("NoObject.BreakForce", 2.0f);
  Define("NoObject.BreakTorque", 3.0f);
  Define("EmptyObject.Object1", String(""));
  Define("EmptyObject.Object2", String(""));
  Define("EmptyObject.BreakForce", 2.0f);
  Define("EmptyObject.BreakTorque", 3.0f);
  struct Case {
    const char* table;
    ManagedJointKind kind;
    bool complete;
  } cases[] = {
      {"Full", ManagedJointKind::Hinge, true},         {"Full", ManagedJointKind::Universal, true},
      {"Full", ManagedJointKind::BallSocket, true},    {"Full", ManagedJointKind::Fixed, true},
      {"Fixed", ManagedJointKind::Fixed, true},        {"Fixed", ManagedJointKind::Hinge, false},
      {"Fixed", ManagedJointKind::BallSocket, false},  {"NoObject", ManagedJointKind::Fixed, false},
      // A fixed joint without object 1 joins no bodies; the others need it.
      {"EmptyObject", ManagedJointKind::Fixed, true},  {"Blank", ManagedJointKind::Hinge, false},
      {"Missing", ManagedJointKind::Fixed, false},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so values read from an earlier table cannot carry over into a later
    // one.
    ManagedJointSettings settings;
    EXPECT_EQ(KVISUAL::ReadManagedJointSettings(Table(c.table), c.kind, settings), c.complete)
        << c.table << " " << static_cast<int>(c.kind);
  }
  ManagedJointSettings hinge;
  ASSERT_TRUE(KVISUAL::ReadManagedJointSettings(Table("Full"), ManagedJointKind::Hinge, hinge));
  EXPECT_STREQ(hinge.object1.c_str(), "gate.post");
  EXPECT_FALSE(hinge.worldCollisionObject1);
  // DefineFull writes nothing about a break effect, and the read above still succeeded, so its
  // absence does not make a table incomplete.
  EXPECT_FALSE(hinge.hasBreakEffect);
  // The settings keep the limits in degrees as defined; the caller converts them: -45 * pi / 180 =
  // -0.785398.
  EXPECT_NEAR(hinge.axisLimits.x * KVISUAL::kJointDegreesToRadians, -0.785398f, 1e-6f);
  EXPECT_FLOAT_EQ(hinge.restitution.y, 0.7f);
}

TEST_F(ManagedJointTest, BreakRecordsAndDummyNames) {
  // Force and torque add bits independently: 1.5 of force gives 0x6, 2.0 of torque gives 0xA, and
  // both above 1 give the union 0xE. A value of 1.0 adds nothing, just like 0.
  struct Case {
    float force, torque;
    uint32_t flags;
  } cases[] = {{1.0f, 1.0f, 0}, {1.5f, 0.0f, 0x6}, {0.0f, 2.0f, 0xA}, {3.0f, 3.0f, 0xE}};
  for (const Case& c : cases) EXPECT_EQ(KVISUAL::JointBreakRecordFlags(c.force, c.torque), c.flags) << c.force;

  struct Name {
    const char* object;
    const char* dummy;
    const char* result;
  } names[] = {{"prefab3.gate.post", "hinge", "post_hinge"}, {"post", "hinge", "post_hinge"}, {"a.", "d", "_d"}};
  // The result is the text after the object's last dot, an underscore and the dummy:
  // "prefab3.gate.post" gives "post_hinge". A name ending in a dot leaves an empty part, hence
  // "_d".
  for (const Name& n : names) {
    EXPECT_STREQ(KVISUAL::ManagedJointDummyName(String(n.object), String(n.dummy)).c_str(), n.result) << n.object;
  }
}

// A joint class that logs what is done to it.
std::vector<std::string> g_log;

// The kind is a template argument because a class is registered by its type alone, so the type
// itself must say which settings rules apply.
template <ManagedJointKind Kind>
class LoggingJoint : public KVISUAL::ManagedJoint {
 public:
  ~LoggingJoint() override { g_log.push_back("delete " + name_); }
  bool Load(const KCORE::PropertyPath& path, const KVISUAL::ManagedJointContext& context) override {
    // Stored before the settings are read, so a refused joint still logs its name when it is
    // deleted.
    name_ = path.GetLastPartName().c_str();
    KVISUAL::ManagedJointSettings settings;
    const bool ok = KVISUAL::ReadManagedJointSettings(KCORE::PropertyTable(path), Kind, settings);
    g_log.push_back(std::string("load ") + name_ + " " + context.prefix.c_str() + (ok ? "" : " refused"));
    return ok;
  }
  void Enable() override { g_log.push_back("enable " + name_); }
  void Disable() override { g_log.push_back("disable " + name_); }
  const char* GetClassName() const override { return "LoggingJoint"; }
  KC::Joint& GetJoint() override { return joint_; }

 private:
  std::string name_;
  KC::BallSocketJoint joint_;
};

TEST_F(ManagedJointTest, ManagerLoadsGroupsDepthFirstAndSkipsUnknownTypes) {
  DefineFull("Joints.AHinge");
  Define("Joints.AHinge.Type", String("LoggedHinge"));
  DefineFull("Joints.BGroup.Weld");
  Define("Joints.BGroup.Weld.Type", String("LoggedFixed"));
  DefineFull("Joints.CUnknown");
  Define("Joints.CUnknown.Type", String("ManagedRopeJoint"));
  DefineFull("Joints.DNoType");
  // The type is registered, so a joint is made and its load is tried, but with Object1 alone the
  // settings are incomplete and the load returns false. The two tables before it never get as far
  // as a load line.
  Define("Joints.EBroken.Type", String("LoggedHinge"));
  Define("Joints.EBroken.Object1", String("a"));

  g_log.clear();
  {
    KVISUAL::ManagedJointManager manager;
    manager.DestroyAll();  // nothing yet
    manager.RegisterClass<LoggingJoint<ManagedJointKind::Hinge>>("LoggedHinge");
    manager.RegisterClass<LoggingJoint<ManagedJointKind::Fixed>>("LoggedFixed");
    // Tables load in the pool's order; look at what was made, by name.
    EXPECT_EQ(manager.Load(KCORE::PropertyPath("Joints"), String("prefab1")), 2);
    ASSERT_EQ(manager.GetJoints().Size(), 2u);
    manager.ResetAll();
    manager.DestroyAll();
    EXPECT_TRUE(manager.GetJoints().IsEmpty());
  }
  auto count = [](const std::string& line) { return std::count(g_log.begin(), g_log.end(), line); };
  EXPECT_EQ(count("load AHinge prefab1"), 1);
  EXPECT_EQ(count("load Weld prefab1"), 1);
  EXPECT_EQ(count("load EBroken prefab1 refused"), 1);
  EXPECT_EQ(count("delete EBroken"), 1);
  EXPECT_EQ(count("enable AHinge"), 1);
  EXPECT_EQ(count("disable Weld"), 1);
  EXPECT_EQ(count("delete Weld"), 1);
  EXPECT_EQ(count("enable Weld"), 1);
  // Three loads, the refused joint's deletion, and an enable, a disable and a delete for both kept
  // joints: 3 + 1 + 6 = 10. The total also catches a stray call that the counts by name would
  // miss.
  EXPECT_EQ(g_log.size(), 10u);
  g_log.clear();
}

}  // namespace
