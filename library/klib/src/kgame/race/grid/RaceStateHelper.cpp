/*
 * Puts a race's cars on the starting grid, keeps a short motion history of one car and posts crowd
 * sounds for a derby. Placement takes its settings from the property pool once at Init, matches
 * cars to player numbers, picks a slot per player and resets each car it finds at that slot's
 * start point; Reset repeats this with the same settings. The motion history takes one sample per
 * EndFrame and goes back to zeros on Init and Reset. OnFrag depends on the car id read in Init and
 * on the event ids fetched in OnEventsLoaded.
 */
#include "kgame/race/grid/RaceStateHelper.h"

#include <algorithm>
#include <utility>

#include "kcore/debug/Debug.h"
#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/car/component/Car.h"
#include "kgame/level/Track.h"
#include "kgame/track/TrackGates.h"

namespace KGAME {

namespace {

template <class T>
T RaceHelperRead(const KCORE::PropertyPath& path, T fallback) {
  // Without a current pool, or when the pool yields no T at this path, the caller gets its own
  // fallback, so settings may be absent.
  const KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const T* value = pool ? pool->GetValuePtr<T>(path) : nullptr;
  return value ? *value : fallback;
}

}  // namespace

// The result is indexed by player and holds slot numbers, each of 0 to n - 1 used once. The
// default is reverse order: four players get 3, 2, 1, 0, so player 0 starts from the last slot.
// Network mode returns that order before the other two settings are looked at.
std::vector<int> ComputeGridSlots(int playerCount, int startingGrid, bool playerInTheMiddle, bool networkMode) {
  const int n = std::max(playerCount, 0);
  std::vector<int> slots(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) slots[static_cast<std::size_t>(i)] = n - i - 1;
  if (networkMode || n == 0) return slots;
  if (!playerInTheMiddle) {
    // With n = 4 and startingGrid = 1, other is 2: player 2 held slot 1 and moves to 3, player 0
    // takes 1, giving 1, 2, 3, 0. An out-of-range value such as the default -1 leaves the reverse
    // order alone.
    if (startingGrid >= 0 && startingGrid < n) {
      // Player 0 and the player standing on the chosen slot change places.
      const int other = n - startingGrid - 1;
      slots[static_cast<std::size_t>(other)] = n - 1;
      slots[0] = startingGrid;
    }
    return slots;
  }
  // One or two cars need no change: for two, the reverse order 1, 0 already has player 0 in the
  // second slot.
  if (n > 2) {
    // Player 0 in the second slot, player 1 in the first; everyone behind
    // keeps a slot of their own (with three cars player 2 takes slot 2).
    slots[0] = 1;
    slots[1] = 0;
    for (int i = 2; i < n; ++i) slots[static_cast<std::size_t>(i)] = i;
  }
  return slots;
}

void RaceStateHelper::ReadSettings() {
  const KCORE::PropertyPath& path = GetFullPath();
  networkMode_ = RaceHelperRead<bool>(path + KCORE::PropertyPath("NetworkMode"), false);
  playerInTheMiddle_ = RaceHelperRead<bool>(path + KCORE::PropertyPath("PlayerInTheMiddle"), false);
  startingGrid_ = RaceHelperRead<int>(path + KCORE::PropertyPath("PlayerStartingGrid"), -1);
}

void RaceStateHelper::Init() {
  ClientComponent::Init();
  if (KENGINE::GameClientServerBase* owner = GetOwner()) {
    KENGINE::GameComponent* track = owner->GetComponent(KCORE::PropertyPath("Track"));
    track_ = dynamic_cast<const StartPointSource*>(track);
    level_ = dynamic_cast<const Track*>(track);
  }
  // Has to come before PlaceCars, which uses startingGrid_ and networkMode_ as members.
  ReadSettings();
  PlaceCars(playerInTheMiddle_);
}

void RaceStateHelper::Reset(const KENGINE::FrameRecord& /*frame*/) {
  PlaceCars(playerInTheMiddle_);
}

// Takes effect at the next placement; no car moves here. An empty list still replaces the track's
// points, so the count becomes 0 and no car finds a slot.
void RaceStateHelper::SetStartPoints(std::vector<StartPoint> points) {
  points_ = std::move(points);
  ownPoints_ = true;
}

// The order of sources here must match GetStartPoint: points set by hand, then a StartPointSource,
// then the level's own records. With none of them the count is 0.
int RaceStateHelper::GetStartPointCount() const {
  if (ownPoints_) return static_cast<int>(points_.size());
  if (track_) return track_->GetStartPointCount();
  return level_ ? static_cast<int>(level_->GetStartpoints().GetCount()) : 0;
}

// The index must lie below GetStartPointCount(). That also covers level_, which is used without a
// null test: with no source the count is 0 and PlaceCars does not call this.
StartPoint RaceStateHelper::GetStartPoint(int index) const {
  if (ownPoints_) return points_[static_cast<std::size_t>(index)];
  if (track_) return track_->GetStartPoint(index);
  const StartRecord& record = level_->GetStartpoints().Get(index);
  return StartPoint{record.position, record.orientation};
}

void RaceStateHelper::PlaceCars(bool playerInTheMiddle) {
  // Cleared before the early return, so without a car table both lists end up empty and hold
  // nothing from an earlier placement.
  placed_.clear();
  slots_.clear();
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  KENGINE::GameClientServerBase* owner = GetOwner();
  const KCORE::PropertyBlockTable* cars =
      pool && owner ? pool->FindTable(owner->GetBasePath() + KCORE::PropertyPath("Cars")) : nullptr;
  if (!cars) return;
  // Player i is the car whose "CarId" is i; cars without a valid id keep
  // where they are.
  const int n = static_cast<int>(cars->GetTables().Size());
  std::vector<KCORE::PropertyPath> players(static_cast<std::size_t>(n));
  for (const KCORE::PropertyBlockTable* car : cars->GetTables()) {
    // A server car carries "CarId"; the client's car loads with its player's
    // "Id" only.
    int id = RaceHelperRead<int>(car->GetPath() + KCORE::PropertyPath("CarId"), -1);
    if (id < 0) id = RaceHelperRead<int>(car->GetPath() + KCORE::PropertyPath("Id"), -1);
    // If two cars carry the same id, the later one in the table takes the place and the other is
    // not moved. The stored path starts at "Cars" because the owner looks components up by it
    // below.
    if (id >= 0 && id < n) players[static_cast<std::size_t>(id)] = KCORE::PropertyPath("Cars") + car->GetPath().GetLast();
  }
  slots_ = ComputeGridSlots(n, startingGrid_, playerInTheMiddle, networkMode_);
  placed_.assign(static_cast<std::size_t>(n), KCORE::Vector3());
  const int points = GetStartPointCount();
  for (int i = 0; i < n; ++i) {
    YieldLoading(__LINE__, __FILE__);
    const int slot = slots_[static_cast<std::size_t>(i)];
    Car* car = players[static_cast<std::size_t>(i)].IsEmpty()
                   ? nullptr
                   : dynamic_cast<Car*>(owner->GetComponent(players[static_cast<std::size_t>(i)]));
    // Kept when there are fewer start points than cars; the car is then reset at this height
    // instead of on the grid.
    KCORE::Vector3 position(0.0f, kNoSlotHeight, 0.0f);
    KCORE::Matrix4 orientation = KCORE::Matrix4::Identity();
    if (slot < points) {
      const StartPoint point = GetStartPoint(slot);
      const Tire* tire = car ? car->GetTire(0) : nullptr;
      // The car is set back along its forward axis by the radius of tire 0. With forward (0, 0,
      // 1), a radius of 0.5 and a point at z = 10, it lands at z = 9.5. A missing car or tire
      // means no shift.
      const float back = tire ? tire->radius : 0.0f;
      orientation = point.orientation;
      // Drops any translation from the start point's matrix, since the position is passed to
      // ResetAt separately.
      orientation.SetRow(3, KCORE::Vector4(0.0f, 0.0f, 0.0f, 1.0f));
      const KCORE::Vector3 forward = orientation.GetRow3(2);
      position = KCORE::Vector3(point.position.x - forward.x * back, point.position.y - forward.y * back,
                                point.position.z - forward.z * back);
    }
    // Recorded even if the player has no car, so placed_ stays parallel to slots_.
    placed_[static_cast<std::size_t>(i)] = position;
    if (car) car->ResetAt(position, orientation, 0.0f);
  }
}

// ---------------------------------------------------------------------------

void SpecialEventUpdate::Init() {
  ClientComponent::Init();
  SetUpdateMask(KENGINE::HookBits::EndFrame);
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const KCORE::PropertyPath key = GetFullPath() + KCORE::PropertyPath("LocalCar");
  KCORE::PropertyPath local;
  if (pool) {
    const KCORE::PropertyPath* typed = pool->GetValuePtr<KCORE::PropertyPath>(key);
    // The path may be stored as a typed path or as plain text; both forms are accepted.
    local = typed ? *typed : KCORE::PropertyPath(pool->GetString(key, KCORE::String()).c_str());
  }
  // A car that is already set wins over the "LocalCar" setting.
  if (!car_ && !local.IsEmpty() && GetOwner()) car_ = dynamic_cast<Car*>(GetOwner()->GetComponent(local));
  Clear();
}

void SpecialEventUpdate::Reset(const KENGINE::FrameRecord& /*frame*/) { Clear(); }

void SpecialEventUpdate::Clear() {
  std::fill(std::begin(positions_), std::end(positions_), KCORE::Vector3());
  std::fill(std::begin(velocities_), std::end(velocities_), KCORE::Vector3());
}

void SpecialEventUpdate::EndFrame(const KENGINE::FrameRecord& /*frame*/) {
  if (!car_) return;
  // Moves each sample one place towards the end, starting from the last so that none is
  // overwritten before it is copied. The oldest drops out and index 0 is free for the newest.
  std::move_backward(std::begin(positions_), std::end(positions_) - 1, std::end(positions_));
  std::move_backward(std::begin(velocities_), std::end(velocities_) - 1, std::end(velocities_));
  positions_[0] = car_->GetPosition();
  velocities_[0] = car_->GetVelocity();
}

// ---------------------------------------------------------------------------

RacingSounds::RacingSounds(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                           const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

RacingSounds::~RacingSounds() { Shutdown(); }

void RacingSounds::Init() {
  ClientComponent::Init();
  SetUpdateMask(KENGINE::HookBits::SyncFrame);
  localCarId_ = RaceHelperRead<int>(GetFullPath() + KCORE::PropertyPath("LocalCarId"), -1);
  AudioSource::Init(KCORE::PropertyPath(kEventTable));
}

void RacingSounds::OnEventsLoaded() {
  playCrowd_ = GetEventId("Event_DerbyPlayCrowd");
  stopCrowd_ = GetEventId("Event_DerbyStopCrowd");
  playCheer_ = GetEventId("Event_DerbyPlayCheer");
  playBoo_ = GetEventId("Event_DerbyPlayBoo");
  PostEvent(playCrowd_);
}

void DerbySounds::OnFrag(int attackerCarId, int victimCarId) {
  // An unset id is -1, so without this test a frag reported with car id -1 would count as the
  // local car's.
  if (localCarId_ < 0) return;
  // The attacker is checked first, so a local car that is both attacker and victim gets the cheer.
  if (attackerCarId == localCarId_) {
    PostEvent(playCheer_);
  } else if (victimCarId == localCarId_) {
    PostEvent(playBoo_);
  }
}

}  // namespace KGAME
