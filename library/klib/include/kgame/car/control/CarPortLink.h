#pragma once
// The controllers' view of the car component: an adapter answering
// CarControlPort for the component at the car's path.

#include <memory>

#include "kgame/car/control/CarControlPort.h"

namespace KENGINE {
class GameComponent;
}

namespace KGAME {

// Null when the component is not a car.
std::unique_ptr<CarControlPort> MakeCarPort(KENGINE::GameComponent* car);

}  // namespace KGAME
