#pragma once
// Per-player results trackers: when the race ends each gathers its player's
// figures into one RaceResults record and fires it. The racing tracker
// keeps the place of the race order; the derby tracker computes the place
// from the drop-out order or the scores.

#include <cstdint>

#include "kcore/container/Array.h"
#include "kcore/property/Property.h"
#include "kengine/component/Event.h"
#include "kengine/component/GameComponent.h"
#include "kgame/race/results/RaceResults.h"

namespace KGAME {

class ResultsTracker : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "ResultsTracker";

  ResultsTracker(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                 const KCORE::PropertyPath& name);

  void Init() override;
  void Reset(const KENGINE::FrameRecord& frame) override;

  // The race is over; `completed` false when it was cut short. A second
  // call before the next reset is ignored: a player's results go out once
  // per race.
  virtual void OnRaceFinished(bool completed);
  // The player's car has driven its last lap.
  virtual void OnCarFinished();
  // The name the load rules' link uses.
  void OnPlayerFinished() { OnCarFinished(); }

  const RaceResults& GetResults() const { return results_; }
  // A network race's standing as every machine's server decided it, in
  // place of what this client read when it heard the race end (each client
  // hears it at a moment of its own and times the other machines' cars as
  // it predicted them). The rank and bonus follow the place; the record is
  // not fired again.
  void SetAgreedStanding(int position, uint32_t raceTimeMs, uint32_t finishTimeMs);
  int GetAccumulatedScore() const { return accumulatedScore_; }
  uint32_t GetStoredFinishTime() const { return finishTime_; }
  int GetResultsFired() const { return resultsFired_; }
  // True once for each record fired: the network session adds a record's
  // score and win once, however often it hears the race end.
  bool TakeSessionRecord() {
    const bool pending = sessionPending_;
    sessionPending_ = false;
    return pending;
  }

  // The record, by const reference.
  KENGINE::Event raceResultsEvent;

 protected:
  // True the first time the race's end is heard after a reset.
  bool TakeRaceEnd();
  // The common part of the record.
  void FillCommon(bool completed);
  // Rank and bonus from the place, then the event.
  void RankAndFire();
  int ReadCarInt(const char* relative) const;
  KENGINE::GameClient* Client() const { return GetClient(); }

  RaceResults results_;
  KCORE::PropertyPath carPath_;  // full
  KCORE::PropertyPath eventPath_;
  KCORE::Array<int> rankPositions_;
  int carId_ = -1;

 private:
  int accumulatedScore_ = 0;
  uint32_t finishTime_ = 0;
  int resultsFired_ = 0;
  bool fired_ = false;
  bool sessionPending_ = false;
};

class RacingResultsTracker : public ResultsTracker {
 public:
  static constexpr const char* kClassName = "RacingResultsTracker";
  using ResultsTracker::ResultsTracker;
  void OnRaceFinished(bool completed) override;
};

class DerbyResultsTracker : public ResultsTracker {
 public:
  static constexpr const char* kClassName = "DerbyResultsTracker";
  using ResultsTracker::ResultsTracker;
  void Init() override;
  void OnRaceFinished(bool completed) override;

 private:
  bool lastManStanding_ = false;
};

}  // namespace KGAME
