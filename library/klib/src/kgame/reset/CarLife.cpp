/*
 * Holds the client side of a car's wreck, repair and reset cycle. Each component binds handlers
 * for calls from the server and registers the requests it sends back. A wreck fires an event
 * carrying the car's index; EnvironmentWreck's handler for it locks the controls and starts a
 * clock, and its Update asks CarReset for a reset once the time is up and the car is out of sight.
 * The server's ResetCar call then ends the pending state and fires resetDone, whose handlers here
 * unlock the controls and return the camera state to normal.
 */
#include "kgame/reset/CarLife.h"

#include <algorithm>

#include "kcore/math/Frustum.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/award/AirTricksComponent.h"
#include "kgame/car/component/Car.h"
#include "kgame/car/model/CarModel.h"
#include "kgame/car/control/CarControllers.h"

namespace KGAME {

namespace {

const uint8_t kCarLifeNoArguments[KCORE::PropertyFunctionValue::kMaxArguments] = {};
const uint8_t kCarLifeBoolArgument[KCORE::PropertyFunctionValue::kMaxArguments] = {KCORE::PROPERTY_BOOL};

// A call of the server this component handles.
void CarLifeReceive(KENGINE::ClientComponent* self, KCORE::PropertyFunctionHandle& handle, const char* name,
                    const KCORE::PropertyDelegate& delegate, const uint8_t* types = kCarLifeNoArguments) {
  // The handle is released first so that it can be bound afresh, and it is registered with the
  // owner only if the bind succeeded.
  handle.Release();
  if (!handle.Bind(self->GetFullPath() + KCORE::PropertyPath(name), delegate, types,
                   KCORE::PropertyFunctionValue::kMaxArguments)) {
    return;
  }
  if (KENGINE::GameClientServerBase* owner = self->GetOwner()) owner->RegisterRemoteReceiver(&handle);
}

KENGINE::GameComponent* CarLifeFind(const KENGINE::GameComponent& self, const KCORE::PropertyPath& path) {
  KENGINE::GameClientServerBase* owner = self.GetOwner();
  return owner ? owner->GetComponent(path) : nullptr;
}

template <class T>
T* CarLifeSibling(const KENGINE::GameComponent& self, const char* name) {
  return dynamic_cast<T*>(CarLifeFind(self, self.GetParentPath() + KCORE::PropertyPath(name)));
}

}  // namespace

// Gives the id of the car at the parent path. When no such component exists, the Id property under
// that path is used instead, and -1 means that neither was found. The optional carOut receives the
// car, or null.
int CarLifeIndexOf(const KENGINE::GameComponent& component, Car** carOut) {
  Car* car = dynamic_cast<Car*>(CarLifeFind(component, component.GetParentPath()));
  if (carOut) *carOut = car;
  if (car) return car->GetId();
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const int* id = pool ? pool->GetValuePtr<int>(component.GetParentPath() + KCORE::PropertyPath("Id")) : nullptr;
  return id ? *id : -1;
}

// --- health -------------------------------------------------------------------

CarHealth::CarHealth(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                     const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  CarLifeReceive(this, wreckCar_, "WreckCar", KENGINE::RpcDelegate0<CarHealth, &CarHealth::OnWreckCar>(this));
  CarLifeReceive(this, repairCar_, "RepairCar", KENGINE::RpcDelegate0<CarHealth, &CarHealth::OnRepairCar>(this));
  // The requests live under the car's path, where the server's damage
  // rules take them.
  const KCORE::PropertyPath car = GetParentPath();
  // This handle only carries the binding into RegisterRpc; requestWreck_ is what later calls go
  // through. If the bind fails, the request is not registered.
  KCORE::PropertyFunctionHandle wreck;
  if (wreck.Bind(car + KCORE::PropertyPath("RequestWreck"), KENGINE::RpcDelegate0<CarHealth, &CarHealth::Empty>(this),
                 kCarLifeNoArguments, KCORE::PropertyFunctionValue::kMaxArguments)) {
    RegisterRpc(requestWreck_, wreck);
  }
  KCORE::PropertyFunctionHandle repair;
  if (repair.Bind(car + KCORE::PropertyPath("RequestRepair"), KENGINE::RpcDelegate0<CarHealth, &CarHealth::Empty>(this),
                  kCarLifeNoArguments, KCORE::PropertyFunctionValue::kMaxArguments)) {
    RegisterRpc(requestRepair_, repair);
  }
}

CarHealth::~CarHealth() {
  // The delegates bound in the constructor point at this object, so the handles are released
  // before it goes away.
  wreckCar_.Release();
  repairCar_.Release();
}

void CarHealth::Init() {
  ClientComponent::Init();
  carIndex_ = CarLifeIndexOf(*this, &car_);
  wrecked_ = false;
}

void CarHealth::Reset(const KENGINE::FrameRecord&) { wrecked_ = false; }

void CarHealth::OnWreckCar() {
  // The flag changes before the event fires, so a listener that asks about the wreck already sees
  // the new state. OnRepairCar keeps the same order.
  wrecked_ = true;
  wrecked.Fire(carIndex_);
}

void CarHealth::OnRepairCar() {
  if (car_) car_->Repair();
  wrecked_ = false;
  repaired.Fire(carIndex_);
}

// --- reset --------------------------------------------------------------------

CarReset::CarReset(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                   const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  CarLifeReceive(this, resetCar_, "ResetCar", KENGINE::RpcDelegate1<CarReset, bool, &CarReset::OnResetCar>(this),
                 kCarLifeBoolArgument);
  KCORE::PropertyFunctionHandle request;
  if (request.Bind(GetFullPath() + KCORE::PropertyPath("RequestReset"),
                   KENGINE::RpcDelegate0<CarReset, &CarReset::Empty>(this))) {
    RegisterRpc1(requestReset_, request, KCORE::PROPERTY_BOOL);
  }
  KCORE::PropertyFunctionHandle cancel;
  if (cancel.Bind(GetFullPath() + KCORE::PropertyPath("CancelReset"),
                  KENGINE::RpcDelegate0<CarReset, &CarReset::Empty>(this), kCarLifeNoArguments,
                  KCORE::PropertyFunctionValue::kMaxArguments)) {
    RegisterRpc(cancelReset_, cancel);
  }
}

CarReset::~CarReset() { resetCar_.Release(); }

void CarReset::Init() {
  ClientComponent::Init();
  carIndex_ = CarLifeIndexOf(*this);
  // Frame updates stay off unless a delay is running, since EndFrame has nothing else to do.
  SetUpdateMask(0);
  // A delay begun before Init still counts down.
  if (delayed_) SetUpdateMask(KENGINE::HookBits::EndFrame);
}

// Only the pending request is forgotten here; a delay that is running keeps counting down.
void CarReset::Reset(const KENGINE::FrameRecord&) { pending_ = false; }

void CarReset::SendRequest(bool respawn) {
  if (requestReset_.slot >= 0) CallRpc(requestReset_.slot, respawn ? 1u : 0u);
}

void CarReset::ResetNow() {
  // One request at a time: pending_ blocks further ones until OnResetCar, CancelReset or Reset
  // clears it. The first request also fixes the kind, so a ResetWithRespawn that follows a pending
  // ResetNow is dropped.
  if (pending_) return;
  respawn_ = false;
  pending_ = true;
  SendRequest(false);
}

void CarReset::ResetWithRespawn() {
  if (pending_) return;
  pending_ = true;
  respawn_ = true;
  SendRequest(true);
}

void CarReset::ResetAfterDelay() {
  // A second call does not restart a running delay, and no delay begins while a request is already
  // waiting for its answer.
  if (pending_ || delayed_) return;
  delayTimer_ = kDelayMs;
  SetUpdateMask(KENGINE::HookBits::EndFrame);
  delayed_ = true;
}

void CarReset::CancelReset() {
  // Withdraws a request that was already made. A delay that has not run out yet is not affected.
  if (!pending_) return;
  pending_ = false;
  if (cancelReset_.slot >= 0) CallRpc(cancelReset_);
}

void CarReset::EndFrame(const KENGINE::FrameRecord& frame) {
  if (!delayed_) return;
  // The delay runs on real time, not game time. With 20 ms left, a 16 ms frame leaves 4, and the
  // next frame takes it below zero and ends the delay.
  delayTimer_ -= static_cast<int32_t>(frame.realTicks.frameSpanMs);
  if (delayTimer_ > 0) return;
  delayed_ = false;
  delayTimer_ = 0;
  SetUpdateMask(0);
  // Another request may have been made during the delay; it then stands and this one is not sent.
  if (!pending_) {
    pending_ = true;
    respawn_ = false;
    SendRequest(false);
  }
}

void CarReset::OnResetCar(bool respawn) {
  // Cleared before resetDone fires, so a listener may ask for a new reset from inside the event.
  pending_ = false;
  resetDone.Fire(carIndex_, respawn);
  respawn_ = false;
  // A reset ends the player's trick run; another car's reset leaves it.
  AirTricks* tricks = AirTricks::GetInstance();
  if (tricks && tricks->GetParentPath() == GetParentPath()) tricks->ResetScore();
}

// --- respawn wait ---------------------------------------------------------------

EnvironmentWreck::EnvironmentWreck(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                   const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (!pool) return;
  const KCORE::PropertyPath car = GetParentPath();
  // The network mode is read once, here, and decides which pair of time settings is bound. Without
  // a DatabasePath both times stay unbound, and OnWrecked then uses 0.
  const bool network = MakePropertyBool("NetworkMode").Get();
  const KCORE::String table = pool->GetString(car + KCORE::PropertyPath("DatabasePath"), KCORE::String());
  if (!table.IsEmpty()) {
    const KCORE::PropertyPath at(table.c_str());
    respawnTimeMs_.Bind(at + KCORE::PropertyPath(network ? "MultiplayerRespawnTimeMs" : "RespawnTimeMs"), 0);
    respawnTimeBoostMs_.Bind(
        at + KCORE::PropertyPath(network ? "MultiplayerRespawnTimeWithBoostMs" : "RespawnTimeWithBoostMs"), 0);
  }
  boosting_.Bind(car + KCORE::PropertyPath("Boost.IsBoosting"), false);
}

void EnvironmentWreck::Init() {
  ClientComponent::Init();
  car_ = dynamic_cast<Car*>(CarLifeFind(*this, GetParentPath()));
  controller_ = CarLifeSibling<BaseController>(*this, "BaseController");
  reset_ = CarLifeSibling<CarReset>(*this, "CarReset");
  if (!viewports_) {
    viewports_ = dynamic_cast<const WreckViewports*>(CarLifeFind(*this, KCORE::PropertyPath("ViewportManager")));
  }
  SetUpdateMask(KENGINE::HookBits::Update | KENGINE::HookBits::BeginFrame);
  waiting_ = false;
  wreckClock_ = 0;
}

void EnvironmentWreck::Reset(const KENGINE::FrameRecord&) {
  waiting_ = false;
  wreckClock_ = 0;
}

// Resets the engine, locks the controls and starts the wait. The respawn time is fixed at this
// moment from whether the car is boosting, so a boost that ends later does not change it. The
// clock is not cleared here: Init, Reset and OnResetDone leave it at 0 for the next wreck.
void EnvironmentWreck::OnWrecked(int) {
  if (car_) car_->GetEngine().Reset();
  if (controller_) {
    controller_->LockControls();
    controller_->SetFullLock(true);
  }
  const bool boosting = boosting_.IsBound() && boosting_.Get();
  const KCORE::Property<int32_t>& time = boosting ? respawnTimeBoostMs_ : respawnTimeMs_;
  respawnTime_ = time.IsBound() ? time.Get() : 0;
  waiting_ = true;
}

void EnvironmentWreck::OnResetDone(int, bool) {
  if (controller_) controller_->UnlockControls();
  wreckClock_ = 0;
  waiting_ = false;
}

void EnvironmentWreck::Update(const KENGINE::FrameRecord& frame) {
  if (!waiting_) return;
  // The test below is strict, so a respawn time of 0 is met on the first tick that has a positive
  // step.
  wreckClock_ += static_cast<int32_t>(frame.gameTicks.tickStepMs);
  // Repeated every tick until the reset arrives; the request ignores
  // repeats while it is pending.
  if (wreckClock_ > respawnTime_ && IsOutOfSight() && reset_) reset_->ResetNow();
}

// Tells whether the car may be reset without being seen to jump. With no viewports or no car there
// is nothing to test, and the answer is true.
bool EnvironmentWreck::IsOutOfSight() const {
  if (!viewports_) return true;
  const KCORE::PropertyPath self = GetParentPath();
  const int count = viewports_->GetViewCount();
  WreckViewports::View view;
  for (int i = 0; i < count; ++i) {
    // A view that follows this car does not hold the reset back. All views are searched for this
    // before any frustum test, because it outweighs another view that can see the car.
    if (viewports_->GetView(i, view) && view.followedCar == self) return true;
  }
  if (!car_) return true;
  // The car's sphere: its position and half its length (the model's boxes,
  // else the default body box).
  float low = CarShape().boxMin.z;
  float high = CarShape().boxMax.z;
  if (const CarModel* model = car_->GetModel()) {
    low = std::min(model->GetTopBox().min.z, model->GetBottomBox().min.z);
    high = std::max(model->GetTopBox().max.z, model->GetBottomBox().max.z);
  }
  // Boxes reaching from z = -2.1 to z = 2.3 give a radius of 2.2. The sphere sits on the car's
  // position, even when the boxes are not centred on it.
  const float radius = 0.5f * (high - low);
  const KCORE::Vector3 centre = car_->GetPosition();
  for (int i = 0; i < count; ++i) {
    if (!viewports_->GetView(i, view)) continue;
    // A camera of another kind gets no frustum test and counts as seeing the car, which makes the
    // reset wait.
    if (view.cameraKind != 1) return false;
    KCORE::Frustum frustum;
    frustum.Reset();
    frustum.SetFromViewProjection(view.view * view.projection);
    if (frustum.AcceptsSphere(centre, radius)) return false;
  }
  return true;
}

// --- camera target --------------------------------------------------------------

void CameraTargetWreckable::Reset(const KENGINE::FrameRecord&) { state_ = kNormal; }
void CameraTargetWreckable::OnWrecked(int) { state_ = kWrecked; }
// Moves on from kWrecked to the wait for the wreck camera; only a finished reset or Reset brings
// the state back to kNormal.
void CameraTargetWreckable::OnWreckedLate(int) { state_ = kWaitingForWreckCamera; }
void CameraTargetWreckable::OnResetDone(int, bool) { state_ = kNormal; }

}  // namespace KGAME
