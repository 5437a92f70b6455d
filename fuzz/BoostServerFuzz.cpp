// Hostile client calls against the boost, score and collectable server
// components. Each record names its sender (the cars its client owns), a
// call ("TryToEnable", "TryToDisable", "FillBoost", "AwardFillBoost",
// "CollectableFillBoost", "ClearBoost", "UpdateActivations", "AwardCollision",
// "GainAward", "RpcCollectableCollected", or a tick), the car whose component
// it reaches and its argument bytes. Nothing may crash, and no call of a
// remote sender changes the boost or score of a car it does not own.
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "kcore/property/PropertyBlock.h"
#include "kgame/boost/BoostTestSupport.h"
#include "kgame/race/state/RaceCallOrigin.h"
#include "kgame/score/Collectables.h"
#include "kgame/score/RaceScore.h"

namespace {

// One server with four cars is built anew for each input, its score records, collectable managers
// and race rules joined by events, and the input is then played against it as a run of four-byte
// records. A record either ticks the server or sets one function block under the origin its first
// byte describes. All cars are read before each record, and after a remote call those outside the
// sender's mask are compared with that reading. State carries over between records, so a later
// call meets whatever charge and scores the earlier ones left.
constexpr int kBoostFuzzCars = 4;

struct BoostFuzzState {
  float charge;
  bool boosting, shouldBoost;
  int combined, pool, award, collectable, destruction;
  bool operator==(const BoostFuzzState& o) const {
    // The charge is compared by its bits, so a NaN that was there before the call still counts as
    // unchanged, where == on floats would report a change.
    return std::memcmp(&charge, &o.charge, sizeof charge) == 0 && boosting == o.boosting &&
           shouldBoost == o.shouldBoost && combined == o.combined && pool == o.pool && award == o.award &&
           collectable == o.collectable && destruction == o.destruction;
  }
};

void BoostFuzzCall(KCORE::PropertyPool& pool, const std::string& path, uint32_t a0, uint32_t a1) {
  // A path that leads to no block, such as one for a car that was not made, is dropped here. The
  // type is checked before the cast because only a function block may be treated as one.
  KCORE::PropertyBlockBase* block = pool.FindBlock(KCORE::PropertyPath(path.c_str()));
  if (block && block->GetType() == KCORE::PROPERTY_FUNCTION) {
    static_cast<KCORE::PropertyBlockFunction*>(block)->Set(a0, a1, 0, 0, 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::IgnoreFatalReports();
  boosttest::BoostServer s(kBoostFuzzCars);
  s.Set("RechargePerCollectable", 0.2f);
  s.Set("RechargePerActivation", 0.01f);
  s.Set("RechargePerScore", 0.001f);
  // The recharge settings are set before this reload, so that the boost components run with them.
  s.Reload();
  const std::string r = "Settings.Gameplay.Scoring.Racing.";
  for (const char* key : {"ScorePerActivation", "ScorePerImpact", "ScorePerCollectable"})
    s.Pool().SetValue(boosttest::P(r + key), 50);
  s.Pool().SetValue(boosttest::P(r + "ComboPerAwardScore"), 0.01f);
  std::vector<KGAME::ServerPlayerRaceScore*> records;
  std::vector<KGAME::ServerCollectableManager*> collectables;
  for (int i = 0; i < kBoostFuzzCars; ++i) {
    const std::string car = "Cars.Car" + std::to_string(i);
    records.push_back(s.Make<KGAME::ServerPlayerRaceScore>(car, "RaceScore"));
    collectables.push_back(s.Make<KGAME::ServerCollectableManager>(car, "CollectableManager"));
  }
  auto* rules = s.Make<KGAME::ServerRaceScore>("GameMode", "RaceScore");
  for (int i = 0; i < kBoostFuzzCars; ++i) {
    records[i]->Init();
    collectables[i]->Init();
  }
  rules->Init();
  rules->OnRaceStarted();
  using E = KENGINE::Event;
  for (int i = 0; i < kBoostFuzzCars; ++i) {
    // Each event is wired by hand to the same car's boost, the shared rules, or both, so one call
    // can reach the score and the charge together. Without these subscriptions a call would stop
    // at the component it names.
    records[i]->activationsUpdated.Subscribe(E::Bind(rules, &KGAME::ServerRaceScore::OnActivationsUpdated));
    records[i]->activationsUpdated.Subscribe(E::Bind(&s.boost(i), &KGAME::ServerCarBoost::OnActivationsUpdated));
    records[i]->collisionAwarded.Subscribe(E::Bind(rules, &KGAME::ServerRaceScore::OnCollisionAwarded));
    records[i]->scoreAdded.Subscribe(E::Bind(&s.boost(i), &KGAME::ServerCarBoost::OnScoreAdded));
    collectables[i]->collectableCollected.Subscribe(E::Bind(rules, &KGAME::ServerRaceScore::OnCollectableCollected));
  }
  auto read = [&](int i) {
    KGAME::ServerCarBoost& b = s.boost(i);
    KGAME::ServerPlayerRaceScore& rec = *records[static_cast<std::size_t>(i)];
    return BoostFuzzState{b.GetCharge(), b.IsBoosting(), b.GetShouldBoost(), rec.GetCombinedScore(),
                          rec.GetScorePool(), rec.GetScore("AwardScore"), rec.GetScore("CollectableScore"),
                          rec.GetScore("DestructionScore")};
  };
  static const char* const kCalls[] = {"Boost.TryToEnable",  "Boost.TryToDisable",         "Boost.FillBoost",
                                       "Boost.AwardFillBoost", "Boost.CollectableFillBoost", "Boost.ClearBoost",
                                       "RaceScore.UpdateActivations", "RaceScore.AwardCollision",
                                       "RaceScore.GainAward",  "CollectableManager.RpcCollectableCollected"};
  constexpr int kCallCount = static_cast<int>(sizeof(kCalls) / sizeof(kCalls[0]));
  // Records of four bytes: sender mask, call, car, an argument byte that
  // spreads over small, large and negative words.
  for (size_t at = 0; at + 4 <= size; at += 4) {
    const uint8_t mask = data[at];
    // One value more than there are calls, and that last value is the tick: with ten names a byte
    // of 10 or 21 ticks, while 11 is the first call again.
    const int call = data[at + 1] % (kCallCount + 1);
    // The signed remainder runs from -5 to 5, so besides cars 0 to 3 the path can name cars that
    // were not made, negative numbers included.
    const int car = static_cast<int8_t>(data[at + 2]) % 6;
    const int8_t arg = static_cast<int8_t>(data[at + 3]);
    // Values from -100 to 100 pass as they are and the rest are stretched: 101 becomes 101000 and
    // -101 becomes -1000101. The cast then carries negative values as large unsigned words.
    const uint32_t a0 = static_cast<uint32_t>(arg < -100 ? -1000000 + arg : arg > 100 ? 1000 * arg : arg);
    const uint32_t a1 = static_cast<uint32_t>(arg & 3);
    const bool remote = (mask & 0x80) != 0;
    const uint64_t owned = mask & 0x0f;
    BoostFuzzState before[kBoostFuzzCars];
    for (int i = 0; i < kBoostFuzzCars; ++i) before[i] = read(i);
    if (call == kCallCount) {
      s.Tick((a0 & 0x1f) + 1);
      for (KGAME::ServerPlayerRaceScore* rec : records) {
        KENGINE::FrameRecord frame;
        frame.gameTicks.SetMs(KENGINE::FrameTimes::kTickStep, (a0 & 0x1f) + 1);
        rec->Update(frame);
      }
      continue;
    }
    {
      // The origin lives only for this block, so it covers this one call and not the ticks and
      // readings around it. A local call gets a mask with every bit set.
      KGAME::RaceCallOrigin origin(remote ? owned : ~uint64_t{0});
      BoostFuzzCall(s.Pool(), "Server.Cars.Car" + std::to_string(car) + "." + kCalls[call], a0, a1);
    }
    if (!remote) continue;
    for (int i = 0; i < kBoostFuzzCars; ++i) {
      // Cars the sender owns may change freely. With a first byte of 0x85 the sender is remote and
      // owns cars 0 and 2, so only cars 1 and 3 are compared.
      if ((owned & (uint64_t{1} << i)) != 0) continue;
      if (!(read(i) == before[i])) __builtin_trap();
    }
  }
  return 0;
}
