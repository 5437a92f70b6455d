#include "network/SessionTracker.h"

#include <algorithm>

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
  starters_.clear();
  attachment_ = std::make_shared<int>(0);
  std::weak_ptr<int> token = attachment_;
  NETWORK::GameSessionBase::Events& events = s->GetEvents();
  events.playerJoined.Add([this, token](NETWORK::SessionPlayerBase* p) {
    if (!token.expired()) HandlePlayerJoined(p);
  });
  events.playerLeft.Add([this, token](NETWORK::SessionPlayerBase* p) {
    if (!token.expired()) HandlePlayerLeft(p);
  });
  events.gameStarted.Add([this, token](const std::vector<NETWORK::SessionPlayerBase*>& players) {
    if (!token.expired()) HandleGameStarted(players);
  });
}

void NetworkSessionTracker::DetachSession(void* session) {
  if (session && session != session_) return;
  attachment_.reset();
  session_ = nullptr;
  pending_.clear();
  starters_.clear();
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
  // Named by the car the game's start gave it. The session may have let go
  // of the player's data already, and a player the start left out has no
  // car: any value for it would take out another's.
  const auto starter = std::find_if(starters_.begin(), starters_.end(), [&](const Starter& s) {
    return s.peerId == peerId && s.playerId == playerId;
  });
  if (starter == starters_.end()) return;
  Departure d;
  d.peerId = peerId;
  d.playerId = playerId;
  d.value = starter->car;
  d.name = starter->name;
  pending_.push_back(std::move(d));
}

void NetworkSessionTracker::HandleGameStarted(const std::vector<NETWORK::SessionPlayerBase*>& players) {
  pending_.clear();
  starters_.clear();
  // The race gives the starting players its first cars in this order.
  for (std::size_t i = 0; i < players.size(); ++i) {
    NETWORK::SessionPlayerBase* player = players[i];
    if (!player) continue;
    starters_.push_back({player->GetPeerId(), player->GetPlayerId(), int(i), SessionTrackerName(player)});
  }
}

void NetworkSessionTracker::SyncFrame(const KENGINE::FrameRecord&) {
  // Only during a race.
  if ((GetUpdateMask() & KENGINE::HookBits::SyncFrame) == 0) return;
  while (!pending_.empty()) {
    const Departure d = pending_.back();
    pending_.pop_back();
    PlayerLeft.Fire(d.value, d.name);
  }
}
