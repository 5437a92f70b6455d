#pragma once
// The LAN side of a game session: the link session that holds the session's
// identity on the network (its id and the host's address record), and the
// broadcaster that answers discovery requests with the session's summary
// while the session has room. LanLobby puts both together for a host.

#include <cstdint>
#include <string>

#include "knet/lobby/LobbyParameters.h"
#include "knet/lobby/PasswordHash.h"
#include "knet/lobby/LobbySessionList.h"
#include "knet/session/NetId.h"
#include "knet/session/SessionDiscovery.h"
#include "knet/session/SessionState.h"

namespace NETWORK {

class LinkSession {
 public:
  // Closed until created (host) or joined (other peers).
  SessionState GetState() const { return state_; }
  // Host: a fresh session id from the timer and this machine's address
  // record; the session is open.
  bool Create();
  // Joining peer: the session's id and host record as the host announced.
  bool JoinFrom(uint32_t sessionId, const NETID& hostNetId);
  void Close() { state_ = SessionState::kIdle; }
  // With renew, a fresh session id.
  void Refresh(uint32_t value, bool renew);
  bool Update(uint32_t) { return true; }

  uint32_t GetSessionId() const { return sessionId_; }
  const NETID& GetHostNetId() const { return hostNetId_; }

 private:
  SessionState state_ = SessionState::kIdle;
  NETID hostNetId_{};
  uint32_t sessionId_ = 0;
};

// What a broadcaster needs of its game session.
class SummarySource {
 public:
  virtual ~SummarySource() = default;
  // The protocol tag, then the summary record.
  virtual void WriteSummary(KCORE::BitStream& stream) = 0;
};

// Drains the discovery buffer and answers each request while enabled.
class SessionBroadcasterBroadcast : public SessionBroadcaster {
 public:
  explicit SessionBroadcasterBroadcast(AddressedPacketBuffer* buffer);
  void Attach(SummarySource* session) { session_ = session; }
  SummarySource* GetSession() const { return session_; }
  // Called by the session before it enables or disables; nothing to do.
  void Prepare() {}
  uint32_t Update() { return AnswerRequests(); }

 private:
  SummarySource* session_ = nullptr;
};

}  // namespace NETWORK

namespace LOBBY {

// A host's LAN lobby: its parameters, its link session and its broadcaster.
// The password never leaves this object: the summary marks the lobby
// protected, and joining players are checked with CheckJoin.
class LanLobby : public NETWORK::SummarySource {
 public:
  // Answers discovery requests arriving in the buffer (the endpoint on the
  // discovery port serves it).
  LanLobby(const LobbyParameters& parameters, NETWORK::AddressedPacketBuffer* discoveryBuffer);

  // Opens the link session and the lobby with the host as its one player.
  bool Open();
  void Close();
  // Switches the broadcaster (on while there are free public slots and the
  // start countdown is not announced) and answers waiting requests; returns
  // how many were answered.
  uint32_t Update();

  void WriteSummary(KCORE::BitStream& stream) override;

  // A join request's proof: an open lobby takes any; a protected one only
  // the proof of its password for this session.
  bool CheckJoin(const Digest* proof) const;
  // Adds a player when a public slot is free.
  bool AddPlayer(const SessionListPlayer& player);
  void RemovePlayer();
  void SetCountdownAnnounced(bool announced) { countdownAnnounced_ = announced; }

  const NETWORK::LinkSession& GetLinkSession() const { return link_; }
  const SessionListInfo& GetInfo() const { return info_; }
  bool IsBroadcasting() const { return broadcasting_; }

 private:
  std::string password_;
  SessionListInfo info_;
  NETWORK::LinkSession link_;
  NETWORK::SessionBroadcasterBroadcast broadcaster_;
  bool countdownAnnounced_ = false;
  bool broadcasting_ = false;
};

// The join request's lobby part: a flag, then the 32-byte proof when set.
void WriteJoinCredentials(KCORE::BitStream& stream, const Digest* proof);
// False for a request that does not hold a whole one; `hasProof` tells
// whether a proof came.
bool ReadJoinCredentials(KCORE::BitStream& stream, Digest& proof, bool& hasProof);

}  // namespace LOBBY
