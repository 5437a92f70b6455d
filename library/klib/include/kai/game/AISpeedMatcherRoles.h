#pragma once
// The server's choice of combat-racing speed matchers: while the first
// human has been alone (no AI car near it) for long enough and is not
// leading, the nearest AI car ahead of it becomes a matcher; a matcher that
// falls too far behind loses the role. The set is a 16-bit word, one bit
// per AI car in event order, replicated as "AI.MasterAI.AIRoles".

#include <cstddef>
#include <cstdint>
#include <vector>

namespace KAI {

// The server's choice of speed matchers: one bit per AI car (the first
// sixteen only; a car past them never gets a role).
struct AISpeedMatcherSettings {
  float aloneFront = 0.0f;
  float aloneBack = 0.0f;
  int32_t aloneMaxTimeMs = 0;
  int32_t maxMatchers = 0;
  float disableBackDistance = 0.0f;
  int32_t noMatchersPosition = 0;
};

class AISpeedMatcherRoles {
 public:
  static constexpr int kMaxRoles = 16;
  AISpeedMatcherSettings settings;
  int32_t aloneTimeMs = 0;
  uint16_t roles = 0;

  // One tick: human = the first human's race distance, place its race
  // place (1 the lead), ai = every AI car's race distance in event order.
  // Returns whether the role set changed.
  bool Step(int32_t tickMs, float human, int place, const std::vector<float>& ai);
  bool PlayerAlone(float human, const std::vector<float>& ai) const;
  int CountRoles(std::size_t aiCount) const;
  void Reset() {
    aloneTimeMs = 0;
    roles = 0;
  }
};

}  // namespace KAI
