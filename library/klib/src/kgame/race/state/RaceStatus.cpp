/*
 * Holds each car's race status on the server and gives clients narrow ways to influence it.
 * ServerPlayerRaceStatus stores the status and the contact timer and announces the status in a
 * call, while PlayerRaceStatus mirrors it, can ask for its car to be killed and runs a local reset
 * countdown. The connection managers handle a leaving player: the client side marks the car and
 * calls the server, which sets that car's status. The server's lookup table is filled in Init, so
 * the cars' status components must exist by then.
 */
#include "kgame/race/state/RaceStatus.h"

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

const uint8_t kRaceStatusIntArgument[KCORE::PropertyFunctionValue::kMaxArguments] = {RaceNames::kArgInt};

// Contact-time settings the database may lack (ms).
constexpr int kRaceStatusDefaultContactAdd = 5000;
constexpr int kRaceStatusDefaultContactInitial = 20000;
constexpr int kRaceStatusDefaultContactMaximum = 30000;

// Prefers the current server over the component's own.
KENGINE::GameServer* RaceStatusServerOf(const KENGINE::ServerComponent& component) {
  KENGINE::GameServer* current = KENGINE::GameServer::GetCurrent();
  return current ? current : component.GetServer();
}

// The fallback covers both a missing pool and a missing value, so callers need no test of their
// own.
int RaceStatusReadInt(const KCORE::PropertyPath& path, int fallback) {
  const KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const int* value = pool ? pool->GetValuePtr<int>(path) : nullptr;
  return value ? *value : fallback;
}

bool RaceStatusReadBool(const KCORE::PropertyPath& path, bool fallback) {
  const KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const bool* value = pool ? pool->GetValuePtr<bool>(path) : nullptr;
  return value ? *value : fallback;
}

}  // namespace

// ---------------------------------------------------------------------------

ServerPlayerRaceStatus::ServerPlayerRaceStatus(KENGINE::GameClientServerBase* owner,
                                               const KCORE::PropertyPath& parentPath, const KCORE::PropertyPath& name)
    : ServerComponent(owner, parentPath, name) {
  const KCORE::PropertyPath& path = GetFullPath();
  if (rpcUpdateRaceStatus_.Bind(path + KCORE::PropertyPath(RaceNames::kRpcUpdateRaceStatus),
                                KENGINE::RpcDelegate1<ServerPlayerRaceStatus, int, &ServerPlayerRaceStatus::Ignore>(this),
                                kRaceStatusIntArgument, KCORE::PropertyFunctionValue::kMaxArguments)) {
    // Registered as a function the server calls, whereas the status request below is registered as
    // a receiver for calls from clients.
    if (KENGINE::GameServer* server = RaceStatusServerOf(*this)) server->RegisterRemoteFunction(&rpcUpdateRaceStatus_);
  }
  if (rpcRequestStatusChange_.Bind(
          path + KCORE::PropertyPath(RaceNames::kRpcRequestStatusChange),
          KENGINE::RpcDelegate1<ServerPlayerRaceStatus, int, &ServerPlayerRaceStatus::RequestFromClient>(this),
          kRaceStatusIntArgument, KCORE::PropertyFunctionValue::kMaxArguments)) {
    if (KENGINE::GameServer* server = RaceStatusServerOf(*this)) server->RegisterRemoteReceiver(&rpcRequestStatusChange_);
  }
  contactTimer_.Bind(path + KCORE::PropertyPath(RaceNames::kContactTimer), 0);
  raceStatus_.Bind(path + KCORE::PropertyPath(RaceNames::kRaceStatus), RaceStatusValue::NotSet);
}

ServerPlayerRaceStatus::~ServerPlayerRaceStatus() {
  // Both handles carry delegates to this object, so they must not outlast it.
  rpcUpdateRaceStatus_.Release();
  rpcRequestStatusChange_.Release();
}

void ServerPlayerRaceStatus::Init() {
  ServerComponent::Init();
  SetUpdateMask(KENGINE::HookBits::Update);
  // While this is off, Update and AddContactTime do nothing and the timer stays at its initial
  // value.
  contactTimerEnabled_ = RaceStatusReadBool(GetFullPath() + KCORE::PropertyPath(RaceNames::kEnableContactTimer), false);
  carId_ = RaceStatusReadInt(GetParentPath() + KCORE::PropertyPath("CarId"), -1);
  // These three paths carry no car prefix, so all cars share the same settings.
  contactAdd_.Bind(KCORE::PropertyPath(RaceNames::kContactTimerAdd), kRaceStatusDefaultContactAdd);
  contactInitial_.Bind(KCORE::PropertyPath(RaceNames::kContactTimerInitial), kRaceStatusDefaultContactInitial);
  contactMaximum_.Bind(KCORE::PropertyPath(RaceNames::kContactTimerMaximum), kRaceStatusDefaultContactMaximum);
  // Comes last because it reads the initial contact time bound just above.
  Reset(KENGINE::FrameRecord{});
}

// Brings the car back to racing from any status, including killed or disconnected, and tells the
// clients so.
void ServerPlayerRaceStatus::Reset(const KENGINE::FrameRecord& /*frame*/) {
  contactTimer_.Set(contactInitial_.GetOr(kRaceStatusDefaultContactInitial));
  raceStatus_.Set(RaceStatusValue::Racing);
  Announce(RaceStatusValue::Racing);
}

// The call has one real argument; the remaining words are filled with zeros.
void ServerPlayerRaceStatus::Announce(int status) {
  if (KCORE::PropertyBlockFunction* block = rpcUpdateRaceStatus_.GetBlock()) {
    block->Set(static_cast<uint32_t>(status), 0, 0, 0, 0);
  }
}

// Does not compare with the old status, so setting the same one again is announced again. It also
// checks no permission: that is up to the callers.
void ServerPlayerRaceStatus::SetStatus(int status) {
  raceStatus_.Set(status);
  Announce(status);
}

bool ServerPlayerRaceStatus::OnRequestStatusChange(int status) {
  // A client may only ask for its own car to be killed, and only while it is
  // still in the race: anything else would let it come back from elimination
  // or knock out another player.
  if (status != RaceStatusValue::KillRequested || !RaceCallOrigin::Owns(carId_)) return false;
  const int current = GetStatus();
  // A car whose contact time ran out can still be killed, but one that is already killed, out or
  // disconnected cannot.
  if (current != RaceStatusValue::Racing && current != RaceStatusValue::ContactTimeOut) return false;
  SetStatus(status);
  return true;
}

void ServerPlayerRaceStatus::AddContactTime(int /*ignored*/) {
  if (!contactTimerEnabled_) return;
  const int maximum = contactMaximum_.GetOr(kRaceStatusDefaultContactMaximum);
  // Added in 64 bits so that large settings cannot overflow before the limit is applied. With the
  // defaults, 28000 + 5000 = 33000 is cut to 30000.
  const int64_t sum = static_cast<int64_t>(GetContactTimer()) + contactAdd_.GetOr(kRaceStatusDefaultContactAdd);
  contactTimer_.Set(static_cast<int>(std::min<int64_t>(sum, maximum)));
}

// The timer is refilled before the status is announced. Unlike Reset, it is written whether or not
// the timer is enabled only through this explicit call.
void ServerPlayerRaceStatus::RestartContactTimer() {
  contactTimer_.Set(contactInitial_.GetOr(kRaceStatusDefaultContactInitial));
  SetStatus(RaceStatusValue::Racing);
}

void ServerPlayerRaceStatus::Update(const KENGINE::FrameRecord& frame) {
  if (!contactTimerEnabled_) return;
  const int left = GetContactTimer() - static_cast<int>(frame.gameTicks.tickStepMs);
  // Reaching exactly 0 is not yet a time-out. With 16 left and a step of 16 the timer stores 0,
  // and the next tick gives -16 and times out.
  if (left < 0) {
    // The timer keeps running from 0: the time-out is announced on every
    // tick until something restarts it.
    raceStatus_.Set(RaceStatusValue::ContactTimeOut);
    Announce(RaceStatusValue::ContactTimeOut);
    contactTimer_.Set(0);
  } else {
    contactTimer_.Set(left);
  }
}

// ---------------------------------------------------------------------------

PlayerRaceStatus::PlayerRaceStatus(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                   const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  const KCORE::PropertyPath& path = GetFullPath();
  raceStatusMirror_.Bind(path + KCORE::PropertyPath(RaceNames::kRaceStatus), RaceStatusValue::NotSet);
  // Requests can be registered only with a frame journal. Without one RequestKill does nothing,
  // but status announcements are still received.
  if (GetFrameJournal()) {
    KCORE::PropertyFunctionHandle request;
    if (request.Bind(path + KCORE::PropertyPath(RaceNames::kRpcRequestStatusChange),
                     KENGINE::RpcDelegate1<PlayerRaceStatus, int, &PlayerRaceStatus::Empty>(this),
                     kRaceStatusIntArgument, KCORE::PropertyFunctionValue::kMaxArguments)) {
      RegisterRpc1(requestStatusChange_, request, RaceNames::kArgInt);
    }
  }
  if (rpcUpdateRaceStatus_.Bind(path + KCORE::PropertyPath(RaceNames::kRpcUpdateRaceStatus),
                                KENGINE::RpcDelegate1<PlayerRaceStatus, int, &PlayerRaceStatus::OnUpdateRaceStatus>(this),
                                kRaceStatusIntArgument, KCORE::PropertyFunctionValue::kMaxArguments) &&
      owner) {
    owner->RegisterRemoteReceiver(&rpcUpdateRaceStatus_);
  }
}

PlayerRaceStatus::~PlayerRaceStatus() { rpcUpdateRaceStatus_.Release(); }

void PlayerRaceStatus::Init() {
  ClientComponent::Init();
  SetUpdateMask(KENGINE::HookBits::Update);
  Idle();
}

void PlayerRaceStatus::Reset(const KENGINE::FrameRecord& /*frame*/) { Idle(); }

// Stops the countdown and refills both delays, so the next trigger starts from the full time.
void PlayerRaceStatus::Idle() {
  resetPending_ = false;
  resetCountdown_ = kResetDelayMs;
  keepAlive_ = kKeepAliveMs;
}

// Meant to be called again and again while the condition lasts. Each call renews the keep-alive
// time but not the countdown, which therefore keeps running towards the reset.
void PlayerRaceStatus::TriggerReset() {
  resetPending_ = true;
  keepAlive_ = kKeepAliveMs;
}

void PlayerRaceStatus::RequestKill() {
  if (requestStatusChange_.slot >= 0) CallRpc(requestStatusChange_, static_cast<uint32_t>(RaceStatusValue::KillRequested));
}

// Only being out of the race raises an event; any other status has to be read with GetStatus.
void PlayerRaceStatus::OnUpdateRaceStatus(int status) {
  if (status == RaceStatusValue::Out) outOfRace.Fire0();
}

// Pulls the server's value before reading, so the answer does not depend on an announcement having
// arrived.
int PlayerRaceStatus::GetStatus() {
  if (KENGINE::GameClientServerBase* owner = GetOwner()) owner->PullServerProperty(raceStatusMirror_.GetBlock());
  return raceStatusMirror_.GetOr(RaceStatusValue::NotSet);
}

void PlayerRaceStatus::Update(const KENGINE::FrameRecord& frame) {
  if (!resetPending_) return;
  const int step = static_cast<int>(frame.gameTicks.tickStepMs);
  keepAlive_ -= step;
  // Tested before the countdown, so if both run out on the same tick the reset is dropped.
  if (keepAlive_ < 0) {
    Idle();  // the car left the trigger
    return;
  }
  resetCountdown_ -= step;
  if (resetCountdown_ < 0) {
    // Done before the event, so a listener that triggers a new reset does not have it cancelled on
    // return.
    Idle();
    resetNow.Fire0();
  }
}

// ---------------------------------------------------------------------------

ServerConnectionStateManager::ServerConnectionStateManager(KENGINE::GameClientServerBase* owner,
                                                           const KCORE::PropertyPath& parentPath,
                                                           const KCORE::PropertyPath& name)
    : ServerComponent(owner, parentPath, name) {
  if (command_.Bind(GetFullPath() + KCORE::PropertyPath(RaceNames::kPlayerDisconnected),
                    KENGINE::RpcDelegate1<ServerConnectionStateManager, int, &ServerConnectionStateManager::Receive>(this),
                    kRaceStatusIntArgument, KCORE::PropertyFunctionValue::kMaxArguments)) {
    if (KENGINE::GameServer* server = RaceStatusServerOf(*this)) server->RegisterRemoteReceiver(&command_);
  }
}

ServerConnectionStateManager::~ServerConnectionStateManager() { command_.Release(); }

void ServerConnectionStateManager::Init() {
  ServerComponent::Init();
  // Emptied first: if no cars are found, the early return leaves a table that makes
  // OnPlayerDisconnected refuse every id.
  statuses_.clear();
  enabled_ = RaceStatusReadBool(GetFullPath() + KCORE::PropertyPath("Enabled"), false);
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  KENGINE::GameClientServerBase* owner = GetOwner();
  const KCORE::PropertyBlockTable* cars =
      pool && owner ? pool->FindTable(owner->GetBasePath() + KCORE::PropertyPath("Cars")) : nullptr;
  if (!cars) return;
  const std::size_t count = cars->GetTables().Size();
  // The table is indexed by car id and not by the order of the car tables. Four cars fit ids 0 to
  // 3, and a car with any other id is skipped.
  statuses_.assign(count, nullptr);
  for (const KCORE::PropertyBlockTable* car : cars->GetTables()) {
    const int id = RaceStatusReadInt(car->GetPath() + KCORE::PropertyPath("CarId"), -1);
    if (id < 0 || static_cast<std::size_t>(id) >= count) continue;
    // Components are looked up relative to the owner, so the path is rebuilt from the car's last
    // path element instead of using its full path.
    const KCORE::PropertyPath relative =
        KCORE::PropertyPath("Cars") + car->GetPath().GetLast() + KCORE::PropertyPath(RaceNames::kRaceStatus);
    // Stays null when there is no component of this type, which OnPlayerDisconnected tests for.
    statuses_[static_cast<std::size_t>(id)] = dynamic_cast<ServerPlayerRaceStatus*>(owner->GetComponent(relative));
  }
}

// Returns true only when the status was changed. The range and null tests come before the
// ownership test, so Owns is asked only about cars known here.
bool ServerConnectionStateManager::OnPlayerDisconnected(int carId) {
  if (carId < 0 || static_cast<std::size_t>(carId) >= statuses_.size() || !statuses_[static_cast<std::size_t>(carId)]) {
    KCORE::DebugOut("ServerConnectionStateManager: PlayerDisconnected for car %d, which has no race status; ignored\n",
                    carId);
    return false;
  }
  // Another client cannot disconnect a player; the player's own client or
  // this process's session may.
  if (!RaceCallOrigin::Owns(carId)) return false;
  // Set before the event, so listeners already find the car marked as disconnected.
  statuses_[static_cast<std::size_t>(carId)]->SetStatus(RaceStatusValue::Disconnected);
  playerDisconnected.Fire(carId);
  return true;
}

// ---------------------------------------------------------------------------

ConnectionStateManager::ConnectionStateManager(KENGINE::GameClientServerBase* owner,
                                               const KCORE::PropertyPath& parentPath, const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  // The client only sends this command, so the bound handler is empty.
  if (GetFrameJournal()) {
    KCORE::PropertyFunctionHandle command;
    if (command.Bind(GetFullPath() + KCORE::PropertyPath(RaceNames::kPlayerDisconnected),
                     KENGINE::RpcDelegate1<ConnectionStateManager, int, &ConnectionStateManager::Empty>(this),
                     kRaceStatusIntArgument, KCORE::PropertyFunctionValue::kMaxArguments)) {
      RegisterRpc1(command_, command, RaceNames::kArgInt);
    }
  }
}

ConnectionStateManager::~ConnectionStateManager() = default;

void ConnectionStateManager::Init() {
  ClientComponent::Init();
  SetUpdateMask(KENGINE::HookBits::Update);
  enabled_ = RaceStatusReadBool(GetFullPath() + KCORE::PropertyPath("Enabled"), false);
  connected_.clear();
  // When disabled, the table stays empty and IsConnected answers false for every car, though the
  // command can still be sent.
  if (!enabled_) return;
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  KENGINE::GameClientServerBase* owner = GetOwner();
  const KCORE::PropertyBlockTable* cars =
      pool && owner ? pool->FindTable(owner->GetBasePath() + KCORE::PropertyPath("Cars")) : nullptr;
  if (cars) connected_.assign(cars->GetTables().Size(), 1);
}

// Marks all known cars as connected again without changing the size of the table.
void ConnectionStateManager::OnRaceStarting() { std::fill(connected_.begin(), connected_.end(), uint8_t{1}); }

// The local mark is cleared at once, without waiting for the server's answer.
void ConnectionStateManager::OnPlayerLeft(int carId, const KCORE::String& /*name*/) {
  if (carId >= 0 && static_cast<std::size_t>(carId) < connected_.size()) {
    connected_[static_cast<std::size_t>(carId)] = 0;
  }
  // Sent even when the id has no entry here, since the server makes its own range check.
  if (command_.slot >= 0) CallRpc(command_, static_cast<uint32_t>(carId));
}

// An unknown or negative id counts as not connected.
bool ConnectionStateManager::IsConnected(int carId) const {
  return carId >= 0 && static_cast<std::size_t>(carId) < connected_.size() &&
         connected_[static_cast<std::size_t>(carId)] != 0;
}

}  // namespace KGAME
