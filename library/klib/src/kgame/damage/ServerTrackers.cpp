/*
 * Receives what clients report about their cars and keeps it for the server's damage code. For
 * momentum, the client's values arrive in properties and a call announces them; the tracker copies
 * them into a report, filters it, stores the result and then notifies attackers and victim through
 * events. Contact data is read straight from properties on demand, and stopped-tracking reports
 * are checked and passed on. Boost changes go the other way, from server to clients.
 */
#include "kgame/damage/ServerTrackers.h"

#include <cmath>

#include "DamageCalls.h"
#include "kgame/race/state/RaceCallOrigin.h"

namespace KGAME {

namespace {

using KCORE::PropertyPath;

// The limits themselves are allowed. NaN needs the isfinite test, since it would pass both
// comparisons.
bool TrackerVectorInRange(const KCORE::Vector3& v) {
  for (float c : {v.x, v.y, v.z}) {
    if (!std::isfinite(c) || c < -DamageReport::kMaxComponent || c > DamageReport::kMaxComponent) return false;
  }
  return true;
}

// Drops the whole vector if one component is bad instead of clamping it. The hitpoint code ignores
// a zero velocity, so this means no impact.
KCORE::Vector3 TrackerVectorOrZero(const KCORE::Vector3& v) {
  return TrackerVectorInRange(v) ? v : KCORE::Vector3();
}

}  // namespace

// A full buffer refuses the entry and keeps what it has; the caller learns of it from the result.
bool ShockwaveBuffer::Add(uint32_t carIndex, const KCORE::Vector3& push) {
  if (count_ >= kCapacity) return false;
  entries_[static_cast<std::size_t>(count_++)] = Entry{carIndex, push};
  return true;
}

// --- momentum ---------------------------------------------------------------------

ServerMomentumTracker::ServerMomentumTracker(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                                             const PropertyPath& name)
    : ServerComponent(owner, parentPath, name) {
  const PropertyPath own = GetFullPath();
  // Sources and velocities are parallel arrays: entry i of one belongs to entry i of the other.
  sourceValue_.Bind(own + PropertyPath("CarDamage.Source"), KCORE::Array<uint8_t>(), KCORE::PropertyPoolCreation::Reader);
  velocityValue_.Bind(own + PropertyPath("CarDamage.Velocity"), KCORE::Array<KCORE::Vector3>(),
                      KCORE::PropertyPoolCreation::Reader);
  staticValue_.Bind(own + PropertyPath("StaticObjDamage.Velocity"), KCORE::Vector3());
  dynamicValue_.Bind(own + PropertyPath("DynamicObjDamage.Velocity"), KCORE::Vector3());
  shockwaveValue_.Bind(own + PropertyPath("ShockWaveDamage.Velocity"), KCORE::Vector3());
}

ServerMomentumTracker::~ServerMomentumTracker() { available_.Release(); }

// Builds this tracker's own table of trackers by car id, so a report can reach the attackers it
// names. A tracker with an id outside the range is left out, and hits naming it are then skipped.
void ServerMomentumTracker::Init() {
  ServerComponent::Init();
  carId_ = DamageCalls::IntAt(GetParentPath() + PropertyPath("CarId"), -1);
  trackers_.clear();
  if (KENGINE::GameClientServerBase* owner = GetOwner()) {
    for (KENGINE::GameComponent* c : owner->FindComponentsByPattern("Cars.Car#.MomentumTracker")) {
      auto* tracker = dynamic_cast<ServerMomentumTracker*>(c);
      if (!tracker) continue;
      // Taken from the property instead of the tracker's carId_, which is not set until that
      // tracker's own Init has run.
      const int id = DamageCalls::IntAt(tracker->GetParentPath() + PropertyPath("CarId"), -1);
      if (id < 0 || id >= DamageReport::kMaxSources) continue;
      if (static_cast<std::size_t>(id) >= trackers_.size()) trackers_.resize(static_cast<std::size_t>(id) + 1, nullptr);
      trackers_[static_cast<std::size_t>(id)] = tracker;
    }
  }
  DamageCalls::FromClients(this, available_, GetFullPath() + PropertyPath("DamageDataAvailable"),
                           KCORE::PropertyDelegate::Make<ServerMomentumTracker, &ServerMomentumTracker::OnCall>(this),
                           {KCORE::PROPERTY_INT});
}

ServerMomentumTracker* ServerMomentumTracker::GetTracker(int carId) const {
  if (carId < 0 || static_cast<std::size_t>(carId) >= trackers_.size()) return nullptr;
  return trackers_[static_cast<std::size_t>(carId)];
}

void ServerMomentumTracker::OnCall(const KCORE::PropertyFunctionValue& call) {
  OnDamageDataAvailable(static_cast<int>(call.arguments[0]));
}

// The properties must be written before this call, because they are read here and now. The two
// arrays may differ in length; Receive uses the shorter.
void ServerMomentumTracker::OnDamageDataAvailable(int) {
  DamageReport report;
  const std::size_t sources = sourceValue_.Size();
  const std::size_t velocities = velocityValue_.Size();
  for (std::size_t i = 0; i < sources; ++i) report.sources.push_back(sourceValue_[i]);
  for (std::size_t i = 0; i < velocities; ++i) report.velocities.push_back(velocityValue_[i]);
  if (staticValue_.IsBound()) report.staticObject = staticValue_.Get();
  if (dynamicValue_.IsBound()) report.dynamicObject = dynamicValue_.Get();
  if (shockwaveValue_.IsBound()) report.shockwave = shockwaveValue_.Get();
  Receive(report);
}

// Returns false, with the stored data untouched, when the car has no id or the caller does not own
// it. Bad entries do not fail the report; they are skipped and the rest is used.
bool ServerMomentumTracker::Receive(const DamageReport& report) {
  if (carId_ < 0 || !RaceCallOrigin::Owns(carId_)) return false;
  // A report replaces the one before it, so old hits are not processed twice.
  sources_.clear();
  velocities_.clear();
  const std::size_t n = report.sources.size() < report.velocities.size() ? report.sources.size()
                                                                            : report.velocities.size();
  // The limit counts accepted entries, not those read. For car 5, sources 2, 5, 2 with two
  // velocities give two pairs; the first is kept and the second dropped as the car itself, leaving
  // one hit from car 2.
  for (std::size_t i = 0; i < n && sources_.size() < static_cast<std::size_t>(DamageReport::kMaxSources); ++i) {
    const int source = report.sources[i];
    // A car hurts itself through no report, and every source must be tracked.
    if (source == carId_ || !GetTracker(source) || !TrackerVectorInRange(report.velocities[i])) continue;
    sources_.push_back(static_cast<uint8_t>(source));
    velocities_.push_back(report.velocities[i]);
  }
  static_ = TrackerVectorOrZero(report.staticObject);
  dynamic_ = TrackerVectorOrZero(report.dynamicObject);
  shockwave_ = TrackerVectorOrZero(report.shockwave);
  // Runs after all of the victim's data is stored, so listeners see the complete report. A source
  // listed twice fires twice, and its last velocity stays in lastDealt_.
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    // Cannot be null, because the loop above kept only sources that have a tracker.
    ServerMomentumTracker* attacker = GetTracker(sources_[i]);
    attacker->lastDealt_ = velocities_[i];
    attacker->lastVictim_ = carId_;
    attacker->damageCaused.Fire(attacker->carId_);
  }
  // Comes last, when every attacker in the report already has its dealt velocity.
  damageReceived.Fire(carId_);
  return true;
}

// --- contacts ---------------------------------------------------------------------

ServerPlayerContactTracker::ServerPlayerContactTracker(KENGINE::GameClientServerBase* owner,
                                                       const PropertyPath& parentPath, const PropertyPath& name)
    : ServerComponent(owner, parentPath, name) {}

void ServerPlayerContactTracker::Init() {
  ServerComponent::Init();
  time_.Bind(GetFullPath() + PropertyPath("TimeSinceContact"), KCORE::Array<int>(), KCORE::PropertyPoolCreation::Reader);
  count_.Bind(GetFullPath() + PropertyPath("ContactCount"), KCORE::Array<int>(), KCORE::PropertyPoolCreation::Reader);
  SetUpdateMask(KENGINE::HookBits::Update);
}

// The array comes from a property and may be shorter than kCars, so its size is checked as well. A
// car without an entry counts as having had no contact.
int ServerPlayerContactTracker::TimeSinceContact(int i) const {
  if (i < 0 || i >= kCars || static_cast<std::size_t>(i) >= time_.Size()) return kNoContactMs;
  return time_[static_cast<std::size_t>(i)];
}

int ServerPlayerContactTracker::ContactCount(int i) const {
  if (i < 0 || i >= kCars || static_cast<std::size_t>(i) >= count_.Size()) return 0;
  return count_[static_cast<std::size_t>(i)];
}

// --- motion -----------------------------------------------------------------------

ServerPlayerMotionTracker::ServerPlayerMotionTracker(KENGINE::GameClientServerBase* owner,
                                                     const PropertyPath& parentPath, const PropertyPath& name)
    : ServerComponent(owner, parentPath, name) {}

ServerPlayerMotionTracker::~ServerPlayerMotionTracker() { stopped_.Release(); }

void ServerPlayerMotionTracker::Init() {
  ServerComponent::Init();
  DamageCalls::FromClients(
      this, stopped_, GetFullPath() + PropertyPath("RpcStoppedTracking"),
      KCORE::PropertyDelegate::Make<ServerPlayerMotionTracker, &ServerPlayerMotionTracker::OnCall>(this),
      {KCORE::PROPERTY_FLOAT, KCORE::PROPERTY_FLOAT, KCORE::PROPERTY_FLOAT});
  // A CarId on the component itself wins over the one on the parent; with neither, the id is -1
  // and reports are refused.
  carId_ = DamageCalls::IntAt(GetFullPath() + PropertyPath("CarId"),
                              DamageCalls::IntAt(GetParentPath() + PropertyPath("CarId"), -1));
  last_ = KCORE::Vector3();
  SetUpdateMask(KENGINE::HookBits::Update);
}

// The arguments are floats carried in call words, so they go through FloatOf and not the integer
// cast used for ids.
void ServerPlayerMotionTracker::OnCall(const KCORE::PropertyFunctionValue& call) {
  OnStoppedTracking(DamageCalls::FloatOf(call.arguments[0]), DamageCalls::FloatOf(call.arguments[1]),
                    DamageCalls::FloatOf(call.arguments[2]));
}

// One value that is not finite rejects the whole report and keeps the previous last_. The new
// value is stored before the event fires, so listeners can already read it.
void ServerPlayerMotionTracker::OnStoppedTracking(float x, float y, float z) {
  if (carId_ < 0 || !RaceCallOrigin::Owns(carId_)) return;
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return;
  last_ = KCORE::Vector3(x, y, z);
  rotationReported.Fire(carId_, x, y, z);
}

// --- statistics ---------------------------------------------------------------------

ServerPlayerStatisticsTracker::ServerPlayerStatisticsTracker(KENGINE::GameClientServerBase* owner,
                                                             const PropertyPath& parentPath, const PropertyPath& name)
    : ServerComponent(owner, parentPath, name) {}

ServerPlayerStatisticsTracker::~ServerPlayerStatisticsTracker() {
  enabled_.Release();
  disabled_.Release();
}

void ServerPlayerStatisticsTracker::Init() {
  ServerComponent::Init();
  SetUpdateMask(KENGINE::HookBits::Update);
  DamageCalls::ToClients(this, enabled_, GetFullPath() + PropertyPath("RpcBoostEnabled"), {});
  DamageCalls::ToClients(this, disabled_, GetFullPath() + PropertyPath("RpcBoostDisabled"), {});
}

// No boost state is kept here: each start or stop sends a call, even if the same one is repeated.
void ServerPlayerStatisticsTracker::OnBoostStarted() { DamageCalls::Call(enabled_); }
void ServerPlayerStatisticsTracker::OnBoostStopped() { DamageCalls::Call(disabled_); }

}  // namespace KGAME
