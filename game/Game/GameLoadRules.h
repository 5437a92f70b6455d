#pragma once
// The client's game rules, player rules and HUD rules: what they share (the
// parameter and the values its conditions compare) and the rule classes the
// game and player relation sets create. Each rule class is named after its
// condition; the components they add grow with the game's component classes.

#include <cstdint>

#include "EventSettings.h"
#include "GameLinks.h"
#include "kengine/loadrule/ComponentLoadRule.h"

namespace KENGINE {
class GameEngine;
}

// The parameter of the game, player and server rule sets.
struct GameComponentLoadRuleParam {
  EventSettings* eventSettings = nullptr;  // never null when conditions are tested
  PlayerEventSettings* player = nullptr;   // the player of a player set; null in a game set
  KENGINE::GameEngine* engine = nullptr;
};

enum class GameMode : int { None = 0, Racing = 1, CarTuning = 2, Editor = 3, Derby = 4, TeamDerby = 5, Demo = 6 };
enum class AIGameMode : int { None = 0, CrashRacingV2 = 1, DerbyV2 = 2 };
// Value 0 matches an event whose network flag is set, every other value one
// whose flag is clear.
enum class NetworkMode : int { Network = 0, Local = 1 };
// The same for the event's test-run flag.
enum class TestRunMode : int { TestRun = 0, Normal = 1 };

// The name of a game mode ("None", "Racing", "Car Tuning", "Editor", "Derby",
// "Team Derby", "Demo"); null outside 0 to 6.
const char* GetGameModeName(int mode);

// Each comparison reads the one value of the event (or player) it names.
bool operator==(const GameComponentLoadRuleParam& p, GameMode mode);
bool operator==(const GameComponentLoadRuleParam& p, AIGameMode mode);
bool operator==(const GameComponentLoadRuleParam& p, NetworkMode mode);
bool operator==(const GameComponentLoadRuleParam& p, TestRunMode mode);
bool operator==(const GameComponentLoadRuleParam& p, PlayerEventSettings::PlayerType type);
// The run mode is compared as a number.
bool RunModeIs(const GameComponentLoadRuleParam& p, int runMode);

// A relation row's test: the parameter compared with one constant.
template <auto Value>
bool ParamIs(const GameComponentLoadRuleParam& p) {
  return p == Value;
}
template <auto Value>
bool ParamIsNot(const GameComponentLoadRuleParam& p) {
  return !(p == Value);
}

// The word the property pools' mode follows: 1 in a game, 0 in the menus.
extern uint32_t gGlobalPoolMode;

class GameLoadRule : public KENGINE::ComponentLoadRule<GameComponentLoadRuleParam> {
 protected:
  // Adds an entry of class T under the name, registering T's creator on the
  // loader's factory first: for built classes that do not name themselves.
  template <class T>
  void AddAs(const char* relative, const char* className) {
    KENGINE::ComponentAdder* adder = Adder();
    if (!adder) return;
    if (!adder->GetFactory()->Find(className)) adder->GetFactory()->template Register<T>(className);
    adder->AddByName(Under(relative), className);
  }
  // Link rows with the paths as written: state paths as the state machine
  // knows them, component paths relative to the owner unless joined here.
  GameLinkRows LinkRowAt(const char* sourceClass, const char* event, const KCORE::PropertyPath& source) const {
    return GameLinkRows(Adder() ? Adder()->GetLoader() : nullptr, false, sourceClass, event, source);
  }
  GameLinkRows UnlinkRowAt(const char* sourceClass, const char* event, const KCORE::PropertyPath& source) const {
    return GameLinkRows(Adder() ? Adder()->GetLoader() : nullptr, true, sourceClass, event, source);
  }
};

// Writes under the player's own path: the root joined with its "CarPath".
class PlayerLoadRule : public GameLoadRule {
 public:
  KCORE::PropertyPath GetBasePath(const KCORE::PropertyPath& root,
                                  const GameComponentLoadRuleParam* param) const override;
};

class HUDLoadRule : public PlayerLoadRule {};

// A rule class: its name, its base and, where it has them, its bodies.
#define DERBY_LOAD_RULE_CLASS(Name, Base)                       \
  class Name : public Base {                                    \
   public:                                                      \
    static constexpr const char* kClassName = #Name;            \
    const char* GetName() const override { return kClassName; } \
  };
#define DERBY_LOAD_RULE_CLASS_ADDING(Name, Base)                            \
  class Name : public Base {                                                \
   public:                                                                  \
    static constexpr const char* kClassName = #Name;                        \
    const char* GetName() const override { return kClassName; }             \
    void AddComponents(const GameComponentLoadRuleParam* param) override;   \
  };
// The same with a removing pass (run just before the rule's adding pass).
#define DERBY_LOAD_RULE_CLASS_BOTH(Name, Base)                              \
  class Name : public Base {                                                \
   public:                                                                  \
    static constexpr const char* kClassName = #Name;                        \
    const char* GetName() const override { return kClassName; }             \
    void AddComponents(const GameComponentLoadRuleParam* param) override;   \
    void LinkComponents(const GameComponentLoadRuleParam* param) override;  \
  };
// A rule with a removing pass only.
#define DERBY_LOAD_RULE_CLASS_REMOVING(Name, Base)                          \
  class Name : public Base {                                                \
   public:                                                                  \
    static constexpr const char* kClassName = #Name;                        \
    const char* GetName() const override { return kClassName; }             \
    void LinkComponents(const GameComponentLoadRuleParam* param) override;  \
  };

using GameRuleBase = KENGINE::ComponentLoadRule<GameComponentLoadRuleParam>;

// The game rules.
DERBY_LOAD_RULE_CLASS_ADDING(IngameCommonRule, GameLoadRule)
DERBY_LOAD_RULE_CLASS_ADDING(CommonRacingRule, GameLoadRule)
DERBY_LOAD_RULE_CLASS_ADDING(RacingRule, GameLoadRule)
DERBY_LOAD_RULE_CLASS_ADDING(DerbyRule, GameLoadRule)
DERBY_LOAD_RULE_CLASS_ADDING(DemoRule, GameLoadRule)
DERBY_LOAD_RULE_CLASS_BOTH(EditorModeRule, GameLoadRule)
DERBY_LOAD_RULE_CLASS_REMOVING(CarTuningRule, GameLoadRule)
DERBY_LOAD_RULE_CLASS(NoneRule, GameRuleBase)
DERBY_LOAD_RULE_CLASS_ADDING(TestRule, GameLoadRule)
DERBY_LOAD_RULE_CLASS(AICommonRule, GameLoadRule)
DERBY_LOAD_RULE_CLASS_ADDING(AICrashRacingV2Rule, GameLoadRule)
DERBY_LOAD_RULE_CLASS(AIDerbyV2Rule, GameLoadRule)
DERBY_LOAD_RULE_CLASS(AINoneRule, GameLoadRule)
DERBY_LOAD_RULE_CLASS_BOTH(NetRule, GameLoadRule)
DERBY_LOAD_RULE_CLASS_ADDING(RunModeNormalRule, GameLoadRule)
DERBY_LOAD_RULE_CLASS_BOTH(NoTrackIntroRule, GameLoadRule)
DERBY_LOAD_RULE_CLASS_BOTH(TrackIntroRule, GameLoadRule)

// The player rules; three of them are HUD rules. Each writes under the
// player's car path (PlayerCarPath, never a pattern or an empty part), and a
// rule with a removing pass takes out what earlier rules of its set wrote.
// A bad "CarPath" gives "Cars.Car%i" and, when asked, a message.
KCORE::PropertyPath PlayerCarPath(const PlayerEventSettings& player, bool report = true);

#define DERBY_PLAYER_RULE_CLASS(Name, Base, RemovingPass)                                                  \
  class Name : public Base {                                                                              \
   public:                                                                                                \
    static constexpr const char* kClassName = #Name;                                                      \
    const char* GetName() const override { return kClassName; }                                           \
    KCORE::PropertyPath GetBasePath(const KCORE::PropertyPath& root,                                      \
                                    const GameComponentLoadRuleParam* param) const override {             \
      return param && param->player ? root + PlayerCarPath(*param->player) : root;                       \
    }                                                                                                     \
    void AddComponents(const GameComponentLoadRuleParam* param) override;                                 \
    RemovingPass                                                                                          \
  };
#define DERBY_PLAYER_RULE_REMOVING void LinkComponents(const GameComponentLoadRuleParam* param) override;

DERBY_PLAYER_RULE_CLASS(PlayerCommonRule, PlayerLoadRule, )
DERBY_PLAYER_RULE_CLASS(PlayerCommonRacingRule, PlayerLoadRule, )
DERBY_PLAYER_RULE_CLASS(PlayerRacingRule, PlayerLoadRule, DERBY_PLAYER_RULE_REMOVING)
DERBY_PLAYER_RULE_CLASS(PlayerDerbyRule, PlayerLoadRule, DERBY_PLAYER_RULE_REMOVING)
DERBY_PLAYER_RULE_CLASS(PlayerDemoRule, PlayerLoadRule, DERBY_PLAYER_RULE_REMOVING)
DERBY_PLAYER_RULE_CLASS(PlayerEditorModeRule, PlayerLoadRule, DERBY_PLAYER_RULE_REMOVING)
DERBY_PLAYER_RULE_CLASS(PlayerCarTuningRule, PlayerLoadRule, DERBY_PLAYER_RULE_REMOVING)
DERBY_PLAYER_RULE_CLASS(PlayerNoneRule, PlayerLoadRule, )
DERBY_PLAYER_RULE_CLASS(PlayerLocalCommonRule, PlayerLoadRule, )
DERBY_PLAYER_RULE_CLASS(PlayerLocalCommonRacingRule, PlayerLoadRule, )
DERBY_PLAYER_RULE_CLASS(PlayerLocalRacingRule, PlayerLoadRule, )
DERBY_PLAYER_RULE_CLASS(PlayerLocalDerbyRule, PlayerLoadRule, )
DERBY_PLAYER_RULE_CLASS(PlayerLocalDemoRule, PlayerLoadRule, )
DERBY_PLAYER_RULE_CLASS(PlayerLocalEditorModeRule, PlayerLoadRule, )
DERBY_PLAYER_RULE_CLASS(PlayerLocalCarTuningRule, PlayerLoadRule, DERBY_PLAYER_RULE_REMOVING)
DERBY_PLAYER_RULE_CLASS(PlayerHumanRule, PlayerLoadRule, )
DERBY_PLAYER_RULE_CLASS(PlayerHumanCommonRacingRule, PlayerLoadRule, )
DERBY_PLAYER_RULE_CLASS(PlayerHumanRacingRule, HUDLoadRule, )
DERBY_PLAYER_RULE_CLASS(PlayerHumanDerbyRule, HUDLoadRule, )
DERBY_PLAYER_RULE_CLASS(PlayerHumanDemoRule, HUDLoadRule, DERBY_PLAYER_RULE_REMOVING)
DERBY_PLAYER_RULE_CLASS(PlayerHumanEditorModeRule, PlayerLoadRule, DERBY_PLAYER_RULE_REMOVING)
DERBY_PLAYER_RULE_CLASS(PlayerHumanCarTuningRule, PlayerLoadRule, DERBY_PLAYER_RULE_REMOVING)
DERBY_PLAYER_RULE_CLASS(PlayerNetRule, PlayerLoadRule, )
DERBY_PLAYER_RULE_CLASS(PlayerLocalNetRule, PlayerLoadRule, )
DERBY_PLAYER_RULE_CLASS(PlayerRemoteRule, PlayerLoadRule, )
DERBY_PLAYER_RULE_CLASS(PlayerAIRule, PlayerLoadRule, )
DERBY_PLAYER_RULE_CLASS(PlayerAICrashRacingV2Rule, PlayerLoadRule, )
DERBY_PLAYER_RULE_CLASS(PlayerAIDerbyV2Rule, PlayerLoadRule, )

#undef DERBY_PLAYER_RULE_CLASS
#undef DERBY_PLAYER_RULE_REMOVING
#undef DERBY_LOAD_RULE_CLASS
#undef DERBY_LOAD_RULE_CLASS_ADDING
#undef DERBY_LOAD_RULE_CLASS_BOTH
#undef DERBY_LOAD_RULE_CLASS_REMOVING
