#pragma once
// "<car>.AIControlsHuman": lets the AIv1 driver take a human's car for a
// stretch of the game (around the start, after the finish) and hand it
// back. Taking switches the car's driver components on, moves the car onto
// its AI physics setup ("DefaultSetting" 1) and fires controlTaken;
// handing back reverses it and fires controlReturned. A takeover at the
// start holds the car until the countdown's end hands it back (the load
// rules' link), so the player leaves the grid with everyone else; the
// release countdown (BeginFrame) runs only when armed, and nothing in the
// game arms it. "ReleaseDelayMs", "ReleaseDelaySlowMs" and
// "ReleaseDelaySpeedThreshold" are read and kept for it.

#include <cstdint>

#include "kcore/property/Property.h"
#include "kengine/component/Event.h"
#include "kengine/component/GameComponent.h"

namespace KGAME {
class Car;
}

namespace KAI {

class AIControlsHuman : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "AIControlsHuman";
  AIControlsHuman(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                  const KCORE::PropertyPath& name);
  ~AIControlsHuman() override;

  void Init() override;
  void Reset(const KENGINE::FrameRecord& frame) override;
  // The release countdown.
  void BeginFrame(const KENGINE::FrameRecord& frame) override;

  void Release();
  void TakeControl();
  void ReturnControl();
  // The race's bool event (the finish): the AI drives on.
  void OnRaceFinished(bool) { TakeControl(); }
  // The in-race state's start: taken until the countdown's end hands it back.
  void OnRaceStarting();

  // For use without the component tree.
  void Bind(KGAME::Car* car, KENGINE::GameComponent* controller, KENGINE::GameComponent* sensor,
            KENGINE::GameComponent* state) {
    car_ = car;
    controller_ = controller;
    sensor_ = sensor;
    state_ = state;
  }

  bool IsActive() const { return active_; }
  int32_t GetReleaseTimer() const { return releaseTimerMs_; }
  int32_t GetReleaseDelay() const { return releaseDelayMs_; }
  int32_t GetReleaseDelaySlow() const { return releaseDelaySlowMs_; }

  KENGINE::Event controlTaken;     // ()
  KENGINE::Event controlReturned;  // ()

 private:
  KENGINE::GameComponent* Resolve(const char* name) const;
  void SetDefaultSetting(int value);
  void SetDriverMasks(uint8_t mask);

  bool active_ = false;
  int32_t releaseTimerMs_ = -1;
  int32_t releaseDelayMs_ = 0;
  int32_t releaseDelaySlowMs_ = 0;
  float releaseDelaySpeedThreshold_ = 0.0f;
  bool raceStart_ = false;
  KENGINE::GameComponent* controller_ = nullptr;
  KENGINE::GameComponent* sensor_ = nullptr;
  KENGINE::GameComponent* state_ = nullptr;
  KGAME::Car* car_ = nullptr;
};

}  // namespace KAI
