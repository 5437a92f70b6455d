#pragma once
// The context every game-level state reaches: the engine, the game, the
// race description and what several states share (the garage's car names,
// the race events read so far), the lockstep the states reset and time, and
// the application timer's hold.

#include <cstdint>
#include <vector>

#include "kcore/property/PropertyPath.h"
#include "kcore/text/String.h"
#include "kengine/engine/GameEngineState.h"
#include "kgame/race/event/RaceEvent.h"

namespace KCORE {
class ApplicationTimer;
}
namespace KENGINE {
class GameEngine;
class GameComponent;
class LocalLockStepLink;
}  // namespace KENGINE

class Game;
class EventSettings;

// The lockstep protocol's calls the states make: the in-game state's reset
// on entry, the privilege choice's input delay (in engine ticks) on the way
// into a race.
class LockStepCalls {
 public:
  virtual ~LockStepCalls() = default;
  virtual void Reset() = 0;
  virtual void SetInputDelay(int ticks) = 0;
};

// The calls reaching the engine's local lockstep link, whose protocol every
// race goes through (alone or in a match).
class EngineLockStepCalls final : public LockStepCalls {
 public:
  explicit EngineLockStepCalls(KENGINE::LocalLockStepLink* link) : link_(link) {}
  void Reset() override;
  void SetInputDelay(int ticks) override;

 private:
  KENGINE::LocalLockStepLink* link_;
};

class GameContext : public KENGINE::GameEngineContext {
 public:
  GameContext(KENGINE::GameEngine* engine, Game* game, KCORE::ApplicationTimer* timer);
  ~GameContext() override;
  GameContext(const GameContext&) = delete;
  GameContext& operator=(const GameContext&) = delete;

  KENGINE::GameEngine* GetEngine() const { return engine_; }
  Game* GetGame() const { return game_; }
  KCORE::ApplicationTimer* GetTimer() const { return timer_; }
  // The application's frame clock, when it replaces the one it made.
  void SetTimer(KCORE::ApplicationTimer* timer) { timer_ = timer; }
  // The game is going: the context no longer reaches it.
  void DetachGame() { game_ = nullptr; }

  // The race description: null until the initial loading state has been
  // left. The context owns it (and hands it to the game as well).
  EventSettings* GetEventSettings() const { return eventSettings_; }
  // Creates the description from the table "EventSettings" once (a second
  // call keeps the first) and finds "Network.MatchMaking".
  EventSettings* SetupEventSettings();
  // Takes ownership (tests); replaces and deletes any earlier one.
  void AdoptEventSettings(EventSettings* settings);
  KENGINE::GameComponent* GetMatchMaking() const { return matchMaking_; }

  bool flag = false;
  // The garage's car names and the position of the chosen one.
  void SetCarNames(const std::vector<KCORE::String>& names) { carNames_ = names; }
  const std::vector<KCORE::String>& GetCarNames() const { return carNames_; }
  int chosenCar = 0;
  std::vector<KGAME::RaceEvent>& GetRaceEvents() { return raceEvents_; }

  // The lockstep the states' calls reach: the engine's link when the engine
  // has a local one, else none (the calls then reach nothing).
  LockStepCalls* GetLockStep() const { return lockStep_; }
  // Replaces it (the context owns it); null leaves none.
  void SetLockStep(LockStepCalls* calls);

  // The application timer as the race states use it. The engine starts a
  // race's ticks only from the timer's synchronised time: the
  // synchronisation state holds the timer there (an offline timer runs at
  // once; a session's waits for the host), and entering or leaving a race
  // restarts it on local time, so each race synchronises anew.
  void HoldTimer();
  void ResumeTimer() { ++timerResumes_; }
  void RestartTimer();
  int GetTimerHolds() const { return timerHolds_; }
  int GetTimerResumes() const { return timerResumes_; }
  int GetTimerRestarts() const { return timerRestarts_; }

 private:
  KENGINE::GameEngine* engine_;
  Game* game_;
  KCORE::ApplicationTimer* timer_;
  uint32_t engineTable_[61] = {};
  EventSettings* eventSettings_ = nullptr;
  KENGINE::GameComponent* matchMaking_ = nullptr;
  std::vector<KCORE::String> carNames_;
  std::vector<KGAME::RaceEvent> raceEvents_;
  LockStepCalls* lockStep_ = nullptr;
  int timerHolds_ = 0;
  int timerResumes_ = 0;
  int timerRestarts_ = 0;
};
