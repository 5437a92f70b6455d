#pragma once
// The player's options in memory (units, HUD and camera choices, controller
// set-up, visual and audio levels) and the descriptor rows through which
// scripts read and write them as Settings.<Category>.<Name>. The options
// are never written to a file: Load and Save keep the interface the
// options file once had and change nothing.

#include "kcore/input/ControlSettings.h"

#include <cstddef>
#include <cstdint>

namespace KSCRIPT {

struct GameSettings {
  static constexpr const char* kOptionsFile = "TRAVO_options.cfg";
  static constexpr size_t kPlayerNameBytes = 20;

  int32_t version = 0;
  int32_t currentLanguage = 0;  // a language file number, set by the launcher
  int32_t productVersion = 0;   // from version.ini, set by the launcher
  int32_t imperialUnits = 0;
  int32_t overlayGauges = 0;
  int32_t ingameMap = 0;
  int32_t ragdoll = 0;
  char defaultPlayerName[kPlayerNameBytes] = {};
  int32_t camera = 0;
  int32_t hud = 0;
  int32_t gender = 0;
  int32_t showBonus = 0;
  int32_t showTutorials = 0;
  int32_t alphaBlend = 0;
  int32_t sunFlare = 0;
  int32_t textureQuality = 0;
  int32_t trackDetail = 0;
  int32_t motionBlurIngame = 0;
  int32_t brightness = 0;
  int32_t visibility = 0;
  int32_t musicVolume = 0;  // interface and in-game music share it
  int32_t sfxVolume = 0;    // interface and in-game effects share it
  int32_t dopplerEffects = 0;
  int32_t channelMode = 0;
  KCORE::ControlSettings* control = nullptr;

  // Every option's default (the control block's too, when one is attached).
  void SetDefaults();
  bool Load(const char* optionsFile);
  bool Save(const char* optionsFile) const;

  // The process's record.
  static GameSettings& Get();
};

enum class SettingType : int32_t { Integer = 0, Boolean = 1, Float = 2, Text = 3 };

struct SettingsDescriptor {
  const char* category;
  const char* name;
  void* value;
  SettingType type;
  float minimum;
  float maximum;
  size_t textBytes;  // the text buffer's size, terminator included
};

// The rows over the process's record, ending with an all-null row. The
// control rows point into the record's control block: attach it first.
const SettingsDescriptor* GetSettingsDescriptors();

// Copies `text` into a buffer of `bytes` bytes, cut short where needed at the
// start of a UTF-8 character so that no character is split and the
// terminator always fits.
void CopySettingText(char* buffer, size_t bytes, const char* text, size_t length);

// Stores a script value into a row: integers are clamped to the row's range
// and truncated toward zero, booleans are "not 0", floats are clamped; a value
// that is not a number counts as 0 (NaN too).
void StoreSettingNumber(const SettingsDescriptor& row, double value);

}  // namespace KSCRIPT
