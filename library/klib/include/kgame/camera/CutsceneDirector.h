#pragma once
// Shows a viewport from a camera placed in the level: a marker object for
// the camera's position and one for the point it looks at, either of which
// may move with its own key-frame animation. The game flow hands the
// director the level's markers, names the pair to use (for example
// "resultcamera" and "resultcamera_target") and activates the director.

#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"
#include "kgame/camera/CameraDirector.h"

#include <map>
#include <string>

namespace KVISUAL {
class DynamicObject;
class SceneObjectSet;
struct StaticObject;
}  // namespace KVISUAL

namespace KGAME {

class CutsceneDirector : public CameraDirector {
 public:
  // The far clip while the markers are set: a level-wide view.
  static constexpr float kFarClip = 4000.0f;

  using CameraDirector::CameraDirector;
  ~CutsceneDirector() override;

  // The key a marker is known by: its name after the last ".".
  static std::string MarkerKey(const char* name);

  // A moving marker: taken out of the drawn scene; the first object of a
  // key wins.
  void AddSceneObject(KVISUAL::DynamicObject* object);
  // A fixed marker (the level's unrendered static objects).
  void AddStaticObject(const KVISUAL::StaticObject* object);
  // Every static and dynamic object of the set whose key contains text;
  // returns how many were added.
  size_t AddSceneMarkers(const KVISUAL::SceneObjectSet& set, const char* text);
  size_t GetMarkerCount() const { return markers_.size(); }

  // Chooses the pair; false when neither exists. A moving marker's
  // animation starts from its beginning.
  bool SetCameraObjects(const char* position, const char* target);
  bool HasCameraObjects() const { return position_ && target_; }
  // The chosen target marker's world transform; false without one.
  bool GetTargetTransform(KCORE::Matrix4* out) const;

  void Update(const CameraFrameContext& context) override;

 protected:
  // The chosen pair's moving markers; null for a fixed or missing one.
  KVISUAL::DynamicObject* GetPositionObject() const { return position_ ? position_->dynamic : nullptr; }
  KVISUAL::DynamicObject* GetTargetObject() const { return target_ ? target_->dynamic : nullptr; }
  // Starts a moving marker's animation from its beginning.
  static void RestartObject(KVISUAL::DynamicObject* object);

 private:
  struct Marker {
    KVISUAL::DynamicObject* dynamic = nullptr;
    const KVISUAL::StaticObject* fixed = nullptr;
    KCORE::Vector3 Position() const;
    KCORE::Matrix4 Transform() const;
  };
  const Marker* Find(const char* key) const;
  static void StartMarker(const Marker& marker);

  // Ordered by key (stable addresses for the chosen pair).
  std::map<std::string, Marker> markers_;
  const Marker* position_ = nullptr;
  const Marker* target_ = nullptr;
};

}  // namespace KGAME
