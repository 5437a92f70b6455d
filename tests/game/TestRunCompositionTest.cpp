// The test run's race as the load rules compose it: player 0 the human seat
// and seven AI players in a racing game. Every component of a built class
// that the racing, human, AI and common rules write exists at its path once
// the load is done, on the client and on the server, and the human car has
// what the run drives it through.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "EventSettings.h"
#include "Game.h"
#include "GameLoadRules.h"
#include "Server.h"
#include "kengine/EngineTestSupport.h"
#include "kengine/component/ComponentLoader.h"
#include "kengine/loadrule/CompositionDump.h"

namespace {

class TestRunCompositionTest : public enginetest::PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    event_ = std::make_unique<EventSettings>("EventSettings");
    event_->SetGameMode(static_cast<int>(GameMode::Racing));
    event_->SetAIGameMode(1);
    event_->IsTestRun = true;
    event_->CreatePlayerEntries(kTestRunCompositionCars);
    for (PlayerEventSettings* player : event_->GetPlayers()) player->SetType(PlayerEventSettings::AI);
    event_->GetPlayers()[0]->SetType(PlayerEventSettings::Human);
  }
  void TearDown() override {
    event_.reset();
    PoolTest::TearDown();
  }
  static constexpr int kTestRunCompositionCars = 8;
  std::unique_ptr<EventSettings> event_;
};

struct TestRunCompositionSide {
  const char* name;
  KENGINE::GameClientServerBase* owner;
  KENGINE::ComponentLoader* loader;
  const char* base;
};

// Each "entry <path> <class>" line of a class the owner's factory knows has
// its component at that path, and every car holds as many of them.
void TestRunCompositionCheck(const TestRunCompositionSide& side, int cars) {
  SCOPED_TRACE(side.name);
  const std::vector<std::string> lines = KENGINE::DescribeComposition(*side.loader, side.base);
  std::vector<int> perCar(static_cast<std::size_t>(cars), 0);
  int checked = 0;
  for (const std::string& line : lines) {
    if (line.rfind("entry ", 0) != 0) continue;
    const std::size_t space = line.rfind(' ');
    const std::string path = line.substr(6, space - 6);
    const std::string className = line.substr(space + 1);
    if (!side.owner->GetComponentFactory().Find(className.c_str())) continue;
    ++checked;
    EXPECT_NE(side.owner->GetComponent(KCORE::PropertyPath(path.c_str())), nullptr) << path << " " << className;
    for (int i = 0; i < cars; ++i) {
      const std::string car = "Cars.Car" + std::to_string(i);
      if (path == car || path.rfind(car + ".", 0) == 0) ++perCar[static_cast<std::size_t>(i)];
    }
  }
  EXPECT_GT(checked, 0);
  // Every AI car is composed alike; the human car has components of its own.
  for (int i = 2; i < cars; ++i) EXPECT_EQ(perCar[static_cast<std::size_t>(i)], perCar[1]) << "car " << i;
  EXPECT_GT(perCar[0], 0);
  EXPECT_GT(perCar[1], 0);
}

TEST_F(TestRunCompositionTest, AHumanAndSevenAIsEveryBuiltComponentExistsAtItsPathOnClientAndServer) {
  Game game(nullptr, "Client", nullptr);
  game.SetEventSettings(event_.get());
  game.CreateLoadRuleSets();
  KENGINE::ComponentLoader& clientLoader = game.GetComponentLoader();
  clientLoader.Start(&game, "Client");
  while (clientLoader.Step()) {
  }
  auto server = std::make_unique<Server>(nullptr, "Server", event_.get());
  server->CreateLoadRuleSets();
  KENGINE::ComponentLoader& serverLoader = server->GetComponentLoader();
  serverLoader.Start(server.get(), "Server");
  while (serverLoader.Step()) {
  }
  const TestRunCompositionSide sides[] = {
      {"client", &game, &clientLoader, "Client"},
      {"server", server.get(), &serverLoader, "Server"},
  };
  for (const TestRunCompositionSide& side : sides) TestRunCompositionCheck(side, kTestRunCompositionCars);
  EXPECT_NE(server->GetComponent(KCORE::PropertyPath("RaceRules")), nullptr);
  // The run hands the human car to the AI through the takeover, stops the
  // seat's input and watches the race's phase.
  for (const char* path : {"Cars.Car0.AIControlsHuman", "Cars.Car0.Control", "GameRules"})
    EXPECT_NE(game.GetComponent(KCORE::PropertyPath(path)), nullptr) << path;
  EXPECT_EQ(game.GetComponent(KCORE::PropertyPath("Cars.Car1.AIControlsHuman")), nullptr);
  serverLoader.Release(true);
  server->Shutdown();
  clientLoader.Release(true);
}

}  // namespace
