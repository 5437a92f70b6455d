#include "kengine/sync/LoopbackLink.h"

#include "kcore/debug/Debug.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/engine/GameClient.h"
#include "kengine/engine/GameServer.h"
#include "kengine/sync/LockStepProtocol.h"
#include "kengine/sync/Replication.h"
#include "kcore/serializer/SerializerContext.h"

namespace KENGINE {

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
  if (pool_) {
    pool_->RemoveCallObserver(this);
    if (changeBit_) pool_->ReleaseChangeBit(changeBit_);
  }
}

KCORE::PropertyPath LoopbackLink::MapPath(const KCORE::PropertyPath& path, const KCORE::PropertyPath& from,
                                          const KCORE::PropertyPath& to) {
  return to + (from.IsPrefixOf(path) ? path.RemovePrefix(from) : path);
}

bool LoopbackLink::IsDelivering(const KCORE::PropertyBlockBase* block) const {
  for (std::size_t i = 0; i < depth_; ++i) {
    if (delivering_[i] == block) return true;
  }
  return false;
}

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
  if (stream && client_->GetWritingContext().IsRegistered(&block)) {
    const ReplicationContext& sent = client_->GetWritingContext();
    for (std::size_t i = 0; i < sent.Size() && i <= 0xFFFF; ++i) {
      if (sent.GetBlock(i) != &block) continue;
      // Nobody takes it from this machine, its own server neither.
      if (FindTwin(i) && !IsSent(i)) return;
      SendValues(stream);
      stream->WriteBits(2, 2);
      stream->WriteBits(sent.GetGeneration() & 0xFF, 8);
      stream->WriteBits(uint32_t(i), 16);
      for (uint32_t argument : arguments) stream->WriteBits(argument, 32);
      return;
    }
  }
  Deliver(destination, arguments);
}

void LoopbackLink::Deliver(KCORE::PropertyBlockFunction* destination,
                           const uint32_t (&arguments)[KCORE::PropertyFunctionValue::kMaxArguments]) {
  if (depth_ >= kMaxForwardDepth) {
    KCORE::DebugOut("LoopbackLink: call of %s dropped, forwarding nested too deep\n",
                    destination->GetPath().ToString().c_str());
    return;
  }
  uint32_t copy[KCORE::PropertyFunctionValue::kMaxArguments];
  for (int i = 0; i < KCORE::PropertyFunctionValue::kMaxArguments; ++i) copy[i] = arguments[i];
  delivering_[depth_++] = destination;
  ++forwardedCalls_;
  destination->Set(copy);
  --depth_;
}

void LoopbackLink::Pump() {
  if (!client_ || !server_ || !pool_) return;
  if (FrameJournal* journal = client_->GetFrameJournal()) journal->FlushDirtySlots();
  SendValues(protocol_ ? OpenStream() : nullptr);
}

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
    mapped.sent = -1;
  }
  KCORE::PropertyBlockBase* twin = pool_->FindBlock(mapped.to);
  return twin == block ? nullptr : twin;
}

bool LoopbackLink::IsSent(std::size_t index) {
  if (!sendRoute_ || index >= mapped_.size()) return true;
  MappedPath& mapped = mapped_[index];
  if (mapped.sent < 0) {
    KCORE::PropertyPath routed;
    mapped.sent = sendRoute_(mapped.from, &routed) ? 1 : 0;
  }
  return mapped.sent != 0;
}

void LoopbackLink::SetSendRoute(PeerRoute route) {
  sendRoute_ = std::move(route);
  for (MappedPath& mapped : mapped_) mapped.sent = -1;
}

bool LoopbackLink::IsWrittenInOpenFrame(std::size_t index, uint32_t generation, uint32_t bits) {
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

LockStepBitStream* LoopbackLink::OpenStream() const {
  LockStepFrame* open = protocol_->FindFrame(protocol_->GetLocalFrame());
  return open ? open->GetInput(protocol_->GetOwnPeerNumber()) : nullptr;
}

void LoopbackLink::SetProtocol(LockStepProtocol* protocol) {
  protocol_ = protocol;
  written_.clear();
  if (protocol_ && !serializer_) serializer_.reset(CreateLockStepSerializer("Default"));
}

void LoopbackLink::SendValues(LockStepBitStream* stream) {
  ReplicationContext& sent = client_->GetWritingContext();
  if (sent.Size() < deliveredEntries_) deliveredEntries_ = 0;  // cleared and filled anew
  for (std::size_t i = 0; i < sent.Size(); ++i) {
    KCORE::PropertyBlockBase* block = sent.GetBlock(i);
    if (block->GetType() == KCORE::PROPERTY_FUNCTION || block->GetType() == KCORE::PROPERTY_TABLE) continue;
    KCORE::PropertyBlockBase* twin = FindTwin(i);
    if (!twin) continue;
    const bool changed = changeBit_ == 0 || block->HasFlags(changeBit_);
    if (!changed && !twin->IsPlaceholder() && i < deliveredEntries_) continue;
    if (stream && i <= 0xFFFF) {
      if (twin->GetType() != block->GetType() || twin->IsArray() != block->IsArray()) continue;
      if (!IsSent(i)) {
        block->ClearFlags(changeBit_);
        continue;
      }
      scratch_.Clear();
      KCORE::WriteBlockValue(*serializer_, *block, scratch_);
      if (!scratch_.IsBad()) {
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
        stream->WriteBits(1, 2);
        stream->WriteBits(sent.GetGeneration() & 0xFF, 8);
        stream->WriteBits(uint32_t(i), 16);
        stream->WriteBits(block->GetType(), 5);
        stream->WriteBits(block->IsArray() ? 1 : 0, 1);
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
    if (!twin->CopyValueFrom(*block)) continue;  // another type or form
    twin->ClearFlags(KCORE::PropertyFlags::Placeholder);
    twin->MarkChanged();
    block->ClearFlags(changeBit_);
    ++copiedValues_;
  }
  deliveredEntries_ = sent.Size();
}

void LoopbackLink::ApplyInput(LockStepBitStream& stream) {
  if (!client_) return;
  const ReplicationContext& sent = client_->GetWritingContext();
  ReadRecords(stream, [&](bool current, uint32_t index) -> KCORE::PropertyBlockBase* {
    return current && index < sent.Size() ? FindTwin(index) : nullptr;
  });
}

void LoopbackLink::ApplyPeerInput(LockStepBitStream& stream, const PeerRoute& route) {
  if (!client_ || !server_ || !pool_) return;
  const ReplicationContext& sent = client_->GetWritingContext();
  ReadRecords(stream, [&](bool current, uint32_t index) -> KCORE::PropertyBlockBase* {
    if (!current || index >= sent.Size() || !route) return nullptr;
    KCORE::PropertyPath routed;
    if (!route(sent.GetBlock(index)->GetPath(), &routed)) return nullptr;
    KCORE::PropertyBlockBase* twin =
        pool_->FindBlock(MapPath(routed, client_->GetBasePath(), server_->GetBasePath()));
    return twin && !client_->GetWritingContext().IsRegistered(twin) ? twin : nullptr;
  });
}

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
    const uint32_t index = stream.ReadBits(16);
    if (tag == 1) {
      const uint32_t type = stream.ReadBits(5);
      const bool isArray = stream.ReadBits(1) != 0;
      if (!KCORE::SerializerContextDetail::IsLinkType(type) || type == KCORE::PROPERTY_FUNCTION) break;
      KCORE::PropertyBlockBase* twin = twinOf(current, index);
      if (twin && twin->GetType() == type && twin->IsArray() == isArray) {
        KCORE::ReadBlockValue(*serializer_, *twin, stream, 0);
        twin->ClearFlags(KCORE::PropertyFlags::Placeholder);
        ++copiedValues_;
      } else {
        KCORE::SkipValue(*serializer_, type, isArray, stream);
      }
    } else if (tag == 2) {
      uint32_t arguments[KCORE::PropertyFunctionValue::kMaxArguments];
      for (uint32_t& argument : arguments) argument = stream.ReadBits(32);
      if (stream.HasReadError()) break;
      KCORE::PropertyBlockBase* twin = twinOf(current, index);
      if (twin && twin->GetType() == KCORE::PROPERTY_FUNCTION && !IsDelivering(twin))
        Deliver(static_cast<KCORE::PropertyBlockFunction*>(twin), arguments);
    } else {
      break;
    }
    if (stream.HasReadError()) break;
  }
}

FrameJournal* LoopbackLink::GetJournal() const { return client_ ? client_->GetFrameJournal() : nullptr; }

}  // namespace KENGINE
