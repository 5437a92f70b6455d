// The program itself, headless, through the title's derby on the sample track
// with its one local player and viewport, watching which director films
// viewport 0: the start camera, then the car camera; the bridge's
// event-camera action fired, the event camera and back; the player's car
// wrecked through a kill action's request to the server, the wreck camera
// and back; wrecked again by the server's damage, the wreck camera and back;
// the race finished through the game rules, the end camera and then the pit
// camera, under which the car drives off. The race, its rules and its
// cameras are the game's own.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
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
#include "kcore/property/PropertyPool.h"
#include "Game.h"
#include "game/TestSupport.h"
#include "flow/GameContext.h"
#include "flow/GameStateBase.h"
#include "flow/MenuStandIns.h"
#include "frontend/FlowSupport.h"
#include "game/frontend/ProgramRun.h"
#include "kcore/file/Archive.h"
#include "kcore/text/CommandLine.h"
#include "kcore/thread/Thread.h"
#include "kengine/engine/ApplicationTimer.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameServer.h"
#include "kgame/actioncam/SpecialEventDirectors.h"
#include "kgame/camera/IngameDirector.h"
#include "kgame/camera/ViewportCameraSlot.h"
#include "kgame/car/component/Car.h"
#include "kgame/damage/ServerHitpointDamage.h"
#include "kgame/race/actions/RaceActions.h"
#include "kgame/race/state/GameRules.h"
#include "kgame/startcam/RaceCameraDirectors.h"
#include "kgame/viewport/Viewport.h"
#include "kvisual/effect/EffectBase.h"
#include "kvisual/trigger/ClientTrigger.h"
#include "kvisual/trigger/TriggerAction.h"
#include "kvisual/trigger/TriggerManager.h"
#include "platform/system/Entry.h"
#include "race/RaceStates.h"

namespace {

// Fixed frames, so the run takes the same steps on a loaded machine.
constexpr uint32_t kActionCameraFlowFrameMs = 48;
constexpr const char* kActionCameraFlowArchive = "action-camera-flow-records";
constexpr const char* kActionCameraFlowBridgeAction = "Levels.sample.Trigger.BridgeEventCamera";
// Under the pit camera the car drives off its mark: farther than this.
constexpr float kActionCameraFlowPitDrive = 2.0f;

std::string ActionCameraFlowInnermost(Game* game) {
  KCORE::StateBase* state = GameStateBase::InnermostActive(&game->GetStateMachine());
  return state ? state->GetName().c_str() : "";
}

// The name viewport 0's slot knows its active director by; "" without one.
std::string ActionCameraFlowDirector(Game* game) {
  auto* viewport = dynamic_cast<KGAME::Viewport*>(game->GetComponent(KCORE::PropertyPath("Viewport0")));
  KGAME::ViewportCameraSlot* slot = viewport ? viewport->GetSlot() : nullptr;
  const KGAME::CameraDirector* active = slot ? slot->GetActiveDirector() : nullptr;
  if (!active) return "";
  if (active == slot->GetIngameDirector()) return "IngameDirector";
  for (const char* name : {KGAME::StartCameraDirector::kName, KGAME::EndCameraDirector::kName,
                           KGAME::ResultsCutsceneDirector::kName, KGAME::WreckCameraDirector::kName,
                           KGAME::EventCameraDirector::kName, KGAME::FragCameraDirector::kName}) {
    if (active == slot->GetDirector(name)) return name;
  }
  return "other";
}

// The steps of the race: each waits for its director to show and then hand
// viewport 0 back to the car camera (or, last, to the pit camera), then
// sets off the next.
enum class ActionCameraFlowStep { Start, Event, Kill, Damage, Finish, Pit, Done };

struct ActionCameraFlowRun {
  std::vector<std::string> directors;  // viewport 0's directors, each change once
  std::string failures;
  void Expect(bool ok, const std::string& what) {
    if (!ok) failures += "  " + what + "\n";
  }
  // The directors seen since the mark, in order.
  std::vector<std::string> Since(size_t mark) const {
    return std::vector<std::string>(directors.begin() + static_cast<std::ptrdiff_t>(mark), directors.end());
  }
};

// A piece the race needs is missing: what went wrong, and out (the
// program is not shut down).
int ActionCameraFlowFail(const ActionCameraFlowRun& run) {
  std::fprintf(stderr, "action camera flow failed:\n%s", run.failures.c_str());
  return 1;
}

int RunActionCameraFlowProgram(const std::string& appData) {
  ActionCameraFlowRun run;
  programtest::ProgramRunSetup setup;
  setup.appData = appData;
  setup.archive = kActionCameraFlowArchive;
  setup.frameUs = kActionCameraFlowFrameMs * 1000u;
  setup.frames = [&run](Application& app, Game& started, programtest::FixedFrameClock&) {
    Application* application = &app;
    Game* game = &started;
    ActionCameraFlowStep step = ActionCameraFlowStep::Start;
    auto* script = new ScriptedMenuSource(game, KCORE::PropertyPath(), KCORE::PropertyPath("ScriptedMenuSource"));
    script->Command("Title Screen", "Derby", 2);
    script->Control("PreRace", static_cast<int>(RACEINPUT::kPadA), 2);

    std::string innermost;
    std::string director;
    size_t mark = 0;
    KCORE::Vector3 pitMark;
    int stepFrames = 0;
    // The frames of the race's clock the start camera filmed viewport 0.
    int startFrom = -1;
    int startFrames = 0;
    const int kFrameLimit = 6000;
    // A step that never ends fails after this many frames (about 20 s).
    const int kStepFrameLimit = 400;
    for (int frame = 0; frame < kFrameLimit && step != ActionCameraFlowStep::Done && application->Update(); ++frame) {
      const std::string now = ActionCameraFlowInnermost(game);
      if (now != innermost) {
        innermost = now;
        std::fprintf(stderr, "action camera flow: frame %d state %s\n", frame, now.c_str());
        // Headless: the race loads without its drawing, as a dedicated
        // machine would run it; its viewport and cameras stay.
        if (now == "Title Screen" || now == "DeinitMenu") {
          EventSettings* race = game->GetGameContext() ? game->GetGameContext()->GetEventSettings() : nullptr;
          if (race) race->SetRunMode(1);
          // The player's car is wrecked twice and must come back each time:
          // respawns to spare, and no contact timer to knock it out first.
          if (race && now == "DeinitMenu") {
            KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
            pool->SetValue(race->GetPath() + KCORE::PropertyPath("MaxRespawns"), 3);
            pool->SetValue(race->GetPath() + KCORE::PropertyPath("ContactTimerEnabled"), false);
          }
        }
      }
      const std::string seen = ActionCameraFlowDirector(game);
      if (seen != director) {
        if (director == KGAME::StartCameraDirector::kName && startFrom >= 0 && startFrames == 0)
          startFrames = frame - startFrom;
        if (seen == KGAME::StartCameraDirector::kName && startFrom < 0) startFrom = frame;
        director = seen;
        run.directors.push_back(seen);
        std::fprintf(stderr, "action camera flow: frame %d director %s\n", frame, seen.c_str());
      }
      if (innermost != "InRace" && step != ActionCameraFlowStep::Finish && step != ActionCameraFlowStep::Pit) continue;
      auto* car = dynamic_cast<KGAME::Car*>(game->GetComponent(KCORE::PropertyPath("Cars.Car0")));
      run.Expect(car != nullptr, "the player's car");
      if (!car) std::exit(ActionCameraFlowFail(run));
      ++stepFrames;
      const std::vector<std::string> since = run.Since(mark);
      const auto showedAndReturned = [&](const char* name) {
        const auto shown = std::find(since.begin(), since.end(), name);
        return shown != since.end() && director == "IngameDirector";
      };
      const auto next = [&](ActionCameraFlowStep to) {
        step = to;
        mark = run.directors.size();
        stepFrames = 0;
      };
      if (stepFrames > kStepFrameLimit) {
        std::string list;
        for (const std::string& name : since) list += " " + name;
        run.Expect(false, "step " + std::to_string(static_cast<int>(step)) + " did not end; directors since:" + list);
        break;
      }
      switch (step) {
        case ActionCameraFlowStep::Start:
          if (showedAndReturned(KGAME::StartCameraDirector::kName)) {
            // Both fixed shots are shown for their length before the car
            // camera comes back, not cut short by it on the first frame.
            int32_t shots = 0;
            for (int32_t length : KGAME::StartCameraDirector::kShotLengthMs) shots += length;
            std::fprintf(stderr, "action camera flow: the start camera held %d frames\n", startFrames);
            run.Expect(startFrames > 1 && startFrames * static_cast<int32_t>(kActionCameraFlowFrameMs) >= shots,
                       "the start camera held " + std::to_string(startFrames) + " frames of " +
                           std::to_string(kActionCameraFlowFrameMs) + " ms, less than its shots' " +
                           std::to_string(shots) + " ms");
            auto* viewport = dynamic_cast<KGAME::Viewport*>(game->GetComponent(KCORE::PropertyPath("Viewport0")));
            auto* start = viewport && viewport->GetSlot() ? dynamic_cast<KGAME::StartCameraDirector*>(
                                                                viewport->GetSlot()->GetDirector(KGAME::StartCameraDirector::kName))
                                                          : nullptr;
            run.Expect(start && start->GetShot() == 1 && start->HasHandedBack(),
                       "the start camera cut to its second shot and handed back when that had run");
            KVISUAL::TriggerManager* triggers =
                KVISUAL::ClientManagers::FindTriggerManager(KVISUAL::ClientManagers::kName);
            KVISUAL::TriggerAction* action = triggers ? triggers->FindAction(kActionCameraFlowBridgeAction) : nullptr;
            run.Expect(action != nullptr, "the bridge's event-camera action is loaded with the level");
            if (!action || !car) std::exit(ActionCameraFlowFail(run));
            // The event camera stands by the bridge and films only a car
            // within its 40 m: the player's car is set down beside it.
            car->ResetAt(KCORE::Vector3(-80.0f, 0.5f, -10.0f), KCORE::Matrix4(), 0.0f);
            action->Execute(KENGINE::FrameRecord{}, nullptr);
            next(ActionCameraFlowStep::Event);
          }
          break;
        case ActionCameraFlowStep::Event:
          if (showedAndReturned(KGAME::EventCameraDirector::kName)) {
            // A kill trigger touched by the player's car asks the server
            // to wreck it.
            KGAME::KillPlayerAction kill(game);
            KVISUAL::EffectContext context;
            context.object = &car->GetBody();
            kill.Execute(KENGINE::FrameRecord{}, &context);
            next(ActionCameraFlowStep::Kill);
          }
          break;
        case ActionCameraFlowStep::Kill:
          if (showedAndReturned(KGAME::WreckCameraDirector::kName)) {
            // The server's damage wrecks the player's car, as a crash that
            // takes its last hitpoints would.
            KENGINE::GameServer* server = application->GetServer();
            auto* damage = server ? dynamic_cast<KGAME::ServerPlayerHitpointDamage*>(
                                        server->GetComponent(KCORE::PropertyPath("Cars.Car0.HitpointDamage")))
                                  : nullptr;
            run.Expect(damage != nullptr, "the server's damage of the player's car");
            if (!damage) std::exit(ActionCameraFlowFail(run));
            damage->Wreck(-1, 0);
            next(ActionCameraFlowStep::Damage);
          }
          break;
        case ActionCameraFlowStep::Damage:
          if (showedAndReturned(KGAME::WreckCameraDirector::kName)) {
            auto* rules = dynamic_cast<KGAME::GameRules*>(game->GetComponent(KCORE::PropertyPath("GameRules")));
            run.Expect(rules != nullptr, "the client's game rules");
            if (!rules) std::exit(ActionCameraFlowFail(run));
            rules->FinishRace();
            next(ActionCameraFlowStep::Finish);
          }
          break;
        case ActionCameraFlowStep::Finish: {
          const auto end = std::find(since.begin(), since.end(), KGAME::EndCameraDirector::kName);
          if (end != since.end() && director == KGAME::ResultsCutsceneDirector::kName) next(ActionCameraFlowStep::Pit);
          break;
        }
        case ActionCameraFlowStep::Pit:
          // The pit camera films the car driving off its mark on its own:
          // marked once the car has been set down there.
          if (stepFrames == 2) pitMark = car->GetPosition();
          if (stepFrames > 2 && (car->GetPosition() - pitMark).Length() > kActionCameraFlowPitDrive)
            next(ActionCameraFlowStep::Done);
          break;
        case ActionCameraFlowStep::Done: break;
      }
    }
    run.Expect(step == ActionCameraFlowStep::Done,
               "the race reached its last camera (step " + std::to_string(static_cast<int>(step)) + ")");
    // The frag camera stays off as the rules place the detector.
    run.Expect(std::find(run.directors.begin(), run.directors.end(), KGAME::FragCameraDirector::kName) ==
                   run.directors.end(),
               "no frag camera");
  };
  if (!programtest::RunProgram(setup, [&run](bool ok, const std::string& what) { run.Expect(ok, what); })) return 99;
  if (!run.failures.empty()) {
    std::fprintf(stderr, "action camera flow failed:\n%s", run.failures.c_str());
    return 1;
  }
  std::fprintf(stderr, "action camera flow: every camera shown\n");
  return 0;
}

TEST(ActionCameraFlowProgramDeathTest, StartEventWreckEndAndPitCamerasInARulesLoadedRace) {
  const std::string appData = MakeTempFolder("action-camera-flow");
  EXPECT_EXIT(std::exit(RunActionCameraFlowProgram(appData)), ::testing::ExitedWithCode(0),
              "director StartCameraDirector.*director IngameDirector.*"
              "director EventCameraDirector.*director IngameDirector.*"
              "director WreckCameraDirector.*director IngameDirector.*"
              "director WreckCameraDirector.*director IngameDirector.*"
              "director EndCameraDirector.*director ResultsCutsceneDirector.*every camera shown");
  std::error_code error;
  std::filesystem::remove_all(appData, error);
}

}  // namespace
