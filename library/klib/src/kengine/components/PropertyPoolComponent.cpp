#include "kengine/components/PropertyPoolComponent.h"

#include "kcore/property/PropertyPool.h"
#include "kengine/engine/FrameRecord.h"

namespace KENGINE {

void PropertyPoolComponent::Init() {
  ClientComponent::Init();
  SetUpdateMask(HookBits::Update);
}

void PropertyPoolComponent::Update(const FrameRecord&) {
  // Listeners get an empty record, not the frame's.
  static const FrameRecord kEmpty;
  if (KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent()) pool->DispatchChanges(&kEmpty);
}

}  // namespace KENGINE
