/*
 * Base behaviour for components and their client and server variants. Construction names the
 * component, registers it with its owner and publishes its address in the property pool, where
 * path lookups and the loader's search can see it; destruction takes both back. Hook masks decide
 * which callbacks run, and changing them marks the owner's lists as dirty. Client components also
 * register remote calls as journal slots, which they must reset before they go.
 */
#include "kengine/component/GameComponent.h"

#include <cstdio>

#include "kcore/debug/Debug.h"
#include "kcore/debug/DebugSourceRegistry.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/engine/GameClient.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kengine/engine/GameServer.h"
#include "kengine/components/Audio.h"
#include "kengine/engine/TimeControl.h"

namespace KENGINE {

const char* const kComponentInstanceName = "@ComponentInstance";

namespace {

// Falls back to a dummy locker, so the constructor can yield without testing for null.
KCORE::LoadingLockerBase* LockerOf(GameClientServerBase* owner) {
  KCORE::LoadingLockerBase* locker = owner ? owner->GetLoadingLocker() : nullptr;
  return locker ? locker : &KCORE::LoadingLockerDummy::Instance();
}

// An unnamed component gets its name from a unique id: 31 gives "[0x0000001f]", 12 characters that
// fit the buffer. Without an owner the id is 0, so such components share one name.
KCORE::PropertyPath MakeName(GameClientServerBase* owner, const KCORE::PropertyPath& name) {
  if (!name.IsEmpty()) return name;
  char text[16];
  const int id = owner ? owner->NextUniqueId() : 0;
  std::snprintf(text, sizeof(text), "[0x%08x]", static_cast<unsigned>(id));
  return KCORE::PropertyPath(text);
}

KCORE::PropertyPath MakeFull(GameClientServerBase* owner, const KCORE::PropertyPath& parent,
                             const KCORE::PropertyPath& name) {
  KCORE::PropertyPath full = owner ? owner->GetBasePath() : KCORE::PropertyPath();
  full.AppendPath(parent);
  full.AppendPath(name);
  return full;
}

}  // namespace

GameComponent::GameComponent(GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                             const KCORE::PropertyPath& name)
    : loadingLocker_(LockerOf(owner)),
      fullPath_(),
      name_(MakeName(owner, name)),
      owner_(owner) {
  loadingLocker_->Yield(__LINE__, __FILE__);
  // Built from name_ rather than the argument, because name_ holds the generated name when the
  // argument was empty.
  fullPath_ = MakeFull(owner, parentPath, name_);
  if (owner_) owner_->RegisterComponent(this);

  // The first component of a path stays the one found by path: an existing
  // entry keeps its value.
  if (KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent()) {
    // ComponentLoader skips tables that contain this entry, so a path with a component on it is
    // not created a second time.
    const KCORE::PropertyPath entry = fullPath_ + KCORE::PropertyPath(kComponentInstanceName);
    instanceEntry_.Adopt(pool->Create<uint64_t>(entry, reinterpret_cast<uintptr_t>(this), nullptr, 0));
  }

  const KCORE::String fullText = fullPath_.ToString();
  debugSource_ = KCORE::DebugSourceRegistry::Get().Add(fullText.c_str());
  const KCORE::String prefix = KCORE::StringFormat("[%s]", name_.ToString().c_str());
  debugSource_->SetPrefix(prefix.c_str());
  loadingLocker_->Yield(__LINE__, __FILE__);
}

GameComponent::~GameComponent() {
  if (owner_) owner_->UnregisterComponent(this);
  // Another component constructed under the same path may still hold the
  // entry: it must not keep answering lookups with this address.
  if (instanceEntry_.IsBound() && instanceEntry_.Get() == reinterpret_cast<uintptr_t>(this)) {
    instanceEntry_.GetTypedBlock()->GetValue() = 0;
  }
  instanceEntry_.Release();
}

void GameComponent::Init() { initialized_ = true; }
void GameComponent::Activate(const FrameRecord&) {}
void GameComponent::Reset(const FrameRecord&) {}
void GameComponent::Update(const FrameRecord&) {}
void GameComponent::UpdatePredict(const FrameRecord&) {}
void GameComponent::BeginFrame(const FrameRecord&) {}
void GameComponent::EndFrame(const FrameRecord&) {}
void GameComponent::SyncFrame(const FrameRecord&) {}
void GameComponent::Render(const FrameRecord&) {}
void GameComponent::Reserved(void*, void*) {}
bool GameComponent::HandleInput(const FrameRecord&, const KCORE::InputEvent&) { return false; }

// Stores the mask, has the run mask recomputed and marks the owner's lists dirty. Change hookMask_
// through here, or those two fall out of step with it.
uint8_t GameComponent::SetUpdateMask(uint8_t mask) {
  hookMask_ = mask;
  UpdateRunMask();
  if (owner_) owner_->MarkListsDirty();
  return hookMask_;
}

void GameComponent::AddUpdateFlags(uint8_t bits) { SetUpdateMask(static_cast<uint8_t>(hookMask_ | bits)); }

// Clears just the given bits: 0x07 without 0x05 leaves 0x02. The cast is there because ~ works on
// int.
void GameComponent::RemoveUpdateFlags(uint8_t bits) { SetUpdateMask(static_cast<uint8_t>(hookMask_ & ~bits)); }

// Drops one reference, and the last one deletes the object, so a caller must not touch the
// component afterwards.
void GameComponent::Release() {
  if (--refCount_ != 0) return;
  // The render worker may still be in this component's Render: the wait in
  // the base destructor would come after the derived parts are gone.
  if (owner_) owner_->WaitForRender();
  delete this;
}

KCORE::PropertyPath GameComponent::GetParentPath() const { return fullPath_.GetParent(); }

// The lowest set bit picks the cache slot, so bit value 2 uses slot 1; with no bit in range, slot
// 0 is used.
int GameComponent::GetUpdateOrderKey(const KCORE::Array<KCORE::String>& patterns, uint8_t bit) {
  int index = 0;
  for (int i = 0; i < kOrderKeyCount; ++i) {
    if (bit & (1u << i)) {
      index = i;
      break;
    }
  }
  // A matched key is kept for good, even if other patterns are passed later. A -1 is not treated
  // as cached and is matched again on each call.
  if (orderKeys_[index] != -1) return orderKeys_[index];
  const int key = MatchOrderPattern(fullPath_.ToString().c_str(), patterns);
  orderKeys_[index] = key;
  return key;
}

KCORE::Property<KCORE::String> GameComponent::MakePropertyString(const char* name) const {
  KCORE::Property<KCORE::String> p;
  p.Bind(fullPath_ + KCORE::PropertyPath(name), KCORE::String());
  return p;
}

KCORE::Property<bool> GameComponent::MakePropertyBool(const char* name, bool defaultValue) const {
  KCORE::Property<bool> p;
  p.Bind(fullPath_ + KCORE::PropertyPath(name), defaultValue);
  return p;
}

// Returns an empty path for a missing pool, a null key or an unset value, which
// ResolveComponentProperty turns into null.
KCORE::PropertyPath GameComponent::GetPathSetting(const char* key) const {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (!pool || !key) return KCORE::PropertyPath();
  const KCORE::PropertyPath at = fullPath_ + KCORE::PropertyPath(key);
  // The load rules write these settings as paths; a text one names it as well.
  if (const KCORE::PropertyPath* path = pool->GetValuePtr<KCORE::PropertyPath>(at)) return *path;
  const KCORE::String text = pool->GetString(at, KCORE::String());
  return text.IsEmpty() ? KCORE::PropertyPath() : KCORE::PropertyPath(text.c_str());
}

GameComponent* GameComponent::ResolveComponentProperty(const char* key) const {
  if (!owner_) return nullptr;
  const KCORE::PropertyPath path = GetPathSetting(key);
  return path.IsEmpty() ? nullptr : owner_->GetComponent(path);
}

Audio* GameComponent::GetAudioComponent(const char* key) const { return ResolveComponentProperty<Audio>(key); }

TimeControl* GameComponent::GetTimeControlComponent(const char* key) const {
  return ResolveComponentProperty<TimeControl>(key);
}

ClientComponent::ClientComponent(GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                 const KCORE::PropertyPath& name)
    : GameComponent(owner, parentPath, name), client_(dynamic_cast<GameClient*>(owner)) {}

ClientComponent::~ClientComponent() {
  if (FrameJournal* journal = GetFrameJournal()) {
    // The journal must drop its slots and this target while the object still exists, or it could
    // call into freed memory.
    for (int32_t slot : rpcSlots_) journal->ResetSlot(slot);
    journal->ForgetTarget(this);
  }
}

// Prefers the owner's journal and falls back to the current one. Without an owner the answer is
// null, even if a current journal exists.
FrameJournal* ClientComponent::GetFrameJournal() const {
  GameClientServerBase* owner = GetOwner();
  if (!owner) return nullptr;
  FrameJournal* journal = owner->GetFrameJournal();
  return journal ? journal : FrameJournal::GetCurrent();
}

// Returns the slot, or -1 without a journal or a bound function. The handler is passed by address
// and CallRpc reads it through the slot's target, so call must stay in place while the slot is in
// use.
int ClientComponent::RegisterRpc(RpcCall& call, KCORE::PropertyFunctionHandle& function) {
  call.slot = -1;
  FrameJournal* journal = GetFrameJournal();
  if (!journal || !function.IsBound()) return -1;
  call.slot = journal->RegisterCallSlot(function, &call.handler);
  // Calling the block must not run the handler a second time.
  function.Release();
  // Remembered so that the destructor can reset it.
  if (call.slot >= 0) rpcSlots_.PushBack(call.slot);
  return call.slot;
}

int ClientComponent::RegisterRpc1(RpcCall& call, KCORE::PropertyFunctionHandle& function, uint8_t argumentType) {
  if (KCORE::PropertyBlockFunction* block = function.GetBlock()) {
    // The types have to be written first, because RegisterRpc releases the function handle. Unused
    // positions are set to zero.
    uint8_t* types = block->GetValue().argumentTypes;
    types[0] = argumentType;
    for (int i = 1; i < KCORE::PropertyFunctionValue::kMaxArguments; ++i) types[i] = 0;
  }
  return RegisterRpc(call, function);
}

// Hands the call to the journal instead of running the handler directly. An index without a call
// slot is ignored silently.
void ClientComponent::CallRpc(int index, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4) {
  FrameJournal* journal = GetFrameJournal();
  const FrameJournal::TrackedSlot* slot = journal ? journal->GetSlot(index) : nullptr;
  if (!slot || slot->kind != FrameJournal::SlotCall) return;
  const KCORE::PropertyDelegate handler = *static_cast<const KCORE::PropertyDelegate*>(slot->target);
  const uint32_t arguments[KCORE::PropertyFunctionValue::kMaxArguments] = {a0, a1, a2, a3, a4};
  journal->RecordCall(index, handler, arguments);
}

ServerComponent::ServerComponent(GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                 const KCORE::PropertyPath& name)
    : GameComponent(owner, parentPath, name), server_(dynamic_cast<GameServer*>(owner)) {}

void ServerComponent::RegisterWithServer(KCORE::PropertyBlockBase* block) {
  // Uses the current server, not server_, so the block goes to whichever one is current at the
  // time of the call.
  if (GameServer* server = GameServer::GetCurrent()) {
    if (block) server->RegisterLocalProperty(block);
  }
}

}  // namespace KENGINE
