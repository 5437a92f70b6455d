/*
 * Owns the online storage and the task that runs jobs in the background, and pumps the task in
 * SyncFrame, which is where completions of finished jobs run. Init builds both and ties the task
 * to the active profile's online state and busy flag.
 */
#include "kengine/online/KStorageTaskComponent.h"

#include "kcore/property/PropertyPool.h"
#include "kengine/profile/Profile.h"
#include "kengine/profile/ProfileManager.h"

namespace NETWORK {

KStorageTaskComponent::~KStorageTaskComponent() {
  // The task goes first, so the storage is still there while the task shuts down its worker and
  // drops its jobs.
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
  // Jobs follow the active profile: none run while it is offline, and it is
  // busy while any is outstanding (its privilege checks wait for them).
  const auto active = [] {
    KENGINE::ProfileManager* profiles = KENGINE::ProfileManager::GetInstance();
    return profiles ? profiles->GetActiveProfile() : nullptr;
  };
  task_->SetProfileHooks({[active] {
                            // No active profile counts as allowed. The profile is looked up on
                            // each call, so a change of profile is followed.
                            const KENGINE::Profile* profile = active();
                            return profile == nullptr || profile->IsOnline();
                          },
                          [active](bool busy) {
                            if (KENGINE::Profile* profile = active()) profile->SetOnlineStorageBusy(busy);
                          }});
}

void KStorageTaskComponent::SyncFrame(const KENGINE::FrameRecord& frame) {
  ClientComponent::SyncFrame(frame);
  if (task_) task_->Pump();
}

}  // namespace NETWORK
