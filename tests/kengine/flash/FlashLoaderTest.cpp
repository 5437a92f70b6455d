/*
 * Drives a FlashLoader over a fake kit and checks how movies are loaded, warmed up, shared between
 * arenas and released, and how font settings reach the kit. A test asks for a movie, lets
 * ProcessRenderCommands make the render side ready, then calls Update and waits for the worker's
 * tasks. Results are read from the loader's own counters, from the fake kit's records and from the
 * debug messages collected by a listener. Load tasks start only after the render commands have
 * run, so tests that expect a loaded movie keep that order. Waiting for the worker before reading
 * the kit's counts keeps them from racing with it.
 */
#include "kengine/flash/FlashLoader.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../EngineTestSupport.h"
#include "FlashKitFakes.h"
#include "kcore/debug/Debug.h"
#include "kcore/property/Property.h"
#include "kcore/text/Localization.h"

namespace {

using namespace KFLASH;
using namespace flashtest;

// Collects debug messages for a test. The lock lets one thread add lines while another counts
// them.
struct FlashMessages {
  static void On(void* self, const char*, const char* text) {
    auto* messages = static_cast<FlashMessages*>(self);
    std::lock_guard<std::mutex> guard(messages->lock);
    messages->lines.emplace_back(text);
  }
  // Counts the lines that contain the text, not its occurrences: a line with it twice adds one.
  int Count(const char* part) {
    std::lock_guard<std::mutex> guard(lock);
    int count = 0;
    for (const std::string& line : lines) count += line.find(part) != std::string::npos ? 1 : 0;
    return count;
  }
  std::mutex lock;
  std::vector<std::string> lines;
};

class FlashLoaderTest : public enginetest::PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    // mkdtemp replaces the X's in place, so this has to be a writable array. The path is relative,
    // so the directory appears under the current working directory.
    char pattern[] = "flash_loader_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    KCORE::CreateDebugManager();
    // Registered before the loader is built, so messages from its construction would be collected
    // too.
    KCORE::AddDebugListener(nullptr, &FlashMessages::On, &messages_);
    loader_ = std::make_unique<FlashLoader>(std::make_unique<KCORE::LoadingLockerDummy>(), 0, true,
                                            std::make_unique<FakeBackend>(&kit_));
  }
  void TearDown() override {
    // The loader goes first, while the debug manager, the listener and the movie files still
    // exist. The listener is then removed with the same function and pointer it was added with.
    loader_.reset();
    KCORE::RemoveDebugListener(&FlashMessages::On, &messages_);
    KCORE::ReleaseDebugManager();
    // With an error code remove_all reports file errors without throwing, so the base class
    // teardown below still runs.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
    PoolTest::TearDown();
  }
  std::string Write(const std::string& name) {
    const std::string path = root_ + "/" + name;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a loader can open it.
    std::ofstream(path) << "<movie/>";
    return path;
  }
  // Loader updates with the worker's tasks finished between them.
  void Pump(int updates) {
    for (int i = 0; i < updates; ++i) {
      loader_->Update(nullptr);
      // A failed assertion here leaves this helper only, not the test that called it.
      ASSERT_TRUE(loader_->GetTaskManager().WaitIdle(5000));
    }
  }
  // Updates until the view is made, the worker's tasks finished between
  // them. Whether the movie's load ends before the first update is the
  // worker's race, so a fixed count could start the warm-up too and wait on it.
  void PumpUntilCreated(const KCORE::ResourceHandle& handle) {
    // Twenty updates are a cap, not an expectation. If the view is still not made the loop just
    // ends, so callers check IsCreated themselves.
    for (int i = 0; i < 20 && !Instance(handle)->IsCreated(); ++i) {
      loader_->Update(nullptr);
      if (!Instance(handle)->IsCreated()) ASSERT_TRUE(loader_->GetTaskManager().WaitIdle(5000));
    }
  }
  // A master menu's view made and its warm-up (limit 10 s) a few steps in.
  void StartLongWarmUp(KCORE::ResourceHandle* handle) {
    // This file name gets the movie a warm-up; movies such as options.swf count as loaded without
    // one.
    const std::string file = Write("mastermenu.swf");
    *handle = loader_->CreateMovieInstance(file.c_str(), "", {});
    loader_->ProcessRenderCommands();
    PumpUntilCreated(*handle);
    ASSERT_TRUE(Instance(*handle)->IsCreated());
    // Starts the warm-up. There is no WaitIdle here because it would wait for the warm-up to end;
    // the loop below spins until three steps are done, so the caller acts in the middle of it.
    loader_->Update(nullptr);
    while (kit_.steps.load() < 3) std::this_thread::yield();
  }
  FlashMovieInstance* Instance(const KCORE::ResourceHandle& handle) {
    // An unchecked cast: the handle must come from CreateMovieInstance.
    return static_cast<FlashMovieInstance*>(handle.Get());
  }

  std::string root_;
  // The backends hold a pointer to this, so it is declared before the loader and destroyed after
  // it.
  FakeKit kit_;
  FlashMessages messages_;
  std::unique_ptr<FlashLoader> loader_;
};

TEST_F(FlashLoaderTest, MoviesLoadOnceTheRenderSideIsReadyThenTheViewIsMade) {
  const std::string file = Write("options.swf");
  int creates = 0;
  // The first callback makes the view and is counted to show that it runs once; the second is left
  // null.
  KCORE::ResourceHandle handle = loader_->CreateMovieInstance(
      file.c_str(), "", {[&](FlashMovieInstance& instance) {
                           ++creates;
                           return instance.GetMovie()->CreateMovie();
                         },
                         nullptr});
  FlashMovieInstance* instance = Instance(handle);
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(loader_->GetInstanceCount(), 1u);
  // Three updates without render commands queue no load, yet the loader is not idle, because the
  // instance is still waiting.
  Pump(3);
  EXPECT_FALSE(loader_->IsReady());
  EXPECT_EQ(loader_->GetLoadTaskCount(), 0u);
  EXPECT_FALSE(loader_->IsIdle());

  loader_->ProcessRenderCommands();
  // The second call begins another frame but does not initialise rendering again: one
  // initialisation, two frames.
  loader_->ProcessRenderCommands();
  EXPECT_EQ(kit_.initRendering, 1);
  EXPECT_EQ(kit_.beginFrames, 2);
  Pump(3);
  EXPECT_TRUE(loader_->IsReady());
  EXPECT_TRUE(instance->IsLoaded());
  EXPECT_EQ(creates, 1);
  EXPECT_EQ(loader_->GetLoadTaskCount(), 1u);
  EXPECT_TRUE(loader_->IsIdle());
  EXPECT_NE(instance->GetMovie()->GetMovie(), nullptr);
  EXPECT_EQ(kit_.movies, 1);

  // Dropping the last handle takes the instance and its movie off the loader's counts at once. The
  // kit's own objects may be freed by a worker task, hence the wait before their counts are read.
  handle.Reset();
  EXPECT_EQ(loader_->GetInstanceCount(), 0u);
  EXPECT_EQ(loader_->GetMovieCount(), 0u);
  ASSERT_TRUE(loader_->GetTaskManager().WaitIdle(5000));
  EXPECT_EQ(kit_.movies, 0);
  EXPECT_EQ(kit_.definitions, 0);
}

TEST_F(FlashLoaderTest, RenderCommandsRunWhereTheFrameBegins) {
  int ran = 0;
  std::thread other([&] { loader_->GetRenderCommandQueue().Post([&] { ++ran; }); });
  // The join makes the plain counter safe to read here and shows that a post from another thread
  // was queued, not run.
  other.join();
  EXPECT_EQ(ran, 0);
  EXPECT_FALSE(loader_->IsReady());
  loader_->ProcessRenderCommands();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(kit_.initRendering, 1);
  EXPECT_EQ(kit_.beginFrames, 1);
  // Posted on the render thread: at once.
  loader_->GetRenderCommandQueue().Post([&] { ++ran; });
  EXPECT_EQ(ran, 2);
}

TEST_F(FlashLoaderTest, AMissingSwfLoadsItsGfxTwin) {
  const std::string gfx = Write("hud.gfx");
  const std::string swf = root_ + "/hud.swf";
  // An existing path comes back unchanged, a missing swf gives the gfx beside it, and with neither
  // file the result is empty.
  EXPECT_EQ(FlashLoader::ResolveMoviePath(swf.c_str()), gfx);
  EXPECT_EQ(FlashLoader::ResolveMoviePath(gfx.c_str()), gfx);
  EXPECT_EQ(FlashLoader::ResolveMoviePath((root_ + "/none.swf").c_str()), "");
  KCORE::ResourceHandle handle = loader_->CreateMovieInstance(swf.c_str(), nullptr, {});
  loader_->ProcessRenderCommands();
  Pump(2);
  ASSERT_EQ(kit_.loaded.size(), 1u);
  // The kit is handed the resolved path, not the one the caller asked for.
  EXPECT_EQ(kit_.loaded[0], gfx);
  EXPECT_TRUE(Instance(handle)->IsLoaded());
}

// A missing movie used to queue a new load at every update, forever, and
// kept the loading state waiting for it.
TEST_F(FlashLoaderTest, AMissingMovieFailsOnceWithAMessage) {
  const std::string missing = root_ + "/missing.swf";
  KCORE::ResourceHandle handle = loader_->CreateMovieInstance(missing.c_str(), "", {});
  loader_->ProcessRenderCommands();
  // Many updates give a repeated load the chance to show: the task count below must still be 1
  // after twenty.
  Pump(20);
  EXPECT_EQ(loader_->GetLoadTaskCount(), 1u);
  // The failure is found before the kit is asked to load a file.
  EXPECT_TRUE(kit_.loaded.empty());
  FlashMovieInstance* instance = Instance(handle);
  EXPECT_FALSE(instance->IsLoaded());
  EXPECT_TRUE(instance->HasFailed());
  EXPECT_TRUE(instance->GetMovie()->HasFailed());
  EXPECT_NE(instance->GetMovie()->GetError().find("no such file"), std::string::npos);
  EXPECT_EQ(messages_.Count("missing.swf' not loaded"), 1);
  // Settled: the loading state does not wait for it.
  EXPECT_TRUE(loader_->IsIdle());
}

TEST_F(FlashLoaderTest, MasterMenusAreReadyOnceTheirScriptSaysSo) {
  const std::string file = Write("mastermenu.swf");
  // The fake script calls back at the fifth step, which is the step count expected at the end.
  kit_.callAfterSteps = 5;
  KCORE::ResourceHandle handle = loader_->CreateMovieInstance(file.c_str(), "", {});
  FlashMovieInstance* instance = Instance(handle);
  loader_->ProcessRenderCommands();
  // A plain Pump could also start the warm-up, and the checks of the state between creation and
  // warm-up would then fail.
  PumpUntilCreated(handle);
  EXPECT_TRUE(instance->IsCreated());
  EXPECT_FALSE(instance->IsLoaded());  // the warm-up starts on the next update
  EXPECT_FALSE(instance->IsWarmUpStarted());
  // One update starts the warm-up, and the wait inside Pump lasts until the script has called
  // back.
  Pump(1);
  EXPECT_TRUE(instance->IsWarmUpStarted());
  EXPECT_TRUE(instance->IsLoaded());
  ASSERT_NE(instance->GetWarmUp(), nullptr);
  EXPECT_EQ(instance->GetWarmUp()->steps.load(), 5u);
  EXPECT_FALSE(instance->GetWarmUp()->timedOut.load());
  EXPECT_TRUE(loader_->IsIdle());
}

// A master menu whose script never calls back used to keep the worker
// advancing it, and the loading state waiting, for ever.
TEST_F(FlashLoaderTest, AMasterMenuThatNeverCallsBackTimesOutWithAMessage) {
  const std::string file = Write("MasterMenu_ingame.swf");
  // Short enough for the warm-up to run out well inside the wait in Pump.
  loader_->SetWarmUpLimitMs(100);
  KCORE::ResourceHandle handle = loader_->CreateMovieInstance(file.c_str(), "", {});
  FlashMovieInstance* instance = Instance(handle);
  loader_->ProcessRenderCommands();
  Pump(3);
  // A timed-out menu still counts as loaded; only the timedOut flag and the message tell it from
  // one that called back.
  EXPECT_TRUE(instance->IsLoaded());
  ASSERT_NE(instance->GetWarmUp(), nullptr);
  EXPECT_TRUE(instance->GetWarmUp()->timedOut.load());
  EXPECT_GT(instance->GetWarmUp()->steps.load(), 0u);
  EXPECT_EQ(messages_.Count("did not call OnSubMenusLoaded"), 1);
  EXPECT_TRUE(loader_->IsIdle());
}

TEST_F(FlashLoaderTest, DroppingAViewDuringItsWarmUpStopsIt) {
  KCORE::ResourceHandle handle;
  // Assertions in the helper do not end the test by themselves; this wrapper does, so the timing
  // below never starts from a half-made view.
  ASSERT_NO_FATAL_FAILURE(StartLongWarmUp(&handle));
  const auto start = std::chrono::steady_clock::now();
  handle.Reset();
  // The warm-up's limit is 10 s, so finishing within 5 s means it was stopped and did not simply
  // run out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ASSERT_TRUE(loader_->GetTaskManager().WaitIdle(5000));
  EXPECT_EQ(kit_.movies, 0);
}

TEST_F(FlashLoaderTest, ALoaderGoingDuringAWarmUpStopsIt) {
  KCORE::ResourceHandle handle;
  ASSERT_NO_FATAL_FAILURE(StartLongWarmUp(&handle));
  const auto start = std::chrono::steady_clock::now();
  // The handle is still held here, so it is the shutdown request that has to end the warm-up.
  loader_->RequestShutdown();
  EXPECT_TRUE(loader_->GetTaskManager().WaitIdle(5000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // No wait follows: after a shutdown request the release runs on this thread.
  handle.Reset();
  EXPECT_EQ(kit_.movies, 0);
}

TEST_F(FlashLoaderTest, MoviesOfANamedArenaShareItsPool) {
  loader_->AddMemoryArena("Menu", 4194304, false);
  loader_->AddMemoryArena("Debug", 65536, true);
  FlashMemoryPool* menu = loader_->FindMemoryPool("Menu");
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->GetSize(), 4194304u);
  EXPECT_FALSE(menu->IsDebug());
  EXPECT_TRUE(loader_->FindMemoryPool("Debug")->IsDebug());
  EXPECT_NE(menu->GetArenaId(), loader_->FindMemoryPool("Debug")->GetArenaId());

  const std::string file = Write("screen.swf");
  KCORE::ResourceHandle first = loader_->CreateMovieInstance(file.c_str(), "Menu", {});
  KCORE::ResourceHandle second = loader_->CreateMovieInstance(file.c_str(), "Menu", {});
  // An unknown arena name is no error: the movie gets no pool and loads under arena id 0.
  KCORE::ResourceHandle none = loader_->CreateMovieInstance(file.c_str(), "NoSuchArena", {});
  // Uses are counted when the instances are created, before a load has run, and the allocator
  // already exists by then.
  EXPECT_EQ(menu->GetUseCount(), 2u);
  ASSERT_NE(menu->GetAllocator(), nullptr);
  EXPECT_EQ(menu->GetAllocator()->GetSize(), 4194304u);
  EXPECT_EQ(Instance(none)->GetMovie()->GetPool(), nullptr);
  loader_->ProcessRenderCommands();
  Pump(2);
  ASSERT_EQ(kit_.arenas.size(), 3u);
  // Three instances of one file make three loads: two under the Menu arena and one under 0. The
  // kit still creates a single arena, since both Menu movies share it and no movie uses Debug.
  EXPECT_EQ(std::count(kit_.arenas.begin(), kit_.arenas.end(), menu->GetArenaId()), 2);
  EXPECT_EQ(std::count(kit_.arenas.begin(), kit_.arenas.end(), 0u), 1);
  EXPECT_EQ(kit_.createdArenas, std::vector<uint32_t>{menu->GetArenaId()});

  // The use count falls from 2 to 1 and the arena stays; at 0 the allocator is gone and the kit's
  // arena destroyed, while the pool itself can still be queried.
  first.Reset();
  ASSERT_TRUE(loader_->GetTaskManager().WaitIdle(5000));
  EXPECT_EQ(menu->GetUseCount(), 1u);
  second.Reset();
  ASSERT_TRUE(loader_->GetTaskManager().WaitIdle(5000));
  EXPECT_EQ(menu->GetUseCount(), 0u);
  EXPECT_EQ(menu->GetAllocator(), nullptr);
  EXPECT_EQ(kit_.destroyedArenas, std::vector<uint32_t>{menu->GetArenaId()});
}

TEST_F(FlashLoaderTest, WhileShuttingDownNothingLoadsAndReleasesRunAtOnce) {
  loader_->AddMemoryArena("Ingame", 1024, false);
  const std::string file = Write("hud.swf");
  KCORE::ResourceHandle handle = loader_->CreateMovieInstance(file.c_str(), "Ingame", {});
  loader_->ProcessRenderCommands();
  Pump(2);
  ASSERT_TRUE(Instance(handle)->IsLoaded());
  // Created before the shutdown request but not yet loaded. The updates that follow must not start
  // its load, so the task count stays at the 1 of the first movie.
  KCORE::ResourceHandle late = loader_->CreateMovieInstance(file.c_str(), "Ingame", {});
  loader_->RequestShutdown();
  Pump(3);
  EXPECT_FALSE(Instance(late)->IsCreated());
  EXPECT_EQ(loader_->GetLoadTaskCount(), 1u);
  handle.Reset();
  late.Reset();
  // Released on this thread, without the worker.
  EXPECT_EQ(kit_.movies, 0);
  EXPECT_EQ(loader_->FindMemoryPool("Ingame")->GetUseCount(), 0u);
}

TEST_F(FlashLoaderTest, ViewsThatOutliveTheLoaderReleaseOnTheirOwn) {
  const std::string file = Write("overlay.swf");
  KCORE::ResourceHandle handle = loader_->CreateMovieInstance(file.c_str(), "", {});
  loader_->ProcessRenderCommands();
  Pump(2);
  loader_.reset();
  // The view keeps its kit movie alive after the loader has gone, and dropping the handle then
  // frees it with no loader or worker to help.
  EXPECT_EQ(kit_.movies, 1);
  handle.Reset();
  EXPECT_EQ(kit_.movies, 0);
}

TEST_F(FlashLoaderTest, FontsComeFromTheLanguageSettings) {
  // The names listed here are the middle part of the property paths below: language 0 reads its
  // fonts under Localization.English, language 1 under Localization.German.
  std::ofstream(root_ + "/languages.dat") << "0 English\n1 German\n";
  std::ofstream(root_ + "/language0.dat") << "A=a\n";
  std::ofstream(root_ + "/language1.dat") << "A=b\n";
  KCORE::Localization* localization = KCORE::Localization::Create();
  ASSERT_TRUE(localization->Init(root_.c_str()));
  ASSERT_TRUE(localization->SetLanguage(0));
  KCORE::Property<KCORE::String> english("Localization.English.Fonts.FontMapping.TitleFont",
                                         KCORE::String("DejaVu Sans,bold"), 0);
  KCORE::Property<KCORE::String> german("Localization.German.Fonts.FontMapping.TitleFont",
                                        KCORE::String("DejaVu Serif,fauxitalic,italic"), 0);
  // Built after the language and the properties are set, because the fonts are expected in the kit
  // as soon as the constructor returns.
  auto loader = std::make_unique<FlashLoader>(std::make_unique<KCORE::LoadingLockerDummy>(), 0, true,
                                              std::make_unique<FakeBackend>(&kit_));
  ASSERT_EQ(kit_.fonts.size(), 1u);
  EXPECT_EQ(kit_.fonts[0].name, "TitleFont");
  EXPECT_EQ(kit_.fonts[0].fontName, "DejaVu Sans");
  EXPECT_EQ(kit_.fonts[0].flags, FlashFontFlags::Bold);
  // Changing the language reaches the kit without an Update, and the new mapping replaces the old
  // one, so the size stays 1.
  ASSERT_TRUE(localization->SetLanguage(1));
  ASSERT_EQ(kit_.fonts.size(), 1u);
  EXPECT_EQ(kit_.fonts[0].fontName, "DejaVu Serif");
  EXPECT_EQ(kit_.fonts[0].flags, FlashFontFlags::FauxItalic | FlashFontFlags::Italic);
  // The loader follows language changes, so it goes before the localization is released.
  loader.reset();
  KCORE::Localization::Release();
}

// The font name ends at the first comma and each known style after it adds its flag, in whatever
// order: "DejaVu Sans,italic,bold" gives "DejaVu Sans" with Italic and Bold. An unknown style adds
// no flag and does not spoil the name.
TEST(FlashFontMappingTest, StylesFollowTheFontName) {
  struct Case {
    const char* value;
    const char* font;
    uint32_t flags;
  } cases[] = {
      {"DejaVu Sans", "DejaVu Sans", 0},
      {"DejaVu Sans,bold", "DejaVu Sans", FlashFontFlags::Bold},
      {"DejaVu Sans,italic,bold", "DejaVu Sans", FlashFontFlags::Italic | FlashFontFlags::Bold},
      {"DejaVu Sans,fauxbold", "DejaVu Sans", FlashFontFlags::FauxBold},
      {"DejaVu Sans,fauxitalic", "DejaVu Sans", FlashFontFlags::FauxItalic},
      {"DejaVu Sans,unknown", "DejaVu Sans", 0},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    FlashFontMapping mapping = ParseFontMapping("$Font", c.value);
    EXPECT_EQ(mapping.name, "$Font");
    // The value is streamed so that a failure names its row of the table.
    EXPECT_EQ(mapping.fontName, c.font) << c.value;
    EXPECT_EQ(mapping.flags, c.flags) << c.value;
    EXPECT_EQ(mapping.scale, 1.0f);
  }
}

}  // namespace
