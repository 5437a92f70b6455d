/*
 * Publishes how far each car is behind the leader and from its neighbour in the order, and the
 * spread between first and last. Init creates the per-car values in arrays indexed by car id, and
 * Update feeds race distances and the order of the race rules to Compute, then writes back what
 * changed. Compute itself touches no member, so it works on plain arrays.
 */
#include "kgame/race/rules/DistanceToFirst.h"

#include "kengine/engine/GameClientServerBase.h"
#include "kgame/race/rules/RaceAuthority.h"
#include "kgame/race/rules/ServerRaceRules.h"
#include "kgame/race/standing/RacePositionTracker.h"

namespace KGAME {

using KCORE::PropertyPath;

ServerDistanceToFirst::ServerDistanceToFirst(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                                             const PropertyPath& name)
    : ServerComponent(owner, parentPath, name) {
  totalDistance_.Bind(GetFullPath() + PropertyPath("TotalDistance"), 0.0f);
}

ServerDistanceToFirst::~ServerDistanceToFirst() {
  for (Local<float>* value : toFirst_) delete value;
  for (Local<float>* value : toNext_) delete value;
}

void ServerDistanceToFirst::Init() {
  ServerComponent::Init();
  KENGINE::GameClientServerBase* owner = GetOwner();
  // Looked up once per Init; without race rules there is no order to measure by and Update does
  // nothing.
  rules_ = owner ? dynamic_cast<ServerRaceRules*>(owner->GetComponent(PropertyPath("RaceRules"))) : nullptr;
  // The arrays own these values through raw pointers, so a repeated Init has to delete them before
  // Clear drops the pointers.
  for (Local<float>* value : toFirst_) delete value;
  for (Local<float>* value : toNext_) delete value;
  toFirst_.Clear();
  toNext_.Clear();
  trackers_.Clear();
  const KCORE::Array<RaceCarEntry> cars = CollectRaceCars(owner, "ServerDistanceToFirst");
  std::size_t count = 0;
  // Highest id plus one, so that ids can serve as indices. An id without a car keeps nullptr in
  // all three arrays.
  for (const RaceCarEntry& car : cars)
    if (static_cast<std::size_t>(car.carId) + 1 > count) count = static_cast<std::size_t>(car.carId) + 1;
  toFirst_.Resize(count, nullptr);
  toNext_.Resize(count, nullptr);
  trackers_.Resize(count, nullptr);
  // owner needs no test inside the loop: CollectRaceCars returns an empty list when it is null.
  for (const RaceCarEntry& car : cars) {
    const std::size_t id = static_cast<std::size_t>(car.carId);
    toFirst_[id] = new Local<float>(car.path + PropertyPath("DistanceToFirst"), 0.0f);
    toNext_[id] = new Local<float>(car.path + PropertyPath("DistanceToNext"), 0.0f);
    trackers_[id] = dynamic_cast<ServerRacePositionTracker*>(
        owner->GetComponent(car.path + PropertyPath("RacePositionTracker")));
  }
  SetUpdateMask(KENGINE::HookBits::Update);
}

// With order {2, 0, 1} and distances {90, 70, 100}, car 2 leads: total is 30, toFirst is {10, 30,
// 0} and toNext is {10, 20, -10}. Both results are indexed by car id, not by place.
void ServerDistanceToFirst::Compute(const KCORE::Array<int>& order, const KCORE::Array<float>& distances, float* total,
                                    KCORE::Array<float>* toFirst, KCORE::Array<float>* toNext) {
  const std::size_t n = distances.Size();
  auto valid = [n](int id) { return id >= 0 && static_cast<std::size_t>(id) < n; };
  // An empty order, or one whose first or last id is out of range, leaves the outputs as they came
  // in.
  if (order.IsEmpty() || !valid(order[0]) || !valid(order[order.Size() - 1])) return;
  const int leader = order[0];
  const float lead = distances[static_cast<std::size_t>(leader)];
  *total = lead - distances[static_cast<std::size_t>(order[order.Size() - 1])];
  for (std::size_t c = 0; c < n && c < toFirst->Size(); ++c)
    (*toFirst)[c] = static_cast<int>(c) == leader ? 0.0f : lead - distances[c];
  // A lone car has no neighbour, so its toNext value stays as it was.
  if (order.Size() < 2) return;
  for (std::size_t j = 0; j < order.Size(); ++j) {
    const int car = order[j];
    const int other = j == 0 ? order[1] : order[j - 1];
    if (!valid(car) || !valid(other) || static_cast<std::size_t>(car) >= toNext->Size()) continue;
    // The leader's value is the gap back to the second car: zero or less.
    (*toNext)[static_cast<std::size_t>(car)] =
        distances[static_cast<std::size_t>(other)] - distances[static_cast<std::size_t>(car)];
  }
}

void ServerDistanceToFirst::Update(const KENGINE::FrameRecord&) {
  if (!rules_) return;
  const std::size_t n = trackers_.Size();
  distances_.Clear();
  firstValues_.Clear();
  nextValues_.Clear();
  for (std::size_t c = 0; c < n; ++c) {
    distances_.PushBack(trackers_[c] ? trackers_[c]->GetRaceDistance() : 0.0f);
    // The current values are the starting point, because Compute may leave entries untouched;
    // zeros here would then overwrite good gaps.
    firstValues_.PushBack(toFirst_[c] ? toFirst_[c]->Get() : 0.0f);
    nextValues_.PushBack(toNext_[c] ? toNext_[c]->Get() : 0.0f);
  }
  float total = totalDistance_.Get();
  Compute(rules_->GetSortedPlayerList(), distances_, &total, &firstValues_, &nextValues_);
  // Properties are set only when the value differs, so a standing field causes no writes.
  if (total != totalDistance_.Get()) totalDistance_.Set(total);
  for (std::size_t c = 0; c < n; ++c) {
    if (toFirst_[c] && toFirst_[c]->Get() != firstValues_[c]) toFirst_[c]->Set(firstValues_[c]);
    if (toNext_[c] && toNext_[c]->Get() != nextValues_[c]) toNext_[c]->Set(nextValues_[c]);
  }
}

// Returns 0 for an unknown car too, so 0 does not prove that the car leads.
float ServerDistanceToFirst::GetDistanceToFirst(int carId) const {
  if (carId < 0 || static_cast<std::size_t>(carId) >= toFirst_.Size() || !toFirst_[static_cast<std::size_t>(carId)])
    return 0.0f;
  return toFirst_[static_cast<std::size_t>(carId)]->Get();
}

float ServerDistanceToFirst::GetDistanceToNext(int carId) const {
  if (carId < 0 || static_cast<std::size_t>(carId) >= toNext_.Size() || !toNext_[static_cast<std::size_t>(carId)])
    return 0.0f;
  return toNext_[static_cast<std::size_t>(carId)]->Get();
}

}  // namespace KGAME
