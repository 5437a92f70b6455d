/*
 * Builds the named object groups, joints, triggers, ropes and wake groups of a scene from property
 * tables. LoadAll first handles prefabs, where a marker object in the scene stands for one
 * instance with its own key and name prefix, and then the level's own tables, which use key 0. The
 * key connects the parts: it selects the prefix put before object names and the suffix put after
 * group names. The work list and currentInstance_ are shared scratch state and have to change
 * together. Loading adds to what is already held, and Unload empties it.
 */
#include "kvisual/prefab/PrefabManager.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "kcollide/body/Body.h"
#include "kcore/debug/Debug.h"
#include "kcore/property/Property.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/property/PropertyTable.h"
#include "kvisual/effect/EffectBase.h"
#include "kvisual/effect/EffectManager.h"
#include "kvisual/joint/ManagedJointManager.h"
#include "kvisual/loader/ObjectLoader.h"
#include "kvisual/model/ModelSetup.h"
#include "kvisual/object/DynamicObject.h"
#include "kvisual/object/SceneObjectSet.h"
#include "kvisual/trigger/TriggerManager.h"

namespace KVISUAL {

namespace {

PrefabManager* gPrefabManager = nullptr;

// The setting may be stored as a path or as text, so both types are tried in turn. If neither
// binds, the result is an empty path, which the loaders treat as nothing to load.
KCORE::PropertyPath PrefabManagerPathSetting(const KCORE::PropertyPath& at) {
  KCORE::Property<KCORE::PropertyPath> asPath;
  if (asPath.BindExisting(at)) return asPath.Get();
  KCORE::Property<KCORE::String> asText;
  if (asText.BindExisting(at)) return KCORE::PropertyPath(asText.Get());
  return KCORE::PropertyPath();
}

// Loaders call this before opening a table, so an absent pool, an empty path or a missing table
// simply skips that part.
bool PrefabManagerHasTable(const KCORE::PropertyPath& path) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  return pool && !path.IsEmpty() && pool->Exists(path);
}

std::string PrefabManagerLower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool PrefabManagerStartsWithNoCase(const std::string& name, const std::string& prefix) {
  if (name.size() < prefix.size()) return false;
  // The casts to unsigned char matter because std::tolower is undefined for negative values other
  // than EOF. An empty prefix matches every name.
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(name[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

std::string PrefabManagerName(const DynamicObject* object) { return object->GetName().c_str(); }

// Returns a snapshot without null entries, so callers can use the pointers without testing them.
// Without a current scene it is empty.
std::vector<DynamicObject*> PrefabManagerSceneObjects() {
  SceneObjectSet* scene = SceneObjectSet::GetCurrent();
  if (!scene) return {};
  std::vector<DynamicObject*> objects;
  for (DynamicObject* o : scene->GetDynamicObjects()) {
    if (o) objects.push_back(o);
  }
  return objects;
}

}  // namespace

PrefabManager::PrefabManager(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                             const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  gPrefabManager = this;
  effectPath_ = PrefabManagerPathSetting(GetFullPath() + KCORE::PropertyPath("EffectDatabasePath"));
  prefabPath_ = PrefabManagerPathSetting(GetFullPath() + KCORE::PropertyPath("PrefabDatabasePath"));
  levelPath_ = PrefabManagerPathSetting(GetFullPath() + KCORE::PropertyPath("LevelDatabasePath"));
}

PrefabManager::~PrefabManager() {
  Unload();
  levelEffects_.reset();
  effects_.reset();
  // A manager constructed later replaces this one as the current manager, so the pointer is
  // cleared only if it still refers to this object.
  if (gPrefabManager == this) gPrefabManager = nullptr;
}

PrefabManager* PrefabManager::GetCurrent() { return gPrefabManager; }

void PrefabManager::YieldLoad() { YieldLoading(__LINE__, __FILE__); }

void PrefabManager::Init() {
  ClientComponent::Init();
  SetUpdateMask(KENGINE::HookBits::SyncFrame);
  EffectManager* effects = EffectManager::GetCurrent();
  if (!effects) return;
  TriggerManager* triggers = TriggerManager::GetCurrent();
  // The effect root is usually loaded already (the application's trigger
  // system shares it); a second list would only repeat its names.
  if (!effectPath_.IsEmpty() && PrefabManagerHasTable(effectPath_)) {
    // One child effect that the manager already knows is enough to regard the whole root as
    // loaded.
    bool known = false;
    const KCORE::PropertyTable root(effectPath_);
    for (KCORE::PropertyBlockTable* child : root.GetSubTables()) {
      if (effects->FindEffect(child->GetPath().ToString().c_str())) known = true;
      if (known) break;
    }
    if (!known) effects_.reset(effects->LoadEffectList(effectPath_, nullptr, triggers));
  }
  const KCORE::PropertyPath levelEffects = levelPath_ + KCORE::PropertyPath("Effect");
  if (!levelPath_.IsEmpty() && PrefabManagerHasTable(levelEffects)) {
    levelEffects_.reset(effects->LoadEffectList(levelEffects, nullptr, triggers));
  }
  // Runs after both lists have been requested, so effects of the level are included along with the
  // shared ones.
  effects->InitEffects();
}

void PrefabManager::Reset(const KENGINE::FrameRecord& frame) {
  ClientComponent::Reset(frame);
  if (EffectManager* effects = EffectManager::GetCurrent()) effects->Clear();
  if (TriggerManager* triggers = TriggerManager::GetCurrent()) triggers->LinkAll();
}

void PrefabManager::SyncFrame(const KENGINE::FrameRecord& frame) {
  ClientComponent::SyncFrame(frame);
  if (ropes_) ropes_->Update(frame);
}

// Prefabs are loaded before the level, so their groups come first in groups_ and win when a level
// group has the same full name. The trigger manager's LoadAll follows once both sources have added
// their triggers.
void PrefabManager::LoadAll() {
  KCORE::LoadingLockerBase& locker = GetLoadingLocker();
  locker.Lock(__LINE__, __FILE__);
  LoadPrefabInstances(prefabPath_);
  LoadLevelData(levelPath_);
  if (TriggerManager* triggers = TriggerManager::GetCurrent()) triggers->LoadAll();
  currentInstance_ = 0;
  locker.Unlock(__LINE__, __FILE__);
}

void PrefabManager::AddGroup(std::unique_ptr<PrefabGroup> group) {
  // The first group of a name stays the one found by it.
  groupsByName_.emplace(group->name, group.get());
  groups_.push_back(std::move(group));
}

// Works through each prefab definition in two passes over its markers: first the groups, then the
// joints, triggers and ropes. The scene is listed once at the start, so all definitions see the
// same set of objects.
void PrefabManager::LoadPrefabInstances(const KCORE::PropertyPath& root) {
  prefixes_.clear();
  work_.clear();
  currentInstance_ = 0;
  if (!PrefabManagerHasTable(root)) return;
  const KCORE::PropertyTable prefabs(root);
  const std::vector<DynamicObject*> scene = PrefabManagerSceneObjects();
  for (KCORE::PropertyBlockTable* definition : prefabs.GetSubTables()) {
    const KCORE::PropertyPath path = definition->GetPath();
    const std::string marker = PrefabMarker(path.GetLastPartName().c_str());
    std::vector<std::string> markers;
    for (DynamicObject* o : scene) {
      const std::string name = PrefabManagerName(o);
      // The marker is already lower case, so the name is lowered too: for a prefab "Crate" the
      // object "Yard.Crate1.!Crate!" is found through "!crate!". Every such object counts as one
      // instance.
      if (PrefabManagerLower(name).find(marker) != std::string::npos) markers.push_back(name);
    }
    // A prefab with no marker in the scene costs nothing further; its tables are not opened.
    if (markers.empty()) continue;
    const KCORE::PropertyPath groupRoot = path + KCORE::PropertyPath("Group");
    if (PrefabManagerHasTable(groupRoot)) {
      const KCORE::PropertyTable groupTables(groupRoot);
      for (KCORE::PropertyBlockTable* g : groupTables.GetSubTables()) {
        const KCORE::PropertyTable table(g);
        KCORE::Property<KCORE::String> expressionText;
        expressionText.Bind(g->GetPath() + KCORE::PropertyPath("Expression"), KCORE::String());
        const std::string expression = expressionText.IsBound() ? expressionText.Get().c_str() : "";
        const std::string source = g->GetPath().ToString().c_str();
        NamePattern members;
        // Compiled once per group table and reused for all instances. If the expression fails to
        // compile, the groups are still created but stay empty.
        members.Compile(expression, source);
        for (const std::string& m : markers) {
          const uint32_t key = PrefabInstanceKey(m);
          const std::string prefix = PrefabInstancePrefix(m);
          auto group = std::make_unique<PrefabGroup>();
          // The key suffix keeps the groups of different instances apart: "Doors" with key 1234 is
          // stored as "Doors1234", which is the name FindGroup builds.
          group->name = std::string(g->GetPath().GetLastPartName().c_str()) + PrefabKeySuffix(key);
          group->path = g->GetPath();
          YieldLoad();
          for (DynamicObject* o : scene) {
            const std::string name = PrefabManagerName(o);
            if (!PrefabManagerStartsWithNoCase(name, prefix)) continue;
            // The expression sees only the part after the prefix, so one pattern serves every
            // instance: with prefix "Yard.Crate1." the object "Yard.Crate1.Lid" is matched as
            // "Lid". If the prefix is empty, full names are matched.
            if (members.Matches(name.data() + prefix.size(), name.data() + name.size())) group->objects.push_back(o);
          }
          AddGroup(std::move(group));
        }
      }
    }
    for (const std::string& m : markers) {
      const uint32_t key = PrefabInstanceKey(m);
      // The prefix must be registered before the loads below, because LoadJoints and the rope
      // lookup obtain it through GetInstancePrefix(key).
      prefixes_.emplace(key, PrefabInstancePrefix(m));
      YieldLoad();
      LoadJoints(path + KCORE::PropertyPath("Joints"), key);
      YieldLoad();
      LoadTriggerTable(path + KCORE::PropertyPath("Trigger"), key);
      YieldLoad();
      LoadRopes(path + KCORE::PropertyPath("Rope"), key);
      YieldLoad();
    }
  }
  work_.clear();
  currentInstance_ = 0;
}

// The joint manager is created for the first table that exists and then shared by all instances
// and the level. It receives the prefix as a context string, which SceneLookup puts in front of
// object names. It also holds a pointer to lookup_, a member of this object.
void PrefabManager::LoadJoints(const KCORE::PropertyPath& table, uint32_t key) {
  if (!PrefabManagerHasTable(table)) return;
  if (!joints_) joints_ = std::make_unique<ManagedJointManager>(&lookup_);
  joints_->Load(table, KCORE::String(GetInstancePrefix(key).c_str()));
}

void PrefabManager::LoadTriggerTable(const KCORE::PropertyPath& table, uint32_t key) {
  if (!PrefabManagerHasTable(table)) return;
  TriggerManager* triggers = TriggerManager::GetCurrent();
  if (!triggers) return;
  // The first load creates the list that triggers_ owns; later loads pass that list in, so prefab
  // and level triggers end up under one owner.
  if (!triggers_) triggers_.reset(triggers->LoadTriggers(table, nullptr, key));
  else triggers->LoadTriggers(table, triggers_.get(), key);
}

void PrefabManager::LoadRopes(const KCORE::PropertyPath& table, uint32_t key) {
  if (!PrefabManagerHasTable(table)) return;
  SceneObjectSet* scene = SceneObjectSet::GetCurrent();
  if (!ropes_) {
    // The world is fixed when the first rope table is loaded. Ropes for another scene therefore
    // need an Unload first, so that a new manager is made.
    ropes_ = std::make_unique<RopeManager>(scene ? scene->GetWorld() : nullptr);
    ropes_->SetLookup(&ropeEnds_);
  }
  ropes_->LoadRopes(table, key);
}

bool PrefabManager::RopeEnds::FindRopeEnd(const std::string& object, const std::string& dummy, uint32_t key,
                                          RopeEnd& end) const {
  // Key 0 means the name is already complete. A key that has no registered prefix also leads to
  // the bare name, because the prefix is then empty.
  return FindSceneRopeEnd(key ? manager_.GetInstancePrefix(key) + object : object, dummy, end);
}

// Sorting by bytes puts names with the same wake group key next to each other, which WakeGroupRuns
// relies on; in scene order one group could fall into several runs. Objects with equal names keep
// their scene order.
void PrefabManager::FillWorkListSorted() {
  work_ = PrefabManagerSceneObjects();
  std::stable_sort(work_.begin(), work_.end(), [](const DynamicObject* a, const DynamicObject* b) {
    return std::strcmp(a->GetName().c_str(), b->GetName().c_str()) < 0;
  });
  currentInstance_ = 0;
}

void PrefabManager::LoadLevelData(const KCORE::PropertyPath& root) {
  FillWorkListSorted();
  // Wake groups come from object names alone, so they are built even when the level has no
  // database path. Both this and LoadGroups with key 0 read the work list filled above.
  BuildWakeGroups();
  if (!root.IsEmpty()) {
    LoadGroups(root + KCORE::PropertyPath("Group"), 0);
    YieldLoad();
    LoadJoints(root + KCORE::PropertyPath("Joints"), 0);
    YieldLoad();
    LoadTriggerTable(root + KCORE::PropertyPath("Trigger"), 0);
    YieldLoad();
    LoadRopes(root + KCORE::PropertyPath("Rope"), 0);
  }
  work_.clear();
  currentInstance_ = 0;
}

// Takes its candidates from work_. For key 0 the caller must have filled that list beforehand; for
// another key it is selected here.
void PrefabManager::LoadGroups(const KCORE::PropertyPath& root, uint32_t key) {
  if (!PrefabManagerHasTable(root)) return;
  const std::string prefix = GetInstancePrefix(key);
  if (key != 0) SelectInstanceObjects(key);
  const KCORE::PropertyTable tables(root);
  for (KCORE::PropertyBlockTable* g : tables.GetSubTables()) {
    KCORE::Property<KCORE::String> expressionText;
    expressionText.Bind(g->GetPath() + KCORE::PropertyPath("Expression"), KCORE::String());
    NamePattern members;
    members.Compile(expressionText.IsBound() ? expressionText.Get().c_str() : "", g->GetPath().ToString().c_str());
    auto group = std::make_unique<PrefabGroup>();
    group->name = std::string(g->GetPath().GetLastPartName().c_str()) + PrefabKeySuffix(key);
    group->path = g->GetPath();
    for (DynamicObject* o : work_) {
      const std::string name = PrefabManagerName(o);
      // Without this test, the start pointer below would lie past the end of a name shorter than
      // the prefix.
      if (name.size() < prefix.size()) continue;
      if (members.Matches(name.data() + prefix.size(), name.data() + name.size())) group->objects.push_back(o);
    }
    AddGroup(std::move(group));
  }
}

// currentInstance_ tells which instance work_ belongs to, so repeated requests for one key reuse
// the list. Code that clears work_ must also set currentInstance_ to 0, or the early return would
// hand back an empty list.
void PrefabManager::SelectInstanceObjects(uint32_t key) {
  if (key == currentInstance_) return;
  currentInstance_ = key;
  work_.clear();
  const std::string prefix = PrefabManagerLower(GetInstancePrefix(key));
  for (DynamicObject* o : PrefabManagerSceneObjects()) {
    if (PrefabManagerName(o).compare(0, prefix.size(), prefix) == 0) work_.push_back(o);
  }
}

void PrefabManager::BuildWakeGroups() {
  std::vector<std::string> names;
  names.reserve(work_.size());
  // names runs parallel to work_, so the positions returned by WakeGroupRuns index both.
  for (DynamicObject* o : work_) names.push_back(PrefabManagerName(o));
  for (const auto& run : WakeGroupRuns(names)) {
    auto list = std::make_unique<KC::LinkedList>();
    for (size_t i = run.first; i < run.first + run.second; ++i) {
      KC::Body& body = work_[i]->GetBody();
      // A body belongs to one group; one already linked stays where it is.
      if (body.group) continue;
      list->PushFront(&body);
    }
    // A run whose bodies were all linked earlier yields an empty list, which is dropped here.
    if (list->count) wakeGroups_.push_back(std::move(list));
  }
}

void PrefabManager::ClearWakeGroups() {
  // The bodies are unlinked while their lists still exist; only then are the lists destroyed.
  for (auto& list : wakeGroups_) list->UnlinkAll();
  wakeGroups_.clear();
}

void PrefabManager::RebuildWakeGroups() {
  FillWorkListSorted();
  // Clearing has to precede building, since BuildWakeGroups passes over bodies that are still
  // linked to a group.
  ClearWakeGroups();
  BuildWakeGroups();
  work_.clear();
  currentInstance_ = 0;
}

void PrefabManager::OnSceneReset() {
  RebuildWakeGroups();
  if (joints_) joints_->ResetAll();
  if (ropes_) ropes_->ResetAll();
}

// Drops everything the load functions produced, and the manager can load again afterwards. The two
// effect lists are left alone; the destructor releases them after this call.
void PrefabManager::Unload() {
  ClearWakeGroups();
  // The ropes hang in the world of the scene they were made in.
  ropes_.reset();
  triggers_.reset();
  if (joints_) joints_->DestroyAll();
  joints_.reset();
  // The map holds plain pointers into groups_, so it is emptied before the groups are destroyed.
  groupsByName_.clear();
  groups_.clear();
  prefixes_.clear();
  work_.clear();
  currentInstance_ = 0;
}

// Returns an empty string for an unknown key, which makes the scoped lookups fall back to the bare
// name.
std::string PrefabManager::GetInstancePrefix(uint32_t key) const {
  const auto it = prefixes_.find(key);
  return it == prefixes_.end() ? std::string() : it->second;
}

DynamicObject* PrefabManager::FindObjectScoped(const std::string& name, uint32_t key) const {
  SceneObjectSet* scene = SceneObjectSet::GetCurrent();
  if (!scene) return nullptr;
  return scene->FindDynamicObject((key ? GetInstancePrefix(key) + name : name).c_str());
}

StaticObject* PrefabManager::FindStaticObject(const std::string& name, uint32_t key) const {
  SceneObjectSet* scene = SceneObjectSet::GetCurrent();
  if (!scene) return nullptr;
  return scene->FindStaticObject((key ? GetInstancePrefix(key) + name : name).c_str());
}

PrefabGroup* PrefabManager::FindGroup(const std::string& name, uint32_t key) const {
  const auto it = groupsByName_.find(name + PrefabKeySuffix(key));
  return it == groupsByName_.end() ? nullptr : it->second;
}

// Appends matches to out without clearing it and returns only the number added by this call. A
// pattern that does not compile returns 0 and leaves out as it was.
uint32_t PrefabManager::FindObjectsByExpression(const std::string& pattern, std::vector<DynamicObject*>& out,
                                                uint32_t key) {
  std::vector<DynamicObject*> candidates;
  std::string full = pattern;
  if (key == 0) {
    candidates = PrefabManagerSceneObjects();
  } else {
    SelectInstanceObjects(key);
    // A copy is taken, so the loop below does not depend on work_ staying unchanged across
    // YieldLoad.
    candidates = work_;
    // The prefix is a name: its dots are dots.
    full = EscapeRegex(GetInstancePrefix(key)) + pattern;
  }
  NamePattern expression;
  if (!expression.Compile(full, "object expression")) return 0;
  uint32_t count = 0;
  for (size_t i = 0; i < candidates.size(); ++i) {
    // Yields after every 31 candidates at first and then every 32, at indices 31, 63 and so on, so
    // short lists never yield.
    if (i % 32 == 31) YieldLoad();
    if (!expression.Matches(PrefabManagerName(candidates[i]))) continue;
    out.push_back(candidates[i]);
    ++count;
  }
  return count;
}

// context is the instance prefix that LoadJoints handed over, empty for the level. An empty name
// gives null even when there is a context.
KC::Body* PrefabManager::SceneLookup::FindObjectBody(const KCORE::String& name, const KCORE::String& context) const {
  SceneObjectSet* scene = SceneObjectSet::GetCurrent();
  if (!scene || name.IsEmpty()) return nullptr;
  KCORE::String full = context;
  full += name;
  DynamicObject* object = scene->FindDynamicObject(full.c_str());
  return object ? &object->GetBody() : nullptr;
}

bool PrefabManager::SceneLookup::FindObjectDummy(const KCORE::String& name, const KCORE::String& context,
                                                 const KCORE::String& dummy, KCORE::Matrix4& world) const {
  SceneObjectSet* scene = SceneObjectSet::GetCurrent();
  if (!scene) return false;
  KCORE::String full = context;
  full += name;
  const DynamicObject* object = scene->FindDynamicObject(full.c_str());
  const std::vector<ModelDummy>* dummies = object ? object->GetDummies() : nullptr;
  if (!dummies) return false;
  for (const ModelDummy& d : *dummies) {
    // Dummy names are compared exactly, including case, and the first match wins.
    if (std::strcmp(d.name.c_str(), dummy.c_str()) != 0) continue;
    // The dummy's matrix is relative to its object, so the object's transform is applied after it.
    // world is written only on success.
    world = d.transformation * object->GetTransform();
    return true;
  }
  return false;
}

}  // namespace KVISUAL
