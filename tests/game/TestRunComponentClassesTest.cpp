// The registered component classes: the table of every name the client's
// load rules register, each either a class built by now (registered lazily
// through its adder under its exact name, creating the class of that name)
// or still to come (listed as pending and in no factory yet).

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Game.h"
#include "GameRegistration.h"
#include "kengine/EngineTestSupport.h"
#include "kengine/component/ComponentAdder.h"
#include "kengine/component/ComponentLoader.h"
#include "kcore/property/PropertyList.h"
#include "kvisual/particle/ParticlesComponent.h"
#include "GameSpecificSheet.h"
#include "flow/MenuStandIns.h"
#include "kengine/flash/FlashViewComponent.h"
#include "kgame/menu/MenuTitleScreen.h"
#include "menu/MenuPause.h"
#include "menu/MenuPreRace.h"
#include "kgame/menu/MenuOptions.h"
#include "menu/MenuPostRace.h"
#include "menu/MenuResults.h"
#include "kai/behaviour/AIBehaviours.h"
#include "kgame/award/AirTricksComponent.h"
#include "kgame/actioncam/ActionCameraDetector.h"
#include "kgame/award/Awards.h"
#include "kgame/music/InGameAudioState.h"
#include "kgame/music/InGameMusic.h"
#include "kgame/award/PlayerStatistics.h"
#include "kgame/damage/FragTracker.h"
#include "kgame/boost/BoostEffects.h"
#include "kgame/damage/DamageTracker.h"
#include "kgame/damage/PlayerTrackers.h"
#include "kgame/reset/ResetObjectTracker.h"
#include "kgame/reset/VolumeTriggerer.h"
#include "kgame/score/RaceScore.h"
#include "kai/derby/AIv1DerbyComponents.h"
#include "kai/driver/AIControlsHuman.h"
#include "kai/driver/AIController.h"
#include "kai/driver/AIv1Components.h"
#include "kai/driver/AIv1Profile.h"
#include "kai/game/AIAltRoute.h"
#include "kai/game/AIInterface.h"
#include "kai/game/AIOverrides.h"
#include "kai/game/AIParentChild.h"
#include "kai/game/IndividualAI.h"
#include "kai/observe/AICarObservers.h"
#include "kai/observe/AIGetters.h"
#include "kai/observe/AIRaceObservers.h"
#include "kengine/components/Integrator.h"
#include "kengine/engine/TimeControl.h"
#include "kengine/sync/ResetComponents.h"
#include "kengine/sync/SynchronizationPoints.h"
#include "kgame/boost/CarBoost.h"
#include "kgame/democam/DemoCameraController.h"
#include "kgame/democam/ObjectShooter.h"
#include "kgame/editor/EditorContentLoader.h"
#include "kgame/editor/ObjectGrabber.h"
#include "kgame/boost/CarManagers.h"
#include "kgame/boost/DrivingStyle.h"
#include "kgame/boost/GameplayTableLoader.h"
#include "kgame/career/Challenges.h"
#include "kgame/camera/CameraUpdate.h"
#include "kgame/freecam/PauseCameraControllers.h"
#include "kvisual/trigger/TimeControlCurve.h"
#include "kgame/viewport/CameraInitialize.h"
#include "kgame/viewport/Viewport.h"
#include "kgame/car/component/Car.h"
#include "kgame/car/component/CarForces.h"
#include "kgame/car/component/CarStatus.h"
#include "kgame/car/control/CarControlController.h"
#include "kgame/car/control/CarControllers.h"
#include "kgame/carfx/CarEffectState.h"
#include "kgame/carfx/CarEffects.h"
#include "kgame/carfx/PostprocessTracker.h"
#include "kgame/carfx/TireEffect.h"
#include "kgame/skins/CarSkinReload.h"
#include "kgame/damage/PlayerHitpointDamage.h"
#include "kgame/damage/PlayerMomentumTracker.h"
#include "kgame/deform/SoftBodyDeformManager.h"
#include "kgame/hud/FlashHudComponent.h"
#include "kgame/hud/HudView.h"
#include "kgame/level/Track.h"
#include "kgame/minimap/Minimap2.h"
#include "kgame/network/CarKeyframerComponents.h"
#include "knet/delta/DeltaComponents.h"
#include "kgame/race/grid/RaceStateHelper.h"
#include "kgame/race/markers/RouteMarkers.h"
#include "kgame/race/markers/WrongWayTracker.h"
#include "kgame/race/results/MultiplayerResultsTracker.h"
#include "kgame/race/results/ResultsTracker.h"
#include "kgame/race/rules/DerbyRules.h"
#include "kgame/race/standing/RacePositionTracker.h"
#include "kgame/race/state/GameRules.h"
#include "kgame/race/state/RaceStatus.h"
#include "kgame/race/timedtest/TimedTests.h"
#include "kgame/render/Visualizer.h"
#include "kgame/reset/AutoReset.h"
#include "kgame/reset/CarLife.h"
#include "kgame/reset/CarResetPlacers.h"
#include "kgame/reset/CustomCollision.h"
#include "kgame/reset/VolumeTriggerer.h"
#include "kgame/score/Collectables.h"
#include "kgame/score/RaceScore.h"
#include "kgame/audio/AudioCulling.h"
#include "kgame/audio/CarSounds.h"
#include "kgame/audio/RaceSounds.h"
#include "kgame/track/SectorStatus.h"
#include "kgame/traffic/TrafficManager.h"
#include "kvisual/objectproperty/ObjectPropertyManager.h"
#include "kvisual/prefab/PrefabManager.h"
#include "kvisual/trigger/ClientTrigger.h"

namespace {

// Pairs each component name with hooks for its C++ class and runs those hooks against a component
// factory. TestRunClass fills an entry's hooks from its template argument, TestRunClassTable holds
// the entries, and the tests all walk that one shared table. The first test looks only at the
// names; the fixture tests also need a live Game, which they pass on when components are created.
// The add hook decides the path: an entry that has it is registered, created and type checked in a
// factory of its own, while one without it is checked against what RegisterGameComponents puts in
// a factory.
struct TestRunClassEntry {
  // Held as a bare pointer and never copied, so it has to outlive the table; the string literals
  // used there do. The same text is the key for factory lookups, which makes its spelling and case
  // significant.
  const char* name = nullptr;
  // Null for a class still to come.
  const char* (*className)() = nullptr;
  // Doubles as the mark of a built class: both fixture tests branch on whether it is null. It must
  // therefore be set together with className and isClass, which are called without a null check of
  // their own once add is found set.
  void (*add)(KENGINE::ComponentAdder& adder, const KCORE::PropertyPath& path) = nullptr;
  // Tells whether a component handed over as the base type really is the entry's class. It gives
  // false for a null component, because a dynamic_cast of null yields null.
  bool (*isClass)(const KENGINE::GameComponent* component) = nullptr;
  // Registered by name with a recording stand-in until its subsystem exists.
  bool standIn = false;
  // Left non-explicit so that a bare string literal can stand as an element of the table's
  // initializer list. Such an entry keeps its three hooks null and so counts as not built.
  TestRunClassEntry(const char* n) : name(n) {}
  // Has to be spelled out because declaring the constructor above suppresses the implicit default
  // one, and TestRunClass starts from an empty entry.
  TestRunClassEntry() = default;
};

// Builds the entry of a built class. T appears only inside the three lambdas, so entries for
// unrelated classes share one plain struct type and fit in one vector. The name is passed
// separately since it can differ from the C++ identifier: KGAME::HudView is listed as "HUDView"
// and KGAME::PlayerMomentumTracker as "MomentumTracker".
template <class T>
TestRunClassEntry TestRunClass(const char* name) {
  TestRunClassEntry entry;
  entry.name = name;
  // The lambdas capture nothing, which is what lets them convert to the plain function pointers of
  // the entry. Capturing name or any other local would stop this from compiling.
  entry.className = [] { return T::kClassName; };
  // The table's name is not handed to the adder here; only the type and the path are. An entry
  // whose name differs from the class's own would thus not be noticed at this point, which is why
  // the registration test compares className with name before it looks the creator up.
  entry.add = [](KENGINE::ComponentAdder& adder, const KCORE::PropertyPath& path) { adder.Add<T>(path); };
  // The cast also succeeds for a class derived from T, so this proves that the component is usable
  // as a T rather than that its dynamic type is exactly T.
  entry.isClass = [](const KENGINE::GameComponent* component) { return dynamic_cast<const T*>(component) != nullptr; };
  return entry;
}

// In the order of the table: by namespace, alphabetically within each.
const std::vector<TestRunClassEntry>& TestRunClassTable() {
  // Built on the first call and kept until the program ends, so the returned reference and the
  // entries stay valid across tests. Being const, it cannot carry changes from one test to the
  // next.
  static const std::vector<TestRunClassEntry> table = {
    TestRunClass<KAI::AIController>("AIController"),
    TestRunClass<KGAME::AirControl>("AirControl"),
    TestRunClass<KGAME::AirtimeAmount>("AirtimeAmount"),
    TestRunClass<KGAME::AirTricks>("AirTricks"),
    TestRunClass<KGAME::AudioCullingManager>("AudioCullingManager"),
    TestRunClass<KGAME::AutoReset>("AutoReset"),
    TestRunClass<KGAME::BaseController>("BaseController"),
    TestRunClass<KGAME::BoostEffects>("BoostEffects"),
    TestRunClass<KGAME::BoostManager>("BoostManager"),
    TestRunClass<KGAME::BoostSounds>("BoostSounds"),
    TestRunClass<KGAME::CameraTargetWreckable>("CameraTargetWreckable"),
    TestRunClass<KGAME::CameraUpdate>("CameraUpdate"),
    TestRunClass<KGAME::CameraVolumeTriggerObject>("CameraVolumeTriggerObject"),
    TestRunClass<KGAME::Car>("Car"),
    TestRunClass<KGAME::CarControlController>("CarControlController"),
    TestRunClass<KGAME::CarEffects>("CarEffects"),
    TestRunClass<KGAME::CarEffectState>("CarEffectState"),
    TestRunClass<KGAME::CarForces>("CarForces"),
    TestRunClass<KGAME::CarHealth>("CarHealth"),
    TestRunClass<KGAME::CarLauncher>("CarLauncher"),
    TestRunClass<KGAME::CarManager>("CarManager"),
    TestRunClass<KGAME::CarReset>("CarReset"),
    TestRunClass<KGAME::CarResetBehindFragger>("CarResetBehindFragger"),
    TestRunClass<KGAME::CarResetOnNextSector>("CarResetOnNextSector"),
    TestRunClass<KGAME::CarResetOnResetPoint>("CarResetOnResetPoint"),
    TestRunClass<KGAME::CarResetOnStartingGrid>("CarResetOnStartingGrid"),
    TestRunClass<KGAME::CarSkinReload>("CarSkinReload"),
    TestRunClass<KGAME::CarStatus>("CarStatus"),
    TestRunClass<KGAME::CarVolumeTriggererObject>("CarVolumeTriggererObject"),
    TestRunClass<KGAME::CollectableManager>("CollectableManager"),
    TestRunClass<KGAME::ConnectionStateManager>("ConnectionStateManager"),
    TestRunClass<KGAME::CountdownStarter>("CountdownStarter"),
    TestRunClass<KGAME::CustomCollision>("CustomCollision"),
    TestRunClass<KGAME::CutsceneProtection>("CutsceneProtection"),
    TestRunClass<KGAME::DamageTracker>("DamageTracker"),
    TestRunClass<KGAME::DerbyRules>("DerbyRules"),
    TestRunClass<KGAME::DerbySounds>("DerbySounds"),
    TestRunClass<KGAME::DistanceNitro>("DistanceNitro"),
    TestRunClass<KGAME::DriftingAmount>("DriftingAmount"),
    TestRunClass<KGAME::EditorContentLoader>("EditorContentLoader"),
    TestRunClass<KGAME::EngineSounds>("EngineSounds"),
    TestRunClass<KGAME::EngineSoundsAI>("EngineSoundsAI"),
    TestRunClass<KGAME::EnvironmentWreck>("EnvironmentWreck"),
    TestRunClass<KGAME::FlybySounds>("FlybySounds"),
    TestRunClass<KGAME::FragTracker>("FragTracker"),
    TestRunClass<KGAME::GameplayTableLoader>("GameplayTableLoader"),
    TestRunClass<KGAME::GameRules>("GameRules"),
    TestRunClass<KGAME::HitpointDamageRules>("HitpointDamageRules"),
    TestRunClass<KGAME::InGameAudio>("InGameAudio"),
    TestRunClass<KGAME::InGameMusic>("InGameMusic"),
    TestRunClass<KGAME::InitTester>("InitTester"),
    TestRunClass<KGAME::JumpHelperManager>("JumpHelperManager"),
    TestRunClass<KGAME::LocalCarKeyframerNet>("LocalCarKeyframerNet"),
    TestRunClass<KGAME::PlayerMomentumTracker>("MomentumTracker"),
    TestRunClass<KGAME::ObjectGrabber>("ObjectGrabber"),
    TestRunClass<KGAME::ObjectShooter>("ObjectShooter"),
    TestRunClass<KGAME::PlayerContactTracker>("PlayerContactTracker"),
    TestRunClass<KGAME::PlayerHitpointDamage>("PlayerHitpointDamage"),
    TestRunClass<KGAME::PlayerMenuStatisticsTracker>("PlayerMenuStatisticsTracker"),
    TestRunClass<KGAME::PlayerMotionTracker>("PlayerMotionTracker"),
    TestRunClass<KGAME::PlayerRaceScore>("PlayerRaceScore"),
    TestRunClass<KGAME::PlayerRaceStatus>("PlayerRaceStatus"),
    TestRunClass<KGAME::PlayerRivalTracker>("PlayerRivalTracker"),
    TestRunClass<KGAME::PlayerStatisticsTracker>("PlayerStatisticsTracker"),
    TestRunClass<KGAME::PlayerTeamInfo>("PlayerTeamInfo"),
    TestRunClass<KGAME::PlayerWrongWayTracker>("PlayerWrongWayTracker"),
    TestRunClass<KGAME::PostprocessTracker>("PostprocessTracker"),
    TestRunClass<KGAME::RacePositionTracker>("RacePositionTracker"),
    TestRunClass<KGAME::RaceRules>("RaceRules"),
    TestRunClass<KGAME::RacingSounds>("RacingSounds"),
    TestRunClass<KGAME::RageBoost>("RageBoost"),
    TestRunClass<KGAME::RemoteCarKeyframerNet>("RemoteCarKeyframerNet"),
    TestRunClass<KGAME::ResetObjectTracker>("ResetObjectTracker"),
    TestRunClass<KGAME::RouteMarkerManager>("RouteMarkerManager"),
    TestRunClass<KGAME::SectorStatus>("SectorStatus"),
    TestRunClass<KGAME::SlipstreamAmount>("SlipstreamAmount"),
    TestRunClass<KGAME::SlipstreamCatchup>("SlipstreamCatchup"),
    TestRunClass<KGAME::SoftBodyDeformManager>("SoftBodyDeformManager"),
    TestRunClass<KGAME::SurfaceSounds>("SurfaceSounds"),
    TestRunClass<KGAME::TimedCarHotload>("TimedCarHotload"),
    TestRunClass<KGAME::TimedExit>("TimedExit"),
    TestRunClass<KGAME::TimedHotload>("TimedHotload"),
    TestRunClass<KGAME::TimedReset>("TimedReset"),
    TestRunClass<KGAME::TimedTransition>("TimedTransition"),
    TestRunClass<KGAME::TireEffect>("TireEffect"),
    TestRunClass<KGAME::Track>("Track"),
    TestRunClass<KGAME::TrafficManager>("TrafficManager"),
    TestRunClass<KGAME::TrafficSounds>("TrafficSounds"),
    TestRunClass<KGAME::TwoWheelsHelper>("TwoWheelsHelper"),
    TestRunClass<KGAME::Viewport>("Viewport"),
    TestRunClass<KGAME::ViewportManager>("ViewportManager"),
    TestRunClass<KGAME::VisualDamageScale>("VisualDamageScale"),
    TestRunClass<KGAME::Visualizer>("Visualizer"),
    TestRunClass<KAI::AIAltRouteUsageGlobalManager>("AIAltRouteUsageGlobalManager"),
    TestRunClass<KAI::AICarObserver>("AICarObserver"),
    TestRunClass<KAI::AIChill>("AIChill"),
    TestRunClass<KAI::AIControlsHuman>("AIControlsHuman"),
    TestRunClass<KAI::AIDynamicObjectObserver>("AIDynamicObjectObserver"),
    TestRunClass<KAI::AIGameResultsObserver>("AIGameResultsObserver"),
    TestRunClass<KAI::AIGetterCarBodyVolume>("AIGetterCarBodyVolume"),
    TestRunClass<KAI::AIGetterCarHeading>("AIGetterCarHeading"),
    TestRunClass<KAI::AIGetterCarHealth>("AIGetterCarHealth"),
    TestRunClass<KAI::AIGetterCarMass>("AIGetterCarMass"),
    TestRunClass<KAI::AIGetterCarOrientation>("AIGetterCarOrientation"),
    TestRunClass<KAI::AIGetterCarPosition>("AIGetterCarPosition"),
    TestRunClass<KAI::AIGetterCarVelocity>("AIGetterCarVelocity"),
    TestRunClass<KAI::AIGetterWrecked>("AIGetterWrecked"),
    TestRunClass<KAI::AIHandicapApplier>("AIHandicapApplier"),
    TestRunClass<KAI::AIHandicapCollector>("AIHandicapCollector"),
    TestRunClass<KAI::AIObserverAIv1Sensor>("AIObserverAIv1Sensor"),
    TestRunClass<KAI::AIObserverCarHeading>("AIObserverCarHeading"),
    TestRunClass<KAI::AIObserverCarHealth>("AIObserverCarHealth"),
    TestRunClass<KAI::AIObserverCarSpeed>("AIObserverCarSpeed"),
    TestRunClass<KAI::AIObserverDistance>("AIObserverDistance"),
    TestRunClass<KAI::AIObserverPlayerRaceResults>("AIObserverPlayerRaceResults"),
    TestRunClass<KAI::AIObserverRaceDistance>("AIObserverRaceDistance"),
    TestRunClass<KAI::AIObserverTime>("AIObserverTime"),
    TestRunClass<KAI::AIObserverTrackDistance>("AIObserverTrackDistance"),
    TestRunClass<KAI::AITrackObserver>("AITrackObserver"),
    TestRunClass<KAI::AIv1FullController>("AIv1FullController"),
    TestRunClass<KAI::AIv1NavigationDerby>("AIv1NavigationDerby"),
    TestRunClass<KAI::AIv1NavigationRacing>("AIv1NavigationRacing"),
    TestRunClass<KAI::AIv1Profile>("AIv1Profile"),
    TestRunClass<KAI::AIv1StateDerby>("AIv1StateDerby"),
    TestRunClass<KAI::AIv1StateRacing>("AIv1StateRacing"),
    TestRunClass<KAI::PlayerInterface>("PlayerInterface"),
    TestRunClass<KENGINE::ClientResetComponent>("ClientResetComponent"),
    TestRunClass<KENGINE::ClientSynchronizationPoint>("ClientSynchronizationPoint"),
    TestRunClass<KENGINE::FlashViewComponent>("FlashViewComponent"),
    TestRunClass<KENGINE::Integrator>("Integrator"),
    TestRunClass<KENGINE::PauseComponent>("PauseComponent"),
    TestRunClass<KVISUAL::ObjectPropertyManager>("ObjectPropertyManager"),
    TestRunClass<KVISUAL::PrefabManager>("PrefabManager"),
    TestRunClass<KVISUAL::TimeControlCurveUpdater>("TimeControlCurveUpdater"),
    TestRunClass<NETWORK::DeltaCompressedNetworkObjectsComponent>("DeltaCompressedNetworkObjectsComponent"),
    TestRunClass<NETWORK::DeltaEndpointLocalComponent>("DeltaEndpointLocalComponent"),
    TestRunClass<NETWORK::DeltaEndpointRemoteComponent>("DeltaEndpointRemoteComponent"),
    TestRunClass<KAI::AIAggressivityNearPlayer>("AIAggressivityNearPlayer"),
    TestRunClass<KAI::AIAltRouteChooser>("AIAltRouteChooser"),
    TestRunClass<KAI::AIBoostUsage>("AIBoostUsage"),
    TestRunClass<KAI::AIInterface>("AIInterface"),
    TestRunClass<KAI::AIPropertyOverrider>("AIPropertyOverrider"),
    TestRunClass<KAI::AISpeedMatching>("AISpeedMatching"),
    TestRunClass<KGAME::AwardManager>("AwardManager"),
    TestRunClass<KGAME::AwardStatsTracker>("AwardStatsTracker"),
    TestRunClass<KGAME::CameraInitialize>("CameraInitialize"),
    TestRunClass<KGAME::CarCameraController>("CarCameraController"),
    TestRunClass<KGAME::ChallengeTracker>("ChallengeTracker"),
    TestRunClass<KVISUAL::ClientTriggerUpdate>("ClientTriggerUpdate"),
    TestRunClass<KGAME::DeltaFactory>("DeltaFactory"),
    TestRunClass<KGAME::DemoCarCameraController>("DemoCarCameraController"),
    TestRunClass<KGAME::DemoPlayerController>("DemoPlayerController"),
    TestRunClass<KGAME::DerbyResultsTracker>("DerbyResultsTracker"),
    TestRunClass<KGAME::FinishLineManager>("FinishLineManager"),
    TestRunClass<::GameSpecificSheetLoader>("GameSpecificSheetLoader"),
    TestRunClass<KGAME::HudView>("HUDView"),
    TestRunClass<KAI::IndividualAICombatRacingV2>("IndividualAICombatRacingV2"),
    TestRunClass<KAI::IndividualAIDerbyV2>("IndividualAIDerbyV2"),
    TestRunClass<KGAME::InGameAudioState>("InGameAudioState"),
    TestRunClass<::IngameMasterMenu>("IngameMasterMenu"),
    TestRunClass<KAI::MasterAICombatRacingV2>("MasterAICombatRacingV2"),
    TestRunClass<::MasterMenu>("MasterMenu"),
    TestRunClass<KGAME::MenuOptions>("MenuOptions"),
    TestRunClass<::MenuPause>("MenuPause"),
    TestRunClass<::MenuPostRace>("MenuPostRace"),
    TestRunClass<::MenuPreRace>("MenuPreRace"),
    TestRunClass<::MenuResults>("MenuResults"),
    TestRunClass<KGAME::MenuTitleScreen>("MenuTitleScreen"),
    TestRunClass<KGAME::Minimap2>("Minimap2"),
    TestRunClass<KGAME::MultiplayerResultsTracker>("MultiplayerResultsTracker"),
    TestRunClass<KGAME::MusicController>("MusicController"),
    TestRunClass<KVISUAL::Particles>("Particles"),
    TestRunClass<KGAME::PauseCameraController>("PauseCameraController"),
    TestRunClass<KGAME::PlayerController>("PlayerController"),
    TestRunClass<KGAME::RaceStateHelper>("RaceStateHelper"),
    TestRunClass<KGAME::RacingResultsTracker>("RacingResultsTracker"),
    TestRunClass<KGAME::RpmMeter>("RpmMeter"),
    TestRunClass<KGAME::SpecialEventUpdate>("SpecialEventUpdate"),
    TestRunClass<KGAME::UberSlowdownCameraController>("UberSlowdownCameraController"),
    TestRunClass<KGAME::VLDActionCameraDetector>("VLDActionCameraDetector"),
  };
  return table;
}

// Works on the names alone and creates no component, so it needs no Game and is a plain TEST
// without the fixture.
TEST(RegisteredComponentClasses, TheTableHoldsEveryNameOnceWithItsExactCase) {
  const std::vector<TestRunClassEntry>& table = TestRunClassTable();
  // The literal has to change with every entry added or removed. Together with the uniqueness
  // check below it pins the number of distinct names: replacing one entry with a copy of another
  // would still give 180 entries but only 179 names.
  EXPECT_EQ(table.size(), 180u);
  std::set<std::string> names;
  // insert reports false in second when the name is already in the set, so a duplicate fails and
  // is printed. The set holds std::string, so names are compared by their characters; a set of
  // const char* would compare addresses instead.
  for (const TestRunClassEntry& entry : table) EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
  // Case and digits tell classes apart.
  for (const char* name : {"InGameAudio", "InGameAudioState", "IngameMasterMenu", "Minimap2", "AIv1FullController"}) {
    // count on a set is 0 or 1, so this asks whether that exact spelling is present. Listing
    // "InGameMasterMenu" in place of "IngameMasterMenu", for example, would give 0 here while the
    // size and uniqueness checks still passed.
    EXPECT_EQ(names.count(name), 1u) << name;
  }
}

// Gives each test that uses it a Game of its own, built on top of the engine test setup. The raw
// pointer is owned by the fixture: SetUp creates the object and TearDown deletes it.
class RegisteredComponentClassesTest : public enginetest::PoolTest {
 protected:
  void SetUp() override {
    // The base setup comes before the Game is constructed, and TearDown runs in the opposite
    // order, so the Game lives entirely inside what PoolTest sets up.
    PoolTest::SetUp();
    game_ = new Game(nullptr, "Client", nullptr);
  }
  void TearDown() override {
    // Must stay ahead of the base TearDown, so that the Game's destructor still runs with the base
    // fixture in place. GoogleTest calls TearDown even after an ASSERT has left the test body
    // early, so the Game is deleted then too.
    delete game_;
    PoolTest::TearDown();
  }
  Game* game_ = nullptr;
};

// Takes each entry with an add hook through one full cycle: the name is absent from a new factory,
// the first add registers it, the second add changes nothing, and creating by name yields the
// entry's class. Entries without the hook are only gathered for the report at the end.
TEST_F(RegisteredComponentClassesTest, EachBuiltClassRegistersOnFirstAddAndCreatesItsOwnClass) {
  std::vector<std::string> pending;
  for (const TestRunClassEntry& entry : TestRunClassTable()) {
    // This check has to come first in the loop, because the className, add and isClass calls
    // further down would go through null pointers for an entry made from a name alone.
    if (!entry.add) {
      if (!entry.standIn) pending.push_back(entry.name);
      continue;
    }
    // The checks below do not print the class, so the trace adds the entry's name to any failure
    // in this pass. It ends with the loop body.
    SCOPED_TRACE(entry.name);
    // Its name is the table's, exactly.
    EXPECT_STREQ(entry.className(), entry.name);
    // A new factory for each entry keeps the lookups independent: a creator registered for one
    // class cannot satisfy the check for another. It is declared before the adder that holds its
    // address, as is the property list, so both outlive the adder when the pass ends.
    KENGINE::ComponentFactory factory;
    KCORE::PropertyList list;
    KENGINE::ComponentAdder adder(&factory, &list, game_);
    // Establishes the starting state. Without it, the lookup after the first add could not show
    // that the add was what registered the class.
    EXPECT_EQ(factory.Find(entry.name), nullptr);
    // Each class at paths of its own: the classes bind different settings.
    const KCORE::PropertyPath base = KCORE::PropertyPath("Registered") + KCORE::PropertyPath(entry.name);
    entry.add(adder, base + KCORE::PropertyPath("First"));
    const auto* creator = factory.Find(entry.name);
    // An ASSERT rather than an EXPECT, so a failure here ends the whole test and the remaining
    // entries are not visited. Going on would make the later comparison meaningless, as two failed
    // lookups would both be null and count as equal.
    ASSERT_NE(creator, nullptr);
    // A second add finds the creator and leaves it in place.
    entry.add(adder, base + KCORE::PropertyPath("Second"));
    // Compares the pointers instead of only checking for null, so a second add that swapped in
    // another creator object would be caught.
    EXPECT_EQ(factory.Find(entry.name), creator);
    // Goes to the factory directly with the table's string, not through the typed adder, so it
    // shows that the name alone leads to the right class.
    KENGINE::GameComponent* made =
        factory.Create(game_, base, KCORE::PropertyPath("Made"), entry.name);
    // Has to stop the test on null, since made is dereferenced by the Release call below.
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(entry.isClass(made));
    // Gives the component back before the pass ends, while the factory that created it and the
    // Game it was created for still exist.
    made->Release();
  }
  // The names still to come: later issues build them.
  std::string list;
  // Joins the names with single blanks and no leading one: "A" and "B" become "A B". The
  // parentheses matter, because without them the name would belong to the second branch only, and
  // list, being empty at the start, would stay empty for good.
  for (const std::string& name : pending) list += (list.empty() ? "" : " ") + name;
  // Writes the names into the test's result record without failing it, so a pending class is
  // reported but is not an error. With nothing pending the value is an empty string.
  RecordProperty("pending", list);
}

// A pending name that some part of the game already registers is a class
// that exists: the table must say so. The stand-ins are registered and
// create a component under their name.
TEST_F(RegisteredComponentClassesTest, NoPendingNameIsRegisteredByTheGame) {
  // One factory serves the whole loop here, unlike in the test above, because each name is to be
  // looked up among everything the game registers.
  KENGINE::ComponentFactory factory;
  // Must run before the loop: in an unfilled factory each lookup of a pending name would return
  // null, and the check would pass without having tested anything.
  RegisterGameComponents(factory);
  for (const TestRunClassEntry& entry : TestRunClassTable()) {
    // Entries with an add hook are left to the registration test. No demand is made here on
    // whether the game's own registration already knows them.
    if (entry.add) continue;
    if (!entry.standIn) {
      // Null is the wanted result. Once the game registers a pending name this fails, and the cure
      // is in the table: replace the bare name with a TestRunClass entry for the class.
      EXPECT_EQ(factory.Find(entry.name), nullptr) << entry.name << " exists: list its class";
      continue;
    }
    KENGINE::GameComponent* made = factory.Create(
        game_, KCORE::PropertyPath("StandIn") + KCORE::PropertyPath(entry.name), KCORE::PropertyPath("Made"), entry.name);
    EXPECT_NE(made, nullptr) << entry.name;
    if (made) made->Release();
  }
}

}  // namespace
