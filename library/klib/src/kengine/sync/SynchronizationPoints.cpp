/*
 * Lets a lock-step game wait until the players have reported ready, using one replicated boolean
 * per player. The client point publishes its own flag under its peer number, through the frame
 * journal where that works and directly otherwise. The server point binds a reader on each
 * player's flag and polls them all in AllPlayersReady. The two halves meet only in the property
 * path, so both need the same full path for a flag to arrive.
 */
#include "kengine/sync/SynchronizationPoints.h"

#include "kcore/property/PropertyPool.h"
#include "kcore/text/String.h"
#include "kengine/engine/GameClient.h"
#include "kengine/engine/GameServer.h"
#include "kengine/sync/Replication.h"

namespace KENGINE {

namespace {

KCORE::PropertyPath ReadyName(int player) {
  return KCORE::PropertyPath(KCORE::StringFormat("IsReady%d", player).c_str());
}

}  // namespace

ServerSynchronizationPoint::ServerSynchronizationPoint(GameClientServerBase* owner,
                                                       const KCORE::PropertyPath& parentPath,
                                                       const KCORE::PropertyPath& name)
    : ServerComponent(owner, parentPath, name) {
  GameServer* server = GameServer::GetCurrent();
  if (!server) server = GetServer();
  const int players = LockStepProtocol::CurrentPeerCount();
  for (int i = 0; i < players && i < kMaxPlayers; ++i) {
    // A reader: the block stays a placeholder until the player's value arrives.
    if (!ready_[i].Bind(GetFullPath() + ReadyName(i), false, KCORE::PropertyPoolCreation::Reader)) continue;
    if (server) server->PullServerProperty(ready_[i].GetBlock());
  }
}

ServerSynchronizationPoint::~ServerSynchronizationPoint() {
  for (KCORE::Property<bool>& ready : ready_) ready.Release();
}

void ServerSynchronizationPoint::Init() {
  ServerComponent::Init();
  SetUpdateMask(0);
}

// An absent peer is skipped, so a mask of binary 100 stops player 2 from holding up the rest. A
// missing or placeholder block counts as not ready. With no peers the loop never runs and the
// answer is true.
bool ServerSynchronizationPoint::AllPlayersReady() const {
  const int players = LockStepProtocol::CurrentPeerCount();
  const uint32_t absent = LockStepProtocol::CurrentAbsentPeerMask();
  for (int i = 0; i < players && i < kMaxPlayers; ++i) {
    if (absent & (1u << i)) continue;
    const KCORE::PropertyBlockBase* block = ready_[i].GetBlock();
    if (!block || block->IsPlaceholder() || !ready_[i].Get()) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------

ClientSynchronizationPoint::ClientSynchronizationPoint(GameClientServerBase* owner,
                                                       const KCORE::PropertyPath& parentPath,
                                                       const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  if (!property_.Bind(GetFullPath() + ReadyName(LockStepProtocol::CurrentOwnPeerNumber()), false, 0)) return;
  if (FrameJournal* journal = GetFrameJournal()) {
    slot_ = journal->RegisterByteSlot(&ready_, property_, nullptr);
  }
}

ClientSynchronizationPoint::~ClientSynchronizationPoint() {
  if (slot_ >= 0) {
    // The journal was given the address of ready_, so the slot is reset before this object goes
    // away.
    if (FrameJournal* journal = GetFrameJournal()) journal->ResetSlot(slot_);
    slot_ = -1;
  }
}

void ClientSynchronizationPoint::Init() {
  ClientComponent::Init();
  SetUpdateMask(HookBits::Update);
}

void ClientSynchronizationPoint::Update(const FrameRecord&) {
  if (ready_ != 0) return;
  FrameJournal* journal = slot_ >= 0 ? GetFrameJournal() : nullptr;
  // When the journal takes the byte, ready_ is left alone here and the request repeats each update
  // until ready_ turns nonzero. Without a usable slot, flag and property are written at once.
  if (!journal || !journal->SetByte(slot_, 1)) {
    ready_ = 1;
    if (property_.IsBound()) property_.Set(true);
  }
}

}  // namespace KENGINE
