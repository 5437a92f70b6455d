/*
 * Carries property values and function calls between the blocks a game client registers and the
 * blocks at the matching server paths of the same pool. Without a protocol, values are copied
 * block to block. With one, they become records in the client's input stream of the open lockstep
 * frame, and ApplyInput later stores them in the server's blocks. Records come in two forms:
 * messages of a writing and a reading context, whose indices must stay in step, or records that
 * name a registration by a hash of its name. Calls arrive through the pool's call observer and are
 * written behind the values changed before them; calls from server to client go across at once.
 */
#include "kengine/sync/LoopbackLink.h"

#include "kcore/debug/Debug.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/engine/GameClient.h"
#include "kengine/engine/GameServer.h"
#include "kengine/sync/LockStepProtocol.h"
#include "kengine/sync/Replication.h"
#include "kcore/serializer/SerializerContext.h"

namespace KENGINE {

// Works on the pool that is current at construction; without one the link stays idle. A change bit
// of zero means none was reserved, and SendValues then treats each block as changed.
LoopbackLink::LoopbackLink(GameClient* client, GameServer* server)
    : client_(client), server_(server), pool_(KCORE::PropertyPool::GetCurrent()) {
  if (pool_) {
    pool_->AddCallObserver(this);
    // Blocks changed from now on carry this bit until they are copied.
    changeBit_ = pool_->ReserveChangeBit();
  }
  if (client_ && server_) client_->SetServerBasePath(server_->GetBasePath());
}

LoopbackLink::~LoopbackLink() {
  // The handler holds a pointer to this link, so the client must drop it before the link is gone.
  if (client_ && contextFrames_) client_->SetStreamsResetHandler(nullptr);
  // The contexts let go of the blocks they hold while the pool is there.
  out_.reset();
  in_.reset();
  if (pool_) {
    pool_->RemoveCallObserver(this);
    if (changeBit_) pool_->ReleaseChangeBit(changeBit_);
  }
}

// Swaps one base path for another. With from A and to B, the path A, p, q becomes B, p, q. A path
// outside from is kept whole behind the new base: X, p becomes B, X, p.
KCORE::PropertyPath LoopbackLink::MapPath(const KCORE::PropertyPath& path, const KCORE::PropertyPath& from,
                                          const KCORE::PropertyPath& to) {
  return to + (from.IsPrefixOf(path) ? path.RemovePrefix(from) : path);
}

// Scans the stack of blocks whose Set is still running in Deliver, the outer calls as well as the
// innermost, so a chain such as A to B to A is recognised at any nesting.
bool LoopbackLink::IsDelivering(const KCORE::PropertyBlockBase* block) const {
  for (std::size_t i = 0; i < depth_; ++i) {
    if (delivering_[i] == block) return true;
  }
  return false;
}

// Runs after a call on a block of the pool. The side is decided by which writing context has the
// block registered, the client's being asked first, and the destination is the function block at
// the mapped path. A client call is written to the open frame if it can be; otherwise, like a
// server call, it is delivered before this returns.
void LoopbackLink::OnAfterCall(KCORE::PropertyBlockFunction& block) {
  if (!client_ || !server_ || block.GetPool() != pool_) return;
  // A block receiving a delivered call does not send it on again.
  if (IsDelivering(&block)) return;
  KCORE::PropertyPath target;
  if (client_->GetWritingContext().IsRegistered(&block)) {
    target = MapPath(block.GetPath(), client_->GetBasePath(), server_->GetBasePath());
  } else if (server_->GetWritingContext().IsRegistered(&block)) {
    target = MapPath(block.GetPath(), server_->GetBasePath(), client_->GetBasePath());
  } else {
    return;
  }
  // The lookup can lead back to the calling block when both base paths are equal, and to a block
  // of another type when the two sides differ; neither takes the call.
  KCORE::PropertyBlockBase* found = pool_->FindBlock(target);
  if (!found || found == &block || found->GetType() != KCORE::PROPERTY_FUNCTION) return;
  // Its handler called back across: the call in progress already stands for it.
  if (IsDelivering(found)) return;
  auto* destination = static_cast<KCORE::PropertyBlockFunction*>(found);
  uint32_t arguments[KCORE::PropertyFunctionValue::kMaxArguments];
  for (int i = 0; i < KCORE::PropertyFunctionValue::kMaxArguments; ++i) {
    arguments[i] = block.GetValue().arguments[i];
  }
  // A client call travels in the frame, after the values changed before it.
  LockStepBitStream* stream = protocol_ ? OpenStream() : nullptr;
  if (stream && contextFrames_ && client_->GetWritingContext().IsRegistered(&block)) {
    // Besides putting earlier changes ahead of the call, this announces registrations added since
    // the last message. A new function block has no group and entry to be named by until that is
    // done.
    WriteMessage(stream);
    int group = 0, entry = 0;
    if (out_->FindEntry(&block, &group, &entry)) {
      // A function registered with an encoding of its own: its arguments in
      // the serialiser it was announced with, as the reader has it.
      const ReplicationContext& sent = client_->GetWritingContext();
      bool own = false;
      for (std::size_t i = 0; i < sent.Size() && !own; ++i) own = sent.GetBlock(i) == &block && sent.GetSerializer(i);
      if (own) {
        // The arguments are encoded aside first, so an encoding that fails leaves nothing in the
        // frame and the call falls through to direct delivery.
        scratch_.Clear();
        KCORE::WriteBlockValue(*out_->GetGroup(std::size_t(group)).entries[std::size_t(entry)]->serializer, block,
                               scratch_);
      }
      if (own && !scratch_.IsBad()) {
        // Kind 3 in context form: group, entry, then the encoded arguments without a length. The
        // reader finds the end only by decoding with the same serialiser.
        stream->WriteBits(3, 2);
        stream->WriteBits(uint32_t(group), 16);
        stream->WriteBits(uint32_t(entry), 16);
        for (uint32_t left = scratch_.GetWritePosition(); left > 0;) {
          // Bits move in pieces of at most 32, so 70 bits go as 32, 32 and 6.
          const uint32_t n = left < 32 ? left : 32;
          stream->WriteBits(scratch_.ReadBits(n), n);
          left -= n;
        }
        return;
      }
      if (!own) {
        // Kind 2 in context form: group, entry and the raw argument words, a fixed size that needs
        // no serialiser to read.
        stream->WriteBits(2, 2);
        stream->WriteBits(uint32_t(group), 16);
        stream->WriteBits(uint32_t(entry), 16);
        for (uint32_t argument : arguments) stream->WriteBits(argument, 32);
        return;
      }
      if (refusedValues_++ == 0)
        KCORE::DebugOut("LoopbackLink: a call of %s does not fit a lockstep frame; delivered at once\n",
                        block.GetPath().ToString().c_str());
    }
    // Not carried (outside the client's base path): across at once.
  } else if (stream && client_->GetWritingContext().IsRegistered(&block)) {
    const ReplicationContext& sent = client_->GetWritingContext();
    for (std::size_t i = 0; i < sent.Size(); ++i) {
      if (sent.GetBlock(i) != &block) continue;
      // Nobody takes it from this machine, its own server neither.
      if (FindTwin(i) && !IsSent(i)) return;
      // Values changed before the call must stand ahead of it in the frame, since the function on
      // the server may read them.
      SendValues(stream);
      // A call with an encoding of its own: its arguments in it, with their length.
      if (auto* own = static_cast<LockStepSerializer*>(sent.GetSerializer(i))) {
        scratch_.Clear();
        own->WriteValue(block.GetValue(), scratch_);
        // The length field has 16 bits, so an encoding longer than 65535 bits cannot be announced;
        // such a call goes out below with raw argument words instead.
        if (!scratch_.IsBad() && scratch_.GetWritePosition() <= 0xFFFF) {
          // Kind 3 in keyed form: 2 bits of kind, 8 of generation, 32 of key, 5 of type, 1 for
          // array and 16 of length make a header of 64 bits. ReadRecords takes the fields in this
          // same order.
          stream->WriteBits(3, 2);
          stream->WriteBits(sent.GetGeneration() & 0xFF, 8);
          stream->WriteBits(KeyOf(i), 32);
          stream->WriteBits(KCORE::PROPERTY_FUNCTION, 5);
          stream->WriteBits(0, 1);
          stream->WriteBits(scratch_.GetWritePosition(), 16);
          for (uint32_t left = scratch_.GetWritePosition(); left > 0;) {
            const uint32_t n = left < 32 ? left : 32;
            stream->WriteBits(scratch_.ReadBits(n), n);
            left -= n;
          }
          return;
        }
      }
      // Kind 2 in keyed form: a header of 42 bits (2, 8 and 32), then kMaxArguments words of 32
      // bits, used or not.
      stream->WriteBits(2, 2);
      stream->WriteBits(sent.GetGeneration() & 0xFF, 8);
      stream->WriteBits(KeyOf(i), 32);
      for (uint32_t argument : arguments) stream->WriteBits(argument, 32);
      return;
    }
  }
  // Reached by server calls, by client calls with no open frame, and by those a frame could not
  // take.
  Deliver(destination, arguments);
}

// Sets the destination with the arguments while it stands on the delivering_ stack. Calls its
// handlers make meanwhile come back through OnAfterCall, which uses the stack to keep a call from
// echoing between the two sides.
void LoopbackLink::Deliver(KCORE::PropertyBlockFunction* destination,
                           const uint32_t (&arguments)[KCORE::PropertyFunctionValue::kMaxArguments]) {
  // Bounds the writes to delivering_. A call beyond the limit is dropped, not queued.
  if (depth_ >= kMaxForwardDepth) {
    KCORE::DebugOut("LoopbackLink: call of %s dropped, forwarding nested too deep\n",
                    destination->GetPath().ToString().c_str());
    return;
  }
  // Set works on a copy, so the caller's array stays as it was.
  uint32_t copy[KCORE::PropertyFunctionValue::kMaxArguments];
  for (int i = 0; i < KCORE::PropertyFunctionValue::kMaxArguments; ++i) copy[i] = arguments[i];
  delivering_[depth_++] = destination;
  ++forwardedCalls_;
  destination->Set(copy);
  --depth_;
}

// Sends what has changed since the last pump. The journal's dirty slots are flushed before the
// blocks are looked at, so the order of these steps matters.
void LoopbackLink::Pump() {
  if (!client_ || !server_ || !pool_) return;
  if (FrameJournal* journal = client_->GetFrameJournal()) journal->FlushDirtySlots();
  if (protocol_ && contextFrames_) {
    // Without an open frame the changes wait for the next one.
    if (LockStepBitStream* stream = OpenStream()) WriteMessage(stream);
    return;
  }
  // In keyed form a missing open frame does not hold values back: a null stream makes SendValues
  // copy them straight into the server's blocks.
  SendValues(protocol_ ? OpenStream() : nullptr);
}

// Switches between context messages and keyed records. The contexts are created on first use and
// kept when the mode is turned off; either way both are emptied, so the next message announces the
// registrations from the beginning.
void LoopbackLink::SetContextFrames(bool on) {
  contextFrames_ = on;
  // The level's registrations are cleared: the server blocks the reading
  // context holds go at once, before the next level's server binds its own
  // (a block held over would bring the last level's value).
  if (client_) {
    if (on) {
      client_->SetStreamsResetHandler([this] { ResetContexts(); });
    } else {
      client_->SetStreamsResetHandler(nullptr);
    }
  }
  if (on && !out_) {
    out_ = std::make_unique<KCORE::SerializerContextOut<LockStepBitStream>>();
    in_ = std::make_unique<KCORE::SerializerContextIn<LockStepBitStream>>();
    // The client's value defines the server's block, as a value record does:
    // the server's readers take a placeholder for "nothing reported yet".
    in_->SetValueClearsFlags(KCORE::PropertyFlags::Placeholder);
  }
  // Codes the registrations that bring no serialiser of their own. SetProtocol creates the same
  // one if it comes first.
  if (on && !serializer_) serializer_.reset(CreateLockStepSerializer("Default"));
  ResetContexts();
}

// Both contexts are cleared together because records name blocks by group and entry index, which
// must mean the same on both sides. Taking over the current generation keeps WriteMessage from
// withdrawing entries that are already gone.
void LoopbackLink::ResetContexts() {
  if (out_) out_->Clear();
  if (in_) in_->Clear();
  announced_ = 0;
  if (client_) announcedGeneration_ = client_->GetWritingContext().GetGeneration();
}

// Counts each error but logs just the first, as one slip can be followed by an error in each later
// frame.
void LoopbackLink::ContextError(const char* what) {
  if (contextErrors_++ == 0) KCORE::DebugOut("LoopbackLink: %s; the client and the server are out of step\n", what);
}

// Brings the writing context up to date with the client's registrations, lets it write
// announcements and changed values into the scratch stream, then moves the result into the frame
// as one record of kind 1.
void LoopbackLink::WriteMessage(LockStepBitStream* stream) {
  if (!out_ || !stream) return;
  const ReplicationContext& sent = client_->GetWritingContext();
  if (sent.GetGeneration() != announcedGeneration_) {
    // The registrations were cleared: every entry is withdrawn, the last
    // first, so the indices of those before stay as the reader has them.
    for (std::size_t g = out_->GetGroupCount(); g-- > 0;) {
      for (std::size_t e = out_->GetGroup(g).entries.Size(); e-- > 0;)
        out_->RemoveProperty(out_->GetGroup(g).entries[e]->block);
    }
    announcedGeneration_ = sent.GetGeneration();
    announced_ = 0;
  }
  const KCORE::PropertyPath& clientBase = client_->GetBasePath();
  // announced_ outlives the call, so each registration is looked at once per generation; one that
  // is passed over here is not tried again until the registrations are cleared.
  for (; announced_ < sent.Size(); ++announced_) {
    KCORE::PropertyBlockBase* block = sent.GetBlock(announced_);
    if (block->GetType() == KCORE::PROPERTY_TABLE) continue;
    // The server's path replaces the client's base path: a block outside it
    // has none.
    if (!clientBase.IsPrefixOf(block->GetPath()) || block->GetPath() == clientBase) {
      if (uncarried_++ == 0)
        KCORE::DebugOut("LoopbackLink: %s lies outside the client's base path and is not sent\n",
                        block->GetPath().ToString().c_str());
      continue;
    }
    // A registration's own encoding goes with its announcement.
    auto* own = static_cast<LockStepSerializer*>(sent.GetSerializer(announced_));
    out_->AddProperty(block, own ? *own : *serializer_);
  }
  // Written aside first: a message the frame cannot take must not leave
  // half of it there.
  scratch_.Clear();
  out_->SetStream(&scratch_);
  out_->SendChanged();
  out_->SetStream(nullptr);
  if (scratch_.IsBad()) {
    ContextError("a message did not fit a lockstep frame");
    return;
  }
  const uint32_t bits = scratch_.GetWritePosition();
  if (bits == 0) return;  // nothing changed
  // The message starts on a byte of the frame, as it did in the scratch
  // stream: its announcements pad their paths to byte boundaries.
  stream->WriteBits(1, 2);
  // Pads from the position after the 2 kind bits. At position 13 this writes 3 bits and the
  // message starts at 16; at 16 the outer remainder turns 8 into 0.
  stream->WriteBits(0, (8 - stream->GetWritePosition() % 8) % 8);
  for (uint32_t left = bits; left > 0;) {
    const uint32_t n = left < 32 ? left : 32;
    stream->WriteBits(scratch_.ReadBits(n), n);
    left -= n;
  }
}

// Reads the records WriteMessage and OnAfterCall put into a frame, in their order, so a call finds
// the values written before it in place. An error ends the frame: the indices can no longer be
// relied on and the start of the next record is unknown.
void LoopbackLink::ReadContextRecords(LockStepBitStream& stream) {
  if (!in_) return;
  // Announcements carry the client's paths; the rewrite makes them resolve to the server's blocks.
  in_->SetPathRewrite(server_->GetBasePath().ToString().c_str(), client_->GetBasePath().ToString().c_str());
  in_->SetStream(&stream);
  while (stream.GetReadableBits() >= 2) {
    const uint32_t tag = stream.ReadBits(2);
    if (tag == 1) {
      // Skips the padding written before the message. The read position here equals the write
      // position there, so the same formula gives the same count.
      stream.ReadBits((8 - stream.GetReadPosition() % 8) % 8);
      if (!in_->ReceiveOne()) {
        ContextError(in_->GetLastError().c_str());
        break;
      }
    } else if (tag == 2) {
      const uint32_t group = stream.ReadBits(16);
      const uint32_t entry = stream.ReadBits(16);
      uint32_t arguments[KCORE::PropertyFunctionValue::kMaxArguments] = {};
      for (uint32_t& argument : arguments) argument = stream.ReadBits(32);
      // Checked before the indices are used, as a record cut short gives no valid ones.
      if (stream.HasReadError()) break;
      if (group >= in_->GetGroupCount() || entry >= in_->GetGroup(group).entries.Size()) {
        ContextError("a call names no entry of the reading context");
        break;
      }
      KCORE::PropertyBlockBase* twin = in_->GetGroup(group).entries[entry]->block;
      // A placeholder (its block gone on this side) takes no calls.
      if (twin && twin->GetType() == KCORE::PROPERTY_FUNCTION && !IsDelivering(twin))
        Deliver(static_cast<KCORE::PropertyBlockFunction*>(twin), arguments);
    } else if (tag == 3) {
      const uint32_t group = stream.ReadBits(16);
      const uint32_t entry = stream.ReadBits(16);
      if (stream.HasReadError()) break;
      // The arguments have no length in front, so without the entry's serialiser they cannot be
      // stepped over and reading has to stop.
      if (group >= in_->GetGroupCount() || entry >= in_->GetGroup(group).entries.Size() ||
          in_->GetGroup(group).entries[entry]->GetType() != KCORE::PROPERTY_FUNCTION ||
          !in_->GetGroup(group).entries[entry]->serializer) {
        ContextError("a call names no function of the reading context");
        break;
      }
      const KCORE::SerializerEntry<LockStepBitStream>& found = *in_->GetGroup(group).entries[entry];
      // The block may be gone while its entry remains. The arguments are then still decoded, into
      // an empty value, to bring the stream to the next record.
      auto* function = static_cast<KCORE::PropertyBlockFunction*>(found.block);
      // The call's argument types are the server block's own.
      KCORE::PropertyFunctionValue call = function ? function->GetValue() : KCORE::PropertyFunctionValue();
      // Clears the words of the block's previous call, so an argument the serialiser does not fill
      // arrives as zero.
      for (uint32_t& argument : call.arguments) argument = 0;
      found.serializer->ReadValue(call, stream);
      if (stream.HasReadError()) {
        ContextError("a call's arguments do not parse");
        break;
      }
      if (function && !IsDelivering(function)) Deliver(function, call.arguments);
    } else {
      ContextError("a record of an unknown kind");
      break;
    }
  }
  // What a refused record left is not read again on the frame's next ticks.
  stream.SetReadPosition(stream.GetWritePosition());
  in_->SetStream(nullptr);
}

// With a protocol, values are written on the last tick of a frame; without one, each call pumps.
// The journal's slots are flushed on the other ticks too.
void LoopbackLink::PumpBeforeTick() {
  if (!client_ || !server_ || !pool_) return;
  // A frame's records all reach the server on one tick, in order: a value
  // changed on every tick of the frame is written once, as the frame
  // closes (or before a call, which may read it), not once a tick.
  if (protocol_ && !protocol_->IsLastTickOfFrame()) {
    if (FrameJournal* journal = client_->GetFrameJournal()) journal->FlushDirtySlots();
    return;
  }
  Pump();
}

// Finds the server's block for a registration. The mapped path is cached by index and worked out
// again when either base path changes or another path turns up at that index. The pool is still
// searched on each call, since blocks can come and go under an unchanged path. Null means no such
// block, or that the path leads back to the client's own.
KCORE::PropertyBlockBase* LoopbackLink::FindTwin(std::size_t index) {
  const ReplicationContext& sent = client_->GetWritingContext();
  const KCORE::PropertyPath& clientBase = client_->GetBasePath();
  const KCORE::PropertyPath& serverBase = server_->GetBasePath();
  if (clientBase != mappedClientBase_ || serverBase != mappedServerBase_) {
    mapped_.clear();
    mappedClientBase_ = clientBase;
    mappedServerBase_ = serverBase;
  }
  if (mapped_.size() < sent.Size()) mapped_.resize(sent.Size());
  KCORE::PropertyBlockBase* block = sent.GetBlock(index);
  MappedPath& mapped = mapped_[index];
  if (!mapped.valid || mapped.from != block->GetPath()) {
    mapped.from = block->GetPath();
    mapped.to = MapPath(mapped.from, clientBase, serverBase);
    mapped.valid = true;
    // The answer of the send route belonged to the old path and must be asked for again.
    mapped.sent = -1;
  }
  KCORE::PropertyBlockBase* twin = pool_->FindBlock(mapped.to);
  return twin == block ? nullptr : twin;
}

// Whether some receiver takes this registration; without a route all are sent. The answer is
// cached as 1 or 0, with -1 for not asked yet. FindTwin must have run for the index first, because
// it fills in the path the route is asked about.
bool LoopbackLink::IsSent(std::size_t index) {
  if (!sendRoute_ || index >= mapped_.size()) return true;
  MappedPath& mapped = mapped_[index];
  if (mapped.sent < 0) {
    KCORE::PropertyPath routed;
    // A name this client gives two registrations names neither.
    mapped.sent = sendRoute_(mapped.from, &routed) && IndexOfKey(KeyOf(index)) == index ? 1 : 0;
  }
  return mapped.sent != 0;
}

// The 32-bit FNV-1a hash. Keys travel in frames and must come out equal on each machine, which
// std::hash does not promise. The cast keeps characters above 127 from being sign-extended where
// char is signed. The name "a" gives 0xE40C292C.
uint32_t LoopbackLink::NameKey(const std::string& name) {
  uint32_t hash = 2166136261u;
  for (const char c : name) {
    hash ^= static_cast<uint8_t>(c);
    hash *= 16777619u;
  }
  return hash;
}

// Keys and the index over them are both derived from the names, so both start again.
void LoopbackLink::SetRecordNames(RecordNames names) {
  recordNames_ = std::move(names);
  keys_.clear();
  keyIndex_.clear();
  keyIndexSize_ = 0;
}

// The key that stands for a registration in a record. Keys are added as registrations appear and
// dropped when the generation changes. An index beyond the registrations gives 0.
uint32_t LoopbackLink::KeyOf(std::size_t index) {
  const ReplicationContext& sent = client_->GetWritingContext();
  if (keysGeneration_ != sent.GetGeneration()) {
    keys_.clear();
    keysGeneration_ = sent.GetGeneration();
  }
  while (keys_.size() < sent.Size()) {
    const KCORE::PropertyPath& path = sent.GetBlock(keys_.size())->GetPath();
    const KCORE::PropertyPath& base = client_->GetBasePath();
    // The client's base path is taken off, so machines whose clients have different bases can
    // still agree on the key; recordNames_ may then translate the name further.
    std::string name = (base.IsPrefixOf(path) ? path.RemovePrefix(base) : path).ToString().c_str();
    if (recordNames_) name = recordNames_(name);
    keys_.push_back(NameKey(name));
  }
  return index < keys_.size() ? keys_[index] : 0;
}

// The reverse of KeyOf: finds this client's registration for a key read from a record. The map
// grows with the registrations and is rebuilt when they are cleared or become fewer.
uint32_t LoopbackLink::IndexOfKey(uint32_t key) {
  const ReplicationContext& sent = client_->GetWritingContext();
  if (keyIndexGeneration_ != sent.GetGeneration() || keyIndexSize_ > sent.Size()) {
    keyIndex_.clear();
    keyIndexSize_ = 0;
    keyIndexGeneration_ = sent.GetGeneration();
  }
  for (; keyIndexSize_ < sent.Size(); ++keyIndexSize_) {
    auto [at, added] = keyIndex_.emplace(KeyOf(keyIndexSize_), uint32_t(keyIndexSize_));
    // A shared key stays in the map as kNoIndex and is not erased; otherwise a third registration
    // with that key would be taken for its sole owner. If 2, 5 and 7 share one, 5 marks it and 7
    // leaves it marked.
    if (!added && at->second != kNoIndex) {
      if (sharedKeys_++ == 0)
        KCORE::DebugOut("LoopbackLink: %s and %s share a record name key; neither is carried\n",
                        sent.GetBlock(at->second)->GetPath().ToString().c_str(),
                        sent.GetBlock(keyIndexSize_)->GetPath().ToString().c_str());
      at->second = kNoIndex;
    }
  }
  const auto found = keyIndex_.find(key);
  return found != keyIndex_.end() ? found->second : kNoIndex;
}

void LoopbackLink::SetSendRoute(PeerRoute route) {
  sendRoute_ = std::move(route);
  // Back to not asked, so the new route decides for each registration.
  for (MappedPath& mapped : mapped_) mapped.sent = -1;
}

// Tells whether the value in words_ is the one last written for this registration in the open
// frame. A false result also records it as written, so the caller must then write it. Just the
// last value is remembered: A, B, A within one frame is written three times, which keeps the final
// value right.
bool LoopbackLink::IsWrittenInOpenFrame(std::size_t index, uint32_t generation, uint32_t bits) {
  // The reset count fills the upper half, so frame 5 after a reset differs from frame 5 before it:
  // reset 1 with frame 5 gives 0x100000005.
  const uint64_t frame = uint64_t(protocol_->GetResetCount()) << 32 | uint32_t(protocol_->GetLocalFrame());
  if (written_.size() <= index) written_.resize(index + 1);
  WrittenValue& last = written_[index];
  if (last.frame == frame && last.generation == generation && last.bits == bits && last.words == words_) return true;
  last.frame = frame;
  last.generation = generation;
  last.bits = bits;
  last.words = words_;
  return false;
}

// This machine's own input stream in the frame being filled, or null when that frame is not there.
// protocol_ must be set.
LockStepBitStream* LoopbackLink::OpenStream() const {
  LockStepFrame* open = protocol_->FindFrame(protocol_->GetLocalFrame());
  return open ? open->GetInput(protocol_->GetOwnPeerNumber()) : nullptr;
}

void LoopbackLink::SetProtocol(LockStepProtocol* protocol) {
  protocol_ = protocol;
  // Remembered values belong to frames of the previous protocol, whose numbers could match those
  // of the new one.
  written_.clear();
  if (protocol_ && !serializer_) serializer_.reset(CreateLockStepSerializer("Default"));
}

// Sends the client's values, as keyed records if there is a stream and by direct copy if not.
// Functions travel through OnAfterCall and tables are not carried.
void LoopbackLink::SendValues(LockStepBitStream* stream) {
  ReplicationContext& sent = client_->GetWritingContext();
  if (sent.Size() < deliveredEntries_) deliveredEntries_ = 0;  // cleared and filled anew
  for (std::size_t i = 0; i < sent.Size(); ++i) {
    KCORE::PropertyBlockBase* block = sent.GetBlock(i);
    if (block->GetType() == KCORE::PROPERTY_FUNCTION || block->GetType() == KCORE::PROPERTY_TABLE) continue;
    KCORE::PropertyBlockBase* twin = FindTwin(i);
    if (!twin) continue;
    const bool changed = changeBit_ == 0 || block->HasFlags(changeBit_);
    // An unchanged value still goes when the server's block is a placeholder or the registration
    // is new: with 10 delivered and 12 registered, entries 10 and 11 are sent. A twin stays a
    // placeholder until its frame is applied, so the same value can come by here on several pumps.
    if (!changed && !twin->IsPlaceholder() && i < deliveredEntries_) continue;
    if (stream) {
      // The reader would drop a value whose type or form differs from its block, so it is not
      // written.
      if (twin->GetType() != block->GetType() || twin->IsArray() != block->IsArray()) continue;
      if (!IsSent(i)) {
        block->ClearFlags(changeBit_);
        continue;
      }
      // A registration with a serialiser of its own is coded by it and
      // carries its length, so a reader without the twin steps over it.
      LockStepSerializer* own = static_cast<LockStepSerializer*>(sent.GetSerializer(i));
      scratch_.Clear();
      KCORE::WriteBlockValue(own ? *own : *serializer_, *block, scratch_);
      // The 16-bit length limit concerns a registration's own encoding; the default one is written
      // without a length.
      if (!scratch_.IsBad() && (!own || scratch_.GetWritePosition() <= 0xFFFF)) {
        // Reading drains the scratch stream, so the bits are kept as words for both the comparison
        // and the writing. The write position does not move and still gives the total length.
        words_.clear();
        for (uint32_t left = scratch_.GetWritePosition(); left > 0;) {
          const uint32_t n = left < 32 ? left : 32;
          words_.push_back(scratch_.ReadBits(n));
          left -= n;
        }
        block->ClearFlags(changeBit_);
        // Set again to what the frame already carries for it: the server's
        // twin holds that once the frame reaches it.
        if (IsWrittenInOpenFrame(i, sent.GetGeneration(), scratch_.GetWritePosition())) continue;
        // A kind 1 header takes 48 bits (2, 8, 32, 5 and 1); kind 3 adds a 16-bit length and comes
        // to 64.
        stream->WriteBits(own ? 3 : 1, 2);
        stream->WriteBits(sent.GetGeneration() & 0xFF, 8);
        stream->WriteBits(KeyOf(i), 32);
        stream->WriteBits(block->GetType(), 5);
        stream->WriteBits(block->IsArray() ? 1 : 0, 1);
        if (own) stream->WriteBits(scratch_.GetWritePosition(), 16);
        uint32_t left = scratch_.GetWritePosition();
        for (uint32_t word : words_) {
          const uint32_t n = left < 32 ? left : 32;
          stream->WriteBits(word, n);
          left -= n;
        }
        continue;
      }
      if (refusedValues_++ == 0) {
        KCORE::DebugOut("LoopbackLink: %s does not fit a lockstep frame; copied across at once\n",
                        block->GetPath().ToString().c_str());
      }
    }
    // Direct copy, used without a stream and for a value that would not encode. If it fails, the
    // change bit stays set and the value is tried again on the next pump.
    if (!twin->CopyValueFrom(*block)) continue;  // another type or form
    twin->ClearFlags(KCORE::PropertyFlags::Placeholder);
    twin->MarkChanged();
    block->ClearFlags(changeBit_);
    ++copiedValues_;
  }
  // Entries passed over count too. If such a twin appears later, its Placeholder flag or the
  // change bit gets the value across.
  deliveredEntries_ = sent.Size();
}

// Applies this machine's own input from a frame to the server, in whichever form the current mode
// writes.
void LoopbackLink::ApplyInput(LockStepBitStream& stream) {
  if (!client_) return;
  if (contextFrames_) {
    if (!server_ || !pool_ || stream.GetReadableBits() == 0) return;
    if (stream.IsBad()) {
      ContextError("a bad lockstep frame was dropped");
      return;
    }
    ReadContextRecords(stream);
    return;
  }
  const ReplicationContext& sent = client_->GetWritingContext();
  ReadRecords(stream, [&](bool current, uint32_t index) -> KCORE::PropertyBlockBase* {
    // A null twin does not end the reading: the record is decoded or stepped over and the next one
    // follows.
    return current && index < sent.Size() ? FindTwin(index) : nullptr;
  });
}

// Applies another machine's keyed records. The key is looked up among this client's registrations,
// then the route turns that path into the one meant for the peer; without a route, or if it
// declines, the record is dropped.
void LoopbackLink::ApplyPeerInput(LockStepBitStream& stream, const PeerRoute& route) {
  if (!client_ || !server_ || !pool_) return;
  const ReplicationContext& sent = client_->GetWritingContext();
  ReadRecords(stream, [&](bool current, uint32_t index) -> KCORE::PropertyBlockBase* {
    if (!current || index >= sent.Size() || !route) return nullptr;
    KCORE::PropertyPath routed;
    if (!route(sent.GetBlock(index)->GetPath(), &routed)) return nullptr;
    KCORE::PropertyBlockBase* twin =
        pool_->FindBlock(MapPath(routed, client_->GetBasePath(), server_->GetBasePath()));
    // A block this client itself writes is refused, so a peer's record cannot overwrite it.
    return twin && !client_->GetWritingContext().IsRegistered(twin) ? twin : nullptr;
  });
}

// A serialiser for decoding a registration's own encoding, or null if it has none. It is a clone,
// kept for the current generation, so decoding does not disturb any state of the one SendValues
// writes with.
LockStepSerializer* LoopbackLink::ReaderFor(uint32_t index) {
  const ReplicationContext& sent = client_->GetWritingContext();
  if (index >= sent.Size()) return nullptr;
  if (readersGeneration_ != sent.GetGeneration()) {
    readers_.clear();
    readersGeneration_ = sent.GetGeneration();
  }
  if (readers_.size() < sent.Size()) readers_.resize(sent.Size());
  std::unique_ptr<LockStepSerializer>& reader = readers_[index];
  if (!reader) {
    auto* own = static_cast<LockStepSerializer*>(sent.GetSerializer(index));
    if (!own) return nullptr;
    reader.reset(own->Clone());
  }
  return reader.get();
}

// Reads keyed records until the stream ends or one cannot be made out, with twinOf choosing the
// block for each. Records without a receiver are still consumed in full, because the next one
// starts where they end.
template <class TwinOf>
void LoopbackLink::ReadRecords(LockStepBitStream& stream, TwinOf twinOf) {
  if (!client_ || !server_ || !pool_ || !serializer_) return;
  if (stream.IsBad()) {
    KCORE::DebugOut("LoopbackLink: a bad lockstep frame was dropped\n");
    return;
  }
  const ReplicationContext& sent = client_->GetWritingContext();
  while (stream.GetReadableBits() >= 2) {
    const uint32_t tag = stream.ReadBits(2);
    // Indices of registrations cleared since the record was written name
    // other blocks now: such records are read and dropped.
    const bool current = stream.ReadBits(8) == (sent.GetGeneration() & 0xFF);
    // An unknown or shared key gives kNoIndex, for which no twin is found.
    const uint32_t index = IndexOfKey(stream.ReadBits(32));
    if (tag == 1) {
      const uint32_t type = stream.ReadBits(5);
      const bool isArray = stream.ReadBits(1) != 0;
      // A value of kind 1 has no length, so its size follows from the type alone; an unknown type
      // leaves no way to the next record.
      if (!KCORE::SerializerContextDetail::IsLinkType(type) || type == KCORE::PROPERTY_FUNCTION) break;
      KCORE::PropertyBlockBase* twin = twinOf(current, index);
      if (twin && twin->GetType() == type && twin->IsArray() == isArray) {
        KCORE::ReadBlockValue(*serializer_, *twin, stream, 0);
        // A value cut short stored nothing: the block still waits for one.
        if (stream.HasReadError()) break;
        twin->ClearFlags(KCORE::PropertyFlags::Placeholder);
        ++copiedValues_;
      } else {
        KCORE::SkipValue(*serializer_, type, isArray, stream);
      }
    } else if (tag == 3) {
      const uint32_t type = stream.ReadBits(5);
      const bool isArray = stream.ReadBits(1) != 0;
      uint32_t left = stream.ReadBits(16);
      // The length is checked against what is left before any of it is copied.
      if (stream.HasReadError() || !KCORE::SerializerContextDetail::IsLinkType(type) ||
          stream.GetReadableBits() < left)
        break;
      // The payload is moved to a stream of its own, so the frame already stands at the next
      // record however much of it the reader uses. A payload that does not parse therefore costs
      // that record alone.
      valueBits_.Clear();
      while (left > 0) {
        const uint32_t n = left < 32 ? left : 32;
        valueBits_.WriteBits(stream.ReadBits(n), n);
        left -= n;
      }
      KCORE::PropertyBlockBase* twin = twinOf(current, index);
      LockStepSerializer* reader = current ? ReaderFor(index) : nullptr;
      if (twin && reader && type == KCORE::PROPERTY_FUNCTION && twin->GetType() == type) {
        // The call's argument types are the twin's own.
        auto* function = static_cast<KCORE::PropertyBlockFunction*>(twin);
        KCORE::PropertyFunctionValue call = function->GetValue();
        // Words left from the twin's previous call must not show through where the reader fills
        // nothing in.
        for (uint32_t& argument : call.arguments) argument = 0;
        reader->ReadValue(call, valueBits_);
        if (valueBits_.HasReadError()) {
          if (refusedValues_++ == 0)
            KCORE::DebugOut("LoopbackLink: a call of %s did not parse\n", twin->GetPath().ToString().c_str());
        } else if (!IsDelivering(twin)) {
          Deliver(function, call.arguments);
        }
      } else if (twin && reader && type != KCORE::PROPERTY_FUNCTION && twin->GetType() == type &&
                 twin->IsArray() == isArray) {
        KCORE::ReadBlockValue(*reader, *twin, valueBits_, 0);
        if (valueBits_.HasReadError()) {
          if (refusedValues_++ == 0)
            KCORE::DebugOut("LoopbackLink: a value for %s did not parse\n", twin->GetPath().ToString().c_str());
          // The twin keeps its Placeholder flag and so still counts as waiting for a value.
          continue;
        }
        twin->ClearFlags(KCORE::PropertyFlags::Placeholder);
        ++copiedValues_;
      }
    } else if (tag == 2) {
      // The size is fixed, so the words are read before the receiver is known.
      uint32_t arguments[KCORE::PropertyFunctionValue::kMaxArguments];
      for (uint32_t& argument : arguments) argument = stream.ReadBits(32);
      if (stream.HasReadError()) break;
      KCORE::PropertyBlockBase* twin = twinOf(current, index);
      if (twin && twin->GetType() == KCORE::PROPERTY_FUNCTION && !IsDelivering(twin))
        Deliver(static_cast<KCORE::PropertyBlockFunction*>(twin), arguments);
    } else {
      break;
    }
    // Also catches a skipped value that ran past the end of the frame.
    if (stream.HasReadError()) break;
  }
}

FrameJournal* LoopbackLink::GetJournal() const { return client_ ? client_->GetFrameJournal() : nullptr; }

}  // namespace KENGINE
