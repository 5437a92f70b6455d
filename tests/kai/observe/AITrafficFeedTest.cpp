// Road traffic in the AIv1 sensors' field: vehicles on the course are placed
// on the route (distance, lateral fraction, speed) with ids past the cars';
// vehicles off the course stay out; the sensor then sees a stopped vehicle
// ahead in its lane.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kai/driver/AIv1Traffic.h"
#include "kai/observe/AITrafficFeed.h"
#include "kcore/math/MathRandom.h"
#include "kcore/property/PropertyPool.h"
#include "kgame/track/CourseRecords.h"
#include "kgame/track/SectorManager.h"
#include "kgame/traffic/TrafficManager.h"

namespace {

struct AITrafficFeedCourse {
  KGAME::PieceBuilder builder{&tracktest::ResolveCourseScene};
  KGAME::SectorManager sectors;
  std::string error;
  tracktest::CourseScene scene;
  bool Build() {
    scene.AddRoute(tracktest::LoopPoints(70.0f, 80.0f, 3), 0, 0);
    if (!builder.AddScene(scene.Get(), "piece", KCORE::Matrix4(), 0)) return false;
    const std::vector<KGAME::TrackPiece> chain = builder.Chain();
    return sectors.Build(chain.data(), static_cast<int>(chain.size()), nullptr, &error);
  }
};

TEST(AITrafficFeed, VehiclesOnTheCourseJoinTheFieldAfterTheCars) {
  KCORE::PropertyPool pool;
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    AITrafficFeedCourse course;
    ASSERT_TRUE(course.Build()) << course.error;
    std::vector<KGAME::TrafficVehicleView> views(3);
    // On the south straight, heading +x at 8 m/s, and stopped 20 m further on.
    views[0].position = KCORE::Vector3(-10.0f, 0.5f, -75.0f);
    views[0].forward = KCORE::Vector3(1.0f, 0.0f, 0.0f);
    views[0].velocity = KCORE::Vector3(8.0f, 0.0f, 0.0f);
    views[1].position = KCORE::Vector3(10.0f, 0.5f, -75.0f);
    views[1].forward = KCORE::Vector3(1.0f, 0.0f, 0.0f);
    views[1].stopped = true;
    // In the middle of the field: off the course.
    views[2].position = KCORE::Vector3(0.0f, 0.5f, 0.0f);
    for (size_t i = 0; i < views.size(); ++i) {
      views[i].frontExtent = 2.2f;
      views[i].rearExtent = -2.2f;
      views[i].halfWidth = 0.9f;
      views[i].id = static_cast<int32_t>(i);
    }
    std::vector<KAI::AIv1TrafficCar> field(1);  // a car already there
    field[0].id = 0;
    KAI::AITrafficFeed feed;
    feed.AppendViews(views, &course.sectors, field);
    ASSERT_EQ(field.size(), 3u) << "the one off the course is left out";
    EXPECT_EQ(field[1].id, KAI::AITrafficFeed::kFirstTrafficId + 0);
    EXPECT_EQ(field[2].id, KAI::AITrafficFeed::kFirstTrafficId + 1);
    for (size_t i = 1; i < 3; ++i) {
      EXPECT_TRUE(field[i].hasSector);
      EXPECT_FALSE(field[i].human);
      EXPECT_GT(field[i].lateral, 0.0f);
      EXPECT_LT(field[i].lateral, 1.0f);
      EXPECT_FLOAT_EQ(field[i].frontEnd, 2.2f);
    }
    EXPECT_NEAR(field[2].routeDistance - field[1].routeDistance, 20.0f, 1.0f);
    EXPECT_NEAR(std::fabs(field[1].forwardSpeed), 8.0f, 0.5f);
    EXPECT_NEAR(field[2].forwardSpeed, 0.0f, 1e-3f);

    // The same vehicles again: the trackers are kept, the answer the same.
    std::vector<KAI::AIv1TrafficCar> again(1);
    again[0].id = 0;
    feed.AppendViews(views, &course.sectors, again);
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again[2].routeDistance, field[2].routeDistance);

    // No course: nothing.
    std::vector<KAI::AIv1TrafficCar> none;
    feed.AppendViews(views, nullptr, none);
    EXPECT_TRUE(none.empty());
    feed.Append(nullptr, &course.sectors, none);
    EXPECT_TRUE(none.empty());
  }
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

}  // namespace
