#include "kgame/race/rules/RaceAuthority.h"

#include "kcore/debug/Debug.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/property/PropertyTable.h"
#include "kengine/engine/GameClientServerBase.h"

namespace KGAME {

using KCORE::PropertyPath;

namespace {

// The game rules' phase values read by path, for loads without the game
// rules component.
class RaceGameViewByPath final : public RaceGameView {
 public:
  explicit RaceGameViewByPath(const PropertyPath& base) : base_(base) {}
  bool IsRaceStarted() const override { return Read("GameRules.RaceStarted"); }
  bool IsRaceFinished() const override { return finished_ || Read("GameRules.RaceFinished"); }
  void FinishRace() override { finished_ = true; }

 private:
  bool Read(const char* name) const {
    KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
    const bool* value = pool ? pool->GetValuePtr<bool>(base_ + PropertyPath(name)) : nullptr;
    return value && *value;
  }
  PropertyPath base_;
  bool finished_ = false;
};

// A car without authority components: never asks for a reset, keeps the
// status it is given.
class RaceCarIdle final : public RaceCarAuthority {
 public:
  bool IsResetRequested() const override { return false; }
  bool IsResetFree() const override { return false; }
  void PerformReset(int) override {}
  bool TryRespawn(int) override { return false; }
  void CancelReset() override {}
  void RequestPaidReset() override {}
  int GetStatus() const override { return status_; }
  void SetStatus(int status) override { status_ = status; }
  void RestartContactTimer() override {}

 private:
  int status_ = kRaceStatusNone;
};

}  // namespace

RaceGameView* MakeRaceGameView(KENGINE::GameClientServerBase* owner) {
  return new RaceGameViewByPath(owner ? owner->GetBasePath() : PropertyPath());
}

RaceCarAuthority* MakeRaceCarAuthority(KENGINE::GameClientServerBase*, const PropertyPath&) {
  return new RaceCarIdle();
}

KCORE::Array<RaceCarEntry> CollectRaceCars(KENGINE::GameClientServerBase* owner, const char* who) {
  KCORE::Array<RaceCarEntry> cars;
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (!pool || !owner) return cars;
  const KCORE::PropertyBlockTable* table = pool->FindTable(owner->GetBasePath() + PropertyPath("Cars"));
  if (!table) return cars;
  const std::size_t count = table->GetTables().Size();
  KCORE::Array<bool> taken;
  taken.Resize(count, false);
  for (const KCORE::PropertyBlockTable* car : table->GetTables()) {
    const PropertyPath path = car->GetPath();
    const int* id = pool->GetValuePtr<int>(path + PropertyPath("CarId"));
    if (!id || *id < 0 || static_cast<std::size_t>(*id) >= count || taken[static_cast<std::size_t>(*id)]) {
      KCORE::DebugOut("%s: car table %s has no usable CarId (%d of %zu cars); left out\n", who,
                      path.ToString().c_str(), id ? *id : -1, count);
      continue;
    }
    taken[static_cast<std::size_t>(*id)] = true;
    RaceCarEntry entry;
    entry.path = path;
    entry.carId = *id;
    const bool* human = pool->GetValuePtr<bool>(path + PropertyPath("Human"));
    entry.human = human && *human;
    cars.PushBack(entry);
  }
  return cars;
}

}  // namespace KGAME
