// The sample level's route markers and finish banner: a lap of the sample
// track along its racing line shows the route markers in lap order, each
// one in the scene exactly while it is shown, and the finish banner shows
// on the last lap where the lap counts.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kcore/property/PropertyPool.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameClient.h"
#include "kgame/car/CarTestData.h"
#include "kgame/level/Track.h"
#include "kgame/race/markers/RouteMarkers.h"
#include "kgame/race/standing/RacePositionTracker.h"
#include "kvisual/LevelFixture.h"
#include "kvisual/object/SceneObjectSet.h"
#include "kvisual/visibility/VisibilitySet.h"

namespace {

using KCORE::PropertyPath;
using KCORE::Vector3;
using namespace KGAME;

// A car that follows the racing line of the main route.
class SampleMarkersCar : public RouteMarkerCar, public RaceCarView {
 public:
  Vector3 GetPosition() const override { return position; }
  Vector3 GetVelocity() const override { return velocity; }
  float GetTrackDistance() const override { return trackDistance; }
  int GetCarId() const override { return 0; }
  Vector3 position;
  Vector3 velocity;
  float trackDistance = 0.0f;
};

class SampleMarkersTest : public kvisual_test::LevelFixture {
 protected:
  void SetUp() override {
    LevelFixture::SetUp();
    KCORE::PropertyPool::MakeCurrent(&pool_);
    track_ = std::make_unique<Track>(nullptr, PropertyPath(), PropertyPath("Track"));
    track_->SetWorld(world_.get());
    KVISUAL::SceneEntry entry;
    entry.scene = kvisual_test::kSampleScene;
    ASSERT_TRUE(track_->LoadScenes(&entry, 1));
    ASSERT_TRUE(track_->BuildCourse()) << track_->GetCourseError();
    client_ = std::make_unique<KENGINE::GameClient>(nullptr, "Client");
    pool_.SetValue<int>(PropertyPath("EventSettings.Laps"), 2);
    pool_.SetValue<bool>(PropertyPath("Client.GameRules.RaceStarted"), true);
    pool_.SetValue<bool>(PropertyPath("Client.GameRules.RaceFinished"), false);
    pool_.SetValue<float>(PropertyPath("Settings.RouteMarkers.RouteMarkerShowDistance"), 25.0f);
    pool_.SetValue<float>(PropertyPath("Settings.RouteMarkers.FinishLineShowDistance"), 40.0f);
  }
  void TearDown() override {
    for (KENGINE::GameComponent* component : components_) component->Release();
    client_.reset();
    track_.reset();
    KCORE::PropertyPool::MakeCurrent(nullptr);
    LevelFixture::TearDown();
  }
  // The managers as the human player's load rule sets them up.
  template <class Manager>
  Manager* MakeManager(const char* name, const char* pattern, const char* distancePath) {
    const std::string base = std::string("Client.Cars.Car0.RouteMarkers.") + name;
    pool_.SetValue<KCORE::String>(PropertyPath((base + ".ObjectName").c_str()), KCORE::String(pattern));
    pool_.SetValue<PropertyPath>(PropertyPath((base + ".DistancePath").c_str()), PropertyPath(distancePath));
    pool_.SetValue<float>(PropertyPath((base + ".Delay").c_str()), 1.0f);
    pool_.SetValue<PropertyPath>(PropertyPath((base + ".CarPath").c_str()), PropertyPath("Cars.Car0"));
    auto* manager = new Manager(client_.get(), PropertyPath("Cars.Car0.RouteMarkers"), PropertyPath(name));
    components_.push_back(manager);
    manager->SetCar(&car_);
    manager->Init();
    manager->Activate(frame_);
    return manager;
  }
  KVISUAL::SceneObjectSet& Scene() { return *track_->GetSceneObjects(); }

  KCORE::PropertyPool pool_;
  std::unique_ptr<Track> track_;
  std::unique_ptr<KENGINE::GameClient> client_;
  std::vector<KENGINE::GameComponent*> components_;
  SampleMarkersCar car_;
};

TEST_F(SampleMarkersTest, ALapShowsTheRouteMarkersInOrderAndTheFinishWhereTheLapCounts) {
  auto* tracker = new RacePositionTracker(client_.get(), PropertyPath("Cars.Car0"), PropertyPath("RacePositionTracker"));
  components_.push_back(tracker);
  tracker->SetCar(&car_);
  tracker->Init();
  RouteMarkerManager* route =
      MakeManager<RouteMarkerManager>("Manager", ".*routemarker.*", "Settings.RouteMarkers.RouteMarkerShowDistance");
  FinishLineManager* finish = MakeManager<FinishLineManager>("FinishLineManager", ".*finishline.*",
                                                             "Settings.RouteMarkers.FinishLineShowDistance");
  // The level's objects, by the names the managers look for.
  ASSERT_EQ(route->GetMarkers().Size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(route->GetMarkers()[i]->GetSceneObjectName(),
              KCORE::String(("0.course_" + std::string(i == 0 ? "a" : "b") + ".routemarker_" + std::to_string(i)).c_str()));
    EXPECT_TRUE(route->GetMarkers()[i]->CanBeShown());
    EXPECT_TRUE(route->GetMarkers()[i]->IsHidden());
  }
  ASSERT_EQ(finish->GetMarkers().Size(), 1u);
  RouteMarkerObject* banner = finish->GetMarkers()[0];
  EXPECT_EQ(banner->GetSceneObjectName(), KCORE::String("0.course_a.finish_banner#finishline"));
  // The banner stands on the course's first split point, the finish index.
  const CheckpointRecord& line = track_->GetCheckpoints().Get(0);
  EXPECT_LT((banner->GetMarkerPosition() - line.position).Length(), 1.0f);

  // Drive the racing line from the sector nearest the first start point:
  // two laps and a little more, a unit a tick.
  const RouteSectorArray& sectors = track_->GetSectorManager().GetMainRoute();
  const Vector3 start = track_->GetStartpoints().Get(0).position;
  int first = 0;
  for (int i = 1; i < sectors.Count(); ++i)
    if ((sectors.At(i)->racelinePoint - start).LengthSquared() < (sectors.At(first)->racelinePoint - start).LengthSquared())
      first = i;
  const float lap = track_->GetTrackLength();
  std::vector<std::string> shown;
  std::vector<float> bannerShownAt;  // the car's lap progress when the banner appeared
  std::vector<bool> wasHidden(4, true);
  bool bannerWasHidden = true;
  struct FinishHeard {
    RacePositionTracker* tracker;
    const SampleMarkersCar* car;
    const RouteMarkerObject* banner;
    int laps = -1;
    float gap = 1e9f;
    void On() {
      laps = static_cast<int>(tracker->GetLapTimes().Size());
      gap = (car->position - banner->GetMarkerPosition()).Length();
    }
  } heard{tracker, &car_, banner};
  tracker->finishedEvent.Subscribe(KENGINE::Event::Bind(&heard, &FinishHeard::On));
  KVISUAL::VisibilitySet* visibility = Scene().GetVisibilitySet();
  ASSERT_NE(visibility, nullptr);
  tracker->StartTiming();
  float driven = 0.0f;
  for (int k = 0; k < 2 * sectors.Count() + 4; ++k) {
    const RouteSector* a = sectors.At((first + k) % sectors.Count());
    const RouteSector* b = sectors.At((first + k + 1) % sectors.Count());
    const Vector3 step = b->racelinePoint - a->racelinePoint;
    const int ticks = static_cast<int>(step.Length()) + 1;
    const float toB = b->distance < a->distance ? b->distance + lap - a->distance : b->distance - a->distance;
    for (int t = 0; t < ticks; ++t) {
      const float f = static_cast<float>(t) / static_cast<float>(ticks);
      car_.position = a->racelinePoint + step * f;
      car_.velocity = step * (62.5f / static_cast<float>(ticks));
      float d = a->distance + toB * f;
      car_.trackDistance = d >= lap ? d - lap : d;
      driven += step.Length() / static_cast<float>(ticks);
      frame_.gameTicks.tickStepMs = 16;
      frame_.gameTicks.tickStepSeconds = 0.016f;
      frame_.gameTicks.tickTimeMs += 16;
      tracker->Update(frame_);
      route->EndFrame(frame_);
      finish->EndFrame(frame_);
      visibility->Update(frame_);
      for (std::size_t i = 0; i < 4; ++i) {
        RouteMarkerObject* marker = route->GetMarkers()[i];
        if (wasHidden[i] && !marker->IsHidden()) shown.push_back(std::to_string(i));
        wasHidden[i] = marker->IsHidden();
        // Shown means in the scene: the instance sits in the movable tree.
        const KVISUAL::StaticObject* object = Scene().FindStaticObject(marker->GetSceneObjectName().c_str());
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->instance.treeHandle != 0, !marker->IsHidden()) << marker->GetSceneObjectName().c_str();
      }
      if (bannerWasHidden && !banner->IsHidden()) bannerShownAt.push_back(driven);
      bannerWasHidden = banner->IsHidden();
    }
  }
  // Two laps pass the corners in order, twice.
  EXPECT_EQ(shown, (std::vector<std::string>{"0", "1", "2", "3", "0", "1", "2", "3"}));
  // The second lap is the last: the banner stays hidden on the first one
  // and shows as the car nears the line where the race ends.
  ASSERT_EQ(bannerShownAt.size(), 1u);
  EXPECT_GT(bannerShownAt[0], lap);
  EXPECT_EQ(heard.laps, 2);
  EXPECT_LT(heard.gap, 6.0f) << "the lap counts at the banner, within half the road";
  // A race reset takes every marker out of the scene again.
  route->Reset(frame_);
  finish->Reset(frame_);
  visibility->Update(frame_);
  for (RouteMarkerObject* marker : route->GetMarkers()) {
    EXPECT_TRUE(marker->IsHidden());
    EXPECT_EQ(Scene().FindStaticObject(marker->GetSceneObjectName().c_str())->instance.treeHandle, 0u);
  }
}

}  // namespace
