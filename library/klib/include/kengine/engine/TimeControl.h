#pragma once
// Engine components that steer game time: the time control turns speed and
// slow-motion requests into the engine's time scale once per frame, and the
// pause component stops game time.

#include <cstdint>

#include "kengine/component/GameComponent.h"

namespace KENGINE {

class GameEngine;

class TimeControl : public ClientComponent {
 public:
  TimeControl(GameClientServerBase* owner, const KCORE::PropertyPath& parentPath, const KCORE::PropertyPath& name);
  ~TimeControl() override;

  void Init() override;
  // The requested speed, taken as it is.
  void SetSpeed(int32_t dividend, int32_t divisor);
  // A slow-motion request: the strongest slow-down of the frame wins.
  void SetTimeScale(int32_t dividend, int32_t divisor);
  // Hands requested speed times slow motion to the engine; every request
  // lasts one frame.
  void BeginFrame(const FrameRecord& frame) override;

 private:
  GameEngine* Engine() const { return engine_; }
  GameEngine* engine_;  // the owner's, kept for the destructor
  int32_t requestedDividend_ = 1;
  int32_t requestedDivisor_ = 1;
  int32_t slowDividend_ = 1;
  int32_t slowDivisor_ = 1;
};

class PauseComponent : public ClientComponent {
 public:
  static constexpr const char* kClassName = "PauseComponent";
  using ClientComponent::ClientComponent;
  void Pause();
  void Resume();
};

}  // namespace KENGINE
