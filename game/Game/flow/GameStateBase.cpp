/*
 * Carries the behaviour the game's states share. A named transition goes through FireTransition,
 * which prefers a variant guarded by a task, then either fires at once or hands the choice to the
 * privilege manager, whose callback ends in FireNow. Until one of the manager's two callbacks
 * clears firing_, further requests of the same state are dropped. Requests from outside, such as a
 * return to the title screen, are routed to the innermost active state and handled there.
 */
#include "flow/GameStateBase.h"

#include <algorithm>
#include <cstring>

#include "Game.h"
#include "global/ProfileManagerComponent.h"
#include "kaudio/system/AudioEventSystem.h"
#include "kengine/components/Audio.h"
#include "kengine/components/AudioSource.h"
#include "kgame/music/InGameMusic.h"
#include "kengine/engine/GameClientServerBase.h"

// True does not mean that a state was set: with only one attribute, an empty value or no event
// system, nothing is sent although the result is true.
bool AudioStateHelper::ApplyAudioState(const KENGINE::GameEngineState& state) {
  const KCORE::TaggedValues& values = state.GetTaggedValues();
  if (!values.Contains("AudioStateGroup") && !values.Contains("AudioState")) return false;
  const auto* context = dynamic_cast<const KENGINE::GameEngineContext*>(state.GetContext());
  KENGINE::GameClientServerBase* owner = context ? context->GetOwner() : nullptr;
  auto* audio = owner ? dynamic_cast<KENGINE::Audio*>(owner->GetComponent(KCORE::PropertyPath("Engine.Audio"))) : nullptr;
  if (!audio) return false;
  if (KAUDIO::AudioEventSystem* events = audio->GetEventSystem()) {
    KCORE::String group, value;
    if (values.GetString("AudioStateGroup", &group) && values.GetString("AudioState", &value) && !group.IsEmpty() &&
        !value.IsEmpty())
      events->SetState(KENGINE::AudioSource::GetId(group.c_str()), KENGINE::AudioSource::GetId(value.c_str()));
  }
  return true;
}

// Save has to stay the first task, because DeinitState takes it with GetTasks().front(). Its step
// captures this, so it must not be run after the state is gone.
GameStateBase::GameStateBase() {
  GameTask save;
  save.name = KCORE::String("Save");
  save.steps.push_back([this](const GameTask::Continuation& done) { SaveStep(done); });
  tasks_.push_back(std::move(save));
}

GameStateBase::~GameStateBase() = default;

GameContext* GameStateBase::GetGameContext() const { return dynamic_cast<GameContext*>(GetContext()); }

void GameStateBase::RunTaskStep(const char* name, const GameTask::Continuation& done) {
  for (GameTask& task : tasks_) {
    if (task.name == name && !task.steps.empty()) {
      task.steps.front()(done);
      return;
    }
  }
  if (done) done(false);
}

Game* GameStateBase::GetGame() const {
  const GameContext* context = GetGameContext();
  return context ? context->GetGame() : nullptr;
}

KENGINE::GameComponent* GameStateBase::FindClientComponent(const char* path) const {
  const auto* context = dynamic_cast<const KENGINE::GameEngineContext*>(GetContext());
  KENGINE::GameClientServerBase* owner = context ? context->GetOwner() : nullptr;
  return owner ? owner->GetComponent(KCORE::PropertyPath(path)) : nullptr;
}

ProfileManagerComponent* GameStateBase::GetProfileManager() const {
  return FindClientComponent<ProfileManagerComponent>("Engine.ProfileManager");
}

KCORE::String GameStateBase::GetAttribute(const char* name) const {
  KCORE::String value;
  GetTaggedValues().GetRaw(name, &value);
  return value;
}

GameStateBase* GameStateBase::GetEnclosingGameState() const {
  KCORE::StateMachine* machine = GetMachine();
  return machine ? dynamic_cast<GameStateBase*>(machine->GetParentState()) : nullptr;
}

// Walks outwards from the state through the parents of the machines, stops at the first one that
// is not a game state, and gathers the names of each. For example "B,,A" nested in a state with
// "A" gives B, A, A, which becomes A, B. Spaces are kept as part of a name.
std::vector<KCORE::String> GameStateBase::RequiredPrivileges(const KCORE::StateBase* state) {
  std::vector<KCORE::String> names;
  for (const KCORE::StateBase* at = state; at;) {
    const auto* game = dynamic_cast<const GameStateBase*>(at);
    if (!game) break;
    const KCORE::String value = game->GetAttribute("RequiredPrivileges");
    const char* text = value.c_str();
    while (*text) {
      const char* comma = std::strchr(text, ',');
      const std::size_t length = comma ? static_cast<std::size_t>(comma - text) : std::strlen(text);
      // The empty piece between two commas is skipped. The comma is stepped over only if there is
      // one, so the pointer ends on the terminator.
      if (length) names.emplace_back(text, length);
      text += length + (comma ? 1 : 0);
    }
    KCORE::StateMachine* machine = at->GetMachine();
    at = machine ? machine->GetParentState() : nullptr;
  }
  // The sort has to come first, since unique removes only neighbouring repeats.
  std::sort(names.begin(), names.end(),
            [](const KCORE::String& a, const KCORE::String& b) { return std::strcmp(a.c_str(), b.c_str()) < 0; });
  names.erase(std::unique(names.begin(), names.end(),
                          [](const KCORE::String& a, const KCORE::String& b) {
                            return std::strcmp(a.c_str(), b.c_str()) == 0;
                          }),
              names.end());
  return names;
}

namespace {

// Where a transition of the state leads (through its links), or null.
KCORE::StateBase* GameStateTargetOf(const KCORE::StateBase& state, const char* name) {
  KCORE::Transition* transition = state.FindTransition(name);
  if (!transition) return nullptr;
  if (transition->GetTarget()) return transition->GetTarget();
  KCORE::Transition* resolved = KCORE::StateBase::ResolveTransition(transition);
  return resolved ? resolved->GetTarget() : nullptr;
}

}  // namespace

KCORE::StateBase* GameStateBase::TransitionTarget(const char* name) const {
  return name ? GameStateTargetOf(*this, name) : nullptr;
}

void GameStateBase::FireTransition(const char* name, bool flag) {
  if (firing_ || !name) return;
  firing_ = true;
  GameTask* task = nullptr;
  KCORE::String completed(name);
  KCORE::String error;
  // The first task with a matching transition wins. For "Continue" and the task Save the name
  // tried is "SaveCompleted_Continue"; "SaveError_Continue" becomes the failure route only if it
  // exists too. Without a match the plain name stays and task is null.
  for (GameTask& entry : tasks_) {
    const KCORE::String candidate = entry.name + "Completed_" + name;
    if (!FindTransition(candidate.c_str())) continue;
    task = &entry;
    completed = candidate;
    const KCORE::String failed = entry.name + "Error_" + name;
    if (FindTransition(failed.c_str())) error = failed;
    break;
  }
  ProfileManagerComponent* profile = GetProfileManager();
  KENGINE::PrivilegeManager* privileges = profile ? profile->GetPrivilegeManager() : nullptr;
  // Without a privilege manager the task is not run; its completed variant fires directly.
  if (!privileges) {
    FireNow(completed.c_str());
    return;
  }
  privileges->GetTargetPrivileges() = RequiredPrivileges(GameStateTargetOf(*this, completed.c_str()));
  std::vector<KCORE::String>& errorTarget = privileges->GetErrorTargetPrivileges();
  if (!error.IsEmpty()) errorTarget = RequiredPrivileges(GameStateTargetOf(*this, error.c_str()));
  // Either callback clears firing_: the first through FireNow, the second without firing anything.
  // Both capture this, so the state must outlive the request.
  privileges->RequestTransition(
      task, completed, error, flag, [this](const KCORE::String& chosen) { FireNow(chosen.c_str()); },
      [this] { firing_ = false; });
}

// Each level hands the call inwards until a state has no active game state below it, and that one
// reacts.
void GameStateBase::Back() {
  KCORE::StateMachine* inner = KCORE::SubMachineOf(this);
  if (auto* state = dynamic_cast<GameStateBase*>(inner ? inner->GetCurrent() : nullptr)) {
    state->Back();
    return;
  }
  FireTransition("ToTitleScreen", true);
}

void GameStateBase::FireNow(const char* name) {
  // Cleared before the calls below, so that a transition requested from within them is not
  // dropped.
  firing_ = false;
  // The menu music hears of the transition first.
  if (auto* music = dynamic_cast<KGAME::MenuMusicManager*>(menuMusic_))
    music->OnGameStateTransition(GetName().c_str(), name);
  FireNamedTransition(name);
}

// Without a profile, with saving disabled or with nobody signed in, done hears of a failure before
// this returns; otherwise SaveGame is given done to report to.
void GameStateBase::SaveStep(const GameTask::Continuation& done) {
  ProfileManagerComponent* profile = GetProfileManager();
  if (!profile || profile->IsSaveDisabled() || !profile->IsSignedIn()) {
    done(false);
    return;
  }
  profile->SaveGame(done);
}

KCORE::StateBase* GameStateBase::InnermostActive(KCORE::StateMachine* machine) {
  KCORE::StateBase* state = machine ? machine->GetCurrent() : nullptr;
  while (state) {
    KCORE::StateMachine* inner = KCORE::SubMachineOf(state);
    if (!inner || !inner->GetCurrent()) break;
    state = inner->GetCurrent();
  }
  return state;
}

bool GameStateBase::IsAtTitleScreen() const {
  KCORE::StateMachine* machine = GetMachine();
  if (!machine) return false;
  const KCORE::StateBase* innermost = InnermostActive(machine->GetOutermost());
  if (!innermost) return false;
  const KCORE::String& name = innermost->GetName();
  // "Title Screen" has 12 characters (5 + 1 + 6). The length test rejects a longer name such as
  // "Title Screen 2", which the comparison of 12 characters alone would accept.
  return std::strlen(name.c_str()) == 12 && std::strncmp(name.c_str(), kTitleScreenName, 12) == 0;
}

namespace {

// The state a request made on `self` is for: the innermost active state
// under self's machine's current object.
GameStateBase* GameStateRequestTarget(GameStateBase* self) {
  KCORE::StateMachine* machine = self->GetMachine();
  KCORE::StateBase* state = machine ? machine->GetCurrent() : nullptr;
  // With nothing active the request stays with self. If the innermost state is not a game state
  // the cast gives null, and the callers drop the request.
  if (!state) return self;
  state = GameStateBase::InnermostActive(machine);
  return dynamic_cast<GameStateBase*>(state);
}

}  // namespace

// Calls the public method on the target, not its handler, so that an override such as
// SynchronizationState's is reached. With the base version the target then finds itself and runs
// the handler.
void GameStateBase::ReturnToTitleScreen() {
  GameStateBase* target = GameStateRequestTarget(this);
  if (target && target != this) {
    target->ReturnToTitleScreen();
    return;
  }
  if (target == this) OnReturnToTitleScreen();
}

void GameStateBase::ForceReturnToTitleScreen() {
  GameStateBase* target = GameStateRequestTarget(this);
  if (target && target != this) {
    target->ForceReturnToTitleScreen();
    return;
  }
  if (target == this) OnForceReturnToTitleScreen();
}

bool GameStateBase::JoinMultiplayer(const void* invitation) {
  GameStateBase* target = GameStateRequestTarget(this);
  if (target && target != this) return target->JoinMultiplayer(invitation);
  return target == this ? OnJoinMultiplayer(invitation) : false;
}

void GameStateBase::OnReturnToTitleScreen() {
  // Unlike the forced request, this one gives way to a transition already under way.
  if (IsTransitionRunning() || IsAtTitleScreen()) return;
  FireTransition("ToTitleScreen", true);
}

void GameStateBase::OnForceReturnToTitleScreen() {
  if (IsAtTitleScreen()) return;
  FireTransition("ToTitleScreen", true);
}

// Answers true even when a running transition leaves it nothing to do. A state without a
// "JoinMultiplayer" transition heads for the title screen instead.
bool GameStateBase::OnJoinMultiplayer(const void* /*invitation*/) {
  if (IsTransitionRunning()) return true;
  if (FindTransition("JoinMultiplayer")) {
    FireTransition("JoinMultiplayer", false);
  } else {
    FireTransition("ToTitleScreen", true);
  }
  return true;
}

void GameStateBase::PreEnter(const KENGINE::FrameRecord& frame) {
  KENGINE::GameEngineState::PreEnter(frame);
  AudioStateHelper::ApplyAudioState(*this);
}

void GameStateBase::OnEnter(const KENGINE::FrameRecord& /*frame*/) {
  menuMusic_ = FindClientComponent("Audio.Menu");
  if (auto* music = dynamic_cast<KGAME::MenuMusicManager*>(menuMusic_)) music->OnGameStateEntered(GetName().c_str());
}
