#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Game.h"
#include "kcore/debug/Fatal.h"
#include "kengine/EngineTestSupport.h"

namespace {

namespace fs = std::filesystem;

class Consumer : public KENGINE::GameComponent {
 public:
  Consumer(KENGINE::GameClientServerBase* owner, const char* name, uint32_t code)
      : GameComponent(owner, "", name), code_(code) {}
  bool HandleInput(const KENGINE::FrameRecord&, const KCORE::InputEvent& e) override {
    ++seen;
    return e.code == code_;
  }
  int seen = 0;

 private:
  uint32_t code_;
};

std::string g_fatal;
bool CaptureFatal(const char*, int, const char* message) {
  g_fatal = message;
  return false;
}

// Runs each test in a folder of its own holding the game-flow files it writes.
class GameTest : public enginetest::PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    old_ = fs::current_path();
    dir_ = fs::temp_directory_path() / ("gameflow-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_ / "data" / "gameflow");
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
    PoolTest::TearDown();
  }
  void Write(const char* name, const std::string& text) {
    std::ofstream(dir_ / "data" / "gameflow" / name, std::ios::binary) << text;
  }
  static std::string Sample(const char* name) {
    std::ifstream in(std::string(KLIB_TEST_DATA_DIR) + "/gameflow/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path old_;
  fs::path dir_;
  KENGINE::FrameRecord frame{};
};

const char kSmallFlow[] =
    "InitialState\n\tInitial\n\tDefaultClass\nState\n\tPlay\n\tClass\n\t\tGameEngineState\n"
    "State\n\tInitial\n\tTransition\n\t\tInitial\n\t\tDefaultClass\n\t\tState\n\t\t\tPlay\n";

TEST_F(GameTest, WithOnlyTheXmlFlowTheFlowIsReadFromIt) {
  Write("gameflow.xml", Sample("gameflow.xml"));
  Game game(nullptr, "Client", nullptr);
  game.InitStateMachine();
  KCORE::StateMachine& m = game.GetStateMachine();
  ASSERT_NE(m.FindState("Initial"), nullptr);
  EXPECT_TRUE(m.FindState("Initial")->IsInitialState());
  EXPECT_EQ(m.FindState("Initial")->GetContext(), game.GetGameContext());
  EXPECT_EQ(game.GetGameContext()->GetGame(), &game);
  // The game's own state classes are not registered yet: only the engine's are made.
  EXPECT_NE(m.FindState("End"), nullptr);
  EXPECT_EQ(m.FindState("TitleScreen"), nullptr);
  ASSERT_NE(m.FindChoice("DevCheck"), nullptr);
  EXPECT_STREQ(m.FindChoice("DevCheck")->GetTypeName(), "IfChoice");
}

TEST_F(GameTest, TheChunkFlowWinsWhenPresent) {
  Write("gameflow.xml", Sample("gameflow.xml"));
  Write("gameflow.bsm", kSmallFlow);
  Game game(nullptr, "Client", nullptr);
  game.InitStateMachine();
  KCORE::StateMachine& m = game.GetStateMachine();
  EXPECT_EQ(m.FindChoice("DevCheck"), nullptr);
  m.QueueTransition(m.FindState("Initial")->FindTransition("Initial"));
  m.Update(frame);
  ASSERT_NE(m.GetCurrent(), nullptr);
  EXPECT_STREQ(m.GetCurrent()->GetName().c_str(), "Play");
  EXPECT_STREQ(m.GetCurrent()->GetTypeName(), "GameEngineState");
}

TEST_F(GameTest, InputGoesToTheOverlayFirstThenToTheFlow) {
  Write("gameflow.bsm", kSmallFlow);
  Game game(nullptr, "Client", nullptr);
  game.InitStateMachine();
  KCORE::StateMachine& m = game.GetStateMachine();
  m.QueueTransition(m.FindState("Initial")->FindTransition("Initial"));
  m.Update(frame);
  auto* inGame = new Consumer(&game, "InGame", 2);
  static_cast<KENGINE::GameEngineState*>(m.GetCurrent())->AddInputHandler(inGame, nullptr);

  KCORE::InputEvent event;
  event.code = 2;
  EXPECT_TRUE(game.HandleInput(frame, event));  // no overlay: the flow takes it
  EXPECT_EQ(inGame->seen, 1);

  auto* overlay = new Consumer(&game, "Overlay", 2);
  game.SetInputOverlay(overlay);
  EXPECT_TRUE(game.HandleInput(frame, event));
  EXPECT_EQ(overlay->seen, 1);
  EXPECT_EQ(inGame->seen, 1);
  event.code = 3;  // left by the overlay
  EXPECT_FALSE(game.HandleInput(frame, event));
  EXPECT_EQ(inGame->seen, 2);
  game.SetInputOverlay(nullptr);
  overlay->Release();
  inGame->Release();
}

TEST_F(GameTest, AFlowThatBuildsNothingIsALoadError) {
  struct Case {
    const char* what;
    const char* bsm;
    const char* xml;
  } cases[] = {
      {"malformed xml", nullptr, "<Models><Model"},
      {"xml without models", nullptr, "<Other/>"},
      {"chunk file of unknown keywords", "Nothing\n\there\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_ / "data" / "gameflow");
    fs::create_directories(dir_ / "data" / "gameflow");
    if (c.bsm) Write("gameflow.bsm", c.bsm);
    if (c.xml) Write("gameflow.xml", c.xml);
    Game game(nullptr, "Client", nullptr);
    auto previous = KCORE::SetFatalErrorHandler(CaptureFatal);
    g_fatal.clear();
    game.InitStateMachine();
    KCORE::SetFatalErrorHandler(previous);
    EXPECT_EQ(g_fatal.rfind("Load error", 0), 0u) << g_fatal;
  }
}

}  // namespace
