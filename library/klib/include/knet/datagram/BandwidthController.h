#pragma once
// Delay-based pacing of a peer's datagrams. The receiver measures each fresh
// datagram's excess one-way delay (DelayTracker) and echoes it in its own
// datagrams; the sender feeds the echoes into its BandwidthController, which
// probes the rate upwards while the echoed delay stays low and cuts it when
// delay rises or a loss is reported, and hands out a token bucket of bits.

#include <cstdint>

namespace NETWORK {

class DelayTracker {
 public:
  static constexpr int32_t kNoMinimum = 4095;
  static constexpr int32_t kMaxEcho = 2047;

  void OnReceive(uint32_t now, uint32_t remoteSendTime12, uint32_t wireBytes);
  // Milliseconds, within the signed 12 bits the header carries.
  int32_t EchoValue() const;
  void Reset();

  int32_t GetMinDelta() const { return minDelta_; }
  int32_t GetExcess() const { return excess_; }
  uint32_t GetRemoteTime() const { return remoteTime_; }
  uint32_t GetLocalTime() const { return localTime_; }
  float GetSecondsPerByte() const { return secondsPerByte_; }

 private:
  int32_t minDelta_ = kNoMinimum;
  uint32_t sizeAtMin_ = 0;
  int32_t excess_ = 0;
  uint32_t remoteTime_ = 0;
  uint32_t localTime_ = 0;
  float secondsPerByte_ = 2.0f;
  int32_t count_ = 0;
};

class BandwidthController {
 public:
  static constexpr int32_t kMaxTokens = 16384;
  static constexpr float kMaxRate = 524288.0f;
  static constexpr float kStartRate = 12288.0f;
  static constexpr float kStartupFloor = 2048.0f;
  static constexpr int32_t kDelayLimitMs = 60;
  static constexpr uint32_t kHoldingRoundsBeforeRecut = 4;
  enum State : uint32_t { kProbing = 1, kHolding = 2 };

  void Refill(uint32_t now);
  void OnDatagram(int32_t rtt, uint32_t now, int32_t echo);
  void Reset() { *this = BandwidthController(); }
  // A pace the rate never falls below, whatever the delay and loss (0: the
  // start rate's floor alone): a stream that stalls without it (a lockstep
  // match's) asks for it.
  void SetMinimumRate(float rate) { minimumRate_ = rate < kMaxRate ? rate : kMaxRate; }
  float GetMinimumRate() const { return minimumRate_; }

  int32_t tokens = 0;
  bool lossSeen = false;
  bool startup = true;

  float GetRate() const { return rate_; }
  float GetCeiling() const { return ceiling_; }
  uint32_t GetState() const { return state_; }
  int32_t GetSmoothedRtt() const { return int32_t(smoothedRtt_); }
  // The newest pushed slope median, for tests.
  int16_t GetLastSlope() const { return slopeCount_ ? slopeHistory_[(slopeWrite_ + 2) % 3] : 0; }
  uint32_t GetSlopeCount() const { return slopeCount_; }
  void SetStateForTest(uint32_t state, float rate, float savedRate) {
    state_ = state;
    rate_ = rate;
    savedRate_ = savedRate;
  }

 private:
  float Floor() const {
    const float floor = startup ? kStartupFloor : kStartRate;
    return floor > minimumRate_ ? floor : minimumRate_;
  }
  bool Congested() const;
  void EndPeriod(uint32_t nextDeadline);
  void Adjust();

  bool positive_[2] = {false, false};
  uint32_t positiveCount_ = 0;
  uint32_t positiveWrite_ = 0;
  int16_t recent_[2] = {0, 0};
  uint32_t recentCount_ = 0;
  uint32_t recentWrite_ = 0;
  int16_t slopeHistory_[3] = {0, 0, 0};
  uint32_t slopeCount_ = 0;
  uint32_t slopeWrite_ = 0;
  int32_t samples_[3] = {0, 0, 0};
  uint32_t sampleCount_ = 0;
  int32_t lastEcho_ = INT32_MIN;
  uint32_t deadline_ = 0;
  uint32_t state_ = kProbing;
  int32_t maxEcho_ = 0;
  float rate_ = kStartRate;
  uint32_t smoothedRtt_ = 0;
  int32_t echo_ = 0;
  float savedRate_ = 0.0f;
  float ceiling_ = kMaxRate;
  int64_t lastRefill_ = -1;
  uint32_t holdingRounds_ = 0;  // round trips the current holding has lasted
  float minimumRate_ = 0.0f;
};

}  // namespace NETWORK
