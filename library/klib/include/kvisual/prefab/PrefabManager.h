#pragma once
// The prefab manager: turns placed scene objects into working assemblies.
// Prefab definitions (one table per prefab under "PrefabDatabasePath") and
// the level's own tables ("LevelDatabasePath") name object groups by
// pattern, managed joints and triggers with their actions. Each placement of
// a prefab is found by its marker object ("...!<prefab>!"), keyed by the
// CRC of the marker's name; names a definition uses resolve inside that
// instance. The manager also links objects named "...@group_..." into wake
// groups whose bodies wake together.
//
// One manager is current while it exists (GetCurrent); the scoped lookups of
// triggers and actions go through it. The level calls LoadAll after its
// objects exist and Unload before they go; a scene reset calls
// RebuildWakeGroups.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kcore/property/PropertyPath.h"
#include "kengine/component/GameComponent.h"
#include "kvisual/joint/JointObjectLookup.h"
#include "kvisual/prefab/PrefabNames.h"
#include "kvisual/rope/RopeManager.h"

namespace KC {
struct LinkedList;
}

namespace KVISUAL {

class DynamicObject;
class EffectList;
class ManagedJointManager;
class SceneObjectSet;
class TriggerList;
struct StaticObject;

// An object group of one instance (or of the level, key 0).
struct PrefabGroup {
  std::vector<DynamicObject*> objects;  // in scene-object order
  std::string name;                     // the table's last part, then the key in decimal (none for 0)
  KCORE::PropertyPath path;             // the group's table
};

class PrefabManager : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "PrefabManager";

  PrefabManager(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                const KCORE::PropertyPath& name);
  ~PrefabManager() override;

  static PrefabManager* GetCurrent();

  // Loads the effect definitions of the effect root and the level's
  // "Effect" table into the current effect manager.
  void Init() override;
  // Running effects end; triggers and actions link again.
  void Reset(const KENGINE::FrameRecord& frame) override;
  // The ropes' drawn shape follows the physics once a frame.
  void SyncFrame(const KENGINE::FrameRecord& frame) override;

  // Prefab instances, then the level's data; then every trigger and action
  // loads. Works on the current scene object set and trigger manager. Runs
  // under the loading lock, which the caller must not hold (the level's
  // Init gives it up while its scenes load).
  void LoadAll();
  // Deletes what LoadAll made (not the effect definitions).
  void Unload();
  void RebuildWakeGroups();
  // After the scene's objects are put back: wake groups again, joints and
  // ropes reset.
  void OnSceneReset();

  DynamicObject* FindObjectScoped(const std::string& name, uint32_t key) const;
  StaticObject* FindStaticObject(const std::string& name, uint32_t key) const;
  PrefabGroup* FindGroup(const std::string& name, uint32_t key) const;
  // Appends the objects whose whole name matches the pattern (within the
  // instance: its prefix as literal text, then the pattern); returns the
  // number appended.
  uint32_t FindObjectsByExpression(const std::string& pattern, std::vector<DynamicObject*>& out, uint32_t key);
  // The instance prefix of a key; empty for a key not loaded (and for 0).
  std::string GetInstancePrefix(uint32_t key) const;

  const std::vector<std::unique_ptr<PrefabGroup>>& GetGroups() const { return groups_; }
  const std::vector<std::unique_ptr<KC::LinkedList>>& GetWakeGroups() const { return wakeGroups_; }
  ManagedJointManager* GetJoints() const { return joints_.get(); }
  TriggerList* GetTriggers() const { return triggers_.get(); }
  // Null until a rope table is loaded.
  RopeManager* GetRopes() const { return ropes_.get(); }
  const JointObjectLookup& GetJointLookup() const { return lookup_; }

  const KCORE::PropertyPath& GetPrefabDatabasePath() const { return prefabPath_; }
  const KCORE::PropertyPath& GetLevelDatabasePath() const { return levelPath_; }

 private:
  class SceneLookup final : public JointObjectLookup {
   public:
    KC::Body* FindObjectBody(const KCORE::String& name, const KCORE::String& context) const override;
    bool FindObjectDummy(const KCORE::String& name, const KCORE::String& context, const KCORE::String& dummy,
                         KCORE::Matrix4& world) const override;
  };

  void LoadPrefabInstances(const KCORE::PropertyPath& root);
  void LoadLevelData(const KCORE::PropertyPath& root);
  void LoadGroups(const KCORE::PropertyPath& table, uint32_t key);
  void LoadJoints(const KCORE::PropertyPath& table, uint32_t key);
  void LoadTriggerTable(const KCORE::PropertyPath& table, uint32_t key);
  void SelectInstanceObjects(uint32_t key);
  void FillWorkListSorted();
  void BuildWakeGroups();
  void ClearWakeGroups();
  void AddGroup(std::unique_ptr<PrefabGroup> group);
  void YieldLoad();
  void LoadRopes(const KCORE::PropertyPath& table, uint32_t key);

  // Rope ends resolved inside an instance: its prefix, then the name.
  class RopeEnds final : public RopeEndLookup {
   public:
    explicit RopeEnds(const PrefabManager& manager) : manager_(manager) {}
    bool FindRopeEnd(const std::string& object, const std::string& dummy, uint32_t key,
                     RopeEnd& end) const override;

   private:
    const PrefabManager& manager_;
  };

  std::unique_ptr<ManagedJointManager> joints_;
  std::unique_ptr<TriggerList> triggers_;
  std::unique_ptr<RopeManager> ropes_;
  std::unique_ptr<EffectList> effects_;
  std::unique_ptr<EffectList> levelEffects_;
  std::vector<DynamicObject*> work_;
  std::vector<std::unique_ptr<PrefabGroup>> groups_;
  std::unordered_map<std::string, PrefabGroup*> groupsByName_;
  std::map<uint32_t, std::string> prefixes_;
  std::vector<std::unique_ptr<KC::LinkedList>> wakeGroups_;
  KCORE::PropertyPath effectPath_;
  KCORE::PropertyPath prefabPath_;
  KCORE::PropertyPath levelPath_;
  uint32_t currentInstance_ = 0;
  SceneLookup lookup_;
  RopeEnds ropeEnds_{*this};
};

}  // namespace KVISUAL
