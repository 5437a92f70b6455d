#pragma once
// An AI car's controller ("<car>.BaseController"): the base controller
// without a player's buttons. The AIv1 full controller writes its controls
// and the base writes them into the car every tick.

#include "kgame/car/control/CarControllers.h"

namespace KAI {

class AIController : public KGAME::BaseController {
 public:
  static constexpr const char* kClassName = "AIController";
  using KGAME::BaseController::BaseController;
};

}  // namespace KAI
