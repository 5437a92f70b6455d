#pragma once
// The game engine: cuts elapsed time into fixed ticks on the real and game
// time lines, runs the client's hooks in a fixed order, runs the server's
// ticks and lends the rest of each frame's budget to the loading thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "kcore/thread/LoadingLocker.h"
#include "kcore/thread/Thread.h"
#include "kcore/time/Timer.h"
#include "kengine/sync/EngineLinks.h"
#include "kengine/engine/FrameRecord.h"
#include "kcore/time/Fraction.h"

namespace KCORE {
class PropertyPool;
}

namespace KENGINE {

class GameEngine;

// A loading locker over an engine; with no engine every operation does nothing.
class LoadingLocker final : public KCORE::LoadingLockerBase {
 public:
  explicit LoadingLocker(GameEngine* engine) : engine_(engine) {}
  void Lock(int line, const char* file) override;
  void Unlock(int line, const char* file) override;
  void Yield(int line, const char* file) override;
  void YieldNow(int line, const char* file) override;
  void Reserved(int, const char*, void*) override {}

 private:
  GameEngine* engine_;
};

struct GameEngineSettings {
  uint32_t tickMs = 16;
  uint32_t startDelayMs = 192;
  uint32_t serverTimeBudgetUs = 2000;
  uint32_t loadingBudgetMs = 23;
  // Source of the loading budget and the server stopwatch; null = default.
  KCORE::TimeSource* timeSource = nullptr;
};

class GameEngine {
 public:
  // Hand-over state flags.
  enum : uint32_t {
    kMainOwns = 1,
    kGivenBackNow = 4,
    kHandedOver = 8,
    kStopRequested = 16,
    kLoadingEnded = 32,
  };

  // Links the engine does not own; null ones are replaced by the engine's
  // own single-player defaults. Constructed on the main thread, which keeps
  // the engine's monitor for the engine's life.
  GameEngine(const GameEngineSettings& settings, EngineClientLink* client = nullptr,
             EngineServerLink* server = nullptr, LockStepLink* lockStep = nullptr);
  virtual ~GameEngine();
  GameEngine(const GameEngine&) = delete;
  GameEngine& operator=(const GameEngine&) = delete;

  // Once per frame on the main thread.
  void Update(uint32_t nowMs, uint32_t remainderUs);

  void SyncTime(uint32_t synchronizedMs, uint32_t referenceMs);
  void ClearTimeSync() { timeSyncValid_ = false; }
  void BeginSynchronization(uint32_t startDelayMs);
  bool IsSynchronized() const { return synchronized_; }
  bool IsWaitingForSynchronization() const { return waitingForSync_; }
  void ResetSynchronization();
  // Game time per real time; a negative or undefined scale is refused.
  bool SetTimeScale(const Fraction& scale);
  const Fraction& GetTimeScale() const { return timeScale_; }
  void SetPaused(bool paused) { paused_ = paused; }
  bool IsPaused() const { return paused_; }
  void SetDeviceInterface(DeviceInterface* device) { device_ = device; }
  // The clock the server loop's time budget is measured by (null: the
  // settings' source). A run on a fixed-step clock gives that clock: the
  // server ticks a frame runs then follow the ticks alone, never the
  // machine's speed, and so does what the client sees of the server.
  void SetServerTimeSource(KCORE::TimeSource* source) { serverTimeSource_ = source; }

  void Shutdown();

  // Loading hand-over (see the .cpp for the protocol).
  void LockForLoading(int line, const char* file);
  void UnlockForLoading(int line, const char* file);
  void YieldLoading(int line, const char* file);
  void YieldLoadingNow(int line, const char* file);
  void StopLoadingThread();
  bool IsMainThread() const { return std::this_thread::get_id() == mainThread_; }
  KCORE::LoadingLockerBase* GetLoadingLocker() { return locker_.get(); }
  // Listeners of the loading events run on the loading thread, in its window.
  std::function<void()> onLoadingStarted;
  std::function<void()> onLoadingFinished;

  // Read-outs.
  uint32_t GetTickMs() const { return tickMs_; }
  uint64_t GetRealTimeUs() const { return realTimeUs_; }
  uint64_t GetGameTimeBaseUs() const { return gameTimeBaseUs_; }
  const Fraction& GetGameTimeRemainder() const { return gameTimeRemainder_; }
  uint64_t GetGameTimeUs() const;
  uint32_t GetServerTimeMs() const { return serverTimeMs_; }
  uint32_t GetSynchronizedTimeMs() const { return synchronizedTimeMs_; }
  uint32_t GetReferenceTimeMs() const { return referenceTimeMs_; }
  bool IsTimeSyncValid() const { return timeSyncValid_; }
  int32_t GetLastLockStepFrameSent() const { return lastLockStepFrameSent_; }
  uint32_t GetHandOverState() const { return handOverState_; }
  const TickWindow& GetLastWindow() const { return lastWindow_; }
  EngineClientLink* GetClient() { return client_; }
  EngineServerLink* GetServer() { return server_; }
  LockStepLink* GetLockStepLink() const { return lockStep_; }
  uint32_t GetLoopBackWord(int i) const { return loopBack_[i]; }

  // Frame parts, public for the engine's own components and tests.
  TickWindow ComputeTickWindow(uint64_t realUs);
  void PreStep();

 private:
  void BeginFrame(FrameRecord& frame);
  void RunClientTicks(const TickWindow& window, const FrameRecord& frame);
  uint32_t PredictToTick(FrameRecord& record, uint32_t predictedUntil, bool first);
  void SendLockStepFrame(int32_t n);
  void RunServerTicks(uint32_t limit);
  void HandOverToLoading();
  // Nothing for the loading thread: no loader busy, no load pending, every
  // resource handler done, no other thread waiting for a window.
  bool IsLoadingIdle() const;
  void ReleaseLoadingLock(bool forced);
  void TakeLoadingResources();
  void GiveBackLoadingResources();
  static void LoadingThreadMain(void* engine, void* argument);
  void LoadingMain();

  DeviceInterface* device_ = nullptr;
  EngineClientLink* client_;
  EngineServerLink* server_;
  LockStepLink* lockStep_;
  uint32_t loopBack_[5] = {0, 0, 0, 0, 0};
  uint32_t tickMs_;
  uint64_t realTimeUs_ = 0;
  Fraction gameTimeRemainder_;
  uint64_t gameTimeBaseUs_ = 0;
  uint32_t serverTimeMs_ = 0;
  bool synchronized_ = false;
  bool waitingForSync_ = false;
  bool paused_ = false;
  uint32_t synchronizedTimeMs_ = 0;
  bool timeSyncValid_ = false;
  uint32_t referenceTimeMs_ = 0;
  uint32_t startDelayMs_;
  Fraction timeScale_{1, 1};
  int32_t lastLockStepFrameSent_ = -1;
  uint32_t serverTimeBudgetUs_;
  KCORE::TimeSource* timeSource_;
  KCORE::TimeSource* serverTimeSource_ = nullptr;
  TickWindow lastWindow_;

  // Loading.
  std::unique_ptr<KCORE::WorkerThread> loadingThread_;
  KCORE::ThreadSafeObject monitor_;
  KCORE::Condition loadingMayRun_{monitor_};
  KCORE::Condition mainMayRun_{monitor_};
  uint32_t handOverState_ = kMainOwns;
  bool loadingPending_ = false;
  // Threads waiting in LockForLoading for a window: an idle frame still hands
  // over while any waits.
  std::atomic<int> windowWaiters_{0};
  LoaderLink* currentLoader_ = nullptr;
  KCORE::TimeBudget loadingBudget_;
  KCORE::PropertyPool* savedLoadingPool_ = nullptr;
  std::unique_ptr<LoadingLocker> locker_;
  bool shutDown_ = false;
  std::thread::id mainThread_;

  std::unique_ptr<EngineClientLink> ownClient_;
  std::unique_ptr<EngineServerLink> ownServer_;
  std::unique_ptr<LockStepLink> ownLockStep_;
};

}  // namespace KENGINE
