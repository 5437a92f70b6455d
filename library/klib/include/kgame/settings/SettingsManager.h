#pragma once
// The graphics quality choices other components read at load time, published
// under the component's path ("Client.SettingsManager"): the shadow quality,
// whether dynamic reflections are used, and the antialiasing quality. The
// component itself is passive; the application's settings component fills
// the values from the launcher's record.

#include "kcore/property/Property.h"
#include "kengine/component/GameComponent.h"

namespace KGAME {

class SettingsManager : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "SettingsManager";
  static constexpr int kDefaultShadowQuality = 1;
  static constexpr bool kDefaultDynamicReflections = true;
  static constexpr int kDefaultAntialiasingQuality = 1;

  // Gets or creates the three properties; only a property made here takes its
  // default, so a value from a database or the template stays.
  SettingsManager(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                  const KCORE::PropertyPath& name);
  ~SettingsManager() override;

  int GetShadowQuality() const { return shadowQuality_.GetOr(kDefaultShadowQuality); }
  bool UsesDynamicReflections() const { return useDynamicReflections_.GetOr(kDefaultDynamicReflections); }
  int GetAntialiasingQuality() const { return antialiasingQuality_.GetOr(kDefaultAntialiasingQuality); }

 protected:
  KCORE::Property<int> shadowQuality_;
  KCORE::Property<bool> useDynamicReflections_;
  KCORE::Property<int> antialiasingQuality_;
};

}  // namespace KGAME
