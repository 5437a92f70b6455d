/*
 * Checks the Lua table Settings from both sides: scripts write and read through it, and C++ looks
 * at the GameSettings and ControlSettings records behind it. Both records are shared by the
 * process, so the fixture copies them before KSCRIPT::InitLuaSettings and writes the copies back
 * at the end. A value on its way in is converted, clamped or cut, and a wrong name or key is
 * dropped or raises an error. The last test works on a GameSettings of its own, without a script.
 */
#include "../host/HostFixture.h"
#include "kcore/input/ControlSettings.h"
#include "kscript/settings/GameSettings.h"
#include "kscript/settings/SettingsTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The script host's main state with "Settings" bound over the defaults; the
// process's records are given back as they were.
class SettingsTableTest : public kscript_test::HostTest {
 protected:
  SettingsTableTest() : savedGame_(KSCRIPT::GameSettings::Get()), savedControl_(KCORE::ControlSettings::Shared()) {
    KSCRIPT::InitLuaSettings();
  }
  ~SettingsTableTest() override {
    KSCRIPT::GameSettings::Get() = savedGame_;
    KCORE::ControlSettings::Shared() = savedControl_;
  }
  KSCRIPT::GameSettings& Game() { return KSCRIPT::GameSettings::Get(); }
  KCORE::ControlSettings& Control() { return KCORE::ControlSettings::Shared(); }

 private:
  KSCRIPT::GameSettings savedGame_;
  KCORE::ControlSettings savedControl_;
};

TEST_F(SettingsTableTest, NumbersAreClampedThenTruncatedTowardZero) {
  ASSERT_TRUE(ok);
  // Clamping has to come first: 1/0 and 1e12 fit no 32-bit int until they are brought down to the
  // row's maximum, here 4 and 1000000. 0/0 compares false with both bounds, so it needs a result
  // of its own, 0. Text counts by its number, '3' as 3 and 'high' as 0. ShowBonus tests for
  // nonzero without truncating, so -0.25 is true, while the boolean true is no number and ends up
  // false.
  struct Case {
    const char* assignment;
    const char* read;
    const char* expected;
  } cases[] = {
      {"Settings.Visual.TextureQuality = 7", "Settings.Visual.TextureQuality", "4"},
      {"Settings.Visual.TextureQuality = -3", "Settings.Visual.TextureQuality", "0"},
      {"Settings.Visual.TextureQuality = 2.9", "Settings.Visual.TextureQuality", "2"},
      {"Settings.Visual.TextureQuality = '3'", "Settings.Visual.TextureQuality", "3"},
      {"Settings.Visual.TextureQuality = 'high'", "Settings.Visual.TextureQuality", "0"},
      {"Settings.Visual.TextureQuality = 0/0", "Settings.Visual.TextureQuality", "0"},
      {"Settings.Visual.TextureQuality = 1/0", "Settings.Visual.TextureQuality", "4"},
      {"Settings.Game.Camera = -0.5", "Settings.Game.Camera", "0"},
      {"Settings.Version.Settings = 1e12", "Settings.Version.Settings", "1000000"},
      {"Settings.Control.DigitalCenteringSpeed = 250", "Settings.Control.DigitalCenteringSpeed", "100"},
      {"Settings.Control.DigitalSteeringMinSpeed = 0/0", "Settings.Control.DigitalSteeringMinSpeed", "0"},
      {"Settings.Game.ShowBonus = true", "Settings.Game.ShowBonus", "false"},
      {"Settings.Game.ShowBonus = 1", "Settings.Game.ShowBonus", "true"},
      {"Settings.Game.ShowBonus = '0'", "Settings.Game.ShowBonus", "false"},
      {"Settings.Game.ShowBonus = -0.25", "Settings.Game.ShowBonus", "true"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(std::string(c.assignment) + "\nresult = tostring(" + c.read + ")"), c.expected) << c.assignment;
  }
  Run("Settings.Control.DigitalCenteringSpeed = 250");
  EXPECT_EQ(Control().digitalCenteringSpeed, 100.0f);
  Run("Settings.Visual.TextureQuality = 2.9");
  EXPECT_EQ(Game().textureQuality, 2);
}

TEST_F(SettingsTableTest, DefaultsAndSharedValuesReadThroughTheTable) {
  ASSERT_TRUE(ok);
  EXPECT_EQ(Run("result = tostring(Settings.Game.DefaultPlayerName)"), "PLAYER");
  EXPECT_EQ(Run("result = tostring(Settings.Game.ImperialUnits)"), "false");
  EXPECT_EQ(Run("result = tostring(Settings.Control.ControllerSensitivity)"), "90");
  EXPECT_EQ(Run("result = string.format('%.3f', Settings.Control.DigitalCenteringSpeed)"), "0.999");
  EXPECT_EQ(Run("result = Settings.Control.ControllerGuid"), "");
  EXPECT_EQ(Run("result = Settings.Visual.Category"), "Visual");
  // The interface and in-game volumes are one value each.
  EXPECT_EQ(Run("Settings.Audio.IngameMusicVolume = 30\nresult = tostring(Settings.Audio.InterfaceMusicVolume)"), "30");
  EXPECT_EQ(Run("Settings.Audio.InterfaceSfxVolume = 140\nresult = tostring(Settings.Audio.IngameSfxVolume)"), "100");
  // The table reads the record the input manager shares.
  Control().sensitivity = 12;
  EXPECT_EQ(Run("result = tostring(Settings.Control.ControllerSensitivity)"), "12");
}

TEST_F(SettingsTableTest, UnknownNamesReadNilAndAreNeverStored) {
  ASSERT_TRUE(ok);
  EXPECT_EQ(Run("Settings.Visual.Missing = 5\nresult = tostring(Settings.Visual.Missing)"), "nil");
  // rawget goes past the metamethods, so this shows that the dropped write left nothing in the
  // table itself.
  EXPECT_EQ(Run("result = tostring(rawget(Settings.Visual, 'Missing'))"), "nil");
  EXPECT_EQ(Run("result = tostring(Settings.Visual.texturequality)"), "nil");  // names are case-sensitive
  EXPECT_EQ(Run("Settings.Dev.TextureQuality = 1\nresult = tostring(Settings.Dev.TextureQuality)"), "nil");
  // A numeric key counts as text, so it is just an unknown name, not an error.
  EXPECT_EQ(Run("Settings.Visual[3] = 1\nresult = tostring(Settings.Visual[3])"), "nil");
  // Still the default 4: the write to Dev did not reach the Visual row of the same name.
  EXPECT_EQ(Game().textureQuality, 4);
  // A category table renamed reads and writes the rows of its new category.
  EXPECT_EQ(Run("Settings.Dev.Category = 'Audio'\nSettings.Dev.ChannelMode = 2\nresult = tostring(Settings.Dev.ChannelMode)"),
            "2");
  // The write went through the Dev table but landed in the Audio field, so the category is looked
  // up on access and not fixed when the table is built.
  EXPECT_EQ(Game().channelMode, 2);
}

TEST_F(SettingsTableTest, KeysAndCategoriesThatAreNotTextRaiseAnError) {
  ASSERT_TRUE(ok);
  // Tables and booleans cannot stand as names. The last chunk fails on the other half of the
  // lookup: with Category set to nil the row has no category, though the key Camera is valid.
  const char* chunks[] = {
      "result = Settings.Visual[{}]",
      "Settings.Visual[{}] = 1",
      "result = Settings.Visual[true]",
      "Settings.Game.Category = nil\nresult = Settings.Game.Camera",
  };
  for (const char* chunk : chunks) {
    const std::string result = Run(chunk);
    EXPECT_NE(result.find("<error>"), std::string::npos) << chunk;
    EXPECT_NE(result.find("Settings::index or table not stringable"), std::string::npos) << chunk << ": " << result;
  }
}

TEST_F(SettingsTableTest, GetValueMinAndMaxNameTheRowAsCategoryDotName) {
  ASSERT_TRUE(ok);
  EXPECT_EQ(Run("result = tostring(Settings.GetValueMax('Visual.PS2MotionBlurIngame'))"), "255");
  // Zero is also the answer for an on/off row, an unknown row and a missing or unusable argument,
  // so it does not tell a caller whether the row exists.
  EXPECT_EQ(Run("result = tostring(Settings.GetValueMax('Game.ShowBonus'))"), "0");
  EXPECT_EQ(Run("result = tostring(Settings.GetValueMin('Control.ForceMagnitude'))"), "0");
  EXPECT_EQ(Run("result = tostring(Settings.GetValueMax('Version.Settings'))"), "1000000");
  EXPECT_EQ(Run("result = tostring(Settings.GetValueMin('Visual.Nothing'))"), "0");
  EXPECT_EQ(Run("result = tostring(Settings.GetValueMax())"), "0");
  EXPECT_EQ(Run("result = tostring(Settings.GetValueMax({}))"), "0");
  // Loading and saving change nothing.
  EXPECT_EQ(Run("Settings.Game.Hud = 3\nSettings.SaveSettings()\nSettings.LoadSettings()\n"
                "result = tostring(Settings.Game.Hud)"),
            "3");
}

TEST_F(SettingsTableTest, TextsAreCutAtACharacterBoundaryAndTheGuidFollowsItsText) {
  ASSERT_TRUE(ok);
  // 19 bytes fit: the 20th would split the two-byte character.
  Run("Settings.Game.DefaultPlayerName = string.rep('a', 18) .. '\\195\\169' .. 'tail'");
  // 18 letters plus the two bytes make 20, one too many, so the whole character goes and 18 stay.
  // Plain letters fill all 19.
  EXPECT_STREQ(Game().defaultPlayerName, std::string(18, 'a').c_str());
  Run("Settings.Game.DefaultPlayerName = string.rep('b', 40)");
  EXPECT_STREQ(Game().defaultPlayerName, std::string(19, 'b').c_str());
  EXPECT_EQ(Run("Settings.Game.DefaultPlayerName = 42\nresult = Settings.Game.DefaultPlayerName"), "42");
  // A number is stored as its text, but a table is ignored and the earlier 42 stays.
  EXPECT_EQ(Run("Settings.Game.DefaultPlayerName = {}\nresult = Settings.Game.DefaultPlayerName"), "42");

  Run("Settings.Control.ControllerGuid = '0f0e0d0c0b0a09080706050403020100'");
  // Bytes are stored in reverse of the text: the last pair, 00, becomes byte 0 and the first, 0f,
  // byte 15.
  EXPECT_EQ(Control().controllerGuid[0], 0x00);
  EXPECT_EQ(Control().controllerGuid[15], 0x0f);
  // A text past 32 digits is cut to 32 and still converts.
  Run("Settings.Control.ControllerGuid = 'ffffffffffffffffffffffffffffff01ZZZZ'");
  EXPECT_STREQ(Control().controllerGuidText, "ffffffffffffffffffffffffffffff01");
  EXPECT_EQ(Control().controllerGuid[0], 0x01);
  // A text that is not a GUID leaves the identity as it was.
  Run("Settings.Control.ControllerGuid = 'pad'");
  EXPECT_STREQ(Control().controllerGuidText, "pad");
  // Text and bytes may now disagree: the text is pad, while the bytes still come from the last
  // text that converted.
  EXPECT_EQ(Control().controllerGuid[0], 0x01);
}

TEST(GameSettings, ImperialUnitsFollowTheProductVersionWhenTheDefaultsAreSet) {
  const KSCRIPT::GameSettings saved = KSCRIPT::GameSettings::Get();
  KSCRIPT::GameSettings settings;
  EXPECT_EQ(settings.control, nullptr);
  // SetDefaults reads productVersion when called, so it has to be set first: 1 gives imperial
  // units, 2 does not.
  settings.productVersion = 1;
  settings.SetDefaults();
  EXPECT_EQ(settings.imperialUnits, 1);
  settings.productVersion = 2;
  settings.SetDefaults();
  EXPECT_EQ(settings.imperialUnits, 0);
  EXPECT_EQ(settings.textureQuality, 4);
  EXPECT_EQ(settings.visibility, 100);
  // SetDefaults on a local record must leave the shared one alone.
  EXPECT_EQ(KSCRIPT::GameSettings::Get().currentLanguage, saved.currentLanguage);
}

}  // namespace
