/*
 * Gathers what boost effects need for one car: the car, its boost and the viewport manager, all
 * looked up in Init, with GetViewport picking the viewport by the stored index.
 */
#include "kgame/boost/BoostEffects.h"

#include "kcore/property/Property.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/boost/CarBoost.h"
#include "kgame/car/component/Car.h"
#include "kgame/viewport/Viewport.h"

namespace KGAME {

using KCORE::PropertyPath;

BoostEffects::BoostEffects(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                           const PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

void BoostEffects::Init() {
  ClientComponent::Init();
  viewports_ = ResolveComponentSetting<ViewportManager>(*this, "ViewportManager");
  // A temporary handle reads the index once; later changes of the property are not followed.
  const KCORE::Property<int> index(GetFullPath() + PropertyPath("ViewportIndex"), 0);
  viewportIndex_ = index.IsBound() ? index.Get() : 0;
  if (KENGINE::GameClientServerBase* owner = GetOwner()) {
    car_ = dynamic_cast<Car*>(owner->GetComponent(GetParentPath()));
    boost_ = dynamic_cast<CarBoost*>(owner->GetComponent(GetParentPath() + PropertyPath("Boost")));
  }
}

Viewport* BoostEffects::GetViewport() const {
  // Null until a viewport manager was found, so callers must test the result.
  return viewports_ ? viewports_->GetViewportByIndex(viewportIndex_) : nullptr;
}

}  // namespace KGAME
