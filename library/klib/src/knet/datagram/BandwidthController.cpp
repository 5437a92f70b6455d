#include "knet/datagram/BandwidthController.h"

#include <algorithm>
#include <cstdlib>

namespace NETWORK {

void DelayTracker::OnReceive(uint32_t now, uint32_t remote12, uint32_t wireBytes) {
  // Both 12-bit clocks only move forward.
  auto extend = [](uint32_t& clock, uint32_t low) {
    low &= 0xFFF;
    if (low < (clock & 0xFFF)) clock += 0x1000;
    clock = (clock & ~0xFFFu) | low;
  };
  extend(remoteTime_, remote12);
  extend(localTime_, now);
  const int32_t delta = int32_t(localTime_ - remoteTime_);
  if (minDelta_ != kNoMinimum) excess_ = delta - minDelta_;
  if (delta < count_ / 2 + minDelta_) {
    minDelta_ = delta;
    sizeAtMin_ = wireBytes;
    count_ = 0;
    excess_ = 0;
  } else {
    ++count_;
    if (count_ > 20) count_ += 4;
  }
  const int32_t d = int32_t(wireBytes) - int32_t(sizeAtMin_);
  if (excess_ == 2 && d > 0) {
    if (secondsPerByte_ > 1.0f) {
      secondsPerByte_ = 0.002f / float(d);
    } else {
      secondsPerByte_ = secondsPerByte_ * 0.9f * 1.1f;
    }
  }
}

int32_t DelayTracker::EchoValue() const {
  int32_t echo = excess_;
  if (secondsPerByte_ < 1.0f) {
    const int32_t c = int32_t(float(sizeAtMin_) * 1000.0f * secondsPerByte_);
    if (c < 30) echo += c;
  }
  // The header holds a signed 12-bit echo: a queue of more than two seconds
  // must read as the largest delay, not wrap round to a negative one that
  // tells the sender to speed up.
  return std::clamp(echo, -kMaxEcho - 1, kMaxEcho);
}

void DelayTracker::Reset() { *this = DelayTracker(); }

void BandwidthController::Refill(uint32_t now) {
  rate_ = std::max(rate_, Floor());
  if (lastRefill_ < 0) {
    lastRefill_ = now;
    return;
  }
  const int64_t add = int64_t(float(now - uint32_t(lastRefill_)) * rate_ * 0.001f);
  tokens = int32_t(std::min<int64_t>(int64_t(tokens) + add, kMaxTokens));
  lastRefill_ = now;
}

bool BandwidthController::Congested() const {
  if (positiveCount_ == 2 && positive_[0] && positive_[1]) return true;
  float trend = 0.0f;
  if (recentCount_ == 2) {
    const int16_t newest = slopeHistory_[(slopeWrite_ + 2) % 3];
    const int16_t oldest = slopeCount_ < 3 ? slopeHistory_[0] : slopeHistory_[slopeWrite_];
    const int32_t sum = std::abs(int32_t(recent_[0])) + std::abs(int32_t(recent_[1]));
    const float difference = float(int32_t(newest) - int32_t(oldest));
    trend = sum == 0 ? difference : difference / float(sum);
  }
  return trend > 0.4f;
}

void BandwidthController::OnDatagram(int32_t rtt, uint32_t now, int32_t echo) {
  Refill(now);
  echo_ = echo;
  rtt = std::min(rtt, 1000);
  if (rtt < 0) rtt = 0;
  if (smoothedRtt_ == 0) {
    smoothedRtt_ = uint32_t(rtt);
  } else {
    smoothedRtt_ = smoothedRtt_ - uint32_t(float(smoothedRtt_) * 0.1f) + uint32_t(float(rtt) * 0.1f);
  }
  if (lastEcho_ != INT32_MIN) {
    samples_[sampleCount_++] = echo - lastEcho_;
    if (sampleCount_ == 3) {
      int32_t s[3] = {samples_[0], samples_[1], samples_[2]};
      std::sort(s, s + 3);
      const int16_t m = int16_t(std::clamp(s[1], -32768, 32767));
      positive_[positiveWrite_] = m > 0;
      positiveWrite_ = (positiveWrite_ + 1) % 2;
      positiveCount_ = std::min(positiveCount_ + 1, 2u);
      recent_[recentWrite_] = m;
      recentWrite_ = (recentWrite_ + 1) % 2;
      recentCount_ = std::min(recentCount_ + 1, 2u);
      slopeHistory_[slopeWrite_] = m;
      slopeWrite_ = (slopeWrite_ + 1) % 3;
      slopeCount_ = std::min(slopeCount_ + 1, 3u);
      sampleCount_ = 0;
    }
  }
  lastEcho_ = echo;
  maxEcho_ = std::max(maxEcho_, echo);
  if (state_ == kProbing) {
    if (int32_t(now - deadline_) > 0 || echo > kDelayLimitMs) EndPeriod(now + smoothedRtt_);
  } else if (echo > kDelayLimitMs || lossSeen) {
    // Holding lasts a round trip like any period, and normally ends within
    // a few as the queue drains. A queue that outlasts four round trips
    // says the link is narrower than the rate reached: the next cut starts
    // from there, so the rate cannot stay above the link for good.
    if (int32_t(now - deadline_) > 0) {
      if (++holdingRounds_ >= kHoldingRoundsBeforeRecut) {
        savedRate_ = rate_;
        holdingRounds_ = 0;
      }
      deadline_ = now + smoothedRtt_;
    }
    Adjust();
    lossSeen = false;
  } else {
    EndPeriod(now + smoothedRtt_);
  }
}

void BandwidthController::EndPeriod(uint32_t nextDeadline) {
  if (maxEcho_ <= kDelayLimitMs && !lossSeen) {
    state_ = kProbing;
    savedRate_ = rate_;
  } else {
    if (state_ == kProbing) {
      savedRate_ = rate_;
      ceiling_ = 0.9f * ceiling_ + 0.1f * rate_;
    }
    state_ = kHolding;
  }
  Adjust();
  holdingRounds_ = 0;
  lossSeen = false;
  maxEcho_ = 0;
  startup = false;
  deadline_ = nextDeadline;
}

void BandwidthController::Adjust() {
  const bool congested = Congested();
  if (state_ == kProbing) {
    if (congested) {
      ceiling_ = 0.9f * ceiling_ + 0.1f * savedRate_;
      rate_ = 0.9f * savedRate_;
    } else {
      rate_ += 0.8f * ceiling_ <= rate_ ? 800.0f : 10240.0f;
      rate_ = std::min(rate_, kMaxRate);
      savedRate_ = rate_;
    }
  } else {
    // The cut is measured from the period's start rate each time: a long
    // queue answers every datagram with a high echo, and taking 10 % off
    // savedRate itself for each of them would compound far below the link.
    int32_t e = lastEcho_;
    float base = savedRate_;
    if (e > 150) {
      if (congested) base = savedRate_ * 0.9f;
      e = 150;
    }
    const float f = (1.0f - (float(e - 60) * (1.0f / 300.0f) + 0.2f)) * base;
    if (f < rate_) rate_ = f;
  }
  rate_ = std::max(rate_, Floor());
}

}  // namespace NETWORK
