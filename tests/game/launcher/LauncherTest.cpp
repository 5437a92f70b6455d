// The launcher over a scripted dialog and adapters of the test's own: what
// PLAY stores in device.cfg, the records it replaces, the hardware defaults,
// the language choice, the aspect table and what reaches the device.

#include "ApplicationOptions.h"
#include "Launcher.h"
#include "../TestSupport.h"
#include "frontend/FrontEndStates.h"
#include "kcore/file/File.h"
#include "kcore/text/Localization.h"
#include "kgraphics/device/LegacyDevice.h"
#include "kgraphics/state/Dev.h"
#include "kscript/settings/GameSettings.h"
#include "kvisual/reflection/CubeMapSet.h"
#include "platform/launcher/ScriptedLauncherDialog.h"

#include <gtest/gtest.h>

#include "kgraphics/state/Dev.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Action = PLATFORM::ScriptedLauncherDialog::Action;

// Runs the launcher against two made-up adapters, a version.ini and a user folder in a temporary
// directory, and a dialog that plays back a list of actions. The fixture's Run hands all of these
// to a new launcher before starting it, and the tests then look at its result, its device record,
// the bytes of device.cfg and the dialog's controls. The launcher also changes process-wide
// settings, which SetUp saves and TearDown puts back. The last tests call the caption helpers
// directly, without the fixture.
KGRAPHICS::VideoMode LauncherTestMode(uint32_t width, uint32_t height, uint32_t bits) {
  KGRAPHICS::VideoMode mode;
  mode.width = width;
  mode.height = height;
  mode.bitsPerPixel = bits;
  mode.refreshRates[0] = 0;
  mode.refreshRates[1] = 60;
  mode.refreshCount = 2;
  mode.multisampleMask = (1u << 2) | (1u << 4);
  return mode;
}

// The id ends up in the first byte of the guid, which the tests find again as adapterId[0] in the
// stored record; that is how they tell which adapter was chosen. The shader flag decides bit 0x20,
// so the capabilities are 0x30 with it and 0x10 without.
KGRAPHICS::AdapterInfo LauncherTestAdapter(uint8_t id, bool pixelShader20) {
  KGRAPHICS::AdapterInfo adapter;
  std::snprintf(adapter.description, sizeof adapter.description, "Test adapter %u", id);
  std::snprintf(adapter.deviceName, sizeof adapter.deviceName, "\\\\.\\DISPLAY%u", id);
  adapter.guid[0] = id;
  adapter.capabilities = 0x10 | (pixelShader20 ? 0x20 : 0);
  adapter.maxAnisotropy = 8;
  adapter.desktopWidth = 1920;
  adapter.desktopHeight = 1080;
  // The order matters, as the tests pick modes by position: item 0 is 1024 x 768, 1 is 1280 x
  // 1024, 2 is the desktop's 1920 x 1080 and 3 is 2560 x 1080. There is no 800 x 600 among them.
  for (auto [w, h] : {std::pair{1024u, 768u}, {1280u, 1024u}, {1920u, 1080u}, {2560u, 1080u}})
    adapter.modes.push_back(LauncherTestMode(w, h, 32));
  return adapter;
}

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = MakeTempFolder("launcher");
    // A missing user folder is saved as an empty string, since a std::string cannot be built from
    // null.
    savedFolder_ = KCORE::GetUserFolder() ? KCORE::GetUserFolder() : "";
    KCORE::SetUserFolder(folder_.c_str());
    // A full copy of the global settings, assigned back in TearDown, because the launcher writes
    // into the shared object.
    savedSettings_ = KSCRIPT::GameSettings::Get();
    savedAiCount_ = IntroVideoState::QuickRaceAICount();
    savedAnisotropy_ = KGRAPHICS::Dev::Instance().GetMaxAnisotropy();
    // The first adapter has pixel shader 2.0 and the second does not; a test that needs the other
    // case first swaps them.
    adapters_ = {LauncherTestAdapter(1, true), LauncherTestAdapter(2, false)};
    WriteVersionIni("ProductVersion = 1\nDefaultLanguage = 0\nLanguages = { { File = 0, Id = 9 }, "
                    "{ File = 2, Id = 7 } }\n");
    PLATFORM::SetLauncherDialogBackend(&dialog_);
  }
  void TearDown() override {
    // The registered backend is a pointer to a member of this fixture, so it is withdrawn before
    // the fixture goes away.
    PLATFORM::SetLauncherDialogBackend(nullptr);
    KCORE::SetUserFolder(savedFolder_.c_str());
    KSCRIPT::GameSettings::Get() = savedSettings_;
    IntroVideoState::QuickRaceAICount() = savedAiCount_;
    // The earlier quality is not saved; 3 is put back as a fixed value, which means cube maps of
    // 512.
    KVISUAL::SetCubeMapQuality(3);
    // Every launcher run caps the samplers' anisotropy.
    KGRAPHICS::Dev::Instance().SetMaxAnisotropy(savedAnisotropy_);
  }

  void WriteVersionIni(const std::string& text) {
    versionIni_ = folder_ + "/version.ini";
    std::ofstream(versionIni_) << text;
  }
  std::string ConfigPath() const { return folder_ + "/device.cfg"; }
  // A file that does not exist reads as an empty string, which the tests use to check that nothing
  // was written.
  std::string ReadConfig() const {
    std::ifstream in(ConfigPath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void WriteConfig(const std::string& bytes) const { std::ofstream(ConfigPath(), std::ios::binary) << bytes; }
  // The record's memory as it stands, to be compared with or written as the file's content.
  static std::string Bytes(const DeviceConfig& record) {
    return std::string(reinterpret_cast<const char*>(&record), sizeof record);
  }
  // A stored record that matches adapter 1's 1280 x 1024 mode.
  DeviceConfig MatchingRecord() const {
    // Starts from the defaults and then sets the fields that tie it to the adapter. The id is
    // fixed at 1 while the name comes from the first adapter, so this is meant to be called with
    // the adapters in their original order.
    DeviceConfig record;
    record.SetDefaults(0);
    record.adapterId[0] = 1;
    std::snprintf(record.adapterName, sizeof record.adapterName, "%s", adapters_[0].deviceName);
    record.width = 1280;
    record.height = 1024;
    record.colourBits = 32;
    return record;
  }
  // Runs a launcher in the mode with the dialog's actions; `device` may be null.
  bool Run(uint32_t mode, std::vector<Action> actions, Launcher** kept = nullptr,
           KGRAPHICS::LegacyDevice* device = nullptr, uint32_t userLanguage = 0x09) {
    options_.launcherMode = mode;
    dialog_.SetActions(std::move(actions));
    // Replaces the launcher of an earlier Run and destroys it, so a pointer handed out through
    // `kept` is good only until the next Run. The new launcher stays in the fixture for the checks
    // afterwards.
    launcher_ = std::make_unique<Launcher>(&options_, nullptr);
    // Passed by address, so a test that swaps or edits the fixture's adapters affects the next
    // run.
    launcher_->SetAdapters(&adapters_);
    launcher_->SetVersionIni(versionIni_);
    launcher_->SetUserLanguageId(userLanguage);
    if (kept) *kept = launcher_.get();
    return launcher_->Run(device);
  }

  std::string folder_;
  std::string savedFolder_;
  std::string versionIni_;
  KSCRIPT::GameSettings savedSettings_;
  int savedAiCount_ = -1;
  uint32_t savedAnisotropy_ = 16;
  std::vector<KGRAPHICS::AdapterInfo> adapters_;
  PLATFORM::ScriptedLauncherDialog dialog_;
  ApplicationOptions options_;
  std::unique_ptr<Launcher> launcher_;
};

TEST_F(LauncherTest, PlayStoresTheChosenModeAndClearsTheReservedFlags) {
  // Mode item 1 is 1280 x 1024; a keyboard move of a slider is not taken.
  EXPECT_FALSE(Run(LauncherSetup, {{Action::Select, PLATFORM::kLauncherModeList, 1},
                                   {Action::Slide, PLATFORM::kLauncherAiPlayers, 5},
                                   {Action::SlideByKeyboard, PLATFORM::kLauncherShadowQuality, 0},
                                   {Action::Check, PLATFORM::kLauncherWindowed, 1},
                                   {Action::Press, PLATFORM::kLauncherPlay, 0}}));
  // Run returned false although the user pressed Play: in setup mode the settings are stored and
  // the program does not go on.
  EXPECT_TRUE(launcher_->IsSetupDone());
  EXPECT_EQ(dialog_.GetTitle(), "Vorlund Ostra 2.00");
  EXPECT_EQ(dialog_.Get(PLATFORM::kLauncherAiPlayersValue).text, "5");
  EXPECT_EQ(IntroVideoState::QuickRaceAICount(), 5);
  EXPECT_EQ(dialog_.Get(PLATFORM::kLauncherModeList).items.at(1).first, "1280 x 1024 x 32");
  const std::string bytes = ReadConfig();
  ASSERT_EQ(bytes.size(), 140u);
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x20\x11\x13\x20", 4));
  // Three 32-bit values, low byte first: 0x0500 is 1280, 0x0400 is 1024 and 0x20 is 32 bits.
  const std::string mode("\x00\x05\x00\x00\x00\x04\x00\x00\x20\x00\x00\x00", 12);
  EXPECT_EQ(bytes.substr(52, 12), mode);
  // The hardware defaults set reserved88 to 1, but what PLAY writes has zeros in these eight
  // bytes.
  EXPECT_EQ(bytes.substr(88, 8), std::string(8, '\0'));
  DeviceConfig record;
  std::memcpy(&record, bytes.data(), sizeof record);
  EXPECT_EQ(record.aspectMode, 4);  // 5:4 follows the mode
  EXPECT_EQ(record.aspectRatio, 0.0f);
  EXPECT_EQ(record.aiPlayers, 5);
  // The slider was moved to 0 by keyboard, and the stored value is still 2.
  EXPECT_EQ(record.shadowQuality, 2);
  EXPECT_EQ(record.windowed, 1);
  EXPECT_EQ(record.adapterId[0], 1);
  EXPECT_STREQ(record.adapterName, "\\\\.\\DISPLAY1");
  // Read back, the record matches this machine and needs no defaults.
  Launcher* again = nullptr;
  EXPECT_TRUE(Run(LauncherNoConfig, {}, &again));
  // Compared as raw memory, so a field that changed anywhere between writing and reading would
  // show, not just the ones checked above.
  EXPECT_EQ(std::memcmp(&again->GetDeviceConfig(), &record, sizeof record), 0);
}

// The desktop refuses the dialog, as it does without a display.
class LauncherTestNoDisplay final : public PLATFORM::LauncherDialogBackend {
 public:
  int Show(PLATFORM::LauncherDialogProcedure, void*) override { return -1; }
};

TEST_F(LauncherTest, WithoutADisplaySetupStoresTheSettingsAndQuitsANormalStartGoesOn) {
  LauncherTestNoDisplay noDisplay;
  PLATFORM::SetLauncherDialogBackend(&noDisplay);
  struct Case {
    const char* name;
    uint32_t mode;
    bool stored;  // a matching record is there before
    bool goesOn;
    bool writes;
  } cases[] = {
      {"setup, nothing stored: the defaults", LauncherSetup, false, false, true},
      {"setup, a stored record: kept", LauncherSetup, true, false, true},
      {"normal start", LauncherNormal, false, true, false},
      {"no config", LauncherNoConfig, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a file, so whatever is read afterwards was put there by this case.
    std::remove(ConfigPath().c_str());
    const DeviceConfig stored = MatchingRecord();
    if (c.stored) WriteConfig(Bytes(stored));
    EXPECT_EQ(Run(c.mode, {}), c.goesOn);
    // In these cases a run that does not go on is a finished setup and not a quit, which is why
    // the two flags are checked separately.
    EXPECT_EQ(launcher_->IsSetupDone(), !c.goesOn);
    EXPECT_FALSE(launcher_->IsQuitChosen());
    EXPECT_FALSE(launcher_->WasDialogShown());
    const std::string bytes = ReadConfig();
    // A start that goes on leaves no file behind; the byte comparisons below are for the setup
    // cases.
    if (!c.writes) {
      EXPECT_TRUE(bytes.empty());
      continue;
    }
    ASSERT_EQ(bytes.size(), 140u);
    // What the launcher settled on is what it stored.
    EXPECT_EQ(bytes, Bytes(launcher_->GetDeviceConfig()));
    // With a matching record on disk, the setup must write the same bytes back and not the
    // defaults.
    if (c.stored) EXPECT_EQ(bytes, Bytes(stored));
  }
}

TEST_F(LauncherTest, RecordsOfAnotherSizeOrVersionAreReplacedOnTheNextPlay) {
  DeviceConfig foreign = MatchingRecord();
  foreign.version = 0x20120101;
  const std::string good = Bytes(MatchingRecord());
  // One byte short, one byte long, and the right length with a different version. Their sizes,
  // 139, 141 and 140, also name the case in a failure's trace.
  const std::string cases[] = {good.substr(0, 139), good + '\0', Bytes(foreign)};
  for (const std::string& stored : cases) {
    SCOPED_TRACE(stored.size());
    WriteConfig(stored);
    Launcher* launcher = nullptr;
    EXPECT_TRUE(Run(LauncherNormal, {{Action::Press, PLATFORM::kLauncherPlay, 0}}, &launcher));
    EXPECT_TRUE(launcher->WasDialogShown());
    const std::string bytes = ReadConfig();
    ASSERT_EQ(bytes.size(), 140u);
    DeviceConfig record;
    std::memcpy(&record, bytes.data(), sizeof record);
    EXPECT_EQ(record.version, DeviceConfig::kVersion);
    // The hardware defaults: the desktop's size, offered by adapter 1.
    EXPECT_EQ(record.width, 1920);
    EXPECT_EQ(record.height, 1080);
    EXPECT_EQ(record.aspectMode, 3);
  }
}

TEST_F(LauncherTest, HardwareDefaultsFollowPixelShader20) {
  // With it: the desktop's size at 32 bits.
  ASSERT_TRUE(Run(LauncherNoConfig, {}));
  EXPECT_EQ(launcher_->GetDeviceConfig().width, 1920);
  EXPECT_EQ(launcher_->GetDeviceConfig().height, 1080);
  EXPECT_EQ(launcher_->GetDeviceConfig().colourBits, 32);
  // The same as the adapter's maximum anisotropy.
  EXPECT_EQ(launcher_->GetDeviceConfig().anisotropy, 8);
  EXPECT_EQ(launcher_->GetDeviceConfig().reserved88, 1);
  EXPECT_EQ(KSCRIPT::GameSettings::Get().textureQuality, 4);
  EXPECT_EQ(KSCRIPT::GameSettings::Get().visibility, 100);
  EXPECT_FALSE(launcher_->WasDialogShown());
  EXPECT_EQ(dialog_.GetShowCount(), 0);
  EXPECT_TRUE(ReadConfig().empty());  // "-noconfig" writes nothing

  // Without it: 800 x 600 x 16, which the adapter does not list, so PLAY
  // stores its first listed mode.
  std::swap(adapters_[0], adapters_[1]);
  // After the swap the adapter without the shader is first in the list, and the defaults follow
  // it.
  KGRAPHICS::LegacyDevice device;
  ASSERT_TRUE(Run(LauncherNoConfig, {}, nullptr, &device));
  EXPECT_EQ(launcher_->GetDeviceConfig().width, 800);
  EXPECT_EQ(launcher_->GetDeviceConfig().height, 600);
  EXPECT_EQ(launcher_->GetDeviceConfig().colourBits, 16);
  EXPECT_EQ(KSCRIPT::GameSettings::Get().textureQuality, 2);
  EXPECT_EQ(KSCRIPT::GameSettings::Get().visibility, 50);
  EXPECT_EQ(KSCRIPT::GameSettings::Get().alphaBlend, 1);
  EXPECT_EQ(KSCRIPT::GameSettings::Get().trackDetail, 2);
  EXPECT_EQ(KSCRIPT::GameSettings::Get().productVersion, 1);
  // The earlier run wrote no file, so this setup starts from the defaults again and has to settle
  // on a mode the adapter offers.
  EXPECT_FALSE(Run(LauncherSetup, {{Action::Press, PLATFORM::kLauncherPlay, 0}}));
  DeviceConfig record;
  const std::string bytes = ReadConfig();
  ASSERT_EQ(bytes.size(), 140u);
  std::memcpy(&record, bytes.data(), sizeof record);
  EXPECT_EQ(record.width, 1024);
  EXPECT_EQ(record.height, 768);
  // The stored id is the second adapter's, so the record describes the one now first in the list.
  EXPECT_EQ(record.adapterId[0], 2);
}

TEST_F(LauncherTest, TheUsersLanguageIsChosenWhenListedElseTheDefault) {
  // The default is a File number and not a position: with three entries, counted from 0, there is
  // no position 3.
  WriteVersionIni("ProductVersion = 2\nDefaultLanguage = 3\nLanguages = { { File = 3, Id = 9 }, "
                  "{ File = 2, Id = 7 }, { File = 1, Id = 12 } }\n");
  const struct {
    uint32_t user;
    int32_t language;
  } cases[] = {{0x407, 2}, {0x0C, 1}, {0x419, 3}, {0, 3}};
  // The low ten bits of a Windows language id are the primary language: 0x407 gives 7, which is
  // File 2, and 0x0C is 12, which is File 1. 0x419 gives 0x19, or 25, which is not listed and
  // falls back to File 3, as does 0.
  for (const auto& c : cases) {
    ASSERT_TRUE(Run(LauncherNoConfig, {}, nullptr, nullptr, c.user));
    EXPECT_EQ(launcher_->GetDeviceConfig().language, c.language) << std::hex << c.user;
  }
  EXPECT_EQ(KSCRIPT::GameSettings::Get().currentLanguage, 3);
  EXPECT_EQ(KSCRIPT::GameSettings::Get().productVersion, 2);
}

TEST_F(LauncherTest, MoreThan256LanguagesAreRefusedPastThe256th) {
  // Lua code that fills the table when it runs: entry i has File i, so the last language kept also
  // tells where the cut was made.
  std::string script = "DefaultLanguage = 0\nLanguages = {}\nfor i = 1, 300 do Languages[i] = { File = i, Id = i } end\n";
  WriteVersionIni(script);
  LauncherLanguages table;
  std::string message;
  // Too many languages is not a failure: the call succeeds with the first 256 and reports the rest
  // in the message.
  EXPECT_TRUE(ReadLauncherLanguages(versionIni_.c_str(), &table, &message));
  EXPECT_EQ(table.languages.size(), 256u);
  EXPECT_EQ(table.languages.back().file, 256);
  EXPECT_NE(message.find("lists 300 languages; those past the 256th are refused"), std::string::npos) << message;
}

TEST_F(LauncherTest, TheAspectTableAndItsApplication) {
  // Nearby ratios share a mode: 1366 x 768 and 1360 x 768 are not exactly 16:9 and still give 3,
  // and 1024 x 720, about 1.42, gives 1. 2560 x 1080, about 2.37, fits none and gives 0, and so
  // does a height of 0.
  const struct {
    int32_t width, height, mode;
  } cases[] = {{1280, 1024, 4}, {1920, 1080, 3}, {1366, 768, 3}, {1360, 768, 3}, {1680, 1050, 2},
               {1280, 768, 2},  {1024, 720, 1},  {1024, 768, 1}, {2560, 1080, 0}, {800, 0, 0}};
  for (const auto& c : cases) EXPECT_EQ(AspectModeOfSize(c.width, c.height), c.mode) << c.width << "x" << c.height;

  // 2560 x 1080 selects Auto; applied, the ratio is the mode's own.
  EXPECT_FALSE(Run(LauncherSetup, {{Action::Select, PLATFORM::kLauncherModeList, 3},
                                   {Action::Press, PLATFORM::kLauncherPlay, 0}}));
  EXPECT_EQ(dialog_.Get(PLATFORM::kLauncherAspectList).selected, 0);
  EXPECT_EQ(launcher_->GetDeviceConfig().aspectMode, 0);
  KGRAPHICS::LegacyDevice device;
  launcher_->ApplyAspectRatio(&device);
  EXPECT_EQ(launcher_->GetDeviceConfig().aspectRatio, 2560.0f / 1080.0f);
  float x = 0, y = 0;
  // In mode 0 the device is given the width and height themselves rather than a reduced ratio.
  device.GetAspectRatio(&x, &y);
  EXPECT_EQ(x, 2560.0f);
  EXPECT_EQ(y, 1080.0f);
  // A mode picked in the list beats the derived one.
  launcher_->GetDeviceConfig().aspectMode = 3;
  launcher_->ApplyAspectRatio(&device);
  // The mode is still 2560 x 1080, so 16:9 can only have come from the chosen aspect mode.
  EXPECT_EQ(launcher_->GetDeviceConfig().aspectRatio, 16.0f / 9.0f);
}

TEST_F(LauncherTest, TheStoredQualitiesReachTheDeviceAndTheCubeMaps) {
  // The size doubles with each step of quality, 64 shifted left by it: 1 gives 128 and 3 gives
  // 512.
  const struct {
    int32_t quality;
    uint32_t size;
  } cases[] = {{1, 128}, {2, 256}, {3, 512}};
  // Each pass writes a new file and runs a new launcher with a new device, so one quality's result
  // cannot pass for the next one's.
  for (const auto& c : cases) {
    DeviceConfig record = MatchingRecord();
    record.cubeMapQuality = c.quality;
    record.textureQuality = 2;
    WriteConfig(Bytes(record));
    KGRAPHICS::LegacyDevice device;
    ASSERT_TRUE(Run(LauncherNoConfig, {}, nullptr, &device));
    EXPECT_EQ(KVISUAL::GetCubeMapSize(), c.size) << c.quality;
    EXPECT_EQ(device.textureQuality, 2u);
  }
  // The record's anisotropy caps the samplers'.
  DeviceConfig record = MatchingRecord();
  record.anisotropy = 4;
  WriteConfig(Bytes(record));
  KGRAPHICS::LegacyDevice device;
  ASSERT_TRUE(Run(LauncherNoConfig, {}, nullptr, &device));
  // The record's 4 applies and not the adapter's maximum of 8.
  EXPECT_EQ(KGRAPHICS::Dev::Instance().GetMaxAnisotropy(), 4u);
  // The lowest drawing settings filter without it.
  options_.lowDetail = true;
  ASSERT_TRUE(Run(LauncherNoConfig, {}, nullptr, &device));
  // The record on disk still says 4; the low-detail option overrides it with 1.
  EXPECT_EQ(KGRAPHICS::Dev::Instance().GetMaxAnisotropy(), 1u);
  options_.lowDetail = false;
}

TEST_F(LauncherTest, SwitchingAdaptersRefillsTheirModesAndQuitStoresNothing) {
  WriteConfig(Bytes(MatchingRecord()));
  // Item 1 is the second adapter. The slider moves after the switch, so its value belongs to that
  // adapter's choices and not to the first one's.
  EXPECT_FALSE(Run(LauncherNormal, {{Action::Select, PLATFORM::kLauncherAdapterList, 1},
                                    {Action::Slide, PLATFORM::kLauncherAnisotropy, 3},
                                    {Action::Press, PLATFORM::kLauncherQuit, 0}}));
  // Run returns false for a finished setup as well; this flag is what marks a quit.
  EXPECT_TRUE(launcher_->IsQuitChosen());
  EXPECT_EQ(launcher_->GetSelectedAdapter(), 1u);
  EXPECT_EQ(launcher_->GetChoices()[1].anisotropy, 3);
  EXPECT_EQ(dialog_.Get(PLATFORM::kLauncherAdapterList).items.size(), 2u);
  // Four and not eight: the new adapter's modes replace the old ones in the list.
  EXPECT_EQ(dialog_.Get(PLATFORM::kLauncherModeList).items.size(), 4u);
  EXPECT_EQ(ReadConfig(), Bytes(MatchingRecord()));
}

TEST_F(LauncherTest, CaptionsComeFromTheChosenLanguage) {
  // The localization has to exist before the launcher runs, as the captions are set during the
  // run. It is released before the checks, which look at the text the dialog already has.
  KCORE::Localization* localization = KCORE::Localization::Create();
  ASSERT_TRUE(localization->Init(KLIB_TEST_DATA_DIR "/localization/"));
  EXPECT_FALSE(Run(LauncherSetup, {{Action::Press, PLATFORM::kLauncherPlay, 0}}));
  KCORE::Localization::Release();
  EXPECT_EQ(dialog_.Get(PLATFORM::kLauncherPlay).text, "Play");
  EXPECT_EQ(dialog_.Get(PLATFORM::kLauncherVerticalSync).text, "Enable vertical sync");
  EXPECT_EQ(dialog_.Get(PLATFORM::kLauncherQualityGroup).text, "Quality settings");
}

// The first character is kept as it is and the following ones are lowered, for the whole text and
// not word by word. The limit counts UTF-16 units: of 600 letters, one capital and 510 small ones
// remain.
TEST(LauncherText, CaptionsAreCasedAndCutAt511Characters) {
  EXPECT_EQ(ToCaptionCase(u"PLAY", 0), "Play");
  EXPECT_EQ(ToCaptionCase(u"QUALITY SETTINGS", 99), "Quality settings");
  EXPECT_EQ(ToCaptionCase(u"", 0), "");
  EXPECT_EQ(ToCaptionCase(std::u16string(600, u'A'), 0), "A" + std::string(510, 'a'));
  // A surrogate pair at the cut is dropped whole.
  std::u16string pair(510, u'b');
  // The emoji takes two UTF-16 units, 512 with the letters, so a cut after 511 would fall between
  // its halves; 510 letters are what remains.
  pair += u"\U0001F600";
  EXPECT_EQ(ToCaptionCase(pair, 0).size(), 510u);
  EXPECT_EQ(LauncherWindowTitle(), "Vorlund Ostra 2.00");
}

}  // namespace
