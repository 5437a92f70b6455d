// The object loader: scene entries into nodes, the naming conventions, '$'
// debris groups, shared child objects and node destruction.

#include "kvisual/loader/ObjectLoader.h"

#include <algorithm>
#include <cstring>

#include "kcollide/shape/ShapeBox.h"
#include "kcollide/world/World.h"
#include "kcore/container/Hash.h"
#include "kcore/debug/Debug.h"
#include "kcore/debug/Fatal.h"
#include "kcore/file/File.h"
#include "kcore/math/MathRandom.h"
#include "kcore/memory/Pool.h"
#include "kcore/record/kkMemory.h"
#include "kvisual/model/ModelSetup.h"
#include "kvisual/object/DynamicObjectPool.h"
#include "kvisual/object/SceneObjectSet.h"
#include "kvisual/visibility/VisibilitySet.h"

namespace KVISUAL {
namespace {

// Read when CreatePools builds the pools, so a change while they exist takes effect only with the
// next set.
bool gLargeScenes = false;
bool gShowCollisionWalls = false;

// The loader's object pools, shared by every scene object set alive.
struct LoaderPools {
  explicit LoaderPools(const ObjectLoader::PoolSizes& s)
      : sizes(s),
        statics(s.statics),
        dynamics(s.dynamics),
        children(s.children),
        antiportals(s.antiportals),
        triggers(s.triggers),
        lights(s.lights) {}
  // Sums the objects taken from the six pools; ReleasePools frees the pools only when this is 0.
  size_t Taken() const {
    return statics.GetPool().GetTakenCount() + dynamics.GetPool().GetTakenCount() +
           children.GetPool().GetTakenCount() + antiportals.GetPool().GetTakenCount() +
           triggers.GetPool().GetTakenCount() + lights.GetPool().GetTakenCount();
  }
  ObjectLoader::PoolSizes sizes;
  KCORE::ObjectPool<StaticObject> statics;
  KCORE::ObjectPool<LoadedObject> dynamics;
  KCORE::ObjectPool<ChildLink> children;
  KCORE::ObjectPool<Antiportal> antiportals;
  KCORE::ObjectPool<TriggerVolume> triggers;
  KCORE::ObjectPool<KCORE::Light> lights;
};
LoaderPools* gPools = nullptr;
// Counts the CreatePools calls not yet matched by ReleasePools. It is changed without a lock.
int gPoolUses = 0;

bool Contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }
bool StartsWith(const std::string& s, const char* part) { return s.rfind(part, 0) == 0; }

// Marker models (result cameras, banners, finish lines, start markers) load
// in the first entry only.
bool IsSkippedMarker(const std::string& name) {
  // Load starts names with the entry index, so a leading '0' means the first entry; an index such
  // as 10 starts with another digit.
  if (!name.empty() && name[0] == '0') return false;
  // The longer name has to come before its own beginning. If "resultcamera" stood first, it would
  // be found inside "resultcamera_target", fail the end test and return false.
  static const char* const kMarkers[] = {"resultcamera_target", "resultcamera", "resultbanner", "#finishline",
                                         "#startmarker"};
  for (const char* marker : kMarkers) {
    const size_t at = name.find(marker);
    // The marker must end the name: "1.resultcamera" is skipped, "1.resultcamera2" is not.
    if (at != std::string::npos) return at + std::strlen(marker) == name.size();
  }
  return false;
}

StaticTreeKind TreeFor(const std::string& name) {
  // The tests run in order, so a name with both "#horizon" and ".clutter" counts as horizon.
  if (StartsWith(name, "horizon.") || Contains(name, "#horizon")) return StaticTreeKind::kHorizon;
  if (StartsWith(name, "landmark.") || Contains(name, "#landmark")) return StaticTreeKind::kLandmark;
  if (Contains(name, ".clutter")) return StaticTreeKind::kClutter;
  return StaticTreeKind::kModels;
}

// '$' groups: each model's parent index or -1.
std::vector<int> FindParents(const SceneRecord& scene) {
  std::vector<int> parents(scene.models.count, -1);
  // Holds the chain of models that may still be parents, the nearest on top. For "car",
  // "car$door", "car$wheel", the third pops "car$door" and finds "car" beneath, so both parts get
  // parent 0.
  std::vector<int> stack;
  for (uint32_t m = 0; m < scene.models.count; ++m) {
    const char* name = TextOf(ElementAt<ModelRecord>(scene.models, m).name);
    const size_t n = std::strlen(name);
    while (!stack.empty()) {
      const size_t l = std::strlen(TextOf(ElementAt<ModelRecord>(scene.models, stack.back()).name));
      // At least one character must follow the '$'. Only the length and the '$' are compared, not
      // the letters before it, so a group's models have to stand directly after their parent.
      if (l + 2 <= n && name[l] == '$') break;
      stack.pop_back();
    }
    if (!stack.empty()) parents[m] = stack.back();
    stack.push_back(static_cast<int>(m));
  }
  return parents;
}

}  // namespace

SceneRecord* ObjectLoader::SceneOf(uint32_t slot) {
  // Slot 0 stands for no scene; LoadScene returns early on the null.
  return slot ? static_cast<SceneRecord*>(kkMemory::GetData(slot)) : nullptr;
}

// What one level of scene recursion needs. Each subscene gets its own copy with a new placement,
// prefix and depth, while table and written point to shared storage, so nodes made at different
// depths count into one table.
struct ObjectLoader::Context {
  KCORE::Matrix4 placement;
  std::string prefix;
  uint32_t scene = 0;
  uint32_t group = 0;
  const std::vector<uint32_t>* separate = nullptr;
  ObjectLoaderNode** table = nullptr;
  uint32_t* written = nullptr;
  uint32_t capacity = 0;
  int depth = 0;
};

bool TriggerVolume::Contains(const KCORE::Vector3& p) const {
  for (uint32_t i = 0; i < planeCount; ++i) {
    const KCORE::Vector4& q = planes[i];
    // Written so that a position that is not a number stands nowhere.
    if (!(q.x * p.x + q.y * p.y + q.z * p.z + q.w >= 0.0f)) return false;
  }
  // A volume without planes would pass the loop for any point, so it is made to contain none.
  return planeCount > 0;
}

void ObjectLoader::CreatePools() {
  // Only the first user picks the sizes; later ones share the pools that exist.
  if (gPoolUses++ == 0) gPools = new LoaderPools(gLargeScenes ? kLargePools : kSmallPools);
}

// The nodes are destroyed before (the scene object set's destructor destroys
// its objects first). Should objects still be taken, their chunks are left
// allocated rather than freed under bodies and instances that may point there.
void ObjectLoader::ReleasePools() {
  // A release without a matching create is ignored, and the pools stay until the last user is
  // gone.
  if (gPoolUses == 0 || --gPoolUses > 0) return;
  if (const size_t taken = gPools->Taken()) {
    KCORE::DebugOut("ObjectLoader: %zu pooled objects are still in use; their pools are kept\n", taken);
  } else {
    delete gPools;
  }
  // Cleared in both cases, so the next CreatePools starts with fresh pools even if the old ones
  // were kept.
  gPools = nullptr;
}

ObjectLoader::PoolSizes ObjectLoader::GetPoolSizes() { return gPools ? gPools->sizes : PoolSizes{}; }
size_t ObjectLoader::GetPooledCount() { return gPools ? gPools->Taken() : 0; }

void ObjectLoader::SetLargeScenes(bool large) { gLargeScenes = large; }
bool ObjectLoader::GetLargeScenes() { return gLargeScenes; }
void ObjectLoader::SetShowCollisionWalls(bool show) { gShowCollisionWalls = show; }

bool ObjectLoader::IsSafeRecordName(const char* name) { return KCORE::IsRelativeDataPath(name); }

// Makes a loader and opens its scenes. The count, the names and the pools are checked before
// anything is allocated or opened, so a refusal returns null with nothing to undo. CreatePools
// must have run before, and the result is given back through Release.
ObjectLoader* ObjectLoader::Create(uint32_t count, const SceneEntry* entries, SceneObjectSet* set) {
  if (count > kMaxEntries) {
    K_FATAL("ObjectLoader: %u scene entries, at most %u load", count, kMaxEntries);
    return nullptr;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (!IsSafeRecordName(entries[i].scene)) {
      K_FATAL("ObjectLoader: refused scene name '%s'", entries[i].scene ? entries[i].scene : "");
      return nullptr;
    }
  }
  if (!gPools) {
    K_FATAL("ObjectLoader: the object pools are not created");
    return nullptr;
  }
  auto* loader = new ObjectLoader(set);
  // The child and debris-set maps start with as many buckets as a chunk of
  // the dynamic-object pool has entries.
  loader->children_.rehash(gPools->sizes.dynamics);
  loader->debrisSets_.rehash(gPools->sizes.dynamics);
  if (count >= 2) loader->Preload(count, entries);
  loader->entries_.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    Entry& e = loader->entries_[i];
    e.placement = entries[i].placement;
    e.direction = entries[i].direction;
    e.scene = kkMemory::Open(entries[i].scene, RecordTags::kScene);
  }
  return loader;
}

// Closes the scene slots but destroys no nodes. DestroyNode uses the loader's child and debris
// maps, so the nodes have to be destroyed while the loader still exists.
ObjectLoader::~ObjectLoader() {
  for (const Entry& e : entries_) {
    if (e.scene) kkMemory::Close(e.scene);
  }
  for (uint32_t slot : preloaded_) kkMemory::Close(slot);
}

void ObjectLoader::Release(ObjectLoader* loader) { delete loader; }

// Fills the table with one node per entry plus one for each subscene named in separate, and
// returns the number written. An entry's index need not match its place: if entry 0 yields one
// separate subscene, entry 1 lands at index 2.
uint32_t ObjectLoader::Load(ObjectLoaderNode** table, uint32_t capacity, const std::vector<uint32_t>& separate) {
  uint32_t written = 0;
  uint32_t i = 0;
  // LoadScene can raise written through the context, so the room left is tested again on each
  // round.
  for (; i < entries_.size() && written < capacity; ++i) {
    auto* node = new ObjectLoaderNode;
    table[written++] = node;
    node->placement = entries_[i].placement;
    node->scene = entries_[i].scene;
    node->name = std::to_string(i);
    Context context;
    context.placement = entries_[i].placement;
    context.prefix = node->name;
    context.scene = entries_[i].scene;
    const uint32_t d = entries_[i].direction;
    // Direction 0 becomes group 0, 1 becomes group 1, and anything larger becomes group 2.
    context.group = d == 0 ? 0 : d == 1 ? 1 : 2;
    context.separate = &separate;
    context.table = table;
    context.written = &written;
    context.capacity = capacity;
    LoadScene(node, context);
  }
  if (i < entries_.size()) K_FATAL("ObjectLoader: the object table is full; %u scene entries were not loaded",
                                   static_cast<uint32_t>(entries_.size() - i));
  return written;
}

// Loads one scene into one node. The context has no table, so subscenes cannot get nodes of their
// own and go into this one. The caller's name becomes the prefix, and IsSkippedMarker then judges
// by its first character.
ObjectLoaderNode* ObjectLoader::LoadSingle(uint32_t scene, const char* name, const KCORE::Matrix4& placement) {
  auto* node = new ObjectLoaderNode;
  node->placement = placement;
  node->scene = scene;
  node->name = name ? name : "";
  static const std::vector<uint32_t> kNone;
  uint32_t written = 0;
  Context context;
  context.placement = placement;
  context.prefix = node->name;
  context.scene = scene;
  // LoadScene searches this list without a null test, so an empty one is passed.
  context.separate = &kNone;
  context.written = &written;
  LoadScene(node, context);
  return node;
}

// Loads one scene into the node and then its subscenes by recursion. Lights come first, then
// models, the debris sets that tie parents to their children, the subscenes, and last the
// antiportals and triggers.
void ObjectLoader::LoadScene(ObjectLoaderNode* node, Context& c) {
  SceneRecord* scene = SceneOf(c.scene);
  // Depths 0 to 32 load; the limit ends the recursion if a scene contains itself.
  if (!scene || c.depth > 32) return;
  LoadLights(node, *scene, c.placement);
  const std::vector<int> parents = FindParents(*scene);
  // Indexed like the models. Statics and models left out stay null, and the debris pass below
  // skips those.
  std::vector<DynamicObject*> made(scene->models.count, nullptr);
  for (uint32_t m = 0; m < scene->models.count; ++m) {
    ModelRecord& model = ElementAt<ModelRecord>(scene->models, m);
    const ModelSetupRecord* setup = GetSetup(model);
    if (!setup || !setup->model) continue;
    const std::string name = c.prefix + "." + TextOf(model.name);
    const KCORE::Matrix4 world = model.transformation * c.placement;
    // Children are handled before the heading and marker tests, so a child is made even when its
    // parent is left out; it then joins no debris set.
    if (parents[m] >= 0) {
      // The key joins the low 16 bits of the scene slot with the model index above them: slot 0x12
      // and model 3 give 0x30012. The index must fit in 16 bits for keys to stay distinct.
      made[m] = MakeChild(node, model, (c.scene & 0xFFFF) | (m << 16), world, name);
      continue;
    }
    // A model with a heading loads only in the matching group. In group 0 it is left out, whereas
    // a subscene with a heading is entered from group 0 and hands that heading down.
    if ((model.heading != 0 && static_cast<uint32_t>(model.heading) != c.group) || IsSkippedMarker(name)) continue;
    if (std::strcmp(TextOf(model.dynamicType), "static") == 0) {
      MakeStatic(node, model, world, name);
    } else {
      made[m] = MakeDynamic(node, model, world, name);
    }
  }
  // Each parent with its children in order forms one debris set.
  DynamicObjectPool* pool = DynamicObjectPool::Get();
  for (uint32_t p = 0; p < scene->models.count && pool; ++p) {
    if (!made[p]) continue;
    std::vector<DynamicObject*> pieces;
    for (uint32_t m = p + 1; m < scene->models.count; ++m) {
      // Only direct children count: with "car", "car$door" and "car$door$knob", the knob belongs
      // to the door's set and not to the car's.
      if (parents[m] == static_cast<int>(p) && made[m]) pieces.push_back(made[m]);
    }
    if (pieces.empty()) continue;
    // The key names the scene and the model, not the node, so further placements of the same scene
    // ask for the same set.
    const DynamicObjectPool::Key key{{c.scene, p}};
    DebrisSet* set = pool->GetDebrisSet(key, *made[p], static_cast<uint32_t>(pieces.size()), nullptr, pieces.data());
    // A shared child object that already carries the set is destroyed once,
    // so it holds one use however many nodes load it.
    if (made[p]->GetDebrisSet() == set) continue;
    made[p]->SetDebrisSet(set);
    DebrisUse& use = debrisSets_[set];
    // The first use stores the key, which DropDebrisUse needs to release the set after the last
    // one.
    if (use.uses++ == 0) {
      use.scene = c.scene;
      use.model = p;
    }
  }
  for (uint32_t s = 0; s < scene->subscenes.count; ++s) {
    const SubsceneRecord& sub = ElementAt<SubsceneRecord>(scene->subscenes, s);
    const bool included = c.group == 0 || sub.heading == 0 || static_cast<uint32_t>(sub.heading) == c.group;
    const std::string name = c.prefix + "." + TextOf(sub.name);
    if (!included || IsSkippedMarker(name)) continue;
    Context child = c;
    child.placement = sub.transformation * c.placement;
    child.prefix = name;
    child.scene = sub.subscene.slot;
    // Once a group is fixed it holds for everything below; until then a subscene's heading sets
    // it.
    child.group = c.group ? c.group : static_cast<uint32_t>(sub.heading);
    child.depth = c.depth + 1;
    const uint32_t hash = sub.subscene.name ? KCORE::Crc32String(sub.subscene.name) : 0;
    const bool separate = std::find(c.separate->begin(), c.separate->end(), hash) != c.separate->end();
    // When there is no table or it is full, the subscene is loaded into the current node instead,
    // so its content is not lost.
    if (separate && c.table && *c.written < c.capacity) {
      auto* own = new ObjectLoaderNode;
      // The place is taken before the recursion, so a node stands ahead of the separate nodes
      // nested in it.
      c.table[(*c.written)++] = own;
      own->placement = child.placement;
      own->scene = child.scene;
      own->name = name;
      LoadScene(own, child);
    } else {
      LoadScene(node, child);
    }
  }
  LoadAntiportals(node, *scene, c.placement);
  LoadTriggers(node, *scene, c.placement, c.prefix);
}

// Makes an object that does not move and enters it in the visibility set, the physics world and
// the object set. DestroyNode undoes these steps one by one, so a registration added here needs
// its counterpart there.
void ObjectLoader::MakeStatic(ObjectLoaderNode* node, const ModelRecord& model, const KCORE::Matrix4& world,
                              const std::string& name) {
  const ModelSetupRecord* setup = GetSetup(model);
  StaticObject* object = gPools->statics.New();
  node->statics.push_back(object);
  object->name = name.c_str();
  object->world = world;
  object->instance.lodSet = setup->model->base;
  // The instance points at the matrix inside this same object, so the object must stay at its
  // address.
  object->instance.source = &object->world;
  object->instance.display = world;
  object->collision.transform = world;
  object->collision.shape = setup->model->baseShape;
  VisibilitySet* visibility = set_->GetVisibilitySet();
  // Deciding not to draw a model affects only visibility; its collision shape is still added
  // below. The wall setting is read here, so it has to be set before loading.
  if ((model.flags & kModelRendered) && (gShowCollisionWalls || !Contains(name, "#collisionwall")) && visibility) {
    float box[6];
    KC::TransformBox(box, world, model.box, model.box + 3);
    const KCORE::Vector3 centre(box[0], box[1], box[2]), half(box[3], box[4], box[5]);
    // Uses the model's own name without the prefix, so the names of enclosing scenes do not
    // influence the choice. DestroyNode picks the matching removal by this value.
    object->tree = TreeFor(TextOf(model.name));
    switch (object->tree) {
      case StaticTreeKind::kHorizon:
      case StaticTreeKind::kLandmark:
        visibility->AddHorizonModel(centre, half, &object->instance);
        break;
      case StaticTreeKind::kClutter:
        visibility->AddClutter(centre, half, &object->instance);
        break;
      default:
        visibility->AddStaticModel(centre, half, &object->instance);
        break;
    }
  }
  if (object->collision.shape && set_->GetWorld()) set_->GetWorld()->AddStaticProxy(&object->collision);
  if (!setup->dummies.empty()) {
    // Points at the setup's own list, which must therefore outlive the object; DestroyNode passes
    // the same pointer to unregister it.
    object->dummies = &setup->dummies;
    set_->RegisterDummies(object->dummies, &object->world);
  }
  set_->RegisterStaticObject(object);
}

// Makes a movable object owned by the node, with its animations, and registers it. This is the
// counterpart of DestroyDynamic with registered set to true.
DynamicObject* ObjectLoader::MakeDynamic(ObjectLoaderNode* node, ModelRecord& model, const KCORE::Matrix4& world,
                                         const std::string& name) {
  ModelSetupRecord* setup = GetSetup(model);
  LoadedObject* object = TakeObject(model, world, name);
  ModelInstance* instance = &object->instance;
  node->dynamics.push_back(object);
  if (KC::World* w = set_->GetWorld(); w && object->CanEnterWorld()) w->AddBody(&object->GetBody());
  if (!setup->animation.empty()) {
    object->SetAnimation(MakeObjectAnimation(setup->animation.data(), static_cast<int>(setup->animation.size())),
                         false);
    object->RewindAnimation(world);
  }
  if (!setup->bones.empty()) {
    // The two lists run in parallel: entry i holds the keys of bone i and their count. The keys
    // stay in the setup; only pointers are gathered.
    std::vector<const void*> keys;
    std::vector<int> counts;
    for (const BoneTrack& bone : setup->bones) {
      keys.push_back(bone.keys.data());
      counts.push_back(static_cast<int>(bone.keys.size()));
    }
    object->SetBoneAnimationSet(MakeBoneAnimationSet(keys.data(), counts.data(), static_cast<int>(keys.size()),
                                                     KCORE::GetThreadRandomMT().NextFloat()));
  }
  if (VisibilitySet* v = set_->GetVisibilitySet()) v->AddInstance(instance, true);
  set_->RegisterDynamicObject(object);
  return object;
}

// Returns the one object that all uses of this key share. The first call creates it at its own
// world matrix and name; later calls only raise the count and ignore both. The object is not
// entered in the world, the visibility set or the object set, which is why DestroyNode destroys it
// with registered set to false.
DynamicObject* ObjectLoader::MakeChild(ObjectLoaderNode* node, ModelRecord& model, uint32_t key,
                                       const KCORE::Matrix4& world, const std::string& name) {
  ChildLink* link = gPools->children.New();
  // The link lets DestroyNode find the shared object again and lower its count.
  link->key = key;
  node->children.push_back(link);
  Child& child = children_[key];
  if (child.uses++ > 0) return child.object;
  child.object = TakeObject(model, world, name);
  return child.object;
}

// A pooled object showing the model's base set, with the model's dummies,
// initialised at the world matrix.
LoadedObject* ObjectLoader::TakeObject(const ModelRecord& model, const KCORE::Matrix4& world,
                                       const std::string& name) {
  ModelSetupRecord* setup = GetSetup(model);
  LoadedObject* object = gPools->dynamics.New();
  object->instance.lodSet = setup->model->base;
  object->SetDummies(setup->dummies.empty() ? nullptr : &setup->dummies);
  object->Init(TextOf(model.dynamicType), setup->model, &object->instance, name.c_str(), world);
  return object;
}

KCORE::Light* ObjectLoader::TakeLight() { return gPools->lights.New(); }
Antiportal* ObjectLoader::TakeAntiportal(const Antiportal& source) { return gPools->antiportals.New(source); }
TriggerVolume* ObjectLoader::TakeTriggerVolume() { return gPools->triggers.New(); }

void ObjectLoader::DropDebrisUse(DynamicObject* object) {
  DebrisSet* set = object->GetDebrisSet();
  if (!set) return;
  const auto it = debrisSets_.find(set);
  // The object lets go of the set before the count drops, so a second call finds no set and cannot
  // count twice.
  object->SetDebrisSet(nullptr);
  // With two parents using a set, the first drop leaves 1 and keeps it; the second reaches 0 and
  // releases it.
  if (it == debrisSets_.end() || --it->second.uses > 0) return;
  if (DynamicObjectPool* pool = DynamicObjectPool::Get()) pool->ReleaseDebrisSet({{it->second.scene, it->second.model}});
  debrisSets_.erase(it);
}

// Takes an object out of the systems that know it, frees its animations, drops its debris use and
// returns it to the pool. The order matters: nothing may still refer to the object when its
// storage goes back.
void ObjectLoader::DestroyDynamic(DynamicObject* object, bool registered) {
  ModelInstance* instance = object->GetInstance();
  if (registered) {
    set_->UnregisterDynamicObject(object);
    if (VisibilitySet* v = set_->GetVisibilitySet(); v && instance) {
      v->RemoveInstance(instance, false);
      // Queued commands for the instance are flushed as well, since the instance is part of the
      // object about to be deleted.
      v->FlushCommandsFor(instance);
    }
    if (KC::World* w = set_->GetWorld()) w->RemoveBody(&object->GetBody());
  }
  if (instance) instance->RemoveFromMovedList();
  // Fetched before it is detached, because the pointer is needed afterwards to delete the
  // animation.
  ObjectAnimation* animation = object->GetAnimation();
  object->SetAnimation(nullptr, false);
  DeleteObjectAnimation(animation);
  DeleteBoneAnimationSet(object->GetBoneAnimationSet());
  DropDebrisUse(object);
  // Every object the loader lists came from its dynamic-object pool.
  gPools->dynamics.Delete(static_cast<LoadedObject*>(object));
}

// Undoes what loading put into the node and then deletes the node itself. Dynamic objects go
// before children, so a parent gives up its debris set before this node's hold on the pieces is
// released.
void ObjectLoader::DestroyNode(ObjectLoaderNode* node) {
  VisibilitySet* visibility = set_->GetVisibilitySet();
  for (Antiportal* a : node->antiportals) {
    if (visibility) visibility->RemoveAntiportal(a);
    gPools->antiportals.Delete(a);
  }
  for (TriggerVolume* t : node->triggers) {
    set_->RemoveTriggerVolume(t);
    gPools->triggers.Delete(t);
  }
  for (DynamicObject* o : node->dynamics) DestroyDynamic(o, true);
  for (StaticObject* s : node->statics) {
    if (visibility && s->tree != StaticTreeKind::kNone) {
      switch (s->tree) {
        case StaticTreeKind::kHorizon:
        case StaticTreeKind::kLandmark:
          visibility->RemoveHorizonModel(&s->instance);
          break;
        case StaticTreeKind::kClutter:
          visibility->RemoveClutter(&s->instance);
          break;
        default:
          visibility->RemoveStaticModel(&s->instance);
          break;
      }
    }
    set_->RemoveStaticProxy(s);
    set_->UnregisterDummies(s->dummies, &s->world);
    set_->UnregisterStaticObject(s);
    s->instance.RemoveFromMovedList();
    gPools->statics.Delete(s);
  }
  for (ChildLink* link : node->children) {
    // The key is looked up before the link is deleted, as the link holds it.
    const auto it = children_.find(link->key);
    gPools->children.Delete(link);
    // Other nodes may still use the shared object; only the node that brings the count to 0
    // destroys it.
    if (it == children_.end() || --it->second.uses > 0) continue;
    DestroyDynamic(it->second.object, false);
    children_.erase(it);
  }
  for (KCORE::Light* light : node->lights) {
    // A light without a leaf is harmless here, as RemoveStaticLight looks for an id of 0 or more.
    if (visibility) visibility->GetLights().RemoveStaticLight(light);
    gPools->lights.Delete(light);
  }
  delete node;
}

// Writes the body's position and then its angles in radians, so six must have room for six floats.
// A quarter turn with m(0, 0) = 0 and m(0, 1) = 1 gives about 1.571 in six[3].
void ObjectLoader::GetEditorPlacement(const DynamicObject& object, float* six) {
  const KCORE::Vector3 p = object.GetBody().GetPosition();
  const KCORE::Matrix4 m = object.GetBody().GetTransform();
  // Euler angles of the rotation rows (x, y, z), stored in reverse order.
  const float y = std::asin(std::clamp(-m(0, 2), -1.0f, 1.0f));
  const float x = std::atan2(m(1, 2), m(2, 2));
  const float z = std::atan2(m(0, 1), m(0, 0));
  six[0] = p.x;
  six[1] = p.y;
  six[2] = p.z;
  six[3] = z;
  six[4] = y;
  six[5] = x;
}

}  // namespace KVISUAL
