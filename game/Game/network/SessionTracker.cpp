#include "network/SessionTracker.h"

#include "knet/gamesession/GameSession.h"

namespace {

int SessionTrackerValue(NETWORK::SessionPlayerBase* player) {
  NETWORK::ReplicatedPlayer* data = player ? player->GetData() : nullptr;
  return data ? int(uint32_t(data->gameValue.Get())) : 0;
}

KCORE::String SessionTrackerName(NETWORK::SessionPlayerBase* player) {
  NETWORK::ReplicatedPlayer* data = player ? player->GetData() : nullptr;
  return data ? data->name.Get() : KCORE::String();
}

}  // namespace

NetworkSessionTracker::~NetworkSessionTracker() { attachment_.reset(); }

void NetworkSessionTracker::Init() {
  KENGINE::ClientComponent::Init();
  SetUpdateMask(0);
}

void NetworkSessionTracker::AttachSession(void* session) {
  auto* s = static_cast<NETWORK::GameSessionBase*>(session);
  if (!s) return;
  session_ = s;
  pending_.clear();
  attachment_ = std::make_shared<int>(0);
  std::weak_ptr<int> token = attachment_;
  NETWORK::GameSessionBase::Events& events = s->GetEvents();
  events.playerJoined.Add([this, token](NETWORK::SessionPlayerBase* p) {
    if (!token.expired()) HandlePlayerJoined(p);
  });
  events.playerLeft.Add([this, token](NETWORK::SessionPlayerBase* p) {
    if (!token.expired()) HandlePlayerLeft(p);
  });
  events.gameStarted.Add([this, token](const std::vector<NETWORK::SessionPlayerBase*>&) {
    if (!token.expired()) HandleGameStarted();
  });
}

void NetworkSessionTracker::DetachSession(void* session) {
  if (session && session != session_) return;
  attachment_.reset();
  session_ = nullptr;
  pending_.clear();
}

void NetworkSessionTracker::OnRaceEntered() { SetUpdateMask(KENGINE::HookBits::SyncFrame); }

void NetworkSessionTracker::StopTracking() {
  SetUpdateMask(0);
  pending_.clear();
}

void NetworkSessionTracker::HandlePlayerJoined(NETWORK::SessionPlayerBase* player) {
  if (!player) return;
  const int value = SessionTrackerValue(player);
  const KCORE::String name = SessionTrackerName(player);
  PlayerArrived.Fire(value, name);
}

void NetworkSessionTracker::HandlePlayerLeft(NETWORK::SessionPlayerBase* player) {
  if (!player) return;
  // A player is one departure: its machine's other players are their own.
  const int32_t peerId = player->GetPeerId();
  const uint64_t playerId = player->GetPlayerId();
  for (const Departure& d : pending_) {
    if (d.peerId == peerId && d.playerId == playerId) return;
  }
  Departure d;
  d.peerId = peerId;
  d.playerId = playerId;
  d.value = SessionTrackerValue(player);
  d.name = SessionTrackerName(player);
  pending_.push_back(std::move(d));
}

void NetworkSessionTracker::HandleGameStarted() { pending_.clear(); }

void NetworkSessionTracker::SyncFrame(const KENGINE::FrameRecord&) {
  // Only during a race.
  if ((GetUpdateMask() & KENGINE::HookBits::SyncFrame) == 0) return;
  while (!pending_.empty()) {
    const Departure d = pending_.back();
    pending_.pop_back();
    PlayerLeft.Fire(d.value, d.name);
  }
}
