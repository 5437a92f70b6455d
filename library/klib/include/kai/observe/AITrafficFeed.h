#pragma once
// Road traffic as the AIv1 traffic sensor sees it: every vehicle of the
// traffic manager on the course, placed on the route (route distance,
// lateral fraction, speeds) by a sector tracker of its own, appended to the
// field of cars the sensors scan. Ids start past the cars' so that the
// sensors never take a vehicle for themselves or for a car to ram.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "kai/driver/AIv1Traffic.h"

namespace KGAME {
class SectorManager;
class SectorStatus;
class TrafficManager;
struct TrafficVehicleView;
}  // namespace KGAME

namespace KAI {

class AITrafficFeed {
 public:
  // Traffic ids start here.
  static constexpr int32_t kFirstTrafficId = 1 << 20;

  AITrafficFeed();
  ~AITrafficFeed();

  // Appends the vehicles that are on a sector of the course; vehicles off
  // the course are left out. No manager or no course: nothing.
  void Append(const KGAME::TrafficManager* traffic, KGAME::SectorManager* sectors, std::vector<AIv1TrafficCar>& field);
  // The same from views (tests).
  void AppendViews(const std::vector<KGAME::TrafficVehicleView>& views, KGAME::SectorManager* sectors,
                   std::vector<AIv1TrafficCar>& field);

 private:
  std::map<int32_t, std::unique_ptr<KGAME::SectorStatus>> trackers_;  // by vehicle id: a fixed order
  std::vector<KGAME::TrafficVehicleView> views_;
};

}  // namespace KAI
