#include "kengine/components/SceneObjectSearch.h"

#include <boost/regex.hpp>

#include "kcore/debug/Debug.h"

namespace KENGINE {

uint32_t FindSceneObjectsByPattern(const KCORE::Array<NamedSceneObject*>& objects, const char* pattern,
                                   KCORE::Array<NamedSceneObject*>& out, KCORE::LoadingLockerBase* locker) {
  // Names come from level files: boost's matcher keeps its state on the heap
  // and gives up on runaway patterns, where std::regex recurses once per
  // character and overflows the stack on a long name.
  boost::regex expression;
  try {
    expression = boost::regex(pattern ? pattern : "", boost::regex::ECMAScript | boost::regex::icase);
  } catch (const std::exception& error) {
    KCORE::DebugOut("Scene object pattern \"%s\" does not compile: %s\n", pattern ? pattern : "", error.what());
    return 0;
  }
  uint32_t count = 0;
  for (uint32_t i = 0; i < objects.Size(); ++i) {
    if (i % 32 == 0 && locker) locker->Yield(__LINE__, __FILE__);
    NamedSceneObject* object = objects[i];
    if (!object) continue;
    bool matched = false;
    try {
      matched = boost::regex_match(object->GetSceneObjectName().c_str(), expression);
    } catch (const std::exception& error) {
      KCORE::DebugOut("Scene object pattern \"%s\" gave up on \"%.64s\": %s\n", pattern ? pattern : "",
                      object->GetSceneObjectName().c_str(), error.what());
    }
    if (matched) {
      out.PushBack(object);
      ++count;
    }
  }
  return count;
}

}  // namespace KENGINE
