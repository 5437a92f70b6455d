#pragma once
// The AI's component classes, registered under their class names.

#include "kengine/component/GameComponent.h"

namespace KAI {

void RegisterAIComponents(KENGINE::ComponentFactory& factory);

}  // namespace KAI
