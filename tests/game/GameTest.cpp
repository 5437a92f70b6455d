/*
 * Runs Game's flow loading and input routing against real files. Each test writes a flow under
 * data/gameflow in a scratch folder, builds a Game, and calls InitStateMachine, which reads the
 * chunk file gameflow.bsm if there is one and gameflow.xml otherwise. The resulting state machine
 * is then inspected or driven with queued transitions and input events. Flows that cannot be used
 * are expected to reach the fatal error handler, which the tests swap for one that records the
 * message.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <vector>
#include <fstream>
#include <string>

#include "Game.h"
#include "flow/Choices.h"
#include "kcore/debug/Fatal.h"
#include "kengine/EngineTestSupport.h"

namespace {

namespace fs = std::filesystem;

// An input handler that counts each event offered to it but consumes just the one with its own
// code, so a test can tell "was asked" from "took it".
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

// Holds the last captured message. It is shared by the tests, so each one that expects an error
// clears it before loading.
std::string g_fatal;
bool CaptureFatal(const char*, int, const char* message) {
  g_fatal = message;
  return false;
}

// Runs each test in a folder of its own holding the game-flow files it writes.
class GameTest : public enginetest::PoolTest {
 protected:
  // The current folder is changed because the game opens its flow by a relative path. The process
  // id and test name in the folder name keep parallel runs apart.
  void SetUp() override {
    PoolTest::SetUp();
    old_ = fs::current_path();
    dir_ = fs::temp_directory_path() / ("gameflow-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_ / "data" / "gameflow");
    fs::current_path(dir_);
  }
  void TearDown() override {
    // Step out of the folder before deleting it, so that the process is not left in a removed
    // directory.
    fs::current_path(old_);
    fs::remove_all(dir_);
    PoolTest::TearDown();
  }
  void Write(const char* name, const std::string& text) {
    // The temporary stream is closed at the end of the statement, so the text is on disk before a
    // game reads it. An existing file of that name is replaced.
    std::ofstream(dir_ / "data" / "gameflow" / name, std::ios::binary) << text;
  }
  static std::string Sample(const char* name) {
    std::ifstream in(std::string(KLIB_TEST_DATA_DIR) + "/gameflow/" + name, std::ios::binary);
    // A sample that cannot be opened yields an empty string, which shows up later as a failed load
    // rather than here.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path old_;
  fs::path dir_;
  KENGINE::FrameRecord frame{};
};

// The privilege choice every flow holds, on a second way from "Initial".
#define KLIB_PRIVILEGE_CHOICE                                                                           \
  "\tTransition\n\t\tToRace\n\t\tDefaultClass\n\t\tChoice\n\t\t\tInGamePrivilegeChoice\n\t\t\tClass\n" \
  "\t\t\t\tIngamePrivilegeChoice\n"

// The smallest flow that loads: "Initial" has a transition, also named "Initial", leading to
// "Play", and a second one, "ToRace", that carries the required choice.
const char kSmallFlow[] =
    "InitialState\n\tInitial\n\tDefaultClass\nState\n\tPlay\n\tClass\n\t\tGameEngineState\n"
    "State\n\tInitial\n\tTransition\n\t\tInitial\n\t\tDefaultClass\n\t\tState\n\t\t\tPlay\n" KLIB_PRIVILEGE_CHOICE;

TEST_F(GameTest, WithOnlyTheXmlFlowTheFlowIsReadFromIt) {
  Write("gameflow.xml", Sample("gameflow.xml"));
  Game game(nullptr, "Client", nullptr);
  game.InitStateMachine();
  KCORE::StateMachine& m = game.GetStateMachine();
  ASSERT_NE(m.FindState("Initial"), nullptr);
  EXPECT_TRUE(m.FindState("Initial")->IsInitialState());
  EXPECT_EQ(m.FindState("Initial")->GetContext(), game.GetGameContext());
  EXPECT_EQ(game.GetGameContext()->GetGame(), &game);
  // Every state and choice of the flow is made by its class.
  EXPECT_NE(m.FindState("End"), nullptr);
  ASSERT_NE(m.FindState("LegalScreenState"), nullptr);
  EXPECT_STREQ(m.FindState("LegalScreenState")->GetTypeName(), "InitialLoadingState");
  ASSERT_NE(m.FindObject("IngameState.InRace"), nullptr);
  EXPECT_NE(m.FindObject("Main Menu.Load From Race"), nullptr);
  ASSERT_NE(m.FindChoiceByPath("Main Menu.RaceReturn"), nullptr);
  EXPECT_STREQ(m.FindChoiceByPath("Main Menu.RaceReturn")->GetTypeName(), "StaticChoice");
  auto* privileges = dynamic_cast<IngamePrivilegeChoice*>(m.FindChoice("InGamePrivilegeChoice"));
  ASSERT_NE(privileges, nullptr);
  // The choice has to know its game, which InitStateMachine must have handed over by the time it
  // returns.
  EXPECT_EQ(privileges->GetGame(), &game);
}

TEST_F(GameTest, TheChunkFormOfTheSampleFlowBuildsTheSameMachine) {
  // Both forms of the sample: the same states, nesting, choices and transitions.
  auto describe = [](KCORE::StateMachine& machine) {
    // The machine is flattened to text, one line for each state and transition. Nested names are
    // joined with dots, a missing target becomes "-", and a transition's choice follows its
    // target.
    std::vector<std::string> lines;
    std::function<void(KCORE::StateMachine&, const std::string&)> walk = [&](KCORE::StateMachine& m,
                                                                             const std::string& prefix) {
      for (auto& node : m.GetStates()) {
        KCORE::StateBase* s = node.value;
        const std::string name = prefix + s->GetName().c_str();
        lines.push_back(name + " : " + s->GetTypeName());
        for (auto& t : s->GetTransitions()) {
          KCORE::Transition* target = KCORE::StateBase::ResolveTransition(t.value);
          const char* to = target && target->GetTarget() ? target->GetTarget()->GetName().c_str() : "-";
          const char* choice = t.value->GetChoice() ? t.value->GetChoice()->GetName().c_str() : "";
          lines.push_back(name + " -" + t.key.c_str() + "-> " + to + " " + choice);
        }
        // A state with a machine of its own is walked too, with its name added to the prefix, so
        // equal names at different depths stay distinct.
        if (KCORE::StateMachine* sub = KCORE::SubMachineOf(s)) walk(*sub, name + ".");
      }
      for (auto& node : m.GetChoices()) {
        for (auto& t : node.value->GetTransitions()) {
          const char* to = t.value->GetTarget() ? t.value->GetTarget()->GetName().c_str() : "-";
          lines.push_back(prefix + node.value->GetName().c_str() + " -" + t.key.c_str() + "-> " + to);
        }
      }
    };
    walk(machine, "");
    // Sorting makes the comparison independent of the order in which each file form lists its
    // entries.
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  Write("gameflow.xml", Sample("gameflow.xml"));
  Game fromXml(nullptr, "Client", nullptr);
  fromXml.InitStateMachine();
  // The xml file is still in the folder. The second game reads the chunk form because that one
  // takes precedence.
  Write("gameflow.bsm", Sample("gameflow.bsm"));
  Game fromChunks(nullptr, "Client2", nullptr);
  fromChunks.InitStateMachine();
  const std::vector<std::string> xml = describe(fromXml.GetStateMachine());
  // Guards against a hollow pass in which both descriptions are equal because both are nearly
  // empty.
  EXPECT_GT(xml.size(), 80u);
  EXPECT_EQ(xml, describe(fromChunks.GetStateMachine()));
}

TEST_F(GameTest, AFlowWithoutThePrivilegeChoiceIsALoadErrorNamingTheFile) {
  Write("gameflow.bsm",
        "InitialState\n\tInitial\n\tDefaultClass\nState\n\tPlay\n\tClass\n\t\tGameEngineState\n");
  Game game(nullptr, "Client", nullptr);
  // The handler is global to the process, so the previous one is put back right after the load.
  auto previous = KCORE::SetFatalErrorHandler(CaptureFatal);
  g_fatal.clear();
  game.InitStateMachine();
  KCORE::SetFatalErrorHandler(previous);
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(g_fatal.rfind("Load error", 0), 0u) << g_fatal;
  EXPECT_NE(g_fatal.find("data/gameflow/gameflow.bsm"), std::string::npos) << g_fatal;
  EXPECT_NE(g_fatal.find("InGamePrivilegeChoice"), std::string::npos) << g_fatal;
}

TEST_F(GameTest, TheChunkFlowWinsWhenPresent) {
  Write("gameflow.xml", Sample("gameflow.xml"));
  Write("gameflow.bsm", kSmallFlow);
  Game game(nullptr, "Client", nullptr);
  game.InitStateMachine();
  KCORE::StateMachine& m = game.GetStateMachine();
  // LegalScreenState exists in the xml sample alone, so its absence shows that the two files were
  // not merged.
  EXPECT_EQ(m.FindState("LegalScreenState"), nullptr);
  // Queueing does not switch the state by itself. The Update that follows carries the transition
  // out.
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
  // The cast relies on the update above having entered "Play", whose class is GameEngineState.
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
  // Both handlers decline code 3. The in-game count going from 1 to 2 shows that the event was
  // passed on, and the result is false because nobody took it.
  EXPECT_FALSE(game.HandleInput(frame, event));
  EXPECT_EQ(inGame->seen, 2);
  // Detach the overlay before dropping the reference, so that the game does not keep a pointer to
  // it.
  game.SetInputOverlay(nullptr);
  overlay->Release();
  inGame->Release();
}

TEST_F(GameTest, AFlowThatBuildsNothingIsALoadError) {
  // A null text means that the file is not written for that case.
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
    // Start each case from an empty folder, since a chunk file left behind would hide the xml of a
    // later case.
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
