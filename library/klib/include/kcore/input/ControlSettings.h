#pragma once
// The "Control" options: one block for the process, shared by the input
// manager (which picks the controller and reads the response settings) and
// the script-visible settings table (which reads and writes every field).

#include <cstdint>

namespace KCORE {

struct ControlSettings {
  uint8_t controllerGuid[16];
  char controllerGuidText[33];  // 32 hexadecimal digits (GuidToString), or empty
  int32_t controller;
  int32_t forceFeedback;
  int32_t usePedals;
  int32_t transmission;
  int32_t forceMagnitude;  // percent
  int32_t sensitivity;     // percent
  int32_t deadZone;        // percent
  int32_t saturation;      // percent
  int32_t layout;
  float digitalCenteringSpeed;
  float digitalSteeringMaxSpeed;
  float digitalSteeringMinSpeed;

  // Controller 0, zero identity with an empty text, force feedback on at
  // 100, sensitivity 90, dead zone 0, saturation 90, layout 0, automatic
  // transmission, pedals on, digital speeds 0.999, 1.85 and 1.25.
  void SetDefaults();
  // Sets the identity and its text form together.
  void SetControllerGuid(const uint8_t guid[16]);

  // The process's block, holding the defaults until someone changes it.
  static ControlSettings& Shared();
};

}  // namespace KCORE
