#pragma once
// The classes of a car's health, reset, placement and launch, registered
// under their class names.

#include "kengine/component/GameComponent.h"

namespace KGAME {

void RegisterResetComponents(KENGINE::ComponentFactory& factory);

}  // namespace KGAME
