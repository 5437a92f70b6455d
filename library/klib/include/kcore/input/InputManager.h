#pragma once
// The one object through which the game reaches its input devices: up to
// four controllers (keyboard with mouse, an XInput pad, and DirectInput game
// controllers once those exist), the input reader that samples them on its
// own thread, and a small queue of typed characters for text fields.

#include <cstdint>
#include <string>

#include "kcore/input/ControlSettings.h"
#include "kcore/input/InputReader.h"
#include "kcore/runtime/Singleton.h"
#include "platform/window/Window.h"

namespace KCORE {

class InputController;
class DirectInputFront;

// One typed character.
struct TextInputEntry {
  uint32_t character = 0;   // ASCII translation, 0 for none
  uint32_t virtualKey = 0;  // 0 for a dead key
  uint32_t keyData = 0;     // the key's message data when no character came
  uint32_t unicode = 0;     // low 16 bits: the UTF-16 unit, 0 unless exactly one
};

// Motor factors {left, right} of the vibrations for kinds 7, 5, 6 and the
// rest, per kind of controller.
struct InputVibrationFactors {
  float padVibration[4][2] = {{1, 1}, {1, 1}, {1, 1}, {1, 1}};
  float wheelVibration[4][2] = {{1, 1}, {1, 1}, {1, 1}, {1, 1}};
};

struct InputDeviceSetup {
  PLATFORM::HWND window = nullptr;  // the render window
  int backBufferWidth = 0;
  int backBufferHeight = 0;
  // Off for callers that drive the reader's passes themselves (tests).
  bool startReader = true;
};

class InputManager : public Singleton<InputManager> {
 public:
  static constexpr uint32_t kSlots = 4;

  explicit InputManager(TimeSource* readerClock = nullptr);
  virtual ~InputManager();

  bool CreateDevices(const InputDeviceSetup& setup);
  void Update(uint32_t timeMs);
  void PostUpdate(uint32_t) {}
  void DispatchInput(const KENGINE::FrameRecord& frame);
  InputController* GetController(int32_t index) const;
  // Fills an empty slot (devices made by the caller, such as tests).
  void SetController(uint32_t slot, InputController* controller);
  uint32_t GetControllerCount() const { return count_; }
  uint32_t GetActiveController() const { return active_; }
  void EnableTextInput() { textCapture_ = 1; }
  void DisableTextInput() { textCapture_ = 0; }
  bool IsTextInputEnabled() const { return textCapture_ != 0; }
  void PushTextInput(const TextInputEntry& entry);
  const SampleRing<TextInputEntry>& GetTextQueue() const { return text_; }
  bool GetTextRepeats() const { return textRepeats_ != 0; }
  void SetTextRepeats(bool on) { textRepeats_ = on ? 1 : 0; }
  uint32_t GetKeyTableChoice() const { return keyTable_; }
  bool GetFeedbackSwitch() const { return feedback_ != 0; }
  void SetFeedbackSwitch(bool on) { feedback_ = on ? 1 : 0; }
  // The process's control options (shared with the settings table).
  ControlSettings& GetSettings() { return ControlSettings::Shared(); }
  InputVibrationFactors& GetVibration() { return vibration_; }
  const InputDeviceSetup& GetSetup() const { return setup_; }
  InputReader* GetReader() const { return reader_; }
  DirectInputFront* GetDeviceFront() const { return front_; }
  bool IsInitialised() const { return initialised_ != 0; }
  void Shutdown();

 private:
  uint32_t count_ = 0;
  uint32_t initialised_ = 0;
  uint32_t active_ = 0;
  uint32_t keyTable_ = 0;
  uint32_t textRepeats_ = 1;
  uint32_t feedback_ = 0;
  InputController* controllers_[kSlots] = {};
  DirectInputFront* front_ = nullptr;
  uint32_t textCapture_ = 0;
  SampleRing<TextInputEntry> text_;
  InputReader* reader_;
  TimeSource* clock_;
  InputVibrationFactors vibration_;
  InputDeviceSetup setup_;
};

}  // namespace KCORE
