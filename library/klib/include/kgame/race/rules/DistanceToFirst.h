#pragma once
// Each server tick, the spread of the field, every car's distance to the
// leader and to the car ahead, from the race order and the race distances.
// Other server components (the slipstream, the boost) read them by path.

#include "kcore/container/Array.h"
#include "kcore/property/Property.h"
#include "kengine/component/GameComponent.h"

namespace KGAME {

class ServerRaceRules;
class ServerRacePositionTracker;

class ServerDistanceToFirst : public KENGINE::ServerComponent {
 public:
  static constexpr const char* kClassName = "ServerDistanceToFirst";

  ServerDistanceToFirst(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                        const KCORE::PropertyPath& name);
  ~ServerDistanceToFirst() override;

  void Init() override;
  void Update(const KENGINE::FrameRecord& frame) override;

  // The pure step: the order (car ids, leader first) and every car's race
  // distance in; the values out (entries of cars that get none keep theirs).
  static void Compute(const KCORE::Array<int>& order, const KCORE::Array<float>& distances, float* total,
                      KCORE::Array<float>* toFirst, KCORE::Array<float>* toNext);

  float GetTotalDistance() const { return totalDistance_.GetOr(0.0f); }
  float GetDistanceToFirst(int carId) const;
  float GetDistanceToNext(int carId) const;

 private:
  ServerRaceRules* rules_ = nullptr;
  Local<float> totalDistance_;
  KCORE::Array<Local<float>*> toFirst_;
  KCORE::Array<Local<float>*> toNext_;
  KCORE::Array<ServerRacePositionTracker*> trackers_;
  KCORE::Array<float> distances_;
  KCORE::Array<float> firstValues_;
  KCORE::Array<float> nextValues_;
};

}  // namespace KGAME
