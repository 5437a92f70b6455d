/*
 * Drives Flash view components by hand against a fake kit that counts steps, captures, draws and
 * visibility changes. The fixture installs a kit maker that puts a fake backend in a real loader,
 * then builds the Flash component that the views' settings point at. A view reads its settings
 * when it is built, so they go into the property pool first; after Init the loader is pumped until
 * the movie is ready, and the hooks then run in frame order: EndFrame, SyncFrame, Render. The
 * counters belong to the fixture and add up over a whole test.
 */
#include "kengine/flash/FlashViewComponent.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "../EngineTestSupport.h"
#include "FlashKitFakes.h"
#include "kcore/property/Property.h"
#include "kengine/components/FlashComponent.h"
#include "kengine/engine/GameClient.h"

namespace {

using namespace KENGINE;
using flashtest::FakeBackend;
using flashtest::FakeKit;

// The kit maker's lambda captures nothing and finds the running fixture's kit here, so this is set
// before the maker is installed and cleared after it is removed.
FakeKit* g_viewKit = nullptr;

class FlashViewComponentTest : public enginetest::PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    char pattern[] = "flash_view_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    std::ofstream(root_ + "/menu.swf") << "<movie/>";
    g_viewKit = &kit_;
    FlashComponent::SetKitMaker([](FlashKitSettings&& settings) -> FlashKit* {
      return new KFLASH::FlashLoader(std::move(settings.locker), settings.poolSize, true,
                                     std::make_unique<FakeBackend>(g_viewKit));
    });
    client_ = std::make_unique<GameClient>(nullptr, "Client");
    flash_ = new FlashComponent(client_.get(), "Engine", "Flash");
    flash_->Init();
    flash_->GetKit()->AddMemoryArena("Menu", 65536, false);
  }
  void TearDown() override {
    flash_->Release();
    client_.reset();
    FlashComponent::SetKitMaker(nullptr);
    g_viewKit = nullptr;
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
    PoolTest::TearDown();
  }
  KFLASH::FlashLoader* Loader() { return dynamic_cast<KFLASH::FlashLoader*>(flash_->GetKit()); }
  // Settings of a view at "Client.<name>".
  void Settings(const char* name, bool mapRoot, bool arenaAsText = true) {
    const std::string base = std::string("Client.") + name;
    pool_.SetValue(KCORE::PropertyPath((base + ".Flash").c_str()), KCORE::PropertyPath("Engine.Flash"));
    pool_.SetValue(KCORE::PropertyPath((base + ".Filename").c_str()), KCORE::String((root_ + "/menu.swf").c_str()));
    // Without text the property holds the integer 5, which gives the view an empty arena name and
    // no pool.
    if (arenaAsText) {
      pool_.SetValue(KCORE::PropertyPath((base + ".MemoryArena").c_str()), KCORE::String("Menu"));
    } else {
      pool_.SetValue(KCORE::PropertyPath((base + ".MemoryArena").c_str()), 5);
    }
    if (mapRoot) pool_.SetValue(KCORE::PropertyPath((base + ".MapFlashObject").c_str()), true);
  }
  // Each round lets the tasks finish before the next Update, so work that follows on from them can
  // run within the three rounds. A failed ASSERT leaves only this helper, so the calling test
  // carries on.
  void Load() {
    Loader()->ProcessRenderCommands();
    for (int i = 0; i < 3; ++i) {
      Loader()->Update(nullptr);
      ASSERT_TRUE(Loader()->GetTaskManager().WaitIdle(5000));
    }
  }

  std::string root_;
  FakeKit kit_;
  std::unique_ptr<GameClient> client_;
  FlashComponent* flash_ = nullptr;
  FrameRecord frame_;
};

// The shift is half of what the screen lacks of a 1024x720 stage: for 800x600, (1024 - 800) / 2 =
// 112 and (720 - 600) / 2 = 60. Larger screens give negative shifts, as in (1024 - 1280) / 2 =
// -128.
TEST(FlashViewStageTest, TheStageIsCentredOnTheScreen) {
  struct Case {
    int width, height;
    float dx, dy;
  } cases[] = {{1280, 720, -128.0f, 0.0f}, {800, 600, 112.0f, 60.0f}, {1024, 720, 0.0f, 0.0f}, {1920, 1080, -448.0f, -180.0f}};
  for (const Case& c : cases) {
    float dx = 1.0f;
    float dy = 1.0f;
    FlashViewComponent::GetStageShift(c.width, c.height, &dx, &dy);
    EXPECT_EQ(dx, c.dx) << c.width << "x" << c.height;
    EXPECT_EQ(dy, c.dy) << c.width << "x" << c.height;
  }
}

TEST_F(FlashViewComponentTest, TheViewShowsItsMovieFromTheLoader) {
  Settings("Menu", true);
  auto* view = new FlashViewComponent(client_.get(), "", "Menu");
  EXPECT_EQ(view->GetFlash(), flash_);
  // One reference is the test's own, the other the view's; releasing the view below brings the
  // count back to 1.
  EXPECT_EQ(flash_->GetRefCount(), 2);
  EXPECT_EQ(static_cast<KFLASH::FlashViewHolder*>(view)->GetFlashView(), static_cast<KFLASH::FlashView*>(view));
  EXPECT_STREQ(view->GetArenaName().c_str(), "Menu");
  ASSERT_NE(view->GetMovieInstance(), nullptr);
  EXPECT_EQ(view->GetMovieInstance()->GetMovie()->GetPool(), Loader()->FindMemoryPool("Menu"));
  view->Init();
  EXPECT_EQ(view->GetUpdateMask(), HookBits::EndFrame | HookBits::SyncFrame | HookBits::Render);
  EXPECT_FALSE(view->IsRootBound());  // no movie yet
  view->Activate(frame_);
  EXPECT_FALSE(view->IsStageLaidOut());

  kit_.numbers["x"] = 10.0;
  kit_.numbers["y"] = 20.0;
  Load();
  ASSERT_TRUE(view->GetMovieInstance()->IsLoaded());
  EXPECT_TRUE(view->IsRootBound());
  // Laid out with the first frame of the ready movie.
  EXPECT_FALSE(view->IsStageLaidOut());
  frame_.realTime.frameSpanSeconds = 0.016f;
  view->EndFrame(frame_);
  EXPECT_TRUE(view->IsStageLaidOut());
  EXPECT_EQ(kit_.strings["stage.scaleMode"], "noScale");
  // Without a device the screen is the stage: nothing moves.
  EXPECT_EQ(kit_.numbers["x"], 10.0);
  EXPECT_EQ(kit_.numbers["y"], 20.0);

  view->SyncFrame(frame_);
  view->Render(frame_);
  EXPECT_EQ(kit_.steps.load(), 1u);
  EXPECT_EQ(kit_.captures.load(), 1);
  EXPECT_EQ(kit_.draws.load(), 1);

  // Show twice shows once; hiding a hidden view does nothing.
  view->Show();
  // A view starts visible, so this Show has nothing to pass on to the movie.
  EXPECT_EQ(kit_.visibilityChanges.load(), 0);
  view->Hide();
  view->Hide();
  EXPECT_EQ(kit_.visibilityChanges.load(), 1);
  EXPECT_FALSE(view->IsVisible());
  view->Render(frame_);
  EXPECT_EQ(kit_.draws.load(), 1);
  view->Show();
  view->Show();
  EXPECT_EQ(kit_.visibilityChanges.load(), 2);

  view->Release();
  EXPECT_EQ(flash_->GetRefCount(), 1);
  // The counts are read once the tasks are idle, as the movie may be let go on one of them.
  ASSERT_TRUE(Loader()->GetTaskManager().WaitIdle(5000));
  EXPECT_EQ(kit_.movies.load(), 0);
  EXPECT_EQ(Loader()->FindMemoryPool("Menu")->GetUseCount(), 0u);
}

TEST_F(FlashViewComponentTest, WithoutMapFlashObjectTheViewStillRuns) {
  // An arena that is no string loads without a pool.
  Settings("Hud", false, false);
  auto* view = new FlashViewComponent(client_.get(), "", "Hud");
  EXPECT_TRUE(view->GetArenaName().IsEmpty());
  EXPECT_EQ(view->GetMovieInstance()->GetMovie()->GetPool(), nullptr);
  view->Init();
  // Hidden before its movie exists: made hidden.
  view->Hide();
  Load();
  EXPECT_EQ(kit_.visibilityChanges.load(), 1);
  view->Render(frame_);
  EXPECT_EQ(kit_.draws.load(), 0);
  view->Show();
  EXPECT_EQ(kit_.visibilityChanges.load(), 2);
  view->Activate(frame_);
  EXPECT_FALSE(view->IsRootBound());
  EXPECT_FALSE(view->IsStageLaidOut());
  view->EndFrame(frame_);
  // The root isn't mapped, so the stage's scale mode is never written; the movie still steps and
  // draws below.
  EXPECT_TRUE(kit_.strings.empty());
  view->SyncFrame(frame_);
  view->Render(frame_);
  EXPECT_EQ(kit_.steps.load(), 1u);
  EXPECT_EQ(kit_.captures.load(), 1);
  EXPECT_EQ(kit_.draws.load(), 1);
  view->Release();
}

// A view whose movie only shows: played while a render hook draws it, and
// once (its set-up) when nothing does.
class FlashShowOnlyView : public FlashViewComponent {
 public:
  FlashShowOnlyView(GameClientServerBase* owner, bool showOnly) : FlashViewComponent(owner, "", "Overlay") {
    SetPlaysOnlyWhenDrawn(showOnly);
  }
};

TEST_F(FlashViewComponentTest, AMovieThatOnlyShowsIsNotPlayedWhileNothingDrawsIt) {
  struct Case {
    const char* name;
    bool showOnly;
    bool drawn;
    uint32_t advances;  // after three frames
  } cases[] = {
      {"shows only, drawn", true, true, 3},
      {"shows only, nothing draws it: its first advance runs its set-up", true, false, 1},
      {"a menu, nothing draws it: it drives the flow", false, false, 3},
      {"a menu, drawn", false, true, 3},
  };
  Settings("Overlay", true);
  for (const Case& c : cases) {
    auto* view = new FlashShowOnlyView(client_.get(), c.showOnly);
    view->Init();
    // Init sets the Render flag, so it can only be taken off afterwards. This flag is what counts
    // as drawn: the loop below never calls Render itself.
    if (!c.drawn) view->RemoveUpdateFlags(HookBits::Render);
    EXPECT_FALSE(view->PlaysMovie()) << c.name << ": not ready";
    Load();
    view->Activate(frame_);
    for (int i = 0; i < 3; ++i) {
      view->EndFrame(frame_);
      view->SyncFrame(frame_);
    }
    // Three EndFrames give 3 advances, or 1 for the undrawn view that only shows: the first runs
    // and the next two are skipped.
    EXPECT_EQ(view->GetAdvanceCount(), c.advances) << c.name;
    EXPECT_TRUE(view->IsStageLaidOut()) << c.name;
    if (!c.drawn) {
      // Drawn again (a view shows it): it plays on.
      view->AddUpdateFlags(HookBits::Render);
      view->EndFrame(frame_);
      // Putting the flag back resumes play at the next EndFrame: 1 + 1 = 2 for the view that only
      // shows, 3 + 1 = 4 for the menu.
      EXPECT_EQ(view->GetAdvanceCount(), c.advances + 1) << c.name;
    }
    view->Release();
    // The cases share one loader and one kit, so each waits for its tasks to end before the next
    // begins.
    ASSERT_TRUE(Loader()->GetTaskManager().WaitIdle(5000));
  }
}

TEST_F(FlashViewComponentTest, AViewWithoutAFlashComponentShowsNothing) {
  // The path leads to no component, so the view has neither kit nor movie, and every call below
  // has to cope with both being null.
  pool_.SetValue(KCORE::PropertyPath("Client.Lost.Flash"), KCORE::PropertyPath("Engine.Nowhere"));
  auto* view = new FlashViewComponent(client_.get(), "", "Lost");
  EXPECT_EQ(view->GetFlash(), nullptr);
  EXPECT_EQ(view->GetMovieInstance(), nullptr);
  view->Init();
  view->Activate(frame_);
  view->EndFrame(frame_);
  view->SyncFrame(frame_);
  view->Render(frame_);
  view->Show();
  view->Hide();
  view->Release();
}

}  // namespace
