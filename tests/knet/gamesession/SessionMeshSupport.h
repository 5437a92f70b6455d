/*
 * Builds a mesh of machines in one process, with one session and one voice manager per machine.
 * Add wires a session to its machine's peer and hangs the session's update on the machine, so
 * running the mesh drives every session. Host has to succeed before Join, because the join
 * description is read from session 0's replicated data. Indices follow the order of the Add calls.
 */
#pragma once
// Game sessions on the in-process peer mesh: each machine's session updates
// its peer, the first machine hosts.

#include <memory>
#include <string>
#include <vector>

#include "knet/gamesession/MultiplayerGameSession.h"
#include "knet/peer/Peer.h"
#include "knet/peer/PeerMesh.h"
#include "knet/voice/VoiceManager.h"

namespace knet_test {

class SessionMesh {
 public:
  explicit SessionMesh(const RelayConditions& link) : mesh_(link) {}
  ~SessionMesh() {
    // Sessions go before the peers they hook.
    sessions_.clear();
  }

  NETWORK::GameSession& Add(std::unique_ptr<NETWORK::GameSession> session = nullptr) {
    PeerMesh::Machine& m = mesh_.Add();
    if (!session) session = std::make_unique<NETWORK::GameSession>();
    voices_.push_back(std::make_unique<NETWORK::VoiceManagerBase>());
    session->Initialise(m.peer.get(), nullptr, nullptr, voices_.back().get());
    NETWORK::GameSession* raw = session.get();
    // The raw pointer stays valid as sessions_ grows, since only the unique_ptr moves and not the
    // session it owns.
    m.update = [raw](uint32_t ms) { raw->Update(int32_t(ms)); };
    sessions_.push_back(std::move(session));
    return *raw;
  }

  NETWORK::GameSession& operator[](size_t i) { return *sessions_[i]; }
  NETWORK::VoiceManagerBase& Voice(size_t i) { return *voices_[i]; }
  size_t Count() const { return sessions_.size(); }
  PeerMesh& Mesh() { return mesh_; }

  // Needs at least one Add before it; false when Create refuses or the session is not active
  // within 1000 ms.
  bool Host(uint64_t playerId, uint32_t publicSlots = 8, uint32_t privateSlots = 0) {
    NETWORK::GameSession& host = *sessions_[0];
    host.SetHostSettings("Yard", publicSlots, privateSlots);
    if (!host.Create(playerId)) return false;
    return mesh_.RunUntil([&] { return host.IsActive(); }, 1000);
  }

  NETWORK::SessionDescription Describe() {
    NETWORK::SessionDescription d;
    NETWORK::ReplicatedSession* s = sessions_[0]->GetData();
    d.sessionId = uint32_t(s->sessionId.Get().value);
    d.hostAddress = s->hostAddress.Get().value;
    d.hostRecord = mesh_.RecordOf(*mesh_.Machines()[0]);
    return d;
  }

  // Starts the join of machine i and runs until it ends either way.
  bool Join(size_t i, uint64_t playerId, uint64_t invitation = 0, const std::string& password = std::string()) {
    NETWORK::GameSession& s = *sessions_[i];
    s.Join(Describe(), playerId, 0, invitation, password);
    mesh_.RunUntil(
        [&] {
          // Stopping on kFailed too lets a refused join return at once instead of using up the
          // 30000 ms; a timeout also counts as not joined.
          return s.GetState() == NETWORK::SessionState::kInSession || s.GetState() == NETWORK::SessionState::kFailed;
        },
        30000);
    return s.GetState() == NETWORK::SessionState::kInSession;
  }

  // Runs until every session lists `players` players.
  bool Settle(uint32_t players, uint32_t boundMs = 20000) {
    return mesh_.RunUntil(
        [&] {
          for (auto& s : sessions_) {
            // Inactive sessions are skipped: with three machines added and two in the session,
            // Settle(2) can succeed while the third has yet to join.
            if (s->IsActive() && s->GetPlayerCount() != players) return false;
          }
          return true;
        },
        boundMs);
  }

  template <class Predicate>
  bool RunUntil(Predicate p, uint32_t boundMs = 20000) {
    return mesh_.RunUntil(p, boundMs);
  }

 private:
  // Declared first and so destroyed last, after the sessions and voice managers that were set up
  // on its peers.
  PeerMesh mesh_;
  std::vector<std::unique_ptr<NETWORK::VoiceManagerBase>> voices_;
  std::vector<std::unique_ptr<NETWORK::GameSession>> sessions_;
};

}  // namespace knet_test
