#pragma once
// The editor's camera on viewport 0 ("EditorCameraDirector"): a free camera
// that flies, turns and rises over the level, and an orbit camera around
// the object the player holds. The object grabber feeds it the player's
// input and reads back its changed flag to pick again; the picking step
// sets its target. Angles are in degrees; matrices are row-vector
// (right, up, forward rows).

#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"
#include "kcore/property/Property.h"
#include "kgame/camera/CameraDirector.h"

namespace KGAME {

// What the camera needs of the object it orbits: where its origin is and
// the half extents of its box.
class EditorCameraSubject {
 public:
  virtual ~EditorCameraSubject() = default;
  virtual KCORE::Vector3 GetCameraSubjectPosition() const = 0;
  virtual KCORE::Vector3 GetCameraSubjectHalfExtents() const = 0;
};

// What the camera needs of the editor it serves: it stands still while the
// editor is paused or test-driving.
class EditorCameraClient {
 public:
  virtual ~EditorCameraClient() = default;
  virtual bool IsEditorPaused() const = 0;
  virtual bool IsTestDriving() const = 0;
};

// The view as the grabber stores it before it picks up or stamps an object.
struct EditorCameraState {
  float pitch = 0.0f;
  float distance = 0.0f;
  float yaw = 0.0f;
  KCORE::Vector3 target;
};

class EditorCameraDirector : public CameraDirector {
 public:
  static constexpr const char* kName = "EditorCameraDirector";
  static constexpr const char* kSettingsPath = "Settings.AdvancedMode";
  // Used when "CameraHeightMax" / "CameraHeightMin" are not in the database.
  static constexpr float kDefaultHeightMax = 200.0f;
  static constexpr float kDefaultHeightMin = 0.0f;
  static constexpr float kPitchLimit = 80.0f;
  static constexpr float kMinDistance = 2.0f;
  static constexpr float kMaxDistance = 100.0f;
  // The pick offset shrinks by this each frame.
  static constexpr float kOffsetFade = 0.99f;
  static constexpr float kFarClip = 4000.0f;
  static constexpr float kDegreesToRadians = 0.017453292f;
  static constexpr float kRadiansToDegrees = 57.295776f;

  // Reads the two height settings from the current property pool.
  explicit EditorCameraDirector(ViewportCameraSlot* slot);
  ~EditorCameraDirector() override;

  int GetDirectorType() const override { return kTypeEditor; }
  // The per-frame step: follows the held object, fades the pick offset and
  // aims the camera at the target. Nothing while the editor is paused or
  // test-driving.
  void Update(const CameraFrameContext& context) override;

  void SetClient(EditorCameraClient* client) { client_ = client; }
  EditorCameraClient* GetClient() const { return client_; }

  // Puts the camera distance behind the target along the view (height
  // limited).
  void SetView(const KCORE::Vector3& target, float yaw, float pitch, float distance);
  // With an object the target is its origin and the offset the picked point
  // from there; without, the point itself. The distance becomes the point's
  // from the camera either way.
  void SetTarget(const KCORE::Vector3& point, const EditorCameraSubject* object);
  // Around the target, while an object is held.
  void Orbit(float pitchChange, float yawChange);
  // Around the camera (the free camera).
  void Look(float pitchChange, float yawChange);
  void Pan(float forward, float right);
  void Raise(float amount);
  void SetCameraPosition(const KCORE::Vector3& position);
  void Zoom(float amount);
  float MinDistance() const;
  float EffectiveDistance() const;
  void StoreState();
  const EditorCameraState& GetStoredState() const { return stored_; }

  // The view's rotation (forward is its third row).
  KCORE::Matrix4 RotationMatrix() const;
  // Yaw about the vertical with the target as translation: where a test car
  // is put down and the cursor marker drawn.
  KCORE::Matrix4 PlacementMatrix() const;
  // u along the camera's forward and w along its right, both flattened to
  // the ground plane; a direction with no horizontal part adds nothing.
  KCORE::Vector3 FlattenedDirection(float u, float w) const;

  // Set by every operation that moves the camera; the grabber clears it
  // after it picks again.
  bool IsChanged() const { return changed_; }
  bool ConsumeChanged() {
    const bool changed = changed_;
    changed_ = false;
    return changed;
  }

  float GetYaw() const { return yaw_; }
  float GetPitch() const { return pitch_; }
  float GetDistance() const { return distance_; }
  const KCORE::Vector3& GetCameraPosition() const { return position_; }
  const KCORE::Vector3& GetTargetPoint() const { return targetPoint_; }
  const KCORE::Vector3& GetOffset() const { return offset_; }
  const EditorCameraSubject* GetHeldObject() const { return held_; }
  float GetHeightMin() const { return heightMin_.GetOr(kDefaultHeightMin); }
  float GetHeightMax() const { return heightMax_.GetOr(kDefaultHeightMax); }

 private:
  void ApplyHeightLimit();
  // The pitch that looks from the camera straight at `point`; false when the
  // two coincide.
  bool PitchTowards(const KCORE::Vector3& point, float* pitch) const;

  float yaw_ = 0.0f;
  float pitch_ = 0.0f;
  float distance_ = 10.0f;
  KCORE::Vector3 position_;
  KCORE::Vector3 targetPoint_;
  EditorCameraClient* client_ = nullptr;
  const EditorCameraSubject* held_ = nullptr;
  KCORE::Vector3 offset_;
  KCORE::Vector3 lastTarget_;
  bool changed_ = false;
  KCORE::Property<float> heightMin_;
  KCORE::Property<float> heightMax_;
  EditorCameraState stored_;
};

}  // namespace KGAME
