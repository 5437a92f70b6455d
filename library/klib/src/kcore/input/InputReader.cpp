/*
 * Samples the keyboard and pads on a thread of its own and gives each frame a state chosen for its
 * tick time. Loop calls Read on a fixed schedule, and Read pushes time-stamped samples into rings.
 * The Take methods ask ChoosePair for two samples and a factor, then blend the two or take one of
 * them. The rings, the clock and the front share lock_, which Read takes again while Loop already
 * holds it, so the lock must be recursive; passLock_ covers only the pass count.
 */
#include "kcore/input/InputReader.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "kcore/input/DirectInputFront.h"
#include "kcore/time/FrameRecord.h"
#include "platform/input/Keyboard.h"

namespace KCORE {
namespace {

using Hold = ScopedLock;

// With 10, 15 and 0.5, v is 12.5 and becomes 13; with -10 and -15 it becomes -13. The clamp
// precedes the cast because converting an out-of-range double to an integer is undefined.
template <class T>
T BlendRounded(double p, double n, double f, double low, double high) {
  double v = p + (n - p) * f;
  v = v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5);  // half away from zero
  if (v < low) v = low;
  if (v > high) v = high;
  return static_cast<T>(v);
}

}  // namespace

InputReaderBase::InputReaderBase(uint32_t rate, TimeSource* source) : clock_(source), rate_(rate) {}

InputReaderBase::~InputReaderBase() { Stop(); }

void InputReaderBase::Start() {
  if (thread_) return;
  Begin();
  stop_ = false;
  thread_ = CreateThread(&InputReaderBase::ThreadEntry, "InputReader", this, 15, kStackSize);
  if (thread_) thread_->Start();
}

// Loop tests thread_ and takes lock_ as it runs, so the thread is waited for before it is
// destroyed, and a caller holding lock_ could wait forever.
void InputReaderBase::Stop() {
  if (!thread_) return;
  stop_ = true;
  thread_->RequestStop();
  thread_->Wait();
  DestroyThread(thread_);
  thread_ = nullptr;
}

// With the reader clock at 5000 and time 1200 the offset is 3800, so ToMainClock turns 5016 into
// 1216. Reader times up to the offset become 0 instead of wrapping.
void InputReaderBase::Sync(uint32_t time) {
  Hold hold(lock_);
  clock_.Update();
  offset_ = static_cast<int64_t>(clock_.GetTotalMs()) - static_cast<int64_t>(time);
}

uint32_t InputReaderBase::ToMainClock(uint32_t readerTime) const {
  if (static_cast<int64_t>(readerTime) > offset_) return static_cast<uint32_t>(readerTime - offset_);
  return 0;
}

uint64_t InputReaderBase::GetPassCount() const {
  std::lock_guard<std::mutex> guard(passLock_);
  return passes_;
}

// count is a running total, not a number of further passes: for a new pass, ask for GetPassCount()
// + 1. Until the total is reached this blocks, even if no thread is running.
void InputReaderBase::WaitForPasses(uint64_t count) const {
  std::unique_lock<std::mutex> guard(passLock_);
  passed_.wait(guard, [&] { return passes_ >= count; });
}

// From next 1000 and period 16 the pass is due at 1016: at 1010 the wait is 6, at 1050 it is 0 and
// the loop catches up pass by pass, and at 1200 the lag of 184 exceeds 100, so the schedule
// restarts from now.
void InputReaderBase::Schedule(uint32_t now, uint32_t period, uint32_t* next, uint32_t* waitMs) {
  *next += period;
  *waitMs = 0;
  if (*next > now)
    *waitMs = *next - now;
  else if (now - *next > 100)
    *next = now;
}

uint32_t InputReaderBase::ThreadEntry(void* self) {
  static_cast<InputReaderBase*>(self)->Loop();
  return 0;
}

void InputReaderBase::Loop() {
  const uint32_t period = 1000 / (rate_ ? rate_ : 60);
  uint32_t next;
  {
    Hold hold(lock_);
    clock_.Update();
    next = clock_.GetTotalMs();
  }
  while (!stop_ && !(thread_ && thread_->IsStopRequested())) {
    uint32_t now;
    {
      Hold hold(lock_);
      clock_.Update();
      now = clock_.GetTotalMs();
      Read(now);
    }
    {
      // Counted after Read, so whoever WaitForPasses wakes finds the pass's samples already
      // pushed.
      std::lock_guard<std::mutex> guard(passLock_);
      ++passes_;
    }
    passed_.notify_all();
    uint32_t wait = 0;
    Schedule(now, period, &next, &wait);
    if (wait) Sleep(wait);
  }
}

InputReader::InputReader(TimeSource* source) : InputReaderBase(60, source) {
  for (uint32_t scan = 0; scan < 256; ++scan)
    scanToVk_[scan] = static_cast<uint8_t>(PLATFORM::MapVirtualKeyA(scan, PLATFORM::MAPVK_VSC_TO_VK_EX));
  for (uint32_t pad = 0; pad < 4; ++pad) padResult_[pad] = PLATFORM::ERROR_DEVICE_NOT_CONNECTED;
}

// The thread must end before this class's members go, since Loop calls Read, which uses them; the
// base destructor's Stop would come too late.
InputReader::~InputReader() { Stop(); }

bool InputReader::Begin() {
  // The system keyboard as a device: the scan-code state the window layer
  // keeps as it takes key events.
  keyboard_ = true;
  return true;
}

void InputReader::Read(uint32_t time) {
  Hold hold(lock_);
  if (keyboard_) {
    KeyboardSample sample;
    PLATFORM::GetKeyboardScanState(sample.state);
    sample.time = time;
    keyboardRing_.Push(sample);
  }
  if (front_) {
    // Pushed whatever the poll's outcome: a failing device keeps its state.
    PadSample sample;
    front_->Poll(sample.states);
    sample.time = time;
    directRing_.Push(sample);
  }
  for (uint32_t pad = 0; pad < 4; ++pad) {
    XInputSample sample;
    sample.result = PLATFORM::XInputGetState(pad, &sample.state);
    sample.time = time;
    padRings_[pad].Push(sample);
  }
}

bool InputReader::TakeKeyboardSample(const KENGINE::FrameRecord& frame, uint8_t out[256]) {
  Hold hold(lock_);
  SamplePair pair;
  if (!ChoosePair(keyboardRing_, frame.realTicks.tickTimeMs, &keyboardAccepted_, &pair)) return false;
  // Key states cannot be blended, so a factor below 1 takes the earlier sample whole.
  const KeyboardSample& s = keyboardRing_.At(pair.factor >= 1.0 ? pair.next : pair.previous);
  std::memset(out, 0, 256);
  for (uint32_t scan = 0; scan < 256; ++scan) {
    const uint8_t vk = scanToVk_[scan];
    if (!vk) continue;
    // Several scan codes can map to one virtual key, so states are combined with OR: with both
    // Shifts held, releasing one leaves VK_SHIFT down.
    out[vk] |= s.state[scan];
    switch (vk) {
      case PLATFORM::VK_LSHIFT:
      case PLATFORM::VK_RSHIFT: out[PLATFORM::VK_SHIFT] |= s.state[scan]; break;
      case PLATFORM::VK_LCONTROL:
      case PLATFORM::VK_RCONTROL: out[PLATFORM::VK_CONTROL] |= s.state[scan]; break;
      case PLATFORM::VK_LMENU:
      case PLATFORM::VK_RMENU: out[PLATFORM::VK_MENU] |= s.state[scan]; break;
      default: break;
    }
  }
  return true;
}

// Read polls front_ on the reader thread through this pointer, so detach a front with
// SetFront(nullptr) before destroying it.
void InputReader::SetFront(DirectInputFront* front) {
  Hold hold(lock_);
  front_ = front;
  if (front_) front_->SetLock(&lock_);
}

// Copies one sample whole, which settles the buttons: a factor of 0.9 still keeps p's. The word
// loops then overwrite the axes, the POVs and everything from lVX on, leaving the button bytes
// alone.
void InputReader::BlendDirectInput(const PLATFORM::DIJOYSTATE2& p, const PLATFORM::DIJOYSTATE2& n, double f,
                                   PLATFORM::DIJOYSTATE2* out) {
  *out = f < 1.0 ? p : n;  // buttons from the nearer sample
  static_assert(offsetof(PLATFORM::DIJOYSTATE2, rgdwPOV) == 32 && offsetof(PLATFORM::DIJOYSTATE2, rgbButtons) == 48,
                "state layout");
  const int32_t* a = reinterpret_cast<const int32_t*>(&p);
  const int32_t* b = reinterpret_cast<const int32_t*>(&n);
  int32_t* o = reinterpret_cast<int32_t*>(out);
  for (int w = 0; w < 8; ++w) o[w] = BlendRounded<int32_t>(a[w], b[w], f, -2147483648.0, 2147483647.0);
  for (int w = 0; w < 4; ++w)
    out->rgdwPOV[w] = BlendRounded<uint32_t>(p.rgdwPOV[w], n.rgdwPOV[w], f, 0.0, 4294967295.0);
  const int first = static_cast<int>(offsetof(PLATFORM::DIJOYSTATE2, lVX) / 4);
  for (int w = first; w < static_cast<int>(sizeof(PLATFORM::DIJOYSTATE2) / 4); ++w)
    o[w] = BlendRounded<int32_t>(a[w], b[w], f, -2147483648.0, 2147483647.0);
}

void InputReader::TakePadSamples(const KENGINE::FrameRecord& frame) {
  Hold hold(lock_);
  if (!front_) return;
  SamplePair pair;
  if (!ChoosePair(directRing_, frame.realTicks.tickTimeMs, &directAccepted_, &pair)) return;
  const PadSample& p = directRing_.At(pair.previous);
  if (pair.previous == pair.next) {
    front_->SetState(p.states);
    return;
  }
  const PadSample& n = directRing_.At(pair.next);
  PLATFORM::DIJOYSTATE2 blended[2];
  for (int d = 0; d < 2; ++d) BlendDirectInput(p.states[d], n.states[d], pair.factor, &blended[d]);
  front_->SetState(blended);
}

uint32_t InputReader::BlendXInput(const XInputSample& p, const XInputSample& n, double f, PLATFORM::XINPUT_STATE* out) {
  if (p.result != 0 || n.result != 0) return PLATFORM::ERROR_DEVICE_NOT_CONNECTED;
  const PLATFORM::XINPUT_GAMEPAD& a = p.state.Gamepad;
  const PLATFORM::XINPUT_GAMEPAD& b = n.state.Gamepad;
  *out = f < 1.0 ? p.state : n.state;
  PLATFORM::XINPUT_GAMEPAD& g = out->Gamepad;
  g.bLeftTrigger = BlendRounded<uint8_t>(a.bLeftTrigger, b.bLeftTrigger, f, 0, 255);
  g.bRightTrigger = BlendRounded<uint8_t>(a.bRightTrigger, b.bRightTrigger, f, 0, 255);
  g.sThumbLX = BlendRounded<int16_t>(a.sThumbLX, b.sThumbLX, f, -32768, 32767);
  g.sThumbLY = BlendRounded<int16_t>(a.sThumbLY, b.sThumbLY, f, -32768, 32767);
  g.sThumbRX = BlendRounded<int16_t>(a.sThumbRX, b.sThumbRX, f, -32768, 32767);
  g.sThumbRY = BlendRounded<int16_t>(a.sThumbRY, b.sThumbRY, f, -32768, 32767);
  return n.result;
}

// With no usable pair the last result and state are returned again; an empty ring reports a
// missing pad but still copies the old state.
uint32_t InputReader::TakeXInputSample(uint32_t pad, PLATFORM::XINPUT_STATE* out, const KENGINE::FrameRecord& frame) {
  pad &= 3;
  Hold hold(lock_);
  const SampleRing<XInputSample>& ring = padRings_[pad];
  SamplePair pair;
  if (ring.count == 0) {
    padResult_[pad] = PLATFORM::ERROR_DEVICE_NOT_CONNECTED;
  } else if (ChoosePair(ring, frame.realTicks.tickTimeMs, &padAccepted_[pad], &pair)) {
    const XInputSample& p = ring.At(pair.previous);
    if (pair.previous != pair.next) {
      padResult_[pad] = BlendXInput(p, ring.At(pair.next), pair.factor, &padState_[pad]);
    } else {
      padResult_[pad] = p.result;
      padState_[pad] = p.state;
    }
  }
  if (out) *out = padState_[pad];
  return padResult_[pad];
}

}  // namespace KCORE
