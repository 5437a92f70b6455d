/*
 * Throws copies of dynamic objects into the scene from the camera or the car. Enabling only sets a
 * flag; the next EndFrame spawns the sources from the configured file and BuildBatches gives each
 * source a batch of ready-made copies. HandleInput then fires the current batch's next copy,
 * changes power or batch, or requests a pick, and does nothing before that load. EndFrame carries
 * out a requested pick, which fills the last batch with copies of the object under the crosshair.
 * The batches, the current index and the power are the state that firing, picking and stepping
 * share.
 */
#include "kgame/democam/ObjectShooter.h"

#include "kcollide/body/Body.h"
#include "kcollide/shape/Shape.h"
#include "kcore/file/File.h"
#include "kcore/input/InputController.h"
#include "kcore/input/InputHandler.h"
#include "kcore/input/KeyboardController.h"
#include "kcore/property/Property.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/camera/CameraDirector.h"
#include "kgame/camera/CameraManager.h"
#include "kgame/camera/ViewportCameraSlot.h"
#include "kgame/car/component/Car.h"
#include "kgraphics/device/LegacyDevice.h"
#include "kvisual/object/DynamicObject.h"
#include "kvisual/object/SceneObjectSet.h"

#include <algorithm>
#include <cmath>

namespace KGAME {

namespace {

// The nearest dynamic object of the current scene whose bounds the ray
// meets (a sphere around the body of the shape's largest half extent).
KVISUAL::DynamicObject* ShooterNearestOnRay(const KCORE::Vector3& origin, const KCORE::Vector3& direction,
                                            float length) {
  const KVISUAL::SceneObjectSet* set = KVISUAL::SceneObjectSet::GetCurrent();
  if (!set) return nullptr;
  KVISUAL::DynamicObject* nearest = nullptr;
  float best = length;
  for (KVISUAL::DynamicObject* object : set->GetDynamicObjects()) {
    if (!object) continue;
    const KC::Body& body = object->GetBody();
    if (!body.shape) continue;
    const float* e = body.shape->boundsHalfExtents;
    const float radius = std::max(e[0], std::max(e[1], e[2]));
    const KCORE::Vector3 toCentre = body.GetPosition() - origin;
    // This dot product is a distance along the ray only because direction has unit length;
    // PickUnderCrosshair normalises it before calling.
    const float along = toCentre.Dot(direction);
    // Starting best at length makes one test serve as both the range limit and the nearest-so-far
    // check. Centres behind the origin are skipped as well.
    if (along <= 0.0f || along >= best) continue;
    // Pythagoras gives the squared distance from the centre to the ray. With toCentre (3, 0, 4)
    // and direction +Z, along is 4 and miss2 is 25 - 16 = 9, so a radius of 3 or more counts as a
    // hit.
    const float miss2 = toCentre.LengthSquared() - along * along;
    if (miss2 > radius * radius) continue;
    best = along;
    nearest = object;
  }
  return nearest;
}

// The type tag is checked before the static_cast, so an event without a source, or from another
// kind of controller, gives null.
KCORE::KeyboardController* ShooterKeyboard(const KCORE::InputEvent& event) {
  return event.source && event.source->GetType() == KCORE::InputController::KeyboardType
             ? static_cast<KCORE::KeyboardController*>(event.source)
             : nullptr;
}

}  // namespace

ObjectShooter::ObjectShooter(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                             const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name), spawner_(std::make_unique<KVISUAL::DynamicObjectSpawner>()),
      picker_(ShooterNearestOnRay) {}

// ClearAll reaches just the copies held in batches_. The sources that SpawnAt made are not in
// there, so the spawner is cleared separately.
ObjectShooter::~ObjectShooter() {
  ClearAll(true);
  spawner_->Clear();
}

void ObjectShooter::Init() {
  ClientComponent::Init();
  SetUpdateMask(KENGINE::HookBits::EndFrame | KENGINE::HookBits::Render);
  KCORE::Property<KCORE::String> file;
  filename_ = file.BindExisting(GetFullPath() + KCORE::PropertyPath("Filename")) ? file.Get().c_str() : "";
  // Decided once here. While it is false SetEnabled ignores its calls, so a file that appears
  // later is not noticed until Init runs again.
  fileExists_ = !filename_.empty() && KCORE::FileExists(filename_.c_str(), 0);
}

void ObjectShooter::Reset(const KENGINE::FrameRecord& frame) {
  // Stored before Clear, because Clear(false) hands lastFrame_ to each copy's Reset.
  lastFrame_ = frame;
  Clear(false);
}

// Fires activeChanged on each accepted call, even when the value stays the same. Loading is left
// to EndFrame.
void ObjectShooter::SetEnabled(bool enabled) {
  if (!fileExists_) return;
  enabled_ = enabled;
  activeChanged.Fire(enabled);
}

// Keeps the power in 0 to kMaxPower by wrapping: -1 becomes kMaxPower, and kMaxPower + 1 becomes
// 0.
int ObjectShooter::WrapPower(int power) {
  if (power < 0) return kMaxPower;
  if (power > kMaxPower) return 0;
  return power;
}

void ObjectShooter::StepPower(int delta) {
  power_ = WrapPower(power_ + delta);
  powerChanged.Fire(power_);
}

void ObjectShooter::BuildBatches(const std::vector<KVISUAL::DynamicObject*>& sources) {
  ClearAll(true);
  const size_t n = sources.size();
  // The pool is shared equally between the sources and one extra batch for picks. With 100 slots
  // and 4 sources each batch gets 100 / 5 = 20. More sources than slots gives 0, and those empty
  // batches are skipped by StepBatch.
  const size_t slots = poolSlots_ / (n + 1);
  batches_.resize(n + 1);
  for (size_t i = 0; i < n; ++i) {
    Batch& batch = batches_[i];
    KVISUAL::DynamicObject* source = sources[i];
    // A null source keeps its empty batch, so batch indices still match source indices.
    if (!source) continue;
    for (int k = 0; k < 4; ++k) batch.effects[k] = source->GetEffect(k);
    batch.copies.reserve(slots);
    for (size_t s = 0; s < slots; ++s) batch.copies.push_back(spawner_->Spawn(*source));
  }
  // The picked-object batch stays empty until something is picked.
  batches_[n].copies.assign(slots, nullptr);
  current_ = 0;
}

// Null means nothing can be fired: no batches, an empty batch, or a pick batch that has not been
// filled yet.
KVISUAL::DynamicObject* ObjectShooter::GetNextCopy() const {
  if (current_ < 0 || size_t(current_) >= batches_.size()) return nullptr;
  const Batch& batch = batches_[size_t(current_)];
  return batch.next < batch.copies.size() ? batch.copies[batch.next] : nullptr;
}

void ObjectShooter::StepBatch(int direction) {
  const int count = int(batches_.size());
  if (count == 0) return;
  for (int tries = 0; tries < count; ++tries) {
    // Adding count before the second modulo keeps a backward step in range: from 0 of 3, -1 % 3 is
    // -1, and (-1 + 3) % 3 is 2. When no batch has a copy ready, count steps bring the index back
    // to where it began.
    current_ = ((current_ + direction) % count + count) % count;
    const Batch& batch = batches_[size_t(current_)];
    if (batch.next < batch.copies.size() && batch.copies[batch.next]) return;
  }
}

void ObjectShooter::NextBatch() { StepBatch(1); }

void ObjectShooter::PreviousBatch() { StepBatch(-1); }

bool ObjectShooter::GetView(KCORE::Matrix4& view, bool& inCar) const {
  const CameraManager* cameras = CameraManager::Get();
  ViewportCameraSlot* slot = cameras ? cameras->GetViewportSlot(0) : nullptr;
  if (!slot) return false;
  view = slot->GetRenderCamera().matrix;
  const CameraDirector* active = slot->GetActiveDirector();
  inCar = active && active->GetDirectorType() == CameraDirector::kTypeIngame;
  return true;
}

void ObjectShooter::Fire(const KENGINE::FrameRecord& frame) {
  KVISUAL::DynamicObject* copy = GetNextCopy();
  KCORE::Matrix4 view;
  bool inCar = false;
  // Leaves before anything changes, so a failed shot does not use up a copy.
  if (!copy || !GetView(view, inCar)) return;
  // A little spread about the view's up axis, tilted up with the power.
  const float r = random_.NextFloat();
  float tilt = -float(power_) * 0.1f;
  Car* car = nullptr;
  if (inCar && GetOwner()) car = dynamic_cast<Car*>(GetOwner()->GetComponent(KCORE::PropertyPath("Cars.Car0")));
  if (car) tilt -= 0.02f;
  // Standing on the left, the spread acts in the view's or car's own axes. The tilt alone changes
  // row 2, the throw direction; the Z angle, -0.2 to 0.2 radians for r from 0 to 1, rolls the
  // object about that direction.
  const KCORE::Matrix4 spread = KCORE::Matrix4::RotationZ(r * 0.9999999f * 0.4f - 0.2f) * KCORE::Matrix4::RotationX(tilt);
  KCORE::Matrix4 m;
  KCORE::Vector3 start;
  if (car) {
    m = spread * car->GetBody().GetTransform();
    // Starts 3 units ahead of the car's position, and half a unit higher, so that the copy does
    // not begin inside the car's centre.
    start = car->GetBody().GetPosition() + m.GetRow3(2) * 3.0f;
    start.y += 0.5f;
  } else {
    m = spread * view;
    start = view.GetTranslation() + m.GetRow3(2) * 2.0f;
  }
  const KCORE::Vector3 d = m.GetRow3(2);
  KCORE::Vector3 jitter;
  jitter.x = random_.NextFloat() * 0.9999999f * 0.2f - 0.1f;
  jitter.y = random_.NextFloat() * 0.9999999f * 0.2f - 0.1f;
  jitter.z = random_.NextFloat() * 0.9999999f * 0.2f - 0.1f;
  // The copy may still be in the scene from an earlier round, so it is reset and woken before its
  // new transform and velocity are written.
  copy->Reset(&frame);
  copy->Wake(false);
  m.SetTranslation(start);
  KC::Body& body = copy->GetBody();
  body.SetTransform(m);
  // Each power step adds 15 units of speed: power 4 gives 60 plus the jitter. At power 0 the
  // jitter is all that remains.
  body.motion.linearVelocity = d * (float(power_) * 15.0f) + jitter;
  body.MarkTransformChanged();
  Batch& batch = batches_[size_t(current_)];
  for (int kind : {3, 1, 2, 0}) {
    if (batch.effects[kind]) copy->SetEffect(kind, batch.effects[kind], &frame);
  }
  // Round robin: with 3 copies the order is 0, 1, 2, 0, so the one thrown longest ago is reused.
  // The size cannot be zero here, since GetNextCopy returned a copy.
  batch.next = (batch.next + 1) % batch.copies.size();
}

KVISUAL::DynamicObject* ObjectShooter::PickUnderCrosshair() const {
  KCORE::Matrix4 view;
  bool inCar = false;
  if (!picker_ || !GetView(view, inCar)) return nullptr;
  KCORE::Vector3 forward = view.GetRow3(2);
  // A near-zero row has no direction, and normalising it would divide by almost nothing.
  if (forward.LengthSquared() < 1e-12f) return nullptr;
  forward.Normalize();
  return picker_(view.GetTranslation(), forward, kPickLength);
}

void ObjectShooter::Pick() {
  KVISUAL::DynamicObject* target = PickUnderCrosshair();
  if (!target || batches_.empty()) return;
  Batch& picked = batches_.back();
  for (KVISUAL::DynamicObject*& copy : picked.copies) {
    if (copy) spawner_->Remove(copy);
    copy = spawner_->Spawn(*target);
  }
  picked.next = 0;
  for (int k = 0; k < 4; ++k) picked.effects[k] = target->GetEffect(k);
  pickedName_ = target->GetName().c_str();
  current_ = int(batches_.size()) - 1;
}

void ObjectShooter::EndFrame(const KENGINE::FrameRecord& frame) {
  lastFrame_ = frame;
  // Runs on the first EndFrame after enabling. Disabling leaves loaded_ set, so enabling again
  // does not load a second time.
  if (enabled_ && !loaded_) {
    ClearAll(true);
    std::vector<KVISUAL::DynamicObject*> sources;
    spawner_->SpawnAt(filename_.c_str(), sources);
    BuildBatches(sources);
    loaded_ = true;
  }
  if (!enabled_) {
    highlighted_ = nullptr;
    // Dropped here so that an old request is not carried out when the shooter is enabled again.
    pickRequested_ = false;
    return;
  }
  if (pickRequested_) {
    // Cleared before Pick, so a request that finds no target is not repeated next frame.
    pickRequested_ = false;
    Pick();
  }
  // What Render highlights, found here on the main thread.
  highlighted_ = showCrosshair_ ? PickUnderCrosshair() : nullptr;
}

// Draws four corners with two strokes each, pointing inwards. For 1000 by 1000, s is 20 and g is
// 8: the top left corner sits at (480, 480), with strokes to (488, 480) and (480, 488). Sizes
// follow the height alone, so a wide screen does not stretch the shape.
std::array<ObjectShooter::Line, 8> ObjectShooter::CrosshairLines(float width, float height) {
  const float cx = width * 0.5f, cy = height * 0.5f;
  const float s = height * 0.02f, g = 0.4f * s;
  std::array<Line, 8> lines{};
  int i = 0;
  for (float sx : {-1.0f, 1.0f}) {
    for (float sy : {-1.0f, 1.0f}) {
      const float x = cx + sx * s, y = cy + sy * s;
      lines[size_t(i++)] = {x, y, x - sx * g, y};
      lines[size_t(i++)] = {x, y, x, y - sy * g};
    }
  }
  return lines;
}

void ObjectShooter::Render(const KENGINE::FrameRecord&) {
  if (!enabled_ || !showCrosshair_) return;
  KGRAPHICS::LegacyDevice* device = KGRAPHICS::LegacyDevice::Get();
  if (!device) return;
  const uint32_t black = 0xFF000000u;
  for (const Line& line :
       CrosshairLines(float(device->GetBackBufferWidth()), float(device->GetBackBufferHeight()))) {
    const float a[3] = {line.x0, line.y0, 0.0f};
    const float b[3] = {line.x1, line.y1, 0.0f};
    device->AddLine(a, black, b, black);
  }
  device->FlushLines();
}

bool ObjectShooter::HandleInput(const KENGINE::FrameRecord& frame, const KCORE::InputEvent& event) {
  if (!enabled_ || !loaded_ || batches_.empty()) return false;
  if (event.type == KCORE::InputEvent::EndOfInput) {
    KCORE::KeyboardController* keyboard = ShooterKeyboard(event);
    if (!keyboard) return false;
    const float wheel = keyboard->GetWheel();
    // Previous minus current: a wheel value going from 2 to 1 gives 1 and selects the next batch.
    // Changes of 0.1 or less are ignored, but lastWheel_ still follows them.
    const float delta = lastWheel_ - wheel;
    lastWheel_ = wheel;
    if (delta > 0.1f) NextBatch();
    if (delta < -0.1f) PreviousBatch();
    return keyboard->IsControlDown(kControlPowerDown) || keyboard->IsControlDown(kControlPowerUp);
  }
  if (event.type != KCORE::InputEvent::ControlDown) return false;
  switch (event.control) {
    case 0:
    case 4:
    case 6: Fire(frame); return true;
    case 1:
    case 7: RequestPick(); return true;
    case 2: NextBatch(); return true;
    case kControlPowerDown: StepPower(-1); return true;
    case kControlPowerUp: StepPower(1); return true;
    default: break;
  }
  // Reached when the control number matched nothing above; the low byte of the code is compared
  // with the key constants.
  switch (event.code & 0xFFu) {
    case kKeyFire: Fire(frame); return true;
    case kKeyPick: RequestPick(); return true;
    case kKeyPowerDown: StepPower(-1); return true;
    case kKeyPowerUp: StepPower(1); return true;
    default: return false;
  }
}

void ObjectShooter::Clear(bool keepPhysics) {
  for (Batch& batch : batches_) {
    for (KVISUAL::DynamicObject* copy : batch.copies) {
      if (!copy) continue;
      if (!keepPhysics) copy->Reset(&lastFrame_);
      spawner_->Remove(copy);
    }
  }
}

// Unlike Clear, this also drops the batch list. An index of -1 makes GetNextCopy return null until
// BuildBatches sets it to 0.
void ObjectShooter::ClearAll(bool keepPhysics) {
  Clear(keepPhysics);
  batches_.clear();
  current_ = -1;
}

}  // namespace KGAME
