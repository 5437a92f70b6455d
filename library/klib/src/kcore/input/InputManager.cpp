/*
 * Owns the controller slots, the reader and the device front, and drives them through each frame.
 * CreateDevices fills the slots and picks the saved controller; Update then syncs the reader
 * before the controllers refresh, and DispatchInput lets them process the frame. Shutdown takes
 * everything but the reader apart, and the destructor deletes the reader last.
 */
#include "kcore/input/InputManager.h"

#include <cstring>

#include "kcore/input/DirectInputFront.h"
#include "kcore/input/GameController.h"
#include "kcore/input/InputController.h"
#include "kcore/input/KeyboardController.h"
#include "kcore/input/XInputController.h"

namespace KCORE {

InputManager::InputManager(TimeSource* readerClock) : reader_(new InputReader(readerClock)), clock_(readerClock) {}

InputManager::~InputManager() {
  Shutdown();
  delete reader_;
}

bool InputManager::CreateDevices(const InputDeviceSetup& setup) {
  count_ = 4;
  active_ = 0;
  textRepeats_ = 1;
  setup_ = setup;

  KeyboardController* keyboard = new KeyboardController;
  controllers_[0] = keyboard;
  keyboard->Init(0);

  XInputController* pad = new XInputController;
  controllers_[1] = pad;
  pad->Init(0);  // a pad plugged in later is found by its ticks
  pad->SetLayout(1);
  count_ = 2;

  // The front must exist before the reader and the game controllers, which all receive it.
  front_ = new DirectInputFront(setup.window, clock_);
  reader_->SetFront(front_);
  // A second device gets a controller only after a driving device 0.
  if (front_->IsPresent(0) && front_->IsKind(0, 0)) {
    controllers_[2] = new GameController(front_, 0);
    controllers_[2]->Init(2);
    ++count_;
    if (front_->IsPresent(1)) {
      controllers_[3] = new GameController(front_, 1);
      controllers_[3]->Init(3);
      ++count_;
    }
  }

  // The saved controller: the first slot whose identity matches.
  ControlSettings& settings = GetSettings();
  bool matched = false;
  for (uint32_t slot = 0; slot < kSlots && !matched; ++slot) {
    if (!controllers_[slot]) continue;
    if (std::memcmp(controllers_[slot]->GetIdentity(), settings.controllerGuid, 16) == 0) {
      settings.controller = static_cast<int32_t>(slot);
      settings.SetControllerGuid(controllers_[slot]->GetIdentity());
      matched = true;
    }
  }
  // With no match, slot 0 is chosen and the stored identity is cleared.
  if (!matched) {
    settings.controller = 0;
    const uint8_t none[16] = {};
    settings.SetControllerGuid(none);
  }

  initialised_ = 1;
  if (setup.startReader)
    reader_->Start();
  else
    reader_->Begin();
  return true;
}

// Fills empty slots only; a refused controller stays with the caller, while an accepted one is
// deleted by Shutdown.
void InputManager::SetController(uint32_t slot, InputController* controller) {
  if (slot >= kSlots || controllers_[slot]) return;
  controllers_[slot] = controller;
  uint32_t count = 0;
  for (InputController* c : controllers_)
    if (c) ++count;
  count_ = count;
}

void InputManager::Update(uint32_t timeMs) {
  reader_->Sync(timeMs);
  for (InputController* c : controllers_)
    if (c) c->UpdateFrame();
}

// When several controllers return true, the highest slot becomes active. EndTick waits until all
// slots have been processed.
void InputManager::DispatchInput(const KENGINE::FrameRecord& frame) {
  for (uint32_t slot = 0; slot < kSlots; ++slot) {
    if (controllers_[slot] && controllers_[slot]->ProcessInput(frame, true)) active_ = slot;
  }
  for (InputController* c : controllers_)
    if (c) c->EndTick();
}

// An out-of-range index falls back to slot 0, but an empty slot in range gives null.
InputController* InputManager::GetController(int32_t index) const {
  if (index >= 0 && index < static_cast<int32_t>(kSlots)) return controllers_[index];
  return controllers_[0];
}

void InputManager::PushTextInput(const TextInputEntry& entry) {
  if (textCapture_) text_.Push(entry);
}

// Stops the reader before deleting the controllers, and detaches the front before deleting it. A
// second call does nothing.
void InputManager::Shutdown() {
  if (!initialised_) return;
  reader_->Stop();
  for (InputController*& c : controllers_) {
    if (!c) continue;
    c->Shutdown();
    delete c;
    c = nullptr;
  }
  reader_->SetFront(nullptr);
  delete front_;
  front_ = nullptr;
  count_ = 0;
  initialised_ = 0;
}

}  // namespace KCORE
