/*
 * Checks how SDL input turns into Win32-style messages, hook calls, keyboard state and XInput
 * state. Tests push synthetic SDL events, then call Drain, which takes the resulting messages from
 * the queue; the two hooks append what they see to g_hooked along the way. The fixture resets the
 * window and input state around each test, because both are shared by the whole process.
 * Controllers go another way: virtual joysticks are attached and RefreshControllers brings their
 * state up to date.
 */
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/input/Keyboard.h"
#include "platform/input/XInput.h"
#include "platform/window/SdlWindow.h"
#include "platform/window/Window.h"

namespace {

using namespace PLATFORM;

// Does nothing, because the tests read messages from the queue and do not dispatch them.
LRESULT Quiet(HWND, uint32_t, WPARAM, LPARAM) { return 0; }

// What one hook call saw. The keyboard hook fills text and leaves the position 0. The mouse hook
// fills the position and mouseData and stores 0 as lParam, since the real one is a pointer into
// the caller's data.
struct Hooked {
  int type;
  WPARAM wParam;
  LPARAM lParam;
  int32_t x, y;
  uint32_t mouseData;
  std::vector<uint16_t> text;
};
// Hooks are plain functions with no user pointer, so their records and the handles that
// CallNextHookEx needs have to be globals.
std::vector<Hooked> g_hooked;
HHOOK g_keyboard = nullptr;
HHOOK g_mouse = nullptr;

LRESULT KeyboardHook(int code, WPARAM wParam, LPARAM lParam) {
  Hooked h{WH_KEYBOARD, wParam, lParam, 0, 0, 0, {}};
  uint16_t units[8];
  // The text of a key can be read only while its message is being hooked, so it is fetched and
  // copied here, not after Drain returns.
  const int n = ToUnicode(static_cast<uint32_t>(wParam), 0, nullptr, units, 8, 0);
  h.text.assign(units, units + n);
  g_hooked.push_back(h);
  return CallNextHookEx(g_keyboard, code, wParam, lParam);
}

LRESULT MouseHook(int code, WPARAM wParam, LPARAM lParam) {
  const auto* data = reinterpret_cast<const MOUSEHOOKSTRUCTEX*>(lParam);
  g_hooked.push_back(Hooked{WH_MOUSE, wParam, 0, data->pt.x, data->pt.y, data->mouseData, {}});
  return CallNextHookEx(g_mouse, code, wParam, lParam);
}

class InputLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The resets come first, so that the window and hooks created below start from an empty
    // system. They also have to drop the hooks of an earlier test in the same process: a surviving
    // one would record each event twice and break the size checks on g_hooked.
    ResetWindowSystem();
    ResetInputState();
    g_hooked.clear();
    window_ = CreateWindowA("Render", "t", &Quiet, 640, 480);
    g_keyboard = SetWindowsHookExA(WH_KEYBOARD, &KeyboardHook, nullptr, 0);
    g_mouse = SetWindowsHookExA(WH_MOUSE, &MouseHook, nullptr, 0);
  }
  void TearDown() override {
    ResetInputState();
    ResetWindowSystem();
  }
  // Empties the queue with no window or message filter. Pushed SDL events are turned into messages
  // on the way, so hook records and keyboard state are checked after this call.
  std::vector<MSG> Drain() {
    std::vector<MSG> out;
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) out.push_back(m);
    return out;
  }
  HWND window_ = nullptr;
};

void PushKey(SDL_Scancode scancode, bool down, bool repeat = false) {
  SDL_Event e;
  // Only the scancode, state and repeat flag are filled in. The key symbol and window id stay 0,
  // so translation has to work from the scancode alone and accept an event that names no window.
  std::memset(&e, 0, sizeof(e));
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.repeat = repeat;
  e.key.keysym.scancode = scancode;
  SDL_PushEvent(&e);
}

void PushText(const char* text) {
  SDL_Event e;
  std::memset(&e, 0, sizeof(e));
  e.type = SDL_TEXTINPUT;
  // The buffer was zeroed and its last byte is left out of the copy, so the text stays terminated
  // even when it is cut to fit.
  std::strncpy(e.text.text, text, sizeof(e.text.text) - 1);
  SDL_PushEvent(&e);
}

TEST_F(InputLayerTest, EveryWindowHasAnOpenGlSdlWindow) {
  SDL_Window* sdl = GetSdlWindow(window_);
  ASSERT_NE(sdl, nullptr);
  EXPECT_TRUE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_OPENGL);
  EXPECT_EQ(GetSdlWindow(nullptr), nullptr);
}

TEST_F(InputLayerTest, KeysBecomeKeyMessagesWithVirtualKeysFlagsAndText) {
  struct Case {
    SDL_Scancode scancode;
    bool down, repeat;
    const char* text;
    uint32_t message;
    WPARAM vk;
    // The low word is the repeat count, 1 here. Bits 16 to 23 hold the scan code, bit 24 marks an
    // extended key, bit 30 says the key was already down and bit 31 that it is going up. A
    // repeated A is thus 0x401E0001 and its release 0xC01E0001.
    LPARAM data;
    std::vector<uint16_t> typed;
  };
  // Right Ctrl arrives as the general VK_CONTROL, told apart by the extended bit. Return types 13
  // although no text event follows it. Text is UTF-8 on the SDL side and UTF-16 in the hook: two
  // bytes become the one unit 0xE9, and four bytes become a surrogate pair.
  const std::vector<Case> cases = {
      {SDL_SCANCODE_A, true, false, "a", WM_KEYDOWN, 'A', 0x001E0001, {'a'}},
      {SDL_SCANCODE_A, true, true, "a", WM_KEYDOWN, 'A', 0x401E0001, {'a'}},
      {SDL_SCANCODE_A, false, false, nullptr, WM_KEYUP, 'A', static_cast<LPARAM>(0xC01E0001u), {}},
      {SDL_SCANCODE_RCTRL, true, false, nullptr, WM_KEYDOWN, VK_CONTROL, 0x011D0001, {}},
      {SDL_SCANCODE_RETURN, true, false, nullptr, WM_KEYDOWN, VK_RETURN, 0x001C0001, {13}},
      {SDL_SCANCODE_E, true, false, "\xC3\xA9", WM_KEYDOWN, 'E', 0x00120001, {0xE9}},
      {SDL_SCANCODE_2, true, false, "\xF0\x9F\x98\x80", WM_KEYDOWN, '2', 0x00030001, {0xD83D, 0xDE00}},
  };
  for (const Case& c : cases) {
    g_hooked.clear();
    PushKey(c.scancode, c.down, c.repeat);
    if (c.text) PushText(c.text);
    const std::vector<MSG> messages = Drain();
    // The text event is folded into the key message before it, so two SDL events give one message.
    ASSERT_EQ(messages.size(), 1u) << c.scancode;
    EXPECT_EQ(messages[0].message, c.message);
    EXPECT_EQ(messages[0].wParam, c.vk);
    // Compared as 32 bits, because LPARAM may be wider and the release value has its top bit set.
    EXPECT_EQ(static_cast<uint32_t>(messages[0].lParam), static_cast<uint32_t>(c.data)) << c.scancode;
    ASSERT_EQ(g_hooked.size(), 1u);
    EXPECT_EQ(g_hooked[0].text, c.typed) << c.scancode;
  }
  // ASCII translation only for one unit below 0x80.
  uint16_t ch = 0;
  EXPECT_EQ(ToAscii('A', 0, nullptr, &ch, 0), 0);  // no key message is being hooked now
}

TEST_F(InputLayerTest, TextTheKeyMessageCannotHoldArrivesWholeAsCharacters) {
  struct Case {
    bool key;  // a key down first
    const char* text;
    std::vector<uint16_t> keyText;  // what the key's hook reads
    std::vector<uint16_t> chars;    // the WM_CHAR messages after it
  };
  // The limit is four UTF-16 units, not bytes: the two emoji and an x are 9 bytes but 2 + 2 + 1 =
  // 5 units, one too many. Text over the limit leaves the key message empty and is sent as WM_CHAR
  // in full; it is not split between the two.
  const std::vector<Case> cases = {
      {false, "ab", {}, {'a', 'b'}},                                        // no key: an input method
      {true, "abcd", {'a', 'b', 'c', 'd'}, {}},                             // four units fit the key
      {true, "abcde", {}, {'a', 'b', 'c', 'd', 'e'}},                       // five do not
      {true, "0123456789abcdefghijklmnopqrstu", {}, {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b',
                                                     'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n',
                                                     'o', 'p', 'q', 'r', 's', 't', 'u'}},  // the longest event
      {true, "\xF0\x9F\x98\x80\xF0\x9F\x98\x80x", {}, {0xD83D, 0xDE00, 0xD83D, 0xDE00, 'x'}},
  };
  for (const Case& c : cases) {
    g_hooked.clear();
    if (c.key) PushKey(SDL_SCANCODE_A, true);
    PushText(c.text);
    const std::vector<MSG> messages = Drain();
    std::vector<uint16_t> chars;
    for (const MSG& m : messages)
      if (m.message == WM_CHAR) chars.push_back(static_cast<uint16_t>(m.wParam));
    EXPECT_EQ(chars, c.chars) << c.text;
    // The total is checked too, so a stray message of another kind cannot slip through.
    ASSERT_EQ(messages.size(), c.chars.size() + (c.key ? 1u : 0u)) << c.text;
    if (c.key) {
      EXPECT_EQ(messages[0].message, WM_KEYDOWN);
      ASSERT_EQ(g_hooked.size(), 1u);
      EXPECT_EQ(g_hooked[0].text, c.keyText) << c.text;
    }
    // Releases the key so that the next case's press is a first press. The release message is
    // thrown away, and its hook record is cleared at the top of the loop.
    PushKey(SDL_SCANCODE_A, false);
    Drain();
  }
}

TEST_F(InputLayerTest, TheDeviceScanStateFollowsKeysButNotRepeats) {
  uint8_t state[256];
  PushKey(SDL_SCANCODE_LSHIFT, true);
  PushKey(SDL_SCANCODE_UP, true);
  Drain();
  // The state is indexed by scan code, not virtual key. Extended keys have 0x80 added: Up is 0x48,
  // so it sits at 0xC8. A pressed key holds 0x80, a released one 0.
  GetKeyboardScanState(state);
  EXPECT_EQ(state[0x2A], 0x80);
  EXPECT_EQ(state[0xC8], 0x80);
  PushKey(SDL_SCANCODE_UP, false);
  PushKey(SDL_SCANCODE_UP, true, true);  // a stray repeat does not press again
  Drain();
  GetKeyboardScanState(state);
  EXPECT_EQ(state[0xC8], 0);
  // This mapping tells left from right, unlike the key messages: 0x2A is the left Shift, and 0xB8,
  // which is 0x38 with the extended bit, the right Alt.
  EXPECT_EQ(MapVirtualKeyA(0x2A, MAPVK_VSC_TO_VK_EX), VK_LSHIFT);
  EXPECT_EQ(MapVirtualKeyA(0xB8, MAPVK_VSC_TO_VK_EX), VK_RMENU);
  EXPECT_EQ(MapVirtualKeyA(0x1E, MAPVK_VSC_TO_VK_EX), static_cast<uint32_t>('A'));
}

TEST_F(InputLayerTest, MouseEventsBecomeMessagesInClientCoordinatesAndWheelNotches) {
  SDL_Event e;
  std::memset(&e, 0, sizeof(e));
  e.type = SDL_MOUSEMOTION;
  e.motion.x = 100;
  e.motion.y = 50;
  SDL_PushEvent(&e);
  // The event is a union, so it is zeroed before each reuse; otherwise motion fields would be read
  // as button fields.
  std::memset(&e, 0, sizeof(e));
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.button = SDL_BUTTON_RIGHT;
  e.button.x = 100;
  e.button.y = 50;
  SDL_PushEvent(&e);
  std::memset(&e, 0, sizeof(e));
  e.type = SDL_MOUSEWHEEL;
  e.wheel.y = -2;
  SDL_PushEvent(&e);
  const std::vector<MSG> messages = Drain();
  ASSERT_EQ(messages.size(), 3u);
  int wx = 0, wy = 0;
  // Messages carry client coordinates but the hook and the cursor use screen coordinates, so the
  // window position is added to the expected values below.
  GetWindowPosition(window_, &wx, &wy);
  EXPECT_EQ(messages[0].message, WM_MOUSEMOVE);
  EXPECT_EQ(messages[0].lParam, (50 << 16) | 100);
  EXPECT_EQ(messages[1].message, WM_RBUTTONDOWN);
  EXPECT_EQ(messages[2].message, WM_MOUSEWHEEL);
  // One wheel notch is 120, so two notches down are -240. The value sits in the high word, and the
  // cast to int16_t brings back its sign.
  EXPECT_EQ(static_cast<int16_t>(messages[2].wParam >> 16), -240);
  ASSERT_EQ(g_hooked.size(), 3u);
  EXPECT_EQ(g_hooked[0].x, 100 + wx);
  EXPECT_EQ(g_hooked[0].y, 50 + wy);
  EXPECT_EQ(static_cast<int16_t>(g_hooked[2].mouseData >> 16), -240);
  POINT cursor;
  GetCursorPos(&cursor);
  EXPECT_EQ(cursor.x, 100 + wx);
  POINT p{10, 20};
  ClientToScreen(window_, &p);
  ScreenToClient(window_, &p);
  EXPECT_EQ(p.x, 10);
  EXPECT_EQ(p.y, 20);
}

TEST_F(InputLayerTest, WindowEventsBecomeSizeFocusAndCloseMessages) {
  // Window events are matched to their window by SDL id, so a real one is needed here.
  const uint32_t id = SDL_GetWindowID(GetSdlWindow(window_));
  struct Case {
    uint8_t event;
    int32_t w, h;
    std::vector<uint32_t> messages;
    std::vector<WPARAM> wParams;
  };
  // A focus change gives two messages, and their order is part of the check: WM_ACTIVATEAPP comes
  // first, with 1 or 0 for gained or lost. Gaining is listed before losing, so the null active
  // window below shows that it was cleared and not merely unset.
  const std::vector<Case> cases = {
      {SDL_WINDOWEVENT_SIZE_CHANGED, 800, 600, {WM_SIZE}, {SIZE_RESTORED}},
      {SDL_WINDOWEVENT_MINIMIZED, 0, 0, {WM_SIZE}, {SIZE_MINIMIZED}},
      {SDL_WINDOWEVENT_MAXIMIZED, 0, 0, {WM_SIZE}, {SIZE_MAXIMIZED}},
      {SDL_WINDOWEVENT_FOCUS_GAINED, 0, 0, {WM_ACTIVATEAPP, WM_SETFOCUS}, {1, 0}},
      {SDL_WINDOWEVENT_FOCUS_LOST, 0, 0, {WM_ACTIVATEAPP, WM_KILLFOCUS}, {0, 0}},
      {SDL_WINDOWEVENT_CLOSE, 0, 0, {WM_CLOSE}, {0}},
  };
  for (const Case& c : cases) {
    SDL_Event e;
    std::memset(&e, 0, sizeof(e));
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = id;
    e.window.event = c.event;
    e.window.data1 = c.w;
    e.window.data2 = c.h;
    SDL_PushEvent(&e);
    const std::vector<MSG> messages = Drain();
    ASSERT_EQ(messages.size(), c.messages.size()) << int(c.event);
    for (std::size_t i = 0; i < messages.size(); ++i) {
      EXPECT_EQ(messages[i].message, c.messages[i]);
      EXPECT_EQ(messages[i].wParam, c.wParams[i]);
      EXPECT_EQ(messages[i].window, window_);
    }
    if (c.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
      // Height goes in the high word and width in the low word.
      EXPECT_EQ(messages[0].lParam, (600 << 16) | 800);
    }
    if (c.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
      EXPECT_EQ(GetActiveWindow(), window_);
    }
    if (c.event == SDL_WINDOWEVENT_FOCUS_LOST) {
      EXPECT_EQ(GetActiveWindow(), nullptr);
    }
  }
}

TEST_F(InputLayerTest, VirtualPadsComeAndGoAsXInputUsers) {
  // Six axes, 15 buttons and one hat. The attached pad is not seen as a user until
  // RefreshControllers runs.
  const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 1);
  ASSERT_GE(index, 0);
  RefreshControllers();
  XINPUT_STATE state;
  ASSERT_EQ(XInputGetState(0, &state), ERROR_SUCCESS);
  EXPECT_EQ(XInputGetState(1, &state), ERROR_DEVICE_NOT_CONNECTED);
  XINPUT_CAPABILITIES caps;
  ASSERT_EQ(XInputGetCapabilities(0, XINPUT_FLAG_GAMEPAD, &caps), ERROR_SUCCESS);
  EXPECT_EQ(caps.SubType, XINPUT_DEVSUBTYPE_GAMEPAD);

  // SDL finds a joystick by instance id only if it is open. The test does not open it, so a result
  // here shows that RefreshControllers did.
  SDL_Joystick* joystick = SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(index));
  ASSERT_NE(joystick, nullptr);
  SDL_JoystickSetVirtualButton(joystick, 0, 1);   // A
  SDL_JoystickSetVirtualAxis(joystick, 1, -32768);  // left stick pushed up
  SDL_JoystickSetVirtualAxis(joystick, 5, 32767);   // right trigger
  RefreshControllers();
  ASSERT_EQ(XInputGetState(0, &state), ERROR_SUCCESS);
  EXPECT_EQ(state.Gamepad.wButtons, XINPUT_GAMEPAD_A);
  // SDL counts up as negative and XInput as positive. Negating -32768 gives 32768, which does not
  // fit in 16 bits, so the result has to stop at 32767.
  EXPECT_EQ(state.Gamepad.sThumbLY, 32767);
  EXPECT_EQ(state.Gamepad.bRightTrigger, 255);
  const uint32_t packet = state.dwPacketNumber;
  RefreshControllers();
  XInputGetState(0, &state);
  // Callers compare packet numbers to skip unchanged state, so a refresh without new input must
  // not raise the number.
  EXPECT_EQ(state.dwPacketNumber, packet);  // nothing changed

  SDL_JoystickDetachVirtual(index);
  RefreshControllers();
  EXPECT_EQ(XInputGetState(0, &state), ERROR_DEVICE_NOT_CONNECTED);
  // The slot freed by the detached pad is used again, so the new pad is user 0 as well.
  const int again = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 1);
  RefreshControllers();
  EXPECT_EQ(XInputGetState(0, &state), ERROR_SUCCESS);
  SDL_JoystickDetachVirtual(again);
  RefreshControllers();
}

}  // namespace
