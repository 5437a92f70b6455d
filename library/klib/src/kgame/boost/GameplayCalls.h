#pragma once
// The boost, slipstream, score and collectable components make and check
// their remote calls as the damage server components do.

#include "../damage/DamageCalls.h"

namespace KGAME {
namespace GameplayCalls = DamageCalls;
}  // namespace KGAME
