// A network race's results lines from the server's record: what each car's
// line says of its place, state, laps, times and finish tick.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NetworkRaceResults.h"
#include "TestRunConfig.h"

namespace {

NetworkRaceCarRecord RecordedCar(int place, int lap, std::vector<uint32_t> laps, uint64_t finishTick) {
  NetworkRaceCarRecord car;
  car.found = true;
  car.place = place;
  car.lap = lap;
  car.lapTimesMs = std::move(laps);
  car.finished = finishTick != 0;
  car.finishTick = finishTick;
  return car;
}

NetworkRaceRecord TwoLapRace() {
  NetworkRaceRecord record;
  record.tickMs = 16;
  record.startTick = 100;
  record.closeTick = record.lastTick = 4100;
  return record;
}

const TestRunCarResult* Line(const std::vector<TestRunCarResult>& lines, const std::string& name) {
  for (const TestRunCarResult& line : lines)
    if (line.name == name) return &line;
  return nullptr;
}

TEST(NetworkRaceResults, FinisherTimesAreItsReportedLapsAndACarOnItsWayHasRacedToTheClose) {
  NetworkRaceRecord record = TwoLapRace();
  record.cars.push_back(RecordedCar(2, 2, {31000, 0}, 0));              // on its second lap
  record.cars.push_back(RecordedCar(1, 3, {30016, 29504}, 3800));       // over the line
  NetworkRaceCarRecord crashed = RecordedCar(3, 1, {}, 0);
  crashed.eliminated = true;
  crashed.wrecks = 2;
  crashed.respawns = 1;
  crashed.resets = 3;
  record.cars.push_back(crashed);
  const std::vector<TestRunCarResult> lines = NetworkRaceCarLines(record);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].name, "Car1");
  EXPECT_EQ(lines[1].name, "Car0");
  EXPECT_EQ(lines[2].name, "Car2");

  const TestRunCarResult& winner = lines[0];
  EXPECT_EQ(winner.status, "Finished");
  EXPECT_EQ(winner.laps, 2);
  EXPECT_EQ(winner.raceTimeMs, 59520u);
  EXPECT_EQ(winner.finishTimeMs, 59520u);
  EXPECT_EQ(winner.bestLapMs, 29504u);
  EXPECT_EQ(winner.finishTick, 3800u);

  // A lap reported as 0 ms is no best lap; the race time is the server's
  // ticks from the go.
  const TestRunCarResult& second = lines[1];
  EXPECT_EQ(second.status, "Racing");
  EXPECT_EQ(second.laps, 1);
  EXPECT_EQ(second.bestLapMs, 31000u);
  EXPECT_EQ(second.raceTimeMs, 4000u * 16u);
  EXPECT_EQ(second.finishTimeMs, 0u);
  EXPECT_EQ(second.finishTick, 0u);

  const TestRunCarResult& out = lines[2];
  EXPECT_EQ(out.status, "Eliminated");
  EXPECT_EQ(out.laps, 0);
  EXPECT_EQ(out.wrecks, 2);
  EXPECT_EQ(out.respawns, 1);
  EXPECT_EQ(out.resets, 3);
}

TEST(NetworkRaceResults, StatesAndOrderOfUnusualRecords) {
  struct Case {
    const char* what;
    bool found;
    bool finished;
    bool eliminated;
    bool derbyClosed;
    const char* status;
  };
  const Case cases[] = {
      {"not found on the server", false, false, false, false, "Missing"},
      {"finished and later out", true, true, true, false, "Finished"},
      {"out", true, false, true, false, "Eliminated"},
      {"still in when a derby closed", true, false, false, true, "Finished"},
      {"out when a derby closed", true, false, true, true, "Eliminated"},
      {"on its way", true, false, false, false, "Racing"},
  };
  for (const Case& c : cases) {
    NetworkRaceRecord record = TwoLapRace();
    record.derbyClosed = c.derbyClosed;
    NetworkRaceCarRecord car = RecordedCar(1, 1, {}, c.finished ? 2000 : 0);
    car.found = c.found;
    car.eliminated = c.eliminated;
    record.cars.push_back(car);
    const std::vector<TestRunCarResult> lines = NetworkRaceCarLines(record);
    ASSERT_EQ(lines.size(), 1u) << c.what;
    EXPECT_EQ(lines[0].status, c.status) << c.what;
  }

  // Unplaced cars go last in their own order; a race never started (or a
  // record with no tick) gives no race time rather than a wrapped one.
  NetworkRaceRecord record;
  record.tickMs = 16;
  record.lastTick = 50;
  record.cars.push_back(RecordedCar(0, 0, {}, 0));
  record.cars.push_back(RecordedCar(2, 0, {}, 0));
  record.cars.push_back(RecordedCar(0, 0, {}, 0));
  record.cars.push_back(RecordedCar(1, 0, {}, 0));
  const std::vector<TestRunCarResult> lines = NetworkRaceCarLines(record);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].name, "Car3");
  EXPECT_EQ(lines[1].name, "Car1");
  EXPECT_EQ(lines[2].name, "Car0");
  EXPECT_EQ(lines[3].name, "Car2");
  for (const TestRunCarResult& line : lines) EXPECT_EQ(line.raceTimeMs, 0u) << line.name;
  record.startTick = 80;  // the go after the last tick recorded
  EXPECT_EQ(Line(NetworkRaceCarLines(record), "Car0")->raceTimeMs, 0u);
}

// The lines are all the results file's car tables hold: two machines whose
// servers hold the same record write the same bytes, whatever else differs.
TEST(NetworkRaceResults, SameRecordWritesTheSameCarTables) {
  NetworkRaceRecord record = TwoLapRace();
  record.cars.push_back(RecordedCar(1, 3, {30016, 29504}, 3800));
  record.cars.push_back(RecordedCar(2, 2, {31000}, 0));
  TestRunResults host;
  host.cars = NetworkRaceCarLines(record);
  host.wallSeconds = 12.5;
  host.tickHashes = {1, 2, 3};
  TestRunResults joiner;
  joiner.cars = NetworkRaceCarLines(record);
  joiner.wallSeconds = 40.0;
  joiner.tickHashes = {1, 5};
  const auto cars = [](const std::string& text) { return text.substr(text.find("TestRun.Cars.")); };
  EXPECT_EQ(cars(FormatTestRunResults(host)), cars(FormatTestRunResults(joiner)));
}

}  // namespace
