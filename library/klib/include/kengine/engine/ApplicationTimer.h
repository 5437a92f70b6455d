#pragma once
// The application's frame clock: smoothed frame times and the synchronised
// time the game engine follows.

#include "kcore/time/Timer.h"

#include <cstdint>

namespace KCORE {

class ApplicationTimer {
 public:
  virtual uint32_t GetSyncTimeMs() = 0;
  virtual uint32_t GetSyncBaseMs() = 0;
  virtual void StartSync() = 0;
  virtual void StopSync() = 0;
  virtual bool IsSynchronized() = 0;
  virtual ~ApplicationTimer() = default;
  // The time since the previous call, smoothed, in microseconds.
  virtual uint32_t GetFrameTimeUs() = 0;

  // The largest frame time the frame accepts (µs) and whether it clamps.
  virtual uint32_t GetMaxFrameTimeUs() const = 0;
  virtual bool IsNoClamp() const = 0;
};

// The default: the average of the last eight frame durations.
class FilteredApplicationTimer : public ApplicationTimer {
 public:
  explicit FilteredApplicationTimer(uint32_t maxFrameTimeUs = 100000, TimeSource* source = nullptr);

  uint32_t GetSyncTimeMs() override;
  uint32_t GetSyncBaseMs() override;
  void StartSync() override { synchronized_ = true; }
  void StopSync() override { synchronized_ = false; }
  bool IsSynchronized() override { return synchronized_; }
  uint32_t GetFrameTimeUs() override;
  uint32_t GetMaxFrameTimeUs() const override { return maxFrameTimeUs_; }
  bool IsNoClamp() const override { return noClamp_; }
  void SetNoClamp(bool noClamp) { noClamp_ = noClamp; }

 private:
  uint32_t maxFrameTimeUs_;
  bool noClamp_ = false;
  Timer timer_;
  FrameTimeFilter filter_;
  bool synchronized_ = false;
};

}  // namespace KCORE
