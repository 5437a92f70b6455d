#pragma once
// A game over a small game flow written for the test into a folder of its
// own (the working folder while the test runs), with the global stand-ins
// the states reach placed at their paths.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>
#include <string>

#include "EventSettings.h"
#include "Game.h"
#include "flow/GameStateBase.h"
#include "flow/MenuStandIns.h"
#include "global/NetworkStandIns.h"
#include "global/ProfileManagerComponent.h"
#include "kengine/EngineTestSupport.h"
#include "kengine/component/ComponentLoader.h"

namespace flowtest {

// The game flow's privilege manager for the flow tests: the real maps, with
// each request recorded and held until the test runs it (or run at once),
// the profile's sign-in set by the test, and no overlay or game to touch.
class PrivilegeManager : public KENGINE::PrivilegeManager {
 public:
  struct Request {
    KENGINE::AsyncTask* task = nullptr;
    KCORE::String completedName;
    KCORE::String errorName;
    bool flag = false;
    DoneDelegate done;
    RefusedDelegate refused;
  };
  PrivilegeManager() : KENGINE::PrivilegeManager(nullptr) {}
  void RequestTransition(KENGINE::AsyncTask* task, const KCORE::String& transition,
                         const KCORE::String& errorTransition, bool force, DoneDelegate done,
                         RefusedDelegate refused) override {
    ++requests_;
    request_ = Request{task, transition, errorTransition, force, std::move(done), std::move(refused)};
    pending_ = true;
    if (runAtOnce_) Run();
  }
  // Hands the held request to the maps.
  void Run() {
    if (!pending_) return;
    pending_ = false;
    Request r = request_;
    KENGINE::PrivilegeManager::RequestTransition(r.task, r.completedName, r.errorName, r.flag, r.done, r.refused);
  }
  // Drops the held request as the maps would refuse it.
  void Cancel() {
    if (!pending_) return;
    pending_ = false;
    if (request_.refused) request_.refused();
  }
  bool HasPending() const { return pending_; }
  const Request& GetPending() const { return request_; }
  const std::vector<KCORE::String>& CompletedPrivileges() const { return GetTargetList(); }
  const std::vector<KCORE::String>& ErrorPrivileges() const { return GetErrorTargetList(); }
  void SetRunAtOnce(bool atOnce) { runAtOnce_ = atOnce; }
  void SetSignedIn(bool signedIn) { signedIn_ = signedIn; }
  bool IsProfileSignedIn() const override { return signedIn_; }
  void RunJob() override {
    ++jobs_;
    KENGINE::PrivilegeManager::RunJob();
  }
  int GetJobCount() const { return jobs_; }
  int GetRequestCount() const { return requests_; }
  void GoBack() override {}
  void OnToPreviousScreen() override {}
  void OnPrivilegesRestored() override {}
  void CloseMessage() override {}
  void OnEnterRefused() override {}

 private:
  Request request_;
  bool pending_ = false;
  bool runAtOnce_ = false;
  bool signedIn_ = false;
  int jobs_ = 0;
  int requests_ = 0;
};

// Chunk-file helpers: one line per call, tabs for the depth.
inline std::string Line(int depth, const std::string& text) { return std::string(depth, '\t') + text + "\n"; }
inline std::string Declare(const char* name, const char* cls, const char* privileges = nullptr, int depth = 0) {
  std::string s = Line(depth, "State") + Line(depth + 1, name) + Line(depth + 1, "Class") + Line(depth + 2, cls);
  if (privileges) s += Line(depth + 1, "TaggedValue") + Line(depth + 2, "RequiredPrivileges") + Line(depth + 2, privileges);
  return s;
}
inline std::string Go(const char* transition, const char* target, int depth = 1) {
  return Line(depth, "Transition") + Line(depth + 1, transition) + Line(depth + 1, "DefaultClass") +
         Line(depth + 1, "State") + Line(depth + 2, target);
}
inline std::string From(const char* state, const std::string& transitions, int depth = 0) {
  return Line(depth, "State") + Line(depth + 1, state) + transitions;
}
// The object every flow must hold, reached from "Initial" by "ToRace".
inline std::string PrivilegeChoice(const char* after) {
  return Line(1, "Transition") + Line(2, "ToRace") + Line(2, "DefaultClass") + Line(2, "Choice") +
         Line(3, "InGamePrivilegeChoice") + Line(3, "Class") + Line(4, "IngamePrivilegeChoice") + Line(3, "Transition") +
         Line(4, "Continue") + Line(4, "DefaultClass") + Line(4, "State") + Line(5, after);
}

// A game that registers the test's own state classes besides the game's.
class TestGame : public Game {
 public:
  using Game::Game;
  std::function<void(KENGINE::StateFactoryMap&)> extraStates;
  void RegisterStates(KENGINE::StateFactoryMap& factory) override {
    Game::RegisterStates(factory);
    if (extraStates) extraStates(factory);
  }
};

class FlowTest : public enginetest::PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    old_ = std::filesystem::current_path();
    dir_ = std::filesystem::temp_directory_path() /
           ("flowtest-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_ / "data" / "gameflow");
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    DropGame();
    KCORE::PropertyPool::MakeCurrent(nullptr);
    pools_.clear();
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
    PoolTest::TearDown();
  }

  // Writes the flow (after "InitialState Initial"), makes the game and its
  // stand-ins, and enters the state "Initial"'s transition "Go" leads to.
  Game& Start(const std::string& flow, std::function<void(KENGINE::StateFactoryMap&)> extraStates = nullptr,
              bool standIns = true) {
    const std::string text = Line(0, "InitialState") + Line(1, "Initial") + Line(1, "DefaultClass") + flow;
    std::ofstream(dir_ / "data" / "gameflow" / "gameflow.bsm", std::ios::binary) << text;
    auto* game = new TestGame(nullptr, "Client", timer);
    game->extraStates = std::move(extraStates);
    game_ = game;
    if (standIns) {
      profile = new ProfileManagerComponent(game_, "Engine", "ProfileManager");
      overlay = new MenuOverlay2(game_, "", "MenuOverlay2");
      matchMaking = new NetworkMatchMaking(game_, "Network", "MatchMaking");
    }
    game_->InitStateMachine();
    return *game_;
  }
  void DropGame() {
    if (!game_) return;
    game_->Shutdown();
    delete game_;
    game_ = nullptr;
  }
  // Between the cases of a table: a new game over a fresh property pool.
  void Restart() {
    DropGame();
    pools_.push_back(std::make_unique<KCORE::PropertyPool>());
    KCORE::PropertyPool::MakeCurrent(pools_.back().get());
  }
  KCORE::StateMachine& Machine() { return game_->GetStateMachine(); }
  // Takes the named transition of "Initial" and runs the machine once.
  void Enter(const char* transition = "Go") {
    KCORE::StateBase* initial = Machine().FindState("Initial");
    ASSERT_NE(initial, nullptr);
    ASSERT_NE(initial->FindTransition(transition), nullptr) << transition;
    Machine().QueueTransition(initial->FindTransition(transition));
    Step();
  }
  // One frame: the loading window (the client's loader stepped as the
  // engine's loading thread would), then the machine.
  void Step(uint32_t elapsedMs = 16) { StepUs(uint64_t(elapsedMs) * 1000u); }
  // A frame of that many microseconds (its milliseconds truncated, as the
  // engine's record has them).
  void StepUs(uint64_t elapsedUs) {
    for (int i = 0; i < 64 && game_->GetComponentLoader().IsBusy(); ++i) game_->GetComponentLoader().Step();
    frame.realTime.frameSpanMs = static_cast<uint32_t>(elapsedUs / 1000u);
    frame.realTime.frameSpanUs = elapsedUs;
    Machine().Update(frame);
  }
  std::string Innermost() {
    KCORE::StateBase* s = GameStateBase::InnermostActive(&Machine());
    return s ? s->GetName().c_str() : "";
  }
  template <class T = GameStateBase>
  T* State(const char* path) {
    return dynamic_cast<T*>(Machine().FindObject(path));
  }
  EventSettings& Event() {
    GameContext* context = game_->GetGameContext();
    if (!context->GetEventSettings()) context->AdoptEventSettings(new EventSettings("EventSettings"));
    game_->SetEventSettings(context->GetEventSettings());
    return *context->GetEventSettings();
  }

  Game* game_ = nullptr;
  // The application timer the next game gets (none by default).
  KCORE::ApplicationTimer* timer = nullptr;
  std::vector<std::unique_ptr<KCORE::PropertyPool>> pools_;
  ProfileManagerComponent* profile = nullptr;
  MenuOverlay2* overlay = nullptr;
  NetworkMatchMaking* matchMaking = nullptr;
  KENGINE::FrameRecord frame{};
  std::filesystem::path old_;
  std::filesystem::path dir_;
};

}  // namespace flowtest
