#pragma once
// The default director of a viewport during a race: it plays the cameras of
// the car the viewport follows, switches between them, and keeps the
// player's look-back state. It also runs in the background while another
// director is shown, so that the car camera is ready when the viewport
// returns to it.

#include "kcore/math/Vector.h"
#include "kgame/camera/CameraDirector.h"

namespace KGAME {

class IngameDirector : public CameraDirector {
 public:
  using CameraDirector::CameraDirector;

  int GetDirectorType() const override { return kTypeIngame; }
  // Back to the target's first camera.
  void Reset(int argument) override;
  void Update(const CameraFrameContext& context) override;
  // Takes up the target's selected camera again and starts the camera's
  // history afresh.
  void ResyncCamera() override;

  // Plays the target's camera at index (clamped to the last one); a target
  // without cameras plays nothing.
  void SelectCamera(int index);
  // The target's next camera, wrapping; only for a car target with at least
  // two cameras.
  void NextCamera();
  void SetLookActive(bool on);
  void SetLookAngles(const KCORE::Vector3& angles);

  int GetSelectedCamera() const { return selected_; }
  bool IsLookActive() const { return lookActive_; }
  const KCORE::Vector3& GetLookAngles() const { return lookAngles_; }

 private:
  bool IsCarTarget() const;

  int selected_ = 0;
  bool lookActive_ = false;
  KCORE::Vector3 lookAngles_{0.0f, 0.0f, 0.0f};
};

}  // namespace KGAME
