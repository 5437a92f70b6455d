#pragma once
// The one place where the game's classes are registered by name. Each list
// grows as the classes it names are built.

#include "kengine/engine/GameClientServerBase.h"
#include "kengine/component/GameComponent.h"

// The names the game registers, in registration order.
constexpr int kGameStateClassCount = 29;
constexpr int kGameChoiceClassCount = 7;
extern const char* const kGameStateClassNames[kGameStateClassCount];
extern const char* const kGameChoiceClassNames[kGameChoiceClassCount];

// The game's state classes, under the names the game-flow file uses.
void RegisterGameStates(KENGINE::StateFactoryMap& factory);
// The game's choice classes; the choice factory has no default creator.
void RegisterGameChoices(KENGINE::ChoiceFactoryMap& factory);
// The game's component classes, developer-menu items among them.
void RegisterGameComponents(KENGINE::ComponentFactory& factory);
