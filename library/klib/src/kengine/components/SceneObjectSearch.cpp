#include "kengine/components/SceneObjectSearch.h"

#include <regex>

#include "kcore/debug/Debug.h"

namespace KENGINE {

uint32_t FindSceneObjectsByPattern(const KCORE::Array<NamedSceneObject*>& objects, const char* pattern,
                                   KCORE::Array<NamedSceneObject*>& out, KCORE::LoadingLockerBase* locker) {
  std::regex expression;
  try {
    expression = std::regex(pattern ? pattern : "", std::regex::ECMAScript | std::regex::icase);
  } catch (const std::regex_error& error) {
    KCORE::DebugOut("Scene object pattern \"%s\" does not compile: %s\n", pattern ? pattern : "", error.what());
    return 0;
  }
  uint32_t count = 0;
  for (uint32_t i = 0; i < objects.Size(); ++i) {
    if (i % 32 == 0 && locker) locker->Yield(__LINE__, __FILE__);
    NamedSceneObject* object = objects[i];
    if (!object) continue;
    if (std::regex_match(object->GetSceneObjectName().c_str(), expression)) {
      out.PushBack(object);
      ++count;
    }
  }
  return count;
}

}  // namespace KENGINE
