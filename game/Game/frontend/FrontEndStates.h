#pragma once
// The front-end states: the title screen, the main menu container, event
// selection, the intro video, the profile screen, the garage, the server
// browser, the lobby and the track editor's title menu. Each turns the
// master menu's pending command into a transition, a menu change or an
// action once a frame; the flow file decides where each transition leads.

#include <memory>
#include <vector>

#include "flow/GameStateBase.h"
#include "frontend/FlowSupport.h"

namespace KGAME {
class MasterMenu;
}  // namespace KGAME
using KGAME::MasterMenu;

namespace KENGINE {
class GameComponent;
}
class NetworkMatchMaking;
class EventSettings;
namespace MATCHMAKING {
struct LobbyRaceStart;
}
namespace LOBBY {
class LobbyParameters;
}

// The front-end master menu's sub-menus.
enum FrontEndMenu : int {
  kMenuTitleScreen = 0,
  kMenuProfile = 1,
  kMenuGarage = 2,
  kMenuInventory = 3,
  kMenuStore = 4,
  kMenuEventSelection = 5,
  kMenuEventResults = 6,
  kMenuTechTree = 7,
  kMenuServerBrowser = 8,
  kMenuLobbySettings = 9,
  kMenuLobby = 10,
  kMenuAdvancedEditorTitle = 11,
  kMenuAdvancedEditorLoad = 12,
  kMenuMainMenu = 13,
  kMenuControllerSettings = 14,
};

// Key codes the front end tests (virtual-key numbers).
constexpr uint32_t kKeyEscape = 27;
constexpr uint32_t kKeyF5 = 116;

class TitleScreenState : public GameStateBase {
 public:
  static constexpr const char* kClassName = "TitleScreenState";
  const char* GetTypeName() const override { return kClassName; }
  void OnEnter(const KENGINE::FrameRecord& frame) override;
  void Update(const KENGINE::FrameRecord& frame) override;
  bool HandleInput(const KENGINE::FrameRecord& frame, const KCORE::InputEvent& event) override;
  // Runs each time the database holding the demo event loads.
  void SetupDemoEvent();
  int GetDemoSetupCount() const { return demoSetups_; }

 private:
  FLOWSTATE::DatabaseWatch launcher_;
  MasterMenu* menu_ = nullptr;
  int demoSetups_ = 0;
};

// A parent state in the flow: nothing of its own. Its list of held objects
// and its component stay empty; they are let go on deactivation.
class MainMenuState : public GameStateBase {
 public:
  ~MainMenuState() override;
  static constexpr const char* kClassName = "MainMenuState";
  const char* GetTypeName() const override { return kClassName; }
  void OnEnter(const KENGINE::FrameRecord&) override {}
  void OnDeactivate(const KENGINE::FrameRecord& frame) override;

 private:
  void ReleaseHeld();
  std::vector<KENGINE::GameComponent*> heldObjects_;
  KENGINE::GameComponent* heldComponent_ = nullptr;
};

class EventState : public GameStateBase {
 public:
  static constexpr const char* kClassName = "EventState";
  const char* GetTypeName() const override { return kClassName; }
  void OnEnter(const KENGINE::FrameRecord& frame) override;
  void Update(const KENGINE::FrameRecord& frame) override;

 private:
  KCORE::PropertyPath eventPath_;
  FLOWSTATE::DatabaseWatch database_;
};

class IntroVideoState : public GameStateBase {
 public:
  static constexpr const char* kClassName = "IntroVideoState";
  const char* GetTypeName() const override { return kClassName; }
  void OnEnter(const KENGINE::FrameRecord& frame) override;
  // The quick-race AI count the launcher sets; -1 until it does.
  static int& QuickRaceAICount();
};

class ProfileState : public GameStateBase {
 public:
  static constexpr const char* kClassName = "ProfileState";
  const char* GetTypeName() const override { return kClassName; }
  void OnEnter(const KENGINE::FrameRecord& frame) override;
  void Update(const KENGINE::FrameRecord& frame) override;
  bool HandleInput(const KENGINE::FrameRecord& frame, const KCORE::InputEvent& event) override;

 private:
  KENGINE::GameComponent* cameraController_ = nullptr;
  MasterMenu* menu_ = nullptr;
};

class GarageState : public GameStateBase {
 public:
  static constexpr const char* kClassName = "GarageState";
  const char* GetTypeName() const override { return kClassName; }
  void OnEnter(const KENGINE::FrameRecord& frame) override;
  void Update(const KENGINE::FrameRecord& frame) override;
  void OnExit(const KENGINE::FrameRecord& frame) override;
  bool HandleInput(const KENGINE::FrameRecord& frame, const KCORE::InputEvent& event) override;
  int GetWebPageOpenCount() const { return webPageOpens_; }
  // The event selection screen's choice of a career event: "StartEvent:"
  // and the event's index among the career's events.
  static constexpr const char* kStartEventWord = "StartEvent:";

 private:
  void Save();
  void StartRace();
  // The career's event the word names, made the race's and the career's
  // started one; false (nothing changed) for any other word or an index the
  // career has no event for.
  bool StartCareerEvent(const KCORE::String& command);
  KENGINE::GameComponent* cameraController_ = nullptr;
  MasterMenu* menu_ = nullptr;
  int webPageOpens_ = 0;
};

// Where the multiplayer menu goes on its own: the command line's "-host"
// (create a lobby answering discovery on the port) or "-join" (search the
// address and port, join the first lobby found). Set once at start-up.
struct MultiplayerStartRequest {
  bool host = false;
  bool join = false;
  uint32_t searchAddress = 0;
  uint16_t port = 0;
  static MultiplayerStartRequest& Get();
};

// The server browser: it goes online and searches as it opens; "Search"
// searches again, "Join:<n>" joins the n-th lobby found, "Lobby" creates a
// lobby; in a lobby the lobby's screen follows.
class MultiplayerState : public GameStateBase {
 public:
  static constexpr const char* kClassName = "MultiplayerState";
  const char* GetTypeName() const override { return kClassName; }
  void OnEnter(const KENGINE::FrameRecord& frame) override;
  void Update(const KENGINE::FrameRecord& frame) override;
  bool HandleInput(const KENGINE::FrameRecord& frame, const KCORE::InputEvent& event) override;

 private:
  void Search();
  void CreateLobby();
  std::unique_ptr<LOBBY::LobbyParameters> LobbyParametersOfProfile() const;
  KENGINE::GameComponent* cameraController_ = nullptr;
  MasterMenu* menu_ = nullptr;
  NetworkMatchMaking* matchMaking_ = nullptr;
};

// What runs a lobby's race over the lockstep link, from its start to the
// return to the menus. The application sets one for as long as its frames
// run; without one a lobby's race starts as it is.
class LobbyRaceRunner {
 public:
  virtual ~LobbyRaceRunner() = default;
  // The lobby's race has started on this machine. False: it cannot run here
  // (no lockstep match), and nothing was started.
  virtual bool StartLobbyRace(NetworkMatchMaking* matchMaking, const MATCHMAKING::LobbyRaceStart& race) = 0;
  // The race is over for this machine (again is harmless).
  virtual void EndLobbyRace() = 0;
  static LobbyRaceRunner*& Current();
};

// The AI drivers of a lobby's race, after the players' cars: the same on
// every machine, since the lobby's start does not carry a count.
constexpr int kLobbyRaceAICars = 4;

// The cars, by the same reasoning: the players' cars are one type, the AI
// drivers' take the line-up in turn.
constexpr const char* kLobbyRacePlayerCar = "Data.Cars.Coupe";
constexpr const char* kLobbyRaceAICarLineUp[] = {"Data.Cars.Wagon", "Data.Cars.Coupe"};
// The AI drivers' skins go round the cars' five.
constexpr int kLobbyRaceAISkins = 5;

// The race the lobby's game starts, as the race's settings: this machine's
// player a human, the other players remote, then the AI drivers, each with
// its car type and skin; the lobby's track, laps and mode.
void ApplyLobbyRace(const MATCHMAKING::LobbyRaceStart& race, EventSettings& settings);

// The lobby: "Start" (the host) ends the lobby's wait, "Exit" leaves it;
// the lobby's race starts the race on every machine ("StartRace").
class LobbyState : public GameStateBase {
 public:
  static constexpr uint32_t kRefreshMs = 800;
  // The controllers' input that pauses the lobby's countdowns (the host's).
  static constexpr uint32_t kLobbyPauseControl = 5;
  static constexpr const char* kClassName = "LobbyState";
  const char* GetTypeName() const override { return kClassName; }
  void OnEnter(const KENGINE::FrameRecord& frame) override;
  void Update(const KENGINE::FrameRecord& frame) override;
  void OnExit(const KENGINE::FrameRecord& frame) override;
  bool HandleInput(const KENGINE::FrameRecord& frame, const KCORE::InputEvent& event) override;

 private:
  void StartRace(const MATCHMAKING::LobbyRaceStart& race);
  KENGINE::GameComponent* cameraController_ = nullptr;
  MasterMenu* menu_ = nullptr;
  NetworkMatchMaking* matchMaking_ = nullptr;
  uint32_t elapsedMs_ = 0;
  bool raceStarting_ = false;
};

class AdvancedEditorTitleMenuState : public GameStateBase {
 public:
  static constexpr const char* kClassName = "AdvancedEditorTitleMenuState";
  const char* GetTypeName() const override { return kClassName; }
  void OnEnter(const KENGINE::FrameRecord& frame) override;
  void Update(const KENGINE::FrameRecord& frame) override;
  void OnExit(const KENGINE::FrameRecord& frame) override;
  bool HandleInput(const KENGINE::FrameRecord& frame, const KCORE::InputEvent& event) override;
  bool IsEventReady() const { return eventReady_; }

 private:
  MasterMenu* menu_ = nullptr;
  FLOWSTATE::DatabaseWatch launcher_;
  bool eventReady_ = false;
};
