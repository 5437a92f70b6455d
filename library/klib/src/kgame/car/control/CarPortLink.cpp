#include "kgame/car/control/CarPortLink.h"

#include "kengine/component/GameComponent.h"

namespace KGAME {

std::unique_ptr<CarControlPort> MakeCarPort(KENGINE::GameComponent*) { return nullptr; }

}  // namespace KGAME
