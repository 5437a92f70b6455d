#include "kengine/online/KStorageTaskComponent.h"

#include "kcore/property/PropertyPool.h"

namespace NETWORK {

KStorageTaskComponent::~KStorageTaskComponent() {
  task_.reset();
  storage_.reset();
}

void KStorageTaskComponent::Init() {
  ClientComponent::Init();
  SetUpdateMask(KENGINE::HookBits::SyncFrame);
  if (task_) return;
  const KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  storage_ = std::make_unique<OnlineStorage>(pool ? OnlineStorage::ReadSettings(*pool) : OnlineStorage::Settings());
  task_ = std::make_unique<KStorageTask>();
}

void KStorageTaskComponent::SyncFrame(const KENGINE::FrameRecord& frame) {
  ClientComponent::SyncFrame(frame);
  if (task_) task_->Pump();
}

}  // namespace NETWORK
