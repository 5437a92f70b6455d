#pragma once
// The input reader samples the keyboard and the pads 60 times a second on
// a thread of its own, stamps every sample with its own clock and keeps the
// newest 16 of each kind. Each simulation tick then takes, per device, the
// two samples around the tick's time and uses the nearer one or a blend of
// both, so input follows the fixed tick instead of the uneven frame rate.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "kcore/thread/Thread.h"
#include "kcore/time/Timer.h"
#include "platform/input/DirectInput.h"
#include "platform/input/XInput.h"

namespace KENGINE {
struct FrameRecord;
}

namespace KCORE {

class DirectInputFront;

// A fixed ring of 16 records: pushing onto a full ring drops the oldest.
template <class T>
struct SampleRing {
  static constexpr uint32_t kSize = 16;
  uint32_t count = 0;
  T entries[kSize] = {};
  uint32_t head = 0;  // both only grow
  uint32_t tail = 0;

  void Push(const T& entry) {
    entries[tail % kSize] = entry;
    ++tail;
    if (count == kSize)
      ++head;
    else
      ++count;
  }
  // i = 0 is the oldest entry.
  const T& At(uint32_t i) const { return entries[(head + i) % kSize]; }
  const T& Newest() const { return entries[(tail - 1) % kSize]; }
};

struct KeyboardSample {
  uint32_t lead = 0;
  uint8_t state[256] = {};  // by scan code, bit 7 down
  uint32_t time = 0;
};

struct PadSample {
  PLATFORM::DIJOYSTATE2 states[2];
  uint32_t time = 0;
};

struct XInputSample {
  uint32_t result = PLATFORM::ERROR_DEVICE_NOT_CONNECTED;
  PLATFORM::XINPUT_STATE state;
  uint32_t time = 0;
};

// The two samples chosen for a tick and the factor between them.
struct SamplePair {
  uint32_t previous = 0;  // ring positions (0 = oldest)
  uint32_t next = 0;
  double factor = 0.0;
};

class InputReaderBase {
 public:
  static constexpr uint32_t kStackSize = 131072;

  explicit InputReaderBase(uint32_t rate, TimeSource* source = nullptr);
  virtual ~InputReaderBase();

  virtual bool Begin() = 0;
  virtual void Read(uint32_t time) = 0;

  void Start();
  // Stops and joins the thread; safe when never started.
  void Stop();
  // Sets the clock offset from the application's time (ms).
  void Sync(uint32_t time);
  uint32_t ToMainClock(uint32_t readerTime) const;
  ThreadSafeObject& GetLock() { return lock_; }
  uint32_t GetRate() const { return rate_; }
  // Sampling passes run by the thread so far; WaitForPasses blocks until
  // at least count have run (for tests and start-up checks).
  uint64_t GetPassCount() const;
  void WaitForPasses(uint64_t count) const;

  // The reader's schedule: after a pass that began at now, the next pass
  // is due at next + period; a reader more than 100 ms behind gives up
  // catching up. Returns the new next and the wait before it (ms).
  static void Schedule(uint32_t now, uint32_t period, uint32_t* next, uint32_t* waitMs);

  // The pair of a ring's samples for tick time t (application clock); false
  // when there is none. last is the kind's accepted time, updated on success.
  template <class T>
  bool ChoosePair(const SampleRing<T>& ring, uint32_t t, uint32_t* last, SamplePair* pair) const;

 protected:
  static uint32_t ThreadEntry(void* self);
  void Loop();

  ThreadSafeObject lock_;
  Thread* thread_ = nullptr;
  int64_t offset_ = 0;
  Timer clock_;
  uint32_t rate_;
  std::atomic<bool> stop_{false};
  mutable std::mutex passLock_;
  mutable std::condition_variable passed_;
  uint64_t passes_ = 0;
};

class InputReader : public InputReaderBase {
 public:
  explicit InputReader(TimeSource* source = nullptr);
  ~InputReader() override;

  bool Begin() override;
  void Read(uint32_t time) override;

  // The keyboard state of the tick in virtual-key order (sided SHIFT, CTRL
  // and ALT also set the generic key); false when no new sample fits.
  bool TakeKeyboardSample(const KENGINE::FrameRecord& frame, uint8_t out[256]);
  // The pad state of the tick; the current result and state stay when no
  // new sample fits.
  uint32_t TakeXInputSample(uint32_t pad, PLATFORM::XINPUT_STATE* out, const KENGINE::FrameRecord& frame);
  // Installs the DirectInput states of the tick in the device front; the
  // front keeps its state when no new sample fits.
  void TakePadSamples(const KENGINE::FrameRecord& frame);
  // Links the device front, which then polls under the reader's lock.
  void SetFront(DirectInputFront* front);

  // Blends two DirectInput states by f (buttons from the nearer one).
  static void BlendDirectInput(const PLATFORM::DIJOYSTATE2& p, const PLATFORM::DIJOYSTATE2& n, double f,
                               PLATFORM::DIJOYSTATE2* out);

  // Blends two pad states by f (buttons from the nearer one); fails with
  // "not connected" unless both results are success.
  static uint32_t BlendXInput(const XInputSample& p, const XInputSample& n, double f, PLATFORM::XINPUT_STATE* out);
  uint8_t ScanToVirtualKey(uint32_t scan) const { return scanToVk_[scan & 0xFF]; }

 private:
  bool keyboard_ = false;
  SampleRing<KeyboardSample> keyboardRing_;
  SampleRing<XInputSample> padRings_[4];
  SampleRing<PadSample> directRing_;
  DirectInputFront* front_ = nullptr;
  uint32_t directAccepted_ = 0;
  uint32_t keyboardAccepted_ = 0;
  uint32_t padAccepted_[4] = {};
  uint32_t padResult_[4];
  PLATFORM::XINPUT_STATE padState_[4];
  uint8_t scanToVk_[256] = {};
};

template <class T>
bool InputReaderBase::ChoosePair(const SampleRing<T>& ring, uint32_t t, uint32_t* last, SamplePair* pair) const {
  if (ring.count == 0) return false;
  uint32_t p = 0, n = 0;
  bool reached = false;
  for (uint32_t i = 0; i < ring.count; ++i) {
    n = i;
    if (ToMainClock(ring.At(i).time) >= t) {
      reached = true;
      break;
    }
    p = i;
  }
  if (!reached) {
    if (ring.count < 2) return false;
    p = ring.count - 2;
    n = ring.count - 1;
  }
  const uint32_t pTime = ring.At(p).time;
  const uint32_t span = ring.At(n).time - pTime;
  // One sample at or after the tick (P and N the same) has no span: it is
  // taken whole rather than dividing by zero.
  const double f = span == 0 ? 1.0 : (static_cast<double>(t) - static_cast<double>(ToMainClock(pTime))) / span;
  const uint32_t time = pTime + static_cast<uint32_t>(static_cast<int64_t>(span * f));
  if (!(time > *last && f < 2.0)) return false;
  *last = time;
  pair->previous = p;
  pair->next = n;
  pair->factor = f;
  return true;
}

}  // namespace KCORE
