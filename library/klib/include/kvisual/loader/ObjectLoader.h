#pragma once
// The object loader: a level's scene entries (a scene record name, a
// placement and a direction of travel) become nodes of static objects,
// dynamic objects, shared debris children, lights, antiportals and trigger
// volumes, by the records' fields and the artists' naming conventions.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "kcollide/tree/BroadPhase.h"
#include "kvisual/light/Light.h"
#include "kcore/math/Matrix4.h"
#include "kcore/text/String.h"
#include "kvisual/object/DynamicObject.h"
#include "kvisual/visibility/Antiportal.h"
#include "kvisual/visibility/ModelInstance.h"

namespace KVISUAL {

class SceneObjectSet;
struct SceneRecord;
struct ModelRecord;

// Which tree of the visibility set a static object went into.
enum class StaticTreeKind : uint8_t { kNone, kModels, kHorizon, kLandmark, kClutter };

struct StaticObject {
  KCORE::String name;
  ModelInstance instance;
  KCORE::Matrix4 world;
  KC::StaticRecord collision;  // proxy id -1 (never placed) or 65535 (removed) while out of the broad phase
  const std::vector<ModelDummy>* dummies = nullptr;  // registered with the scene object set at `world`
  StaticTreeKind tree = StaticTreeKind::kNone;
  bool HasProxy() const { return collision.proxyId >= 0 && collision.proxyId != kNoProxy; }
  static constexpr int32_t kNoProxy = 65535;
};

// A named convex volume of world-space planes with inward normals (n·p + d = 0
// on the plane; inside, the plane included, where n·p + d >= 0 for every plane).
struct TriggerVolume {
  static constexpr uint32_t kMaxPlanes = 16;
  KCORE::String name;
  uint32_t planeCount = 0;
  KCORE::Vector4 planes[kMaxPlanes];
  bool Contains(const KCORE::Vector3& point) const;
};

// Two edge vectors (rotated by the placement) and the centre (placed).
struct RouteSegment {
  KCORE::Vector3 edge0;
  KCORE::Vector3 edge1;
  KCORE::Vector3 centre;
};
static_assert(sizeof(RouteSegment) == 36);

// A loaded dynamic object with the model instance that draws it: one entry
// of the loader's dynamic-object pool.
class LoadedObject final : public DynamicObject {
 public:
  ModelInstance instance;
};

// A node's use of a shared child object, by its key (scene handle in the low
// 16 bits, model index in the high 16 bits).
struct ChildLink {
  uint32_t key = 0;
};

struct ObjectLoaderNode {
  KCORE::Matrix4 placement;
  std::string name;
  uint32_t scene = 0;
  std::vector<DynamicObject*> dynamics;
  std::vector<StaticObject*> statics;
  std::vector<ChildLink*> children;
  std::vector<TriggerVolume*> triggers;
  std::vector<Antiportal*> antiportals;
  std::vector<KCORE::Light*> lights;
};

struct SceneEntry {
  KCORE::Matrix4 placement;
  uint32_t direction = 0;  // 0 both, 1 forward, otherwise backward
  const char* scene = nullptr;
};

class ObjectLoader {
 public:
  static constexpr uint32_t kMaxEntries = 1024;
  static constexpr uint32_t kMaxPreloaded = 8096;
  static constexpr uint32_t kMaxPreloadList = 204800;
  static constexpr uint32_t kMaxRouteRecords = 2049;
  static constexpr uint32_t kMaxTableNodes = 16384;

  // Null when an entry's scene name is unsafe or too many entries are given;
  // a scene that does not open keeps a zero handle and loads nothing.
  static ObjectLoader* Create(uint32_t count, const SceneEntry* entries, SceneObjectSet* set);
  static void Release(ObjectLoader* loader);

  // Fills the table from index 0; returns the nodes written.
  uint32_t Load(ObjectLoaderNode** table, uint32_t capacity, const std::vector<uint32_t>& separateScenes);
  void Finish();
  ObjectLoaderNode* LoadSingle(uint32_t scene, const char* name, const KCORE::Matrix4& placement);
  void DestroyNode(ObjectLoaderNode* node);

  // The object pools (static and dynamic objects, child links, antiportals,
  // trigger volumes, lights) and the sizes of their chunks, large or small
  // by the large-scene flag at creation. Every scene object set creates them
  // with itself and releases them when it goes; the last release frees them.
  struct PoolSizes {
    uint32_t statics, dynamics, children, antiportals, triggers, lights;
  };
  static constexpr PoolSizes kLargePools = {16384, 16384, 131072, 2048, 256, 4096};
  static constexpr PoolSizes kSmallPools = {2048, 2048, 16384, 256, 32, 512};
  static void CreatePools();
  static void ReleasePools();
  // The chunk sizes of the pools in use (all 0 without pools).
  static PoolSizes GetPoolSizes();
  // Entries taken from the pools and not returned.
  static size_t GetPooledCount();
  static void SetLargeScenes(bool large);
  static bool GetLargeScenes();
  static void SetShowCollisionWalls(bool show);
  // Centre and half extent of a scene's rendered, unanimated models; a scene
  // without such models gets the box of all its parts that have geometry
  // (its dynamic objects). Without any such part the box is zero and the
  // result false; the box is never infinite.
  static bool GetSceneBounds(uint32_t scene, KCORE::Vector3* centre, KCORE::Vector3* halfExtent);
  // True when a record name stays inside the data tree (no absolute path, no "..").
  static bool IsSafeRecordName(const char* name);

  uint32_t GetEntryCount() const { return static_cast<uint32_t>(entries_.size()); }
  uint32_t GetEntryScene(uint32_t i) const { return entries_[i].scene; }
  const KCORE::Matrix4& GetEntryPlacement(uint32_t i) const { return entries_[i].placement; }
  const std::vector<uint32_t>& GetPreloaded() const { return preloaded_; }
  const std::vector<RouteSegment>& GetRouteSegments() const { return routes_; }
  size_t GetChildCount() const { return children_.size(); }
  size_t GetDebrisSetCount() const { return debrisSets_.size(); }
  static void GetEditorPlacement(const DynamicObject& object, float* six);

 private:
  struct Entry {
    KCORE::Matrix4 placement;
    uint32_t direction = 0;
    uint32_t scene = 0;
  };
  struct Child {
    LoadedObject* object = nullptr;
    int uses = 0;
  };
  struct DebrisUse {
    uint32_t scene = 0;
    uint32_t model = 0;
    int uses = 0;
  };
  struct Context;

  explicit ObjectLoader(SceneObjectSet* set) : set_(set) {}
  // The loaded scene record of a slot, or null.
  static SceneRecord* SceneOf(uint32_t slot);
  ~ObjectLoader();
  void Preload(uint32_t count, const SceneEntry* entries);
  void LoadScene(ObjectLoaderNode* node, Context& context);
  void LoadLights(ObjectLoaderNode* node, const SceneRecord& scene, const KCORE::Matrix4& placement);
  void LoadAntiportals(ObjectLoaderNode* node, const SceneRecord& scene, const KCORE::Matrix4& placement);
  void LoadTriggers(ObjectLoaderNode* node, const SceneRecord& scene, const KCORE::Matrix4& placement,
                    const std::string& prefix);
  void CollectRoutes(uint32_t scene, const KCORE::Matrix4& placement, int depth);
  void MakeStatic(ObjectLoaderNode* node, const ModelRecord& model, const KCORE::Matrix4& world,
                  const std::string& name);
  DynamicObject* MakeDynamic(ObjectLoaderNode* node, ModelRecord& model, const KCORE::Matrix4& world,
                             const std::string& name);
  DynamicObject* MakeChild(ObjectLoaderNode* node, ModelRecord& model, uint32_t key, const KCORE::Matrix4& world,
                           const std::string& name);
  LoadedObject* TakeObject(const ModelRecord& model, const KCORE::Matrix4& world, const std::string& name);
  static KCORE::Light* TakeLight();
  static Antiportal* TakeAntiportal(const Antiportal& source);
  static TriggerVolume* TakeTriggerVolume();
  void DropDebrisUse(DynamicObject* object);
  void DestroyDynamic(DynamicObject* object, bool registered);

  SceneObjectSet* set_;
  std::vector<Entry> entries_;
  std::vector<uint32_t> preloaded_;
  std::vector<uint32_t> preloadedTags_;
  std::unordered_map<uint32_t, Child> children_;
  std::unordered_map<DebrisSet*, DebrisUse> debrisSets_;
  std::vector<RouteSegment> routes_;
};

}  // namespace KVISUAL
