/*
 * Turns the vehicles a traffic manager reports into AIv1TrafficCar entries added to the end of the
 * caller's field. Append gathers the raw views and AppendViews converts them. Each vehicle id has
 * its own SectorStatus in trackers_, kept between calls, which places the vehicle on the route and
 * supplies its distance, speeds and lateral band.
 */
#include "kai/observe/AITrafficFeed.h"

#include <algorithm>
#include <string>

#include "kgame/track/SectorManager.h"
#include "kgame/track/SectorStatus.h"
#include "kgame/track/RouteSector.h"
#include "kgame/traffic/TrafficManager.h"

namespace KAI {

AITrafficFeed::AITrafficFeed() = default;
AITrafficFeed::~AITrafficFeed() = default;

void AITrafficFeed::Append(const KGAME::TrafficManager* traffic, KGAME::SectorManager* sectors,
                           std::vector<AIv1TrafficCar>& field) {
  if (!traffic || !sectors) return;
  traffic->GatherVehicles(views_);
  AppendViews(views_, sectors, field);
}

void AITrafficFeed::AppendViews(const std::vector<KGAME::TrafficVehicleView>& views, KGAME::SectorManager* sectors,
                                std::vector<AIv1TrafficCar>& field) {
  if (!sectors) return;
  for (const KGAME::TrafficVehicleView& v : views) {
    std::unique_ptr<KGAME::SectorStatus>& tracker = trackers_[v.id];
    if (!tracker) {
      const std::string name = "AITrafficTracker" + std::to_string(v.id);
      tracker = std::make_unique<KGAME::SectorStatus>(nullptr, KCORE::PropertyPath(), KCORE::PropertyPath(name.c_str()));
      tracker->BindSectors(sectors);
    }
    // Up crossed with forward gives the side axis: forward (0, 0, 1) yields (1, 0, 0). A vertical
    // forward yields zero length, so the x axis stands in.
    KCORE::Vector3 side = KCORE::Vector3(0.0f, 1.0f, 0.0f).Cross(v.forward);
    const float length = side.Length();
    side = length > 0.0f ? side / length : KCORE::Vector3(1.0f, 0.0f, 0.0f);
    KCORE::Matrix4 rotation;
    rotation.SetRow3(0, side);
    rotation.SetRow3(1, v.forward.Cross(side));
    rotation.SetRow3(2, v.forward);
    // The extents are signed offsets along forward: front 2.5 and rear -2.0 give a half length of
    // 2.25 and a centre 0.25 ahead of the position.
    const float halfLength = 0.5f * (v.frontExtent - v.rearExtent);
    const KCORE::Vector3 centre(0.0f, 0.0f, 0.5f * (v.frontExtent + v.rearExtent));
    tracker->SetBox(centre, KCORE::Vector3(std::max(v.halfWidth, 0.1f), 0.7f, std::max(halfLength, 0.1f)));
    tracker->Track(v.position, v.velocity, rotation, centre, KCORE::Vector3(v.halfWidth, 0.7f, halfLength));
    const KGAME::RouteSector* s = tracker->currentSector;
    // A vehicle on no sector is left out of the field, but its tracker stays for the next call.
    if (!s) continue;
    AIv1TrafficCar c;
    c.id = kFirstTrafficId + v.id;
    c.human = false;
    c.hasSector = true;
    c.routeId = s->route ? s->route->index : 0;
    c.routeDistance = tracker->trackDistance;
    c.forwardSpeed = tracker->forwardSpeed;
    c.lateral = tracker->lateralFraction;
    c.lateralMin = std::min(tracker->bandMinimum, tracker->bandMaximum);
    c.lateralMax = std::max(tracker->bandMinimum, tracker->bandMaximum);
    // The ends are already sorted, so this catches a band of no width. With half width 0.9, sector
    // width 12 and lateral 0.5 the band becomes 0.425 to 0.575.
    if (c.lateralMax <= c.lateralMin) {
      const float half = s->width > 0.0f ? v.halfWidth / s->width : 0.09f;
      c.lateralMin = c.lateral - half;
      c.lateralMax = c.lateral + half;
    }
    c.lateralSpeed = tracker->sideSpeed;
    c.drivableWidth = s->width;
    c.halfLength = halfLength;
    c.frontEnd = v.frontExtent;
    c.rearEnd = v.rearExtent;
    c.cornerDirection = s->curveDirection;
    c.nextCornerDirection = s->nextCurveDirection;
    KCORE::Vector3 flat(v.forward.x, 0.0f, v.forward.z);
    const float flatLength = flat.Length();
    c.flatHeading = flatLength > 0.0f ? flat / flatLength : KCORE::Vector3(0.0f, 0.0f, 1.0f);
    field.push_back(c);
  }
}

}  // namespace KAI
