// Two copies of the program on one machine, each with its own user folder,
// started as players start them: one hosting a LAN lobby ("-host"), the
// other joining it ("-join 127.0.0.1:<port>"), each in a small window
// drawn with the lowest settings ("-window_size", "-low_detail": software
// drawing at desktop size with dynamic reflections takes seconds a frame,
// and the race clock keeps the wall clock's pace) and with a frame log
// ("-frame_log"). Each goes from the title to the garage with keys and on to
// the server browser by the garage's MULTIPLAYER; the lobby's race (the two
// players' cars and two AI cars, one lap) runs over the lockstep link; each
// player drives with the arrow keys after an AI car, and the race closes
// once both players have finished (or by its time limit after the first). Both copies reach the results screen with the same places
// and finishes for the same cars, both servers were handed the same frames,
// and both profiles write their save files after the race.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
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
#include "kgame/race/results/ResultsTracker.h"
#include "kgame/race/standing/RacePositionTracker.h"
#include "menu/MenuResults.h"
#include "platform/input/Keyboard.h"

namespace {

constexpr const char* kLobbyRaceArchive = "lobby-race-records";
constexpr uint32_t kLobbyRaceFrameMs = 48;
// Small enough that a frame draws in a few milliseconds in software.
constexpr const char* kLobbyRaceWindow = "320x180";
constexpr const char* kLobbyRaceFrameLog = "lobbyrace";

struct LobbyRaceRun {
  std::string failures;
  void Expect(bool ok, const std::string& what) {
    if (!ok) failures += "  " + what + "\n";
  }
};

// The user folder's files (path below it, then a hash of the bytes).
std::map<std::string, std::size_t> LobbyRaceUserFiles(const std::string& folder) {
  std::map<std::string, std::size_t> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
    if (!entry.is_regular_file(error)) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    files[std::filesystem::relative(entry.path(), folder, error).generic_string()] = std::hash<std::string>()(bytes);
  }
  return files;
}

// The profile's save files ("autosave.bin/...") written or changed since
// `before`.
std::vector<std::string> LobbyRaceSavesChanged(const std::map<std::string, std::size_t>& before,
                                               const std::map<std::string, std::size_t>& after) {
  std::vector<std::string> changed;
  for (const auto& [path, hash] : after) {
    if (path.find("autosave.bin/") == std::string::npos) continue;
    const auto was = before.find(path);
    if (was == before.end() || was->second != hash) changed.push_back(path);
  }
  return changed;
}

std::string LobbyRaceInnermost(Game* game) {
  KCORE::StateBase* state = GameStateBase::InnermostActive(&game->GetStateMachine());
  return state ? state->GetName().c_str() : "";
}

// One copy: hosts (port) or joins 127.0.0.1:port; writes the results
// screen's rows ("place driver car", one a line) to `resultsFile`.
// A player's hands on the keyboard: the arrows drive this machine's car
// after an AI car of the same race, along the trail of positions it leaves
// (the track's own line, without knowing the track). Key changes only.
class LobbyRaceKeyDriver {
 public:
  // `frame` is the lockstep's simulated frame: the program's frames come
  // faster than the race's while the lockstep waits for the other machine.
  void Drive(const KGAME::Car& own, const KGAME::Car& leader, int32_t frame) {
    const KCORE::Vector3 at = own.GetPosition();
    const KCORE::Vector3 lead = leader.GetPosition();
    if (trail_.empty() || Distance(trail_.back(), lead) > 3.0f) trail_.push_back(lead);
    // The trail behind the car is done with; the target lies some way on.
    while (next_ + 1 < trail_.size() && Distance(trail_[next_], at) < 9.0f) ++next_;
    const KCORE::Vector3 target = trail_[next_];
    const KCORE::Matrix4 body = own.GetTransform();
    const KCORE::Vector3 right = body.GetRow3(0);
    const KCORE::Vector3 forward = body.GetRow3(2);
    const float dx = target.x - at.x, dz = target.z - at.z;
    const float length = std::sqrt(dx * dx + dz * dz);
    const float side = length > 0.01f ? (dx * right.x + dz * right.z) / length : 0.0f;
    const float ahead = length > 0.01f ? (dx * forward.x + dz * forward.z) / length : 1.0f;
    const float speed = own.GetSpeed();
    // Stuck against something: back off for a while, wheels turned the
    // other way. A car that has not rolled yet is held on the grid.
    rolled_ = rolled_ || speed > 3.0f;
    const bool next = frame != lastFrame_;
    lastFrame_ = frame;
    if (next) {
      stuckFrames_ = speed < 1.0f && rolled_ ? stuckFrames_ + 1 : 0;
      if (stuckFrames_ > kStuckFrames) reverseFrames_ = kReverseFrames;
      if (reverseFrames_ > 0) --reverseFrames_;
    }
    if (reverseFrames_ > 0) {
      Set(PLATFORM::VK_UP, false);
      Set(PLATFORM::VK_DOWN, true);
      Set(PLATFORM::VK_LEFT, side > 0.0f);
      Set(PLATFORM::VK_RIGHT, side <= 0.0f);
      return;
    }
    const bool sharp = ahead < 0.5f;
    Set(PLATFORM::VK_UP, !(sharp && speed > 8.0f));
    Set(PLATFORM::VK_DOWN, sharp && speed > 12.0f);
    Set(PLATFORM::VK_RIGHT, side > 0.08f || (ahead < 0.0f && side >= 0.0f));
    Set(PLATFORM::VK_LEFT, side < -0.08f || (ahead < 0.0f && side < 0.0f));
  }
  void Release() {
    for (auto& [key, down] : down_) {
      if (down) PLATFORM::PostKeyEvent(key, false);
      down = false;
    }
  }

 private:
  static float Distance(const KCORE::Vector3& a, const KCORE::Vector3& b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.z - b.z) * (a.z - b.z));
  }
  void Set(uint32_t key, bool down) {
    bool& held = down_[key];
    if (held == down) return;
    held = down;
    PLATFORM::PostKeyEvent(key, down);
  }
  // In lockstep frames of 80 ms: stuck for 2 s, backing off for 1 s.
  static constexpr int kStuckFrames = 25;
  static constexpr int kReverseFrames = 12;
  std::vector<KCORE::Vector3> trail_;
  std::size_t next_ = 0;
  std::map<uint32_t, bool> down_;
  int32_t lastFrame_ = -1;
  bool rolled_ = false;
  int stuckFrames_ = 0;
  int reverseFrames_ = 0;
};

int RunLobbyRaceProgram(const std::string& appData, bool host, uint16_t port, const std::string& resultsFile) {
  LobbyRaceRun run;
  const char* who = host ? "host" : "joiner";
  programtest::ProgramRunSetup setup;
  setup.appData = appData;
  setup.archive = kLobbyRaceArchive;
  setup.frameUs = kLobbyRaceFrameMs * 1000u;
  setup.arguments = {"-window_size", kLobbyRaceWindow, "-low_detail", "-frame_log", kLobbyRaceFrameLog};
  setup.singleThreadedMesa = true;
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
    std::map<std::string, std::size_t> filesInRace;
    int shownFrames = 0;
    const KGAME::MenuComponent* shownTop = nullptr;
    std::string rowsText;
    const auto start = std::chrono::steady_clock::now();
    const auto limit = start + std::chrono::seconds(600);
    int frame = 0;
    LobbyRaceKeyDriver keys;
    while (application.Update()) {
      ++frame;
      lobbyRace.Update();
      // Made once the profile's loading has run.
      if (!profile)
        profile = dynamic_cast<ProfileManagerComponent*>(game.GetComponent(KCORE::PropertyPath("Engine.ProfileManager")));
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
        // This machine's player drives once the race runs, after the first
        // AI car.
        const int local = lobbyRace.IsRunning() ? lobbyRace.GetLocalPlayer() : -1;
        auto* own = dynamic_cast<KGAME::Car*>(
            game.GetComponent(KCORE::PropertyPath(("Cars.Car" + std::to_string(local)).c_str())));
        auto* leader = dynamic_cast<KGAME::Car*>(game.GetComponent(KCORE::PropertyPath("Cars.Car2")));
        KENGINE::LocalLockStepLink* link = application.GetLocalLockStepLink();
        const int32_t simulated = link ? link->GetProtocol().GetSimulationFrame() : 0;
        if (local >= 0 && own && leader) keys.Drive(*own, *leader, simulated);
      } else {
        keys.Release();
      }
      if (now == "InRace") {
        if (savesInRace < 0 && profile) {
          savesInRace = profile->GetSaveCount();
          filesInRace = LobbyRaceUserFiles(appData);
        }
      }
      if (now == "InRace" && frame % 50 == 0) {
        // Progress: the lockstep's simulated frame and where the cars are.
        std::string line;
        for (int i = 0; i < 4; ++i) {
          const auto* car =
              dynamic_cast<KGAME::Car*>(game.GetComponent(KCORE::PropertyPath(("Cars.Car" + std::to_string(i)).c_str())));
          if (!car) continue;
          char part[192];
          const auto* place = dynamic_cast<const KGAME::RacePositionTracker*>(game.GetComponent(
              KCORE::PropertyPath(("Cars.Car" + std::to_string(i) + ".RacePositionTracker").c_str())));
          std::snprintf(part, sizeof part, " car%d (%.0f, %.0f) lap %d%s split %d track %.0f race %.0f timing %d t%.1f s%.1f", i,
                        double(car->GetPosition().x), double(car->GetPosition().z),
                        place ? place->GetCurrentLap() : -1, place && place->HasFinished() ? " finished" : "",
                        place ? place->GetCurrentSplitPoint() : -1, place ? double(place->GetTrackPosition()) : -1.0,
                        place ? double(place->GetRacePosition()) : -1.0, place ? int(place->IsTiming()) : -1,
                        double(car->GetThrottle()), double(car->GetSteering()));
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
          // Each car's standing as its results tracker holds it: place,
          // whether it finished, and its race time.
          int finished = 0;
          for (int i = 0; i < 4; ++i) {
            const std::string path = "Cars.Car" + std::to_string(i) + ".RaceResults";
            const auto* tracker =
                dynamic_cast<const KGAME::ResultsTracker*>(game.GetComponent(KCORE::PropertyPath(path.c_str())));
            run.Expect(tracker != nullptr, path + " holds the car's results");
            if (!tracker) continue;
            const KGAME::RaceResults& r = tracker->GetResults();
            finished += r.notCompleted ? 0 : 1;
            rowsText += "car" + std::to_string(i) + " place " + std::to_string(r.position) +
                        (r.notCompleted ? " not completed" : " finished") + " time " +
                        std::to_string(r.raceTime) + "\n";
          }
          run.Expect(finished > 0, "a car finished the lap");
          run.Expect(results->GetRows().size() == 4u, "the results list 4 cars");
          run.Expect(local == 1, "this machine's player has one row");
          // No CONTINUE: a network race's results take no key. They close
          // on every machine at once when the server's end countdown runs
          // out, back to the server browser.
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
    const std::vector<std::string> saved = LobbyRaceSavesChanged(filesInRace, LobbyRaceUserFiles(appData));
    run.Expect(!saved.empty(), "the profile's save files changed after the race");
    for (const std::string& path : saved) std::fprintf(stderr, "lobby race %s: saved %s\n", who, path.c_str());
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

// The lines of the frame log a copy wrote somewhere below its user folder.
std::vector<std::string> LobbyRaceFrameLog(const std::string& folder) {
  std::vector<std::string> lines;
  std::error_code error;
  const std::string name = std::string(kLobbyRaceFrameLog) + ".frames";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
    if (entry.path().filename() != name) continue;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  return lines;
}

TEST(LobbyRaceProgramTest, TwoCopiesMeetInALanLobbyAndAgreeOnTheRacesResults) {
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
  // Every machine's server was handed the same inputs, frame by frame, on
  // the same race state.
  // A machine that left the race first simulated fewer frames.
  const std::vector<std::string> hostFrames = LobbyRaceFrameLog(hostData);
  const std::vector<std::string> joinFrames = LobbyRaceFrameLog(joinData);
  const std::size_t common = std::min(hostFrames.size(), joinFrames.size());
  EXPECT_GT(common, 100u) << "both machines logged the race's frames (" << hostFrames.size() << " and "
                          << joinFrames.size() << ")";
  for (std::size_t i = 0; i < common; ++i) {
    if (hostFrames[i] == joinFrames[i]) continue;
    ADD_FAILURE() << "the servers were handed different frames: " << hostFrames[i] << " and " << joinFrames[i];
    break;
  }
  std::error_code error;
  std::filesystem::remove_all(hostData, error);
  std::filesystem::remove_all(joinData, error);
}

}  // namespace
