#include "kvisual/effect/EffectFinder.h"

namespace KVISUAL {

namespace {
thread_local EffectFinder* t_finder = nullptr;
}

EffectFinder* EffectFinder::GetCurrent() { return t_finder; }

EffectFinder* EffectFinder::SetCurrent(EffectFinder* finder) {
  EffectFinder* previous = t_finder;
  t_finder = finder;
  return previous;
}

uint32_t FindEffectId(const char* name) {
  const EffectFinder* finder = EffectFinder::GetCurrent();
  return finder && name ? finder->FindEffect(name) : 0;
}

}  // namespace KVISUAL
