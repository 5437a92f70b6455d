/*
 * Connects client components to the shared storage task and steps the user profile's state through
 * the frame. Both components look the task up through their owner and may end up with none. A
 * requested reload is carried out in SyncFrame, which sets kReloaded, and EndFrame drops that
 * state back to kIdle.
 */
#include "kengine/online/KStorageComponents.h"

#include "kcore/debug/Debug.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kengine/online/KStorageTaskComponent.h"
#include "kengine/profile/Profile.h"

namespace NETWORK {

KStorageTaskComponent* FindStorageTask(const KENGINE::GameComponent& component) {
  KENGINE::GameClientServerBase* owner = component.GetOwner();
  return owner ? dynamic_cast<KStorageTaskComponent*>(owner->GetComponent(KCORE::PropertyPath("Network.KStorageTask")))
               : nullptr;
}

void KStorageUserProfile::Init() {
  ClientComponent::Init();
  SetUpdateMask(KENGINE::HookBits::EndFrame | KENGINE::HookBits::SyncFrame);
}

void KStorageUserProfile::Activate(const KENGINE::FrameRecord& frame) {
  ClientComponent::Activate(frame);
  task_ = FindStorageTask(*this);
  // The records are made even without a task; they then get a null pointer.
  for (auto& request : requests_) request = std::make_unique<KStorageRequestRecord>(task_ ? task_->GetTask() : nullptr);
}

void KStorageUserProfile::Update(const KENGINE::FrameRecord& frame) {
  ClientComponent::Update(frame);
  seconds_ = frame.realTime.frameTimeSeconds;
}

void KStorageUserProfile::EndFrame(const KENGINE::FrameRecord& frame) {
  ClientComponent::EndFrame(frame);
  // The other states belong to the callers and stay.
  if (state_ == kProfileChanged && profile_ != nullptr) profile_->SetServerOnline(false);
  if (state_ == kProfileChanged || state_ == kReloaded) state_ = kIdle;
}

void KStorageUserProfile::SyncFrame(const KENGINE::FrameRecord& frame) {
  ClientComponent::SyncFrame(frame);
  if (!reloadRequested_) return;
  // Cleared before the reloader runs, so a request made from inside it is kept for a later
  // SyncFrame.
  reloadRequested_ = false;
  if (reloader_ && !reloader_(kDatabase)) KCORE::DebugPrint("KStorage", "the database %s did not reload\n", kDatabase);
  // Set even when there is no reloader or it failed: kReloaded says only that the request was
  // handled.
  state_ = kReloaded;
}

void KStorageCommsManager::Init() {
  ClientComponent::Init();
  SetUpdateMask(0);
  task_ = FindStorageTask(*this);
  ids_ = {-1, -1};
}

}  // namespace NETWORK
