#pragma once
// Trigger actions that reach into the race: end the race, kill or reset the
// car that set the trigger off, and the shockwave that throws the cars around
// an object away from it. They run on the client; kill, reset and the
// shockwave's frag report only ask the server through the race components'
// remote calls, and the server checks each request.

#include <cstdint>
#include <vector>

#include "kcore/math/Vector.h"
#include "kengine/component/GameComponent.h"
#include "kvisual/trigger/TriggerAction.h"

namespace KENGINE {
class GameClientServerBase;
}
namespace KC {
class Body;
}
namespace KVISUAL {
class TriggerManager;
}

namespace KGAME {

class Car;
class GameRules;
class PlayerRaceStatus;

// What takes a car's shockwave frag reports ("<car>.FragTracker" on the client).
class ShockwaveFragSink {
 public:
  virtual ~ShockwaveFragSink() = default;
  virtual void ReportShockwaveFrag(int attackerId, int victimId, int count) = 0;
};

// Actions made with the game they act in. A level loads its trigger tables
// with the track, before the race's trigger components start: an action made
// then knows no game and acts in the live race's game (GetRaceActionGame),
// looked up at every use so that a game that went is never reached.
class RaceTriggerAction : public KVISUAL::TriggerAction {
 public:
  explicit RaceTriggerAction(KENGINE::GameClientServerBase* owner) : owner_(owner) {}
  KENGINE::GameClientServerBase* GetOwner() const { return owner_; }
  // The game made with, else the live race's game; null without either.
  KENGINE::GameClientServerBase* GetGame() const;

 protected:
  KENGINE::GameClientServerBase* owner_;
};

// Finishes the race through the client game rules ("Client.GameRules"),
// found at Load, or at every Execute when made without a game.
class EndRaceAction final : public RaceTriggerAction {
 public:
  using RaceTriggerAction::RaceTriggerAction;
  void Load() override;
  void Execute(const KENGINE::FrameRecord& frame, KVISUAL::EffectContext* context) override;
  const char* GetTypeName() const override { return "EndRaceAction"; }

 private:
  GameRules* rules_ = nullptr;
};

// The race status of the car whose body took part in the event: the
// context's object when it is a car's, else its other object; null without.
PlayerRaceStatus* FindEventCarRaceStatus(KENGINE::GameClientServerBase* owner, const KVISUAL::EffectContext* context);

// Asks the server to wreck the car that set the trigger off.
class KillPlayerAction final : public RaceTriggerAction {
 public:
  using RaceTriggerAction::RaceTriggerAction;
  void Execute(const KENGINE::FrameRecord& frame, KVISUAL::EffectContext* context) override;
  const char* GetTypeName() const override { return "KillPlayerAction"; }
};

// Touches the trigger reset of the car that set the trigger off.
class ResetPlayerAction final : public RaceTriggerAction {
 public:
  using RaceTriggerAction::RaceTriggerAction;
  void Execute(const KENGINE::FrameRecord& frame, KVISUAL::EffectContext* context) override;
  const char* GetTypeName() const override { return "ResetPlayerAction"; }
};

// Kicks the cars within "Radius" of the context's dynamic object away from
// it, with a random spin, up to "MaxKills" cars (checked after each car in
// range). The nearest car set it off: it is spared and credited with the
// hits. Boosting cars, and cars without a boost component, are spared too.
// Settings are read at every Execute; the cars are those present at Load,
// or at each Execute when made without a game.
class ShockwaveAction final : public RaceTriggerAction {
 public:
  using RaceTriggerAction::RaceTriggerAction;
  void Load() override;
  void Execute(const KENGINE::FrameRecord& frame, KVISUAL::EffectContext* context) override;
  const char* GetTypeName() const override { return "ShockwaveAction"; }

  // The shockwave at a centre; the tests call it without a scene object.
  void Blast(const KCORE::Vector3& centre);
  const std::vector<Car*>& GetCars() const { return cars_; }

 private:
  bool IsBoostInactive(const Car& car) const;

  std::vector<Car*> cars_;
  float radius_ = 0.0f;
  float velocityAddMinimum_ = 0.0f;
  float velocityAddMaximum_ = 0.0f;
  float angularVelocityAddMinimum_ = 0.0f;
  float angularVelocityAddMaximum_ = 0.0f;
  int32_t maxKills_ = 0;
};

// Registers the four classes with the manager. The manager serves the
// process, so the actions are made with the game of the live
// RaceTriggerActions component (none without one), not a game of the past.
void RegisterRaceActionClasses(KVISUAL::TriggerManager& triggers);
KENGINE::GameClientServerBase* GetRaceActionGame();

// "Trigger.RaceActions": registers the race's action classes with the
// current trigger manager at Init and makes its game the one they act in.
class RaceTriggerActions : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "RaceTriggerActions";
  using ClientComponent::ClientComponent;
  ~RaceTriggerActions() override;
  void Init() override;

 private:
  // The game it published; the owner is already gone when it is destroyed.
  KENGINE::GameClientServerBase* published_ = nullptr;
};

}  // namespace KGAME
