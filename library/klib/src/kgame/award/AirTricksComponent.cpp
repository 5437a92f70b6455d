#include "kgame/award/AirTricksComponent.h"

#include <cmath>

#include "kcollide/body/Body.h"
#include "kcollide/shape/Shape.h"
#include "kcore/time/FrameRecord.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/car/component/Car.h"
#include "kgame/level/Level.h"

namespace KGAME {

namespace {

AirTricks* gAirTricksInstance = nullptr;

// A row of the body's rotation (x side, y up, z forward).
KCORE::Vector3 AirTricksAxis(const KC::Body& body, int row) {
  const auto& r = body.motion.rotation;
  return KCORE::Vector3(r[row][0], r[row][1], r[row][2]);
}

float AirTricksLength(const KCORE::Vector3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

}  // namespace

AirTricks::AirTricks(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                     const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name), tracker_(AirTrickSettings::Read()) {
  gAirTricksInstance = this;
}

AirTricks::~AirTricks() {
  if (gAirTricksInstance == this) gAirTricksInstance = nullptr;
}

AirTricks* AirTricks::GetInstance() { return gAirTricksInstance; }

void AirTricks::Init() {
  ClientComponent::Init();
  if (!car_ && GetOwner()) car_ = dynamic_cast<const Car*>(GetOwner()->GetComponent(GetParentPath()));
  airtime_.Bind(GetParentPath() + KCORE::PropertyPath("AirtimeAmount.Airtime"), int{},
                KCORE::PropertyPoolCreation::Reader);
  SetUpdateMask(KENGINE::HookBits::Update);
}

bool AirTricks::MeasureLanding(const KC::Body& body,
                               const std::function<float(const KCORE::Vector3&)>& groundHeight, float* goodness) {
  const KCORE::Vector3 up = AirTricksAxis(body, 1);
  const KCORE::Vector3 forward = AirTricksAxis(body, 2);
  const float length = body.shape ? 2.0f * body.shape->boundsHalfExtents[2] : 4.0f;
  const float width = body.shape ? 2.0f * body.shape->boundsHalfExtents[0] : 2.0f;
  const KCORE::Vector3 p = body.GetPosition();
  // The footprint's directions on the ground: the car's heading laid flat
  // (its up axis for a car standing on its nose) and the flat side to it,
  // so that a car in any attitude finds the ground beneath it.
  KCORE::Vector3 ahead(forward.x, 0.0f, forward.z);
  if (AirTricksLength(ahead) < 1e-3f) ahead = KCORE::Vector3(up.x, 0.0f, up.z);
  if (AirTricksLength(ahead) < 1e-3f) ahead = KCORE::Vector3(0.0f, 0.0f, 1.0f);
  ahead = ahead * (1.0f / AirTricksLength(ahead));
  const KCORE::Vector3 across(ahead.z, 0.0f, -ahead.x);
  KCORE::Vector3 points[4] = {p + ahead * (length * 0.25f), p - ahead * (length * 0.25f),
                              p + across * (width * 0.25f), p - across * (width * 0.25f)};
  for (KCORE::Vector3& point : points) {
    const float h = groundHeight(point);
    if (!(h < 5.0e36f)) return false;  // the probe found no ground
    point.y = h;
  }
  // The ground's tangents along the two directions.
  const KCORE::Vector3 a = points[0] - points[1];
  const KCORE::Vector3 b = points[2] - points[3];
  KCORE::Vector3 n(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
  const float len = AirTricksLength(n);
  if (!(len > 1e-6f)) return false;
  if (n.y < 0.0f) n = -n;  // the ground faces up whichever way the car lies
  *goodness = 100.0f * (up.x * n.x + up.y * n.y + up.z * n.z) / len;
  return true;
}

void AirTricks::Update(const KENGINE::FrameRecord& frame) {
  const Car* car = car_;
  if (!car) return;
  const Level* level = level_ ? level_ : Level::GetCurrent();
  const KC::Body& body = car->GetBody();
  AirTrickTracker::Tick t;
  t.dtMs = static_cast<int>(frame.gameTicks.tickStepMs);
  t.airtimeMs = airtime_.IsBound() ? airtime_.Get() : 0;
  // A contact of the body this tick (or the one before, whichever of the
  // car and this component steps first) ends a jump.
  const int32_t now = static_cast<int32_t>(frame.gameTicks.tickTimeMs);
  t.anyContact = car->GetLastContactTime() >= now - t.dtMs;
  t.orientation = body.motion.orientation;
  t.position = body.GetPosition();
  t.speed = AirTricksLength(car->GetVelocity());
  if (tracker_.IsJumping() && t.airtimeMs <= AirTrickTracker::kAirborneAfterMs && level) {
    t.landingFound = MeasureLanding(
        body, [level](const KCORE::Vector3& q) { return level->GetGroundHeight(q, kGroundLowest); },
        &t.landingGoodness);
  }
  Step(t);
}

}  // namespace KGAME
