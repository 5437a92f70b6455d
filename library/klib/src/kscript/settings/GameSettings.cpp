/*
 * Keeps the game's options in one shared in-memory object and describes them as a table of rows
 * that pair a category and name with a pointer to the live field, its type and its range.
 * GetSettingsDescriptors builds that table from GameSettings::Get() and the control block attached
 * to it. Numbers are written through a row by StoreSettingNumber and text by CopySettingText, so a
 * change reaches the field at once and needs no separate apply step. While no control block is
 * attached, the table has no Control rows.
 */
#include "kscript/settings/GameSettings.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace KSCRIPT {

void GameSettings::SetDefaults() {
  version = 0;
  // productVersion is read here, not set, so it has to hold its value before the defaults are
  // applied.
  imperialUnits = productVersion == 1 ? 1 : 0;
  overlayGauges = 1;
  ingameMap = 1;
  ragdoll = 1;
  // The 6 counts the letters alone; CopySettingText adds the terminator.
  CopySettingText(defaultPlayerName, sizeof defaultPlayerName, "PLAYER", 6);
  camera = 0;
  hud = 0;
  gender = 0;
  showBonus = 1;
  showTutorials = 0;
  alphaBlend = 1;
  sunFlare = 1;
  textureQuality = 4;
  trackDetail = 2;
  motionBlurIngame = 32;
  brightness = 50;
  visibility = 100;
  musicVolume = 50;
  sfxVolume = 80;
  dopplerEffects = 0;
  channelMode = 0;
  // Attach the control block before calling this, or its own fields keep what they had.
  if (control) control->SetDefaults();
}

// The options live in memory only: nothing is read or written.
bool GameSettings::Load(const char*) { return true; }
bool GameSettings::Save(const char*) const { return true; }

GameSettings& GameSettings::Get() {
  static GameSettings settings;
  return settings;
}

namespace {

// The rows hold raw pointers into s and its control block, so both must outlive the table built
// here.
std::vector<SettingsDescriptor> BuildSettingsRows(GameSettings& s) {
  using T = SettingType;
  KCORE::ControlSettings* c = s.control;
  auto integer = [](const char* category, const char* name, int32_t* value, float low, float high) {
    return SettingsDescriptor{category, name, value, T::Integer, low, high, 0};
  };
  // The range stays 0 to 0 because StoreSettingNumber does not clamp Boolean rows.
  auto boolean = [](const char* category, const char* name, int32_t* value) {
    return SettingsDescriptor{category, name, value, T::Boolean, 0.0f, 0.0f, 0};
  };
  auto real = [](const char* category, const char* name, float* value, float low, float high) {
    return SettingsDescriptor{category, name, value, T::Float, low, high, 0};
  };
  // The size is that of the whole buffer, terminator included, as CopySettingText expects it.
  auto text = [](const char* category, const char* name, char* value, size_t bytes) {
    return SettingsDescriptor{category, name, value, T::Text, 0.0f, 0.0f, bytes};
  };
  std::vector<SettingsDescriptor> rows = {
      integer("Version", "Settings", &s.version, 0, 1000000),
      boolean("Game", "ImperialUnits", &s.imperialUnits),
      boolean("Game", "OverlayGauges", &s.overlayGauges),
      boolean("Game", "IngameMap", &s.ingameMap),
      boolean("Game", "Ragdoll", &s.ragdoll),
      text("Game", "DefaultPlayerName", s.defaultPlayerName, sizeof s.defaultPlayerName),
      integer("Game", "Camera", &s.camera, 0, 9),
      integer("Game", "Hud", &s.hud, 0, 4),
      integer("Game", "Gender", &s.gender, 0, 1),
      boolean("Game", "ShowBonus", &s.showBonus),
      boolean("Game", "ShowTutorials", &s.showTutorials),
  };
  if (c) {
    const SettingsDescriptor control[] = {
        text("Control", "ControllerGuid", c->controllerGuidText, sizeof c->controllerGuidText),
        integer("Control", "Controller", &c->controller, 0, 2),
        boolean("Control", "ForceFeedback", &c->forceFeedback),
        integer("Control", "ForceMagnitude", &c->forceMagnitude, 0, 100),
        integer("Control", "ControllerSensitivity", &c->sensitivity, 0, 100),
        integer("Control", "ControllerDeadzone", &c->deadZone, 0, 100),
        integer("Control", "ControllerSaturation", &c->saturation, 0, 100),
        integer("Control", "ControllerLayout", &c->layout, 0, 10),
        boolean("Control", "Transmission", &c->transmission),
        boolean("Control", "UsePedals", &c->usePedals),
        real("Control", "DigitalCenteringSpeed", &c->digitalCenteringSpeed, 0, 100),
        real("Control", "DigitalSteeringMaxSpeed", &c->digitalSteeringMaxSpeed, 0, 100),
        real("Control", "DigitalSteeringMinSpeed", &c->digitalSteeringMinSpeed, 0, 100),
    };
    rows.insert(rows.end(), std::begin(control), std::end(control));
  }
  // The Interface and Ingame volume names share one field per kind, so writing IngameMusicVolume
  // also changes what InterfaceMusicVolume reads. The last row has null names and ends the loops
  // that walk the table; it must stay last.
  const SettingsDescriptor rest[] = {
      boolean("Visual", "AlphaBlend", &s.alphaBlend),
      boolean("Visual", "SunFlare", &s.sunFlare),
      integer("Visual", "TextureQuality", &s.textureQuality, 0, 4),
      integer("Visual", "TrackDetail", &s.trackDetail, 0, 2),
      integer("Visual", "PS2MotionBlurIngame", &s.motionBlurIngame, 0, 255),
      integer("Visual", "Brightness", &s.brightness, 0, 100),
      integer("Visual", "Visibility", &s.visibility, 0, 100),
      integer("Audio", "InterfaceMusicVolume", &s.musicVolume, 0, 100),
      integer("Audio", "InterfaceSfxVolume", &s.sfxVolume, 0, 100),
      integer("Audio", "IngameMusicVolume", &s.musicVolume, 0, 100),
      integer("Audio", "IngameSfxVolume", &s.sfxVolume, 0, 100),
      boolean("Audio", "DopplerEffects", &s.dopplerEffects),
      integer("Audio", "ChannelMode", &s.channelMode, 0, 2),
      SettingsDescriptor{nullptr, nullptr, nullptr, T::Integer, 0.0f, 0.0f, 0},
  };
  rows.insert(rows.end(), std::begin(rest), std::end(rest));
  return rows;
}

}  // namespace

// The pointer returned holds until a call finds a different control block, since rebuilding
// replaces the vector's storage. Don't keep it across such a change.
const SettingsDescriptor* GetSettingsDescriptors() {
  // Rebuilt when the control block changes (it is attached once at start-up).
  static std::vector<SettingsDescriptor> rows;
  static KCORE::ControlSettings* builtFor = nullptr;
  GameSettings& settings = GameSettings::Get();
  if (rows.empty() || builtFor != settings.control) {
    rows = BuildSettingsRows(settings);
    builtFor = settings.control;
  }
  return rows.data();
}

// Copies at most bytes - 1 bytes and then terminates the buffer. A null text gives an empty
// string; a null or zero-sized buffer is left alone.
void CopySettingText(char* buffer, size_t bytes, const char* text, size_t length) {
  if (!buffer || bytes == 0) return;
  if (!text) length = 0;
  // Only what comes before an embedded terminator is the text.
  if (length > 0) {
    const void* end = std::memchr(text, '\0', length);
    if (end) length = static_cast<size_t>(static_cast<const char*>(end) - text);
  }
  // Cuts on a UTF-8 character boundary. With a 4-byte buffer, "ab" followed by a two-byte
  // character is 4 bytes long: length becomes 3, text[3] is a continuation byte, so it drops to 2
  // and only "ab" is copied.
  if (length > bytes - 1) {
    length = bytes - 1;
    // Back to the first byte of the character that would be cut.
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  }
  if (length > 0) std::memcpy(buffer, text, length);
  buffer[length] = '\0';
}

// Clamps to the row's range before storing. For Camera, with the range 0 to 9, 12.7 is stored as
// 9, 3.9 as 3 and -2 as 0.
void StoreSettingNumber(const SettingsDescriptor& row, double value) {
  // NaN fails both range comparisons and would reach the integer cast unclamped, where the result
  // is undefined.
  if (std::isnan(value)) value = 0.0;
  switch (row.type) {
    case SettingType::Integer:
    case SettingType::Float:
      if (value < row.minimum)
        value = row.minimum;
      else if (value > row.maximum)
        value = row.maximum;
      // The cast relies on the clamp above: the integer ranges in the table all fit in 32 bits.
      if (row.type == SettingType::Integer)
        *static_cast<int32_t*>(row.value) = static_cast<int32_t>(std::trunc(value));
      else
        *static_cast<float*>(row.value) = static_cast<float>(value);
      break;
    // Any value but zero counts as true, so 0.5 and -1 both store 1.
    case SettingType::Boolean:
      *static_cast<int32_t*>(row.value) = value == 0.0 ? 0 : 1;
      break;
    // A number never overwrites a text field; those rows go through CopySettingText.
    case SettingType::Text:
      break;
  }
}

}  // namespace KSCRIPT
