/*
 * Gives the client its view of the race's progress and its way to send race commands. GameRules
 * mirrors three server flags, pulling them on every update, before it fires an event for a
 * received call and on every query. Its commands are addressed to the local car's path, so that
 * setting must be present at construction. CountdownStarter works apart from it: a received end
 * time arms it, and predicted updates then report the time left until it runs out.
 */
#include "kgame/race/state/GameRules.h"

#include "kcore/debug/Debug.h"
#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameClientServerBase.h"

namespace KGAME {

namespace {

const uint8_t kClientRulesNoArguments[KCORE::PropertyFunctionValue::kMaxArguments] = {};
const uint8_t kClientRulesBoolArgument[KCORE::PropertyFunctionValue::kMaxArguments] = {RaceNames::kArgBool};
const uint8_t kClientRulesUintArgument[KCORE::PropertyFunctionValue::kMaxArguments] = {RaceNames::kArgUint};

// A path setting written as a path or as text.
KCORE::PropertyPath ClientRulesReadPath(const KCORE::PropertyPath& key) {
  const KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (!pool) return KCORE::PropertyPath();
  // A value of the path type wins; the text form is read only when there is none.
  if (const KCORE::PropertyPath* typed = pool->GetValuePtr<KCORE::PropertyPath>(key)) return *typed;
  return KCORE::PropertyPath(pool->GetString(key, KCORE::String()).c_str());
}

// A call of the server received here.
void ClientRulesReceive(KENGINE::GameClientServerBase* owner, KCORE::PropertyFunctionHandle& handle,
                        const KCORE::PropertyPath& path, const KCORE::PropertyDelegate& handler,
                        const uint8_t* types) {
  if (handle.Bind(path, handler, types, KCORE::PropertyFunctionValue::kMaxArguments) && owner) {
    owner->RegisterRemoteReceiver(&handle);
  }
}

}  // namespace

GameRules::GameRules(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                     const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  const KCORE::PropertyPath& path = GetFullPath();
  preRaceStartedMirror_.Bind(path + KCORE::PropertyPath(RaceNames::kPreRaceStarted), false);
  raceStartedMirror_.Bind(path + KCORE::PropertyPath(RaceNames::kRaceStarted), false);
  raceFinishedMirror_.Bind(path + KCORE::PropertyPath(RaceNames::kRaceFinished), false);

  localCar_ = ClientRulesReadPath(path + KCORE::PropertyPath("LocalCar"));
  if (owner && GetFrameJournal() && !localCar_.IsEmpty()) {
    // LocalCar is relative to the owner, and the commands sit below the full path of that car.
    const KCORE::PropertyPath base = owner->MakeFullPath(localCar_);
    for (int c = 0; c < RaceNames::kCommandCount; ++c) {
      KCORE::PropertyFunctionHandle command;
      // The client only sends these commands, so the handler bound here does nothing.
      if (command.Bind(base + KCORE::PropertyPath(RaceNames::kCommandPaths[c]),
                       KENGINE::RpcDelegate0<GameRules, &GameRules::Empty>(this), kClientRulesNoArguments,
                       KCORE::PropertyFunctionValue::kMaxArguments)) {
        // The loop index is the command's number, which Send uses to find the same entry.
        RegisterRpc(commands_[c], command);
      }
    }
  } else if (localCar_.IsEmpty()) {
    KCORE::DebugOut("GameRules: %s has no LocalCar; the race commands cannot be sent\n",
                    path.ToString().c_str());
  }
  ClientRulesReceive(owner, rpcRaceStarted_, path + KCORE::PropertyPath(RaceNames::kRpcRaceStarted),
                     KENGINE::RpcDelegate0<GameRules, &GameRules::OnRpcRaceStarted>(this), kClientRulesNoArguments);
  ClientRulesReceive(owner, rpcRaceFinished_, path + KCORE::PropertyPath(RaceNames::kRpcRaceFinished),
                     KENGINE::RpcDelegate1<GameRules, bool, &GameRules::OnRpcRaceFinished>(this),
                     kClientRulesBoolArgument);
}

// The command slots go with the client component's registrations.
GameRules::~GameRules() {
  // The receivers were bound with delegates to this object and are released before it goes.
  rpcRaceStarted_.Release();
  rpcRaceFinished_.Release();
}

void GameRules::Init() {
  ClientComponent::Init();
  SetUpdateMask(KENGINE::HookBits::Update);
  // Pulled at once, so the mirrors need not wait for the first update.
  RefreshMirrors();
}

void GameRules::Update(const KENGINE::FrameRecord& /*frame*/) { RefreshMirrors(); }

void GameRules::RefreshMirrors() {
  KENGINE::GameClientServerBase* owner = GetOwner();
  // Without an owner the mirrors keep the values they last had.
  if (!owner) return;
  owner->PullServerProperty(preRaceStartedMirror_.GetBlock());
  owner->PullServerProperty(raceStartedMirror_.GetBlock());
  owner->PullServerProperty(raceFinishedMirror_.GetBlock());
}

// A command without a registered slot is dropped silently, for example when LocalCar was empty.
void GameRules::Send(RaceNames::Command command) {
  const RpcCall& call = commands_[command];
  if (call.slot < 0) return;
  CallRpc(call.slot);
}

void GameRules::OnRpcRaceStarted() {
  // The call may arrive before the next update would refresh the flags, so they are pulled before
  // listeners run.
  RefreshMirrors();
  raceStarted.Fire0();
}

void GameRules::OnRpcRaceFinished(bool completed) {
  RefreshMirrors();
  // Listeners for the result run before those for the time after the race, which get no argument.
  raceFinished.Fire(completed);
  postRace.Fire0();
}

bool GameRules::IsPreRaceStarted() {
  // Each query pulls first instead of relying on the last update; an unreadable flag counts as
  // false.
  RefreshMirrors();
  return preRaceStartedMirror_.GetOr(false);
}
bool GameRules::IsRaceStarted() {
  RefreshMirrors();
  return raceStartedMirror_.GetOr(false);
}
bool GameRules::IsRaceFinished() {
  RefreshMirrors();
  return raceFinishedMirror_.GetOr(false);
}

// ---------------------------------------------------------------------------

CountdownStarter::CountdownStarter(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                   const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  // The argument is the time the countdown ends, on the same clock as the tick time, and not a
  // duration.
  ClientRulesReceive(owner, startCountdown_, GetFullPath() + KCORE::PropertyPath(RaceNames::kStartCountdown),
                     KENGINE::RpcDelegate1<CountdownStarter, uint32_t, &CountdownStarter::OnStartCountdown>(this),
                     kClientRulesUintArgument);
}

CountdownStarter::~CountdownStarter() { startCountdown_.Release(); }

void CountdownStarter::Init() {
  // The countdown runs in the predicted update and asks for no other hook.
  SetUpdateMask(KENGINE::HookBits::UpdatePredict);
  ClientComponent::Init();
}

void CountdownStarter::Reset(const KENGINE::FrameRecord& /*frame*/) {
  running_ = false;
  endTime_ = 0;
}

// A second call while running simply replaces the end time.
void CountdownStarter::OnStartCountdown(uint32_t endTime) {
  running_ = true;
  endTime_ = endTime;
}

// Fires one tick event per call while running. On the last one it fires a tick of zero and then
// the finished event.
void CountdownStarter::UpdatePredict(const KENGINE::FrameRecord& frame) {
  if (!running_) return;
  // Signed: an end time already past counts as reached.
  const int64_t left = static_cast<int64_t>(endTime_) - static_cast<int64_t>(frame.gameTicks.tickTimeMs);
  if (left <= 0) {
    // Cleared before the events, so a listener that starts a new countdown does not have it wiped
    // out afterwards.
    running_ = false;
    endTime_ = 0;
    countdownTick.Fire(uint32_t{0});
    countdownFinished.Fire0();
    return;
  }
  // One tick per predicted tick, with the time left: a zero first would
  // flip the menus' text twice on every tick.
  countdownTick.Fire(static_cast<uint32_t>(left));
}

}  // namespace KGAME
