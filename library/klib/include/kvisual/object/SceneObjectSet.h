#pragma once
// The registry of a level's scene objects: the object table that the object
// loader fills, name maps for lookups, the lists of dynamic, animated and
// bone-animated objects and trigger volumes, and the moves of dynamic
// objects into and out of the visibility set and the physics world.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kcore/container/Array.h"
#include "kcore/property/PropertyPath.h"
#include "kcore/resource/Resource.h"
#include "kvisual/loader/ObjectLoader.h"
#include "kvisual/object/EffectAttachmentList.h"

namespace KC {
class World;
class kpShape;
}

namespace KVISUAL {

class VisibilitySet;

class SceneObjectSet {
 public:
  static constexpr uint32_t kTableSize = 16384;
  static constexpr uint32_t kEffectAttachmentRoom = EffectAttachmentList::kRoom;
  using LoadedListener = void (*)();

  SceneObjectSet(VisibilitySet* visibility, KC::World* world);
  ~SceneObjectSet();
  SceneObjectSet(const SceneObjectSet&) = delete;
  SceneObjectSet& operator=(const SceneObjectSet&) = delete;

  static SceneObjectSet* GetCurrent();

  // The object table.
  bool CreateObjectLoader(uint32_t count, const SceneEntry* entries);
  void LoadObjects();
  ObjectLoaderNode* AddObject(uint32_t scene, const char* name, const KCORE::Matrix4& placement);
  bool DeleteObject(ObjectLoaderNode* node);
  void RemoveStaticProxy(StaticObject* object);
  void RestoreStaticProxy(StaticObject* object);
  static void SetObjectsLoadedListener(LoadedListener listener);
  void DestroyObjects();

  void SetScenePaths(const char* graphicsSet, const char* track, const char* stage);
  static std::string PathName(const char* path);

  // Registration.
  void RegisterDynamicObject(DynamicObject* object);
  void UnregisterDynamicObject(DynamicObject* object);
  void RegisterStaticObject(StaticObject* object);
  void UnregisterStaticObject(StaticObject* object);
  void RegisterStaticCollision(const char* name, KC::StaticRecord* record, KC::kpShape* shape);
  void RemoveStaticCollision(const char* name);
  void AddTriggerVolume(TriggerVolume* volume) { triggers_.push_back(volume); }
  void RemoveTriggerVolume(TriggerVolume* volume);

  // Lookup.
  StaticObject* FindStaticObject(const char* name) const;
  DynamicObject* FindDynamicObject(const char* name) const;
  TriggerVolume* FindTriggerVolume(const char* name) const;
  uint32_t FindObjectsByPrefix(const char* text, std::vector<DynamicObject*>& out) const;
  uint32_t FindObjectsBySubstring(const char* text, std::vector<DynamicObject*>& out) const;

  // In and out of the scene.
  void AddDynamicObject(DynamicObject* object);
  void RemoveDynamicObject(DynamicObject* object, bool deferred);
  void QueueObjectRemoval(DynamicObject* object);
  // The objects whose default effects follow them (the effect attachment
  // list, room for 1,024). Attaching an object that is listed changes
  // nothing; a full list refuses a new one (false; the first refusal is
  // reported on the debug output).
  bool AttachEffects(DynamicObject* object, bool attach);
  uint32_t GetRefusedEffectAttachments() const { return refusedAttachments_; }
  // The environment's list; the set's own while no environment is current.
  EffectAttachmentList& GetEffectAttachments() {
    EffectAttachmentList* list = GetEffectAttachmentList();
    return list ? *list : ownAttachments_;
  }

  // Level-wide. LoadDatabases takes a handle on every property database
  // listed under the path, in list order, and keeps them for the level.
  void LoadDatabases(const KCORE::PropertyPath& path);
  size_t GetDatabaseCount() const { return databases_.Size(); }
  void ResetAll(const KENGINE::FrameRecord* frame);
  void ResetObjects(const KENGINE::FrameRecord* frame);
  void UpdateSceneObjects(float stepSeconds, const KENGINE::FrameRecord* frame);
  void UpdateBones(float stepSeconds);

  VisibilitySet* GetVisibilitySet() const { return visibility_; }
  KC::World* GetWorld() const { return world_; }
  ObjectLoader* GetLoader() const { return loader_; }
  int32_t GetNodeCount() const { return nodeCount_; }
  ObjectLoaderNode* GetNode(uint32_t index) const { return index < kTableSize ? table_[index] : nullptr; }
  std::vector<uint32_t>& SeparateScenes() { return separateScenes_; }
  const std::vector<DynamicObject*>& GetDynamicObjects() const { return dynamics_; }
  const std::vector<StaticObject*>& GetStaticObjects() const { return statics_; }
  const std::vector<TriggerVolume*>& GetTriggerVolumes() const { return triggers_; }
  const std::vector<DynamicObject*>& GetAnimated() const { return animated_; }
  const std::vector<DynamicObject*>& GetBoneAnimated() const { return boneAnimated_; }
  const std::string& GetGraphicsSetName() const { return graphicsSetName_; }
  const std::string& GetTrackName() const { return trackName_; }
  const std::pair<KC::StaticRecord*, KC::kpShape*>* FindStaticCollision(const char* name) const;

  // A model's dummies placed by a world matrix (static objects register
  // theirs with the object's matrix).
  struct DummyRegistration {
    const std::vector<ModelDummy>* dummies;
    const KCORE::Matrix4* world;
  };
  void RegisterDummies(const std::vector<ModelDummy>* dummies, const KCORE::Matrix4* world);
  void UnregisterDummies(const std::vector<ModelDummy>* dummies, const KCORE::Matrix4* world);
  const std::vector<DummyRegistration>& GetDummies() const { return dummies_; }
  // The world transform (local matrix times world matrix) of the first
  // registered dummy of that name; false when there is none.
  bool FindDummy(const char* name, KCORE::Matrix4* world) const;

 private:
  std::string graphicsSetName_, trackName_, graphicsSetPath_, trackPath_, stagePath_;
  std::vector<StaticObject*> statics_;
  std::vector<DynamicObject*> dynamics_;
  std::vector<TriggerVolume*> triggers_;
  std::vector<DynamicObject*> animated_;
  std::vector<DynamicObject*> boneAnimated_;
  std::vector<DynamicObject*> removals_;
  EffectAttachmentList ownAttachments_;
  uint32_t refusedAttachments_ = 0;
  std::vector<DummyRegistration> dummies_;
  std::unordered_map<std::string, DynamicObject*> dynamicNames_;
  std::unordered_map<std::string, StaticObject*> staticNames_;
  std::unordered_map<std::string, std::pair<KC::StaticRecord*, KC::kpShape*>> collisions_;
  KCORE::Array<KCORE::ResourceHandle> databases_;
  ObjectLoader* loader_ = nullptr;
  std::vector<ObjectLoader*> retired_;  // earlier loaders, whose scenes nodes may still use
  int32_t nodeCount_ = 0;
  ObjectLoaderNode** table_;
  std::vector<uint32_t> separateScenes_;
  VisibilitySet* visibility_;
  KC::World* world_;
  SceneObjectSet* previous_ = nullptr;
};

}  // namespace KVISUAL
