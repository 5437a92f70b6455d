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

bool WriteDeviceConfig(const char* path, const DeviceConfig& config) {
  using namespace KCORE::FileFlags;
  KCORE::File file;
  if (!file.Open(path, Write | UserFolder)) return false;
  bool ok = file.Write(&config, sizeof config) == sizeof config;
  file.Close();
  return ok;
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
  if (!ReadDeviceConfig(kDeviceConfigFile, &config_)) config_.SetDefaults(defaultLanguage);
  if (options_->windowed) config_.windowed = 1;

  if (options_->launcherMode == LauncherSetup) {
    // No dialog yet: setting up stores the record as it stands.
    if (!WriteDeviceConfig(kDeviceConfigFile, config_)) {
      KCORE::DebugPrint("Application", "Could not write %s\n", kDeviceConfigFile);
      return false;
    }
    KCORE::DebugPrint("Application", "Wrote %s\n", kDeviceConfigFile);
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
