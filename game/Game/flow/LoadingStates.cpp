/*
 * Takes the game between menu and race through states that wait for loading, unloading, a reset or
 * synchronisation and then fire "LoadingFinished" or "Continue". Loading states start their work
 * in OnEnter and poll IsLoadingDone from Update, which looks at the resource manager and at the
 * loaders of client and server. DeinitMenuState unloads the menu and starts the race's loading on
 * exit, SynchronizationState begins the engine's synchronisation once everything is idle, and
 * DeinitState unloads the race while it works through a city step and a save step.
 */
#include "flow/LoadingStates.h"

#include "EventSettings.h"
#include "Game.h"
#include "MenuLoadRules.h"
#include "flow/MenuStandIns.h"
#include "frontend/FrontEndStates.h"
#include "global/NetworkStandIns.h"
#include "global/ProfileManagerComponent.h"
#include "kcore/resource/ResourceManager.h"
#include "kengine/component/ComponentLoader.h"
#include "kengine/engine/GameEngine.h"
#include "kengine/engine/GameServer.h"
#include "kengine/sync/Replication.h"
#include "kengine/sync/ResetComponents.h"
#include "kengine/sync/SynchronizationPoints.h"

namespace FlowLoaders {

KENGINE::GameClientServerBase* ClientOf(const KCORE::StateMachineObject& state) {
  const auto* context = dynamic_cast<const KENGINE::GameEngineContext*>(state.GetContext());
  return context ? context->GetOwner() : nullptr;
}

KENGINE::GameServer* ServerOf(const KCORE::StateMachineObject&) { return KENGINE::GameServer::GetCurrent(); }

namespace {
// A missing owner counts as idle, so a client without a server can still finish. A loader that is
// not busy is not enough: remaining rule sets or an awaited component database also hold the state
// back.
bool FlowLoaderIdle(KENGINE::GameClientServerBase* owner) {
  if (!owner) return true;
  KENGINE::ComponentLoader& loader = owner->GetComponentLoader();
  return !loader.IsBusy() && loader.GetRuleSets().IsEmpty() && !owner->IsWaitingForComponentDatabase();
}
}  // namespace

// Unlike AreIdle, this leaves the resource manager out and takes no lock.
bool AreLoadersIdle(const KCORE::StateMachineObject& state) {
  return FlowLoaderIdle(ClientOf(state)) && FlowLoaderIdle(ServerOf(state));
}

bool AreIdle(const KCORE::StateMachineObject& state) {
  // Asked from the states' frame hooks, with the device lock held: the
  // resource manager comes before it.
  const KENGINE::ResourceLockInOrder held;
  KCORE::ResourceManager* resources = KCORE::ResourceManager::Get();
  return (!resources || resources->AreHandlersIdle()) && FlowLoaderIdle(ClientOf(state)) &&
         FlowLoaderIdle(ServerOf(state));
}

}  // namespace FlowLoaders

// ---------------------------------------------------------------------------

bool LoadingStateBase::IsLoadingDone() { return FlowLoaders::AreIdle(*this); }

void LoadingStateBase::OnEnter(const KENGINE::FrameRecord& frame) {
  GameStateBase::OnEnter(frame);
  titleRequest_ = false;
  finished_ = false;
}

void LoadingStateBase::Update(const KENGINE::FrameRecord& /*frame*/) {
  // Once per visit: the transition is taken by the machine's next update,
  // and listeners of the event must hear it once.
  if (finished_ || !IsLoadingDone()) return;
  finished_ = true;
  FireTransition("LoadingFinished", titleRequest_);
  loadingFinished.Fire();
}

MenuOverlay2* GameLoadingState::GetOverlay() const { return FindClientComponent<MenuOverlay2>("MenuOverlay2"); }

void GameLoadingState::OnEnter(const KENGINE::FrameRecord& frame) {
  LoadingStateBase::OnEnter(frame);
  if (MenuOverlay2* overlay = GetOverlay()) overlay->ShowLoadingScreen(true, kLoadingImage);
}

void GameLoadingState::OnExit(const KENGINE::FrameRecord& /*frame*/) {
  // A loading state that leads to another keeps the screen up for it.
  KCORE::Transition* finished = FindTransition("LoadingFinished");
  KCORE::StateBase* next = finished ? finished->GetTarget() : nullptr;
  // The next state counts as a loading state if it has a "LoadingFinished" transition of its own.
  if (next && next->FindTransition("LoadingFinished")) return;
  if (MenuOverlay2* overlay = GetOverlay()) overlay->ShowLoadingScreen(false, nullptr);
}

void MenuLoadingState::OnEnter(const KENGINE::FrameRecord& frame) {
  GameLoadingState::OnEnter(frame);
  if (KENGINE::GameClientServerBase* client = FlowLoaders::ClientOf(*this)) StartFrontEndMenuLoad(*client);
}

void MenuLoadingState::OnExit(const KENGINE::FrameRecord& frame) {
  GameLoadingState::OnExit(frame);
  if (KENGINE::GameClientServerBase* client = FlowLoaders::ClientOf(*this)) {
    client->GetComponentLoader().EnableActivation();
  }
}

void DeinitMenuState::OnEnter(const KENGINE::FrameRecord& frame) {
  GameLoadingState::OnEnter(frame);
  if (KENGINE::GameClientServerBase* client = FlowLoaders::ClientOf(*this)) client->GetComponentLoader().Release(false);
  if (KENGINE::GameServer* server = FlowLoaders::ServerOf(*this)) server->GetComponentLoader().Release(false);
}

void DeinitMenuState::OnExit(const KENGINE::FrameRecord& frame) {
  GameLoadingState::OnExit(frame);
  GameContext* context = GetGameContext();
  EventSettings* event = context ? context->GetEventSettings() : nullptr;
  // The race's loading starts on exit, not on entry, so the idle test that ends this state sees
  // only the menu's release.
  if (event) event->StartRaceLoading(FlowLoaders::ClientOf(*this), FlowLoaders::ServerOf(*this));
}

// Starts unloading the race and decides which of the two further steps are owed. A step that is
// not owed has its done flag set at once, so IsLoadingDone does not wait for it; the started flags
// let Update begin an owed step only once.
void DeinitState::OnEnter(const KENGINE::FrameRecord& frame) {
  GameLoadingState::OnEnter(frame);
  saveDone_ = saveStarted_ = cityDone_ = cityStarted_ = false;
  ProfileManagerComponent* profile = GetProfileManager();
  if (profile && profile->IsSignedIn()) profile->gameDataFlag = false;
  GameContext* context = GetGameContext();
  if (context) {
    if (KENGINE::GameEngine* engine = context->GetEngine()) engine->ResetSynchronization();
    context->RestartTimer();
  }
  auto* city = FindClientComponent<UGCManagerGame>("Network.UGCManager");
  cityManager_ = city;
  // A lobby's race is over for this machine here: the frames that follow
  // run without its cars, so its match (and its frame log) ends first.
  if (LobbyRaceRunner* runner = LobbyRaceRunner::Current()) runner->EndLobbyRace();
  if (KENGINE::GameClientServerBase* client = FlowLoaders::ClientOf(*this)) client->GetComponentLoader().Release(false);
  if (KENGINE::GameServer* server = FlowLoaders::ServerOf(*this)) server->GetComponentLoader().Release(false);
  EventSettings* event = context ? context->GetEventSettings() : nullptr;
  const bool userMadeCity = event && (event->userMadeCity || event->IsUserMadeCity());
  // The city step is owed only for a user-made city whose manager is still pending. Clearing the
  // mark here keeps a later visit from repeating the step for the same request.
  if (userMadeCity && city && city->IsPending()) {
    city->SetPending(false);
    cityDone_ = false;
  } else {
    cityDone_ = true;
  }
  // The save is owed only after a race with a network mode; without event settings or a mode,
  // saveDone_ starts out true.
  saveDone_ = !(event && event->GetNetworkMode());
  if (MenuOverlay2* overlay = GetOverlay()) overlay->SetChatPosition(false);
}

// The steps run one after the other over several frames: one Update calls Finish, later ones wait
// for cityDone_, and only then does the save start. The base runs first, so a step completed
// during this call is noticed in the next one.
void DeinitState::Update(const KENGINE::FrameRecord& frame) {
  LoadingStateBase::Update(frame);
  if (!cityDone_) {
    if (cityStarted_) return;
    cityStarted_ = true;
    auto* city = dynamic_cast<UGCManagerGame*>(cityManager_);
    if (city) {
      city->Finish([this] { cityDone_ = true; });
    } else {
      cityDone_ = true;
    }
    return;
  }
  if (saveDone_ || saveStarted_) return;
  saveStarted_ = true;
  ProfileManagerComponent* profile = GetProfileManager();
  KENGINE::PrivilegeManager* privileges = profile ? profile->GetPrivilegeManager() : nullptr;
  // Comes before the step because the step may answer at once, for example when nobody is signed
  // in, and its continuation calls StopRunJob.
  if (privileges) privileges->RunJob();
  // A failed or refused save still ends the step: the race is over.
  GameTask& save = GetTasks().front();
  save.cursor = 0;
  save.steps.front()([this, profile](bool) {
    saveDone_ = true;
    // The privilege manager's walk back, if one is under way, goes on.
    KENGINE::PrivilegeManager* after = profile ? profile->GetPrivilegeManager() : nullptr;
    if (after) after->StopRunJob();
  });
}

// "LoadingFinished" waits for both steps as well as for the loaders.
bool DeinitState::IsLoadingDone() { return saveDone_ && cityDone_ && LoadingStateBase::IsLoadingDone(); }

void DeinitState::OnExit(const KENGINE::FrameRecord& frame) {
  GameLoadingState::OnExit(frame);
  if (KENGINE::GameClientServerBase* client = FlowLoaders::ClientOf(*this)) client->ResetReplication();
  if (KENGINE::GameServer* server = FlowLoaders::ServerOf(*this)) server->ResetReplication();
}

// The event may still hold a binding to this object, which has to be removed before the object
// goes.
GameResetState::~GameResetState() { Detach(); }

void GameResetState::OnEnter(const KENGINE::FrameRecord& frame) {
  GameStateBase::OnEnter(frame);
  // Drops what an earlier visit may have left, so the event is not bound twice and the old
  // reference is not lost.
  Detach();
  reset_ = FindClientComponent<KENGINE::ClientResetComponent>(KENGINE::ResetState::kComponentPath);
  if (!reset_) {
    // Nothing to reset: the race goes on rather than waiting for ever.
    FireTransition("Continue");
    return;
  }
  // The reference keeps the component alive until Detach. Subscribing comes before the request, so
  // a reset that finishes at once is still heard.
  reset_->AddRef();
  reset_->resetDone.Subscribe(KENGINE::Event::Bind(this, &GameResetState::OnResetFinished));
  reset_->RequestReset();
}

void GameResetState::OnExit(const KENGINE::FrameRecord&) { Detach(); }

void GameResetState::OnResetFinished() {
  // Detaching first means one reset gives one "Continue". OnExit detaches again, which does
  // nothing once reset_ is null.
  Detach();
  FireTransition("Continue");
}

void GameResetState::Detach() {
  if (!reset_) return;
  reset_->resetDone.Unsubscribe(KENGINE::Event::Bind(this, &GameResetState::OnResetFinished));
  reset_->Release();
  reset_ = nullptr;
}

void SynchronizationState::OnEnter(const KENGINE::FrameRecord& frame) {
  GameStateBase::OnEnter(frame);
  synchronized_ = false;
  synchronizationBegun_ = false;
  auto* matchMaking = FindClientComponent<NetworkMatchMaking>("Network.MatchMaking");
  const bool inSession = matchMaking && matchMaking->IsInSession();
  // Outside a session there is nobody to wait for, so the wait is 0 ms.
  requestedWaitMs_ = inSession ? kSessionWaitMs : 0;
  BeginSynchronizationOnceLoaded();
}

bool SynchronizationState::IsRaceLoaded() const { return FlowLoaders::AreIdle(*this); }

// The race's ticks count from the engine's synchronisation: it begins only
// once the race is loaded whole, so the race's components take their first
// tick at the same distance from it however long the loading took.
void SynchronizationState::BeginSynchronizationOnceLoaded() {
  if (synchronizationBegun_ || !IsRaceLoaded()) return;
  synchronizationBegun_ = true;
  GameContext* context = GetGameContext();
  if (context && context->GetEngine()) context->GetEngine()->BeginSynchronization(requestedWaitMs_);
  if (context) context->HoldTimer();
}

bool SynchronizationState::IsEngineSynchronized() const {
  const GameContext* context = GetGameContext();
  const KENGINE::GameEngine* engine = context ? context->GetEngine() : nullptr;
  return engine && engine->IsSynchronized();
}

// Goes through its conditions in order: race loaded, synchronisation begun, engine synchronised,
// all players ready. While players are missing it returns early, and the next frame sets the masks
// again and asks again.
void SynchronizationState::Update(const KENGINE::FrameRecord&) {
  BeginSynchronizationOnceLoaded();
  if (synchronized_ || !synchronizationBegun_ || !IsEngineSynchronized()) return;
  if (auto* point = FindClientComponent<KENGINE::ClientSynchronizationPoint>("Engine.Synchronizer")) {
    point->SetEnableMaskA(KENGINE::HookBits::All);
    point->SetEnableMaskB(KENGINE::HookBits::All);
  }
  KENGINE::GameServer* server = FlowLoaders::ServerOf(*this);
  auto* ready = server ? dynamic_cast<KENGINE::ServerSynchronizationPoint*>(
                             server->GetComponent(KCORE::PropertyPath("Engine.Synchronizer")))
                       : nullptr;
  // Without a server point there is nobody to wait for.
  if (ready && !ready->AllPlayersReady()) return;
  FireTransition("Continue");
  synchronized_ = true;
}

// Activation is enabled only here, so on the normal route it follows the engine's synchronisation
// and the players' readiness. The server's loader comes before the client's.
void SynchronizationState::OnExit(const KENGINE::FrameRecord&) {
  KENGINE::GameClientServerBase* client = FlowLoaders::ClientOf(*this);
  KENGINE::GameServer* server = FlowLoaders::ServerOf(*this);
  if (server) server->GetComponentLoader().EnableActivation();
  if (client) client->GetComponentLoader().EnableActivation();
}

// This request and the two below have no effect until synchronized_ is set; after that they lead
// on through "Continue", not to the title screen.
void SynchronizationState::ReturnToTitleScreen() {
  if (synchronized_) FireTransition("Continue", true);
}

void SynchronizationState::ForceReturnToTitleScreen() {
  if (synchronized_) FireTransition("Continue", false);
}

bool SynchronizationState::JoinMultiplayer(const void*) {
  if (synchronized_) FireTransition("Continue");
  return true;
}
