#pragma once
// Stand-ins for what the race rules work through: the game rules' phase
// and close, and each car's reset, respawn and race-status components; a
// server with car tables.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "kcore/property/PropertyPool.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameClient.h"
#include "kengine/engine/GameServer.h"
#include "kgame/race/rules/RaceAuthority.h"

namespace racetest {

class FakeRaceGame : public KGAME::RaceGameView {
 public:
  bool IsRaceStarted() const override { return started; }
  bool IsRaceFinished() const override { return finished; }
  void FinishRace() override {
    ++finishCalls;
    finished = true;
  }
  bool started = false;
  bool finished = false;
  int finishCalls = 0;
};

class FakeRaceCar : public KGAME::RaceCarAuthority {
 public:
  bool IsResetRequested() const override { return requested; }
  bool IsResetFree() const override { return free; }
  void PerformReset(int) override {
    requested = false;
    wrecked = false;  // as the health's reset, linked to the reset
    ++resets;
  }
  bool TryRespawn(int carId) override {
    if (respawns > 0) {
      --respawns;
      return true;
    }
    if (onOutOfRespawns) onOutOfRespawns(carId);
    return false;
  }
  bool HasRespawnLeft() const override { return respawns > 0; }
  void CancelReset() override { requested = false; }
  void RequestPaidReset() override {
    requested = true;
    free = false;
  }
  int GetStatus() const override { return status; }
  void SetStatus(int value) override { status = value; }
  void RestartContactTimer() override { ++contactRestarts; }
  bool Wreck() override {
    if (!wreckable) return false;
    wrecked = true;
    ++wrecks;
    return true;
  }
  bool IsWrecked() const override { return wrecked; }

  bool wreckable = false;  // has a health component to wreck through
  bool wrecked = false;
  int wrecks = 0;
  bool requested = false;
  bool free = false;
  int respawns = 0;
  int status = 0;
  int resets = 0;
  int contactRestarts = 0;
  std::function<void(int)> onOutOfRespawns;
};

// A pool, a server "Server" (and a client "Client") and car tables.
class RaceServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KCORE::PropertyPool::MakeCurrent(&pool_);
    server = std::make_unique<KENGINE::GameServer>(nullptr, "Server");
  }
  void TearDown() override {
    server.reset();
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }
  std::string Car(int index) const { return "Server.Cars.Car" + std::to_string(index); }
  void AddCarTable(int index, int carId, bool human) {
    pool_.SetValue<int>(KCORE::PropertyPath((Car(index) + ".CarId").c_str()), carId);
    pool_.SetValue<bool>(KCORE::PropertyPath((Car(index) + ".Human").c_str()), human);
  }
  // Writes a value the way the link delivers it: defined, no placeholder.
  template <class T>
  void Deliver(const std::string& path, const T& value) {
    pool_.SetValue<T>(KCORE::PropertyPath(path.c_str()), value);
    if (KCORE::PropertyBlockBase* block = pool_.FindBlock(KCORE::PropertyPath(path.c_str())))
      block->ClearFlags(KCORE::PropertyFlags::Placeholder);
  }
  void Report(int car, int lap, float distance) {
    Deliver<unsigned char>(Car(car) + ".RacePositionTracker.CurrentLap", static_cast<unsigned char>(lap));
    Deliver<float>(Car(car) + ".RacePositionTracker.RacePosition", distance);
  }
  KENGINE::FrameRecord Tick(uint32_t ms = 16) {
    KENGINE::FrameRecord frame{};
    frame.gameTicks.tickStepMs = ms;
    frame.gameTicks.tickStepSeconds = static_cast<float>(ms) * 0.001f;
    return frame;
  }

  KCORE::PropertyPool pool_;
  std::unique_ptr<KENGINE::GameServer> server;
};

}  // namespace racetest
