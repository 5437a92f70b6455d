// The wrong-way tracker and the route-marker and finish-line managers.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kcore/property/PropertyPool.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameClient.h"
#include "kgame/race/markers/RouteMarkers.h"
#include "kgame/race/markers/WrongWayTracker.h"

namespace {

using KCORE::PropertyPath;
using KCORE::Vector3;
using namespace KGAME;

// Drives the wrong-way tracker and the two marker managers frame by frame, with scripted input in
// place of a track and a car. A test writes settings into the property pool, builds its component
// through a Make helper, then steps it with Tick and checks flags, timers and visibility after
// chosen frames. The pool is made current before the client is built, and teardown runs the other
// way: components are released first, then the client goes, then the pool stops being current.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KCORE::PropertyPool::MakeCurrent(&pool_);
    client = std::make_unique<KENGINE::GameClient>(nullptr, "Client");
  }
  void TearDown() override {
    for (KENGINE::GameComponent* c : components) c->Release();
    client.reset();
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }
  // Gives the step in both units so that millisecond and second timers advance together: 16 ms is
  // also 0.016 s. The rest of the frame stays zero.
  KENGINE::FrameRecord Tick(uint32_t ms = 16) {
    KENGINE::FrameRecord frame{};
    frame.gameTicks.tickStepMs = ms;
    frame.gameTicks.tickStepSeconds = static_cast<float>(ms) * 0.001f;
    return frame;
  }
  KCORE::PropertyPool pool_;
  std::unique_ptr<KENGINE::GameClient> client;
  std::vector<KENGINE::GameComponent*> components;
};

// Sample hands back whatever the test last wrote, so a change to sample counts from the next
// Update on.
struct ScriptedSector : WrongWaySource {
  WrongWaySample Sample() const override { return sample; }
  WrongWaySample sample;
};

class WrongWayTest : public ClientTest {
 protected:
  // The respawn time goes into the pool at the tracker's full path, client name included, before
  // the tracker is built, and the source is set before Init. Teardown releases the tracker through
  // components.
  PlayerWrongWayTracker* Make(int respawnTime) {
    pool_.SetValue<int>(PropertyPath("Client.Cars.Car0.WrongWayTracker.RespawnTime"), respawnTime);
    auto* tracker =
        new PlayerWrongWayTracker(client.get(), PropertyPath("Cars.Car0"), PropertyPath("WrongWayTracker"));
    tracker->SetSource(&source);
    tracker->Init();
    tracker->wrongWayEvent.Subscribe(KENGINE::Event::Bind(this, &WrongWayTest::OnReset));
    components.push_back(tracker);
    return tracker;
  }
  void OnReset() { ++resets; }
  // Forward is exactly opposite to the sector's direction, so the gear alone decides whether this
  // counts as going the wrong way.
  void Against(int gear) {
    source.sample.hasSector = true;
    source.sample.sectorDirection = Vector3(0, 0, 1);
    source.sample.forward = Vector3(0, 0, -1);
    source.sample.gear = gear;
  }
  ScriptedSector source;
  int resets = 0;
};

TEST_F(WrongWayTest, ResetsOnlyAfterTheRespawnTimeAndNeverInReverse) {
  PlayerWrongWayTracker* tracker = Make(160);
  Against(-1);  // reversing against the track
  // 50 ticks of 16 ms make 800 ms, five times the respawn time, so a timer that ran in reverse
  // gear would have fired by now.
  for (int i = 0; i < 50; ++i) tracker->Update(Tick());
  EXPECT_FALSE(tracker->IsGoingWrongWay());
  EXPECT_EQ(resets, 0);
  Against(3);
  // 10 ticks of 16 ms bring the timer to 160, equal to the limit, which is not enough. The
  // eleventh tick goes past it: the event fires once, and the flag and the timer are cleared in
  // the same update.
  for (int i = 0; i < 10; ++i) tracker->Update(Tick());  // exactly the respawn time
  EXPECT_TRUE(tracker->IsGoingWrongWay());
  EXPECT_EQ(tracker->GetRespawnTimer(), 160);
  EXPECT_EQ(resets, 0);
  tracker->Update(Tick());
  EXPECT_EQ(resets, 1);
  EXPECT_FALSE(tracker->IsGoingWrongWay());
  EXPECT_EQ(tracker->GetRespawnTimer(), 0);
}

TEST_F(WrongWayTest, TheLastSectorStandsInAndNoSectorAtAllIsWrong) {
  // 7000 ms is far more than the few single ticks below add up to, so no reset can fire while the
  // flag is being checked.
  PlayerWrongWayTracker* tracker = Make(7000);
  tracker->Update(Tick());  // never in a sector
  EXPECT_TRUE(tracker->IsGoingWrongWay());
  source.sample.hasSector = true;
  source.sample.sectorDirection = Vector3(1, 0, 0);
  source.sample.forward = Vector3(1, 0, 0);
  tracker->Update(Tick());
  EXPECT_FALSE(tracker->IsGoingWrongWay());
  source.sample.hasSector = false;
  source.sample.forward = Vector3(-1, 0, 0);
  tracker->Update(Tick());  // the last sector says: against
  EXPECT_TRUE(tracker->IsGoingWrongWay());
  // The reset clears the flag at once, with no Update in between.
  tracker->OnCarReset(0, true);
  EXPECT_FALSE(tracker->IsGoingWrongWay());
  tracker->OnRaceEnded(true);
  // 1000 ticks make 16000 ms, more than twice the respawn time, with the car still facing against
  // the last sector. Only the end of the race keeps the tracker quiet.
  for (int i = 0; i < 1000; ++i) tracker->Update(Tick());
  EXPECT_FALSE(tracker->IsGoingWrongWay());
  EXPECT_EQ(resets, 0);
}

// A scene object that starts out visible, so one found hidden was hidden by a manager. Show calls
// are counted in adds, which Hide leaves alone, so zero means the marker was never shown by a
// manager.
class Marker : public RouteMarkerObject {
 public:
  Marker(const char* name, Vector3 at, bool model = true) : name_(name), at_(at), model_(model) {}
  const KCORE::String& GetSceneObjectName() const override { return name_; }
  bool CanBeShown() const override { return model_; }
  bool IsHidden() const override { return hidden_; }
  void Show() override {
    hidden_ = false;
    ++adds;
  }
  void Hide() override { hidden_ = true; }
  Vector3 GetMarkerPosition() const override { return at_; }
  int adds = 0;

 private:
  KCORE::String name_;
  Vector3 at_;
  bool model_;
  bool hidden_ = false;
};

struct MarkerCar : RouteMarkerCar {
  Vector3 GetPosition() const override { return at; }
  Vector3 at;
};

class MarkersTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    pool_.SetValue<float>(PropertyPath("Settings.RouteMarkers.RouteMarkerShowDistance"), 50.0f);
    pool_.SetValue<float>(PropertyPath("Settings.RouteMarkers.FinishLineShowDistance"), 100.0f);
    // With three laps, CurrentLap 3 is the last one and 2 is not.
    pool_.SetValue<int>(PropertyPath("EventSettings.Laps"), 3);
    // The list holds pointers to the fixture's own markers, which outlive the managers because
    // TearDown releases those before the members are destroyed.
    objects.PushBack(&near);
    objects.PushBack(&edge);
    objects.PushBack(&far);
    objects.PushBack(&bare);
    objects.PushBack(&finish);
  }
  // Writes the manager's settings under its own path before building it. DistancePath holds the
  // path of the distance setting, not the distance itself. Candidates and car are handed over
  // before Init, and the manager comes back already activated but with no EndFrame run.
  template <class Manager>
  Manager* Make(const char* name, const char* pattern, const char* distancePath) {
    const std::string base = std::string("Client.Cars.Car0.RouteMarkers.") + name;
    pool_.SetValue<KCORE::String>(PropertyPath((base + ".ObjectName").c_str()), KCORE::String(pattern));
    pool_.SetValue<PropertyPath>(PropertyPath((base + ".DistancePath").c_str()), PropertyPath(distancePath));
    pool_.SetValue<float>(PropertyPath((base + ".Delay").c_str()), 1.0f);
    pool_.SetValue<PropertyPath>(PropertyPath((base + ".CarPath").c_str()), PropertyPath("Cars.Car0"));
    auto* manager = new Manager(client.get(), PropertyPath("Cars.Car0.RouteMarkers"), PropertyPath(name));
    manager->SetCandidates(objects);
    manager->SetCar(&car);
    manager->Init();
    manager->Activate(Tick());
    components.push_back(manager);
    return manager;
  }
  // The names differ in case on purpose: the lower-case pattern must also find RouteMarker02, or
  // the manager would hold three markers instead of four.
  Marker near{"course.routemarker01", Vector3(10, 0, 0)};
  Marker edge{"course.RouteMarker02", Vector3(50, 0, 0)};  // exactly at the show distance
  Marker far{"course.routemarker03", Vector3(51, 0, 0)};
  Marker bare{"course.routemarker04", Vector3(1, 0, 0), false};
  Marker finish{"course.finishline", Vector3(0, 0, 20)};
  KCORE::Array<RouteMarkerObject*> objects;
  MarkerCar car;
};

TEST_F(MarkersTest, RouteMarkersShowWithinTheShowDistance) {
  RouteMarkerManager* manager =
      Make<RouteMarkerManager>("Manager", ".*routemarker.*", "Settings.RouteMarkers.RouteMarkerShowDistance");
  EXPECT_EQ(manager->GetMarkers().Size(), 4u);
  // Ten units from the car is well within range, yet the marker is hidden: setting up the manager
  // hides its markers, and only EndFrame shows them.
  EXPECT_TRUE(near.IsHidden());
  EXPECT_TRUE(finish.IsHidden() == false);  // not one of this manager's
  // The car is at the origin, so the distances are 10, 50 and 51 against a limit of 50, which
  // itself still counts as near. The bare marker is only 1 away but cannot be shown, so Show is
  // never called on it.
  manager->EndFrame(Tick());
  EXPECT_FALSE(near.IsHidden());
  EXPECT_FALSE(edge.IsHidden());
  EXPECT_TRUE(far.IsHidden());
  EXPECT_EQ(bare.adds, 0);
  car.at = Vector3(200, 0, 0);
  manager->EndFrame(Tick());
  EXPECT_TRUE(near.IsHidden());
  EXPECT_TRUE(edge.IsHidden());
}

TEST_F(MarkersTest, TheFinishLineShowsOnTheLastLapAfterTheDelayNearTheFinish) {
  FinishLineManager* manager =
      Make<FinishLineManager>("FinishLineManager", ".*finishline.*", "Settings.RouteMarkers.FinishLineShowDistance");
  ASSERT_EQ(manager->GetMarkers().Size(), 1u);
  // 100 equals the show distance, so the distance does not keep the line hidden here.
  pool_.SetValue<int>(PropertyPath("Client.Cars.Car0.RacePositionTracker.DistanceToFinish"), 100);
  pool_.SetValue<unsigned char>(PropertyPath("Client.Cars.Car0.RacePositionTracker.CurrentLap"), 2);
  // 100 frames last 1.6 s, longer than the 1 s delay, so only the lap holds the line back. This
  // time must not count towards the delay, which runs on the last lap.
  for (int i = 0; i < 100; ++i) manager->EndFrame(Tick());
  EXPECT_TRUE(finish.IsHidden());  // not the last lap
  pool_.SetValue<unsigned char>(PropertyPath("Client.Cars.Car0.RacePositionTracker.CurrentLap"), 3);
  // 62 frames of 0.016 s make 0.992 s, just short of the delay. The two frames after them reach
  // 1.024 s.
  for (int i = 0; i < 62; ++i) manager->EndFrame(Tick());
  EXPECT_TRUE(finish.IsHidden());  // within the first second
  manager->EndFrame(Tick());
  manager->EndFrame(Tick());
  EXPECT_FALSE(finish.IsHidden());
  // The car has not moved and the marker is still 20 units away, so it is the tracked distance to
  // the finish that hides the line.
  pool_.SetValue<int>(PropertyPath("Client.Cars.Car0.RacePositionTracker.DistanceToFinish"), 800);
  manager->EndFrame(Tick());
  EXPECT_TRUE(finish.IsHidden());
  // A reset hides it and starts the delay again.
  pool_.SetValue<int>(PropertyPath("Client.Cars.Car0.RacePositionTracker.DistanceToFinish"), 10);
  // The lap is still the last and 10 is within range, so after one more frame of 0.016 s only the
  // restarted delay keeps the line hidden.
  manager->Reset(Tick());
  EXPECT_FLOAT_EQ(manager->GetLastLapTime(), 0.0f);
  manager->EndFrame(Tick());
  EXPECT_TRUE(finish.IsHidden());
}

}  // namespace
