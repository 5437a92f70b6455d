/*
 * Turns remote frag, wreck and takedown calls into local events for one car. Init binds the call
 * handles and learns the car's id; the call wrappers unpack argument words and pass them to
 * handlers, which check the ids and fire the events, mostly with the shared info_ record filled by
 * Make. In the other direction, ReportShockwaveFrag sends a frag out through an RPC that Init
 * registers when UseMapping is on. Handlers that compare against carId_ drop their call while it
 * is negative.
 */
#include "kgame/damage/FragTracker.h"

#include "DamageCalls.h"
#include "kgame/car/component/Car.h"

namespace KGAME {

namespace {

using KCORE::PropertyPath;
using FragTrackerTypes = uint8_t[KCORE::PropertyFunctionValue::kMaxArguments];

// A negative id comes back negative here, so the handlers' range checks can refuse it.
int FragTrackerInt(const KCORE::PropertyFunctionValue& call, int i) { return static_cast<int>(call.arguments[i]); }
bool FragTrackerBool(const KCORE::PropertyFunctionValue& call, int i) { return call.arguments[i] != 0; }

}  // namespace

FragTracker::FragTracker(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                         const PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

FragTracker::~FragTracker() { ReleaseCalls(); }

// The delegates hold this object's address, so the handles have to let go before it is gone.
void FragTracker::ReleaseCalls() {
  addFrag_.Release();
  addShockwaveFrag_.Release();
  addWreck_.Release();
  addTakenDown_.Release();
  playerFraggedCall_.Release();
}

void FragTracker::Receive(KCORE::PropertyFunctionHandle& handle, const PropertyPath& path,
                          const KCORE::PropertyDelegate& delegate, const FragTrackerTypes& types) {
  // Released first so that a repeated Init binds afresh.
  handle.Release();
  if (!handle.Bind(path, delegate, types, KCORE::PropertyFunctionValue::kMaxArguments)) return;
  // The owner is given the handle's address, so pass a member that lives as long as the component,
  // not a local.
  if (KENGINE::GameClientServerBase* owner = GetOwner()) owner->RegisterRemoteReceiver(&handle);
}

void FragTracker::Init() {
  ClientComponent::Init();
  const PropertyPath self = GetFullPath();
  const PropertyPath player = GetParentPath();
  useMapping_ = DamageCalls::BoolAt(self + PropertyPath("UseMapping"), false);

  constexpr uint8_t I = KCORE::PROPERTY_INT, B = KCORE::PROPERTY_BOOL;
  // Victim id, boosting, shockwave. The entries not listed are zero.
  const FragTrackerTypes frag = {I, B, B};
  // As for a frag, with the count as fourth argument.
  const FragTrackerTypes shockwave = {I, B, B, I};
  const FragTrackerTypes one = {I};
  // Attacker first, then victim.
  const FragTrackerTypes two = {I, I};
  using D = KCORE::PropertyDelegate;
  // All five resolve to the car's frag record, which the server calls.
  Receive(addFrag_, self + PropertyPath("AddFrag"), D::Make<FragTracker, &FragTracker::OnAddFragCall>(this), frag);
  Receive(addShockwaveFrag_, self + PropertyPath("AddShockwaveFrag"),
          D::Make<FragTracker, &FragTracker::OnAddShockwaveFragCall>(this), shockwave);
  // This path and the next two spell out FragTracker under the parent, so they do not follow this
  // component's own name.
  Receive(addWreck_, player + PropertyPath("FragTracker.AddWreck"),
          D::Make<FragTracker, &FragTracker::OnAddWreckCall>(this), one);
  Receive(addTakenDown_, player + PropertyPath("FragTracker.AddTakenDown"),
          D::Make<FragTracker, &FragTracker::OnAddTakenDownCall>(this), one);
  Receive(playerFraggedCall_, player + PropertyPath("FragTracker.PlayerFragged"),
          D::Make<FragTracker, &FragTracker::OnPlayerFraggedCall>(this), two);

  KENGINE::GameClientServerBase* owner = GetOwner();
  const Car* car = owner ? dynamic_cast<const Car*>(owner->GetComponent(player)) : nullptr;
  // Without a Car at the parent path the id comes from the CarId property. If that is absent too,
  // it stays -1 and IsOtherCar refuses every id.
  carId_ = car ? car->GetId() : DamageCalls::IntAt(player + PropertyPath("CarId"), -1);
  // Looked up only here: if no rival source is found, KindOf answers normal until Init runs again.
  rival_ = owner ? dynamic_cast<const FragRivalSource*>(owner->GetComponent(player + PropertyPath("RivalTracker")))
                 : nullptr;

  // A negative slot means not yet registered, which keeps a second Init from registering the RPC
  // twice.
  if (useMapping_ && report_.slot < 0) {
    KCORE::PropertyFunctionHandle report;
    const FragTrackerTypes three = {I, I, I};
    if (report.Bind(player + PropertyPath("FragHelper.RpcAddShockwaveFrag"),
                    KENGINE::RpcDelegate0<FragTracker, &FragTracker::NoReport>(this), three,
                    KCORE::PropertyFunctionValue::kMaxArguments)) {
      RegisterRpc(report_, report);
    }
  }
}

bool FragTracker::IsOtherCar(int carId) const {
  // With carId_ 3, an incoming 3 is refused as the car itself, and -1 as no car.
  return carId_ >= 0 && carId >= 0 && carId < kMaxCars && carId != carId_;
}

int FragTracker::KindOf(int other) const {
  if (!rival_) return FragInfo::kKindNormal;
  const int rival = rival_->GetRivalCarId();
  // A frag is rival business if the rival is the other car or this car itself. With carId_ 2 and
  // other 5, a rival of 5 or 2 gives the rival kind, 7 the normal one.
  return rival >= 0 && (rival == other || rival == carId_) ? FragInfo::kKindRival : FragInfo::kKindNormal;
}

FragInfo FragTracker::Make(int victim, int attacker, int count, bool boosting, bool shockwave) const {
  FragInfo info;
  info.victimCarId = victim;
  info.attackerCarId = attacker;
  info.count = count;
  info.boosting = boosting;
  info.shockwave = shockwave;
  // KindOf wants the opposite side: the victim when this car attacked, the attacker when this car
  // was the victim.
  info.kind = KindOf(victim == carId_ ? attacker : victim);
  return info;
}

void FragTracker::OnAddFrag(int victim, bool boosting, bool shockwave) {
  if (!IsOtherCar(victim)) return;
  // The next accepted call overwrites info_, so it describes only the latest event.
  info_ = Make(victim, carId_, 1, boosting, shockwave);
  fragAdded.Fire(static_cast<const FragInfo&>(info_));
  fraggedCarId.Fire(victim);
}

void FragTracker::OnAddShockwaveFrag(int victim, bool boosting, bool shockwave, int count) {
  // Both ends are allowed: a count of 1 or of kMaxCars passes.
  if (!IsOtherCar(victim) || count < 1 || count > kMaxCars) return;
  info_ = Make(victim, carId_, count, boosting, shockwave);
  fragAdded.Fire(static_cast<const FragInfo&>(info_));
  fraggedCarId.Fire(victim);
}

void FragTracker::OnAddWreck(int victim) {
  if (!IsOtherCar(victim)) return;
  info_ = Make(victim, carId_, 1, false, false);
  wreckAdded.Fire(static_cast<const FragInfo&>(info_));
  // The event carries the id of the wrecked car, not a number of wrecks; OnAddTakenDown fires it
  // with this car's own id.
  wreckCount.Fire(victim);
}

void FragTracker::OnAddTakenDown(int attacker) {
  if (!IsOtherCar(attacker)) return;
  info_ = Make(carId_, attacker, 1, false, false);
  takenDown.Fire(static_cast<const FragInfo&>(info_));
  const int own = carId_;
  wreckCount.Fire(own);
}

void FragTracker::OnPlayerFragged(int attacker, int victim) {
  // IsOtherCar is not used because this car need not take part: the two ids only have to be in
  // range and different.
  if (attacker < 0 || attacker >= kMaxCars || victim < 0 || victim >= kMaxCars || attacker == victim) return;
  playerFragged.Fire(attacker, victim);
}

void FragTracker::ReportShockwaveFrag(int attackerId, int victimId, int count) {
  // Only this car's own frags are reported; a hit by another attacker is dropped here.
  if (!useMapping_ || report_.slot < 0 || attackerId != carId_ || !IsOtherCar(victimId)) return;
  if (count < 1 || count > kMaxCars) return;
  CallRpc(report_.slot, DamageCalls::Word(carId_), DamageCalls::Word(victimId), DamageCalls::Word(count));
}

void FragTracker::OnAddFragCall(const KCORE::PropertyFunctionValue& call) {
  OnAddFrag(FragTrackerInt(call, 0), FragTrackerBool(call, 1), FragTrackerBool(call, 2));
}
void FragTracker::OnAddShockwaveFragCall(const KCORE::PropertyFunctionValue& call) {
  OnAddShockwaveFrag(FragTrackerInt(call, 0), FragTrackerBool(call, 1), FragTrackerBool(call, 2),
                     FragTrackerInt(call, 3));
}
void FragTracker::OnAddWreckCall(const KCORE::PropertyFunctionValue& call) { OnAddWreck(FragTrackerInt(call, 0)); }
void FragTracker::OnAddTakenDownCall(const KCORE::PropertyFunctionValue& call) {
  OnAddTakenDown(FragTrackerInt(call, 0));
}
void FragTracker::OnPlayerFraggedCall(const KCORE::PropertyFunctionValue& call) {
  OnPlayerFragged(FragTrackerInt(call, 0), FragTrackerInt(call, 1));
}

}  // namespace KGAME
