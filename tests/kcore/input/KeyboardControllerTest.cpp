/*
 * Feeds made-up SDL key and mouse events to the keyboard controller and the input manager, then
 * checks the state queries and the events that reach the handler. Key and Mouse prepare an event,
 * and Pump or Tick delivers it; Tick also runs the controllers for the given time. Expected events
 * read as type, action, control and key code, where 255 stands for no action or no control. Typed
 * text takes a path of its own through the manager's queue and is there after Pump alone.
 */
#include "kcore/input/KeyboardController.h"

#include "InputTestSupport.h"

namespace {

using kcore_test::InputFixture;
using kcore_test::Seen;
using KCORE::InputEvent;
using namespace PLATFORM;

class KeyboardTest : public InputFixture {
 protected:
  // The cast is unchecked and relies on slot 0 holding the keyboard, which a later test confirms
  // through GetType.
  KCORE::KeyboardController* Keyboard() { return static_cast<KCORE::KeyboardController*>(manager_->GetController(0)); }
};

TEST_F(KeyboardTest, AHeldKeyGivesOneDownAndOneUpWhateverTheRepeats) {
  Key(SDL_SCANCODE_C, true);
  Tick(16, true, false);
  EXPECT_TRUE(Keyboard()->WasControlPressed(3));
  EXPECT_TRUE(Keyboard()->IsButtonDown(3));
  // The third argument marks an auto-repeat. None of the three repeats appears in the expected
  // list, so one Down stands for the whole hold.
  Key(SDL_SCANCODE_C, true, true);
  Tick(32);
  EXPECT_FALSE(Keyboard()->WasControlPressed(3));  // pressed only in the first tick
  Key(SDL_SCANCODE_C, true, true);
  Key(SDL_SCANCODE_C, true, true);
  Tick(48);
  Key(SDL_SCANCODE_C, false);
  Tick(64);
  EXPECT_FALSE(Keyboard()->IsButtonDown(3));
  // C drives control 3, which action 9 of layout 0 maps; menus know no
  // control for C.
  const std::vector<Seen> expected = {
      {InputEvent::ControlDown, 255, 255, 'C'},
      {InputEvent::ActionDown, 9, 255, 'C'},
      {InputEvent::ControlUp, 255, 255, 'C'},
      {InputEvent::ActionUp, 9, 255, 'C'},
  };
  EXPECT_EQ(handler_.Changes(), expected);
}

TEST_F(KeyboardTest, KeysAreTakenOnlyInTicksWithANewSample) {
  // The press waits: the tick at 16 has no new sample and yields EndOfInput alone, and the tick at
  // 32 brings the key without a second Key call.
  Key(SDL_SCANCODE_UP, true);
  Tick(16, false);
  EXPECT_TRUE(handler_.Changes().empty());
  // Changes leaves EndOfInput out, so the raw list is needed to see that event.
  ASSERT_EQ(handler_.events.size(), 1u);
  EXPECT_EQ(handler_.events[0].type, static_cast<uint32_t>(InputEvent::EndOfInput));
  EXPECT_FALSE(Keyboard()->IsKeyDown(VK_UP));
  Tick(32);
  EXPECT_TRUE(Keyboard()->IsKeyDown(VK_UP));
  // UP is menu control 10 and drives actions 2, 12 and 36 in ascending order.
  const std::vector<Seen> expected = {
      {InputEvent::ControlDown, 255, 10, VK_UP}, {InputEvent::ActionDown, 2, 10, VK_UP},
      {InputEvent::ActionDown, 12, 10, VK_UP},   {InputEvent::ActionDown, 36, 10, VK_UP},
  };
  EXPECT_EQ(handler_.Changes(), expected);
  EXPECT_TRUE(Keyboard()->IsActive(2));
  EXPECT_FLOAT_EQ(Keyboard()->GetAxis(5), 1.0f);  // up
}

TEST_F(KeyboardTest, MenuKeysAndSidedShift) {
  struct Case {
    SDL_Scancode key;
    uint32_t menuControl;
  };
  const std::vector<Case> cases = {
      {SDL_SCANCODE_W, 10},     {SDL_SCANCODE_UP, 10},       {SDL_SCANCODE_RETURN, 0}, {SDL_SCANCODE_ESCAPE, 1},
      {SDL_SCANCODE_TAB, 9},    {SDL_SCANCODE_PAGEDOWN, 5}, {SDL_SCANCODE_D, 13},     {SDL_SCANCODE_LSHIFT, 22},
      {SDL_SCANCODE_RSHIFT, 23},
  };
  uint32_t t = 16;
  // W and UP share menu control 10, so each key is released and ticked before the next goes down;
  // otherwise one key's check could pass on the other's press.
  for (const Case& c : cases) {
    Key(c.key, true);
    Tick(t += 16, true, false);
    EXPECT_TRUE(Keyboard()->WasMenuControlPressed(c.menuControl)) << c.key;
    Keyboard()->StartCapture(0);
    EXPECT_FALSE(Keyboard()->WasMenuControlPressed(c.menuControl));  // not while rebinding
    // Capture ends before the next case, whose first check needs the menu queries to answer again.
    Keyboard()->CancelCapture();
    Key(c.key, false);
    Tick(t += 16);
  }
}

TEST_F(KeyboardTest, RebindingTakesTheFirstKeyOfTheSearchOrder) {
  struct Case {
    std::vector<SDL_Scancode> held;
    int32_t result;
    uint32_t boundKey;  // 0: control 5 stays unbound
  };
  // PollCapture gives 0 while it waits, 1 once the capture has ended and -1 when none is running.
  // HOME and RETURN are passed over, and ESCAPE ends the capture with no key bound. In the last
  // two cases the key pressed second wins, so K is searched before SPACE and DELETE before keypad
  // 3.
  const std::vector<Case> cases = {
      {{SDL_SCANCODE_HOME}, 0, 0},
      {{SDL_SCANCODE_RETURN}, 0, 0},
      {{SDL_SCANCODE_ESCAPE}, 1, 0},
      {{SDL_SCANCODE_SPACE, SDL_SCANCODE_K}, 1, 'K'},
      {{SDL_SCANCODE_KP_3, SDL_SCANCODE_DELETE}, 1, VK_DELETE},
  };
  uint32_t t = 0;
  for (const Case& c : cases) {
    // Back to the defaults for each case, so that a key bound by the one before cannot decide the
    // result.
    Keyboard()->SetDefaultBindings(0);
    Keyboard()->StartCapture(5);
    for (SDL_Scancode k : c.held) Key(k, true);
    Tick(t += 16);
    EXPECT_EQ(Keyboard()->PollCapture(), c.result);
    EXPECT_EQ(Keyboard()->GetBinding(5).code, c.boundKey);
    if (c.result == 0) {
      EXPECT_EQ(Keyboard()->GetCaptureControl(), 5);
    }
    Keyboard()->CancelCapture();
    EXPECT_EQ(Keyboard()->PollCapture(), -1);
    for (SDL_Scancode k : c.held) Key(k, false);
    Tick(t += 16);
  }
  // DELETE came from control 24, which lost it.
  EXPECT_EQ(Keyboard()->GetBinding(24).code, 0u);
  EXPECT_STREQ(Keyboard()->GetBindingName(24), "---");
}

TEST_F(KeyboardTest, TypedTextEntersTheQueueWhileCaptureIsOn) {
  // Held by reference, so the later checks read the live queue.
  const auto& queue = manager_->GetTextQueue();
  Key(SDL_SCANCODE_A, true, false, "a");
  Pump();
  EXPECT_EQ(queue.count, 0u);  // capture off
  Key(SDL_SCANCODE_A, false);
  manager_->EnableTextInput();
  Key(SDL_SCANCODE_A, true, false, "A");
  Key(SDL_SCANCODE_A, true, true, "A");
  // The two bytes are UTF-8 for one character: the low bits 0x03 and 0x29 give 0x03 * 64 + 0x29 =
  // 0xE9.
  Key(SDL_SCANCODE_E, true, false, "\xC3\xA9");
  Key(SDL_SCANCODE_F1, true);
  Pump();
  // The first 'a' is not among the four: turning capture on does not bring back earlier typing.
  // ASSERT stops on a wrong count before At reads the entries.
  ASSERT_EQ(queue.count, 4u);
  EXPECT_EQ(queue.At(0).character, static_cast<uint32_t>('A'));
  EXPECT_EQ(queue.At(0).virtualKey, static_cast<uint32_t>('A'));
  EXPECT_EQ(queue.At(0).unicode, static_cast<uint32_t>('A'));
  EXPECT_EQ(queue.At(1).character, static_cast<uint32_t>('A'));  // auto-repeat
  EXPECT_EQ(queue.At(2).character, 0u);                         // not ASCII
  EXPECT_EQ(queue.At(2).unicode, 0xE9u);
  EXPECT_EQ(queue.At(3).character, 0u);  // no character: the key and its data
  EXPECT_EQ(queue.At(3).virtualKey, VK_F1);
  EXPECT_NE(queue.At(3).keyData, 0u);
  manager_->SetTextRepeats(false);
  Key(SDL_SCANCODE_A, true, true, "A");
  Pump();
  EXPECT_EQ(queue.count, 4u);
  manager_->SetTextRepeats(true);
  manager_->DisableTextInput();
}

TEST_F(KeyboardTest, TheTextRingKeepsTheNewestSixteen) {
  manager_->EnableTextInput();
  // One entry more than the ring holds: 1 is overwritten, so At(0) is 2 and the newest is 17.
  for (uint32_t i = 1; i <= 17; ++i) manager_->PushTextInput(KCORE::TextInputEntry{i, 0, 0, 0});
  const auto& queue = manager_->GetTextQueue();
  EXPECT_EQ(queue.count, 16u);
  EXPECT_EQ(queue.Newest().character, 17u);
  EXPECT_EQ(queue.At(0).character, 2u);
  manager_->DisableTextInput();
  // With capture off the push is ignored, and 17 stays the newest.
  manager_->PushTextInput(KCORE::TextInputEntry{99, 0, 0, 0});
  EXPECT_EQ(queue.Newest().character, 17u);
}

TEST_F(KeyboardTest, MouseButtonsWheelPointerAndCapture) {
  Mouse(SDL_MOUSEMOTION, 0, 480, 120);
  // Press and release both fall before one tick, yet both events come out in order, so a quick
  // click is not lost.
  Mouse(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 480, 120);
  Mouse(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 480, 120);
  Mouse(SDL_MOUSEWHEEL, 0, 0, 0, -3);
  Tick(16);
  const std::vector<Seen> buttons = {{InputEvent::ControlDown, 255, 6, 0}, {InputEvent::ControlUp, 255, 6, 0}};
  EXPECT_EQ(handler_.Changes(), buttons);
  EXPECT_NEAR(Keyboard()->GetWheel(), -3.0f, 1e-5);
  // Pointer values are signed fractions, not pixels: 480 reads as 0.5 and 120 as -0.5.
  EXPECT_FLOAT_EQ(Keyboard()->GetPointerX(), 0.5f);
  EXPECT_FLOAT_EQ(Keyboard()->GetPointerY(), -0.5f);

  // Another window active: no capture.
  Mouse(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 480, 120);
  Pump();
  EXPECT_FALSE(Keyboard()->IsMouseCaptured());
  Mouse(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT, 480, 120);
  Pump();

  Focus(true);
  // The right button starts the capture and goes up first, which shows that capture lasts until no
  // button is held, not just until the one that began it is released.
  Mouse(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 480, 120);
  Mouse(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE, 480, 120);
  Pump();
  EXPECT_TRUE(Keyboard()->IsMouseCaptured());
  EXPECT_EQ(GetCapture(), window_);
  EXPECT_TRUE(KCORE::KeyboardController::GetHookKeyState()[VK_MBUTTON] & 0x80);
  Mouse(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT, 480, 120);
  Pump();
  EXPECT_TRUE(Keyboard()->IsMouseCaptured());  // the middle button still holds it
  Mouse(SDL_MOUSEBUTTONUP, SDL_BUTTON_MIDDLE, 480, 120);
  Pump();
  EXPECT_FALSE(Keyboard()->IsMouseCaptured());
  EXPECT_EQ(GetCapture(), nullptr);
  POINT cursor;
  GetCursorPos(&cursor);
  POINT saved{480, 120};
  ClientToScreen(window_, &saved);
  EXPECT_EQ(cursor.x, saved.x);  // the cursor is back where capture began
  EXPECT_EQ(cursor.y, saved.y);

  Keyboard()->ApplySettings();
  EXPECT_FLOAT_EQ(Keyboard()->GetWheel(), 0.0f);
  // While the application is inactive the pointer's x reads as 0, although the last position gave
  // 0.5.
  KCORE::SetApplicationActive(false);
  Tick(32);
  EXPECT_FLOAT_EQ(Keyboard()->GetPointerX(), 0.0f);
}

TEST_F(KeyboardTest, TheManagerHoldsKeyboardAndPadAndAnswersForEveryIndex) {
  EXPECT_EQ(manager_->GetControllerCount(), 2u);
  // An index outside the slots, such as 7 or -1, falls back to slot 0, but an empty slot inside
  // the range gives null, so callers still have to check.
  EXPECT_EQ(manager_->GetController(7), manager_->GetController(0));
  EXPECT_EQ(manager_->GetController(-1), manager_->GetController(0));
  EXPECT_EQ(manager_->GetController(3), nullptr);
  EXPECT_EQ(manager_->GetController(0)->GetType(), static_cast<uint32_t>(KCORE::InputController::KeyboardType));
  EXPECT_STREQ(manager_->GetController(1)->GetName(), "Xbox 360 Controller");
  EXPECT_EQ(manager_->GetSettings().controller, 0);
  EXPECT_STREQ(manager_->GetSettings().controllerGuidText, "00000000000000000000000000000000");
  EXPECT_FALSE(manager_->GetFeedbackSwitch());
}

// A controller that reports activity in every tick.
class BusyController : public KCORE::InputController {
 public:
  bool Init(uint32_t) override { return true; }
  void Shutdown() override {}
  // The return value is the activity report by which the manager picks the active controller.
  bool ProcessInput(const KENGINE::FrameRecord&, bool) override { return true; }
  bool WasActionPressed(uint32_t) const override { return false; }
  uint32_t IsActionActive(uint32_t) const override { return 0; }
};

TEST_F(KeyboardTest, TheLaterSlotReportingActivityBecomesTheActiveController) {
  Key(SDL_SCANCODE_X, true);
  Tick(16);
  EXPECT_EQ(manager_->GetActiveController(), 0u);
  manager_->SetController(3, new BusyController);
  // The release is the keyboard's own activity for the coming tick; without it slot 3 would win
  // unopposed.
  Key(SDL_SCANCODE_X, false);
  Tick(32);  // the keyboard and slot 3 both report
  EXPECT_EQ(manager_->GetActiveController(), 3u);
  EXPECT_EQ(manager_->GetControllerCount(), 3u);
}

class SavedControllerTest : public InputFixture {
 protected:
  // Writes the identity before the test body runs, so the slot has already been matched when the
  // settings are read.
  void BeforeDevices() override {
    std::memset(manager_->GetSettings().controllerGuid, 1, 16);  // the pad's identity
  }
};

TEST_F(SavedControllerTest, TheSavedIdentityPicksItsSlot) {
  EXPECT_EQ(manager_->GetSettings().controller, 1);
  EXPECT_EQ(manager_->GetActiveController(), 0u);  // the manager's own choice is untouched
}

}  // namespace
