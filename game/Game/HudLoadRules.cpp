// The human player's HUD rules of racing, derby and demo: the race-phase
// audio links, the slipstream catch-up and post-process tracker, the HUD
// movie with its settings and links, and the results handed to the career
// and the menus. The demo rule also swaps in the demo controller and camera.

#include "PlayerLoadRules.h"
#include "kgame/boost/CarBoost.h"
#include "kgame/boost/GameplayTableLoader.h"
#include "kgame/actioncam/ActionCameraDetector.h"
#include "kgame/career/Challenges.h"
#include "kgame/career/Career.h"
#include "kgame/carfx/PostprocessTracker.h"
#include "kgame/damage/FragTracker.h"
#include "kgame/democam/DemoCameraController.h"
#include "kgame/democam/ObjectShooter.h"
#include "kgame/hud/HudView.h"
#include "kgame/music/InGameAudioState.h"
#include "kgame/music/InGameMusic.h"
#include "kgame/overlay/MenuOverlay2.h"
#include "kgame/race/state/GameRules.h"
#include "kgame/viewport/CameraInitialize.h"
#include "kgame/race/results/ResultsTracker.h"
#include "kgame/score/RaceScore.h"
#include "menu/MenuPostRace.h"
#include "menu/MenuResults.h"
#include "race/RaceStates.h"

using playerrules::Inputs;
using playerrules::kAbsolute;
using playerrules::kBase;
using playerrules::kRoot;
using playerrules::Writer;

namespace {

// Fixed by the rule that runs, not read from the event. It picks the settings bits, the combo path
// and the minimap, and which extra links WriteHud adds at its end.
enum class HudVariant { Racing, Derby, Demo };

// The links name both ends by path. The boost link's target, PostprocessTracker, gets its entry
// only later, in WriteCatchupAndPostprocess, so a caller of this function must run that one too.
void WriteRacePhaseLinks(Writer& w) {
  w.TypedLink(kAbsolute, "IngameState.RaceResults", &RaceResultsState::Entered, "Entered", kAbsolute,
              "Audio.InGame.State", &KGAME::InGameAudioState::SetPhasePostRace, "SetPhasePostRace");
  w.TypedLink(kAbsolute, "IngameState.RaceResults", &RaceResultsState::Entered, "Entered", kAbsolute,
              "Audio.InGame.Music", &KGAME::InGameMusic::OnStateEvent, "OnStateEvent");
  w.TypedLink(kAbsolute, "IngameState.PreRace", &PreRaceState::Entered, "Entered", kAbsolute, "Audio.InGame.State",
              &KGAME::InGameAudioState::SetPhasePreRace, "SetPhasePreRace");
  w.TypedLink(kAbsolute, "IngameState.PreRace", &PreRaceState::Entered, "Entered", kAbsolute, "Audio.InGame.Music",
              &KGAME::InGameMusic::OnStateEvent, "OnStateEvent");
  w.TypedLink(kAbsolute, "GameRules", &KGAME::GameRules::raceFinished, "RaceFinished", kAbsolute,
              "Audio.InGame.State", &KGAME::InGameAudioState::SetPhaseRaceFinished, "SetPhaseRaceFinished");
  w.TypedLink(kBase, "Boost", &KGAME::CarBoost::boostingChanged, "BoostingChanged", kBase, "PostprocessTracker",
              &KGAME::PostprocessTracker::OnBoostChanged, "OnBoostChanged");
}

void WriteCatchupAndPostprocess(Writer& w) {
  w.Add<KGAME::SlipstreamCatchup>("SlipstreamCatchup");
  w.Add<KGAME::PostprocessTracker>("PostprocessTracker");
  // The same base path goes into HUD.CarPath, so the tracker and the HUD follow the same car.
  w.Path("PostprocessTracker.CarPath", w.Base());
}

// Builds the bit mask stored in HUD.Settings. Racing starts from 0x1819 and adds one bit per
// enabled feature: boost alone gives 0x1919, the contact timer alone 0x1899, both 0x1999. Derby
// has a single bit, 4, set only in a network game.
int HudSettings(HudVariant variant, const Inputs& in) {
  switch (variant) {
    case HudVariant::Racing:
      return 0x1819 | (in.BoostEnabled() ? 0x100 : 0) | (in.ContactTimerEnabled() ? 0x80 : 0);
    case HudVariant::Derby:
      return in.Network() ? 4 : 0;
    case HudVariant::Demo:
      break;
  }
  // Demo leaves the switch by its break and gets this fixed mask, whatever the inputs say.
  return 0x30000;
}

// Writes the HUD entry, its properties and then the links into it. The run-mode check lets a
// missing event through, so a HUD is written without one, and later code that reads in.event must
// test it for null.
void WriteHud(Writer& w, const Inputs& in, HudVariant variant) {
  // A run that draws nothing builds no HUD (nor its minimap and links).
  if (in.event && in.event->GetRunMode() != 0) return;
  w.Entry("HUD", "HUDView");
  w.Path("HUD.FlashView", w.P("HUD"));
  w.Path("HUD.Flash", "Engine.Flash");
  w.Text("HUD.Filename", "data\\menu\\as3\\hud.swf");
  w.Bool("HUD.MapFlashObject", true);
  w.Path("HUD.CarPath", w.Base());
  w.Int("HUD.Settings", HudSettings(variant, in));
  // Demo stores 0 here but still gets the CountdownStarted link below, as the other variants do.
  w.Int("HUD.Countdown", variant == HudVariant::Demo ? 0 : in.Countdown());
  w.Path("HUD.ComboSettingsPath", variant == HudVariant::Derby ? "Settings.Gameplay.Scoring.Derby.Combo"
                                                                : "Settings.Gameplay.Scoring.Racing.Combo");
  // The race the HUD's adapters read: the rules of the game mode, its laps.
  w.Int("HUD.GameMode", in.Mode());
  // With no event to ask, the HUD is told the race has one lap.
  w.Int("HUD.Laps", in.event ? in.event->GetLaps() : 1);
  // Derby and Demo get no minimap entry, so a setting meant for every variant must not go in this
  // block.
  if (variant == HudVariant::Racing) {
    w.Entry("HUD.Minimap", "Minimap2");
    w.Path("HUD.Minimap.CarPath", w.Base());
    w.Float("HUD.Minimap.ViewDistance", 200.0f);
    w.Bool("HUD.Minimap.StaticView", false);
    w.Bool("HUD.Minimap.Background", false);
    w.Bool("HUD.Minimap.GenerateTrack", true);
  }

  // The two links are held in lambdas because the variants write the same pair in a different
  // order; the definitions alone write nothing.
  auto linkActionCamera = [&w] {
    w.TypedLink(kAbsolute, "ActionCameraDetector", &KGAME::VLDActionCameraDetector::actionCameraStarted,
                "ActionCameraStarted", kBase, "HUD", &KGAME::HudView::OnActionCameraStarted, "OnActionCameraStarted");
  };
  auto linkScore = [&w] {
    w.TypedLink(kBase, "RaceScore", &KGAME::PlayerRaceScore::scoreAwarded, "ScoreAwarded", kBase, "HUD",
                &KGAME::HudView::OnScoreAwarded, "OnScoreAwarded");
  };
  // Racing writes the score link before the action camera link, Derby and Demo the other way
  // round. Each variant ends up with both.
  if (variant == HudVariant::Racing) {
    linkScore();
    linkActionCamera();
  } else {
    linkActionCamera();
    linkScore();
  }
  w.TypedLink(kAbsolute, "ActionCameraDetector", &KGAME::VLDActionCameraDetector::longFragCameraEnded,
              "FragCameraEnded", kBase, "HUD", &KGAME::HudView::OnFragCameraEnded, "OnFragCameraEnded");
  w.TypedLink(kAbsolute, "IngameState.InRace", &InRaceSubState::CountdownStarted, "CountdownStarted", kBase, "HUD",
              &KGAME::HudView::OnCountdownStarted, "OnCountdownStarted");
  if (variant == HudVariant::Demo) {
    w.TypedLink(kAbsolute, "Debug.DevMenu.ObjectShooter", &KGAME::ObjectShooter::activeChanged, "ActiveChanged",
                kBase, "HUD", &KGAME::HudView::OnCannonModeChanged, "OnCannonModeChanged");
    w.TypedLink(kAbsolute, "Debug.DevMenu.ObjectShooter", &KGAME::ObjectShooter::powerChanged, "PowerChanged",
                kBase, "HUD", &KGAME::HudView::OnCannonPowerChanged, "OnCannonPowerChanged");
  } else if (variant == HudVariant::Racing) {
    // Every human's frags go to the first human's HUD.
    const KCORE::PropertyPath hud = in.FirstHumanHud(w.Root());
    // The source is the FragTracker under this player's own base while the target is an absolute
    // path, so with several humans each run of the rule adds its own link to the one shared HUD.
    // An empty path means there is no HUD to name, and the link is left out.
    if (!hud.IsEmpty()) {
      w.TypedLink(kBase, "FragTracker", &KGAME::FragTracker::fragAdded, "FragAdded", kAbsolute,
                  hud.ToString().c_str(), &KGAME::HudView::OnFragAdded, "OnFragAdded");
    }
  }
}

// None of these links touches the HUD, so they are also written for a run that draws nothing. The
// first needs the SlipstreamCatchup entry from WriteCatchupAndPostprocess. The other three fan the
// one results event out to separate receivers, the career being found from the root and the menus
// by absolute path.
void WriteResultLinks(Writer& w) {
  w.TypedLink(kBase, "GameplayTableLoader", &KGAME::GameplayTableLoader::boostTableLoaded, "BoostTableLoaded", kBase,
              "SlipstreamCatchup", &KGAME::SlipstreamCatchup::OnBoostTableLoaded, "OnBoostTableLoaded");
  // The career hears every race's results (its results flag).
  w.TypedLink(kBase, "RaceResults", &KGAME::ResultsTracker::raceResultsEvent, "ResultsReady", kRoot, "Game.Career",
              &KGAME::Career::OnResultsReady, "OnResultsReady");
  // The race's results and post-race screens keep the player's result.
  w.TypedLink(kBase, "RaceResults", &KGAME::ResultsTracker::raceResultsEvent, "ResultsReady", kAbsolute,
              "MasterMenu.MenuResults", &MenuResults::OnRaceResults, "OnRaceResults");
  w.TypedLink(kBase, "RaceResults", &KGAME::ResultsTracker::raceResultsEvent, "ResultsReady", kAbsolute,
              "MasterMenu.MenuPostRace", &MenuPostRace::OnRaceResults, "OnRaceResults");
}

// The shared sequence of the racing and derby rules. PlayerHumanDemoRule::AddComponents repeats
// these four calls with its own steps between them, so a step added here does not reach the demo.
void WriteRaceHud(Writer& w, const Inputs& in, HudVariant variant) {
  WriteRacePhaseLinks(w);
  WriteCatchupAndPostprocess(w);
  WriteHud(w, in, variant);
  WriteResultLinks(w);
}

}  // namespace

// Differs from the derby rule only in the variant it passes; both leave the differences to
// HudSettings and WriteHud.
void PlayerHumanRacingRule::AddComponents(const GameComponentLoadRuleParam* param) {
  Writer w(*this);
  WriteRaceHud(w, Inputs(param), HudVariant::Racing);
}

void PlayerHumanDerbyRule::AddComponents(const GameComponentLoadRuleParam* param) {
  Writer w(*this);
  WriteRaceHud(w, Inputs(param), HudVariant::Derby);
}

// Takes away what the demo replaces or does without: the challenge link to the first human's HUD,
// the BaseController entry, and the Camera entry with its input link. AddComponents writes new
// entries under the same two names, so both methods must keep using the same strings.
void PlayerHumanDemoRule::LinkComponents(const GameComponentLoadRuleParam* param) {
  Writer w(*this);
  const Inputs in(param);
  const KCORE::PropertyPath hud = in.FirstHumanHud(w.Root());
  if (!hud.IsEmpty()) {
    w.TypedUnlink(kAbsolute, "Game.ChallengeManager", &KGAME::ChallengeManager::challengeUpdated, "ChallengeUpdated",
                  kAbsolute, hud.ToString().c_str(), &KGAME::HudView::OnChallengeUpdated, "OnChallengeUpdated");
  }
  w.RemoveEntry("BaseController");
  // Unlinking names the CarCameraController handler, since that is the class behind the link being
  // removed. The link goes before the Camera entry it points to.
  w.TypedUnlink(kAbsolute, "MenuOverlay2", &KGAME::MenuOverlay2::InputDeviceChanged, "InputDeviceChanged", kBase,
                "Camera", &KGAME::CarCameraController::OnInputDeviceChanged, "OnInputDeviceChanged");
  w.RemoveEntry("Camera");
}

// Puts the demo's camera and controller under the names "Camera" and "BaseController", then writes
// the same catch-up, HUD and result parts as the other rules.
void PlayerHumanDemoRule::AddComponents(const GameComponentLoadRuleParam* param) {
  Writer w(*this);
  const Inputs in(param);
  WriteRacePhaseLinks(w);
  w.Add<KGAME::DemoCarCameraController>("Camera");
  // The demo camera of the first car, whichever player the rule runs for, to
  // the HUD of a run that draws one.
  if (!in.event || in.event->GetRunMode() == 0) {
    // The condition above is the exact opposite of the early return in WriteHud, so this link is
    // written just when the HUD entry is. With run mode 1, for example, neither appears. Change
    // the two tests together.
    w.TypedLink(kAbsolute, "Client.Cars.Car0.Camera", &KGAME::DemoCarCameraController::cameraChanged,
                "CameraChanged", kBase, "HUD", &KGAME::HudView::OnCameraModeChanged, "OnCameraModeChanged");
  }
  // Same event and same target path as the link removed in LinkComponents, but bound to the demo
  // camera's handler. It stands outside the run-mode test because it does not involve the HUD.
  w.TypedLink(kAbsolute, "MenuOverlay2", &KGAME::MenuOverlay2::InputDeviceChanged, "InputDeviceChanged", kBase,
              "Camera", &KGAME::DemoCarCameraController::OnInputDeviceChanged, "OnInputDeviceChanged");
  WriteCatchupAndPostprocess(w);
  w.Entry("BaseController", "DemoPlayerController");
  WriteHud(w, in, HudVariant::Demo);
  WriteResultLinks(w);
}
