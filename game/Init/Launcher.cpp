#include "Launcher.h"

#include "ApplicationOptions.h"
#include "kcore/debug/Debug.h"
#include "kcore/file/File.h"
#include "kscript/host/LuaState.h"

#include <cstring>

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

std::string DeviceConfig::ReplaceImpossibleValues(int32_t defaultLanguage) {
  DeviceConfig defaults;
  defaults.SetDefaults(defaultLanguage);
  std::string changed;
  auto check = [&](const char* name, int32_t& value, int32_t low, int32_t high, int32_t fallback) {
    if (value >= low && value <= high) return;
    if (!changed.empty()) changed += ", ";
    changed += std::string(name) + " " + std::to_string(value);
    value = fallback;
  };
  check("width", width, 1, 16384, defaults.width);
  check("height", height, 1, 16384, defaults.height);
  if (colourBits != 16 && colourBits != 24 && colourBits != 32) check("colour bits", colourBits, 1, 0, defaults.colourBits);
  check("refresh rate", refreshRate, 0, 1000, defaults.refreshRate);
  check("aspect mode", aspectMode, 0, 4, defaults.aspectMode);
  if (!(aspectRatio >= 0.0f && aspectRatio <= 100.0f)) {
    if (!changed.empty()) changed += ", ";
    changed += "aspect ratio";
    aspectRatio = defaults.aspectRatio;
  }
  check("antialiasing level", antialiasingLevel, 0, 3, defaults.antialiasingLevel);
  check("anisotropy", anisotropy, 1, 16, defaults.anisotropy);
  check("windowed", windowed, 0, 1, defaults.windowed);
  check("dynamic reflections", dynamicReflections, 0, 1, defaults.dynamicReflections);
  check("cube map quality", cubeMapQuality, 1, 3, defaults.cubeMapQuality);
  check("shadow quality", shadowQuality, 0, 2, defaults.shadowQuality);
  check("antialiasing", antialiasing, 0, 1, defaults.antialiasing);
  check("vertical sync", verticalSync, 0, 1, defaults.verticalSync);
  check("texture quality", textureQuality, 1, 3, defaults.textureQuality);
  check("ambient occlusion", ambientOcclusion, 0, 1, defaults.ambientOcclusion);
  check("language", language, 0, 255, defaults.language);
  check("AI players", aiPlayers, 0, 23, defaults.aiPlayers);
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
  state.RunFile(path, 0);
  return state.GetGlobalInt("DefaultLanguage");
}

Launcher::Launcher(const ApplicationOptions* options, void* icon) : options_(options), icon_(icon) {
  std::memset(&config_, 0, sizeof config_);
}

bool Launcher::Run(KGRAPHICS::LegacyDevice*) {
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
  KCORE::DebugPrint("Application", "Device %dx%d from %s, language %d\n", config_.width, config_.height,
                    options_->launcherMode == LauncherNoConfig ? "the stored record" : "the stored record (no dialog)",
                    config_.language);
  return true;
}

void Launcher::ApplyDeviceOptions(KGRAPHICS::LegacyDevice*) {
  if (config_.aspectMode == 0 && config_.height > 0)
    config_.aspectRatio = static_cast<float>(config_.width) / static_cast<float>(config_.height);
}
