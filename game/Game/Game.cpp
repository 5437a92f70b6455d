#include "Game.h"

#include "EventSettings.h"
#include "flow/Choices.h"
#include "flow/GameStateBase.h"
#include "GameRegistration.h"
#include "LoadRuleRelations.h"
#include "MenuLoadRules.h"
#include "kcore/debug/Fatal.h"
#include "kcore/file/File.h"
#include "kengine/component/GameComponent.h"
#include "kengine/components/Audio.h"

Game::Game(KENGINE::GameEngine* engine, const KCORE::PropertyPath& basePath, KCORE::ApplicationTimer* timer,
           uint32_t journalSize)
    : KENGINE::GameClient(engine, basePath, journalSize),
      gameProperties_(61),
      timer_(timer) {
  (void)reserved_;
}

Game::~Game() {
  if (GameContext* context = GetGameContext()) context->DetachGame();
  // The machine's states may hold components of this client: let them go
  // while the client is whole.
  if (HasStateMachine()) GetStateMachine().Stop();
}

void Game::Update(const KENGINE::FrameRecord& frame) {
  // A frame with no game time (paused, or real time only) ticks no state.
  // The state goes first: what its timers set off acts in this very tick.
  if (tickedState_ && frame.gameTicks.tickStepMs != 0) tickedState_->OnGameTick(frame);
  KENGINE::GameClient::Update(frame);
}

GameContext* Game::CreateStateContext() {
  return new GameContext(GetEngine(), this, timer_);
}

void Game::RegisterStates(KENGINE::StateFactoryMap& factory) { RegisterGameStates(factory); }

void Game::RegisterChoices(KENGINE::ChoiceFactoryMap& factory) { RegisterGameChoices(factory); }

void Game::RegisterComponentFactories(KENGINE::ComponentFactory& factory) { RegisterGameComponents(factory); }

void Game::LoadStateMachine() {
  const bool chunks = KCORE::FileExists(kChunkFlowPath, 0);
  const char* path = chunks ? kChunkFlowPath : kXmlFlowPath;
  const bool read = chunks ? KCORE::StateMachine::LoadFromChunkFile(&GetStateMachine(), path)
                           : KCORE::StateMachine::LoadFromXml(&GetStateMachine(), path);
  // A flow that builds nothing cannot start the game.
  if (!read || GetStateMachine().GetStates().IsEmpty()) {
    K_FATAL("Load error: the game flow \"%s\" holds no states", path);
    return;
  }
  // The way into a race goes through the privilege choice, which needs the
  // game: a flow without it cannot run a race.
  auto* privileges = dynamic_cast<IngamePrivilegeChoice*>(GetStateMachine().FindChoiceByPath(IngamePrivilegeChoice::kName));
  if (!privileges) {
    K_FATAL("Load error: the game flow \"%s\" has no \"%s\" of class \"IngamePrivilegeChoice\"", path,
            IngamePrivilegeChoice::kName);
    return;
  }
  privileges->SetGame(this);
}

std::vector<KCORE::PropertyPath> Game::MakeJournaledPaths() const {
  std::vector<KCORE::PropertyPath> paths = {KCORE::PropertyPath("Engine.Synchronizer"),
                                            KCORE::PropertyPath("DamageRules.HitpointDamageRules"),
                                            KCORE::PropertyPath("ConnectionStateManager")};
  if (eventSettings_) {
    for (const PlayerEventSettings* player : eventSettings_->GetPlayers()) {
      if (player->GetType() != PlayerEventSettings::Remote) paths.push_back(player->GetCarPath());
    }
  }
  return paths;
}

bool Game::WantsSecondListener() const { return eventSettings_ && eventSettings_->CountHumanPlayers() > 1; }

void Game::ApplyJournaledPaths() {
  journaledPaths_ = MakeJournaledPaths();
  // The client sends (and so journals) only what lies under these paths;
  // the players of the third kind form its second list.
  KCORE::Array<KCORE::PropertyPath> send;
  for (const KCORE::PropertyPath& path : journaledPaths_) send.PushBack(path);
  KCORE::Array<KCORE::PropertyPath> secondary;
  if (eventSettings_) {
    for (const PlayerEventSettings* player : eventSettings_->GetPlayers()) {
      if (player->GetType() == PlayerEventSettings::Remote) secondary.PushBack(player->GetCarPath());
    }
  }
  SetSendPaths(send);
  SetSecondaryPaths(secondary);
}

void Game::ApplySecondListener() {
  // Without the audio component the listeners stay as they are.
  if (auto* audio = dynamic_cast<KENGINE::Audio*>(GetComponent(KCORE::PropertyPath("Engine.Audio")))) {
    audio->SetSecondListenerActive(WantsSecondListener());
  }
}

void Game::CreateLoadRuleSets() {
  ApplyJournaledPaths();
  ApplySecondListener();
  KENGINE::ComponentLoader& loader = GetComponentLoader();
  // Every game and player condition reads the race description: without
  // one only the menus can be chosen.
  if (eventSettings_) {
    KENGINE::ComponentLoadRuleSet<GameComponentLoadRuleParam> prototype(&loader);
    GameComponentLoadRuleParam param;
    param.eventSettings = eventSettings_;
    param.engine = GetEngine();
    KENGINE::AddRuleSet<LoadRuleRelations>(loader, prototype, GetBasePath(), param);
    for (PlayerEventSettings* player : eventSettings_->GetPlayers()) {
      param.player = player;
      KENGINE::AddRuleSet<PlayerLoadRuleRelations>(loader, prototype, GetBasePath(), param);
    }
  }
  QueueMenuRuleSet(loader, GetEngine(), GetBasePath(), MenuLoadRuleParam::Ingame);
}

bool Game::HandleInput(const KENGINE::FrameRecord& frame, const KCORE::InputEvent& event) {
  if (KENGINE::GameComponent* overlay = GetInputOverlay()) {
    if (overlay->HandleInput(frame, event)) return true;
  }
  return HasStateMachine() && GetStateMachine().DispatchInput(frame, event);
}
