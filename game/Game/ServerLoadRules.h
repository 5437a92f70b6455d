#pragma once
// The server's game and player rules: the race-wide components of the
// server (race state, countdowns, scoring, the rules of each game mode, the
// crash-racing AI master) and each player's per-car components, with the
// links between them. Classes not built yet go in by name, and links that
// name them wait as rows until their classes exist.

#include "GameLoadRules.h"

// The game rules' base: what several bodies share.
class ServerGameRule : public GameLoadRule {
 protected:
  // The race score's links from the game rules, written by the common
  // racing rule and taken back by car tuning.
  void RaceScoreLinks(bool remove);
  // The start countdown's end starts the racing countdown.
  void CountdownChain();
  // Racing, derby and demo place their own race score class.
  void RemoveRaceScore();
};

// The player rules' base.
class PlayerRuleShared : public PlayerLoadRule {
 protected:
  // The text of the car's "DatabasePath" setting, as bound by the common rule.
  KCORE::String CarDatabasePath() const;
  void WriteDatabaseRefs();
  void RemoveDatabaseRefs();
  // The racing, derby, demo and editor bodies: the race score, the boost's
  // links and (racing only) the race rules' links.
  enum class Mode { Racing, Derby, Editor };
  void ModeBody(Mode mode);
  // A human out of respawns fails a local race.
  void FailRaceLink();
  // The typed links of the damage classes (frags, hit points, their table);
  // car tuning takes them out again.
  void DamageLinks(bool remove);
  void ScoreLinks(bool remove);
  void DamageRulesRepairLink(bool remove);
};

// A rule class with its name and the passes it writes.
#define SERVER_LOAD_RULE_CLASS(Name, Base, ...)                 \
  class Name : public Base {                                    \
   public:                                                      \
    static constexpr const char* kClassName = #Name;            \
    const char* GetName() const override { return kClassName; } \
    __VA_ARGS__                                                 \
  };
#define SERVER_ADDS void AddComponents(const GameComponentLoadRuleParam* param) override;
#define SERVER_REMOVES void LinkComponents(const GameComponentLoadRuleParam* param) override;

// The game rules.
SERVER_LOAD_RULE_CLASS(ServerIngameCommonRule, ServerGameRule, SERVER_ADDS)
SERVER_LOAD_RULE_CLASS(ServerCommonRacingRule, ServerGameRule, SERVER_ADDS)
SERVER_LOAD_RULE_CLASS(ServerRacingRule, ServerGameRule, SERVER_ADDS SERVER_REMOVES)
SERVER_LOAD_RULE_CLASS(ServerDerbyRule, ServerGameRule, SERVER_ADDS SERVER_REMOVES)
SERVER_LOAD_RULE_CLASS(ServerDemoRule, ServerGameRule, SERVER_ADDS SERVER_REMOVES)
SERVER_LOAD_RULE_CLASS(ServerEditorModeRule, ServerGameRule, SERVER_ADDS)
SERVER_LOAD_RULE_CLASS(ServerCarTuningRule, ServerGameRule, SERVER_REMOVES)
SERVER_LOAD_RULE_CLASS(ServerNetRule, ServerGameRule, SERVER_ADDS)
SERVER_LOAD_RULE_CLASS(ServerAICrashRacingV2Rule, ServerGameRule, SERVER_ADDS)
SERVER_LOAD_RULE_CLASS(ServerAIDerbyV2Rule, ServerGameRule)

// The player rules.
SERVER_LOAD_RULE_CLASS(ServerPlayerCommonRule, PlayerRuleShared, SERVER_ADDS)
SERVER_LOAD_RULE_CLASS(ServerPlayerCommonRacingRule, PlayerRuleShared, SERVER_ADDS)
SERVER_LOAD_RULE_CLASS(ServerPlayerRacingRule, PlayerRuleShared, SERVER_ADDS SERVER_REMOVES)
SERVER_LOAD_RULE_CLASS(ServerPlayerDerbyRule, PlayerRuleShared, SERVER_ADDS SERVER_REMOVES)
SERVER_LOAD_RULE_CLASS(ServerPlayerDemoRule, PlayerRuleShared, SERVER_ADDS SERVER_REMOVES)
SERVER_LOAD_RULE_CLASS(ServerPlayerEditorModeRule, PlayerRuleShared, SERVER_ADDS)
SERVER_LOAD_RULE_CLASS(ServerPlayerCarTuningRule, PlayerRuleShared, SERVER_ADDS SERVER_REMOVES)
SERVER_LOAD_RULE_CLASS(ServerPlayerHumanRule, PlayerRuleShared, SERVER_ADDS)
SERVER_LOAD_RULE_CLASS(ServerPlayerHumanRacingRule, PlayerRuleShared, SERVER_ADDS)
SERVER_LOAD_RULE_CLASS(ServerPlayerHumanDerbyRule, PlayerRuleShared, SERVER_ADDS)
SERVER_LOAD_RULE_CLASS(ServerPlayerHumanDemoRule, PlayerRuleShared, SERVER_ADDS)
SERVER_LOAD_RULE_CLASS(ServerPlayerHumanEditorModeRule, PlayerRuleShared, SERVER_ADDS)
SERVER_LOAD_RULE_CLASS(ServerPlayerAIRule, PlayerRuleShared)
SERVER_LOAD_RULE_CLASS(ServerPlayerNetRule, PlayerRuleShared)

#undef SERVER_LOAD_RULE_CLASS
#undef SERVER_ADDS
#undef SERVER_REMOVES
