/*
 * Keeps the audio engine's state and event in step with the race. The sound bank settings supply
 * an id for each state; every EndFrame derives a state from the race phase and the camera phase,
 * and Send passes on only what has changed.
 */
#include "kgame/music/InGameAudioState.h"

#include <string>

#include "kcore/property/PropertyPool.h"
#include "kengine/engine/GameClientServerBase.h"

namespace KGAME {

// The order must match the State values, because the ids read through these keys are later indexed
// by state.
const char* const InGameAudioState::kStateKeys[kStateCount] = {
    "StatePreRace",     "StateRaceCountdown", "StateRace",          "StateRacePaused",
    "StateRaceFinished", "StatePostRace",     "StateCameraCut",     "StateStartCam",
    "StateDeathCam",    "StateSlowmotionCam", "StateEventSlomo"};

// Looks the key up as a plain value first and then as element 0 of a list. Null means there is no
// pool or no such string.
const KCORE::String* AudioSettingsString(const KCORE::PropertyPath& table, const char* key) {
  const KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (!pool) return nullptr;
  const KCORE::PropertyPath path = table + KCORE::PropertyPath(key);
  if (const KCORE::String* text = pool->GetValuePtr<KCORE::String>(path)) return text;
  return pool->GetValuePtr<KCORE::String>(path, 0);
}

// A path property that exists but is empty means no component; the component's own lookup is tried
// only when there is no path property.
KENGINE::GameComponent* AudioResolveComponent(const KENGINE::GameComponent& component, const char* key) {
  const KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  KENGINE::GameClientServerBase* owner = component.GetOwner();
  if (!pool || !owner) return nullptr;
  const KCORE::PropertyPath at = component.GetFullPath() + KCORE::PropertyPath(key);
  if (const KCORE::PropertyPath* path = pool->GetValuePtr<KCORE::PropertyPath>(at)) {
    return path->IsEmpty() ? nullptr : owner->GetComponent(*path);
  }
  return component.ResolveComponentProperty(key);
}

InGameAudioState::InGameAudioState(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                   const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

InGameAudioState::~InGameAudioState() { Shutdown(); }

void InGameAudioState::Init() {
  ClientComponent::Init();
  SetUpdateMask(KENGINE::HookBits::EndFrame);
  AudioSource::Init(KCORE::PropertyPath(kSettingsPath));
  // Present only with a single local player.
  if (!detector_) detector_ = dynamic_cast<const ActionCameraAudioQuery*>(AudioResolveComponent(*this, "ActionCameraDetector"));
}

void InGameAudioState::OnSoundBanksLoaded(const KCORE::PropertyPath& table) {
  const KCORE::String* group = AudioSettingsString(table, "StateGroup");
  stateGroup_ = group ? AudioSource::GetId(group->c_str()) : 0;
  for (int i = 0; i < kStateCount; ++i) {
    const KCORE::String* name = AudioSettingsString(table, kStateKeys[i]);
    stateIds_[i] = name ? AudioSource::GetId(name->c_str()) : 0;
    // A state named Race gets the event Play_Race. A missing name leaves both ids at 0.
    eventIds_[i] = name ? AudioSource::GetId((std::string("Play_") + name->c_str()).c_str()) : 0;
  }
  Send(PreRace);
}

// The camera phase counts only during the race itself. An unknown phase gives kStateCount, which
// EndFrame must not send because it lies past the end of the id arrays.
InGameAudioState::State InGameAudioState::SelectState(uint8_t phase, uint8_t cameraPhase) {
  switch (phase) {
    case PhasePreRace: return PreRace;
    case PhaseStartCam: return StartCam;
    case PhaseCountdown: return RaceCountdown;
    case PhaseRace:
      switch (cameraPhase) {
        case CameraDeath: return DeathCam;
        case CameraCut_: return CameraCut;
        case CameraSlowmotion: return SlowmotionCam;
        case CameraEventSlomo: return EventSlomo;
        default: return Race;
      }
    case PhaseFinished: return RaceFinished;
    case PhasePostRace: return PostRace;
    case PhasePaused: return RacePaused;
    default: return kStateCount;
  }
}

void InGameAudioState::EndFrame(const KENGINE::FrameRecord& /*frame*/) {
  // The two slow-motion phases are held: the detector cannot replace them, so they last until
  // something else changes the camera phase.
  if (detector_ && cameraPhase_ != CameraSlowmotion && cameraPhase_ != CameraEventSlomo) {
    switch (detector_->GetCurrentActionCamera()) {
      case ActionCameraKind::Event: cameraPhase_ = CameraCut_; break;
      case ActionCameraKind::Frag:
      case ActionCameraKind::Wreck: cameraPhase_ = CameraDeath; break;
      default: cameraPhase_ = CameraNormal; break;
    }
  }
  const State state = SelectState(phase_, cameraPhase_);
  if (state != kStateCount) Send(state);
}

void InGameAudioState::Send(State state) {
  // Compared with what was last sent, so a phase stored before the banks
  // loaded goes out with the right ids once they are read.
  if (stateIds_[state] != currentState_) {
    currentState_ = stateIds_[state];
    SetState(stateGroup_, currentState_);
  }
  // State and event are compared separately, so two states that share an event id do not post it
  // twice in a row.
  if (eventIds_[state] != currentEvent_) {
    currentEvent_ = eventIds_[state];
    PostEvent(currentEvent_);
  }
}

}  // namespace KGAME
