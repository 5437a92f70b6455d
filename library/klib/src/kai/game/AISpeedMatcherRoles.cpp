/*
 * Decides which AI cars should match the human's speed, as a mask with one bit per car. Step adds
 * up the time the human spends alone too far down the field, then gives a role to the nearest car
 * ahead that has none, and takes roles back from cars that have dropped behind. Its result tells
 * the caller whether the mask has to be published.
 */
#include "kai/game/AISpeedMatcherRoles.h"

#include <algorithm>

namespace KAI {

bool AISpeedMatcherRoles::PlayerAlone(float human, const std::vector<float>& ai) const {
  for (float d : ai) {
    // Both bounds are exclusive: with the human at 1000, 50 back and 100 front, a car at 960 ends
    // the solitude and one at 1100 does not.
    if (human - settings.aloneBack < d && d < human + settings.aloneFront) return false;
  }
  return true;
}

int AISpeedMatcherRoles::CountRoles(std::size_t aiCount) const {
  int count = 0;
  const std::size_t n = std::min<std::size_t>(aiCount, kMaxRoles);
  for (std::size_t k = 0; k < n; ++k) count += (roles >> k) & 1u;
  return count;
}

bool AISpeedMatcherRoles::Step(int32_t tickMs, float human, int place, const std::vector<float>& ai) {
  const uint16_t before = roles;
  const int count = CountRoles(ai.size());
  // Each role already given raises the bar by one place: with noMatchersPosition 3 and one
  // matcher, the human must be fifth or worse.
  if (place > settings.noMatchersPosition + count && PlayerAlone(human, ai) && count < settings.maxMatchers) {
    // The time is kept while the condition fails, so separate lonely stretches add up.
    aloneTimeMs += tickMs;
    if (aloneTimeMs > settings.aloneMaxTimeMs) {
      float bestLead = 9999999.0f;
      int best = -1;
      // Only the first sixteen AI cars have a bit.
      const std::size_t n = std::min<std::size_t>(ai.size(), kMaxRoles);
      for (std::size_t k = 0; k < n; ++k) {
        if ((roles >> k) & 1u) continue;
        const float lead = ai[k] - human;
        if (lead > 0.0f && lead < bestLead) {
          bestLead = lead;
          best = static_cast<int>(k);
        }
      }
      if (best >= 0) roles = static_cast<uint16_t>(roles | (1u << best));
      // Cleared even when no car ahead was free, so the next attempt waits the full time again.
      aloneTimeMs = 0;
    }
  }
  const std::size_t n = std::min<std::size_t>(ai.size(), kMaxRoles);
  for (std::size_t k = 0; k < n; ++k) {
    if (((roles >> k) & 1u) && human - settings.disableBackDistance > ai[k]) {
      roles = static_cast<uint16_t>(roles & ~(1u << k));
    }
  }
  return roles != before;
}

}  // namespace KAI
