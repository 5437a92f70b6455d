// Dynamic objects driven by key-frame animations: the animation modes,
// activation, contact activation and the bone animations.

#include <algorithm>

#include "kcollide/world/World.h"
#include "kvisual/animation/ObjectAnimation.h"
#include "kvisual/object/DynamicObject.h"
#include "kvisual/visibility/ModelInstance.h"

namespace KVISUAL {
namespace {

// A mass of zero or below yields 0, which the solver reads as immovable, and it also avoids a
// division by zero; mass 4 yields 0.25.
float InverseOf(float mass) { return mass > 0.0f ? 1.0f / mass : 0.0f; }


// The mask 0xFF overlaps every mode except zero, so the first reported motion is enough to end the
// animation drive.
int ActivateOnMove(const KENGINE::FrameRecord&, DynamicObject* object, void*) {
  object->Activate(0xFF);
  return 1;
}

}  // namespace

ObjectAnimation* MakeObjectAnimation(const void* keys, int count) {
  return new ObjectAnimation(static_cast<const AnimationKey*>(keys), count);
}
void DeleteObjectAnimation(ObjectAnimation* animation) { delete animation; }

// Stops the previous animation but does not delete it, so its owner must still free it. The new
// one is only stored: nothing here plays it or changes the mode.
void DynamicObject::SetAnimation(ObjectAnimation* animation, bool identityPlacement) {
  if (animation_) animation_->Stop();
  animation_ = animation;
  identityPlacement_ = identityPlacement ? 1 : 0;
  if (animation) {
    creationFlags_ |= kHasAnimation;
  } else {
    creationFlags_ &= ~kHasAnimation;
  }
}

// Does nothing while the body is outside the world. Bits 0x08 and 0x20 are masked out of the
// driving test because they only select how Activate ends the animation. Mode 0x0C therefore
// drives through 0x04 and is stored as 0x0D, while mode 0x08 alone takes the resting branch and is
// stored unchanged.
void DynamicObject::SetAnimationMode(uint8_t mode) {
  if (!(body_.stateFlags & KC::kStateInWorld)) return;
  KC::World* world = KC::World::Current();
  const uint8_t driving = mode & ~0x28;
  if (driving) {
    if (world) world->WakeBody(&body_);
    body_.behaviourFlags |= 0x6000;
    body_.behaviourFlags &= ~(0x100u | 0x2u | 0x1u);
    // Only bit 0x04 keeps the real mass, so that contacts can push the body and the motion
    // callback can fire. Without it the inverse mass is 0 and pushes leave the body on its path.
    if (driving & 0x04) {
      AddMotionCallback(&ActivateOnMove, nullptr);
      body_.motion.inverseMass = InverseOf(body_.mass);
    } else {
      RemoveMotionCallback(&ActivateOnMove, nullptr);
      body_.motion.inverseMass = 0.0f;
    }
    if (driving & 0x10) body_.behaviourFlags &= ~0x4000u;
    // Mode 1 alone needs no contact reports; bits 0x02, 0x04 and 0x10 each turn them on.
    SetContactCallback((driving & ~0x01) != 0);
    if (driving & 0x02) body_.behaviourFlags |= 0x1;
    mode_ = mode | 0x01;
  } else {
    mode_ = mode;
    if (world) {
      world->DeactivateBody(&body_);
      world->UpdateBody(&body_);
    }
    body_.behaviourFlags |= 0x6100;
    body_.behaviourFlags &= ~0x3u;
    SetContactCallback(false);
    body_.motion.inverseMass = InverseOf(body_.mass);
    RemoveMotionCallback(&ActivateOnMove, nullptr);
  }
}

// Ends the animation drive and hands the body over as the mode asks. False means that the mask
// missed the mode; true can also mean there was nothing to do, because no animation is set or flag
// 0x2000 is already clear.
bool DynamicObject::Activate(uint8_t mask) {
  if (!(mask & mode_)) return false;
  if (!animation_ || !(body_.behaviourFlags & 0x2000)) return true;
  KC::World* world = KC::World::Current();
  const uint8_t e = mode_ & 0x28;
  const uint8_t rest = mode_ & ~0x28;
  // Mode 0x25 leaves the world here. Further down, 0x0D is released from rest, and 0x05 is
  // released with the animation's own velocities so that its movement carries on.
  if (rest == 0 || (e & 0x20)) {
    if (world) world->RemoveBody(&body_);
    body_.behaviourFlags &= ~0x2000u;
    body_.behaviourFlags |= 0x4100;
    body_.behaviourFlags &= ~0x3u;
    body_.motion.inverseMass = InverseOf(body_.mass);
  } else if (mode_ == 9) {
    ZeroMotion();
    body_.motion.inverseMass = 0.0f;
  } else if (e & 0x08) {
    if (world) world->DeactivateBody(&body_);
    ZeroMotion();
    body_.behaviourFlags &= ~0x6100u;
    body_.behaviourFlags |= 0x3;
    body_.motion.inverseMass = InverseOf(body_.mass);
  } else {
    if (world) world->WakeBody(&body_);
    body_.motion.linearVelocity = animation_->GetLinearVelocity();
    body_.motion.angularVelocity = animation_->GetAngularVelocity();
    body_.behaviourFlags &= ~0x6100u;
    body_.behaviourFlags |= 0x3;
    body_.motion.inverseMass = InverseOf(body_.mass);
  }
  animation_->Stop();
  RemoveMotionCallback(&ActivateOnMove, nullptr);
  SetContactCallback(false);
  return true;
}

// Contact without another body counts only for bit 0x02. Otherwise bit 0x04 is needed and the
// other body must weigh at least activationMass_: with a threshold of 10, mass 10 activates and
// 9.9 does not. The other body's responsible body is passed on, so a chain of knocks stays
// credited to whoever began it.
void DynamicObject::OnContact(KC::Body* other, const KC::Contact& contact) {
  if (!animation_) return;
  if (!other) {
    if (mode_ & 0x02) Activate(0xFF);
    return;
  }
  if ((mode_ & 0x04) && activationMass_ <= other->mass) {
    Activate(0xFF);
    body_.responsibleBody = other->responsibleBody;
    KC::Body* instigator = body_.responsibleBody;
    if (instigator && instigator->knockCallback) instigator->knockCallback(&body_, instigator->userData, contact);
  }
}

void DynamicObject::UpdateAnimation(float stepSeconds, const KENGINE::FrameRecord*) {
  if (!(body_.behaviourFlags & 0x2000) || !animation_ || !animation_->IsPlaying()) return;
  // Reapplied on each step, so flags or mass changed elsewhere are restored before the pose is
  // written.
  SetAnimationMode(mode_);
  const KCORE::Matrix4 parent = GetTransform();
  const bool jumped = animation_->Advance(stepSeconds, parent) != 0;
  animation_->ApplyToBody(body_, parent);
  const int count = animation_->GetKeyCount();
  // Reaching the last key's time activates the object, unless collision category bit 0x40 is set.
  if (count > 0 && animation_->GetKeys()[count - 1].time <= animation_->GetTime() &&
      !(body_.collisionCategory & 0x40)) {
    Activate(0xFF);
  }
  // After a jump the previous pose is set to the current one, so the instance records no travel
  // between the two places.
  if (jumped && instance_) {
    instance_->display = body_.GetTransform();
    instance_->previousOrientation = body_.motion.orientation;
    instance_->previousPosition = body_.GetPosition();
  }
}

void DynamicObject::UpdateBones(float stepSeconds) {
  if (!bones_) return;
  const KCORE::Matrix4 identity;
  for (int i = 0; i < bones_->GetBoneCount(); ++i) bones_->GetBone(i).Advance(stepSeconds, identity);
  bones_->WritePoses();
}

void DynamicObject::RewindAnimation(const KCORE::Matrix4& parent) {
  if (!animation_) return;
  animation_->Rewind();
  animation_->ApplyToBody(body_, parent);
}

// The caller owns the result and frees it with DeleteBoneAnimationSet.
BoneAnimationSet* MakeBoneAnimationSet(const void* const* keys, const int* counts, int bones, float phase) {
  std::vector<BoneAnimationSet::BoneKeys> tracks(static_cast<size_t>(std::max(bones, 0)));
  for (int i = 0; i < bones; ++i) tracks[i] = {static_cast<const AnimationKey*>(keys[i]), counts[i]};
  auto* set = new BoneAnimationSet(tracks.data(), bones);
  float advance = 0.0f;
  // The phase is a fraction of the first bone's length, and every bone advances by the same time
  // to stay in step. Phase 0.25 with a last key at 8 starts them all at 2.
  if (bones > 0 && counts[0] > 0) advance = phase * tracks[0].keys[counts[0] - 1].time;
  const KCORE::Matrix4 identity;
  for (int i = 0; i < set->GetBoneCount(); ++i) {
    ObjectAnimation& a = set->GetBone(i);
    a.Rewind();
    a.Play(ObjectAnimation::kLoop, 1000000, 0);
    a.Advance(advance, identity);
  }
  set->WritePoses();
  return set;
}

void DeleteBoneAnimationSet(BoneAnimationSet* set) { delete set; }

// Needs an animation to be set. Mode 1 drops the contact and ending bits, so a later Activate
// releases the body with the animation's velocities.
void DynamicObject::RestartAnimation() {
  if (KC::World* world = KC::World::Current()) world->WakeBody(&body_);
  animation_->Rewind();
  animation_->ApplyToBody(body_, GetTransform());
  SetAnimationMode(1);
}

}  // namespace KVISUAL
