/*
 * Exercises wheels and joysticks through SDL virtual devices, from discovery to bindings, response
 * curves, events and rebinding. A test calls Start, which moves the user folder to a temporary
 * one, attaches the devices and then lets InputFixture build the manager. Axis and Button set
 * values on a virtual device, and Tick pumps, samples and dispatches them at the time kept in t_.
 * Results are read from the controller in slot 2, from the device front or from the handler's
 * recorded events. Device numbers count from 0 in the order given to Start, while controller slots
 * for them begin at 2.
 */
#include "kcore/input/GameController.h"

#include <filesystem>

#include "InputTestSupport.h"
#include "kcore/file/File.h"
#include "kcore/input/DirectInputFront.h"
#include "kcore/input/KeyboardController.h"

namespace {

using kcore_test::InputFixture;
using kcore_test::Seen;
using KCORE::ControlBinding;
using KCORE::InputEvent;

struct Device {
  SDL_JoystickType type;
  uint16_t vendor, product;
  const char* name;
  int axes = 8;
  int buttons = 16;
};

constexpr Device kWheel{SDL_JOYSTICK_TYPE_WHEEL, 0x1111, 0x2222, "Test Wheel"};
constexpr Device kStick{SDL_JOYSTICK_TYPE_FLIGHT_STICK, 0x1111, 0x3333, "Test Stick"};
constexpr Device kPad{SDL_JOYSTICK_TYPE_GAMECONTROLLER, 0x1111, 0x4444, "Test Pad"};
constexpr Device kThird{SDL_JOYSTICK_TYPE_THROTTLE, 0x1111, 0x5555, "Test Throttle"};

// Devices are found when the manager is created: they are attached first.
class WheelTest : public InputFixture {
 protected:
  void SetUp() override {}  // each test attaches, then calls Start
  // The order matters: the user folder is switched first, so that action maps saved during
  // creation land in the temporary folder, and InputFixture::SetUp runs last, when the devices
  // already exist. A failed ASSERT returns from Start alone, not from the test that called it.
  void Start(const std::vector<Device>& devices) {
    char pattern[] = "/tmp/kcore_wheel_XXXXXX";
    // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
    // array.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    previousFolder_ = KCORE::GetUserFolder();
    KCORE::SetUserFolder(folder_.c_str());
    PLATFORM::StartSdl();
    for (const Device& d : devices) {
      SDL_VirtualJoystickDesc desc;
      SDL_zero(desc);
      desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
      desc.type = d.type;
      desc.naxes = static_cast<Uint16>(d.axes);
      desc.nbuttons = static_cast<Uint16>(d.buttons);
      desc.nhats = 1;
      desc.vendor_id = d.vendor;
      desc.product_id = d.product;
      desc.name = d.name;
      const int index = SDL_JoystickAttachVirtualEx(&desc);
      ASSERT_GE(index, 0);
      // The setters for virtual axes and buttons take an open joystick, not an index, so the
      // handle is kept until TearDown.
      SDL_Joystick* j = SDL_JoystickOpen(index);
      joysticks_.push_back(j);
      indices_.push_back(index);
    }
    started_ = true;
    InputFixture::SetUp();
  }
  void TearDown() override {
    // Covers a test that never got through Start, and one that has already torn itself down and
    // cleared the flag.
    if (!started_) return;
    InputFixture::TearDown();
    // Runs from the last device to the first: detaching a device shifts the indices after it, so
    // the other direction would leave stale numbers in indices_.
    for (std::size_t i = joysticks_.size(); i-- > 0;) {
      SDL_JoystickClose(joysticks_[i]);
      SDL_JoystickDetachVirtual(indices_[i]);
    }
    SDL_JoystickUpdate();
    KCORE::SetUserFolder(previousFolder_.c_str());
    std::filesystem::remove_all(folder_);
  }
  // The cast is unchecked. It holds when Start was given a driving device that received slot 2;
  // otherwise the slot is null.
  KCORE::GameController* Wheel() { return static_cast<KCORE::GameController*>(manager_->GetController(2)); }
  // SDL applies the value at its next joystick update, not here, so a test has to Tick before it
  // can see the change.
  void Axis(int device, int axis, Sint16 value) { SDL_JoystickSetVirtualAxis(joysticks_[device], axis, value); }
  void Button(int device, int button, bool down) {
    SDL_JoystickSetVirtualButton(joysticks_[device], button, down ? 1 : 0);
  }

  bool started_ = false;
  std::string folder_, previousFolder_;
  std::vector<SDL_Joystick*> joysticks_;
  std::vector<int> indices_;
  // Time in milliseconds, moved on before each Tick. It has to keep rising, because the reader
  // hands out nothing new when asked for the same tick twice.
  uint32_t t_ = 0;
};

TEST_F(WheelTest, DiscoverySkipsPadsAndTakesTwoDevicesAfterADrivingOne) {
  Start({kPad, kWheel, kStick, kThird});
  // Slots 0 and 1 exist without any of these devices, so four means that two were taken. The pad,
  // though attached first, uses up no slot, and the throttle comes too late.
  ASSERT_EQ(manager_->GetControllerCount(), 4u);
  EXPECT_STREQ(manager_->GetController(2)->GetName(), "Test Wheel");
  EXPECT_EQ(manager_->GetController(2)->GetType(), static_cast<uint32_t>(KCORE::InputController::DrivingDevice));
  EXPECT_STREQ(manager_->GetController(3)->GetName(), "Test Stick");
  EXPECT_EQ(manager_->GetController(3)->GetType(),
            static_cast<uint32_t>(KCORE::InputController::DirectInputJoystick));
  // The product identity's first word is PID << 16 | VID.
  const uint8_t* id = manager_->GetController(2)->GetIdentity();
  // The bytes are put together lowest first: 11 11 22 22 gives 0x22221111. The cast on the fourth
  // byte keeps the shift out of the sign bit of int.
  EXPECT_EQ(id[0] | (id[1] << 8) | (id[2] << 16) | (uint32_t(id[3]) << 24), 0x22221111u);
  EXPECT_TRUE(PLATFORM::IsXInputProduct(manager_->GetController(1)->GetIdentity()) == false);
}

// The stick comes first and is no driving device, so neither device gets a slot, not even the
// wheel behind it. The front still lists the wheel as device 1: presence there and having a
// controller are separate matters.
TEST_F(WheelTest, ASecondDeviceWithoutADrivingFirstGetsNoController) {
  Start({kStick, kWheel});
  EXPECT_EQ(manager_->GetControllerCount(), 2u);
  EXPECT_EQ(manager_->GetController(2), nullptr);
  EXPECT_TRUE(manager_->GetDeviceFront()->IsPresent(1));
}

TEST_F(WheelTest, FirstRunMakesDefaultsAndSavesThemTheNextRunLoadsThem) {
  Start({kWheel});
  EXPECT_EQ(Wheel()->GetSensitivity(), 90u);
  EXPECT_EQ(Wheel()->GetSaturation(), 90u);
  EXPECT_STREQ(Wheel()->GetBindingName(12), "X-AXIS LEFT");
  EXPECT_STREQ(Wheel()->GetBindingName(13), "X-AXIS RIGHT");
  EXPECT_STREQ(Wheel()->GetBindingName(10), "Y-AXIS LEFT");  // the accelerator pedal
  EXPECT_TRUE(std::filesystem::exists(Wheel()->GetActionMapPath()));
  // Button codes count from 0 and names from 1, so code 3 reads back below as "BUTTON 4".
  Wheel()->SetBinding(0, ControlBinding{0, 3, ControlBinding::Button, 0, 0});
  Wheel()->SetSensitivity(40);
  Wheel()->SaveActionMap();
  // A second controller on the same device 0 stands for the next run. It has the same identity and
  // therefore the same map file, so it must come up with 40 and not the default 90.
  KCORE::GameController again(manager_->GetDeviceFront(), 0);
  again.Init(2);
  EXPECT_EQ(again.GetSensitivity(), 40u);
  EXPECT_STREQ(again.GetBindingName(0), "BUTTON 4");
  again.Shutdown();
}

// The action mapper's defaults over SDL's joystick layout (see
// DirectInputDevice::BuildActionMap): steering on X, pedals on Y and Z (or
// both on Y with two axes), the button actions on the first buttons.
TEST_F(WheelTest, DefaultBindingsFollowTheDevicesAxesAndButtons) {
  struct Case {
    Device device;
    std::vector<ControlBinding> expected;
  };
  // The last two numbers of an axis binding are where its travel starts and ends. A pedal with its
  // own axis uses the full way from 10000 down to -10000; pedals sharing Y start at the centre, 0,
  // and take one half each.
  const std::vector<Case> cases = {
      {kWheel,
       {{12, 0, ControlBinding::Axis, 0, -10000},
        {13, 0, ControlBinding::Axis, 0, 10000},
        {10, 1, ControlBinding::Axis, 10000, -10000},
        {11, 2, ControlBinding::Axis, 10000, -10000},
        {3, 0, ControlBinding::Button, 0, 0},    // change view
        {23, 1, ControlBinding::Button, 0, 0},   // shift up
        {22, 2, ControlBinding::Button, 0, 0},   // shift down
        {0, 3, ControlBinding::Button, 0, 0},    // handbrake
        {1, 4, ControlBinding::Button, 0, 0},    // nitro
        {4, 5, ControlBinding::Button, 0, 0},    // reverse camera
        {5, 6, ControlBinding::Button, 0, 0},    // reset
        {9, 7, ControlBinding::Button, 0, 0},    // pause
        {7, 8, ControlBinding::Button, 0, 0}}},  // player list
      // Combined pedals and four buttons: the second-priority actions but
      // the handbrake keep their keys.
      {Device{SDL_JOYSTICK_TYPE_WHEEL, 0x1111, 0x6666, "Small Wheel", 2, 4},
       {{12, 0, ControlBinding::Axis, 0, -10000},
        {13, 0, ControlBinding::Axis, 0, 10000},
        {10, 1, ControlBinding::Axis, 0, -10000},
        {11, 1, ControlBinding::Axis, 0, 10000},
        {3, 0, ControlBinding::Button, 0, 0},
        {23, 1, ControlBinding::Button, 0, 0},
        {22, 2, ControlBinding::Button, 0, 0},
        {0, 3, ControlBinding::Button, 0, 0}}},
  };
  for (const Case& c : cases) {
    Start({c.device});
    KCORE::KeyboardController* keyboard = static_cast<KCORE::KeyboardController*>(manager_->GetController(0));
    std::vector<bool> mapped(40, false);
    for (const ControlBinding& b : c.expected) {
      EXPECT_EQ(Wheel()->GetBinding(b.control), b) << c.device.name << " control " << b.control;
      mapped[b.control] = true;
    }
    // Every control the device does not claim must fall back to the keyboard's binding, so the
    // expected list needs no entries for those.
    for (uint32_t control = 0; control < 40; ++control) {
      if (mapped[control]) continue;
      ControlBinding key = keyboard->GetBinding(control);
      // The control number is set by hand so that the comparison rests on the key itself, whatever
      // number the keyboard's entry carries.
      key.control = control;
      EXPECT_EQ(Wheel()->GetBinding(control), key) << c.device.name << " control " << control;
    }
    // Each case needs a manager built with its own device, so the fixture is taken down inside the
    // loop. Clearing the flag and both lists lets the next Start begin afresh and turns the
    // framework's own TearDown into a no-op.
    TearDown();
    started_ = false;
    joysticks_.clear();
    indices_.clear();
  }
}

TEST_F(WheelTest, ResponseCurves) {
  Start({kWheel});
  KCORE::DirectInputFront* front = manager_->GetDeviceFront();
  struct Case {
    int32_t percent;
    uint32_t index;
    int32_t value;
  };
  // The numbers fit a mix of a line and its cube, weighted by the percentage. Entry 767 lies
  // 256/511 = 0.501 from the centre: 0 percent gives 5009, 100 percent gives 0.501 cubed, or 1257.
  // At 50 percent, entry 255 gives the mean of -5009 and -1257, which is -3133.
  const std::vector<Case> cases = {
      {0, 0, -10000}, {0, 511, 0}, {0, 1022, 10000}, {0, 1023, 10000}, {0, 767, 5009},
      {100, 767, 1257}, {100, 0, -10000}, {100, 1023, 10000}, {50, 255, -3133},
  };
  for (const Case& c : cases) {
    front->SetResponseCurve(0, c.percent);
    EXPECT_NEAR(front->GetCurveValue(0, c.index), c.value, 1) << c.percent << " " << c.index;
    // The curve is symmetric about entry 511 and so ends at 1022; the last entry repeats that
    // value.
    EXPECT_EQ(front->GetCurveValue(0, 1023), front->GetCurveValue(0, 1022));
  }
}

TEST_F(WheelTest, PedalsAndSteeringGoThroughTheCurve) {
  Start({kWheel});
  Wheel()->SetBinding(10, ControlBinding{10, 1, ControlBinding::Axis, 10000, -10000});
  manager_->GetDeviceFront()->SetResponseCurve(0, 10);
  struct Case {
    Sint16 steer, pedal;
    uint32_t pedalIndex;
    float steerValue;
  };
  // A pedal uses the upper half of the curve, from 511 at rest to 1023 when pressed. Half way is
  // 511 + 256 = 767. The entry times 0.0001 is the throttle, so 10000 becomes 1.0.
  const std::vector<Case> cases = {
      {0, 32767, 511, 0.0f},          // pedal up: curve entry 511, which is 0
      {32767, 0, 767, 1.0f},          // half way; full right steers fully (saturation 90)
      {-32768, -32768, 1023, -1.0f},  // pressed down
  };
  for (const Case& c : cases) {
    Axis(0, 0, c.steer);
    Axis(0, 1, c.pedal);
    Tick(t_ += 16);
    Tick(t_ += 16);
    EXPECT_NEAR(Wheel()->GetThrottleValue(), manager_->GetDeviceFront()->GetCurveValue(0, c.pedalIndex) * 0.0001f,
                2e-3)
        << c.pedal;
    EXPECT_NEAR(Wheel()->GetSteerValue(), c.steerValue, 1e-3) << c.steer;
    float v;
    // True means that the value came from an analog source. The number written to v is not
    // compared.
    EXPECT_TRUE(Wheel()->GetAxis(0, &v));
    EXPECT_TRUE(Wheel()->GetAxis(2, &v));
    EXPECT_TRUE(Wheel()->GetAxis(3, &v));  // the brake pedal, Z by default
  }
}

TEST_F(WheelTest, ButtonsAndAxesSendEventsAndAKeyCountsOnce) {
  Start({kWheel});
  // Button 12 has no default of its own; control 3 gets the keyboard's key.
  Wheel()->SetBinding(9, ControlBinding{9, 12, ControlBinding::Button, 0, 0});
  ControlBinding key = manager_->GetController(0)->GetBinding(3);
  key.control = 3;
  Wheel()->SetBinding(3, key);
  Wheel()->SetLayout(1);  // control 9 carries actions 15 and 31
  Tick(t_ += 16);
  Tick(t_ += 16);
  // Drops whatever the first samples produced, so that the list below starts with the button
  // press.
  handler_.events.clear();
  Button(0, 12, true);
  Tick(t_ += 16);
  Tick(t_ += 16);
  Axis(0, 0, 32767);  // steer right: control 13 goes down
  Tick(t_ += 16);
  Tick(t_ += 16);
  std::vector<Seen> wheelEvents;
  // Key events carry a key code, so code 0 singles out those of the wheel's buttons and axes.
  for (const Seen& s : handler_.Changes())
    if (s.code == 0) wheelEvents.push_back(s);
  // Each press gives one ControlDown, with 255 in place of an action, and then one ActionDown for
  // each action of that control in ascending order. The button stays down through the later ticks
  // and adds nothing more.
  const std::vector<Seen> expected = {
      {InputEvent::ControlDown, 255, 9, 0},  {InputEvent::ActionDown, 15, 9, 0},
      {InputEvent::ActionDown, 31, 9, 0},    {InputEvent::ControlDown, 255, 13, 0},
      {InputEvent::ActionDown, 1, 13, 0},    {InputEvent::ActionDown, 37, 13, 0},
  };
  EXPECT_EQ(wheelEvents, expected);
  EXPECT_TRUE(Wheel()->IsButtonDown(9));
  EXPECT_EQ(manager_->GetActiveController(), 2u);
  // The wheel's own key binding of control 3 is the keyboard's C.
  Key(SDL_SCANCODE_C, true);
  Tick(t_ += 16);
  // Compared with exactly 1 because a key counted twice would still pass as "down".
  EXPECT_EQ(Wheel()->IsControlDown(3), 1u);
  Key(SDL_SCANCODE_C, false);
  Tick(t_ += 16);
  EXPECT_EQ(Wheel()->IsControlDown(3), 0u);
}

TEST_F(WheelTest, RebindingByButtonAxisOrKey) {
  Start({kWheel});
  Tick(t_ += 16);
  Tick(t_ += 16);
  // A button.
  Wheel()->StartCapture(5);
  Button(0, 6, true);
  Tick(t_ += 16);  // went down since the previous sample
  EXPECT_EQ(Wheel()->PollCapture(), 1);
  EXPECT_STREQ(Wheel()->GetBindingName(5), "BUTTON 7");
  // One axis moved from the centre.
  Wheel()->StartCapture(11);
  Axis(0, 2, -32768);
  Tick(t_ += 16);
  Tick(t_ += 16);
  EXPECT_EQ(Wheel()->PollCapture(), 1);
  // The travel runs from the centre, 0, to the end the axis was pushed to, -10000.
  EXPECT_EQ(Wheel()->GetBinding(11), (ControlBinding{11, 2, ControlBinding::Axis, 0, -10000}));
  // Two axes at once: the snapshot is retaken once, then the capture fails.
  Wheel()->StartCapture(4);
  Axis(0, 3, 32767);
  Axis(0, 4, 32767);
  Tick(t_ += 16);
  Tick(t_ += 16);
  EXPECT_EQ(Wheel()->PollCapture(), 0);
  // Both axes swing to the other end, so two of them differ again from the retaken snapshot.
  Axis(0, 3, -32768);
  Axis(0, 4, -32768);
  Tick(t_ += 16);
  Tick(t_ += 16);
  EXPECT_EQ(Wheel()->PollCapture(), -1);
  // Failure does not end the capture: control 4 is still set, and the caller has to cancel.
  EXPECT_EQ(Wheel()->GetCaptureControl(), 4);
  Wheel()->CancelCapture();
  // A key.
  Wheel()->StartCapture(7);
  Key(SDL_SCANCODE_G, true);
  Tick(t_ += 16);
  EXPECT_EQ(Wheel()->PollCapture(), 1);
  EXPECT_STREQ(Wheel()->GetBindingName(7), "G");
}

TEST_F(WheelTest, AnUnpluggedWheelReportsNothing) {
  Start({kWheel});
  Tick(t_ += 16);
  EXPECT_EQ(Wheel()->IsConnected(), 1u);
  SDL_JoystickClose(joysticks_[0]);
  SDL_JoystickDetachVirtual(indices_[0]);
  // The device is already closed and detached, so the lists are emptied to keep TearDown from
  // doing it a second time.
  joysticks_.clear();
  indices_.clear();
  Pump();
  handler_.events.clear();
  Tick(t_ += 16);
  Tick(t_ += 16);
  EXPECT_EQ(Wheel()->IsConnected(), 0u);
  // An event with code 0 may only be the end-of-input marker; anything else would be input from
  // the missing wheel.
  for (const Seen& s : handler_.events) EXPECT_EQ(s.code != 0 || s.type == InputEvent::EndOfInput, true);
}

}  // namespace
