#pragma once
// How the scene turns effect names into effect ids: the effect manager of
// the calling thread answers. Until one is installed, every name is unknown
// (id 0, no effect).

#include <cstdint>

namespace KVISUAL {

class EffectFinder {
 public:
  virtual ~EffectFinder() = default;
  // The id of the effect with the dotted name, or 0 when there is none.
  virtual uint32_t FindEffect(const char* name) const = 0;

  // The calling thread's finder, or null.
  static EffectFinder* GetCurrent();
  // Installs a finder for the calling thread (null removes it); returns the
  // previous one.
  static EffectFinder* SetCurrent(EffectFinder* finder);
};

// The id of a named effect through the current finder; 0 without one.
uint32_t FindEffectId(const char* name);

}  // namespace KVISUAL
