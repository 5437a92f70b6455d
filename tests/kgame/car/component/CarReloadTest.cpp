// Vehicle-record loads move only the car whose record it is to the reload
// state 2, and only from idle, however many threads report loads at once.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "CarWorld.h"

namespace {

using cartest::CarWorld;

// The second car stands by in every case with its state at 0, so a load that reached the wrong car
// would show as a change there. Its own record is the first case's input to the first car, which
// must turn it down.
TEST(CarReload, OnlyTheCarsOwnRecordStartsAReloadAndOnlyFromIdle) {
  CarWorld w;
  KGAME::Car* car = w.AddCar();
  KGAME::Car* other = w.AddCar("Data.Cars.Wagon", KCORE::Vector3(10.0f, 0.0f, 0.0f));
  car->SetRecordName("data/cars/coupe/body.vhcl");
  other->SetRecordName("data/cars/wagon/body.vhcl");
  struct Case {
    const char* record;
    int32_t stateBefore;
    bool starts;
    int32_t stateAfter;
  } cases[] = {
      {"data/cars/wagon/body.vhcl", 0, false, 0},  // another car's record
      {nullptr, 0, false, 0},
      {"data/cars/coupe/body.vhcl", 0, true, 2},
      {"data/cars/coupe/body.vhcl", 2, false, 2},  // already reloading
      {"data/cars/coupe/body.vhcl", 6, false, 6},  // the worker's own load
  };
  for (const auto& c : cases) {
    car->SetReloadState(c.stateBefore);
    other->SetReloadState(0);
    EXPECT_EQ(car->OnRecordLoaded(c.record), c.starts) << (c.record ? c.record : "null");
    EXPECT_EQ(car->GetReloadState(), c.stateAfter);
    // OnRecordLoaded is called on the first car alone and must not touch its neighbour.
    EXPECT_EQ(other->GetReloadState(), 0);
  }
}

// The move from idle to requested has to be one atomic step: with a separate check and write, two
// threads could both see idle and both report a start.
TEST(CarReload, ConcurrentLoadsStartExactlyOneReload) {
  CarWorld w;
  KGAME::Car* car = w.AddCar();
  car->SetRecordName("data/cars/coupe/body.vhcl");
  for (int round = 0; round < 20; ++round) {
    car->SetReloadState(KGAME::kReloadIdle);
    std::atomic<int> started{0};
    // Holds the threads back until all eight exist, so that their calls overlap as far as
    // possible; otherwise the first could finish before the last is created.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        if (car->OnRecordLoaded("data/cars/coupe/body.vhcl")) ++started;
      });
    }
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(started.load(), 1) << round;
    EXPECT_EQ(car->GetReloadState(), KGAME::kReloadRequested);
  }
}

TEST(CarReload, PropertiesAbsentWhenBoundReadZero) {
  CarWorld w;
  KGAME::Car* car = w.AddCar();
  EXPECT_EQ(car->GetPlayerType(), 0);
  EXPECT_EQ(car->GetDefaultSetting(), 0);
  EXPECT_EQ(car->GetId(), 0);
  // The flags are the exception to the zeros above: with nothing set they read 0xC1.
  EXPECT_EQ(car->GetPlayerFlags(), 0xC1u);
}

}  // namespace
