#pragma once
// The application's settings component ("Client.SettingsManager"): fills the
// quality choices of KGAME::SettingsManager from the launcher's record when
// it is initialised.

#include "kgame/settings/SettingsManager.h"

// The launcher's quality choices as the application hands them over.
struct LauncherQualityChoices {
  int shadowQuality = 0;       // 0 to 2
  int dynamicReflections = 0;  // 0 or 1
  int antialiasing = 0;        // 0 or 1
};

class AppSettingsManager : public KGAME::SettingsManager {
 public:
  static constexpr const char* kClassName = "AppSettingsManager";
  using SettingsManager::SettingsManager;

  // Writes the launcher's choices into the three properties, marking each
  // changed; without them (no launcher ran) the properties keep their values.
  void Init() override;

  // Set by the application once the launcher is done; cleared with null.
  static void SetLauncherChoices(const LauncherQualityChoices& choices);
  static void ClearLauncherChoices();
  static const LauncherQualityChoices* GetLauncherChoices();
};
