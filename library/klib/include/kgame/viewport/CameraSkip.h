#pragma once
// What the car camera controller's skip press reaches: the action-camera
// detector, which ends the frag camera when the rules allow and the event
// camera at once, and the start camera director. The classes that show
// those cameras implement these; the controller finds them by name and
// skips nothing that does not.

namespace KGAME {

class ActionCameraSkipper {
 public:
  virtual ~ActionCameraSkipper() = default;
  // The frag camera: ended once its shortest showing is over.
  virtual void SkipWhenAllowed() = 0;
  // The event camera: ended now.
  virtual void SkipNow() = 0;
};

class SkippableCameraDirector {
 public:
  virtual ~SkippableCameraDirector() = default;
  virtual void Skip(bool now) = 0;
};

}  // namespace KGAME
