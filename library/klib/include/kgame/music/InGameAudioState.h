#pragma once
// The race's mix follows its phases: one global state group of the sound
// engine is set from the race phase and, while racing, from the action
// cameras, and each state's "Play_" event is posted on the component's own
// game object. Only changes are sent.

#include <cstdint>

#include "kengine/component/GameComponent.h"
#include "kengine/components/AudioSource.h"

namespace KGAME {

// The action camera on screen, as the audio state asks for it.
enum class ActionCameraKind : uint8_t { None, Event, Frag, Wreck, Other };

// What the action-camera detector answers the audio state; the detector
// component at "ActionCameraDetector" implements it (none: no camera phase).
class ActionCameraAudioQuery {
 public:
  virtual ~ActionCameraAudioQuery() = default;
  virtual ActionCameraKind GetCurrentActionCamera() const = 0;
};

class InGameAudioState : public KENGINE::AudioSource, public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "InGameAudioState";
  static constexpr const char* kSettingsPath = "Data.Audio.InGameState";

  // The states in the order of their keys in the settings table.
  enum State : uint8_t {
    PreRace,
    RaceCountdown,
    Race,
    RacePaused,
    RaceFinished,
    PostRace,
    CameraCut,
    StartCam,
    DeathCam,
    SlowmotionCam,
    EventSlomo,
    kStateCount
  };
  // Pending race phases (7 is never used).
  enum Phase : uint8_t { PhaseNone = 0, PhasePreRace = 1, PhaseStartCam = 2, PhaseCountdown = 3, PhaseRace = 4,
                         PhaseFinished = 5, PhasePostRace = 6, PhasePaused = 8 };
  // Camera phases while racing.
  enum CameraPhase : uint8_t { CameraNormal = 0, CameraDeath = 1, CameraCut_ = 2, CameraSlowmotion = 3,
                               CameraEventSlomo = 4 };
  static const char* const kStateKeys[kStateCount];

  InGameAudioState(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                   const KCORE::PropertyPath& name);
  ~InGameAudioState() override;

  void Init() override;
  void EndFrame(const KENGINE::FrameRecord& frame) override;

  // Phase handlers (linked from the race states, the game rules and the
  // pause menu); each stores the pending phase, sent on the next frame.
  void SetPhasePreRace() { phase_ = PhasePreRace; }
  void SetPhaseStartCam() { phase_ = PhaseStartCam; }
  void SetPhaseRaceCountdown() { phase_ = PhaseCountdown; }
  void SetPhaseRace() { phase_ = PhaseRace; }
  void SetPhaseRaceFinished(bool /*completed*/) { phase_ = PhaseFinished; }
  void SetPhasePostRace() { phase_ = PhasePostRace; }
  void SetPhaseRacePaused() { phase_ = PhasePaused; }
  // Camera flags: the slow-motion camera and the event slow motion hold
  // their camera phase until called with false; the detector is not asked
  // meanwhile.
  void OnSlowmotionCam(bool on) { cameraPhase_ = on ? CameraSlowmotion : CameraNormal; }
  void OnEventSlomo(bool on) { cameraPhase_ = on ? CameraEventSlomo : CameraNormal; }

  // The state and event a pending phase and camera phase select, or
  // kStateCount for none.
  static State SelectState(uint8_t phase, uint8_t cameraPhase);

  void SetDetector(const ActionCameraAudioQuery* detector) { detector_ = detector; }
  uint8_t GetPhase() const { return phase_; }
  uint8_t GetCameraPhase() const { return cameraPhase_; }
  uint32_t GetStateGroupId() const { return stateGroup_; }
  uint32_t GetStateId(State state) const { return stateIds_[state]; }
  uint32_t GetEventIdOf(State state) const { return eventIds_[state]; }
  uint32_t GetCurrentState() const { return currentState_; }
  uint32_t GetCurrentEvent() const { return currentEvent_; }

 protected:
  void OnSoundBanksLoaded(const KCORE::PropertyPath& table) override;

 private:
  void Send(State state);

  uint32_t stateGroup_ = 0;
  uint32_t stateIds_[kStateCount] = {};
  uint32_t eventIds_[kStateCount] = {};
  const ActionCameraAudioQuery* detector_ = nullptr;
  uint8_t cameraPhase_ = CameraNormal;
  uint8_t phase_ = PhaseNone;
  uint32_t currentState_ = 0;
  uint32_t currentEvent_ = 0;
};

// The string stored at table + key (the first element of an array), or
// null.
const KCORE::String* AudioSettingsString(const KCORE::PropertyPath& table, const char* key);
// The component a property of `component` names, as a path or as text
// (relative to the owner's base path); null when absent.
KENGINE::GameComponent* AudioResolveComponent(const KENGINE::GameComponent& component, const char* key);

}  // namespace KGAME
