#pragma once
// The game's own client: it owns the game-level state machine read from the
// game-flow file, registers the game's state, choice and component classes,
// and routes player input first to the menu overlay, then to the game flow.

#include <cstdint>
#include <vector>

#include "flow/GameContext.h"
#include "kcore/input/InputHandler.h"
#include "kcore/property/PropertyList.h"
#include "kengine/engine/GameClient.h"
#include "kengine/engine/GameEngineState.h"

namespace KCORE {
class ApplicationTimer;
}

class Game;
class EventSettings;
class GameStateBase;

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

  // The paths whose changes the frame journal records in a race: the
  // synchroniser, the damage rules, the connection states and the car of
  // every player that is not of the third kind.
  std::vector<KCORE::PropertyPath> MakeJournaledPaths() const;
  const std::vector<KCORE::PropertyPath>& GetJournaledPaths() const { return journaledPaths_; }
  // The audio's second listener serves a second local human player.
  bool WantsSecondListener() const;
  // What a race load sets up before its rule sets: the journaled paths
  // handed to the client as its send paths, and the second listener of
  // "Engine.Audio" (when it exists) from the count of local humans.
  void ApplyJournaledPaths();
  void ApplySecondListener();

  // One tick of the client; a game tick first reaches the state that asked
  // for ticks (the race's start timers count simulation ticks, not frames),
  // so what its timers set off acts in that tick as it did at the frame's
  // end before.
  void Update(const KENGINE::FrameRecord& frame) override;
  // The state told of every game tick until it lets go (null: none). A
  // state sets itself on entry and clears itself on exit.
  void SetTickedState(GameStateBase* state) { tickedState_ = state; }
  GameStateBase* GetTickedState() const { return tickedState_; }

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
  std::vector<KCORE::PropertyPath> journaledPaths_;
  GameStateBase* tickedState_ = nullptr;
};
