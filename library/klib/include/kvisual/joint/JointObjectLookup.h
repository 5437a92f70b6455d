#pragma once
// What a managed joint needs of the scene's dynamic objects: their bodies and
// the dummies of their models, found by name. The owner of the objects (the
// prefab manager over the scene object set) answers; names are prefixed with
// the load context, the prefab instance, when one is given.

#include "kcore/math/Matrix4.h"
#include "kcore/text/String.h"

namespace KC {
class Body;
}

namespace KVISUAL {

class JointObjectLookup {
 public:
  virtual ~JointObjectLookup() = default;
  // The body of the dynamic object with the name; null when no object has it.
  virtual KC::Body* FindObjectBody(const KCORE::String& name, const KCORE::String& context) const = 0;
  // The world transform of a named dummy of the object's model: the dummy's
  // matrix times the object's transform. False when the object, its model or
  // the dummy is missing.
  virtual bool FindObjectDummy(const KCORE::String& name, const KCORE::String& context,
                               const KCORE::String& dummy, KCORE::Matrix4& world) const = 0;
};

}  // namespace KVISUAL
