// A career across two starts of the program, headless, in one fresh user
// folder. First start: a new career begins; the title's MULTIPLAYER goes
// through the Demo choice to the garage, the event selection starts the
// career's first race (one lap, one opponent), which is run (the player's
// car driven by the AI's takeover of a human car, as nobody is at the
// keyboard) to its results,
// and back in the garage the career, with what the race earned, is saved.
// Second start: the profile's game save is read, and the career (money,
// experience, its events and what the first one paid), and an option are
// back, shown in the garage.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Application.h"
#include "EventSettings.h"
#include "Game.h"
#include "flow/GameContext.h"
#include "flow/GameStateBase.h"
#include "flow/MenuStandIns.h"
#include "frontend/FrontEndStates.h"
#include "game/TestSupport.h"
#include "game/frontend/ProgramRun.h"
#include "global/ProfileManagerComponent.h"
#include "kai/driver/AIControlsHuman.h"
#include "kcore/property/Property.h"
#include "kcore/text/Unicode.h"
#include "kengine/profile/ProfileManager.h"
#include "kgame/career/Career.h"
#include "kgame/race/state/GameRules.h"
#include "race/RaceStates.h"

namespace {

constexpr uint32_t kCareerFrameMs = 96;
constexpr const char* kCareerArchive = "career-program-records";
constexpr float kCareerOption = 0.375f;
// What the first start left, for the second to find: one line of
// "money experience events title-of-event-0 game-mode-of-event-0".
constexpr const char* kCareerExpectedFile = "career-expected.txt";

struct CareerRun {
  std::vector<std::string> states;
  std::string failures;
  void Expect(bool ok, const std::string& what) {
    if (!ok) failures += "  " + what + "\n";
  }
  bool Visited(const char* state) const {
    for (const std::string& s : states)
      if (s == state) return true;
    return false;
  }
};

struct CareerValues {
  int money = -1;
  int experience = -1;
  std::size_t events = 0;
  std::string title;
  int gameMode = -1;

  static CareerValues Of(KGAME::Career& career) {
    CareerValues values;
    values.money = career.GetMoney();
    values.experience = career.GetExperience();
    values.events = career.GetEvents().size();
    if (!career.GetEvents().empty()) {
      const KGAME::CareerEvent& first = career.GetEvents().front();
      values.title = first.savedTitle.IsBound() ? KCORE::WideToUtf8(first.savedTitle.Get()).c_str() : std::string();
      values.gameMode = first.savedGameMode.IsBound() ? first.savedGameMode.Get() : -1;
    }
    return values;
  }
  std::string Text() const {
    return std::to_string(money) + " " + std::to_string(experience) + " " + std::to_string(events) + " " +
           std::to_string(gameMode) + " " + title;
  }
};

std::string CareerInnermost(Game* game) {
  KCORE::StateBase* state = GameStateBase::InnermostActive(&game->GetStateMachine());
  return state ? state->GetName().c_str() : "";
}

int RunCareerProgram(const std::string& appData, bool second) {
  CareerRun run;
  programtest::ProgramRunSetup setup;
  setup.appData = appData;
  setup.archive = kCareerArchive;
  setup.frameUs = kCareerFrameMs * 1000u;
  setup.frames = [&](Application& application, Game& game, programtest::FixedFrameClock&) {
    auto* script = new ScriptedMenuSource(&game, KCORE::PropertyPath(), KCORE::PropertyPath("ScriptedMenuSource"));
    // The option's owner: a value nobody holds does not outlive its write.
    KCORE::Property<float> option(KCORE::PropertyPath("Save.Options.CareerProgramTestOption"), 1.0f, 0);
    ProfileManagerComponent* profile = nullptr;
    KGAME::Career* career = nullptr;
    KAI::AIControlsHuman* takeover = nullptr;
    CareerValues started;
    std::string innermost;
    bool scripted = false;
    bool driven = false;
    int garageFrames = 0;
    int savesInRace = -1;
    int raceIndex = -1;
    bool done = false;
    const int limit = second ? 2000 : 4000;
    for (int frame = 0; frame < limit && !done && application.Update(); ++frame) {
      const std::string now = CareerInnermost(&game);
      if (!profile)
        profile = dynamic_cast<ProfileManagerComponent*>(game.GetComponent(KCORE::PropertyPath("Engine.ProfileManager")));
      if (!career) career = dynamic_cast<KGAME::Career*>(game.GetComponent(KCORE::PropertyPath("Game.Career")));
      if (now != innermost) {
        innermost = now;
        run.states.push_back(now);
        std::fprintf(stderr, "career program: frame %d state %s\n", frame, now.c_str());
        // Headless: the race loads without its drawing (run mode 1).
        if (now == "DeinitMenu") {
          EventSettings* race = game.GetGameContext() ? game.GetGameContext()->GetEventSettings() : nullptr;
          if (race) race->SetRunMode(1);
        }
        if (now == "InRace" && profile) savesInRace = profile->GetSaveCount();
      }
      // The menus are played once the career's save has been read (or a new
      // career begun): through the title's MULTIPLAYER to the garage, and,
      // on the first start, its event selection's choice of the first race.
      KENGINE::ProfileManager* manager = profile ? profile->GetManager() : nullptr;
      KENGINE::Profile* active = manager ? manager->GetActiveProfile() : nullptr;
      const bool gameIn = active && active->GetGameSave() && active->GetGameSave()->IsLoaded();
      if (!scripted && now == "Title Screen" && gameIn && career && !career->IsProfileLoadPending() &&
          !career->GetEvents().empty()) {
        scripted = true;
        started = CareerValues::Of(*career);
        std::fprintf(stderr, "career program: career at the title: %s\n", started.Text().c_str());
        script->Command("Title Screen", "Multiplayer", 2);
        if (!second) {
          option.Set(kCareerOption);
          // The career's first race, kept short: one lap, one opponent. (Its
          // derbies come first, but a derby only closes once the cars have
          // wrecked each other, and one the player drops out of pays
          // nothing.)
          std::vector<KGAME::CareerEvent>& events = career->GetEvents();
          for (std::size_t i = 0; i < events.size() && raceIndex < 0; ++i)
            if (events[i].gameMode == KGAME::RaceEvent::GameModesRacing) raceIndex = static_cast<int>(i);
          run.Expect(raceIndex >= 0, "the career offers a race");
          if (raceIndex >= 0) {
            KGAME::CareerEvent& race = events[static_cast<std::size_t>(raceIndex)];
            race.laps = 1;
            race.aiPlayers = 1;
          }
          script->Command("Garage", "EventSelection", 2);
          script->Command("Garage", (std::string(GarageState::kStartEventWord) + std::to_string(raceIndex)).c_str(), 2);
          script->Control("PreRace", static_cast<int>(RACEINPUT::kPadA), 2);
          script->Control("RaceResults", static_cast<int>(RACEINPUT::kPadA), 10);
        }
      }
      // Nobody at the keyboard: the AI drives the player's car once the
      // race has started.
      if (!second && !driven && now == "InRace") {
        if (!takeover)
          takeover =
              dynamic_cast<KAI::AIControlsHuman*>(game.GetComponent(KCORE::PropertyPath("Cars.Car0.AIControlsHuman")));
        auto* rules = dynamic_cast<KGAME::GameRules*>(game.GetComponent(KCORE::PropertyPath("GameRules")));
        if (takeover && rules && rules->IsRaceStarted()) {
          takeover->TakeControl();
          if (KENGINE::GameComponent* seat = game.GetComponent(KCORE::PropertyPath("Cars.Car0.Control")))
            seat->SetUpdateMask(0);
          driven = true;
        }
      }
      if (now != "Garage" || !career) continue;
      ++garageFrames;
      if (!second && run.Visited("InRace")) {
        // Back from the race: the results were shown and the save asked for
        // on the way in; done once the save manager has written it.
        if (garageFrames > 20 && profile && profile->IsSaveIdle()) done = true;
      } else if (second && garageFrames == 3) {
        done = true;
      }
    }
    run.Expect(done, second ? "the garage of the second start within " + std::to_string(limit) + " frames"
                            : "back in the garage after the race within " + std::to_string(limit) + " frames");
    run.Expect(script->GetRemaining() == 0u, "every scripted entry was applied");
    run.Expect(profile && profile->IsSignedIn(), "the local user is signed in");
    KENGINE::ProfileManager* manager = profile ? profile->GetManager() : nullptr;
    KENGINE::Profile* active = manager ? manager->GetActiveProfile() : nullptr;
    run.Expect(active && active->GetGameSave() && active->GetGameSave()->IsLoaded(), "the profile's game save is in");
    run.Expect(career != nullptr, "the career");
    const std::string expectedPath = appData + "/" + kCareerExpectedFile;
    if (career && !second) {
      for (const char* state : {"Garage", "DeinitMenu", "Synchronize", "PreRace", "InRace", "RaceResults", "Deinit"})
        run.Expect(run.Visited(state), std::string("the flow passed ") + state);
      run.Expect(!run.Visited("Multiplayer"), "the title's MULTIPLAYER stops in the garage");
      run.Expect(started.money >= 0 && started.events > 0, "a new career with events: " + started.Text());
      run.Expect(driven, "the AI drove the player's car");
      // The race was the career's event: its results reached the career,
      // which paid the started event (once) and the garage took them.
      run.Expect(career->GetStartedEvent() == -1, "the started event was paid");
      run.Expect(!career->HasRaceResults(), "the garage took the race's results");
      auto* menu = dynamic_cast<MasterMenu*>(game.GetComponent(KCORE::PropertyPath("MasterMenu")));
      run.Expect(menu && menu->Called("Push 6"), "the garage showed the event's results");
      run.Expect(profile && savesInRace >= 0 && profile->GetSaveCount() > savesInRace,
                 "the garage saved the career after the race");
      run.Expect(career->GetRefusedSaveCount() == 0, "no save was refused: " + career->GetProfileMessage());
      const CareerValues after = CareerValues::Of(*career);
      std::fprintf(stderr, "career program: career after the race: %s\n", after.Text().c_str());
      // A finished race pays its share of the money pool and experience.
      run.Expect(after.money > started.money && after.experience > started.experience,
                 "the race paid: " + started.Text() + " then " + after.Text());
      std::ofstream(expectedPath) << after.Text() << "\n";
    }
    if (career && second) {
      run.Expect(career->GetRefusedSaveCount() == 0, "the save was taken: " + career->GetProfileMessage());
      std::ifstream in(expectedPath);
      std::string expected;
      std::getline(in, expected);
      run.Expect(!expected.empty(), "the first start's career in " + expectedPath);
      const CareerValues back = CareerValues::Of(*career);
      run.Expect(back.Text() == expected, "the career came back: " + back.Text() + ", saved " + expected);
      run.Expect(option.IsBound() && option.Get() == kCareerOption,
                 "the option came back: " + std::to_string(option.Get()));
    }
    application.RequestQuit();
    // The quit waits for the save manager's worker.
    for (int frame = 0; frame < 100 && (application.Update() || application.IsStillSaving()); ++frame) {
    }
  };
  if (!programtest::RunProgram(setup, [&run](bool ok, const std::string& what) { run.Expect(ok, what); })) return 99;
  if (!run.failures.empty()) {
    std::fprintf(stderr, "career program failed:\n%s", run.failures.c_str());
    return 1;
  }
  std::fprintf(stderr, "career program: %s\n", second ? "the career came back" : "the career was saved");
  return 0;
}

TEST(CareerProgramDeathTest, TheFirstRaceOfANewCareerIsSavedAndComesBackAfterARestart) {
  const std::string appData = MakeTempFolder("career_program");
  EXPECT_EXIT(std::exit(RunCareerProgram(appData, false)), ::testing::ExitedWithCode(0),
              "state Title Screen.*state Garage.*state InRace.*state RaceResults.*state Garage.*"
              "career program: the career was saved");
  bool found = false;
  std::error_code error;
  std::string saved;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(appData, error)) {
    if (entry.path().filename() != "SAVEPOOL.XML" || entry.path().parent_path().filename() != "autosave.bin") continue;
    found = true;
    std::ifstream in(entry.path(), std::ios::binary);
    saved.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_TRUE(found) << "no autosave.bin/SAVEPOOL.XML below " << appData;
  EXPECT_NE(saved.find("Event0"), std::string::npos) << saved.substr(0, 2000);
  EXPECT_NE(saved.find("CareerProgramTestOption"), std::string::npos) << saved.substr(0, 2000);
  EXPECT_EXIT(std::exit(RunCareerProgram(appData, true)), ::testing::ExitedWithCode(0),
              "career program: the career came back");
  std::filesystem::remove_all(appData, error);
}

}  // namespace
