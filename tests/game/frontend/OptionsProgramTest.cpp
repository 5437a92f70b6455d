// The saved options as a player meets them, across two starts of the program
// in one user folder, headless on Mesa. First start, with key presses only:
// the title screen's DERBY, the race, the pause menu's Options, the music
// volume four steps down and the effects volume two, then Escape, which
// saves; the pause menu's quit to the desktop. The options screen has no
// brightness control: the brightness option is written where the menus
// write it, in the property tree, before the keys change the volumes.
// Second start: at the title screen the profile's save is read and its
// options are back under "Save.Options", in the audio layer's parameters
// and in the renderer's brightness.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Application.h"
#include "ApplicationOptions.h"
#include "Game.h"
#include "game/frontend/ProgramRun.h"
#include "game/TestSupport.h"
#include "flow/GameStateBase.h"
#include "flow/MenuStandIns.h"
#include "global/ProfileManagerComponent.h"
#include "kaudio/system/AudioEventSystem.h"
#include "kcore/file/Archive.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/text/CommandLine.h"
#include "kcore/thread/Thread.h"
#include "kengine/components/Audio.h"
#include "kengine/engine/ApplicationTimer.h"
#include "kgame/career/Career.h"
#include "kgame/menu/MasterMenu.h"
#include "kgame/menu/MenuOptions.h"
#include "kgraphics/renderer/RenderCommon.h"
#include "platform/input/Keyboard.h"
#include "platform/system/Entry.h"

namespace {

constexpr const char* kOptionsProgramArchive = "options-program-records";

struct OptionsProgramRun {
  std::string failures;
  void Expect(bool ok, const std::string& what) {
    if (!ok) failures += "  " + what + "\n";
  }
};

// The values the first start leaves (percent) and the defaults they replace.
constexpr float kOptionsMusic = 60.0f;       // 80, four steps of 5 down
constexpr float kOptionsEffects = 70.0f;     // 80, two steps down
constexpr float kOptionsBrightness = 80.0f;  // 50

float OptionsProgramValue(const char* path) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const float* value = pool ? pool->GetValuePtr<float>(KCORE::PropertyPath(path)) : nullptr;
  return value ? *value : -1.0f;
}

float OptionsProgramRtpc(Game* game, const char* name) {
  auto* audio = dynamic_cast<KENGINE::Audio*>(game->GetComponent(KCORE::PropertyPath("Engine.Audio")));
  KAUDIO::AudioEventSystem* events = audio ? audio->GetEventSystem() : nullptr;
  float value = -1.0f;
  if (!events ||
      !events->GetEngine().GetRtpcValue(KAUDIO::AudioEventSystem::GetId(name), KAUDIO::kAllGameObjects, &value))
    return -1.0f;
  return value;
}

// The options under "Save.Options", in the audio layer and in the renderer.
void OptionsProgramCheck(Game* game, const char* when, OptionsProgramRun& run) {
  struct Row {
    const char* option;
    const char* parameter;  // null: the renderer's brightness
    float percent;
  };
  const Row rows[] = {{"Save.Options.MasterVolume", "GLOBAL_MASTER_VOLUME", 80.0f},
                      {"Save.Options.MusicVolume", "GLOBAL_MUSIC_VOLUME", kOptionsMusic},
                      {"Save.Options.SoundsVolume", "GLOBAL_SFX_VOLUME", kOptionsEffects},
                      {"Save.Options.VehicleVolume", "GLOBAL_VEHICLES_VOLUME", 80.0f},
                      {"Save.Options.Brightness", nullptr, kOptionsBrightness}};
  for (const Row& row : rows) {
    const float option = OptionsProgramValue(row.option);
    run.Expect(option == row.percent, std::string(when) + ": " + row.option + " is " + std::to_string(option) +
                                          ", not " + std::to_string(row.percent));
    const float applied = row.parameter ? OptionsProgramRtpc(game, row.parameter) : KGRAPHICS::GetBrightness();
    run.Expect(std::fabs(applied - row.percent * 0.01f) < 1e-5f,
               std::string(when) + ": " + (row.parameter ? row.parameter : "the brightness") + " is " +
                   std::to_string(applied) + ", not " + std::to_string(row.percent * 0.01f));
  }
}

std::string OptionsProgramInnermost(Game* game) {
  KCORE::StateBase* state = GameStateBase::InnermostActive(&game->GetStateMachine());
  return state ? state->GetName().c_str() : "";
}

int RunOptionsProgram(const std::string& appData, bool second) {
  OptionsProgramRun run;
  programtest::ProgramRunSetup setup;
  setup.appData = appData;
  setup.archive = kOptionsProgramArchive;
  setup.frameUs = 50000u;
  setup.singleThreadedMesa = true;
  // The lowest drawing settings: a third of the software drawing.
  setup.arguments = {"-low_detail"};
  // The sound engine runs (into a discarding output), so the volumes reach
  // its parameters.
  setup.beforeStart = [] { KENGINE::Audio::SetSoundStart(KENGINE::SoundStart::Discard); };
  setup.frames = [&run, second](Application& app, Game& started, programtest::FixedFrameClock&) {
    Application* application = &app;
    Game* game = &started;
    auto* script = new ScriptedMenuSource(game, KCORE::PropertyPath(), KCORE::PropertyPath("ScriptedMenuSource"));
    if (!second) {
      script->PressKey("Title Screen", PLATFORM::VK_RETURN, 4);
      script->PressKey("PreRace", PLATFORM::VK_RETURN, 5);
      // Past the second in which the race takes no pause request.
      script->PressKey("InRace", PLATFORM::VK_ESCAPE, 40);
      // The pause menu's sixth item, Options.
      for (int i = 0; i < 5; ++i) script->PressKey("PauseMenu", PLATFORM::VK_DOWN, i == 0 ? 5 : 1);
      script->PressKey("PauseMenu", PLATFORM::VK_RETURN, 1);
      // The options open on the master volume: down to the music, four
      // steps left; down to the effects, two steps left; Escape saves.
      script->PressKey("PauseMenu", PLATFORM::VK_DOWN, 5);
      for (int i = 0; i < 4; ++i) script->PressKey("PauseMenu", PLATFORM::VK_LEFT, 1);
      script->PressKey("PauseMenu", PLATFORM::VK_DOWN, 1);
      for (int i = 0; i < 2; ++i) script->PressKey("PauseMenu", PLATFORM::VK_LEFT, 1);
      script->PressKey("PauseMenu", PLATFORM::VK_ESCAPE, 1);
      // Back on the pause menu once the save is written: its last item,
      // quit, confirmed.
      for (int i = 0; i < 8; ++i) script->PressKey("PauseMenu", PLATFORM::VK_DOWN, i == 0 ? 20 : 1);
      script->PressKey("PauseMenu", PLATFORM::VK_RETURN, 1);
      script->PopupButton("PauseMenu", 0, 2);
    }
    ProfileManagerComponent* profile = nullptr;
    std::string innermost;
    bool brightnessSet = false;
    bool optionsShown = false;
    bool checked = false;
    int titleFrames = 0;
    int frame = 0;
    bool running = true;
    const auto start = std::chrono::steady_clock::now();
    for (; frame < 2000 && running; ++frame) {
      running = application->Update();
      if (!running) break;
      const std::string now = OptionsProgramInnermost(game);
      if (!profile)
        profile =
            dynamic_cast<ProfileManagerComponent*>(game->GetComponent(KCORE::PropertyPath("Engine.ProfileManager")));
      if (now != innermost) {
        innermost = now;
        std::fprintf(stderr, "options program: frame %d state %s (%.1f s)\n", frame, now.c_str(),
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      }
      auto* menu = dynamic_cast<KGAME::MasterMenu*>(game->GetComponent(KCORE::PropertyPath("MasterMenu")));
      auto* screen = menu ? dynamic_cast<KGAME::MenuOptions*>(menu->GetTopComponent()) : nullptr;
      if (!second && screen && screen->IsLoaded() && screen->IsVisible()) {
        optionsShown = true;
        if (!brightnessSet) {
          brightnessSet = true;
          KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
          float* brightness =
              pool ? pool->GetValuePtr<float>(KCORE::PropertyPath("Save.Options.Brightness")) : nullptr;
          run.Expect(brightness != nullptr, "the brightness option exists");
          if (brightness) *brightness = kOptionsBrightness;
        }
      }
      // Back on the pause menu after the options' save: the game follows
      // the options already.
      if (!second && !checked && optionsShown && !screen && now == "PauseMenu" && profile &&
          profile->GetSaveCount() >= 1) {
        checked = true;
        OptionsProgramCheck(game, "after the save", run);
      }
      if (second) {
        auto* career = dynamic_cast<KGAME::Career*>(game->GetComponent(KCORE::PropertyPath("Game.Career")));
        if (now != "Title Screen" || !career || career->IsProfileLoadPending()) continue;
        // A few frames at the title screen: the read save applied.
        if (++titleFrames == 3) {
          checked = true;
          run.Expect(profile && profile->IsSignedIn(), "the local user is signed in");
          run.Expect(career->GetRefusedSaveCount() == 0, "the save was taken: " + career->GetProfileMessage());
          OptionsProgramCheck(game, "after the restart", run);
          application->RequestQuit();
        }
      }
    }
    // The quit waits for the save manager's worker.
    for (int wait = 0; wait < 100 && (application->Update() || application->IsStillSaving()); ++wait) {
    }
    run.Expect(checked, second ? "the title screen of the second start" : "back on the pause menu after the save");
    if (!second) {
      run.Expect(optionsShown, "the options screen was shown");
      run.Expect(script->GetRemaining() == 0u, "every key was pressed");
      run.Expect(!running, "the quit ended the program");
    }
  };
  if (!programtest::RunProgram(setup, [&run](bool ok, const std::string& what) { run.Expect(ok, what); })) return 99;
  if (!run.failures.empty()) {
    std::fprintf(stderr, "options program failed:\n%s", run.failures.c_str());
    return 1;
  }
  std::fprintf(stderr, "options program: %s\n", second ? "the options came back" : "saved");
  return 0;
}

TEST(OptionsProgramDeathTest, OptionsChangedInTheMenuAreSavedAndAppliedAfterARestart) {
  const std::string appData = MakeTempFolder("options_program");
  EXPECT_EXIT(std::exit(RunOptionsProgram(appData, false)), ::testing::ExitedWithCode(0),
              "state PauseMenu.*options program: saved");
  EXPECT_EXIT(std::exit(RunOptionsProgram(appData, true)), ::testing::ExitedWithCode(0),
              "options program: the options came back");
  std::error_code error;
  std::filesystem::remove_all(appData, error);
}

}  // namespace
