#include "frontend/FrontEndStates.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "EventSettings.h"
#include "Game.h"
#include "flow/MenuStandIns.h"
#include "global/NetworkStandIns.h"
#include "global/ProfileManagerComponent.h"
#include "knet/gamesession/GameSession.h"
#include "knet/lobby/LobbySessionList.h"
#include "kcore/input/InputHandler.h"
#include "kcore/statemachine/StateMachine.h"
#include "kengine/component/GameComponent.h"
#include "kgame/career/Career.h"
#include "kgame/career/GarageStatistics.h"
#include "kgame/settings/ProfileDataUpdate.h"

namespace {

bool FrontEndIsKeyPress(const KCORE::InputEvent& event, uint32_t key) {
  return event.type == KCORE::InputEvent::ControlDown && (event.code & 0xFFu) == key;
}

// The demo event as the three menus that start from it load it; false when
// its table holds no event.
bool FrontEndLoadDemoEvent(KGAME::RaceEvent& event) {
  return FLOWSTATE::ReadRaceEvent(KCORE::PropertyPath(FLOWSTATE::kDemoEventPath), event);
}

void FrontEndOffer(KENGINE::GameComponent* component, const KENGINE::FrameRecord& frame,
                   const KCORE::InputEvent& event, bool& consumed) {
  if (!consumed && component) consumed = component->HandleInput(frame, event);
}

}  // namespace

// ---------------------------------------------------------------------------

void TitleScreenState::OnEnter(const KENGINE::FrameRecord& frame) {
  GameStateBase::OnEnter(frame);
  if (LobbyRaceRunner* runner = LobbyRaceRunner::Current()) runner->EndLobbyRace();
  launcher_.Watch(KCORE::PropertyPath(FLOWSTATE::kDemoEventPath), [this] { SetupDemoEvent(); });
  menu_ = FLOWSTATE::FindMasterMenu(*this);
  if (menu_) menu_->PushComponent(kMenuTitleScreen);
}

void TitleScreenState::SetupDemoEvent() {
  ++demoSetups_;
  KGAME::RaceEvent event;
  if (!FrontEndLoadDemoEvent(event)) return;
  FLOWSTATE::PickRandomWeather(event);
  FLOWSTATE::ApplyRaceEvent(*this, event);
}

bool TitleScreenState::HandleInput(const KENGINE::FrameRecord& frame, const KCORE::InputEvent& event) {
  if (menu_) menu_->HandleInput(frame, event);
  return false;
}

void TitleScreenState::Update(const KENGINE::FrameRecord&) {
  const KCORE::String command = FLOWSTATE::TakeCommand(menu_);
  if (command == "Derby") {
    // The demo derby comes back to the title screen, not to a menu it never
    // passed through.
    FLOWSTATE::SetStaticChoiceTarget(*this, "Main Menu.RaceReturn", "ReturnToTitle");
    FireTransition("DemoSkipToRace");
  } else if (command == "Racing") {
    // Accepted; racing is not offered from the title screen.
  } else if (command == "Multiplayer") {
    FireTransition("DemoMultiplayer");
  } else if (command == "Quit") {
    FLOWSTATE::RequestApplicationQuit();
  }
}

// ---------------------------------------------------------------------------

MainMenuState::~MainMenuState() { ReleaseHeld(); }

void MainMenuState::OnDeactivate(const KENGINE::FrameRecord&) { ReleaseHeld(); }

void MainMenuState::ReleaseHeld() {
  for (KENGINE::GameComponent* object : heldObjects_) {
    if (object) object->Release();
  }
  heldObjects_.clear();
  if (heldComponent_) heldComponent_->Release();
  heldComponent_ = nullptr;
}

// ---------------------------------------------------------------------------

void EventState::OnEnter(const KENGINE::FrameRecord& frame) {
  GameStateBase::OnEnter(frame);
  eventPath_ = KCORE::PropertyPath(GetAttribute("Event Path").c_str());
  database_.Hold(eventPath_);
}

void EventState::Update(const KENGINE::FrameRecord&) {
  if (!database_.IsHeld() || !database_.IsLoaded()) return;
  KGAME::RaceEvent event;
  if (FLOWSTATE::ReadRaceEvent(eventPath_, event)) FLOWSTATE::ApplyRaceEvent(*this, event);
  EventSettings* settings = FLOWSTATE::GetEventSettings(*this);
  if (settings) settings->secondCityFlag = false;
  database_.Release();
  FireTransition("Continue");
}

// ---------------------------------------------------------------------------

int& IntroVideoState::QuickRaceAICount() {
  static int count = -1;
  return count;
}

void IntroVideoState::OnEnter(const KENGINE::FrameRecord&) {
  KGAME::RaceEvent event;
  if (FrontEndLoadDemoEvent(event)) {
    if (QuickRaceAICount() >= 0) event.aiPlayers = QuickRaceAICount();
    FLOWSTATE::ApplyRaceEvent(*this, event);
  }
  EventSettings* settings = FLOWSTATE::GetEventSettings(*this);
  if (settings) settings->secondCityFlag = false;
  // Selecting a profile completes at once while no profile system runs
  // (none is signed in, none can be). The race starts either way: with a
  // profile already signed in nothing else would ever leave this state.
  // The saved options are pushed first, so the race starts with them.
  if (Game* game = GetGame()) {
    if (auto* options = dynamic_cast<KGAME::ProfileDataUpdate*>(
            game->GetComponent(KCORE::PropertyPath("Engine.ProfileDataUpdate"))))
      options->Request(nullptr);
  }
  FireTransition("StartRace");
}

// ---------------------------------------------------------------------------

void ProfileState::OnEnter(const KENGINE::FrameRecord& frame) {
  GameStateBase::OnEnter(frame);
  cameraController_ = FindClientComponent("GarageCameraController");
  menu_ = FLOWSTATE::FindMasterMenu(*this);
  if (menu_) {
    menu_->PopAllComponents();
    menu_->PushComponent(kMenuProfile);
  }
}

bool ProfileState::HandleInput(const KENGINE::FrameRecord& frame, const KCORE::InputEvent& event) {
  bool consumed = false;
  FrontEndOffer(cameraController_, frame, event, consumed);
  FrontEndOffer(menu_, frame, event, consumed);
  return consumed;
}

void ProfileState::Update(const KENGINE::FrameRecord&) {
  if (FLOWSTATE::TakeCommand(menu_) == "Continue") FireTransition("Garage");
}

// ---------------------------------------------------------------------------

void GarageState::Save() { RunTaskStep("Save", [](bool) {}); }

void GarageState::StartRace() {
  if (menu_) menu_->PopAllComponents();
  FLOWSTATE::SetStaticChoiceTarget(*this, "Main Menu.RaceReturn", "ReturnToGarage");
  FireTransition("StartRace");
  Save();
}

bool GarageState::StartCareerEvent(const KCORE::String& command) {
  const std::string word(command.c_str());
  const std::size_t prefix = std::char_traits<char>::length(kStartEventWord);
  if (word.size() <= prefix || word.size() > prefix + 3 || word.compare(0, prefix, kStartEventWord) != 0) return false;
  int index = 0;
  for (std::size_t i = prefix; i < word.size(); ++i) {
    if (word[i] < '0' || word[i] > '9') return false;
    index = index * 10 + (word[i] - '0');
  }
  auto* career = FindClientComponent<KGAME::Career>("Game.Career");
  if (!career || !career->StartEvent(index)) return false;
  FLOWSTATE::ApplyRaceEvent(*this, career->GetEvents()[static_cast<std::size_t>(index)]);
  return true;
}

void GarageState::OnEnter(const KENGINE::FrameRecord& frame) {
  GameStateBase::OnEnter(frame);
  // Back from a race: its completed challenges pay out, once; its results
  // are shown and the career, with what the race earned, is saved.
  bool results = false;
  if (auto* career = FindClientComponent<KGAME::Career>("Game.Career"))
    results = KGAME::Garage::PayRaceRewards(*career);
  cameraController_ = FindClientComponent("GarageCameraController");
  menu_ = FLOWSTATE::FindMasterMenu(*this);
  if (menu_) {
    menu_->PopAllComponents();
    menu_->PushComponent(kMenuGarage);
    if (results) menu_->PushComponent(kMenuEventResults);
    menu_->RefreshComponent(kMenuGarage);
  }
  if (results) Save();
}

bool GarageState::HandleInput(const KENGINE::FrameRecord& frame, const KCORE::InputEvent& event) {
  bool consumed = false;
  FrontEndOffer(cameraController_, frame, event, consumed);
  FrontEndOffer(menu_, frame, event, consumed);
  if (FrontEndIsKeyPress(event, kKeyEscape)) {
    if (menu_) menu_->SetSelection("Back");
  } else if (FrontEndIsKeyPress(event, kKeyF5)) {
    Save();
  }
  return consumed;
}

void GarageState::Update(const KENGINE::FrameRecord&) {
  const KCORE::String command = FLOWSTATE::TakeCommand(menu_);
  if (command.IsEmpty()) return;
  struct Screen {
    const char* command;
    int index;
  };
  static const Screen kGarageScreens[] = {
      {"Inventory", kMenuInventory},       {"Store", kMenuStore},
      {"MainMenu", kMenuMainMenu},         {"CrewTree", kMenuTechTree},
      {"EventSelection", kMenuEventSelection}, {"ControllerSettings", kMenuControllerSettings},
  };
  if (command == "StartRace" || StartCareerEvent(command)) {
    StartRace();
    return;
  }
  if (command == "Multiplayer") {
    FireTransition("Multiplayer");
    return;
  }
  if (command == "Back") {
    if (menu_) menu_->PopComponent();
    return;
  }
  for (const Screen& screen : kGarageScreens) {
    if (command == screen.command) {
      if (menu_) menu_->PushComponent(screen.index);
      return;
    }
  }
  if (command == "Vorlund") {
    if (FLOWSTATE::OpenWebPage()) ++webPageOpens_;
  } else if (command == "Quit") {
    FLOWSTATE::RequestApplicationQuit();
  } else if (command == "Profile") {
    FireTransition("Profile");
  }
}

void GarageState::OnExit(const KENGINE::FrameRecord&) {
  // The renderer's depth of field belongs to the garage view; no renderer
  // keeps one yet.
}

// ---------------------------------------------------------------------------

void MultiplayerState::OnEnter(const KENGINE::FrameRecord& frame) {
  GameStateBase::OnEnter(frame);
  // Back from a lobby's race: its match ends here.
  if (LobbyRaceRunner* runner = LobbyRaceRunner::Current()) runner->EndLobbyRace();
  // Back from a lobby: no session's chat stays attached.
  if (MenuOverlay2* overlay = FLOWSTATE::FindOverlay(*this)) overlay->DetachChat();
  cameraController_ = FindClientComponent("GarageCameraController");
  menu_ = FLOWSTATE::FindMasterMenu(*this);
  if (menu_) {
    menu_->PopAllComponents();
    menu_->PushComponent(kMenuServerBrowser);
  }
  // The server browser searches as it opens; a lobby left on the way back
  // is left here.
  matchMaking_ = FindClientComponent<NetworkMatchMaking>("Network.MatchMaking");
  if (!matchMaking_) return;
  if (matchMaking_->IsInLobby()) matchMaking_->DisconnectLobby();
  if (matchMaking_->GetState() == MATCHMAKING::State::DisconnectingLobby) matchMaking_->ResetOnline();
  const MultiplayerStartRequest& request = MultiplayerStartRequest::Get();
  if (!matchMaking_->IsOnline()) {
    NetworkMatchMaking::LanSettings lan = matchMaking_->GetLanSettings();
    if (request.host) lan.discoveryPort = request.port;
    matchMaking_->SetLanSettings(lan);
    matchMaking_->StartOnline();
  }
  if (request.host) {
    CreateLobby();
  } else {
    Search();
  }
}

void MultiplayerState::Search() {
  if (!matchMaking_) return;
  const MultiplayerStartRequest& request = MultiplayerStartRequest::Get();
  NetworkMatchMaking::LanSettings lan = matchMaking_->GetLanSettings();
  lan.searchAddress = request.searchAddress;
  lan.searchPort = request.port;
  matchMaking_->SetLanSettings(lan);
  if (matchMaking_->GetState() == MATCHMAKING::State::OnlineStarted ||
      matchMaking_->GetState() == MATCHMAKING::State::LobbySearchingFinished)
    matchMaking_->SearchLobbies(LobbyParametersOfProfile());
}

std::unique_ptr<LOBBY::LobbyParameters> MultiplayerState::LobbyParametersOfProfile() const {
  // The session names this machine's player after the active profile.
  auto parameters = std::make_unique<LOBBY::LobbyParameters>();
  if (const ProfileManagerComponent* profile = GetProfileManager()) parameters->ProfileName = profile->GetProfileName().c_str();
  return parameters;
}

void MultiplayerState::CreateLobby() {
  if (!matchMaking_) return;
  std::unique_ptr<LOBBY::LobbyParameters> parameters = LobbyParametersOfProfile();
  parameters->Name = "LAN race";
  parameters->MaxPublicSlots = 8;
  parameters->GameMode = LOBBY::kGameModeRace;
  if (const EventSettings* settings = FLOWSTATE::GetEventSettings(*this)) {
    parameters->Laps = static_cast<uint8_t>(std::clamp(settings->GetLaps(), 1, 50));
    parameters->TrackPath = settings->GetTrackDatabasePath().ToString().c_str();
  }
  matchMaking_->CreateLobby(std::move(parameters));
}

bool MultiplayerState::HandleInput(const KENGINE::FrameRecord& frame, const KCORE::InputEvent& event) {
  bool consumed = false;
  FrontEndOffer(cameraController_, frame, event, consumed);
  FrontEndOffer(menu_, frame, event, consumed);
  if (FrontEndIsKeyPress(event, kKeyEscape) && menu_) menu_->SetSelection("Exit");
  return consumed;
}

void MultiplayerState::Update(const KENGINE::FrameRecord&) {
  // In a lobby (created or joined): the lobby's screen.
  if (matchMaking_ && matchMaking_->IsInLobby()) {
    FLOWSTATE::SetPresence(*this, 13);
    FireTransition("Lobby");
    return;
  }
  // The first lobby found when the command line named where to look.
  if (matchMaking_ && MultiplayerStartRequest::Get().join &&
      matchMaking_->GetState() == MATCHMAKING::State::LobbySearchingFinished) {
    const LOBBY::LobbySessionList* list = matchMaking_->GetSearchResults();
    if (list && list->GetCount() > 0) {
      matchMaking_->JoinLobby(0);
    } else {
      Search();
    }
  }
  const KCORE::String command = FLOWSTATE::TakeCommand(menu_);
  const std::string word(command.c_str());
  if (command == "Lobby") {
    CreateLobby();
  } else if (command == "Search") {
    Search();
  } else if (word.rfind("Join:", 0) == 0 && word.size() > 5 && word.size() <= 7 &&
             word.find_first_not_of("0123456789", 5) == std::string::npos && matchMaking_) {
    matchMaking_->JoinLobby(static_cast<uint32_t>(std::stoul(word.substr(5))));
  } else if (command == "LobbySettings") {
    if (menu_) menu_->PushComponent(kMenuLobbySettings);
  } else if (command == "Cancel") {
    if (menu_) menu_->PopComponent();
  } else if (command == "Exit") {
    ReturnToTitleScreen();
  }
}

// ---------------------------------------------------------------------------

void LobbyState::OnEnter(const KENGINE::FrameRecord& frame) {
  GameStateBase::OnEnter(frame);
  elapsedMs_ = 0;
  raceStarting_ = false;
  // The lobby's race starts on every machine when the session's game does.
  matchMaking_ = FindClientComponent<NetworkMatchMaking>("Network.MatchMaking");
  if (matchMaking_) {
    matchMaking_->GetStarter().SetRaceHandler(
        [this](const MATCHMAKING::LobbyRaceStart& race) { StartRace(race); });
    if (MultiplayerStartRequest::Get().host) matchMaking_->GetStarter().StartNow();
  }
  // The lobby's chat window shows the session's text chat (nothing without
  // a session).
  if (MenuOverlay2* overlay = FLOWSTATE::FindOverlay(*this)) {
    overlay->OpenChatInput();
    overlay->AttachChat();
  }
  cameraController_ = FindClientComponent("GarageCameraController");
  menu_ = FLOWSTATE::FindMasterMenu(*this);
  if (menu_) {
    menu_->PopAllComponents();
    menu_->PushComponent(kMenuLobby);
  }
}

bool LobbyState::HandleInput(const KENGINE::FrameRecord& frame, const KCORE::InputEvent& event) {
  bool consumed = false;
  FrontEndOffer(cameraController_, frame, event, consumed);
  FrontEndOffer(menu_, frame, event, consumed);
  if (FrontEndIsKeyPress(event, kKeyEscape) && menu_) menu_->SetSelection("Exit");
  // The host's pause input holds the lobby's countdowns. Taken here, as it
  // comes: a press is no longer marked new by the time the starter's step
  // runs at the frame's end.
  NETWORK::GameSessionBase* session = matchMaking_ ? matchMaking_->GetGameSession() : nullptr;
  if (event.type == KCORE::InputEvent::ControlDown && event.control == kLobbyPauseControl && session &&
      session->IsHost())
    matchMaking_->GetStarter().TogglePause();
  return consumed;
}

void LobbyState::Update(const KENGINE::FrameRecord& frame) {
  elapsedMs_ += FLOWSTATE::ElapsedMs(frame);
  if (elapsedMs_ > kRefreshMs) {
    if (menu_) menu_->RefreshComponent(kMenuLobby);
    elapsedMs_ = 0;
  }
  const KCORE::String command = FLOWSTATE::TakeCommand(menu_);
  if (command == "Start" && matchMaking_) {
    // The host ends the lobby's wait: the race starts once all are ready.
    matchMaking_->GetStarter().StartNow();
  } else if (command == "Exit") {
    if (MenuOverlay2* overlay = FLOWSTATE::FindOverlay(*this)) overlay->ResetOverlay();
    if (matchMaking_) matchMaking_->DisconnectLobby();
    FireTransition("ServerBrowser");
  } else if (matchMaking_ && !matchMaking_->IsInLobby() && !raceStarting_) {
    // The lobby was lost (the host left, the network failed).
    FireTransition("ServerBrowser");
  }
}

void LobbyState::OnExit(const KENGINE::FrameRecord&) {
  // Found again: the component may have gone before the state is left (at
  // shut-down the flow stops after the components are released).
  matchMaking_ = FindClientComponent<NetworkMatchMaking>("Network.MatchMaking");
  if (matchMaking_) matchMaking_->GetStarter().SetRaceHandler(nullptr);
  matchMaking_ = nullptr;
}

void LobbyState::StartRace(const MATCHMAKING::LobbyRaceStart& race) {
  // The race runs over the lockstep link; one that cannot would race alone
  // and report results no other machine agrees with: the lobby is left.
  if (LobbyRaceRunner* runner = LobbyRaceRunner::Current(); runner && !runner->StartLobbyRace(matchMaking_, race)) {
    if (matchMaking_) matchMaking_->DisconnectLobby();
    FireTransition("ServerBrowser");
    return;
  }
  raceStarting_ = true;
  if (EventSettings* settings = FLOWSTATE::GetEventSettings(*this)) ApplyLobbyRace(race, *settings);
  if (menu_) menu_->PopAllComponents();
  FLOWSTATE::SetStaticChoiceTarget(*this, "Main Menu.RaceReturn", "ReturnToServerBrowser");
  FireTransition("StartRace");
}

void ApplyLobbyRace(const MATCHMAKING::LobbyRaceStart& race, EventSettings& settings) {
  const int players = static_cast<int>(race.players.size());
  // Car i is player i's on every machine; the AI drivers' cars follow.
  const int count = std::min(players + kLobbyRaceAICars, 8);
  settings.CreatePlayerEntries(count);
  for (int i = 0; i < count && i < static_cast<int>(settings.GetPlayers().size()); ++i) {
    PlayerEventSettings* player = settings.GetPlayers()[static_cast<std::size_t>(i)];
    player->SetType(i >= players              ? PlayerEventSettings::AI
                    : i == race.localPlayer ? PlayerEventSettings::Human
                                            : PlayerEventSettings::Remote);
    player->SetId(i);
    player->SetCarPath(("Cars.Car" + std::to_string(i)).c_str());
    // The entries start empty: a car without a type stays out of the world,
    // wheelless, and its automatic reset moves it on every few ticks.
    constexpr int kLineUp = static_cast<int>(std::size(kLobbyRaceAICarLineUp));
    const char* car = i < players ? kLobbyRacePlayerCar : kLobbyRaceAICarLineUp[(i - players) % kLineUp];
    player->SetCarTypePath(car);
    player->SetCarDatabasePath(car);
    if (i < players) {
      player->SetDriverName(race.players[static_cast<std::size_t>(i)].name.c_str());
      player->SetCarSkin(race.players[static_cast<std::size_t>(i)].carSkin);
      // The car's key frames go to and come from its player's machine.
      player->SetPeerId(race.players[static_cast<std::size_t>(i)].peerId);
    } else {
      player->SetCarSkin(1 + (i - players) % kLobbyRaceAISkins);
    }
  }
  settings.SetNumPlayers(count);
  // The host's track: a joiner's own choice would race another level.
  if (!race.trackPath.empty()) settings.SetTrackDatabasePath(KCORE::PropertyPath(race.trackPath.c_str()));
  if (race.laps > 0) settings.SetLaps(race.laps);
  settings.SetGameMode(race.gameMode == 4 ? 4 : 1);
  settings.SetRunMode(0);
  settings.SetCountdown(3000);
  settings.SetStartSpeed(0.0f);
  settings.SetNetworkMode(true);
}

// ---------------------------------------------------------------------------

void AdvancedEditorTitleMenuState::OnEnter(const KENGINE::FrameRecord& frame) {
  GameStateBase::OnEnter(frame);
  menu_ = FLOWSTATE::FindMasterMenu(*this);
  if (menu_) menu_->PushComponent(kMenuAdvancedEditorTitle);
  eventReady_ = false;
  launcher_.Watch(KCORE::PropertyPath(FLOWSTATE::kDemoEventPath), [this] {
    KGAME::RaceEvent event;
    if (FrontEndLoadDemoEvent(event)) {
      event.gameMode = 3;
      FLOWSTATE::ApplyRaceEvent(*this, event);
    }
    eventReady_ = true;
  });
}

bool AdvancedEditorTitleMenuState::HandleInput(const KENGINE::FrameRecord& frame, const KCORE::InputEvent& event) {
  if (menu_ && menu_->HandleInput(frame, event)) return true;
  return GameStateBase::HandleInput(frame, event);
}

void AdvancedEditorTitleMenuState::Update(const KENGINE::FrameRecord&) {
  const KCORE::String command = FLOWSTATE::TakeCommand(menu_);
  if (command == "NewTrack" || command == "LoadTrack") {
    if (!eventReady_) return;
    if (menu_) menu_->PopAllComponents();
    FLOWSTATE::SetStaticChoiceTarget(*this, "Main Menu.RaceReturn", "ReturnToAdvancedEditorTitle");
    FireTransition("StartEditor");
  } else if (command == "SelectTrack") {
    if (eventReady_ && menu_) menu_->PushComponent(kMenuAdvancedEditorLoad);
  } else if (command == "Quit") {
    FLOWSTATE::RequestApplicationQuit();
  }
}

void AdvancedEditorTitleMenuState::OnExit(const KENGINE::FrameRecord&) {
  if (menu_) menu_->PopAllComponents();
}

LobbyRaceRunner*& LobbyRaceRunner::Current() {
  static LobbyRaceRunner* runner = nullptr;
  return runner;
}

MultiplayerStartRequest& MultiplayerStartRequest::Get() {
  static MultiplayerStartRequest request;
  return request;
}
