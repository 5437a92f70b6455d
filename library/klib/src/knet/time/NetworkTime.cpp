/*
 * Estimates the host's time from timed replies and drives the application's clock with it.
 * NetworkTimeProvider advances its time by the local timer's steps and corrects it by the offsets
 * it measures. NetworkTime follows either that time or the local timer, and its Update never steps
 * back. NetworkApplicationTimer owns the local timer, provider and clock, and switches the clock
 * to network time once the provider is synchronised. The provider is its own lock, and its methods
 * call one another while holding it, so the lock has to be re-entrant.
 */
#include "knet/time/NetworkTime.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include "knet/message/MessageFrame.h"
#include "knet/replication/ReplicatedClasses.h"

namespace NETWORK {

// ------------------------------------------------------------- provider

NetworkTimeProvider::NetworkTimeProvider(KCORE::Timer* localTimer) : localTimer_(localTimer) {
  localTimer_->Update();
  updatedNs_ = localTimer_->GetTimeSource()->GetNanoseconds();
  syncBase_ = localTimer_->GetTotalMs();
}

void NetworkTimeProvider::Update() {
  KCORE::ScopedLock lock(*this);
  localTimer_->Update();
  updatedNs_ = localTimer_->GetTimeSource()->GetNanoseconds();
  time_ += localTimer_->GetDeltaMs();
  // What the whole milliseconds leave out of the step: 16700 us counted as 16 ms leave 700.
  subMs_ = int64_t(localTimer_->GetDeltaUs()) - 1000 * int64_t(localTimer_->GetDeltaMs());
  const uint32_t elapsed = localTimer_->GetTotalMs() - syncBase_;
  // Computed afresh from syncBase_ each time, so rounding errors do not add up. A rate of 0.001
  // after 2600 ms gives 2.6, rounded to 3.
  drift_ = int32_t(std::floor(float(elapsed) * rate_ + 0.5f));
}

void NetworkTimeProvider::ResetSync() {
  KCORE::ScopedLock lock(*this);
  countdown_ = 5;
  // No round trip is below 0, so -1 refuses all replies until a threshold exists. The first five
  // replies only count the countdown down to 0; the sixth computes the threshold.
  threshold_ = -1;
  sampleCount_ = 0;
  readPosition_ = 0;
  writeCounter_ = 0;
  filter_.Clear();
  stableCount_ = 0;
  synchronised_ = false;
  firstSample_ = false;
}

uint32_t NetworkTimeProvider::GetNetworkTimeMs() {
  KCORE::ScopedLock lock(*this);
  return time_ + uint32_t(drift_);
}

void NetworkTimeProvider::SetTimeMs(uint32_t ms) {
  KCORE::ScopedLock lock(*this);
  time_ = ms;
  drift_ = 0;
  rate_ = 0.0f;
  // Restarts the drift from here and makes OnTimeReply refuse replies to requests sent before the
  // change.
  syncBase_ = localTimer_->GetTotalMs();
}

void NetworkTimeProvider::SetGroupTime(NetworkGroupTime* group, int32_t localPeerId) {
  KCORE::ScopedLock lock(*this);
  groupTime_ = WeakReplicatedObjectHandle(group);
  groupLocalPeer_ = localPeerId;
}

NetworkGroupTime* NetworkTimeProvider::GetGroupTime() {
  KCORE::ScopedLock lock(*this);
  return groupTime_.ResolveAs<NetworkGroupTime>();
}

// Keeps a running sum in which the new sample replaces the oldest. The remainder of the division
// is carried into the next average instead of being lost: if there were 8 samples, a sum of 20
// would give 2 and leave 4, and the same sum again would give 24 / 8 = 3.
void NetworkTimeProvider::OffsetFilter::Add(int32_t x) {
  sum = sum - samples[next] + x;
  samples[next] = x;
  const uint32_t index = next;
  next = (next + 1) % kFilterSamples;
  const int32_t t = remainder + sum;
  average = t / int32_t(kFilterSamples);
  remainder = t % int32_t(kFilterSamples);
  ++count;
  if (count > 1) {
    const int32_t d = x - samples[(index + kFilterSamples - 1) % kFilterSamples];
    // While the window fills, a tenth of each difference is added up; after that the slope is a
    // moving average. From 0, differences of 10 and 20 give 3; a difference of 10 with a full
    // window then gives 2.7 + 1 = 3.7.
    slope = count > kFilterSamples ? slope * 0.9f + float(d) * 0.1f : slope + float(d) * 0.1f;
  }
}

// Whole milliseconds since the last Update: 2900000 ns give 2. The caller holds the lock, under
// which updatedNs_ is written.
uint32_t NetworkTimeProvider::PendingMs() {
  const uint64_t now = localTimer_->GetTimeSource()->GetNanoseconds();
  return now > updatedNs_ ? uint32_t((now - updatedNs_) / 1000000u) : 0u;
}

namespace {

// The readers of the current time take differences of it as unsigned
// steps: a reading a millisecond behind the last one (the update's rounding,
// a correction) would be a step of four billion. It holds still instead.
uint32_t NotBefore(uint32_t value, uint32_t* last) {
  // The signed difference also works when the 32-bit time wraps: from 0xFFFFFFFF to 1 is a step of
  // 2, so the value advances.
  if (int32_t(value - *last) > 0) *last = value;
  return *last;
}

}  // namespace

uint32_t NetworkTimeProvider::GetCurrentLocalTimeMs() {
  KCORE::ScopedLock lock(*this);
  return NotBefore(localTimer_->GetTotalMs() + PendingMs(), &lastCurrentLocalMs_);
}

uint32_t NetworkTimeProvider::GetCurrentNetworkTimeMs() {
  KCORE::ScopedLock lock(*this);
  return NotBefore(time_ + uint32_t(drift_) + PendingMs(), &lastCurrentNetworkMs_);
}

bool NetworkTimeProvider::OnHostClockEcho(const uint8_t* echo, uint32_t size, uint32_t bufferNowMs) {
  if (!echo || size < 12) return false;
  KCORE::ScopedLock lock(*this);
  // An authoritative provider accepts the echo but leaves its own time alone.
  if (authoritative_) return true;
  // Both times come from the buffer's clock, which need not agree with localTimer_; only their
  // difference is carried over. An elapsed time of 40 at local time 10000 becomes a request sent
  // at 9960.
  const uint32_t elapsed = bufferNowMs - ReadU32LE(echo + 2);
  if (elapsed > kMaxRoundTripMs) return false;
  // The reply is taken as a request sent that long before now on this
  // provider's clock.
  Update();
  OnTimeReply(localTimer_->GetTotalMs() - elapsed, 0, ReadU32LE(echo + 8));
  return true;
}

bool NetworkTimeProvider::OnTimeReplyRecord(const uint8_t* record, uint32_t size) {
  if (!record || size < 12) return false;
  OnTimeReply(ReadU32LE(record + 2), ReadU16LE(record + 6), ReadU32LE(record + 8));
  return true;
}

void NetworkTimeProvider::OnTimeReply(uint32_t echoedSendMs, uint16_t holdMs, uint32_t hostTimeMs) {
  KCORE::ScopedLock lock(*this);
  Update();
  const uint32_t now = localTimer_->GetTotalMs();
  const uint32_t roundTrip = now - echoedSendMs - holdMs;
  if (roundTrip > kMaxRoundTripMs) return;  // negative ones included

  // In a full ring the write below lands on the oldest sample, so the read position moves past it.
  if (sampleCount_ == kRoundTripSamples) {
    readPosition_ = (readPosition_ + 1) % kRoundTripSamples;
  } else {
    ++sampleCount_;
  }
  ring_[writeCounter_ % kRoundTripSamples] = roundTrip;
  ++writeCounter_;

  if (countdown_ == 0) {
    // The threshold is the k-th smallest round trip, with k about a fifth of the samples: twelve
    // would give k = 2. Only replies at least that quick are used, because half of a short round
    // trip leaves little room for error. k must be at least 1 for the index k - 1.
    uint32_t k = uint32_t(float(sampleCount_) * 0.19999999f);
    if (k == 0) k = 1;
    int32_t samples[kRoundTripSamples];
    for (uint32_t i = 0; i < sampleCount_; ++i) samples[i] = int32_t(ring_[(readPosition_ + i) % kRoundTripSamples]);
    std::nth_element(samples, samples + (k - 1), samples + sampleCount_);
    threshold_ = samples[k - 1];
    countdown_ = 5;
  } else {
    --countdown_;
  }

  // Replies to requests sent before the last correction are not used.
  if (int32_t(roundTrip) > threshold_ || !(echoedSendMs > syncBase_)) return;

  // The host's time is taken to be half a round trip old on arrival. With a round trip of 40, no
  // hold, a host time of 5000 and 4990 here, the offset is 20 + 10 = 30, which brings this clock
  // to 5020.
  const uint32_t before = time_ + uint32_t(drift_);
  const int32_t offset = int32_t(roundTrip) / 2 + int32_t(hostTimeMs + holdMs - before);
  // The first usable offset may be huge and is applied at once. Kept out of the filter, it cannot
  // distort the average of the small ones that follow.
  if (!firstSample_) {
    time_ += uint32_t(offset);
    firstSample_ = true;
  } else {
    filter_.Add(offset);
  }
  // Until more than kFilterSamples offsets are in, there is no correction.
  int32_t correction = filter_.count > kFilterSamples ? filter_.average : 0;
  stableCount_ = std::abs(correction) < kStableCorrectionMs ? stableCount_ + 1 : 0;
  if (correction != 0) {
    const uint32_t since = now - syncBase_;
    // The slope is the change per sample, so times count - 1 it is the offset gathered since the
    // last correction, and divided by the time it is a rate. Eleven samples with slope 0.5 over
    // 5000 ms give 10 * 0.5 / 5000 = 0.001.
    float adjustment = since ? float(filter_.count - 1) * filter_.slope / float(since) : 0.0f;
    adjustment = std::clamp(adjustment, -1.0f, 1.0f);
    rate_ += adjustment;
    drift_ = 0;
    // Limits the jump of a clock already in use. stableCount_ was set from the unlimited value, so
    // a large correction still ends the synchronised state below.
    if (synchronised_) correction = std::clamp(correction, -kStableCorrectionMs, kStableCorrectionMs);
    // The old drift is contained in before, so clearing drift_ moves the time by the correction
    // alone. The filter is emptied because its offsets were measured against the old time.
    time_ = before + uint32_t(correction);
    filter_.Clear();
    syncBase_ = now;
    lastCorrection_ = correction;
  }
  // Takes 21 usable replies in a row with a small correction; one large correction starts the
  // count again.
  synchronised_ = stableCount_ > 20;
}

// ----------------------------------------------------------------- clock

NetworkTime::NetworkTime(NetworkTimeProvider* provider, KCORE::Timer* localTimer)
    : KCORE::Timer(localTimer->GetTimeSource()), provider_(provider), localTimer_(localTimer) {}

void NetworkTime::Update() {
  uint64_t step = 0;
  {
    KCORE::ScopedLock lock(*provider_);
    provider_->Update();
    const uint32_t network = provider_->GetNetworkTimeMs();
    if (useProvider_) {
      const int64_t now = int64_t(network) * 1000 + provider_->GetSubMillisecondUs();
      // When the source lies behind the clock, the step is 0 and the clock waits until the source
      // has caught up.
      step = now > int64_t(totalUs_) ? uint64_t(now) - totalUs_ : 0;
    } else {
      const uint64_t now = localTimer_->GetTotalUs();
      step = now > totalUs_ ? now - totalUs_ : 0;
    }
    lastNetworkMs_ = network;
  }
  totalUs_ += step;
  totalMs_ = uint32_t(totalUs_ / 1000);
  deltaUs_ = step;
  deltaMs_ = uint32_t(step / 1000);
  deltaSeconds_ = float(step) * 0.000001f;
}

// Adopts the present time of the chosen source, forwards or backwards, and reports no step for it.
void NetworkTime::Reset() {
  {
    KCORE::ScopedLock lock(*provider_);
    provider_->Update();
    if (useProvider_) {
      baseMs_ = provider_->GetNetworkTimeMs();
      const int64_t us = int64_t(baseMs_) * 1000 + provider_->GetSubMillisecondUs();
      baseUs_ = us > 0 ? uint64_t(us) : 0;
    } else {
      baseMs_ = localTimer_->GetTotalMs();
      baseUs_ = localTimer_->GetTotalUs();
    }
    totalUs_ = baseUs_;
    totalMs_ = baseMs_;
  }
  deltaUs_ = 0;
  deltaMs_ = 0;
  deltaSeconds_ = 0.0f;
}

void NetworkTime::SetTime(uint32_t milliseconds) {
  // Counts from the base taken by the last Reset: with a base of 2000000 us, 500 ms give a total
  // of 2500 ms.
  totalUs_ = uint64_t(milliseconds) * 1000 + baseUs_;
  totalMs_ = uint32_t(totalUs_ / 1000);
}

// ---------------------------------------------------- application timer

namespace {

struct TimerHandles {
  std::mutex lock;
  uint32_t next = 1;
  std::unordered_map<uint32_t, NetworkApplicationTimer*> timers;
};

TimerHandles& Handles() {
  // Never deleted, so that timers destroyed at program exit still find the table and its lock.
  static TimerHandles* handles = new TimerHandles;
  return *handles;
}

}  // namespace

NetworkApplicationTimer::NetworkApplicationTimer(uint32_t frameLimitMs, KCORE::TimeSource* source)
    : frameLimitUs_(frameLimitMs * 1000),
      local_(source),
      provider_(&local_),
      clock_(&provider_, &local_),
      filter_(clock_) {
  provider_.appTimer_ = this;
  clock_.Reset();
  TimerHandles& handles = Handles();
  std::lock_guard<std::mutex> lock(handles.lock);
  handle_ = handles.next++;
  // Handles start at 1 and skip 0 when the counter wraps, so 0 never names a timer.
  if (handles.next == 0) handles.next = 1;
  handles.timers[handle_] = this;
}

NetworkApplicationTimer::~NetworkApplicationTimer() {
  TimerHandles& handles = Handles();
  std::lock_guard<std::mutex> lock(handles.lock);
  handles.timers.erase(handle_);
}

// The table's lock is released on return, so the caller has to see to it that the timer outlives
// the use of the pointer.
NetworkApplicationTimer* NetworkApplicationTimer::FromHandle(uint32_t handle) {
  TimerHandles& handles = Handles();
  std::lock_guard<std::mutex> lock(handles.lock);
  auto it = handles.timers.find(handle);
  return it == handles.timers.end() ? nullptr : it->second;
}

uint32_t NetworkApplicationTimer::GetStartTimeMs() {
  if (provider_.GetUseGroupTime()) {
    if (NetworkGroupTime* group = provider_.GetGroupTime()) return group->GetStartTime();
  }
  return GetTimeMs();
}

void NetworkApplicationTimer::Stop() {
  if (clock_.UsesProvider()) {
    clock_.SetUseProvider(false);
    provider_.Update();
    // Moves the clock to local time outright. Network time may be far ahead, and the clock would
    // otherwise stand still until local time reached it.
    clock_.SetRawTotalUs(local_.GetTotalUs());
  }
  filter_.Reset();
  state_ = kLocal;
}

// Moves the start forward by as much as this frame allows. An authoritative provider need not wait
// for synchronisation. Without group time the timer goes straight to running; with it, the
// player's time is reported to the group first and the group's start time awaited.
void NetworkApplicationTimer::StepStart() {
  if (state_ == kStarting) {
    const bool waiting = !provider_.IsAuthoritative() && !provider_.IsSynchronised();
    if (!waiting) {
      if (!provider_.IsAuthoritative() && !clock_.UsesProvider()) {
        provider_.Update();
        clock_.SetUseProvider(true);
        // The clock jumps to network time.
        clock_.SetRawTotalUs(uint64_t(provider_.GetNetworkTimeMs()) * 1000);
      }
      filter_.Reset();
      if (!provider_.GetUseGroupTime()) {
        state_ = kRunning;
      } else if (NetworkGroupTime* group = provider_.GetGroupTime()) {
        provider_.Update();
        group->SetPlayerTimes(provider_.GetNetworkTimeMs(), provider_.GetGroupLocalPeer());
        state_ = kWaitingForGroup;
      }
      // With group time but no group object yet: tried again next frame.
    }
  }
  // Not an else branch: a group whose start time is already set lets the timer run in the same
  // frame.
  if (state_ == kWaitingForGroup) {
    NetworkGroupTime* group = provider_.GetGroupTime();
    if (group && group->GetStartTime() != 0) state_ = kRunning;
  }
}

uint64_t NetworkApplicationTimer::Update() {
  // Comes first, so that a jump to network time is made before the filter takes this frame's step.
  StepStart();
  const uint64_t step = filter_.Update();
  lastNetworkMs_ = clock_.GetLastNetworkTimeMs();
  return step;
}

}  // namespace NETWORK
