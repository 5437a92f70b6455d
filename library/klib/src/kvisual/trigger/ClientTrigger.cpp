/*
 * Keeps named sets of trigger and effect managers for the whole process and drives them through
 * two client components. ClientTriggerComponent creates or finds the shared set, binds it as
 * current, registers the classes and loads the common effect database. ClientTriggerUpdate then
 * loads the level's own effects and triggers, starts them on activation and reset, and updates the
 * triggers each frame. Both reach the managers through GetCurrent, so binding has to come before
 * use. The store's lock guards the list of sets and the use count.
 */
#include "kvisual/trigger/ClientTrigger.h"
#include "kengine/components/AudioSource.h"
#include "kvisual/audio/AudioEffects.h"

#include "kvisual/prefab/PrefabManager.h"
#include "kvisual/trigger/SceneActions.h"

#include <mutex>
#include <string>
#include <vector>

#include "kcore/property/PropertyPool.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kengine/engine/GameEngine.h"
#include "kcore/time/FrameRecord.h"
#include "kvisual/effect/EffectManager.h"
#include "kvisual/particle/ParticleEffects.h"
#include "kvisual/particle/ParticlesComponent.h"
#include "kvisual/effect/SimpleEffects.h"
#include "kvisual/effect/TriggerEffect.h"
#include "kvisual/trigger/FlowActions.h"
#include "kvisual/trigger/Trigger.h"
#include "kvisual/trigger/TriggerManager.h"

namespace KVISUAL {

namespace {

// Members are destroyed in reverse order of declaration: the effect database first, then the
// effect manager, then the trigger manager. ClearAll follows the same order explicitly, so keep
// the two in step.
struct ClientManagerSet {
  std::string name;
  std::unique_ptr<TriggerManager> triggers;
  std::unique_ptr<EffectManager> effects;
  std::unique_ptr<EffectList> effectDatabase;  // "Data.Effect.Event", loaded once
};

// The mutex is recursive because ReleaseUse calls ClearAll, which locks again, while it still
// holds the lock.
struct ClientManagerStore {
  std::recursive_mutex lock;
  std::vector<std::unique_ptr<ClientManagerSet>> sets;
  int uses = 0;
};

// Never destroyed with the statics: the effect pools' table may go first.
ClientManagerStore& ClientStore() {
  static ClientManagerStore* store = new ClientManagerStore;
  return *store;
}

// The lock covers the search, not the use of the result: the pointer stays valid until ClearAll
// takes the set away. A null name matches nothing, and with equal names the set added first is
// found.
ClientManagerSet* ClientFindSet(const char* name) {
  ClientManagerStore& store = ClientStore();
  std::lock_guard<std::recursive_mutex> guard(store.lock);
  for (auto& set : store.sets) {
    if (name && set->name == name) return set.get();
  }
  return nullptr;
}

}  // namespace

TriggerManager* ClientManagers::FindTriggerManager(const char* name) {
  ClientManagerSet* set = ClientFindSet(name);
  return set ? set->triggers.get() : nullptr;
}

EffectManager* ClientManagers::FindEffectManager(const char* name) {
  ClientManagerSet* set = ClientFindSet(name);
  return set ? set->effects.get() : nullptr;
}

// Does not look for an existing set of that name: a second one would be stored behind the first
// and lookups would go on finding the first. Callers check beforehand, as Init does.
TriggerManager* ClientManagers::AddNamed(const char* name) {
  auto set = std::make_unique<ClientManagerSet>();
  set->name = name ? name : "";
  set->triggers = std::make_unique<TriggerManager>();
  set->effects = std::make_unique<EffectManager>();
  // Taken before the move below, which leaves the local set empty. The store owns the manager; the
  // caller gets a plain pointer.
  TriggerManager* triggers = set->triggers.get();
  ClientManagerStore& store = ClientStore();
  std::lock_guard<std::recursive_mutex> guard(store.lock);
  store.sets.push_back(std::move(set));
  return triggers;
}

void ClientManagers::ClearAll() {
  ClientManagerStore& store = ClientStore();
  std::vector<std::unique_ptr<ClientManagerSet>> sets;
  {
    std::lock_guard<std::recursive_mutex> guard(store.lock);
    // The sets leave the store before they are destroyed, so a lookup made during the teardown
    // finds none of them. The use count is not touched.
    sets.swap(store.sets);
  }
  for (auto& set : sets) {
    // Unbound before the managers are destroyed, so that GetCurrent does not hand out a dead one
    // here.
    if (TriggerManager::GetCurrent() == set->triggers.get()) TriggerManager::SetCurrent(nullptr);
    if (EffectManager::GetCurrent() == set->effects.get()) EffectManager::SetCurrent(nullptr);
    set->effectDatabase.reset();
    set->effects.reset();
    set->triggers.reset();
  }
}

void ClientManagers::AddUse() {
  ClientManagerStore& store = ClientStore();
  std::lock_guard<std::recursive_mutex> guard(store.lock);
  ++store.uses;
}

// Every counted release unbinds the current managers, not just the last one; Activate, Reset and
// Update bind them again for users that remain. Going from 2 uses to 1 keeps the sets, from 1 to 0
// destroys them, and a release at 0 does nothing.
void ClientManagers::ReleaseUse() {
  ClientManagerStore& store = ClientStore();
  std::lock_guard<std::recursive_mutex> guard(store.lock);
  if (store.uses == 0) return;
  for (auto& set : store.sets) {
    if (TriggerManager::GetCurrent() == set->triggers.get()) TriggerManager::SetCurrent(nullptr);
    if (EffectManager::GetCurrent() == set->effects.get()) EffectManager::SetCurrent(nullptr);
  }
  if (--store.uses == 0) ClearAll();
}

int ClientManagers::GetUseCount() {
  ClientManagerStore& store = ClientStore();
  std::lock_guard<std::recursive_mutex> guard(store.lock);
  return store.uses;
}

// Init runs this before it loads the shared effect database, so the class names are known by then.
// It runs again when a later Init finds an existing set.
void ClientManagers::RegisterClasses(TriggerManager& triggers, EffectManager& effects) {
  triggers.RegisterTriggerClass<TimedTrigger>("TimedTrigger");
  triggers.RegisterTriggerClass<PropertyTrigger>("PropertyTrigger");
  triggers.RegisterTriggerClass<DynamicObjectTrigger>("DynamicObjectTrigger");
  triggers.RegisterTriggerClass<VolumeTrigger>("VolumeTrigger");
  triggers.RegisterActionClass<CounterAction>("CounterAction");
  triggers.RegisterActionClass<DoTriggerAction>("DoTriggerAction");
  triggers.RegisterActionClass<TriggerStateAction>("TriggerStateAction");
  triggers.RegisterActionClass<TriggerGroupStateAction>("TriggerGroupStateAction");
  triggers.RegisterActionClass<ModifyPropertyAction>("ModifyPropertyAction");
  RegisterSceneActionClasses(triggers);
  triggers.RegisterActionClass<DelegateAction>("DelegateAction");
  effects.RegisterClass<TriggerEffect>("TriggerEffect");
  effects.RegisterClass<ContactEffect>("ContactEffect");
  effects.RegisterClass<ForceEffect>("ForceEffect");
  effects.RegisterClass<RandomTimedEffect>("RandomTimedEffect");
  RegisterParticleEffectClasses(effects);
}

// Looks the set up anew on each call instead of keeping pointers, so after ClearAll it binds null.
// Callers therefore test GetCurrent afterwards.
void ClientTriggerComponent::BindClientManagers() {
  TriggerManager::SetCurrent(ClientManagers::FindTriggerManager(ClientManagers::kName));
  EffectManager::SetCurrent(ClientManagers::FindEffectManager(ClientManagers::kName));
}

void ClientTriggerComponent::UnbindClientManagers() {
  TriggerManager::SetCurrent(nullptr);
  EffectManager::SetCurrent(nullptr);
}

void ClientTriggerComponent::Init() {
  ClientComponent::Init();
  SetUpdateMask(0);
  // One set serves the process: a second Init (a new application in the same
  // process) finds the first, which lookups by name would answer anyway.
  TriggerManager* added = nullptr;
  // Stays null when the set already exists; the comparison further down uses that to load the
  // shared database once per set.
  if (!ClientManagers::FindTriggerManager(ClientManagers::kName)) added = ClientManagers::AddNamed(ClientManagers::kName);
  BindClientManagers();
  // The loading thread sees the managers while a loading run lasts.
  if (KENGINE::GameClientServerBase* owner = GetOwner()) {
    if (KENGINE::GameEngine* engine = owner->GetEngine()) {
      // The handlers already installed are copied and called first, so other users of these events
      // still get them. The lambdas capture just those copies and not this component, so they may
      // outlive it.
      auto started = engine->onLoadingStarted;
      auto finished = engine->onLoadingFinished;
      engine->onLoadingStarted = [started] {
        if (started) started();
        BindClientManagers();
      };
      engine->onLoadingFinished = [finished] {
        if (finished) finished();
        UnbindClientManagers();
      };
    }
  }
  TriggerManager* triggers = TriggerManager::GetCurrent();
  EffectManager* effects = EffectManager::GetCurrent();
  if (!triggers || !effects) return;
  ClientManagers::RegisterClasses(*triggers, *effects);
  // The audio classes play on the event system of the audio component that
  // runs when they are made (the one "AudioPath" names starts it).
  RegisterAudioTriggerClasses(*triggers, *effects, &KENGINE::AudioSource::GetEventSystem);
  // The shared effect database loads once with the first set, so that the
  // scene's property sheets find its names while levels load.
  if (triggers == added) {
    ClientManagerStore& store = ClientStore();
    std::lock_guard<std::recursive_mutex> guard(store.lock);
    for (auto& set : store.sets) {
      // The set is found by its manager, since AddNamed returns no set. It has to own the loaded
      // list so that ClearAll can free the list ahead of the managers.
      if (set->triggers.get() != triggers) continue;
      set->effectDatabase.reset(
          effects->LoadEffectList(KCORE::PropertyPath(ClientTriggerUpdate::kEffectDatabasePath), nullptr, triggers));
      effects->InitEffects();
    }
  }
}

ClientTriggerUpdate::ClientTriggerUpdate(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                         const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

ClientTriggerUpdate::~ClientTriggerUpdate() {
  // Effects first (a list's end stops every running effect), then triggers.
  levelEffects_.reset();
  triggers_.reset();
}

// Tries this component's own property first, then the track's. A property that exists but holds an
// empty path is passed over like a missing one; if both fail, or there is no pool, the result is
// an empty path and Init loads no level tables.
KCORE::PropertyPath ClientTriggerUpdate::LevelDatabasePath() const {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (!pool) return KCORE::PropertyPath();
  for (const KCORE::PropertyPath& at :
       {GetFullPath() + KCORE::PropertyPath("LevelDatabasePath"), KCORE::PropertyPath("Track.TrackDatabasePath")}) {
    KCORE::Property<KCORE::PropertyPath> path;
    if (path.BindExisting(at) && !path.Get().IsEmpty()) return path.Get();
  }
  return KCORE::PropertyPath();
}

void ClientTriggerUpdate::Init() {
  ClientComponent::Init();
  SetUpdateMask(KENGINE::HookBits::Update | KENGINE::HookBits::SyncFrame);
  if (!TriggerManager::GetCurrent()) ClientTriggerComponent::BindClientManagers();
  TriggerManager* triggers = TriggerManager::GetCurrent();
  EffectManager* effects = EffectManager::GetCurrent();
  if (!triggers || !effects) return;
  const KCORE::PropertyPath level = LevelDatabasePath();
  // A prefab manager loads the level's tables with its prefab instances.
  if (level.IsEmpty() || PrefabManager::GetCurrent()) return;
  // Both lists belong to this component and end with it, while the managers belong to the shared
  // set. InitEffects follows once both are loaded.
  levelEffects_.reset(effects->LoadEffectList(level + KCORE::PropertyPath("Effect"), nullptr, triggers));
  triggers_.reset(triggers->LoadTriggers(level + KCORE::PropertyPath("Trigger"), nullptr, 0));
  effects->InitEffects();
}

// Binds first because StartRace works on whichever trigger manager is current.
void ClientTriggerUpdate::Activate(const KENGINE::FrameRecord& frame) {
  ClientComponent::Activate(frame);
  ClientTriggerComponent::BindClientManagers();
  StartRace(frame);
}

void ClientTriggerUpdate::Reset(const KENGINE::FrameRecord& frame) {
  ClientComponent::Reset(frame);
  ClientTriggerComponent::BindClientManagers();
  // Running effects are cleared before StartRace; the other way round, effects started by the
  // race-init triggers would be cleared too.
  if (EffectManager* effects = EffectManager::GetCurrent()) effects->Clear();
  StartRace(frame);
}

// Common to Activate and Reset. LoadAll runs once per component, while linking and firing happen
// at every start, in that order, so that the race-init triggers fire with their links already
// made. If no manager is bound, loaded_ stays false and the next start tries again.
void ClientTriggerUpdate::StartRace(const KENGINE::FrameRecord& frame) {
  TriggerManager* triggers = TriggerManager::GetCurrent();
  if (!triggers) return;
  // The scene is loaded now: triggers find their objects and volumes.
  if (!loaded_) {
    triggers->LoadAll();
    loaded_ = true;
  }
  triggers->LinkAll();
  triggers->FireTriggersOfType(Trigger::kRaceInit, frame);
}

void ClientTriggerUpdate::Update(const KENGINE::FrameRecord& frame) {
  // Bound again every frame, because the end of a loading run or a ReleaseUse elsewhere may have
  // cleared the current managers since the last one.
  ClientTriggerComponent::BindClientManagers();
  if (TriggerManager* triggers = TriggerManager::GetCurrent()) triggers->Update(frame);
}

void ClientTriggerUpdate::SyncFrame(const KENGINE::FrameRecord&) {
  // Texture animations come with the particle system.
}

// Each class is looked up before it is registered, so a factory that already has one of these
// three keeps it when this is called again.
void RegisterTriggerComponents(KENGINE::ComponentFactory& factory) {
  if (!factory.Find(ClientTriggerComponent::kClassName))
    factory.Register<ClientTriggerComponent>(ClientTriggerComponent::kClassName);
  if (!factory.Find(ClientTriggerUpdate::kClassName))
    factory.Register<ClientTriggerUpdate>(ClientTriggerUpdate::kClassName);
  if (!factory.Find(PrefabManager::kClassName)) factory.Register<PrefabManager>(PrefabManager::kClassName);
  RegisterParticleComponents(factory);
}

}  // namespace KVISUAL
