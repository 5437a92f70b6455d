#pragma once
// Where a car's effects go. Every start carries a placement in the effect
// manager's record layout (added velocity, velocity, scalar 1, position,
// scalar 2, direction, colour, owner, second body, zero word, two 16-bit
// words). The calling thread's output answers: one installed for a scope
// (tests record through it), else the thread's effect manager, else the
// thread's effect starter (free-standing starts only).

#include <cstdint>
#include <string>
#include <vector>

#include "kcollide/world/Records.h"
#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"

namespace KENGINE {
struct FrameRecord;
}

namespace KGAME {

// The placement record, filled field by field.
struct CarEffectPlacement {
  KC::CollisionRecord record;

  CarEffectPlacement& AddedVelocity(const KCORE::Vector3& v);
  CarEffectPlacement& Velocity(const KCORE::Vector3& v);
  CarEffectPlacement& Scalar1(float s) { record.approachSpeed = s; return *this; }
  CarEffectPlacement& Position(const KCORE::Vector3& p);
  CarEffectPlacement& Scalar2(float s) { record.impulse = s; return *this; }
  CarEffectPlacement& Direction(const KCORE::Vector3& d);
  CarEffectPlacement& Colour(uint32_t packed) { record.marker = static_cast<int32_t>(packed); return *this; }
  CarEffectPlacement& Owner(KC::Body* body) { record.first = body; return *this; }
  CarEffectPlacement& Second(KC::Body* body) { record.second = body; return *this; }
  CarEffectPlacement& Words(uint16_t a, uint16_t b) {
    record.surfaceIds[0] = a;
    record.surfaceIds[1] = b;
    return *this;
  }

  KCORE::Vector3 GetAddedVelocity() const;
  KCORE::Vector3 GetVelocity() const;
  KCORE::Vector3 GetPosition() const;
  KCORE::Vector3 GetDirection() const;
  uint32_t GetColour() const { return static_cast<uint32_t>(record.marker); }
};

class CarEffectOutput {
 public:
  virtual ~CarEffectOutput() = default;
  // Starts effect `id` (0 starts nothing); with a handle, the running
  // effect's handle is written there (0 when none started).
  virtual void Start(uint32_t id, const KENGINE::FrameRecord& frame, const CarEffectPlacement& placement,
                     uint32_t* handle) = 0;
  // A free-standing start placed by a matrix (owner -1).
  virtual void StartAt(uint32_t id, const KENGINE::FrameRecord& frame, const KCORE::Matrix4& transform) = 0;
  // Stops the running effect and zeroes the handle; 0 does nothing.
  virtual void Stop(uint32_t* handle) = 0;
  virtual void Move(uint32_t handle, const KCORE::Matrix4& transform, const KCORE::Vector3& velocity) = 0;

  // The calling thread's output (never null).
  static CarEffectOutput& Current();
  // Installs an output for the calling thread (null: the default); returns
  // the previous one.
  static CarEffectOutput* SetCurrent(CarEffectOutput* output);
};

// The id of a named effect through the calling thread's effect finder; 0
// for an empty name or a name nobody holds.
uint32_t FindCarEffect(const char* name);

// Records every call as a line and keeps each start's placement; installs
// itself on the calling thread for its life. Names come from the thread's
// effect finder (a recording effect manager's ids), "#<id>" otherwise.
class RecordingCarEffectOutput final : public CarEffectOutput {
 public:
  struct Started {
    uint32_t id = 0;
    std::string name;
    CarEffectPlacement placement;
    KCORE::Matrix4 transform;  // StartAt only
    uint32_t handle = 0;
  };

  RecordingCarEffectOutput();
  ~RecordingCarEffectOutput() override;
  RecordingCarEffectOutput(const RecordingCarEffectOutput&) = delete;
  RecordingCarEffectOutput& operator=(const RecordingCarEffectOutput&) = delete;

  void Start(uint32_t id, const KENGINE::FrameRecord& frame, const CarEffectPlacement& placement,
             uint32_t* handle) override;
  void StartAt(uint32_t id, const KENGINE::FrameRecord& frame, const KCORE::Matrix4& transform) override;
  void Stop(uint32_t* handle) override;
  void Move(uint32_t handle, const KCORE::Matrix4& transform, const KCORE::Vector3& velocity) override;

  // Names each id by the names given (id i + 1 is names[i]).
  void Name(std::vector<std::string> names) { names_ = std::move(names); }
  const std::vector<std::string>& GetLines() const { return lines_; }
  std::vector<std::string> TakeLines();
  const std::vector<Started>& GetStarts() const { return starts_; }
  void Clear() {
    lines_.clear();
    starts_.clear();
  }
  size_t GetRunningCount() const { return running_.size(); }

 private:
  std::string NameOf(uint32_t id) const;

  CarEffectOutput* previous_;
  std::vector<std::string> names_;
  std::vector<std::string> lines_;
  std::vector<Started> starts_;
  std::vector<uint32_t> running_;
  uint32_t nextHandle_ = 1;
};

}  // namespace KGAME
