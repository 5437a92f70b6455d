/*
 * Runs one traffic vehicle from activation to its return to the group. While kinematic it follows
 * its path animation, and Update watches the lane ahead, brakes for obstacles and decides when the
 * vehicle leaves. A contact, or an obstacle too near to brake for, hands the body to physics,
 * after which ApplyForces works the tires in place of UpdateAnimation. StartDriving resets the
 * driving state for a new run, and ActivateVehicle must have run before Update or ApplyForces does
 * anything.
 */
#include "kgame/traffic/TrafficVehicle.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "kcollide/shape/ShapeBox.h"
#include "kcollide/world/World.h"
#include "kcore/math/MathRandom.h"
#include "kengine/engine/FrameRecord.h"
#include "kgame/traffic/TrafficGroup.h"
#include "kgame/traffic/TrafficLane.h"
#include "kvisual/animation/ObjectAnimation.h"
#include "kvisual/model/VisualModel.h"
#include "kvisual/object/SceneObjectSet.h"
#include "kvisual/objectproperty/ObjectPropertySheet.h"
#include "kvisual/visibility/VisibilitySet.h"

namespace KGAME {
namespace {

// Null gives an empty string. The cast to unsigned char is needed because tolower is undefined for
// negative char values.
std::string TrafficVehicleLower(const char* text) {
  std::string s = text ? text : "";
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

float TrafficVehicleStepSeconds(const KENGINE::FrameRecord& frame) {
  return static_cast<float>(frame.gameTicks.tickStepMs) * 0.001f;
}

}  // namespace

// Copies body, shape sizes and crash settings from the template; without a template just the name
// and activation mass are set. Index 7, template "Van" and name part "A" give the name
// "spw_7van_a", cut off if it would exceed the buffer.
TrafficVehicle::TrafficVehicle(TrafficGroup* group, const KVISUAL::DynamicObject* bodyTemplate, const char* namePart,
                               uint32_t index, float activationMass)
    : index_(index), group_(group) {
  char name[1024];
  std::snprintf(name, sizeof(name), "spw_%u%s_%s", index,
                TrafficVehicleLower(bodyTemplate ? bodyTemplate->GetName().c_str() : "").c_str(),
                TrafficVehicleLower(namePart).c_str());
  SetName(name);
  SetActivationMass(activationMass);
  if (bodyTemplate) {
    InitFromTemplate(*bodyTemplate, &bodyInstance_, bodyTemplate->GetTransform(), nullptr);
    // Filed in the scene by activation and taken out by despawning, never
    // by the base's reset.
    creationFlags_ |= kNotInSceneOnReset;
    SetAnimation(nullptr, false);
    // Repeated after InitFromTemplate so that the caller's mass stands, whatever the template
    // brought along.
    SetActivationMass(activationMass);
    templateOffset_ = bodyTemplate->GetStoredPosition();
    if (const auto* box = dynamic_cast<const KC::kpShapeBox*>(body_.shape)) {
      // The rear extent is stored negative, which the gap and rear-hit tests rely on: a half
      // length of 2.2 gives front 2.2 and rear -2.2.
      frontExtent_ = box->boxHalfExtents[2];
      rearExtent_ = -box->boxHalfExtents[2];
      halfWidth_ = box->boxHalfExtents[0];
    }
    if (model_) {
      if (const KVISUAL::ObjectPropertySheet* sheet = LookUpSheet(model_->name)) {
        soundPath_ = sheet->traffic.soundPath.c_str();
        crashPushAngular_ = sheet->traffic.crashPushAngular;
        crashPushLinear_ = sheet->traffic.crashPushLinear;
      }
    }
  }
}

// The model instances are members, so they must leave the visibility set and the moved list before
// they die. Hide returns early for a vehicle that is not shown, hence the separate removal from
// the moved list. SetPath(nullptr) deletes the path.
TrafficVehicle::~TrafficVehicle() {
  Hide();
  bodyInstance_.RemoveFromMovedList();
  for (KVISUAL::ModelInstance& w : wheelInstances_) w.RemoveFromMovedList();
  if (KC::World* world = KC::World::Current()) world->RemoveBody(&body_);
  SetPath(nullptr);
}

// Hides first, because assign replaces instances the visibility set may still point to. The
// vehicle stays hidden until Show is called again. Surplus models are dropped: six models on four
// wheels make four instances.
void TrafficVehicle::SetWheelModels(const std::vector<const KVISUAL::LodSet*>& models) {
  Hide();
  const size_t n = std::min<size_t>(models.size(), tires_.GetWheelCount());
  wheelInstances_.assign(n, KVISUAL::ModelInstance());
  for (size_t i = 0; i < n; ++i) {
    KVISUAL::ModelInstance& w = wheelInstances_[i];
    w.lodSet = models[i];
    // Points at the display matrix inside tires_, so the wheels there must not move in memory
    // while the instances exist.
    w.source = &tires_.GetWheel(static_cast<uint32_t>(i)).display;
    w.display = *w.source;
  }
}

// Remembers the set it used, so that Hide takes the instances out of that same set even if another
// scene has become current. Without a scene nothing is recorded and a later call can try again.
void TrafficVehicle::Show() {
  if (shownIn_) return;
  KVISUAL::SceneObjectSet* scene = KVISUAL::SceneObjectSet::GetCurrent();
  KVISUAL::VisibilitySet* visibility = scene ? scene->GetVisibilitySet() : nullptr;
  if (!visibility) return;
  shownIn_ = visibility;
  if (bodyInstance_.lodSet) visibility->AddInstance(&bodyInstance_, true);
  for (KVISUAL::ModelInstance& w : wheelInstances_) {
    if (w.lodSet) visibility->AddInstance(&w, true);
  }
}

void TrafficVehicle::Hide() {
  KVISUAL::VisibilitySet* visibility = shownIn_;
  if (!visibility) return;
  shownIn_ = nullptr;
  auto take = [visibility](KVISUAL::ModelInstance& instance) {
    visibility->RemoveInstance(&instance, false);
    visibility->FlushCommandsFor(&instance);
    instance.RemoveFromMovedList();
  };
  take(bodyInstance_);
  for (KVISUAL::ModelInstance& w : wheelInstances_) take(w);
}

// Does nothing while hidden, otherwise wheels would return to the moved list that Hide has just
// cleared.
void TrafficVehicle::MarkWheelsMoved() {
  if (!shownIn_) return;
  for (KVISUAL::ModelInstance& w : wheelInstances_) {
    if (w.lodSet) w.MarkMoved();
  }
}

// Takes ownership of path. Passing the current one returns at once, since it would otherwise be
// deleted while in use. The old path is deleted only after the new one is set.
void TrafficVehicle::SetPath(KVISUAL::ObjectAnimation* path) {
  KVISUAL::ObjectAnimation* old = animation_;
  if (old == path) return;
  SetAnimation(path, false);
  delete old;
}

bool TrafficVehicle::IsInWorld() const { return (body_.stateFlags & KC::kStateInWorld) != 0; }

// The random part is 0 to 499 ms, so vehicles braking at the same speed do not all stop together:
// a draw of 2469 gives 1234 % 500 = 234. The sign of speed does not matter.
uint32_t TrafficVehicle::BrakeDurationMs(float speed, uint32_t draw) {
  return kBrakeBaseMs + static_cast<uint32_t>(std::floor(std::fabs(speed) * kBrakeMsPerSpeed)) + (draw >> 1) % 500u;
}

// Projects the velocity on the body's forward row, so rolling backwards gives a negative value and
// sideways sliding adds nothing.
float TrafficVehicle::GetForwardSpeed() const {
  const KCORE::Vector3 f(body_.motion.rotation[2][0], body_.motion.rotation[2][1], body_.motion.rotation[2][2]);
  return body_.motion.linearVelocity.Dot(f);
}

// A second call is ignored. If the body may not enter the world the vehicle still becomes active,
// and Update despawns it as soon as it finds the in-world flag unset.
void TrafficVehicle::ActivateVehicle() {
  if (active_) return;
  active_ = true;
  if (KC::World* world = KC::World::Current()) {
    if (CanEnterWorld()) world->AddBody(&body_);
  }
  tires_.Show(KCORE::ThreadRandomOneToTwo() - 1.0f);
  Show();
}

// Clears active_ early, so a nested call ends at once. The release to the group comes last, when
// lane, world and visibility no longer hold the vehicle.
void TrafficVehicle::Despawn() {
  if (!active_) return;
  ClearEffects();
  active_ = false;
  if (lane_) lane_->RemoveVehicle(this);
  if (animation_ && animation_->IsPlaying()) {
    animation_->speed = startRate_;
    animation_->Stop();
  }
  if (KC::World* world = KC::World::Current()) world->RemoveBody(&body_);
  Hide();
  if (group_) group_->Release(this);
}

// Adds the template's stored position without rotating it: a place at (10, 0, 5) and an offset of
// (0, 0.8, 0) put the body at (10, 0.8, 5).
void TrafficVehicle::PlaceAt(const KCORE::Matrix4& transform) {
  KCORE::Matrix4 placed = transform;
  placed.SetTranslation(transform.GetTranslation() + templateOffset_);
  TakePlacement(placed);
  body_.MarkTransformChanged();
}

void TrafficVehicle::Reset(const KENGINE::FrameRecord* frame) {
  // The base puts the body at the placement without motion; the vehicle's
  // own lane animation starts from Spawn, not from the base's restart.
  KVISUAL::ObjectAnimation* path = animation_;
  animation_ = nullptr;
  KVISUAL::DynamicObject::Reset(frame);
  animation_ = path;
  if (lane_) lane_->RemoveVehicle(this);
  if (animation_) {
    // Braking changes the speed, so the start rate is restored for the next run.
    animation_->speed = startRate_;
    animation_->Stop();
  }
  PlaceWheels();
}

void TrafficVehicle::PlaceWheels() {
  tires_.PlaceDisplay(body_.GetTransform());
  MarkWheelsMoved();
}

void TrafficVehicle::StartDriving(float rate, uint32_t roundRobinSlot, float idealGap) {
  startRate_ = rate;
  targetRate_ = rate;
  slot_ = roundRobinSlot;
  idealGap_ = idealGap;
  elapsedMs_ = 0;
  durationMs_ = 0;
  braking_ = false;
  state_ = kDriving;
  // Must be cleared: Update compares it with the last key's time, and a value left from an earlier
  // run would despawn the vehicle at once.
  animationTime_ = 0.0f;
}

// Counterpart of UpdateAnimation: the kinematic test lets just one of the two move the wheels in
// any given state.
void TrafficVehicle::ApplyForces(float stepSeconds) {
  if (IsKinematic() || !active_) return;
  KVISUAL::DynamicObject::ApplyForces(stepSeconds);
  if (tires_.GetWheelCount() == 0) return;
  tires_.Simulate(body_, KC::World::Current(), stepSeconds);
  tires_.UpdateDisplay(body_.GetTransform(), stepSeconds, GetForwardSpeed(), false);
  MarkWheelsMoved();
}

// The parent transform is taken before the animation advances, and the same one is used to apply
// the result to the body.
void TrafficVehicle::UpdateAnimation(float stepSeconds, const KENGINE::FrameRecord*) {
  if (!IsKinematic() || !animation_ || !animation_->IsPlaying()) return;
  SetAnimationMode(mode_);
  const KCORE::Matrix4 parent = GetTransform();
  animation_->Advance(stepSeconds, parent);
  animation_->ApplyToBody(body_, parent);
  tires_.UpdateDisplay(body_.GetTransform(), stepSeconds, animation_->GetLinearVelocity().Length(), true);
  MarkWheelsMoved();
}

void TrafficVehicle::Remove() { Despawn(); }

void TrafficVehicle::SwitchToPhysics() {
  // Ends the animation-driven motion: the body keeps the animation's
  // velocities and is simulated from here on.
  KVISUAL::DynamicObject::Activate(0xFF);
}

// Sets behaviour bit 0x1, which OnContact tests, so later contacts do not enter physics again. The
// inverse mass is derived from the mass, and a mass of zero or less leaves it untouched.
void TrafficVehicle::EnterPhysics() {
  SwitchToPhysics();
  KC::World* world = KC::World::Current();
  if (world) world->WakeBody(&body_);
  body_.behaviourFlags &= ~(0x4000u | 0x2000u | 0x100u);
  body_.behaviourFlags |= 0x1u | 0x2u;
  if (body_.mass > 0.0f) body_.motion.inverseMass = 1.0f / body_.mass;
  SetContactCallback(false);
}

// Cars and loose objects can both turn the vehicle physical, but only cars push it. The switch
// comes first, so the push acts on a body that is already simulated.
void TrafficVehicle::OnContact(KC::Body* other, const KC::Contact& contact) {
  if (!other) return;
  const uint32_t category = other->collisionCategory;
  if ((category & (kCategoryCar | kCategoryLoose)) && (mode_ & 0x04) && !(body_.behaviourFlags & 0x1u)) {
    EnterPhysics();
  }
  if (category & kCategoryCar) CrashPush(other, contact);
}

void TrafficVehicle::CrashPush(KC::Body* other, const KC::Contact& contact) {
  const KCORE::Matrix4 transform = body_.GetTransform();
  KCORE::Matrix4 inverse;
  if (!KCORE::Matrix4::Inverse(inverse, transform)) return;
  const KCORE::Vector3 local = inverse.TransformPoint(contact.position);
  const KCORE::Vector3 f = transform.GetRow3(2);
  const KCORE::Vector3 o = other->GetTransform().GetRow3(2);
  if (local.z > 0.9f * rearExtent_ + boundsCentreZ_ || o.Dot(f) <= 0.7f) return;
  // Sign of the turn between both headings on the ground plane. Own forward (0, 0, 1) and other
  // forward (0.5, 0, 0.87) give 0.5, so side is -1. The steering keeps its size and takes this
  // sign.
  const float side = (o.x * f.z - o.z * f.x) >= 0.0f ? -1.0f : 1.0f;
  tires_.SetSteering(std::fabs(tires_.GetSteering()) * side);
  if (crashPushLinear_ > 0.0f) {
    // The push and its lever both in world space.
    const KCORE::Vector3 lever = contact.position - body_.GetPosition();
    const float length = lever.Length();
    if (length > 0.0f) {
      // Points from the contact towards the body's centre with the strength crashPushLinear_: a
      // lever of (0, 0, -2) and a strength of 500 give (0, 0, 500). The length test avoids
      // dividing by zero.
      const KCORE::Vector3 push = lever * (-crashPushLinear_ / length);
      body_.motion.force += push;
      body_.motion.torque += lever.Cross(push);
    }
  }
  if (crashPushAngular_ > 0.0f) body_.motion.torque += transform.GetRow3(1) * (crashPushAngular_ * side);
}

// Turns the lane's gap into bumper distance: 12 with a rear extent of -2.2 ahead and an own front
// extent of 2.2 becomes 7.6. A true result guarantees a non-null obstacle, which Update
// dereferences without checking.
bool TrafficVehicle::IsObstacleWithinIdealGap(float& gap, TrafficVehicle** obstacle) const {
  TrafficVehicle* o = nullptr;
  gap = lane_ ? lane_->GapAhead(*this, &o) : TrafficLane::kNoObstacleGap;
  if (obstacle) *obstacle = o;
  if (!o) return false;
  gap += o->GetRearExtent() - frontExtent_;
  return gap < idealGap_;
}

// Moves the vehicle first, then tests in order for the end of the path, loss of animation control,
// a running brake ramp, normal driving and standing. Each case returns, so the later ones may
// assume the earlier did not apply.
void TrafficVehicle::Update(const KENGINE::FrameRecord& frame, const KCORE::Vector3* player) {
  if (!active_) return;
  const uint32_t stepMs = frame.gameTicks.tickStepMs;
  const float stepSeconds = TrafficVehicleStepSeconds(frame);
  UpdateAnimation(stepSeconds, &frame);
  // A path without keys counts as ending at 0, so such a vehicle despawns on its first update.
  const float lastTime = (animation_ && animation_->GetKeyCount() > 0)
                             ? animation_->GetKeys()[animation_->GetKeyCount() - 1].time
                             : 0.0f;
  if ((animation_ && animationTime_ >= lastTime) || !IsInWorld()) {
    Despawn();
    state_ = kStopped;
    elapsedMs_ = durationMs_ = 0;
    return;
  }
  // Physics has taken over while driving. Elapsed time and duration are both zeroed, so from the
  // next update only the player's distance holds the vehicle back.
  if (state_ != kStopped && !IsKinematic()) {
    elapsedMs_ = durationMs_ = 0;
    braking_ = false;
    state_ = kStopped;
    if (lane_) lane_->MoveToBack(this);
    targetRate_ = 0.0f;
    return;
  }
  if (state_ == kDriving && braking_) {
    // A vehicle that stopped ahead after the ramp began may be nearer than
    // the ramp needs: rather than drive through it, both take the hit.
    if (group_ && slot_ == group_->GetRoundRobin() && animation_) {
      float gap = 9999.0f;
      TrafficVehicle* obstacle = nullptr;
      animationTime_ = animation_->GetTime();
      // The gap is tested only on this vehicle's turn, so it is compared with the distance covered
      // until the next one: a period of 8 updates at 0.016 s and speed 20 is 2.56.
      if (IsObstacleWithinIdealGap(gap, &obstacle) &&
          static_cast<float>(group_->GetUpdatePeriod()) * stepSeconds * animation_->speed > gap) {
        obstacle->SwitchToPhysics();
        SwitchToPhysics();
        return;
      }
    }
    elapsedMs_ += stepMs;
    // Share of the ramp completed, capped at 1. Going from 20 to 0, 500 of 2000 ms gives 0.25 and
    // a speed of 15. A duration of zero counts as complete instead of dividing by zero.
    const float share = durationMs_ ? std::min(static_cast<float>(elapsedMs_) / static_cast<float>(durationMs_), 1.0f)
                                     : 1.0f;
    if (animation_) animation_->speed = startRate_ + (targetRate_ - startRate_) * share;
    if (elapsedMs_ >= durationMs_) {
      state_ = kStopped;
      if (lane_) lane_->MoveToBack(this);
      elapsedMs_ = durationMs_ = 0;
      braking_ = false;
      if (animation_) {
        animationTime_ = animation_->GetTime();
        animation_->TogglePause();
      }
      // Clears the velocities the body still has from the ramp, as the paused animation no longer
      // updates them.
      body_.motion.linearVelocity = KCORE::Vector3();
      body_.motion.angularVelocity = KCORE::Vector3();
    }
    return;
  }
  if (state_ == kDriving) {
    // Stored on every driving update, before the turn check, because the end-of-path test needs it
    // even when it is not this vehicle's turn.
    if (animation_) animationTime_ = animation_->GetTime();
    if (!group_ || slot_ != group_->GetRoundRobin()) return;
    float gap = 9999.0f;
    TrafficVehicle* obstacle = nullptr;
    if (!IsObstacleWithinIdealGap(gap, &obstacle)) return;
    const float rate = animation_ ? animation_->speed : 0.0f;
    if (static_cast<float>(group_->GetUpdatePeriod()) * stepSeconds * rate > gap) {
      // Cannot stop in time: both take the hit under physics.
      obstacle->SwitchToPhysics();
      SwitchToPhysics();
    } else if (!braking_) {
      targetRate_ = 0.0f;
      elapsedMs_ = 0;
      // The state stays kDriving during the ramp; braking_ alone selects the ramp branch from the
      // next update on.
      braking_ = true;
      SetAnimationMode(21);
      durationMs_ = BrakeDurationMs(body_.motion.linearVelocity.Length(), KCORE::GetThreadRandomMT().Next());
    }
    return;
  }
  // Stopped: leave once the wait is over and the player is far.
  elapsedMs_ += stepMs;
  // Without a player position or a group the vehicle simply stays where it is.
  if (elapsedMs_ < durationMs_ || !player || !group_) return;
  if ((*player - body_.GetPosition()).Length() >= group_->GetParams().despawnPlayerDistance) Despawn();
}

}  // namespace KGAME
