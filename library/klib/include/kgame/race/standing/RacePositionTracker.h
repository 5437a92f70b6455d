#pragma once
// A car's place in a race. The client tracker follows its car along the
// track's split points, counts and times its laps and computes its race
// distance; the lap count and distance travel to the server tracker, whose
// place, finished and eliminated flags the server's race rules write. The
// client's race rules mirror the server's order and relay completed laps.

#include <cstdint>

#include "kcore/container/Array.h"
#include "kcore/math/Vector.h"
#include "kcore/property/Property.h"
#include "kcore/property/PropertyArray.h"
#include "kcore/property/PropertyFunction.h"
#include "kengine/component/Event.h"
#include "kengine/component/GameComponent.h"
#include "kgame/race/standing/RaceStanding.h"

namespace KGAME {

// What the client tracker reads of the course: the split points in order
// (0 is the start line) and the lap length.
class RaceCourse {
 public:
  virtual ~RaceCourse() = default;
  virtual int GetSplitPointCount() const = 0;
  virtual SplitPoint GetSplitPoint(int index) const = 0;
  virtual float GetLapLength() const = 0;
};

// What it reads of its car.
class RaceCarView {
 public:
  virtual ~RaceCarView() = default;
  virtual KCORE::Vector3 GetPosition() const = 0;
  virtual KCORE::Vector3 GetVelocity() const = 0;
  // The car's distance along the track (its sector status).
  virtual float GetTrackDistance() const = 0;
  virtual int GetCarId() const = 0;
};

class RaceRules;

class ServerRacePositionTracker : public KENGINE::ServerComponent {
 public:
  static constexpr const char* kClassName = "ServerRacePositionTracker";

  ServerRacePositionTracker(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                            const KCORE::PropertyPath& name);
  ~ServerRacePositionTracker() override;

  void Init() override;
  void Reset(const KENGINE::FrameRecord& frame) override;

  // Writes the place and tells the client of a change, with the car's
  // distance to the leader.
  void SetPosition(int place);
  int GetPosition() const { return position_.GetOr(0); }
  bool IsFinished() const { return finished_.GetOr(false); }
  void SetFinished(bool finished) { finished_.Set(finished); }
  bool IsEliminated() const { return eliminated_.GetOr(false); }
  void SetEliminated(bool eliminated) { eliminated_.Set(eliminated); }
  int GetCarId() const { return carId_; }

  // The client's lap count and race distance as the rules may trust them,
  // taken once per server tick: a count that never falls and rises by at
  // most one a tick, a finite distance inside the race distance band.
  void AcceptReportedValues();
  int GetLap() const { return acceptedLap_; }
  float GetRaceDistance() const { return acceptedDistance_; }

  // "LapCompleted"(laps remaining, lap time ms, car id) from the car's own
  // client; calls naming another car or out of range are refused.
  void OnLapCompleted(int lapsRemaining, int lapTimeMs, int carId);
  std::size_t GetRefusedCallCount() const { return refusedCalls_; }

  // (laps remaining, lap time in ms, car id).
  KENGINE::Event lapCompletedEvent;

 private:
  Local<int> position_;
  Local<bool> finished_;
  Local<bool> eliminated_;
  KCORE::Property<float> distanceToFirst_;
  KCORE::PropertyFunctionHandle positionChanged_;
  KCORE::PropertyFunctionHandle lapCompleted_;
  Remote<unsigned char> currentLap_;
  Remote<float> racePosition_;
  int carId_ = -1;
  int acceptedLap_ = 0;
  float acceptedDistance_ = 0.0f;
  std::size_t refusedCalls_ = 0;
};

class RacePositionTracker : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "RacePositionTracker";
  static constexpr int kInfiniteLaps = 65535;
  // Distance a skipped split point stands for.
  static constexpr float kSkippedSplitPointLength = 264.0f;

  RacePositionTracker(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                      const KCORE::PropertyPath& name);
  ~RacePositionTracker() override;

  void Init() override;
  void Reset(const KENGINE::FrameRecord& frame) override;
  void Update(const KENGINE::FrameRecord& frame) override;

  // Starts the lap and race clocks (the race's "go"). They stop when the
  // car drives its last lap, so "CurrentRaceTime" then holds its finish time.
  void StartTiming();
  // The car has passed the current split point (also called by placers
  // that move the car past it).
  void PassSplitPoint();
  // The server's change of place; the next update fires the event.
  void OnPositionChanged(int oldPlace, int newPlace, float distanceToLeader);
  // Linked from the car's reset event; nothing to do.
  void OnCarReset(int carId, bool respawn);
  // The names the load rules' links use.
  void OnRaceGo() { StartTiming(); }
  void OnResetDone(int, bool) {}

  // Where the tracker reads the course and the car; found in Init (the
  // track and the car at the parent path) unless set before.
  void SetCourse(const RaceCourse* course) { course_ = course; }
  void SetCar(const RaceCarView* car) { car_ = car; }
  // The client race rules told of every lap; found in Init unless set.
  void SetRaceRules(RaceRules* rules) { raceRules_ = rules; }

  int GetCurrentLap() const { return currentLap_.GetOr(0); }
  float GetRacePosition() const { return racePosition_.GetOr(0.0f); }
  float GetTrackPosition() const { return trackPosition_.GetOr(0.0f); }
  int GetCurrentSplitPoint() const { return splitPoint_; }
  uint32_t GetCurrentLapTime() const { return lapTime_.GetOr(0u); }
  uint32_t GetCurrentRaceTime() const { return raceTime_.GetOr(0u); }
  const KCORE::Array<int>& GetLapTimes() const { return lapTimesList_; }
  int GetLapsRemaining() const { return lapsRemaining_; }
  // The car has crossed the line on its last lap (its own finish).
  bool HasFinished() const { return ownFinish_; }
  int GetLaps() const { return laps_; }
  int GetDistanceToFinish() const { return distanceToFinish_.GetOr(0); }
  int GetStartDistanceToFinish() const { return startDistanceToFinish_.GetOr(0); }
  bool IsTiming() const { return timing_; }
  bool IsInfiniteLaps() const { return infiniteLaps_; }

  // (old place, new place, time gap to the leader in seconds).
  KENGINE::Event positionChangedEvent;
  // The car has driven its last lap.
  KENGINE::Event finishedEvent;
  // (int, int, float): the HUD's progress input. The HUD reads the race's
  // progress through its adapters, so nothing fires it yet.
  KENGINE::Event progressUpdated;

 private:
  void ReadSettings();
  void ResetState();
  void CompleteLap();
  float SideOfCurrent() const;
  bool IsRaceRunning();
  int CarId() const;

  // Values sent to the server.
  KCORE::Property<unsigned char> currentLap_;
  KCORE::Property<float> racePosition_;
  KCORE::Property<unsigned char> currentSplitPoint_;
  KCORE::Property<float> trackPosition_;
  KCORE::Property<unsigned int> lapTime_;
  KCORE::Property<unsigned int> raceTime_;
  // Client-side values.
  KCORE::PropertyArray<int> lapTimes_;
  KCORE::Property<int> lapsRemainingValue_;
  KCORE::Property<int> distanceToFinish_;
  KCORE::Property<int> startDistanceToFinish_;
  Remote<bool> finished_;
  Remote<bool> raceFinished_;
  Remote<bool> raceStarted_;
  KCORE::PropertyFunctionHandle positionChanged_;
  RpcCall lapCompleted_;

  const RaceCourse* course_ = nullptr;
  const RaceCarView* car_ = nullptr;
  RaceRules* raceRules_ = nullptr;
  // Views made in Init over the car and track found by path.
  RaceCourse* ownCourse_ = nullptr;
  RaceCarView* ownCar_ = nullptr;

  KCORE::Array<int> lapTimesList_;
  int skippedSplitPoints_ = 0;
  bool infiniteLaps_ = false;
  int laps_ = 0;
  int lapsRemaining_ = 0;
  int splitPoint_ = 0;
  bool sidePositive_ = false;
  bool timing_ = false;
  bool startPending_ = true;
  bool startLineLatched_ = false;
  bool lapJustCompleted_ = false;
  // The car has driven its last lap: later passes of the finish line
  // count no lap, only carry the race distance on.
  bool ownFinish_ = false;
  int lapsAfterFinish_ = 0;
  bool startDistancePending_ = true;
  bool positionChangePending_ = false;
  int pendingOld_ = 0;
  int pendingNew_ = 0;
  float pendingDistance_ = 0.0f;
  float skippedDistance_ = 0.0f;
};

// The client's side of the race rules: the mirror of the server's order and
// the event each completed lap fires.
class RaceRules : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "RaceRules";

  RaceRules(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
            const KCORE::PropertyPath& name);

  // (car id, -1).
  void OnLapCompleted(int carId) { lapCompletedEvent.Fire(carId, -1); }
  // The server's order, leader first.
  KCORE::Array<int> GetSortedPlayerList() const;

  KENGINE::Event lapCompletedEvent;

 private:
  RemoteArray<int> sortedPlayerList_;
};

}  // namespace KGAME
