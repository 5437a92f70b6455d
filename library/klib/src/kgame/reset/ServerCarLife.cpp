/*
 * Keeps the server's wreck, reset and respawn state for a car and tells the clients about changes
 * through property functions. Init reads the car id from the player's properties and, for health
 * and reset, binds the remote calls under the component's own path, so it has to run before any
 * call can go out. A client's reset request only sets flags. ServeResetRequest later turns them
 * into a reset, and it is the one place where the reset and respawn components meet: a paid reset
 * must first get a respawn.
 */
#include "kgame/reset/ServerCarLife.h"

#include "kcore/property/PropertyPool.h"
#include "kengine/engine/GameServer.h"

namespace KGAME {

namespace {

const uint8_t kServerLifeNoArguments[KCORE::PropertyFunctionValue::kMaxArguments] = {};
const uint8_t kServerLifeBoolArgument[KCORE::PropertyFunctionValue::kMaxArguments] = {KCORE::PROPERTY_BOOL};

// The current server wins over the component's own, which serves only as the fallback when none is
// current.
KENGINE::GameServer* ServerLifeServer(KENGINE::GameServer* own) {
  KENGINE::GameServer* current = KENGINE::GameServer::GetCurrent();
  return current ? current : own;
}

// A call of the server to the clients: the server's own block does nothing.
template <class C, void (C::*M)()>
void ServerLifeCallToClients(C* self, KCORE::PropertyFunctionHandle& handle, const char* name,
                             const uint8_t* types = kServerLifeNoArguments) {
  // Releasing first lets Init run again on a handle that is already bound.
  handle.Release();
  if (!handle.Bind(self->GetFullPath() + KCORE::PropertyPath(name), KENGINE::RpcDelegate0<C, M>(self), types,
                   KCORE::PropertyFunctionValue::kMaxArguments)) {
    return;
  }
  // Registration comes after a successful Bind, since the server is given the handle's address.
  // The handle is a member of the component, and the destructor releases it.
  if (KENGINE::GameServer* server = ServerLifeServer(self->GetServer())) server->RegisterRemoteFunction(&handle);
}

// A request of the clients, handled here.
void ServerLifeReceive(KENGINE::ServerComponent* self, KCORE::PropertyFunctionHandle& handle, const char* name,
                       const KCORE::PropertyDelegate& delegate, const uint8_t* types) {
  handle.Release();
  if (!handle.Bind(self->GetFullPath() + KCORE::PropertyPath(name), delegate, types,
                   KCORE::PropertyFunctionValue::kMaxArguments)) {
    return;
  }
  if (KENGINE::GameServer* server = ServerLifeServer(self->GetServer())) server->RegisterRemoteReceiver(&handle);
}

// Setting the block is what issues the call; only the first argument carries data. A handle
// without a block drops the call silently, while the callers still change their state and fire
// their local events.
void ServerLifeCall(KCORE::PropertyFunctionHandle& handle, uint32_t first = 0) {
  if (KCORE::PropertyBlockFunction* block = handle.GetBlock()) block->Set(first, 0, 0, 0, 0);
}

// The player's "CarId" (the player's path is the component's parent).
int ServerLifeCarId(const KENGINE::GameComponent& component) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (!pool) return -1;
  const int* id = pool->GetValuePtr<int>(component.GetParentPath() + KCORE::PropertyPath("CarId"));
  // -1 stands for an unknown car, whether the pool or the property is missing.
  return id ? *id : -1;
}

}  // namespace

// --- health -------------------------------------------------------------------

ServerCarHealth::ServerCarHealth(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                 const KCORE::PropertyPath& name)
    : ServerComponent(owner, parentPath, name) {}

ServerCarHealth::~ServerCarHealth() {
  wreckCar_.Release();
  repairCar_.Release();
}

void ServerCarHealth::Init() {
  ServerComponent::Init();
  // The id is copied once, so a later change of "CarId" goes unnoticed until Init runs again.
  carId_ = ServerLifeCarId(*this);
  ServerLifeCallToClients<ServerCarHealth, &ServerCarHealth::Ignore>(this, wreckCar_, "WreckCar");
  ServerLifeCallToClients<ServerCarHealth, &ServerCarHealth::Ignore>(this, repairCar_, "RepairCar");
  wrecked_ = false;
}

// Clears the flag without a call to the clients or an event, unlike Repair, which does both.
void ServerCarHealth::Reset(const KENGINE::FrameRecord&) { wrecked_ = false; }

void ServerCarHealth::ClearWreck(int) { wrecked_ = false; }

void ServerCarHealth::Wreck(int, uint32_t timeMs) {
  // A second wreck before a repair, reset or ClearWreck sends nothing. The flag is set before the
  // event fires, so a listener that calls back into Wreck stops here too.
  if (wrecked_) return;
  wrecked_ = true;
  ServerLifeCall(wreckCar_);
  wrecked.Fire(carId_, timeMs);
}

void ServerCarHealth::Repair() {
  wrecked_ = false;
  ServerLifeCall(repairCar_);
  repaired.Fire(carId_);
}

// --- reset --------------------------------------------------------------------

ServerCarReset::ServerCarReset(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                               const KCORE::PropertyPath& name)
    : ServerComponent(owner, parentPath, name) {}

ServerCarReset::~ServerCarReset() {
  resetCar_.Release();
  requestReset_.Release();
  cancelReset_.Release();
}

void ServerCarReset::Init() {
  ServerComponent::Init();
  carId_ = ServerLifeCarId(*this);
  ServerLifeCallToClients<ServerCarReset, &ServerCarReset::Ignore>(this, resetCar_, "ResetCar",
                                                                 kServerLifeBoolArgument);
  ServerLifeReceive(this, requestReset_, "RequestReset",
                    KENGINE::RpcDelegate1<ServerCarReset, bool, &ServerCarReset::OnRequestReset>(this),
                    kServerLifeBoolArgument);
  ServerLifeReceive(this, cancelReset_, "CancelReset",
                    KENGINE::RpcDelegate0<ServerCarReset, &ServerCarReset::OnCancelReset>(this),
                    kServerLifeNoArguments);
}

void ServerCarReset::Reset(const KENGINE::FrameRecord&) { requested_ = false; }

void ServerCarReset::OnRequestReset(bool freeReset) {
  // Only notes the wish; a repeated request overwrites the kind, so the last one before serving
  // counts.
  requested_ = true;
  free_ = freeReset;
}

void ServerCarReset::OnCancelReset() { requested_ = false; }

void ServerCarReset::PerformReset(int) {
  // Cleared before the event fires, so a request made by a listener stays pending instead of being
  // wiped.
  requested_ = false;
  // The kind goes with the call: only the requesting machine's client knows
  // what it asked for, and every machine's client places the car by it.
  ServerLifeCall(resetCar_, free_ ? 1u : 0u);
  resetPerformed.Fire(carId_);
}

// --- respawns -----------------------------------------------------------------

ServerCarRespawn::ServerCarRespawn(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                   const KCORE::PropertyPath& name)
    : ServerComponent(owner, parentPath, name) {
  // Bound already in the constructor with -1, the value for no limit, so the property can exist
  // before Init has read the real limit.
  respawnsLeft_.Bind(GetFullPath() + KCORE::PropertyPath("RespawnsLeft"), -1);
}

void ServerCarRespawn::Init() {
  ServerComponent::Init();
  carId_ = ServerLifeCarId(*this);
  // An event without a limit of its own allows any number: a placeholder
  // some reader created, or a value of another type, is no limit.
  maxRespawns_ = -1;
  if (KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent()) {
    const KCORE::PropertyBlockBase* block = pool->FindBlock(KCORE::PropertyPath(kMaxRespawnsPath));
    // The type test is also what makes the static_cast below valid.
    if (block && !block->IsPlaceholder() && !block->IsArray() && block->GetType() == KCORE::PROPERTY_INT) {
      maxRespawns_ = static_cast<const KCORE::PropertyBlock<int>*>(block)->GetValue();
    }
  }
  // Every negative limit becomes -1: a value of -5 means unlimited, while 0 stays a real limit
  // that refuses the first paid reset.
  if (maxRespawns_ < 0) maxRespawns_ = -1;
  unlimited_ = maxRespawns_ == -1;
  if (respawnsLeft_.IsBound()) respawnsLeft_.Set(maxRespawns_);
}

void ServerCarRespawn::Reset(const KENGINE::FrameRecord&) {
  // Refills the counter from the limit read in Init; the limit itself is not read again.
  if (respawnsLeft_.IsBound()) respawnsLeft_.Set(maxRespawns_);
}

bool ServerCarRespawn::TryRespawn(int carId) {
  if (unlimited_) {
    respawned.Fire();
    return true;
  }
  // With a limit of 2 the counter goes 2, 1, 0 over two granted respawns; the third call finds 0,
  // fires outOfRespawns and returns false.
  const int left = GetRespawnsLeft();
  if (left < 1) {
    outOfRespawns.Fire(carId);
    return false;
  }
  if (respawnsLeft_.IsBound()) respawnsLeft_.Set(left - 1);
  respawned.Fire();
  return true;
}

bool ServeResetRequest(ServerCarReset& reset, ServerCarRespawn* respawn) {
  // The order matters: the request is checked first so that no respawn is spent without one, and
  // the respawn is taken before PerformReset clears the request. A refused request is not cleared
  // here.
  if (!reset.IsResetRequested()) return false;
  // Without a respawn counter a paid reset costs nothing.
  if (!reset.IsFreeReset() && respawn && !respawn->TryRespawn(reset.GetCarId())) return false;
  reset.PerformReset(reset.GetCarId());
  return true;
}

}  // namespace KGAME
