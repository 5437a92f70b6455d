/*
 * Plugs in an SDL virtual joystick as a pad or a steering wheel and checks what the controller in
 * slot 1 makes of its raw axes and buttons. Attach creates the device, the SDL_JoystickSetVirtual
 * calls change it, and a Tick carries its state to the queries and the handler's events. Time runs
 * on in t_ through a whole test, since button repeats are measured against it. Rumble goes the
 * other way, from UpdateVibration to the RecordRumble callback.
 */
#include "kcore/input/XInputController.h"

#include <cstdint>

#include "InputTestSupport.h"

namespace {

using kcore_test::InputFixture;
using kcore_test::Seen;
using KCORE::InputEvent;

// SDL's mapping format ties each control to a raw button (b) or axis (a) number. The numbers have
// to fit the 15 buttons and 6 axes declared in Attach, which adds this text for the wheel only.
constexpr const char* kPadMapping =
    "a:b0,b:b1,x:b2,y:b3,back:b4,guide:b5,start:b6,leftstick:b7,rightstick:b8,leftshoulder:b9,"
    "rightshoulder:b10,dpup:b11,dpdown:b12,dpleft:b13,dpright:b14,leftx:a0,lefty:a1,rightx:a2,righty:a3,"
    "lefttrigger:a4,righttrigger:a5";

struct Rumble {
  uint16_t low = 0, high = 0;
  int calls = 0;
};

// SDL passes desc.userdata back as data, which Attach points at rumble_. Returning 0 reports
// success to SDL.
int RecordRumble(void* data, Uint16 low, Uint16 high) {
  Rumble* r = static_cast<Rumble*>(data);
  r->low = low;
  r->high = high;
  ++r->calls;
  return 0;
}

class PadTest : public InputFixture {
 protected:
  // Detach ends in Pump, a helper of the fixture, so it has to run before the fixture itself is
  // torn down.
  void TearDown() override {
    Detach();
    InputFixture::TearDown();
  }
  // A virtual pad (or a wheel that SDL knows as a game controller).
  void Attach(bool wheel = false) {
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = wheel ? SDL_JOYSTICK_TYPE_WHEEL : SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = 6;
    desc.nbuttons = 15;
    desc.vendor_id = 0x1234;
    desc.product_id = wheel ? 0x5679 : 0x5678;
    desc.name = wheel ? "Test Wheel" : "Test Pad";
    desc.userdata = &rumble_;
    desc.Rumble = &RecordRumble;
    index_ = SDL_JoystickAttachVirtualEx(&desc);
    // A failed ASSERT leaves Attach but not the test that called it; joystick_ then stays null,
    // which Detach allows for.
    ASSERT_GE(index_, 0);
    // The mapping is keyed by the device's GUID, which can be asked for by index only once the
    // device is attached.
    if (wheel) {
      char guid[64];
      SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index_), guid, sizeof(guid));
      SDL_GameControllerAddMapping((std::string(guid) + ",Test Wheel," + kPadMapping).c_str());
    }
    joystick_ = SDL_JoystickOpen(index_);
    // A trigger axis runs from -32768 to 32767, so one left at 0 would count as half pulled.
    SDL_JoystickSetVirtualAxis(joystick_, 4, -32768);  // triggers at rest
    SDL_JoystickSetVirtualAxis(joystick_, 5, -32768);
    Pump();
  }
  // A tick blending a disconnected sample with a connected one still
  // counts as disconnected: the pad answers from the second tick on.
  void Connect(bool wheel = false) {
    Attach(wheel);
    Tick(t_ += 16);
    Tick(t_ += 16);
  }
  // Clears joystick_, so a second call does nothing, and a test can unplug the pad, connect again
  // and leave the new one to TearDown.
  void Detach() {
    if (!joystick_) return;
    SDL_JoystickClose(joystick_);
    SDL_JoystickDetachVirtual(index_);
    joystick_ = nullptr;
    Pump();
  }
  // Sets a trigger axis so that the pad reads exactly this byte.
  void SetTrigger(int axis, uint8_t byte) {
    int low = -32768, high = 32767;
    // Halves the range until low is the smallest raw value whose byte reaches the target, which
    // relies on the byte never falling as the axis rises. The first probe is -32768 + 65535 / 2 =
    // -1. Rounding the half down keeps mid below high, so the loop ends.
    while (low < high) {
      const int mid = low + (high - low) / 2;
      SDL_JoystickSetVirtualAxis(joystick_, axis, static_cast<Sint16>(mid));
      Pump();
      PLATFORM::XINPUT_STATE s;
      // Reads the pad directly, so the search needs no tick and leaves t_ alone.
      PLATFORM::XInputGetState(0, &s);
      const uint8_t got = axis == 4 ? s.Gamepad.bLeftTrigger : s.Gamepad.bRightTrigger;
      if (got < byte)
        low = mid + 1;
      else
        high = mid;
    }
    // The last probe may have been one below the answer, so the axis is set once more.
    SDL_JoystickSetVirtualAxis(joystick_, axis, static_cast<Sint16>(low));
    Pump();
  }
  KCORE::XInputController* Pad() { return static_cast<KCORE::XInputController*>(manager_->GetController(1)); }
  std::vector<Seen> PadChanges() const {
    std::vector<Seen> out;
    // Mouse buttons also carry code 0, so a test that reads this list must not send any.
    for (const Seen& s : handler_.Changes())
      if (s.code == 0) out.push_back(s);  // the keyboard's carry key codes
    return out;
  }

  uint32_t t_ = 0;
  int index_ = -1;
  SDL_Joystick* joystick_ = nullptr;
  Rumble rumble_;
};

TEST_F(PadTest, APadPluggedInLaterIsFoundAndSticksGetTheDeadZone) {
  Tick(t_ += 16);
  EXPECT_EQ(Pad()->IsConnected(), 0u);
  Connect();
  struct Case {
    Sint16 raw;
    float low, high;
  };
  // 7863 is the last raw value inside the dead zone. 7864 gives a value just above 0 and not 7864
  // / 32767 = 0.24, so the range beyond the dead zone is stretched to start at 0 and still reach
  // 1.
  const std::vector<Case> cases = {
      {7863, 0.0f, 0.0f}, {7864, 1e-7f, 1e-4f}, {32767, 1.0f, 1.0f}, {-32768, -1.0f, -1.0f}, {0, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SDL_JoystickSetVirtualAxis(joystick_, 0, c.raw);
    Tick(t_ += 16);
    EXPECT_EQ(Pad()->IsConnected(), 1u);
    EXPECT_GE(Pad()->GetSteerValue(), c.low) << c.raw;
    EXPECT_LE(Pad()->GetSteerValue(), c.high) << c.raw;
  }
  EXPECT_EQ(Pad()->GetType(), static_cast<uint32_t>(KCORE::InputController::XInputPad));
}

TEST_F(PadTest, TriggersAndTheirDigitalControls) {
  Connect();
  struct Case {
    uint8_t byte;
    float value;
    bool down;
  };
  // The values fit (byte / 255 - 0.02) / 0.93, held between 0 and 1: 30 gives 0.1050, 242 gives
  // 0.9989 and 243 passes 1. The digital control has its own threshold between 30 and 31, so a
  // light pull has a value without counting as pressed.
  const std::vector<Case> cases = {
      {0, 0.0f, false}, {5, 0.0f, false}, {30, 0.1050f, false}, {31, 0.1092f, true}, {242, 0.9989f, true},
      {243, 1.0f, true}, {255, 1.0f, true},
  };
  for (const Case& c : cases) {
    SetTrigger(4, c.byte);
    Tick(t_ += 16);
    EXPECT_NEAR(Pad()->GetBrakeValue(), c.value, 1e-3) << int(c.byte);
    EXPECT_EQ(Pad()->IsButtonDown(22), c.down) << int(c.byte);
    // Layout 1 maps the brake to the left trigger: an analog axis.
    float v = -1.0f;
    // v starts at -1, which no case expects, so an output left unwritten would fail.
    EXPECT_TRUE(Pad()->GetAxis(3, &v));
    EXPECT_NEAR(v, c.value, 1e-3);
  }
}

TEST_F(PadTest, AHeldButtonRepeatsAfterHalfASecondThenEverySeventyMilliseconds) {
  Connect();
  SDL_JoystickSetVirtualButton(joystick_, 0, 1);  // bottom face button: control 0
  std::vector<uint32_t> repeatTicks;
  for (uint32_t k = 0; k < 45; ++k) {
    // Emptied before each tick, so that a repeat is booked under the k that produced it.
    handler_.events.clear();
    Tick(t_ += 16);
    for (const Seen& s : PadChanges())
      if (s.type == InputEvent::ControlRepeat) repeatTicks.push_back(k);
    if (k == 0) {
      // Control 0 maps actions 8, 16 and 33 under layout 1.
      const std::vector<Seen> press = {{InputEvent::ControlDown, 255, 0, 0}, {InputEvent::ActionDown, 8, 0, 0},
                                       {InputEvent::ActionDown, 16, 0, 0}, {InputEvent::ActionDown, 33, 0, 0}};
      EXPECT_EQ(PadChanges(), press);
    }
  }
  // The press is at k = 0. 500 / 16 = 31.25, so the first repeat comes at k = 32, after 512 ms.
  // The next wait counts from there: 70 ms need 5 ticks, giving 37 and then 42. Carrying the 12 ms
  // over would have given 36.
  EXPECT_EQ(repeatTicks, (std::vector<uint32_t>{32, 37, 42}));
}

// The pad's Start is the race's pause (action 11) under the pad layout, as
// Escape is on the keyboard.
TEST_F(PadTest, TheStartButtonSendsThePauseAction) {
  Connect();
  handler_.events.clear();
  SDL_JoystickSetVirtualButton(joystick_, 6, 1);  // start: control 8
  Tick(t_ += 16);
  const std::vector<Seen> press = PadChanges();
  // In the arguments 255 matches anything, unlike in an event, where it means none.
  const auto has = [&press](uint32_t type, uint32_t action, uint32_t control) {
    for (const Seen& s : press)
      if (s.type == type && (action == 255 || s.action == action) && (control == 255 || s.control == control))
        return true;
    return false;
  };
  EXPECT_TRUE(has(InputEvent::ControlDown, 255, 8)) << ::testing::PrintToString(press);
  EXPECT_TRUE(has(InputEvent::ActionDown, 11, 255)) << ::testing::PrintToString(press);
}

TEST_F(PadTest, PullingThePadOutSendsNoUpAndPluggingItBackStartsAfresh) {
  Connect();
  SDL_JoystickSetVirtualButton(joystick_, 10, 1);  // right shoulder: control 5
  Tick(t_ += 16);
  EXPECT_TRUE(Pad()->IsButtonDown(5));
  Detach();
  // The button was still held when the pad went, and the list stays empty after the tick: a
  // receiver cannot count on an Up for every Down.
  handler_.events.clear();
  Tick(t_ += 16);
  EXPECT_EQ(Pad()->IsConnected(), 0u);
  EXPECT_FALSE(Pad()->IsButtonDown(5));
  EXPECT_TRUE(PadChanges().empty());
  Connect();
  EXPECT_EQ(Pad()->IsConnected(), 1u);
  EXPECT_EQ(Pad()->GetRepeatTimer(5), KCORE::ControllerXBoxBase::kRepeatDelayMs);
  EXPECT_FALSE(Pad()->IsButtonDown(5));  // the new pad's button is up
}

TEST_F(PadTest, AConsumedControlEventHoldsBackItsActionsAndKeepsThePressFresh) {
  Connect();
  // Returning true consumes the event. Just this ControlDown is taken, so the ActionDown events
  // missing below were held back by the controller, not by the handler.
  handler_.consume = [](const KCORE::InputEvent& e) { return e.type == InputEvent::ControlDown && e.control == 1; };
  SDL_JoystickSetVirtualButton(joystick_, 1, 1);  // right face button: control 1
  handler_.events.clear();
  Tick(t_ += 16, true, false);
  EXPECT_EQ(PadChanges(), (std::vector<Seen>{{InputEvent::ControlDown, 255, 1, 0}}));
  EXPECT_TRUE(Pad()->WasControlPressed(1));
  Tick(t_ += 16, true, false);
  EXPECT_TRUE(Pad()->WasControlPressed(1));  // the held mark stayed clear
}

TEST_F(PadTest, WheelsSteerThroughTheirScaleAndCurve) {
  Connect(true);
  ASSERT_EQ(Pad()->IsConnected(), 1u);
  EXPECT_EQ(Pad()->GetType(), static_cast<uint32_t>(KCORE::InputController::DrivingDevice));
  EXPECT_EQ(Pad()->GetCapabilities().SubType, PLATFORM::XINPUT_DEVSUBTYPE_WHEEL);
  // Saturation 90 gives a steering scale of 0.95: a conditioned 0.95 steers
  // fully. The wheel dead zone is 0 by default.
  const float raw = 0.95f * 32767.5f - 0.5f;
  SDL_JoystickSetVirtualAxis(joystick_, 0, static_cast<Sint16>(raw + 1.0f));
  Tick(t_ += 16);
  EXPECT_NEAR(Pad()->GetSteerValue(), 1.0f, 1e-6);
  // Conditioning is (raw + 0.5) / 32767.5, the reverse of the formula above, and raw is 31128.625.
  // The half pulls negative values towards 0: -31129 would give -0.94998 and fall short, while the
  // -31131 used here gives -0.95004.
  SDL_JoystickSetVirtualAxis(joystick_, 0, static_cast<Sint16>(-(raw + 3.0f)));
  Tick(t_ += 16);
  EXPECT_NEAR(Pad()->GetSteerValue(), -1.0f, 1e-6);
  // Full left steering also presses digital control 12.
  EXPECT_TRUE(Pad()->IsButtonDown(12));
}

TEST_F(PadTest, LayoutsClampAndMotorsRunOnlyWithFeedbackOn) {
  Connect();
  // Pads clamp; the keyboard falls back to layout 0. Below 0 is layout 0 on both.
  const struct {
    int32_t asked;
    uint32_t pad;
    uint32_t keyboard;
  } layouts[] = {{7, 2, 0}, {3, 2, 0}, {2, 2, 2}, {1, 1, 1}, {0, 0, 0}, {-1, 0, 0}, {-3, 0, 0}, {INT32_MIN, 0, 0}};
  for (const auto& l : layouts) {
    SCOPED_TRACE(l.asked);
    // Starting from layout 1 shows that the next call really changes the layout, also where 0 is
    // expected.
    Pad()->SetLayout(1);
    Pad()->SetLayout(l.asked);
    EXPECT_EQ(Pad()->GetLayout(), l.pad);
    manager_->GetController(0)->SetLayout(1);
    manager_->GetController(0)->SetLayout(l.asked);
    EXPECT_EQ(manager_->GetController(0)->GetLayout(), l.keyboard);
  }
  Pad()->SetLayout(1);
  Pad()->SetLayout(-1);
  EXPECT_EQ(Pad()->GetActionControl(2), 10u);  // layout 0's throttle, not layout 2's
  Pad()->SetLayout(7);

  struct Case {
    uint32_t kind;
    float magnitude;
    float left, right;  // factors of the kind's set
    uint16_t expectLeft, expectRight;
  };
  manager_->GetVibration().padVibration[1][0] = 1.0f;
  manager_->GetVibration().padVibration[1][1] = 0.5f;
  manager_->GetVibration().padVibration[0][0] = 0.25f;
  // The speeds fit min(magnitude / 10000, 1) * factor * 65534 with the fraction dropped. Kind 5
  // takes the factors of set 1: 0.5 * 1 * 65534 = 32767 and 0.5 * 0.5 * 65534 = 16383.5, so 16383.
  // Kind 7 takes set 0.
  const std::vector<Case> cases = {
      {5, 5000.0f, 1.0f, 0.5f, 32767, 16383},
      {7, 20000.0f, 0.25f, 1.0f, 16383, 65534},  // magnitude capped at 1
      {2, 0.0f, 1.0f, 1.0f, 0, 0},
  };
  for (const Case& c : cases) {
    Pad()->PlayVibration(c.kind, c.magnitude, 100);
    uint16_t l, r;
    Pad()->GetMotorSpeeds(&l, &r);
    EXPECT_EQ(l, c.expectLeft) << c.kind;
    EXPECT_EQ(r, c.expectRight) << c.kind;
  }
  Pad()->PlayVibration(5, 5000.0f, 0);
  // Clears the record, so that calls counts from here on.
  rumble_ = Rumble();
  Pad()->UpdateVibration();  // the feedback switch is off
  Pump();
  EXPECT_EQ(rumble_.calls, 0);
  manager_->SetFeedbackSwitch(true);
  Pad()->ResetFeedback();
  EXPECT_TRUE(Pad()->IsFeedbackEnabled());
  // Played again after the reset, so the check does not depend on the earlier effect surviving it.
  Pad()->PlayVibration(5, 5000.0f, 0);
  Pad()->UpdateVibration();
  Pump();
  // More than one call is accepted, as the last speeds are what counts. The left motor arrives as
  // SDL's low frequency and the right one as its high frequency.
  EXPECT_GE(rumble_.calls, 1);
  EXPECT_EQ(rumble_.low, 32767);
  EXPECT_EQ(rumble_.high, 16383);
}

}  // namespace
