#include "kengine/engine/GameClient.h"

#include "kengine/lockstep/LockStepSerializers.h"

#include "kcore/property/PropertyFunction.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/thread/Thread.h"
#include "kcore/thread/ThreadContext.h"

namespace KENGINE {

namespace {
constexpr int kRenderThreadPriority = 5;
constexpr uint32_t kRenderThreadStack = 1048576;
}  // namespace

GameClient::GameClient(GameEngine* engine, const KCORE::PropertyPath& basePath, uint32_t journalSize)
    : GameClientServerBase(engine, basePath) {
  frameJournal_ = new FrameJournal(this, journalSize);
  frameJournal_->MakeCurrent();
  frameJournal_->SetCatchUpPending(true);
  writingContext_ = new ReplicationContextOut();
  readingContext_ = new ReplicationContextIn();
  renderWorker_ = new KCORE::WorkerThread("RenderThread", kRenderThreadPriority, kRenderThreadStack);
  renderWorker_->SetJob(this, [](void* client, void*) { static_cast<GameClient*>(client)->Render(); });
  clientState_ = StateRunning;
}

GameClient::~GameClient() {
  renderWorker_->WaitIdle();
  // The device lock is taken so that nothing renders while the worker stops,
  // and given back once it has: a lock left held by a destroyed client would
  // block every later user of the device.
  LockDevice();
  clientState_ = StateDestroying;
  renderWorker_->Stop();
  delete renderWorker_;
  renderWorker_ = nullptr;
  delete writingContext_;
  writingContext_ = nullptr;
  delete readingContext_;
  readingContext_ = nullptr;
  UnlockDevice();
}

void GameClient::WaitForRender() {
  if (renderWorker_) renderWorker_->WaitIdle();
}

void GameClient::SyncFrame(const FrameRecord& frame) {
  // The render index flips only while the worker is idle.
  if (IsRenderListPending()) WaitForRender();
  GameClientServerBase::SyncFrame(frame);
}

void GameClient::PostRender(const FrameRecord& frame) {
  UnlockDevice();
  renderWorker_->WaitIdle();
  renderFrame_ = frame;
  renderWalk_.Clear();
  for (GameComponent* component : GetRenderListForWalk())
    if (component && component->WantsHook(HookBits::Render)) renderWalk_.PushBack(component);
  // Nothing to draw (rendering off): the worker would only take the device
  // and give it back, two context switches and a thread hand-over a frame.
  if (renderWalk_.IsEmpty()) return;
  renderWorker_->Kick();
}

void GameClient::Render() {
  if (clientState_ != StateRunning) return;
  LockDevice();
  RunHook<&GameComponent::Render>(renderFrame_, renderWalk_, 0);
  UnlockDevice();
}

uint32_t GameClient::GetRenderThreadId() const { return renderWorker_ ? renderWorker_->GetThreadId() : 0; }

void GameClient::LockDevice() {
  if (DeviceLock* lock = DeviceLock::GetInstance()) lock->Lock();
}

void GameClient::UnlockDevice() {
  if (DeviceLock* lock = DeviceLock::GetInstance()) lock->Unlock();
}

bool GameClient::OwnsDeviceLock() const {
  if (!DeviceLock::GetInstance()) return true;
  return KCORE::GetThreadContext()->deviceLockOwned;
}

void GameClient::ResetStreams() {
  writingContext_->Clear();
  readingContext_->Clear();
  if (streamsReset_) streamsReset_();
}

void GameClient::PullServerProperty(KCORE::PropertyBlockBase* block) {
  if (!block || !hasServer_) return;
  // A value this client sends is its own: the server's copy of it is the
  // one a frame carried some ticks ago.
  if (block->HasFlags(KCORE::PropertyFlags::Registered) && writingContext_->IsRegistered(block)) return;
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (!pool) return;
  const KCORE::PropertyPath& path = block->GetPath();
  KCORE::PropertyPath serverPath;
  {
    std::lock_guard<std::mutex> lock(pulledPathsLock_);
    for (const PulledPath& pulled : pulledPaths_)
      if (pulled.from == path && pulled.base == GetBasePath() && pulled.serverBase == serverBasePath_) {
        serverPath = pulled.to;
        break;
      }
    if (serverPath.IsEmpty()) {
      const KCORE::PropertyPath relative = GetBasePath().IsPrefixOf(path) ? path.RemovePrefix(GetBasePath()) : path;
      serverPath = serverBasePath_ + relative;
      // Many distinct blocks (levels loaded one after another) start the list afresh.
      if (pulledPaths_.size() >= kMaxPulledPaths) pulledPaths_.clear();
      pulledPaths_.push_back(PulledPath{path, GetBasePath(), serverBasePath_, serverPath});
    }
  }
  if (pool->FindBlock(serverPath)) pool->CopyValue(path, serverPath);
}

bool GameClient::IsSendAllowed(const KCORE::PropertyPath& path) const {
  if (sendPaths_.IsEmpty()) return true;
  for (const KCORE::PropertyPath& sendPath : sendPaths_) {
    if ((GetBasePath() + sendPath).IsPrefixOf(path)) return true;
  }
  return false;
}

void GameClient::SendProperty(KCORE::PropertyBlockBase* block, const KCORE::PropertySerializerBase* serializer) {
  if (!block) return;
  if (IsSendAllowed(block->GetPath()) && !writingContext_->IsRegistered(block)) {
    writingContext_->Register(block, serializer);
    GetChangeList().Add(block);
  }
  block->SetFlags(KCORE::PropertyFlags::Registered);
}

void GameClient::SendFunction(KCORE::PropertyFunctionHandle* function, KCORE::PropertySerializerBase* const* arguments) {
  KCORE::PropertyBlockBase* block = function ? function->GetBlock() : nullptr;
  if (!block) return;
  if (IsSendAllowed(block->GetPath()) && !writingContext_->IsRegistered(block)) {
    // Lockstep argument serialisers make the call's own encoding.
    const LockStepSerializer* own[KCORE::PropertyFunctionValue::kMaxArguments] = {};
    bool any = false;
    for (int i = 0; arguments && i < KCORE::PropertyFunctionValue::kMaxArguments; ++i) {
      own[i] = dynamic_cast<const LockStepSerializer*>(arguments[i]);
      any = any || own[i];
    }
    if (any) {
      const KCORE::PropertySerializers::FunctionSerializer<LockStepBitStream> call(own);
      writingContext_->Register(block, &call);
    } else {
      writingContext_->Register(block, nullptr);
    }
    GetChangeList().Add(block);
  }
}

}  // namespace KENGINE
