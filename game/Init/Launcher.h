#pragma once
// The start-up launcher: the device record of device.cfg in the user folder,
// the language list of version.ini, the hardware defaults, the launcher
// dialog (platform/launcher) in which the player picks the adapter, the
// mode, the aspect ratio and the quality settings, and the hand-over of the
// choices to the graphics device.

#include "kgraphics/device/LegacyDevice.h"
#include "platform/launcher/LauncherDialog.h"

#include <cstdint>
#include <string>
#include <vector>

struct ApplicationOptions;

// 35 little-endian 32-bit words.
struct DeviceConfig {
  static constexpr uint32_t kVersion = 0x20131120;

  uint32_t version;
  uint8_t adapterId[16];
  char adapterName[32];
  int32_t width;
  int32_t height;
  int32_t colourBits;
  int32_t refreshRate;
  int32_t aspectMode;
  float aspectRatio;
  int32_t antialiasingLevel;
  int32_t anisotropy;
  int32_t reserved84;
  int32_t reserved88;
  int32_t reserved92;
  int32_t windowed;
  int32_t dynamicReflections;
  int32_t cubeMapQuality;
  int32_t shadowQuality;
  int32_t antialiasing;
  int32_t verticalSync;
  int32_t textureQuality;
  int32_t ambientOcclusion;
  int32_t language;
  int32_t reserved132;
  int32_t aiPlayers;

  void SetDefaults(int32_t defaultLanguage);
  // Puts the default in place of every value outside its field's range (a
  // size of 0, a quality of 9, a flag of 2, ...); returns the fields changed,
  // as "width 0, height -1" ("" when none).
  std::string ReplaceImpossibleValues(int32_t defaultLanguage);
};
static_assert(sizeof(DeviceConfig) == 140, "device.cfg holds 140 bytes");

constexpr const char* kDeviceConfigFile = "device.cfg";
constexpr const char* kVersionIniFile = "data/localization/version.ini";

// Reads the record from the user folder; false (and the record untouched)
// when the file is missing, not 140 bytes or of another version.
bool ReadDeviceConfig(const char* path, DeviceConfig* config);
// Writes the 140 bytes to the user folder, replacing the old file only by a
// complete new one; `error` names the file on failure.
bool WriteDeviceConfig(const char* path, const DeviceConfig& config, std::string* error = nullptr);

// What version.ini says: the product version, the default language file
// number and the listed languages (file number, Windows primary language id).
struct LauncherLanguages {
  static constexpr size_t kMaxLanguages = 256;
  struct Entry {
    int32_t file;
    int32_t id;
  };
  int32_t productVersion = 0;
  int32_t defaultLanguage = 0;
  std::vector<Entry> languages;
};
// Runs the script in a fresh state. Entries past the 256th are refused
// (`message` says so); a script that fails leaves what it set so far and
// `message` names its error. False when the file cannot be run at all.
bool ReadLauncherLanguages(const char* path, LauncherLanguages* table, std::string* message);

// The aspect mode the launcher picks for a mode's size: 1 4:3, 2 16:10,
// 3 16:9, 4 5:4, or 0 (Auto) when none lies within 0.1.
int32_t AspectModeOfSize(int32_t width, int32_t height);
// The caption form of a localized text: lower case under the locale of the
// language file number (0 to 6; others, or one not installed, the C locale),
// then the first character upper case; at most 511 characters.
std::string ToCaptionCase(const std::u16string& text, int32_t language);
// The device window's title: the product name with version 2.0 as "%.02f".
std::string LauncherWindowTitle();

// One adapter's choices, kept while the player switches adapters.
struct AdapterChoice {
  const KGRAPHICS::AdapterInfo* adapter = nullptr;
  size_t modeIndex = 0;
  int32_t refreshRate = 0;
  int32_t antialiasingLevel = 0;
  int32_t anisotropy = 1;
  uint32_t capabilities = 0;
  int32_t maxAnisotropy = 1;
  const KGRAPHICS::VideoMode* Mode() const;
};

class Launcher {
 public:
  static constexpr uint32_t kPixelShader20 = 0x20;

  Launcher(const ApplicationOptions* options, void* icon);
  ~Launcher();
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;
  // The launcher of this start-up (one at a time), or null.
  static Launcher* GetCurrent();

  // False ends the start-up: the player quit (IsQuitChosen), "-setup" has
  // written device.cfg (IsSetupDone), or the file could not be written.
  bool Run(KGRAPHICS::LegacyDevice* device);
  bool IsSetupDone() const { return setupDone_; }
  bool IsQuitChosen() const { return quitChosen_; }
  // Whether Run showed the dialog, and why not when it could not.
  bool WasDialogShown() const { return dialogShown_; }
  const std::string& GetNoDialogReason() const { return noDialogReason_; }
  // The record's aspect ratio as a pair (the mode's size for Auto) handed to
  // the device, and its quotient into the record.
  void ApplyAspectRatio(KGRAPHICS::LegacyDevice* device);
  const DeviceConfig& GetDeviceConfig() const { return config_; }
  DeviceConfig& GetDeviceConfig() { return config_; }
  int GetLanguage() const { return config_.language; }
  const LauncherLanguages& GetLanguages() const { return languages_; }
  const std::vector<AdapterChoice>& GetChoices() const { return choices_; }
  size_t GetSelectedAdapter() const { return selected_; }

  // Tests: the adapters in place of the graphics layer's, the user's
  // primary language id in place of the desktop's.
  void SetAdapters(const std::vector<KGRAPHICS::AdapterInfo>* adapters) { adapters_ = adapters; }
  void SetVersionIni(const std::string& path) { versionIni_ = path; }
  void SetUserLanguageId(uint32_t id) {
    userLanguageId_ = id;
    userLanguageSet_ = true;
  }

  // The steps of Run, for tests.
  void ReadLanguages();
  // False, with the built-in defaults in the record, when the file is
  // missing, of another size or of another version.
  bool ReadDeviceConfig(const char* path);
  void ApplyHardwareDefaults(const KGRAPHICS::AdapterInfo& adapter);
  void BuildChoices();
  bool IsDeviceConfigValid();

 private:
  static void DialogProcedure(PLATFORM::LauncherDialog& dialog, PLATFORM::LauncherNotification what, int control,
                              void* user);
  void InitDialog(PLATFORM::LauncherDialog& dialog);
  void OnCommand(PLATFORM::LauncherDialog& dialog, int control);
  void OnSelectionEnd(PLATFORM::LauncherDialog& dialog, int control);
  void OnSliderReleased(PLATFORM::LauncherDialog& dialog, int control);
  void LocalizeCaptions(PLATFORM::LauncherDialog& dialog);
  void FillAdapterControls(PLATFORM::LauncherDialog& dialog);
  void FillModeControls(PLATFORM::LauncherDialog& dialog);
  void SelectAspectRatio(PLATFORM::LauncherDialog* dialog, int32_t width, int32_t height);
  void SelectLanguage() const;
  const std::vector<KGRAPHICS::AdapterInfo>& Adapters() const;

  const ApplicationOptions* options_;
  [[maybe_unused]] void* icon_;  // the dialog's and the window's icon
  LauncherLanguages languages_;
  std::vector<AdapterChoice> choices_;
  size_t selected_ = 0;
  DeviceConfig config_;
  const std::vector<KGRAPHICS::AdapterInfo>* adapters_ = nullptr;
  std::string versionIni_ = kVersionIniFile;
  uint32_t userLanguageId_ = 0;
  bool userLanguageSet_ = false;
  bool setupDone_ = false;
  bool quitChosen_ = false;
  bool dialogShown_ = false;
  std::string noDialogReason_;
};
