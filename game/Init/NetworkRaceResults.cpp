/*
 * Builds a race record from the server's components and turns such a record into sorted result
 * lines. Each server tick looks for components until the needed ones are there, copies the
 * standings, and then asks the rules whether the race is over. Laps, wrecks and resets come in
 * separately, through events subscribed during that search. On the closing tick the component
 * pointers are dropped, and from then on the record no longer changes.
 */
#include "NetworkRaceResults.h"

#include <algorithm>

#include "kengine/component/Event.h"
#include "kengine/engine/GameServer.h"
#include "kgame/race/rules/DerbyRules.h"
#include "kgame/race/standing/RacePositionTracker.h"
#include "kgame/race/state/RaceStatus.h"
#include "kgame/race/state/ServerGameRules.h"
#include "kgame/reset/ServerCarLife.h"

std::vector<TestRunCarResult> NetworkRaceCarLines(const NetworkRaceRecord& record) {
  std::vector<TestRunCarResult> lines;
  // Both ticks count from 1, so only their difference is time: start 101, last 601 at 16 ms gives
  // 8000 ms. The check on the order keeps the unsigned subtraction from wrapping.
  const uint64_t raced = record.startTick != 0 && record.lastTick >= record.startTick
                             ? (record.lastTick - record.startTick) * record.tickMs
                             : 0;
  for (std::size_t i = 0; i < record.cars.size(); ++i) {
    const NetworkRaceCarRecord& car = record.cars[i];
    TestRunCarResult line;
    line.name = "Car" + std::to_string(i);
    line.place = car.place;
    // The lap counter names the lap being driven, so 3 means two laps done; 0 stays 0 instead of
    // going negative.
    line.laps = car.lap > 0 ? car.lap - 1 : 0;
    // The order decides: a car both finished and eliminated reads "Finished". In a closed derby a
    // car still in reads "Finished" too, but gets no finish time below, as its own flag is unset.
    line.status = !car.found         ? "Missing"
                  : car.finished     ? "Finished"
                  : car.eliminated   ? "Eliminated"
                  : record.derbyClosed ? "Finished"
                                       : "Racing";
    uint64_t sum = 0;
    for (uint32_t lap : car.lapTimesMs) {
      sum += lap;
      // A best lap of 0 stands for none yet, so a lap reported as 0 ms must not be taken as the
      // best.
      if (lap > 0 && (line.bestLapMs == 0 || lap < line.bestLapMs)) line.bestLapMs = lap;
    }
    // A finisher without any reported lap falls back on the ticks from the go to the record's last
    // tick.
    const uint64_t raceTime = car.finished && !car.lapTimesMs.empty() ? sum : raced;
    // Clamped while still 64 bits wide; a longer time would otherwise wrap to a short one in the
    // cast.
    line.raceTimeMs = static_cast<uint32_t>(std::min<uint64_t>(raceTime, 0xFFFFFFFEu));
    if (car.finished) line.finishTimeMs = line.raceTimeMs;
    line.finishTick = car.finishTick;
    line.wrecks = car.wrecks;
    line.respawns = car.respawns;
    line.resets = car.resets;
    lines.push_back(line);
  }
  // Places 2, 0, 1 come out as 1, 2, 0: an unplaced car sorts as 1 << 30. The sort is stable, so
  // cars with equal places stay in car order.
  std::stable_sort(lines.begin(), lines.end(), [](const TestRunCarResult& a, const TestRunCarResult& b) {
    const int pa = a.place > 0 ? a.place : 1 << 30;
    const int pb = b.place > 0 ? b.place : 1 << 30;
    return pa < pb;
  });
  return lines;
}

// The car list and the record's list have the same size and are both indexed by car id; the
// handlers rely on that. A negative count gives an empty race.
NetworkRaceResults::NetworkRaceResults(int cars)
    : cars_(static_cast<std::size_t>(cars > 0 ? cars : 0)) {
  record_.cars.resize(cars_.size());
}

// The components' events are let go by whoever ends the race (Detach): by
// now the server may have freed them.
NetworkRaceResults::~NetworkRaceResults() = default;

// Runs again every tick until all is found, so it must bear repeating: what was found earlier is
// kept, and a car id outside the field is ignored.
void NetworkRaceResults::Find(KENGINE::GameServer& server) {
  for (KENGINE::GameComponent* component : server.GetComponents()) {
    if (!rules_) rules_ = dynamic_cast<KGAME::ServerGameRules*>(component);
    if (!derby_) derby_ = dynamic_cast<KGAME::ServerDerbyRules*>(component);
    int id = -1;
    if (auto* standing = dynamic_cast<KGAME::ServerRacePositionTracker*>(component)) {
      id = standing->GetCarId();
      // The null check also guards the subscription: without it a second search would bind the
      // handler again, and one lap could be recorded twice.
      if (id >= 0 && static_cast<std::size_t>(id) < cars_.size() && !cars_[id].standing) {
        cars_[id].standing = standing;
        standing->lapCompletedEvent.Subscribe(KENGINE::Event::Bind(this, &NetworkRaceResults::OnLapCompleted));
      }
    } else if (auto* status = dynamic_cast<KGAME::ServerPlayerRaceStatus*>(component)) {
      id = status->GetCarId();
      if (id >= 0 && static_cast<std::size_t>(id) < cars_.size()) cars_[id].status = status;
    } else if (auto* health = dynamic_cast<KGAME::ServerCarHealth*>(component)) {
      id = health->GetCarId();
      if (id >= 0 && static_cast<std::size_t>(id) < cars_.size() && !cars_[id].health) {
        cars_[id].health = health;
        health->wrecked.Subscribe(KENGINE::Event::Bind(this, &NetworkRaceResults::OnWrecked));
      }
    } else if (auto* reset = dynamic_cast<KGAME::ServerCarReset*>(component)) {
      id = reset->GetCarId();
      if (id >= 0 && static_cast<std::size_t>(id) < cars_.size() && !cars_[id].reset) {
        cars_[id].reset = reset;
        reset->resetPerformed.Subscribe(KENGINE::Event::Bind(this, &NetworkRaceResults::OnResetPerformed));
      }
    }
  }
  // A race's cars come whole from its loading: with every standing found,
  // their lives are there too.
  bool complete = rules_ != nullptr;
  // The derby rules are not required, since a plain race has none. With no cars at all, the rules
  // alone make the search complete.
  for (const Car& car : cars_) complete = complete && car.standing && car.status;
  found_ = complete;
}

void NetworkRaceResults::OnServerTick(KENGINE::GameServer& server, uint32_t tickTimeMs, uint32_t tickMs) {
  // A tick length of 0 would divide by zero below.
  if (IsClosed() || detached_ || tickMs == 0) return;
  if (!found_) Find(server);
  record_.tickMs = tickMs;
  // At 16 ms a server time of 32 is tick 3. The added 1 keeps every tick above 0, which leaves 0
  // free to mean "not yet" in the start, finish and close ticks.
  record_.lastTick = tickTimeMs / tickMs + 1;
  // After the last tick is set, because finish ticks are taken from it, and before the close
  // check, so that the closing tick's standings are still recorded.
  Take();
  if (rules_ && rules_->IsRaceStarted() && record_.startTick == 0) record_.startTick = record_.lastTick;
  const bool derbyOver = derby_ && derby_->GetFinishCalls() > 0;
  if ((rules_ && rules_->IsRaceFinished()) || derbyOver) {
    record_.closeTick = record_.lastTick;
    // Set whenever derby rules exist at the close, whichever of the two conditions ended the race.
    record_.derbyClosed = derby_ != nullptr;
    // Nothing after the close is the race's.
    Detach(&server);
  }
}

void NetworkRaceResults::Take() {
  record_.derby = derby_ != nullptr;
  for (std::size_t i = 0; i < cars_.size(); ++i) {
    const Car& car = cars_[i];
    NetworkRaceCarRecord& line = record_.cars[i];
    // Such a car keeps its found flag unset and is listed as "Missing".
    if (!car.standing) continue;
    line.found = true;
    line.place = car.standing->GetPosition();
    line.lap = car.standing->GetLap();
    line.eliminated = car.standing->IsEliminated() ||
                      (car.status && car.status->GetStatus() == KGAME::RaceStatusValue::Out);
    // Place, lap and elimination follow the standing each tick, but finishing is latched: the
    // finish tick stays that of the first tick that saw it.
    if (car.standing->IsFinished() && !line.finished) {
      line.finished = true;
      line.finishTick = record_.lastTick;
    }
  }
}

// With a null server nothing is unsubscribed and the pointers are just forgotten. A second call
// does nothing.
void NetworkRaceResults::Detach(const KENGINE::GameServer* server) {
  if (detached_) return;
  detached_ = true;
  // Only components the server still holds are touched.
  auto held = [server](const KENGINE::GameComponent* component) {
    if (!server || !component) return false;
    // Compares addresses only, so a pointer to a component already freed is never followed.
    for (const KENGINE::GameComponent* own : server->GetComponents())
      if (own == component) return true;
    return false;
  };
  for (Car& car : cars_) {
    if (held(car.standing))
      car.standing->lapCompletedEvent.Unsubscribe(KENGINE::Event::Bind(this, &NetworkRaceResults::OnLapCompleted));
    if (held(car.health))
      car.health->wrecked.Unsubscribe(KENGINE::Event::Bind(this, &NetworkRaceResults::OnWrecked));
    if (held(car.reset))
      car.reset->resetPerformed.Unsubscribe(KENGINE::Event::Bind(this, &NetworkRaceResults::OnResetPerformed));
    car = Car();
  }
  rules_ = nullptr;
  derby_ = nullptr;
}

void NetworkRaceResults::OnLapCompleted(int, int lapTimeMs, int carId) {
  // A negative time is refused before the cast, where -1 would become 4294967295 ms.
  if (IsClosed() || carId < 0 || static_cast<std::size_t>(carId) >= record_.cars.size() || lapTimeMs < 0) return;
  record_.cars[static_cast<std::size_t>(carId)].lapTimesMs.push_back(static_cast<uint32_t>(lapTimeMs));
}

void NetworkRaceResults::OnWrecked(int carId, uint32_t) {
  if (IsClosed() || carId < 0 || static_cast<std::size_t>(carId) >= record_.cars.size()) return;
  ++record_.cars[static_cast<std::size_t>(carId)].wrecks;
}

// A paid reset was granted a respawn first; a free one costs none.
void NetworkRaceResults::OnResetPerformed(int carId) {
  if (IsClosed() || carId < 0 || static_cast<std::size_t>(carId) >= cars_.size()) return;
  const KGAME::ServerCarReset* reset = cars_[static_cast<std::size_t>(carId)].reset;
  NetworkRaceCarRecord& line = record_.cars[static_cast<std::size_t>(carId)];
  // The conditional picks the counter itself and the increment applies to it. Without a known
  // reset component the reset counts as a free one.
  ++(reset && !reset->IsFreeReset() ? line.respawns : line.resets);
}
