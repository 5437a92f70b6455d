/*
 * Enters the component classes for car health, resets, respawns and volume triggering in the
 * factory it is given, client and server classes alike. Each class goes in under the kClassName it
 * declares itself, so a renamed class needs no change here, while a new one needs its own call.
 */
#include "kgame/reset/ResetRegistration.h"

#include "kgame/reset/AutoReset.h"
#include "kgame/reset/CarLife.h"
#include "kgame/reset/CarResetPlacers.h"
#include "kgame/reset/CustomCollision.h"
#include "kgame/reset/ServerCarLife.h"
#include "kgame/reset/VolumeTriggerer.h"

namespace KGAME {

// The template argument and the name on a line must belong to the same class, or the factory would
// tie one class's name to another's type.
void RegisterResetComponents(KENGINE::ComponentFactory& factory) {
  factory.Register<CarHealth>(CarHealth::kClassName);
  factory.Register<CarReset>(CarReset::kClassName);
  factory.Register<EnvironmentWreck>(EnvironmentWreck::kClassName);
  factory.Register<CameraTargetWreckable>(CameraTargetWreckable::kClassName);
  factory.Register<AutoReset>(AutoReset::kClassName);
  factory.Register<CustomCollision>(CustomCollision::kClassName);
  factory.Register<CarVolumeTriggererObject>(CarVolumeTriggererObject::kClassName);
  factory.Register<CarResetOnSector>(CarResetOnSector::kClassName);
  factory.Register<CarResetBehindFragger>(CarResetBehindFragger::kClassName);
  factory.Register<CarResetOnStartingGrid>(CarResetOnStartingGrid::kClassName);
  factory.Register<CarResetOnResetPoint>(CarResetOnResetPoint::kClassName);
  factory.Register<CarResetOnNextSector>(CarResetOnNextSector::kClassName);
  factory.Register<CarLauncher>(CarLauncher::kClassName);
  factory.Register<ServerCarHealth>(ServerCarHealth::kClassName);
  factory.Register<ServerCarReset>(ServerCarReset::kClassName);
  factory.Register<ServerCarRespawn>(ServerCarRespawn::kClassName);
}

}  // namespace KGAME
