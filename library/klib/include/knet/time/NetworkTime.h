#pragma once
// Network time: every peer of a game runs on the host's clock. The time
// provider turns local time into network time by estimating the offset to the
// host's clock from timed request and reply pairs (round trips above the
// fastest fifth are not used; offsets are averaged over 11 replies before a
// correction; a drift rate follows the corrections). The host, and an
// offline game, is authoritative and keeps its own time. The application
// timer reads network time once the provider is synchronised, and with a
// group start time waits until every player has reported.

#include <cstdint>

#include "kcore/thread/Thread.h"
#include "kcore/time/Timer.h"
#include "kengine/engine/ApplicationTimer.h"
#include "knet/replication/ReplicatedObjectHandle.h"

namespace NETWORK {

class NetworkApplicationTimer;
class NetworkGroupTime;

class NetworkTimeProvider : public KCORE::ThreadSafeObject {
 public:
  static constexpr uint32_t kRoundTripSamples = 64;
  static constexpr uint32_t kMaxRoundTripMs = 2000;
  static constexpr int32_t kStableCorrectionMs = 50;
  static constexpr uint32_t kFilterSamples = 10;

  explicit NetworkTimeProvider(KCORE::Timer* localTimer);

  // Advances the time by the local timer's step and recomputes the drift.
  void Update();
  // Clears the synchronisation state; time, drift, rate and sync base stay.
  void ResetSync();
  // One reply of the host: the local time the request left (echoed), how
  // long the host held it, the host's network time.
  void OnTimeReply(uint32_t echoedSendMs, uint16_t holdMs, uint32_t hostTimeMs);
  // The same from a timing record (bytes 2-5 echoed time, 6-7 hold time,
  // 8-11 host time, little-endian). False for a record too short.
  bool OnTimeReplyRecord(const uint8_t* record, uint32_t size);

  // Time plus drift.
  uint32_t GetNetworkTimeMs();
  uint32_t GetLocalTimeMs() const { return localTimer_->GetTotalMs(); }
  // Local and network time at this moment: the last update's plus what the
  // timer's source ran since, without an update (the network buffer stamps
  // its datagrams with them on the communicator's thread, also while the
  // main thread is busy for seconds).
  uint32_t GetCurrentLocalTimeMs();
  uint32_t GetCurrentNetworkTimeMs();
  // A clock echo of the host (kind 14: bytes 2-5 this machine's send time
  // echoed, in the buffer's clock, 8-11 the host's network time when the
  // datagram arrived; 6-7, the low bits of the host's clock, tell nothing
  // here); `bufferNowMs` is the buffer's clock now. The echo waits at the
  // host for its next datagram (up to a tenth of a second while nothing else
  // goes), which counts as round trip: the fastest fifth of the replies pass
  // the threshold, and the time is off by half their wait at the most.
  // Ignored by an authoritative provider. False for a record too short or a
  // round trip beyond kMaxRoundTripMs.
  bool OnHostClockEcho(const uint8_t* echo, uint32_t size, uint32_t bufferNowMs);
  // Sets the network time (an authoritative peer's clock, tests).
  void SetTimeMs(uint32_t ms);

  bool IsSynchronised() const { return synchronised_; }
  bool IsAuthoritative() const { return authoritative_; }
  void SetAuthoritative(bool authoritative) { authoritative_ = authoritative; }
  bool GetUseGroupTime() const { return useGroupTime_; }
  void SetUseGroupTime(bool use) { useGroupTime_ = use; }
  // The session's group-time object, held by a weak handle: it resolves to
  // null once the object is gone. The peer id marks this peer's players.
  void SetGroupTime(NetworkGroupTime* group, int32_t localPeerId);
  NetworkGroupTime* GetGroupTime();
  int32_t GetGroupLocalPeer() const { return groupLocalPeer_; }
  // The application timer this provider belongs to, or null for one of its
  // own: the session starts that timer's group wait with its game.
  NetworkApplicationTimer* GetApplicationTimer() const { return appTimer_; }

  int32_t GetRoundTripThreshold() const { return threshold_; }
  uint32_t GetRoundTripCount() const { return sampleCount_; }
  int32_t GetLastCorrection() const { return lastCorrection_; }
  float GetRate() const { return rate_; }
  int64_t GetSubMillisecondUs() const { return subMs_; }
  uint32_t GetTimeWithoutDrift() const { return time_; }
  int32_t GetDrift() const { return drift_; }
  uint32_t GetSyncBase() const { return syncBase_; }
  bool HasFirstSample() const { return firstSample_; }

 private:
  struct OffsetFilter {
    int32_t samples[kFilterSamples] = {};
    int32_t sum = 0;
    int32_t remainder = 0;
    uint32_t next = 0;
    int32_t average = 0;
    float slope = 0.0f;
    uint32_t count = 0;
    void Add(int32_t x);
    void Clear() { *this = OffsetFilter(); }
  };

  // Milliseconds the timer's source ran since the last update.
  uint32_t PendingMs();

  KCORE::Timer* localTimer_;
  // The timer's source at the last update.
  uint64_t updatedNs_ = 0;
  // The last current times handed out: they never run backwards.
  uint32_t lastCurrentLocalMs_ = 0;
  uint32_t lastCurrentNetworkMs_ = 0;
  uint32_t time_ = 0;
  int64_t subMs_ = 0;
  bool synchronised_ = false;
  bool firstSample_ = false;
  uint32_t sampleCount_ = 0;
  uint32_t ring_[kRoundTripSamples] = {};
  uint32_t readPosition_ = 0;
  uint32_t writeCounter_ = 0;
  OffsetFilter filter_;
  uint32_t countdown_ = 0;
  int32_t threshold_ = -1;
  uint32_t stableCount_ = 0;
  uint32_t syncBase_ = 0;
  int32_t drift_ = 0;
  float rate_ = 0.0f;
  int32_t lastCorrection_ = 0;
  bool authoritative_ = true;
  bool useGroupTime_ = false;
  WeakReplicatedObjectHandle groupTime_;
  int32_t groupLocalPeer_ = -1;
  friend class NetworkApplicationTimer;
  NetworkApplicationTimer* appTimer_ = nullptr;
};

// A clock that reads the provider's network time (or the local timer) and
// never runs backwards.
class NetworkTime : public KCORE::Timer {
 public:
  explicit NetworkTime(NetworkTimeProvider* provider, KCORE::Timer* localTimer);
  void Update() override;
  void Reset() override;
  void SetTime(uint32_t milliseconds) override;
  uint32_t GetTotalMs() const override { return totalMs_ - baseMs_; }
  uint64_t GetTotalUs() const override { return totalUs_ - baseUs_; }

  bool UsesProvider() const { return useProvider_; }
  void SetUseProvider(bool use) { useProvider_ = use; }
  uint32_t GetLastNetworkTimeMs() const { return lastNetworkMs_; }
  // The raw total (not less the base) in microseconds.
  uint64_t GetRawTotalUs() const { return totalUs_; }
  void SetRawTotalUs(uint64_t us) {
    totalUs_ = us;
    totalMs_ = uint32_t(us / 1000);
  }

 private:
  uint64_t baseUs_ = 0;
  uint32_t baseMs_ = 0;
  bool useProvider_ = false;
  uint32_t lastNetworkMs_ = 0;
  NetworkTimeProvider* provider_;
  KCORE::Timer* localTimer_;
};

// The application's frame timer over network time. States: 0 local (not
// started), 1 starting (waiting for synchronisation), 2 waiting for the
// group start time, 4 running.
class NetworkApplicationTimer : public KCORE::ApplicationTimer {
 public:
  enum State : uint32_t { kLocal = 0, kStarting = 1, kWaitingForGroup = 2, kRunning = 4 };

  explicit NetworkApplicationTimer(uint32_t frameLimitMs = 100, KCORE::TimeSource* source = nullptr);
  ~NetworkApplicationTimer() override;

  uint32_t GetTimeMs() const { return lastNetworkMs_; }
  uint32_t GetStartTimeMs();
  void Start() { state_ = kStarting; }
  void Stop();
  bool IsRunning() const { return state_ == kRunning; }
  // One frame: returns the filtered step in microseconds.
  uint64_t Update();
  // The start steps of a frame alone (waiting for synchronisation, then for
  // the group start; the report of this peer's players on the way), without
  // the frame step. A timer that is not the engine's frame clock is taken
  // through its start this way, by the session that started it.
  void StepStart();
  State GetState() const { return State(state_); }

  NetworkTimeProvider& GetProvider() { return provider_; }
  NetworkTime& GetClock() { return clock_; }
  KCORE::Timer& GetLocalTimer() { return local_; }
  // A 32-bit handle naming this timer for as long as it lives, for a
  // setting that holds a number rather than an address.
  uint32_t GetHandle() const { return handle_; }
  static NetworkApplicationTimer* FromHandle(uint32_t handle);

  // The engine's frame clock interface.
  uint32_t GetSyncTimeMs() override { return GetTimeMs(); }
  uint32_t GetSyncBaseMs() override { return GetStartTimeMs(); }
  void StartSync() override { Start(); }
  void StopSync() override { Stop(); }
  bool IsSynchronized() override { return IsRunning(); }
  uint32_t GetFrameTimeUs() override { return uint32_t(Update()); }
  uint32_t GetMaxFrameTimeUs() const override { return frameLimitUs_; }
  bool IsNoClamp() const override { return noLimit_; }
  void SetNoClamp(bool noClamp) { noLimit_ = noClamp; }

 private:
  uint32_t frameLimitUs_;
  bool noLimit_ = false;
  KCORE::Timer local_;
  NetworkTimeProvider provider_;
  NetworkTime clock_;
  KCORE::FrameTimeFilter filter_;
  uint32_t state_ = kLocal;
  uint32_t lastNetworkMs_ = 0;
  uint32_t handle_ = 0;
};

}  // namespace NETWORK
