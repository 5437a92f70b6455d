#pragma once
// "<car>.CarEffectState": which of the car's effect states it shows, five
// health levels (0 healthiest to 4), wrecked (5) or boosting (6). It follows
// the car's health level against the global limits every frame and reports
// each change through StateChanged(state, leaveNow), leaveNow asking the
// listener to stop the left state's effects at once.

#include <cstdint>

#include "kcore/property/Property.h"
#include "kcore/property/PropertyArray.h"
#include "kengine/component/Event.h"
#include "kengine/component/GameComponent.h"

namespace KGAME {

enum class CarEffectStateId : int32_t {
  kHealth5 = 0,
  kHealth4 = 1,
  kHealth3 = 2,
  kHealth2 = 3,
  kHealth1 = 4,
  kWreck = 5,
  kBoost = 6,
};
inline constexpr int kCarEffectStateCount = 7;

// The table name of each state ("Health5" .. "Health1", "Wreck", "Boost").
const char* CarEffectStateName(int state);

// The state a health value selects against ascending limits: 5 at or below 0
// (a NaN health counts as above), else 4 - i for the first limit i the
// health reaches (i = count when none), 0 from i = 5 on.
int CarEffectStateForHealth(float health, const float* limits, size_t count);

class CarEffectState : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "CarEffectState";

  CarEffectState(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                 const KCORE::PropertyPath& name);
  ~CarEffectState() override;

  void Init() override;
  void Reset(const KENGINE::FrameRecord& frame) override;
  void EndFrame(const KENGINE::FrameRecord& frame) override;

  void Evaluate();
  void OnWrecked(int carIndex);
  void OnResetDone(int carIndex, bool respawn);
  void OnBoostingChanged(bool boosting);
  // The player's race status: out of the race counts as wrecked, enabled
  // or not.
  void OnOutOfRace();
  void SetWrecked() { OnOutOfRace(); }

  int GetState() const { return state_; }
  bool IsEnabled() const { return enabled_; }

  KENGINE::Event stateChanged;  // (int state, bool leaveNow)

 private:
  void Report(int state, bool leaveNow);

  bool enabled_ = false;
  KCORE::PropertyArray<float> limits_;
  KCORE::Property<float> health_;
  int32_t state_ = 0;
};

}  // namespace KGAME
