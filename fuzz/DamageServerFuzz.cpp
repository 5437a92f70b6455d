// Hostile client calls and impact reports against the damage server
// components. Each record names its sender (the cars its client owns), a call
// ("RequestWreck", "RequestRepair", "SetDamageEnabled", the cutscene's "Set",
// "RpcAddShockwaveFrag", "DamageDataAvailable" with a report, or a tick) and
// its argument bytes. Nothing may crash, and no call of a remote sender
// changes the damage state of a car it does not own.
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "kcore/property/PropertyBlock.h"
#include "kgame/damage/DamageTestSupport.h"
#include "kgame/race/state/RaceCallOrigin.h"

namespace {

constexpr int kDamageFuzzCars = 4;

struct DamageFuzzState {
  KGAME::DamagePointEncoding::ArmorStatus armor;
  float health;
  bool enabled, protectedCar, wrecked;
  bool operator==(const DamageFuzzState& o) const {
    return armor.value == o.armor.value && health == o.health && enabled == o.enabled &&
           protectedCar == o.protectedCar && wrecked == o.wrecked;
  }
};

DamageFuzzState DamageFuzzRead(damagetest::Car& car) {
  return {car.damage->GetArmor(), car.damage->GetHealth(), car.damage->IsDamageEnabled(), car.protection->IsEnabled(),
          car.health->IsWrecked()};
}

void DamageFuzzCall(KCORE::PropertyPool& pool, const std::string& path, uint32_t a0, uint32_t a1, uint32_t a2) {
  KCORE::PropertyBlockBase* block = pool.FindBlock(KCORE::PropertyPath(path.c_str()));
  if (block && block->GetType() == KCORE::PROPERTY_FUNCTION) {
    static_cast<KCORE::PropertyBlockFunction*>(block)->Set(a0, a1, a2, 0, 0);
  }
}

float DamageFuzzFloat(const uint8_t* at) {
  // Mostly in range, sometimes huge or not a number.
  int16_t raw;
  std::memcpy(&raw, at, sizeof(raw));
  if (raw == 0x7fff) return __builtin_nanf("");
  if (raw == -0x8000) return 1e30f;
  return static_cast<float>(raw) * 0.05f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::IgnoreFatalReports();
  damagetest::DamageServer s(kDamageFuzzCars, 1000, 500);
  s.SetTuning(0.4f, 0.5f, 0.1f, 10.0f, 10.0f);
  s.Reload();
  uint32_t now = 0;
  // Records of twelve bytes: sender mask, call, car, nine argument bytes.
  for (size_t at = 0; at + 12 <= size; at += 12) {
    const uint8_t mask = data[at];
    const uint8_t call = data[at + 1] % 8;
    const int car = static_cast<int8_t>(data[at + 2]);
    const uint8_t* arg = data + at + 3;
    uint32_t word = 0;
    std::memcpy(&word, arg, sizeof(word));
    const bool remote = (mask & 0x80) != 0;
    const uint64_t owned = mask & 0x0f;
    DamageFuzzState before[kDamageFuzzCars];
    for (int i = 0; i < kDamageFuzzCars; ++i) before[i] = DamageFuzzRead(s.car(i));
    {
      KGAME::RaceCallOrigin origin(remote ? owned : ~uint64_t{0});
      const std::string base = "Server.Cars.Car" + std::to_string(car);
      switch (call) {
        case 0: DamageFuzzCall(s.Pool(), base + ".HitpointDamage.RequestWreck", 0, 0, 0); break;
        case 1: DamageFuzzCall(s.Pool(), base + ".HitpointDamage.RequestRepair", 0, 0, 0); break;
        case 2: DamageFuzzCall(s.Pool(), base + ".HitpointDamage.SetDamageEnabled", word & 1, 0, 0); break;
        case 3: DamageFuzzCall(s.Pool(), base + ".CutsceneProtection.Set", word & 1, 0, 0); break;
        case 4:
          DamageFuzzCall(s.Pool(), base + ".FragHelper.RpcAddShockwaveFrag", static_cast<int8_t>(arg[0]),
                         static_cast<int8_t>(arg[1]), static_cast<int8_t>(arg[2]));
          break;
        case 5:
        case 6: {
          // A report about the named car (only its own client may send it).
          if (car < 0 || car >= kDamageFuzzCars) break;
          KGAME::DamageReport report;
          const int n = arg[0] % 5;
          for (int i = 0; i < n; ++i) {
            report.sources.push_back(static_cast<uint8_t>(arg[1 + i] % 40));
            report.velocities.emplace_back(DamageFuzzFloat(arg + 1 + i), DamageFuzzFloat(arg + 2 + i),
                                           DamageFuzzFloat(arg + 4 + i));
          }
          if (call == 6) report.sources.push_back(arg[8]);  // lengths that differ
          report.staticObject = KCORE::Vector3(DamageFuzzFloat(arg + 5), 0.0f, DamageFuzzFloat(arg + 7));
          report.shockwave = KCORE::Vector3(0.0f, DamageFuzzFloat(arg + 6), 0.0f);
          s.car(car).momentum->Receive(report);
          break;
        }
        default:
          now += (word & 0x3ff) + 1;
          s.Tick(now, (word & 0x3ff) + 1);
          break;
      }
    }
    if (!remote || call == 7) continue;
    for (int i = 0; i < kDamageFuzzCars; ++i) {
      if ((owned & (uint64_t{1} << i)) != 0) continue;
      if (!(DamageFuzzRead(s.car(i)) == before[i])) __builtin_trap();
    }
  }
  return 0;
}
