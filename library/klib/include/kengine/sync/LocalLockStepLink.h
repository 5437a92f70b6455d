#pragma once
// The engine's lockstep link for a process that plays alone: the client's
// ticks close frames of a lockstep protocol of one peer (offline timing: 5
// ticks a frame, no delay), the server runs one tick for each tick the
// protocol lets it, and the loop-back link (made once both sides exist)
// carries the client's values and calls to the server inside those frames.
// Without the loop-back link the server hears nothing: no readiness, no race
// commands. Alone, the loop-back link writes through its writing context
// and the server reads through its reading context (context frames, both
// reset with the protocol and with the client's streams); in a match it
// writes the records the machines route.
//
// The link can keep every frame the server is handed (recording), or hand
// the server recorded frames in place of the client's (replay): the
// client's own frames are then only compared with them, and each frame that
// differs is counted. Past the recorded frames the client's are used.
//
// The same link plays a match with other machines (StartMatch): the
// protocol then has a peer per machine with the online timing (its delay of
// 4 frames), a peer communicator sends the closed local frames over the given
// transport, and the server runs a tick only once every machine's input of
// that frame is decided. The local peer's frames reach the server through the
// loop-back link as alone; a remote peer's go to the remote handler (read and
// dropped without one). A match starts once: the engine's later restarts
// (tick 0) leave it running.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "kengine/sync/EngineLinks.h"
#include "kengine/sync/LockStepProtocol.h"
#include "kengine/sync/LoopbackLink.h"
#include "kengine/sync/RaceJournalFile.h"

namespace KENGINE {

class GameClient;
class GameServer;
class LoopbackLink;
class LockStepPeerCommunicator;
class LockStepPeerTransport;

class LocalLockStepLink final : public LockStepLink {
 public:
  // A peer's delivered frame in a match (the peer's number, its stream).
  using PeerInputHandler = std::function<void(int peer, LockStepBitStream& stream)>;

  // Becomes the process's current protocol when there is none.
  LocalLockStepLink();
  ~LocalLockStepLink() override;
  LocalLockStepLink(const LocalLockStepLink&) = delete;
  LocalLockStepLink& operator=(const LocalLockStepLink&) = delete;

  void Join(GameClient* client, GameServer* server);
  // Before the client or the server goes.
  void Leave();


  // A match of `peers` machines (2 to 12), this one `local`, over
  // `transport` (kept by the caller until EndMatch): the protocol takes the
  // peers and the online timing at once, so that what loads next sees them;
  // its frames start with Go. False for a count or number out of range.
  bool StartMatch(int peers, int local, LockStepPeerTransport* transport);
  // Every machine is ready: the match's frames start now when the engine
  // waits for its synchronisation, else with its next restart (tick 0).
  void Go();
  // A machine that joins the match while it runs (after StartMatch, in
  // place of Go): the server first runs the frames before its join frame
  // from the inputs the machines that ran them handed their servers (each
  // with its simulation frame and player; bits kVotedOutBits: the player was
  // voted out there), as fast as they come, in place of the
  // client's frames, which stand for nobody until then. A frame runs once a
  // later frame's input has come or the end is known (SetCatchUpEnd).
  static constexpr uint32_t kVotedOutBits = 0xFFFFFFFFu;
  void BeginCatchUp();
  void AddCatchUpFrames(const std::vector<RaceJournal::Frame>& frames);
  void SetCatchUpEnd(int32_t joinFrame);
  bool IsCatchingUp() const { return catchingUp_; }
  // Every frame before the join frame has run.
  bool IsCaughtUp() const;
  // Then the match's frames start at the join frame: the protocol there
  // with the running checksum after the frames before it and each peer's
  // next undelivered frame (LockStepPeerCommunicator::StartMatchAt). False
  // while not caught up.
  bool JoinMatchAt(int32_t frame, uint32_t checksum, const int32_t* next);
  // Back to playing alone (offline timing, one peer).
  void EndMatch();
  // A machine leaving a running match: the frames it closed hold the rows
  // the others decide its last simulated frames by, so it keeps sending and
  // receiving until every peer still in the match acknowledged them, or
  // `limitMs` passed. Otherwise a lost last datagram would leave the others
  // waiting and then deciding those frames without it. True when all were
  // acknowledged. `pump` (given the milliseconds since its last call) first
  // runs whatever hands the transport what arrived, when something else
  // reads the endpoint.
  bool FlushMatch(uint32_t limitMs, const std::function<void(uint32_t)>& pump = {});
  bool IsInMatch() const { return communicator_ != nullptr; }
  bool IsMatchRunning() const { return matchStarted_; }
  // Once per frame in a match: sends, receives, acknowledges, votes.
  void UpdateMatch(uint32_t elapsedMs);
  // The protocol's next tick stays within the agreed frames
  // (LockStepProtocol::IsNextTickWithinAgreedFrames) and no peer still in
  // the match lacks more than kMaxUnacknowledged of this machine's
  // sequences: a clock that ticks only then keeps this machine from running
  // ahead of the frames every machine agreed, or of what its lane carries.
  // True alone and before the match's frames start.
  static constexpr int64_t kMaxUnacknowledged = 128;  // half the send window
  bool IsNextTickWithinAgreedFrames() const;
  LockStepPeerCommunicator* GetCommunicator() const { return communicator_.get(); }
  // Who takes the peers' frames in a match (the local peer's included);
  // without one the local peer's go to the loop-back link, a remote peer's
  // are read and dropped.
  void SetPeerInputHandler(PeerInputHandler handler) { peerHandler_ = std::move(handler); }
  // This machine's route in a match (see LoopbackLink::SetSendRoute), kept
  // for every loop-back link joined from now on.
  void SetSendRoute(LoopbackLink::PeerRoute route);
  // The names this machine's records carry (see LoopbackLink::SetRecordNames).
  void SetRecordNames(LoopbackLink::RecordNames names);

  // Alone, the client's values through the loop-back link's serializer
  // contexts (the default; off: its value and call records).
  void SetContextFrames(bool on);
  bool UsesContextFrames() const { return contextFrames_; }

  LockStepProtocol& GetProtocol() { return protocol_; }
  const LockStepProtocol& GetProtocol() const { return protocol_; }
  LoopbackLink* GetLoopback() const { return loopback_; }

  // The in-game state's reset: alone, or in a match whose frames have not
  // started, the protocol goes back to frame 0 (settings, peers and readers
  // kept), as at the engine's restart; a running match's frames are agreed
  // with the other machines and stay.
  void ResetProtocol();
  // The input delay in ticks, for a process playing alone; a match keeps
  // the online timing every machine took when it started.
  void SetInputDelayTicks(uint32_t ticks);

  // Tick 0 starts over (the protocol is reset).
  void ClientTick(uint32_t tick) override;
  void ClientFlush() override;
  void ServerFlush() override {}
  bool IsFrameReady() override;
  void ResetPeerConfirmedFrames() override;

  // Frames are numbered from the protocol's last reset. In a match every
  // machine's frames are kept as the server is handed them, each with its
  // simulation frame and player.
  void SetRecording(bool recording) { recording_ = recording; }
  const std::vector<RaceJournal::Frame>& GetRecordedFrames() const { return recorded_; }
  void SetReplayFrames(std::vector<RaceJournal::Frame> frames);
  // A network race's frames replayed alone (no match): the client's own
  // frames are read and dropped, and in each simulation frame the recorded
  // frames of that frame go to the peer input handler, player by player,
  // in their recorded order.
  void SetNetworkReplay(bool on) { networkReplay_ = on; }
  // The server ticks run since the frames' start (the server's pace, which
  // the client reads).
  uint32_t GetServerTicks() const { return serverTicks_; }
  // Replay: the server runs no tick past this count (~0u: no limit), so
  // that each application frame ends with as many as it had when recorded.
  void SetServerTickLimit(uint32_t ticks) { serverTickLimit_ = ticks; }
  bool IsReplaying() const { return replaying_; }
  uint32_t GetReplayedFrameCount() const { return replayed_; }
  uint32_t GetReplayMismatchCount() const { return mismatches_; }
  // The first frame whose bits differed from the recorded ones, -1 if none.
  int32_t GetFirstReplayMismatch() const { return firstMismatch_; }

  // The bits of a stream, eight to a byte in reading order.
  static RaceJournal::Frame CaptureFrame(const LockStepBitStream& stream);
  // A stream holding the frame's bits.
  static void FillStream(const RaceJournal::Frame& frame, LockStepBitStream& stream);

 private:
  // The peer's frame: recorded, or replaced by the recorded one.
  void Deliver(int peer, LockStepBitStream& stream);
  void BeginMatch();

  class Reader;
  // Before the protocol: its construction resets its readers, which look here.
  LoopbackLink* loopback_ = nullptr;
  LockStepProtocol protocol_;
  int32_t lastFrame_ = -1;
  bool contextFrames_ = true;
  bool recording_ = false;
  bool replaying_ = false;
  bool networkReplay_ = false;
  std::size_t nextReplay_ = 0;
  // Since the frames' start.
  uint32_t serverTicks_ = 0;
  uint32_t serverTickLimit_ = ~0u;
  std::vector<RaceJournal::Frame> recorded_;
  std::vector<RaceJournal::Frame> replay_;
  LockStepBitStream replayStream_;
  uint32_t replayed_ = 0;
  uint32_t mismatches_ = 0;
  int32_t firstMismatch_ = -1;
  std::unique_ptr<LockStepPeerCommunicator> communicator_;
  int matchPeers_ = 1;
  int matchLocal_ = 0;
  bool go_ = false;
  // Started: the protocol runs the match's frames; a later tick 0 keeps them.
  bool matchStarted_ = false;
  // The engine restarted its frames (tick 0) and has closed none since.
  bool restartSeen_ = false;
  PeerInputHandler peerHandler_;
  LoopbackLink::PeerRoute sendRoute_;
  LoopbackLink::RecordNames recordNames_;
  // Catching up: the frames run elsewhere, the next to hand over, the join
  // frame (kUnset until known) and the streams of the frame under way.
  bool catchingUp_ = false;
  std::vector<RaceJournal::Frame> catchUp_;
  std::size_t nextCatchUp_ = 0;
  int32_t catchUpEnd_ = LockStepProtocol::kUnset;
  std::vector<std::unique_ptr<LockStepBitStream>> catchUpStreams_;
  std::vector<LockStepProtocol::RecordedDelivery> catchUpDeliveries_;
  bool CatchUpFrameKnown(int32_t frame) const;
};

}  // namespace KENGINE
