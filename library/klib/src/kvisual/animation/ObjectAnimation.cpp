/*
 * Plays keyframed motion and hands it to collision bodies. Play sets the flags, passes and loop
 * start and goes to the first key; Advance then moves the time, finds the segment around it and
 * works out pose and velocities, which ApplyToBody copies to a body. SamplePosition and SamplePose
 * read the keys at a given time without touching playback. Keys are borrowed from the caller until
 * AppendKeys replaces them with an owned array. BoneAnimationSet holds one animation per bone and
 * flattens their poses into floats.
 */
#include "kvisual/animation/ObjectAnimation.h"

#include <algorithm>

#include "kcollide/body/Body.h"
#include "kcore/math/MathRandom.h"

namespace KVISUAL {

namespace {
// One probe serves all animations; while it is null, ApplyToBody keeps the ground offset it has.
ObjectAnimation::GroundProbe g_groundProbe = nullptr;
}

void ObjectAnimation::SetGroundProbe(GroundProbe probe) { g_groundProbe = probe; }

// The keys are not copied, so the array must outlive this object's use of it. A null array or a
// count below 1 gives an empty animation.
ObjectAnimation::ObjectAnimation(const AnimationKey* keys, int count)
    : count_(keys && count > 0 ? count : 0), keys_(keys) {}

void ObjectAnimation::SetKey(int index) {
  if (count_ == 0) return;
  // The count check above matters here: with no keys the upper bound would be -1, below the lower
  // one.
  const int key = std::clamp(Index(index), 0, count_ - 1);
  currentKey_ = key;
  time_ = keys_[key].time;
  position_ = keys_[key].position;
  rotation_ = keys_[key].rotation;
  linearVelocity_ = KCORE::Vector3();
  angularVelocity_ = KCORE::Vector3();
}

void ObjectAnimation::Rewind() {
  SetKey(0);
  playing_ = 0;
  jumped_ = 0;
}

void ObjectAnimation::Play(uint32_t flags, int passes, int loopStartKey) {
  flags_ = flags;
  // A loop start at or past the last key would wrap onto itself.
  if (loopStartKey < 0 || loopStartKey > count_ - 2) loopStartKey = 0;
  if (count_ >= 2) {
    // Estimates the speed of the wrap from the last key back to the loop start, as if it took the
    // time between keys 0 and 1. A gap of 10 over an interval of 0.5 gives 20, which is compared
    // with kWrapJumpDistance.
    const float distance = (keys_[count_ - 1].position - keys_[loopStartKey].position).Length();
    const float interval = keys_[1].time - keys_[0].time;
    // Keys 0 and 1 at one time make any distance an infinite speed.
    const bool jump = interval > 0.0f ? distance / interval >= kWrapJumpDistance : distance > 0.0f;
    if (jump) flags_ |= kWrapJump;
  }
  SetKey(0);
  loopStartKey_ = loopStartKey;
  playing_ = 1;
  jumped_ = 0;
  // With kPingPong the count doubles, so 3 passes become 6. Advance stops when a decrement reaches
  // exactly zero; a count of 0 is past that at once, and the loop goes on.
  if (flags & kLoop) remainingPasses_ = (flags & kPingPong) ? passes * 2 : passes;
}

// Time and pose stay as they are; clearing the velocities keeps ApplyToBody from giving the body
// any further motion.
void ObjectAnimation::Stop() {
  playing_ = 0;
  linearVelocity_ = KCORE::Vector3();
  angularVelocity_ = KCORE::Vector3();
}

// On resuming, the velocities stay zero until the next Advance works them out again.
void ObjectAnimation::TogglePause() {
  playing_ = playing_ ? 0 : 1;
  if (!playing_) {
    linearVelocity_ = KCORE::Vector3();
    angularVelocity_ = KCORE::Vector3();
  }
}

uint32_t ObjectAnimation::Advance(float step, const KCORE::Matrix4& parent) {
  // With fewer than two keys there is no segment to play.
  if (!playing_ || count_ < 2) return 0;
  // jumped_ still holds the outcome of the previous call, so a jump between keys is reported one
  // call late, while a wrap is reported in the call that makes it.
  uint32_t result = jumped_;
  const int last = count_ - 1;
  const AnimationKey* start;
  const AnimationKey* end;
  float length, fraction;
  if (!(flags_ & kReverse)) {
    time_ += step * speed;
    int next = std::min(currentKey_ + 1, last);
    // Loops because one large step can pass several keys. With keys at 0, 1 and 2, loop start 0
    // and passes left, a time of 2.3 wraps to 0.3 and ends in the segment from key 0 to key 1.
    while (time_ >= keys_[next].time) {
      if (next >= last) {
        const float wrap = keys_[last].time - keys_[loopStartKey_].time;
        // A loop of no length would never let the time fall below the key.
        if (--remainingPasses_ == 0 || wrap <= 0.0f) {
          playing_ = 0;
          // Selects the last segment with the time at its end, so the fraction is 1 and the pose
          // comes to rest on the last key, unless that segment counts as a jump.
          currentKey_ = last - 1;
          next = last;
          time_ = keys_[last].time;
          break;
        }
        result |= flags_ & kWrapJump;
        time_ -= wrap;
        next = loopStartKey_;
      }
      currentKey_ = next;
      next = next + 1;
    }
    start = &keys_[currentKey_];
    end = &keys_[next];
    length = end->time - start->time;
    fraction = length > 0.0f ? (time_ - start->time) / length : 0.0f;
  } else {
    time_ -= step * speed;
    int prev = std::max(currentKey_ - 1, 0);
    // In reverse, currentKey_ is the later end of the segment and prev the earlier one. Key 0 has
    // nothing before it, so standing there also enters the loop.
    while (time_ < keys_[prev].time || currentKey_ == 0) {
      if (prev <= loopStartKey_) {
        if (--remainingPasses_ == 0 || keys_[last].time <= 0.0f) {
          playing_ = 0;
          // Mirrors the forward ending: the segment from key 1 down to key 0, finished, gives the
          // pose of key 0.
          currentKey_ = 1;
          prev = 0;
          time_ = keys_[0].time;
          break;
        }
        result |= flags_ & kWrapJump;
        prev = last;
        time_ += keys_[last].time;
      }
      currentKey_ = prev;
      prev = prev - 1;
    }
    start = &keys_[currentKey_];
    end = &keys_[prev];
    length = start->time - end->time;
    fraction = length > 0.0f ? (start->time - time_) / length : 0.0f;
  }

  // Keys at one time give no motion rather than a division by zero.
  const float k = length > 0.0f ? speed / length : 0.0f;
  // Velocity is distance over the segment's playing time: 6 units over 2 seconds at speed 0.5
  // gives k = 0.25 and a velocity of 1.5.
  linearVelocity_ = (end->position - start->position) * k;
  const bool jumping = linearVelocity_.LengthSquared() >= kJumpSpeedSquared;
  // A segment this fast is treated as a teleport: the start pose is held with no velocity until
  // playback reaches the next key, so the body gets no huge speed.
  if (jumping) {
    linearVelocity_ = KCORE::Vector3();
    angularVelocity_ = KCORE::Vector3();
    fraction = 0.0f;
  }
  jumped_ = jumping ? 1 : 0;
  rotation_ = KCORE::Quaternion::Slerp(start->rotation, end->rotation, fraction);
  position_ = start->position + (end->position - start->position) * fraction;
  if (!jumping) angularVelocity_ = KCORE::Quaternion::RotationVector(start->rotation, end->rotation) * k;
  // Only the velocities are taken through the parent here. The pose stays in the animation's own
  // space, and ApplyToBody applies the parent to it.
  linearVelocity_ = parent.TransformVector(linearVelocity_);
  angularVelocity_ = parent.TransformVector(angularVelocity_);
  return result;
}

void ObjectAnimation::ApplyToBody(KC::Body& body, const KCORE::Matrix4& parent) {
  KCORE::Matrix4 pose;
  KCORE::Matrix4::FromQuaternion(pose, rotation_);
  pose.SetTranslation(position_);
  KCORE::Matrix4 world = pose * parent;
  // Set before the ground probe runs, because the probe is given this body.
  body.SetTransform(world);
  body.MarkTransformChanged();
  body.motion.linearVelocity = linearVelocity_;
  body.motion.angularVelocity = angularVelocity_;

  KCORE::Vector3 p = world.GetTranslation() + offset;
  // Between measurements the last ground offset is added again, so the height does not fall back
  // on the calls that skip the probe.
  if (groundFollowing) {
    // The probe is a ray query: measured again on one call in 32 on average.
    if ((KCORE::GetThreadRandomMT().Next() & 31) == 0 && g_groundProbe) groundOffset_ = g_groundProbe(body);
    p.y += groundOffset_;
  }
  if (p.x != 0.0f || p.y != 0.0f || p.z != 0.0f) {
    position_ = p - parent.GetTranslation();
    world.SetTranslation(p);
    body.SetTransform(world);
    body.MarkTransformChanged();
  }
}

KCORE::Vector3 ObjectAnimation::SamplePosition(float time) const {
  if (count_ == 0) return KCORE::Vector3();
  if (count_ == 1) return keys_[0].position;
  time = std::min(time, keys_[count_ - 1].time);
  int i = 0;
  while (i < count_ - 2 && keys_[i + 1].time < time) ++i;
  const AnimationKey& a = keys_[i];
  const AnimationKey& b = keys_[i + 1];
  const float length = b.time - a.time;
  // For keys at 1 and 3, a time of 2.5 gives 0.75.
  const float fraction = length > 0.0f ? (time - a.time) / length : 0.0f;
  return a.position + (b.position - a.position) * fraction;
}

// The fraction is limited at both ends, so a time before the first key or after the last gives
// that key's pose. An empty animation gives the identity.
KCORE::Matrix4 ObjectAnimation::SamplePose(float time) const {
  if (count_ == 0) return KCORE::Matrix4::Identity();
  int i = 0;
  while (i < count_ - 2 && keys_[i + 1].time < time) ++i;
  const AnimationKey& a = keys_[i];
  // With a single key both ends are that key, the length is 0 and its pose comes back unchanged.
  const AnimationKey& b = keys_[std::min(i + 1, count_ - 1)];
  const float length = b.time - a.time;
  const float fraction = length > 0.0f ? std::clamp((time - a.time) / length, 0.0f, 1.0f) : 0.0f;
  KCORE::Matrix4 pose;
  KCORE::Matrix4::FromQuaternion(pose, KCORE::Quaternion::Slerp(a.rotation, b.rotation, fraction));
  pose.SetTranslation(a.position + (b.position - a.position) * fraction);
  return pose;
}

void ObjectAnimation::AppendKeys(const ObjectAnimation& other, const KCORE::Matrix4& transform, int first) {
  first = std::clamp(first, 0, other.count_);
  // Builds a new array and leaves the current one untouched, so other may be this same object, and
  // copies that share the old array keep their keys.
  auto keys = std::make_shared<std::vector<AnimationKey>>(keys_, keys_ + count_);
  // Moves the added keys behind the existing ones: if these end at 4, a source key at 0.5 lands at
  // 4.5. Times are not rebased to the first key taken, so skipping keys leaves a gap.
  const float shift = count_ > 0 ? keys_[count_ - 1].time : 0.0f;
  for (int i = first; i < other.count_; ++i) {
    const AnimationKey& source = other.keys_[i];
    KCORE::Matrix4 pose;
    KCORE::Matrix4::FromQuaternion(pose, source.rotation);
    pose.SetTranslation(source.position);
    const KCORE::Matrix4 placed = pose * transform;
    AnimationKey key;
    key.time = source.time + shift;
    key.position = placed.GetTranslation();
    key.rotation = KCORE::Quaternion::FromMatrix(placed);
    keys->push_back(key);
  }
  // Keys someone else owns (a model's) are never freed here.
  ownedKeys_ = std::move(keys);
  // Taken only once the vector is full, since push_back may move its storage.
  keys_ = ownedKeys_->data();
  count_ = static_cast<int>(ownedKeys_->size());
}

BoneAnimationSet::BoneAnimationSet(const BoneKeys* bones, int boneCount) {
  for (int i = 0; bones && i < boneCount; ++i) animations_.emplace_back(bones[i].keys, bones[i].count);
  // Entries are groups of four floats. WritePoses fills eight floats per bone, so the entry count
  // has to cover two per bone.
  poses_.assign(static_cast<std::size_t>(GetPoseEntryCount()) * 4, 0.0f);
  WritePoses();
}

// Writes the rotation, then the position and a zero, so bone 2 starts at float 16. The array is a
// snapshot: call this again after the animations have moved.
void BoneAnimationSet::WritePoses() {
  for (std::size_t i = 0; i < animations_.size(); ++i) {
    const KCORE::Quaternion& q = animations_[i].GetRotation();
    const KCORE::Vector3& p = animations_[i].GetPosition();
    float* entry = &poses_[i * 8];
    entry[0] = q.x;
    entry[1] = q.y;
    entry[2] = q.z;
    entry[3] = q.w;
    entry[4] = p.x;
    entry[5] = p.y;
    entry[6] = p.z;
    entry[7] = 0.0f;
  }
}

}  // namespace KVISUAL
