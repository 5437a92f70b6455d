#pragma once
// What a view does with the engine's input: the player filter, the mouse
// pointer and the system cursor that hides 10 s after the last movement,
// keys and typed characters as the movie's key and character events, held
// keys repeating after 1 s, and the engine's actions as the movie's key
// codes. The movie and the input devices sit behind small interfaces so
// that the translation is the same for the kit and for tests.

#include <cstdint>
#include <optional>

#include "kcore/input/InputHandler.h"
#include "kcore/time/FrameRecord.h"

namespace KFLASH {

// One event for the movie. Type values are the kit's event numbers.
struct FlashInputEvent {
  enum Type : uint8_t { MouseMove = 1, MouseDown = 2, MouseUp = 3, KeyDown = 5, KeyUp = 6, Char = 23 };
  Type type = MouseMove;
  float x = 0.0f;  // pixels, mouse events
  float y = 0.0f;
  uint32_t button = 0;      // 0 left, 1 right
  uint32_t keyCode = 0;     // key events
  uint16_t character = 0;   // character events (UTF-16 unit)
  uint32_t controller = 0;  // key and character events: the device's player
};

// The movie as input sees it.
class FlashMovieInput {
 public:
  virtual ~FlashMovieInput() = default;
  // Whether the movie has the focus; input for an unfocused movie is left
  // to other handlers.
  virtual bool IsFocused() const = 0;
  // True when the movie consumed the event.
  virtual bool HandleEvent(const FlashInputEvent& event) = 0;
};

// The devices as the view sees them; the default reads the input manager and
// the platform's cursor.
class FlashInputDevices {
 public:
  virtual ~FlashInputDevices() = default;
  // Controller 0's pointer, each axis -1..1; false without a controller.
  virtual bool GetPointer(float* x, float* y) const;
  // The newest entry of the typed-character ring; false when it is empty.
  virtual bool GetNewestCharacter(uint32_t* ascii, uint16_t* unit) const;
  // The input manager's key-table choice (0 swaps the first two codes).
  virtual uint32_t GetKeyTableChoice() const;
  // The controller index of the active profile's player, or -1 for none.
  virtual int32_t GetPlayerController() const { return -1; }
  virtual void ShowSystemCursor(bool show);
  // The devices the views use unless given others (tests).
  static FlashInputDevices& Default();
};

class FlashViewInput {
 public:
  static constexpr int32_t kRepeatDelayMs = 1000;
  static constexpr int32_t kCursorHideMs = 10000;
  // Kit key codes by engine action (0..24); 0 leaves the action unmapped.
  static constexpr uint32_t kActionCount = 25;
  static uint32_t MapAction(uint32_t action, uint32_t keyTableChoice);
  // The kit key code of a keyboard key that comes without an action (no
  // action map for the menus): Return as accept, Escape as back, the
  // arrows as themselves; 0 for any other key.
  static uint32_t KeyboardFallback(uint32_t virtualKey, uint32_t keyTableChoice);

  explicit FlashViewInput(FlashInputDevices* devices = nullptr)
      : devices_(devices ? devices : &FlashInputDevices::Default()) {}

  // The devices read (the default ones when given null).
  void SetDevices(FlashInputDevices* devices) { devices_ = devices ? devices : &FlashInputDevices::Default(); }
  FlashInputDevices& GetDevices() const { return *devices_; }

  void SetBufferSize(int32_t width, int32_t height) {
    width_ = width;
    height_ = height;
  }
  void SetCursorAutoHide(bool on) { autoHide_ = on; }
  // Forgets the held key and character: their release may go elsewhere
  // (another state's input) once the view's screens change, and a held
  // key would repeat into the next screen.
  void ReleaseHeldKeys() {
    heldKey_.reset();
    heldChar_.reset();
  }
  bool GetCursorAutoHide() const { return autoHide_; }
  bool IsCursorShown() const { return cursorShown_; }
  // The pointer in pixels of the view's buffer.
  void GetCursorPosition(float* x, float* y) const;
  // Skips the player filter when set (nothing sets it by default).
  static void SetPlayerFilterOverride(bool on);

  // Counts the cursor's countdown down and hides it once it runs out (at
  // once while auto-hide is off).
  void Update(const KENGINE::FrameRecord& frame);
  // Translates the event for the movie; true when consumed.
  bool HandleInput(const KENGINE::FrameRecord& frame, const KCORE::InputEvent& event, FlashMovieInput* movie);

 private:
  static uint32_t FrameMs(const KENGINE::FrameRecord& frame);
  void HideCursor();
  bool SendKey(FlashInputEvent::Type type, uint32_t code, uint32_t controller, FlashMovieInput* movie);

  FlashInputDevices* devices_;
  int32_t width_ = 1024;
  int32_t height_ = 720;
  bool autoHide_ = false;
  bool cursorShown_ = false;
  int32_t cursorCountdownMs_ = 0;
  float lastX_ = 0.0f;
  float lastY_ = 0.0f;
  std::optional<FlashInputEvent> heldKey_;
  std::optional<FlashInputEvent> heldChar_;
  uint32_t heldVirtualKey_ = 0;
  int32_t repeatCountdownMs_ = 0;
};

}  // namespace KFLASH
