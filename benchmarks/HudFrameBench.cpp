// The race HUD's main-thread work per frame for a race of eight cars: the
// HUD view on our HUD movie with every element on (the list, seven enemy
// tags in view, the damage panel, scoring lines and combo), values changing
// every frame, advanced and captured as the engine does. Beside it the same
// movie in a plain view component, advanced and captured without the HUD's
// work: what the HUD adds to the movie's own frame. Drawing is not measured
// (no device).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "SideBySide.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/time/FrameRecord.h"
#include "kengine/components/FlashComponent.h"
#include "kengine/engine/GameClient.h"
#include "kengine/flash/FlashKitAdapters.h"
#include "kengine/flash/FlashLoader.h"
#include "kengine/flash/FlashViewComponent.h"
#include "kgame/hud/HudView.h"

namespace {

using namespace KGAME;

class HudFrameBenchPlayer : public HudPlayer {
 public:
  int id = 0, lap = 1, position = 1, rpm = 3000, speed = 100, gear = 3, frags = 0, score = 0;
  uint32_t raceTime = 0;
  float health = 1.0f;
  std::string name;
  int GetLap() const override { return lap; }
  float GetBoostLevel() const override { return 0.5f; }
  int GetRacePosition() const override { return position; }
  int GetRpm() const override { return rpm; }
  int GetSpeed() const override { return speed; }
  int GetGear() const override { return gear; }
  uint32_t GetRaceTime() const override { return raceTime; }
  uint32_t GetLapTime() const override { return raceTime % 60000u; }
  float GetPanelHealth(int sector) const override { return health * 100.0f - static_cast<float>(sector); }
  float GetPanelHealthMax() const override { return 100.0f; }
  float GetHealth() const override { return health; }
  int GetLives() const override { return 0; }
  int GetFrags() const override { return frags; }
  int GetContactTime() const override { return 0; }
  bool GetTagFlag() const override { return false; }
  int GetScore() const override { return score; }
  int GetState() const override { return HudStatus::kRacing; }
  int GetId() const override { return id; }
  const std::string& GetName() const override { return name; }
};

class HudFrameBenchRace : public HudEnvironment {
 public:
  std::vector<HudFrameBenchPlayer> players;
  std::vector<int> sorted;
  const HudPlayer* GetLocalPlayer() const override { return &players[0]; }
  int GetTotalPlayers() const override { return static_cast<int>(players.size()); }
  int GetTotalLaps() const override { return 3; }
  bool IsRaceStarted() const override { return true; }
  bool IsRaceFinished() const override { return false; }
  int GetSortedPlayer(int i) const override { return sorted[static_cast<std::size_t>(i)]; }
  int GetSortedIndex(int id) const override {
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      if (sorted[i] == id) return static_cast<int>(i);
    }
    return 0;
  }
  std::string GetPlayerName(int id) const override { return players[static_cast<std::size_t>(id)].name; }
  bool IsPlayerOut(int) const override { return false; }
  int GetPlayerFrags(int id) const override { return players[static_cast<std::size_t>(id)].frags; }
  void GetFriendlyTags(std::vector<HudTagInfo>*) const override {}
  void GetEnemyTags(std::vector<HudTagInfo>* out) const override {
    out->clear();
    for (std::size_t i = 1; i < players.size(); ++i) {
      HudTagInfo tag;
      tag.player = &players[i];
      tag.x = 100.0f + 110.0f * static_cast<float>(i);
      tag.y = 300.0f + static_cast<float>(players[0].raceTime % 50u);
      tag.scale = 80.0f;
      tag.inView = true;
      out->push_back(tag);
    }
  }
};

// Pumps the loader until the view's movie is made; false when it is not.
bool HudFrameBenchLoad(KENGINE::FlashComponent* flash, KENGINE::FlashViewComponent* view,
                       KENGINE::FrameRecord& frame) {
  auto* loader = dynamic_cast<KFLASH::FlashLoader*>(flash->GetKit());
  if (!loader) return false;
  loader->ProcessRenderCommands();
  auto* instance = view->GetMovieInstance();
  if (!instance) return false;
  for (int i = 0; i < 6 && !instance->IsSettled(); ++i) {
    loader->Update(nullptr);
    if (!loader->GetTaskManager().WaitIdle(5000)) return false;
  }
  view->EndFrame(frame);
  return view->IsMovieReady();
}

void BM_HudFrame(benchmark::State& state) {
  KCORE::PropertyPool pool;
  KCORE::PropertyPool::MakeCurrent(&pool);
  char pattern[] = "hud_bench_XXXXXX";
  if (!mkdtemp(pattern)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string root = pattern;
  std::filesystem::copy(std::string(KLIB_DATA_DIR) + "/menu/hud", root + "/hud");
  KFLASH::KGFxFileOpener::ResetForTests();
  KENGINE::FlashComponent::SetKitMaker(nullptr);
  {
    auto client = std::make_unique<KENGINE::GameClient>(nullptr, "Client");
    auto* flash = new KENGINE::FlashComponent(client.get(), "Engine", "Flash");
    flash->Init();
    for (const char* car : {"Client.Cars.Car0.HUD.", "Client.Cars.Car1.Plain."}) {
      const std::string base = car;
      pool.SetValue(KCORE::PropertyPath((base + "Flash").c_str()), KCORE::PropertyPath("Engine.Flash"));
      pool.SetValue(KCORE::PropertyPath((base + "Filename").c_str()), KCORE::String((root + "/hud/hud.xml").c_str()));
      pool.SetValue(KCORE::PropertyPath((base + "MapFlashObject").c_str()), true);
    }
    // Every element group of a race (no demo texts).
    pool.SetValue(KCORE::PropertyPath("Client.Cars.Car0.HUD.Settings"), 0xFFFF & ~0x4);
    pool.SetValue(KCORE::PropertyPath("Client.Cars.Car0.HUD.Countdown"), 0);
    pool.SetValue(KCORE::PropertyPath("Client.Cars.Car0.HUD.ComboTimerDuration"), 3000);
    auto* race = new HudFrameBenchRace();
    for (int i = 0; i < 8; ++i) {
      HudFrameBenchPlayer p;
      p.id = i;
      p.name = "Driver " + std::to_string(i + 1);
      race->players.push_back(p);
      race->sorted.push_back(i);
    }
    KENGINE::FrameRecord frame;
    auto* hud = new HudView(client.get(), "Cars.Car0", "HUD");
    hud->SetEnvironment(std::unique_ptr<HudEnvironment>(race));
    hud->Init();
    hud->Activate(frame);
    auto* plain = new KENGINE::FlashViewComponent(client.get(), "Cars.Car1", "Plain");
    plain->Init();
    plain->Activate(frame);
    if (!HudFrameBenchLoad(flash, hud, frame) || !HudFrameBenchLoad(flash, plain, frame) || !hud->IsBound()) {
      state.SkipWithError("the HUD movie did not load");
    } else {
      hud->OnRaceStarted();
      frame.realTime.SetMs(KENGINE::FrameTimes::kFrameSpan, 16);
      BENCH::SideBySide sides(state);
      int step = 0;
      for (auto _ : state) {
        // Values change every frame, as in a race: rpm, speed, time, health, order.
        ++step;
        HudFrameBenchPlayer& me = race->players[0];
        me.rpm = 2000 + (step * 37) % 6000;
        me.speed = 80 + step % 120;
        me.raceTime += 16;
        me.health = 1.0f - static_cast<float>(step % 100) * 0.005f;
        for (auto& p : race->players) p.health = me.health;
        if (step % 60 == 0) std::swap(race->sorted[1], race->sorted[2]);
        if (step % 30 == 0) hud->OnScoreAwarded(3 + step % 4, 100, 100 * step, 2);
        sides.Run(
            [&] {
              hud->EndFrame(frame);
              hud->SyncFrame(frame);
            },
            [&] {
              plain->EndFrame(frame);
              plain->SyncFrame(frame);
            });
      }
      sides.Report(1e3, "us_per_frame", "hud_frame", "movie_only");
      state.counters["cars"] = 8;
      state.counters["enemy_tags"] = 7;
    }
    hud->Release();
    plain->Release();
    flash->Release();
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

BENCHMARK(BM_HudFrame)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace
