/*
 * Binds three graphics settings as properties directly below the component's own path, each with
 * its default.
 */
#include "kgame/settings/SettingsManager.h"

namespace KGAME {

SettingsManager::SettingsManager(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                 const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  // The full path comes from the base class, so the base must be constructed before these binds.
  const KCORE::PropertyPath& path = GetFullPath();
  shadowQuality_.Bind(path + KCORE::PropertyPath("ShadowQuality"), kDefaultShadowQuality);
  useDynamicReflections_.Bind(path + KCORE::PropertyPath("UseDynamicReflections"), kDefaultDynamicReflections);
  antialiasingQuality_.Bind(path + KCORE::PropertyPath("AntialiasingQuality"), kDefaultAntialiasingQuality);
}

SettingsManager::~SettingsManager() = default;

}  // namespace KGAME
