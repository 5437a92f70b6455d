// The client's game-level set, rule by rule, against tables of what each
// rule writes: entries with their classes, settings (bound ones with their
// source), the pre-race choice and the link rows that wait for classes not
// built yet; then a whole load through the client's loader.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "EventSettings.h"
#include "Game.h"
#include "GameLoadRules.h"
#include "LoadRuleRelations.h"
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
#include "kcore/database/LiteDb.h"
#include "kcore/database/LiteDbListing.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/EngineTestSupport.h"
#include "kengine/component/ComponentLoader.h"
#include "kengine/engine/TimeControl.h"
#include "kengine/loadrule/CompositionDump.h"
#include "kengine/loadrule/ComponentLoadRuleSet.h"
#include "kengine/components/Integrator.h"
#include "kgame/car/component/Car.h"
#include "kgame/car/component/CarForces.h"

namespace {

using Lines = std::vector<std::string>;

// --- Tables -------------------------------------------------------------------
// Written from what each rule is to write, for a race of a human (Cars.Car0,
// "Id" 10) and an AI player (Cars.Car1, "Id" 11) on the event
// "Settings.Events.Race03".

// The in-game common rule in a local race that is not an editor game.
const Lines kIngameCommon = {
    "entry Track Track",
    "value Track.TrackPath string <- EventSettings.Track.Path",
    "value Track.StagePath string <- EventSettings.Track.StagePath",
    "value Track.GfxSetPath string <- EventSettings.Track.GfxSetPath",
    "value Track.TrackName string <- EventSettings.Track.Name",
    "value Track.StageName string <- EventSettings.Track.StageName",
    "value Track.SetName string <- EventSettings.Track.SetName",
    "value Track.WeatherPath path <- EventSettings.Track.WeatherPath",
    "value Track.TrackDatabasePath path <- EventSettings.TrackDatabasePath",
    "value Track.DynamicObjectPath string = \"Data.DynamicObjects\"",
    "value Track.BlockDatabase path = GlobalData.BlockDatabase",
    "value Track.BlockListPath string = \"Sandbox\"",
    "entry Track.PrefabManager PrefabManager",
    "value Track.PrefabManager.PrefabDatabasePath path = Data.Prefab",
    "value Track.PrefabManager.EffectDatabasePath path = Data.Effect.Event",
    "value Track.PrefabManager.LevelDatabasePath path = Data.Tracks.Sample",
    "value Track.PrefabManager.Level path = Track",
    "entry AI.AltRouteUsageGlobalManager AIAltRouteUsageGlobalManager",
    "entry AI.AIPropertyOverrider AIPropertyOverrider",
    "value AI.AIPropertyOverrider.EventPath path = Settings.Events.Race03",
    "entry Game.Reset ClientResetComponent",
    "value Game.Reset.CarPath path = Client.Cars.Car0",
    "entry Viewport0 Viewport",
    "value Viewport0.Index int = 0",
    "value Viewport0.NumViewports int = 1",
    "value Viewport0.ViewportManager path = ViewportManager",
    "value Viewport0.CameraTarget path = Cars.Car0.CameraTarget",
    "value ViewportManager.Viewport0 path = Viewport0",
    "entry ViewportManager ViewportManager",
    "value ViewportManager.ViewportIndices int[] = [0, 1]",
    "value ViewportManager.ViewportTargets string[] = [\"Cars.Car0.CameraTarget\", \"Cars.Car1.CameraTarget\"]",
    "value ViewportManager.NumViewports int = 1",
    "value ViewportManager.PlayerComponents string[] = [\"Control\", \"BaseController\", \"Camera\"]",
    "entry Engine.Physics.Integrator Integrator",
    "entry Engine.Particles Particles",
    "value Engine.Particles.NumViewports int = 1",
    "value Engine.Particles.SettingsPath path = Data.Effect.Settings.Particle",
    "value Engine.Particles.GeometryPath path = Data.Effect.Geometry",
    "entry Engine.ObjectPropertyManager ObjectPropertyManager",
    "value Engine.ObjectPropertyManager.Integrator path = Engine.Physics.Integrator",
    "value Engine.ObjectPropertyManager.SurfacePath string = \"data/surfaces/surfaces.ked\"",
    "value Engine.ObjectPropertyManager.TireDynamicsPath string = \"Data.Physics.TireDynamics\"",
    "value Engine.ObjectPropertyManager.DatabasePath path = Data.ObjectProperties",
    "entry Engine.Camera CameraUpdate",
    "value Engine.Camera.NumLocalPlayers int = 1",
    "value Engine.Camera.ViewportManager path = ViewportManager",
    "value Engine.Camera.IngameDirector bool = true",
    "entry Engine.CameraInitialize CameraInitialize",
    "value Engine.CameraInitialize.ViewportManager path = ViewportManager",
    "value Engine.CameraInitialize.SkipStartCamera bool = false",
    "value Engine.CameraInitialize.NetworkMode bool = false",
    "entry AI AIInterface",
    "value AI.numLapsRaceRule int <- EventSettings.Laps",
    "entry RaceStateHelper RaceStateHelper",
    "value RaceStateHelper.PlayerInTheMiddle bool = false",
    "value RaceStateHelper.PlayerStartingGrid int = 3",
    "value RaceStateHelper.NetworkMode bool = false",
    "entry GameRules GameRules",
    "value GameRules.LocalCar path = Cars.Car0",
    "entry ActionCameraDetector VLDActionCameraDetector",
    "value ActionCameraDetector.ViewportManager path = ViewportManager",
    "value ActionCameraDetector.PlayerIndex int = 0",
    "value ActionCameraDetector.GameMode int = 1",
    "value ActionCameraDetector.LocalCar path = Cars.Car0",
    "value ActionCameraDetector.AllCars path = Cars.Car#",
    "value ActionCameraDetector.TimeControl path = Engine.TimeControl",
    "value ActionCameraDetector.DisableSlowdown bool = true",
    "value ActionCameraDetector.DisableFragCamera bool = true",
    "value ActionCameraDetector.NetworkMode bool = false",
    "value ActionCameraDetector.EventPath path = Settings.Events.Race03",
    "entry SpecialEventUpdate SpecialEventUpdate",
    "value SpecialEventUpdate.LocalCar path = Cars.Car0",
    "entry Engine.TimeControl.CurveUpdater TimeControlCurveUpdater",
    "entry TrafficManager TrafficManager",
    "value TrafficManager.TrafficDensityScale float = 0.5",
    "value TrafficManager.TrafficParameterOverridePath path = Settings.Events.Race03",
    "entry SoftBodyDeformManager SoftBodyDeformManager",
    "entry Audio.InGame InGameAudio",
    "value Audio.InGame.Audio path = Engine.Audio",
    "value Audio.InGame.ViewportManager path = ViewportManager",
    "entry Audio.InGame.AudioCullingManager AudioCullingManager",
    "value Audio.InGame.AudioCullingManager.Audio path = Engine.Audio",
    "entry Audio.InGame.Music InGameMusic",
    "value Audio.InGame.Music.Audio path = Engine.Audio",
    "entry Audio.InGame.TrafficSounds TrafficSounds",
    "value Audio.InGame.TrafficSounds.Audio path = Engine.Audio",
    "value Audio.InGame.TrafficSounds.AudioCullingManager path = Audio.InGame.AudioCullingManager",
    "value Audio.InGame.TrafficSounds.ViewportManager path = ViewportManager",
    "entry Audio.InGame.FlybySounds FlybySounds",
    "value Audio.InGame.FlybySounds.Audio path = Engine.Audio",
    "value Audio.InGame.FlybySounds.AudioCullingManager path = Audio.InGame.AudioCullingManager",
    "value Audio.InGame.FlybySounds.ViewportManager path = ViewportManager",
    "entry Audio.InGame.State InGameAudioState",
    "value Audio.InGame.State.Audio path = Engine.Audio",
    "value Audio.InGame.State.ActionCameraDetector path = ActionCameraDetector",
    "entry Audio.InGame.MusicController MusicController",
    "value Audio.InGame.MusicController.Music path = Audio.InGame.Music",
    "entry Engine.Pause PauseComponent",
    "entry Engine.Synchronizer ClientSynchronizationPoint",
    "entry Game.StartSynchronizeCountdown CountdownStarter",
    "entry Trigger.TriggerUpdate ClientTriggerUpdate",
    "entry Trigger.RaceActions RaceTriggerActions",
    "entry Trigger.TrafficActions TrafficTriggerActions",
    "entry AdvancedMode.EditorContentLoader EditorContentLoader",
    "value AdvancedMode.EditorContentLoader.InEditorMode bool = false",
    "entry AdvancedMode.ObjectGrabber ObjectGrabber",
    "value AdvancedMode.ObjectGrabber.LocalCar path = Cars.Car0",
    "value AdvancedMode.ObjectGrabber.ViewportManager path = ViewportManager",
    "value AdvancedMode.ObjectGrabber.Filename string = \"Data/Art/Debug/Scene/DynamicObjectCannon.scne\"",
    "value AdvancedMode.ObjectGrabber.Track path = Track",
    "value AdvancedMode.ObjectGrabber.TrackName string = \"Sandbox\"",
    "value AdvancedMode.ObjectGrabber.InEditorMode bool = false",
    "value AdvancedMode.ObjectGrabber.DatabasePath path = Settings.AdvancedMode",
    "value AdvancedMode.ObjectGrabber.SaveName string = \"Slot1\"",
    "entry Debug.DevMenu.ObjectShooter ObjectShooter",
    "value Debug.DevMenu.ObjectShooter.ViewportManager path = ViewportManager",
    "value Debug.DevMenu.ObjectShooter.Visualizer path = Visualizer",
    "value Debug.DevMenu.ObjectShooter.Filename string = \"Data/Art/Debug/Scene/DynamicObjectCannon.scne\"",
    "choice IngameState.PreRaceMode = TrackIntro",
};

// Its links, in the order made: the first three, the race group, the
// slow-motion group and the rest.
const Lines kIngameLinksHead = {
    "waiting Level::SceneReady Track -> Visualizer::OnSceneReady Visualizer",
    "link FragTracker::FragAdded Cars.Car0.FragTracker -> VLDActionCameraDetector::OnFrag ActionCameraDetector",
    "link FragTracker::WreckAdded Cars.Car0.FragTracker -> VLDActionCameraDetector::OnFrag ActionCameraDetector",
};
// The audio phases of a game that is not an editor game. Opening the pause menu switches to the
// paused phase and leaving it switches back to the race phase. The network test names these rows
// by index and expects the four of them to stay, although it expects most of the pause component's
// links to go, so a row added or moved here changes that test too.
const Lines kIngameLinksRace = {
    "link InRaceSubState::CountdownStarted IngameState.InRace -> InGameAudioState::SetPhaseRaceCountdown "
    "Audio.InGame.State",
    "link InRaceSubState::CountdownFinished IngameState.InRace -> InGameAudioState::SetPhaseRace Audio.InGame.State",
    "link PauseState::Entered IngameState.PauseMenu -> InGameAudioState::SetPhaseRacePaused Audio.InGame.State",
    "link PauseState::Exited IngameState.PauseMenu -> InGameAudioState::SetPhaseRace Audio.InGame.State",
};
// How a local race gets going: entering the pre-race requests its start, continuing from it
// requests the race, and the rules then tell the in-race state. A network race keeps rows 0 and 2
// but not row 1. Rows are compared as exact text, so raceStarted here is not the RaceStarted link
// that the whole load looks for.
const Lines kIngameRaceStartLinks = {
    "link PreRaceState::Entered IngameState.PreRace -> GameRules::RequestStartPreRace GameRules",
    "link PreRaceState::Continuing IngameState.PreRace -> GameRules::RequestStartRace GameRules",
    "link GameRules::raceStarted GameRules -> InRaceSubState::OnRaceStarted IngameState.InRace",
};
// Takes the place of the race group in an editor game. Row 0 has to stay first: it is the link the
// editor rule removes, and two tests pick it out by index 0. The other two rows tell the grabber
// when the pause menu opens and closes.
const Lines kIngameLinksEditor = {
    "link InRaceSubState::StartSequenceStarted IngameState.InRace -> InGameAudioState::SetPhaseStartCam "
    "Audio.InGame.State",
    "link PauseState::Entered IngameState.PauseMenu -> ObjectGrabber::OnPauseEntered AdvancedMode.ObjectGrabber",
    "link PauseState::Exited IngameState.PauseMenu -> ObjectGrabber::OnPauseExited AdvancedMode.ObjectGrabber",
};
// In the editor the start sequence itself requests the race, in place of the pre-race rows. This
// link has the same source and event as row 0 of the editor group and differs in its target, so
// the editor's removal must match the target as well or it would take out the race start.
const Lines kIngameEditorStartLinks = {
    "link InRaceSubState::StartSequenceStarted IngameState.InRace -> GameRules::RequestStartRace GameRules",
};
// Three sources report slow motion to the audio state, through two handlers: the two cameras share
// OnSlowmotionCam and the curve updater has OnEventSlomo. The network test's exact link list has
// none of these rows, as that game has no curve updater entry.
const Lines kIngameLinksSlowMotion = {
    "link UberSlowdownCameraController::SlowdownChanged UberSlowdownCameraController -> "
    "InGameAudioState::OnSlowmotionCam Audio.InGame.State",
    "link TimeControlCurveUpdater::CurvePlayingChanged Engine.TimeControl.CurveUpdater -> "
    "InGameAudioState::OnEventSlomo Audio.InGame.State",
    "link VLDActionCameraDetector::SlowMotionChanged ActionCameraDetector -> InGameAudioState::OnSlowmotionCam "
    "Audio.InGame.State",
};
// The rows whose two ends are built are typed links.
const Lines kIngamePauseLinks = {
    "link PauseState::Entered IngameState.PauseMenu -> PauseComponent::Pause Engine.Pause",
    "link PauseState::Exited IngameState.PauseMenu -> PauseComponent::Resume Engine.Pause",
    "link PauseState::RestartingRace IngameState.PauseMenu -> PauseComponent::Resume Engine.Pause",
    "link RaceResultsState::Leaving IngameState.RaceResults -> PauseComponent::Resume Engine.Pause",
};
// These rows follow the pause group and stay in a network game. Other tests use them by index: row
// 2 marks the end part of one rule's links when the editor's removal is checked, and row 3 is
// looked for in split screen. New rows are best added at the end.
const Lines kIngameLinksTail = {
    "link RaceResultsState::ExitingRace IngameState.RaceResults -> InGameMusic::OnExitingRace Audio.InGame.Music",
    "link RaceResultsState::ExitingRace IngameState.RaceResults -> InGameAudio::StopAllSounds Audio.InGame",
    "link GameRules::RaceFinished GameRules -> UberSlowdownCameraController::OnRaceFinished "
    "UberSlowdownCameraController",
    "link GameRules::RaceFinished GameRules -> VLDActionCameraDetector::OnRaceFinished ActionCameraDetector",
    "link PauseState::RestartingRace IngameState.PauseMenu -> VLDActionCameraDetector::OnRaceRestarting "
    "ActionCameraDetector",
};

// Written for one human. The number of local players and the ViewportN rows follow the humans: two
// give Viewport0 and Viewport1, and none gives a count of 0 and no viewport row.
const Lines kRunModeNormal = {
    "entry Visualizer Visualizer",
    "value Visualizer.NumLocalPlayers int = 1",
    "value Visualizer.Viewport0 path = Viewport0",
    "entry Debug.DevMenu.FreeCameraController FreeCameraController",
    "value Debug.DevMenu.FreeCameraController.ViewportManager path = ViewportManager",
};

// Shared by the modes except "no mode". The mass values true and 2.5 are the ones SetUp writes to
// GrenadeEnabled and GrenadePower, so both places change together. A network game turns the two
// Enabled switches around: the slow-down camera goes off and the connection manager goes on. Car
// tuning takes out the observer of the player's race results.
const Lines kCommonRacing = {
    "entry CustomCollision CustomCollision",
    "value CustomCollision.UsePlayerMassKludge bool = true",
    "value CustomCollision.MassKludgePower float = 2.5",
    "entry PauseCameraController PauseCameraController",
    "entry UberSlowdownCameraController UberSlowdownCameraController",
    "value UberSlowdownCameraController.Enabled bool = true",
    "entry ConnectionStateManager ConnectionStateManager",
    "value ConnectionStateManager.Enabled bool = false",
    "entry BoostManager BoostManager",
    "entry CarManager CarManager",
    "entry RaceRules RaceRules",
    "entry DamageRules.HitpointDamageRules HitpointDamageRules",
    "entry AIChill AIChill",
    "entry AI.AIObserverPlayerRaceResults AIObserverPlayerRaceResults",
    "entry AI.AIObserverRaceDistance AIObserverRaceDistance",
    "entry AI.AIObserverDistance AIObserverDistance",
    "entry AI.AIObserverTrackDistance AIObserverTrackDistance",
    "entry AI.AIObserverTime AIObserverTime",
    "entry GameSpecificSheetLoader GameSpecificSheetLoader",
    "entry JumpHelperManager JumpHelperManager",
    "value JumpHelperManager.AllCars path = Cars.Car#",
};
// A waiting row is compared apart from the links. What counts is its place among the waiting rows,
// after the first row of kIngameLinksHead, and not where it stands between links.
const Lines kCommonRacingLinks = {
    "waiting InRaceSubState::RaceStarting IngameState.InRace -> ConnectionStateManager::OnRaceStarting "
    "ConnectionStateManager",
};

// The sounds of a normal race also sit at the path Audio.Derby; the class, RacingSounds, tells
// them from the derby's. LocalCarId is 10 because SetUp gives that id to the human at index 0.
// Without a human the id row is not written at all.
const Lines kRacing = {
    "entry Game.CountdownStarter CountdownStarter",
    "entry Audio.Derby RacingSounds",
    "value Audio.Derby.Audio path = Engine.Audio",
    "value Audio.Derby.AudioSourceTable path = Data.Audio.InGame",
    "value Audio.Derby.ViewportManager path = ViewportManager",
    "value Audio.Derby.LocalCarId int = 10",
};
// Serves both the derby and the team derby. Compared with racing it adds the DerbyRules entry,
// puts DerbySounds at the same audio path and has no AudioSourceTable row.
const Lines kDerby = {
    "entry Game.CountdownStarter CountdownStarter",
    "entry DerbyRules DerbyRules",
    "entry Audio.Derby DerbySounds",
    "value Audio.Derby.Audio path = Engine.Audio",
    "value Audio.Derby.ViewportManager path = ViewportManager",
    "value Audio.Derby.LocalCarId int = 10",
};
// The demo's whole mode part: it starts the countdown but adds no rules and no sounds of its own.
const Lines kCountdownOnly = {"entry Game.CountdownStarter CountdownStarter"};
// The two InEditorMode rows stand in for the false ones that kEditorIngame leaves out; with both
// in the expected list the comparison would fail. TrackIndex 4 is the editorTrackIndex from SetUp.
const Lines kEditor = {
    "entry Game.CountdownStarter CountdownStarter",
    "value AdvancedMode.EditorContentLoader.InEditorMode bool = true",
    "value AdvancedMode.ObjectGrabber.InEditorMode bool = true",
    "value AdvancedMode.ObjectGrabber.TrackIndex int = 4",
};
// Expected for racing with the crash-racing AI. Car0 is missing from the list because it belongs
// to the human; the list holds AI players and not every car.
const Lines kMasterAI = {
    "entry AI.MasterAI MasterAICombatRacingV2",
    "value AI.MasterAI.IndividualAIs string[] = [\"Cars.Car1.IndividualAI\"]",
};

// Puts tables together in the order given. That order matters for the choice, waiting and link
// rows, which are compared in sequence, and not for entries and values, which are sorted later.
// The tables are passed by address to spare a copy, so each has to live until the call returns.
Lines Join(std::initializer_list<const Lines*> parts) {
  Lines all;
  for (const Lines* part : parts) all.insert(all.end(), part->begin(), part->end());
  return all;
}

// The lines of a table with the ones starting as a replacement does taken
// out and the replacements put in; a replacement ending in '-' only removes.
Lines Patched(Lines lines, std::initializer_list<std::string> replacements) {
  // Replacements work one after another on the same copy, so a later one sees the lines an earlier
  // one changed or removed. The caller's table stays as it was.
  for (const std::string& replacement : replacements) {
    // The last character decides, so a replacement must not be empty.
    const bool removeOnly = replacement.back() == '-';
    // For a replacement the key is the text before " = ". "value ActionCameraDetector.GameMode int
    // = 4" looks for a line starting with "value ActionCameraDetector.GameMode int" and so finds
    // it whatever its old value. Without " = " the whole text is the key. For a removal the key is
    // the text without its final '-'.
    const std::string key = removeOnly ? replacement.substr(0, replacement.size() - 1)
                                       : replacement.substr(0, replacement.find(" = ") == std::string::npos
                                                                   ? replacement.size()
                                                                   : replacement.find(" = "));
    // rfind with position 0 tests for a prefix without searching further into the line. The first
    // line that fits is taken and later ones stay, so a key must be long enough to name one row.
    const auto found = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(key, 0) == 0; });
    // A key that finds nothing means the table and its patch no longer agree. It is reported and
    // skipped, as there is no line to change and end() must not be written to or erased.
    EXPECT_NE(found, lines.end()) << "no line to patch: " << key;
    if (found == lines.end()) continue;
    if (removeOnly) {
      lines.erase(found);
    } else {
      *found = replacement;
    }
  }
  return lines;
}

// A dump split by kind: entries and settings compare as sets (the dump sorts
// them by path), the rest in order.
struct Composition {
  // The entries and values are in held; other takes the rows of any remaining kind, which are
  // mostly links.
  Lines held, choices, waiting, other;
};

Composition Split(const Lines& lines) {
  Composition c;
  for (const std::string& line : lines) {
    if (line.rfind("entry ", 0) == 0 || line.rfind("value ", 0) == 0) {
      c.held.push_back(line);
    } else if (line.rfind("choice ", 0) == 0) {
      c.choices.push_back(line);
    } else if (line.rfind("waiting ", 0) == 0) {
      c.waiting.push_back(line);
    } else {
      // No kind is dropped: an "unbound" or "skipped" row also lands here. In a test that expects
      // just links, such a row therefore fails the comparison and does not go unseen.
      c.other.push_back(line);
    }
  }
  // Only this group is sorted, since the tables list entries in the order of the rules and the
  // dump by path. Sorting keeps duplicates, so an entry dumped twice does not match a table that
  // has it once. The other groups keep their order because that order is part of what is tested.
  std::sort(c.held.begin(), c.held.end());
  return c;
}

// Compares group by group. The order inside the choices, the waiting rows and the links is
// checked, but a waiting row's place between two links is not.
void ExpectComposition(const Lines& actual, const Lines& expected, const std::string& label) {
  const Composition a = Split(actual);
  const Composition e = Split(expected);
  EXPECT_EQ(a.held, e.held) << label;
  for (std::size_t i = 0; i < std::max(a.held.size(), e.held.size()); ++i) {
    const std::string& x = i < a.held.size() ? a.held[i] : std::string("<none>");
    const std::string& y = i < e.held.size() ? e.held[i] : std::string("<none>");
    if (x != y) {
      ADD_FAILURE() << label << ": first difference\n  actual:   " << x << "\n  expected: " << y;
      // One missing row shifts the rows after it, so later pairs would differ just because of the
      // first.
      break;
    }
  }
  EXPECT_EQ(a.choices, e.choices) << label;
  EXPECT_EQ(a.waiting, e.waiting) << label;
  EXPECT_EQ(a.other, e.other) << label;
}

class GameLoadRulesTest : public enginetest::PoolTest {
 protected:
  // Sets up the race the tables are written for. The values chosen here come back in them: id 10,
  // the event path, Sandbox, Slot1, density 0.5, grid 3 and editor track 4. A change here needs
  // the same change in the tables.
  void SetUp() override {
    PoolTest::SetUp();
    // A global that outlives the fixture, so it is set to 0 here and again in TearDown; a value
    // left by one test would otherwise reach the next.
    gGlobalPoolMode = 0;
    event = new EventSettings("EventSettings");
    // "Client" is the base path of this game. The loader writes below it in the pool, as in
    // Client.Track.TrackPath, while the dump and the tables leave the prefix out.
    game = new Game(nullptr, "Client", nullptr);
    // The entries have to exist before GetPlayers() is indexed. Tests that need more players call
    // this again and set the types afresh.
    event->CreatePlayerEntries(2);
    event->GetPlayers()[0]->SetType(PlayerEventSettings::Human);
    event->GetPlayers()[0]->SetId(10);
    event->GetPlayers()[1]->SetType(PlayerEventSettings::AI);
    event->GetPlayers()[1]->SetId(11);
    event->SetEventPath("Settings.Events.Race03");
    event->cityName = "Sandbox";
    event->saveName = "Slot1";
    event->trafficDensityScale = 0.5f;
    event->playerStartingGrid = 3;
    // The custom collision rows in kCommonRacing carry these two values. The blocks are kept
    // through Hold, so they last until TearDown.
    Hold(pool_.Create<bool>("EventSettings.GrenadeEnabled", true));
    Hold(pool_.Create<float>("EventSettings.GrenadePower", 2.5f));
    event->editorTrackIndex = 4;
  }
  void TearDown() override {
    // The load is undone first, while the game, the description and the source blocks it was made
    // from still exist. Then the game and the description go, then the held blocks, and last the
    // pool, which the blocks are released into.
    Unload();
    delete game;
    delete event;
    for (KCORE::PropertyBlockBase* block : held_) pool_.Release(block);
    gGlobalPoolMode = 0;
    PoolTest::TearDown();
  }

  // The race's track as the race set-up leaves it in the description.
  void WriteTrackSources() {
    // The keys end up as sources such as EventSettings.Track.Path. The dump shows a bound setting
    // by its source and not by its value, so the texts "track Path", "track Name" and so on never
    // appear in the tables.
    for (const char* key : {"Path", "StagePath", "GfxSetPath", "Name", "StageName", "SetName"}) {
      Hold(pool_.Create<KCORE::String>(KCORE::PropertyPath("EventSettings.Track") + KCORE::PropertyPath(key),
                                       KCORE::String("track ") + key));
    }
    Hold(pool_.Create<KCORE::PropertyPath>("EventSettings.Track.WeatherPath", KCORE::PropertyPath("Data.Weather.Dusk")));
    // No table exists at this path or under Levels, so the level's path falls back to this one.
    // That is why the tables expect Data.Tracks.Sample as the prefab manager's LevelDatabasePath.
    Hold(pool_.Create<KCORE::PropertyPath>("EventSettings.TrackDatabasePath", KCORE::PropertyPath("Data.Tracks.Sample")));
    Hold(pool_.Create<int>("EventSettings.Laps", 3));
  }
  // Unloads; the pool's change queue lets go of what the load wrote, as a
  // frame of the game would, so the next load starts on a clean tree.
  void Unload() {
    // Tests call this between two compositions, and TearDown calls it once more, so it has to work
    // when nothing is loaded any longer.
    game->GetComponentLoader().Release(true);
    pool_.DispatchChanges();
  }
  void Hold(KCORE::PropertyBlockBase* block) {
    // A null block is left out here, so TearDown can release each held block without a check.
    if (block) held_.push_back(block);
  }

  // Game modes as the cases below name them: 0 none, 1 racing, 2 car tuning, 3 editor, 4 derby, 5
  // team derby, 6 demo. The AI modes are 0 none, 1 crash racing and 2 derby. The network flag is
  // written on each call, so a case that leaves it out gets a local game and not the previous
  // case's setting.
  void SetModes(int gameMode, int aiMode, bool network = false) {
    event->SetGameMode(gameMode);
    event->SetAIGameMode(aiMode);
    event->SetNetworkMode(network);
  }

  // Queues the game set alone and runs its two steps; the loader has not
  // created anything yet.
  Lines ComposeGameSet() {
    KENGINE::ComponentLoader& loader = game->GetComponentLoader();
    KENGINE::ComponentLoadRuleSet<GameComponentLoadRuleParam> prototype(&loader);
    GameComponentLoadRuleParam param;
    param.eventSettings = event;
    KENGINE::AddRuleSet<LoadRuleRelations>(loader, prototype, "Client", param);
    // The set just added is the last one in the loader's list. It is stepped directly and the
    // loader is not, which is what keeps components from being created.
    KENGINE::ComponentLoadRuleSetBase* set = loader.GetRuleSets().Back();
    // The first step answers true because one more is to come, and the second answers false
    // because the set is done. A change in the number of steps shows up here, before the dump is
    // compared.
    EXPECT_TRUE(set->Step());
    EXPECT_FALSE(set->Step());
    return KENGINE::DescribeComposition(loader, "Client");
  }

  // Blocks the test itself put into the pool. They stay alive over several loads in one test and
  // are released in TearDown.
  std::vector<KCORE::PropertyBlockBase*> held_;
  EventSettings* event = nullptr;
  Game* game = nullptr;
};

// The removing pass of the editor takes out the start link to the audio
// state; its adding pass replaces the two editor switches.
const Lines kEditorIngame = Patched(kIngameCommon, {
                                                       "value Engine.CameraInitialize.SkipStartCamera bool = true",
                                                       "value ActionCameraDetector.GameMode int = 3",
                                                       "value AdvancedMode.EditorContentLoader.InEditorMode-",
                                                       "value AdvancedMode.ObjectGrabber.InEditorMode-",
                                                       "choice IngameState.PreRaceMode-",
                                                   });

TEST_F(GameLoadRulesTest, EachModeComposesTheGameSetItsRulesDescribe) {
  WriteTrackSources();
  // The order of the groups is the order in which the links are expected to be made, and it is
  // compared. Only the race and race-start groups differ between this list and the editor's below.
  const Lines ingameLinks = Join({&kIngameLinksHead, &kIngameLinksRace, &kIngameRaceStartLinks, &kIngameLinksSlowMotion,
                                  &kIngamePauseLinks, &kIngameLinksTail});
  const Lines editorLinks = Join({&kIngameLinksHead, &kIngameLinksEditor, &kIngameEditorStartLinks,
                                  &kIngameLinksSlowMotion, &kIngamePauseLinks, &kIngameLinksTail});
  // Two rows of the common table depend on the mode. The grid is normally the 3 from SetUp, but
  // the demo expects 0 in spite of that setting.
  auto withMode = [](int mode, int grid) {
    return Patched(kIngameCommon, {"value ActionCameraDetector.GameMode int = " + std::to_string(mode),
                                   "value RaceStateHelper.PlayerStartingGrid int = " + std::to_string(grid)});
  };
  const Lines racing = withMode(1, 3), derby = withMode(4, 3), teamDerby = withMode(5, 3), demo = withMode(6, 0),
              tuning = withMode(2, 3), none = withMode(0, 3);
  // The editor's choice comes last: its own override after the removal.
  const Lines editorChoice = {"choice IngameState.PreRaceMode = None"};
  // Car tuning takes out the observer of the player's race results.
  const Lines tuningRacing = Patched(kCommonRacing, {"entry AI.AIObserverPlayerRaceResults-"});
  struct Case {
    const char* name;
    int gameMode, aiMode;
    Lines expected;
  };
  // Each list follows the rules of its mode. Car tuning ends after the common racing part, as it
  // has no part of its own, and "no mode" has neither the common racing entries nor their waiting
  // row. The racing case alone ends with the master AI.
  const Case cases[] = {
      {"racing, crash-racing AI", 1, 1,
       Join({&racing, &ingameLinks, &kRunModeNormal, &kCommonRacing, &kCommonRacingLinks, &kRacing, &kMasterAI})},
      {"derby, derby AI", 4, 2, Join({&derby, &ingameLinks, &kRunModeNormal, &kCommonRacing, &kCommonRacingLinks, &kDerby})},
      {"team derby, derby AI", 5, 2,
       Join({&teamDerby, &ingameLinks, &kRunModeNormal, &kCommonRacing, &kCommonRacingLinks, &kDerby})},
      {"demo", 6, 0,
       Join({&demo, &ingameLinks, &kRunModeNormal, &kCommonRacing, &kCommonRacingLinks, &kCountdownOnly})},
      {"editor", 3, 0,
       Join({&kEditorIngame, &editorLinks, &kRunModeNormal, &kCommonRacing, &kCommonRacingLinks, &kEditor,
             &editorChoice})},
      {"car tuning", 2, 0, Join({&tuning, &ingameLinks, &kRunModeNormal, &tuningRacing, &kCommonRacingLinks})},
      {"no mode", 0, 0, Join({&none, &ingameLinks, &kRunModeNormal})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetModes(c.gameMode, c.aiMode);
    const Lines dump = ComposeGameSet();
    // The editor drops the start link that its removing pass names: it is
    // made by the in-game common rule only in editor games.
    Lines expected = c.expected;
    if (c.gameMode == 3) {
      // The row is in the expected list because editorLinks includes the editor group, so find
      // gives a real position. Erasing needs that: if the group were left out of the list, end()
      // would be passed to erase.
      expected.erase(std::find(expected.begin(), expected.end(), kIngameLinksEditor[0]));
    }
    ExpectComposition(dump, expected, c.name);
    // The loader still holds this case's rows. Without the unload the next case would find them in
    // its dump beside its own.
    Unload();
  }
}

// Lines of a dump that start with one of the prefixes.
Lines Only(const Lines& lines, std::initializer_list<const char*> prefixes) {
  Lines kept;
  // The result keeps the order of the dump and not that of the prefixes, so callers can compare it
  // with a list written in dump order.
  for (const std::string& line : lines) {
    for (const char* prefix : prefixes) {
      if (line.rfind(prefix, 0) == 0) {
        kept.push_back(line);
        // A line that fits two prefixes is kept once. "value ViewportManager.NumViewports" fits
        // both "value Viewport" and "value ViewportManager.", for example.
        break;
      }
    }
  }
  return kept;
}

// The whole line has to match, with path, type and value; Only is the one to use for a prefix.
bool Has(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(GameLoadRulesTest, ARaceWithoutAHumanWritesNoRowThatFollowsTheLocalCar) {
  WriteTrackSources();
  // The human at index 0 becomes an AI player, and index 1 already is one, so the race has two
  // cars and no local player.
  event->GetPlayers()[0]->SetType(PlayerEventSettings::AI);
  struct Case {
    int gameMode;
    bool network;
  };
  // A racing and a derby game, a network race and an editor game, since different rules write the
  // rows that follow the local car. The AI mode is 1 in each.
  for (const Case c : {Case{1, false}, Case{4, false}, Case{1, true}, Case{3, false}}) {
    SCOPED_TRACE(testing::Message() << "mode " << c.gameMode << " network " << c.network);
    SetModes(c.gameMode, 1, c.network);
    const Lines dump = ComposeGameSet();
    // These are prefixes, so a row is caught whatever its value. "entry Viewport0" is written with
    // its number because the entry ViewportManager is still there and must not count.
    for (const char* gone :
         {"value Game.Reset.CarPath", "value AdvancedMode.ObjectGrabber.LocalCar",
          "value Audio.Derby.LocalCarId", "entry Viewport0", "entry ActionCameraDetector", "value Visualizer.Viewport0",
          "waiting FragTracker::", "link SessionTracker::PlayerLeft Network.SessionTracker -> HUDView::"}) {
      EXPECT_TRUE(Only(dump, {gone}).empty()) << gone;
    }
    // What does not follow the local car is still written.
    EXPECT_TRUE(Has(dump, "entry Game.Reset ClientResetComponent"));
    // Someone has to start the race: the first player's car sends the
    // race's phase commands.
    EXPECT_TRUE(Has(dump, "value GameRules.LocalCar path = Cars.Car0"));
    EXPECT_TRUE(Has(dump, "value Visualizer.NumLocalPlayers int = 0"));
    // The manager still gets an index for both cars, although no viewport entry is written: with
    // no humans the AI players simply keep their list order.
    EXPECT_TRUE(Has(dump, "value ViewportManager.ViewportIndices int[] = [0, 1]"));
    EXPECT_TRUE(Has(dump, "value AdvancedMode.ObjectGrabber.ViewportManager path = ViewportManager"));
    if (c.network) {
      EXPECT_TRUE(Has(dump, "link SessionTracker::PlayerLeft Network.SessionTracker -> "
                            "ConnectionStateManager::OnPlayerLeft ConnectionStateManager"));
    }
    Unload();
  }
}

TEST_F(GameLoadRulesTest, AMissingBoundSourceLeavesItsSettingUnboundAndIsListedOnce) {
  // The race set-up has written the laps but no track yet.
  Hold(pool_.Create<int>("EventSettings.Laps", 5));
  // WriteTrackSources is not called here on purpose, so of the bound sources the six track texts
  // and the weather path are missing.
  SetModes(1, 1);
  const Lines dump = ComposeGameSet();
  // The comparison is with the full list, so it checks three things at once: each missing source
  // is reported, it is reported a single time, and no setting with a source is reported.
  EXPECT_EQ(Only(dump, {"unbound "}),
            (Lines{"unbound Track.TrackPath <- EventSettings.Track.Path",
                   "unbound Track.StagePath <- EventSettings.Track.StagePath",
                   "unbound Track.GfxSetPath <- EventSettings.Track.GfxSetPath",
                   "unbound Track.TrackName <- EventSettings.Track.Name",
                   "unbound Track.StageName <- EventSettings.Track.StageName",
                   "unbound Track.SetName <- EventSettings.Track.SetName",
                   "unbound Track.WeatherPath <- EventSettings.Track.WeatherPath"}));
  // The description keeps its own track database path, so those bind.
  EXPECT_TRUE(Has(dump, "value Track.TrackDatabasePath path <- EventSettings.TrackDatabasePath"));
  // The level's tables are looked up once, when the rules run: a value.
  EXPECT_EQ(Only(dump, {"value Track.PrefabManager.LevelDatabasePath path = "}).size(), 1u);
  EXPECT_TRUE(Has(dump, "value AI.numLapsRaceRule int <- EventSettings.Laps"));
  // A missing block would give a null pointer; it is turned into -1, so the test fails with a
  // readable number and does not crash. The 5 has already been copied through the binding,
  // although no component has been created.
  EXPECT_EQ(pool_.GetValuePtr<int>("Client.AI.numLapsRaceRule") ? *pool_.GetValuePtr<int>("Client.AI.numLapsRaceRule")
                                                                : -1,
            5);
  // Unbound, a setting follows nothing written to its source later; the
  // next load binds it.
  Hold(pool_.Create<KCORE::String>("EventSettings.Track.Path", KCORE::String("late")));
  // The first composition is still in place when the source appears, and the setting does not pick
  // it up.
  EXPECT_NE(std::string(pool_.GetString("Client.Track.TrackPath", "").c_str()), "late");
  Unload();
  // The track path now has a source, so six of the seven unbound settings remain. The unload in
  // between is what lets the rules run again on a clean tree.
  const Lines next = ComposeGameSet();
  EXPECT_TRUE(Has(next, "value Track.TrackPath string <- EventSettings.Track.Path"));
  EXPECT_EQ(Only(next, {"unbound "}).size(), 6u);
  EXPECT_EQ(std::string(pool_.GetString("Client.Track.TrackPath", "").c_str()), "late");
}

TEST_F(GameLoadRulesTest, TestRunsAddTheTimedComponentsOfTheirMode) {
  WriteTrackSources();
  SetModes(1, 0);
  // This switches the timed components on; testMode then selects which of them are written. The
  // flag stays set for the cases below, while the four test settings are written anew for each
  // one.
  event->IsTestRun = true;
  const std::string reset = "entry Test.TimedReset TimedReset";
  const std::string hotload = "entry Test.TimedHotload TimedHotload";
  const std::string carHotload = "entry Test.TimedCarHotload TimedCarHotload";
  const std::string backToMenu = "entry Test.TimedBackToMenu TimedTransition";
  const std::string exit = "entry Test.TimedExit TimedExit";
  const std::string tester = "entry Test.InitTester InitTester";
  struct Case {
    int mode;
    bool hotload, carHotload, stay;
    Lines entries;
  };
  // Mode 1 goes back to the menu even when told to stay, and mode 2 exits unless told to stay. The
  // car hot load belongs to mode 1: the third case asks for it in mode 2 and does not get it.
  // Modes 0 and 3 write no test entry although both hot loads are asked for.
  const Case cases[] = {
      {1, true, true, false, {reset, hotload, carHotload, backToMenu, tester}},
      {1, false, false, true, {reset, backToMenu, tester}},
      {2, true, true, false, {reset, hotload, exit, tester}},
      {2, false, false, true, {reset, tester}},
      {0, true, true, false, {}},
      {3, true, true, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "test mode " << c.mode << " hot " << c.hotload << " car " << c.carHotload
                                    << " stay " << c.stay);
    event->testMode = c.mode;
    event->testHotLoad = c.hotload;
    event->testCarHotLoad = c.carHotload;
    event->testStayInRace = c.stay;
    const Lines dump = ComposeGameSet();
    Lines entries = Only(dump, {"entry Test."});
    Lines expected = c.entries;
    // The dump lists entries by path while the cases list them in reading order, so the expected
    // ones are sorted before the comparison.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries, expected);
    if (!c.entries.empty()) {
      EXPECT_TRUE(Has(dump, "value Test.TimedReset.Time int = 10000"));
      // The one path of these rules written with the base path.
      EXPECT_TRUE(Has(dump, "value Test.TimedReset.ResetComponentPath path = Client.Game.Reset"));
    }
    // Comparing two truth values checks both directions: the time is written when the case expects
    // the entry and is absent when it does not. The times rise from 10000 for the reset through
    // 25000 and 30000 for the hot loads to 35000 for leaving, so leaving comes last.
    EXPECT_EQ(Has(dump, "value Test.TimedHotload.HotloadTime int = 25000"), Has(c.entries, hotload));
    EXPECT_EQ(Has(dump, "value Test.TimedCarHotload.HotloadTime int = 30000"), Has(c.entries, carHotload));
    EXPECT_EQ(Has(dump, "value Test.TimedBackToMenu.Time int = 35000") &&
                  Has(dump, "value Test.TimedBackToMenu.Transition string = \"DebugExitRace\""),
              Has(c.entries, backToMenu));
    EXPECT_EQ(Has(dump, "value Test.TimedExit.ExitTime int = 35000"), Has(c.entries, exit));
    Unload();
  }
}

TEST_F(GameLoadRulesTest, ANetworkGameKeepsThePauseMenuFromStoppingTheRace) {
  WriteTrackSources();
  SetModes(1, 1, true);
  // The first human is the second player: its HUD hears who left.
  event->CreatePlayerEntries(3);
  // The human sits at index 2 with the car path Cars.Car2, so the rows that follow the local car
  // must name Cars.Car2. A rule that simply took the first player would write Cars.Car0 and fail
  // the checks for the HUD, the wreck link and GameRules.LocalCar.
  event->GetPlayers()[0]->SetType(PlayerEventSettings::AI);
  event->GetPlayers()[2]->SetType(PlayerEventSettings::Human);
  event->GetPlayers()[2]->SetCarPath("Cars.Car2");
  const Lines dump = ComposeGameSet();
  // The curve updater and the links it and the pause menu would drive are
  // gone; the pre-race entry still asks for the pre-race.
  EXPECT_TRUE(Only(dump, {"entry Engine.TimeControl.CurveUpdater"}).empty());
  // The full list is compared, in order. The two countdown rows come between the common in-game
  // rule's row and the common racing rule's row, which shows where in the sequence they are made.
  const Lines waiting = Only(dump, {"waiting "});
  const Lines expected = {
      kIngameLinksHead[0],
      "waiting CountdownStarter::CountdownFinished Game.StartSynchronizeCountdown -> PreRaceState::Continue "
      "IngameState.PreRace",
      "waiting CountdownStarter::CountdownTick Game.StartSynchronizeCountdown -> MenuPreRace::OnCountdownTick "
      "MasterMenu.MenuPreRace",
      kCommonRacingLinks[0],
  };
  EXPECT_EQ(waiting, expected);
  // The session tracker follows the race and tells who left.
  for (const char* link :
       {"link InRaceSubState::Entered IngameState.InRace -> SessionTracker::OnRaceEntered Network.SessionTracker",
        "link InRaceSubState::Exited IngameState.InRace -> SessionTracker::OnRaceExited Network.SessionTracker",
        "link SessionTracker::PlayerLeft Network.SessionTracker -> CarManager::OnPlayerLeft CarManager",
        "link SessionTracker::PlayerLeft Network.SessionTracker -> ConnectionStateManager::OnPlayerLeft "
        "ConnectionStateManager",
        "link SessionTracker::PlayerLeft Network.SessionTracker -> HUDView::OnPlayerLeft Cars.Car2.HUD"}) {
    EXPECT_TRUE(Has(dump, link)) << link;
  }
  // The start countdown, not the pre-race, starts a network race, and a
  // network game is never paused: of the pause component's links only the
  // results' one stays. The local car's frags bring no frag camera in a
  // network game; its wrecks still bring the wreck camera.
  EXPECT_EQ(Only(dump, {"link "}),
            (Lines{"link FragTracker::WreckAdded Cars.Car2.FragTracker -> VLDActionCameraDetector::OnFrag "
                   "ActionCameraDetector",
                   kIngameLinksRace[0], kIngameLinksRace[1], kIngameLinksRace[2], kIngameLinksRace[3],
                   kIngameRaceStartLinks[0], kIngameRaceStartLinks[2], kIngamePauseLinks[3], kIngameLinksTail[0],
                   kIngameLinksTail[1], kIngameLinksTail[2], kIngameLinksTail[3], kIngameLinksTail[4],
                   "link GameRules::PostRace GameRules -> MultiplayerResultsTracker::OnPostRace "
                   "Network.MultiplayerResultsTracker",
                   "link InRaceSubState::Entered IngameState.InRace -> SessionTracker::OnRaceEntered "
                   "Network.SessionTracker",
                   "link InRaceSubState::Exited IngameState.InRace -> SessionTracker::OnRaceExited "
                   "Network.SessionTracker",
                   "link SessionTracker::PlayerLeft Network.SessionTracker -> CarManager::OnPlayerLeft CarManager",
                   "link SessionTracker::PlayerLeft Network.SessionTracker -> ConnectionStateManager::OnPlayerLeft "
                   "ConnectionStateManager",
                   "link SessionTracker::PlayerLeft Network.SessionTracker -> HUDView::OnPlayerLeft Cars.Car2.HUD",
                   "link CountdownStarter::CountdownFinished Game.EndSynchronizeCountdown -> "
                   "RaceResultsState::OnCountdownFinished IngameState.RaceResults",
                   "link CountdownStarter::CountdownTick Game.EndSynchronizeCountdown -> MenuResults::OnCountdownTick "
                   "MasterMenu.MenuResults"}));
  // Looked up one by one because the full entry table of a network game is not written out in this
  // file. Several rows are the local game's switches turned around, such as the slow-down camera's
  // Enabled, which is false here.
  for (const char* line :
       {"entry Network.DeltaCompressedObjects DeltaCompressedNetworkObjectsComponent",
        "value Network.DeltaCompressedObjects.MatchMaking path = Network.MatchMaking",
        "entry Network.DeltaObjectFactory DeltaFactory",
        "value Network.DeltaObjectFactory.DeltaCompressedObjects path = Network.DeltaCompressedObjects",
        "entry Network.MultiplayerResultsTracker MultiplayerResultsTracker",
        "entry Game.EndSynchronizeCountdown CountdownStarter", "value UberSlowdownCameraController.Enabled bool = false",
        "value ConnectionStateManager.Enabled bool = true", "value RaceStateHelper.NetworkMode bool = true",
        "value ActionCameraDetector.NetworkMode bool = true", "value GameRules.LocalCar path = Cars.Car2",
        "value Engine.CameraInitialize.NetworkMode bool = true"}) {
    EXPECT_TRUE(Has(dump, line)) << line;
  }
  // No client rule gives either synchronisation countdown a length: the
  // server's countdowns drive them.
  EXPECT_TRUE(Only(dump, {"value Game.StartSynchronizeCountdown.", "value Game.EndSynchronizeCountdown."}).empty());
}

TEST_F(GameLoadRulesTest, ViewportsFollowTheHumansInListOrder) {
  WriteTrackSources();
  SetModes(4, 2);
  event->CreatePlayerEntries(4);
  // Humans at 0 and 2, with an AI player between them, so that a viewport's number and its
  // player's index differ.
  const int types[] = {PlayerEventSettings::Human, PlayerEventSettings::AI, PlayerEventSettings::Human,
                       PlayerEventSettings::AI};
  for (int i = 0; i < 4; ++i) event->GetPlayers()[i]->SetType(types[i]);
  const Lines dump = ComposeGameSet();
  // The expected order is the dump's: by path, with an entry followed by its own values. Viewport1
  // looks at Cars.Car2, the second human. ViewportIndices is [0, 2, 1, 3] because the humans take
  // places 0 and 1 and the AI players 2 and 3, while ViewportTargets stays in player order with a
  // target for each of the four cars.
  EXPECT_EQ(Only(dump, {"entry Viewport", "value Viewport", "value ViewportManager.", "value Visualizer.",
                        "value Engine.Camera.NumLocalPlayers", "value Engine.Particles.NumViewports"}),
            (Lines{
                "value Engine.Camera.NumLocalPlayers int = 2",
                "value Engine.Particles.NumViewports int = 2",
                "entry Viewport0 Viewport",
                "value Viewport0.CameraTarget path = Cars.Car0.CameraTarget",
                "value Viewport0.Index int = 0",
                "value Viewport0.NumViewports int = 2",
                "value Viewport0.ViewportManager path = ViewportManager",
                "entry Viewport1 Viewport",
                "value Viewport1.CameraTarget path = Cars.Car2.CameraTarget",
                "value Viewport1.Index int = 1",
                "value Viewport1.NumViewports int = 2",
                "value Viewport1.ViewportManager path = ViewportManager",
                "entry ViewportManager ViewportManager",
                "value ViewportManager.NumViewports int = 2",
                "value ViewportManager.PlayerComponents string[] = [\"Control\", \"BaseController\", \"Camera\"]",
                "value ViewportManager.Viewport0 path = Viewport0",
                "value ViewportManager.Viewport1 path = Viewport1",
                "value ViewportManager.ViewportIndices int[] = [0, 2, 1, 3]",
                "value ViewportManager.ViewportTargets string[] = [\"Cars.Car0.CameraTarget\", "
                "\"Cars.Car1.CameraTarget\", \"Cars.Car2.CameraTarget\", \"Cars.Car3.CameraTarget\"]",
                "value Visualizer.NumLocalPlayers int = 2",
                "value Visualizer.Viewport0 path = Viewport0",
                "value Visualizer.Viewport1 path = Viewport1",
            }));
  // Split screen: no action cameras, and the links that need them wait
  // inert; the audio state still names the detector's path.
  for (const char* gone : {"entry ActionCameraDetector", "entry SpecialEventUpdate", "entry Engine.TimeControl",
                           "waiting FragTracker::"}) {
    EXPECT_TRUE(Only(dump, {gone}).empty()) << gone;
  }
  EXPECT_TRUE(Has(dump, "value Audio.InGame.State.ActionCameraDetector path = ActionCameraDetector"));
  // Row 3 leads from the race's finish to the detector. It is still written as a link although the
  // detector has no entry in split screen.
  EXPECT_TRUE(Has(dump, kIngameLinksTail[3]));
  // The master AI of the derby AI is not the crash-racing one.
  EXPECT_TRUE(Only(dump, {"entry AI.MasterAI"}).empty());
}

TEST_F(GameLoadRulesTest, TheMasterAIListsTheAIPlayersInRaceOrder) {
  WriteTrackSources();
  SetModes(1, 1);
  struct Case {
    std::vector<int> types;
    const char* list;
  };
  const int H = PlayerEventSettings::Human, A = PlayerEventSettings::AI;
  // The second case puts the human between AI players, so the list has to skip Car1 without
  // renumbering the cars after it. With a human alone the row is still written, as an empty list,
  // and the master AI's entry stays too.
  const Case cases[] = {
      {{H, A, A}, "[\"Cars.Car1.IndividualAI\", \"Cars.Car2.IndividualAI\"]"},
      {{A, H, A, A}, "[\"Cars.Car0.IndividualAI\", \"Cars.Car2.IndividualAI\", \"Cars.Car3.IndividualAI\"]"},
      {{H}, "[]"},
  };
  for (const Case& c : cases) {
    event->CreatePlayerEntries(static_cast<int>(c.types.size()));
    for (std::size_t i = 0; i < c.types.size(); ++i) event->GetPlayers()[i]->SetType(c.types[i]);
    const Lines dump = ComposeGameSet();
    EXPECT_TRUE(Has(dump, "entry AI.MasterAI MasterAICombatRacingV2"));
    // Comparing with a list of one line also makes sure that the setting is not written twice.
    EXPECT_EQ(Only(dump, {"value AI.MasterAI.IndividualAIs"}),
              Lines{std::string("value AI.MasterAI.IndividualAIs string[] = ") + c.list});
    Unload();
  }
}

// Runs rules one after another as a set would: each rule's removing pass,
// then its adding pass.
template <class... Rules>
Lines RunRules(KENGINE::ComponentLoader& loader, const GameComponentLoadRuleParam& param,
               const char* shown = "choice ") {
  KENGINE::ComponentAdder adder(&loader);
  // The fold over the comma operator calls this for the rules from left to right, with a fresh
  // rule object each time. A rule's removing pass runs before its own adding pass, so it can take
  // out what earlier rules wrote but not what it writes itself. Changing the order of the template
  // arguments therefore changes the result.
  auto run = [&](GameRuleBase&& rule) {
    rule.RunPass2(&adder, "Client", &param);
    rule.RunPass1(&adder, "Client", &param);
  };
  (run(Rules()), ...);
  // By default the choice rows alone are returned; a caller that wants links passes "link ".
  return Only(KENGINE::DescribeComposition(loader, "Client"), {shown});
}

TEST_F(GameLoadRulesTest, TheTrackIntroRulesQueueTheLaterRulesPreRaceStart) {
  KENGINE::ComponentLoader& loader = game->GetComponentLoader();
  GameComponentLoadRuleParam param;
  param.eventSettings = event;
  // The editor's choice of None comes first and the intro rule's comes second, and one row is
  // left. The later choice takes the earlier one's place and is not listed beside it; the third
  // check below shows the same with None written last.
  EXPECT_EQ((RunRules<EditorModeRule, TrackIntroRule>(loader, param)),
            Lines{"choice IngameState.PreRaceMode = TrackIntro"});
  Unload();
  EXPECT_EQ((RunRules<NoTrackIntroRule>(loader, param)), Lines{"choice IngameState.PreRaceMode = None"});
  Unload();
  EXPECT_EQ((RunRules<TrackIntroRule, NoTrackIntroRule>(loader, param)), Lines{"choice IngameState.PreRaceMode = None"});
  Unload();
  // Nothing is written into the tree for the choice.
  EXPECT_EQ(pool_.FindBlock("Client.IngameState.PreRaceMode"), nullptr);
  // Car tuning without the common racing rule has nothing to take out.
  KENGINE::ComponentAdder adder(&loader);
  // Car tuning's removal names the observer that the common racing rule writes. Run on an empty
  // loader it finds nothing, which must neither fail nor leave a row behind.
  CarTuningRule tuning;
  tuning.RunPass2(&adder, "Client", &param);
  tuning.RunPass1(&adder, "Client", &param);
  EXPECT_TRUE(KENGINE::DescribeComposition(loader, "Client").empty());
}

TEST_F(GameLoadRulesTest, TheEditorTakesOutOneStartLinkPerRemoval) {
  WriteTrackSources();
  // The start link is made in editor games only, so the mode has to be the editor's before the
  // common rule runs.
  SetModes(3, 0);
  GameComponentLoadRuleParam param;
  param.eventSettings = event;
  // Two earlier rules made the same start link; the editor takes out the
  // earlier one and leaves the other.
  const std::string startLink = kIngameLinksEditor[0];
  Lines rows = RunRules<IngameCommonRule, IngameCommonRule>(game->GetComponentLoader(), param, "link ");
  EXPECT_EQ(std::count(rows.begin(), rows.end(), startLink), 2);
  Unload();
  // The count shows that one removal takes out one row. The position shows which: had the second
  // link been removed, the one left would stand before the first rule's tail row, and the
  // comparison below would fail.
  rows = RunRules<IngameCommonRule, IngameCommonRule, EditorModeRule>(game->GetComponentLoader(), param, "link ");
  EXPECT_EQ(std::count(rows.begin(), rows.end(), startLink), 1);
  // The kept one is the second rule's: it follows the first rule's links.
  EXPECT_GT(std::find(rows.begin(), rows.end(), startLink) - rows.begin(),
            std::find(rows.begin(), rows.end(), kIngameLinksTail[2]) - rows.begin());
}

// The client of a whole load: a state machine holding the pre-race choice.
class GameLoadTest : public GameLoadRulesTest {
 protected:
  void SetUp() override {
    GameLoadRulesTest::SetUp();
    // The factory has to know the name "StaticChoice" before CreateChoice asks for it by that name
    // two lines down.
    game->GetChoiceFactory().Register<KCORE::StaticChoice>("StaticChoice");
    // The state and the choice in its sub-machine together give the path IngameState.PreRaceMode,
    // the one the rules write their choice to. With another name here the load would have no
    // choice to set.
    KCORE::StateBase* ingame = game->GetStateMachine().CreateSubMachineState("IngameState", nullptr);
    preRace = static_cast<KCORE::StaticChoice*>(ingame->GetSubMachine(0)->CreateChoice("PreRaceMode", "StaticChoice"));
    // A marker that no rule writes, so the test can tell the flow's own transition from one set by
    // a load, and can see it come back after the unload.
    preRace->SetTransitionName("FlowDefault");
    WriteTrackSources();
  }
  // Queues every set of the race and steps the loader until every
  // component is created and linked.
  Lines Load() {
    // The rule sets are made from the description, so the game gets it before they are created.
    game->SetEventSettings(event);
    game->CreateLoadRuleSets();
    KENGINE::ComponentLoader& loader = game->GetComponentLoader();
    // Stepping ends as soon as the loader leaves the Creating state. The loader may still have
    // steps to do then, which is why the tests go on calling Step after this until it returns
    // false.
    loader.Start(game, "Client");
    while (loader.GetState() == KENGINE::ComponentLoader::Creating) loader.Step();
    return KENGINE::DescribeComposition(loader, "Client");
  }
  std::string PreRace() const { return preRace->GetTransitionName().c_str(); }
  // Found in the game's own state machine and not deleted by the fixture, so it is valid for as
  // long as the game is, which TearDown deletes.
  KCORE::StaticChoice* preRace = nullptr;
};

TEST_F(GameLoadTest, ARaceLoadsSkipsOnlyClassesNotBuiltAndUnloadsBackToTheFlow) {
  // The classes the game set places that are built: each is created.
  const std::vector<std::string> built = {"Track", "ClientResetComponent", "Viewport", "Integrator",
                                          "ObjectPropertyManager", "CameraUpdate", "SoftBodyDeformManager",
                                          "PauseComponent", "ClientSynchronizationPoint", "Visualizer",
                                          // The cars' own, and the controllers of a human driver.
                                          "Car", "CarForces", "CarStatus", "SectorStatus", "PlayerController",
                                          "DemoPlayerController", "CarControlController",
                                          // A car's life, its placers and custom collision.
                                          "CarHealth", "CarReset", "CameraTargetWreckable", "EnvironmentWreck",
                                          "AutoReset", "CarVolumeTriggererObject", "CarLauncher",
                                          "CarResetBehindFragger", "CarResetOnStartingGrid", "CarResetOnResetPoint",
                                          "CarResetOnNextSector", "CustomCollision",
                                          // The race's phase, countdowns, statuses, grid and crowd.
                                          "GameRules", "CountdownStarter", "RaceStateHelper", "SpecialEventUpdate",
                                          "ConnectionStateManager", "PlayerRaceStatus", "RacingSounds",
                                          "DerbySounds",
                                          // The race's client rules and each player's trackers.
                                          "RaceRules", "DerbyRules", "RacePositionTracker", "RacingResultsTracker",
                                          "DerbyResultsTracker", "PlayerWrongWayTracker", "AirControl",
                                          "TwoWheelsHelper", "RouteMarkerManager", "FinishLineManager",
                                          // The per-game trigger update.
                                          "ClientTriggerUpdate", "RaceTriggerActions", "TrafficTriggerActions",
                                          // The level's prefabs, groups, joints and triggers.
                                          "PrefabManager",
                                          // Each car's effects.
                                          "CarEffects", "CarEffectState", "TireEffect",
                                          "PostprocessTracker", "CarSkinReload",
                                          // The AI: race observers, the game-level AI, each car's getters,
                                          // observers and AIv1 driver.
                                          "AIObserverPlayerRaceResults", "AIObserverRaceDistance",
                                          "AIObserverDistance", "AIObserverTrackDistance", "AIObserverTime",
                                          "MasterAICombatRacingV2", "AIAltRouteUsageGlobalManager",
                                          "AIPropertyOverrider", "AIInterface", "PlayerInterface", "AICarObserver",
                                          "AITrackObserver", "AIGetterCarPosition", "AIGetterCarOrientation",
                                          "AIGetterCarVelocity", "AIGetterCarBodyVolume", "AIGetterCarMass",
                                          "AIGetterCarHeading", "AIGetterWrecked", "AIGetterCarHealth",
                                          "AIObserverCarSpeed", "AIObserverCarHeading", "AIObserverCarHealth",
                                          "AIGameResultsObserver", "AIController", "AIDynamicObjectObserver",
                                          "AIObserverAIv1Sensor", "AIv1Profile", "AIv1NavigationRacing",
                                          "AIv1StateRacing", "AIv1FullController", "AIHandicapCollector",
                                          "AIHandicapApplier", "IndividualAICombatRacingV2", "AIAltRouteChooser",
                                          // The game-level behaviours, the derby driver and the takeover.
                                          "AIChill", "AIAggressivityNearPlayer", "AIBoostUsage", "AISpeedMatching",
                                          "AIControlsHuman", "AIv1NavigationDerby", "AIv1StateDerby",
                                          // Each car's client hit points and hit reports.
                                          "PlayerHitpointDamage", "MomentumTracker", "DamageTracker", "VisualDamageScale",
                                          "PlayerContactTracker", "PlayerMotionTracker", "PlayerRivalTracker",
                                          "PlayerTeamInfo", "CutsceneProtection", "ResetObjectTracker",
                                          "CameraVolumeTriggerObject", "BoostEffects",
                                          // The particle system's frame.
                                          "Particles",
                                          // The race's car, traffic and fly-by sounds.
                                          "InGameAudio", "AudioCullingManager", "TrafficSounds", "FlybySounds",
                                          "EngineSounds", "EngineSoundsAI", "SurfaceSounds",
                                          // Boost, slipstream, scores and collectables, and the managers.
                                          "RageBoost", "BoostSounds", "PlayerRaceScore", "DistanceNitro",
                                          "DriftingAmount", "AirtimeAmount", "GameplayTableLoader",
                                          "CollectableManager", "SlipstreamAmount", "SlipstreamCatchup",
                                          "BoostManager", "CarManager", "HitpointDamageRules", "JumpHelperManager",
                                          "GameSpecificSheetLoader",
                                          // Each player's awards and statistics.
                                          "AwardManager", "AwardStatsTracker", "PlayerStatisticsTracker",
                                          // The human's air tricks and challenge distances.
                                          "AirTricks", "ChallengeTracker",
                                          // Each player's frag tracker.
                                          "FragTracker",
                                          // The viewports' manager, the named camera directors and each
                                          // human's camera controller.
                                          "ViewportManager", "CameraInitialize", "CarCameraController",
                                          // The free camera and the pause and slow-motion cameras.
                                          "FreeCameraController", "PauseCameraController",
                                          "UberSlowdownCameraController",
                                          // The time-control curve's updater.
                                          "TimeControlCurveUpdater",
                                          // The developer object shooter.
                                          "ObjectShooter",
                                          // The race's audio state and music.
                                          "InGameAudioState", "InGameMusic", "MusicController",
                                          // The action-camera detector.
                                          "VLDActionCameraDetector",
                                          // The editor's content catalogue and grabber.
                                          "EditorContentLoader", "ObjectGrabber"};
  struct Case {
    int gameMode, aiMode, humans;
    const char* choice;
  };
  // A race with one human, the editor with one human, and a race with AI players alone. Four cars
  // are made in each case, and the loads follow one another in the same game, so each also relies
  // on the previous unload having left nothing behind.
  for (const Case c : {Case{1, 1, 1, "TrackIntro"}, Case{3, 0, 1, "None"}, Case{1, 1, 0, "TrackIntro"}}) {
    SCOPED_TRACE(testing::Message() << "mode " << c.gameMode << " humans " << c.humans);
    SetModes(c.gameMode, c.aiMode);
    event->CreatePlayerEntries(4);
    for (int i = 0; i < 4; ++i) {
      event->GetPlayers()[i]->SetType(i < c.humans ? PlayerEventSettings::Human : PlayerEventSettings::AI);
    }
    const Lines dump = Load();
    EXPECT_EQ(PreRace(), c.choice);
    const Lines skipped = Only(dump, {"skipped "});
    for (const std::string& line : skipped) {
      // The class is the last word of a "skipped" row, after the path. This direction catches a
      // class that is in the list above but was not created.
      const std::string className = line.substr(line.rfind(' ') + 1);
      EXPECT_EQ(std::find(built.begin(), built.end(), className), built.end()) << line;
    }
    // And every entry of a class not built is listed, with its class.
    EXPECT_GT(Only(dump, {"entry "}).size(), skipped.size());
    for (const std::string& line : Only(dump, {"entry "})) {
      const std::string className = line.substr(line.rfind(' ') + 1);
      if (std::find(built.begin(), built.end(), className) != built.end()) continue;
      // The other direction: an entry whose class is not in the list has to appear among the
      // skipped ones. Cutting the six characters of "entry " leaves the path and class, so "entry
      // A.B C" is looked up as "skipped A.B C". A class that becomes available has to be added to
      // the list, or this check fails for it.
      EXPECT_TRUE(Has(skipped, "skipped " + line.substr(6))) << line;
    }
    for (const char* path : {"Track", "Game.Reset", "Engine.Physics.Integrator", "Engine.ObjectPropertyManager",
                             "Engine.Camera", "SoftBodyDeformManager", "Engine.Pause", "Engine.Synchronizer",
                             "Visualizer"}) {
      EXPECT_NE(game->GetComponent(path), nullptr) << path;
    }
    // The viewport follows the human, so it must be there in the first two cases and must be
    // missing in the third.
    EXPECT_EQ(game->GetComponent("Viewport0") != nullptr, c.humans == 1);
    for (const char* car : {"Cars.Car0", "Cars.Car1", "Cars.Car2", "Cars.Car3"}) {
      EXPECT_NE(game->GetComponent(car), nullptr) << car;
    }
    EXPECT_NE(dynamic_cast<KENGINE::PauseComponent*>(game->GetComponent("Engine.Pause")), nullptr);
    // A racing game with AI players: the race's AI, and every AI car's
    // getters, observers, driver and individual AI, each of its class.
    if (c.gameMode == 1) {
      // The second argument is a null pointer that just carries the class to cast to. A component
      // that is missing gives a null pointer from GetComponent, and the cast of that is null as
      // well, so one check covers both a missing component and one of the wrong class.
      auto is = [this](const std::string& path, auto* type) {
        return dynamic_cast<decltype(type)>(game->GetComponent(path.c_str())) != nullptr;
      };
      EXPECT_TRUE(is("AI", static_cast<KAI::AIInterface*>(nullptr)));
      EXPECT_TRUE(is("AI.AIPropertyOverrider", static_cast<KAI::AIPropertyOverrider*>(nullptr)));
      EXPECT_TRUE(is("AI.AIObserverRaceDistance", static_cast<KAI::AIObserverRaceDistance*>(nullptr)));
      EXPECT_TRUE(is("AI.MasterAI", static_cast<KAI::MasterAICombatRacingV2*>(nullptr)));
      EXPECT_TRUE(is("AI.AltRouteUsageGlobalManager", static_cast<KAI::AIAltRouteUsageGlobalManager*>(nullptr)));
      // Starts after the humans, whose cars have other controllers. With one human cars 1 to 3 are
      // checked, and with none cars 0 to 3.
      for (int i = c.humans; i < 4; ++i) {
        const std::string car = "Cars.Car" + std::to_string(i);
        SCOPED_TRACE(car);
        EXPECT_TRUE(is(car + ".PlayerInterface", static_cast<KAI::PlayerInterface*>(nullptr)));
        EXPECT_TRUE(is(car + ".AIObservers-Car", static_cast<KAI::AICarObserver*>(nullptr)));
        EXPECT_TRUE(is(car + ".AIGetterPosition", static_cast<KAI::AIGetterCarPosition*>(nullptr)));
        EXPECT_TRUE(is(car + ".AIObservers-CarSpeed", static_cast<KAI::AIObserverCarSpeed*>(nullptr)));
        EXPECT_TRUE(is(car + ".BaseController", static_cast<KAI::AIController*>(nullptr)));
        EXPECT_TRUE(is(car + ".AIControllers-AIv1FullController", static_cast<KAI::AIv1FullController*>(nullptr)));
        EXPECT_TRUE(is(car + ".AIObservers-AIv1Sensor", static_cast<KAI::AIObserverAIv1Sensor*>(nullptr)));
        EXPECT_TRUE(is(car + ".AIv1Navigation", static_cast<KAI::AIv1NavigationRacing*>(nullptr)));
        EXPECT_TRUE(is(car + ".AIv1State", static_cast<KAI::AIv1StateRacing*>(nullptr)));
        EXPECT_TRUE(is(car + ".AIv1Profile", static_cast<KAI::AIv1Profile*>(nullptr)));
        EXPECT_TRUE(is(car + ".IndividualAI", static_cast<KAI::IndividualAICombatRacingV2*>(nullptr)));
        EXPECT_TRUE(is(car + ".IndividualAI.AltRouteChooser", static_cast<KAI::AIAltRouteChooser*>(nullptr)));
        EXPECT_TRUE(is(car + ".AIHandicapApplier", static_cast<KAI::AIHandicapApplier*>(nullptr)));
        EXPECT_TRUE(Has(dump, "link InRaceSubState::CountdownFinished IngameState.InRace -> "
                              "AIv1FullController::DrawStartDelay " + car + ".AIControllers-AIv1FullController"));
      }
    }
    // Rows naming a class not built yet wait; links join built classes:
    // the race's start reaches every car's controller, a car's life its reset.
    EXPECT_FALSE(Only(dump, {"waiting "}).empty());
    const Lines links = Only(dump, {"link "});
    // The first and the last car cover both kinds of driver: Car0 is the human's in the first two
    // cases and an AI player's in the third, while Car3 is driven by the AI in each.
    for (const char* car : {"Cars.Car0", "Cars.Car3"}) {
      const std::string c = car;
      EXPECT_TRUE(Has(links, "link GameRules::RaceStarted GameRules -> BaseController::StartCountdownTimer " + c +
                                 ".BaseController"));
    }
    // The typed links of the race states are written too.
    Lines stateLinks = c.gameMode == 3 ? kIngameEditorStartLinks : kIngameRaceStartLinks;
    // The pause rows are the same in both kinds of game, so they are added to whichever start rows
    // apply.
    stateLinks.insert(stateLinks.end(), kIngamePauseLinks.begin(), kIngamePauseLinks.end());
    for (const std::string& line : stateLinks) EXPECT_TRUE(Has(links, line)) << line;
    // Runs the steps that Load left over, so the unload below starts from a loader that has
    // finished.
    while (game->GetComponentLoader().Step()) {
    }
    Unload();
    // The load changed the transition to the mode's choice, and unloading has to give the flow's
    // own one back, or the next race would start with the last one's choice.
    EXPECT_EQ(PreRace(), "FlowDefault");
    EXPECT_EQ(game->GetComponent("Track"), nullptr);
    // Only the list of skipped entries stays, until the next load starts.
    const Lines left = KENGINE::DescribeComposition(game->GetComponentLoader(), "Client");
    // Filtering the dump must not change it, which means that no row of another kind, such as an
    // entry, value or link, is left.
    EXPECT_EQ(Only(left, {"skipped "}), left);
  }
}

// The game's records, current for one test: the cars read their car types
// from them.
class CurrentRecords {
 public:
  // The listing is text, so it goes through a writer into the bytes of a database, and the image
  // is opened from those bytes. Its root then becomes the current database, which is a global
  // setting. A failure is reported at the step where it happens, with that step's error text.
  CurrentRecords() {
    std::ifstream in(KLIB_TEST_DATA_DIR "/database/Game.listing");
    std::stringstream listing;
    listing << in.rdbuf();
    KCORE::LiteDbWriter writer;
    std::string error;
    EXPECT_TRUE(KCORE::ReadLiteDbListing(listing.str(), writer, &error)) << error;
    image_ = KCORE::LiteDbImage::FromBytes(writer.Build(&error), &error);
    EXPECT_TRUE(image_) << error;
    // Without an image the current database is set to null and no null image is followed; the
    // failure has already been reported above.
    Setter::Set(image_ ? image_->GetRoot() : nullptr);
  }
  // The destructor's body runs before its members are destroyed, so the current database is
  // cleared while the image still exists. The global pointer thus never refers to a deleted root.
  ~CurrentRecords() { Setter::Set(nullptr); }

 private:
  // Reaches the database's protected setter; never made.
  struct Setter : KCORE::PropertyDb {
    // A protected static member can be called from a derived class, so deriving is enough to reach
    // it and no object is needed.
    static void Set(KCORE::PropertyDb* root) { SetCurrent(root); }
  };
  // Owns the bytes behind the current database, so it has to live for as long as cars may read
  // from it.
  std::unique_ptr<KCORE::LiteDbImage> image_;
};

TEST_F(GameLoadTest, TheCarsOfARaceAreBuiltFromTheirCarTypesIntoTheGamesWorld) {
  // Declared first, so the records are current while the cars are built. They go at the end of the
  // test body, before TearDown runs, which is why the body unloads the cars itself.
  const CurrentRecords records;
  SetModes(1, 1);
  event->CreatePlayerEntries(4);
  for (int i = 0; i < 4; ++i) {
    event->GetPlayers()[i]->SetType(i == 0 ? PlayerEventSettings::Human : PlayerEventSettings::AI);
    // Each player's car type is written before the load, because the cars are built from it during
    // the load. The four share one type, so the checks below are the same for each car.
    Hold(pool_.Create<KCORE::String>(("EventSettings.Player" + std::to_string(i) + ".CarTypePath").c_str(),
                                     KCORE::String("Data.Cars.Coupe")));
  }
  Load();
  // The cars are looked at once the loader has nothing left to do, not just when the creating
  // state is over.
  while (game->GetComponentLoader().Step()) {
  }
  auto* integrator = dynamic_cast<KENGINE::Integrator*>(game->GetComponent("Engine.Physics.Integrator"));
  ASSERT_NE(integrator, nullptr);
  auto* rigid = dynamic_cast<KENGINE::RigidBodyWorld*>(integrator->GetWorld());
  // The integrator hands out its world as a general type, so it is cast to the rigid-body one.
  // Both results are asserted, as the loop below follows the pointer.
  ASSERT_NE(rigid, nullptr);
  for (const char* path : {"Cars.Car0", "Cars.Car1", "Cars.Car2", "Cars.Car3"}) {
    SCOPED_TRACE(path);
    auto* car = dynamic_cast<KGAME::Car*>(game->GetComponent(path));
    ASSERT_NE(car, nullptr);
    EXPECT_NE(car->GetSetup(0), nullptr);
    EXPECT_NE(car->GetSetup(1), nullptr);
    EXPECT_GT(car->GetCarMass(), 0.0f);
    // The addresses are compared: a car has to be in the very world that the integrator of this
    // game steps, not in one of its own.
    EXPECT_EQ(car->GetWorld(), &rigid->World());
    EXPECT_TRUE(car->IsInWorld());
    EXPECT_NE(dynamic_cast<KGAME::CarForces*>(game->GetComponent((std::string(path) + ".Forces").c_str())), nullptr);
  }
  // Done here and not left to TearDown, so the cars are gone before the records they were built
  // from.
  Unload();
  EXPECT_EQ(game->GetComponent("Cars.Car0"), nullptr);
}

}  // namespace
