// The program as a player uses it, headless on Mesa: from the start, with
// key presses only, through the real menus: the title screen's DERBY, the
// derby on the sample track (the player's car and three AI cars), the pause
// menu (Esc) and its resume (Esc again), then either
// - the derby played to its close, the post-race and results screens (the
//   four cars in place order), back to the title and its QUIT, or
// - the pause menu's quit to the desktop: confirmed, the race is left and
//   the overlay's quit advertisement ends the program.
// The keys go in where the keyboard's do (the window system's queue), so
// the input layer, the menus' movie and its lists see them as a player's;
// the player's car is driven by the default layout's arrow keys.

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
#include "kcore/file/Archive.h"
#include "kcore/text/CommandLine.h"
#include "kcore/thread/Thread.h"
#include "kengine/component/ComponentLoader.h"
#include "kengine/engine/ApplicationTimer.h"
#include "kengine/engine/GameEngine.h"
#include "kengine/engine/GameServer.h"
#include "kgame/car/component/Car.h"
#include "kgame/devmenu/DevMenu.h"
#include "kgame/level/Track.h"
#include "platform/system/Entry.h"
#include "race/RaceStates.h"

#include "kai/driver/AIController.h"
#include "kengine/sync/Replication.h"
#include "kgame/menu/MasterMenu.h"
#include "menu/MenuResults.h"
#include "kgraphics/device/LegacyDevice.h"
#include "platform/graphics/Gfx.h"
#include "platform/input/Keyboard.h"

namespace {

constexpr uint32_t kMenuKeysFrameMs = 48;
constexpr uint32_t kMenuKeysDerbyFrameMs = 96;
constexpr const char* kMenuKeysArchive = "menu-keys-records";

// What the run saw; every broken expectation is a line of "failures".
struct MenuKeysRun {
  std::vector<std::string> states;
  std::string failures;
  void Expect(bool ok, const std::string& what) {
    if (!ok) failures += "  " + what + "\n";
  }
  bool Visited(const char* state) const { return std::find(states.begin(), states.end(), state) != states.end(); }
};

// The frame on the screen (the device's back buffer, read under the device
// lock) against a reference image: each channel within 16, at most 1 % of
// the pixels beyond. MENU_KEYS_WRITE_REFERENCES=1 writes the references.
void MenuKeysCompareShot(const char* name, const std::string& appData, MenuKeysRun& run) {
  std::vector<uint8_t> shot;
  uint32_t w = 0;
  uint32_t h = 0;
  KENGINE::DeviceLock* lock = KENGINE::DeviceLock::GetInstance();
  if (lock) lock->Lock();
  KGRAPHICS::LegacyDevice* device = KGRAPHICS::LegacyDevice::Get();
  const bool read = device && device->ReadBackBuffer(&shot, &w, &h);
  if (lock) lock->Unlock();
  run.Expect(read && shot.size() == size_t(w) * h * 4, std::string("the screen read back for ") + name);
  if (!read) return;
  const std::string written = appData + "/" + name + ".png";
  PLATFORM::WritePng(written.c_str(), shot.data(), w, h);
  const std::string reference = std::string(KLIB_TEST_DATA_DIR) + "/../tests/game/frontend/reference/" + name + ".png";
  if (const char* write = std::getenv("MENU_KEYS_WRITE_REFERENCES"); write && std::string(write) == "1") {
    PLATFORM::WritePng(reference.c_str(), shot.data(), w, h);
  }
  std::vector<uint8_t> expected;
  uint32_t rw = 0;
  uint32_t rh = 0;
  if (!PLATFORM::ReadPng(reference.c_str(), &expected, &rw, &rh) || rw != w || rh != h) {
    run.Expect(false, std::string("the reference ") + reference + " (" + std::to_string(w) + "x" + std::to_string(h) +
                          " shot in " + written + ")");
    return;
  }
  size_t off = 0;
  for (size_t i = 0; i + 3 < shot.size(); i += 4) {
    for (int c = 0; c < 3; ++c) {
      if (std::abs(int(shot[i + c]) - int(expected[i + c])) > 16) {
        ++off;
        break;
      }
    }
  }
  std::fprintf(stderr, "menu keys: %s shot, %zu pixels off the reference\n", name, off);
  run.Expect(off <= size_t(w) * h / 100, std::string(name) + ": " + std::to_string(off) + " pixels off " + reference +
                                              " (shot in " + written + ")");
}

std::string MenuKeysInnermost(Game* game) {
  KCORE::StateBase* state = GameStateBase::InnermostActive(&game->GetStateMachine());
  return state ? state->GetName().c_str() : "";
}

// Where the run leaves the race.
enum class MenuKeysEnd { QuitFromPause, DerbyToResults };

// The player's keys for the derby (96 ms frames): through the
// countdown and off on the throttle (Up), a turn (Left), the pause menu and
// back, more throttle and a turn (Right); then nothing. The car leaves the
// arena, is set back, and stands: touching no other car, its contact timer
// runs out, the car is out and the derby closes with it. Then the results'
// CONTINUE (Enter) and, on the title again, QUIT (its last item).
void MenuKeysScriptDerby(ScriptedMenuSource* script) {
  script->PressKey("Title Screen", PLATFORM::VK_RETURN, 10);
  script->PressKey("PreRace", PLATFORM::VK_RETURN, 3);
  script->PressKey("InRace", PLATFORM::VK_UP, 20, 30);
  script->PressKey("InRace", PLATFORM::VK_LEFT, 0, 6);
  script->PressKey("InRace", PLATFORM::VK_ESCAPE, 1);
  script->PressKey("PauseMenu", PLATFORM::VK_ESCAPE, 8);
  script->PressKey("InRace", PLATFORM::VK_UP, 1, 20);
  script->PressKey("InRace", PLATFORM::VK_RIGHT, 0, 5);
  script->PressKey("InRace", PLATFORM::VK_UP, 0, 20);
  script->PressKey("RaceResults", PLATFORM::VK_RETURN, 15);
  for (int i = 0; i < 5; ++i) script->PressKey("Title Screen", PLATFORM::VK_DOWN, i == 0 ? 10 : 1);
  script->PressKey("Title Screen", PLATFORM::VK_RETURN, 1);
}

void MenuKeysScriptQuitFromPause(ScriptedMenuSource* script) {
  // DERBY, the first item of the title screen (once its shot is taken).
  script->PressKey("Title Screen", PLATFORM::VK_RETURN, 20);
  // The start prompt.
  script->PressKey("PreRace", PLATFORM::VK_RETURN, 5);
  // Racing (past the second in which the race takes no pause request),
  // then the pause menu and back.
  script->PressKey("InRace", PLATFORM::VK_ESCAPE, 40);
  script->PressKey("PauseMenu", PLATFORM::VK_ESCAPE, 15);
  script->PressKey("InRace", PLATFORM::VK_ESCAPE, 40);
  // The pause menu's last item, quit; the leave confirmed.
  // (Down past the end stays on the last item.)
  for (int i = 0; i < 8; ++i) script->PressKey("PauseMenu", PLATFORM::VK_DOWN, i == 0 ? 5 : 1);
  script->PressKey("PauseMenu", PLATFORM::VK_RETURN, 1);
  script->PopupButton("PauseMenu", 0, 2);
}

// The results screen's rows: every car once, in place order 1..4, the
// player's own row among them.
void MenuKeysCheckResults(const MenuResults& results, MenuKeysRun& run) {
  const std::vector<MenuResults::Row>& rows = results.GetRows();
  run.Expect(rows.size() == 4u, "the results list 4 cars, not " + std::to_string(rows.size()));
  int local = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::fprintf(stderr, "menu keys: results row %zu: place %d, %s, %s, %s%s\n", i, rows[i].place,
                 rows[i].driver.c_str(), rows[i].makeAndModel.c_str(), rows[i].timeOrFrags.c_str(),
                 rows[i].local ? " (the player)" : "");
    run.Expect(rows[i].place == static_cast<int>(i) + 1,
               "results row " + std::to_string(i) + " has place " + std::to_string(rows[i].place));
    run.Expect(!rows[i].driver.empty() && !rows[i].makeAndModel.empty(),
               "results row " + std::to_string(i) + " names its driver and car");
    local += rows[i].local ? 1 : 0;
  }
  run.Expect(local == 1, "the player's car has one row, not " + std::to_string(local));
  // Where the player's car places is the race's outcome on these keys; the
  // results screen's reference holds it.
}

int RunMenuKeysProgram(const std::string& appData, MenuKeysEnd end) {
  MenuKeysRun run;
  programtest::ProgramRunSetup setup;
  setup.appData = appData;
  setup.archive = kMenuKeysArchive;
  // Both paths run on frames of whole game ticks (16 ms): a key then meets
  // the same tick whatever number of frames the asynchronous loading took,
  // so the race behind the pause menu and the derby's end are the same in
  // every run and every build. The derby's frames are longer (every frame
  // is drawn in software, and the derby runs for a while).
  setup.frameUs = (end == MenuKeysEnd::DerbyToResults ? kMenuKeysDerbyFrameMs : kMenuKeysFrameMs) * 1000u;
  setup.singleThreadedMesa = true;
  // The lowest drawing settings: a third of the software drawing; the menus,
  // not the renderer's effects, are what the references hold.
  setup.arguments = {"-low_detail"};
  setup.frames = [&run, &appData, end](Application& app, Game& started, programtest::FixedFrameClock&) {
    Application* application = &app;
    Game* game = &started;
    auto* script = new ScriptedMenuSource(game, KCORE::PropertyPath(), KCORE::PropertyPath("ScriptedMenuSource"));
    if (end == MenuKeysEnd::DerbyToResults) {
      MenuKeysScriptDerby(script);
    } else {
      MenuKeysScriptQuitFromPause(script);
    }
    FLOWSTATE::ResetQuitRequestCount();

    bool carsChecked = false;
    std::string innermost;
    int framesInState = 0;
    int shownFrames = 0;  // frames the menu on top has been shown
    const KGAME::MenuComponent* shownTop = nullptr;
    bool titleShot = false;
    bool pauseShot = false;
    bool resultsShot = false;
    int titles = 0;
    // How far the player's car got from where the race found it.
    bool startKnown = false;
    KCORE::Vector3 startAt;
    float driven = 0.0f;
    const int kFrameLimit = end == MenuKeysEnd::DerbyToResults ? 4000 : 3000;
    int frame = 0;
    const auto start = std::chrono::steady_clock::now();
    while (frame < kFrameLimit && application->Update()) {
      ++frame;
      const std::string now = MenuKeysInnermost(game);
      ++framesInState;
      // The title and the pause menu on the screen, once their screens show.
      auto* menu = dynamic_cast<KGAME::MasterMenu*>(game->GetComponent(KCORE::PropertyPath("MasterMenu")));
      KGAME::MenuComponent* top = menu ? menu->GetTopComponent() : nullptr;
      // Counted per screen: the results state starts under the post-race
      // screen, which must not lend its frames to the results screen.
      if (top != shownTop) {
        shownTop = top;
        shownFrames = 0;
      }
      shownFrames = top && top->IsLoaded() && top->IsVisible() ? shownFrames + 1 : 0;
      const bool shown = shownFrames >= 8;
      if (now == "Title Screen" && !titleShot && shown) {
        titleShot = true;
        MenuKeysCompareShot("menu_title", appData, run);
      }
      // The pause menu over the race of the quit path (the derby's pause
      // comes later in its race).
      if (now == "PauseMenu" && !pauseShot && shown && end == MenuKeysEnd::QuitFromPause) {
        pauseShot = true;
        MenuKeysCompareShot("menu_pause", appData, run);
      }
      if (now == "RaceResults" && !resultsShot && shown && dynamic_cast<MenuResults*>(top)) {
        resultsShot = true;
        auto* results = dynamic_cast<MenuResults*>(top);
        run.Expect(results != nullptr, "the results screen on top in the results");
        if (results) MenuKeysCheckResults(*results, run);
        MenuKeysCompareShot("menu_results", appData, run);
      }
      if (now == "InRace") {
        if (auto* car = dynamic_cast<KGAME::Car*>(game->GetComponent(KCORE::PropertyPath("Cars.Car0")))) {
          if (!startKnown) startAt = car->GetPosition();
          startKnown = true;
          driven = std::max(driven, (car->GetPosition() - startAt).Length());
        }
      }
      if (now == "InRace" && !carsChecked) {
        // The player's car and three AI cars.
        carsChecked = true;
        for (int i = 0; i < 5; ++i) {
          const std::string path = "Cars.Car" + std::to_string(i);
          const bool ai = dynamic_cast<KAI::AIController*>(
                              game->GetComponent(KCORE::PropertyPath((path + ".BaseController").c_str()))) != nullptr;
          const bool there = game->GetComponent(KCORE::PropertyPath(path.c_str())) != nullptr;
          run.Expect(there == (i < 4) && ai == (i > 0 && i < 4),
                     path + (there ? " in the race" : " not in the race") + (ai ? ", driven by the AI" : ""));
        }
      }
      if (now != innermost) {
        innermost = now;
        framesInState = 0;
        run.states.push_back(now);
        titles += now == "Title Screen" ? 1 : 0;
        std::fprintf(stderr, "menu keys: frame %d state %s (%.1f s)\n", frame, now.c_str(),
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      }
    }
    run.Expect(script->GetRemaining() == 0u, "every key was pressed");
    run.Expect(titleShot, "the title was shot");
    for (const char* state : {"Title Screen", "PreRace", "InRace", "PauseMenu"}) {
      run.Expect(run.Visited(state), std::string("the flow passed ") + state);
    }
    run.Expect(carsChecked, "the race was seen");
    int pauses = 0;
    for (const std::string& state : run.states) pauses += state == "PauseMenu" ? 1 : 0;
    auto* overlay = dynamic_cast<KGAME::MenuOverlay2*>(game->GetComponent(KCORE::PropertyPath("MenuOverlay2")));
    if (end == MenuKeysEnd::DerbyToResults) {
      run.Expect(frame < kFrameLimit, "the title's QUIT ended the program within " + std::to_string(kFrameLimit) +
                                          " frames");
      run.Expect(pauses == 1, "Esc paused once and resumed, not " + std::to_string(pauses) + " pauses");
      std::fprintf(stderr, "menu keys: the player's car got %.1f m from its start\n", driven);
      run.Expect(driven > 50.0f, "the arrow keys drove the player's car (" + std::to_string(driven) + " m)");
      for (const char* state : {"PostRace", "RaceResults"}) {
        run.Expect(run.Visited(state), std::string("the flow passed ") + state);
      }
      run.Expect(resultsShot, "the results screen was shot");
      run.Expect(titles == 2, "back at the title after the results (" + std::to_string(titles) + " titles)");
      run.Expect(!run.states.empty() && run.states.back() == "Title Screen",
                 "the program quit from the title, not from " + (run.states.empty() ? "" : run.states.back()));
      run.Expect(FLOWSTATE::GetQuitRequestCount() == 1, "the title's QUIT asked the program to quit");
      run.Expect(!overlay || !overlay->IsQuitAsked(), "no quit advertisement");
    } else {
      run.Expect(frame < kFrameLimit, "the quit advertisement ended the program within " +
                                          std::to_string(kFrameLimit) + " frames");
      run.Expect(run.Visited("Deinit"), "the flow passed Deinit");
      run.Expect(pauses == 2, "Esc paused twice (resumed between), not " + std::to_string(pauses));
      run.Expect(pauseShot, "the pause menu was shot");
      run.Expect(overlay && overlay->IsQuitAsked(), "the quit advertisement asked the program to quit");
    }
    for (const KCORE::String& applied : script->GetApplied()) std::fprintf(stderr, "menu keys: %s\n", applied.c_str());
  };
  if (!programtest::RunProgram(setup, [&run](bool ok, const std::string& what) { run.Expect(ok, what); })) return 99;
  if (!run.failures.empty()) {
    std::fprintf(stderr, "menu keys failed:\n%s", run.failures.c_str());
    return 1;
  }
  std::fprintf(stderr, "menu keys: quit to the desktop\n");
  return 0;
}

TEST(MenuKeysProgramDeathTest, TitleRacePauseResumeAndQuitToTheDesktopWithKeysOnly) {
  const std::string appData = MakeTempFolder("menukeys");
  EXPECT_EXIT(std::exit(RunMenuKeysProgram(appData, MenuKeysEnd::QuitFromPause)), ::testing::ExitedWithCode(0),
              "state Title Screen.*state PreRace.*state InRace.*state PauseMenu.*state InRace.*state PauseMenu.*"
              "state Deinit.*menu keys: quit to the desktop");
  std::error_code error;
  std::filesystem::remove_all(appData, error);
}

TEST(MenuKeysProgramDeathTest, TitleDerbyToTheResultsBackToTheTitleAndItsQuitWithKeysOnly) {
  const std::string appData = MakeTempFolder("menukeysderby");
  EXPECT_EXIT(std::exit(RunMenuKeysProgram(appData, MenuKeysEnd::DerbyToResults)), ::testing::ExitedWithCode(0),
              "state Title Screen.*state PreRace.*state InRace.*state PauseMenu.*state InRace.*state PostRace.*"
              "state RaceResults.*state Title Screen.*menu keys: quit to the desktop");
  std::error_code error;
  std::filesystem::remove_all(appData, error);
}

}  // namespace
