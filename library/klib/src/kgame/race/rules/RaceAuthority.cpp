/*
 * Gives the race rules a uniform view of the game phase and of the cars, whichever components are
 * loaded. MakeRaceGameView chooses between the game rules component and plain property reads, and
 * MakeRaceCarAuthority joins a car's status, reset, respawn and health behind one interface.
 * CollectRaceCars lists the cars with checked ids that the rules use as array indices. Objects
 * from the two Make functions belong to the caller.
 */
#include "kgame/race/rules/RaceAuthority.h"

#include "kcore/debug/Debug.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/property/PropertyTable.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/race/state/RaceStatus.h"
#include "kgame/race/state/ServerGameRules.h"
#include "kgame/reset/ServerCarLife.h"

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
  // The finish is remembered in this view alone; nothing is written to the pool, so other readers
  // of RaceFinished do not see it.
  void FinishRace() override { finished_ = true; }

 private:
  // A missing pool or value reads as false, so a race counts as not started until the value
  // exists.
  bool Read(const char* name) const {
    KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
    const bool* value = pool ? pool->GetValuePtr<bool>(base_ + PropertyPath(name)) : nullptr;
    return value && *value;
  }
  PropertyPath base_;
  bool finished_ = false;
};

class RaceGameViewOfRules final : public RaceGameView {
 public:
  // The rules are borrowed and used without a null test, so they must be present and outlive the
  // view.
  explicit RaceGameViewOfRules(ServerGameRules* rules) : rules_(rules) {}
  bool IsRaceStarted() const override { return rules_->IsRaceStarted(); }
  bool IsRaceFinished() const override { return rules_->IsRaceFinished(); }
  void FinishRace() override { rules_->FinishRace(); }

 private:
  ServerGameRules* rules_;
};

// A car's race status from its status component (a status of its own
// without one); its reset and respawn from the server's reset and respawn
// components under the car ("CarReset", "CarRespawn"), looked up on each
// call because the car's components may load after the rules and go before
// them. Without a reset component a paid reset is asked for here and
// refused: the car has no respawns. Without a respawn component a paid
// reset costs nothing, as when the reset is served on its own.
class RaceCarOfComponents final : public RaceCarAuthority {
 public:
  // The status component is fixed at construction, unlike the others, so it has to exist by then
  // and stay alive as long as this object.
  RaceCarOfComponents(KENGINE::GameClientServerBase* owner, const PropertyPath& carPath,
                      ServerPlayerRaceStatus* status)
      : owner_(owner),
        resetPath_(carPath + PropertyPath("CarReset")),
        healthPath_(carPath + PropertyPath("CarHealth")),
        respawnPath_(carPath + PropertyPath("CarRespawn")),
        status_(status) {}
  bool IsResetRequested() const override {
    if (ServerCarReset* reset = Reset()) return reset->IsResetRequested();
    // The own flag matters only without a reset component; with one, the component's answer is
    // used.
    return requested_;
  }
  bool IsResetFree() const override {
    ServerCarReset* reset = Reset();
    // Without a reset component no reset is free, so the derby's respawn step takes the paid
    // branch and finds no respawn there.
    return reset && reset->IsFreeReset();
  }
  void PerformReset(int carId) override {
    requested_ = false;
    if (ServerCarReset* reset = Reset()) reset->PerformReset(carId);
  }
  bool TryRespawn(int carId) override {
    if (!Reset()) return false;
    ServerCarRespawn* respawn = Respawn();
    return !respawn || respawn->TryRespawn(carId);
  }
  // Answers by the same conditions on the components as TryRespawn but without attempting a
  // respawn, so the rules can record a drop-out before the refusal.
  bool HasRespawnLeft() const override {
    if (!Reset()) return false;
    const ServerCarRespawn* respawn = Respawn();
    return !respawn || respawn->IsUnlimited() || respawn->GetRespawnsLeft() >= 1;
  }
  void CancelReset() override {
    // Cleared even when a component handles the cancel, so an old request cannot resurface if the
    // component goes away later.
    requested_ = false;
    if (ServerCarReset* reset = Reset()) reset->OnCancelReset();
  }
  void RequestPaidReset() override {
    if (ServerCarReset* reset = Reset())
      reset->OnRequestReset(false);
    else
      requested_ = true;
  }
  int GetStatus() const override { return status_ ? status_->GetStatus() : ownStatus_; }
  void SetStatus(int status) override {
    if (status_)
      status_->SetStatus(status);
    else
      ownStatus_ = status;
  }
  void RestartContactTimer() override {
    // The contact timer belongs to the status component; a car using ownStatus_ has none to
    // restart.
    if (status_) status_->RestartContactTimer();
  }
  // False means that the car has no health component to wreck, and the derby rules then request a
  // paid reset straight away.
  bool Wreck() override {
    ServerCarHealth* health = Health();
    if (!health) return false;
    health->Wreck(health->GetCarId(), 0);
    return true;
  }
  bool IsWrecked() const override {
    const ServerCarHealth* health = Health();
    return health && health->IsWrecked();
  }

 private:
  // A component of another type under the path counts as missing, because the cast then gives
  // null.
  ServerCarHealth* Health() const {
    return owner_ ? dynamic_cast<ServerCarHealth*>(owner_->GetComponent(healthPath_)) : nullptr;
  }
  ServerCarReset* Reset() const {
    return owner_ ? dynamic_cast<ServerCarReset*>(owner_->GetComponent(resetPath_)) : nullptr;
  }
  ServerCarRespawn* Respawn() const {
    return owner_ ? dynamic_cast<ServerCarRespawn*>(owner_->GetComponent(respawnPath_)) : nullptr;
  }

  KENGINE::GameClientServerBase* owner_;
  PropertyPath resetPath_;
  PropertyPath healthPath_;
  PropertyPath respawnPath_;
  ServerPlayerRaceStatus* status_;
  int ownStatus_ = kRaceStatusNone;
  bool requested_ = false;
};

}  // namespace

// Does not return null: without an owner or a game rules component the view reads by path, with an
// empty base if there is no owner.
RaceGameView* MakeRaceGameView(KENGINE::GameClientServerBase* owner) {
  if (owner)
    if (auto* rules = dynamic_cast<ServerGameRules*>(owner->GetComponent(PropertyPath("GameRules"))))
      return new RaceGameViewOfRules(rules);
  return new RaceGameViewByPath(owner ? owner->GetBasePath() : PropertyPath());
}

RaceCarAuthority* MakeRaceCarAuthority(KENGINE::GameClientServerBase* owner, const PropertyPath& carPath) {
  ServerPlayerRaceStatus* status =
      owner ? dynamic_cast<ServerPlayerRaceStatus*>(owner->GetComponent(carPath + PropertyPath("RaceStatus")))
            : nullptr;
  return new RaceCarOfComponents(owner, carPath, status);
}

// Returned ids are unique and lie between 0 and the number of car tables less one. With three
// tables holding 0, 3 and 0, only the first is kept: 3 is out of range and the second 0 is taken.
// The argument who merely labels the log line.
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
    // The null and negative tests must come first, since the later ones read the id and use it as
    // an unsigned index into taken.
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
    // A car without a Human value counts as not human.
    entry.human = human && *human;
    cars.PushBack(entry);
  }
  return cars;
}

}  // namespace KGAME
