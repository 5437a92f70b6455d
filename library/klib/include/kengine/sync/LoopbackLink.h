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
//     context's count of clears), the registration's 32-bit name key, 5-bit
//     type, 1-bit array flag, the value as the "Default" serialiser writes it;
//   2-bit tag 2: a call: generation, name key, five 32-bit arguments.
// The name key is the FNV-1a hash of the registration's record name (its
// path below the client's base path unless SetRecordNames says otherwise):
// the machines of a match need not register their blocks in one order.
// A record of an older generation is read and dropped: its key may name
// another block now.
// A value the stream cannot carry (an array past the serialiser's count) is
// copied at once as before and reported. A record the server has no twin for
// is read and dropped.
//
// With context frames (SetContextFrames, a single-player game) the client's
// values go through a writing context instead and the server takes them
// through a reading context that maps the client's base path onto the
// server's, byte for byte; the frame then holds, in the order they happened:
//   2-bit tag 1, zero bits up to the next byte boundary: one message of the
//     writing context (announcements and withdrawals, the changed groups,
//     the changed values);
//   2-bit tag 2: a call: the function's 16-bit group and 16-bit entry in the
//     context, five 32-bit arguments; a message with the values changed
//     before it (and the function's announcement) comes first;
//   2-bit tag 3: a call of a function registered with an encoding of its
//     own: group, entry, the arguments in that encoding.
// A registration with an encoding of its own is announced with it.
// Both contexts start again with the protocol (ResetContexts) and when the
// client's streams are reset (a level's registrations cleared: the server
// blocks the reading context holds must not outlive the level), and every
// registration is then announced anew, its value with it. A registration
// outside the client's base path has no server path and is not carried.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kcore/property/PropertyFunction.h"
#include "kcore/property/PropertyPath.h"
#include "kengine/lockstep/LockStepSerializers.h"
#include "kengine/sync/EngineLinks.h"

namespace KCORE {
class PropertyPool;
class PropertyBlockBase;
template <class Stream>
class SerializerContextOut;
template <class Stream>
class SerializerContextIn;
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
  // same name key (the machines of a match load alike), and `route` turns that
  // block's path into the path of the block the record is for on this
  // machine's client (false: the record is read and dropped); the server's
  // twin of that path takes it.
  using PeerRoute = std::function<bool(const KCORE::PropertyPath& clientPath, KCORE::PropertyPath* routed)>;
  void ApplyPeerInput(LockStepBitStream& stream, const PeerRoute& route);
  // Context frames on (single player) or off (the value and call records a
  // match's machines route). Both contexts start again either way.
  void SetContextFrames(bool on);
  bool UsesContextFrames() const { return contextFrames_; }
  // The protocol dropped its frames: the contexts forget what they carried.
  void ResetContexts();
  // Messages the reading context refused (the link is out of step after
  // one), messages too large for a frame, registrations not carried.
  std::size_t GetContextErrorCount() const { return contextErrors_; }
  std::size_t GetUncarriedCount() const { return uncarried_; }
  // In a match, this machine's own route: what it refuses no machine takes
  // from this one (each routes this machine's frames alike), so it is not
  // written into the frames at all. Empty: every record is written.
  void SetSendRoute(PeerRoute route);
  // The name a registration's records carry, from its path below the
  // client's base path (empty: that path): a machine may name its own
  // player's blocks alike with every other machine's own, so that each
  // stands for the sender's. A registration whose name another of this
  // client's shares is neither written to nor taken from by name.
  using RecordNames = std::function<std::string(const std::string& relativePath)>;
  void SetRecordNames(RecordNames names);
  static uint32_t NameKey(const std::string& name);
  // Every value the route lets out goes again with the next frame, changed
  // or not: records this machine takes over carry their value from then on
  // though it changed while they were not sent.
  void ResendValues() { deliveredEntries_ = 0; }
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
  // Context frames: hands new registrations to the writing context (all
  // withdrawn first when the registrations were cleared), then writes one
  // message with what changed into the stream (nothing when nothing did).
  void WriteMessage(LockStepBitStream* stream);
  void ReadContextRecords(LockStepBitStream& stream);
  void ContextError(const char* what);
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
  // The reading copy of registration i's own serialiser (made on first use,
  // dropped with the registrations), and one value's bits while it is read.
  LockStepSerializer* ReaderFor(uint32_t index);
  // Registration i's name key, and the registration of a key (kNoIndex:
  // none, or more than one).
  static constexpr uint32_t kNoIndex = 0xFFFFFFFFu;
  uint32_t KeyOf(std::size_t index);
  uint32_t IndexOfKey(uint32_t key);
  RecordNames recordNames_;
  std::vector<uint32_t> keys_;
  uint32_t keysGeneration_ = 0;
  std::unordered_map<uint32_t, uint32_t> keyIndex_;
  std::size_t keyIndexSize_ = 0;
  uint32_t keyIndexGeneration_ = 0;
  std::size_t sharedKeys_ = 0;
  std::vector<std::unique_ptr<LockStepSerializer>> readers_;
  uint32_t readersGeneration_ = 0;
  LockStepBitStream valueBits_;
  std::size_t refusedValues_ = 0;
  bool contextFrames_ = false;
  std::unique_ptr<KCORE::SerializerContextOut<LockStepBitStream>> out_;
  std::unique_ptr<KCORE::SerializerContextIn<LockStepBitStream>> in_;
  // Client registrations handed to the writing context, of this generation.
  std::size_t announced_ = 0;
  uint32_t announcedGeneration_ = 0;
  std::size_t contextErrors_ = 0;
  std::size_t uncarried_ = 0;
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
