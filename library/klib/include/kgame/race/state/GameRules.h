#pragma once
// The client's view of the race phase the server decides (ServerGameRules.h):
// mirrors of "PreRaceStarted", "RaceStarted" and "RaceFinished", events made
// from the server's remote calls, and the one place through which the
// client's game states send the local car's five phase commands. And the
// client twin of the synchronised countdown.

#include <cstdint>

#include "kcore/property/PropertyFunction.h"
#include "kcore/property/PropertyPath.h"
#include "kengine/component/Event.h"
#include "kengine/component/GameComponent.h"
#include "kgame/race/state/RaceNames.h"

namespace KGAME {

class GameRules : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "GameRules";

  // Reads "LocalCar" (the local car's path below the owner's base path) and
  // registers the car's five commands; without it no command can be sent.
  GameRules(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
            const KCORE::PropertyPath& name);
  ~GameRules() override;

  // Refreshes the three mirrors from the server every tick.
  void Init() override;
  void Update(const KENGINE::FrameRecord& frame) override;

  // Commands to the server for the local car (no local effect).
  void StartPreRace() { Send(RaceNames::StartPreRace); }
  void StartRace() { Send(RaceNames::StartRace); }
  void StopRace() { Send(RaceNames::StopRace); }
  void FinishRace() { Send(RaceNames::FinishRace); }
  void StartPostRaceCountdown() { Send(RaceNames::StartPostRaceCountdown); }
  // The names the game states' links use.
  void RequestStartPreRace() { StartPreRace(); }
  void RequestStartRace() { StartRace(); }

  // Remote calls of the server.
  void OnRpcRaceStarted();
  void OnRpcRaceFinished(bool completed);

  // The mirrors, refreshed from the server first.
  bool IsPreRaceStarted();
  bool IsRaceStarted();
  bool IsRaceFinished();
  bool HasCommands() const { return commands_[0].slot >= 0; }
  const KCORE::PropertyPath& GetLocalCar() const { return localCar_; }

  KENGINE::Event preRaceStarted;  // () never fired on the client
  KENGINE::Event raceStarted;     // ()
  KENGINE::Event raceFinished;    // (bool completed)
  KENGINE::Event postRace;        // ()

 private:
  void Send(RaceNames::Command command);
  void RefreshMirrors();
  void Empty() {}

  KCORE::PropertyPath localCar_;
  KENGINE::ClientComponent::Remote<bool> preRaceStartedMirror_;
  KENGINE::ClientComponent::Remote<bool> raceStartedMirror_;
  KENGINE::ClientComponent::Remote<bool> raceFinishedMirror_;
  RpcCall commands_[RaceNames::kCommandCount];
  KCORE::PropertyFunctionHandle rpcRaceStarted_;
  KCORE::PropertyFunctionHandle rpcRaceFinished_;
};

// The client twin of ServerCountdownStarter: counts down to the end time the
// server sent on the predicted clock, telling the menus the milliseconds left
// on every predicted tick and the listeners when the end tick is reached.
class CountdownStarter : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "CountdownStarter";

  CountdownStarter(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                   const KCORE::PropertyPath& name);
  ~CountdownStarter() override;

  void Init() override;
  void Reset(const KENGINE::FrameRecord& frame) override;
  // Once per predicted tick while a countdown runs: countdownTick(left); at
  // or past the end: countdownTick(0), then countdownFinished, once. A replay
  // of the same tick ends on the same tick.
  void UpdatePredict(const KENGINE::FrameRecord& frame) override;

  // "StartCountdown" from the server: a new end time replaces a running one.
  void OnStartCountdown(uint32_t endTime);
  uint32_t GetEndTime() const { return endTime_; }
  bool IsRunning() const { return running_; }

  KENGINE::Event countdownFinished;  // ()
  KENGINE::Event countdownTick;      // (uint32_t milliseconds left)

 private:
  bool running_ = false;
  uint32_t endTime_ = 0;
  KCORE::PropertyFunctionHandle startCountdown_;
};

}  // namespace KGAME
