#pragma once
// The common base of the game client and the game server: it owns the
// components, one ordered list per hook, the order patterns that decide those
// orders, the factories of its state machine and of its components, and the
// change list that links its properties to the replication layer. It also
// owns the state machine of the client or server, built from those factories.

#include <cstdint>

#include "kcore/container/Array.h"
#include "kcore/runtime/ClassFactory.h"
#include "kcore/thread/LoadingLocker.h"
#include "kcore/property/PropertyList.h"
#include "kcore/property/PropertyPath.h"
#include "kcore/property/PropertyTable.h"
#include "kcore/resource/Resource.h"
#include "kcore/statemachine/StateMachine.h"
#include "kcore/text/String.h"
#include "kcore/thread/ThreadContext.h"
#include "kengine/component/GameComponent.h"

namespace KCORE {
class StateBase;
class Transition;
class Choice;
class PropertyBlockFunction;
class PropertyFunctionHandle;
}  // namespace KCORE

namespace KENGINE {

class GameEngine;
class FrameJournal;
class ComponentLoader;
struct FrameRecord;

using ComponentList = KCORE::Array<GameComponent*>;
using OrderPatternList = KCORE::Array<KCORE::String>;
using StateFactoryMap = KCORE::StateFactory<KCORE::StateBase*()>;
using TransitionFactoryMap = KCORE::ClassFactory<KCORE::Transition*()>;
using ChoiceFactoryMap = KCORE::ClassFactory<KCORE::Choice*()>;

// The index of the best pattern for a path, or -1 (see the .cpp).
int MatchOrderPattern(const char* path, const OrderPatternList& patterns);

class GameClientServerBase {
 public:
  // A hook list holds at most this many components (the sort table's size).
  static constexpr std::size_t kMaxHookListSize = 4096;

  GameClientServerBase(GameEngine* engine, const KCORE::PropertyPath& basePath);
  GameClientServerBase(const GameClientServerBase&) = delete;
  GameClientServerBase& operator=(const GameClientServerBase&) = delete;

  // Virtual operations in their fixed order.
  virtual ~GameClientServerBase();
  virtual bool IsServer() const = 0;
  virtual bool IsClient() const = 0;
  virtual void RegisterLocalProperty(KCORE::PropertyBlockBase* block);
  virtual void PullServerProperty(KCORE::PropertyBlockBase* block);
  virtual void RegisterRemoteFunction(KCORE::PropertyFunctionHandle* function);
  // A handler bound here for calls from the other side.
  virtual void RegisterRemoteReceiver(KCORE::PropertyFunctionHandle* function);
  virtual void Update(const FrameRecord& frame);
  virtual void UpdatePredict(const FrameRecord& frame);
  virtual void BeginFrame(const FrameRecord& frame);
  virtual void EndFrame(const FrameRecord& frame);
  virtual void SyncFrame(const FrameRecord& frame);
  virtual void WaitForRender() {}
  virtual void LockDevice() {}
  virtual void UnlockDevice() {}
  virtual int NextUniqueId() = 0;
  // The context of the state machine; the base owns it once returned.
  virtual KCORE::StateMachineContext* CreateStateContext() { return nullptr; }
  virtual void LoadStateMachine() {}
  virtual void RegisterStates(StateFactoryMap& /*factory*/) {}
  virtual void RegisterTransitions(TransitionFactoryMap& /*factory*/) {}
  virtual void RegisterChoices(ChoiceFactoryMap& /*factory*/) {}
  virtual void RegisterComponentFactories(ComponentFactory& /*factory*/) {}
  virtual void CreateLoadRuleSets() {}
  virtual void OnComponentFactoriesRegistered() {}
  virtual void ResetStreams() = 0;

  // Called by the component's constructor and destructor.
  void RegisterComponent(GameComponent* component);
  void UnregisterComponent(GameComponent* component);

  // The component published at the path (relative or full), or null. No
  // reference is added.
  GameComponent* GetComponent(const KCORE::PropertyPath& path) const;
  // The path itself when it starts with the base path, else base + path.
  KCORE::PropertyPath MakeFullPath(const KCORE::PropertyPath& path) const;
  // Registered components whose full path text matches the regular
  // expression made from the pattern ('*' any characters, '#' digits), in
  // registration order.
  ComponentList FindComponentsByPattern(const char* pattern) const;
  // The components at a path whose one '#' stands for 0, 1, 2...: one entry
  // per index up to the highest registered, null where none is published.
  ComponentList FindComponentsByIndex(const char* pattern) const;
  // The same, cast to T (null where the component is not a T).
  template <class T>
  void FindComponentsUnder(const char* pattern, KCORE::Array<T*>& out) const {
    out.Clear();
    for (GameComponent* c : FindComponentsByIndex(pattern)) out.PushBack(dynamic_cast<T*>(c));
  }

  // Pattern lists: a null-terminated array of dotted texts, stored with the
  // base path in front. Marks the lists dirty.
  void SetOrderPatterns(const char* const* patterns, OrderPatternList& target);
  void SetInitOrderPatterns(const char* const* p) { SetOrderPatterns(p, initPatterns_); }
  void SetUpdateOrderPatterns(const char* const* p) { SetOrderPatterns(p, updatePatterns_); }
  void SetBeginFrameOrderPatterns(const char* const* p) { SetOrderPatterns(p, beginFramePatterns_); }
  void SetEndFrameOrderPatterns(const char* const* p) { SetOrderPatterns(p, endFramePatterns_); }
  void SetSyncFrameOrderPatterns(const char* const* p) { SetOrderPatterns(p, syncFramePatterns_); }
  void SetRenderOrderPatterns(const char* const* p) { SetOrderPatterns(p, renderPatterns_); }
  const OrderPatternList& GetInitOrderPatterns() const { return initPatterns_; }

  // Rebuilds every hook list.
  void SortUpdates();
  void MarkListsDirty() { listsDirty_ = true; }
  bool AreListsDirty() const { return listsDirty_; }
  // Calls Init of every component not yet initialised.
  void InitPendingComponents();
  void InitStateMachine();
  void RegisterComponentClasses();
  // Loads the components described under a database path: once the database
  // holding the path is loaded, the load rules are made and the loader starts
  // on the base path.
  void LoadComponents(const KCORE::PropertyPath& databasePath);
  bool IsWaitingForComponentDatabase() const { return static_cast<bool>(componentDatabase_); }
  // Empties the change list, resets the streams and the frame journal.
  void ResetReplication();
  // Releases the factories, the loader's components, the state machine and
  // every component still registered.
  void Shutdown();

  GameEngine* GetEngine() const { return engine_; }
  const KCORE::PropertyPath& GetBasePath() const { return basePath_; }
  KCORE::PropertyList& GetChangeList() { return changeList_; }
  uint32_t GetLastUpdateTime() const { return lastUpdateTime_; }
  // The game time of the tick the update walk runs (or last ran): the same
  // on every machine, where the update time above is the real clock's.
  uint32_t GetUpdateGameTime() const { return updateGameTime_; }
  const ComponentList& GetComponents() const { return components_; }
  const ComponentList& GetUpdateList() const { return updateList_; }
  const ComponentList& GetUpdatePredictList() const { return updatePredictList_; }
  const ComponentList& GetBeginFrameList() const { return beginFrameList_; }
  const ComponentList& GetEndFrameList() const { return endFrameList_; }
  const ComponentList& GetSyncFrameList() const { return syncFrameList_; }
  const ComponentList& GetRenderList() const { return renderLists_[renderIndex_]; }
  uint32_t GetRenderIndex() const { return renderIndex_; }
  bool IsRenderListPending() const { return renderListPending_; }
  FrameJournal* GetFrameJournal() const { return frameJournal_; }
  StateFactoryMap& GetStateFactory() { return *stateFactory_; }
  TransitionFactoryMap& GetTransitionFactory() { return *transitionFactory_; }
  ChoiceFactoryMap& GetChoiceFactory() { return *choiceFactory_; }
  // The class factory components are created from: the loader's.
  ComponentFactory& GetComponentFactory();
  // The loader that creates this side's components from the property tree.
  ComponentLoader& GetComponentLoader() { return *componentLoader_; }
  KCORE::StateMachineContext* GetStateContext() const { return stateContext_; }
  // The state machine of this client or server; it exists from construction
  // until Shutdown.
  KCORE::StateMachine& GetStateMachine() { return *stateMachine_; }
  bool HasStateMachine() const { return stateMachine_ != nullptr; }

  // The locker components use at their safe points; the engine sets it.
  // Without one, every operation does nothing.
  void SetLoadingLocker(KCORE::LoadingLockerBase* locker);
  KCORE::LoadingLockerBase* GetLoadingLocker() const { return loadingLocker_; }

 protected:
  using HookSlot = void (GameComponent::*)(const FrameRecord&);
  // Walks one list with the run rule; entries appended during the walk are
  // visited, nulls are skipped. Each hook runs with its component's debug
  // source current; the caller's comes back afterwards. The slot is a
  // template argument so the walk makes a plain virtual call. Bit 0 visits
  // every component of a list filtered by the run rule already (the render
  // worker's copy, whose masks the main thread may be changing).
  template <HookSlot Slot>
  void RunHook(const FrameRecord& frame, const ComponentList& list, uint8_t bit) {
    KCORE::ThreadContext* context = KCORE::GetThreadContext();
    struct Restore {
      KCORE::ThreadContext* context;
      KCORE::ScopedDebugSource* saved;
      ~Restore() { context->currentDebugSource = saved; }
    } restore{context, context->currentDebugSource};
    // The size is read at every step; nothing here allocates.
    for (std::size_t i = 0; i < list.Size(); ++i) {
      GameComponent* component = list[i];
      if (!component || (bit != 0 && !component->WantsHook(bit))) continue;
      // Nothing runs between two hooks: the caller's source comes back once,
      // when the walk ends.
      context->currentDebugSource = component->GetDebugSource();
      (component->*Slot)(frame);
    }
  }
  // Builds the hook list kept at the slot (see ListAt) and notes every
  // component's place in it.
  void BuildHookList(int slot, uint8_t bit, const OrderPatternList& patterns);
  // The component list (slot 0) and the hook lists: update, update-predict,
  // begin-frame, end-frame, sync-frame and the two render lists.
  ComponentList& ListAt(int slot);
  const ComponentList& GetRenderListForWalk() const { return renderLists_[renderIndex_]; }

  void SetLastUpdateTime(uint32_t ms) { lastUpdateTime_ = ms; }
  FrameJournal* frameJournal_ = nullptr;
  void* serverHolder_ = nullptr;

 private:
  GameEngine* engine_;
  KCORE::PropertyList changeList_;
  KCORE::PropertyPath basePath_;
  bool listsDirty_ = true;
  uint32_t lastUpdateTime_ = 0;
  uint32_t updateGameTime_ = 0;
  ComponentList components_;
  ComponentList updateList_;
  ComponentList updatePredictList_;
  ComponentList beginFrameList_;
  ComponentList endFrameList_;
  ComponentList syncFrameList_;
  ComponentList renderLists_[2];
  uint32_t renderIndex_ = 0;
  bool renderListPending_ = false;
  OrderPatternList initPatterns_;
  OrderPatternList updatePatterns_;
  OrderPatternList beginFramePatterns_;
  OrderPatternList endFramePatterns_;
  OrderPatternList syncFramePatterns_;
  OrderPatternList renderPatterns_;
  ComponentLoader* componentLoader_;
  KCORE::StateMachine* stateMachine_ = nullptr;
  KCORE::StateMachineContext* stateContext_ = nullptr;
  StateFactoryMap* stateFactory_ = nullptr;
  TransitionFactoryMap* transitionFactory_ = nullptr;
  ChoiceFactoryMap* choiceFactory_ = nullptr;
  KCORE::PropertyTable baseTable_;
  KCORE::LoadingLockerBase* loadingLocker_;
  static void OnComponentDatabase(void* object, void* context, KCORE::ResourceBase& resource, uint32_t event);
  void StartComponentLoad();
  // The database LoadComponents waits for; empty when none.
  KCORE::ResourceHandle componentDatabase_;
  // Sort scratch: keys of the list being built.
  KCORE::Array<uint32_t> sortKeys_;
  KCORE::Array<uint64_t> sortValues_;
};

}  // namespace KENGINE
