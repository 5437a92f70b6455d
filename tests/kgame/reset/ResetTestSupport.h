#pragma once
// A client and a server of one process joined by the loop-back link, with
// one car's life components on both sides, and a recorder of their events.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kcore/property/Property.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/component/Event.h"
#include "kengine/engine/GameClient.h"
#include "kengine/engine/GameServer.h"
#include "kengine/sync/LoopbackLink.h"
#include "kgame/reset/CarLife.h"
#include "kgame/reset/ServerCarLife.h"

namespace resettest {

// Notes every event it hears as one line.
struct EventLog {
  std::vector<std::string> lines;
  void Wrecked(int car) { lines.push_back("wrecked " + std::to_string(car)); }
  void Repaired(int car) { lines.push_back("repaired " + std::to_string(car)); }
  void ResetDone(int car, bool respawn) {
    lines.push_back("reset " + std::to_string(car) + (respawn ? " respawn" : " plain"));
  }
  void ServerWrecked(int car, uint32_t ms) {
    lines.push_back("server wrecked " + std::to_string(car) + " " + std::to_string(ms));
  }
  void ServerRepaired(int car) { lines.push_back("server repaired " + std::to_string(car)); }
  void Performed(int car) { lines.push_back("performed " + std::to_string(car)); }
  void Respawned() { lines.push_back("respawned"); }
  void Out(int car) { lines.push_back("out " + std::to_string(car)); }
  std::vector<std::string> Take() { return std::exchange(lines, {}); }
};

// One car ("Cars.Car0", id 3) with its client and server life components.
class LinkedCar {
 public:
  static constexpr int kCarId = 3;

  // With ownPool false the pool current at construction serves (a car
  // world's), and stays current afterwards.
  explicit LinkedCar(bool ownPool = true) : ownPool_(ownPool) {
    if (ownPool_) KCORE::PropertyPool::MakeCurrent(&pool_);
    server_ = std::make_unique<KENGINE::GameServer>(nullptr, "Server");
    client_ = std::make_unique<KENGINE::GameClient>(nullptr, "Client");
    link_ = std::make_unique<KENGINE::LoopbackLink>(client_.get(), server_.get());
    serverId_.Bind("Server.Cars.Car0.CarId", kCarId, 0);
    clientId_.Bind("Client.Cars.Car0.Id", kCarId, 0);
  }
  ~LinkedCar() {
    for (KENGINE::GameComponent* c : components_) c->Release();
    components_.clear();
    serverId_.Release();
    clientId_.Release();
    maxRespawns_.Release();
    link_.reset();
    client_.reset();
    server_.reset();
    if (ownPool_) KCORE::PropertyPool::MakeCurrent(nullptr);
  }
  LinkedCar(const LinkedCar&) = delete;
  LinkedCar& operator=(const LinkedCar&) = delete;

  // "EventSettings.MaxRespawns" as the race set-up writes it.
  void SetMaxRespawns(int value) { maxRespawns_.Bind("EventSettings.MaxRespawns", value, 0); }

  // Creates and initialises a component under the car, released with the car.
  template <class T>
  T* Make(bool server, const char* name, const char* parent = "Cars.Car0") {
    T* c = new T(server ? static_cast<KENGINE::GameClientServerBase*>(server_.get()) : client_.get(),
                 KCORE::PropertyPath(parent), KCORE::PropertyPath(name));
    components_.push_back(c);
    return c;
  }
  template <class T>
  T* MakeInit(bool server, const char* name, const char* parent = "Cars.Car0") {
    T* c = Make<T>(server, name, parent);
    c->Init();
    return c;
  }

  // The whole set, wired as the load rules wire them, with the log listening.
  void MakeAll() {
    health = MakeInit<KGAME::CarHealth>(false, "CarHealth");
    reset = MakeInit<KGAME::CarReset>(false, "CarReset");
    serverHealth = MakeInit<KGAME::ServerCarHealth>(true, "CarHealth");
    serverReset = MakeInit<KGAME::ServerCarReset>(true, "CarReset");
    serverRespawn = MakeInit<KGAME::ServerCarRespawn>(true, "CarRespawn");
    using KENGINE::Event;
    health->wrecked.Subscribe(Event::Bind(&log, &EventLog::Wrecked));
    health->repaired.Subscribe(Event::Bind(&log, &EventLog::Repaired));
    reset->resetDone.Subscribe(Event::Bind(&log, &EventLog::ResetDone));
    serverHealth->wrecked.Subscribe(Event::Bind(&log, &EventLog::ServerWrecked));
    serverHealth->repaired.Subscribe(Event::Bind(&log, &EventLog::ServerRepaired));
    serverReset->resetPerformed.Subscribe(Event::Bind(serverHealth, &KGAME::ServerCarHealth::ClearWreck));
    serverReset->resetPerformed.Subscribe(Event::Bind(&log, &EventLog::Performed));
    serverRespawn->respawned.Subscribe(Event::Bind(serverHealth, &KGAME::ServerCarHealth::Repair));
    serverRespawn->respawned.Subscribe(Event::Bind(&log, &EventLog::Respawned));
    serverRespawn->outOfRespawns.Subscribe(Event::Bind(&log, &EventLog::Out));
  }

  KENGINE::LoopbackLink& Link() { return *link_; }
  KENGINE::GameClient& Client() { return *client_; }
  KENGINE::GameServer& Server() { return *server_; }
  KCORE::PropertyPool& Pool() { return *KCORE::PropertyPool::GetCurrent(); }

  EventLog log;
  KGAME::CarHealth* health = nullptr;
  KGAME::CarReset* reset = nullptr;
  KGAME::ServerCarHealth* serverHealth = nullptr;
  KGAME::ServerCarReset* serverReset = nullptr;
  KGAME::ServerCarRespawn* serverRespawn = nullptr;

 private:
  bool ownPool_;
  KCORE::PropertyPool pool_;
  std::unique_ptr<KENGINE::GameServer> server_;
  std::unique_ptr<KENGINE::GameClient> client_;
  std::unique_ptr<KENGINE::LoopbackLink> link_;
  KCORE::Property<int> serverId_;
  KCORE::Property<int> clientId_;
  KCORE::Property<int> maxRespawns_;
  std::vector<KENGINE::GameComponent*> components_;
};

}  // namespace resettest
