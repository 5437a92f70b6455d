// The sample coupe driven round the sample course by the test driver along
// the main route's racing line: its sector status passes every main sector
// in order, its track distance rising through the lap; steered onto the
// bypass, it passes the bypass's sectors in order and rejoins the loop.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kgame/car/component/CarWorld.h"
#include "kgame/car/control/CarPortLink.h"
#include "kgame/car/control/PurePursuitDriver.h"
#include "kgame/level/Track.h"
#include "kgame/track/SectorStatus.h"
#include "kgame/track/SampleCourseWorld.h"
#include "kvisual/LevelFixture.h"
#include "kvisual/loader/ObjectLoader.h"

namespace {

using KCORE::Vector3;

// Each test closes a control loop round one car: the driver sets the controls through the car's
// port, the car world ticks, and the sector status then looks up where the car now is. That order
// makes every recorded sector belong to the position just reached. Only changes of sector are
// recorded, so the lists can be checked link by link against the sectors' own next pointers. The
// fixture owns the track and the car world; the status, port and driver are local to each test.
class SampleCourseDrive : public kgame_test::SampleCourseWorld {};

TEST_F(SampleCourseDrive, ACarDrivenRoundPassesEveryMainSectorInOrder) {
  const KGAME::StartRecord& start = track_->GetStartpoints().Get(0);
  // A quarter turn in radians, so the car faces +x along the south straight.
  KGAME::Car* car = cars_->AddCar("Data.Cars.Coupe", start.position, 1.5707964f);
  KGAME::SectorStatus status(nullptr, KCORE::PropertyPath("Cars.Car0"), KCORE::PropertyPath("SectorStatus"));
  status.Bind(car);
  status.BindSectors(&track_->GetSectorManager());
  const KGAME::RouteSectorArray& main = track_->GetSectorManager().GetMainRoute();
  std::vector<Vector3> line;
  for (const KGAME::RouteSector& s : main.sectors) line.push_back(s.racelinePoint);
  // The test owns the port and the driver gets a bare pointer; declared first, the port outlives
  // the driver.
  std::unique_ptr<KGAME::CarControlPort> port = KGAME::MakeCarPort(car);
  ASSERT_NE(port, nullptr);
  KGAME::PurePursuitDriver driver(nullptr, KCORE::PropertyPath("Cars.Car0"), KCORE::PropertyPath("BaseController"));
  driver.SetCar(port.get());
  driver.GetPursuit().line.Set(line.data(), static_cast<int>(line.size()), true);
  driver.GetPursuit().settings.maxSpeed = 20.0f;

  std::vector<const KGAME::RouteSector*> passed;
  float last = 0.0f;
  int drops = 0;
  const KGAME::RouteSector* first = nullptr;
  // At 16 ms a tick, 63 ticks are about a second, so a car that never gets round stops the loop
  // after some 90 seconds.
  for (int tick = 0; tick < 63 * 90; ++tick) {
    driver.Drive(16);
    cars_->Tick();
    status.TrackCar();
    ASSERT_TRUE(cartest::Finite(car->GetPosition())) << tick;
    if (!status.currentSector) continue;
    if (!first) first = status.currentSector;
    if (passed.empty() || passed.back() != status.currentSector) passed.push_back(status.currentSector);
    // A fall of up to one unit is tolerated; the wrap from near the track's length to near 0 is
    // counted.
    if (status.trackDistance < last - 1.0f) ++drops;
    last = status.trackDistance;
    // Once round and back on the sector it started in.
    if (passed.size() > 32 && status.currentSector == first) break;
  }
  ASSERT_GT(passed.size(), 32u) << "the car did not get round";
  for (size_t i = 1; i < passed.size(); ++i) EXPECT_EQ(passed[i], passed[i - 1]->next) << i;
  EXPECT_EQ(drops, 1);  // the start line, once
  // The starting sector is in the list twice, making 33 entries, but a sector counts as visited
  // once.
  EXPECT_EQ(main.visitCounter, 32);
}

TEST_F(SampleCourseDrive, ACarSteeredOntoTheBypassPassesItsSectorsInOrderAndRejoins) {
  const KGAME::SectorManager& sectors = track_->GetSectorManager();
  ASSERT_GE(sectors.GetRouteCount(), 2);
  const KGAME::RouteSectorArray& main = sectors.GetMainRoute();
  const KGAME::RouteSectorArray& bypass = sectors.GetRoute(1);
  ASSERT_GT(bypass.Count(), 0);
  const KGAME::RouteSector* leave = bypass.sectors.front().branch;
  const KGAME::RouteSector* rejoin = bypass.sectors.back().next;
  ASSERT_NE(leave, nullptr);
  ASSERT_NE(rejoin, nullptr);
  // Both ends must be on the main route, because their indices are compared with main sectors'
  // indices below.
  ASSERT_EQ(leave->route, &main);
  ASSERT_EQ(rejoin->route, &main);
  // The main line up to where the bypass leaves, the bypass, then the main
  // line from where it rejoins.
  std::vector<Vector3> line;
  for (const KGAME::RouteSector& s : main.sectors) {
    if (s.index <= leave->index) line.push_back(s.racelinePoint);
  }
  for (const KGAME::RouteSector& s : bypass.sectors) line.push_back(s.racelinePoint);
  // The bypass rejoins at main sector 0, where the lap wraps, so this appends the whole main line;
  // the drive ends on rejoining, before that lap is driven.
  for (const KGAME::RouteSector& s : main.sectors) {
    if (s.index >= rejoin->index) line.push_back(s.racelinePoint);
  }

  const KGAME::StartRecord& start = track_->GetStartpoints().Get(0);
  KGAME::Car* car = cars_->AddCar("Data.Cars.Coupe", start.position, 1.5707964f);
  KGAME::SectorStatus status(nullptr, KCORE::PropertyPath("Cars.Car0"), KCORE::PropertyPath("SectorStatus"));
  status.Bind(car);
  status.BindSectors(&track_->GetSectorManager());
  std::unique_ptr<KGAME::CarControlPort> port = KGAME::MakeCarPort(car);
  ASSERT_NE(port, nullptr);
  KGAME::PurePursuitDriver driver(nullptr, KCORE::PropertyPath("Cars.Car0"), KCORE::PropertyPath("BaseController"));
  driver.SetCar(port.get());
  driver.GetPursuit().line.Set(line.data(), static_cast<int>(line.size()), true);
  driver.GetPursuit().settings.maxSpeed = 15.0f;

  std::vector<const KGAME::RouteSector*> onBypass;
  bool rejoined = false;
  for (int tick = 0; tick < 63 * 90 && !rejoined; ++tick) {
    driver.Drive(16);
    cars_->Tick();
    status.TrackCar();
    ASSERT_TRUE(cartest::Finite(car->GetPosition())) << tick;
    const KGAME::RouteSector* at = status.currentSector;
    if (!at) continue;
    // Main sectors passed before the bypass match neither branch, as the list is still empty.
    if (at->route == &bypass) {
      if (onBypass.empty() || onBypass.back() != at) onBypass.push_back(at);
    } else if (!onBypass.empty() && at->route == &main) {
      rejoined = true;
      // Slipping back onto the main route early also ends the loop, and fails here.
      EXPECT_EQ(at, rejoin);
    }
  }
  ASSERT_TRUE(rejoined) << "the car did not come off the bypass";
  // With the next links checked below, the full count means the whole bypass was passed from its
  // first sector, with none skipped or entered twice.
  ASSERT_EQ(onBypass.size(), static_cast<size_t>(bypass.Count()));
  for (size_t i = 1; i < onBypass.size(); ++i) EXPECT_EQ(onBypass[i], onBypass[i - 1]->next) << i;
}

}  // namespace
