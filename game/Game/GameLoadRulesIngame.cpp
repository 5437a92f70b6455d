// The in-game common rule: the components every race, derby, demo and editor
// game has on the client, their settings, the links between the game flow,
// the race rules, the cameras and the in-race audio, and the pre-race start.

#include <cstdio>
#include <string>

#include "GameLoadRules.h"
#include "kai/game/AIAltRoute.h"
#include "kai/game/AIInterface.h"
#include "kai/game/AIOverrides.h"
#include "kcore/container/Array.h"
#include "kengine/component/EventLinker.h"
#include "kengine/components/Integrator.h"
#include "kengine/engine/TimeControl.h"
#include "kengine/sync/ResetComponents.h"
#include "kengine/sync/SynchronizationPoints.h"
#include "kgame/actioncam/ActionCameraDetector.h"
#include "kgame/camera/CameraUpdate.h"
#include "kgame/damage/FragTracker.h"
#include "kgame/freecam/PauseCameraControllers.h"
#include "kgame/democam/ObjectShooter.h"
#include "kgame/editor/EditorContentLoader.h"
#include "kgame/editor/ObjectGrabber.h"
#include "kgame/viewport/CameraInitialize.h"
#include "kgame/viewport/Viewport.h"
#include "kgame/deform/SoftBodyDeformManager.h"
#include "kgame/level/Track.h"
#include "kgame/music/InGameAudioState.h"
#include "kgame/music/InGameMusic.h"
#include "kgame/race/actions/RaceActions.h"
#include "kgame/traffic/TrafficActions.h"
#include "kvisual/trigger/TimeControlCurve.h"
#include "kgame/race/grid/RaceStateHelper.h"
#include "kgame/race/state/GameRules.h"
#include "kvisual/objectproperty/ObjectPropertyManager.h"
#include "kvisual/prefab/PrefabManager.h"
#include "kvisual/particle/ParticlesComponent.h"
#include "kvisual/trigger/ClientTrigger.h"
#include "audio/AudioLinks.h"
#include "kgame/audio/AudioCulling.h"
#include "kgame/audio/RaceSounds.h"
#include "racesound/RaceSoundLinks.h"
#include "race/RaceStateLinks.h"
#include "race/RaceStates.h"

namespace {

using KCORE::PropertyPath;
using KCORE::String;

const char* const kPauseMenu = "IngameState.PauseMenu";
// Shared by the object grabber and the object shooter, so both work from the same scene file.
const char* const kCannonScene = "Data/Art/Debug/Scene/DynamicObjectCannon.scne";

// Returns a string and not a path, because the callers append value names to it: "Viewport%i" with
// 1 gives "Viewport1", then "Viewport1.Index". The result is cut at 63 characters.
std::string Indexed(const char* format, int index) {
  char text[64];
  std::snprintf(text, sizeof text, format, index);
  return text;
}

}  // namespace

// Adds the components first and most of the links last, with three facts choosing the branches:
// the number of humans, the network flag and the editor mode. Other rules later remove or replace
// some of what is written here, so this rule has to run before them and its paths are relied on
// elsewhere. The parameter and its event settings must not be null.
void IngameCommonRule::AddComponents(const GameComponentLoadRuleParam* param) {
  const EventSettings& event = *param->eventSettings;
  // May be 0 in a race of AI players only. Then no viewport and no action camera is added, and the
  // viewport counts below are written as 0.
  const int humans = event.CountHumanPlayers();
  const int gameMode = event.GetGameMode();
  const bool network = event.GetNetworkMode();
  const bool editor = gameMode == static_cast<int>(GameMode::Editor);
  const PropertyPath eventPath = event.GetEventPath();
  // The rows that follow the local car write nothing in a race without a
  // human: the components keep their defaults.
  const PlayerEventSettings* firstHuman = event.GetHumanPlayer(0);
  // Empty without a human, so each use below sits behind a test of firstHuman or of the human
  // count. A new use needs the same guard, or a component is handed an empty car path.
  const PropertyPath localCar = firstHuman ? firstHuman->GetCarPath() : PropertyPath();
  const PropertyPath viewportManager("ViewportManager");
  const PropertyPath engineAudio("Engine.Audio");

  // In-game capacities for the object pools. The lock-step serializer's
  // default settings path ("Settings.Serialization.Default") is given by the
  // lock-step layer once it exists.
  gGlobalPoolMode = 1;

  // The pool mode is switched before this first component is added; keep that order, since the
  // capacities depend on it.
  Add<KGAME::Track>("Track");
  // AddValueLink names an EventSettings entry where AddValue gives a value. The template argument
  // is the entry's type: String for the names and file paths, PropertyPath for the weather and the
  // track database.
  AddValueLink<String>("Track.TrackPath", "EventSettings.Track.Path");
  AddValueLink<String>("Track.StagePath", "EventSettings.Track.StagePath");
  AddValueLink<String>("Track.GfxSetPath", "EventSettings.Track.GfxSetPath");
  AddValueLink<String>("Track.TrackName", "EventSettings.Track.Name");
  AddValueLink<String>("Track.StageName", "EventSettings.Track.StageName");
  AddValueLink<String>("Track.SetName", "EventSettings.Track.SetName");
  AddValueLink<PropertyPath>("Track.WeatherPath", "EventSettings.Track.WeatherPath");
  AddValueLink<PropertyPath>("Track.TrackDatabasePath", "EventSettings.TrackDatabasePath");
  AddValue("Track.DynamicObjectPath", String("Data.DynamicObjects"));
  AddValue("Track.BlockDatabase", PropertyPath("GlobalData.BlockDatabase"));
  // The city name serves twice: as the track's block list here and as the object grabber's track
  // name near the end.
  AddValue("Track.BlockListPath", event.cityName);
  // The receiver is not added by this rule; RunModeNormalRule adds it at the path "Visualizer".
  LinkRowAt("Level", "SceneReady", "Track").To("Visualizer", "OnSceneReady", "Visualizer");

  AddAs<KVISUAL::PrefabManager>("Track.PrefabManager", "PrefabManager");
  AddValue("Track.PrefabManager.PrefabDatabasePath", PropertyPath("Data.Prefab"));
  AddValue("Track.PrefabManager.EffectDatabasePath", PropertyPath("Data.Effect.Event"));
  AddValue("Track.PrefabManager.LevelDatabasePath", event.GetLevelDatabasePath());
  // The prefab manager sits below the track in the tree and is pointed back at it by path.
  AddValue("Track.PrefabManager.Level", PropertyPath("Track"));

  Add<KAI::AIAltRouteUsageGlobalManager>("AI.AltRouteUsageGlobalManager");
  Add<KAI::AIPropertyOverrider>("AI.AIPropertyOverrider");
  // The same event path later goes to the action camera detector and, as its override path, to the
  // traffic manager.
  AddValue("AI.AIPropertyOverrider.EventPath", eventPath);

  Add<KENGINE::ClientResetComponent>("Game.Reset");
  // This car path is joined with the base path of the pass, while the other components below get
  // the car path alone. TestRule's timed reset refers to the Game.Reset component by its path.
  if (firstHuman) AddValue("Game.Reset.CarPath", GetPassBasePath() + localCar);

  // One viewport per human; the manager learns each as it is added.
  for (int k = 0; k < humans; ++k) {
    // With two humans the loop writes Viewport0 with Index 0 and Viewport1 with Index 1, both with
    // NumViewports 2.
    const std::string viewport = Indexed("Viewport%i", k);
    Add<KGAME::Viewport>(viewport.c_str());
    AddValue((viewport + ".Index").c_str(), k);
    AddValue((viewport + ".NumViewports").c_str(), humans);
    AddValue((viewport + ".ViewportManager").c_str(), viewportManager);
    // Each viewport follows the k-th human and not the k-th player, so AI players earlier in the
    // list do not shift the slots.
    AddValue((viewport + ".CameraTarget").c_str(),
             event.GetHumanPlayer(k)->GetCarPath() + PropertyPath("CameraTarget"));
    // Written before the ViewportManager component itself is added further down, so the order
    // counts on values under a path staying when the component is added there.
    AddValue(("ViewportManager." + viewport).c_str(), PropertyPath(viewport.c_str()));
  }
  // Per player in list order: its viewport slot (humans first) and what
  // its camera follows.
  KCORE::Array<int> viewportIndices;
  // Runs parallel to viewportIndices: entry i of both belongs to player i of the list, so the two
  // must be filled together.
  KCORE::Array<String> viewportTargets;
  for (const PlayerEventSettings* player : event.GetPlayers()) {
    // AI players get entries too, although NumViewports counts only humans: one human and two AI
    // players give three entries here and one viewport.
    viewportIndices.PushBack(event.GetPlayerIndexInKind(player->GetIndex()));
    viewportTargets.PushBack((player->GetCarPath() + PropertyPath("CameraTarget")).ToString());
  }
  Add<KGAME::ViewportManager>("ViewportManager");
  AddValue("ViewportManager.ViewportIndices", viewportIndices);
  AddValue("ViewportManager.ViewportTargets", viewportTargets);
  AddValue("ViewportManager.NumViewports", humans);
  // What a player drives with, under the followed car: its controls, its
  // buttons (boost, reset, music) and its camera's keys.
  KCORE::Array<String> playerComponents;
  // These are names below the car being followed, not full paths, so one list serves whichever car
  // that is.
  for (const char* name : {"Control", "BaseController", "Camera"}) playerComponents.PushBack(String(name));
  AddValue("ViewportManager.PlayerComponents", playerComponents);

  Add<KENGINE::Integrator>("Engine.Physics.Integrator");
  Add<KVISUAL::Particles>("Engine.Particles");
  // Particles, viewports and the camera update all take the same human count; they have to agree
  // on it.
  AddValue("Engine.Particles.NumViewports", humans);
  AddValue("Engine.Particles.SettingsPath", PropertyPath("Data.Effect.Settings.Particle"));
  AddValue("Engine.Particles.GeometryPath", PropertyPath("Data.Effect.Geometry"));

  Add<KVISUAL::ObjectPropertyManager>("Engine.ObjectPropertyManager");
  // Points at the integrator added a few lines above; renaming one path means renaming the other.
  AddValue("Engine.ObjectPropertyManager.Integrator", PropertyPath("Engine.Physics.Integrator"));
  AddValue("Engine.ObjectPropertyManager.SurfacePath", String("data/surfaces/surfaces.ked"));
  // Given as a String although it is written like a property path, while DatabasePath below is a
  // PropertyPath. Keep each type as it is, since the type is part of the stored value.
  AddValue("Engine.ObjectPropertyManager.TireDynamicsPath", String("Data.Physics.TireDynamics"));
  AddValue("Engine.ObjectPropertyManager.DatabasePath", PropertyPath("Data.ObjectProperties"));

  Add<KGAME::CameraUpdate>("Engine.Camera");
  AddValue("Engine.Camera.NumLocalPlayers", humans);
  AddValue("Engine.Camera.ViewportManager", viewportManager);
  AddValue("Engine.Camera.IngameDirector", true);
  Add<KGAME::CameraInitialize>("Engine.CameraInitialize");
  AddValue("Engine.CameraInitialize.ViewportManager", viewportManager);
  // Only the editor skips the start camera; the editor branch below also links a start of its own
  // in place of the race start.
  AddValue("Engine.CameraInitialize.SkipStartCamera", editor);
  AddValue("Engine.CameraInitialize.NetworkMode", network);

  Add<KAI::AIInterface>("AI");
  // The lap count is linked to the event settings and not copied from the event object here.
  AddValueLink<int>("AI.numLapsRaceRule", "EventSettings.Laps");
  Add<KGAME::RaceStateHelper>("RaceStateHelper");
  AddValue("RaceStateHelper.PlayerInTheMiddle", false);
  // A demo writes 0 whatever starting grid the event names; the other modes pass the event's value
  // on.
  AddValue("RaceStateHelper.PlayerStartingGrid",
           gameMode == static_cast<int>(GameMode::Demo) ? 0 : event.playerStartingGrid);
  AddValue("RaceStateHelper.NetworkMode", network);
  Add<KGAME::GameRules>("GameRules");
  // The race's phase commands go out under a car of this client: the first
  // human's, or with AI players only the first player's, since someone has
  // to start the race.
  const PlayerEventSettings* commander =
      firstHuman ? firstHuman : (!event.GetPlayers().empty() ? event.GetPlayers()[0] : nullptr);
  // Not the same as localCar: with AI players only, localCar is empty but this is the first
  // player's car. Only an event without players leaves the value unwritten.
  if (commander) AddValue("GameRules.LocalCar", commander->GetCarPath());

  // The action cameras and the event slow motion follow a single local car.
  if (humans == 1) {
    // One detector for the one local player, at the rule's path (the
    // detector is also described as one per local player under the
    // player's components; with a single local player the two agree).
    Add<KGAME::VLDActionCameraDetector>("ActionCameraDetector");
    // This block runs for exactly one human, so localCar is never the empty fallback inside it.
    AddValue("ActionCameraDetector.ViewportManager", viewportManager);
    // The only human has index 0; the detector is not set up for further local players.
    AddValue("ActionCameraDetector.PlayerIndex", 0);
    AddValue("ActionCameraDetector.GameMode", gameMode);
    AddValue("ActionCameraDetector.LocalCar", localCar);
    // A pattern over the cars, unlike LocalCar above, which names a single one.
    AddValue("ActionCameraDetector.AllCars", PropertyPath("Cars.Car#"));
    AddValue("ActionCameraDetector.TimeControl", PropertyPath("Engine.TimeControl"));
    AddValue("ActionCameraDetector.DisableSlowdown", true);
    AddValue("ActionCameraDetector.DisableFragCamera", true);
    AddValue("ActionCameraDetector.NetworkMode", network);
    AddValue("ActionCameraDetector.EventPath", eventPath);
    Add<KGAME::SpecialEventUpdate>("SpecialEventUpdate");
    AddValue("SpecialEventUpdate.LocalCar", localCar);
    // NetRule removes this component again by the same path, so in a network game it does not
    // stay.
    Add<KVISUAL::TimeControlCurveUpdater>("Engine.TimeControl.CurveUpdater");
    // The tracker is named below the local car without the base path, while the detector's path is
    // joined with it. Both links below use this pair.
    const PropertyPath fragTracker = localCar + PropertyPath("FragTracker");
    const PropertyPath detector = GetPassBasePath() + PropertyPath("ActionCameraDetector");
    if (KENGINE::ComponentLoader* loader = Adder() ? Adder()->GetLoader() : nullptr) {
      using FragLink = KENGINE::EventLinker<KGAME::FragTracker, const KGAME::FragInfo&>;
      // Without braces the test covers only the first link. A local game reports frags and wrecks
      // to the detector, a network game only wrecks, and both kinds arrive at the same OnFrag.
      if (!network)
        FragLink::Queue(loader, fragTracker, &KGAME::FragTracker::fragAdded, "FragAdded")
            .To(&KGAME::VLDActionCameraDetector::OnFrag, "OnFrag", detector);
      FragLink::Queue(loader, fragTracker, &KGAME::FragTracker::wreckAdded, "WreckAdded")
          .To(&KGAME::VLDActionCameraDetector::OnFrag, "OnFrag", detector);
    }
  }

  // Added by its registered name alone, so the string has to match the registration exactly.
  AddByName("TrafficManager", "TrafficManager");
  AddValue("TrafficManager.TrafficDensityScale", event.trafficDensityScale);
  AddValue("TrafficManager.TrafficParameterOverridePath", eventPath);
  Add<KGAME::SoftBodyDeformManager>("SoftBodyDeformManager");

  Add<KGAME::InGameAudio>("Audio.InGame");
  // All the audio components below get the same engine audio path, except the music controller,
  // which works through the music component.
  AddValue("Audio.InGame.Audio", engineAudio);
  AddValue("Audio.InGame.ViewportManager", viewportManager);
  // Added before the traffic and flyby sounds, which both refer to it by this path and so share
  // one culling manager.
  Add<KGAME::AudioCullingManager>("Audio.InGame.AudioCullingManager");
  AddValue("Audio.InGame.AudioCullingManager.Audio", engineAudio);
  Add<KGAME::InGameMusic>("Audio.InGame.Music");
  AddValue("Audio.InGame.Music.Audio", engineAudio);
  Add<KGAME::TrafficSounds>("Audio.InGame.TrafficSounds");
  AddValue("Audio.InGame.TrafficSounds.Audio", engineAudio);
  AddValue("Audio.InGame.TrafficSounds.AudioCullingManager", PropertyPath("Audio.InGame.AudioCullingManager"));
  AddValue("Audio.InGame.TrafficSounds.ViewportManager", viewportManager);
  Add<KGAME::FlybySounds>("Audio.InGame.FlybySounds");
  AddValue("Audio.InGame.FlybySounds.Audio", engineAudio);
  AddValue("Audio.InGame.FlybySounds.AudioCullingManager", PropertyPath("Audio.InGame.AudioCullingManager"));
  AddValue("Audio.InGame.FlybySounds.ViewportManager", viewportManager);
  Add<KGAME::InGameAudioState>("Audio.InGame.State");
  AddValue("Audio.InGame.State.Audio", engineAudio);
  AddValue("Audio.InGame.State.ActionCameraDetector", PropertyPath("ActionCameraDetector"));
  Add<KGAME::MusicController>("Audio.InGame.MusicController");
  // Has to name the music component added above, as the controller is given no other link to the
  // audio here.
  AddValue("Audio.InGame.MusicController.Music", PropertyPath("Audio.InGame.Music"));

  AddAs<KENGINE::PauseComponent>("Engine.Pause", "PauseComponent");
  Add<KENGINE::ClientSynchronizationPoint>("Engine.Synchronizer");
  // No rule gives it a "Countdown" in a local game: its default ends the
  // countdown on the tick it starts.
  Add<KGAME::CountdownStarter>("Game.StartSynchronizeCountdown");
  AddAs<KVISUAL::ClientTriggerUpdate>("Trigger.TriggerUpdate", "ClientTriggerUpdate");
  Add<KGAME::RaceTriggerActions>("Trigger.RaceActions");
  Add<KGAME::TrafficTriggerActions>("Trigger.TrafficActions");

  if (editor) {
    // The editor's own start: the in-race state runs the start sequence
    // itself, and the pause menu lets the grabber place what it holds.
    LinkStartCamAudioRow(Adder() ? Adder()->GetLoader() : nullptr);
    if (KENGINE::ComponentLoader* loader = Adder() ? Adder()->GetLoader() : nullptr) {
      const PropertyPath grabber("AdvancedMode.ObjectGrabber");
      // Entered and Exited are linked as a pair, so that the grabber learns of the end of each
      // pause as well as its start. Links are queued by path, which is why the grabber can be
      // added further down.
      KENGINE::EventLinker<PauseState>::Queue(loader, PropertyPath(kPauseMenu), &PauseState::Entered, "Entered")
          .To(&KGAME::ObjectGrabber::OnPauseEntered, "OnPauseEntered", grabber);
      KENGINE::EventLinker<PauseState>::Queue(loader, PropertyPath(kPauseMenu), &PauseState::Exited, "Exited")
          .To(&KGAME::ObjectGrabber::OnPauseExited, "OnPauseExited", grabber);
    }
    // The editor gets this start row and the other modes LinkRaceStartRows; exactly one of the two
    // is made, or the start would be driven twice or not at all.
    LinkEditorStartRow(Adder() ? Adder()->GetLoader() : nullptr);
  } else {
    LinkRaceAudioStateRows(Adder() ? Adder()->GetLoader() : nullptr);
    LinkRaceStartRows(Adder() ? Adder()->GetLoader() : nullptr);
  }
  // Slow motion is tied to the sound in local games only; a network game gets neither these rows
  // nor the link from the detector.
  if (!network) {
    LinkSlowMotionAudioRows(Adder() ? Adder()->GetLoader() : nullptr);
    if (KENGINE::ComponentLoader* loader = Adder() ? Adder()->GetLoader() : nullptr) {
      // Carries the slow motion state as a bool to the in-game audio state, added above at
      // "Audio.InGame.State".
      KENGINE::EventLinker<KGAME::VLDActionCameraDetector, bool>::Queue(
          loader, PropertyPath("ActionCameraDetector"), &KGAME::VLDActionCameraDetector::slowMotionChanged,
          "SlowMotionChanged")
          .To(K_LINK_MEMBER(KGAME::InGameAudioState, OnSlowmotionCam), PropertyPath("Audio.InGame.State"));
    }
  }
  // Linked in every mode, network games included; NetRule's removing pass then calls
  // UnlinkPauseMenuRows.
  LinkPauseRows(Adder() ? Adder()->GetLoader() : nullptr, false);
  LinkExitingRaceMusicRow(Adder() ? Adder()->GetLoader() : nullptr);
  LinkStopAllSoundsRow(Adder() ? Adder()->GetLoader() : nullptr);
  if (KENGINE::ComponentLoader* loader = Adder() ? Adder()->GetLoader() : nullptr) {
    // The receiver comes from CommonRacingRule, which enables it only in a local game, so this
    // link needs no test of the network flag.
    KENGINE::EventLinker<KGAME::GameRules, bool>::Queue(loader, PropertyPath("GameRules"),
                                                        &KGAME::GameRules::raceFinished, "RaceFinished")
        .template To<KGAME::UberSlowdownCameraController>(&KGAME::UberSlowdownCameraController::OnRaceFinished,
                                                          "OnRaceFinished",
                                                          PropertyPath("UberSlowdownCameraController"));
  }
  if (KENGINE::ComponentLoader* loader = Adder() ? Adder()->GetLoader() : nullptr) {
    // A second receiver for the same event, queued as a link of its own. OnRaceFinished gets the
    // event's bool in both receivers.
    KENGINE::EventLinker<KGAME::GameRules, bool>::Queue(loader, PropertyPath("GameRules"),
                                                        &KGAME::GameRules::raceFinished, "RaceFinished")
        .template To<KGAME::VLDActionCameraDetector>(&KGAME::VLDActionCameraDetector::OnRaceFinished,
                                                     "OnRaceFinished", PropertyPath("ActionCameraDetector"));
    // A restart from the pause menu has its own event, separate from RaceFinished, so the detector
    // needs this link to hear of it.
    KENGINE::EventLinker<PauseState>::Queue(loader, PropertyPath(kPauseMenu), &PauseState::RestartingRace,
                                            "RestartingRace")
        .To(&KGAME::VLDActionCameraDetector::OnRaceRestarting, "OnRaceRestarting",
            PropertyPath("ActionCameraDetector"));
  }

  // The default choice. The editor and track-intro rules first remove this override and then set
  // their own, which works only when they run after this rule.
  OverrideChoice("IngameState.PreRaceMode", "TrackIntro");

  Add<KGAME::EditorContentLoader>("AdvancedMode.EditorContentLoader");
  // False here and for the grabber below; EditorModeRule removes both values and writes true. Both
  // entries must exist under these exact paths for that to work.
  AddValue("AdvancedMode.EditorContentLoader.InEditorMode", false);
  Add<KGAME::ObjectGrabber>("AdvancedMode.ObjectGrabber");
  // Left out without a human, like the reset component's car path, so the grabber keeps its own
  // default and gets no empty path.
  if (firstHuman) AddValue("AdvancedMode.ObjectGrabber.LocalCar", localCar);
  AddValue("AdvancedMode.ObjectGrabber.ViewportManager", viewportManager);
  AddValue("AdvancedMode.ObjectGrabber.Filename", String(kCannonScene));
  AddValue("AdvancedMode.ObjectGrabber.Track", PropertyPath("Track"));
  AddValue("AdvancedMode.ObjectGrabber.TrackName", event.cityName);
  AddValue("AdvancedMode.ObjectGrabber.InEditorMode", false);
  AddValue("AdvancedMode.ObjectGrabber.DatabasePath", PropertyPath("Settings.AdvancedMode"));
  AddValue("AdvancedMode.ObjectGrabber.SaveName", event.saveName);
  // Lives in the developer menu branch that RunModeNormalRule fills from a template. That copy
  // creates only missing values, so entries already written here are kept.
  Add<KGAME::ObjectShooter>("Debug.DevMenu.ObjectShooter");
  AddValue("Debug.DevMenu.ObjectShooter.ViewportManager", viewportManager);
  // Refers to the visualizer RunModeNormalRule adds, the same one the track's SceneReady link
  // reaches.
  AddValue("Debug.DevMenu.ObjectShooter.Visualizer", PropertyPath("Visualizer"));
  AddValue("Debug.DevMenu.ObjectShooter.Filename", String(kCannonScene));
}
