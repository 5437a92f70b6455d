// A derby of eight sample coupes driven at each other: bodies dent, panels
// swing and come off, wheels come off, health falls, cars are wrecked and
// come back, and the frags reach the results; run twice, every tick's state
// is the same.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "DerbyArena.h"
#include "kengine/engine/GameClient.h"
#include "kengine/sync/LoopbackLink.h"
#include "kgame/car/CarTestData.h"
#include "kgame/damage/FragTracker.h"

namespace {

using derbytest::DerbyArena;
using derbytest::DerbyCarResult;

// What a derby did, car by car and tick by tick.
struct DerbyTestRecord {
  std::vector<uint64_t> hashes;
  int panelsSwinging = 0;  // panels seen Tilted or Unlocked
  int panelsOff = 0;       // panels seen Released
  int wheelsOff = 0;       // wheels seen off
  float largestDent = 0.0f;
  float deepestDrawnDent = 0.0f;  // the deepest dent the cars' visuals were given
  float lowestHealth = 1.0f;
  int wrecks = 0;
  uint32_t dents = 0;
  std::vector<DerbyCarResult> results;
  std::vector<int> heardFrags;  // FragAdded events of each car's client frag tracker
  std::vector<int> heardTakenDown;
  int windowsCracked = 0;    // windows seen cracked (stage 1 or more)
  int windowsShattered = 0;  // windows seen shattered
  int heardWindows = 0;      // the cars' window events (their effects' glass)
  int panelsLying = 0;       // released panels seen coming to rest on the arena's ground (y = 0)
  int wheelsLying = 0;       // wheels that came off seen coming to rest there
  float highestWheel = 0.0f; // the highest of those wheels' centres
  float highestLying = 0.0f; // the highest of those panels' origins
};

// Counts one car's window events, as its effects hear them.
struct DerbyTestWindowEars {
  int heard = 0;
  int kinds[3] = {0, 0, 0};
  void OnWindow(KCORE::Vector3, KCORE::Vector3, int kind) {
    ++heard;
    if (kind >= 0 && kind < 3) ++kinds[kind];
  }
};

// Counts the events of one car's client frag tracker.
struct DerbyTestFragEars {
  int frags = 0, takenDown = 0;
  void OnFrag(const KGAME::FragInfo&) { ++frags; }
  void OnTakenDown(const KGAME::FragInfo&) { ++takenDown; }
};

DerbyTestRecord DerbyTestRun(int ticks) {
  DerbyTestRecord record;
  const std::unique_ptr<KCORE::LiteDbImage> image = cartest::BuildDb(cartest::SampleListing());
  EXPECT_TRUE(image);
  // Starts (and respawns) 21 m out. Cars that track straight pair off into
  // four mirrored head-on duels of neighbours, each car running up about
  // half the 16 m between them; whether a duel's hits crush a hood's or a
  // door's hinges (0.12 m) or a wheel's mount past its release point turns
  // on where the fronts meet. From 21 m the second and third hits of the
  // duels take panels off (from 5.5 s) and wheels follow by 12 s; 19 m,
  // 20 m and 23 m knock nothing off in 30 s. The walls stand at 26 m.
  derbytest::DerbyOptions options;
  options.startRadius = 21.0f;
  DerbyArena arena(image ? image->GetRoot() : nullptr, options);
  EXPECT_EQ(arena.Error(), "");
  // A client beside the arena's server: each car's frag tracker hears its record's calls.
  KENGINE::GameClient client(nullptr, "Client");
  KENGINE::LoopbackLink link(&client, KENGINE::GameServer::GetCurrent());
  std::vector<DerbyTestFragEars> ears(static_cast<size_t>(arena.Count()));
  std::vector<KGAME::FragTracker*> trackers;
  for (int i = 0; i < arena.Count(); ++i) {
    const std::string player = "Cars.Car" + std::to_string(i);
    KCORE::PropertyPool::GetCurrent()->SetValue(KCORE::PropertyPath(("Client." + player + ".CarId").c_str()), i);
    auto* tracker = new KGAME::FragTracker(&client, KCORE::PropertyPath(player.c_str()), KCORE::PropertyPath("FragTracker"));
    tracker->Init();
    tracker->fragAdded.Subscribe(KENGINE::Event::Bind(&ears[static_cast<size_t>(i)], &DerbyTestFragEars::OnFrag));
    tracker->takenDown.Subscribe(KENGINE::Event::Bind(&ears[static_cast<size_t>(i)], &DerbyTestFragEars::OnTakenDown));
    trackers.push_back(tracker);
  }
  std::vector<char> swung(64 * 8, 0), off(64 * 8, 0), lying(64 * 8, 0), wheelOff(12 * 8, 0), wheelLying(12 * 8, 0);
  std::vector<DerbyTestWindowEars> windowEars(static_cast<size_t>(arena.Count()));
  for (int i = 0; i < arena.Count(); ++i)
    arena.CarAt(i).pointEffectRequested.Subscribe(
        KENGINE::Event::Bind(&windowEars[static_cast<size_t>(i)], &DerbyTestWindowEars::OnWindow));
  std::vector<int> windowStage(4 * 8, 0);
  for (int t = 0; t < ticks; ++t) {
    arena.Tick();
    record.hashes.push_back(arena.StateHash());
    for (int i = 0; i < arena.Count(); ++i) {
      KGAME::CarDamageParts* parts = arena.CarAt(i).GetDamageParts();
      if (!parts) continue;
      const auto& panels = parts->GetPanels();
      for (size_t p = 0; p < panels.size() && p < 64; ++p) {
        const KGAME::CarPanelState s = panels[p]->GetState();
        char& sw = swung[static_cast<size_t>(i) * 64 + p];
        char& o = off[static_cast<size_t>(i) * 64 + p];
        if (!sw && (s == KGAME::CarPanelState::Tilted || s == KGAME::CarPanelState::Unlocked)) {
          sw = 1;
          ++record.panelsSwinging;
        }
        if (!o && s == KGAME::CarPanelState::Released) {
          o = 1;
          ++record.panelsOff;
        }
      }
      for (int w = 0; w < 12; ++w) {
        const KGAME::WheelDamage* wheel = parts->GetWheel(w);
        char& f = wheelOff[static_cast<size_t>(i) * 12 + static_cast<size_t>(w)];
        if (wheel && wheel->released && !f) {
          f = 1;
          ++record.wheelsOff;
        }
        char& wl = wheelLying[static_cast<size_t>(i) * 12 + static_cast<size_t>(w)];
        const bool rests = wheel && wheel->released && parts->GetWheelBody(w)->IsResting();
        if (rests && !wl) {
          ++record.wheelsLying;
          record.highestWheel = std::max(record.highestWheel, wheel->bodyMatrix.GetTranslation().y);
        }
        wl = rests;
      }
      for (int w = 0; w < parts->GetWindowCount() && w < 4; ++w) {
        int& seen = windowStage[static_cast<size_t>(i) * 4 + static_cast<size_t>(w)];
        const int stage = parts->GetWindow(w).stage;
        if (stage > seen) {
          record.windowsCracked += seen < 1 && stage >= 1;
          record.windowsShattered += stage >= 2;
          seen = stage;
        } else if (stage < seen) {
          seen = stage;  // repaired with the respawn
        }
      }
      for (size_t p = 0; p < panels.size() && p < 64; ++p) {
        char& l = lying[static_cast<size_t>(i) * 64 + p];
        const bool rests = panels[p]->GetState() == KGAME::CarPanelState::Released && panels[p]->IsResting();
        if (rests && !l) {
          ++record.panelsLying;
          record.highestLying = std::max(record.highestLying, panels[p]->bodyMatrix.GetTranslation().y);
        }
        l = rests;
      }
      record.largestDent = std::max(record.largestDent, parts->GetLargestDent());
      KGAME::CarDent dents[4];
      const int drawn = parts->GetDents(dents, 4);
      for (int d = 0; d < drawn; ++d) {
        EXPECT_GT(dents[d].radius, 0.0f);
        if (d > 0) EXPECT_GE(dents[d - 1].offset.Length(), dents[d].offset.Length()) << "deepest first";
      }
      if (drawn > 0) record.deepestDrawnDent = std::max(record.deepestDrawnDent, dents[0].offset.Length());
      record.lowestHealth = std::min(record.lowestHealth, arena.Server().car(i).damage->GetHealth());
      record.dents += t + 1 == ticks ? parts->GetDentCount() : 0u;
    }
  }
  record.wrecks = arena.Wrecks();
  record.results = arena.Results();
  for (const DerbyTestFragEars& e : ears) {
    record.heardFrags.push_back(e.frags);
    record.heardTakenDown.push_back(e.takenDown);
  }
  for (const DerbyTestWindowEars& e : windowEars) record.heardWindows += e.heard;
  for (KGAME::FragTracker* t : trackers) t->Release();
  return record;
}

TEST(Derby, EightCarsDentBreakWreckAndRespawnAndTheFragsReachTheResults) {
  const int ticks = 30 * 1000 / 16;  // 30 s
  const DerbyTestRecord first = DerbyTestRun(ticks);
  EXPECT_GT(first.dents, 0u);
  EXPECT_GT(first.largestDent, 0.02f) << "the bodies never dented";
  EXPECT_GT(first.deepestDrawnDent, 0.02f) << "no dent reached the cars' visuals";
  EXPECT_GT(first.panelsSwinging, 0);
  EXPECT_GT(first.panelsOff, 0);
  EXPECT_GT(first.wheelsOff, 0);
  // The dents crack and shatter windows, and each change reaches the car's
  // window event (its effects' glass).
  EXPECT_GT(first.windowsCracked, 0);
  EXPECT_GT(first.windowsShattered, 0);
  EXPECT_EQ(first.heardWindows, first.windowsCracked + first.windowsShattered);
  // Panels that came off fell and lie on the ground, or propped on a part
  // lying there, not in the air.
  EXPECT_GT(first.panelsLying, 0);
  EXPECT_LT(first.highestLying, 1.0f);
  // So did the wheels that came off: on the ground, their centre at most a
  // tyre's radius (0.32 m) up.
  EXPECT_GT(first.wheelsLying, 0);
  EXPECT_LT(first.highestWheel, 0.33f);
  EXPECT_LT(first.lowestHealth, 1.0f);
  EXPECT_GT(first.wrecks, 0);
  int frags = 0, deaths = 0, respawns = 0;
  for (const DerbyCarResult& r : first.results) {
    frags += r.frags;
    deaths += r.deaths;
    respawns += r.respawns;
  }
  EXPECT_GT(frags, 0);
  EXPECT_EQ(deaths, first.wrecks);
  // Every frag reached its attacker's client tracker, and its victim's as a take-down.
  ASSERT_EQ(first.heardFrags.size(), first.results.size());
  int takenDown = 0;
  for (size_t i = 0; i < first.results.size(); ++i) {
    EXPECT_EQ(first.heardFrags[i], first.results[i].frags) << "car " << i;
    takenDown += first.heardTakenDown[i];
  }
  EXPECT_EQ(takenDown, frags);
  EXPECT_GT(respawns, 0);
  std::printf("derby: %u dents (largest %.3f m), %d panels swung, %d off (%d came to rest), %d wheels off (%d came to rest), "
              "%d windows cracked, %d shattered, %d wrecks, %d frags\n",
              first.dents, static_cast<double>(first.largestDent), first.panelsSwinging, first.panelsOff,
              first.panelsLying, first.wheelsOff, first.wheelsLying, first.windowsCracked, first.windowsShattered, first.wrecks, frags);

  // The same derby again: the same state every tick, whatever the runner's pace.
  const DerbyTestRecord second = DerbyTestRun(ticks);
  ASSERT_EQ(second.hashes.size(), first.hashes.size());
  for (size_t t = 0; t < first.hashes.size(); ++t) ASSERT_EQ(second.hashes[t], first.hashes[t]) << "tick " << t;
}

// A lone car has no one to charge: it runs straight across the arena into
// the far wall at some 75 km/h. The wall's hit sweeps the body's leading
// nodes against it (with the speed the car met it at, not the bounce) and
// pushes them back: the body keeps a dent, and the points riding on it move
// with it. Before the hit it keeps its shape.
TEST(Derby, ALoneCarDrivenIntoTheWallKeepsADentAndOnlyThen) {
  const std::unique_ptr<KCORE::LiteDbImage> image = cartest::BuildDb(cartest::SampleListing());
  ASSERT_TRUE(image);
  derbytest::DerbyOptions options;
  options.cars = 1;
  DerbyArena arena(image->GetRoot(), options);
  ASSERT_EQ(arena.Error(), "");
  KGAME::CarDamageParts* parts = arena.CarAt(0).GetDamageParts();
  ASSERT_NE(parts, nullptr);
  float deepest = 0.0f;
  for (int t = 0; t < 6 * 1000 / 16; ++t) {
    arena.Tick();
    KGAME::CarDent dents[1];
    const float depth = parts->GetDents(dents, 1) == 1 ? dents[0].offset.Length() : 0.0f;
    if (parts->GetDentCount() == 0) {
      ASSERT_EQ(depth, 0.0f) << "tick " << t << ": a dent before any hit";
      ASSERT_EQ(parts->GetLargestDent(), 0.0f) << "tick " << t << ": a point moved before any hit";
    }
    deepest = std::max(deepest, depth);
  }
  // The hinges, lamps and window anchors ride on the dented frames.
  EXPECT_GT(parts->GetLargestDent(), 0.02f);
  std::printf("the wall's dent: %.3f m deep (%u dent requests)\n", static_cast<double>(deepest), parts->GetDentCount());
  EXPECT_GT(parts->GetDentCount(), 0u);
  EXPECT_GT(deepest, 0.02f) << "the wall left no dent";
}

}  // namespace
