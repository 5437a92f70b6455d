#pragma once
// Receivers of input events. The game client, the state machines and the
// components that take player input all derive from InputHandler.

#include <cstddef>
#include <cstdint>

namespace KENGINE {
struct FrameRecord;
}

namespace KCORE {

class InputController;

// One input event as a controller hands it to its handlers.
struct InputEvent {
  enum Type : uint32_t {
    EndOfInput = 1,
    ControlDown = 2,
    ControlUp = 3,
    ControlRepeat = 4,
    ActionDown = 5,
    ActionUp = 6,
    ActionRepeat = 7,
  };
  static constexpr uint32_t kNone = 255;

  InputController* source = nullptr;  // the controller that produced the event
  uint32_t type = EndOfInput;
  uint32_t action = kNone;   // 0..41
  uint32_t control = kNone;  // 0..39
  uint32_t code = 0;         // virtual-key code in the low byte for keys
};

class InputHandler {
 public:
  InputHandler();
  InputHandler(const InputHandler&) = delete;
  InputHandler& operator=(const InputHandler&) = delete;
  virtual ~InputHandler();

  // Answers true when the event was consumed. The default hands the event on
  // to the handler named by the tag, or answers false without one.
  virtual bool HandleInput(const KENGINE::FrameRecord& frame, const InputEvent& event);
  virtual void Enable() { enabled_ = true; }
  virtual void Disable() { enabled_ = false; }
  virtual bool IsEnabled() const { return enabled_; }
  // The tag names another handler; it is a pointer-sized word.
  virtual void SetTag(uintptr_t tag) { tag_ = tag; }
  virtual uintptr_t GetTag() const { return tag_; }

  // Live handlers in construction order.
  static std::size_t GetHandlerCount();
  static InputHandler* GetHandler(std::size_t index);

 private:
  uintptr_t tag_ = 0;
  bool enabled_ = false;
};

}  // namespace KCORE
