#pragma once
// The start-up launcher: the device record of device.cfg in the user folder
// and the choice between starting, setting up and refusing. The dialog
// itself is not here yet: without it the stored record (or the defaults) is
// used as it is.

#include <cstdint>
#include <string>

struct ApplicationOptions;

namespace KGRAPHICS {
class LegacyDevice;
}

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

// Reads the record from the user folder; false (and the record untouched)
// when the file is missing, not 140 bytes or of another version.
bool ReadDeviceConfig(const char* path, DeviceConfig* config);
// Writes the 140 bytes to the user folder, replacing the old file only by a
// complete new one; `error` names the file on failure.
bool WriteDeviceConfig(const char* path, const DeviceConfig& config, std::string* error = nullptr);

class Launcher {
 public:
  Launcher(const ApplicationOptions* options, void* icon);

  // False ends the start-up: after "-setup" has written device.cfg
  // (IsSetupDone), or when it could not.
  bool Run(KGRAPHICS::LegacyDevice* device);
  bool IsSetupDone() const { return setupDone_; }
  void ApplyDeviceOptions(KGRAPHICS::LegacyDevice* device);
  const DeviceConfig& GetDeviceConfig() const { return config_; }
  int GetLanguage() const { return config_.language; }

 private:
  const ApplicationOptions* options_;
  [[maybe_unused]] void* icon_;  // the dialog's window icon
  DeviceConfig config_;
  bool setupDone_ = false;
};

// The default language of data/localization/version.ini (0 without one).
int ReadDefaultLanguage();
