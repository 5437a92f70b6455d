/*
 * Builds a menu page with a toggle for each weather found in the property pool, and applies the
 * weather whose toggle is switched on. The page's constructor creates one component entry per
 * weather for the component loader. The weather in force is a path held in a single pool property:
 * applying a weather writes it, and the toggles compare themselves with it at the start of a
 * frame, so they agree without knowing each other.
 */
#include "kgame/devmenu/DevMenuWeather.h"

#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/component/ComponentAdder.h"
#include "kengine/component/ComponentLoader.h"
#include "kgame/devmenu/WeatherAnimationComponent.h"
#include "kgame/level/Level.h"
#include "kvisual/environment/Environment.h"

namespace KGAME {

using KCORE::PropertyPath;

void ApplyDevMenuWeather(const PropertyPath& weatherPath) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (!pool || weatherPath.GetPartCount() == 0) return;
  // The choice is recorded even when there is no level or no table under the path; only reading
  // the settings into the environment depends on those.
  pool->SetValue<PropertyPath>(PropertyPath(WeatherAnimationComponent::kWeatherPathProperty), weatherPath);
  Level* level = Level::GetCurrent();
  KVISUAL::Environment* environment = level ? level->GetEnvironment() : nullptr;
  if (environment && pool->FindTable(weatherPath)) environment->ReadSettings(weatherPath.ToString().c_str());
}

// ---- AnimateWeatherDebug ----------------------------------------------------

AnimateWeatherDebug::AnimateWeatherDebug(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                                         const PropertyPath& name)
    : DevMenu(owner, parentPath, name) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const KCORE::PropertyBlockTable* weathers = pool ? pool->FindTable(PropertyPath(kWeatherRoot)) : nullptr;
  if (!weathers) return;
  KENGINE::ComponentLoader* loader = KENGINE::ComponentLoader::GetCurrent();
  for (const KCORE::PropertyBlockTable* weather : weathers->GetTables()) {
    // The weather's last path part becomes the entry's name. WeatherDevMenuItem takes that part
    // from its own full path and rebuilds the weather's path under kWeatherRoot, so the two must
    // stay in step.
    const PropertyPath entry = GetFullPath() + PropertyPath(weather->GetPath().GetLastPartName().c_str());
    KCORE::PropertyBlock<KCORE::String>* block = pool->Create<KCORE::String>(
        entry + PropertyPath(KENGINE::kComponentEntryName), KCORE::String(WeatherDevMenuItem::kClassName), nullptr, 0);
    if (!block) continue;
    // The loader creating this page finds the entry under its base path.
    if (loader) loader->Add(block);
    // The block is released only after the loader has been given it.
    block->Release();
    entries_.PushBack(entry);
  }
}

// ---- WeatherDevMenuItem -----------------------------------------------------

WeatherDevMenuItem::WeatherDevMenuItem(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                                       const PropertyPath& name)
    : DevMenuItemToggle(owner, parentPath, name, false),
      weatherName_(GetFullPath().GetLastPartName()),
      weatherPath_(PropertyPath(AnimateWeatherDebug::kWeatherRoot) + PropertyPath(weatherName_.c_str())) {}

void WeatherDevMenuItem::Init() {
  DevMenuItemToggle::Init();
  SetUpdateMask(KENGINE::HookBits::BeginFrame);
}

// Without a pool or a stored path no weather counts as current, and the toggles go off.
bool WeatherDevMenuItem::IsCurrentWeather() const {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const PropertyPath* current =
      pool ? pool->GetValuePtr<PropertyPath>(PropertyPath(WeatherAnimationComponent::kWeatherPathProperty)) : nullptr;
  return current && *current == weatherPath_;
}

// The toggle shows the pool's state rather than its own last click, so picking another weather
// turns this one off at its next frame start.
void WeatherDevMenuItem::BeginFrame(const KENGINE::FrameRecord&) { SetEnabled(IsCurrentWeather()); }

void WeatherDevMenuItem::OnEnable() {
  // A weather already in force is left alone, which spares reading its settings into the
  // environment again.
  if (!IsCurrentWeather()) ApplyDevMenuWeather(weatherPath_);
}

}  // namespace KGAME
