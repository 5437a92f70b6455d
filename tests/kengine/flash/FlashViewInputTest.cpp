// A view's input: the action key table, keys and typed characters as the
// movie's events, held keys repeating after a second, the cursor shown on
// movement and hidden ten seconds after the last one, the player filter and
// an unfocused movie; and the view's external calls by method name.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kcore/input/InputController.h"
#include "kcore/input/InputManager.h"
#include "kcore/time/Timer.h"
#include "kengine/flash/FlashObject.h"
#include "kengine/flash/FlashViewInput.h"
// Compiled here against the kit header; exercised once the kit is merged.
#include "kengine/flash/KitMovieInput.h"

namespace {

using namespace KFLASH;

class FlashInputTestDevice : public KCORE::InputController {
 public:
  FlashInputTestDevice(uint32_t type, uint32_t player) {
    type_ = type;
    player_ = player;
  }
  bool WasActionPressed(uint32_t) const override { return false; }
  uint32_t IsActionActive(uint32_t) const override { return 0; }
  bool Init(uint32_t) override { return true; }
  void Shutdown() override {}
};

class FlashInputTestDevices : public FlashInputDevices {
 public:
  bool GetPointer(float* x, float* y) const override {
    *x = px;
    *y = py;
    return true;
  }
  bool GetNewestCharacter(uint32_t* a, uint16_t* u) const override {
    if (!hasChar) return false;
    *a = ascii;
    *u = unit;
    return true;
  }
  uint32_t GetKeyTableChoice() const override { return keyTable; }
  int32_t GetPlayerController() const override { return player; }
  void ShowSystemCursor(bool show) override { cursorCalls.push_back(show); }

  float px = -1.0f, py = -1.0f;
  bool hasChar = false;
  uint32_t ascii = 0;
  uint16_t unit = 0;
  uint32_t keyTable = 1;
  int32_t player = -1;
  std::vector<bool> cursorCalls;
};

class FlashInputTestMovie : public FlashMovieInput {
 public:
  bool IsFocused() const override { return focused; }
  bool HandleEvent(const FlashInputEvent& event) override {
    events.push_back(event);
    return consumes;
  }
  // "type:code" per event, for compact comparisons.
  std::vector<std::string> Codes() const {
    std::vector<std::string> out;
    for (const FlashInputEvent& e : events) {
      const uint32_t payload = e.type == FlashInputEvent::Char ? e.character : e.keyCode;
      out.push_back(std::to_string(e.type) + ":" + std::to_string(payload));
    }
    return out;
  }
  bool focused = true;
  bool consumes = true;
  std::vector<FlashInputEvent> events;
};

class FlashViewInputTest : public ::testing::Test {
 protected:
  KENGINE::FrameRecord Frame(uint32_t ms) {
    KENGINE::FrameRecord frame;
    frame.realTime.SetMs(KENGINE::FrameTimes::kFrameSpan, ms);
    return frame;
  }
  KCORE::InputEvent Event(uint32_t type, uint32_t action, uint32_t vk, KCORE::InputController* source = nullptr) {
    KCORE::InputEvent event;
    event.source = source ? source : &keyboard;
    event.type = type;
    event.action = action;
    event.code = vk;
    return event;
  }
  bool Send(uint32_t type, uint32_t action, uint32_t vk, uint32_t ms = 16, KCORE::InputController* source = nullptr) {
    return input.HandleInput(Frame(ms), Event(type, action, vk, source), &movie);
  }

  FlashInputTestDevices devices;
  FlashInputTestMovie movie;
  FlashInputTestDevice keyboard{KCORE::InputController::KeyboardType, 0};
  FlashInputTestDevice pad{KCORE::InputController::XInputPad, 1};
  FlashViewInput input{&devices};
};

TEST(FlashViewInputTable, MapsActionsAndSwapsAcceptAndBackForTheOtherKeyTable) {
  const uint32_t expected[FlashViewInput::kActionCount] = {97,  96,  98,  99, 101, 104, 102, 105, 106,
                                                           107, 38,  40,  37, 39,  38,  40,  37,  39,
                                                           108, 109, 110, 111, 100, 103, 0};
  for (uint32_t action = 0; action < FlashViewInput::kActionCount; ++action) {
    EXPECT_EQ(FlashViewInput::MapAction(action, 1), expected[action]) << action;
  }
  EXPECT_EQ(FlashViewInput::MapAction(0, 0), 96u);
  EXPECT_EQ(FlashViewInput::MapAction(1, 0), 97u);
  EXPECT_EQ(FlashViewInput::MapAction(2, 0), 98u);
  for (uint32_t action : {25u, 41u, 255u}) EXPECT_EQ(FlashViewInput::MapAction(action, 1), 0u);
}

TEST_F(FlashViewInputTest, ActionsBecomeKeyEventsOfTheMovie) {
  struct Case {
    const char* what;
    uint32_t type;
    uint32_t action;
    bool consumed;
    const char* sent;  // "" for nothing
  };
  const Case cases[] = {
      {"pad press", KCORE::InputEvent::ControlDown, 10, true, "5:38"},
      {"pad release", KCORE::InputEvent::ControlUp, 10, true, "6:38"},
      {"pad repeat", KCORE::InputEvent::ControlRepeat, 13, true, "5:39"},
      {"unmapped action", KCORE::InputEvent::ControlDown, 24, false, ""},
      {"no action", KCORE::InputEvent::ControlDown, KCORE::InputEvent::kNone, false, ""},
      {"action events pass", KCORE::InputEvent::ActionDown, 10, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    movie.events.clear();
    EXPECT_EQ(Send(c.type, c.action, 0, 16, &pad), c.consumed);
    EXPECT_EQ(movie.Codes(), std::string(c.sent).empty() ? std::vector<std::string>{}
                                                         : std::vector<std::string>{c.sent});
  }
  // Key events name the player of the device they came from.
  movie.events.clear();
  FlashInputTestDevice secondPad{KCORE::InputController::XInputPad, 2};
  EXPECT_TRUE(Send(KCORE::InputEvent::ControlDown, 10, 0, 16, &secondPad));
  ASSERT_EQ(movie.events.size(), 1u);
  EXPECT_EQ(movie.events[0].controller, 2u);
  // The movie's answer is the view's.
  movie.consumes = false;
  EXPECT_FALSE(Send(KCORE::InputEvent::ControlDown, 10, 0, 16, &pad));
}

TEST_F(FlashViewInputTest, UnfocusedMoviesAndOtherPlayersInputAreLeftAlone) {
  movie.focused = false;
  EXPECT_FALSE(Send(KCORE::InputEvent::ControlDown, 10, 0, 16, &pad));
  movie.focused = true;
  devices.player = 0;  // the profile's player is on controller 0; the pad is 1
  EXPECT_FALSE(Send(KCORE::InputEvent::ControlDown, 10, 0, 16, &pad));
  EXPECT_TRUE(movie.events.empty());
  FlashViewInput::SetPlayerFilterOverride(true);
  EXPECT_TRUE(Send(KCORE::InputEvent::ControlDown, 10, 0, 16, &pad));
  FlashViewInput::SetPlayerFilterOverride(false);
  EXPECT_TRUE(Send(KCORE::InputEvent::ControlDown, 10, 0, 16, &keyboard));
}

TEST_F(FlashViewInputTest, KeyboardKeysAndCharactersRepeatAfterASecondUntilReleased) {
  // Left arrow on action 12: the mapped code, held.
  EXPECT_TRUE(Send(KCORE::InputEvent::ControlDown, 12, 37));
  EXPECT_EQ(movie.Codes(), std::vector<std::string>{"5:37"});
  // 1000 ms of other input calls count the delay down; nothing repeats yet.
  movie.events.clear();
  for (int i = 0; i < 4; ++i) Send(KCORE::InputEvent::EndOfInput, KCORE::InputEvent::kNone, 0, 250);
  EXPECT_TRUE(movie.events.empty());
  // Then once per input call.
  Send(KCORE::InputEvent::EndOfInput, KCORE::InputEvent::kNone, 0, 16);
  Send(KCORE::InputEvent::EndOfInput, KCORE::InputEvent::kNone, 0, 16);
  EXPECT_EQ(movie.Codes(), (std::vector<std::string>{"5:37", "5:37"}));
  // Releasing the key stops it (and sends the key-up of its action).
  movie.events.clear();
  EXPECT_TRUE(Send(KCORE::InputEvent::ControlUp, 12, 37));
  EXPECT_EQ(movie.Codes(), (std::vector<std::string>{"5:37", "6:37"}));
  movie.events.clear();
  Send(KCORE::InputEvent::EndOfInput, KCORE::InputEvent::kNone, 0, 16);
  EXPECT_TRUE(movie.events.empty());

  // Backspace goes by its own virtual key, also without an action.
  EXPECT_TRUE(Send(KCORE::InputEvent::ControlDown, KCORE::InputEvent::kNone, 8));
  EXPECT_EQ(movie.Codes(), std::vector<std::string>{"5:8"});
  Send(KCORE::InputEvent::ControlUp, KCORE::InputEvent::kNone, 8);

  // A typed character: the ring's newest entry; a control character is none.
  movie.events.clear();
  devices.hasChar = true;
  devices.ascii = 'a';
  devices.unit = u'\u00e4';
  EXPECT_TRUE(Send(KCORE::InputEvent::ControlDown, KCORE::InputEvent::kNone, 'A'));
  EXPECT_EQ(movie.Codes(), std::vector<std::string>{"23:228"});
  for (int i = 0; i < 5; ++i) Send(KCORE::InputEvent::EndOfInput, KCORE::InputEvent::kNone, 0, 250);
  EXPECT_EQ(movie.events.size(), 2u) << "repeats once the second is up";
  Send(KCORE::InputEvent::ControlUp, KCORE::InputEvent::kNone, 'A');
  movie.events.clear();
  Send(KCORE::InputEvent::EndOfInput, KCORE::InputEvent::kNone, 0, 16);
  EXPECT_TRUE(movie.events.empty());
  devices.ascii = 0x0D;
  EXPECT_FALSE(Send(KCORE::InputEvent::ControlDown, KCORE::InputEvent::kNone, 'A'));
  EXPECT_TRUE(movie.events.empty());
}

TEST_F(FlashViewInputTest, TheCursorShowsOnMovementAndHidesTenSecondsAfterTheLast) {
  input.SetBufferSize(1024, 720);
  input.SetCursorAutoHide(true);
  devices.px = 0.0f;
  devices.py = 0.5f;
  Send(KCORE::InputEvent::EndOfInput, KCORE::InputEvent::kNone, 0);
  ASSERT_EQ(movie.events.size(), 1u);
  EXPECT_EQ(movie.events[0].type, FlashInputEvent::MouseMove);
  EXPECT_FLOAT_EQ(movie.events[0].x, 512.0f);
  EXPECT_FLOAT_EQ(movie.events[0].y, 540.0f);
  EXPECT_TRUE(input.IsCursorShown());
  EXPECT_EQ(devices.cursorCalls, std::vector<bool>{true});

  // No movement: no event; 9999 ms later it still shows.
  Send(KCORE::InputEvent::EndOfInput, KCORE::InputEvent::kNone, 0);
  EXPECT_EQ(movie.events.size(), 1u);
  input.Update(Frame(9000));
  input.Update(Frame(999));
  EXPECT_TRUE(input.IsCursorShown());
  // A movement starts the ten seconds again.
  devices.px = 0.5f;
  Send(KCORE::InputEvent::EndOfInput, KCORE::InputEvent::kNone, 0);
  input.Update(Frame(9999));
  EXPECT_TRUE(input.IsCursorShown());
  input.Update(Frame(1));
  EXPECT_FALSE(input.IsCursorShown());
  EXPECT_EQ(devices.cursorCalls, (std::vector<bool>{true, false}));

  // Mouse buttons (actions 6 and 7) click where the cursor last was.
  movie.events.clear();
  EXPECT_TRUE(Send(KCORE::InputEvent::ControlDown, 7, 0));
  EXPECT_TRUE(Send(KCORE::InputEvent::ControlRepeat, 7, 0));
  EXPECT_TRUE(Send(KCORE::InputEvent::ControlUp, 7, 0));
  ASSERT_EQ(movie.events.size(), 2u);
  EXPECT_EQ(movie.events[0].type, FlashInputEvent::MouseDown);
  EXPECT_EQ(movie.events[1].type, FlashInputEvent::MouseUp);
  EXPECT_EQ(movie.events[0].button, 1u);
  EXPECT_FLOAT_EQ(movie.events[0].x, 768.0f);

  // Without auto-hide the next update hides a shown cursor.
  devices.px = -0.5f;
  Send(KCORE::InputEvent::EndOfInput, KCORE::InputEvent::kNone, 0);
  EXPECT_TRUE(input.IsCursorShown());
  input.SetCursorAutoHide(false);
  input.Update(Frame(0));
  EXPECT_FALSE(input.IsCursorShown());
}

TEST(FlashViewHandlers, ExternalCallsReachTheirListenersInOrder) {
  FlashView view;
  std::vector<std::string> calls;
  int owners[2];
  view.AddHandler("Play", &owners[0], [&](FlashView& v, const std::vector<Value>& args) {
    EXPECT_EQ(&v, &view);
    calls.push_back("first " + std::to_string(args.size()));
  });
  view.AddHandler("Play", &owners[1], [&](FlashView& v, const std::vector<Value>&) {
    calls.push_back("second");
    // Removing listeners while the call runs: the first already ran, and
    // no removed listener runs after.
    v.RemoveHandlers(&owners[0]);
  });
  view.AddHandler("Play", &owners[0], [&](FlashView&, const std::vector<Value>&) { calls.push_back("third"); });

  EXPECT_TRUE(view.ExternalCall("Play", {FlashInt(1), FlashInt(2)}));
  EXPECT_EQ(calls, (std::vector<std::string>{"first 2", "second"}));
  calls.clear();
  EXPECT_TRUE(view.ExternalCall("Play", {}));
  EXPECT_EQ(calls, std::vector<std::string>{"second"});
  EXPECT_FALSE(view.ExternalCall("Unknown", {}));
  view.RemoveHandlers(&owners[1]);
  EXPECT_FALSE(view.ExternalCall("Play", {}));
}

class FlashInputTestPointer : public FlashInputTestDevice {
 public:
  FlashInputTestPointer() : FlashInputTestDevice(KCORE::InputController::KeyboardType, 0) {}
  float GetPointerX() const override { return 0.25f; }
  float GetPointerY() const override { return -0.5f; }
};

TEST(FlashInputDevicesTest, TheDefaultDevicesReadTheInputManager) {
  FlashInputDevices& devices = FlashInputDevices::Default();
  float x = 9.0f, y = 9.0f;
  uint32_t ascii = 0;
  uint16_t unit = 0;
  {
    KCORE::ManualTimeSource clock;
    KCORE::InputManager manager(&clock);
    EXPECT_FALSE(devices.GetPointer(&x, &y)) << "no controller yet";
    EXPECT_FALSE(devices.GetNewestCharacter(&ascii, &unit)) << "nothing typed yet";
    FlashInputTestPointer pointer;
    manager.SetController(0, &pointer);
    ASSERT_TRUE(devices.GetPointer(&x, &y));
    EXPECT_EQ(x, 0.25f);
    EXPECT_EQ(y, -0.5f);
    manager.EnableTextInput();
    for (uint32_t c : {0x62u, 0x20ACu}) {
      KCORE::TextInputEntry entry;
      entry.character = c < 0x80 ? c : '?';
      entry.unicode = c;
      manager.PushTextInput(entry);
    }
    ASSERT_TRUE(devices.GetNewestCharacter(&ascii, &unit));
    EXPECT_EQ(unit, 0x20ACu);
    EXPECT_EQ(ascii, static_cast<uint32_t>('?'));
    EXPECT_EQ(devices.GetKeyTableChoice(), manager.GetKeyTableChoice());
  }
  // Without an input manager: nothing to read, nothing fails.
  EXPECT_FALSE(devices.GetPointer(&x, &y));
  EXPECT_FALSE(devices.GetNewestCharacter(&ascii, &unit));
  EXPECT_EQ(devices.GetKeyTableChoice(), 0u);
}

}  // namespace

namespace {

// The keyboard in a state without the menus' action map (the front end):
// its keys come without an action and still drive the movie.
TEST_F(FlashViewInputTest, KeyboardKeysWithoutAnActionStillDriveTheMovie) {
  const uint32_t table = devices.GetKeyTableChoice();
  struct Case {
    uint32_t vk;
    uint32_t code;
  } cases[] = {{13, FlashViewInput::MapAction(0, table)},
               {27, FlashViewInput::MapAction(1, table)},
               {37, 37},
               {38, 38},
               {39, 39},
               {40, 40}};
  for (const Case& c : cases) {
    movie.events.clear();
    EXPECT_TRUE(Send(KCORE::InputEvent::ControlDown, KCORE::InputEvent::kNone, c.vk)) << c.vk;
    EXPECT_TRUE(Send(KCORE::InputEvent::ControlUp, KCORE::InputEvent::kNone, c.vk)) << c.vk;
    EXPECT_EQ(movie.Codes(), (std::vector<std::string>{"5:" + std::to_string(c.code), "6:" + std::to_string(c.code)}))
        << c.vk;
  }
  EXPECT_EQ(FlashViewInput::KeyboardFallback('A', table), 0u);
  // A pad's button without an action stays nothing.
  movie.events.clear();
  EXPECT_FALSE(Send(KCORE::InputEvent::ControlDown, KCORE::InputEvent::kNone, 13, 16, &pad));
  EXPECT_TRUE(movie.events.empty());
}

// A key whose release goes elsewhere (the state changed under it) repeated
// for ever; the view lets go of it when its screens change.
TEST_F(FlashViewInputTest, AHeldKeyLetGoOfRepeatsNoMore) {
  EXPECT_TRUE(Send(KCORE::InputEvent::ControlDown, 12, 37));
  input.ReleaseHeldKeys();
  movie.events.clear();
  for (int i = 0; i < 6; ++i) Send(KCORE::InputEvent::EndOfInput, KCORE::InputEvent::kNone, 0, 250);
  EXPECT_TRUE(movie.events.empty());
}

}  // namespace
