/*
 * Runs the server's side of the race flow and tells the clients about it. Init walks the "Cars"
 * table and gives each accepted car a record of command receivers; a client's command passes the
 * ownership check in Run and ends in the matching rules method. That method changes the published
 * flags first, then fires the local event, then makes the remote call if it has one. The countdown
 * starter works beside this: Start arms the update hook, and Update sends the end time once and
 * fires the finish event when the clock reaches it.
 */
#include "kgame/race/state/ServerGameRules.h"

#include <algorithm>

#include "kcore/debug/Debug.h"
#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kengine/engine/GameServer.h"
#include "kgame/race/state/RaceCallOrigin.h"

namespace KGAME {

namespace {

// The signature lists are padded with zeros to kMaxArguments, so the bind calls can pass the full
// array length whatever the number of real arguments.
const uint8_t kServerRulesNoArguments[KCORE::PropertyFunctionValue::kMaxArguments] = {};
const uint8_t kServerRulesBoolArgument[KCORE::PropertyFunctionValue::kMaxArguments] = {RaceNames::kArgBool};
const uint8_t kServerRulesUintArgument[KCORE::PropertyFunctionValue::kMaxArguments] = {RaceNames::kArgUint};

// Prefers the current server and falls back to the component's own. The result can still be null,
// so callers test it before registering anything.
KENGINE::GameServer* ServerRulesServerOf(const KENGINE::ServerComponent& component) {
  KENGINE::GameServer* current = KENGINE::GameServer::GetCurrent();
  return current ? current : component.GetServer();
}

// A server-to-client call: bound to a handler that does nothing here and
// registered so the clients receive it.
void ServerRulesPublishCall(const KENGINE::ServerComponent& component, KCORE::PropertyFunctionHandle& handle,
                            const KCORE::PropertyPath& path, const KCORE::PropertyDelegate& ignore,
                            const uint8_t* types) {
  // A failed bind returns here, so an unbound handle is not registered with the server.
  if (!handle.Bind(path, ignore, types, KCORE::PropertyFunctionValue::kMaxArguments)) return;
  if (KENGINE::GameServer* server = ServerRulesServerOf(component)) server->RegisterRemoteFunction(&handle);
}

// A call is made by writing its arguments into the handle's block; the four slots not used here
// are zero. A handle without a block makes this a no-op.
void ServerRulesCall(KCORE::PropertyFunctionHandle& handle, uint32_t a0 = 0) {
  if (KCORE::PropertyBlockFunction* block = handle.GetBlock()) block->Set(a0, 0, 0, 0, 0);
}

}  // namespace

// ---------------------------------------------------------------------------

template <RaceNames::Command C>
void ServerGameRules::CarCommands::Run() {
  // Only the client owning the car may speak for it.
  if (!rules || !RaceCallOrigin::Owns(carId)) return;
  // The command is a template argument, so each receiver gets its own instantiation of Run and the
  // remote call needs no argument to say which command it is.
  switch (C) {
    case RaceNames::StartPreRace: rules->StartPreRace(); break;
    case RaceNames::StartRace: rules->StartRace(); break;
    case RaceNames::StopRace: rules->StopRace(); break;
    case RaceNames::FinishRace: rules->FinishRace(); break;
    case RaceNames::StartPostRaceCountdown: rules->StartPostRaceCountdown(); break;
  }
}

ServerGameRules::ServerGameRules(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                 const KCORE::PropertyPath& name)
    : ServerComponent(owner, parentPath, name) {
  const KCORE::PropertyPath& path = GetFullPath();
  preRaceStarted_.Bind(path + KCORE::PropertyPath(RaceNames::kPreRaceStarted), false);
  raceStarted_.Bind(path + KCORE::PropertyPath(RaceNames::kRaceStarted), false);
  raceFinished_.Bind(path + KCORE::PropertyPath(RaceNames::kRaceFinished), false);
  ServerRulesPublishCall(*this, rpcRaceStarted_, path + KCORE::PropertyPath(RaceNames::kRpcRaceStarted),
                         KENGINE::RpcDelegate0<ServerGameRules, &ServerGameRules::Ignore>(this),
                         kServerRulesNoArguments);
  ServerRulesPublishCall(*this, rpcRaceFinished_, path + KCORE::PropertyPath(RaceNames::kRpcRaceFinished),
                         KENGINE::RpcDelegate1<ServerGameRules, bool, &ServerGameRules::IgnoreBool>(this),
                         kServerRulesBoolArgument);
}

// The delegates behind these handles hold this object's address, or that of a car record pointing
// back to it, so the bindings have to go before the object does.
ServerGameRules::~ServerGameRules() {
  ReleaseCars();
  rpcRaceStarted_.Release();
  rpcRaceFinished_.Release();
}

void ServerGameRules::ReleaseCars() { carCommands_.clear(); }

// Counts the filled slots, not the vector's size, because a refused car leaves a null slot: three
// cars with ids 0, 1 and 1 give a size of 3 and a count of 2.
std::size_t ServerGameRules::GetBoundCarCount() const {
  return static_cast<std::size_t>(
      std::count_if(carCommands_.begin(), carCommands_.end(), [](const auto& car) { return car != nullptr; }));
}

// The range tests come before the index, so a negative or too large id yields false and does not
// read outside the vector.
bool ServerGameRules::IsCarBound(int carId) const {
  return carId >= 0 && static_cast<std::size_t>(carId) < carCommands_.size() &&
         carCommands_[static_cast<std::size_t>(carId)] != nullptr;
}

void ServerGameRules::Init() {
  ServerComponent::Init();
  // Dropping the old records first lets Init run again: the resize below then yields only null
  // slots, and no id counts as taken from the earlier run.
  ReleaseCars();
  carCount_ = 0;
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  KENGINE::GameClientServerBase* owner = GetOwner();
  // Without a pool, an owner or the table no commands are bound, but the flags and the update mask
  // at the end of Init are still set.
  const KCORE::PropertyBlockTable* cars =
      pool && owner ? pool->FindTable(owner->GetBasePath() + KCORE::PropertyPath("Cars")) : nullptr;
  if (cars) {
    carCount_ = static_cast<uint32_t>(cars->GetTables().Size());
    // Slots are indexed by CarId and not by the order of the table, so the ids may come in any
    // order but must lie in 0..count-1.
    carCommands_.resize(carCount_);
    for (const KCORE::PropertyBlockTable* car : cars->GetTables()) {
      // A car without a CarId value gets -1, which the check below refuses.
      const int* idValue = pool->GetValuePtr<int>(car->GetPath() + KCORE::PropertyPath("CarId"));
      const int id = idValue ? *idValue : -1;
      // The table holds exactly one record per car: an id outside it, or one
      // taken already, would speak for another car.
      if (id < 0 || static_cast<uint32_t>(id) >= carCount_ || carCommands_[static_cast<std::size_t>(id)]) {
        KCORE::DebugOut("ServerGameRules: car %s has CarId %d, outside 0..%u or taken; its commands are refused\n",
                        car->GetPath().ToString().c_str(), id, carCount_ ? carCount_ - 1 : 0);
        continue;
      }
      // The delegates keep the record's address and the server is given the addresses of its
      // handles, so the record lives on the heap: moving the unique_ptr into the vector leaves
      // both valid.
      auto record = std::make_unique<CarCommands>();
      record->rules = this;
      record->carId = id;
      // The same index picks the handler here and the path in kCommandPaths, so both arrays must
      // list the commands in the same order.
      const KCORE::PropertyDelegate handlers[RaceNames::kCommandCount] = {
          KENGINE::RpcDelegate0<CarCommands, &CarCommands::Run<RaceNames::StartPreRace>>(record.get()),
          KENGINE::RpcDelegate0<CarCommands, &CarCommands::Run<RaceNames::StartRace>>(record.get()),
          KENGINE::RpcDelegate0<CarCommands, &CarCommands::Run<RaceNames::StopRace>>(record.get()),
          KENGINE::RpcDelegate0<CarCommands, &CarCommands::Run<RaceNames::FinishRace>>(record.get()),
          KENGINE::RpcDelegate0<CarCommands, &CarCommands::Run<RaceNames::StartPostRaceCountdown>>(record.get()),
      };
      for (int c = 0; c < RaceNames::kCommandCount; ++c) {
        KCORE::PropertyFunctionHandle& handle = record->commands[c];
        if (handle.Bind(car->GetPath() + KCORE::PropertyPath(RaceNames::kCommandPaths[c]), handlers[c],
                        kServerRulesNoArguments, KCORE::PropertyFunctionValue::kMaxArguments)) {
          if (KENGINE::GameServer* server = ServerRulesServerOf(*this)) server->RegisterRemoteReceiver(&handle);
        }
      }
      carCommands_[static_cast<std::size_t>(id)] = std::move(record);
      YieldLoading(__LINE__, __FILE__);
    }
  }
  raceStarted_.Set(false);
  raceFinished_.Set(false);
  SetUpdateMask(KENGINE::HookBits::Update);
}

// The flags change before the event fires, so a listener that reads them already sees the pre-race
// state.
void ServerGameRules::StartPreRace() {
  if (IsPreRaceStarted()) return;
  preRaceStarted_.Set(true);
  raceStarted_.Set(false);
  raceFinished_.Set(false);
  preRaceStarted.Fire0();
}

void ServerGameRules::StartRace() {
  // While the race runs, a repeated start neither fires the event nor calls the clients again.
  // StopRace clears the flag, after which a start goes through.
  if (IsRaceStarted()) return;
  raceStarted_.Set(true);
  raceFinished_.Set(false);
  raceStarted.Fire0();
  ServerRulesCall(rpcRaceStarted_);
}

void ServerGameRules::StopRace() {
  if (IsRaceStarted()) raceStarted_.Set(false);
}

// Shared end of both outcomes. The published flag is the same for each; only the event's argument
// and the 1 or 0 sent to the clients tell a completed race from one lost for want of respawns.
void ServerGameRules::Finish(bool completed) {
  raceFinished_.Set(true);
  raceFinished.Fire(completed);
  ServerRulesCall(rpcRaceFinished_, completed ? 1u : 0u);
}

void ServerGameRules::FinishRace() { Finish(true); }

void ServerGameRules::OnPlayerOutOfRespawns(int /*carId*/) { Finish(false); }

void ServerGameRules::StartPostRaceCountdown() {
  // Several cars may send this command; once the latch is set, further requests return without a
  // second event.
  if (postRace_) return;
  postRace_ = true;
  postRaceCountdownStarted.Fire0();
}

// ---------------------------------------------------------------------------

ServerCountdownStarter::ServerCountdownStarter(KENGINE::GameClientServerBase* owner,
                                               const KCORE::PropertyPath& parentPath, const KCORE::PropertyPath& name)
    : ServerComponent(owner, parentPath, name) {
  // The one argument is the countdown's end time on the tick clock, which Update supplies.
  ServerRulesPublishCall(*this, startCountdown_, GetFullPath() + KCORE::PropertyPath(RaceNames::kStartCountdown),
                         KENGINE::RpcDelegate1<ServerCountdownStarter, uint32_t, &ServerCountdownStarter::Ignore>(this),
                         kServerRulesUintArgument);
}

ServerCountdownStarter::~ServerCountdownStarter() { startCountdown_.Release(); }

void ServerCountdownStarter::Init() {
  ServerComponent::Init();
  countdown_.BindExisting(GetFullPath() + KCORE::PropertyPath(RaceNames::kCountdown));
}

// Reads through the handle bound in Init if that has a real block, and otherwise looks the path up
// in the pool, so a value that appeared after Init is still found. Missing, placeholder, zero or
// negative values give 0, and Update then finishes on the same tick that sends the end time.
int ServerCountdownStarter::GetCountdownLength() const {
  if (countdown_.IsBound() && !countdown_.GetTypedBlock()->IsPlaceholder()) return countdown_.Get() > 0 ? countdown_.Get() : 0;
  const KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const KCORE::PropertyPath path = GetFullPath() + KCORE::PropertyPath(RaceNames::kCountdown);
  const KCORE::PropertyBlockBase* block = pool ? pool->FindBlock(path) : nullptr;
  if (!block || block->IsPlaceholder()) return 0;
  const int* value = pool->GetValuePtr<int>(path);
  // A negative length would wrap the end time round the clock.
  return value && *value > 0 ? *value : 0;
}

// Only arms the countdown: the end time needs the tick time, so it is worked out in the first
// Update.
void ServerCountdownStarter::Start() {
  started_ = true;
  sent_ = false;
  SetUpdateMask(KENGINE::HookBits::Update);
}

void ServerCountdownStarter::Update(const KENGINE::FrameRecord& frame) {
  const uint32_t now = frame.gameTicks.tickTimeMs;
  if (!sent_) {
    // A length of 3000 first seen at tick time 10000 gives an end time of 13000. With ticks of 16
    // ms, 12992 is too early and the countdown ends at 13008.
    endTime_ = static_cast<uint32_t>(GetCountdownLength()) + now;
    ServerRulesCall(startCountdown_, endTime_);
    sent_ = true;
  }
  // At or past the end: a length that is no whole number of ticks still
  // ends, on the first tick past it, as the clients' twins do.
  if (now >= endTime_) {
    countdownFinished.Fire0();
    Reset(frame);
  }
}

// Clearing the mask stops further updates. sent_ is left as it is, because Start clears it before
// the next run.
void ServerCountdownStarter::Reset(const KENGINE::FrameRecord& /*frame*/) {
  SetUpdateMask(0);
  started_ = false;
  endTime_ = 0;
}

}  // namespace KGAME
