#pragma once
// The game's own client: it owns the game-level state machine read from the
// game-flow file, registers the game's state, choice and component classes,
// and routes player input first to the menu overlay, then to the game flow.

#include <cstdint>

#include "kcore/input/InputHandler.h"
#include "kcore/property/PropertyList.h"
#include "kengine/engine/GameClient.h"
#include "kengine/engine/GameEngineState.h"

namespace KCORE {
class ApplicationTimer;
}

class Game;
class EventSettings;

// The context every game-level state sees.
class GameContext : public KENGINE::GameEngineContext {
 public:
  GameContext(KENGINE::GameEngine* engine, Game* game, KCORE::ApplicationTimer* timer);
  KENGINE::GameEngine* GetEngine() const { return engine_; }
  Game* GetGame() const { return game_; }
  KCORE::ApplicationTimer* GetTimer() const { return timer_; }

 private:
  KENGINE::GameEngine* engine_;
  Game* game_;
  KCORE::ApplicationTimer* timer_;
};

class Game : public KENGINE::GameClient, public KCORE::InputHandler {
 public:
  static constexpr const char* kChunkFlowPath = "data/gameflow/gameflow.bsm";
  static constexpr const char* kXmlFlowPath = "data/gameflow/gameflow.xml";

  Game(KENGINE::GameEngine* engine, const KCORE::PropertyPath& basePath, KCORE::ApplicationTimer* timer,
       uint32_t journalSize = kDefaultJournalSize);
  ~Game() override;

  GameContext* CreateStateContext() override;
  void LoadStateMachine() override;
  void RegisterStates(KENGINE::StateFactoryMap& factory) override;
  void RegisterChoices(KENGINE::ChoiceFactoryMap& factory) override;
  void RegisterComponentFactories(KENGINE::ComponentFactory& factory) override;
  // Queues on the client's loader the game rule set, one player rule set per
  // player of the event in list order, and the race's menu rule set.
  void CreateLoadRuleSets() override;

  // The race description the load rules read; not owned.
  void SetEventSettings(EventSettings* settings) { eventSettings_ = settings; }
  EventSettings* GetEventSettings() const { return eventSettings_; }

  // The overlay first; what it leaves goes to the game flow.
  bool HandleInput(const KENGINE::FrameRecord& frame, const KCORE::InputEvent& event) override;

  // The context the game-level states see (the client base owns it).
  GameContext* GetGameContext() const { return static_cast<GameContext*>(GetStateContext()); }
  KCORE::PropertyList& GetGamePropertyList() { return gameProperties_; }
  KCORE::ApplicationTimer* GetTimer() const { return timer_; }

 private:
  void* reserved_ = nullptr;
  KCORE::PropertyList gameProperties_;
  KCORE::ApplicationTimer* timer_;
  EventSettings* eventSettings_ = nullptr;
};
