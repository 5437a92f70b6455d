/*
 * Routes the starting, moving and stopping of car effects through one output per thread. Callers
 * fetch it with Current, which gives the installed output or else a default that forwards to the
 * thread's effect manager. The recording output installs itself on construction, writes calls down
 * as text lines instead of playing them, and puts the previous output back on destruction. An
 * effect id or handle of 0 means none, and such calls are ignored.
 */
#include "kgame/carfx/CarEffectOutput.h"

#include <algorithm>

#include "kvisual/effect/EffectFinder.h"
#include "kvisual/effect/EffectManager.h"

namespace KGAME {

namespace {

void CarEffectOutputStore(float* out, const KCORE::Vector3& v) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}

KCORE::Vector3 CarEffectOutputLoad(const float* in) { return {in[0], in[1], in[2]}; }

// The default: the thread's effect manager, or its starter for the starts
// that keep no handle.
class CarEffectOutputDefault final : public CarEffectOutput {
 public:
  void Start(uint32_t id, const KENGINE::FrameRecord& frame, const CarEffectPlacement& placement,
             uint32_t* handle) override {
    // Cleared first, so the caller's handle reads 0 when the id is 0 or no manager exists.
    if (handle) *handle = 0;
    if (id == 0) return;
    if (KVISUAL::EffectManager* manager = KVISUAL::EffectManager::GetCurrent()) {
      manager->StartEffect(id, frame, placement.record, handle);
      return;
    }
    // The starter takes no handle, so an effect started this way cannot be moved or stopped later
    // through this class.
    KVISUAL::StartEffect(id, frame, placement.record);
  }
  void StartAt(uint32_t id, const KENGINE::FrameRecord& frame, const KCORE::Matrix4& transform) override {
    if (id == 0) return;
    if (KVISUAL::EffectManager* manager = KVISUAL::EffectManager::GetCurrent()) {
      manager->StartEffectAt(id, frame, transform, 0xFFFFFFFFu, nullptr);
      return;
    }
    // Without a manager only the matrix's translation is passed on; its rotation is lost.
    CarEffectPlacement placement;
    placement.Position(transform.GetTranslation()).Scalar1(1.0f).Scalar2(1.0f);
    KVISUAL::StartEffect(id, frame, placement.record);
  }
  // The handle is zeroed even when there is no manager, which makes a second Stop on it do
  // nothing.
  void Stop(uint32_t* handle) override {
    if (!handle || *handle == 0) return;
    if (KVISUAL::EffectManager* manager = KVISUAL::EffectManager::GetCurrent()) {
      manager->StopEffect(handle);
    }
    *handle = 0;
  }
  void Move(uint32_t handle, const KCORE::Matrix4& transform, const KCORE::Vector3& velocity) override {
    if (handle == 0) return;
    if (KVISUAL::EffectManager* manager = KVISUAL::EffectManager::GetCurrent()) {
      manager->SetEffectTransform(handle, transform, velocity);
    }
  }
};

// Returns a reference so that SetCurrent can write through it. Null means no output is installed
// on this thread.
CarEffectOutput*& CarEffectOutputSlot() {
  thread_local CarEffectOutput* current = nullptr;
  return current;
}

}  // namespace

// The setters return the placement for chaining. Some record fields are named differently from
// what they carry here: added velocity sits in reserved, velocity in reflectedVelocity and
// direction in normal.
CarEffectPlacement& CarEffectPlacement::AddedVelocity(const KCORE::Vector3& v) {
  CarEffectOutputStore(record.reserved, v);
  return *this;
}
CarEffectPlacement& CarEffectPlacement::Velocity(const KCORE::Vector3& v) {
  CarEffectOutputStore(record.reflectedVelocity, v);
  return *this;
}
CarEffectPlacement& CarEffectPlacement::Position(const KCORE::Vector3& p) {
  CarEffectOutputStore(record.position, p);
  return *this;
}
CarEffectPlacement& CarEffectPlacement::Direction(const KCORE::Vector3& d) {
  CarEffectOutputStore(record.normal, d);
  return *this;
}
KCORE::Vector3 CarEffectPlacement::GetAddedVelocity() const { return CarEffectOutputLoad(record.reserved); }
KCORE::Vector3 CarEffectPlacement::GetVelocity() const { return CarEffectOutputLoad(record.reflectedVelocity); }
KCORE::Vector3 CarEffectPlacement::GetPosition() const { return CarEffectOutputLoad(record.position); }
KCORE::Vector3 CarEffectPlacement::GetDirection() const { return CarEffectOutputLoad(record.normal); }

CarEffectOutput& CarEffectOutput::Current() {
  static thread_local CarEffectOutputDefault fallback;
  CarEffectOutput* current = CarEffectOutputSlot();
  return current ? *current : fallback;
}

// Ownership stays with the caller, so an output must be uninstalled before it dies. The result is
// null when the default was in use, and passing that null back restores the default.
CarEffectOutput* CarEffectOutput::SetCurrent(CarEffectOutput* output) {
  CarEffectOutput* previous = CarEffectOutputSlot();
  CarEffectOutputSlot() = output;
  return previous;
}

// A null or empty name gives 0, which Start and StartAt ignore.
uint32_t FindCarEffect(const char* name) {
  if (!name || !*name) return 0;
  return KVISUAL::FindEffectId(name);
}

RecordingCarEffectOutput::RecordingCarEffectOutput() : previous_(CarEffectOutput::SetCurrent(this)) {}

// Restores only while this recorder is still the installed one. Nested recorders must therefore be
// destroyed in reverse order, and on the thread that created them, as the slot is per thread.
RecordingCarEffectOutput::~RecordingCarEffectOutput() {
  if (CarEffectOutputSlot() == this) CarEffectOutput::SetCurrent(previous_);
}

// Ids count from 1: with three names, id 3 gives names_[2] and id 7 gives "#7".
std::string RecordingCarEffectOutput::NameOf(uint32_t id) const {
  if (id >= 1 && id <= names_.size()) return names_[id - 1];
  return "#" + std::to_string(id);
}

void RecordingCarEffectOutput::Start(uint32_t id, const KENGINE::FrameRecord&, const CarEffectPlacement& placement,
                                     uint32_t* handle) {
  if (handle) *handle = 0;
  if (id == 0) return;
  Started started;
  started.id = id;
  started.name = NameOf(id);
  started.placement = placement;
  // Only starts that ask for a handle use up a number and count as running; the others log just
  // the name.
  if (handle) {
    started.handle = nextHandle_++;
    *handle = started.handle;
    running_.push_back(started.handle);
    lines_.push_back("start " + started.name + " " + std::to_string(started.handle));
  } else {
    lines_.push_back("start " + started.name);
  }
  starts_.push_back(started);
}

void RecordingCarEffectOutput::StartAt(uint32_t id, const KENGINE::FrameRecord&, const KCORE::Matrix4& transform) {
  if (id == 0) return;
  Started started;
  started.id = id;
  started.name = NameOf(id);
  started.transform = transform;
  // The position is copied into the placement too, so it can be read there for both kinds of
  // start.
  started.placement.Position(transform.GetTranslation());
  lines_.push_back("start-at " + started.name);
  starts_.push_back(started);
}

void RecordingCarEffectOutput::Stop(uint32_t* handle) {
  if (!handle || *handle == 0) return;
  // A handle that is not running erases nothing, yet the stop is still logged.
  running_.erase(std::remove(running_.begin(), running_.end(), *handle), running_.end());
  lines_.push_back("stop " + std::to_string(*handle));
  *handle = 0;
}

void RecordingCarEffectOutput::Move(uint32_t handle, const KCORE::Matrix4&, const KCORE::Vector3&) {
  if (handle == 0) return;
  lines_.push_back("move " + std::to_string(handle));
}

std::vector<std::string> RecordingCarEffectOutput::TakeLines() {
  std::vector<std::string> out;
  // The swap leaves lines_ empty, so the next call returns only newer lines. starts_ and running_
  // are kept.
  out.swap(lines_);
  return out;
}

}  // namespace KGAME
