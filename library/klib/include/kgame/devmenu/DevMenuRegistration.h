#pragma once
// The developer menu's classes in a component factory, each under its class
// name: the menu's templates name them, and no load rule adds them.

#include <cstddef>

#include "kengine/component/GameComponent.h"

namespace KGAME {

constexpr std::size_t kDevMenuClassCount = 19;
// In registration order.
extern const char* const kDevMenuClassNames[kDevMenuClassCount];

// Registers every class of the list; a name already registered keeps its
// creator.
void RegisterDevMenuClasses(KENGINE::ComponentFactory& factory);

}  // namespace KGAME
