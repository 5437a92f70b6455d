#pragma once
// The client's trigger system: the process-wide "Client" trigger and effect
// managers, made current on the threads that load and run the game, with
// every trigger, action and effect class registered by name; and the
// per-game update that loads the effect definitions and the level's
// trigger tables, links them when the level is activated or reset, and
// steps the triggers every tick.

#include <cstdint>
#include <memory>

#include "kengine/component/GameComponent.h"

namespace KENGINE {
class ComponentFactory;
}

namespace KVISUAL {

class EffectList;
class EffectManager;
class TriggerList;
class TriggerManager;

// The named manager instances of the process. Adding a name that is there
// already adds a second set; lookups find the first.
class ClientManagers {
 public:
  static constexpr const char* kName = "Client";
  static TriggerManager* FindTriggerManager(const char* name);
  static EffectManager* FindEffectManager(const char* name);
  // Adds a set under the name; returns the trigger manager of the new set.
  static TriggerManager* AddNamed(const char* name);
  // Destroys every set (the last use's end, and tests).
  static void ClearAll();
  // The application counts one use while its engine exists. Ending a use
  // clears the calling thread's current managers of the sets; ending the
  // last destroys every set, so the next application starts afresh. An end
  // without a use does nothing.
  static void AddUse();
  static void ReleaseUse();
  static int GetUseCount();
  // The classes of this library, first registration winning.
  static void RegisterClasses(TriggerManager& triggers, EffectManager& effects);
};

class ClientTriggerComponent : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "ClientTriggerComponent";
  using ClientComponent::ClientComponent;

  void Init() override;
  // Makes the "Client" managers current on the calling thread, or none.
  static void BindClientManagers();
  static void UnbindClientManagers();
};

class ClientTriggerUpdate : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "ClientTriggerUpdate";
  static constexpr const char* kEffectDatabasePath = "Data.Effect.Event";

  ClientTriggerUpdate(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                      const KCORE::PropertyPath& name);
  ~ClientTriggerUpdate() override;

  // Hooks: Update and SyncFrame. Loads the effect definitions and the
  // level's "Effect" and "Trigger" tables ("LevelDatabasePath", or the
  // track's database path).
  void Init() override;
  // Links everything and fires the race-initialisation triggers.
  void Activate(const KENGINE::FrameRecord& frame) override;
  // Stops every effect, links again and fires the race-initialisation triggers.
  void Reset(const KENGINE::FrameRecord& frame) override;
  void Update(const KENGINE::FrameRecord& frame) override;
  void SyncFrame(const KENGINE::FrameRecord& frame) override;

  TriggerList* GetTriggerList() const { return triggers_.get(); }
  EffectList* GetEffectList() const { return effects_.get(); }
  EffectList* GetLevelEffectList() const { return levelEffects_.get(); }

 private:
  KCORE::PropertyPath LevelDatabasePath() const;
  // Loads the triggers once, links them and fires the race-start ones.
  void StartRace(const KENGINE::FrameRecord& frame);

  std::unique_ptr<EffectList> effects_;
  std::unique_ptr<EffectList> levelEffects_;
  std::unique_ptr<TriggerList> triggers_;
  bool loaded_ = false;
};

// Registers the two components with a component factory.
void RegisterTriggerComponents(KENGINE::ComponentFactory& factory);

}  // namespace KVISUAL
