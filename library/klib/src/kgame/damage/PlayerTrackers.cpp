/*
 * Four client components of a player's car: contact times and runs per car, the rotation summed
 * after a hit, the current rival, and a sender for cutscene protection. Contacts and tracking are
 * started from outside, as the momentum tracker does for its hits; Update then ages the times and
 * adds up the rotation until the window closes and an RPC reports it. The rival arrives by remote
 * call. Each component keeps its own state.
 */
#include "kgame/damage/PlayerTrackers.h"

#include "DamageCalls.h"
#include "kcore/math/DetMath.h"
#include "kengine/engine/GameClient.h"
#include "kgame/car/component/Car.h"

namespace KGAME {

using KCORE::PropertyPath;

namespace {

// The client's values go to the server with each tick's flush.
void SendToServer(KENGINE::ClientComponent* self, KCORE::PropertyBaseWithoutType& value) {
  // Without a client the value simply stays local.
  if (KENGINE::GameClient* client = self->GetClient()) client->SendProperty(value.GetBlock(), nullptr);
}

// Gives null if there is no owner or the parent is not a Car, so callers have to check.
Car* CarAt(KENGINE::GameComponent* self) {
  KENGINE::GameClientServerBase* owner = self->GetOwner();
  return owner ? dynamic_cast<Car*>(owner->GetComponent(self->GetParentPath())) : nullptr;
}

}  // namespace

// --- contacts -------------------------------------------------------------------

PlayerContactTracker::PlayerContactTracker(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                                           const PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

void PlayerContactTracker::Init() {
  ClientComponent::Init();
  SetUpdateMask(KENGINE::HookBits::Update);
  KCORE::Array<int> times, counts;
  for (int i = 0; i < kCars; ++i) {
    // Only a starting value: ResetTimes at the end of Init replaces it with kResetMs.
    times.PushBack(1000000);
    counts.PushBack(0);
  }
  if (time_.Bind(GetFullPath() + PropertyPath("TimeSinceContact"), times, 0)) {
    time_.Set(times);
    SendToServer(this, time_);
  }
  if (count_.Bind(GetFullPath() + PropertyPath("ContactCount"), counts, 0)) {
    count_.Set(counts);
    SendToServer(this, count_);
  }
  ResetTimes();
}

void PlayerContactTracker::Reset(const KENGINE::FrameRecord&) { ResetTimes(); }

// The counts are left alone; OnCarContact starts a count over once its time is past kRunGapMs.
void PlayerContactTracker::ResetTimes() {
  if (!time_.IsBound()) return;
  // This is a copy, so changes count only once Set writes them back.
  KCORE::Array<int> times = time_.Get();
  for (std::size_t i = 0; i < times.Size(); ++i) times[i] = kResetMs;
  time_.Set(times);
}

void PlayerContactTracker::Update(const KENGINE::FrameRecord& frame) {
  if (!time_.IsBound()) return;
  KCORE::Array<int> times = time_.Get();
  const int step = static_cast<int>(frame.gameTicks.tickStepMs);
  // Saturates rather than wrapping over a very long game.
  for (std::size_t i = 0; i < times.Size(); ++i) times[i] = times[i] > kResetMs ? times[i] : times[i] + step;
  time_.Set(times);
}

void PlayerContactTracker::OnCarContact(int carIndex) {
  if (carIndex < 0 || carIndex >= kCars || !time_.IsBound() || !count_.IsBound()) return;
  KCORE::Array<int> times = time_.Get();
  KCORE::Array<int> counts = count_.Get();
  // The arrays come back from properties, so their real sizes are checked as well as kCars.
  if (static_cast<std::size_t>(carIndex) >= times.Size() || static_cast<std::size_t>(carIndex) >= counts.Size()) return;
  // Needs the old time, so it runs before the time is zeroed. Contacts no more than kRunGapMs
  // apart count 1, 2, 3; after a longer gap the count is 1 again.
  counts[carIndex] = times[carIndex] > kRunGapMs ? 1 : counts[carIndex] + 1;
  times[carIndex] = 0;
  count_.Set(counts);
  time_.Set(times);
}

int PlayerContactTracker::TimeSinceContact(int carIndex) const {
  // An unknown car reads as not touched for a long time, matching the 0 that ContactCount gives.
  if (!time_.IsBound() || carIndex < 0 || static_cast<std::size_t>(carIndex) >= time_.Get().Size()) return kResetMs;
  return time_.Get()[carIndex];
}

int PlayerContactTracker::ContactCount(int carIndex) const {
  if (!count_.IsBound() || carIndex < 0 || static_cast<std::size_t>(carIndex) >= count_.Get().Size()) return 0;
  return count_.Get()[carIndex];
}

// --- motion ---------------------------------------------------------------------

PlayerMotionTracker::PlayerMotionTracker(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                                         const PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

void PlayerMotionTracker::Init() {
  ClientComponent::Init();
  SetUpdateMask(KENGINE::HookBits::Update);
  // Without a car, StartTracking and Update do nothing.
  car_ = CarAt(this);
  total_ = KCORE::Vector3();
  tracking_ = false;
  if (stopped_.slot < 0) {
    KCORE::PropertyFunctionHandle call;
    const uint8_t types[KCORE::PropertyFunctionValue::kMaxArguments] = {KCORE::PROPERTY_FLOAT, KCORE::PROPERTY_FLOAT,
                                                                        KCORE::PROPERTY_FLOAT};
    if (call.Bind(GetFullPath() + PropertyPath("RpcStoppedTracking"),
                  KENGINE::RpcDelegate0<PlayerMotionTracker, &PlayerMotionTracker::NoReport>(this), types,
                  KCORE::PropertyFunctionValue::kMaxArguments)) {
      RegisterRpc(stopped_, call);
    }
  }
}

// Drops a running window without a report.
void PlayerMotionTracker::Reset(const KENGINE::FrameRecord&) { tracking_ = false; }

void PlayerMotionTracker::StartTracking() {
  if (car_) StartFrom(car_->GetBody().motion.orientation);
}

void PlayerMotionTracker::StartFrom(const KCORE::Quaternion& orientation) {
  // A hit during a window neither restarts nor extends it.
  if (tracking_) return;
  tracking_ = true;
  previous_ = orientation;
  lastStep_ = total_ = KCORE::Vector3();
  elapsedMs_ = 0;
}

void PlayerMotionTracker::Update(const KENGINE::FrameRecord& frame) {
  if (tracking_ && car_) Step(car_->GetBody().motion.orientation, static_cast<int>(frame.gameTicks.tickStepMs));
}

bool PlayerMotionTracker::Step(const KCORE::Quaternion& orientation, int stepMs) {
  if (!tracking_) return false;
  // The conjugate undoes the previous orientation, leaving the turn of this step alone. Summing
  // steps keeps full turns: twelve steps of 30 degrees about one axis total 360, where comparing
  // only start and end would show none.
  const KCORE::Vector3 step = EulerAngles(previous_.Conjugate() * orientation);
  previous_ = orientation;
  total_ = total_ + step;
  lastStep_ = step;
  elapsedMs_ += stepMs;
  // The step that passes the limit is already in the total; a window of exactly kWindowMs goes on.
  if (elapsedMs_ <= kWindowMs) return false;
  elapsedMs_ = 0;
  // The window does not restart by itself, and total_ stays readable until the next StartFrom
  // clears it.
  tracking_ = false;
  // Counts finished windows, including those with no RPC slot to report through.
  ++reports_;
  if (stopped_.slot >= 0) {
    CallRpc(stopped_.slot, DamageCalls::Word(total_.x), DamageCalls::Word(total_.y), DamageCalls::Word(total_.z));
  }
  return true;
}

// Angles about x, y and z in radians, for a unit quaternion. A quarter turn about x has w and x
// near 0.7071, so the first term is Atan2(1, 0), half of pi, and the other two are 0.
KCORE::Vector3 PlayerMotionTracker::EulerAngles(const KCORE::Quaternion& q) {
  namespace M = KCORE::DetMath;
  const float sinY = 2.0f * (q.w * q.y - q.x * q.z);
  // A rounding step past +-1 would make asin NaN.
  const float clamped = sinY > 1.0f ? 1.0f : (sinY < -1.0f ? -1.0f : sinY);
  return KCORE::Vector3(M::Atan2(2.0f * (q.w * q.x + q.y * q.z), 1.0f - 2.0f * (q.x * q.x + q.y * q.y)),
                        M::Asin(clamped),
                        M::Atan2(2.0f * (q.w * q.z + q.x * q.y), 1.0f - 2.0f * (q.y * q.y + q.z * q.z)));
}

// --- rival ----------------------------------------------------------------------

PlayerRivalTracker::PlayerRivalTracker(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                                       const PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

// The delegate points at this object, so it must not outlive it.
PlayerRivalTracker::~PlayerRivalTracker() { setRival_.Release(); }

void PlayerRivalTracker::Init() {
  ClientComponent::Init();
  SetUpdateMask(KENGINE::HookBits::Update);
  timer_.Bind(GetFullPath() + PropertyPath("RivalTimer"), -1);
  const uint8_t types[KCORE::PropertyFunctionValue::kMaxArguments] = {KCORE::PROPERTY_INT};
  setRival_.Release();
  if (setRival_.Bind(GetFullPath() + PropertyPath("RpcSetRival"),
                     KCORE::PropertyDelegate::Make<PlayerRivalTracker, &PlayerRivalTracker::OnSetRivalCall>(this),
                     types, KCORE::PropertyFunctionValue::kMaxArguments)) {
    if (KENGINE::GameClientServerBase* owner = GetOwner()) owner->RegisterRemoteReceiver(&setRival_);
  }
}

// Clears the rival without firing rivalChanged, so listeners are not told.
void PlayerRivalTracker::Reset(const KENGINE::FrameRecord&) { rival_ = -1; }

void PlayerRivalTracker::OnSetRivalCall(const KCORE::PropertyFunctionValue& call) {
  OnSetRival(static_cast<int>(call.arguments[0]));
}

void PlayerRivalTracker::OnSetRival(int rivalCarId) {
  // No car has a negative id but -1, which means none.
  rival_ = rivalCarId < 0 ? -1 : rivalCarId;
  // Fires on every call, even when the rival is the same as before.
  rivalChanged.Fire(rival_);
}

// --- cutscene protection -------------------------------------------------------

CutsceneProtection::CutsceneProtection(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                                       const PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  // Registered at construction, so Send does not depend on Init.
  KCORE::PropertyFunctionHandle call;
  const uint8_t types[KCORE::PropertyFunctionValue::kMaxArguments] = {KCORE::PROPERTY_BOOL};
  if (call.Bind(GetFullPath() + PropertyPath("Set"),
                KENGINE::RpcDelegate1<CutsceneProtection, bool, &CutsceneProtection::NoReport>(this), types,
                KCORE::PropertyFunctionValue::kMaxArguments)) {
    RegisterRpc(set_, call);
  }
}

void CutsceneProtection::Send(bool on) {
  // An unregistered call is dropped and not counted in sent_; otherwise each Send goes out,
  // repeats of the same state included.
  if (set_.slot < 0) return;
  CallRpc(set_.slot, DamageCalls::Word(on));
  ++sent_;
}

}  // namespace KGAME
