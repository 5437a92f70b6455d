// Two copies of the program on one machine, each with its own user folder,
// started as players start them: one hosting a LAN lobby ("-host"), the
// other joining it ("-join 127.0.0.1:<port>"). Each goes from the title to
// the garage with keys and on to the server browser by the garage's
// MULTIPLAYER; the lobby's race (the two players' cars and
// two AI cars, one lap) runs over the lockstep link; the players keep their
// hands off, so the AI cars finish and the race closes by its time limit.
// Both copies reach the results screen with the same places and times for
// the same cars, and both profiles save after the race.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Application.h"
#include "EventSettings.h"
#include "Game.h"
#include "NetworkRaceDriver.h"
#include "flow/GameContext.h"
#include "flow/GameStateBase.h"
#include "flow/MenuStandIns.h"
#include "frontend/FrontEndStates.h"
#include "game/TestSupport.h"
#include "game/frontend/ProgramRun.h"
#include "global/ProfileManagerComponent.h"
#include "kengine/sync/LocalLockStepLink.h"
#include "kengine/sync/LockStepProtocol.h"
#include "kgame/car/component/Car.h"
#include "kgame/menu/MasterMenu.h"
#include "kgame/race/standing/RacePositionTracker.h"
#include "menu/MenuResults.h"
#include "platform/input/Keyboard.h"

namespace {

constexpr const char* kLobbyRaceArchive = "lobby-race-records";
constexpr uint32_t kLobbyRaceFrameMs = 48;

struct LobbyRaceRun {
  std::string failures;
  void Expect(bool ok, const std::string& what) {
    if (!ok) failures += "  " + what + "\n";
  }
};

std::string LobbyRaceInnermost(Game* game) {
  KCORE::StateBase* state = GameStateBase::InnermostActive(&game->GetStateMachine());
  return state ? state->GetName().c_str() : "";
}

// One copy: hosts (port) or joins 127.0.0.1:port; writes the results
// screen's rows ("place driver car", one a line) to `resultsFile`.
int RunLobbyRaceProgram(const std::string& appData, bool host, uint16_t port, const std::string& resultsFile) {
  LobbyRaceRun run;
  const char* who = host ? "host" : "joiner";
  programtest::ProgramRunSetup setup;
  setup.appData = appData;
  setup.archive = kLobbyRaceArchive;
  setup.frameUs = kLobbyRaceFrameMs * 1000u;
  setup.singleThreadedMesa = false;
  setup.beforeStart = [host, port] {
    // As "-host <port>" or "-join 127.0.0.1:<port>" on the command line.
    MultiplayerStartRequest& request = MultiplayerStartRequest::Get();
    request = MultiplayerStartRequest();
    request.host = host;
    request.join = !host;
    request.searchAddress = host ? 0u : 0x7F000001u;
    request.port = port;
  };
  setup.frames = [&](Application& application, Game& game, programtest::FixedFrameClock&) {
    // The main loop's runner of a lobby's race.
    MenuLobbyRace lobbyRace(&application);
    LobbyRaceRunner::Current() = &lobbyRace;
    auto* script = new ScriptedMenuSource(&game, KCORE::PropertyPath(), KCORE::PropertyPath("ScriptedMenuSource"));
    // MULTIPLAYER, the title's third item: Down and Enter until the title
    // is left (the second item, racing, is not offered; Enter on it does
    // nothing). Each screen's keys are given once the flow reaches it.
    script->PressKey("Title Screen", PLATFORM::VK_DOWN, 20);
    script->PressKey("Title Screen", PLATFORM::VK_RETURN, 2);
    int titleTries = 1;
    int framesIdle = 0;
    bool preRaceKeyed = false;
    bool garageChosen = false;
    auto* profile =
        dynamic_cast<ProfileManagerComponent*>(game.GetComponent(KCORE::PropertyPath("Engine.ProfileManager")));
    std::string innermost;
    bool lobbySeen = false;
    bool raceSeen = false;
    bool carsChecked = false;
    bool resultsTaken = false;
    bool resultsLeft = false;
    int savesInRace = -1;
    int shownFrames = 0;
    const KGAME::MenuComponent* shownTop = nullptr;
    std::string rowsText;
    const auto start = std::chrono::steady_clock::now();
    const auto limit = start + std::chrono::seconds(600);
    int frame = 0;
    while (application.Update()) {
      ++frame;
      lobbyRace.Update();
      const std::string now = LobbyRaceInnermost(&game);
      if (now != innermost) {
        innermost = now;
        std::fprintf(stderr, "lobby race %s: frame %d state %s (%.1f s)\n", who, frame, now.c_str(),
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      }
      lobbySeen = lobbySeen || now == "Lobby";
      framesIdle = script->GetRemaining() == 0 ? framesIdle + 1 : 0;
      // The lobby's settings: one lap (the host's race's laps make them).
      if (host && now == "Title Screen" && game.GetGameContext() && game.GetGameContext()->GetEventSettings())
        game.GetGameContext()->GetEventSettings()->SetLaps(1);
      if (now == "Title Screen" && framesIdle > 20 && titleTries < 2) {
        ++titleTries;
        script->PressKey("Title Screen", PLATFORM::VK_DOWN, 2);
        script->PressKey("Title Screen", PLATFORM::VK_RETURN, 2);
      }
      if (now == "Garage" && !garageChosen) {
        // The title's MULTIPLAYER leads to the garage, whose MULTIPLAYER
        // opens the server browser.
        garageChosen = true;
        script->Command("Garage", "Multiplayer", 10);
      }
      if (now == "PreRace" && !preRaceKeyed) {
        // The start prompt.
        preRaceKeyed = true;
        script->PressKey("PreRace", PLATFORM::VK_RETURN, 5);
      }
      if (now == "InRace") {
        raceSeen = true;
        if (savesInRace < 0 && profile) savesInRace = profile->GetSaveCount();
      }
      if (now == "InRace" && frame % 50 == 0) {
        // Progress: the lockstep's simulated frame and where the cars are.
        std::string line;
        for (int i = 0; i < 4; ++i) {
          const auto* car =
              dynamic_cast<KGAME::Car*>(game.GetComponent(KCORE::PropertyPath(("Cars.Car" + std::to_string(i)).c_str())));
          if (!car) continue;
          char part[64];
          std::snprintf(part, sizeof part, " car%d (%.0f, %.0f)", i, double(car->GetPosition().x),
                        double(car->GetPosition().z));
          line += part;
        }
        KENGINE::LocalLockStepLink* link = application.GetLocalLockStepLink();
        std::fprintf(stderr, "lobby race %s: frame %d, lockstep frame %d;%s\n", who, frame,
                     link ? static_cast<int>(link->GetProtocol().GetSimulationFrame()) : -1, line.c_str());
      }
      if (now == "InRace" && !carsChecked) {
        // Every player's car and the AI cars are in the race on this
        // machine, each with its place for the HUD's list; the server has
        // every car's standing.
        carsChecked = true;
        const EventSettings* settings = game.GetGameContext() ? game.GetGameContext()->GetEventSettings() : nullptr;
        run.Expect(settings && settings->GetNumPlayers() == 4, "the race has 4 cars");
        for (int i = 0; i < 4; ++i) {
          const std::string path = "Cars.Car" + std::to_string(i);
          run.Expect(game.GetComponent(KCORE::PropertyPath(path.c_str())) != nullptr, path + " in the race");
          run.Expect(dynamic_cast<KGAME::RacePositionTracker*>(game.GetComponent(
                         KCORE::PropertyPath((path + ".RacePositionTracker").c_str()))) != nullptr,
                     path + " has its place for the HUD");
        }
        run.Expect(lobbyRace.IsRunning(), "the lockstep match runs");
      }
      auto* menu = dynamic_cast<KGAME::MasterMenu*>(game.GetComponent(KCORE::PropertyPath("MasterMenu")));
      KGAME::MenuComponent* top = menu ? menu->GetTopComponent() : nullptr;
      if (top != shownTop) {
        shownTop = top;
        shownFrames = 0;
      }
      shownFrames = top && top->IsLoaded() && top->IsVisible() ? shownFrames + 1 : 0;
      if (now == "RaceResults" && !resultsTaken && shownFrames >= 8) {
        if (auto* results = dynamic_cast<MenuResults*>(top)) {
          resultsTaken = true;
          int local = 0;
          for (const MenuResults::Row& row : results->GetRows()) {
            std::fprintf(stderr, "lobby race %s: results place %d, %s, %s, %s%s\n", who, row.place,
                         row.driver.c_str(), row.makeAndModel.c_str(), row.timeOrFrags.c_str(),
                         row.local ? " (this machine's player)" : "");
            rowsText += std::to_string(row.place) + " " + row.driver + " " + row.makeAndModel + " " +
                        row.timeOrFrags + "\n";
            local += row.local ? 1 : 0;
          }
          run.Expect(results->GetRows().size() == 4u, "the results list 4 cars");
          run.Expect(local == 1, "this machine's player has one row");
          // CONTINUE: back to the server browser.
          script->PressKey("RaceResults", PLATFORM::VK_RETURN, 10);
        }
      }
      if (resultsTaken && now == "Multiplayer") resultsLeft = true;
      // Done once back in the menus and the save has been written.
      if (resultsLeft && (!profile || profile->IsSaveIdle())) break;
      if (std::chrono::steady_clock::now() > limit) {
        run.Expect(false, "the race reached the server browser again within 600 s (in " + now + ")");
        break;
      }
    }
    run.Expect(lobbySeen, "the flow passed the lobby");
    run.Expect(raceSeen, "the flow passed InRace");
    run.Expect(resultsTaken, "the results screen was shown");
    run.Expect(!lobbyRace.IsRunning(), "the match ended back in the menus");
    run.Expect(profile && savesInRace >= 0 && profile->GetSaveCount() > savesInRace, "the profile saved the race");
    std::ofstream(resultsFile) << rowsText;
    lobbyRace.EndLobbyRace();
    LobbyRaceRunner::Current() = nullptr;
  };
  if (!programtest::RunProgram(setup, [&run](bool ok, const std::string& what) { run.Expect(ok, what); })) return 99;
  if (!run.failures.empty()) {
    std::fprintf(stderr, "lobby race %s failed:\n%s", who, run.failures.c_str());
    return 1;
  }
  std::fprintf(stderr, "lobby race %s: done\n", who);
  return 0;
}

std::string LobbyRaceReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Disabled: both copies draw the race in software, a second or more a frame
// here, and the race clock follows the wall clock (it must: the machines
// meet at its pace), so one lap outlasts CI's time. Run it with
// --gtest_also_run_disabled_tests.
TEST(LobbyRaceProgramTest, DISABLED_TwoCopiesMeetInALanLobbyAndAgreeOnTheRacesResults) {
  const std::string hostData = MakeTempFolder("lobbyrace_host");
  const std::string joinData = MakeTempFolder("lobbyrace_join");
  // A port of this process's own, so that parallel runs do not meet.
  const uint16_t port = static_cast<uint16_t>(42000 + getpid() % 2000);
  std::fflush(nullptr);
  std::vector<pid_t> children;
  for (int copy = 0; copy < 2; ++copy) {
    const bool host = copy == 0;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const std::string& data = host ? hostData : joinData;
      _exit(RunLobbyRaceProgram(data, host, port, data + "/results.txt"));
    }
    children.push_back(child);
    // The host's lobby first: the joiner searches again until it answers.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(660);
  std::vector<int> codes(children.size(), -1);
  std::size_t left = children.size();
  while (left > 0) {
    for (std::size_t i = 0; i < children.size(); ++i) {
      if (children[i] <= 0) continue;
      int status = 0;
      if (waitpid(children[i], &status, WNOHANG) == children[i]) {
        codes[i] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        children[i] = 0;
        --left;
      }
    }
    if (left > 0 && std::chrono::steady_clock::now() > limit) {
      for (pid_t& child : children) {
        if (child <= 0) continue;
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        child = 0;
      }
      ADD_FAILURE() << "the copies did not end within 660 s";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(codes[0], 0) << "the host";
  EXPECT_EQ(codes[1], 0) << "the joiner";
  const std::string hostRows = LobbyRaceReadFile(hostData + "/results.txt");
  const std::string joinRows = LobbyRaceReadFile(joinData + "/results.txt");
  EXPECT_FALSE(hostRows.empty());
  EXPECT_EQ(hostRows, joinRows) << "both machines' results list the same cars in the same places and times";
  std::error_code error;
  std::filesystem::remove_all(hostData, error);
  std::filesystem::remove_all(joinData, error);
}

}  // namespace
