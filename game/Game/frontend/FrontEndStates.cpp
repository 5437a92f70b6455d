#include "frontend/FrontEndStates.h"

#include <string>

#include "EventSettings.h"
#include "Game.h"
#include "flow/MenuStandIns.h"
#include "global/ProfileManagerComponent.h"
#include "kcore/input/InputHandler.h"
#include "kcore/statemachine/StateMachine.h"
#include "kengine/component/GameComponent.h"
#include "kgame/career/Career.h"
#include "kgame/career/GarageStatistics.h"
#include "kgame/settings/ProfileDataUpdate.h"

namespace {

// Runs the "Save" task's step (the one the state's transitions name) with
// the given continuation.
void FrontEndRunSaveStep(GameStateBase& state, const GameTask::Continuation& done) {
  for (GameTask& task : state.GetTasks()) {
    if (task.name == "Save" && !task.steps.empty()) {
      task.steps.front()(done);
      return;
    }
  }
  if (done) done(false);
}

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

void GarageState::Save() { FrontEndRunSaveStep(*this, [](bool) {}); }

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
  // Back from a lobby: no session's chat stays attached.
  if (MenuOverlay2* overlay = FLOWSTATE::FindOverlay(*this)) overlay->DetachChat();
  cameraController_ = FindClientComponent("GarageCameraController");
  menu_ = FLOWSTATE::FindMasterMenu(*this);
  if (menu_) {
    menu_->PopAllComponents();
    menu_->PushComponent(kMenuServerBrowser);
  }
}

bool MultiplayerState::HandleInput(const KENGINE::FrameRecord& frame, const KCORE::InputEvent& event) {
  bool consumed = false;
  FrontEndOffer(cameraController_, frame, event, consumed);
  FrontEndOffer(menu_, frame, event, consumed);
  if (FrontEndIsKeyPress(event, kKeyEscape) && menu_) menu_->SetSelection("Exit");
  return consumed;
}

void MultiplayerState::Update(const KENGINE::FrameRecord&) {
  const KCORE::String command = FLOWSTATE::TakeCommand(menu_);
  if (command == "Lobby") {
    FLOWSTATE::SetPresence(*this, 13);
    FireTransition("Lobby");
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
  return consumed;
}

void LobbyState::Update(const KENGINE::FrameRecord& frame) {
  elapsedMs_ += FLOWSTATE::ElapsedMs(frame);
  if (elapsedMs_ > kRefreshMs) {
    if (menu_) menu_->RefreshComponent(kMenuLobby);
    elapsedMs_ = 0;
  }
  if (FLOWSTATE::TakeCommand(menu_) == "Exit") {
    if (MenuOverlay2* overlay = FLOWSTATE::FindOverlay(*this)) overlay->ResetOverlay();
    FireTransition("ServerBrowser");
  }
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
