/*
 * Builds traffic vehicle types from scene records and turns prefab groups into lists of traffic
 * places. Load checks the record, creates its scene, withdraws every dynamic object from world,
 * scene and visibility, then reads the first object as the body and the rest as wheel templates.
 * The type shares ownership of the loaded scene, because its templates point into it. The two free
 * functions both walk a prefab group: one records transforms and animation keys, the other takes
 * the objects themselves out of play.
 */
#include "kgame/traffic/TrafficTypes.h"

#include <memory>

#include "kcollide/shape/ShapeBox.h"
#include "kcollide/world/World.h"
#include "kcore/file/File.h"
#include "kcore/record/TaggedTypeRegistry.h"
#include "kvisual/animation/ObjectAnimation.h"
#include "kvisual/loader/ObjectLoader.h"
#include "kvisual/object/DynamicObject.h"
#include "kvisual/object/SceneObjectSet.h"
#include "kvisual/objectproperty/ObjectPropertyManager.h"
#include "kvisual/model/VisualModel.h"
#include "kvisual/prefab/PrefabManager.h"
#include "kvisual/visibility/ModelInstance.h"
#include "kvisual/visibility/VisibilitySet.h"

namespace KGAME {
namespace {

// Owns the loader and its node. The node goes first, since destroying it needs a live loader. Held
// by a shared pointer, so an early return from Load cleans up as well.
struct TrafficTypesScene {
  KVISUAL::ObjectLoader* loader = nullptr;
  KVISUAL::ObjectLoaderNode* node = nullptr;
  ~TrafficTypesScene() {
    if (loader && node) loader->DestroyNode(node);
    if (loader) KVISUAL::ObjectLoader::Release(loader);
  }
};

// Falls back to 0.3 when the shape is missing or not a box, so callers get a usable half height
// either way.
float TrafficTypesHalfY(const KVISUAL::DynamicObject& o) {
  if (const auto* box = dynamic_cast<const KC::kpShapeBox*>(o.GetBody().shape)) return box->boxHalfExtents[1];
  return 0.3f;
}

}  // namespace

// Writes to out only after the last check has passed: a failed load leaves the previous type as it
// was and sets error.
bool SceneTrafficTypeLoader::Load(const std::string& recordName, TrafficVehicleType& out, std::string& error) {
  if (!KCORE::IsRelativeDataPath(recordName.c_str())) {
    error = "not a record name inside the data tree";
    return false;
  }
  // Asked where the scene loader reads records from (archives, a rooted
  // record folder), not the disk under the working folder.
  const KCORE::RecordStreamCallbacks* files = KCORE::TaggedTypeRegistry::GetStreamCallbacks();
  if (!files || !files->exists || !files->exists(recordName.c_str(), 0)) {
    error = "no such record";
    return false;
  }
  KVISUAL::SceneObjectSet* set = KVISUAL::SceneObjectSet::GetCurrent();
  if (!set) {
    error = "no scene to load it into";
    return false;
  }
  auto scene = std::make_shared<TrafficTypesScene>();
  KVISUAL::SceneEntry entry{KCORE::Matrix4(), 0, recordName.c_str()};
  scene->loader = KVISUAL::ObjectLoader::Create(1, &entry, set);
  if (!scene->loader || !scene->loader->GetEntryScene(0)) {
    error = "not a scene record";
    return false;
  }
  scene->node = scene->loader->LoadSingle(scene->loader->GetEntryScene(0), "traffic", KCORE::Matrix4());
  // The empty check is what makes front() and the wheel loop starting at 1 valid further down.
  if (!scene->node || scene->node->dynamics.empty()) {
    error = "the scene holds no dynamic object";
    return false;
  }
  // The templates stay out of the world and the scene: not drawn where the
  // vehicle scene put them, and not put back into the world by a level reset.
  KVISUAL::VisibilitySet* visibility = set->GetVisibilitySet();
  for (KVISUAL::DynamicObject* o : scene->node->dynamics) {
    if (KC::World* world = KC::World::Current()) world->RemoveBody(&o->GetBody());
    set->UnregisterDynamicObject(o);
    if (KVISUAL::ModelInstance* instance = o->GetInstance()) {
      if (visibility) {
        visibility->RemoveInstance(instance, false);
        visibility->FlushCommandsFor(instance);
      }
      instance->RemoveFromMovedList();
    }
  }
  KVISUAL::DynamicObject* body = scene->node->dynamics.front();
  out.body = body;
  out.wheels.clear();
  KCORE::Matrix4 inverse;
  KCORE::Matrix4::Inverse(inverse, body->GetTransform());
  // Height of the underside of the body: centre height minus half height.
  const float bodyBottom = body->GetStoredPosition().y - TrafficTypesHalfY(*body);
  for (size_t i = 1; i < scene->node->dynamics.size(); ++i) {
    KVISUAL::DynamicObject* w = scene->node->dynamics[i];
    // Objects with a '$' in their name are not wheels. The null test comes first because a
    // std::string cannot be built from a null pointer.
    if (w->GetName().c_str() && std::string(w->GetName().c_str()).find('$') != std::string::npos) continue;
    TrafficWheelTemplate t;
    t.local = w->GetTransform() * inverse;
    t.radius = TrafficTypesHalfY(*w);
    // How far the wheel reaches below the body. Body bottom 0.5, wheel centre 0.4 and radius 0.3
    // give 0.5 - (0.4 - 0.3) = 0.4.
    t.offset = bodyBottom - (w->GetStoredPosition().y - t.radius);
    if (const KVISUAL::ModelInstance* instance = w->GetInstance()) t.model = instance->lodSet;
    if (w->GetVisualModel()) {
      if (KVISUAL::ObjectPropertySheet* sheet = KVISUAL::DynamicObject::LookUpSheet(w->GetVisualModel()->name)) {
        // Points into the property sheet, so the sheet has to outlive the type.
        t.settings = &sheet->traffic;
      }
    }
    out.wheels.push_back(t);
    // At most 14 wheels are kept; skipped '$' objects do not count towards that.
    if (out.wheels.size() >= 14) break;
  }
  // Without this share the scene would be destroyed on return and out.body would dangle.
  out.keepAlive = scene;
  return true;
}

// Keeps the order of the group but skips null entries, so an index into out need not match one
// into group.objects.
void CollectTrafficPlaces(const KVISUAL::PrefabGroup& group, std::vector<TrafficPlace>& out) {
  out.clear();
  for (KVISUAL::DynamicObject* o : group.objects) {
    if (!o) continue;
    TrafficPlace p;
    p.world = o->GetTransform();
    if (KVISUAL::ObjectAnimation* a = o->GetAnimation()) {
      a->Stop();
      p.keys = a->GetKeys();
      p.keyCount = a->GetKeyCount();
    }
    out.push_back(p);
  }
}

// The objects stay in the group and keep their other flags: one behaviour bit is cleared and one
// creation flag added, so that a reset does not file them in the scene again.
void RetireTrafficPlaceObjects(const KVISUAL::PrefabGroup& group) {
  for (KVISUAL::DynamicObject* o : group.objects) {
    if (!o) continue;
    o->GetBody().collisionCategory = 0x40;
    if (KC::World* world = KC::World::Current()) world->RemoveBody(&o->GetBody());
    o->GetBody().behaviourFlags &= ~0x2000u;
    o->SetCreationFlags(o->GetCreationFlags() | KVISUAL::DynamicObject::kNotInSceneOnReset);
  }
}

}  // namespace KGAME
