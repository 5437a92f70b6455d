/*
 * Turns a nanosecond source into running totals and steps, with a smoothing filter for frame
 * times, a time budget and local calendar time on top. A Timer reads its source only in Reset and
 * Update, so its totals stand still between updates; the filter and the budget each update their
 * timer before reading it. The default source is looked up when a Timer is built or given a null
 * source, so replacing it later leaves existing timers alone.
 */
#include "kcore/time/Timer.h"

#include <time.h>

#include <atomic>
#include <mutex>

#include "platform/system/Time.h"

namespace KCORE {

namespace {

class SystemTimeSource final : public TimeSource {
 public:
  uint64_t GetNanoseconds() override { return PLATFORM::GetMonotonicNs(); }
};

}  // namespace

TimeSource* GetSystemTimeSource() {
  static SystemTimeSource source;
  return &source;
}

namespace {
std::atomic<TimeSource*> g_defaultSource{nullptr};
}  // namespace

void SetDefaultTimeSource(TimeSource* source) { g_defaultSource.store(source); }

TimeSource* GetDefaultTimeSource() {
  TimeSource* source = g_defaultSource.load();
  return source ? source : GetSystemTimeSource();
}

// ---- Timer

Timer::Timer(TimeSource* source) : source_(source ? source : GetDefaultTimeSource()) { Reset(); }

void Timer::SetTimeSource(TimeSource* source) {
  source_ = source ? source : GetDefaultTimeSource();
}

void Timer::Reset() {
  lastCounterNs_ = source_->GetNanoseconds();
  remainderNs_ = 0;
  totalUs_ = 0;
  deltaUs_ = 0;
  totalMs_ = 0;
  deltaMs_ = 0;
  deltaSeconds_ = 0.0f;
}

void Timer::Update() {
  const uint64_t now = source_->GetNanoseconds();
  // A source that steps back gives a step of 0, and the old reading is kept, so time resumes only
  // once the source has passed it.
  const uint64_t stepNs = now > lastCounterNs_ ? now - lastCounterNs_ : 0;
  if (now > lastCounterNs_) lastCounterNs_ = now;
  // Nanoseconds below a microsecond are carried over: two steps of 1500 give 1 with 500 left, then
  // 2 with 0 left, 3 in total.
  remainderNs_ += stepNs;
  deltaUs_ = remainderNs_ / 1000u;
  remainderNs_ %= 1000u;
  totalUs_ += deltaUs_;
  // Milliseconds follow the microsecond total so that their steps add up too.
  const uint32_t totalMs = static_cast<uint32_t>(totalUs_ / 1000u);
  // Unsigned subtraction, so the step stays right when the 32-bit total wraps to 0.
  deltaMs_ = totalMs - totalMs_;
  totalMs_ = totalMs;
  deltaSeconds_ = static_cast<float>(static_cast<double>(deltaUs_) * 1e-6);
}

// Sets both totals, because Update derives milliseconds from microseconds: after SetTime(5000), a
// step of 2 ms gives 5002 and a delta of 2, not a jump.
void Timer::SetTime(uint32_t milliseconds) {
  totalMs_ = milliseconds;
  totalUs_ = static_cast<uint64_t>(milliseconds) * 1000u;
}

uint32_t GetTimerTicks() {
  // 49,875,000 per second = 399 per 8,000 nanoseconds.
  const unsigned __int128 ns = PLATFORM::GetMonotonicNs();
  // One millisecond gives 1,000,000 * 399 / 8000 = 49,875. The product would outgrow 64 bits after
  // about 535 days, hence the wide type; the result wraps about every 86 seconds.
  return static_cast<uint32_t>(ns * 399u / 8000u);
}

// ---- Local time

namespace {
std::mutex g_lastLocalMutex;
LocalDateTime g_lastLocal{};
}  // namespace

void GetLocalDateTime(LocalDateTime* out) {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  tm local;
  localtime_r(&now.tv_sec, &local);
  LocalDateTime result;
  result.year = static_cast<uint32_t>(local.tm_year + 1900);
  result.month = static_cast<uint32_t>(local.tm_mon + 1);
  result.day = static_cast<uint32_t>(local.tm_mday);
  result.hour = static_cast<uint32_t>(local.tm_hour);
  result.minute = static_cast<uint32_t>(local.tm_min);
  // A leap second shows as 60; keep the field within 0 to 59.
  result.second = static_cast<uint32_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
  result.millisecond = static_cast<uint32_t>(now.tv_nsec / 1000000);
  {
    std::lock_guard<std::mutex> lock(g_lastLocalMutex);
    // Stored even when out is null, so such a call just refreshes what GetLastLocalDateTime
    // returns.
    g_lastLocal = result;
  }
  if (out != nullptr) *out = result;
}

LocalDateTime GetLastLocalDateTime() {
  std::lock_guard<std::mutex> lock(g_lastLocalMutex);
  return g_lastLocal;
}

// ---- FrameTimeFilter

void FrameTimeFilter::Reset() {
  for (uint64_t& step : ring_) step = 0;
  ringSum_ = 0;
  ringNext_ = 0;
  ringCount_ = 0;
  carriedUs_ = 0;
  source_.Reset();
  lastTotalUs_ = source_.GetTotalUs();
}

uint64_t FrameTimeFilter::Update() {
  source_.Update();
  const uint64_t total = source_.GetTotalUs();
  // A source set back in time yields no step and is followed from there.
  const uint64_t step = total > lastTotalUs_ ? total - lastTotalUs_ : 0;
  lastTotalUs_ = total;

  ringSum_ -= ring_[ringNext_];
  ring_[ringNext_] = step;
  ringSum_ += step;
  ringNext_ = (ringNext_ + 1) % kRingSize;
  if (ringCount_ < kRingSize) ++ringCount_;

  // Holds time measured but not yet returned. With a ring of eight, seven steps of 16000 and one
  // of 24000 sum to 136000: 17000 is returned and 7000 carried. A next step of 16000 gives (136000
  // + 7000) / 8 = 17875, leaving 5125.
  carriedUs_ += static_cast<int64_t>(step);
  int64_t result;
  if (ringCount_ < kRingSize) {
    result = static_cast<int64_t>(step);
  } else {
    // The carried difference is handed out an eighth at a time; it also takes
    // up the remainders of the division.
    result = (static_cast<int64_t>(ringSum_) + carriedUs_ - static_cast<int64_t>(step)) /
             kRingSize;
    if (result < 0) result = 0;
  }
  carriedUs_ -= result;
  return static_cast<uint64_t>(result);
}

// ---- TimeBudget

TimeBudget::TimeBudget(uint32_t budgetMs, TimeSource* source) : budgetMs_(budgetMs), timer_(source) {}

uint32_t TimeBudget::Elapsed() {
  timer_.Update();
  return timer_.GetTotalMs();
}

uint32_t TimeBudget::Remaining() {
  const uint32_t elapsed = Elapsed();
  // Tested first because the subtraction is unsigned: 12 ms into a budget of 10 must give 0, not a
  // huge number.
  return elapsed >= budgetMs_ ? 0 : budgetMs_ - elapsed;
}

bool TimeBudget::IsUsedUp() { return Elapsed() >= budgetMs_; }

}  // namespace KCORE
