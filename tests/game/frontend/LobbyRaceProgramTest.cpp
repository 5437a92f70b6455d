// Two copies of the program on one machine, each with its own user folder,
// started as players start them: one hosting a LAN lobby ("-host"), the
// other joining it ("-join <address>:<port>") through a lossy relay (5 %
// loss, 50 +- 20 ms) that stands in for the host's machine at 127.0.0.2,
// each in a small window drawn with the lowest settings ("-window_size",
// "-low_detail": software drawing at desktop size with dynamic reflections
// takes seconds a frame, and the race clock keeps the wall clock's pace)
// and with a frame log ("-frame_log"). Each goes from the title to the
// garage with keys and on to the server browser by the garage's
// MULTIPLAYER; the lobby's race (the two players' cars and four AI cars,
// one lap, or LOBBY_RACE_LAPS) runs over the lockstep link; each player
// drives with the arrow keys after the AI cars, and the race closes once
// both players have finished (or by its time limit after the first). Each
// HUD counts both players; both copies reach the results screen with the same
// places and finishes for the same cars, both servers were handed the same
// frames, and both profiles write their save files after the race. Each
// copy's client has the other player's car follow its key frames. Again
// with the host's player leaving from the pause menu mid-race: the joiner's
// machine votes the host out, brakes the host's car to a stop, drives the
// AI cars for every server and races on to its results.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include "kgame/car/control/CarControllers.h"
#include "kgame/hud/HudView.h"
#include "kgame/network/CarKeyframerComponents.h"
#include "knet/LossyRelay.h"
#include "kgame/menu/MasterMenu.h"
#include "kgame/race/results/ResultsTracker.h"
#include "kgame/race/standing/RacePositionTracker.h"
#include "menu/MenuResults.h"
#include "network/MatchMaking.h"
#include "platform/input/Keyboard.h"
#include "race/RaceStates.h"

namespace {

constexpr const char* kLobbyRaceArchive = "lobby-race-records";
constexpr uint32_t kLobbyRaceFrameMs = 48;
// Small enough that a frame draws in a few milliseconds in software.
constexpr const char* kLobbyRaceWindow = "320x180";
constexpr const char* kLobbyRaceFrameLog = "lobbyrace";
// Every car of the race: the two players' and the lobby race's AI cars.
constexpr int kLobbyRaceCars = 2 + kLobbyRaceAICars;
// Where the joiner finds the host: the relay's side of the host's machine.
constexpr uint32_t kLobbyRaceRelayAddress = 0x7F000002u;

// The race's laps: LOBBY_RACE_LAPS (1 to 9), or one.
int LobbyRaceLaps() {
  const char* text = std::getenv("LOBBY_RACE_LAPS");
  const int laps = text ? std::atoi(text) : 1;
  return laps >= 1 && laps <= 9 ? laps : 1;
}

// How long a copy may take from its start back to the server browser.
int LobbyRaceSeconds() { return 300 + 300 * LobbyRaceLaps(); }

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

// A player's hands on the keyboard: the arrows drive this machine's car
// after the AI cars of the same race, along the trails of positions they
// leave (the track's own line, without knowing the track), each point
// marked with how far along the race its car was. The target lies on the
// trail of the AI car furthest along, some way ahead of this car's own
// distance, so an overshot corner or a lost leader loses nothing. Key
// changes only.
class LobbyRaceKeyDriver {
 public:
  struct Racer {
    const KGAME::Car* car = nullptr;
    float race = 0.0f;  // the race position tracker's distance
  };
  // `frame` is the lockstep's simulated frame: the program's frames come
  // faster than the race's while the lockstep waits for the other machine.
  void Drive(const Racer& own, const std::vector<Racer>& ai, int32_t frame) {
    trails_.resize(ai.size());
    int leader = -1;
    for (std::size_t i = 0; i < ai.size(); ++i) {
      if (!ai[i].car) continue;
      std::vector<Point>& trail = trails_[i];
      const KCORE::Vector3 at = ai[i].car->GetPosition();
      // Distances before the start's timing (all 0) are of no race.
      if (!trail.empty() && ai[i].race < trail.back().race - 20.0f) trail.clear();
      if (trail.empty() || (Distance(trail.back().at, at) > 3.0f && ai[i].race > trail.back().race))
        trail.push_back({at, ai[i].race});
      if (leader < 0 || ai[i].race > ai[static_cast<std::size_t>(leader)].race) leader = static_cast<int>(i);
    }
    if (leader < 0 || !own.car) return;
    const std::vector<Point>& trail = trails_[static_cast<std::size_t>(leader)];
    const KCORE::Vector3 at = own.car->GetPosition();
    const float speed = own.car->GetSpeed();
    // Further ahead the faster the car goes.
    const float ahead = own.race + 8.0f + 0.4f * speed;
    KCORE::Vector3 target = trail.back().at;
    for (const Point& point : trail) {
      if (point.race >= ahead) {
        target = point.at;
        break;
      }
    }
    const KCORE::Matrix4 body = own.car->GetTransform();
    const KCORE::Vector3 right = body.GetRow3(0);
    const KCORE::Vector3 forward = body.GetRow3(2);
    const float dx = target.x - at.x, dz = target.z - at.z;
    const float length = std::sqrt(dx * dx + dz * dz);
    const float side = length > 0.01f ? (dx * right.x + dz * right.z) / length : 0.0f;
    const float facing = length > 0.01f ? (dx * forward.x + dz * forward.z) / length : 1.0f;
    // Stuck against something: back off for a while, wheels turned the
    // other way. A car that has not rolled yet is held on the grid. One
    // that made no way along the race for long asks for the race's reset.
    rolled_ = rolled_ || speed > 3.0f;
    const bool next = frame != lastFrame_;
    lastFrame_ = frame;
    if (next) {
      stuckFrames_ = speed < 1.0f && rolled_ ? stuckFrames_ + 1 : 0;
      if (stuckFrames_ > kStuckFrames) reverseFrames_ = kReverseFrames;
      if (reverseFrames_ > 0) --reverseFrames_;
      if (own.race > bestRace_ + 2.0f || !rolled_) {
        bestRace_ = std::max(bestRace_, own.race);
        idleFrames_ = 0;
      } else if (++idleFrames_ > kIdleFrames) {
        idleFrames_ = 0;
        resetFrames_ = 3;
      }
      if (resetFrames_ > 0) --resetFrames_;
    }
    Set('R', resetFrames_ > 0);
    if (reverseFrames_ > 0) {
      Set(PLATFORM::VK_UP, false);
      Set(PLATFORM::VK_DOWN, true);
      Set(PLATFORM::VK_LEFT, side > 0.0f);
      Set(PLATFORM::VK_RIGHT, side <= 0.0f);
      return;
    }
    const bool sharp = facing < 0.6f;
    Set(PLATFORM::VK_UP, !(sharp && speed > 7.0f));
    Set(PLATFORM::VK_DOWN, sharp && speed > 11.0f);
    Set(PLATFORM::VK_RIGHT, side > 0.08f || (facing < 0.0f && side >= 0.0f));
    Set(PLATFORM::VK_LEFT, side < -0.08f || (facing < 0.0f && side < 0.0f));
  }
  void Release() {
    for (auto& [key, down] : down_) {
      if (down) PLATFORM::PostKeyEvent(key, false);
      down = false;
    }
  }

 private:
  struct Point {
    KCORE::Vector3 at;
    float race = 0.0f;
  };
  static float Distance(const KCORE::Vector3& a, const KCORE::Vector3& b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.z - b.z) * (a.z - b.z));
  }
  void Set(uint32_t key, bool down) {
    bool& held = down_[key];
    if (held == down) return;
    held = down;
    PLATFORM::PostKeyEvent(key, down);
  }
  // In lockstep frames of 80 ms: stuck for 2 s, backing off for 1 s; no
  // way made for 12 s.
  static constexpr int kStuckFrames = 25;
  static constexpr int kReverseFrames = 12;
  static constexpr int kIdleFrames = 150;
  std::vector<std::vector<Point>> trails_;
  std::map<uint32_t, bool> down_;
  int32_t lastFrame_ = -1;
  bool rolled_ = false;
  int stuckFrames_ = 0;
  int reverseFrames_ = 0;
  float bestRace_ = -1.0e9f;
  int idleFrames_ = 0;
  int resetFrames_ = 0;
};

// One copy: hosts (port) or joins through the relay; writes the results
// screen's rows ("place driver car", one a line) to `resultsFile`. With
// `quitAtFrame` of 0 or more, its player leaves the race from the pause
// menu once the lockstep has simulated that frame, back to the server
// browser; with `otherQuits`, the other machine's player does so and this
// one races on.
int RunLobbyRaceProgram(const std::string& appData, bool host, uint16_t port, const std::string& resultsFile,
                        int32_t quitAtFrame = -1, bool otherQuits = false) {
  LobbyRaceRun run;
  const char* who = host ? "host" : "joiner";
  programtest::ProgramRunSetup setup;
  setup.appData = appData;
  setup.archive = kLobbyRaceArchive;
  setup.frameUs = kLobbyRaceFrameMs * 1000u;
  setup.arguments = {"-window_size", kLobbyRaceWindow, "-low_detail", "-frame_log", kLobbyRaceFrameLog};
  setup.singleThreadedMesa = true;
  setup.beforeStart = [host, port] {
    // As "-host <port>" or "-join 127.0.0.2:<port>" on the command line.
    MultiplayerStartRequest& request = MultiplayerStartRequest::Get();
    request = MultiplayerStartRequest();
    request.host = host;
    request.join = !host;
    request.searchAddress = host ? 0u : kLobbyRaceRelayAddress;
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
    bool hudListed = false;
    // The other player's car on this machine: where it stood first and how
    // far it went from there (its key frames move it).
    KCORE::Vector3 otherStart;
    bool otherSeen = false;
    float otherMoved = 0.0f;
    // The throttle its key frames handed its controller.
    float otherThrottle = 0.0f;
    bool lanSet = false;
    bool resultsTaken = false;
    bool resultsLeft = false;
    bool quitAsked = false;
    // The lockstep voted the other machine out.
    bool otherDropped = false;
    // And its car was braked to a stop here.
    bool otherBraked = false;
    int savesInRace = -1;
    std::map<std::string, std::size_t> filesInRace;
    int shownFrames = 0;
    const KGAME::MenuComponent* shownTop = nullptr;
    std::string rowsText;
    const auto start = std::chrono::steady_clock::now();
    const int limitSeconds = LobbyRaceSeconds();
    const auto limit = start + std::chrono::seconds(limitSeconds);
    int frame = 0;
    LobbyRaceKeyDriver keys;
    auto lastPaced = std::chrono::steady_clock::now();
    while (application.Update()) {
      ++frame;
      lobbyRace.Update();
      // Made once the profile's loading has run.
      if (!profile) {
        profile = dynamic_cast<ProfileManagerComponent*>(game.GetComponent(KCORE::PropertyPath("Engine.ProfileManager")));
        // Two players on two machines go by two names: the account's
        // name, the profile's by default, is one user's here.
        if (profile) profile->SetProfileName(host ? "HOST DRIVER" : "GUEST DRIVER");
      }
      // On the loopback interface alone, the host's game on the port after
      // its discovery port: the relay's sockets stand at 127.0.0.2 on both.
      if (!lanSet) {
        if (auto* matchMaking =
                dynamic_cast<NetworkMatchMaking*>(game.GetComponent(KCORE::PropertyPath("Network.MatchMaking")));
            matchMaking && !matchMaking->IsOnline()) {
          NetworkMatchMaking::LanSettings lan = matchMaking->GetLanSettings();
          lan.loopbackOnly = true;
          if (host) lan.gamePort = static_cast<uint16_t>(port + 1);
          matchMaking->SetLanSettings(lan);
          lanSet = true;
        }
      }
      const std::string now = LobbyRaceInnermost(&game);
      // The server browser and the lobby at the wall clock's pace, as on
      // a player's screen: their searches and waits count the frames' time,
      // and the relay's delay is the wall clock's.
      if (now == "Multiplayer" || now == "Lobby") {
        const auto due = lastPaced + std::chrono::milliseconds(kLobbyRaceFrameMs);
        if (std::chrono::steady_clock::now() < due) std::this_thread::sleep_until(due);
        lastPaced = std::chrono::steady_clock::now();
      }
      if (now != innermost) {
        innermost = now;
        std::fprintf(stderr, "lobby race %s: frame %d state %s (%.1f s)\n", who, frame, now.c_str(),
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      }
      lobbySeen = lobbySeen || now == "Lobby";
      framesIdle = script->GetRemaining() == 0 ? framesIdle + 1 : 0;
      // The lobby's settings: the laps (the host's race's laps make them).
      if (host && now == "Title Screen" && game.GetGameContext() && game.GetGameContext()->GetEventSettings())
        game.GetGameContext()->GetEventSettings()->SetLaps(LobbyRaceLaps());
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
        auto racer = [&game](int i) {
          LobbyRaceKeyDriver::Racer racer;
          const std::string path = "Cars.Car" + std::to_string(i);
          racer.car = dynamic_cast<KGAME::Car*>(game.GetComponent(KCORE::PropertyPath(path.c_str())));
          if (const auto* place = dynamic_cast<const KGAME::RacePositionTracker*>(
                  game.GetComponent(KCORE::PropertyPath((path + ".RacePositionTracker").c_str()))))
            racer.race = place->GetRacePosition();
          return racer;
        };
        std::vector<LobbyRaceKeyDriver::Racer> ai;
        for (int i = 2; i < kLobbyRaceCars; ++i) ai.push_back(racer(i));
        KENGINE::LocalLockStepLink* link = application.GetLocalLockStepLink();
        const int32_t simulated = link ? link->GetProtocol().GetSimulationFrame() : 0;
        if (local >= 0 && own && !quitAsked) keys.Drive(racer(local), ai, simulated);
        if (quitAtFrame >= 0 && !quitAsked && simulated >= quitAtFrame) {
          // The pause menu's quit, confirmed, as a player leaves a race.
          quitAsked = true;
          keys.Release();
          std::fprintf(stderr, "lobby race %s: leaving the race at lockstep frame %d\n", who, simulated);
          script->Action("InRace", static_cast<int>(RACEINPUT::kActionPause), 1);
          script->Command("PauseMenu", "QuitRace", 4);
          script->PopupButton("PauseMenu", 0, 1);
        }
        if (link && lobbyRace.IsRunning()) {
          const int other = 1 - lobbyRace.GetLocalPlayer();
          otherDropped = otherDropped || (link->GetProtocol().GetDroppedReportedMask() & (1u << other)) != 0;
          if (const auto* controller = dynamic_cast<const KGAME::BaseController*>(game.GetComponent(
                  KCORE::PropertyPath(("Cars.Car" + std::to_string(other) + ".BaseController").c_str()))))
            otherBraked = otherBraked || (otherDropped && controller->IsBrakeForced());
        }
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
        for (int i = 0; i < kLobbyRaceCars; ++i) {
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
        // Where the other player's last key frame placed its car.
        const int other = lobbyRace.IsRunning() ? 1 - lobbyRace.GetLocalPlayer() : -1;
        if (const auto* framer = dynamic_cast<const KGAME::RemoteCarKeyframerNet*>(game.GetComponent(
                KCORE::PropertyPath(("Cars.Car" + std::to_string(other) + ".RemoteNetKeyframer").c_str())));
            framer && framer->GetFramer()) {
          const NETWORK::CarKeyFrame& k = framer->GetFramer()->GetFramer().GetApplied();
          char part[96];
          std::snprintf(part, sizeof part, " key frame car%d%s (%.0f, %.0f)", other,
                        framer->IsBound() ? "" : " unbound", double(k.position[0]), double(k.position[2]));
          line += part;
        }
        if (const auto* car = dynamic_cast<const KGAME::Car*>(
                game.GetComponent(KCORE::PropertyPath(("Cars.Car" + std::to_string(other)).c_str())))) {
          if (!otherSeen) otherStart = car->GetPosition();
          otherSeen = true;
          otherMoved = std::max(otherMoved, (car->GetPosition() - otherStart).Length());
        }
        if (const auto* controller = dynamic_cast<const KGAME::BaseController*>(game.GetComponent(
                KCORE::PropertyPath(("Cars.Car" + std::to_string(other) + ".BaseController").c_str()))))
          otherThrottle = std::max(otherThrottle, controller->GetThrottle());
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
        run.Expect(settings && settings->GetNumPlayers() == kLobbyRaceCars,
                   "the race has " + std::to_string(kLobbyRaceCars) + " cars");
        for (int i = 0; i < kLobbyRaceCars; ++i) {
          const std::string path = "Cars.Car" + std::to_string(i);
          run.Expect(game.GetComponent(KCORE::PropertyPath(path.c_str())) != nullptr, path + " in the race");
          run.Expect(dynamic_cast<KGAME::RacePositionTracker*>(game.GetComponent(
                         KCORE::PropertyPath((path + ".RacePositionTracker").c_str()))) != nullptr,
                     path + " has its place for the HUD");
        }
        run.Expect(lobbyRace.IsRunning(), "the lockstep match runs");
      }
      if (now == "InRace" && !hudListed && lobbyRace.IsRunning()) {
        // This player's HUD counts every car in its place ("3 / 6") and
        // knows both players by their drivers' names.
        const EventSettings* settings = game.GetGameContext() ? game.GetGameContext()->GetEventSettings() : nullptr;
        const auto* hud = dynamic_cast<const KGAME::HudView*>(game.GetComponent(
            KCORE::PropertyPath(("Cars.Car" + std::to_string(lobbyRace.GetLocalPlayer()) + ".HUD").c_str())));
        const KGAME::HudEnvironment* race = hud ? hud->GetEnvironment() : nullptr;
        if (settings && race && race->IsRaceStarted() && race->GetTotalPlayers() == kLobbyRaceCars &&
            settings->GetPlayers().size() >= 2u) {
          std::vector<std::string> names;
          for (int i = 0; i < race->GetTotalPlayers(); ++i) names.push_back(race->GetPlayerName(race->GetSortedPlayer(i)));
          int listed = 0;
          for (int i = 0; i < 2; ++i) {
            const std::string name = settings->GetPlayers()[static_cast<std::size_t>(i)]->GetDriverName().c_str();
            listed += !name.empty() && std::find(names.begin(), names.end(), name) != names.end() ? 1 : 0;
          }
          if (listed == 2) {
            hudListed = true;
            std::string shown;
            for (const std::string& name : names) shown += " '" + name + "'";
            std::fprintf(stderr, "lobby race %s: the HUD's race has%s\n", who, shown.c_str());
          }
        }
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
          for (int i = 0; i < kLobbyRaceCars; ++i) {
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
          run.Expect(results->GetRows().size() == static_cast<std::size_t>(kLobbyRaceCars),
                     "the results list " + std::to_string(kLobbyRaceCars) + " cars");
          run.Expect(local == 1, "this machine's player has one row");
          // No CONTINUE: a network race's results take no key. They close
          // on every machine at once when the server's end countdown runs
          // out, back to the server browser.
        }
      }
      if ((resultsTaken || quitAsked) && now == "Multiplayer") resultsLeft = true;
      // Done once back in the menus and the save has been written.
      if (resultsLeft && (!profile || profile->IsSaveIdle())) break;
      if (std::chrono::steady_clock::now() > limit) {
        run.Expect(false, "the race reached the server browser again within " + std::to_string(limitSeconds) +
                              " s (in " + now + ")");
        break;
      }
    }
    run.Expect(lobbySeen, "the flow passed the lobby");
    run.Expect(raceSeen, "the flow passed InRace");
    run.Expect(hudListed, "the HUD counted both players");
    if (otherQuits) {
      run.Expect(otherDropped, "the machine whose player left was voted out");
      run.Expect(otherBraked, "the car of the player who left was braked to a stop");
    }
    if (quitAtFrame >= 0) {
      // Left the race for the server browser: no results, and the match
      // over on this machine.
      run.Expect(quitAsked, "the player left the race");
      run.Expect(resultsLeft, "the player who left came back to the server browser");
      run.Expect(!lobbyRace.IsRunning(), "the match ended back in the menus");
      lobbyRace.EndLobbyRace();
      LobbyRaceRunner::Current() = nullptr;
      return;
    }
    // Run on from its key frames, not left on the grid. A player who leaves
    // mid-race has its car braked to a stop from the lockstep frame its
    // leaving reached, which rides on the machines' pace: its car goes less
    // far, and not always as far.
    const float runOn = otherQuits ? 50.0f : 100.0f;
    run.Expect(otherMoved > runOn,
               "the other player's car went " + std::to_string(int(otherMoved)) + " m on this machine");
    run.Expect(otherThrottle > 0.5f, "the other player's controller took the throttle of its key frames");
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

// Whether a UDP socket binds at the address and port just now.
bool LobbyRacePortFree(uint32_t address, uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(address);
  const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
  close(fd);
  return bound;
}

// The first of two ports free on the loopback addresses the race uses (the
// copies' own and the relay's), from a place of this process's own.
uint16_t LobbyRaceFreePorts() {
  for (int k = 0; k < 1000; ++k) {
    const uint16_t port = static_cast<uint16_t>(42000 + ((getpid() + k) % 1000) * 2);
    bool free = true;
    for (uint16_t p = port; p <= port + 1 && free; ++p)
      free = LobbyRacePortFree(0x7F000001u, p) && LobbyRacePortFree(kLobbyRaceRelayAddress, p);
    if (free) return port;
  }
  return static_cast<uint16_t>(42000 + (getpid() % 1000) * 2);
}

// The two copies' race; with `hostQuitsAt` of 0 or more the host's player
// leaves the race at that lockstep frame and the joiner races on alone.
void LobbyRaceTwoCopies(int32_t hostQuitsAt) {
  const bool quits = hostQuitsAt >= 0;
  const std::string hostData = MakeTempFolder("lobbyrace_host");
  const std::string joinData = MakeTempFolder("lobbyrace_join");
  // Two ports of this process's own (the host's discovery and game ports),
  // so that runs side by side (the test command runs both tests at once)
  // neither meet nor take each other's ports.
  const uint16_t port = LobbyRaceFreePorts();
  std::fflush(nullptr);
  std::vector<pid_t> children;
  for (int copy = 0; copy < 2; ++copy) {
    const bool host = copy == 0;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const std::string& data = host ? hostData : joinData;
      _exit(RunLobbyRaceProgram(data, host, port, data + "/results.txt", host ? hostQuitsAt : -1, !host && quits));
    }
    children.push_back(child);
    // The host's lobby first: the joiner searches again until it answers.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  // The relays start once both copies run (no thread of this process is
  // forked): one on the host's discovery port, one on its game port.
  std::vector<std::unique_ptr<knet_test::LossyRelay>> relays;
  for (uint16_t i = 0; i < 2; ++i) {
    knet_test::RelayConditions conditions;
    conditions.lossPermille = 50;
    conditions.delayMs = 50;
    conditions.jitterMs = 20;
    conditions.seed = 11u + i;
    relays.push_back(std::make_unique<knet_test::LossyRelay>(conditions));
    const uint16_t at = static_cast<uint16_t>(port + i);
    EXPECT_TRUE(relays.back()->Start(NETWORK::MakeLoopbackAddress(at), NETWORK::MakeLoopbackAddress(0),
                                     NETWORK::MakeNetAddress(kLobbyRaceRelayAddress, at)))
        << "the relay on port " << at;
  }
  const int limitSeconds = LobbyRaceSeconds() + 60;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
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
      ADD_FAILURE() << "the copies did not end within " << limitSeconds << " s";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  knet_test::RelayStatistics sent;
  for (auto& relay : relays) {
    relay->Stop();
    const knet_test::RelayStatistics one = relay->GetStatistics();
    sent.forwarded += one.forwarded;
    sent.dropped += one.dropped;
    sent.bytesFrom[0] += one.bytesFrom[0];
    sent.bytesFrom[1] += one.bytesFrom[1];
  }
  std::fprintf(stderr, "lobby race: the relay forwarded %llu datagrams and dropped %llu; %llu bytes from the host, %llu from the joiner\n",
               static_cast<unsigned long long>(sent.forwarded), static_cast<unsigned long long>(sent.dropped),
               static_cast<unsigned long long>(sent.bytesFrom[0]), static_cast<unsigned long long>(sent.bytesFrom[1]));
  EXPECT_GT(sent.forwarded, 1000u) << "the race went through the relay";
  EXPECT_GT(sent.dropped, 0u) << "the relay lost datagrams on the way";
  EXPECT_EQ(codes[0], 0) << "the host";
  EXPECT_EQ(codes[1], 0) << "the joiner";
  const std::string hostRows = LobbyRaceReadFile(hostData + "/results.txt");
  const std::string joinRows = LobbyRaceReadFile(joinData + "/results.txt");
  if (quits) {
    EXPECT_TRUE(hostRows.empty()) << "the host left before the results";
    EXPECT_FALSE(joinRows.empty()) << "the joiner raced on to the results";
  } else {
    EXPECT_FALSE(hostRows.empty());
    EXPECT_EQ(hostRows, joinRows) << "both machines' results list the same cars in the same places and times";
  }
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

TEST(LobbyRaceProgramTest, TwoCopiesMeetInALanLobbyAndAgreeOnTheRacesResults) { LobbyRaceTwoCopies(-1); }

// Some 16 s into the race the host's player quits from the pause menu: the
// joiner's machine votes the host out, drives the AI cars and sends the
// rules from then on, and finishes the race to its results.
TEST(LobbyRaceProgramTest, TheHostQuitsMidRaceAndTheJoinerRacesOn) { LobbyRaceTwoCopies(200); }

}  // namespace
