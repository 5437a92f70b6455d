#pragma once

#include <cstdint>

namespace KGAME {

// The action camera on screen, as the audio state asks for it.
enum class ActionCameraKind : uint8_t { None, Event, Frag, Wreck, Other };

// What the action-camera detector answers the audio state; the detector
// component at "ActionCameraDetector" implements it (none: no camera phase).
class ActionCameraAudioQuery {
 public:
  virtual ~ActionCameraAudioQuery() = default;
  virtual ActionCameraKind GetCurrentActionCamera() const = 0;
};

}  // namespace KGAME
