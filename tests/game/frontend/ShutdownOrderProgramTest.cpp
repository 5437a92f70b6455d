// The program's shutdown as the program runs it, headless: started, at the
// title screen with its movies up, then quit. The UI kit is the one the
// program makes, watched: it must be shut down first (the loading thread,
// the resource manager, the state machine and the components all still
// standing), once, and nothing may draw with it, end its frame or give it
// arenas afterwards; the movies the components let go of later are released
// with the kit already shut down.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "Application.h"
#include "Game.h"
#include "flow/GameStateBase.h"
#include "game/TestSupport.h"
#include "game/frontend/ProgramRun.h"
#include "global/InitialLoadingState.h"
#include "kcore/debug/Debug.h"
#include "kcore/record/RecordTypes.h"
#include "kcore/record/TaggedTypeRegistry.h"
#include "kcore/resource/ResourceManager.h"
#include "kengine/component/ComponentLoader.h"
#include "kengine/components/FlashComponent.h"
#include "kengine/engine/GameEngine.h"
#include "kengine/flash/FlashLoader.h"
#include "kvisual/object/DynamicObjectPool.h"

namespace {

// Runs the whole program headless in a death test's child process and watches its UI kit through a
// subclass that counts calls in one shared record, then forwards them. The kit maker is installed
// before the application is made; frames then run until the title screen has been up for ten of
// them, a quit is requested, and the shared start-up helper shuts the program down. The kit
// inspects its surroundings as its own shutdown begins, and the remaining checks run after the
// application is released. Broken expectations gather as text in the child, which turns them into
// an exit status and error output for the parent to match.
constexpr uint32_t kShutdownOrderFrameMs = 96;
constexpr const char* kShutdownOrderArchive = "shutdown-order-records";

// What the watched kit saw; every broken expectation is a line of "failures".
// The counts are atomic: the kit's frames end on the render thread.
struct KitWatch {
  std::atomic<int> made{0};
  std::atomic<int> shutdowns{0};
  std::atomic<int> framesEnded{0};
  std::atomic<int> touchesAfterShutdown{0};
  std::atomic<int> releasedAfterShutdown{0};
  std::atomic<bool> destroyed{false};
  // Collected as text because a gtest failure recorded in the death test's child would not reach
  // the parent; the text is printed to stderr and turns the exit status to 1.
  std::string failures;
  void Expect(bool ok, const std::string& what) {
    if (!ok) failures += "  " + what + "\n";
  }
};
// Kept outside the kit because the kit's destruction is itself recorded, and the counts are read
// after RunProgram has returned.
KitWatch g_watch;

// Compares the allocator's two function pointers in one record type's registration with the
// application's static functions. Both must match, and a type that is not found counts as a
// mismatch.
bool RecordMemoryIsTheApplications() {
  const KCORE::RecordType* vertex = KCORE::TypeRegistry::Find(KCORE::RecordTags::kVertex, 4);
  return vertex && vertex->allocator->allocate == &Application::AllocateRecordMemory &&
         vertex->allocator->release == &Application::FreeRecordMemory;
}

// The program's own kit, with every call the components make noted.
class WatchedLoader final : public KFLASH::FlashLoader {
 public:
  using FlashLoader::FlashLoader;
  ~WatchedLoader() override { g_watch.destroyed = true; }
  // The state is looked at before the call goes on to the base, and the call is forwarded even
  // when it comes too late, so the watching changes nothing in what the kit does.
  void AddMemoryArena(const char* name, int32_t size, bool flag) override {
    Touch();
    FlashLoader::AddMemoryArena(name, size, flag);
  }
  void Render() override {
    Touch();
    FlashLoader::Render();
  }
  void EndFrame() override {
    Touch();
    ++g_watch.framesEnded;
    FlashLoader::EndFrame();
  }
  // Counted apart from the drawing calls: a release after the shutdown is expected here, and the
  // test requires at least one.
  void OnUnreferenced(KCORE::ResourceBase* resource) override {
    if (IsShuttingDown()) ++g_watch.releasedAfterShutdown;
    FlashLoader::OnUnreferenced(resource);
  }
  // The surroundings are checked before the base class shuts down, so what is recorded is the
  // state on entry and not one the kit's own shutdown has changed.
  void Shutdown() override {
    ++g_watch.shutdowns;
    CheckNothingElseIsDownYet();
    FlashLoader::Shutdown();
  }

 private:
  void Touch() {
    if (IsShuttingDown()) ++g_watch.touchesAfterShutdown;
  }
  static void CheckNothingElseIsDownYet() {
    Application* application = KCORE::Singleton<Application>::GetInstance();
    KENGINE::GameEngine* engine = application ? application->GetGameEngine() : nullptr;
    Game* game = application ? application->GetGame() : nullptr;
    g_watch.Expect(engine && game, "the engine and the game exist when the kit shuts down");
    // A missing engine or game has already been noted once; the checks below dereference both.
    if (!engine || !game) return;
    // Either bit alone is enough to fail the check: a requested stop counts as well as a finished
    // loading thread.
    const uint32_t stopped = KENGINE::GameEngine::kStopRequested | KENGINE::GameEngine::kLoadingEnded;
    g_watch.Expect((engine->GetHandOverState() & stopped) == 0, "the loading thread is still running");
    KCORE::ResourceManager* resources = KCORE::ResourceManager::Get();
    g_watch.Expect(resources && !resources->IsStopRequested(), "the resource manager is not stopping yet");
    g_watch.Expect(!game->GetStateMachine().IsStopped(), "the game flow is not stopped yet");
    // The cast gives null both for an absent state and for one of another type, and the chained
    // conditions stop there instead of following the null.
    auto* legal = dynamic_cast<InitialLoadingState*>(game->GetStateMachine().FindObject("LegalScreenState"));
    g_watch.Expect(legal && legal->GetLoader() && !legal->GetLoader()->GetCreated().IsEmpty(),
                   "the global components are still held");
    g_watch.Expect(dynamic_cast<KENGINE::FlashComponent*>(game->GetComponent(KCORE::PropertyPath("Engine.Flash"))) !=
                       nullptr,
                   "the UI kit's component is still in the game");
    g_watch.Expect(RecordMemoryIsTheApplications(), "the record memory hooks are still installed");
  }
};

// Hands over a raw pointer that the kit's component then owns; the run checks afterwards that the
// kit was destroyed. The locker is moved out of the settings, so they no longer hold it after this
// call.
KENGINE::FlashKit* MakeWatchedLoader(KENGINE::FlashKitSettings&& settings) {
  ++g_watch.made;
  return new WatchedLoader(std::move(settings.locker), settings.poolSize, true);
}

// With no active state the name is empty, which cannot match the title screen, so such frames are
// not counted.
std::string Innermost(Game& game) {
  KCORE::StateBase* state = GameStateBase::InnermostActive(&game.GetStateMachine());
  return state ? state->GetName().c_str() : "";
}

// Returns 0 when every expectation held, 1 when one was broken and 99 when the repository's root
// could not be entered. The callbacks run in the order beforeStart, started, frames.
int RunShutdownOrderProgram(const std::string& appData) {
  programtest::ProgramRunSetup setup;
  setup.appData = appData;
  setup.archive = kShutdownOrderArchive;
  setup.frameUs = kShutdownOrderFrameMs * 1000u;
  // beforeStart is the last step before the application is acquired, so the maker is in place
  // before the program can ask for its kit.
  setup.beforeStart = [] { KENGINE::FlashComponent::SetKitMaker(&MakeWatchedLoader); };
  setup.started = [](Application&, Game&) {
    // The application's own account of its shutdown, for the death test.
    KCORE::SetDebugTargetEnabled("Application", true);
    KCORE::SetDebugTargetEcho("Application", KCORE::DebugEcho::Stderr);
    // The counterpart of the check after shutdown: the hooks must be seen installed first, or
    // finding them gone later would prove nothing.
    g_watch.Expect(RecordMemoryIsTheApplications(), "start-up installed the record memory hooks");
  };
  setup.frames = [](Application& application, Game& game, programtest::FixedFrameClock&) {
    int titleFrames = 0;
    // Update comes last in the condition, so no further frame runs once ten title frames are
    // counted. The limit of 2000 frames, 192 seconds of program time at 96 ms each, ends a run
    // that never gets to the title.
    for (int frame = 0; frame < 2000 && titleFrames < 10 && application.Update(); ++frame) {
      if (Innermost(game) == "Title Screen") ++titleFrames;
    }
    g_watch.Expect(titleFrames == 10, "the title screen was reached");
    g_watch.Expect(KVISUAL::DynamicObjectPool::Get() != nullptr, "the application holds the dynamic objects' pool");
    g_watch.Expect(g_watch.framesEnded > 0, "the kit ran frames before the quit");
    // The request is the last thing done here: RunProgram goes on to Shutdown without another
    // Update.
    application.RequestQuit();
  };
  const bool ran = programtest::RunProgram(setup, [](bool ok, const std::string& what) { g_watch.Expect(ok, what); });
  // Taken back only after RunProgram has released the application, so the maker stays the same for
  // the program's whole life.
  KENGINE::FlashComponent::SetKitMaker(nullptr);
  if (!ran) return 99;
  g_watch.Expect(g_watch.made == 1, "the program made one UI kit (" + std::to_string(g_watch.made.load()) + ")");
  g_watch.Expect(g_watch.shutdowns == 1, "the kit was shut down once (" + std::to_string(g_watch.shutdowns.load()) + ")");
  g_watch.Expect(g_watch.touchesAfterShutdown == 0,
                 std::to_string(g_watch.touchesAfterShutdown.load()) + " calls reached the kit after its shutdown");
  g_watch.Expect(g_watch.releasedAfterShutdown > 0, "the menus' movies were let go of after the kit shut down");
  g_watch.Expect(g_watch.destroyed, "the kit was destroyed with its component");
  g_watch.Expect(!RecordMemoryIsTheApplications(), "shutdown gave the records the store's own memory back");
  g_watch.Expect(KVISUAL::DynamicObjectPool::Get() == nullptr, "shutdown let go of the dynamic objects' pool");
  if (!g_watch.failures.empty()) {
    std::fprintf(stderr, "shutdown order failed:\n%s", g_watch.failures.c_str());
    return 1;
  }
  std::fprintf(stderr, "shutdown order: the UI kit went first\n");
  return 0;
}

TEST(ShutdownOrderProgramDeathTest, TheUIKitShutsDownFirstAndIsLeftAlone) {
  const std::string appData = MakeTempFolder("shutdown_order");
  // The child's stderr must contain these parts in this order: the engine's line, the kit's, the
  // frame count, then the test's own closing line, which is printed only when no expectation
  // failed.
  EXPECT_EXIT(std::exit(RunShutdownOrderProgram(appData)), ::testing::ExitedWithCode(0),
              "Shutdown: engine.*Shutdown: UI kit.*Engine ran [0-9]+ frames.*shutdown order: the UI kit went first");
}

}  // namespace
