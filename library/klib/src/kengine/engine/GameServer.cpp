/*
 * Keeps the server side's process-wide pointer, its replicated id counter and the context in which
 * remote functions are registered. Construction makes the instance current and binds the counter
 * under the base path; destruction undoes both. Registered blocks also enter the change list.
 */
#include "kengine/engine/GameServer.h"

#include <atomic>

#include "kcore/property/PropertyFunction.h"
#include "kcore/property/PropertyPool.h"

namespace KENGINE {

namespace {
std::atomic<GameServer*> g_currentServer{nullptr};
}  // namespace

GameServer::GameServer(GameEngine* engine, const KCORE::PropertyPath& basePath)
    : GameClientServerBase(engine, basePath) {
  serverHolder_ = this;
  g_currentServer.store(this);
  uniqueIdCounter_.Bind(basePath + KCORE::PropertyPath("Internal.NextUniqueId"), 0, 0u);
  writingContext_ = new ReplicationContextOut();
}

GameServer::~GameServer() {
  delete writingContext_;
  writingContext_ = nullptr;
  uniqueIdCounter_.Release();
  GameServer* expected = this;
  // Clears the pointer only if it still names this server, so a server created later stays current
  // when an older one is destroyed.
  g_currentServer.compare_exchange_strong(expected, nullptr);
  serverHolder_ = nullptr;
}

GameServer* GameServer::GetCurrent() { return g_currentServer.load(); }

void GameServer::RegisterLocalProperty(KCORE::PropertyBlockBase* block) {
  if (!block) return;
  block->SetFlags(KCORE::PropertyFlags::Registered);
  GetChangeList().Add(block);
}

void GameServer::RegisterRemoteFunction(KCORE::PropertyFunctionHandle* function) {
  KCORE::PropertyBlockBase* block = function ? function->GetBlock() : nullptr;
  if (!block) return;
  writingContext_->Register(block, nullptr);
  GetChangeList().Add(block);
}

void GameServer::Update(const FrameRecord& frame) {
  if (AreListsDirty()) SortUpdates();
  GameClientServerBase::Update(frame);
}

// Returns the present value and stores the next: at 7 it returns 7 and leaves 8. Without a bound
// property, a separate local counter is used.
int GameServer::NextUniqueId() {
  if (!uniqueIdCounter_.IsBound()) return fallbackCounter_++;
  const int id = uniqueIdCounter_.Get();
  uniqueIdCounter_.Set(id + 1);  // marks the block changed: the ids replicate
  return id;
}

void GameServer::ResetStreams() { writingContext_->Clear(); }

}  // namespace KENGINE
