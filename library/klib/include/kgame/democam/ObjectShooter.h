#pragma once
// "Debug.DevMenu.ObjectShooter": a developer tool that throws physical
// objects from the view of viewport 0 (from the front of the player's car
// under the car camera). Once switched on it spawns the ammunition scene
// named by "Filename", keeps a pool of copies of each kind and reuses them
// in turn; a further batch takes copies of an object picked under the
// crosshair.
//
// Picking runs on the main thread: a pick request and the highlighted
// object under the crosshair are both worked out in EndFrame, and Render
// only draws what EndFrame found (the physics data it would read is the
// simulation's, which the render thread must not touch).

#include "kcore/math/MathRandom.h"
#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"
#include "kengine/component/Event.h"
#include "kengine/component/GameComponent.h"
#include "kengine/engine/FrameRecord.h"
#include "kvisual/object/DynamicObjectSpawner.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace KVISUAL {
class DynamicObject;
}

namespace KGAME {

class ObjectShooter : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "ObjectShooter";
  static constexpr int kMaxPower = 10;
  static constexpr int kDefaultPower = 5;
  static constexpr size_t kPoolSlots = 8192;
  static constexpr float kPickLength = 8000.0f;
  // Input values (controls) and virtual keys.
  static constexpr uint32_t kKeyFire = 0x11, kKeyPick = 0x46, kKeyPowerDown = 0x31, kKeyPowerUp = 0x32;
  static constexpr uint32_t kControlPowerDown = 16, kControlPowerUp = 17;

  // The nearest object hit by the ray (origin, unit direction, length).
  using Picker = std::function<KVISUAL::DynamicObject*(const KCORE::Vector3&, const KCORE::Vector3&, float)>;

  struct Line {
    float x0, y0, x1, y1;
  };

  ObjectShooter(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                const KCORE::PropertyPath& name);
  ~ObjectShooter() override;

  void Init() override;
  void Reset(const KENGINE::FrameRecord& frame) override;
  void EndFrame(const KENGINE::FrameRecord& frame) override;
  void Render(const KENGINE::FrameRecord& frame) override;
  bool HandleInput(const KENGINE::FrameRecord& frame, const KCORE::InputEvent& event) override;

  // Only with the ammunition file present.
  void SetEnabled(bool enabled);
  bool IsEnabled() const { return enabled_; }
  bool IsLoaded() const { return loaded_; }
  int GetPower() const { return power_; }
  // Power one step down or up, wrapping between 0 and 10.
  void StepPower(int delta);
  static int WrapPower(int power);

  // The pools from the ammunition sources: one batch a source plus the
  // picked-object batch, each with kPoolSlots / (n + 1) slots.
  void BuildBatches(const std::vector<KVISUAL::DynamicObject*>& sources);
  void NextBatch();
  void PreviousBatch();
  size_t GetBatchCount() const { return batches_.size(); }
  size_t GetBatchSlots(size_t batch) const { return batch < batches_.size() ? batches_[batch].copies.size() : 0; }
  int GetCurrentBatch() const { return current_; }
  // The copy the next shot of the current batch uses.
  KVISUAL::DynamicObject* GetNextCopy() const;
  // Shoots the current batch's next copy from the view of viewport 0.
  void Fire(const KENGINE::FrameRecord& frame);
  // Asks for a pick; carried out in the next EndFrame.
  void RequestPick() { pickRequested_ = true; }
  bool IsPickRequested() const { return pickRequested_; }
  const std::string& GetPickedName() const { return pickedName_; }
  // The object under the crosshair as EndFrame last found it.
  KVISUAL::DynamicObject* GetHighlighted() const { return highlighted_; }

  void SetPicker(Picker picker) { picker_ = std::move(picker); }
  // Pools smaller than kPoolSlots (tests).
  void SetPoolSlots(size_t slots) { poolSlots_ = slots; }
  // The four corner brackets of the crosshair on a screen of that size.
  static std::array<Line, 8> CrosshairLines(float width, float height);

  // (bool on)
  KENGINE::Event activeChanged;
  // (int power)
  KENGINE::Event powerChanged;

 private:
  struct Batch {
    std::vector<KVISUAL::DynamicObject*> copies;
    size_t next = 0;
    uint32_t effects[4] = {0, 0, 0, 0};
  };
  // The view of viewport 0: position and axes; false without one.
  bool GetView(KCORE::Matrix4& view, bool& inCar) const;
  KVISUAL::DynamicObject* PickUnderCrosshair() const;
  void Pick();
  void Clear(bool keepPhysics);
  void ClearAll(bool keepPhysics);
  void StepBatch(int direction);

  std::vector<Batch> batches_;
  int current_ = -1;
  std::unique_ptr<KVISUAL::DynamicObjectSpawner> spawner_;
  std::string pickedName_;
  std::string filename_;
  bool fileExists_ = false;
  bool loaded_ = false;
  bool enabled_ = false;
  bool showCrosshair_ = true;
  bool pickRequested_ = false;
  int power_ = kDefaultPower;
  float lastWheel_ = 0.0f;
  size_t poolSlots_ = kPoolSlots;
  Picker picker_;
  KVISUAL::DynamicObject* highlighted_ = nullptr;
  KENGINE::FrameRecord lastFrame_{};
  KCORE::RandomMT random_;
};

}  // namespace KGAME
