#pragma once
// High-resolution timers, frame-time smoothing and time budgets.

#include <cstdint>

namespace KCORE {

// Where timers read the time. The system source reads the monotonic clock;
// tests drive a ManualTimeSource instead of depending on the wall clock.
class TimeSource {
 public:
  virtual ~TimeSource() = default;
  virtual uint64_t GetNanoseconds() = 0;
};

TimeSource* GetSystemTimeSource();
// The source of timers constructed without one: the system source unless a
// test installs its own (null restores the system source). Timers keep the
// source they were built with.
void SetDefaultTimeSource(TimeSource* source);
TimeSource* GetDefaultTimeSource();

class ManualTimeSource : public TimeSource {
 public:
  uint64_t GetNanoseconds() override { return nanoseconds_; }
  void SetNanoseconds(uint64_t nanoseconds) { nanoseconds_ = nanoseconds; }
  void AdvanceNs(uint64_t nanoseconds) { nanoseconds_ += nanoseconds; }
  void AdvanceUs(uint64_t microseconds) { nanoseconds_ += microseconds * 1000u; }
  void AdvanceMs(uint64_t milliseconds) { nanoseconds_ += milliseconds * 1000000u; }

 private:
  uint64_t nanoseconds_ = 0;
};

// Accumulates the time between updates. Totals start at 0 on construction
// and on Reset; a source that goes backwards counts as no time passing.
class Timer {
 public:
  explicit Timer(TimeSource* source = nullptr);
  virtual ~Timer() = default;

  // Measures the step since the previous update (or reset) and adds it.
  virtual void Update();
  // Restarts from now; clears the totals and the last step.
  virtual void Reset();
  // Sets the total time; the next step is measured from the last reading.
  virtual void SetTime(uint32_t milliseconds);
  virtual uint32_t GetTotalMs() const { return totalMs_; }
  virtual uint64_t GetTotalUs() const { return totalUs_; }
  virtual float GetDeltaSeconds() const { return deltaSeconds_; }
  virtual uint32_t GetDeltaMs() const { return deltaMs_; }
  virtual uint64_t GetDeltaUs() const { return deltaUs_; }

  void Start() { Reset(); }
  uint32_t GetMilliseconds32() const { return GetTotalMs(); }
  uint32_t GetElapsedMs() const { return GetTotalMs(); }
  uint64_t GetTimeUs() const { return GetTotalUs(); }

  // Null selects the default source. Takes effect from the next reset.
  void SetTimeSource(TimeSource* source);
  TimeSource* GetTimeSource() const { return source_; }

 protected:
  TimeSource* source_;
  uint64_t lastCounterNs_ = 0;
  uint64_t remainderNs_ = 0;  // below one microsecond, carried to the next step
  uint64_t totalUs_ = 0;
  uint64_t deltaUs_ = 0;
  uint32_t totalMs_ = 0;
  uint32_t deltaMs_ = 0;
  float deltaSeconds_ = 0.0f;
};

// The monotonic counter in units of 1/49,875,000 second, low 32 bits.
uint32_t GetTimerTicks();

// The local wall-clock time, as seven fields.
struct LocalDateTime {
  uint32_t year;
  uint32_t month;  // 1 to 12
  uint32_t day;    // 1 to 31
  uint32_t hour;
  uint32_t minute;
  uint32_t second;
  uint32_t millisecond;
};
// Reads the local time; a copy of the latest reading is kept for
// GetLastLocalDateTime (zero before the first).
void GetLocalDateTime(LocalDateTime* out);
LocalDateTime GetLastLocalDateTime();

// Smooths frame times: the average of the last 8 steps once 8 are known,
// the steps themselves before. What the average holds back or hands out
// early is carried into the following frames, so the returned times add up
// to the measured ones instead of drifting from them.
class FrameTimeFilter {
 public:
  static constexpr int kRingSize = 8;

  explicit FrameTimeFilter(Timer& source) : source_(source) {}

  // Clears the ring and the sums and resets the source timer.
  void Reset();
  // Updates the source and returns the smoothed step in microseconds.
  uint64_t Update();

  // Measured minus returned time so far (µs); stays small.
  int64_t GetCarriedUs() const { return carriedUs_; }

 private:
  Timer& source_;
  uint64_t ring_[kRingSize] = {};
  uint64_t ringSum_ = 0;
  int ringNext_ = 0;
  int ringCount_ = 0;
  uint64_t lastTotalUs_ = 0;
  int64_t carriedUs_ = 0;
};

// A time allowance in milliseconds measured from construction or Restart.
class TimeBudget {
 public:
  explicit TimeBudget(uint32_t budgetMs, TimeSource* source = nullptr);

  void Restart() { timer_.Reset(); }
  // The budget minus the elapsed milliseconds, or 0 once used up.
  uint32_t Remaining();
  bool IsUsedUp();
  uint32_t GetBudget() const { return budgetMs_; }
  void SetBudget(uint32_t budgetMs) { budgetMs_ = budgetMs; }

 private:
  uint32_t Elapsed();
  uint32_t budgetMs_;
  Timer timer_;
};

}  // namespace KCORE
