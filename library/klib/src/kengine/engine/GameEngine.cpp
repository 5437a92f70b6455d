/*
 * Drives the frame: it turns elapsed time into fixed ticks and runs the client hooks, the
 * lock-step link and the server on them. Update works out a tick window, runs the client ticks
 * with prediction, then the server ticks whose frames are ready, and after the sync hooks gives
 * the loading thread its turn. Real time and game time advance apart, so pause and time scale
 * touch game time alone. Until PreStep declares the session synchronized, prediction and server
 * ticks stay off.
 */
#include "kengine/engine/GameEngine.h"

#include <algorithm>

#include "kcore/property/PropertyPool.h"
#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/resource/ResourceManager.h"
#include "kcore/thread/ThreadContext.h"

namespace KENGINE {

namespace {

// Rounds up, which finds the next tick boundary: with b 16, an a of 17 gives 2, 16 gives 1 and 0
// gives 0. b must not be zero.
uint64_t CeilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// Frames wider than this many game ticks are not caught up one by one when
// a client joins a running session.
constexpr uint32_t kMaxCatchUpTicks = 50;

void CopyFrameSlots(FrameTimes& to, const FrameTimes& from) {
  if (from.IsValid(FrameTimes::kFrameSpan)) to.SetUs(FrameTimes::kFrameSpan, from.frameSpanUs);
  if (from.IsValid(FrameTimes::kFrameTime)) to.SetUs(FrameTimes::kFrameTime, from.frameTimeUs);
}

// Enters the engine's monitor, lock order 1 of 4 (docs/architecture.md).
// Start-up makes the engine while it holds the later ones (its current
// property pool, the resource manager, the device lock): they are let go
// while the monitor is taken and taken back after it, in order.
void EnterMonitorFirst(KCORE::ThreadSafeObject& monitor) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  KCORE::ResourceManager* resources = KCORE::ResourceManager::Get();
  DeviceLock* device = DeviceLock::GetInstance();
  int resourceDepth = 0;
  int deviceDepth = 0;
  // This thread may hold both locks several times over. The depths are counted so that as many are
  // taken back, the device last.
  while (device && KCORE::GetThreadContext()->deviceLockOwned && device->GetDepth() > 0) {
    device->Unlock();
    ++deviceDepth;
  }
  while (resources && resources->IsHeldByThisThread()) {
    resources->Unlock();
    ++resourceDepth;
  }
  KCORE::PropertyPool::MakeCurrent(nullptr);
  monitor.Enter();
  KCORE::PropertyPool::MakeCurrent(pool);
  for (int i = 0; i < resourceDepth; ++i) resources->Lock();
  for (int i = 0; i < deviceDepth; ++i) device->Lock();
}

}  // namespace

// --- Locker -----------------------------------------------------------------

void LoadingLocker::Lock(int line, const char* file) {
  if (engine_) engine_->LockForLoading(line, file);
}
void LoadingLocker::Unlock(int line, const char* file) {
  if (engine_) engine_->UnlockForLoading(line, file);
}
void LoadingLocker::Yield(int line, const char* file) {
  if (engine_) engine_->YieldLoading(line, file);
}
void LoadingLocker::YieldNow(int line, const char* file) {
  if (engine_) engine_->YieldLoadingNow(line, file);
}

// --- Construction -------------------------------------------------------------

GameEngine::GameEngine(const GameEngineSettings& settings, EngineClientLink* client, EngineServerLink* server,
                       LockStepLink* lockStep)
    : client_(client),
      server_(server),
      lockStep_(lockStep),
      tickMs_(settings.tickMs == 0 ? 16 : settings.tickMs),
      startDelayMs_(settings.startDelayMs),
      serverTimeBudgetUs_(settings.serverTimeBudgetUs),
      timeSource_(settings.timeSource),
      loadingBudget_(settings.loadingBudgetMs, settings.timeSource),
      mainThread_(std::this_thread::get_id()) {
  // A link that was not passed in is replaced by an owned default one, so the calls below need no
  // null checks. Links passed in are not owned and must outlive the engine.
  if (!client_) {
    ownClient_ = std::make_unique<EngineClientLink>();
    client_ = ownClient_.get();
  }
  if (!server_) {
    ownServer_ = std::make_unique<EngineServerLink>();
    server_ = ownServer_.get();
  }
  if (!lockStep_) {
    ownLockStep_ = std::make_unique<LockStepLink>();
    lockStep_ = ownLockStep_.get();
  }
  // The main thread keeps the monitor for the engine's life and lets go of
  // it only inside the hand-over wait, so loading never overlaps the hooks.
  handOverState_ = kMainOwns;
  EnterMonitorFirst(monitor_);
  // The loading thread works in the default pool. It binds the pool when it
  // takes the window, before the resource manager and the device lock.
  savedLoadingPool_ = KCORE::PropertyPool::GetDefault();
  loadingThread_ = std::make_unique<KCORE::WorkerThread>("LoadingThread", 1, 1048576u);
  loadingThread_->SetJob(this, &GameEngine::LoadingThreadMain);
  loadingThread_->Kick();
  locker_ = std::make_unique<LoadingLocker>(this);
}

GameEngine::~GameEngine() {
  Shutdown();
  if (KCORE::PropertyPool* pool = KCORE::PropertyPool::GetDefault()) {
    if (KCORE::ResourceHandlerDatabase* handler = pool->FindResourceHandler()) {
      // locker_ dies with the engine, so the handler must not keep it; a different locker is left
      // alone.
      if (handler->GetLoadingLocker() == locker_.get()) handler->SetLoadingLocker(nullptr);
    }
  }
  monitor_.Leave();
}

void GameEngine::Shutdown() {
  if (shutDown_) return;
  // A device lock the client still owns is given up first, because the resource manager has to be
  // taken before the device.
  if (client_->OwnsDeviceLock()) client_->UnlockDevice();
  StopLoadingThread();
  // Monitor and current pool held; then the resource manager and the device,
  // in the lock order.
  KCORE::ResourceManager* resources = KCORE::ResourceManager::Get();
  const bool locked = resources && resources->TryLock();
  client_->WaitForRender();
  client_->LockDevice();
  client_->Shutdown();
  server_->Shutdown();
  client_->UnlockDevice();
  if (resources) resources->UnlockIf(locked);
  shutDown_ = true;
}

// --- Time control -------------------------------------------------------------

void GameEngine::SyncTime(uint32_t synchronizedMs, uint32_t referenceMs) {
  // The first call counts, later ones are ignored. Both times are rounded to the nearest tick:
  // with 16 ms ticks, 100 becomes 96 and 104 becomes 112.
  if (timeSyncValid_) return;
  const uint32_t half = tickMs_ / 2;
  synchronizedTimeMs_ = ((synchronizedMs + half) / tickMs_) * tickMs_;
  referenceTimeMs_ = ((referenceMs + half) / tickMs_) * tickMs_;
  timeSyncValid_ = true;
}

// Just arms the start: PreStep sends the opening ticks because of the -1 and begins the session
// once the delay has passed.
void GameEngine::BeginSynchronization(uint32_t startDelayMs) {
  waitingForSync_ = true;
  lastLockStepFrameSent_ = -1;
  startDelayMs_ = startDelayMs;
}

void GameEngine::ResetSynchronization() {
  synchronized_ = false;
  waitingForSync_ = false;
  loopBack_[0] = loopBack_[1] = 0;
}

// A refused scale leaves the old one in force. Zero is accepted and freezes game time while real
// ticks go on.
bool GameEngine::SetTimeScale(const Fraction& scale) {
  // Game time only moves forward, and x/0 has no value.
  if (scale.denominator == 0) return false;
  const Fraction reduced(scale.numerator, scale.denominator);
  if (reduced.numerator < 0) return false;
  timeScale_ = reduced;
  return true;
}

// The part below a microsecond is left out here but stays in the remainder, so it is not lost over
// many frames.
uint64_t GameEngine::GetGameTimeUs() const {
  return gameTimeBaseUs_ + static_cast<uint64_t>(std::max<int64_t>(0, gameTimeRemainder_.Truncated()));
}

// --- Frame --------------------------------------------------------------------

void GameEngine::Update(uint32_t nowMs, uint32_t remainderUs) {
  if (shutDown_) return;
  PreStep();
  // The elapsed time never runs backwards; a smaller value is no time passing.
  const uint64_t realUs = std::max<uint64_t>(static_cast<uint64_t>(nowMs) * 1000u + remainderUs, realTimeUs_);
  const TickWindow window = ComputeTickWindow(realUs);
  lastWindow_ = window;
  FrameRecord frame = MakeFrameRecord(window, realUs, GetGameTimeUs(), tickMs_, paused_);

  BeginFrame(frame);
  RunClientTicks(window, frame);
  client_->RunEndFrame(frame);
  RunServerTicks(window.gameTickSpan / tickMs_ + 1);
  // The render has to be done before the sync hooks run, since they may change what it reads.
  client_->WaitForRender();
  client_->LockDevice();
  if (device_) device_->CheckDevice();
  loadingBudget_.Restart();
  client_->RunSyncFrame(frame);
  HandOverToLoading();
  client_->PostRender(frame);
}

// Finds the ticks that begin within the elapsed time. With 16 ms ticks, going from 0 to 20 ms
// gives start 0 and span 32, so ticks 0 and 16; the next frame starts at 32, so no tick repeats.
// Going on to 25 ms gives span 0.
TickWindow GameEngine::ComputeTickWindow(uint64_t realUs) {
  const uint64_t tickUs = static_cast<uint64_t>(tickMs_) * 1000u;
  TickWindow w;
  w.timeScale = paused_ ? Fraction(0, 1) : timeScale_;

  // Keep at most one tick (and never nothing, once time has run) in the
  // remainder; whole ticks move to the base.
  int64_t r = gameTimeRemainder_.Truncated();
  if (r > 0) {
    // With 16 ms ticks a remainder of 40000 moves two ticks to the base and keeps 8000, while
    // exactly 16000 stays whole.
    const uint64_t j = CeilDiv(static_cast<uint64_t>(r), tickUs) - 1;
    if (j > 0) {
      gameTimeBaseUs_ += j * tickUs;
      gameTimeRemainder_ -= Fraction(static_cast<int64_t>(j * tickUs));
      r = gameTimeRemainder_.Truncated();
    }
  }
  if (r < 0) r = 0;

  w.previousRealTime = realTimeUs_;
  w.realTickStart = static_cast<uint32_t>(tickMs_ * CeilDiv(realTimeUs_, tickUs));
  realTimeUs_ = realUs;
  uint64_t t = CeilDiv(realUs, 1000);
  w.realTickSpan = t > w.realTickStart ? static_cast<uint32_t>(tickMs_ * CeilDiv(t - w.realTickStart, tickMs_)) : 0;
  w.realDelta = realUs - w.previousRealTime;

  w.gameTickStart =
      static_cast<uint32_t>(gameTimeBaseUs_ / 1000u + tickMs_ * CeilDiv(static_cast<uint64_t>(r), tickUs));
  w.previousGameTime = gameTimeBaseUs_ + static_cast<uint64_t>(r);
  gameTimeRemainder_ += Fraction(static_cast<int64_t>(w.realDelta)) * w.timeScale;

  const uint64_t g = GetGameTimeUs();
  t = CeilDiv(g, 1000);
  w.gameTickSpan = t > w.gameTickStart ? static_cast<uint32_t>(tickMs_ * CeilDiv(t - w.gameTickStart, tickMs_)) : 0;
  w.gameDelta = g - w.previousGameTime;
  return w;
}

void GameEngine::BeginFrame(FrameRecord& frame) {
  if (LoaderLink* loader = client_->GetLoader()) loader->ActivateAll();
  client_->PublishBaseToServer();
  lockStep_->ResetClientRead();
  loopBack_[0] = loopBack_[1] = 0;
  client_->RunBeginFrame(frame);
}

// Steps real time p and game time q towards their ends and emits a record when either passes its
// next tick, u or c. One record can carry both steps; the clock that did not tick has step 0. At
// scale 2, one real tick of 16 ms gives two records: the first with both steps, the second with a
// game step alone.
void GameEngine::RunClientTicks(const TickWindow& window, const FrameRecord& frame) {
  const int64_t tickUs = static_cast<int64_t>(tickMs_) * 1000;
  const int64_t base = static_cast<int64_t>(gameTimeBaseUs_);
  uint64_t p = window.previousRealTime;
  const uint64_t realEnd = realTimeUs_;
  uint64_t u = static_cast<uint64_t>(window.realTickStart) * 1000u;
  Fraction q(static_cast<int64_t>(window.previousGameTime) - base);
  const Fraction target(std::max<int64_t>(0, gameTimeRemainder_.Truncated()));
  int64_t c = static_cast<int64_t>(window.gameTickStart) * 1000 - base;
  const Fraction gameStep = Fraction(tickUs) * window.timeScale;
  uint32_t predictedUntil = serverTimeMs_;
  bool first = true;
  bool anyGameTick = false;

  while (p < realEnd || q < target) {
    if (p < realEnd) p = std::min<uint64_t>(p + static_cast<uint64_t>(tickUs), realEnd);
    if (q < target) {
      q += gameStep;
      // Game time that cannot advance any more is caught up at once.
      if (q > target || (gameStep.IsZero() && p >= realEnd)) q = target;
    }
    while (p > u || q > Fraction(c)) {
      FrameRecord rec;
      CopyFrameSlots(rec.gameTicks, frame.gameTicks);
      CopyFrameSlots(rec.realTicks, frame.realTicks);
      CopyFrameSlots(rec.gameTime, frame.gameTime);
      CopyFrameSlots(rec.realTime, frame.realTime);
      rec.server.SetMs(FrameTimes::kTickTime, serverTimeMs_);
      rec.timeScale = window.timeScale;
      rec.paused = paused_;
      rec.gameTicks.SetMs(FrameTimes::kTickTime, static_cast<uint32_t>(c / 1000 + base / 1000));
      rec.gameTicks.SetMs(FrameTimes::kTickStep, 0);
      rec.realTicks.SetMs(FrameTimes::kTickTime, static_cast<uint32_t>(u / 1000u));
      rec.realTicks.SetMs(FrameTimes::kTickStep, 0);

      if (p > u) {
        rec.realTicks.SetMs(FrameTimes::kTickStep, tickMs_);
        // d is taken before u moves on, and the offset before c does. When q is still short of c,
        // adding a tick measures from the game tick before.
        const uint64_t d = p - u;
        u += static_cast<uint64_t>(tickUs);
        // Counts real ticks, so the start delay runs out even while game time stands still.
        synchronizedTimeMs_ += tickMs_;
        Fraction offset = q - Fraction(c);
        if (q < Fraction(c)) offset += Fraction(tickUs);
        offset -= Fraction(static_cast<int64_t>(d)) * timeScale_;
        rec.SetTickOffset(static_cast<int32_t>(offset.Truncated()));
      }
      if (q > Fraction(c)) {
        // PreStep has replaced -1 at the start of the frame, so this is a synchronization begun
        // since then: frame 0 is closed before this tick goes on.
        if (lastLockStepFrameSent_ == -1 && synchronized_) {
          lockStep_->RunCatchUp();
          lastLockStepFrameSent_ = 0;
          lockStep_->EndJournalFrame();
          lockStep_->ClientFlush();
          lockStep_->ClientTick(1);
          lockStep_->MarkCatchUpPending();
        }
        rec.gameTicks.SetMs(FrameTimes::kTickStep, tickMs_);
        c += tickUs;
        predictedUntil = PredictToTick(rec, predictedUntil, first);
        first = false;
        anyGameTick = true;
      }
      client_->DispatchInput(rec);
      client_->RunUpdate(rec);
      if (synchronized_ && rec.gameTicks.tickStepMs != 0) {
        SendLockStepFrame(static_cast<int32_t>(rec.gameTicks.tickTimeMs / tickMs_ + 1));
      }
    }
  }
  if (anyGameTick && synchronized_) lockStep_->MarkCatchUpPending();
}

// Predicts from p, where the server or the last call stopped, up to and including the record's
// tick, and returns the next tick to predict. With server time 32 and tick 64 it predicts 32, 48
// and 64 and returns 80; the call for tick 80 then predicts one. The journal is rewound on the
// first call of a frame only.
uint32_t GameEngine::PredictToTick(FrameRecord& record, uint32_t p, bool first) {
  if (!synchronized_) return p;
  const uint32_t t = record.gameTicks.tickTimeMs;
  if (t < p) {
    if (first) {
      lockStep_->RewindTo(t / tickMs_);
      lockStep_->RunCatchUp();
    }
    return p;
  }
  if (first) lockStep_->RewindAndStep(p / tickMs_);
  for (;;) {
    FrameRecord prediction;
    prediction.gameTicks.SetMs(FrameTimes::kTickStep, tickMs_);
    prediction.gameTicks.SetMs(FrameTimes::kTickTime, p);
    prediction.server.SetMs(FrameTimes::kTickTime, p);
    prediction.paused = false;
    client_->RunUpdatePredict(prediction);
    p += tickMs_;
    if (p > t) break;
    if (first) lockStep_->ReplayNextFrame();
  }
  if (first) lockStep_->RunCatchUp();
  return p;
}

// Frame 0 has to go out before another frame, hence the one nested call, which ends because n is 0
// there. A frame equal to the last one sent is skipped. Sending 3 announces tick 4.
void GameEngine::SendLockStepFrame(int32_t n) {
  if (lastLockStepFrameSent_ == -1 && n != 0) {
    lockStep_->RunCatchUp();
    SendLockStepFrame(0);
  }
  if (n != lastLockStepFrameSent_) {
    lastLockStepFrameSent_ = n;
    lockStep_->EndJournalFrame();
    lockStep_->ClientFlush();
    lockStep_->ClientTick(static_cast<uint32_t>(n + 1));
  }
}

void GameEngine::PreStep() {
  if (lastLockStepFrameSent_ == -1) {
    lockStep_->ClientTick(0);
    lockStep_->ClientFlush();
    lastLockStepFrameSent_ = 0;
    lockStep_->ClientTick(1);
  }
  if (timeSyncValid_ && waitingForSync_ &&
      static_cast<uint64_t>(synchronizedTimeMs_) >= static_cast<uint64_t>(referenceTimeMs_) + startDelayMs_) {
    const int64_t tickUs = static_cast<int64_t>(tickMs_) * 1000;
    gameTimeRemainder_ = Fraction(0, 1);
    // Counts the ticks by which the start is overdue; the test above keeps the subtraction from
    // wrapping. With synchronized time 240, reference 160, delay 32 and 16 ms ticks, n is 3:
    // frames 1 to 3 are sent and game time starts at 48 ms.
    uint32_t n = (synchronizedTimeMs_ - referenceTimeMs_ - startDelayMs_) / tickMs_;
    gameTimeBaseUs_ = 0;
    // Too far behind to catch up: the confirmed frames are reset and game time starts at 0.
    if (n > kMaxCatchUpTicks) {
      lockStep_->ResetPeerConfirmedFrames();
      n = 0;
    }
    const bool pending = lockStep_->IsCatchUpPending();
    if (pending) lockStep_->RunCatchUp();
    lockStep_->EndJournalFrame();
    for (uint32_t j = 1; j <= n; ++j) {
      SendLockStepFrame(static_cast<int32_t>(j));
      gameTimeRemainder_ += Fraction(tickUs);
    }
    if (pending) lockStep_->MarkCatchUpPending();
    serverTimeMs_ = 0;
    synchronized_ = true;
    waitingForSync_ = false;
    server_->SetLastUpdateTime(0);
  }
}

// Runs server ticks as long as the lock-step link has a frame ready; without one, server time
// stands still.
void GameEngine::RunServerTicks(uint32_t limit) {
  loopBack_[0] = loopBack_[1] = 0;
  KCORE::Timer stopwatch(serverTimeSource_ ? serverTimeSource_ : timeSource_);
  stopwatch.Reset();
  if (!synchronized_ || paused_) return;
  for (uint32_t j = 0;; ++j) {
    if (!lockStep_->IsFrameReady()) break;
    FrameRecord rec;
    for (FrameTimes* block : {&rec.gameTicks, &rec.realTicks}) {
      block->SetMs(FrameTimes::kTickStep, tickMs_);
      block->SetMs(FrameTimes::kTickTime, serverTimeMs_);
      block->SetMs(FrameTimes::kFrameSpan, 0);
      block->SetMs(FrameTimes::kFrameTime, 0);
    }
    rec.paused = paused_;
    if (LoaderLink* loader = server_->GetLoader()) loader->ActivateAll();
    server_->Update(rec);
    lockStep_->ServerFlush();
    serverTimeMs_ += tickMs_;
    stopwatch.Update();
    // Both conditions must hold, so a spent budget alone does not stop the server from keeping up.
    // A game span of 32 ms gives limit 3, and up to five ready ticks run before the budget can end
    // the loop.
    if (stopwatch.GetTotalUs() > serverTimeBudgetUs_ && j > limit) break;
  }
}

}  // namespace KENGINE
