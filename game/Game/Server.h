#pragma once
// The game's server: when it starts loading it queues one rule set for the
// game and then one per player of the race, in list order; the relation sets
// below choose and order the server rules of each set.

#include "GameLoadRules.h"
#include "kcore/property/Property.h"
#include "kengine/engine/GameServer.h"
#include "kengine/loadrule/ComponentLoadRuleRelations.h"

class EventSettings;
class Game;

class Server : public KENGINE::GameServer {
 public:
  static constexpr const char* kRootPath = "Server";

  // The race description defaults to that of the game client given with
  // SetGame (the engine only knows the client through its link, which is no
  // Game).
  Server(KENGINE::GameEngine* engine, const KCORE::PropertyPath& rootPath, EventSettings* eventSettings = nullptr);
  ~Server() override;

  void SetEventSettings(EventSettings* settings) { eventSettings_ = settings; }
  void SetGame(const Game* game) { game_ = game; }
  EventSettings* GetEventSettings() const;

  // The game set, then one player set per player in list order.
  void CreateLoadRuleSets() override;

 private:
  KCORE::Property<int> numPlayers_;
  KCORE::Property<int> gameMode_;
  EventSettings* eventSettings_;
  const Game* game_ = nullptr;
};

using ServerRuleRelationsBase = KENGINE::ComponentLoadRuleRelationsBase<GameComponentLoadRuleParam>;

class ServerLoadRuleRelations : public ServerRuleRelationsBase {
 public:
  castor::relation RuleConditions(castor::lref<Handle> rule, castor::lref<GameComponentLoadRuleParam> param) override;
  castor::relation RuleRelations(castor::lref<Handle> head, castor::lref<HandleList> rules,
                                 castor::lref<RelationType> type) override;
};

class ServerPlayerLoadRuleRelations : public ServerRuleRelationsBase {
 public:
  castor::relation RuleConditions(castor::lref<Handle> rule, castor::lref<GameComponentLoadRuleParam> param) override;
  castor::relation RuleRelations(castor::lref<Handle> head, castor::lref<HandleList> rules,
                                 castor::lref<RelationType> type) override;
};
