/*
 * Keeps the replicated record of a race session and moves it between its forms. The record is
 * filled when a session is created, flattened into a list entry for others to see, and turned back
 * into a join description on the machine that picks that entry. The multiplayer variant lays the
 * lobby parameters over the base defaults, and names the local player once the session exists or
 * the join has succeeded. Its overrides rely on the base versions for the common work.
 */
#include "knet/gamesession/MultiplayerGameSession.h"

#include <algorithm>

#include "knet/peer/Peer.h"

namespace NETWORK {

// The base runs first and the record is fetched after it, so a record made there is found. Without
// one the race fields are left alone.
void SessionPlayer::CreateCompanionObjects() {
  SessionPlayerBase::CreateCompanionObjects();
  ReplicatedPlayer* p = GetData();
  if (!p) return;
  p->carListIndex.Set(0);
  p->startChoice.Set(0);
  p->raceScore.Set(0);
  p->raceWins.Set(0);
  p->raceStartedAck.Set(0);
}

std::unique_ptr<SessionPlayerBase> GameSession::CreatePlayer() { return std::make_unique<SessionPlayer>(); }

// The raw pointer is not kept here, so the caller takes the record over. The multiplayer override
// extends this same object.
ReplicatedSession* GameSession::CreateSessionData() {
  auto* s = new ReplicatedSession;
  s->lobbyCountdownRunning.Set(0);
  s->lobbyCountdownSeconds.Set(0);
  s->startCountdownRunning.Set(0);
  s->startCountdownSeconds.Set(0);
  s->raceStarting.Set(0);
  s->sessionType.Set(0);
  return s;
}

// With no session data the caller gets a default-built entry, not an error. JoinFromListEntry()
// reads these fields back, so a changed mapping must change in both.
LOBBY::SessionListInfo GameSession::GetSummary() {
  LOBBY::SessionListInfo info;
  ReplicatedSession* s = GetData();
  if (!s) return info;
  info.Name = std::string(s->name.Get().View()).substr(0, LOBBY::SessionListInfo::kMaxTextBytes);
  info.SessionId = uint32_t(s->sessionId.Get().value);
  info.HostNetId = s->hostAddress.Get().value;
  info.MaxPublicSlots = s->publicSlots.Get();
  info.PlayerCount = s->publicSlotsUsed.Get();
  info.ThirdCount = s->privateSlots.Get();
  info.FourthCount = s->privateSlotsUsed.Get();
  info.Flag = s->sessionOption.Get();
  info.Value16 = s->tournament.Get().GetId();
  // Live players only, at most what the record holds.
  for (uint32_t i = 0; i < s->players.Count() && info.Players.size() < LOBBY::SessionListInfo::kMaxPlayers; ++i) {
    ReplicatedPlayerBase* p = s->GetPlayer(i);
    // The loop limit tests the entries added, not the index, so an empty slot uses up no room in
    // the list.
    if (!p) continue;
    auto player = std::make_shared<LOBBY::SessionListPlayer>();
    player->value = p->value21.Get();
    player->first = p->value22.Get();
    player->second = p->value23.Get();
    info.Players.push_back(player);
  }
  info.TrackPath = std::string(s->text20.Get().View()).substr(0, LOBBY::SessionListInfo::kMaxTextBytes);
  // Only a marker is published, never the password; a joiner has to supply that separately.
  info.Password = IsProtected() ? LOBBY::kProtectedMarker : "";
  info.GameMode = s->value23.Get();
  info.Laps = s->value24.Get();
  info.UpgradesEnabled = s->value25.Get();
  info.SessionType = s->sessionType.Get();
  return info;
}

void GameSession::WriteSummary(KCORE::BitStream& stream) { GetSummary().Write(stream); }

bool GameSession::JoinFromListEntry(const LOBBY::SessionListInfo& entry, const EndpointRecord& hostRecord,
                                    uint64_t playerId, uint64_t invitation, const std::string& password) {
  // Only the lowest bit is kept: 3 becomes 1 and 2 becomes 0.
  joinSessionType_ = entry.SessionType & 1;
  SessionDescription d;
  d.sessionId = entry.SessionId;
  d.hostAddress = entry.HostNetId;
  d.hostRecord = hostRecord;
  d.name = entry.Name;
  d.publicSlots = entry.MaxPublicSlots;
  d.privateSlots = entry.ThirdCount;
  d.sessionOption = entry.Flag;
  d.tournamentId = entry.Value16;
  d.text20 = entry.TrackPath;
  d.value23 = entry.GameMode;
  d.value24 = entry.Laps;
  d.value25 = entry.UpgradesEnabled;
  d.sessionType = joinSessionType_;
  return Join(d, playerId, 0, invitation, password);
}

MultiplayerGameSession::MultiplayerGameSession(const LOBBY::LobbyParameters& parameters,
                                               std::unique_ptr<SessionStarter> starter)
    : parameters_(parameters), starter_(std::move(starter)) {
  SetHostSettings(parameters.Name, parameters.MaxPublicSlots, 0);
  SetPassword(parameters.Password);
  // The argument has been moved from by now, so the member is tested. A null starter is accepted
  // and merely skips Init().
  if (starter_) starter_->Init();
}

// Resetting in the body destroys the starter while the other members are still alive.
MultiplayerGameSession::~MultiplayerGameSession() { starter_.reset(); }

ReplicatedSession* MultiplayerGameSession::CreateSessionData() {
  ReplicatedSession* s = GameSession::CreateSessionData();
  s->sessionType.Set(0);
  s->text20.Set(KCORE::String(parameters_.TrackPath.c_str()));
  s->text21.Set(KCORE::String(parameters_.WeatherPath.c_str()));
  s->value23.Set(parameters_.GameMode);
  s->value24.Set(parameters_.Laps);
  s->value25.Set(parameters_.UpgradesEnabled != 0);
  return s;
}

bool MultiplayerGameSession::Create(uint64_t localPlayerId, int32_t linkParameter) {
  if (!GameSession::Create(localPlayerId, linkParameter)) return false;
  ReplicatedSession* s = GetData();
  auto* info = new ReplicatedMultiplayerSessionInfo;
  // A refused object still belongs to this method and is deleted. The session itself stands, so
  // the result is true, but no handle is set.
  if (!GetPeer()->GetObjects(0).AddObject(info)) {
    delete info;
    return true;
  }
  s->multiplayerSessionInfo.Set(ReplicatedObjectHandle(info));
  NameLocalPlayer();
  return true;
}

void MultiplayerGameSession::OnJoinFinished(bool failed) {
  // The name is set before the base handles the result, so it is already in the record by then.
  if (!failed) NameLocalPlayer();
  GameSession::OnJoinFinished(failed);
}

void MultiplayerGameSession::NameLocalPlayer() {
  SessionPlayerBase* local = GetLocalPlayer(0);
  if (!local) return;
  std::string name;
  // Here the call fills the string passed to it. If it stays empty, the name already in the record
  // is kept.
  parameters_.SetPlayerName(name);
  if (ReplicatedPlayer* p = local->GetData(); p && !name.empty()) p->name.Set(KCORE::String(name.c_str()));
}

}  // namespace NETWORK
