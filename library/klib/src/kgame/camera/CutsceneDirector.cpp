/*
 * Drives a cutscene camera from two marker objects, one giving the eye and the other the point
 * looked at. Scene objects are first collected into markers_ under the last part of their names,
 * then SetCameraObjects picks the pair and restarts their animations. Each Update reads where the
 * two markers are now and builds the camera matrix from them before the base director runs.
 * Markers refer to scene objects by plain pointer, so those objects must outlive their use here.
 */
#include "kgame/camera/CutsceneDirector.h"

#include "kvisual/animation/ObjectAnimation.h"
#include "kvisual/loader/ObjectLoader.h"
#include "kvisual/object/DynamicObject.h"
#include "kvisual/object/SceneObjectSet.h"

#include <cstring>

namespace KGAME {

namespace {
// Below this squared length a direction is taken as degenerate.
constexpr float kCutsceneDegenerate = 0.0001f;
}  // namespace

CutsceneDirector::~CutsceneDirector() = default;

// Keeps what follows the last dot, so "set.group.eye" becomes "eye" and a name without a dot stays
// whole. Objects that differ only in their prefix therefore share one key.
std::string CutsceneDirector::MarkerKey(const char* name) {
  if (!name) return std::string();
  const char* dot = std::strrchr(name, '.');
  return dot ? std::string(dot + 1) : std::string(name);
}

// A dynamic object wins over a fixed one, and its transform is read on each call so that an
// animated marker is followed. With neither set the answer is the origin.
KCORE::Vector3 CutsceneDirector::Marker::Position() const {
  if (dynamic) return dynamic->GetTransform().GetTranslation();
  return fixed ? fixed->world.GetTranslation() : KCORE::Vector3(0.0f, 0.0f, 0.0f);
}

KCORE::Matrix4 CutsceneDirector::Marker::Transform() const {
  if (dynamic) return dynamic->GetTransform();
  return fixed ? fixed->world : KCORE::Matrix4::Identity();
}

// Leaves out untouched and answers false when no target marker is selected.
bool CutsceneDirector::GetTargetTransform(KCORE::Matrix4* out) const {
  if (!target_ || !out) return false;
  *out = target_->Transform();
  return true;
}

void CutsceneDirector::AddSceneObject(KVISUAL::DynamicObject* object) {
  if (!object) return;
  const std::string key = MarkerKey(object->GetName().c_str());
  // The first object under a key stays. The test comes before the hiding below, so a rejected
  // duplicate keeps its drawing state.
  if (markers_.count(key)) return;
  // A marker is not drawn.
  const KVISUAL::ObjectSceneHooks& hooks = KVISUAL::DynamicObject::GetSceneHooks();
  if (hooks.setInScene && object->GetInstance()) hooks.setInScene(object->GetInstance(), false);
  Marker marker;
  marker.dynamic = object;
  markers_.emplace(key, marker);
}

void CutsceneDirector::AddStaticObject(const KVISUAL::StaticObject* object) {
  if (!object) return;
  const std::string key = MarkerKey(object->name.c_str());
  if (markers_.count(key)) return;
  Marker marker;
  marker.fixed = object;
  markers_.emplace(key, marker);
}

// Collects the objects whose key contains text and answers how many markers were really added,
// leaving out duplicates. Static objects go first, so a static one wins over a dynamic one with
// the same key. An empty text matches every object.
size_t CutsceneDirector::AddSceneMarkers(const KVISUAL::SceneObjectSet& set, const char* text) {
  if (!text) return 0;
  const size_t before = markers_.size();
  for (const KVISUAL::StaticObject* object : set.GetStaticObjects())
    if (object && MarkerKey(object->name.c_str()).find(text) != std::string::npos) AddStaticObject(object);
  for (KVISUAL::DynamicObject* object : set.GetDynamicObjects())
    if (object && MarkerKey(object->GetName().c_str()).find(text) != std::string::npos) AddSceneObject(object);
  return markers_.size() - before;
}

const CutsceneDirector::Marker* CutsceneDirector::Find(const char* key) const {
  if (!key) return nullptr;
  const auto found = markers_.find(key);
  return found == markers_.end() ? nullptr : &found->second;
}

// A fixed marker has a null dynamic pointer, which RestartObject ignores.
void CutsceneDirector::StartMarker(const Marker& marker) { RestartObject(marker.dynamic); }

// Puts the object back to its start and plays its animation from there, so the markers of a shot
// begin together however long they have been in the scene.
void CutsceneDirector::RestartObject(KVISUAL::DynamicObject* object) {
  if (!object) return;
  const KENGINE::FrameRecord cleared;
  object->Reset(&cleared);
  if (KVISUAL::ObjectAnimation* animation = object->GetAnimation()) {
    object->SetAnimationMode(0);
    animation->Play(0, 1, 0);
  }
}

// Both choices are replaced, so a name that is not found clears the earlier marker. The answer is
// true when at least one was found, though Update poses the camera only when it has both.
bool CutsceneDirector::SetCameraObjects(const char* position, const char* target) {
  position_ = Find(position);
  target_ = Find(target);
  if (position_) StartMarker(*position_);
  if (target_) StartMarker(*target_);
  return position_ || target_;
}

void CutsceneDirector::Update(const CameraFrameContext& context) {
  // The look-at needs both markers.
  if (position_ && target_) {
    const KCORE::Vector3 p = position_->Position();
    const KCORE::Vector3 t = target_->Position();
    KCORE::Vector3 forward = t - p;
    // Markers at the same place have no direction between them. The nudge turns a zero vector into
    // (0, 0, 0.01), which normalizes to (0, 0, 1) instead of dividing by zero.
    if (forward.LengthSquared() < kCutsceneDegenerate) forward.z = 0.01f;
    forward.Normalize();
    // The axes come from world up. A forward of (0, 0, 1) gives side (1, 0, 0), and forward cross
    // side then gives (0, 1, 0) for the up row.
    KCORE::Vector3 side = KCORE::Vector3(0.0f, 1.0f, 0.0f).Cross(forward);
    // Looking straight up or down makes the cross product vanish. For a forward of (0, 1, 0) the
    // nudge gives side (1, 0, 0) and the up row becomes (0, 0, -1).
    if (side.LengthSquared() < kCutsceneDegenerate) side.x = 0.01f;
    side.Normalize();
    camera_.matrix.SetRow3(0, side);
    camera_.matrix.SetRow3(1, forward.Cross(side));
    camera_.matrix.SetRow3(2, forward);
    camera_.matrix.SetTranslation(p);
    camera_.zFar = kFarClip;
  }
  // The base update runs even when a marker is missing, and it comes last so that it sees the pose
  // set above.
  CameraDirector::Update(context);
}

}  // namespace KGAME
