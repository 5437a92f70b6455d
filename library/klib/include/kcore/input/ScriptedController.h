#pragma once

#include "kcore/input/InputController.h"

namespace KCORE {

// A device whose axes and keys are set by code rather than read from
// hardware: scripted runs and tests drive the real input path with it.
class ScriptedController : public InputController {
 public:
  static constexpr uint32_t kAxes = 8, kKeys = 256;

  explicit ScriptedController(uint32_t type) { type_ = type; }
  bool WasActionPressed(uint32_t) const override { return false; }
  uint32_t IsActionActive(uint32_t) const override { return 0; }
  bool GetAxis(uint32_t axis, float* value) const override {
    *value = axis < kAxes ? axes[axis] : 0.0f;
    return true;
  }
  bool IsKeyDown(uint32_t key) const override { return key < kKeys && keys[key]; }
  bool Init(uint32_t) override { return true; }
  void Shutdown() override {}

  float axes[kAxes] = {};
  bool keys[kKeys] = {};
};

}  // namespace KCORE
