/*
 * Watches whether a car heads against the raceline and fires an event once that has lasted too
 * long. Each Update takes a sample from the source, falls back on the last known sector direction
 * if there is none now, and adds the tick to a timer or clears it. A race end stops the tracking
 * until the next Reset.
 */
#include "kgame/race/markers/WrongWayTracker.h"

#include "kcore/property/PropertyPool.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/race/markers/MarkerViews.h"

namespace KGAME {

using KCORE::PropertyPath;

bool AirControl::enabled = false;
bool TwoWheelsHelper::enabled = false;

PlayerWrongWayTracker::PlayerWrongWayTracker(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                                             const PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  goingWrongWay_.Bind(GetFullPath() + PropertyPath("GoingWrongWay"), false, 0u);
  respawnTimer_.Bind(GetFullPath() + PropertyPath("RespawnTimer"), int{}, 0u);
}

PlayerWrongWayTracker::~PlayerWrongWayTracker() { delete ownSource_; }

void PlayerWrongWayTracker::Init() {
  ClientComponent::Init();
  SetUpdateMask(KENGINE::HookBits::Update);
  // A source set beforehand is kept; just the one made here is deleted in the destructor.
  if (!source_) {
    ownSource_ = MakeWrongWaySource(GetOwner(), GetParentPath());
    source_ = ownSource_;
  }
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const int* time = pool ? pool->GetValuePtr<int>(GetFullPath() + PropertyPath("RespawnTime")) : nullptr;
  if (time) respawnTime_ = *time;
}

void PlayerWrongWayTracker::Reset(const KENGINE::FrameRecord&) { tracking_ = true; }

void PlayerWrongWayTracker::OnCarReset(int, bool) {
  goingWrongWay_ = false;
  respawnTimer_ = 0;
}

void PlayerWrongWayTracker::OnRaceEnded(bool) {
  tracking_ = false;
  goingWrongWay_ = false;
  respawnTimer_ = 0;
}

void PlayerWrongWayTracker::Update(const KENGINE::FrameRecord& frame) {
  if (!tracking_) return;
  const WrongWaySample sample = source_ ? source_->Sample() : WrongWaySample();
  bool haveSector = sample.hasSector;
  KCORE::Vector3 direction = sample.sectorDirection;
  if (!haveSector && hasLastSector_) {
    haveSector = true;
    direction = lastSectorDirection_;
  }
  // A car that never entered a sector counts as going the wrong way.
  const bool wrongWay = !haveSector || (direction.Dot(sample.forward) < 0.0f && sample.gear != -1);
  // A negative dot product means the car points more than 90 degrees away from the sector's
  // direction. Gear -1 is exempt, but not for a car that has no sector yet.
  if (wrongWay) {
    goingWrongWay_ = true;
    respawnTimer_ = respawnTimer_.Get() + static_cast<int>(frame.gameTicks.tickStepMs);
  } else {
    goingWrongWay_ = false;
    respawnTimer_ = 0;
  }
  // Stored after the check, for later frames in which the car is outside any sector.
  if (sample.hasSector) {
    hasLastSector_ = true;
    lastSectorDirection_ = sample.sectorDirection;
  }
  // The limit must be exceeded, not just reached: with 100 ms allowed and 40 ms ticks the timer
  // runs 40, 80, 120 and fires on the third tick. Both values are cleared before Fire, so
  // listeners see them already reset.
  if (respawnTimer_.Get() > respawnTime_) {
    respawnTimer_ = 0;
    goingWrongWay_ = false;
    wrongWayEvent.Fire();
  }
}

void AirControl::Init() {
  ClientComponent::Init();
  airtime_.Bind(GetParentPath() + PropertyPath("AirtimeAmount.Airtime"), int{}, KCORE::PropertyPoolCreation::Reader);
  SetUpdateMask(KENGINE::HookBits::Update);
}

void AirControl::Update(const KENGINE::FrameRecord&) {
  if (!enabled) return;
}

void TwoWheelsHelper::Update(const KENGINE::FrameRecord&) {
  if (!enabled) return;
}

}  // namespace KGAME
