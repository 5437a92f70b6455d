#include "Launcher.h"

#include "ApplicationOptions.h"
#include "kcore/debug/Debug.h"
#include "kcore/file/File.h"
#include "kgraphics/device/LegacyDevice.h"
#include "kscript/host/LuaState.h"
#include "kscript/host/ScriptSettings.h"

#include <cstring>
#include <string>

void DeviceConfig::SetDefaults(int32_t defaultLanguage) {
  std::memset(this, 0, sizeof *this);
  version = kVersion;
  width = 1024;
  height = 768;
  colourBits = 16;
  anisotropy = 1;
  reserved84 = 2;
  reserved88 = 1;
  reserved92 = 1;
  dynamicReflections = 1;
  cubeMapQuality = 3;
  shadowQuality = 2;
  antialiasing = 1;
  textureQuality = 3;
  ambientOcclusion = 1;
  language = defaultLanguage;
  aiPlayers = 23;
}

namespace {

// The range of each whole-number field the launcher offers.
struct FieldRange {
  const char* name;
  int32_t DeviceConfig::*field;
  int32_t low;
  int32_t high;
};
constexpr FieldRange kFieldRanges[] = {
    {"width", &DeviceConfig::width, 1, 16384},
    {"height", &DeviceConfig::height, 1, 16384},
    {"colour bits", &DeviceConfig::colourBits, 16, 32},
    {"refresh rate", &DeviceConfig::refreshRate, 0, 1000},
    {"aspect mode", &DeviceConfig::aspectMode, 0, 4},
    {"antialiasing level", &DeviceConfig::antialiasingLevel, 0, 3},
    {"anisotropy", &DeviceConfig::anisotropy, 1, 16},
    {"windowed", &DeviceConfig::windowed, 0, 1},
    {"dynamic reflections", &DeviceConfig::dynamicReflections, 0, 1},
    {"cube map quality", &DeviceConfig::cubeMapQuality, 1, 3},
    {"shadow quality", &DeviceConfig::shadowQuality, 0, 2},
    {"antialiasing", &DeviceConfig::antialiasing, 0, 1},
    {"vertical sync", &DeviceConfig::verticalSync, 0, 1},
    {"texture quality", &DeviceConfig::textureQuality, 1, 3},
    {"ambient occlusion", &DeviceConfig::ambientOcclusion, 0, 1},
    {"language", &DeviceConfig::language, 0, 255},
    {"AI players", &DeviceConfig::aiPlayers, 0, 23},
};

void NoteChange(std::string& changed, const std::string& what) {
  if (!changed.empty()) changed += ", ";
  changed += what;
}

}  // namespace

std::string DeviceConfig::ReplaceImpossibleValues(int32_t defaultLanguage) {
  DeviceConfig defaults;
  defaults.SetDefaults(defaultLanguage);
  std::string changed;
  for (const FieldRange& range : kFieldRanges) {
    int32_t& value = this->*range.field;
    // Colour depths are whole bytes per pixel.
    const bool bad = value < range.low || value > range.high ||
                     (range.field == &DeviceConfig::colourBits && value % 8 != 0);
    if (!bad) continue;
    NoteChange(changed, std::string(range.name) + " " + std::to_string(value));
    value = defaults.*range.field;
  }
  if (!(aspectRatio >= 0.0f && aspectRatio <= 100.0f)) {
    NoteChange(changed, "aspect ratio");
    aspectRatio = defaults.aspectRatio;
  }
  return changed;
}

bool ReadDeviceConfig(const char* path, DeviceConfig* config) {
  using namespace KCORE::FileFlags;
  KCORE::File file;
  if (!file.Open(path, Read | UserFolder | MayFail)) return false;
  if (file.GetSize() != sizeof(DeviceConfig)) return false;
  DeviceConfig read;
  if (file.Read(&read, sizeof read) != sizeof read) return false;
  if (read.version != DeviceConfig::kVersion) return false;
  *config = read;
  return true;
}

bool WriteDeviceConfig(const char* path, const DeviceConfig& config, std::string* error) {
  return KCORE::SaveWholeFile(path, KCORE::FileFlags::UserFolder, &config, sizeof config, error);
}

int ReadDefaultLanguage() {
  const char* path = "data/localization/version.ini";
  if (!KCORE::FileExists(path, 0)) return 0;
  KSCRIPT::LuaState state("unnamed", true);
  std::string error;
  if (!KSCRIPT::RunSettingsFile(state, path, &error)) {
    KCORE::DebugPrint("Application", "%s; language 0 is used\n", error.c_str());
    return 0;
  }
  return state.GetGlobalInt("DefaultLanguage");
}

Launcher::Launcher(const ApplicationOptions* options, void* icon) : options_(options), icon_(icon) {
  std::memset(&config_, 0, sizeof config_);
}

bool Launcher::Run(KGRAPHICS::LegacyDevice* device) {
  const int defaultLanguage = ReadDefaultLanguage();
  if (!ReadDeviceConfig(kDeviceConfigFile, &config_)) {
    config_.SetDefaults(defaultLanguage);
  } else {
    // A record that cannot be right would fail every start (and "-setup"
    // would store it again): its impossible values give way to the defaults.
    const std::string changed = config_.ReplaceImpossibleValues(defaultLanguage);
    if (!changed.empty()) {
      KCORE::DebugPrint("Application", "%s holds impossible values (%s); the defaults are used instead\n",
                        kDeviceConfigFile, changed.c_str());
    }
  }
  if (options_->windowed) config_.windowed = 1;

  if (options_->launcherMode == LauncherSetup) {
    // No dialog yet: setting up stores the record as it stands.
    std::string error;
    if (!WriteDeviceConfig(kDeviceConfigFile, config_, &error)) {
      KCORE::DebugPrint("Application", "Could not write %s: %s\n", kDeviceConfigFile, error.c_str());
      return false;
    }
    KCORE::DebugPrint("Application", "Wrote %s\n", kDeviceConfigFile);
    setupDone_ = true;
    return false;
  }
  // The device reads its quality words while it creates its targets and
  // loads textures: they are set before it is initialised.
  if (device) {
    device->textureQuality = uint32_t(config_.textureQuality);
    device->shadowQuality = uint32_t(config_.shadowQuality);
    device->SetOcclusionQuality(uint32_t(config_.ambientOcclusion));
  }
  KCORE::DebugPrint("Application", "Device %dx%d from %s, language %d\n", config_.width, config_.height,
                    options_->launcherMode == LauncherNoConfig ? "the stored record" : "the stored record (no dialog)",
                    config_.language);
  return true;
}

void Launcher::ApplyDeviceOptions(KGRAPHICS::LegacyDevice*) {
  if (config_.aspectMode == 0 && config_.height > 0)
    config_.aspectRatio = static_cast<float>(config_.width) / static_cast<float>(config_.height);
}
