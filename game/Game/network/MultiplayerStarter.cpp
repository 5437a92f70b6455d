/*
 * Runs a lobby from its second player to the start of its race. Update drives the host's two
 * countdowns and writes them to the replicated session, from which the other peers read them back.
 * On the host it ends in RequestStart; on every peer the session's gameStarted event then leads to
 * StartRace, which describes the race, detaches from the session and calls the race handler.
 * Update must therefore expect the session to be gone after requesting the start.
 */
#include "network/MultiplayerStarter.h"

#include <algorithm>

#include "knet/peer/Peer.h"

namespace MATCHMAKING {

NETWORK::ReplicatedSession* MultiplayerRacingStarter::Data() const { return session_ ? session_->GetData() : nullptr; }

void MultiplayerRacingStarter::SetGameSession(NETWORK::GameSessionBase* session) {
  // Attaching the same session again only refreshes the local player; going on would clear a
  // host's running countdowns and add a second handler.
  if (session && session == session_) {
    localPlayer_ = session->GetLocalPlayer(0);
    return;
  }
  if (!session) {
    attachment_.reset();
    session_ = nullptr;
    localPlayer_ = nullptr;
    return;
  }
  session_ = session;
  localPlayer_ = session->GetLocalPlayer(0);
  if (NETWORK::ReplicatedSession* s = Data(); s && session->IsHost()) {
    s->lobbyCountdownRunning.Set(0);
    s->startCountdownRunning.Set(0);
  }
  startAnnounced_ = false;
  startNow_ = false;
  // A new token also expires the handler left in a previously attached session.
  attachment_ = std::make_shared<int>(0);
  std::weak_ptr<int> token = attachment_;
  session->GetEvents().gameStarted.Add([this, token, session](const std::vector<NETWORK::SessionPlayerBase*>& players) {
    // The token is tested first because it expires with the starter too, and the members may be
    // read only while it lives.
    if (!token.expired() && session_ == session) StartRace(players);
  });
}

void MultiplayerRacingStarter::SetLobbyCountdown(int32_t ms) {
  lobbyMs_ = ms;
  NETWORK::ReplicatedSession* s = Data();
  // Written only when the whole second changes: going from 15999 to 15983 ms keeps 15 and
  // replicates nothing.
  if (s && s->lobbyCountdownSeconds.Get() != ms / 1000) s->lobbyCountdownSeconds.Set(ms / 1000);
}

void MultiplayerRacingStarter::SetStartCountdown(int32_t ms) {
  startMs_ = ms;
  NETWORK::ReplicatedSession* s = Data();
  if (s && s->startCountdownSeconds.Get() != ms / 1000) s->startCountdownSeconds.Set(ms / 1000);
}

void MultiplayerRacingStarter::PushBack(uint32_t players) {
  NETWORK::ReplicatedSession* s = Data();
  if (!s || s->value9.Get() || extensions_ >= kMaxExtensions) return;
  // True below 14999 ms left or with exactly 24 players. A full lobby at 500000 ms thus drops to
  // 15999, while a join at 200000 ms with fewer players changes nothing. Both cases use up one of
  // the ten extensions.
  if (lobbyMs_ + 1000 < kShortCountdownMs || players == kFullLobby) {
    lobbyMs_ = kShortCountdownMs;
    if (s->lobbyCountdownSeconds.Get() != kShortCountdownMs / 1000) s->lobbyCountdownSeconds.Set(kShortCountdownMs / 1000);
    ++extensions_;
  }
}

void MultiplayerRacingStarter::AssignPlayerSlots() {
  NETWORK::ReplicatedSession* s = Data();
  if (!s) return;
  for (uint32_t i = 0; i < s->players.Count(); ++i) {
    auto* p = dynamic_cast<NETWORK::ReplicatedPlayer*>(s->GetPlayer(i));
    if (!p) continue;
    p->gameValue.Set(i);
    // Zero counts as no choice: the car list falls back to the default index, and the start choice
    // below to 1.
    p->value10.Set(p->carListIndex.Get() != 0 ? p->carListIndex.Get() : GetDefaultCarListIndex());
    p->value7.Set(p->startChoice.Get() != 0 ? uint32_t(p->startChoice.Get()) : 1u);
  }
}

void MultiplayerRacingStarter::Update(int32_t elapsedMs) {
  NETWORK::ReplicatedSession* s = Data();
  if (!session_ || !s) return;
  const int32_t dt = std::max(elapsedMs, 0);
  const uint32_t n = session_->GetPlayerCount();
  if (session_->IsHost()) {
    if (s->raceStarting.Get() != 0) s->raceStarting.Set(0);
    // With fewer than two players both countdowns stop, so a later second player starts again from
    // the full lobby length.
    if (n < 2) {
      if (s->lobbyCountdownRunning.Get() == 1) {
        s->lobbyCountdownRunning.Set(0);
        SetLobbyCountdown(0);
      }
      if (s->startCountdownRunning.Get() == 1) {
        s->startCountdownRunning.Set(0);
        SetStartCountdown(0);
      }
    } else if (s->lobbyCountdownRunning.Get() != 1) {
      s->lobbyCountdownRunning.Set(1);
      SetLobbyCountdown(lobbyLengthMs_);
      extensions_ = 0;
      lastPlayerCount_ = n;
    } else if (s->startCountdownRunning.Get() != 1) {
      if (n != lastPlayerCount_) {
        lastPlayerCount_ = n;
        PushBack(n);
      }
      lastPlayerCount_ = n;
      if (startNow_) {
        SetLobbyCountdown(0);
      } else if (!paused_) {
        SetLobbyCountdown(std::max(lobbyMs_ - dt, 0));
      }
      NETWORK::Peer* peer = session_->GetPeer();
      // The replicated second is already 0 at 999 ms, so the countdown ends there. It then waits
      // at this point, frame after frame, until the peer has no pending records and every player
      // is ready.
      if (s->lobbyCountdownSeconds.Get() == 0 && (!peer || peer->GetPendingRecords() == 0)) {
        bool ready = true;
        for (uint32_t i = 0; i < n; ++i) ready = ready && session_->GetReadyFlag(i);
        if (ready) {
          s->startCountdownRunning.Set(1);
          // The start countdown begins at 0, so the next Update with at least two players starts
          // the race, paused or not.
          SetStartCountdown(0);
        }
      }
    } else {
      if (!paused_) SetStartCountdown(std::max(startMs_ - dt, 0));
      if (s->startCountdownSeconds.Get() == 0) {
        for (uint32_t i = 0; i < s->players.Count(); ++i) {
          if (auto* p = dynamic_cast<NETWORK::ReplicatedPlayer*>(s->GetPlayer(i))) {
            p->raceScore.Set(0);
            p->raceWins.Set(0);
          }
        }
        AssignPlayerSlots();
        s->lobbyCountdownRunning.Set(0);
        s->startCountdownRunning.Set(0);
        s->raceStarting.Set(1);
        startNow_ = false;
        // Fires the game-start event here and, through the start message,
        // on every other peer.
        session_->RequestStart();
        // The start event can run StartRace inside the call above, which detaches the session; the
        // code below would then use a null pointer.
        if (!session_) return;
      }
    }
  } else {
    // Takes the top of the replicated second, so 15 reads as 15999 ms, the value the host sets for
    // a short countdown.
    lobbyMs_ = s->lobbyCountdownSeconds.Get() * 1000 + 999;
    startMs_ = s->startCountdownSeconds.Get() * 1000 + 999;
  }
  // Acts only when the start countdown's flag changes. The host mirrors it in value9, which makes
  // PushBack refuse further extensions.
  if (!startAnnounced_ && s->startCountdownRunning.Get() != 0) {
    startAnnounced_ = true;
    if (session_->IsHost()) s->value9.Set(true);
  } else if (startAnnounced_ && s->startCountdownRunning.Get() == 0) {
    startAnnounced_ = false;
    if (session_->IsHost()) s->value9.Set(false);
  }
}

int MultiplayerRacingStarter::CarSkin(int32_t sessionId, int32_t peerId) {
  const int64_t sum = int64_t(sessionId) + int64_t(peerId);
  // Session 12 and peer 4 give 16 mod 5 + 1 = 2. The sum is taken in 64 bits so it cannot
  // overflow; a negative one can leave a remainder down to -4, which the next line raises to 1.
  const int skin = int(sum % 5) + 1;
  return skin < 1 ? 1 : skin;
}

LobbyRaceStart MultiplayerRacingStarter::DescribeRace(NETWORK::GameSessionBase& session,
                                                      const std::vector<NETWORK::SessionPlayerBase*>& players) {
  LobbyRaceStart race;
  NETWORK::ReplicatedSession* s = session.GetData();
  const int32_t sessionId = s ? s->sessionId.Get().value : 0;
  race.sessionId = uint32_t(sessionId);
  race.seed = session.GetMatchStart().seed;
  if (s) {
    race.trackPath = std::string(s->text20.Get().View());
    race.weatherPath = std::string(s->text21.Get().View());
    race.laps = s->value24.Get();
    race.gameMode = s->value23.Get() == 4 ? 4 : 1;
  }
  const int32_t own = session.GetPeer() ? session.GetPeer()->GetOwnId() : -1;
  for (NETWORK::SessionPlayerBase* player : players) {
    if (!player) continue;
    LobbyRacePlayer entry;
    entry.peerId = player->GetPeerId();
    if (NETWORK::ReplicatedPlayer* data = player->GetData()) entry.name = std::string(data->name.Get().View());
    entry.carSkin = CarSkin(sessionId, entry.peerId);
    entry.type = entry.peerId == own ? 0 : 2;
    // The index counts the entries kept so far, not the input's positions, since null players are
    // skipped. It stays -1 if no player has this peer's id.
    if (entry.type == 0 && race.localPlayer < 0) race.localPlayer = int(race.players.size());
    race.players.push_back(std::move(entry));
  }
  return race;
}

void MultiplayerRacingStarter::StartRace(const std::vector<NETWORK::SessionPlayerBase*>& players) {
  NETWORK::GameSessionBase* session = session_;
  // Described and acknowledged before detaching, which clears the session and local player
  // pointers. The handler runs last, on a copy of the data, so it may attach a new session without
  // having it cleared here.
  const LobbyRaceStart race = DescribeRace(*session, players);
  if (localPlayer_) {
    if (NETWORK::ReplicatedPlayer* d = localPlayer_->GetData()) d->raceStartedAck.Set(1);
  }
  SetGameSession(nullptr);
  if (raceHandler_) raceHandler_(race);
}

}  // namespace MATCHMAKING
