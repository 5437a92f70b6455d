/*
 * Checks the base controller without any device, by way of a fake subclass whose held actions and
 * steering a test sets directly. The first tests follow an action through the layout to its
 * control, mix digital and analog values into axes, and look at binding names and key presets. The
 * ActionMapTest cases then write the bindings to a file and read them back, in a temporary user
 * folder that is removed afterwards. Damaged files must be refused without touching the bindings
 * already in place.
 */
#include "kcore/input/InputController.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "kcore/file/File.h"

namespace {

using KCORE::ControlBinding;
using KCORE::InputController;

// A controller whose actions and analog values a test sets.
class FakeController : public InputController {
 public:
  bool Init(uint32_t) override { return true; }
  void Shutdown() override {}
  bool WasActionPressed(uint32_t) const override { return false; }
  uint32_t IsActionActive(uint32_t action) const override { return active.count(action) ? 1 : 0; }
  float GetSteerValue() const override { return steer; }
  // Neither 0 nor 1, so a test can tell this analog value from a digital one.
  float GetThrottleValue() const override { return 0.25f; }
  // The identity names the action map file, so two fakes given the same value share one file.
  void SetIdentity(uint8_t value) { std::memset(identity_, value, 16); }

  std::set<uint32_t> active;
  float steer = 0.0f;
};

TEST(InputControllerTest, LayoutsMapActionsToControlsInAscendingLists) {
  FakeController c;
  c.SetLayout(5);  // outside 0..2: layout 0
  EXPECT_EQ(c.GetLayout(), 0u);
  EXPECT_EQ(c.GetControlActions(10), (std::vector<uint32_t>{2, 12, 36}));
  EXPECT_EQ(c.GetActionControl(32), KCORE::kUnmapped);
  EXPECT_EQ(c.GetActionControl(41), KCORE::kUnmapped);
  c.SetLayout(1);
  // The same action moves with the layout: action 2 sat on control 10 under layout 0.
  EXPECT_EQ(c.GetActionControl(2), 23);
  EXPECT_EQ(c.GetActionControl(3), 22);
  EXPECT_EQ(c.GetActionControl(33), 0);
  EXPECT_EQ(c.GetActionControl(40), 5);
  EXPECT_EQ(c.GetControlActions(0), (std::vector<uint32_t>{8, 16, 33}));
  // Triggers give analog values under layout 1, digital ones under layout 0.
  float value = 0.0f;
  EXPECT_TRUE(c.GetAxis(2, &value));
  EXPECT_FLOAT_EQ(value, 0.25f);
  c.SetLayout(0);
  c.active = {2};
  // False marks a digital source, yet value is still written: 1 because action 2 is held. The form
  // without a pointer gives 0 for this axis in the same state.
  EXPECT_FALSE(c.GetAxis(2, &value));
  EXPECT_FLOAT_EQ(value, 1.0f);
  EXPECT_FLOAT_EQ(c.GetAxis(2), 0.0f);
  EXPECT_FALSE(c.GetAxis(9, &value));
}

TEST(InputControllerTest, CombinedDirectionMixesDigitalAndAnalogAndStaysInTheCircle) {
  struct Case {
    std::set<uint32_t> active;
    float steer;
    float x, y;
  };
  // Actions 0 and 1 are left and right, 12 is up. Up and right together make (1, 1), of length
  // 1.414, which is scaled back to 0.707 each. In the third case the larger magnitude wins, -1
  // over 0.5; the two are not added, which would give -0.5.
  const std::vector<Case> cases = {
      {{0, 1}, 0.0f, 0.0f, 0.0f},             // left and right cancel
      {{12, 1}, 0.0f, 0.70710677f, 0.70710677f},  // up and right
      {{0}, 0.5f, -1.0f, 0.0f},               // the digital value is larger
      {{}, 0.5f, 0.5f, 0.0f},
  };
  for (const Case& k : cases) {
    FakeController c;
    c.active = k.active;
    c.steer = k.steer;
    EXPECT_NEAR(c.GetAxis(4), k.x, 1e-6);
    EXPECT_NEAR(c.GetAxis(5), k.y, 1e-6);
  }
}

TEST(InputControllerTest, BindingNames) {
  struct Case {
    ControlBinding binding;
    const char* name;
  };
  // The third number is the kind: 0 a key, 1 an axis, 2 a button. For an axis the sign of the last
  // number chooses LEFT or RIGHT.
  const std::vector<Case> cases = {
      {{0, 'Q', 0, 0, 0}, "Q"},
      {{0, '7', 0, 0, 0}, "7"},
      {{0, 186, 0, 0, 0}, "OEM_1"},
      {{0, 192, 0, 0, 0}, "OEM_3"},
      {{0, 219, 0, 0, 0}, "OEM_4"},
      {{0, 223, 0, 0, 0}, "OEM_8"},
      {{0, 110, 0, 0, 0}, ","},
      {{0, 111, 0, 0, 0}, "%"},
      {{0, 96, 0, 0, 0}, "NUMPAD 0"},
      {{0, 105, 0, 0, 0}, "NUMPAD 9"},
      {{0, 33, 0, 0, 0}, "PAGE UP"},
      {{0, 200, 0, 0, 0}, "PAGE UP"},  // 193..218 keep the name the control had
      {{0, 250, 0, 0, 0}, "---"},
      {{0, 0, 1, 0, -10000}, "X-AXIS LEFT"},
      {{0, 5, 1, 0, 10000}, "RZ-AXIS RIGHT"},
      {{0, 2, 2, 0, 0}, "BUTTON 3"},
  };
  // One controller serves all cases, and their order counts: code 200 leaves the name alone, so it
  // shows the "PAGE UP" set by the case before it.
  FakeController c;
  for (const Case& k : cases) {
    c.SetBinding(3, k.binding);
    c.UpdateBindingName(3);
    EXPECT_STREQ(c.GetBindingName(3), k.name) << k.binding.code;
  }
}

TEST(InputControllerTest, PresetsAndAssigningAKeyTakeItFromTheOtherControl) {
  FakeController c;
  c.SetDefaultBindings(3);
  EXPECT_EQ(c.GetBinding(10).code, static_cast<uint32_t>('W'));
  EXPECT_EQ(c.GetBinding(13).code, static_cast<uint32_t>('D'));
  EXPECT_EQ(c.GetBinding(6).code, 0u);
  c.SetDefaultBindings(1);
  // A bound key can lack a name: code 18 shows the same "---" as a control with no key.
  EXPECT_EQ(c.GetBinding(4).code, 18u);
  EXPECT_STREQ(c.GetBindingName(4), "---");
  c.SetDefaultBindings(0);
  EXPECT_STREQ(c.GetBindingName(0), "CTRL");
  EXPECT_EQ(c.GetSensitivity(), 50u);
  // X drives control 2; giving it to control 5 unbinds control 2.
  c.SetBinding(5, ControlBinding{5, 'X', 0, 0, 0});
  // Works on the binding already stored in control 5, so SetBinding has to come first. It then
  // clears the other control that has the same key.
  c.AssignBinding(5);
  EXPECT_STREQ(c.GetBindingName(5), "X");
  EXPECT_EQ(c.GetBinding(2).code, 0u);
  EXPECT_STREQ(c.GetBindingName(2), "---");
}

class ActionMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kcore_actionmap_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    // The user folder is shared by the whole process, so the old one is kept and put back for the
    // tests that follow.
    previous_ = KCORE::GetUserFolder();
    KCORE::SetUserFolder(root_.c_str());
  }
  void TearDown() override {
    KCORE::SetUserFolder(previous_.c_str());
    std::filesystem::remove_all(root_);
  }
  std::string root_;
  std::string previous_;
};

TEST_F(ActionMapTest, SavesAtomicallyAndLoadsBack) {
  FakeController c;
  c.SetIdentity(0);
  c.SetDefaultBindings(0);
  c.SetBinding(12, ControlBinding{12, 0, 1, 0, -10000});
  c.SetSensitivity(70);
  EXPECT_EQ(c.GetActionMapPath(), root_ + "/Savegame/am00000000000000000000000000000000.dat");
  ASSERT_TRUE(c.SaveActionMap());
  // A header of 16 bytes and 40 controls of 16 bytes each: 16 + 40 * 16 = 656.
  EXPECT_EQ(std::filesystem::file_size(c.GetActionMapPath()), 656u);
  for (const auto& entry : std::filesystem::directory_iterator(root_ + "/Savegame"))
    EXPECT_EQ(entry.path().extension(), ".dat");  // no temporary left behind

  FakeController d;
  d.SetIdentity(0);
  ASSERT_TRUE(d.LoadActionMap());
  EXPECT_EQ(d.GetSensitivity(), 70u);
  EXPECT_EQ(d.GetBinding(12), c.GetBinding(12));
  EXPECT_STREQ(d.GetBindingName(12), "X-AXIS LEFT");
  EXPECT_STREQ(d.GetBindingName(0), "CTRL");
  // Identities name files last byte first.
  uint8_t id[16] = {0x01, 0x02};
  EXPECT_EQ(InputController::IdentityText(id), "00000000000000000000000000000201");
}

TEST_F(ActionMapTest, DamagedOrHostileMapsAreRefusedAndTheDefaultsKept) {
  FakeController source;
  source.SetDefaultBindings(0);
  uint8_t good[InputController::kActionMapSize];
  // A valid map to start from. Each case below spoils one thing in a copy of it, so a refusal can
  // be traced to that one value.
  source.WriteActionMap(good);
  // Stores the value lowest byte first, as the map does.
  auto put32 = [](std::vector<uint8_t>& d, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) d[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
  };
  std::vector<Case> cases;
  std::vector<uint8_t> base(good, good + sizeof(good));
  cases.push_back({"short", std::vector<uint8_t>(base.begin(), base.end() - 1)});
  {
    auto d = base;
    d.push_back(0);
    cases.push_back({"long", d});
  }
  {
    auto d = base;
    put32(d, 0, 0x10001);
    cases.push_back({"old version", d});
  }
  {
    auto d = base;
    put32(d, 4, 1000);
    cases.push_back({"sensitivity", d});
  }
  {
    auto d = base;
    // Control 3's record starts at 16 + 16 * 3 = 64, with its code at 68 and its kind at 72. Kinds
    // run from 0 to 2, so 3 is the first bad one.
    put32(d, 16 + 16 * 3 + 8, 3);
    cases.push_back({"kind", d});
  }
  {
    auto d = base;
    put32(d, 16 + 16 * 3 + 4, 4096);
    cases.push_back({"key beyond the key table", d});
  }
  {
    auto d = base;
    put32(d, 16 + 16 * 3 + 4, 9);
    put32(d, 16 + 16 * 3 + 8, 1);
    // Gives the axis some travel; without it the map would be refused for that reason and the axis
    // number would go untested.
    d[16 + 16 * 3 + 14] = 0x10;
    cases.push_back({"axis 9", d});
  }
  {
    auto d = base;
    put32(d, 16 + 16 * 3 + 4, 1);
    put32(d, 16 + 16 * 3 + 8, 1);
    cases.push_back({"axis without travel", d});
  }
  {
    auto d = base;
    // Buttons are numbered 0 to 127, so this is the first one out of range.
    put32(d, 16 + 16 * 3 + 4, 128);
    put32(d, 16 + 16 * 3 + 8, 2);
    cases.push_back({"button 128", d});
  }
  for (const Case& k : cases) {
    FakeController c;
    c.SetDefaultBindings(2);
    // Most cases damage control 3, so a loader that stored values before checking them all would
    // show up here.
    const ControlBinding before = c.GetBinding(3);
    // The output stream creates a file but no folders, so the folder has to be there first.
    std::filesystem::create_directories(root_ + "/Savegame");
    // The unnamed stream closes at the end of this statement, so the file is complete before it is
    // loaded.
    std::ofstream(c.GetActionMapPath(), std::ios::binary)
        .write(reinterpret_cast<const char*>(k.data.data()), static_cast<std::streamsize>(k.data.size()));
    EXPECT_FALSE(c.LoadActionMap()) << k.what;
    EXPECT_EQ(c.GetBinding(3), before) << k.what;
    EXPECT_EQ(c.GetSensitivity(), 50u) << k.what;
    std::string error;
    // The same bytes straight from memory must fail as well and leave a reason in error.
    EXPECT_FALSE(c.ReadActionMap(k.data.data(), k.data.size(), &error)) << k.what;
    EXPECT_FALSE(error.empty());
  }
  FakeController missing;
  // This fake has the same default identity as those in the loop, so the last damaged file still
  // lies at its path and must go first.
  std::filesystem::remove(missing.GetActionMapPath());
  EXPECT_FALSE(missing.LoadActionMap());
}

}  // namespace
