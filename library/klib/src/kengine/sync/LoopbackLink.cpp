#include "kengine/sync/LoopbackLink.h"

#include "kcore/debug/Debug.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/engine/GameClient.h"
#include "kengine/engine/GameServer.h"
#include "kengine/sync/Replication.h"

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
  if (depth_ >= kMaxForwardDepth) {
    KCORE::DebugOut("LoopbackLink: call of %s dropped, forwarding nested too deep\n",
                    block.GetPath().ToString().c_str());
    return;
  }
  auto* destination = static_cast<KCORE::PropertyBlockFunction*>(found);
  uint32_t arguments[KCORE::PropertyFunctionValue::kMaxArguments];
  for (int i = 0; i < KCORE::PropertyFunctionValue::kMaxArguments; ++i) {
    arguments[i] = block.GetValue().arguments[i];
  }
  delivering_[depth_++] = destination;
  ++forwardedCalls_;
  destination->Set(arguments);
  --depth_;
}

void LoopbackLink::Pump() {
  if (!client_ || !server_ || !pool_) return;
  if (FrameJournal* journal = client_->GetFrameJournal()) journal->FlushDirtySlots();
  ReplicationContext& sent = client_->GetWritingContext();
  if (sent.Size() < deliveredEntries_) deliveredEntries_ = 0;  // cleared and filled anew
  const KCORE::PropertyPath& clientBase = client_->GetBasePath();
  const KCORE::PropertyPath& serverBase = server_->GetBasePath();
  if (clientBase != mappedClientBase_ || serverBase != mappedServerBase_) {
    mapped_.clear();
    mappedClientBase_ = clientBase;
    mappedServerBase_ = serverBase;
  }
  if (mapped_.size() < sent.Size()) mapped_.resize(sent.Size());
  for (std::size_t i = 0; i < sent.Size(); ++i) {
    KCORE::PropertyBlockBase* block = sent.GetBlock(i);
    if (block->GetType() == KCORE::PROPERTY_FUNCTION || block->GetType() == KCORE::PROPERTY_TABLE) continue;
    MappedPath& mapped = mapped_[i];
    if (!mapped.valid || mapped.from != block->GetPath()) {
      mapped.from = block->GetPath();
      mapped.to = MapPath(mapped.from, clientBase, serverBase);
      mapped.valid = true;
    }
    KCORE::PropertyBlockBase* twin = pool_->FindBlock(mapped.to);
    if (!twin || twin == block) continue;
    const bool changed = changeBit_ == 0 || block->HasFlags(changeBit_);
    if (!changed && !twin->IsPlaceholder() && i < deliveredEntries_) continue;
    if (!twin->CopyValueFrom(*block)) continue;  // another type or form
    twin->ClearFlags(KCORE::PropertyFlags::Placeholder);
    twin->MarkChanged();
    block->ClearFlags(changeBit_);
    ++copiedValues_;
  }
  deliveredEntries_ = sent.Size();
}

FrameJournal* LoopbackLink::GetJournal() const { return client_ ? client_->GetFrameJournal() : nullptr; }

}  // namespace KENGINE
