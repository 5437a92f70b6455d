#include "knet/friends/Friends.h"

#include "kengine/engine/GameClientServerBase.h"
#include "kengine/profile/PrivilegeManager.h"
#include "kengine/profile/Profile.h"
#include "kengine/profile/ProfileManager.h"

namespace NETWORK {

Friends::Friends(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                 const KCORE::PropertyPath& name)
    : KENGINE::ClientComponent(owner, parentPath, name) {
  friends_.reserve(kInlineFriends);
  AddProcessor(&processor_);
}

Friends::~Friends() {
  // A job of this subsystem must not outlive it in the ring; the other
  // subsystems' jobs (a save) stay.
  if (KENGINE::ProfileManager* profiles = KENGINE::ProfileManager::GetInstance())
    profiles->GetJobRing().DropJobsOf(this);
  RemoveProcessor(&processor_);
}

void Friends::Init() {
  ClientComponent::Init();
  SetUpdateMask(KENGINE::HookBits::SyncFrame);
}

void Friends::SyncFrame(const KENGINE::FrameRecord& frame) {
  ClientComponent::SyncFrame(frame);
  UpdateFriends();
}

void Friends::UpdateFriends() {
  KENGINE::ProfileManager* profiles = KENGINE::ProfileManager::GetInstance();
  KENGINE::Profile* profile = profiles ? profiles->GetActiveProfile() : nullptr;
  const KENGINE::PrivilegeManager* privileges = profiles ? profiles->GetPrivilegeManager() : nullptr;
  if (!profile || !profile->IsReady() || !enabled_ || !privileges) return;
  // While the privilege manager is telling the user about a lost right or
  // holds back a transition, the friends queue nothing behind its jobs.
  if (privileges->HasChangeError() || privileges->HasPendingTransition()) return;
  if (markRequested_) {
    // Until the mark has run; one queued at a time.
    if (!marked_ && !profiles->GetJobRing().HasJobOf(this)) profiles->AddJob(this, [this] { RunMarkJob(); }, nullptr);
    return;
  }
  if (marked_ || refreshing_ || !CanRefresh(*profile)) return;
  refreshing_ = true;
  profiles->AddJob(this, [this] { RunRefreshJob(); }, nullptr);
}

void Friends::RunRefreshJob() {
  KENGINE::ProfileManager* profiles = KENGINE::ProfileManager::GetInstance();
  if (KENGINE::Profile* profile = profiles ? profiles->GetActiveProfile() : nullptr) OnRefreshed(*profile);
  processor_.SetStatus(StatusSucceeded);
}

void Friends::RunMarkJob() {
  KENGINE::ProfileManager* profiles = KENGINE::ProfileManager::GetInstance();
  if (KENGINE::Profile* profile = profiles ? profiles->GetActiveProfile() : nullptr) profile->SetForcedSignOut(true);
  marked_ = true;
  // Reported once; the job then stays busy at the ring's head until the
  // sign-out clears the ring, so nothing of this profile runs after it.
  processor_.SetStatus(StatusForceSignOut);
}

void Friends_PC::Init() {
  Friends::Init();
  if (KENGINE::GameClientServerBase* owner = GetOwner())
    matchMaking_ = owner->GetComponent(KCORE::PropertyPath("Network.MatchMaking"));
}

}  // namespace NETWORK
