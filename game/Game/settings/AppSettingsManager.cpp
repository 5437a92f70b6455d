#include "settings/AppSettingsManager.h"

#include <algorithm>

namespace {

LauncherQualityChoices g_appLauncherChoices;
bool g_appLauncherChoicesSet = false;

}  // namespace

void AppSettingsManager::SetLauncherChoices(const LauncherQualityChoices& choices) {
  g_appLauncherChoices = choices;
  g_appLauncherChoicesSet = true;
}

void AppSettingsManager::ClearLauncherChoices() { g_appLauncherChoicesSet = false; }

const LauncherQualityChoices* AppSettingsManager::GetLauncherChoices() {
  return g_appLauncherChoicesSet ? &g_appLauncherChoices : nullptr;
}

void AppSettingsManager::Init() {
  SettingsManager::Init();
  const LauncherQualityChoices* choices = GetLauncherChoices();
  if (!choices) return;
  // The record's values are in range (the launcher replaced impossible
  // ones); clamped all the same, as readers index tables by them.
  if (shadowQuality_.IsBound()) shadowQuality_.Set(std::clamp(choices->shadowQuality, 0, 2));
  if (useDynamicReflections_.IsBound()) useDynamicReflections_.Set(choices->dynamicReflections != 0);
  if (antialiasingQuality_.IsBound()) antialiasingQuality_.Set(std::clamp(choices->antialiasing, 0, 1));
}
