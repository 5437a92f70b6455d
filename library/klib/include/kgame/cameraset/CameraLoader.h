#pragma once
// Builds and edits animated cameras: creates their objects by type code on
// the current camera, writes and reads key frames, converts frames between
// kinds. DatabaseCameraLoader reads a whole camera set from the property
// database ("Cameras" under a car's description path). Bad tables are
// reported naming the camera: a camera without a usable position or zoom is
// skipped, out-of-range values get the defaults.

#include <cstdint>
#include <memory>

#include "kcore/container/Array.h"
#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"
#include "kcore/property/PropertyPath.h"
#include "kcore/text/String.h"
#include "kgame/cameraset/AnimatedCamera.h"

namespace KCORE {
class PropertyBlockTable;
}

namespace KGAME {

// What ApplySettings copies into a camera.
struct CameraSettingsRecord {
  int32_t typeAnimation = -1;
  int32_t typePosition = -1;
  int32_t typeTarget = -1;
  int32_t typeZoom = -1;
  KCORE::String trackerClass;
  float nearClip = 0.5f;
  float farClip = 1000.0f;
  float minDisplayTime = 4.0f;
  float maxDisplayTime = 9.0f;
  float objectViewDistance = -1.0f;
  int32_t lodLevel = 1;
};

// Called after each camera read (loading progress).
class CameraLoadProgress {
 public:
  virtual ~CameraLoadProgress() = default;
  virtual void OnCameraLoaded(int index, int count) = 0;
};

class CameraLoader {
 public:
  virtual ~CameraLoader();

  // The car whose world matrix converts between world and car-relative
  // frames, and the point used for cameras without a car-position path.
  void SetContext(const KCORE::Matrix4* contextCar, const KCORE::Matrix4* contextPosition);

  virtual int GetCurrentIndex() const = 0;
  virtual void SelectCamera(int index) = 0;
  virtual int GetCameraCount() const = 0;
  virtual int AddCamera() = 0;

  AnimatedCameraPtr GetCamera() const { return camera_; }
  void RemoveTarget();
  void RemoveZoom();
  void ApplySettings(const CameraSettingsRecord& record);
  // Sized objects of a kind on the current camera (an object of the same
  // kind is only resized); a kind without a class leaves the family empty.
  // Each clears the camera's ready flag.
  void CreateAnimation(int count, int kind);
  void CreatePosition(int count, int kind);
  void CreateTarget(int count, int kind);
  void CreateZoom(int count, int kind);
  void MarkReady();

  // Frame setters: false when the camera has no object of the setter's
  // kind (position setters convert between the four position kinds) or the
  // index is outside its frames.
  bool SetCarPositionAnimationFrame(int i, const KCORE::Vector3& frame);
  bool SetTimeAnimationFrame(int i, float duration);
  bool SetFixedCarPositionFrame(int i, const KCORE::Vector3& frame);
  bool SetFixedHeadPositionFrame(int i, const KCORE::Vector3& frame);
  bool SetRelativeCarPositionFrame(int i, const KCORE::Vector3& frame);
  bool SetAbsoluteWorldPositionFrame(int i, const KCORE::Vector3& frame);
  bool SetRelativeCarTargetFrame(int i, const KCORE::Vector3& frame);
  bool SetAbsoluteWorldTargetFrame(int i, const KCORE::Vector3& frame);
  bool SetFixedSizeZoomFrame(int i, const KCORE::Vector2& frame);
  bool SetFixedZoomFrame(int i, float fov);

  int GetNumFrames() const;
  KCORE::Vector3 GetCarPositionAnimationFrame(int i) const;
  float GetTimeAnimationFrame(int i) const;
  KCORE::Vector3 GetCarRelativePosition(int i) const;
  KCORE::Vector3 GetHeadPosition(int i) const;
  KCORE::Vector3 GetWorldPosition(int i) const;
  KCORE::Vector3 GetCarRelativeTarget(int i) const;
  KCORE::Vector3 GetWorldTarget(int i) const;
  KCORE::Vector2 GetFixedSizeZoomFrame(int i) const;
  float GetFixedZoomFrame(int i) const;

  void ChangePositionKind(int kind);
  void ChangeTargetKind(int kind);
  void ChangeZoomKind(int kind);

 protected:
  // Stores a position frame of `kind` on a camera whose position is of
  // another kind, through a scratch camera.
  bool ConvertPositionFrame(int i, const KCORE::Vector3& frame, int kind);
  KCORE::Matrix4 ContextCarInverse() const;

  AnimatedCameraPtr camera_;
  const KCORE::Matrix4* contextCar_ = nullptr;
  const KCORE::Matrix4* contextPosition_ = nullptr;
};

class DatabaseCameraLoader : public CameraLoader {
 public:
  // The default tracker class of a camera table without "Type_Tracker".
  static constexpr const char* kDefaultTracker = "GeneralCameraTracker";

  DatabaseCameraLoader(KCORE::Array<AnimatedCameraPtr>* camerasOut, const KCORE::PropertyPath& carPath,
                       const KCORE::PropertyPath& trackPath);
  ~DatabaseCameraLoader() override;

  int GetCurrentIndex() const override { return currentIndex_; }
  void SelectCamera(int index) override;
  int GetCameraCount() const override;
  int AddCamera() override;

  // Reads the set into the output array, sorted by camera name. Cameras
  // whose table is refused are reported and left out. Returns the number of
  // cameras refused.
  int Load(CameraLoadProgress* progress = nullptr);

  // What Load reported (also printed to the "Camera" debug target), one
  // line each, naming the camera.
  const KCORE::Array<KCORE::String>& GetMessages() const { return messages_; }

  // Test hook: forget which tracker classes were reported missing.
  static void ForgetReportedTrackers();

 private:
  bool ReadCamera(const KCORE::PropertyBlockTable& entry, const KCORE::String& label);
  void Report(const KCORE::String& label, const char* format, ...) __attribute__((format(printf, 3, 4)));

  KCORE::Array<AnimatedCameraPtr>* camerasOut_;
  int currentIndex_ = 0;
  KCORE::PropertyPath carPath_;
  KCORE::PropertyPath trackPath_;
  KCORE::Array<KCORE::String> messages_;
};

}  // namespace KGAME
