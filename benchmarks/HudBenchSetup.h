#pragma once
// The race HUD of eight cars for benchmarks: the HUD view on our HUD movie
// (a copy in a temporary folder in the working folder) with every element on (the list, seven
// enemy tags in view, the damage panel, scoring lines and combo), and the
// values a race changes every frame. Made in the current property pool.

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "kcore/property/PropertyPool.h"
#include "kcore/time/FrameRecord.h"
#include "kengine/components/FlashComponent.h"
#include "kengine/engine/GameClient.h"
#include "kengine/flash/FlashKitAdapters.h"
#include "kengine/flash/FlashKitHost.h"
#include "kengine/flash/FlashLoader.h"
#include "kengine/flash/FlashViewComponent.h"
#include "kgame/hud/HudView.h"

namespace bench_hud {

class Player : public KGAME::HudPlayer {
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
  int GetState() const override { return KGAME::HudStatus::kRacing; }
  int GetId() const override { return id; }
  const std::string& GetName() const override { return name; }
};

class Race : public KGAME::HudEnvironment {
 public:
  std::vector<Player> players;
  std::vector<int> sorted;
  const float* GetMapBounds() const override { return mapBounds; }
  KGAME::MinimapPoint GetLocalMapPosition() const override { return {}; }
  float GetLocalHeading() const override { return 0.0f; }
  void GetEntities(std::vector<KGAME::MinimapEntityInfo>*, int) const override {}
  float mapBounds[4] = {0.0f, 0.0f, 20.0f, 20.0f};
  const KGAME::HudPlayer* GetLocalPlayer() const override { return &players[0]; }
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
  void GetFriendlyTags(std::vector<KGAME::HudTagInfo>*) const override {}
  void GetEnemyTags(std::vector<KGAME::HudTagInfo>* out) const override {
    out->clear();
    for (std::size_t i = 1; i < players.size(); ++i) {
      KGAME::HudTagInfo tag;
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
inline bool LoadView(KENGINE::FlashComponent* flash, KENGINE::FlashViewComponent* view, KENGINE::FrameRecord& frame) {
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

// The HUD of car 0 in a race of eight cars and, when asked, the same movie
// in a plain view component (car 1's) to measure the movie's own frame.
class HudRace {
 public:
  static constexpr int kCars = 8;

  HudRace(KCORE::PropertyPool& pool, bool withPlain) {
    // In the working folder: the kit opens files by paths relative to it.
    char pattern[] = "hud_bench_XXXXXX";
    if (!mkdtemp(pattern)) {
      error_ = "no temporary folder";
      return;
    }
    root_ = pattern;
    std::error_code copied;
    std::filesystem::copy(std::string(KLIB_DATA_DIR) + "/menu/hud", root_ + "/hud", copied);
    if (copied) {
      error_ = "the HUD movie could not be copied";
      return;
    }
    KFLASH::KGFxFileOpener::ResetForTests();
    KENGINE::FlashComponent::SetKitMaker(nullptr);
    client_ = std::make_unique<KENGINE::GameClient>(nullptr, "Client");
    flash_ = new KENGINE::FlashComponent(client_.get(), "Engine", "Flash");
    flash_->Init();
    // The fonts from the data folder whatever the working folder is.
    if (auto* loader = dynamic_cast<KFLASH::FlashLoader*>(flash_->GetKit())) {
      if (auto* host = dynamic_cast<KFLASH::FlashKitHost*>(loader->GetBackend())) {
        host->SetFonts(std::string(KLIB_DATA_DIR) + "/menu/fonts/fonts.txt", {});
      }
    }
    std::vector<std::string> cars{"Client.Cars.Car0.HUD."};
    if (withPlain) cars.push_back("Client.Cars.Car1.Plain.");
    for (const std::string& base : cars) {
      pool.SetValue(KCORE::PropertyPath((base + "Flash").c_str()), KCORE::PropertyPath("Engine.Flash"));
      pool.SetValue(KCORE::PropertyPath((base + "Filename").c_str()), KCORE::String((root_ + "/hud/hud.xml").c_str()));
      pool.SetValue(KCORE::PropertyPath((base + "MapFlashObject").c_str()), true);
    }
    // Every element group of a race (no demo texts).
    pool.SetValue(KCORE::PropertyPath("Client.Cars.Car0.HUD.Settings"), 0xFFFF & ~0x4);
    pool.SetValue(KCORE::PropertyPath("Client.Cars.Car0.HUD.Countdown"), 0);
    pool.SetValue(KCORE::PropertyPath("Client.Cars.Car0.HUD.ComboTimerDuration"), 3000);
    race_ = new Race();
    for (int i = 0; i < kCars; ++i) {
      Player p;
      p.id = i;
      p.name = "Driver " + std::to_string(i + 1);
      race_->players.push_back(p);
      race_->sorted.push_back(i);
    }
    hud_ = new KGAME::HudView(client_.get(), "Cars.Car0", "HUD");
    hud_->SetEnvironment(std::unique_ptr<KGAME::HudEnvironment>(race_));
    hud_->Init();
    hud_->Activate(frame_);
    if (withPlain) {
      plain_ = new KENGINE::FlashViewComponent(client_.get(), "Cars.Car1", "Plain");
      plain_->Init();
      plain_->Activate(frame_);
    }
    if (!LoadView(flash_, hud_, frame_) || (plain_ && !LoadView(flash_, plain_, frame_)) || !hud_->IsBound()) {
      error_ = "the HUD movie did not load";
      return;
    }
    hud_->OnRaceStarted();
    frame_.realTime.SetMs(KENGINE::FrameTimes::kFrameSpan, 16);
  }

  ~HudRace() {
    if (hud_) hud_->Release();
    if (plain_) plain_->Release();
    if (flash_) flash_->Release();
    client_.reset();
    if (!root_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(root_, ignored);
    }
  }
  HudRace(const HudRace&) = delete;
  HudRace& operator=(const HudRace&) = delete;

  // Empty when the HUD is ready.
  const std::string& Error() const { return error_; }

  // The values a race changes every frame: rpm, speed, time, health, order,
  // and a scoring line every 30 frames.
  void Step() {
    ++step_;
    Player& me = race_->players[0];
    me.rpm = 2000 + (step_ * 37) % 6000;
    me.speed = 80 + step_ % 120;
    me.raceTime += 16;
    me.health = 1.0f - static_cast<float>(step_ % 100) * 0.005f;
    for (auto& p : race_->players) p.health = me.health;
    if (step_ % 60 == 0) std::swap(race_->sorted[1], race_->sorted[2]);
    if (step_ % 30 == 0) hud_->OnScoreAwarded(3 + step_ % 4, 100, 100 * step_, 2);
  }

  // The main thread's part of a frame: the HUD's update, the movie advanced
  // and captured for the render thread.
  void Update() {
    hud_->EndFrame(frame_);
    hud_->SyncFrame(frame_);
  }
  // The render thread's part: the captured movie replayed through the canvas.
  void Draw() { hud_->Render(frame_); }

  KGAME::HudView* Hud() const { return hud_; }
  KENGINE::FlashViewComponent* Plain() const { return plain_; }
  KENGINE::FrameRecord& Frame() { return frame_; }
  // The canvas the HUD draws with; null before its first draw or without a device.
  PLATFORM::FLASH::Canvas* GetCanvas() const {
    auto* loader = flash_ ? dynamic_cast<KFLASH::FlashLoader*>(flash_->GetKit()) : nullptr;
    auto* host = loader ? dynamic_cast<KFLASH::FlashKitHost*>(loader->GetBackend()) : nullptr;
    return host ? host->GetCanvas() : nullptr;
  }

 private:
  std::string root_, error_;
  std::unique_ptr<KENGINE::GameClient> client_;
  KENGINE::FlashComponent* flash_ = nullptr;
  Race* race_ = nullptr;
  KGAME::HudView* hud_ = nullptr;
  KENGINE::FlashViewComponent* plain_ = nullptr;
  KENGINE::FrameRecord frame_;
  int step_ = 0;
};

}  // namespace bench_hud
