#pragma once
// Finds the scene objects of a level whose names match a pattern, such as
// the result cameras of a track (".*\.resultcamera[^\.]*").

#include <cstdint>

#include "kcore/container/Array.h"
#include "kcore/thread/LoadingLocker.h"
#include "kcore/text/String.h"

namespace KENGINE {

// A scene object as the search sees it: a named object of the level.
class NamedSceneObject {
 public:
  virtual ~NamedSceneObject() = default;
  virtual const KCORE::String& GetSceneObjectName() const = 0;
};

// Appends the objects whose whole name matches the pattern (perl syntax,
// letter case ignored) to `out`, in list order, and returns how many it
// appended. Yields through the locker before every 32nd object, so a long
// search on the loading thread lets the main thread run. A pattern that does
// not compile matches nothing.
uint32_t FindSceneObjectsByPattern(const KCORE::Array<NamedSceneObject*>& objects, const char* pattern,
                                   KCORE::Array<NamedSceneObject*>& out, KCORE::LoadingLockerBase* locker);

}  // namespace KENGINE
