/*
 * Builds link rows that tie race, pause and slow-motion events to handlers on the in-game audio
 * state and music. Each row names its sender by property path, the event by member and name, and
 * the receiver by member and path. Queue adds such a row and Removal takes one out, so a removal
 * has to repeat the same sender, event and receiver. Nothing is kept here between calls; the
 * loader passed in receives the rows, and a null loader makes the call do nothing.
 */
#include "audio/AudioLinks.h"

#include "kengine/component/EventLinker.h"
#include "kgame/freecam/PauseCameraControllers.h"
#include "kgame/music/InGameAudioState.h"
#include "kgame/music/InGameMusic.h"
#include "kvisual/trigger/TimeControlCurve.h"
#include "race/RaceStateLinks.h"
#include "race/RaceStates.h"

namespace {

using KCORE::PropertyPath;

// Shared by the adding and removing functions so that both sides name the same receiver.
const char* const kAudioStatePath = "Audio.InGame.State";

}  // namespace

void LinkStartCamAudioRow(KENGINE::ComponentLoader* loader) {
  if (!loader) return;
  KENGINE::EventLinker<InRaceSubState>::Queue(loader, PropertyPath(kInRaceStatePath),
                                              &InRaceSubState::StartSequenceStarted, "StartSequenceStarted")
      .To(K_LINK_MEMBER(KGAME::InGameAudioState, SetPhaseStartCam), PropertyPath(kAudioStatePath));
}

// Both receivers hang off one StartSequenceStarted removal; the second is the exact counterpart of
// the row LinkStartCamAudioRow queues.
void UnlinkStartSequenceAudioRows(KENGINE::ComponentLoader* loader) {
  if (!loader) return;
  KENGINE::EventLinker<InRaceSubState>::Removal(loader, PropertyPath(kInRaceStatePath),
                                                &InRaceSubState::StartSequenceStarted, "StartSequenceStarted")
      .To(K_LINK_MEMBER(KGAME::InGameMusic, OnStateEvent), PropertyPath("Audio.InGame.Music"))
      .To(K_LINK_MEMBER(KGAME::InGameAudioState, SetPhaseStartCam), PropertyPath(kAudioStatePath));
}

// The countdown's end and the pause menu's exit both call SetPhaseRace, so closing the menu
// selects the race phase whichever phase was set before the pause.
void LinkRaceAudioStateRows(KENGINE::ComponentLoader* loader) {
  if (!loader) return;
  const PropertyPath inRace(kInRaceStatePath);
  const PropertyPath pause(kPauseMenuStatePath);
  const PropertyPath state(kAudioStatePath);
  KENGINE::EventLinker<InRaceSubState>::Queue(loader, inRace, &InRaceSubState::CountdownStarted, "CountdownStarted")
      .To(K_LINK_MEMBER(KGAME::InGameAudioState, SetPhaseRaceCountdown), state);
  KENGINE::EventLinker<InRaceSubState>::Queue(loader, inRace, &InRaceSubState::CountdownFinished, "CountdownFinished")
      .To(K_LINK_MEMBER(KGAME::InGameAudioState, SetPhaseRace), state);
  KENGINE::EventLinker<PauseState>::Queue(loader, pause, &PauseState::Entered, "Entered")
      .To(K_LINK_MEMBER(KGAME::InGameAudioState, SetPhaseRacePaused), state);
  KENGINE::EventLinker<PauseState>::Queue(loader, pause, &PauseState::Exited, "Exited")
      .To(K_LINK_MEMBER(KGAME::InGameAudioState, SetPhaseRace), state);
}

namespace {

// Returns the linker without a receiver, so the caller must add one with To. Keeping path, event
// and name together here makes the queued and the removed row match.
KENGINE::EventLinker<KVISUAL::TimeControlCurveUpdater, bool> AudioLinkCurve(KENGINE::ComponentLoader* loader,
                                                                           bool remove) {
  using Curve = KENGINE::EventLinker<KVISUAL::TimeControlCurveUpdater, bool>;
  const PropertyPath curve("Engine.TimeControl.CurveUpdater");
  return remove ? Curve::Removal(loader, curve, &KVISUAL::TimeControlCurveUpdater::curvePlayingChanged,
                                 "CurvePlayingChanged")
                : Curve::Queue(loader, curve, &KVISUAL::TimeControlCurveUpdater::curvePlayingChanged,
                               "CurvePlayingChanged");
}

}  // namespace

// The two sources go to separate handlers, which lets UnlinkEventSlomoAudioRow drop the time
// curve's row and leave the camera's in place.
void LinkSlowMotionAudioRows(KENGINE::ComponentLoader* loader) {
  if (!loader) return;
  const PropertyPath state(kAudioStatePath);
  KENGINE::EventLinker<KGAME::UberSlowdownCameraController, bool>::Queue(
      loader, PropertyPath("UberSlowdownCameraController"), &KGAME::UberSlowdownCameraController::slowdownChanged,
      "SlowdownChanged")
      .To(K_LINK_MEMBER(KGAME::InGameAudioState, OnSlowmotionCam), state);
  AudioLinkCurve(loader, false).To(K_LINK_MEMBER(KGAME::InGameAudioState, OnEventSlomo), state);
}

void UnlinkEventSlomoAudioRow(KENGINE::ComponentLoader* loader) {
  if (!loader) return;
  AudioLinkCurve(loader, true).To(K_LINK_MEMBER(KGAME::InGameAudioState, OnEventSlomo), PropertyPath(kAudioStatePath));
}

void LinkExitingRaceMusicRow(KENGINE::ComponentLoader* loader) {
  if (!loader) return;
  KENGINE::EventLinker<RaceResultsState>::Queue(loader, PropertyPath(kRaceResultsStatePath),
                                                &RaceResultsState::ExitingRace, "ExitingRace")
      .To(K_LINK_MEMBER(KGAME::InGameMusic, OnExitingRace), PropertyPath("Audio.InGame.Music"));
}
