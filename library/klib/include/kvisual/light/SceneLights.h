#pragma once
// The lights of a scene as the lighting passes gather them: the level's static
// lights live in the visibility set's light tree, lights that move or come and
// go (drive lights, particle lights) in its dynamic light list; lights with a
// moving parent are also registered with the attached light registry, which
// moves them with their parent every frame.

#include <cstdint>
#include <vector>

#include "kcore/math/Frustum.h"
#include "kvisual/light/Light.h"
#include "kvisual/visibility/CullingCells.h"
#include "kvisual/visibility/StaticTree.h"

namespace KVISUAL {

// Light gathering looks no further than this.
constexpr float kLightFarDistance = 750.0f;

class SceneLightLists {
 public:
  explicit SceneLightLists(StaticTree* tree = nullptr) : tree_(tree) {}
  void SetTree(StaticTree* tree) { tree_ = tree; }

  // Static lights: the box position +- range in the cell of the position.
  void AddStaticLight(KCORE::Light* light);
  // Removes the light's leaf when it has one; its leaf id becomes -1.
  void RemoveStaticLight(KCORE::Light* light);
  void AddDynamicLight(KCORE::Light* light);
  // Erases the first equal entry when present; the leaf id becomes -1 either way.
  void RemoveDynamicLight(KCORE::Light* light);
  const std::vector<KCORE::Light*>& GetDynamicLights() const { return dynamic_; }

  // Gathers the lights of a view into out, which holds capacity + 1 entries
  // and ends with a null pointer; returns the count. The view is the camera
  // matrix and frustum record, its far distance lowered to 750; the frustum
  // record is left holding the view's planes. A capacity of 0 gathers none.
  uint32_t CollectLights(const KCORE::Matrix4& camera, const KCORE::FrustumRecord& record, KCORE::Frustum& frustum,
                         CellBitset& cells, KCORE::Light** out, uint32_t capacity);

 private:
  StaticTree* tree_;
  std::vector<KCORE::Light*> dynamic_;
};

// One registration: the light's world matrix follows local * parent.
struct AttachedLight {
  const KCORE::Matrix4* local;
  const KCORE::Matrix4* parent;
  KCORE::Light* light;
};

class AttachedLightRegistry {
 public:
  static constexpr uint32_t kCapacity = 1024;

  AttachedLightRegistry() = default;
  ~AttachedLightRegistry();
  AttachedLightRegistry(const AttachedLightRegistry&) = delete;
  AttachedLightRegistry& operator=(const AttachedLightRegistry&) = delete;

  // Registers a light; null when the registry is full.
  AttachedLight* Add(const KCORE::Matrix4* parent, const KCORE::Matrix4* local, KCORE::Light* light);
  // Unregisters a record: the last record takes its place. A record that is
  // not registered is left alone.
  void Remove(AttachedLight* record);
  // Moves every light with its parent, in registry order.
  void Update();
  uint32_t GetCount() const { return count_; }
  AttachedLight* GetAt(uint32_t index) const { return index < count_ ? records_[index] : nullptr; }

 private:
  uint32_t count_ = 0;
  AttachedLight* records_[kCapacity] = {};
};

}  // namespace KVISUAL
