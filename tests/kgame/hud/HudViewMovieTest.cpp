// The HUD view on our HUD movie: loaded by the engine's loader into the view
// component, driven by a race of our own through the HUD's interfaces.
// The countdown, the elements appearing after it, the values written, the
// player list, the enemy tags (names escaped), the damage panel, the score
// lines, and the view hidden by a finished race, a pause and the settings;
// and two frames on OpenGL (SDL's offscreen driver on Mesa) against their
// references: the countdown's start and a frame mid-race.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kcore/property/Property.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/time/FrameRecord.h"
#include "kengine/components/FlashComponent.h"
#include "kengine/engine/GameClient.h"
#include "kengine/flash/FlashKitAdapters.h"
#include "kengine/flash/FlashLoader.h"
#include "kgame/hud/HudView.h"
#include "kgame/minimap/Minimap2.h"
#include "platform/flash/Canvas.h"
#include "platform/flash/CanvasFont.h"
#include "platform/flash/CanvasKit.h"
#include "platform/flash/KitMovie.h"
#include "platform/graphics/Gfx.h"
#include "platform/window/Window.h"
#include "HudTestCars.h"

namespace {

using namespace KGAME;
using PLATFORM::KIT::KitValue;

// Runs the HUD view on a real movie and checks what the movie ends up showing. TestPlayer and
// TestRace are plain data behind the HUD's interfaces. A test changes their fields, calls Frame to
// advance the HUD by a chosen time, and reads clips and texts back by path. MakeHud has to come
// first in a test that uses the HUD, because it creates the view, settles the question of who owns
// the race and waits for the movie. Time comes from Frame and not from a clock, so countdowns and
// fades are repeatable.
class TestPlayer : public HudPlayer {
 public:
  int id = 0, lap = 1, position = 1, rpm = 0, speed = 0, gear = 1, lives = 0, frags = 0, contact = 0, score = 0;
  int state = HudStatus::kRacing;
  uint32_t raceTime = 0, lapTime = 0;
  float boost = 0.0f, health = 1.0f, armour = 100.0f;
  bool friendly = false;
  std::string name;

  int GetLap() const override { return lap; }
  float GetBoostLevel() const override { return boost; }
  int GetRacePosition() const override { return position; }
  int GetRpm() const override { return rpm; }
  int GetSpeed() const override { return speed; }
  int GetGear() const override { return gear; }
  uint32_t GetRaceTime() const override { return raceTime; }
  uint32_t GetLapTime() const override { return lapTime; }
  float GetPanelHealth(int) const override { return armour; }
  float GetPanelHealthMax() const override { return 100.0f; }
  float GetHealth() const override { return health; }
  int GetLives() const override { return lives; }
  int GetFrags() const override { return frags; }
  int GetContactTime() const override { return contact; }
  bool GetTagFlag() const override { return friendly; }
  int GetScore() const override { return score; }
  int GetState() const override { return state; }
  int GetId() const override { return id; }
  const std::string& GetName() const override { return name; }
};

// A race whose answers are the test's own fields. Player ids double as indexes into players, so id
// i has to sit at position i, and sorted has to hold an entry for each place that is asked for,
// since neither lookup checks its range.
class TestRace : public HudEnvironment {
 public:
  std::vector<TestPlayer> players;  // [0] is the HUD's own
  std::vector<int> sorted;
  bool started = true, finished = false;
  // The tags hold pointers into players, so that vector must not grow once tags are set.
  std::vector<HudTagInfo> enemyTags;

  const float* GetMapBounds() const override { return mapBounds; }
  MinimapPoint GetLocalMapPosition() const override { return {}; }
  float GetLocalHeading() const override { return 0.0f; }
  void GetEntities(std::vector<MinimapEntityInfo>*, int) const override {}
  float mapBounds[4] = {0.0f, 0.0f, 20.0f, 20.0f};
  const HudPlayer* GetLocalPlayer() const override { return &players[0]; }
  int GetTotalPlayers() const override { return static_cast<int>(players.size()); }
  int GetTotalLaps() const override { return 3; }
  bool IsRaceStarted() const override { return started; }
  bool IsRaceFinished() const override { return finished; }
  int GetSortedPlayer(int i) const override { return sorted[static_cast<std::size_t>(i)]; }
  // Turns a player id into a place counted from 0: with sorted {1, 0, 2, 3}, id 0 gives 1. An id
  // that is not in the list also gives 0.
  int GetSortedIndex(int id) const override {
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      if (sorted[i] == id) return static_cast<int>(i);
    }
    return 0;
  }
  std::string GetPlayerName(int id) const override { return players[static_cast<std::size_t>(id)].name; }
  bool IsPlayerOut(int id) const override { return players[static_cast<std::size_t>(id)].state == HudStatus::kOut; }
  int GetPlayerFrags(int id) const override { return players[static_cast<std::size_t>(id)].frags; }
  void GetFriendlyTags(std::vector<HudTagInfo>*) const override {}
  // Replaces what the caller's list held, so a tag dropped from enemyTags is gone from the next
  // answer.
  void GetEnemyTags(std::vector<HudTagInfo>* out) const override { *out = enemyTags; }
};

// Holds the client, the Flash component and the HUD for one test. The pool is declared first and
// so is destroyed after the other members.
class HudViewMovieTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KCORE::PropertyPool::MakeCurrent(&pool_);
    char pattern[] = "hud_view_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    std::filesystem::copy(std::string(KLIB_TEST_DATA_DIR) + "/menu/hud", root_ + "/hud");
    KFLASH::KGFxFileOpener::ResetForTests();
    KENGINE::FlashComponent::SetKitMaker(nullptr);
    client_ = std::make_unique<KENGINE::GameClient>(nullptr, "Client");
    flash_ = new KENGINE::FlashComponent(client_.get(), "Engine", "Flash");
    flash_->Init();
    pool_.SetValue(KCORE::PropertyPath("Client.Cars.Car0.HUD.Flash"), KCORE::PropertyPath("Engine.Flash"));
    pool_.SetValue(KCORE::PropertyPath("Client.Cars.Car0.HUD.Filename"),
                   KCORE::String((root_ + "/hud/hud.xml").c_str()));
    pool_.SetValue(KCORE::PropertyPath("Client.Cars.Car0.HUD.MapFlashObject"), true);
    race_ = new TestRace();
    // The second name carries markup and an ampersand on purpose: the list has to show it as
    // written, and the tags have to escape it.
    const char* names[] = {"Me", "<b>Bob</b> & co", "Cid", "Dee"};
    for (int i = 0; i < 4; ++i) {
      TestPlayer p;
      p.id = i;
      p.name = names[i];
      p.position = i + 1;
      race_->players.push_back(p);
    }
    // Player 1 leads and the HUD's own player 0 is second, so a list that merely followed the ids
    // would be caught.
    race_->sorted = {1, 0, 2, 3};
  }
  // The HUD goes first, and race_ may go with it, so race_ is not touched here. The null checks
  // cover a setup that stopped early.
  void TearDown() override {
    if (hud_) hud_->Release();
    if (flash_) flash_->Release();
    client_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }
  // ownRace: the HUD makes its own adapters over the client's cars, as in
  // the game, instead of reading the test's race.
  void MakeHud(int settings, int countdown, bool ownRace = false) {
    // Settings and countdown are written before the view is made, so that they are in place when
    // it initialises and activates.
    pool_.SetValue(KCORE::PropertyPath("Client.Cars.Car0.HUD.Settings"), settings);
    pool_.SetValue(KCORE::PropertyPath("Client.Cars.Car0.HUD.Countdown"), countdown);
    hud_ = new HudView(client_.get(), "Cars.Car0", "HUD");
    if (ownRace) {
      // The HUD never receives this race, so it is deleted here and the pointer cleared. With no
      // environment set, the HUD makes its own on activation.
      delete race_;
      race_ = nullptr;
    } else {
      hud_->SetEnvironment(std::unique_ptr<HudEnvironment>(race_));
    }
    hud_->Init();
    hud_->Activate(frame_);
    auto* loader = dynamic_cast<KFLASH::FlashLoader*>(flash_->GetKit());
    ASSERT_NE(loader, nullptr);
    loader->ProcessRenderCommands();
    auto* instance = hud_->GetMovieInstance();
    ASSERT_NE(instance, nullptr);
    // Each round lets the loader hand out work and then waits up to five seconds for its tasks.
    // Six rounds are the limit, so a stuck load ends in the IsLoaded failure below.
    for (int i = 0; i < 6 && !instance->IsSettled(); ++i) {
      loader->Update(nullptr);
      ASSERT_TRUE(loader->GetTaskManager().WaitIdle(5000));
    }
    ASSERT_TRUE(instance->IsLoaded()) << instance->GetMovie()->GetError();
    // A frame of no length lets the view bind to the loaded movie without using up any of the
    // countdown.
    Frame(0);
    ASSERT_TRUE(hud_->IsBound());
  }
  void Frame(uint32_t ms) {
    frame_.realTime.SetMs(KENGINE::FrameTimes::kFrameSpan, ms);
    hud_->EndFrame(frame_);
  }
  KitValue Get(const std::string& path) {
    KitValue value;
    hud_->GetPlatformMovie()->GetVariable(path, &value);
    return value;
  }
  std::string Text(const std::string& path) {
    std::string text;
    Get(path).GetText(&text);
    return text;
  }
  // A path without display info also counts as not visible. Where hidden and missing have to be
  // told apart, the test needs a second check, as the enemy tag test does with IsObject.
  bool Visible(const std::string& path) {
    PLATFORM::KIT::KitDisplayInfo info;
    return Get(path).GetDisplayInfo(&info) && info.visible;
  }

  KCORE::PropertyPool pool_;
  std::string root_;
  std::unique_ptr<KENGINE::GameClient> client_;
  KENGINE::FlashComponent* flash_ = nullptr;
  HudView* hud_ = nullptr;
  TestRace* race_ = nullptr;  // owned by the HUD once made
  KENGINE::FrameRecord frame_;
};

// The racing HUD's settings with its boost meter, plus the race list, enemy
// tags, scoring lines and combo.
constexpr int kRacing = 0x1819 | 0x100 | 0x2 | 0x4000 | 0x200 | 0x400;

TEST_F(HudViewMovieTest, CountsDownThenShowsThePlayersValues) {
  MakeHud(kRacing, 3000);
  ASSERT_FALSE(HasFatalFailure());
  hud_->OnRaceStarted();
  std::vector<std::string> digits;
  // The frames end at 1000, 2000, 3000 and 4000 ms. The first already leaves two seconds, so "3"
  // is never seen here. The third lands exactly on the length and still hides the elements, and
  // the fourth goes past it with the text left at "0".
  for (int i = 0; i < 4; ++i) {
    Frame(1000);
    digits.push_back(hud_->GetCentreText());
    if (i < 3) EXPECT_FALSE(Visible("position")) << "during the countdown, frame " << i;
  }
  EXPECT_EQ(digits, (std::vector<std::string>{"2", "1", "0", "0"}));
  EXPECT_TRUE(hud_->IsVisible());
  TestPlayer& me = race_->players[0];
  // At 7400 rpm the needle is past the gear background's angle, which is why that clip is expected
  // to be visible below. Gear 0 reads as "N", and 83450 ms is 1 minute, 23 seconds and 45
  // hundredths.
  me.rpm = 7400;
  me.speed = 187;
  me.gear = 0;
  me.position = 2;
  me.lap = 2;
  me.raceTime = 83450;
  Frame(34);
  EXPECT_TRUE(hud_->AreElementsShown());
  EXPECT_TRUE(Visible("position"));
  EXPECT_EQ(Text("position.posTextField"), "2");
  EXPECT_EQ(Text("position.totalTextField"), "4");
  EXPECT_EQ(Text("lap.lapTextField"), "2");
  EXPECT_EQ(Text("lap.lapsTextField"), "3");
  EXPECT_EQ(Text("rpm.speed"), "187");
  EXPECT_EQ(Text("rpm.gear"), "N");
  EXPECT_EQ(Text("time.timeTextField"), "01:23.45");
  EXPECT_TRUE(Visible("rpm.gearBackground"));
  // The list in race order, numbered by place; rows past the players hidden.
  EXPECT_EQ(Text("list.listItem1.whiteText.nameTextField"), race_->players[1].name);
  EXPECT_EQ(Text("list.listItem1.whiteText.posTextField"), "1");
  EXPECT_EQ(Text("list.listItem2.whiteText.nameTextField"), "Me");
  EXPECT_FALSE(Visible("list.listItem5"));
  // Elements off in the settings stay hidden.
  EXPECT_FALSE(Visible("lives"));
  EXPECT_FALSE(Visible("frags"));
  EXPECT_TRUE(Visible("damage"));
}

// Each second starts once; "0" shows when a frame ends on the length itself.
TEST_F(HudViewMovieTest, ThreeSecondsCountFromThreeWithTheFirstFrame) {
  MakeHud(kRacing, 3000);
  ASSERT_FALSE(HasFatalFailure());
  hud_->OnRaceStarted();
  std::vector<std::string> digits;
  // Forty goes into 3000 exactly 75 times, so one frame ends on the length itself and shows "0".
  // The limit of 120 frames, 4800 ms, only stops a countdown that never ends.
  for (int i = 0; i < 120 && !hud_->AreElementsShown(); ++i) {
    Frame(40);
    // Repeated texts are dropped, so the list holds the changes. A digit that came back later
    // would appear twice and fail the comparison.
    if (digits.empty() || digits.back() != hud_->GetCentreText()) digits.push_back(hud_->GetCentreText());
  }
  EXPECT_EQ(digits, (std::vector<std::string>{"3", "2", "1", "0"}));
  EXPECT_TRUE(hud_->AreElementsShown());
}

TEST_F(HudViewMovieTest, AFinishedRaceOrAPauseHidesTheView) {
  MakeHud(kRacing, 0);
  ASSERT_FALSE(HasFatalFailure());
  hud_->OnRaceStarted();
  Frame(34);
  Frame(34);
  EXPECT_TRUE(hud_->IsVisible());
  race_->finished = true;
  Frame(34);
  EXPECT_FALSE(hud_->IsVisible());
  // Clearing the flag has to bring the view back, so hiding follows the race's present state and
  // is not final.
  race_->finished = false;
  Frame(34);
  EXPECT_TRUE(hud_->IsVisible());
  // Before the race starts nothing shows.
  race_->started = false;
  Frame(34);
  EXPECT_FALSE(hud_->IsVisible());
}

// The game's flow: the HUD makes its adapters on activation and hands them to
// its minimap, which reads the cars through them (it found none itself: no
// Init), keeps them when the HUD goes first, and draws from the countdown's
// end while the HUD shows.
TEST_F(HudViewMovieTest, TheMinimapReadsTheCarsThroughTheHudsOwnAdapters) {
  // The cars have to exist before the HUD activates and builds adapters over them. Their x
  // positions 5, 6 and 7 identify them in the minimap's answer, and their statuses 1, 2 and 3 show
  // which are kept: status 2 stays on the map and status 3 does not.
  hud_test::TestCars cars(pool_, client_.get(),
                          {{{0, 0, 0}, 0, 1, 1}, {{5, 0, 0}, 0, 1, 1}, {{6, 0, 0}, 0, 1, 2}, {{7, 0, 0}, 0, 1, 3}});
  // Made before the HUD, under the HUD's own path, so that it is already there to be given the
  // adapters on activation.
  auto* minimap = new Minimap2(client_.get(), "Cars.Car0.HUD", "Minimap");
  MakeHud(kRacing | HudView::kMinimap, 1000, true);
  ASSERT_FALSE(HasFatalFailure());
  auto* adapters = dynamic_cast<HudEnvironmentAdapter*>(hud_->GetEnvironment());
  ASSERT_NE(adapters, nullptr);
  EXPECT_EQ(minimap->GetEnvironment(), adapters);
  // There is an adapter for each other car whatever its status; leaving out the one with status 3
  // happens later, in GetFrameCars.
  ASSERT_EQ(adapters->GetEntityAdapters().size(), 3u);
  MinimapCar own;
  std::vector<MinimapCar> others;
  ASSERT_TRUE(minimap->GetFrameCars(&own, &others));
  ASSERT_EQ(others.size(), 2u) << "car 3 is out of the race";
  EXPECT_EQ(others[0].x, 5.0f);
  EXPECT_EQ(others[1].x, 6.0f);
  // Hidden until the race starts and its countdown ends.
  Frame(34);
  EXPECT_FALSE(minimap->IsVisible());
  // The race starts through the rules' property here, since the HUD's own adapters are in use. Of
  // the 1000 ms countdown, the first 600 ms frame leaves 400 and the second runs past the end.
  pool_.SetValue(KCORE::PropertyPath("Client.GameRules.RaceStarted"), true);
  Frame(600);
  EXPECT_EQ(minimap->GetUpdateMask(), 0) << "still counting down";
  Frame(600);
  EXPECT_TRUE(hud_->AreElementsShown());
  EXPECT_TRUE(minimap->IsVisible());
  EXPECT_EQ(minimap->GetUpdateMask(), KENGINE::HookBits::Render);
  pool_.SetValue(KCORE::PropertyPath("Client.GameRules.RaceFinished"), true);
  Frame(34);
  EXPECT_EQ(minimap->GetUpdateMask(), 0) << "a finished race hides the map with the HUD";
  hud_->Release();
  // Cleared so that TearDown does not release the HUD a second time.
  hud_ = nullptr;
  // Changing a status after the HUD is gone shows that the minimap still reads live values and not
  // a saved list. The vector still holds two cars from the call above, so a size of one also shows
  // that it is refilled and not appended to.
  cars.SetStatus(1, 5);
  ASSERT_TRUE(minimap->GetFrameCars(&own, &others));
  ASSERT_EQ(others.size(), 1u);
  EXPECT_EQ(others[0].x, 6.0f);
  // Released while the cars are still alive; they go when the test's scope ends, before TearDown
  // resets the client.
  minimap->Release();
}

TEST_F(HudViewMovieTest, WithoutSettingsEveryElementIsHiddenButTheCentreAndScore) {
  MakeHud(0, 0);
  ASSERT_FALSE(HasFatalFailure());
  hud_->OnRaceStarted();
  for (int i = 0; i < 3; ++i) Frame(34);
  // The score clip itself stays visible, but the texts inside it are hidden one by one, so both
  // levels are checked.
  for (const char* element : {"rpm", "position", "lap", "time", "list", "damage", "nitroMeter", "lives", "frags",
                              "contactTimer", "cannonPowerText", "cameraModeText", "score.totalScore",
                              "score.comboScore", "score.scoringEventScore0"}) {
    EXPECT_FALSE(Visible(element)) << element;
  }
  EXPECT_TRUE(Visible("score"));
  EXPECT_TRUE(Visible("centerTextMC"));
  EXPECT_TRUE(Visible("crosshair_cannon"));
}

TEST_F(HudViewMovieTest, EnemyTagsCarEscapedNamesAndFollowTheInViewFlag) {
  MakeHud(kRacing, 0);
  ASSERT_FALSE(HasFatalFailure());
  race_->players[1].health = 0.75f;
  HudTagInfo ahead;
  ahead.player = &race_->players[1];
  ahead.x = 512.0f;
  ahead.y = 300.0f;
  ahead.inView = true;
  // A copy of the first tag, position included, so only the player and the flag differ and the
  // hidden clip must be due to the flag.
  HudTagInfo behind = ahead;
  behind.player = &race_->players[2];
  behind.inView = false;
  race_->enemyTags = {ahead, behind};
  hud_->OnRaceStarted();
  Frame(34);
  Frame(34);
  // This field is read as markup, so an unescaped name would turn bold and lose its brackets. The
  // check looks for the escaped form as well as the absence of the raw tag.
  const KitValue html = Get("cartag_container.enemy0.label.textField.htmlText");
  EXPECT_EQ(html.GetString().find("<b>"), std::string::npos) << html.GetString();
  EXPECT_NE(html.GetString().find("&lt;b&gt;Bob&lt;/b&gt; &amp; co"), std::string::npos) << html.GetString();
  EXPECT_TRUE(Visible("cartag_container.enemy0"));
  EXPECT_FALSE(Visible("cartag_container.enemy1"));
  // A car missing from the placements loses its tag; the clip is kept.
  race_->enemyTags = {ahead};
  Frame(34);
  EXPECT_FALSE(Visible("cartag_container.enemy1"));
  EXPECT_TRUE(Get("cartag_container.enemy1").IsObject());
}

TEST_F(HudViewMovieTest, ScoringLinesPairTheirTextsAndAlphasWithOneRecord) {
  pool_.SetValue(KCORE::PropertyPath("Client.Cars.Car0.HUD.ComboSettingsPath"), KCORE::PropertyPath("Combo"));
  pool_.SetValue(KCORE::PropertyPath("Combo.MaxSimultaneousScoringEvents"), 3);
  // A full combo time of 0 must not divide the bar by zero.
  pool_.SetValue(KCORE::PropertyPath("Combo.ComboTimerDurationMax"), 0);
  MakeHud(kRacing, 0);
  ASSERT_FALSE(HasFatalFailure());
  hud_->OnRaceStarted();
  Frame(34);
  // The lines fade while the combo time runs.
  pool_.SetValue(KCORE::PropertyPath("Client.Cars.Car0.HUD.ComboTimerDuration"), 1500);
  // The older line fades for 20 + 30 = 50 frames and the newer for 30. A record starts at 1.5 and
  // loses 0.01 a frame, so the newer stands at 1.2, the alpha of 120 expected below, and the older
  // at about 100.
  hud_->OnScoreAwarded(3, 150, 150, 2);
  for (int i = 0; i < 20; ++i) Frame(34);
  hud_->OnScoreAwarded(5, 40, 190, 3);
  for (int i = 0; i < 30; ++i) Frame(34);
  EXPECT_EQ(Text("score.scoringEventLabel0"), "SIDE HIT");
  EXPECT_EQ(Text("score.scoringEventScore0"), "+150");
  EXPECT_EQ(Text("score.scoringEventLabel1"), "REAR HIT");
  PLATFORM::KIT::KitDisplayInfo older, newer, unused, bar;
  Get("score.scoringEventLabel0").GetDisplayInfo(&older);
  Get("score.scoringEventLabel1").GetDisplayInfo(&newer);
  Get("score.scoringEventScore2").GetDisplayInfo(&unused);
  EXPECT_LT(older.alpha, newer.alpha);
  EXPECT_NEAR(newer.alpha, 120.0, 0.5);
  EXPECT_EQ(unused.alpha, 0.0);
  Get("score.comboTimer").GetDisplayInfo(&bar);
  // With time left but a full time of 0 the ratio is taken as 1, so the bar is finite and full at
  // 100.
  EXPECT_TRUE(std::isfinite(bar.xscale));
  EXPECT_EQ(bar.xscale, 100.0);
  EXPECT_EQ(Text("score.comboMultiplier"), "X3");
}

TEST_F(HudViewMovieTest, TheDamagePanelTintsHitPartsAndCountsTheHealthDown) {
  MakeHud(kRacing, 0);
  ASSERT_FALSE(HasFatalFailure());
  hud_->OnRaceStarted();
  // These frames draw full health first, which gives the later drop a value to be measured from.
  Frame(34);
  Frame(34);
  EXPECT_TRUE(Visible("damage"));
  // Armour 25 of 100 is a ratio of 0.25, which tints red 1.0 and green 0.5. Health falling from
  // 1.0 to 0.6 gives the "-40" on the very next frame.
  race_->players[0].armour = 25.0f;
  race_->players[0].health = 0.6f;
  Frame(34);
  PLATFORM::KIT::KitColorTransform hood;
  ASSERT_TRUE(Get("damage.hood.bg").GetColorTransform(&hood));
  EXPECT_FLOAT_EQ(hood.mul[0], 1.0f);
  EXPECT_FLOAT_EQ(hood.mul[1], 0.5f);
  EXPECT_EQ(Text("damage.subtraction.subtractionTextContainer.subtractionText"), "-40");
  // The counter goes down one percent a frame, so 100 to 60 takes 40 frames. The other 20 show
  // that it stops there.
  for (int i = 0; i < 60; ++i) Frame(34);
  const std::string percent = Get("damage.percentage.htmlText").GetString();
  EXPECT_NE(percent.find(">60</font>/100"), std::string::npos) << percent;
}

PLATFORM::LRESULT HudShotWindowProc(PLATFORM::HWND window, uint32_t message, PLATFORM::WPARAM w,
                                    PLATFORM::LPARAM l) {
  return PLATFORM::DefWindowProcA(window, message, w, l);
}

// Pixels whose colour differs from the reference's by more than 12 in a channel.
uint32_t HudShotPixelsOff(const std::vector<uint8_t>& shot, const std::vector<uint8_t>& reference) {
  uint32_t off = 0;
  for (std::size_t i = 0; i + 3 < shot.size() && i + 3 < reference.size(); i += 4) {
    for (std::size_t c = 0; c < 3; ++c) {
      if (std::abs(int(shot[i + c]) - int(reference[i + c])) > 12) {
        ++off;
        break;
      }
    }
  }
  return off;
}

TEST_F(HudViewMovieTest, TheCountdownAndAFrameMidRaceMatchTheirReferences) {
  constexpr uint32_t kWidth = 1024, kHeight = 720;
  PLATFORM::HWND window = PLATFORM::CreateWindowA("HudShotGlTest", "hud", &HudShotWindowProc, int(kWidth), int(kHeight));
  // A machine without a window or an OpenGL device skips the test and does not fail it.
  if (!window) GTEST_SKIP() << "no window";
  PLATFORM::GfxPresentParameters parameters;
  parameters.width = kWidth;
  parameters.height = kHeight;
  parameters.verticalSync = false;
  std::string error;
  std::unique_ptr<PLATFORM::GfxDevice> device(PLATFORM::CreateGlDevice(window, parameters, &error));
  if (!device) {
    // GTEST_SKIP returns from the test, so the window has to be destroyed before it.
    PLATFORM::DestroyWindow(window);
    GTEST_SKIP() << "no OpenGL device: " << error;
  }
  PLATFORM::FLASH::CanvasFontLibrary fonts;
  ASSERT_TRUE(fonts.LoadFontMap(std::string(KLIB_TEST_DATA_DIR) + "/menu/fonts/fonts.txt", &error)) << error;
  auto canvas = std::make_unique<PLATFORM::FLASH::Canvas>(device.get(), &fonts);
  ASSERT_TRUE(canvas->IsReady()) << canvas->GetError();
  auto renderer = std::make_unique<PLATFORM::FLASH::CanvasKitRenderer>(canvas.get(), &fonts);
  renderer->SetViewport(0, 0, kWidth, kHeight);
  // Records the movie's current drawing, replays it through the OpenGL canvas over a plain
  // background and compares the pixels with the stored picture. An ASSERT in here leaves only the
  // lambda, so the second picture is still taken when the first one fails.
  auto shoot = [&](const char* name) {
    PLATFORM::KIT::KitDrawList drawn;
    hud_->GetPlatformMovie()->Capture(&drawn);
    device->BeginScene();
    device->Clear(PLATFORM::GCLEAR_TARGET, 0xFF305070u, 1.0f, 0);
    PLATFORM::KIT::KitReplay(drawn, *renderer);
    device->EndScene();
    std::vector<uint8_t> shot;
    uint32_t w = 0, h = 0;
    PLATFORM::GfxSurface* back = device->GetBackBuffer();
    EXPECT_TRUE(device->ReadPixels(back, &shot, &w, &h));
    back->Release();
    const std::string file = std::string(name) + ".png";
    // Written before the comparison, so a failing run leaves its picture in the working directory
    // to hold against the reference.
    EXPECT_TRUE(PLATFORM::WritePng(file.c_str(), shot.data(), w, h));
    std::vector<uint8_t> reference;
    uint32_t rw = 0, rh = 0;
    const std::string path = std::string(KLIB_TEST_DATA_DIR) + "/../tests/kgame/hud/reference/" + file;
    ASSERT_TRUE(PLATFORM::ReadPng(path.c_str(), &reference, &rw, &rh)) << path;
    ASSERT_EQ(rw, w);
    ASSERT_EQ(rh, h);
    // Each channel within 12, at most 0.5 % of the pixels beyond.
    EXPECT_LE(HudShotPixelsOff(shot, reference), w * h / 200) << name;
  };

  MakeHud(kRacing, 3000);
  ASSERT_FALSE(HasFatalFailure());
  race_->players[1].health = 0.6f;
  race_->players[2].health = 0.3f;
  HudTagInfo ahead;
  ahead.player = &race_->players[1];
  ahead.x = 600.0f;
  ahead.y = 330.0f;
  ahead.scale = 90.0f;
  ahead.inView = true;
  HudTagInfo further = ahead;
  further.player = &race_->players[2];
  further.x = 420.0f;
  further.y = 300.0f;
  further.scale = 60.0f;
  race_->enemyTags = {ahead, further};
  hud_->OnRaceStarted();
  // One frame of 40 ms leaves 2960 of the 3000 ms, so the text is still "3".
  Frame(40);
  EXPECT_EQ(hud_->GetCentreText(), "3");
  shoot("hud_countdown");
  // Mid-race: second of four on lap 2, a hit taken, a score on its way.
  for (int i = 0; i < 80; ++i) Frame(40);
  // The 81 frames so far make 3240 ms, past the countdown, so the elements are already on when
  // these values arrive.
  TestPlayer& me = race_->players[0];
  me.position = 2;
  me.lap = 2;
  me.rpm = 6200;
  me.speed = 143;
  me.gear = 4;
  me.boost = 0.7f;
  me.raceTime = 74310;
  me.lapTime = 21870;
  me.armour = 40.0f;
  me.health = 0.72f;
  hud_->OnScoreAwarded(3, 150, 150, 2);
  hud_->OnScoreAwarded(19, 80, 230, 2);
  // Health 0.72 needs 28 one-percent steps down from 100, so 60 frames let the bar settle before
  // the picture is taken.
  for (int i = 0; i < 60; ++i) Frame(40);
  EXPECT_TRUE(hud_->AreElementsShown());
  shoot("hud_midrace");
  // Each of these was built on the next, so they are taken down from the renderer to the window.
  // The font library is a local declared earlier and outlives them.
  renderer.reset();
  canvas.reset();
  device.reset();
  PLATFORM::DestroyWindow(window);
}

}  // namespace
