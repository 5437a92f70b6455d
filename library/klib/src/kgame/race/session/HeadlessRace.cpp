/*
 * Runs a whole race in one process without a display: a server and a client joined by a loopback
 * link, stepped in fixed ticks until the race closes or a limit runs out. RunHeadlessRace checks
 * its input, writes the event and car values to the property pool, builds and links the
 * components, then ticks through settling, countdown and race before it copies out the results.
 * Small helper structs listen to component events and write into the result, so they have to
 * outlive the components. Failures come back as an error text in the result. FormatResultsTable
 * turns the collected records into a text table.
 */
#include "kgame/race/session/HeadlessRace.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "kcollide/world/World.h"
#include "kcore/property/PropertyArray.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/engine/GameClient.h"
#include "kengine/engine/GameServer.h"
#include "kengine/sync/LoopbackLink.h"
#include "kengine/sync/Replication.h"
#include "kgame/car/component/Car.h"
#include "kgame/car/component/CarForces.h"
#include "kgame/car/control/CarPortLink.h"
#include "kgame/car/control/PurePursuitDriver.h"
#include "kgame/car/setup/CarPhysicsSetup.h"
#include "kgame/level/Track.h"
#include "kgame/race/event/RaceEvent.h"
#include "kgame/race/grid/RaceStateHelper.h"
#include "kgame/race/results/ResultsTracker.h"
#include "kgame/race/rules/DerbyRules.h"
#include "kgame/race/rules/DistanceToFirst.h"
#include "kgame/race/rules/ServerRaceRules.h"
#include "kgame/race/standing/RacePositionTracker.h"
#include "kgame/race/state/GameRules.h"
#include "kgame/race/state/RaceStatus.h"
#include "kgame/race/state/ServerGameRules.h"
#include "kgame/track/RouteSector.h"
#include "kgame/track/SectorManager.h"
#include "kgame/track/SectorStatus.h"
#include "kgame/track/TrackGates.h"

namespace KGAME {

namespace {

using KCORE::PropertyPath;
using KCORE::Vector3;

constexpr uint32_t kHeadlessTickMs = 16;

// The format must hold exactly one %d. Text beyond 95 characters would be cut off, giving a
// different path without an error.
PropertyPath HeadlessPath(const char* format, int index) {
  char text[96];
  std::snprintf(text, sizeof text, format, index);
  return PropertyPath(text);
}

// Releases a component at the end of the run, last made first.
struct HeadlessComponents {
  std::vector<KENGINE::GameComponent*> list;
  template <class T>
  T* Add(T* component) {
    list.push_back(component);
    return component;
  }
  ~HeadlessComponents() {
    for (auto it = list.rbegin(); it != list.rend(); ++it) (*it)->Release();
  }
};

// What the run hears of the components.
struct HeadlessEars {
  // Has to be set before any event arrives, since the handlers write through it unchecked.
  HeadlessRaceResult* result = nullptr;
  int tick = 0;
  int crossings = 0;
  bool started = false;
  void OnServerFinished(bool) { ++result->finishCalls; }
  void OnStarted() { started = true; }
  void OnResults(const RaceResults& results) { result->results.push_back(results); }
};

// Lets an outside driver set go ahead of the cars it drives.
struct HeadlessDetach {
  HeadlessRaceDrivers* drivers = nullptr;
  HeadlessRaceCompanions* companions = nullptr;
  // Each pointer is set only after its Attach succeeded, so an early return detaches just what was
  // attached. Companions go first, the reverse of the order in which they were attached.
  ~HeadlessDetach() {
    if (companions) companions->Detach();
    if (drivers) drivers->Detach();
  }
};

// One car's finish heard from its client tracker.
struct HeadlessFinish {
  HeadlessEars* ears = nullptr;
  HeadlessRaceCar* car = nullptr;
  RacePositionTracker* tracker = nullptr;
  // Takes the time from the tracker at the moment of the event. Crossings count from 1 in the
  // order the finishes are heard, so the first car home gets 1.
  void OnFinished() {
    car->finished = true;
    car->finishTimeMs = tracker->GetCurrentRaceTime();
    car->crossing = ++ears->crossings;
  }
};

// The racing line of the main route moved sideways by a lane.
std::vector<Vector3> HeadlessLane(const RouteSectorArray& route, float lane) {
  std::vector<Vector3> points;
  for (int i = 0; i < route.Count(); ++i) {
    const RouteSector* sector = route.At(i);
    points.push_back(sector->racelinePoint + sector->racelineSide * lane);
  }
  return points;
}

// How far right of the racing line a point stands, at the nearest sector.
float HeadlessSideOfLine(const RouteSectorArray& route, const Vector3& position) {
  // A squared distance cannot be negative, so -1 marks that no sector has been looked at yet and
  // lets the first one in.
  float best = -1.0f, side = 0.0f;
  for (int i = 0; i < route.Count(); ++i) {
    const RouteSector* sector = route.At(i);
    const Vector3 d = position - sector->racelinePoint;
    // Nearness is judged on the ground plane, so a height difference between the point and the
    // road does not change which sector wins.
    const float d2 = d.x * d.x + d.z * d.z;
    if (best < 0.0f || d2 < best) {
      best = d2;
      // Projects the offset on the side vector: with the sector point at the origin and a side of
      // (1, 0, 0), a position of (2, 0, 1) gives 2.
      side = d.Dot(sector->racelineSide);
    }
  }
  return side;
}

}  // namespace

HeadlessRaceResult RunHeadlessRace(const HeadlessRaceOptions& options, KCORE::PropertyDb* database, KC::World* world,
                                   Track* track, const std::function<void(KENGINE::FrameRecord&)>& stepLevel) {
  HeadlessRaceResult result;
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (!pool || !database || !world || !track) {
    result.error = "no property pool, database, world or track";
    return result;
  }
  // The server's phase values outlive their components in the pool: a
  // second race there would find its pre-race already started.
  if (pool->FindBlock(PropertyPath("Server.GameRules")) || pool->FindBlock(PropertyPath("Client.Cars"))) {
    result.error = "the property pool holds an earlier race; run each race in a pool of its own";
    return result;
  }
  const RouteSectorArray& route = track->GetSectorManager().GetMainRoute();
  if (route.Count() < 3 || track->GetCheckpoints().GetCount() == 0) {
    result.error = "the track has no course (route sectors and checkpoints)";
    return result;
  }
  const int n = options.cars;
  if (n < 1 || n > 32) {
    result.error = "between 1 and 32 cars race";
    return result;
  }
  // Racing is the one mode with laps. Modes that are neither racing nor derby get the demo rules
  // below, but only Demo itself is judged as a demo at the end.
  const bool racing = options.gameMode == GameModes::Racing;
  const bool derby = options.gameMode == GameModes::Derby || options.gameMode == GameModes::TeamDerby;
  const bool demo = options.gameMode == GameModes::Demo;

  // The event, into the event settings.
  RaceEvent event;
  event.title = KCORE::WString(u"Headless race");
  event.eventPath = PropertyPath("Data.Events.Headless");
  event.laps = racing ? options.laps : 0;
  event.gameMode = options.gameMode;
  // Car 0 is the human, so the other n - 1 are AI players; the count returned by
  // ApplyToEventSettings is checked against n.
  event.aiPlayers = n - 1;
  event.countdown = options.countdownMs;
  const int players = event.ApplyToEventSettings(PropertyPath("EventSettings"));
  // The places that earn a rank and its bonus.
  KCORE::PropertyArray<int> rankPositions(event.eventPath + PropertyPath("RankPosition"),
                                          KCORE::Array<int>({3, 2, 1}), 0);
  // Reads the laps back from the pool, because ServerRaceRules takes its lap count from this same
  // path when it resets. A mismatch here would let the race run to a wrong length.
  const int* laps = pool->GetValuePtr<int>(PropertyPath("EventSettings.Laps"));
  if (players != n || !laps || *laps != event.laps) {
    result.error = "the event settings were not written";
    return result;
  }

  // Both sides of one process.
  auto server = std::make_unique<KENGINE::GameServer>(nullptr, "Server");
  auto client = std::make_unique<KENGINE::GameClient>(nullptr, "Client");
  auto link = std::make_unique<KENGINE::LoopbackLink>(client.get(), server.get());
  // These values are in the pool before any component is made, so constructors and Init find them
  // there.
  for (int i = 0; i < n; ++i) {
    pool->SetValue<int>(HeadlessPath("Server.Cars.Car%d.CarId", i), i);
    pool->SetValue<bool>(HeadlessPath("Server.Cars.Car%d.Human", i), i == 0);
    pool->SetValue<int>(HeadlessPath("Client.Cars.Car%d.CarId", i), i);
    pool->SetValue<int>(HeadlessPath("Client.Cars.Car%d.Id", i), i);
    pool->SetValue<int>(HeadlessPath("Client.Cars.Car%d.PlayerType", i), i == 0 ? 0 : 1);
  }
  pool->SetValue<PropertyPath>(PropertyPath("Client.GameRules.LocalCar"), PropertyPath("Cars.Car0"));
  pool->SetValue<int>(PropertyPath("Server.Game.CountdownStarter.Countdown"), options.countdownMs);
  // Demo uses the derby timer as well, since its rules are made under the same DerbyRules path.
  if (derby || demo) pool->SetValue<int>(PropertyPath("Server.DerbyRules.GameTimer"), options.derbyTimerMs);

  HeadlessEars ears;
  ears.result = &result;
  result.cars.resize(static_cast<std::size_t>(n));
  // Sized once and never grown, because events are bound to the addresses of its elements and of
  // those in result.cars. Both live outside the block below, so they outlast the components that
  // hold the subscriptions.
  std::vector<HeadlessFinish> finishes(static_cast<std::size_t>(n));
  {
    // Declared first in the block, so it is destroyed after the block's other locals, and an early
    // return still releases whatever was made up to then.
    HeadlessComponents components;
    // Server.
    auto* gameRules = components.Add(new ServerGameRules(server.get(), PropertyPath(), PropertyPath("GameRules")));
    auto* countdown =
        components.Add(new ServerCountdownStarter(server.get(), PropertyPath("Game"), PropertyPath("CountdownStarter")));
    std::vector<ServerRacePositionTracker*> serverTrackers;
    for (int i = 0; i < n; ++i) {
      components.Add(new ServerPlayerRaceStatus(server.get(), HeadlessPath("Cars.Car%d", i), PropertyPath("RaceStatus")));
      serverTrackers.push_back(components.Add(
          new ServerRacePositionTracker(server.get(), HeadlessPath("Cars.Car%d", i), PropertyPath("RacePositionTracker"))));
    }
    // Exactly one of these two is set. The demo rules are held through the derby pointer, so one
    // subscription further down covers both.
    ServerRaceRules* raceRules = nullptr;
    ServerDerbyRules* derbyRules = nullptr;
    if (racing) {
      raceRules = components.Add(new ServerRaceRules(server.get(), PropertyPath(), PropertyPath("RaceRules")));
      components.Add(new ServerDistanceToFirst(server.get(), PropertyPath(), PropertyPath("DistanceToFirst")));
    } else if (derby) {
      derbyRules = components.Add(new ServerDerbyRules(server.get(), PropertyPath(), PropertyPath("DerbyRules")));
    } else {
      derbyRules = components.Add(new ServerDemoRules(server.get(), PropertyPath(), PropertyPath("DerbyRules")));
    }

    // Client: the cars and their companions.
    auto* clientRules = components.Add(new GameRules(client.get(), PropertyPath(), PropertyPath("GameRules")));
    RaceRules* clientRaceRules = nullptr;
    DerbyRules* clientDerbyRules = nullptr;
    if (racing)
      clientRaceRules = components.Add(new RaceRules(client.get(), PropertyPath(), PropertyPath("RaceRules")));
    else
      clientDerbyRules = components.Add(new DerbyRules(client.get(), PropertyPath(), PropertyPath("DerbyRules")));
    std::vector<Car*> cars;
    std::vector<CarForces*> forces;
    std::vector<SectorStatus*> sectors;
    std::vector<std::unique_ptr<CarControlPort>> ports;
    std::vector<PurePursuitDriver*> drivers;
    std::vector<RacePositionTracker*> trackers;
    std::vector<ResultsTracker*> resultTrackers;
    std::vector<PlayerRaceStatus*> statuses;
    const std::vector<int> slots = ComputeGridSlots(n, -1, false, false);
    // Lanes across the road, the left ones for the grid's left column and
    // the right ones for its right column, so that no car crosses another's
    // path pulling away; along a column the cars alternate between its two
    // lanes. A car with no slot takes a lane of its own.
    std::vector<float> lanes(static_cast<std::size_t>(n));
    {
      std::vector<float> sides(static_cast<std::size_t>(n), 0.0f);
      float least = 0.0f, most = 0.0f;
      bool any = false;
      for (int i = 0; i < n; ++i) {
        const int slot = slots[static_cast<std::size_t>(i)];
        // A car whose slot has no start point keeps side 0 and is left out of the range, so it
        // cannot shift the middle.
        if (slot >= track->GetStartpoints().GetCount()) continue;
        const float side = HeadlessSideOfLine(route, track->GetStartpoints().Get(slot).position);
        sides[static_cast<std::size_t>(i)] = side;
        // The first side found replaces the starting 0; otherwise a grid lying wholly to one side
        // would be measured from the racing line.
        least = any ? std::min(least, side) : side;
        most = any ? std::max(most, side) : side;
        any = true;
      }
      // Halfway between the outermost cars is taken as the gap between the columns. Sides of -2,
      // 2, -2, 2 give a middle of 0, so cars 0 and 2 get lanes -2.4 and -0.8, and cars 1 and 3 get
      // 0.8 and 2.4.
      const float middle = (least + most) * 0.5f;
      int left = 0, right = 0;
      for (int i = 0; i < n; ++i) {
        const std::size_t c = static_cast<std::size_t>(i);
        const int slot = slots[c];
        if (slot >= track->GetStartpoints().GetCount()) {
          // Steps through the same four lanes by car number: 0 gives -2.4, 1 gives -0.8, 2 gives
          // 0.8, 3 gives 2.4, and 4 starts again at -2.4.
          lanes[c] = static_cast<float>(i % 4) * 1.6f - 2.4f;
        } else if (sides[c] < middle) {
          lanes[c] = left++ % 2 == 0 ? -2.4f : -0.8f;
        } else {
          // A car exactly on the middle counts as right, so a grid in a single file uses only the
          // two right lanes.
          lanes[c] = right++ % 2 == 0 ? 0.8f : 2.4f;
        }
      }
    }
    for (int i = 0; i < n; ++i) {
      const PropertyPath carPath = HeadlessPath("Cars.Car%d", i);
      // Each car takes over two setups of its own, loaded with index 0 and 1. Both must load and
      // take their upgrades before Assemble, which receives them by move.
      auto first = std::make_unique<CarPhysicsSetup>();
      auto second = std::make_unique<CarPhysicsSetup>();
      if (!first->LoadFrom(database, options.carType, 0, "", "") ||
          !second->LoadFrom(database, options.carType, 1, "", "") || !first->ApplyUpgrades() ||
          !second->ApplyUpgrades()) {
        result.error = std::string("the database holds no usable ") + options.carType;
        return result;
      }
      Car* car = components.Add(new Car(client.get(), PropertyPath("Cars"), HeadlessPath("Car%d", i)));
      if (!car->Assemble(std::move(first), std::move(second), CarShape(), world)) {
        result.error = "a car did not assemble";
        return result;
      }
      cars.push_back(car);
      CarForces* force = components.Add(new CarForces(client.get(), carPath, PropertyPath("Forces")));
      force->Bind(car, world);
      forces.push_back(force);
      SectorStatus* status = components.Add(new SectorStatus(client.get(), carPath, PropertyPath("SectorStatus")));
      status->Bind(car);
      status->BindSectors(&track->GetSectorManager());
      sectors.push_back(status);
      // The vector owns the ports while the driver gets a raw pointer. That pointer stays good as
      // the vector grows, since only the unique_ptr moves and not the port behind it.
      ports.push_back(MakeCarPort(car));
      PurePursuitDriver* driver =
          components.Add(new PurePursuitDriver(client.get(), carPath, PropertyPath("PurePursuitDriver")));
      driver->SetCar(ports.back().get());
      // Lanes and a spread of speeds, so the field strings out and passes
      // instead of driving in one line.
      const std::vector<Vector3> line = HeadlessLane(route, lanes[static_cast<std::size_t>(i)]);
      driver->GetPursuit().line.Set(line.data(), static_cast<int>(line.size()), true);
      // Multiplying by 5 before the remainder keeps neighbours apart: with eight cars, car 0 gets
      // 20.0, car 1 gets 25.5 and car 2 gets 22.2.
      driver->GetPursuit().settings.maxSpeed = 20.0f + 1.1f * static_cast<float>((i * 5) % n);
      drivers.push_back(driver);
      statuses.push_back(components.Add(new PlayerRaceStatus(client.get(), carPath, PropertyPath("RaceStatus"))));
      RacePositionTracker* tracker =
          components.Add(new RacePositionTracker(client.get(), carPath, PropertyPath("RacePositionTracker")));
      trackers.push_back(tracker);
      pool->SetValue<PropertyPath>(carPath + PropertyPath("RaceResults.CarPath"), carPath);
      pool->SetValue<bool>(HeadlessPath("Client.Cars.Car%d.RaceResults.LastManStanding", i), true);
      ResultsTracker* results =
          racing ? static_cast<ResultsTracker*>(
                       new RacingResultsTracker(client.get(), carPath, PropertyPath("RaceResults")))
                 : static_cast<ResultsTracker*>(
                       new DerbyResultsTracker(client.get(), carPath, PropertyPath("RaceResults")));
      resultTrackers.push_back(components.Add(results));
      // The grid: player i on slot n - i - 1 (the human at the back).
      const int slot = slots[static_cast<std::size_t>(i)];
      if (slot < track->GetStartpoints().GetCount()) {
        const StartRecord& start = track->GetStartpoints().Get(slot);
        car->ResetAt(start.position, start.orientation, 0.0f);
      } else {
        // More cars than start points is allowed: the rest are put at the origin at a height set
        // aside for cars without a slot.
        car->ResetAt(Vector3(0.0f, RaceStateHelper::kNoSlotHeight, 0.0f), KCORE::Matrix4(), 0.0f);
      }
    }

    // Initialisation in load order, then the links the load rules make.
    for (KENGINE::GameComponent* component : components.list)
      if (!dynamic_cast<Car*>(component) && !dynamic_cast<PurePursuitDriver*>(component)) component->Init();
    // The start runs as a chain: the server's pre-race starts the countdown, its end starts the
    // race, and that start reaches the race or derby rules. A missing link would leave the run
    // waiting until its limit.
    gameRules->preRaceStarted.Subscribe(KENGINE::Event::Bind(countdown, &ServerCountdownStarter::Start));
    countdown->countdownFinished.Subscribe(KENGINE::Event::Bind(gameRules, &ServerGameRules::StartRace));
    gameRules->raceFinished.Subscribe(KENGINE::Event::Bind(&ears, &HeadlessEars::OnServerFinished));
    if (raceRules) gameRules->raceStarted.Subscribe(KENGINE::Event::Bind(raceRules, &ServerRaceRules::OnRaceStarted));
    if (derbyRules)
      gameRules->raceStarted.Subscribe(KENGINE::Event::Bind(derbyRules, &ServerDerbyRules::OnRaceStarted));
    // The run goes by the client's start, not the server's: this sets the flag that ends the
    // countdown loop and lets the pursuit drivers drive.
    clientRules->raceStarted.Subscribe(KENGINE::Event::Bind(&ears, &HeadlessEars::OnStarted));
    for (int i = 0; i < n; ++i) {
      const std::size_t c = static_cast<std::size_t>(i);
      clientRules->raceStarted.Subscribe(KENGINE::Event::Bind(trackers[c], &RacePositionTracker::StartTiming));
      clientRules->raceFinished.Subscribe(KENGINE::Event::Bind(resultTrackers[c], &ResultsTracker::OnRaceFinished));
      // Filled in before the subscriptions below, since OnFinished uses all three pointers without
      // a check.
      finishes[c] = {&ears, &result.cars[c], trackers[c]};
      trackers[c]->finishedEvent.Subscribe(KENGINE::Event::Bind(&finishes[c], &HeadlessFinish::OnFinished));
      trackers[c]->finishedEvent.Subscribe(KENGINE::Event::Bind(resultTrackers[c], &ResultsTracker::OnCarFinished));
      resultTrackers[c]->raceResultsEvent.Subscribe(KENGINE::Event::Bind(&ears, &HeadlessEars::OnResults));
      result.cars[c].carId = i;
    }

    // Declared after the components, so Detach is called before they are released, on early
    // returns as well.
    HeadlessDetach detach;
    if (options.drivers) {
      std::vector<HeadlessRaceCarParts> parts;
      for (std::size_t c = 0; c < cars.size(); ++c) parts.push_back({cars[c], sectors[c], ports[c].get()});
      // The parts hold borrowed pointers to the car, its sector status and its port, in car order;
      // this function keeps ownership.
      if (!options.drivers->Attach(client.get(), parts)) {
        result.error = "the drivers did not attach";
        return result;
      }
      detach.drivers = options.drivers;
    }
    if (options.companions) {
      std::vector<HeadlessRaceCarParts> parts;
      for (std::size_t c = 0; c < cars.size(); ++c) parts.push_back({cars[c], sectors[c], ports[c].get()});
      if (!options.companions->Attach(client.get(), parts)) {
        result.error = "the companions did not attach";
        return result;
      }
      detach.companions = options.companions;
    }

    KENGINE::FrameRecord frame{};
    KENGINE::FrameJournal* journal = client->GetFrameJournal();
    // One tick runs from input to result: drivers, companions, forces, physics, car state, then
    // sectors, rules and trackers, which read where the cars ended up. The server comes last.
    // Moving a step would make the later ones work on the previous tick's values.
    auto tick = [&]() {
      frame.gameTicks.tickStepMs = kHeadlessTickMs;
      frame.gameTicks.tickTimeMs += kHeadlessTickMs;
      // Must agree with kHeadlessTickMs: 16 ms is 0.016 s. A change to one needs the other changed
      // as well.
      frame.gameTicks.tickStepSeconds = 0.016f;
      // An outside driver set replaces the pursuit drivers entirely. It is called on every tick,
      // before the start too, and gets the started and finished flags to act on.
      if (options.drivers)
        options.drivers->Drive(frame, ears.started, clientRules->IsRaceFinished());
      else if (ears.started)
        for (PurePursuitDriver* driver : drivers) driver->Drive(kHeadlessTickMs);
      if (options.companions) options.companions->Tick(frame, ears.started, clientRules->IsRaceFinished());
      for (Car* car : cars) car->BeginFrame(frame);
      for (CarForces* force : forces) force->Update(frame);
      // A given stepLevel takes over the whole physics step, including the world's step and the
      // end of its frame.
      if (stepLevel) {
        stepLevel(frame);
      } else {
        world->Step(frame);
        world->EndFrame(frame);
        // No scene takes the collision records here: emptied as it would, so
        // the list does not grow for the whole race.
        world->CollisionRecords().clear();
      }
      for (Car* car : cars) car->Update(frame);
      for (Car* car : cars) car->EndFrame(frame);
      for (SectorStatus* status : sectors) status->Update(frame);
      clientRules->Update(frame);
      for (RacePositionTracker* tracker : trackers) tracker->Update(frame);
      // Flushed before the server updates, so the server works with the client values of this same
      // tick.
      link->ClientFlush();
      server->Update(frame);
      if (journal) journal->EndFrame();
      ++result.ticks;
    };

    // Everyone on the ground, then the pre-race and its countdown.
    for (int i = 0; i < 5; ++i) tick();
    clientRules->StartPreRace();
    // The division rounds down: 100 ms allows 6 ticks. The countdown and the race each get this
    // limit in full.
    const int limitTicks = options.maxRaceMs / static_cast<int>(kHeadlessTickMs);
    const int startTick = result.ticks;
    while (!ears.started && result.ticks - startTick < limitTicks) tick();
    result.countdownTicks = result.ticks - startTick;
    result.raceStarted = ears.started;
    if (!ears.started) {
      result.error = "the race never started";
      return result;
    }
    const int raceStart = result.ticks;
    std::size_t nextKill = 0;
    // A demo is watched for a set time, whereas the other modes run until they finish or reach the
    // limit.
    const int watchTicks = demo ? options.demoMs / static_cast<int>(kHeadlessTickMs) : limitTicks;
    while (!clientRules->IsRaceFinished() && result.ticks - raceStart < watchTicks) {
      const int raceMs = (result.ticks - raceStart) * static_cast<int>(kHeadlessTickMs);
      // The kills must be sorted by time, since the first one still ahead stops the scan. A kill
      // set for 1000 ms is requested when raceMs is 1008, the first multiple of 16 past it. A car
      // number out of range is used up without effect.
      while (nextKill < options.derbyKills.size() && options.derbyKills[nextKill].first <= raceMs) {
        const int victim = options.derbyKills[nextKill++].second;
        if (victim >= 0 && victim < n) statuses[static_cast<std::size_t>(victim)]->RequestKill();
      }
      tick();
    }
    // The clocks run from the tick after the start's to the close's.
    result.raceTicks = result.ticks - raceStart;
    // The close reaches the clients on the tick it is made; one more tick
    // lets every mirror settle.
    tick();
    result.raceFinished = clientRules->IsRaceFinished();
    for (int i = 0; i < n; ++i) {
      const std::size_t c = static_cast<std::size_t>(i);
      HeadlessRaceCar& car = result.cars[c];
      car.lapTimes.assign(trackers[c]->GetLapTimes().begin(), trackers[c]->GetLapTimes().end());
      car.raceTimeMs = trackers[c]->GetCurrentRaceTime();
      // Times and distance come from the client's tracker, while the position on the next line is
      // the server's, where Sort assigns it.
      car.raceDistance = trackers[c]->GetRacePosition();
      car.position = serverTrackers[c]->GetPosition();
    }
    if (clientDerbyRules) {
      // Copied out while the rules still exist; they are released at the end of this block.
      const KCORE::Array<int> order = clientDerbyRules->GetDeathOrder();
      result.deathOrder.assign(order.begin(), order.end());
    }
    (void)clientRaceRules;
    // Success is reversed for a demo: it has to be still running when the watch ends, while any
    // other mode has to have finished.
    result.ok = demo ? !result.raceFinished : result.raceFinished;
    if (!result.ok) result.error = demo ? "the demo ended by itself" : "the race did not finish in time";
    ports.clear();
  }
  // The components are already released here, so nothing of theirs refers to the two sides any
  // more.
  link.reset();
  client.reset();
  server.reset();
  return result;
}

std::string FormatResultsTable(const HeadlessRaceResult& result) {
  // Sorts pointers rather than the records, so result stays unchanged; they are good only while
  // result lives, which covers this function.
  std::vector<const RaceResults*> byPlace;
  for (const RaceResults& r : result.results) byPlace.push_back(&r);
  // An insertion sort with a strict comparison: records with equal positions keep the order they
  // came in. Lists of none or one skip the loop.
  for (std::size_t i = 1; i < byPlace.size(); ++i)
    for (std::size_t j = i; j > 0 && byPlace[j]->position < byPlace[j - 1]->position; --j)
      std::swap(byPlace[j], byPlace[j - 1]);
  std::string text = "place  car    finish      race time   rank  bonus  completed\n";
  for (const RaceResults* r : byPlace) {
    char line[160];
    char finish[32];
    // Records name their car "Car<id>"; the run knows whether it finished.
    const KCORE::String& name = r->carName;
    // Car12 gives 12. A name without the prefix or with nothing after it gives -1, which counts as
    // not finished below.
    const int id = name.Size() > 3 && name.View().starts_with("Car") ? std::atoi(name.c_str() + 3) : -1;
    const bool finished =
        id >= 0 && static_cast<std::size_t>(id) < result.cars.size() && result.cars[static_cast<std::size_t>(id)].finished;
    // A finish time is shown only for racing records that have one; the others get a dash.
    if (r->finishTime == kNoFinishTime || r->gameMode != kGameModeRacing)
      std::snprintf(finish, sizeof finish, "%s", "-");
    else
      std::snprintf(finish, sizeof finish, "%s%u:%02u.%03u", finished ? "" : "~", r->finishTime / 60000u,
                    r->finishTime / 1000u % 60u, r->finishTime % 1000u);
    std::snprintf(line, sizeof line, "%5d  %-5s  %-10s  %9.3f s  %4d  %5d  %s\n", r->position, r->carName.c_str(),
                  finish, static_cast<double>(r->raceTime) * 0.001, r->rank, r->rankBonus,
                  r->notCompleted ? "no" : "yes");
    text += line;
  }
  return text;
}

}  // namespace KGAME
