#include "GameRegistration.h"

#include "kengine/component/IfChoice.h"
#include "kgame/car/component/Car.h"
#include "kgame/car/component/CarForces.h"
#include "kgame/car/component/CarStatus.h"
#include "kgame/car/control/CarControllers.h"
#include "kgame/car/upgrade/CarUpgradeDatabaseComponent.h"
#include "kgame/deform/SoftBodyDeformManager.h"
#include "kgame/render/Visualizer.h"
#include "kgame/reset/ResetRegistration.h"
#include "kvisual/objectproperty/ObjectPropertyManager.h"

void RegisterGameStates(KENGINE::StateFactoryMap& /*factory*/) {
  // The engine's creators ("GameEngineState", the default, initial and final
  // states) are given by the client itself. The game's states go here in
  // the order the game flow registers them, starting with
  // "InitialLoadingState", as they are built.
}

void RegisterGameChoices(KENGINE::ChoiceFactoryMap& factory) {
  // "DevChoice", "DemoChoice", "TestChoice" and "PlatformChoice" come before
  // these and "IngamePrivilegeChoice" after them once they are built.
  factory.Register<KCORE::IfChoice>("IfChoice");
  factory.Register<KCORE::StaticChoice>("StaticChoice");
}

void RegisterGameComponents(KENGINE::ComponentFactory& factory) {
  // Developer-menu items and the game's components are added here as they
  // are built, each under its class name without namespace.
  factory.Register<KVISUAL::ObjectPropertyManager>(KVISUAL::ObjectPropertyManager::kClassName);
  factory.Register<KGAME::SoftBodyDeformManager>(KGAME::SoftBodyDeformManager::kClassName);
  factory.Register<KGAME::Visualizer>(KGAME::Visualizer::kClassName);
  factory.Register<KGAME::CarUpgradeDatabaseComponent>(KGAME::CarUpgradeDatabaseComponent::kClassName);
  factory.Register<KGAME::Car>(KGAME::Car::kClassName);
  factory.Register<KGAME::CarForces>(KGAME::CarForces::kClassName);
  factory.Register<KGAME::CarStatus>(KGAME::CarStatus::kClassName);
  // The controllers, the player's control filters and the test driver.
  KGAME::RegisterCarControllers(factory);
  // A car's health, reset, placement and launch; the server's twins.
  KGAME::RegisterResetComponents(factory);
}
