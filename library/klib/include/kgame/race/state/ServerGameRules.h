#pragma once
// The server's authority over the race phase (loaded, pre-race, racing,
// finished, post-race) and its synchronised countdowns. Clients change the
// phase only through the commands under their car's path
// ("Cars.Car0.GameRules.StartRace"); the racing and derby rules call
// FinishRace directly. Every change is published as a server value under
// "GameRules", as an event for the other server rules and, for the start and
// the finish, as a remote call to the client mirror (GameRules.h).

#include <cstdint>
#include <memory>
#include <vector>

#include "kcore/property/Property.h"
#include "kcore/property/PropertyFunction.h"
#include "kengine/component/Event.h"
#include "kengine/component/GameComponent.h"
#include "kgame/race/state/RaceNames.h"

namespace KGAME {

class ServerGameRules : public KENGINE::ServerComponent {
 public:
  static constexpr const char* kClassName = "ServerGameRules";

  ServerGameRules(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                  const KCORE::PropertyPath& name);
  ~ServerGameRules() override;

  // Binds the five commands of every car under the owner's "Cars" table
  // (cars whose "CarId" is outside 0 .. car count - 1 or repeats another's
  // are refused with a message); clears "RaceStarted" and "RaceFinished".
  void Init() override;

  // The phase operations (commands of any car, links, direct calls).
  void StartPreRace();            // once: nothing clears "PreRaceStarted"
  void StartRace();               // ignored while racing
  void StopRace();                // clears "RaceStarted" only
  void FinishRace();              // publishes on every call
  void StartPostRaceCountdown();  // once
  // The human player ran out of respawns: the race ends, not completed.
  void OnPlayerOutOfRespawns(int carId);
  void FailRace(int carId) { OnPlayerOutOfRespawns(carId); }

  bool IsPreRaceStarted() const { return preRaceStarted_.GetOr(false); }
  bool IsRaceStarted() const { return raceStarted_.GetOr(false); }
  bool IsRaceFinished() const { return raceFinished_.GetOr(false); }
  bool IsPostRace() const { return postRace_; }
  // Cars found at Init, and those whose commands are bound.
  uint32_t GetCarCount() const { return carCount_; }
  std::size_t GetBoundCarCount() const;
  bool IsCarBound(int carId) const;

  KENGINE::Event preRaceStarted;            // ()
  KENGINE::Event raceStarted;               // ()
  KENGINE::Event raceFinished;              // (bool completed)
  KENGINE::Event postRaceCountdownStarted;  // ()

 private:
  // The commands of one car; its handlers act for the car only when the
  // sender of the call owns it.
  struct CarCommands {
    ServerGameRules* rules = nullptr;
    int carId = -1;
    KCORE::PropertyFunctionHandle commands[RaceNames::kCommandCount];
    template <RaceNames::Command C>
    void Run();
  };

  void Finish(bool completed);
  void ReleaseCars();
  void Ignore() {}
  void IgnoreBool(bool) {}

  bool postRace_ = false;
  uint32_t carCount_ = 0;
  KENGINE::ServerComponent::Local<bool> preRaceStarted_;
  KENGINE::ServerComponent::Local<bool> raceStarted_;
  KENGINE::ServerComponent::Local<bool> raceFinished_;
  KCORE::PropertyFunctionHandle rpcRaceStarted_;
  KCORE::PropertyFunctionHandle rpcRaceFinished_;
  // Indexed by car id; null where no car of that id was bound.
  std::vector<std::unique_ptr<CarCommands>> carCommands_;
};

// A synchronised countdown: on Start it computes an end time on the
// server's tick clock ("Countdown" ms after the tick it first runs on),
// sends it to its client twin ("StartCountdown") so every client ends on the
// same tick, and fires countdownFinished on the first tick at or past it.
class ServerCountdownStarter : public KENGINE::ServerComponent {
 public:
  static constexpr const char* kClassName = "ServerCountdownStarter";

  ServerCountdownStarter(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                         const KCORE::PropertyPath& name);
  ~ServerCountdownStarter() override;

  void Init() override;
  void Reset(const KENGINE::FrameRecord& frame) override;
  void Update(const KENGINE::FrameRecord& frame) override;

  // Reached through links.
  void Start();
  void StartCountdown() { Start(); }

  bool IsStarted() const { return started_; }
  bool IsSent() const { return sent_; }
  uint32_t GetEndTime() const { return endTime_; }
  // The "Countdown" setting; 0 when missing or not an int.
  int GetCountdownLength() const;

  KENGINE::Event countdownFinished;  // ()

 private:
  void Ignore(uint32_t) {}

  bool started_ = false;
  bool sent_ = false;
  uint32_t endTime_ = 0;
  KCORE::PropertyFunctionHandle startCountdown_;
  // The load rules' "Countdown", held from Init: the loader lets its
  // settings go once the load is done.
  KCORE::Property<int> countdown_;
};

}  // namespace KGAME
