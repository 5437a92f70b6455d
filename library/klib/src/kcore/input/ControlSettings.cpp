/*
 * Fills the control settings with defaults and keeps the controller GUID in binary and text form
 * together.
 */
#include "kcore/input/ControlSettings.h"

#include "kcore/text/Guid.h"

#include <cstdio>
#include <cstring>

namespace KCORE {

void ControlSettings::SetDefaults() {
  std::memset(controllerGuid, 0, sizeof controllerGuid);
  controllerGuidText[0] = '\0';
  controller = 0;
  forceFeedback = 1;
  usePedals = 1;
  transmission = 0;
  forceMagnitude = 100;
  sensitivity = 90;
  deadZone = 0;
  saturation = 90;
  layout = 0;
  digitalCenteringSpeed = 0.999f;
  digitalSteeringMaxSpeed = 1.85f;
  digitalSteeringMinSpeed = 1.25f;
}

// Both forms change here together; the text is made from the stored copy and cut to the size of
// its array.
void ControlSettings::SetControllerGuid(const uint8_t guid[16]) {
  std::memcpy(controllerGuid, guid, sizeof controllerGuid);
  std::snprintf(controllerGuidText, sizeof controllerGuidText, "%s", GuidToString(controllerGuid));
}

// The lambda runs once, on the first call, so callers get defaults before anything else is set.
ControlSettings& ControlSettings::Shared() {
  static ControlSettings shared = [] {
    ControlSettings settings;
    settings.SetDefaults();
    return settings;
  }();
  return shared;
}

}  // namespace KCORE
