#pragma once
// Joins one game client and one game server of the same process, in place
// of the lockstep stream between them:
// - a call of a function block the client sent (SendFunction) reaches the
//   server's block at the same path under the server's base path;
// - a call of a remote function of the server (RegisterRemoteFunction)
//   reaches the client's block at the mapped path;
// - values the client sent (SendProperty) are copied to the server's block
//   at the mapped path once per tick (ClientFlush, or Pump), which then is
//   no placeholder any more.
// As the engine's lockstep link it also drives the client's frame journal
// (catch-up, end of frame) and lets the server run one tick for each frame
// the client has completed. Every frame is confirmed.
//
// With a lockstep protocol (SetProtocol) the client's values and calls do not
// reach the server at once: they are written into the protocol's open input
// frame, in the order they happened (the changed values before each call),
// and applied on the server when the protocol delivers the frame (ApplyInput,
// the local peer's reader), just before the server's tick. Records:
//   2-bit tag 1: a value: 8-bit registration generation (the writing
//     context's count of clears), 16-bit registration index, 5-bit type,
//     1-bit array flag, the value as the "Default" serialiser writes it;
//   2-bit tag 2: a call: generation, index, five 32-bit arguments.
// A record of an older generation is read and dropped: its index may name
// another block now.
// A value the stream cannot carry (an array past the serialiser's count) is
// copied at once as before and reported. A record the server has no twin for
// is read and dropped.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "kcore/property/PropertyFunction.h"
#include "kcore/property/PropertyPath.h"
#include "kengine/lockstep/LockStepSerializers.h"
#include "kengine/sync/EngineLinks.h"

namespace KCORE {
class PropertyPool;
class PropertyBlockBase;
}  // namespace KCORE

namespace KENGINE {

class GameClient;
class GameServer;
class LockStepProtocol;

class LoopbackLink : public LockStepLink, private KCORE::PropertyCallObserver {
 public:
  // Nested forwarding deeper than this is dropped (a call bouncing between
  // handlers on both sides).
  static constexpr std::size_t kMaxForwardDepth = 8;

  // Listens to the calls of the current pool, where both sides live. The
  // link goes before the client and the server it joins.
  LoopbackLink(GameClient* client, GameServer* server);
  ~LoopbackLink() override;
  LoopbackLink(const LoopbackLink&) = delete;
  LoopbackLink& operator=(const LoopbackLink&) = delete;

  // Flushes the client's tracked slots and copies the client's changed
  // values to the server (with a protocol: writes them into its open frame).
  void Pump();
  // The engine's flush before each client tick: with a protocol, the values
  // are written only when that tick closes the open frame (the calls go at
  // once, the values changed before them first).
  void PumpBeforeTick();
  // The client's values and calls go through the protocol's frames (null:
  // straight across again).
  void SetProtocol(LockStepProtocol* protocol);
  // Applies one delivered frame of the client's records to the server.
  void ApplyInput(LockStepBitStream& stream);
  // Another machine's frame in a match, or this one's when only some of its
  // records apply: a record's registration is taken as this client's of the
  // same index (the machines of a match load alike), and `route` turns that
  // block's path into the path of the block the record is for on this
  // machine's client (false: the record is read and dropped); the server's
  // twin of that path takes it.
  using PeerRoute = std::function<bool(const KCORE::PropertyPath& clientPath, KCORE::PropertyPath* routed)>;
  void ApplyPeerInput(LockStepBitStream& stream, const PeerRoute& route);
  // In a match, this machine's own route: what it refuses no machine takes
  // from this one (each routes this machine's frames alike), so it is not
  // written into the frames at all. Empty: every record is written.
  void SetSendRoute(PeerRoute route);
  std::size_t GetRefusedValueCount() const { return refusedValues_; }
  std::size_t GetForwardedCallCount() const { return forwardedCalls_; }
  std::size_t GetCopiedValueCount() const { return copiedValues_; }

  // LockStepLink: frames and the journal as in a single-player engine.
  void ClientFlush() override { PumpBeforeTick(); }

 protected:
  // The joined client's journal.
  FrameJournal* GetJournal() const override;

 private:
  void OnBeforeCall(KCORE::PropertyBlockFunction&) override {}
  void OnAfterCall(KCORE::PropertyBlockFunction& block) override;
  bool IsDelivering(const KCORE::PropertyBlockBase* block) const;
  // The server's block for registration i (null when there is none yet).
  KCORE::PropertyBlockBase* FindTwin(std::size_t index);
  // Whether the send route lets registration i's records out (after FindTwin).
  bool IsSent(std::size_t index);
  // Whether the open frame already carries registration i's value of these
  // bits (`words_`); else notes them as its last.
  bool IsWrittenInOpenFrame(std::size_t index, uint32_t generation, uint32_t bits);
  LockStepBitStream* OpenStream() const;
  // Reads the records of a frame; `twinOf(index)` names the block each goes to.
  template <class TwinOf>
  void ReadRecords(LockStepBitStream& stream, TwinOf twinOf);
  // Writes (or, without a stream, copies) the client's changed values.
  void SendValues(LockStepBitStream* stream);
  void Deliver(KCORE::PropertyBlockFunction* destination,
               const uint32_t (&arguments)[KCORE::PropertyFunctionValue::kMaxArguments]);
  static KCORE::PropertyPath MapPath(const KCORE::PropertyPath& path, const KCORE::PropertyPath& from,
                                     const KCORE::PropertyPath& to);

  GameClient* client_;
  GameServer* server_;
  KCORE::PropertyPool* pool_;
  uint32_t changeBit_ = 0;
  // Client registrations already delivered once (the context only grows
  // until it is cleared).
  std::size_t deliveredEntries_ = 0;
  // Blocks whose call is being delivered right now, innermost last.
  const KCORE::PropertyBlockBase* delivering_[kMaxForwardDepth] = {};
  std::size_t depth_ = 0;
  std::size_t forwardedCalls_ = 0;
  std::size_t copiedValues_ = 0;
  // The server's path for each client registration, made when the entry's
  // path or a base path differs from last time: mapping every sent value's
  // path anew each tick cost more than copying the values.
  struct MappedPath {
    bool valid = false;
    KCORE::PropertyPath from;
    KCORE::PropertyPath to;
    int8_t sent = -1;  // the send route's answer for `from`; -1: not asked yet
  };
  std::vector<MappedPath> mapped_;
  KCORE::PropertyPath mappedClientBase_;
  KCORE::PropertyPath mappedServerBase_;
  LockStepProtocol* protocol_ = nullptr;
  std::unique_ptr<LockStepSerializer> serializer_;
  LockStepBitStream scratch_;
  std::size_t refusedValues_ = 0;
  PeerRoute sendRoute_;
  // The last value written of each registration, with its frame (the
  // protocol's reset count and the local frame) and generation.
  struct WrittenValue {
    uint64_t frame = ~uint64_t(0);
    uint32_t generation = 0;
    uint32_t bits = 0;
    std::vector<uint32_t> words;
  };
  std::vector<WrittenValue> written_;
  std::vector<uint32_t> words_;
};

}  // namespace KENGINE
