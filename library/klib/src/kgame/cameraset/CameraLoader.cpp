/*
 * Edits the animated camera held in camera_ through its animation, position, target and zoom
 * objects. A Create method comes first: it switches the camera off and sizes the object's frames.
 * The Set frame methods then fill those frames by index, and MarkReady switches the camera back
 * on. The getters read frames back in world, car or head space, and the Change methods use them to
 * carry frames over to an object of another kind. Car-space results depend on both the context car
 * matrix and the published target transform that the camera objects evaluate against.
 */
#include "kgame/cameraset/CameraLoader.h"

namespace KGAME {

namespace aco = AnimatedCameraObjects;

namespace {

// The virtual distance a plain zoom's frame reports.
constexpr float kLoaderPlainVirtualDistance = 10.0f;
// How far along an attached position's forward row its implied target lies.
constexpr float kLoaderAttachedLookAhead = 10.0f;

// Storing never grows the array: the Create methods set the frame count beforehand, and an index
// outside it is refused with false.
template <class Frame>
bool LoaderStore(KCORE::Array<Frame>& frames, int i, const Frame& frame) {
  if (i < 0 || i >= static_cast<int>(frames.Size())) return false;
  frames[i] = frame;
  return true;
}

}  // namespace

CameraLoader::~CameraLoader() = default;

// Keeps the pointers, not copies of the matrices, so both must stay valid for as long as the
// getters may use them. Either may be null: without a car, car space equals world space, and
// without a position matrix the animation getter falls back to a default vector.
void CameraLoader::SetContext(const KCORE::Matrix4* contextCar, const KCORE::Matrix4* contextPosition) {
  contextCar_ = contextCar;
  contextPosition_ = contextPosition;
}

KCORE::Matrix4 CameraLoader::ContextCarInverse() const {
  KCORE::Matrix4 inverse = KCORE::Matrix4::Identity();
  if (contextCar_) KCORE::Matrix4::InverseAffine(inverse, *contextCar_);
  return inverse;
}

// With no target object, GetWorldTarget derives an implied target from a position that is attached
// to the car.
void CameraLoader::RemoveTarget() {
  if (camera_) camera_->SetTarget(nullptr);
}

void CameraLoader::RemoveZoom() {
  if (camera_) camera_->SetZoom(nullptr);
}

void CameraLoader::ApplySettings(const CameraSettingsRecord& record) {
  if (!camera_) return;
  camera_->nearClip = record.nearClip;
  camera_->farClip = record.farClip;
  camera_->objectViewDistance = record.objectViewDistance;
  camera_->minDisplayTime = record.minDisplayTime;
  camera_->maxDisplayTime = record.maxDisplayTime;
  camera_->lodLevel = record.lodLevel;
}

// The camera goes off before anything changes and stays off until MarkReady, so it is not enabled
// with frames half filled. An object of the right kind is kept and only resized; any other is
// replaced. The other three Create methods follow the same steps.
void CameraLoader::CreateAnimation(int count, int kind) {
  if (!camera_) return;
  camera_->enabled = false;
  aco::AnimationObject* current = camera_->GetAnimation();
  if (!current || current->GetType() != kind) {
    camera_->SetAnimation(aco::CreateAnimationObject(kind));
    current = camera_->GetAnimation();
  }
  // Still null when the factory does not know the kind; the camera then has no animation, and the
  // frame setters return false.
  if (current) current->SetNumFrames(count);
}

// The count given here is also what GetNumFrames reports, and so the number of frames that
// ChangePositionKind and ChangeTargetKind carry over.
void CameraLoader::CreatePosition(int count, int kind) {
  if (!camera_) return;
  camera_->enabled = false;
  aco::PositionObject* current = camera_->GetPosition();
  if (!current || current->GetType() != kind) {
    camera_->SetPosition(aco::CreatePositionObject(kind));
    current = camera_->GetPosition();
  }
  if (current) current->SetNumFrames(count);
}

void CameraLoader::CreateTarget(int count, int kind) {
  if (!camera_) return;
  camera_->enabled = false;
  aco::TargetObject* current = camera_->GetTargetObject();
  if (!current || current->GetType() != kind) {
    camera_->SetTarget(aco::CreateTargetObject(kind));
    current = camera_->GetTargetObject();
  }
  if (current) current->SetNumFrames(count);
}

void CameraLoader::CreateZoom(int count, int kind) {
  if (!camera_) return;
  camera_->enabled = false;
  aco::ZoomObject* current = camera_->GetZoom();
  if (!current || current->GetType() != kind) {
    camera_->SetZoom(aco::CreateZoomObject(kind));
    current = camera_->GetZoom();
  }
  if (current) current->SetNumFrames(count);
}

// Call it once the frames are filled, since each Create method leaves the camera disabled.
void CameraLoader::MarkReady() {
  if (camera_) camera_->enabled = true;
}

// The type check has to come before the static_cast, which verifies nothing itself. A missing
// camera, a different kind of animation or an index out of range gives false and changes nothing.
bool CameraLoader::SetCarPositionAnimationFrame(int i, const KCORE::Vector3& frame) {
  if (!camera_ || !camera_->GetAnimation() || camera_->GetAnimation()->GetType() != aco::kCarPositionAnimation) {
    return false;
  }
  auto* animation = static_cast<aco::CarPositionAnimation*>(camera_->GetAnimation());
  if (i < 0 || i >= animation->GetNumFrames()) return false;
  animation->SetKey(i, frame);
  return true;
}

bool CameraLoader::SetTimeAnimationFrame(int i, float duration) {
  if (!camera_ || !camera_->GetAnimation() || camera_->GetAnimation()->GetType() != aco::kTimeAnimation) return false;
  auto* animation = static_cast<aco::TimeAnimation*>(camera_->GetAnimation());
  if (i < 0 || i >= animation->GetNumFrames()) return false;
  animation->SetDuration(i, duration);
  return true;
}

// Stores a frame given in the space of one position kind into a position object of another kind.
// The frame goes into a scratch camera of the given kind, is read back in the space of the edited
// object's own kind, and is then stored there. With an unrotated car at (10, 0, 0), a world frame
// (12, 0, 5) meant for a fixed car position is read back as (2, 0, 5).
bool CameraLoader::ConvertPositionFrame(int i, const KCORE::Vector3& frame, int kind) {
  aco::PositionObject* position = camera_ ? camera_->GetPosition() : nullptr;
  if (!position) return false;
  const int own = position->GetType();
  // Relies on the four position kinds having consecutive values, with the world kind first and the
  // fixed head kind last. This is also why the default branch of the switches on own can stand for
  // the fixed head.
  if (own < aco::kAbsoluteWorldPosition || own > aco::kFixedHeadPosition) return false;
  // Holds the real camera while camera_ points to the scratch one, because the setters and getters
  // used below work only on camera_.
  const AnimatedCameraPtr edited = camera_;
  // Cameras come from the camera pool (make_shared would put them on the heap).
  camera_ = AnimatedCameraPtr(new AnimatedCamera(false));
  // With i + 1 frames, frame i is the last key. Evaluation then returns that key without needing
  // neighbours, so the earlier frames of the scratch object can stay unset.
  CreatePosition(i + 1, kind);
  bool stored = false;
  switch (kind) {
    case aco::kAbsoluteWorldPosition:
      stored = SetAbsoluteWorldPositionFrame(i, frame);
      break;
    case aco::kRelativeCarPosition:
      stored = SetRelativeCarPositionFrame(i, frame);
      break;
    case aco::kFixedCarPosition:
      stored = SetFixedCarPositionFrame(i, frame);
      break;
    default:
      stored = SetFixedHeadPositionFrame(i, frame);
      break;
  }
  MarkReady();
  KCORE::Vector3 value;
  if (stored) {
    // The read must happen while the scratch camera is still in place; its result is in the space
    // the edited object stores.
    switch (own) {
      case aco::kAbsoluteWorldPosition:
        value = GetWorldPosition(i);
        break;
      case aco::kRelativeCarPosition:
      case aco::kFixedCarPosition:
        value = GetCarRelativePosition(i);
        break;
      default:
        value = GetHeadPosition(i);
        break;
    }
  }
  // Restored before either return, so a failed store also leaves the loader on the real camera.
  camera_ = edited;
  if (!stored) return false;
  // The setter now finds its own kind in place and stores directly, so the conversion does not
  // recurse a second time. It also checks i against the real frame count, which the scratch camera
  // did not do.
  switch (own) {
    case aco::kAbsoluteWorldPosition:
      return SetAbsoluteWorldPositionFrame(i, value);
    case aco::kRelativeCarPosition:
      return SetRelativeCarPositionFrame(i, value);
    case aco::kFixedCarPosition:
      return SetFixedCarPositionFrame(i, value);
    default:
      return SetFixedHeadPositionFrame(i, value);
  }
}

bool CameraLoader::SetFixedCarPositionFrame(int i, const KCORE::Vector3& frame) {
  aco::PositionObject* position = camera_ ? camera_->GetPosition() : nullptr;
  if (!position) return false;
  // A mismatch of kinds is converted rather than refused, so callers may pass frames in car space
  // whatever position kind the camera has.
  if (position->GetType() != aco::kFixedCarPosition) return ConvertPositionFrame(i, frame, aco::kFixedCarPosition);
  return LoaderStore(static_cast<aco::FixedCarPosition*>(position)->frames.Get(), i,
                     Structures::FixedCarPositionFrame{frame.x, frame.y, frame.z});
}

bool CameraLoader::SetFixedHeadPositionFrame(int i, const KCORE::Vector3& frame) {
  aco::PositionObject* position = camera_ ? camera_->GetPosition() : nullptr;
  if (!position) return false;
  if (position->GetType() != aco::kFixedHeadPosition) return ConvertPositionFrame(i, frame, aco::kFixedHeadPosition);
  return LoaderStore(static_cast<aco::FixedHeadPosition*>(position)->frames.Get(), i,
                     Structures::FixedHeadPositionFrame{frame.x, frame.y, frame.z});
}

bool CameraLoader::SetRelativeCarPositionFrame(int i, const KCORE::Vector3& frame) {
  aco::PositionObject* position = camera_ ? camera_->GetPosition() : nullptr;
  if (!position) return false;
  if (position->GetType() != aco::kRelativeCarPosition)
    return ConvertPositionFrame(i, frame, aco::kRelativeCarPosition);
  return LoaderStore(static_cast<aco::RelativeCarPosition*>(position)->frames.Get(), i,
                     Structures::RelativeCarPositionFrame{frame.x, frame.y, frame.z});
}

bool CameraLoader::SetAbsoluteWorldPositionFrame(int i, const KCORE::Vector3& frame) {
  aco::PositionObject* position = camera_ ? camera_->GetPosition() : nullptr;
  if (!position) return false;
  if (position->GetType() != aco::kAbsoluteWorldPosition)
    return ConvertPositionFrame(i, frame, aco::kAbsoluteWorldPosition);
  // World positions live in a spline instead of a frame array, so the range check is made here
  // against its key count rather than in LoaderStore.
  CameraWorldSpline& spline = static_cast<aco::AbsoluteWorldPosition*>(position)->spline.Get();
  if (i < 0 || i >= spline.GetKeyCount()) return false;
  spline.SetKey(i, frame);
  return true;
}

// Unlike the position setters, the target and zoom setters do not convert: a frame for another
// kind is refused with false.
bool CameraLoader::SetRelativeCarTargetFrame(int i, const KCORE::Vector3& frame) {
  aco::TargetObject* target = camera_ ? camera_->GetTargetObject() : nullptr;
  if (!target || target->GetType() != aco::kRelativeCarTarget) return false;
  return LoaderStore(static_cast<aco::RelativeCarTarget*>(target)->frames.Get(), i,
                     Structures::RelativeCarTargetFrame{frame.x, frame.y, frame.z});
}

bool CameraLoader::SetAbsoluteWorldTargetFrame(int i, const KCORE::Vector3& frame) {
  aco::TargetObject* target = camera_ ? camera_->GetTargetObject() : nullptr;
  if (!target || target->GetType() != aco::kAbsoluteWorldTarget) return false;
  return LoaderStore(static_cast<aco::AbsoluteWorldTarget*>(target)->frames.Get(), i,
                     Structures::AbsoluteWorldTargetFrame{frame.x, frame.y, frame.z});
}

// The vector carries the field of view in x and the virtual distance in y, the same layout
// GetFixedSizeZoomFrame returns.
bool CameraLoader::SetFixedSizeZoomFrame(int i, const KCORE::Vector2& frame) {
  aco::ZoomObject* zoom = camera_ ? camera_->GetZoom() : nullptr;
  if (!zoom || zoom->GetType() != aco::kFixedSizeZoom) return false;
  return LoaderStore(static_cast<aco::FixedSizeZoom*>(zoom)->frames.Get(), i,
                     Structures::FixedSizeZoomFrame{frame.x, frame.y});
}

bool CameraLoader::SetFixedZoomFrame(int i, float fov) {
  aco::ZoomObject* zoom = camera_ ? camera_->GetZoom() : nullptr;
  if (!zoom || zoom->GetType() != aco::kFixedZoom) return false;
  return LoaderStore(static_cast<aco::FixedZoom*>(zoom)->frames.Get(), i, Structures::FixedZoomFrame{fov});
}

// The position object alone decides the camera's frame count; animation, target and zoom keep
// counts of their own.
int CameraLoader::GetNumFrames() const {
  aco::PositionObject* position = camera_ ? camera_->GetPosition() : nullptr;
  return position ? position->GetNumFrames() : 0;
}

// Without a car position animation, every index yields the translation of the context position
// matrix.
KCORE::Vector3 CameraLoader::GetCarPositionAnimationFrame(int i) const {
  aco::AnimationObject* animation = camera_ ? camera_->GetAnimation() : nullptr;
  if (animation && animation->GetType() == aco::kCarPositionAnimation) {
    return static_cast<aco::CarPositionAnimation*>(animation)->GetKey(i);
  }
  return contextPosition_ ? contextPosition_->GetTranslation() : KCORE::Vector3();
}

// Any frame without a stored duration counts as 1.0, whether the animation is of another kind or
// the index is out of range.
float CameraLoader::GetTimeAnimationFrame(int i) const {
  aco::AnimationObject* animation = camera_ ? camera_->GetAnimation() : nullptr;
  if (animation && animation->GetType() == aco::kTimeAnimation) {
    const auto& frames = static_cast<aco::TimeAnimation*>(animation)->durations.Get();
    if (i >= 0 && i < static_cast<int>(frames.Size())) return frames[i].duration;
  }
  return 1.0f;
}

// Evaluates the position object exactly at key i, with no blend towards the next key. Although the
// method is const, it moves the object's frameIndex and fraction and leaves them there, so
// playback code must set them again before evaluating. An index out of range returns the default
// vector.
KCORE::Vector3 CameraLoader::GetWorldPosition(int i) const {
  aco::PositionObject* position = camera_ ? camera_->GetPosition() : nullptr;
  KCORE::Vector3 out;
  if (!position || i < 0 || i >= position->GetNumFrames()) return out;
  position->frameIndex = i;
  position->fraction = 0.0f;
  position->GetPosition(out);
  return out;
}

// For kinds stored in car space, the published target transform takes the key to world space and
// the context car's inverse takes it back. The stored key comes out unchanged only if both
// describe the same car transform.
KCORE::Vector3 CameraLoader::GetCarRelativePosition(int i) const {
  return ContextCarInverse().TransformPoint(GetWorldPosition(i));
}

// Asks the object for its local offset, so kinds that store car-space keys return them without a
// trip through world space.
KCORE::Vector3 CameraLoader::GetHeadPosition(int i) const {
  aco::PositionObject* position = camera_ ? camera_->GetPosition() : nullptr;
  KCORE::Vector3 out;
  if (!position || i < 0 || i >= position->GetNumFrames()) return out;
  position->frameIndex = i;
  position->fraction = 0.0f;
  position->GetLocalOffset(out);
  return out;
}

// A target object, if there is one, decides the result alone, even when the index is outside its
// frames. Only a camera without one falls back to the position object.
KCORE::Vector3 CameraLoader::GetWorldTarget(int i) const {
  KCORE::Vector3 out;
  if (!camera_) return out;
  if (aco::TargetObject* target = camera_->GetTargetObject()) {
    if (i < 0 || i >= target->GetNumFrames()) return out;
    target->frameIndex = i;
    target->fraction = 0.0f;
    target->GetTarget(out);
    return out;
  }
  aco::PositionObject* position = camera_->GetPosition();
  if (position && position->IsAttachedToCar() && i >= 0 && i < position->GetNumFrames()) {
    position->frameIndex = i;
    position->fraction = 0.0f;
    KCORE::Matrix4 attached = KCORE::Matrix4::Identity();
    position->GetAttachedMatrix(attached);
    // Row 2 of the attached matrix is its forward direction. For a camera at (5, 1, 0) facing
    // along z, the implied target is (5, 1, 10).
    return attached.GetRow3(2) * kLoaderAttachedLookAhead + attached.GetTranslation();
  }
  return out;
}

KCORE::Vector3 CameraLoader::GetCarRelativeTarget(int i) const {
  return ContextCarInverse().TransformPoint(GetWorldTarget(i));
}

// Serves both zoom kinds, which lets ChangeZoomKind read frames without knowing the old kind. A
// plain zoom stores no distance, so a field of view of 60 is returned as (60, 10).
KCORE::Vector2 CameraLoader::GetFixedSizeZoomFrame(int i) const {
  aco::ZoomObject* zoom = camera_ ? camera_->GetZoom() : nullptr;
  if (!zoom || i < 0 || i >= zoom->GetNumFrames()) return KCORE::Vector2();
  if (zoom->GetType() == aco::kFixedSizeZoom) {
    const auto& frame = static_cast<aco::FixedSizeZoom*>(zoom)->frames.Get()[i];
    return KCORE::Vector2(frame.fov, frame.virtualDistance);
  }
  if (zoom->GetType() == aco::kFixedZoom) {
    return KCORE::Vector2(static_cast<aco::FixedZoom*>(zoom)->frames.Get()[i].fov, kLoaderPlainVirtualDistance);
  }
  return KCORE::Vector2();
}

float CameraLoader::GetFixedZoomFrame(int i) const { return GetFixedSizeZoomFrame(i).x; }

// Replaces the position object with one of another kind while keeping the camera's frames in
// place, each converted to the space the new kind stores.
void CameraLoader::ChangePositionKind(int kind) {
  if (!camera_) return;
  const int n = GetNumFrames();
  KCORE::Array<KCORE::Vector3> values;
  // All values are read before SetPosition, because the getters evaluate the object that is about
  // to be replaced.
  for (int k = 0; k < n; ++k) {
    switch (kind) {
      case aco::kAbsoluteWorldPosition:
        values.PushBack(GetWorldPosition(k));
        break;
      case aco::kRelativeCarPosition:
      case aco::kFixedCarPosition:
        values.PushBack(GetCarRelativePosition(k));
        break;
      case aco::kFixedHeadPosition:
        values.PushBack(GetHeadPosition(k));
        break;
      default:
        break;
    }
  }
  aco::PositionObject* object = aco::CreatePositionObject(kind);
  camera_->SetPosition(object);
  // An unknown kind ends here with the position removed; its values array is still empty, so the
  // loop below must not run.
  if (!object) return;
  object->SetNumFrames(n);
  for (int k = 0; k < n; ++k) {
    const KCORE::Vector3& v = values[k];
    switch (kind) {
      case aco::kAbsoluteWorldPosition:
        static_cast<aco::AbsoluteWorldPosition*>(object)->spline.Get().SetKey(k, v);
        break;
      case aco::kRelativeCarPosition:
        static_cast<aco::RelativeCarPosition*>(object)->frames.Get()[k] = {v.x, v.y, v.z};
        break;
      case aco::kFixedCarPosition:
        static_cast<aco::FixedCarPosition*>(object)->frames.Get()[k] = {v.x, v.y, v.z};
        break;
      default:
        static_cast<aco::FixedHeadPosition*>(object)->frames.Get()[k] = {v.x, v.y, v.z};
        break;
    }
  }
}

// The frame count comes from the position, not the old target, so a camera that only had an
// implied target gets one explicit target frame per position frame.
void CameraLoader::ChangeTargetKind(int kind) {
  if (!camera_) return;
  const int n = GetNumFrames();
  KCORE::Array<KCORE::Vector3> values;
  for (int k = 0; k < n; ++k) {
    // Read before the new object is set, since afterwards GetWorldTarget would evaluate the new,
    // unfilled target.
    values.PushBack(kind == aco::kAbsoluteWorldTarget ? GetWorldTarget(k) : GetCarRelativeTarget(k));
  }
  aco::TargetObject* object = aco::CreateTargetObject(kind);
  camera_->SetTarget(object);
  if (!object) return;
  object->SetNumFrames(n);
  for (int k = 0; k < n; ++k) {
    const KCORE::Vector3& v = values[k];
    if (kind == aco::kAbsoluteWorldTarget) {
      static_cast<aco::AbsoluteWorldTarget*>(object)->frames.Get()[k] = {v.x, v.y, v.z};
    } else {
      static_cast<aco::RelativeCarTarget*>(object)->frames.Get()[k] = {v.x, v.y, v.z};
    }
  }
}

// Changing a fixed size zoom to a plain one drops the virtual distances. Changing back does not
// restore them: each frame then gets the plain distance of 10.
void CameraLoader::ChangeZoomKind(int kind) {
  if (!camera_) return;
  aco::ZoomObject* old = camera_->GetZoom();
  const int n = old ? old->GetNumFrames() : 0;
  KCORE::Array<KCORE::Vector2> values;
  for (int k = 0; k < n; ++k) values.PushBack(GetFixedSizeZoomFrame(k));
  aco::ZoomObject* object = aco::CreateZoomObject(kind);
  camera_->SetZoom(object);
  if (!object) return;
  object->SetNumFrames(n);
  for (int k = 0; k < n; ++k) {
    if (kind == aco::kFixedZoom) {
      static_cast<aco::FixedZoom*>(object)->frames.Get()[k] = {values[k].x};
    } else {
      static_cast<aco::FixedSizeZoom*>(object)->frames.Get()[k] = {values[k].x, values[k].y};
    }
  }
}

}  // namespace KGAME
