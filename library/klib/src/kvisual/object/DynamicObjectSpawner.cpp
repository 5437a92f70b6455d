/*
 * Creates dynamic objects at run time, either as copies of an existing object or from the models
 * of a scene record, and keeps them until it is cleared. Each object lives with its model instance
 * in a heap holder, which is entered into the current scene's collision world, visibility set and
 * object list. Scene records are walked recursively, combining placements and building dotted
 * names on the way down. Removal only detaches a holder from the scene; memory and opened records
 * are released together in Clear, which the destructor also runs.
 */
#include "kvisual/object/DynamicObjectSpawner.h"

#include <cctype>

#include "kcollide/world/World.h"
#include "kcore/debug/Fatal.h"
#include "kcore/record/RecordTypes.h"
#include "kcore/record/kkMemory.h"
#include "kvisual/model/ModelSetup.h"
#include "kvisual/object/DynamicObject.h"
#include "kvisual/object/SceneObjectSet.h"
#include "kvisual/scene/ModelRecords.h"
#include "kvisual/visibility/ModelInstance.h"
#include "kvisual/visibility/VisibilitySet.h"

namespace KVISUAL {

namespace {

constexpr int kSpawnerMaxDepth = 32;

// Compares without regard to case. A shorter string fails at its terminator, so nothing past it is
// read; "Static" matches and "statics" does not.
bool SpawnerIsStatic(const char* kind) {
  static const char kStatic[] = "static";
  for (int i = 0; i < 6; ++i) {
    if (std::tolower(static_cast<unsigned char>(kind[i])) != kStatic[i]) return false;
  }
  return kind[6] == '\0';
}

}  // namespace

// A model instance and the object it shows.
struct DynamicObjectSpawner::Holder {
  // Declared before the object so that it is destroyed after it, since the object is given a
  // pointer to this instance.
  ModelInstance instance;
  DynamicObject object;
  bool joined = false;
};

DynamicObjectSpawner::DynamicObjectSpawner() = default;

DynamicObjectSpawner::~DynamicObjectSpawner() { Clear(); }

// Takes ownership first, then registers. Without a current scene the holder is kept but stays
// unjoined. The scene receives raw addresses, which remain valid when holders_ grows because each
// holder is its own allocation.
DynamicObjectSpawner::Holder* DynamicObjectSpawner::Join(std::unique_ptr<Holder> holder) {
  Holder* h = holder.get();
  holders_.push_back(std::move(holder));
  if (SceneObjectSet* scene = SceneObjectSet::GetCurrent()) {
    if (KC::World* world = scene->GetWorld(); world && h->object.CanEnterWorld()) world->AddBody(&h->object.GetBody());
    if (VisibilitySet* visibility = scene->GetVisibilitySet()) visibility->AddInstance(&h->instance, true);
    scene->RegisterDynamicObject(&h->object);
    h->joined = true;
  }
  return h;
}

void DynamicObjectSpawner::Leave(Holder& h) {
  h.object.ClearEffects();
  if (!h.joined) return;
  // Cleared before the work starts, so Remove followed by Clear detaches the holder only once.
  h.joined = false;
  SceneObjectSet* scene = SceneObjectSet::GetCurrent();
  if (!scene) return;
  scene->UnregisterDynamicObject(&h.object);
  if (VisibilitySet* visibility = scene->GetVisibilitySet()) {
    visibility->RemoveInstance(&h.instance, false);
    // Commands still pending for the instance are dropped too, as Clear frees the holder right
    // after this.
    visibility->FlushCommandsFor(&h.instance);
  }
  if (KC::World* world = scene->GetWorld()) world->RemoveBody(&h.object.GetBody());
  h.instance.RemoveFromMovedList();
}

// The spawner owns the returned object, and the pointer stays valid until Clear.
DynamicObject* DynamicObjectSpawner::Spawn(DynamicObject& source) {
  auto holder = std::make_unique<Holder>();
  // The copy shows the source's model through the holder's instance.
  source.Clone(&holder->object, &holder->instance);
  holder->object.ClearEffects();
  return &Join(std::move(holder))->object;
}

// Appends to out and returns only the number added: 3 entries already there and 5 spawned give 5.
// Zero can mean a failed open or a scene without dynamic models.
uint32_t DynamicObjectSpawner::SpawnAt(const char* sceneName, std::vector<DynamicObject*>& out) {
  if (KCORE::HasFatalDiskErrorOccurred() || !sceneName || !*sceneName) return 0;
  const uint32_t slot = kkMemory::Open(sceneName, RecordTags::kScene);
  if (!slot) return 0;
  const auto* scene = static_cast<const SceneRecord*>(kkMemory::GetData(slot));
  if (!scene) {
    kkMemory::Close(slot);
    return 0;
  }
  // The record stays open because the spawned instances point into its model data.
  records_.push_back(slot);
  const size_t before = out.size();
  SpawnScene(*scene, KCORE::Matrix4(), std::string(), 0, out);
  return static_cast<uint32_t>(out.size() - before);
}

void DynamicObjectSpawner::SpawnScene(const SceneRecord& scene, const KCORE::Matrix4& placement,
                                      const std::string& prefix, int depth, std::vector<DynamicObject*>& out) {
  // Bounds the recursion, so a scene that contains itself ends after depth 32.
  if (depth > kSpawnerMaxDepth) return;
  for (uint32_t m = 0; m < scene.models.count; ++m) {
    const ModelRecord& model = ElementAt<ModelRecord>(scene.models, m);
    const ModelSetupRecord* setup = GetSetup(model);
    if (!setup || !setup->model || SpawnerIsStatic(TextOf(model.dynamicType))) continue;
    // The prefix is empty at the root, so a root model "door" is named ".door", while "gate"
    // inside subscene "yard" becomes "yard.gate".
    const std::string name = prefix + "." + TextOf(model.name);
    auto holder = std::make_unique<Holder>();
    holder->instance.lodSet = setup->model->base;
    holder->object.SetDummies(setup->dummies.empty() ? nullptr : &setup->dummies);
    holder->object.Init(TextOf(model.dynamicType), setup->model, &holder->instance, name.c_str(),
                        model.transformation * placement);
    out.push_back(&Join(std::move(holder))->object);
  }
  for (uint32_t s = 0; s < scene.subscenes.count; ++s) {
    const SubsceneRecord& sub = ElementAt<SubsceneRecord>(scene.subscenes, s);
    // A subscene with no slot or no loaded data is skipped along with everything below it.
    const auto* child = sub.subscene.slot ? static_cast<const SceneRecord*>(kkMemory::GetData(sub.subscene.slot)) : nullptr;
    if (!child) continue;
    const std::string childPrefix = depth == 0 ? std::string(TextOf(sub.name)) : prefix + "." + TextOf(sub.name);
    SpawnScene(*child, sub.transformation * placement, childPrefix, depth + 1, out);
  }
}

// The holder stays in holders_, so the caller's pointer still refers to live memory; an unknown
// object changes nothing.
void DynamicObjectSpawner::Remove(DynamicObject* object) {
  for (auto& h : holders_) {
    if (&h->object == object) Leave(*h);
  }
}

void DynamicObjectSpawner::Clear() {
  // Order matters: the scene lets go of the holders, then they are destroyed, and only then are
  // the records they point into closed.
  for (auto& h : holders_) Leave(*h);
  holders_.clear();
  for (uint32_t slot : records_) kkMemory::Close(slot);
  records_.clear();
}

}  // namespace KVISUAL
