// The program itself, headless, from "Initial": the application as the
// program makes it (engine, game client, server, loop-back lockstep, the
// built game database and the sample cars' and level's records), on a
// clock of fixed frames. The scripted command source plays the player: the
// menus, the title's derby on the sample track, the pause menu's quit, and
// the flow returns to the title screen. Nothing of the flow is played by
// the test: the engine's synchronisation, the race's start and its leaving
// all come from the game's own code.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Application.h"
#include "ApplicationOptions.h"
#include "EventSettings.h"
#include "Game.h"
#include "game/TestSupport.h"
#include "flow/GameContext.h"
#include "flow/GameStateBase.h"
#include "flow/MenuStandIns.h"
#include "frontend/FlowSupport.h"
#include "game/frontend/ProgramRun.h"
#include "global/ApplicationGlobalRules.h"
#include "global/InitialLoadingState.h"
#include "global/ProfileManagerComponent.h"
#include "kcore/property/Property.h"
#include "kcore/property/PropertyPool.h"
#include "kgame/career/Career.h"
#include "kcore/file/Archive.h"
#include "kcore/text/CommandLine.h"
#include "kcore/thread/Thread.h"
#include "kengine/component/ComponentLoader.h"
#include "kengine/engine/ApplicationTimer.h"
#include "kengine/engine/GameEngine.h"
#include "kengine/engine/GameServer.h"
#include "knet/time/NetworkTime.h"
#include "kgame/car/component/Car.h"
#include "kgame/devmenu/DevMenu.h"
#include "kgame/level/Track.h"
#include "platform/system/Entry.h"
#include "race/RaceStates.h"

namespace {

// Frames of a fixed length (the program test clock), so the run takes the
// same steps on a loaded machine; the build's sample level and cars are
// mounted as an archive in memory, as a shipped game reads its data.
constexpr uint32_t kHeadlessFlowFrameMs = 96;
constexpr const char* kHeadlessFlowArchive = "headless-flow-records";

// What the run saw; every broken expectation is a line of "failures".
struct HeadlessFlowRun {
  std::vector<std::string> states;  // innermost states, each change once
  std::string failures;
  uint32_t legalScreenMs = 0;
  bool globalsChecked = false;
  bool raceChecked = false;
  bool backAtTitle = false;

  void Expect(bool ok, const std::string& what) {
    if (!ok) failures += "  " + what + "\n";
  }
  bool Visited(const char* state) const { return std::find(states.begin(), states.end(), state) != states.end(); }
};

std::string HeadlessFlowInnermost(Game* game) {
  KCORE::StateBase* state = GameStateBase::InnermostActive(&game->GetStateMachine());
  return state ? state->GetName().c_str() : "";
}

// Every application-global component whose class exists is made, the rest
// stay entries of the legal screen's loader, and the loader is activated.
void HeadlessFlowCheckGlobals(Game* game, HeadlessFlowRun& run) {
  auto* legal = dynamic_cast<InitialLoadingState*>(game->GetStateMachine().FindObject("LegalScreenState"));
  run.Expect(legal != nullptr, "the legal screen is an InitialLoadingState");
  if (!legal) return;
  run.Expect(legal->GetStageQueueCount() == 2, "the legal screen queued its two stages once each");
  run.Expect(legal->GetMostStepsInAFrame() >= 1 && legal->GetMostStepsInAFrame() <= InitialLoadingState::kStepsPerFrame,
             "the legal screen stepped its loader at most 16 times a frame (most: " +
                 std::to_string(legal->GetMostStepsInAFrame()) + ")");
  KENGINE::ComponentLoader* loader = legal->GetLoader();
  run.Expect(loader && loader->IsActivated(), "the global components are activated");
  if (!loader) return;
  std::vector<std::string> failed;
  for (const KCORE::PropertyPath& entry : loader->GetFailedEntries()) failed.push_back(entry.ToString().c_str());
  int made = 0;
  for (const ApplicationGlobalEntry& entry : kApplicationGlobalEntries) {
    KENGINE::GameComponent* component = game->GetComponent(KCORE::PropertyPath(entry.path));
    const bool listed = std::find(failed.begin(), failed.end(), std::string("Client.") + entry.path) != failed.end();
    run.Expect((component != nullptr) != listed, std::string("made or left an entry, not both: ") + entry.path);
    if (component) {
      ++made;
      run.Expect(component->IsInitialized(), std::string("initialised: ") + entry.path);
    }
  }
  run.Expect(made > 0, "some global components are made");
  // The developer menu from the database's template: its pages listed under
  // the top page, every page closed.
  auto* menu = dynamic_cast<KGAME::DevMenu*>(game->GetComponent(KCORE::PropertyPath("Debug.DevMenu")));
  run.Expect(menu != nullptr, "the developer menu's top page");
  if (menu) {
    run.Expect(menu->GetItems().Size() == 3, "the developer menu lists its three pages");
    run.Expect(!menu->IsShown(), "the developer menu is closed");
    for (KGAME::DevMenuItem* item : menu->GetItems()) {
      if (auto* page = dynamic_cast<KGAME::DevMenu*>(item)) run.Expect(!page->IsShown(), "a closed page");
    }
  }
  run.Expect(game->GetGameContext() && game->GetGameContext()->GetEventSettings(),
             "the race description exists after the legal screen");
  run.globalsChecked = true;
}

// The race on the sample track, with the sample cars' own data.
void HeadlessFlowCheckRace(Game* game, Application* application, HeadlessFlowRun& run) {
  EventSettings* race = game->GetGameContext() ? game->GetGameContext()->GetEventSettings() : nullptr;
  run.Expect(race != nullptr, "a race description");
  if (race) {
    run.Expect(race->GetGameMode() == 4, "the title's derby's game mode");
    run.Expect(race->CountHumanPlayers() == 1, "one human player");
    run.Expect(race->GetRunMode() == 1, "the race loaded headless (run mode 1)");
  }
  auto* track = dynamic_cast<KGAME::Track*>(game->GetComponent(KCORE::PropertyPath("Track")));
  run.Expect(track != nullptr, "the track is a Track");
  if (track) {
    run.Expect(std::string(track->GetTrackPath().c_str()) == "data/levels/sample/",
               std::string("the sample track (") + track->GetTrackPath().c_str() + ")");
    run.Expect(track->IsLoaded(), "the sample level is loaded: " + track->GetLoadError());
    run.Expect(track->GetTrackLength() > 0.0f, "the sample track's course is built");
  }
  auto* car = dynamic_cast<KGAME::Car*>(game->GetComponent(KCORE::PropertyPath("Cars.Car0")));
  run.Expect(car != nullptr, "the player's car is a Car");
  if (car) {
    run.Expect(car->GetModel() != nullptr, "the player's car has its vehicle record's model");
    run.Expect(car->GetCarMass() > 0.0f, "the player's car has its mass");
    run.Expect(car->IsInWorld(), "the player's car is in the physics world");
  }
  run.Expect(dynamic_cast<IngameMasterMenu*>(game->GetComponent(KCORE::PropertyPath("MasterMenu"))) != nullptr,
             "the race's own master menu");
  KENGINE::GameServer* server = application->GetServer();
  run.Expect(server && server->GetComponent(KCORE::PropertyPath("GameRules")) != nullptr, "the server's race rules");
  run.raceChecked = true;
}

// The child: the program's start-up, the scripted player, the frames.
int RunHeadlessFlowProgram(const std::string& appData) {
  HeadlessFlowRun run;
  programtest::ProgramRunSetup setup;
  setup.appData = appData;
  setup.archive = kHeadlessFlowArchive;
  setup.frameUs = kHeadlessFlowFrameMs * 1000u;
  setup.started = [&run](Application& application, Game& game) {
    run.Expect(application.GetTimer() && game.GetGameContext()->GetTimer() == application.GetTimer(),
               "the flow starts on the program's timer");
    // The program's own frame clock is the network timer, on local time
    // until a game holds it.
    const auto* timer = dynamic_cast<const NETWORK::NetworkApplicationTimer*>(application.GetTimer());
    run.Expect(timer && timer->GetState() == NETWORK::NetworkApplicationTimer::kLocal &&
                   timer->GetMaxFrameTimeUs() == 100000u,
               "the program's frame clock is the network application timer, local at the start");
  };
  setup.frames = [&run](Application& app, Game& started, programtest::FixedFrameClock& clock) {
    Application* application = &app;
    Game* game = &started;
    // The flow's timer is the application's frame clock, whichever is attached.
    run.Expect(game->GetGameContext()->GetTimer() == &clock, "the attached clock reaches the flow");
    auto* script = new ScriptedMenuSource(game, KCORE::PropertyPath(), KCORE::PropertyPath("ScriptedMenuSource"));
    // Through the menus: the title screen, the garage (the title's
    // MULTIPLAYER goes through the Demo choice there), the server browser
    // and back.
    script->Command("Title Screen", "Racing");
    script->Command("Title Screen", "Multiplayer");
    script->Command("Garage", "Multiplayer");
    script->Command("Multiplayer", "LobbySettings");
    script->Command("Multiplayer", "Cancel");
    script->Command("Multiplayer", "Exit");
    // The title's derby on the sample track.
    script->Command("Title Screen", "Derby", 2);
    script->Control("PreRace", static_cast<int>(RACEINPUT::kPadA), 2);
    // A second of racing, then the pause menu's quit, confirmed.
    script->Action("InRace", static_cast<int>(RACEINPUT::kActionPause), 10);
    script->Command("PauseMenu", "QuitRace", 1);
    script->PopupButton("PauseMenu", 0, 1);

    std::string innermost;
    const int kFrameLimit = 4000;
    int frame = 0;
    const auto start = std::chrono::steady_clock::now();
    while (frame < kFrameLimit && application->Update()) {
      ++frame;
      const std::string now = HeadlessFlowInnermost(game);
      if (now == "LegalScreenState") run.legalScreenMs += kHeadlessFlowFrameMs;
      if (now != innermost) {
        innermost = now;
        run.states.push_back(now);
        std::fprintf(stderr, "headless flow: frame %d state %s (%.1f s)\n", frame, now.c_str(),
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (now == "Title Screen" && !run.globalsChecked) HeadlessFlowCheckGlobals(game, run);
        // Headless: the race loads without its drawing (the run mode that
        // leaves the normal run mode's components out), as a dedicated
        // machine would run it; everything else is the title event's.
        if (now == "Title Screen" || now == "DeinitMenu") {
          EventSettings* race = game->GetGameContext() ? game->GetGameContext()->GetEventSettings() : nullptr;
          if (race) race->SetRunMode(1);
        }
        if (now == "InRace" && !run.raceChecked) HeadlessFlowCheckRace(game, application, run);
        if (now == "Title Screen" && run.Visited("InRace")) {
          run.backAtTitle = true;
          application->RequestQuit();
        }
      }
    }
    run.Expect(run.backAtTitle, "back at the title screen within " + std::to_string(kFrameLimit) + " frames");
    run.Expect(script->GetRemaining() == 0u, "every scripted entry was applied");
    run.Expect(run.legalScreenMs >= 4000u, "the legal screen stayed " + std::to_string(run.legalScreenMs) + " ms");
    run.Expect(run.globalsChecked && run.raceChecked, "the title screen and the race were reached");
    // The engine's own synchronisation started the race: the flow started
    // the timer's synchronised time once, and left it on local time.
    run.Expect(clock.GetStarts() == 1, "the flow started the timer's synchronisation once");
    run.Expect(!clock.IsSynchronized(), "the timer is back on local time after the race");
    for (const char* state : {"Synchronize", "PreRace", "InRace", "PauseMenu", "Deinit"}) {
      run.Expect(run.Visited(state), std::string("the flow passed ") + state);
    }
    run.Expect(!run.Visited("RaceResults"), "the race was left, not finished");
    KENGINE::GameEngine* engine = game->GetGameContext()->GetEngine();
    run.Expect(engine && !engine->IsPaused(), "leaving from the pause menu resumed the engine");
    run.Expect(engine && !engine->IsSynchronized(), "the engine's race synchronisation ended with the race");
    run.Expect(FLOWSTATE::GetQuitRequestCount() == 0, "nothing asked the program to quit but the test");
  };
  setup.restored = [&run](Application& application, Game& game) {
    run.Expect(application.GetTimer() && game.GetGameContext()->GetTimer() == application.GetTimer(),
               "the program's timer is back in the flow");
  };
  if (!programtest::RunProgram(setup, [&run](bool ok, const std::string& what) { run.Expect(ok, what); })) return 99;
  if (!run.failures.empty()) {
    std::fprintf(stderr, "headless flow failed:\n%s", run.failures.c_str());
    return 1;
  }
  std::fprintf(stderr, "headless flow: back at the title screen\n");
  return 0;
}

// The game's save across two starts of the program, in one user folder.
// First start: the career's money and an option are changed at the title
// screen, a derby is played headless, saved from the pause menu and left,
// and the program quits. Second start: the profile is signed in, the save
// is read, and the money and the option are back without a refusal.
constexpr int kHeadlessSaveMoney = 12345;
constexpr float kHeadlessSaveOption = 0.25f;

int RunHeadlessSaveProgram(const std::string& appData, bool second) {
  HeadlessFlowRun run;
  programtest::ProgramRunSetup setup;
  setup.appData = appData;
  setup.archive = kHeadlessFlowArchive;
  setup.frameUs = kHeadlessFlowFrameMs * 1000u;
  setup.frames = [&run, second](Application& app, Game& started, programtest::FixedFrameClock&) {
    Application* application = &app;
    Game* game = &started;
    const KCORE::PropertyPath option("Save.Options.ProgramTestVolume");
    auto* script = new ScriptedMenuSource(game, KCORE::PropertyPath(), KCORE::PropertyPath("ScriptedMenuSource"));
    if (!second) {
      script->Command("Title Screen", "Derby", 4);
      script->Control("PreRace", static_cast<int>(RACEINPUT::kPadA), 2);
      script->Action("InRace", static_cast<int>(RACEINPUT::kActionPause), 10);
      script->Command("PauseMenu", "Save", 1);
      script->Command("PauseMenu", "QuitRace", 4);
      script->PopupButton("PauseMenu", 0, 1);
    }
    ProfileManagerComponent* profile = nullptr;
    // The option's owner: a value nobody holds does not outlive its write.
    KCORE::Property<float> volume(option, 1.0f, 0);
    std::string innermost;
    int titleFrames = 0;
    bool done = false;
    for (int frame = 0; frame < 4000 && !done && application->Update(); ++frame) {
      const std::string now = HeadlessFlowInnermost(game);
      if (!profile)
        profile = dynamic_cast<ProfileManagerComponent*>(game->GetComponent(KCORE::PropertyPath("Engine.ProfileManager")));
      if (now != innermost) {
        innermost = now;
        run.states.push_back(now);
        std::fprintf(stderr, "save program: frame %d state %s\n", frame, now.c_str());
        if (now == "Title Screen" || now == "DeinitMenu") {
          EventSettings* race = game->GetGameContext() ? game->GetGameContext()->GetEventSettings() : nullptr;
          if (race) race->SetRunMode(1);
        }
      }
      auto* career = dynamic_cast<KGAME::Career*>(game->GetComponent(KCORE::PropertyPath("Game.Career")));
      if (now != "Title Screen" || !career || career->IsProfileLoadPending()) continue;
      // A few frames at the title screen: the save manager's answers are in.
      if (++titleFrames == 3 && !second && !run.Visited("InRace")) {
        career->MoneyProperty().Set(kHeadlessSaveMoney);
        volume.Set(kHeadlessSaveOption);
      }
      if (second && titleFrames == 3) {
        run.Expect(profile && profile->IsSignedIn(), "the local user is signed in");
        // Signed in through the profile manager's maps, the autosave read as
        // one of its ring's jobs.
        KENGINE::ProfileManager* manager = profile ? profile->GetManager() : nullptr;
        KENGINE::Profile* active = manager ? manager->GetActiveProfile() : nullptr;
        run.Expect(active && active->GetGameSave() && active->GetGameSave()->IsLoaded(),
                   "the profile's game save is loaded");
        run.Expect(manager && std::string(manager->GetContext().GetCurrentState()->GetName()) == "SignedInMap::SignedIn",
                   "the profile manager rests signed in");
        run.Expect(manager && manager->HasNoJobs(), "no profile job is left");
        run.Expect(career->GetMoney() == kHeadlessSaveMoney,
                   "the career's money came back: " + std::to_string(career->GetMoney()));
        run.Expect(volume.IsBound() && volume.Get() == kHeadlessSaveOption,
                   "the option came back: " + std::to_string(volume.Get()));
        run.Expect(career->GetRefusedSaveCount() == 0, "the save was taken: " + career->GetProfileMessage());
        done = true;
      }
      if (!second && run.Visited("InRace") && now == "Title Screen") done = true;
    }
    run.Expect(done, second ? "the title screen of the second start" : "back at the title screen after the race");
    if (!second) {
      run.Expect(script->GetRemaining() == 0u, "every scripted entry was applied");
      run.Expect(profile && profile->GetSaveCount() >= 1, "the pause menu saved the game");
    }
    application->RequestQuit();
    // The quit waits for the save manager's worker.
    for (int frame = 0; frame < 100 && (application->Update() || application->IsStillSaving()); ++frame) {
    }
  };
  if (!programtest::RunProgram(setup, [&run](bool ok, const std::string& what) { run.Expect(ok, what); })) return 99;
  if (!run.failures.empty()) {
    std::fprintf(stderr, "save program failed:\n%s", run.failures.c_str());
    return 1;
  }
  std::fprintf(stderr, "save program: %s\n", second ? "the save came back" : "saved");
  return 0;
}

TEST(HeadlessFlowProgramDeathTest, AGameSavedInOneRunComesBackInTheNext) {
  const std::string appData = MakeTempFolder("save_program");
  EXPECT_EXIT(std::exit(RunHeadlessSaveProgram(appData, false)), ::testing::ExitedWithCode(0),
              "state InRace.*state PauseMenu.*save program: saved");
  bool found = false;
  std::error_code error;
  std::string saved;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(appData, error)) {
    if (entry.path().filename() != "SAVEPOOL.XML") continue;
    found = true;
    std::ifstream in(entry.path(), std::ios::binary);
    saved.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_TRUE(found) << "no SAVEPOOL.XML below " << appData;
  EXPECT_NE(saved.find("ProgramTestVolume"), std::string::npos) << saved.substr(0, 2000);
  EXPECT_EXIT(std::exit(RunHeadlessSaveProgram(appData, true)), ::testing::ExitedWithCode(0),
              "save program: the save came back");
  std::filesystem::remove_all(appData, error);
}

TEST(HeadlessFlowProgramDeathTest, FromInitialThroughTheMenusAndARaceBackToTheTitle) {
  const std::string appData = MakeTempFolder("flow");
  EXPECT_EXIT(std::exit(RunHeadlessFlowProgram(appData)), ::testing::ExitedWithCode(0),
              "state LegalScreenState.*state Title Screen.*state Garage.*state Multiplayer.*state Title Screen.*"
              "state Synchronize.*state PreRace.*state InRace.*state PauseMenu.*state Deinit.*"
              "state Title Screen.*headless flow: back at the title screen");
  std::error_code error;
  std::filesystem::remove_all(appData, error);
}

}  // namespace
