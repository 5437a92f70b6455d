/*
 * Describes a lobby on the local network and announces it while there is room to join. Open
 * creates the link session and copies its id and host address into the summary. Update switches
 * the broadcaster on or off, and the broadcaster calls back into WriteSummary for the content.
 * Joining players present a proof that CheckJoin compares with one made from the session id and
 * password.
 */
#include "knet/lobby/LinkSession.h"

#include <algorithm>

#include "kcore/time/Timer.h"
#include "knet/session/LocalAddresses.h"

namespace NETWORK {

bool LinkSession::Create() {
  sessionId_ = KCORE::GetTimerTicks();
  hostNetId_ = GetLocalAddressRecord();
  state_ = SessionState::kInSession;
  return true;
}

bool LinkSession::JoinFrom(uint32_t sessionId, const NETID& hostNetId) {
  sessionId_ = sessionId;
  hostNetId_ = hostNetId;
  state_ = SessionState::kInSession;
  return true;
}

void LinkSession::Refresh(uint32_t, bool renew) {
  if (renew) sessionId_ = KCORE::GetTimerTicks();
}

SessionBroadcasterBroadcast::SessionBroadcasterBroadcast(AddressedPacketBuffer* buffer)
    : SessionBroadcaster(
          buffer,
          [this](KCORE::BitStream& stream) {
            // With no session attached the callback writes nothing.
            if (session_) session_->WriteSummary(stream);
          },
          true) {}

}  // namespace NETWORK

namespace LOBBY {

LanLobby::LanLobby(const LobbyParameters& parameters, NETWORK::AddressedPacketBuffer* discoveryBuffer)
    : password_(parameters.Password), broadcaster_(discoveryBuffer) {
  info_.Name = parameters.Name;
  info_.TrackPath = parameters.TrackPath;
  // Larger requests are cut down, so 20 slots become 15.
  info_.MaxPublicSlots = std::min<uint32_t>(parameters.MaxPublicSlots, 15);
  info_.GameMode = parameters.GameMode;
  info_.Laps = parameters.Laps;
  info_.UpgradesEnabled = parameters.UpgradesEnabled != 0;
  // The summary only shows that a password is needed, not the password itself.
  info_.Password = password_.empty() ? "" : kProtectedMarker;
  broadcaster_.Attach(this);
}

bool LanLobby::Open() {
  if (!link_.Create()) return false;
  info_.SessionId = link_.GetSessionId();
  info_.HostNetId = link_.GetHostNetId();
  info_.Players.clear();
  info_.PlayerCount = 0;
  // An empty player takes the first slot, so Open fails if the lobby has no public slots.
  return AddPlayer({});
}

void LanLobby::Close() {
  link_.Close();
  broadcaster_.Disable();
  broadcasting_ = false;
}

uint32_t LanLobby::Update() {
  const bool open = link_.GetState() == NETWORK::SessionState::kInSession;
  broadcaster_.Prepare();
  // A full lobby falls silent and is announced again once a player leaves, unless the countdown
  // has been announced.
  broadcasting_ = open && info_.PlayerCount != info_.MaxPublicSlots && !countdownAnnounced_;
  if (broadcasting_) {
    broadcaster_.Enable();
  } else {
    broadcaster_.Disable();
  }
  return broadcaster_.Update();
}

void LanLobby::WriteSummary(KCORE::BitStream& stream) {
  // A summary begins with the protocol tag, as a game session's does.
  info_.Write(stream);
}

bool LanLobby::CheckJoin(const Digest* proof) const {
  if (password_.empty()) return true;
  // The proof depends on the session id, so one made for another session does not match.
  return proof && SameDigest(*proof, PasswordProof(info_.SessionId, password_));
}

bool LanLobby::AddPlayer(const SessionListPlayer& player) {
  if (info_.PlayerCount >= info_.MaxPublicSlots || info_.Players.size() >= SessionListInfo::kMaxPlayers) return false;
  info_.Players.push_back(std::make_shared<SessionListPlayer>(player));
  info_.PlayerCount = uint32_t(info_.Players.size());
  return true;
}

// Removes the last entry, whichever player left, so the list is reliable as a count only.
void LanLobby::RemovePlayer() {
  if (info_.Players.empty()) return;
  info_.Players.pop_back();
  info_.PlayerCount = uint32_t(info_.Players.size());
}

void WriteJoinCredentials(KCORE::BitStream& stream, const Digest* proof) {
  stream.WriteBit(proof != nullptr);
  if (proof) stream.WriteBuffer(proof->data(), 256);
}

// False means the data was cut short. A message without a proof is valid and returns true with
// hasProof false.
bool ReadJoinCredentials(KCORE::BitStream& stream, Digest& proof, bool& hasProof) {
  hasProof = false;
  if (stream.GetUnreadBits() < 1) return false;
  if (!stream.ReadBit()) return true;
  if (stream.GetUnreadBits() < 256) return false;
  stream.ReadBuffer(proof.data(), 256);
  hasProof = true;
  return true;
}

}  // namespace LOBBY
