#include "GameRegistration.h"

#include <string>

#include "EventSettings.h"
#include "Game.h"

#include "flow/Choices.h"
#include "flow/LoadingStates.h"
#include "flow/MenuStandIns.h"
#include "menu/MenuRegistration.h"
#include "menu/MenuPostRace.h"
#include "menu/MenuResults.h"
#include "kgame/menu/MenuOptions.h"
#include "frontend/FrontEndStates.h"
#include "global/GameTriggerSystem.h"
#include "global/InitialLoadingState.h"
#include "kai/game/AIRegistration.h"
#include "kengine/component/IfChoice.h"
#include "kengine/sync/ResetComponents.h"
#include "kgame/car/component/Car.h"
#include "kgame/car/component/CarForces.h"
#include "kgame/car/component/CarStatus.h"
#include "kgame/hud/FlashHudComponent.h"
#include "kgame/minimap/Minimap2.h"
#include "kgame/hud/HudAdapters.h"
#include "kgame/hud/HudView.h"
#include "kgame/car/control/CarControllers.h"
#include "kgame/car/upgrade/CarUpgradeDatabaseComponent.h"
#include "kgame/carfx/CarEffectState.h"
#include "kgame/carfx/CarEffects.h"
#include "kgame/carfx/PostprocessTracker.h"
#include "kgame/carfx/TireEffect.h"
#include "kgame/deform/SoftBodyDeformManager.h"
#include "kgame/devmenu/DevMenuRegistration.h"
#include "kgame/traffic/TrafficManager.h"
#include "kgame/render/Visualizer.h"
#include "kgame/skins/CarSkinReload.h"
#include "kgame/network/CarKeyframerComponents.h"
#include "knet/delta/DeltaComponents.h"
#include "kgame/reset/ResetRegistration.h"
#include "race/RaceStates.h"
#include "kvisual/objectproperty/ObjectPropertyManager.h"
#include "kvisual/trigger/ClientTrigger.h"

const char* const kGameStateClassNames[kGameStateClassCount] = {
    "InitialLoadingState", "GameLoadingState", "MenuLoadingState", "GameResetState", "DeinitState",
    "DeinitMenuState",     "DevMenuState",     "TestState",        "IntroVideoTestState", "CareerTestState",
    "TitleScreenState",    "MainMenuState",    "EventState",       "IntroVideoState", "ProfileState",
    "GarageState",         "MultiplayerState", "LobbyState",       "AdvancedEditorTitleMenuState", "IngameState",
    "SynchronizationState", "PreRaceState",    "PauseState",       "InRaceSubState", "PostRaceState",
    "RaceResultsState",    "ResetState",       "WaitForOthersState", "AdvancedModeState"};

const char* const kGameChoiceClassNames[kGameChoiceClassCount] = {
    "DevChoice", "DemoChoice", "TestChoice", "PlatformChoice", "IfChoice", "StaticChoice", "IngamePrivilegeChoice"};

void RegisterGameStates(KENGINE::StateFactoryMap& factory) {
  // The engine's creators ("GameEngineState", the default, initial and final
  // states) are given by the client itself. One line per name, in the
  // order of kGameStateClassNames.
  factory.Register<InitialLoadingState>("InitialLoadingState");
  factory.Register<GameLoadingState>("GameLoadingState");
  factory.Register<MenuLoadingState>("MenuLoadingState");
  factory.Register<GameResetState>("GameResetState");
  factory.Register<DeinitState>("DeinitState");
  factory.Register<DeinitMenuState>("DeinitMenuState");
  factory.Register<DisabledState>("DevMenuState");
  factory.Register<DisabledState>("TestState");
  factory.Register<DisabledState>("IntroVideoTestState");
  factory.Register<DisabledState>("CareerTestState");
  factory.Register<TitleScreenState>("TitleScreenState");
  factory.Register<MainMenuState>("MainMenuState");
  factory.Register<EventState>("EventState");
  factory.Register<IntroVideoState>("IntroVideoState");
  factory.Register<ProfileState>("ProfileState");
  factory.Register<GarageState>("GarageState");
  factory.Register<MultiplayerState>("MultiplayerState");
  factory.Register<LobbyState>("LobbyState");
  factory.Register<AdvancedEditorTitleMenuState>("AdvancedEditorTitleMenuState");
  factory.Register<IngameState>("IngameState");
  factory.Register<SynchronizationState>("SynchronizationState");
  factory.Register<PreRaceState>("PreRaceState");
  factory.Register<PauseState>("PauseState");
  factory.Register<InRaceSubState>("InRaceSubState");
  factory.Register<PostRaceState>("PostRaceState");
  factory.Register<RaceResultsState>("RaceResultsState");
  factory.Register<KENGINE::ResetState>("ResetState");
  factory.Register<WaitForOthersState>("WaitForOthersState");
  factory.Register<AdvancedModeState>("AdvancedModeState");
}

void RegisterGameChoices(KENGINE::ChoiceFactoryMap& factory) {
  factory.Register<DevChoice>("DevChoice");
  factory.Register<DemoChoice>("DemoChoice");
  factory.Register<TestChoice>("TestChoice");
  factory.Register<PlatformChoice>("PlatformChoice");
  factory.Register<KCORE::IfChoice>("IfChoice");
  factory.Register<KCORE::StaticChoice>("StaticChoice");
  factory.Register<IngamePrivilegeChoice>("IngamePrivilegeChoice");
}

void RegisterGameComponents(KENGINE::ComponentFactory& factory) {
  // Developer-menu items and the game's components are added here as they
  // are built, each under its class name without namespace.
  factory.Register<KVISUAL::ObjectPropertyManager>(KVISUAL::ObjectPropertyManager::kClassName);
  factory.Register<KGAME::SoftBodyDeformManager>(KGAME::SoftBodyDeformManager::kClassName);
  factory.Register<KGAME::TrafficManager>(KGAME::TrafficManager::kClassName);
  factory.Register<KGAME::Visualizer>(KGAME::Visualizer::kClassName);
  factory.Register<KGAME::CarUpgradeDatabaseComponent>(KGAME::CarUpgradeDatabaseComponent::kClassName);
  factory.Register<KGAME::Car>(KGAME::Car::kClassName);
  factory.Register<KGAME::CarForces>(KGAME::CarForces::kClassName);
  factory.Register<KGAME::CarStatus>(KGAME::CarStatus::kClassName);
  factory.Register<KGAME::RpmMeter>(KGAME::RpmMeter::kClassName);
  // The minimap beneath the HUD (placed only where the race is drawn).
  factory.Register<KGAME::Minimap2>(KGAME::Minimap2::kClassName);
  factory.Register<KGAME::HudView>(KGAME::HudView::kClassName);
  // The HUD names each car's player as the results do: by the race's
  // player entry of that car.
  KGAME::SetHudDriverNameSource([](KENGINE::GameClientServerBase* owner, int carIndex) {
    const auto* game = dynamic_cast<const Game*>(owner);
    const EventSettings* settings = game ? game->GetEventSettings() : nullptr;
    if (!settings) return std::string();
    const KCORE::PropertyPath carPath(("Cars.Car" + std::to_string(carIndex)).c_str());
    for (const PlayerEventSettings* player : settings->GetPlayers()) {
      if (player && player->GetCarPath() == carPath) return std::string(player->GetDriverName().c_str());
    }
    return std::string();
  });
  // The controllers, the player's control filters and the test driver.
  KGAME::RegisterCarControllers(factory);
  // A car's health, reset, placement and launch; the server's twins.
  KGAME::RegisterResetComponents(factory);
  // The menus: the race's options, post-race and results screens first (a
  // name keeps its first class), then the view, the master menus and the
  // other screens, and the stand-ins for what they do not have yet.
  factory.Register<KGAME::MenuOptions>(KGAME::MenuOptions::kClassName);
  factory.Register<MenuPostRace>(MenuPostRace::kClassName);
  factory.Register<MenuResults>(MenuResults::kClassName);
  RegisterMenuComponents(factory);
  RegisterMenuStandIns(factory);
  // The trigger system ("Trigger.TriggerSystem") and the per-game trigger update.
  // The game's own first: it adds the effect types that follow the cars.
  RegisterGameTriggerSystem(factory);
  KVISUAL::RegisterTriggerComponents(factory);
  // The AI drivers: observers, game-level AI and the AIv1 driver.
  KAI::RegisterAIComponents(factory);
  // A car's effects, its tires' effects, the boost's screen look and the
  // skin reload.
  factory.Register<KGAME::CarEffectState>(KGAME::CarEffectState::kClassName);
  factory.Register<KGAME::CarEffects>(KGAME::CarEffects::kClassName);
  factory.Register<KGAME::TireEffect>(KGAME::TireEffect::kClassName);
  factory.Register<KGAME::PostprocessTracker>(KGAME::PostprocessTracker::kClassName);
  factory.Register<KGAME::CarSkinReload>(KGAME::CarSkinReload::kClassName);
  // A network game's delta channels and the car key framers on them.
  factory.Register<NETWORK::DeltaCompressedNetworkObjectsComponent>(
      NETWORK::DeltaCompressedNetworkObjectsComponent::kClassName);
  factory.Register<NETWORK::DeltaEndpointLocalComponent>(NETWORK::DeltaEndpointLocalComponent::kClassName);
  factory.Register<NETWORK::DeltaEndpointRemoteComponent>(NETWORK::DeltaEndpointRemoteComponent::kClassName);
  factory.Register<KGAME::DeltaFactory>(KGAME::DeltaFactory::kClassName);
  factory.Register<KGAME::LocalCarKeyframerNet>(KGAME::LocalCarKeyframerNet::kClassName);
  factory.Register<KGAME::RemoteCarKeyframerNet>(KGAME::RemoteCarKeyframerNet::kClassName);
  // The developer menu's pages, entries and controllers, named by its templates.
  KGAME::RegisterDevMenuClasses(factory);
}
