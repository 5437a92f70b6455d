#pragma once
// A client and a server of one process joined by the loop-back link, with
// cars under both ("Cars.Car#" with "CarId"), for the race's components.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kcore/property/PropertyPool.h"
#include "kcore/property/PropertyTable.h"
#include "kengine/component/Event.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameClient.h"
#include "kengine/engine/GameServer.h"
#include "kengine/sync/LoopbackLink.h"

namespace racetest {

class RaceLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KCORE::PropertyPool::MakeCurrent(&pool_);
    server = std::make_unique<KENGINE::GameServer>(nullptr, "Server");
    client = std::make_unique<KENGINE::GameClient>(nullptr, "Client");
    link = std::make_unique<KENGINE::LoopbackLink>(client.get(), server.get());
  }
  void TearDown() override {
    link.reset();
    client.reset();
    server.reset();
    tables.clear();
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }
  // A car under both owners with the given id ("Cars.Car<index>").
  void AddCar(int index, int carId) {
    const std::string name = "Cars.Car" + std::to_string(index);
    for (const char* side : {"Server.", "Client."}) {
      const std::string path = side + name;
      tables.push_back(std::make_unique<KCORE::PropertyTable>(path.c_str()));
      pool_.SetValue(KCORE::PropertyPath((path + ".CarId").c_str()), carId);
    }
  }
  void AddCars(int count) {
    for (int i = 0; i < count; ++i) AddCar(i, i);
  }
  // One frame of tick time `ms` (16 ms steps) on both sides: the client's
  // prediction, then the server's tick, as the engine runs them.
  void Tick(uint32_t ms) {
    frame.gameTicks.SetMs(KENGINE::FrameTimes::kTickTime, ms);
    frame.gameTicks.SetMs(KENGINE::FrameTimes::kTickStep, 16);
    frame.gameTicks.SetMs(KENGINE::FrameTimes::kFrameSpan, 16);
    client->BeginFrame(frame);
    client->UpdatePredict(frame);
    client->Update(frame);
    link->ClientFlush();
    server->Update(frame);
  }

  KCORE::PropertyPool pool_;
  KENGINE::FrameRecord frame{};
  std::unique_ptr<KENGINE::GameServer> server;
  std::unique_ptr<KENGINE::GameClient> client;
  std::unique_ptr<KENGINE::LoopbackLink> link;
  std::vector<std::unique_ptr<KCORE::PropertyTable>> tables;
};

// Counts the events it hears, with their last arguments.
struct EventCounter {
  int calls = 0;
  std::vector<int> values;
  void On() { ++calls; }
  void OnBool(bool value) {
    ++calls;
    values.push_back(value ? 1 : 0);
  }
  void OnInt(int value) {
    ++calls;
    values.push_back(value);
  }
  void OnUint(uint32_t value) {
    ++calls;
    values.push_back(static_cast<int>(value));
  }
  void Listen(KENGINE::Event& event) { event.Subscribe(KENGINE::Event::Bind(this, &EventCounter::On)); }
  void ListenBool(KENGINE::Event& event) { event.Subscribe(KENGINE::Event::Bind(this, &EventCounter::OnBool)); }
  void ListenInt(KENGINE::Event& event) { event.Subscribe(KENGINE::Event::Bind(this, &EventCounter::OnInt)); }
  void ListenUint(KENGINE::Event& event) { event.Subscribe(KENGINE::Event::Bind(this, &EventCounter::OnUint)); }
};

}  // namespace racetest
