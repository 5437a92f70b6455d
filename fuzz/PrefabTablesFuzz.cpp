// Prefab and level tables (groups, joints, ropes, triggers, actions, expressions)
// from arbitrary XML database text, loaded by the prefab manager over a few
// named objects, run, reset, unloaded and loaded again. Whatever does not
// load is refused with a message; nothing may crash or hang.
#include "FuzzSupport.h"
#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/database/XmlDatabase.h"
#include "kcore/file/File.h"
#include "kcore/property/Property.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/thread/LoadingLocker.h"
#include "kcore/time/FrameRecord.h"
#include "kengine/engine/GameClient.h"
#include "kvisual/effect/EffectManager.h"
#include "kvisual/object/DynamicObject.h"
#include "kvisual/object/SceneObjectSet.h"
#include "kvisual/model/ModelSetup.h"
#include "kvisual/prefab/PrefabManager.h"
#include "kvisual/rope/RopeManager.h"
#include "kvisual/trigger/ClientTrigger.h"
#include "kvisual/trigger/TriggerAction.h"
#include "kvisual/trigger/TriggerManager.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// The names in this text must agree with the harness below. Its tables sit under Fuzz, the root
// given to MountXmlDatabase, and under Fuzz.Prefab and Fuzz.Level, the two paths bound for the
// prefab manager. Its strings also refer to registered names, such as hook, yard.crane01.!crane!,
// rope_top and rope_end. Rename one on one side only and the input no longer reaches the code
// behind that table.
const char kPrefabTablesSample[] = R"(<?xml version="1.0"?>
<PropertyDatabase name="Fuzz/Db.xml" version="1.0">
  <PropertyTable path="Fuzz.Prefab.Crane.Group.Hook"><Property name="Expression" type="PROPERTY_POOLSTRING"><Value>hook.*</Value></Property></PropertyTable>
  <PropertyTable path="Fuzz.Prefab.Crane.Trigger.Open"><Property name="Type" type="PROPERTY_POOLSTRING"><Value>GroupWakeAction</Value></Property><Property name="Group" type="PROPERTY_POOLSTRING"><Value>Hook</Value></Property></PropertyTable>
  <PropertyTable path="Fuzz.Prefab.Crane.Trigger.Hit"><Property name="Type" type="PROPERTY_POOLSTRING"><Value>DelegateAction</Value></Property></PropertyTable>
  <PropertyTable path="Fuzz.Prefab.Crane.Joints.Hold"><Property name="Type" type="PROPERTY_POOLSTRING"><Value>ManagedFixedJoint</Value></Property><Property name="Object1" type="PROPERTY_POOLSTRING"><Value>hook</Value></Property><Property name="Object2" type="PROPERTY_POOLSTRING"><Value></Value></Property><Property name="BreakForce" type="PROPERTY_FLOAT"><Value>10</Value></Property><Property name="BreakTorque" type="PROPERTY_FLOAT"><Value>0</Value></Property></PropertyTable>
  <PropertyTable path="Fuzz.Level.Group.Fence"><Property name="Expression" type="PROPERTY_POOLSTRING"><Value>fence@.*</Value></Property></PropertyTable>
  <PropertyTable path="Fuzz.Level.Trigger.All"><Property name="Type" type="PROPERTY_POOLSTRING"><Value>PrefabTriggerAction</Value></Property><Property name="Action" type="PROPERTY_POOLSTRING" array="true"><Value>Fuzz.Prefab.Crane.Trigger.Open</Value></Property></PropertyTable>
  <PropertyTable path="Fuzz.Level.Trigger.Link"><Property name="Type" type="PROPERTY_POOLSTRING"><Value>PrefabLinkAction</Value></Property><Property name="InstancePath" type="PROPERTY_POOLSTRING" array="true"><Value>yard.crane01.!crane!</Value></Property><Property name="PrefabAction" type="PROPERTY_POOLSTRING" array="true"><Value>Fuzz.Prefab.Crane.Trigger.Hit</Value></Property><Property name="TargetAction" type="PROPERTY_POOLSTRING" array="true"><Value>Fuzz.Level.Trigger.All</Value></Property></PropertyTable>
  <PropertyTable path="Fuzz.Level.Trigger.Rows"><Property name="Type" type="PROPERTY_POOLSTRING"><Value>ChangeCollisionMatrixIndexAction</Value></Property><Property name="ObjectExpression" type="PROPERTY_POOLSTRING"><Value>(a*)*b</Value></Property><Property name="NewIndex" type="PROPERTY_INT"><Value>99</Value></Property></PropertyTable>
  <PropertyTable path="Fuzz.Level.Rope.Line"><Property name="Object1" type="PROPERTY_POOLSTRING"><Value>holder</Value></Property><Property name="Dummy1" type="PROPERTY_POOLSTRING"><Value>rope_top</Value></Property><Property name="Object2" type="PROPERTY_POOLSTRING"><Value>holder</Value></Property><Property name="Dummy2" type="PROPERTY_POOLSTRING"><Value>rope_end</Value></Property><Property name="Scale" type="PROPERTY_FLOAT"><Value>1.1</Value></Property><Property name="Radius" type="PROPERTY_FLOAT"><Value>0.05</Value></Property><Property name="Mass" type="PROPERTY_FLOAT"><Value>2</Value></Property><Property name="NumNodes" type="PROPERTY_INT"><Value>12</Value></Property><Property name="NumBendingConstraintLevels" type="PROPERTY_INT"><Value>1</Value></Property><Property name="kGlobalDamping" type="PROPERTY_FLOAT"><Value>0.01</Value></Property></PropertyTable>
  <PropertyTable path="Fuzz.Level.Trigger.Blast"><Property name="Type" type="PROPERTY_POOLSTRING"><Value>PhysicBlastAction</Value></Property></PropertyTable>
</PropertyDatabase>
)";

}  // namespace

// Makes no check of its own: a run fails only by crashing or hanging. Everything except the sample
// is built anew per call, so an input's result does not depend on the inputs before it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::IgnoreFatalReports();
  // The array's size counts the terminating zero of the literal; the - 1 keeps it out of the XML
  // text.
  static const std::vector<uint8_t> sample(kPrefabTablesSample, kPrefabTablesSample + sizeof kPrefabTablesSample - 1);
  const std::vector<uint8_t> bytes = fuzz::OverSample(sample, data, size);
  KCORE::PropertyPool pool{"fuzzprefab"};
  // The pool has to be current before the first property is bound, and it is declared outside the
  // block so that it outlives everything in there that uses it.
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    KCORE::ResourceHandle handle = fuzz::MountXmlDatabase(pool, "mem:/fuzzprefab", "Db.xml", "Fuzz", bytes);

    KVISUAL::TriggerManager triggers;
    auto effects = std::make_unique<KVISUAL::EffectManager>();
    KVISUAL::ScopedTriggerManager bindTriggers(&triggers);
    KVISUAL::ScopedEffectManager bindEffects(effects.get());
    // Comes before the first LoadAll, because the tables pick their classes by Type strings such
    // as GroupWakeAction.
    KVISUAL::ClientManagers::RegisterClasses(triggers, *effects);
    auto client = std::make_unique<KENGINE::GameClient>(nullptr, "Client");
    auto scene = std::make_unique<KVISUAL::SceneObjectSet>(nullptr, nullptr);
    std::vector<std::unique_ptr<KVISUAL::DynamicObject>> objects;
    // Two crane instances with a hook each, two objects for the Fence group's expression fence@.*,
    // and two names outside both patterns.
    for (const char* name : {"yard.crane01.!crane!", "yard.crane01.hook", "dock.crane02.!crane!", "dock.crane02.hook",
                             "fence@left_1", "fence@left_2", "sign@a", "hook"}) {
      objects.push_back(std::make_unique<KVISUAL::DynamicObject>());
      objects.back()->SetName(name);
      // The scene gets a plain pointer while the vector keeps ownership, so each object is
      // unregistered before the vector is cleared.
      scene->RegisterDynamicObject(objects.back().get());
    }
    // Dummies held by the scene: the ends of level ropes.
    std::vector<KVISUAL::ModelDummy> dummies(2);
    // These are the Dummy1 and Dummy2 of the sample's rope table, 3 units apart at the same
    // height.
    dummies[0].name = "rope_top";
    dummies[0].transformation.SetTranslation(KCORE::Vector3(0, 4, 0));
    dummies[1].name = "rope_end";
    dummies[1].transformation.SetTranslation(KCORE::Vector3(3, 4, 0));
    const KCORE::Matrix4 holder;
    // Registered by address: the same vector and matrix identify the entry when it is
    // unregistered, so both must live until then.
    scene->RegisterDummies(&dummies, &holder);
    const KCORE::PropertyPath base = client->GetBasePath() + KCORE::PropertyPath("Track.PrefabManager");
    KCORE::Property<KCORE::PropertyPath> prefabPath, levelPath;
    // Bound before the manager is created, under the client's base path plus the same Track and
    // PrefabManager names its constructor receives.
    prefabPath.Bind(base + KCORE::PropertyPath("PrefabDatabasePath"), KCORE::PropertyPath("Fuzz.Prefab"));
    levelPath.Bind(base + KCORE::PropertyPath("LevelDatabasePath"), KCORE::PropertyPath("Fuzz.Level"));
    // Held by a plain pointer because it is given back through Release, not deleted.
    auto* prefabs = new KVISUAL::PrefabManager(client.get(), "Track", "PrefabManager");
    KENGINE::FrameRecord frame;
    frame.gameTicks.tickStepMs = 16;
    KCORE::Matrix4 place;
    // The second round loads again over whatever the first Unload left behind.
    for (int round = 0; round < 2; ++round) {
      prefabs->LoadAll();
      // Linking waits until both databases are loaded, since actions name each other across them:
      // the level's All trigger refers to the prefab's Open.
      triggers.LinkAll();
      // Runs each action directly, without waiting for an event to fire it.
      for (const auto& entry : triggers.ListActions()) {
        KVISUAL::EffectContext context;
        context.transform = &place;
        // Round 0 passes yard.crane01.!crane!, round 1 yard.crane01.hook.
        context.dynamicObject = objects[static_cast<size_t>(round)].get();
        entry.second->Execute(frame, &context);
      }
      // Advances by the same 16 ms as the tick step set above, so time and step agree.
      frame.gameTicks.tickTimeMs += 16;
      prefabs->SyncFrame(frame);
      prefabs->OnSceneReset();
      effects->Update(frame);
      prefabs->Unload();
    }
    // Teardown runs from users to what they use: the prefab manager goes while its client and the
    // scene still exist, registrations are undone before their objects die, and the database
    // handle is dropped last.
    effects->Clear();
    prefabs->Release();
    scene->UnregisterDummies(&dummies, &holder);
    for (auto& o : objects) scene->UnregisterDynamicObject(o.get());
    objects.clear();
    scene.reset();
    client.reset();
    effects.reset();
    handle = KCORE::ResourceHandle();
  }
  // Cleared before the pool is destroyed on return, so no pointer to a dead pool stays current for
  // the next input.
  KCORE::PropertyPool::MakeCurrent(nullptr);
  return 0;
}
