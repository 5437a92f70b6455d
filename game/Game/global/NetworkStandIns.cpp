#include "global/NetworkStandIns.h"

#include "flow/GameStateBase.h"
#include "kcore/property/Property.h"
#include "kcore/statemachine/StateMachine.h"
#include "kengine/engine/GameClientServerBase.h"
#include "knet/gamesession/NetworkGame.h"

void FriendsGame_PC::SyncFrame(const KENGINE::FrameRecord& frame) {
  NETWORK::Friends_PC::SyncFrame(frame);
  if (!pendingJoin_ || joinBlocked_) return;
  KENGINE::GameClientServerBase* owner = GetOwner();
  KCORE::StateMachine* flow = owner && owner->HasStateMachine() ? &owner->GetStateMachine() : nullptr;
  auto* state = dynamic_cast<GameStateBase*>(flow ? flow->GetCurrent() : nullptr);
  // A state that refuses drops the request; one that takes it is asked again
  // next frame until the join has happened.
  if (state && !state->JoinMultiplayer(GetJoinRequest())) pendingJoin_ = false;
}
