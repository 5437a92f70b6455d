// The loading thread and its hand-over window. The main thread holds the
// engine's monitor except inside its hand-over wait; the loading thread runs
// only while it holds the monitor, so exactly one of them runs engine code.
//
// Lock order (docs/architecture.md): the engine's monitor, then the thread's
// current property pool, then the resource manager, then the device lock.
// Each thread takes them in that order and may skip any; a thread that holds
// a later one lets it go before it waits for an earlier one.

#include "kcore/math/MathRandom.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/resource/ResourceManager.h"
#include "kengine/engine/GameEngine.h"

namespace KENGINE {

namespace {

void LendLocker(KCORE::PropertyPool* pool, KCORE::LoadingLockerBase* locker) {
  if (!pool) return;
  if (KCORE::ResourceHandlerDatabase* handler = pool->FindResourceHandler()) handler->SetLoadingLocker(locker);
}

void TakeLockerBack(KCORE::PropertyPool* pool, KCORE::LoadingLockerBase* locker) {
  if (!pool) return;
  KCORE::ResourceHandlerDatabase* handler = pool->FindResourceHandler();
  if (handler && handler->GetLoadingLocker() == locker) handler->SetLoadingLocker(nullptr);
}

}  // namespace

bool GameEngine::IsLoadingIdle() const {
  if (loadingPending_ || windowWaiters_.load() != 0) return false;
  const LoaderLink* clientLoader = client_->GetLoader();
  const LoaderLink* serverLoader = server_->GetLoader();
  if ((clientLoader && clientLoader->IsBusy()) || (serverLoader && serverLoader->IsBusy())) return false;
  return KCORE::ResourceManager::AreHandlersIdleIfAny();
}

void GameEngine::HandOverToLoading() {
  if (!loadingThread_) return;
  // An idle loading thread would take the device, find nothing and give it
  // back: two context switches and two thread wake-ups a frame, for nothing.
  if (IsLoadingIdle()) return;
  KCORE::PropertyPool* mainPool = KCORE::PropertyPool::GetCurrent();
  for (;;) {
    client_->UnlockDevice();
    KCORE::PropertyPool::MakeCurrent(nullptr);
    handOverState_ = kHandedOver;
    loadingMayRun_.NotifyOne();
    bool forced = false;
    if (!(handOverState_ & kMainOwns)) {
      // The wait releases the monitor; the loading thread runs until it
      // gives the window back. On time-out the monitor is taken back only
      // once the loading thread reaches its next safe point.
      uint32_t remaining = loadingBudget_.Remaining();
      while (!(handOverState_ & kMainOwns)) {
        if (!mainMayRun_.TimedWait(remaining)) break;
        remaining = loadingBudget_.Remaining();
      }
      forced = (handOverState_ & kGivenBackNow) != 0;
      handOverState_ = kMainOwns;
    }
    KCORE::PropertyPool::MakeCurrent(mainPool);
    client_->LockDevice();
    if (!loadingPending_ || forced || loadingBudget_.IsUsedUp()) break;
  }
}

// After the monitor and the current pool.
void GameEngine::TakeLoadingResources() {
  if (KCORE::ResourceManager* resources = KCORE::ResourceManager::Get()) resources->Lock();
  client_->LockDevice();
}

void GameEngine::GiveBackLoadingResources() {
  client_->UnlockDevice();
  if (KCORE::ResourceManager* resources = KCORE::ResourceManager::Get()) resources->Unlock();
}

void GameEngine::LockForLoading(int, const char*) {
  if (IsMainThread()) return;
  ++windowWaiters_;
  monitor_.Enter();
  while (handOverState_ & kMainOwns) loadingMayRun_.Wait();
  --windowWaiters_;
  KCORE::PropertyPool::MakeCurrent(savedLoadingPool_);
  TakeLoadingResources();
  LendLocker(savedLoadingPool_, locker_.get());
}

void GameEngine::UnlockForLoading(int, const char*) {
  if (IsMainThread() || !monitor_.IsLockedByCurrentThread()) return;
  savedLoadingPool_ = KCORE::PropertyPool::GetCurrent();
  TakeLockerBack(savedLoadingPool_, locker_.get());
  KCORE::PropertyPool::MakeCurrent(nullptr);
  GiveBackLoadingResources();
  handOverState_ = kMainOwns;
  mainMayRun_.NotifyOne();
  monitor_.Leave();
}

void GameEngine::ReleaseLoadingLock(bool forced) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  TakeLockerBack(pool, locker_.get());
  KCORE::PropertyPool::MakeCurrent(nullptr);
  GiveBackLoadingResources();
  handOverState_ = forced ? (kMainOwns | kGivenBackNow) : kMainOwns;
  mainMayRun_.NotifyOne();
  while (handOverState_ & kMainOwns) loadingMayRun_.Wait();
  KCORE::PropertyPool::MakeCurrent(pool);
  TakeLoadingResources();
  LendLocker(pool, locker_.get());
}

void GameEngine::YieldLoading(int, const char*) {
  // A thread without the window has nothing to give back.
  if (IsMainThread() || !monitor_.IsLockedByCurrentThread()) return;
  if (loadingBudget_.IsUsedUp()) ReleaseLoadingLock(false);
}

void GameEngine::YieldLoadingNow(int, const char*) {
  if (IsMainThread() || !monitor_.IsLockedByCurrentThread()) return;
  ReleaseLoadingLock(true);
}

void GameEngine::LoadingThreadMain(void* engine, void*) { static_cast<GameEngine*>(engine)->LoadingMain(); }

void GameEngine::LoadingMain() {
  LoadingLocker locker(this);
  // Binds the default pool (set by the constructor), then the resource
  // manager and the device, in the lock order.
  locker.Lock(__LINE__, __FILE__);
  LoaderLink* clientLoader = client_->GetLoader();
  LoaderLink* serverLoader = server_->GetLoader();
  auto busy = [](LoaderLink* loader) { return loader && loader->IsBusy(); };
  auto waiting = [](LoaderLink* loader) { return !loader || loader->IsWaiting(); };
  auto step = [this, &locker](LoaderLink* loader) {
    if (loader) {
      currentLoader_ = loader;
      loader->Step();
      currentLoader_ = nullptr;
    }
    locker.Yield(__LINE__, __FILE__);
  };
  bool started = false;

  while (handOverState_ != kStopRequested) {
    KCORE::ResourceManager* resources = KCORE::ResourceManager::Get();
    if (resources) resources->Update(&locker);
    locker.Yield(__LINE__, __FILE__);
    if (!busy(clientLoader) && !busy(serverLoader)) {
      // With no resource manager there is nothing left to load.
      loadingPending_ = !KCORE::ResourceManager::AreHandlersIdleIfAny();
      if (loadingPending_) {
        locker.Yield(__LINE__, __FILE__);
      } else {
        locker.YieldNow(__LINE__, __FILE__);
      }
      continue;
    }
    if (!started) {
      // The loading thread lives as long as the process: each loading run
      // draws as a new thread would (the cars' wheels take their bend seed
      // here, the road traffic its vehicles), so a second race loads as the
      // first did, whatever ran before.
      KCORE::ResetThreadRandom();
      if (onLoadingStarted) onLoadingStarted();
      started = true;
    }
    loadingPending_ = true;
    step(clientLoader);
    step(serverLoader);
    if (!busy(clientLoader) && !busy(serverLoader)) {
      if (onLoadingFinished) onLoadingFinished();
      started = false;
    }
    if (waiting(clientLoader) && waiting(serverLoader)) {
      locker.YieldNow(__LINE__, __FILE__);
    } else {
      locker.Yield(__LINE__, __FILE__);
    }
  }

  handOverState_ = kLoadingEnded;
  mainMayRun_.NotifyOne();
  KCORE::PropertyPool::MakeCurrent(nullptr);
  GiveBackLoadingResources();
  monitor_.Leave();
}

void GameEngine::StopLoadingThread() {
  if (client_->OwnsDeviceLock()) client_->UnlockDevice();
  if (!loadingThread_) return;
  if (handOverState_ != kLoadingEnded) {
    KCORE::PropertyPool* mainPool = KCORE::PropertyPool::GetCurrent();
    do {
      KCORE::PropertyPool::MakeCurrent(nullptr);
      handOverState_ = kStopRequested;
      loadingMayRun_.NotifyOne();
      mainMayRun_.Wait();
      KCORE::PropertyPool::MakeCurrent(mainPool);
    } while (handOverState_ != kLoadingEnded);
  }
  loadingThread_.reset();
}

}  // namespace KENGINE
