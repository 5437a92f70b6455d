// The scene object set: the object table, registries and name maps, moves
// into and out of the scene, the level reset and the per-tick update.

#include "kvisual/object/SceneObjectSet.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "kcollide/world/World.h"
#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/debug/Debug.h"
#include "kcore/debug/Fatal.h"
#include "kvisual/model/ModelSetup.h"
#include "kvisual/effect/EffectFinder.h"
#include "kvisual/object/ContactEffects.h"
#include "kvisual/prefab/PrefabManager.h"
#include "kvisual/object/DynamicObjectPool.h"
#include "kvisual/object/PipelinedPass.h"
#include "kvisual/visibility/VisibilitySet.h"

namespace KVISUAL {
namespace {

SceneObjectSet* gCurrent = nullptr;
SceneObjectSet::LoadedListener gLoadedListener = nullptr;

// Takes out the first match and keeps the order of the rest; an object that is not listed changes
// nothing.
void Erase(std::vector<DynamicObject*>& list, DynamicObject* object) {
  const auto it = std::find(list.begin(), list.end(), object);
  if (it != list.end()) list.erase(it);
}

// The search before the push keeps an object from being listed, and so updated, twice.
void AppendOnce(std::vector<DynamicObject*>& list, DynamicObject* object) {
  if (std::find(list.begin(), list.end(), object) == list.end()) list.push_back(object);
}

// Null text becomes an empty string. The cast to unsigned char is needed because tolower is
// undefined for negative char values.
std::string Lower(const char* text) {
  std::string s = text ? text : "";
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The scene hooks are plain function pointers without a context argument, so each one reaches the
// set through gCurrent and does nothing when there is none.
void RemoveDeferred(DynamicObject* object) {
  if (gCurrent) gCurrent->RemoveDynamicObject(object, true);
}
void SetInScene(ModelInstance* instance, bool inScene) {
  if (gCurrent && gCurrent->GetVisibilitySet()) gCurrent->GetVisibilitySet()->SetInstanceInScene(instance, inScene, true);
}
bool AttachEffectsHook(DynamicObject* object, bool attach) {
  // Without a current set there is no list that could refuse the object, so the answer is true.
  return gCurrent ? gCurrent->AttachEffects(object, attach) : true;
}
void PoolAdd(DynamicObject* object) {
  if (gCurrent) gCurrent->AddDynamicObject(object);
}

}  // namespace

// Makes this set the current one and remembers the one before it in previous_, so sets can nest
// and the destructor can hand back. The trailing () on the new expression starts the table with
// null slots, which AddObject takes to be free.
SceneObjectSet::SceneObjectSet(VisibilitySet* visibility, KC::World* world)
    : table_(new ObjectLoaderNode*[kTableSize]()), visibility_(visibility), world_(world) {
  ObjectLoader::CreatePools();
  previous_ = gCurrent;
  gCurrent = this;
  // The hooks are read, changed in three places and written back, so that any other hook already
  // installed survives.
  ObjectSceneHooks hooks = DynamicObject::GetSceneHooks();
  hooks.removeDeferred = &RemoveDeferred;
  hooks.setInScene = &SetInScene;
  hooks.attachEffects = &AttachEffectsHook;
  DynamicObject::SetSceneHooks(hooks);
  if (DynamicObjectPool* pool = DynamicObjectPool::Get()) pool->SetSceneHooks({&PoolAdd, &RemoveDeferred});
}

// The order matters. DestroyObjects needs the table and the loaders, and it unloads the prefabs
// only while gCurrent is still this set, so it runs before the pools and table go and before
// previous_ takes over.
SceneObjectSet::~SceneObjectSet() {
  databases_.Clear();
  DestroyObjects();
  ObjectLoader::ReleasePools();
  delete[] table_;
  if (gCurrent == this) {
    gCurrent = previous_;
    // While an outer set takes over, the hooks can stay: they look up gCurrent at each call and so
    // reach that set. They are cleared only when no set is left.
    if (!gCurrent) {
      ObjectSceneHooks hooks = DynamicObject::GetSceneHooks();
      hooks.removeDeferred = nullptr;
      hooks.setInScene = nullptr;
      hooks.attachEffects = nullptr;
      DynamicObject::SetSceneHooks(hooks);
      if (DynamicObjectPool* pool = DynamicObjectPool::Get()) pool->SetSceneHooks({});
    }
  }
}

SceneObjectSet* SceneObjectSet::GetCurrent() { return gCurrent; }
void SceneObjectSet::SetObjectsLoadedListener(LoadedListener listener) { gLoadedListener = listener; }

// On failure the loader in use stays as it is. On success the earlier loader is not released here
// but kept in retired_ until DestroyObjects, which releases it after the nodes have gone.
bool SceneObjectSet::CreateObjectLoader(uint32_t count, const SceneEntry* entries) {
  ObjectLoader* loader = ObjectLoader::Create(count, entries, this);
  if (!loader) return false;
  if (loader_) retired_.push_back(loader_);
  loader_ = loader;
  return true;
}

// Clears the slots without destroying what they point at, then lets the loader fill them. The
// listener is called only when there was a loader, and after Finish, so it sees the finished
// table.
void SceneObjectSet::LoadObjects() {
  std::fill(table_, table_ + kTableSize, nullptr);
  if (!loader_) return;
  nodeCount_ = static_cast<int32_t>(loader_->Load(table_, kTableSize, separateScenes_));
  loader_->Finish();
  if (gLoadedListener) gLoadedListener();
}

// The slot is looked for before the load, so neither a full table nor a failed load changes the
// table or nodeCount_. A missing loader ends in the same fatal message as a full table.
ObjectLoaderNode* SceneObjectSet::AddObject(uint32_t scene, const char* name, const KCORE::Matrix4& placement) {
  ObjectLoaderNode** slot = std::find(table_, table_ + kTableSize, nullptr);
  if (slot == table_ + kTableSize || !loader_) {
    K_FATAL("AddObject: the object table is full");
    return nullptr;
  }
  ObjectLoaderNode* node = loader_->LoadSingle(scene, name, placement);
  if (!node) return nullptr;
  *slot = node;
  ++nodeCount_;
  return node;
}

bool SceneObjectSet::DeleteObject(ObjectLoaderNode* node) {
  // A null node is sent straight to the end position. Searching for it would match the first free
  // slot and pass that off as a found node.
  ObjectLoaderNode** slot = node ? std::find(table_, table_ + kTableSize, node) : table_ + kTableSize;
  if (slot == table_ + kTableSize || !loader_) {
    K_FATAL("DeleteObject: the node is not in the object table");
    return false;
  }
  *slot = nullptr;
  --nodeCount_;
  loader_->DestroyNode(node);
  return true;
}

void SceneObjectSet::RemoveStaticProxy(StaticObject* object) {
  if (object->HasProxy() && world_) world_->RemoveStaticProxy(&object->collision);
}

// Adds a proxy only when the object has none at present, has a collision shape and there is a
// world to add it to.
void SceneObjectSet::RestoreStaticProxy(StaticObject* object) {
  if (!object->HasProxy() && object->collision.shape && world_) world_->AddStaticProxy(&object->collision);
}

// Order here is prefabs, nodes, then loaders, because DestroyNode is a call on the loader. A
// repeated call, such as the one from the destructor, finds no loader and an empty table and
// changes nothing.
void SceneObjectSet::DestroyObjects() {
  // The prefab manager's wake groups, joints and ropes hold these objects'
  // bodies: it lets go of them before they go (a level released before the
  // manager left it pointers into freed objects).
  if (gCurrent == this && (loader_ || nodeCount_ > 0)) {
    if (PrefabManager* prefabs = PrefabManager::GetCurrent()) prefabs->Unload();
  }
  for (uint32_t i = 0; i < kTableSize; ++i) {
    if (table_[i] && loader_) loader_->DestroyNode(table_[i]);
    table_[i] = nullptr;
  }
  nodeCount_ = 0;
  if (loader_) ObjectLoader::Release(loader_);
  loader_ = nullptr;
  for (ObjectLoader* loader : retired_) ObjectLoader::Release(loader);
  retired_.clear();
}

// Returns the last part of a path that ends in a separator. The final character is dropped
// whatever it is, and the backward search starts before it: for "a/b/" the length is 4, the slash
// at index 1 sets start to 2, and the result is "b". Null, empty and one-character paths give an
// empty string.
std::string SceneObjectSet::PathName(const char* path) {
  const size_t n = path ? std::strlen(path) : 0;
  if (n == 0) return {};
  size_t start = 0;
  for (size_t i = n - 1; i-- > 0;) {
    if (path[i] == '/' || path[i] == '\\') {
      start = i + 1;
      break;
    }
  }
  return std::string(path + start, path + n - 1);
}

// Null paths are stored as empty strings. The graphics set and track also get a short name through
// PathName, so those two paths must end in a separator; the stage keeps its path only.
void SceneObjectSet::SetScenePaths(const char* graphicsSet, const char* track, const char* stage) {
  graphicsSetPath_ = graphicsSet ? graphicsSet : "";
  trackPath_ = track ? track : "";
  stagePath_ = stage ? stage : "";
  graphicsSetName_ = PathName(graphicsSet);
  trackName_ = PathName(track);
}

// Registration makes the object known to searches, resets and updates. It does not put it into the
// world or the visibility set; AddDynamicObject does that.
void SceneObjectSet::RegisterDynamicObject(DynamicObject* object) {
  dynamics_.push_back(object);
  dynamicNames_.emplace(object->GetName().c_str(), object);
  if (object->GetCreationFlags() & DynamicObject::kHasAnimation) animated_.push_back(object);
  if (object->GetCreationFlags() & DynamicObject::kHasBones) boneAnimated_.push_back(object);
}

// Clears the object from the lists of this set that hold its pointer, including queued removals
// and effect attachments, so a later tick does not touch it. The object must still be alive, since
// its name is read here.
void SceneObjectSet::UnregisterDynamicObject(DynamicObject* object) {
  Erase(dynamics_, object);
  const auto it = dynamicNames_.find(object->GetName().c_str());
  // Names may be shared. The entry goes only when it points at this object, so unregistering one
  // object does not take away the name of another.
  if (it != dynamicNames_.end() && it->second == object) dynamicNames_.erase(it);
  Erase(animated_, object);
  Erase(boneAnimated_, object);
  Erase(removals_, object);
  GetEffectAttachments().Remove(object);
}

void SceneObjectSet::RegisterStaticObject(StaticObject* object) {
  staticNames_.emplace(object->name.c_str(), object);
  statics_.push_back(object);
}

void SceneObjectSet::UnregisterStaticObject(StaticObject* object) {
  const auto it = staticNames_.find(object->name.c_str());
  // As with dynamic objects, a name entry that belongs to another object is left in place.
  if (it != staticNames_.end() && it->second == object) staticNames_.erase(it);
  const auto at = std::find(statics_.begin(), statics_.end(), object);
  if (at != statics_.end()) statics_.erase(at);
}

void SceneObjectSet::RegisterStaticCollision(const char* name, KC::StaticRecord* record, KC::kpShape* shape) {
  // A second registration under the same name replaces the first. A null name is stored under the
  // empty name, and RemoveStaticCollision and FindStaticCollision map null the same way.
  collisions_[name ? name : ""] = {record, shape};
}

void SceneObjectSet::RemoveStaticCollision(const char* name) { collisions_.erase(name ? name : ""); }

// The result points at the stored pair, not at a copy, so it must not be used after the entry has
// been removed.
const std::pair<KC::StaticRecord*, KC::kpShape*>* SceneObjectSet::FindStaticCollision(const char* name) const {
  const auto it = collisions_.find(name ? name : "");
  return it == collisions_.end() ? nullptr : &it->second;
}

void SceneObjectSet::RemoveTriggerVolume(TriggerVolume* volume) {
  const auto it = std::find(triggers_.begin(), triggers_.end(), volume);
  if (it != triggers_.end()) triggers_.erase(it);
}

StaticObject* SceneObjectSet::FindStaticObject(const char* name) const {
  // Only the asked name is lowered, so a search for "Hull_A" looks for "hull_a". Object names are
  // expected to be in lower case already.
  const auto it = staticNames_.find(Lower(name));
  return it == staticNames_.end() ? nullptr : it->second;
}

DynamicObject* SceneObjectSet::FindDynamicObject(const char* name) const {
  const auto it = dynamicNames_.find(Lower(name));
  return it == dynamicNames_.end() ? nullptr : it->second;
}

// Unlike the object searches this one compares case exactly and walks the list. The first match
// wins, and a null name matches a volume with an empty name.
TriggerVolume* SceneObjectSet::FindTriggerVolume(const char* name) const {
  for (TriggerVolume* v : triggers_) {
    if (std::strcmp(v->name.c_str(), name ? name : "") == 0) return v;
  }
  return nullptr;
}

// Adds matches to the end of out without clearing it and returns only the number added by this
// call. The text must not be null; an empty one matches every registered dynamic object.
uint32_t SceneObjectSet::FindObjectsByPrefix(const char* text, std::vector<DynamicObject*>& out) const {
  const size_t n = std::strlen(text);
  uint32_t found = 0;
  for (DynamicObject* o : dynamics_) {
    if (std::strncmp(o->GetName().c_str(), text, n) == 0) {
      out.push_back(o);
      ++found;
    }
  }
  return found;
}

uint32_t SceneObjectSet::FindObjectsBySubstring(const char* text, std::vector<DynamicObject*>& out) const {
  uint32_t found = 0;
  for (DynamicObject* o : dynamics_) {
    // An empty text is found in any name, so it returns all registered dynamic objects. The
    // comparison is case-sensitive.
    if (std::strstr(o->GetName().c_str(), text)) {
      out.push_back(o);
      ++found;
    }
  }
  return found;
}

// Puts an object into the scene, which is separate from registering it: the name map and dynamics_
// are not touched. A body enters the world only if the object allows it.
void SceneObjectSet::AddDynamicObject(DynamicObject* object) {
  if (visibility_ && object->GetInstance()) visibility_->AddInstance(object->GetInstance(), true);
  if (world_ && object->CanEnterWorld()) world_->AddBody(&object->GetBody());
  // Registration may have listed the object already, hence the append that skips duplicates.
  if (object->GetCreationFlags() & DynamicObject::kHasAnimation) AppendOnce(animated_, object);
}

// Takes the object out of the scene but leaves it registered, so it can still be found by name and
// ResetAll can still reach it. The deferred flag concerns only the visibility set.
void SceneObjectSet::RemoveDynamicObject(DynamicObject* object, bool deferred) {
  if (visibility_ && object->GetInstance()) visibility_->RemoveInstance(object->GetInstance(), deferred);
  if (world_) world_->RemoveBody(&object->GetBody());
  Erase(animated_, object);
  Erase(boneAnimated_, object);
}

// The object's Remove runs near the end of UpdateSceneObjects, not now. Asking twice within a tick
// still gives one Remove.
void SceneObjectSet::QueueObjectRemoval(DynamicObject* object) { AppendOnce(removals_, object); }

// Returns false only when an object is to be attached and the list has no room. Detaching succeeds
// even if the object was not listed.
bool SceneObjectSet::AttachEffects(DynamicObject* object, bool attach) {
  EffectAttachmentList& list = GetEffectAttachments();
  if (!attach) {
    list.Remove(object);
    return true;
  }
  // Checked before Add, so a listed object does not take a second slot and still gets true when
  // the list is full.
  if (list.Contains(object)) return true;
  // Play goes on: the refused object's effects stay where they started.
  if (!list.Add(object)) {
    // Refusals are all counted but only the first is reported, so a full list does not flood the
    // debug output.
    if (refusedAttachments_++ == 0) {
      KCORE::DebugOut("SceneObjectSet: the effect attachment list is full (%u objects); '%s' and later ones "
                      "are not added\n",
                      kEffectAttachmentRoom, object->GetName().c_str());
    }
    return false;
  }
  return true;
}

// Stores the two pointers, not copies, so both the list and the matrix must outlive the
// registration. Since the matrix is read at each search, FindDummy follows an object that moves.
void SceneObjectSet::RegisterDummies(const std::vector<ModelDummy>* dummies, const KCORE::Matrix4* world) {
  if (dummies && !dummies->empty()) dummies_.push_back({dummies, world});
}

void SceneObjectSet::UnregisterDummies(const std::vector<ModelDummy>* dummies, const KCORE::Matrix4* world) {
  const auto it = std::find_if(dummies_.begin(), dummies_.end(), [&](const DummyRegistration& r) {
    // Both pointers must match, which keeps apart two registrations of one dummy list under
    // different matrices.
    return r.dummies == dummies && r.world == world;
  });
  if (it != dummies_.end()) dummies_.erase(it);
}

// The first match in registration order wins. Pass a null world to ask only whether the dummy
// exists; when nothing is found, world is not written.
bool SceneObjectSet::FindDummy(const char* name, KCORE::Matrix4* world) const {
  for (const DummyRegistration& r : dummies_) {
    for (const ModelDummy& d : *r.dummies) {
      if (std::strcmp(d.name.c_str(), name ? name : "") != 0) continue;
      if (world) *world = d.transformation * *r.world;
      return true;
    }
  }
  return false;
}

void SceneObjectSet::LoadDatabases(const KCORE::PropertyPath& path) {
  // Clearing comes first, so without a property pool or handler the set ends up with no databases
  // instead of the old ones.
  databases_.Clear();
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  KCORE::ResourceHandlerDatabase* handler = pool ? pool->GetResourceHandler() : nullptr;
  if (!handler) return;
  KCORE::Array<KCORE::PropertyDatabaseInfo> list;
  handler->ListDatabases(path, list);
  for (const KCORE::PropertyDatabaseInfo& info : list) databases_.PushBack(handler->GetDatabase(info.path));
}

void SceneObjectSet::ResetAll(const KENGINE::FrameRecord* frame) {
  if (world_) world_->CollisionRecords().clear();
  for (DynamicObject* o : dynamics_) {
    KC::Body& body = o->GetBody();
    // Bodies with this category bit are left out of the whole reset, including the return to
    // animated_ below.
    if (body.collisionCategory & 0x40) continue;
    o->Reset(frame);
    if (world_ && (body.stateFlags & KC::kStateInWorld)) {
      // Reset has just changed the object, so the world is told of the body's new state before the
      // body is deactivated.
      world_->UpdateBody(&body);
      world_->DeactivateBody(&body);
    }
    // Brings back objects that RemoveDynamicObject took off the list during play.
    if (o->GetCreationFlags() & DynamicObject::kHasAnimation) AppendOnce(animated_, o);
  }
  // Requests from before the reset are dropped. Left in place, they would make the next tick
  // remove objects that were just reset.
  removals_.clear();
}

// The pool recycles its objects first, then the registered objects are reset, and the prefabs come
// last, when the bodies they group and join are back in their reset state.
void SceneObjectSet::ResetObjects(const KENGINE::FrameRecord* frame) {
  if (DynamicObjectPool* pool = DynamicObjectPool::Get()) pool->RecycleAll();
  ResetAll(frame);
  // Woken wake groups came apart and broken joints let go: both come back.
  if (PrefabManager* prefabs = PrefabManager::GetCurrent()) prefabs->OnSceneReset();
}

// Runs one tick in a fixed order: animation, contact effects, default effects, running effects,
// queued removals, then broken pool objects. Removals come after the effect passes, so those
// passes still see objects queued during the tick. Bones are not part of it; see UpdateBones.
void SceneObjectSet::UpdateSceneObjects(float stepSeconds, const KENGINE::FrameRecord* frame) {
  // Animation-driven objects (behaviour bit 0x2000) advance their animation.
  // A copy: an activation may take an object off the list during the pass.
  const std::vector<DynamicObject*> animated = animated_;
  PipelinedPass(
      animated, [](DynamicObject* o) { return (o->GetBody().behaviourFlags & 0x2000) != 0; },
      [&](DynamicObject* o) { o->UpdateAnimation(stepSeconds, frame); });
  if (world_) {
    // StartContactEffects takes a reference, so an empty record stands in when the caller passes
    // no frame.
    static const KENGINE::FrameRecord kNoFrame{};
    StartContactEffects(world_->CollisionRecords(), frame ? *frame : kNoFrame);
  }
  // Objects without a running default effect drop out; the last takes their place.
  EffectAttachmentList& list = GetEffectAttachments();
  // The index moves on only when an entry is kept. With three entries, dropping entry 0 moves
  // entry 2 into its place and sets count to 2; i stays 0, so the moved object is still updated in
  // this pass.
  for (uint32_t i = 0; i < list.count;) {
    if (static_cast<DynamicObject*>(list.entries[i])->UpdateEffects()) {
      ++i;
    } else {
      list.entries[i] = list.entries[--list.count];
      list.entries[list.count] = nullptr;
    }
  }
  // Then one frame of every running effect: records whose effect ended free
  // themselves and zero their owners' slots.
  static const KENGINE::FrameRecord kNoEffectFrame{};
  UpdateRunningEffects(frame ? *frame : kNoEffectFrame);
  // An effect that ended in that frame leaves its object's slot now, not a
  // frame later.
  for (uint32_t i = 0; i < list.count;) {
    if (static_cast<DynamicObject*>(list.entries[i])->DropEndedEffects()) {
      ++i;
    } else {
      list.entries[i] = list.entries[--list.count];
      list.entries[list.count] = nullptr;
    }
  }
  // The queue is moved into a local first, because Remove may lead to calls that change removals_.
  // An object queued during the loop waits for the next tick.
  const std::vector<DynamicObject*> removals = std::move(removals_);
  // A moved-from vector has no promised content, so it is cleared explicitly.
  removals_.clear();
  for (DynamicObject* o : removals) o->Remove();
  if (DynamicObjectPool* pool = DynamicObjectPool::Get()) pool->ProcessBroken(frame);
}

void SceneObjectSet::UpdateBones(float stepSeconds) {
  // Walks the live list, not a copy as the animation pass does, so an object's UpdateBones must
  // not add to or erase from boneAnimated_.
  for (DynamicObject* o : boneAnimated_) o->UpdateBones(stepSeconds);
}

}  // namespace KVISUAL
