// Arbitrary command and remote-call records against the race's server
// components: each record names its sender (the cars its client owns), the
// call (a phase command under a car's path, a status request, a
// disconnection report, a tick) and its argument words. Nothing may crash,
// and a sender never changes the phase through another player's car nor the
// status of a car it does not own.
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/property/PropertyTable.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameServer.h"
#include "kgame/race/state/RaceCallOrigin.h"
#include "kgame/race/state/RaceStatus.h"
#include "kgame/race/state/ServerGameRules.h"

namespace {

constexpr int kRaceFuzzCars = 4;

struct RaceFuzzPhase {
  bool pre, started, finished, post;
  bool operator==(const RaceFuzzPhase&) const = default;
};

void RaceFuzzCall(KCORE::PropertyPool& pool, const std::string& path, uint32_t argument) {
  KCORE::PropertyBlockBase* block = pool.FindBlock(KCORE::PropertyPath(path.c_str()));
  if (block && block->GetType() == KCORE::PROPERTY_FUNCTION) {
    static_cast<KCORE::PropertyBlockFunction*>(block)->Set(argument, argument >> 1, 0, 0, 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::IgnoreFatalReports();
  KCORE::PropertyPool pool;
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    KENGINE::GameServer server(nullptr, "Server");
    KCORE::PropertyTable cars[kRaceFuzzCars];
    for (int i = 0; i < kRaceFuzzCars; ++i) {
      const std::string car = "Server.Cars.Car" + std::to_string(i);
      cars[i].Bind(KCORE::PropertyPath(car.c_str()));
      pool.SetValue(KCORE::PropertyPath((car + ".CarId").c_str()), i);
      pool.SetValue(KCORE::PropertyPath((car + ".RaceStatus.EnableContactTimer").c_str()), i % 2 == 0);
    }
    auto* rules = new KGAME::ServerGameRules(&server, KCORE::PropertyPath(), "GameRules");
    rules->Init();
    KGAME::ServerPlayerRaceStatus* statuses[kRaceFuzzCars];
    for (int i = 0; i < kRaceFuzzCars; ++i) {
      const std::string car = "Cars.Car" + std::to_string(i);
      statuses[i] = new KGAME::ServerPlayerRaceStatus(&server, KCORE::PropertyPath(car.c_str()), "RaceStatus");
      statuses[i]->Init();
    }
    auto* connection = new KGAME::ServerConnectionStateManager(&server, KCORE::PropertyPath(), "ConnectionStateManager");
    connection->Init();
    auto* countdown = new KGAME::ServerCountdownStarter(&server, "Game", "StartSynchronizeCountdown");
    countdown->Init();

    static const char* const kCommands[] = {"StartPreRace", "StartRace", "StopRace", "FinishRace",
                                            "StartPostRaceCountdown"};
    KENGINE::FrameRecord frame{};
    uint32_t now = 0;
    // Records of six bytes: sender mask, call, car, three argument bytes.
    for (size_t at = 0; at + 6 <= size; at += 6) {
      const uint8_t mask = data[at];
      const uint8_t call = data[at + 1] % 10;
      const int car = static_cast<int8_t>(data[at + 2]);
      uint32_t argument = 0;
      std::memcpy(&argument, data + at + 3, 3);
      if (data[at + 3] & 0x80) argument |= 0xff000000u;  // negative values too

      const RaceFuzzPhase before{rules->IsPreRaceStarted(), rules->IsRaceStarted(), rules->IsRaceFinished(),
                                 rules->IsPostRace()};
      int statusBefore[kRaceFuzzCars];
      for (int i = 0; i < kRaceFuzzCars; ++i) statusBefore[i] = statuses[i]->GetStatus();
      const bool remote = (mask & 0x80) != 0;  // else a call of this process
      const uint64_t owned = mask & 0x0f;
      {
        KGAME::RaceCallOrigin origin(remote ? owned : ~uint64_t{0});
        const std::string carPath = "Server.Cars.Car" + std::to_string(car);
        if (call < 5) {
          RaceFuzzCall(pool, carPath + ".GameRules." + kCommands[call], argument);
        } else if (call == 5) {
          RaceFuzzCall(pool, carPath + ".RaceStatus.RpcRequestStatusChange", argument);
        } else if (call == 6) {
          RaceFuzzCall(pool, "Server.ConnectionStateManager.PlayerDisconnected", argument);
        } else if (call == 7) {
          pool.SetValue(KCORE::PropertyPath("Server.Game.StartSynchronizeCountdown.Countdown"),
                        static_cast<int>(argument));
          countdown->Start();
        } else {
          now += (argument & 0xff) + 1;
          frame.gameTicks.SetMs(KENGINE::FrameTimes::kTickTime, now);
          frame.gameTicks.SetMs(KENGINE::FrameTimes::kTickStep, argument & 0xff);
          server.Update(frame);
        }
      }
      if (!remote || call >= 7) continue;
      // What a remote sender may not touch.
      const RaceFuzzPhase after{rules->IsPreRaceStarted(), rules->IsRaceStarted(), rules->IsRaceFinished(),
                                rules->IsPostRace()};
      const bool ownsTarget = car >= 0 && car < kRaceFuzzCars && (owned & (uint64_t{1} << car)) != 0;
      if (call < 5 && !ownsTarget && !(after == before)) __builtin_trap();
      for (int i = 0; i < kRaceFuzzCars; ++i) {
        if ((owned & (uint64_t{1} << i)) == 0 && statuses[i]->GetStatus() != statusBefore[i]) __builtin_trap();
        // Nothing a client sends brings a car back once it is out.
        if (statusBefore[i] == KGAME::RaceStatusValue::Out && statuses[i]->GetStatus() != statusBefore[i]) {
          __builtin_trap();
        }
      }
    }
    countdown->Release();
    connection->Release();
    for (KGAME::ServerPlayerRaceStatus* status : statuses) status->Release();
    rules->Release();
  }
  KCORE::PropertyPool::MakeCurrent(nullptr);
  return 0;
}
