/*
 * Records an instance's last transform and keeps one shared list of moved instances. A flag bit
 * stands for membership, so MarkMoved adds an instance once without searching the list.
 */
#include "kvisual/visibility/ModelInstance.h"

#include <algorithm>

namespace KVISUAL {

std::vector<ModelInstance*>& MovedInstances() {
  static std::vector<ModelInstance*> moved;
  return moved;
}

void ModelInstance::Reset() { *this = ModelInstance(); }

// The matrix is read through source directly, so source must be set before the call.
void ModelInstance::StorePrevious(double stamp) {
  display = *source;
  previousOrientation = KCORE::Quaternion::FromMatrix(*source);
  previousPosition = source->GetTranslation();
  timeStamp = stamp;
}

void ModelInstance::RemoveFromMovedList() {
  if ((flags & kInstanceInMovedList) == 0) return;
  auto& moved = MovedInstances();
  auto found = std::find(moved.begin(), moved.end(), this);
  if (found != moved.end()) moved.erase(found);
}

void ModelInstance::MarkMoved() {
  flags |= kInstanceMovedB;
  if ((flags & kInstanceInMovedList) == 0) {
    flags |= kInstanceInMovedList;
    MovedInstances().push_back(this);
  }
}

}  // namespace KVISUAL
