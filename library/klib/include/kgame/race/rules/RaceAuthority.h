#pragma once
// What the server's race rules ask of the components around them: the game
// rules (is the race running, close it) and, per car, the health, reset,
// respawn and race-status components. The rules reach them only through
// these views, made over whatever the load published.

#include "kcore/property/PropertyPath.h"
#include "kgame/race/state/RaceNames.h"

namespace KENGINE {
class GameClientServerBase;
}

namespace KGAME {

// Race status of a car, as its status component keeps it.
constexpr int kRaceStatusNone = RaceStatusValue::NotSet;
constexpr int kRaceStatusRacing = RaceStatusValue::Racing;
constexpr int kRaceStatusContactTimeOut = RaceStatusValue::ContactTimeOut;
constexpr int kRaceStatusOut = RaceStatusValue::Out;
constexpr int kRaceStatusKilled = RaceStatusValue::KillRequested;
constexpr int kRaceStatusDisconnected = RaceStatusValue::Disconnected;

class RaceGameView {
 public:
  virtual ~RaceGameView() = default;
  virtual bool IsRaceStarted() const = 0;
  virtual bool IsRaceFinished() const = 0;
  // Closes the race: the results go out.
  virtual void FinishRace() = 0;
};

class RaceCarAuthority {
 public:
  virtual ~RaceCarAuthority() = default;
  virtual bool IsResetRequested() const = 0;
  virtual bool IsResetFree() const = 0;
  virtual void PerformReset(int carId) = 0;
  // True when a respawn is granted; a refusal fires the car's out of
  // respawns event first.
  virtual bool TryRespawn(int carId) = 0;
  // Whether TryRespawn would grant one now (nothing changes, nothing fires).
  virtual bool HasRespawnLeft() const = 0;
  virtual void CancelReset() = 0;
  // A paid reset (one that costs a respawn).
  virtual void RequestPaidReset() = 0;
  virtual int GetStatus() const = 0;
  virtual void SetStatus(int status) = 0;
  virtual void RestartContactTimer() = 0;
  // Wrecks the car through its server health, as its last hitpoints would;
  // false for a car that cannot be wrecked (no health component).
  virtual bool Wreck() { return false; }
  virtual bool IsWrecked() const { return false; }
};

// Views over the owner's game rules ("GameRules" under its base path) and
// over a car's components (under the car's full path). The caller owns
// them. Both exist whatever the load holds: what is missing reads as idle
// (race not started, status 0; a paid reset asked for is refused, as for a
// car with no respawns left).
RaceGameView* MakeRaceGameView(KENGINE::GameClientServerBase* owner);
RaceCarAuthority* MakeRaceCarAuthority(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& carPath);

}  // namespace KGAME

#include "kcore/container/Array.h"

namespace KGAME {

// One car table under the owner's "Cars": its full path, its "CarId" and
// whether a human drives it.
struct RaceCarEntry {
  KCORE::PropertyPath path;
  int carId = -1;
  bool human = false;
};

// The car tables in table order. A table whose "CarId" is missing, outside
// 0..count-1 or taken by an earlier table is left out with a message, so
// that every id the rules index with is a valid slot.
KCORE::Array<RaceCarEntry> CollectRaceCars(KENGINE::GameClientServerBase* owner, const char* who);

}  // namespace KGAME
