#include "TestRun.h"
#include "BuildRecords.h"
#include "EditingRun.h"
#include "FrameShot.h"
#include "LobbyRace.h"
#include "global/NetworkStandIns.h"
#include "NetworkRace.h"
#include "NetworkRaceDriver.h"
#include "NetworkRaceResults.h"
#include "RacePace.h"
#include "RunTimer.h"
#include "TestRunTiming.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Application.h"
#include "EventSettings.h"
#include "Game.h"
#include "flow/GameContext.h"
#include "flow/GameStateBase.h"
#include "race/RaceEventSettings.h"
#include "kcore/debug/Debug.h"
#include "kcore/file/Archive.h"
#include "kcore/file/File.h"
#include "kcore/input/InputHandler.h"
#include "kcore/math/MathRandom.h"
#include "kcore/property/Property.h"
#include "kcore/property/PropertyPath.h"
#include "kcore/text/CommandLine.h"
#include "kcore/thread/ThreadContext.h"
#include "kcore/time/Timer.h"
#include "kai/driver/AIControlsHuman.h"
#include "kengine/components/FlashComponent.h"
#include "kengine/component/Event.h"
#include "kaudio/system/AudioEventSystem.h"
#include "kengine/components/Audio.h"
#include "kengine/components/AudioSource.h"
#include "kengine/engine/ApplicationTimer.h"
#include "kengine/engine/CoreApplication.h"
#include "kengine/engine/GameEngine.h"
#include "kengine/engine/GameServer.h"
#include "kengine/lockstep/LockStepPeerCommunicator.h"
#include "kengine/sync/LocalLockStepLink.h"
#include "kengine/sync/LoopbackLink.h"
#include "knet/lockstep/LockStepNetTransport.h"
#include "kengine/sync/RaceJournalFile.h"
#include "kgame/damage/PlayerTrackers.h"
#include "kgame/car/component/Car.h"
#include "kgame/damage/CarDamageParts.h"
#include "kgame/damage/WheelDamage.h"
#include "kgame/race/results/ResultsTracker.h"
#include "kgame/race/rules/DerbyRules.h"
#include "kgame/race/state/RaceStatus.h"
#include "kgame/race/standing/RacePositionTracker.h"
#include "kgame/race/state/GameRules.h"
#include "kgame/reset/CarLife.h"
#include "kgame/traffic/TrafficManager.h"
#include "kgraphics/device/LegacyDevice.h"
#include "kvisual/geometry/BagModelSetup.h"
#include "platform/system/Entry.h"
#include "platform/window/Window.h"
#include "race/RaceStates.h"

namespace {

// A car's wheel slots (the damage parts answer none past them).
constexpr int kTestRunWheelSlots = 12;
constexpr uint32_t kTestRunTickUs = Application::kTickMs * 1000u;
// The engine's start delay as the application sets it up.
constexpr uint32_t kTestRunStartDelayMs = 192;

// A file below the user folder, as the summary names it.
std::string TestRunUserPath(const std::string& name) {
  const char* folder = KCORE::GetUserFolder() ? KCORE::GetUserFolder() : "";
  const std::size_t length = std::strlen(folder);
  return std::string(folder) + (length && folder[length - 1] != '/' ? "/" : "") + name;
}

// One car's parts the run reads, found by path once the race is loaded.
struct TestRunCar {
  KGAME::Car* car = nullptr;
  KGAME::RacePositionTracker* tracker = nullptr;        // lap and race times
  KGAME::ServerRacePositionTracker* standing = nullptr;  // place, laps, finish
  KGAME::ServerPlayerRaceStatus* status = nullptr;       // in or out of the race
  KGAME::ResultsTracker* results = nullptr;
  KGAME::CarHealth* health = nullptr;
  KGAME::CarReset* reset = nullptr;
  int wrecks = 0;
  int respawns = 0;  // paid resets: each costs one of the event's respawns
  int resets = 0;    // free ones (the automatic reset's), which cost none
  bool finished = false;
  uint64_t finishTick = 0;
};

// The sample's banks: the initial one, the menus' and the race's.

// Watches the flow frame by frame: sets the race up from the file, logs
// every state entered, hashes the race's state, takes the results and
// leaves them with the pad press, and asks for the quit after the deinit.
class TestRunDirector {
 public:
  TestRunDirector(const TestRunConfig& config, Application* application)
      : config_(config), application_(application) {}
  ~TestRunDirector() {
    Unwatch();
    StopPartTiming();
    if (serverRace_) serverRace_->Detach(application_->GetServer());
  }
  TestRunDirector(const TestRunDirector&) = delete;
  TestRunDirector& operator=(const TestRunDirector&) = delete;

  void AfterFrame();
  void OnTick(const KENGINE::FrameRecord& tick);
  // After every server tick: a network race's results follow the server.
  void OnServerTick(const KENGINE::FrameRecord& tick);
  // Takes the cars' standing as it is when the run stops before the results
  // state (the wall-clock limit), while the cars are still there.
  void TakeResultsOnStop(TestRunResults::Stop stop) {
    if (resultsTaken_) return;
    results_.stop = stop;
    if (cars_.empty()) return;
    racing_ = false;
    TakeResults();
  }
  bool HasResults() const { return resultsTaken_; }
  // Every race's results in race order, the one running last (not finished
  // when its results were not taken); the run's wall time closes it.
  std::vector<TestRunResults> FinishRaces(double wallSeconds);
  // The run stopped at its tick limit, as asked.
  bool ReachedTickLimit() const { return tickLimitReached_; }
  bool IsDone() const { return deinitLeft_; }
  bool HasFailed() const { return failed_; }
  // The file's event is no race event: the file is refused.
  bool HasRefused() const { return refused_; }

  void OnWrecked(int car) {
    if (car >= 0 && static_cast<std::size_t>(car) < cars_.size()) ++cars_[car].wrecks;
  }
  // The reset event's flag tells a free reset from a paid one.
  void OnResetDone(int car, bool free) {
    if (car < 0 || static_cast<std::size_t>(car) >= cars_.size()) return;
    ++(free ? cars_[car].resets : cars_[car].respawns);
    const TestRunCar& reset = cars_[car];
    const double distance = reset.tracker ? static_cast<double>(reset.tracker->GetRacePosition()) : -1.0;
    std::printf("testrun: %.2f s: car%d %s reset at %.0f m\n",
                static_cast<double>(results_.ticks) * Application::kTickMs / 1000.0, car, free ? "free" : "paid",
                distance);
  }
  void OnPreRaceEntered() { Log("PreRace"); }
  // The start sequence hands the human car back to its seat (at the end of
  // the countdown, or when the takeover's release countdown runs out); the
  // AI takes it again on the next tick.
  void OnHumanCarReturned() { retakeHumanCar_ = true; }
  // Names the sample banks the sound engine held at some frame of the run.
  void ReportSoundBanks() const;

 private:
  void Log(const char* state);
  void SetUpRace(Game* game);
  void FindCars(Game* game);
  void DriveHumanCar();
  void Unwatch();
  void HashTick();
  void TakeResults();
  void TakeServerResults();
  void PressPadA(Game* game);
  void ReportProgress() const;
  void StartPartTiming();
  void StopPartTiming();
  void CloseRace(double wallSeconds);
  void NextRace();
  bool FollowTransition(Game* game, KCORE::StateBase* state, const char* transition);
  void EndRaceEarly(Game* game);
  void NoteSoundBanks();
  void WriteScreenshots();

  const TestRunConfig& config_;
  Application* application_;
  std::string innermost_;
  bool raceSetUp_ = false;
  bool carsFound_ = false;
  bool resultsTaken_ = false;
  bool padPressed_ = false;
  bool deinitEntered_ = false;
  bool deinitLeft_ = false;
  bool racing_ = false;
  bool failed_ = false;
  bool refused_ = false;
  bool tickLimitReached_ = false;
  // The rules closed the race: the ticks the flow runs on its way to the
  // results (as many as its loading takes) are no ticks of the race.
  bool raceClosed_ = false;
  uint64_t frames_ = 0;
  uint32_t soundBanksHeld_ = 0;  // a bit per kSampleSoundBanks entry
  uint32_t lastTickMs_ = 0;
  PreRaceState* preRace_ = nullptr;
  std::vector<TestRunCar> cars_;
  KGAME::ServerDerbyRules* derby_ = nullptr;  // a derby's rules; none in a race
  // With a human seat, car 0: the AI's takeover of a human car drives it.
  KGAME::GameRules* gameRules_ = nullptr;
  // A network race has a human seat per machine, each driven so on every
  // machine: seat i is car i.
  std::vector<KAI::AIControlsHuman*> humanTakeovers_;
  std::vector<KENGINE::GameComponent*> humanSeatInputs_;
  bool humanCarTaken_ = false;
  bool retakeHumanCar_ = false;
  TestRunResults results_;
  std::unique_ptr<TestRunPartTimer> partTimer_;
  int race_ = 1;
  // The next of the file's screenshot ticks to write in this race.
  std::size_t nextScreenshot_ = 0;
  // The file's HUD elements for the human seat, held over the races.
  KCORE::Property<int32_t> hudSettings_;
  std::vector<TestRunResults> closedRaces_;
  // A network race's results as this machine's server decides them, which
  // every machine's server decides alike.
  std::unique_ptr<NetworkRaceResults> serverRace_;
  std::chrono::steady_clock::time_point raceStart_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point partStart_;
  // The race's own span, from the in-race state to its results.
  std::chrono::steady_clock::time_point racingStart_;
  // Set when a race is set up: the loading thread's generators start over
  // when its next loading run starts. Shared with the engine's hook, which
  // may outlive the director.
  std::vector<KGAME::TrafficVehicleView> trafficViews_;
};

// Banks load on the bank thread and the menu's goes with the menus, so every
// frame looks for the ones not seen yet.
void TestRunDirector::NoteSoundBanks() { soundBanksHeld_ |= LoadedSampleSoundBanks(); }

void TestRunDirector::ReportSoundBanks() const {
  std::printf("testrun: sound banks loaded:%s\n", SampleSoundBankList(soundBanksHeld_).c_str());
}

void TestRunDirector::Log(const char* state) {
  std::printf("testrun: state %s (tick %u)\n", state, lastTickMs_ / Application::kTickMs);
  std::fflush(stdout);
}

void TestRunDirector::SetUpRace(Game* game) {
  GameContext* context = game->GetGameContext();
  if (!context) return;
  EventSettings* settings = context->GetEventSettings();
  if (!settings) settings = context->SetupEventSettings();
  if (!settings) return;
  game->SetEventSettings(settings);
  KGAME::RaceEvent event;
  if (!event.Load(KCORE::PropertyPath(config_.event.c_str()))) {
    std::fprintf(stderr, "testrun: TestRun.Event = \"%s\" is refused: it is no race event (it has no \"Title\")\n",
                 config_.event.c_str());
    failed_ = true;
    refused_ = true;
    application_->RequestQuit();
    return;
  }
  event.laps = config_.laps;
  // Looked up in the databases before the start-up.
  if (!config_.weather.empty()) event.weather = KCORE::PropertyPath(config_.weather.c_str());
  // Derby, team derby and the demo: the last car in wins.
  results_.derby = event.gameMode >= 4 && event.gameMode <= 6;
  const bool editor = config_.editing != 0;
  // The event's player and its opponents: player 0 is the human seat, as in
  // a race, the others AI players (or all of them AI players, when the file
  // asks for no human seat; a network race's players take the first seats,
  // set below); the editor has its one player alone, at the keyboard. The
  // event counts every player but the first: the file's cars in all.
  event.aiPlayers = editor ? 0 : config_.aiPlayers - 1;
  if (editor) event.gameMode = 3;
  ApplyRaceEvent(event, *settings, game->GetBasePath());
  // An event's track given as a folder of converted records
  // ("data/levels/sample/") is the level of that name in the records'
  // archive, as the race set-up resolves "Set.Track".
  std::string folder = event.track.ToString().c_str();
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  if (folder.rfind("data/levels/", 0) == 0 && folder.find('/', 12) == std::string::npos) {
    settings->SetTrackDatabasePath(KCORE::PropertyPath(("TestRun." + folder.substr(12)).c_str()));
  }
  // "-editor <level>": the level of that name among the converted ones.
  if (!config_.level.empty()) {
    settings->SetTrackDatabasePath(KCORE::PropertyPath(("TestRun." + config_.level).c_str()));
  }
  {
    int seat = 0;
    for (PlayerEventSettings* player : settings->GetPlayers()) {
      player->SetType(editor || seat < config_.humanSeats ? PlayerEventSettings::Human : PlayerEventSettings::AI);
      ++seat;
    }
  }
  settings->SetNumPlayers(editor ? 1 : config_.aiPlayers);
  settings->SetLaps(config_.laps);
  settings->SetRunMode(config_.runMode);
  // The race's rules keep a setting an earlier writer made: the file's HUD
  // elements replace the game mode's.
  if (config_.hudSettings >= 0 && !editor && !settings->GetPlayers().empty()) {
    const KCORE::PropertyPath at =
        game->GetBasePath() + settings->GetPlayers()[0]->GetCarPath() + KCORE::PropertyPath("HUD.Settings");
    if (hudSettings_.IsBound() || hudSettings_.Bind(at, int32_t(config_.hudSettings), 0))
      hudSettings_.Set(int32_t(config_.hudSettings));
  }
  if (editor) {
    settings->SetGameMode(3);
    // The list run loads the editing run's save with the level; a player's
    // editor loads (and its save screen writes) the level's own save; the
    // editing run starts from the level as it is.
    if (config_.editing == 2) {
      settings->saveName = config_.editorSave.c_str();
    } else if (config_.editing == 3) {
      settings->saveName = ("EditorTrack_" + (config_.level.empty() ? std::string("sample") : config_.level)).c_str();
    } else {
      settings->saveName = "";
    }
  }
  // A player's editor is no test run: the level loads as in a game.
  settings->IsTestRun = config_.editing != 3;
  // Several machines' players (a network race, or its journal replayed).
  settings->sharedTestRun = !editor && config_.humanSeats > 1;
  settings->testMode = 0;
  settings->skipPreRace = true;
  // The simulation's generators on this thread start from the file's seed:
  // the twister and the small multiplicative one the AI's shoves draw from.
  TestRunSeedThreadRandom(config_.seed);
  results_.seed = config_.seed;
  if (settings->sharedTestRun) serverRace_ = std::make_unique<NetworkRaceResults>(config_.aiPlayers);
  raceSetUp_ = true;
  if (editor) {
    std::printf("testrun: editor set up: %s, run mode %d\n", config_.event.c_str(), config_.runMode);
  } else {
    std::printf("testrun: race set up: %s, %d cars (%s), %d laps, seed %u, run mode %d\n", config_.event.c_str(),
                config_.aiPlayers,
                config_.humanSeats > 0 ? "car 0 the human seat, driven by the AI" : "every car an AI player",
                config_.laps, config_.seed, config_.runMode);
  }
}

void TestRunDirector::FindCars(Game* game) {
  // Looked up until every car's parts are there: a car's components may
  // come a frame after the race state is entered.
  if (cars_.empty()) cars_.assign(static_cast<std::size_t>(config_.aiPlayers), TestRunCar());
  bool complete = true;
  for (std::size_t i = 0; i < cars_.size(); ++i) {
    const std::string base = "Cars.Car" + std::to_string(i);
    auto find = [&](const char* part) {
      return game->GetComponent(KCORE::PropertyPath((base + part).c_str()));
    };
    TestRunCar& car = cars_[i];
    if (!car.car) car.car = dynamic_cast<KGAME::Car*>(find(""));
    if (!car.tracker) car.tracker = dynamic_cast<KGAME::RacePositionTracker*>(find(".RacePositionTracker"));
    if (!car.results) car.results = dynamic_cast<KGAME::ResultsTracker*>(find(".RaceResults"));
    if (!car.health) {
      car.health = dynamic_cast<KGAME::CarHealth*>(find(".CarHealth"));
      if (car.health) {
        car.health->wrecked.Subscribe(
            KENGINE::Event::Listener1<TestRunDirector, int, &TestRunDirector::OnWrecked>(this));
      }
    }
    if (!car.reset) {
      car.reset = dynamic_cast<KGAME::CarReset*>(find(".CarReset"));
      if (car.reset) {
        car.reset->resetDone.Subscribe(
            KENGINE::Event::Listener2<TestRunDirector, int, bool, &TestRunDirector::OnResetDone>(this));
      }
    }
    complete = complete && car.car && car.tracker && car.results && car.health && car.reset;
  }
  if (!gameRules_) gameRules_ = dynamic_cast<KGAME::GameRules*>(game->GetComponent(KCORE::PropertyPath("GameRules")));
  const std::size_t seats = static_cast<std::size_t>(config_.editing != 0 ? 1 : config_.humanSeats);
  humanTakeovers_.resize(seats, nullptr);
  humanSeatInputs_.resize(seats, nullptr);
  bool seatsFound = true;
  for (std::size_t seat = 0; seat < seats; ++seat) {
    const std::string base = "Cars.Car" + std::to_string(seat);
    if (!humanTakeovers_[seat]) {
      humanTakeovers_[seat] = dynamic_cast<KAI::AIControlsHuman*>(
          game->GetComponent(KCORE::PropertyPath((base + ".AIControlsHuman").c_str())));
      if (humanTakeovers_[seat]) {
        humanTakeovers_[seat]->controlReturned.Subscribe(
            KENGINE::Event::Listener<TestRunDirector, &TestRunDirector::OnHumanCarReturned>(this));
      }
    }
    if (!humanSeatInputs_[seat])
      humanSeatInputs_[seat] = game->GetComponent(KCORE::PropertyPath((base + ".Control").c_str()));
    seatsFound = seatsFound && humanTakeovers_[seat];
  }
  complete = complete && (config_.editing != 0 || (gameRules_ && seatsFound));
  // The server's standing and race status of each car, by the car's id.
  if (KENGINE::GameServer* server = application_->GetServer()) {
    for (KENGINE::GameComponent* component : server->GetComponents()) {
      if (auto* derby = dynamic_cast<KGAME::ServerDerbyRules*>(component)) derby_ = derby;
      if (auto* status = dynamic_cast<KGAME::ServerPlayerRaceStatus*>(component)) {
        const int id = status->GetCarId();
        if (id >= 0 && static_cast<std::size_t>(id) < cars_.size()) cars_[id].status = status;
      }
      auto* standing = dynamic_cast<KGAME::ServerRacePositionTracker*>(component);
      const int id = standing ? standing->GetCarId() : -1;
      if (id >= 0 && static_cast<std::size_t>(id) < cars_.size()) cars_[id].standing = standing;
    }
  }
  for (const TestRunCar& car : cars_) complete = complete && car.standing;
  carsFound_ = complete;
}

void TestRunDirector::Unwatch() {
  for (TestRunCar& car : cars_) {
    if (car.health) {
      car.health->wrecked.Unsubscribe(
          KENGINE::Event::Listener1<TestRunDirector, int, &TestRunDirector::OnWrecked>(this));
    }
    if (car.reset) {
      car.reset->resetDone.Unsubscribe(
          KENGINE::Event::Listener2<TestRunDirector, int, bool, &TestRunDirector::OnResetDone>(this));
    }
    car.health = nullptr;
    car.reset = nullptr;
    car.status = nullptr;
  }
  derby_ = nullptr;
  for (KAI::AIControlsHuman* takeover : humanTakeovers_) {
    if (!takeover) continue;
    takeover->controlReturned.Unsubscribe(
        KENGINE::Event::Listener<TestRunDirector, &TestRunDirector::OnHumanCarReturned>(this));
  }
  humanTakeovers_.clear();
  humanSeatInputs_.clear();
  gameRules_ = nullptr;
  humanCarTaken_ = retakeHumanCar_ = false;
  if (preRace_) {
    preRace_->Entered.Unsubscribe(
        KENGINE::Event::Listener<TestRunDirector, &TestRunDirector::OnPreRaceEntered>(this));
    preRace_ = nullptr;
  }
}

template <class T>
uint64_t TestRunHashValue(uint64_t hash, const T& value) {
  return TestRunHashBytes(hash, &value, sizeof value);
}

// Each car body's position, orientation and velocities as bits, each car's
// wheel damage and race state, the road traffic's vehicles, and the
// simulation generator's next draws. With a hash log, each of those parts is
// hashed on its own too, and the tick's line names them (the state hash is
// the same either way).
void TestRunDirector::HashTick() {
  const bool log = !config_.hashLogFile.empty();
  char field[160];
  std::string line;
  uint64_t hash = kTestRunHashSeed;
  for (std::size_t i = 0; i < cars_.size(); ++i) {
    const TestRunCar& car = cars_[i];
    uint64_t body = kTestRunHashSeed;
    uint64_t race = kTestRunHashSeed;
    if (car.car) {
      const KCORE::Matrix4 transform = car.car->GetTransform();
      const KCORE::Vector3 velocity = car.car->GetVelocity();
      const KCORE::Vector3 spin = car.car->GetAngularVelocity();
      hash = TestRunHashValue(hash, transform);
      hash = TestRunHashValue(hash, velocity);
      hash = TestRunHashValue(hash, spin);
      if (log) {
        body = TestRunHashValue(TestRunHashValue(TestRunHashValue(body, transform), velocity), spin);
        const KCORE::Vector3 where = car.car->GetPosition();
        std::snprintf(field, sizeof field, " car%zu.position=%a,%a,%a", i, static_cast<double>(where.x),
                      static_cast<double>(where.y), static_cast<double>(where.z));
        line += field;
      }
    }
    // The wheels' damage: offsets, bends drawn, wobble and release. The bend
    // signs are drawn when the car is built, so a car built from another
    // seed shows from the first tick, not at the first hit that bends a wheel.
    uint64_t wheels = kTestRunHashSeed;
    if (KGAME::CarDamageParts* parts = car.car ? car.car->GetDamageParts() : nullptr) {
      for (int slot = 0; slot < kTestRunWheelSlots; ++slot) {
        const KGAME::WheelDamage* wheel = parts->GetWheel(slot);
        if (!wheel) continue;
        const float values[4] = {wheel->bendSign1, wheel->bendSign2, wheel->wobble, wheel->released ? 1.0f : 0.0f};
        wheels = TestRunHashValue(TestRunHashValue(TestRunHashValue(wheels, slot), wheel->anchor), values);
      }
      hash = TestRunHashValue(hash, wheels);
    }
    if (car.tracker) {
      hash = TestRunHashValue(hash, car.tracker->GetCurrentLap());
      hash = TestRunHashValue(hash, car.tracker->GetRacePosition());
      hash = TestRunHashValue(hash, car.tracker->GetCurrentRaceTime());
      if (log) {
        race = TestRunHashValue(race, car.tracker->GetCurrentLap());
        race = TestRunHashValue(race, car.tracker->GetRacePosition());
        race = TestRunHashValue(race, car.tracker->GetCurrentRaceTime());
      }
    }
    if (car.standing) {
      hash = TestRunHashValue(hash, car.standing->GetPosition());
      hash = TestRunHashValue(hash, car.standing->GetLap());
      hash = TestRunHashValue(hash, car.standing->IsFinished());
      if (log) {
        race = TestRunHashValue(race, car.standing->GetPosition());
        race = TestRunHashValue(race, car.standing->GetLap());
        race = TestRunHashValue(race, car.standing->IsFinished());
      }
    }
    if (log) {
      std::snprintf(field, sizeof field,
                    " car%zu.body=%016" PRIx64 " car%zu.wheels=%016" PRIx64 " car%zu.race=%016" PRIx64, i, body, i,
                    wheels, i, race);
      line += field;
    }
  }
  // The road traffic's vehicles, as the AI's sensors would see them.
  uint64_t traffic = kTestRunHashSeed;
  if (const KGAME::TrafficManager* manager = KGAME::TrafficManager::GetCurrent()) {
    manager->GatherVehicles(trafficViews_);
    for (const KGAME::TrafficVehicleView& view : trafficViews_) {
      traffic = TestRunHashValue(TestRunHashValue(TestRunHashValue(traffic, view.id), view.position), view.forward);
      traffic = TestRunHashValue(TestRunHashValue(traffic, view.velocity), view.stopped);
      traffic = TestRunHashValue(traffic, view.simulated);
    }
  }
  hash = TestRunHashValue(hash, traffic);
  if (log) {
    std::snprintf(field, sizeof field, " traffic=%016" PRIx64, traffic);
    line += field;
  }
  KCORE::RandomMT copy = KCORE::GetThreadRandomMT();
  const uint32_t draws[2] = {copy.Next(), copy.Next()};
  const auto state = KCORE::GetThreadContext()->randomState;
  hash = TestRunHashValue(hash, draws[0]);
  hash = TestRunHashValue(hash, draws[1]);
  hash = TestRunHashValue(hash, state);
  results_.tickHashes.push_back(hash);
  if (log) {
    const uint64_t random = TestRunHashValue(TestRunHashValue(kTestRunHashSeed, draws), state);
    std::snprintf(field, sizeof field, "tick=%" PRIu64 " state=%016" PRIx64, results_.ticks, hash);
    results_.hashLog += field;
    results_.hashLog += line;
    std::snprintf(field, sizeof field, " random=%016" PRIx64 "\n", random);
    results_.hashLog += field;
  }
}

void TestRunDirector::TakeResults() {
  if (KENGINE::LocalLockStepLink* link = application_->GetLocalLockStepLink()) {
    if (!config_.journalFile.empty() || !config_.replayJournal.empty()) {
      results_.journalFrames = link->GetRecordedFrames();
    }
    if (link->IsReplaying()) {
      results_.replayedFrames = link->GetReplayedFrameCount();
      results_.replayMismatches = link->GetReplayMismatchCount();
      results_.firstReplayMismatch = link->GetFirstReplayMismatch();
    }
  }
  results_.cars.clear();
  results_.finished = !cars_.empty();
  // A derby's places come from its scores, which the client's trackers
  // weigh; only a lap race's standing is the server's record.
  if (serverRace_ && serverRace_->HasStandings() && !serverRace_->GetRecord().derby) {
    TakeServerResults();
    return;
  }
  for (std::size_t i = 0; i < cars_.size(); ++i) {
    const TestRunCar& car = cars_[i];
    TestRunCarResult line;
    line.name = "Car" + std::to_string(i);
    if (car.results) {
      const KGAME::RaceResults& record = car.results->GetResults();
      line.place = record.position;
      line.raceTimeMs = record.raceTime;
      if (record.finishTime != KGAME::kNoFinishTime) line.finishTimeMs = record.finishTime;
    }
    if (car.tracker) {
      if (line.raceTimeMs == 0) line.raceTimeMs = car.tracker->GetCurrentRaceTime();
      const KCORE::Array<int>& laps = car.tracker->GetLapTimes();
      for (std::size_t lap = 0; lap < laps.Size(); ++lap) {
        const uint32_t time = laps[lap] > 0 ? static_cast<uint32_t>(laps[lap]) : 0u;
        if (time > 0 && (line.bestLapMs == 0 || time < line.bestLapMs)) line.bestLapMs = time;
      }
    }
    if (car.standing) {
      if (line.place <= 0) line.place = car.standing->GetPosition();
      // The lap count is the lap being driven (1 from the start line on);
      // the results give the laps completed.
      const int lap = car.standing->GetLap();
      line.laps = lap > 0 ? lap - 1 : 0;
      const bool out = car.status && car.status->GetStatus() == KGAME::RaceStatusValue::Out;
      // A derby is won by staying in: a car still in when it closed has
      // finished it, whether its rules closed it or the human seat's
      // knock-out did.
      const bool derbyClosed =
          derby_ && (derby_->GetFinishCalls() > 0 || (gameRules_ && gameRules_->IsRaceFinished()));
      line.status = car.standing->IsFinished()            ? "Finished"
                    : car.standing->IsEliminated() || out ? "Eliminated"
                    : derbyClosed                         ? "Finished"
                                                          : "Racing";
    } else {
      line.status = "Missing";
    }
    if (line.status != "Finished") results_.finished = false;
    line.wrecks = car.wrecks;
    line.respawns = car.respawns;
    line.resets = car.resets;
    line.finishTick = car.finished ? car.finishTick : 0;
    results_.cars.push_back(line);
  }
  // Result order: by place, the unplaced last.
  std::stable_sort(results_.cars.begin(), results_.cars.end(), [](const TestRunCarResult& a, const TestRunCarResult& b) {
    const int pa = a.place > 0 ? a.place : 1 << 30;
    const int pb = b.place > 0 ? b.place : 1 << 30;
    return pa < pb;
  });
  resultsTaken_ = true;
  results_.raceSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - racingStart_).count();
  Unwatch();
  StopPartTiming();
}

// A network race's lines come from the server's record, frozen at the
// server tick its rules closed the race: each client sees a car finish at a
// moment of its own, while every server decides the same race on the same
// tick. Its ticks are the server's from the match's synchronisation.
void TestRunDirector::TakeServerResults() {
  const NetworkRaceRecord& record = serverRace_->GetRecord();
  results_.cars = NetworkRaceCarLines(record);
  for (const TestRunCarResult& line : results_.cars) {
    if (line.status != "Finished") results_.finished = false;
  }
  if (serverRace_->IsClosed()) results_.ticks = record.closeTick;
  resultsTaken_ = true;
  results_.raceSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - racingStart_).count();
  serverRace_->Detach(application_->GetServer());
  Unwatch();
  StopPartTiming();
}

void TestRunDirector::OnServerTick(const KENGINE::FrameRecord& tick) {
  KENGINE::GameServer* server = application_->GetServer();
  if (!serverRace_ || !server || resultsTaken_) return;
  serverRace_->OnServerTick(*server, tick.gameTicks.tickTimeMs, tick.gameTicks.tickStepMs);
}

// Installed between frames (the race's first and the results'), so no
// walk reads the sink while it changes.
void TestRunDirector::StartPartTiming() {
  if (!config_.partTiming || partTimer_) return;
  partTimer_ = std::make_unique<TestRunPartTimer>();
  partStart_ = std::chrono::steady_clock::now();
  KENGINE::SetHookTimeSink(partTimer_.get());
}

void TestRunDirector::StopPartTiming() {
  if (!partTimer_) return;
  KENGINE::SetHookTimeSink(nullptr);
  results_.loopSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - partStart_).count();
  results_.parts.clear();
  for (const TestRunPartTime& part : partTimer_->Parts()) results_.parts.emplace_back(part.name, part.seconds);
  partTimer_.reset();
}

void TestRunDirector::ReportProgress() const {
  std::printf("testrun: %.0f s:", static_cast<double>(results_.ticks) * Application::kTickMs / 1000.0);
  for (std::size_t i = 0; i < cars_.size(); ++i) {
    const TestRunCar& car = cars_[i];
    const int lap = car.standing ? car.standing->GetLap() : -1;
    const double distance = car.tracker ? static_cast<double>(car.tracker->GetRacePosition()) : -1.0;
    const double speed = car.car ? static_cast<double>(car.car->GetSpeed()) : -1.0;
    const KCORE::Vector3 where = car.car ? car.car->GetPosition() : KCORE::Vector3();
    std::printf(" car%zu lap %d at %.0f m %.1f m/s (%.0f,%.0f,%.0f)%s;", i, lap, distance, speed,
                static_cast<double>(where.x), static_cast<double>(where.y), static_cast<double>(where.z),
                car.finished ? " finished" : "");
  }
  std::printf("\n");
  std::fflush(stdout);
}

void TestRunDirector::PressPadA(Game* game) {
  KCORE::InputEvent press;
  press.type = KCORE::InputEvent::ControlDown;
  press.control = RACEINPUT::kPadA;
  KENGINE::FrameRecord frame{};
  game->GetStateMachine().DispatchInput(frame, press);
  padPressed_ = true;
}

// Rendering off: nothing draws, so no client component keeps a render hook
// (the render thread would otherwise clear and present every frame, taking
// the core the simulation runs on). Components loaded later lose theirs on
// the frame after. The menu kit's render-side work (it draws nothing itself)
// runs here instead, on this thread: without it no movie (the overlay's)
// ever loads and the loading states wait for it for ever.
void TestRunStopRendering(Game* game) {
  // Found by its path: a cast of every component every frame cost the run
  // a twentieth of its time.
  static const KCORE::PropertyPath kFlashPath("Engine.Flash");
  if (auto* flash = dynamic_cast<KENGINE::FlashComponent*>(game->GetComponent(kFlashPath))) {
    flash->Render(KENGINE::FrameRecord{});
  }
  const KENGINE::ComponentList& components = game->GetComponents();
  for (std::size_t i = 0; i < components.Size(); ++i) {
    KENGINE::GameComponent* component = components[i];
    if (component && (component->GetUpdateMask() & KENGINE::HookBits::Render) != 0)
      component->RemoveUpdateFlags(KENGINE::HookBits::Render);
  }
}

// Every simulation tick of the race is hashed as the client has run it,
// whatever frame it fell in.
void TestRunDirector::OnTick(const KENGINE::FrameRecord& tick) {
  lastTickMs_ = tick.gameTicks.tickTimeMs;
  if (!racing_ || resultsTaken_ || raceClosed_) return;
  DriveHumanCar();
  if (config_.tickLimit > 0 && results_.ticks >= static_cast<uint64_t>(config_.tickLimit)) return;
  if (results_.ticks == 0) results_.firstTick = tick.gameTicks.tickTimeMs / Application::kTickMs;
  ++results_.ticks;
  for (TestRunCar& car : cars_) {
    if (!car.finished && car.standing && car.standing->IsFinished()) {
      car.finished = true;
      car.finishTick = results_.ticks;
    }
  }
  HashTick();
  // Every ten simulated seconds, where the cars are.
  if (results_.ticks % 625 == 0) ReportProgress();
  raceClosed_ = (gameRules_ && gameRules_->IsRaceFinished()) || (derby_ && derby_->GetFinishCalls() > 0);
}

// From the race's start to its close the AIv1 driver drives the human car
// through the engine's takeover, as it drives the AI cars; the seat's input
// (nobody at it) stops, so its automatic gearbox does not shift against the
// driver. The close needs nothing: the takeover keeps the car after it.
void TestRunDirector::DriveHumanCar() {
  if (config_.editing != 0 || humanTakeovers_.empty() || !humanTakeovers_[0] || !gameRules_) return;
  if (!gameRules_->IsRaceStarted() || gameRules_->IsRaceFinished()) return;
  if (humanCarTaken_ && !retakeHumanCar_) return;
  humanCarTaken_ = true;
  retakeHumanCar_ = false;
  for (KAI::AIControlsHuman* takeover : humanTakeovers_) {
    if (takeover) takeover->TakeControl();
  }
  for (KENGINE::GameComponent* input : humanSeatInputs_) {
    if (input) input->SetUpdateMask(0);
  }
  // The takeover shields a car as in a cutscene; here it stands for the
  // player at the controls for the whole race. A race of several machines'
  // players (every car a human seat) drops the shield, or no car of a derby
  // could ever be knocked out. Each machine's call counts for its own car.
  if (config_.humanSeats > 1 && application_->GetGame()) {
    for (std::size_t seat = 0; seat < humanTakeovers_.size(); ++seat) {
      const std::string path = "Cars.Car" + std::to_string(seat) + ".CutsceneProtection";
      if (auto* shield = dynamic_cast<KGAME::CutsceneProtection*>(
              application_->GetGame()->GetComponent(KCORE::PropertyPath(path.c_str()))))
        shield->Disable();
    }
  }
}

void TestRunDirector::AfterFrame() {
  Game* game = application_->GetGame();
  if (!game) return;
  if (config_.runMode != 0) TestRunStopRendering(game);
  ++frames_;
  NoteSoundBanks();
  KCORE::StateBase* state = GameStateBase::InnermostActive(&game->GetStateMachine());
  const std::string name = state ? state->GetName().c_str() : "";
  const bool entered = name != innermost_;
  if (entered) {
    if (innermost_ == "Deinit") deinitLeft_ = true;
    innermost_ = name;
    if (!name.empty()) Log(name.c_str());
  }
  if (!preRace_ && !resultsTaken_) {
    preRace_ = dynamic_cast<PreRaceState*>(game->GetStateMachine().FindObject("IngameState.PreRace"));
    if (preRace_) {
      preRace_->Entered.Subscribe(
          KENGINE::Event::Listener<TestRunDirector, &TestRunDirector::OnPreRaceEntered>(this));
    }
  }
  if (!raceSetUp_ && (name == "TestLegalScreenState" || name == "DeinitMenu")) SetUpRace(game);
  if (name == "InRace" && !racing_ && !resultsTaken_) {
    racing_ = true;
    racingStart_ = std::chrono::steady_clock::now();
    StartPartTiming();
  }
  if (racing_ && !carsFound_ && !resultsTaken_) FindCars(game);
  if (racing_ && !resultsTaken_) WriteScreenshots();
  if (racing_ && config_.tickLimit > 0 && results_.ticks >= static_cast<uint64_t>(config_.tickLimit) &&
      !tickLimitReached_) {
    std::printf("testrun: stopped at the tick limit (%d)\n", config_.tickLimit);
    tickLimitReached_ = true;
    TakeResultsOnStop(TestRunResults::Stop::TickLimit);
    if (race_ < config_.races) {
      EndRaceEarly(game);
    } else {
      application_->RequestQuit();
    }
  }
  if (name == "RaceResults" && !resultsTaken_) {
    racing_ = false;
    TakeResults();
  }
  if (name == "RaceResults" && resultsTaken_ && !padPressed_) PressPadA(game);
  if (name == "Deinit") deinitEntered_ = true;
  if (deinitEntered_ && deinitLeft_) {
    if (race_ < config_.races) {
      NextRace();
    } else {
      application_->RequestQuit();
    }
  }
  // Between races the flow goes back through the menus: from the garage
  // (or the main menu on the way to it) into the next race's loading.
  if (race_ > 1 && !raceSetUp_ && entered && state) {
    if (!FollowTransition(game, state, "StartRace")) FollowTransition(game, state, "Garage");
  }
}

// The frame drawn after the engine's update holds the ticks run in it: it is
// read back once the render thread has finished it, with the device held.
void TestRunDirector::WriteScreenshots() {
  const std::vector<int>& ticks = config_.screenshotTicks;
  if (nextScreenshot_ >= ticks.size() || results_.ticks < static_cast<uint64_t>(ticks[nextScreenshot_])) return;
  KENGINE::EngineFrame* engine = application_->GetEngine();
  KGRAPHICS::LegacyDevice* device = application_->GetDevice();
  if (!engine || !device) return;
  // A frame of several ticks stands for each of them.
  engine->WaitForRenderAndLockDevice();
  while (nextScreenshot_ < ticks.size() && results_.ticks >= static_cast<uint64_t>(ticks[nextScreenshot_])) {
    const int tick = ticks[nextScreenshot_++];
    const std::string name =
        TestRunScreenshotFileName(TestRunResultsFileName(config_.resultsFile, static_cast<std::size_t>(race_ - 1)),
                                  tick);
    std::string why;
    if (WriteDrawnFrame(*device, TestRunUserPath(name), nullptr, &why)) {
      std::printf("testrun: frame of tick %d written to %s\n", tick, TestRunUserPath(name).c_str());
    } else {
      std::fprintf(stderr, "testrun: the frame of tick %d was not written: %s\n", tick, why.c_str());
      failed_ = true;
    }
  }
  KCORE::Device::Unlock();
}

bool TestRunDirector::FollowTransition(Game* game, KCORE::StateBase* state, const char* transition) {
  KCORE::Transition* next = state->FindTransition(transition);
  if (!next) return false;
  std::printf("testrun: %s from %s\n", transition, state->GetName().c_str());
  game->GetStateMachine().QueueTransition(next);
  return true;
}

// A race stopped at its tick limit ends as a finished one would, so the flow
// takes the next race through the same states.
void TestRunDirector::EndRaceEarly(Game* game) {
  auto* inRace = dynamic_cast<GameStateBase*>(game->GetStateMachine().FindObject("IngameState.InRace"));
  if (inRace) inRace->FireTransition("FinishRace");
}

void TestRunDirector::CloseRace(double wallSeconds) {
  StopPartTiming();
  // A frame asked for that the race never reached is a failed run.
  if (config_.editing == 0 && nextScreenshot_ < config_.screenshotTicks.size()) {
    std::fprintf(stderr, "testrun: race %d ended after %" PRIu64 " ticks, before the frame of tick %d\n", race_,
                 results_.ticks, config_.screenshotTicks[nextScreenshot_]);
    failed_ = true;
  }
  results_.simulatedSeconds = static_cast<double>(results_.ticks) * Application::kTickMs / 1000.0;
  results_.wallSeconds = wallSeconds;
  if (!resultsTaken_) results_.finished = false;
  closedRaces_.push_back(results_);
}

// The race's deinit is left: its results are kept and the next one starts
// from a clean slate (same file, same seed).
void TestRunDirector::NextRace() {
  Unwatch();
  if (serverRace_) serverRace_->Detach(application_->GetServer());
  serverRace_.reset();
  CloseRace(std::chrono::duration<double>(std::chrono::steady_clock::now() - raceStart_).count());
  raceStart_ = std::chrono::steady_clock::now();
  ++race_;
  raceSetUp_ = carsFound_ = resultsTaken_ = padPressed_ = false;
  deinitEntered_ = deinitLeft_ = racing_ = tickLimitReached_ = raceClosed_ = false;
  cars_.clear();
  results_ = TestRunResults();
  nextScreenshot_ = 0;
  std::printf("testrun: race %d\n", race_);
}

std::vector<TestRunResults> TestRunDirector::FinishRaces(double wallSeconds) {
  // The first race's wall time is the whole run's when it is the only one.
  const double own = race_ == 1 ? wallSeconds
                                : std::chrono::duration<double>(std::chrono::steady_clock::now() - raceStart_).count();
  CloseRace(own);
  std::vector<TestRunResults> races;
  races.swap(closedRaces_);
  return races;
}

// A journal file of at most this size is read.
constexpr std::size_t kRaceJournalFileLimit = std::size_t(64) << 20;

// Reads the journal to replay and checks that it was recorded for the race
// the file asks for.
bool LoadReplayJournal(const TestRunConfig& config, KENGINE::RaceJournal* journal, std::string* error) {
  std::string bytes;
  const std::string path = TestRunUserPath(config.replayJournal);
  if (!TestRunReadRegularFile(path.c_str(), "the race journal", kRaceJournalFileLimit, &bytes, error)) return false;
  if (!KENGINE::DecodeRaceJournal(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), journal, error)) {
    *error += " (" + path + ")";
    return false;
  }
  if (journal->seed != config.seed || journal->laps != config.laps || journal->cars != config.aiPlayers ||
      journal->event != config.event || journal->ticksPerFrame != Application::kLockStepTicksPerFrame) {
    *error = "the race journal " + path + " was recorded for another race (" + journal->event + ", seed " +
             std::to_string(journal->seed) + ", " + std::to_string(journal->laps) + " laps, " +
             std::to_string(journal->cars) + " cars)";
    return false;
  }
  return true;
}

// A network race's journal replayed in this process alone: every machine's
// player takes its seat, the client's own frames stand for nobody, and each
// recorded frame reaches the server as it reached the recording machine's,
// routed as there (the pace timer keeps the recorded pace).
void ReplayNetworkRace(const KENGINE::RaceJournal& journal, KENGINE::LocalLockStepLink* link) {
  const int players = static_cast<int>(journal.players);
  const int local = static_cast<int>(journal.localPlayer);
  auto route = [local, players](int sender) {
    return [sender, local, players](const KCORE::PropertyPath& path, KCORE::PropertyPath* routed) {
      std::string to;
      if (!RouteNetworkRaceRecord(path.ToString().c_str(), sender, local, players, &to)) return false;
      *routed = KCORE::PropertyPath(to.c_str());
      return true;
    };
  };
  link->SetContextFrames(false);
  // The race waits for every recorded player's readiness, as it did then.
  link->GetProtocol().SetReplayedPeerCount(players);
  link->SetRecordNames([local](const std::string& relative) { return NetworkRaceRecordName(relative, local, false); });
  link->SetSendRoute(route(local));
  link->SetNetworkReplay(true);
  link->SetPeerInputHandler([link, route](int peer, KENGINE::LockStepBitStream& stream) {
    if (KENGINE::LoopbackLink* loopback = link->GetLoopback()) loopback->ApplyPeerInput(stream, route(peer));
  });
}

// Writes the race's journal through the atomic save.
bool SaveRaceJournal(const TestRunConfig& config, const TestRunResults& results, const RacePaceTimer& pace,
                     const std::string& fileName, std::string* error) {
  KENGINE::RaceJournal journal;
  journal.seed = config.seed;
  journal.laps = config.laps;
  journal.cars = config.aiPlayers;
  journal.event = config.event;
  journal.ticksPerFrame = Application::kLockStepTicksPerFrame;
  journal.frames = results.journalFrames;
  journal.tickHashes = results.tickHashes;
  // A network race's journal holds every machine's frames and the pace its
  // application kept; a replay of it needs both.
  if (config.netLocalPlayer >= 0) {
    journal.players = static_cast<uint32_t>(config.humanSeats);
    journal.localPlayer = static_cast<uint32_t>(config.netLocalPlayer);
    pace.TakePace(&journal);
  }
  const std::vector<uint8_t> bytes = KENGINE::EncodeRaceJournal(journal, error);
  if (bytes.empty()) return false;
  return KCORE::SaveWholeFile(fileName.c_str(), KCORE::FileFlags::UserFolder, bytes.data(), bytes.size(), error);
}

// The replayed race against its journal: every tick's hash, in order, and
// the frames the client made itself. False, with what differed, otherwise.
bool CheckReplay(const KENGINE::RaceJournal& journal, const TestRunResults& results, std::string* report) {
  const std::size_t common = std::min(journal.tickHashes.size(), results.tickHashes.size());
  for (std::size_t t = 0; t < common; ++t) {
    if (journal.tickHashes[t] != results.tickHashes[t]) {
      *report = "tick " + std::to_string(t + 1) + " differs from the journal's";
      return false;
    }
  }
  if (journal.tickHashes.size() != results.tickHashes.size()) {
    *report = "the race ran " + std::to_string(results.tickHashes.size()) + " ticks; the journal holds " +
              std::to_string(journal.tickHashes.size());
    return false;
  }
  if (results.replayedFrames == 0) {
    *report = "no frame of the journal was handed to the server";
    return false;
  }
  if (results.replayMismatches != 0) {
    *report = std::to_string(results.replayMismatches) + " of the client's frames differed from the journal's (first: frame " +
              std::to_string(results.firstReplayMismatch) + ")";
    return false;
  }
  *report = std::to_string(results.replayedFrames) + " frames replayed, all " + std::to_string(common) +
            " tick hashes match";
  return true;
}

// The application's matchmaking component, through which a lobby race
// meets. The test run's flow starts past the application-global rule that
// makes it: then the test run makes it, for the application to release.
NetworkMatchMaking* FindTestRunMatchMaking(Application* application) {
  Game* game = application ? application->GetGame() : nullptr;
  if (!game) return nullptr;
  if (auto* found = dynamic_cast<NetworkMatchMaking*>(game->GetComponent(KCORE::PropertyPath("Network.MatchMaking"))))
    return found;
  auto* made = new NetworkMatchMaking(game, KCORE::PropertyPath("Network"), KCORE::PropertyPath("MatchMaking"));
  application->AdoptComponent(made);
  return made;
}

// Hosts or joins the file's race through a LAN lobby and waits for the
// lobby's race to start, which replaces the file's seed, cars and laps.
bool JoinLobbyRace(TestRunConfig* config, LobbyMatchStart* lobby) {
  LobbyRaceOptions options;
  options.host = config->netHostPort != 0;
  options.players = config->netPlayers;
  options.cars = config->aiPlayers;
  options.laps = config->laps;
  // The test runs' lobbies stay on the machine.
  options.loopbackOnly = true;
  options.voice = config->netVoice;
  if (options.host) {
    options.discoveryPort = static_cast<uint16_t>(config->netHostPort);
  } else if (!ParseNetworkRaceAddress(config->netJoin, &options.searchAddress, &options.discoveryPort)) {
    return false;
  }
  std::string error;
  if (!lobby->Open(options, &error) || !lobby->WaitForDecision(config->netWaitSeconds, &error)) {
    std::fprintf(stderr, "testrun: network race: %s\n", error.c_str());
    return false;
  }
  config->seed = lobby->GetSeed();
  config->aiPlayers = lobby->GetCars();
  config->laps = lobby->GetLaps();
  config->humanSeats = lobby->GetPeerCount();
  config->netLocalPlayer = lobby->GetLocalPlayer();
  return true;
}

// Hosts or joins the file's network race and waits for the host's decision,
// which replaces the file's seed, cars and laps.
bool JoinNetworkRace(TestRunConfig* config, NetworkRaceSession* session) {
  NetworkRaceOptions options;
  options.hostPort = static_cast<uint16_t>(config->netHostPort);
  options.players = config->netPlayers;
  options.seats = config->netSeats;
  options.ownPort = static_cast<uint16_t>(config->netPort);
  options.routes = config->netRoutes;
  options.session = config->netSession;
  options.seed = config->seed;
  options.cars = config->aiPlayers;
  options.laps = config->laps;
  if (!config->netJoin.empty() && !ParseNetworkRaceAddress(config->netJoin, &options.joinAddress, &options.joinPort))
    return false;
  std::string error;
  if (!session->Open(options, &error) || !session->WaitForDecision(config->netWaitSeconds, &error)) {
    std::fprintf(stderr, "testrun: network race: %s\n", error.c_str());
    return false;
  }
  config->seed = session->GetSeed();
  config->aiPlayers = session->GetCars();
  config->laps = session->GetLaps();
  config->humanSeats = session->GetPeerCount();
  config->netLocalPlayer = session->GetLocalPlayer();
  return true;
}

// Mounted before the application starts: the engine audio component loads
// the initial bank while it starts.
constexpr const char* kTestRunArchiveName = "testrun-sample-records";

}  // namespace

namespace {

// "-host <port>" and "-join <a.b.c.d:port>": the file's race meets in a LAN
// lobby, hosted or found there.
bool ApplyLobbyOptions(const KCORE::CommandLine& commandLine, TestRunConfig* config, std::string* error) {
  const bool host = commandLine.HasOption("-host");
  const bool join = commandLine.HasOption("-join");
  if (!host && !join) return true;
  if (host && join) {
    *error = "-host and -join are refused together: a copy hosts or joins";
    return false;
  }
  const char* value = commandLine.GetOptionValue(host ? "-host" : "-join");
  const std::string text = value ? value : "";
  if (host) {
    char* end = nullptr;
    const long port = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || port < 1 || port > 65535) {
      *error = "-host wants a port from 1 to 65535, not \"" + text + "\"";
      return false;
    }
    config->netHostPort = static_cast<int>(port);
    config->netJoin.clear();
  } else {
    uint32_t address = 0;
    uint16_t port = 0;
    if (!ParseNetworkRaceAddress(text, &address, &port)) {
      *error = "-join wants an IPv4 address and a port (a.b.c.d:port), not \"" + text + "\"";
      return false;
    }
    config->netJoin = text;
    config->netHostPort = 0;
  }
  config->netLobby = true;
  if (config->aiPlayers < config->netPlayers) config->aiPlayers = config->netPlayers;
  return true;
}

}  // namespace

bool IsTestRunCommand(const KCORE::CommandLine& commandLine) { return commandLine.HasOption("-testrun"); }

namespace {
int RunTestRunFlow(TestRunConfig config, const KCORE::CommandLine& commandLine, void* instance);
}  // namespace

int RunTestRunCommand(const KCORE::CommandLine& commandLine, void* instance) {
  const char* file = commandLine.GetOptionValue("-testrun");
  TestRunConfig config;
  std::string error;
  if (!file) {
    std::fprintf(stderr, "testrun: -testrun wants the path of a test-run file\n");
    return 2;
  }
  if (!LoadTestRunConfig(file, &config, &error)) {
    std::fprintf(stderr, "testrun: %s\n", error.c_str());
    return 2;
  }
  if (!CheckDatabaseOption(commandLine, &error)) {
    std::fprintf(stderr, "testrun: %s\n", error.c_str());
    return 2;
  }
  if (!ApplyLobbyOptions(commandLine, &config, &error)) {
    std::fprintf(stderr, "testrun: %s\n", error.c_str());
    return 2;
  }
  // The event is looked up as the start-up will load it, so that a file
  // naming none is refused before anything starts.
  KCORE::StartupSettings settings;
  ApplicationOptions options;
  InitStartupSettings(options, settings, commandLine);
  if (CheckTestRunEvent(config.event, settings.databaseFolder.c_str(), settings.databaseList.c_str(),
                        settings.databaseFile.c_str(), &error) == TestRunEventCheck::Missing) {
    std::fprintf(stderr, "testrun: %s\n", error.c_str());
    return 2;
  }
  if (!config.weather.empty() &&
      CheckTestRunWeather(config.weather, settings.databaseFolder.c_str(), settings.databaseList.c_str(),
                          settings.databaseFile.c_str(), &error) == TestRunEventCheck::Missing) {
    std::fprintf(stderr, "testrun: %s\n", error.c_str());
    return 2;
  }
  return RunTestRunFlow(config, commandLine, instance);
}

bool IsEditorCommand(const KCORE::CommandLine& commandLine) { return commandLine.HasOption("-editor"); }

int RunEditorCommand(const KCORE::CommandLine& commandLine, void* instance) {
  std::string error;
  if (!CheckDatabaseOption(commandLine, &error)) {
    std::fprintf(stderr, "editor: %s\n", error.c_str());
    return 2;
  }
  TestRunConfig config;
  config.editing = 3;
  config.runMode = 0;
  config.fastTime = false;
  const char* level = commandLine.GetOptionValue("-editor");
  if (level && level[0] != '-') {
    if (!TestRunIsPlainName(level)) {
      std::fprintf(stderr, "editor: \"%s\" is no level name (letters, digits, '_' and '-')\n", level);
      return 2;
    }
    std::error_code ignored;
    if (!std::filesystem::is_directory(std::string("data/levels/") + level, ignored)) {
      std::fprintf(stderr, "editor: there is no level data/levels/%s/\n", level);
      return 2;
    }
    config.level = level;
  }
  return RunTestRunFlow(config, commandLine, instance);
}

namespace {
int RunTestRunFlow(TestRunConfig config, const KCORE::CommandLine& commandLine, void* instance) {
  // The editor has one car, the player's.
  if (config.editing != 0) config.aiPlayers = 1;
  // The machines of a network race meet at the wall clock's pace, or at
  // the lockstep's: a tick a frame, so that no frame closes past the
  // agreed ones.
  if (config.IsNetworkRace()) {
    config.fastTime = config.netFastTime;
    config.ticksPerFrame = 1;
  }
  std::unique_ptr<NetworkRaceSession> session;
  std::unique_ptr<NetworkRaceSessionLink> sessionLink;
  std::unique_ptr<LobbyMatchStart> lobby;
  KCORE::StartupSettings settings;
  ApplicationOptions options;
  options.instance = static_cast<PLATFORM::HINSTANCE>(instance);
  InitStartupSettings(options, settings, commandLine);
  if (!options.commandLineNotes.empty()) std::fputs(options.commandLineNotes.c_str(), stderr);
  options.firstState = "TestRun";
  options.launcherMode = LauncherNoConfig;
  // The sound engine runs as in a game, its mix made and dropped: a test race
  // sounds nowhere and needs no device.
  // A player's editor sounds on the device.
  KENGINE::Audio::SetSoundStart(config.editing != 3                ? KENGINE::SoundStart::Discard
                                : commandLine.HasOption("-nosound") ? KENGINE::SoundStart::Off
                                                                    : KENGINE::SoundStart::Device);
  // Rendering off leaves out the visualiser, the only thing that draws a scene.
  settings.skipRenderPasses = config.runMode != 0;

  // Read once the user folder is known, before the race is set up.
  KENGINE::RaceJournal replay;
  bool journalRefused = false;

  Application* application = Application::Acquire(&options, &settings);
  application->SetDebugEcho(true);
  PLATFORM::InstallQuitSignals();

  int exitCode = 0;
  const auto start = std::chrono::steady_clock::now();
  double wallSeconds = 0.0;
  bool timedOut = false;
  bool started = false;
  // Mounted until the application is gone: its shutdown may still read.
  std::vector<uint8_t> recordsImage;
  bool recordsMounted = false;
  {
    RunTimer fastTimer(config.fastTime ? kTestRunTickUs * static_cast<uint32_t>(config.ticksPerFrame) : 0u,
                           kTestRunStartDelayMs);
    TestRunDirector director(config, application);
    RacePaceTimer pace(
        &fastTimer,
        [application]() -> uint64_t {
          const KENGINE::GameEngine* engine = application->GetGameEngine();
          return engine ? engine->GetRealTimeUs() : 0u;
        },
        Application::kTickMs * 1000u);
    std::unique_ptr<EditingRunDirector> editing =
        config.editing != 0 ? std::make_unique<EditingRunDirector>(config, application) : nullptr;
    application->SetTickObserver([&director](const KENGINE::FrameRecord& tick) { director.OnTick(tick); });
    application->SetServerTickObserver(
        [&director](const KENGINE::FrameRecord& tick) { director.OnServerTick(tick); });
    KCORE::ApplicationTimer* ownTimer = nullptr;
    std::string why;
    recordsMounted = MountBuildRecords(settings.databaseFile.c_str(), kTestRunArchiveName, 0, &recordsImage, &why);
    if (!recordsMounted) std::fprintf(stderr, "testrun: %s; the level's records are read from data/\n", why.c_str());
    const bool initialised = application->InitApplication();
    if (initialised && !config.replayJournal.empty() && !LoadReplayJournal(config, &replay, &why)) {
      std::fprintf(stderr, "testrun: %s\n", why.c_str());
      journalRefused = true;
    } else if (initialised && replay.IsNetwork() && config.IsNetworkRace()) {
      std::fprintf(stderr, "testrun: a network race's journal is replayed with no network; the file names one\n");
      journalRefused = true;
    } else if (!initialised) {
      if (!application->IsStartupStopped()) exitCode = 1;
    } else if (config.IsNetworkRace() && config.netLobby &&
               !JoinLobbyRace(&config, (lobby = std::make_unique<LobbyMatchStart>(
                                            FindTestRunMatchMaking(application))).get())) {
      exitCode = 1;
    } else if (config.IsNetworkRace() && !config.netLobby &&
               !JoinNetworkRace(&config, (session = std::make_unique<NetworkRaceSession>()).get())) {
      // The session's packets come from the arenas the start-up made: it
      // opens only once they exist.
      exitCode = 1;
    } else {
      if (session) sessionLink = std::make_unique<NetworkRaceSessionLink>(session.get());
      NetworkRaceLink* netRace = lobby ? static_cast<NetworkRaceLink*>(lobby.get()) : sessionLink.get();
      started = true;
      // A network race's journal keeps the application's pace; its replay
      // hands it out again.
      if (replay.IsNetwork()) {
        pace.Replay(replay, application->GetLocalLockStepLink());
      } else if (config.IsNetworkRace() && !config.journalFile.empty()) {
        pace.Record(application->GetLocalLockStepLink());
      }
      if (KENGINE::LocalLockStepLink* link = application->GetLocalLockStepLink()) {
        link->SetRecording(!config.journalFile.empty() || !config.replayJournal.empty());
        if (!config.replayJournal.empty()) link->SetReplayFrames(replay.frames);
        if (replay.IsNetwork()) {
          config.humanSeats = static_cast<int>(replay.players);
          ReplayNetworkRace(replay, link);
        }
      }
      application->SetServerTickDelayUs(static_cast<uint32_t>(config.serverTickDelayUs));
      // The server's ticks of a frame must not depend on the machine's pace:
      // the client's flow reads the server (its readiness, the race's start),
      // so a server cut short by the wall clock shifts the race by frames.
      KENGINE::GameEngine* engine = application->GetGameEngine();
      if (engine && fastTimer.IsFixedStep()) engine->SetServerTimeSource(&fastTimer);
      std::unique_ptr<NetworkRaceDriver> netDriver;
      if (netRace) {
        netDriver = std::make_unique<NetworkRaceDriver>(application->GetLocalLockStepLink(), netRace, &fastTimer);
        if (!netDriver->Start()) {
          std::fprintf(stderr, "testrun: network race: the lockstep match did not start\n");
          netDriver.reset();
          exitCode = 1;
          application->RequestQuit();
        }
        if (netDriver && config.netFastTime && fastTimer.IsFixedStep()) fastTimer.PaceByLockStep(application->GetLocalLockStepLink());
      }
      ownTimer = application->GetTimer();
      application->AttachTimer(&pace);
      for (;;) {
        while (application->Update()) {
          pace.AfterFrame();
          if (netDriver) netDriver->Update(config.netTrace);
          director.AfterFrame();
          if (editing) editing->AfterFrame();
          // "-quit_after" ends a player's editor as it ends the game.
          if (config.editing == 3) application->CheckQuitTime();
          wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
          if (config.editing != 3 && wallSeconds > config.wallLimitSeconds) {
            std::fprintf(stderr, "testrun: the race did not finish within %g s\n", config.wallLimitSeconds);
            timedOut = true;
            director.TakeResultsOnStop(TestRunResults::Stop::WallLimit);
            application->RequestQuit();
          }
        }
        if (!application->IsStillSaving()) break;
      }
      if (ownTimer) application->AttachTimer(ownTimer);
      if (engine) engine->SetServerTimeSource(nullptr);
      if (netDriver && fastTimer.IsPacedByLockStep()) {
        std::printf("testrun: network race: %llu frames waited for the other machines' inputs\n",
                    static_cast<unsigned long long>(fastTimer.GetWaitedFrames()));
      }
      if (netDriver) {
        // With a hash log, the frames every machine's server was handed: a
        // line per lockstep frame with its inputs' hash (the protocol checks
        // the pattern of inputs taken itself and reports a difference).
        if (!config.hashLogFile.empty()) {
          const std::string lines = netDriver->FrameLog();
          std::string why;
          const std::string name = config.hashLogFile + ".frames";
          if (!KCORE::SaveWholeFile(name.c_str(), KCORE::FileFlags::UserFolder, lines.data(), lines.size(), &why)) {
            std::fprintf(stderr, "testrun: the frame log was not written: %s\n", why.c_str());
            exitCode = 1;
          }
        }
        netDriver->End();
      }
    }
    wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (started && editing) {
      // The editing and list runs write the editor's objects; a player's
      // editor writes nothing.
      if (config.editing != 3) {
        std::string why;
        if (timedOut || !editing->IsDone() || editing->HasFailed()) {
          exitCode = 1;
        } else if (!editing->WriteList(&why)) {
          std::fprintf(stderr, "testrun: the list was not written: %s\n", why.c_str());
          exitCode = 1;
        } else {
          std::printf("testrun: editor objects listed in %s\n", config.resultsFile.c_str());
        }
      }
    } else if (started) {
      director.ReportSoundBanks();
      const std::vector<TestRunResults> races = director.FinishRaces(wallSeconds);
      for (std::size_t race = 0; race < races.size(); ++race) {
        const TestRunResults& results = races[race];
        const std::string fileName = TestRunResultsFileName(config.resultsFile, race);
        std::string why;
        if (!SaveTestRunResults(results, fileName.c_str(), &why)) {
          std::fprintf(stderr, "testrun: the results were not written: %s\n", why.c_str());
          exitCode = 1;
          continue;
        }
        if (!config.hashLogFile.empty()) {
          const std::string logName = TestRunResultsFileName(config.hashLogFile, race);
          if (!KCORE::SaveWholeFile(logName.c_str(), KCORE::FileFlags::UserFolder, results.hashLog.data(),
                                    results.hashLog.size(), &why)) {
            std::fprintf(stderr, "testrun: the hash log was not written: %s\n", why.c_str());
            exitCode = 1;
          }
        }
        if (!config.journalFile.empty()) {
          const std::string journalName = TestRunResultsFileName(config.journalFile, race);
          if (!SaveRaceJournal(config, results, pace, journalName, &why)) {
            std::fprintf(stderr, "testrun: the race journal was not written: %s\n", why.c_str());
            exitCode = 1;
          } else {
            std::printf("testrun: race journal of %zu frames and %zu ticks written to %s\n",
                        results.journalFrames.size(), results.tickHashes.size(),
                        TestRunUserPath(journalName).c_str());
          }
        }
        if (!config.replayJournal.empty() && race == 0) {
          std::string report;
          const bool same = CheckReplay(replay, results, &report);
          std::printf("testrun: replay of %s: %s\n", config.replayJournal.c_str(), report.c_str());
          if (!same) exitCode = 1;
        }
        std::printf("%s\n", TestRunSummary(results, TestRunUserPath(fileName)).c_str());
        if (TestRunExitCode(results) != 0) exitCode = 1;
      }
      if (static_cast<int>(races.size()) < config.races) exitCode = 1;
      if (director.ReachedTickLimit()) {
        if (timedOut || director.HasFailed()) exitCode = 1;
      } else if (timedOut || director.HasFailed() || !director.HasResults() || !director.IsDone()) {
        // The race closed and its results were taken: a car out of the race
        // (no respawns left) is a result, which the results file states.
        exitCode = 1;
      }
    }
    if (director.HasRefused() || journalRefused) exitCode = 2;
  }
  application->SetTickObserver(nullptr);
  application->SetServerTickObserver(nullptr);
  if (lobby) lobby->Close();
  lobby.reset();
  if (session) session->Close();
  application->Shutdown();
  PLATFORM::RestoreQuitSignals();
  Application::Release();
  if (recordsMounted) KCORE::UnmountArchive(kTestRunArchiveName);
  return exitCode;
}
}  // namespace
