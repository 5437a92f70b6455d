#pragma once
// Key-frame playback for one object (time, position, rotation per key): the
// current pose, and the velocities that carry a body along the keys so that
// an object released from its animation flies on with its motion.

#include <cstdint>
#include <memory>
#include <vector>

#include "kcore/math/Matrix4.h"
#include "kcore/math/Quaternion.h"
#include "kcore/math/Vector.h"

namespace KC {
class Body;
}

namespace KVISUAL {

// 32 bytes, as stored in the model's animation data.
struct AnimationKey {
  float time = 0.0f;
  KCORE::Vector3 position;
  KCORE::Quaternion rotation;
};
static_assert(sizeof(AnimationKey) == 32, "eight floats");

class ObjectAnimation {
 public:
  enum Flags : uint32_t {
    kLoop = 0x01,      // the pass count given to Play applies
    kReverse = 0x02,   // keys run from last to first
    kPingPong = 0x04,  // doubles the pass count
    kWrapJump = 0x08,  // the wrap to the loop-start key is a jump (set by Play)
  };
  // A segment this fast (units per second, squared) is a jump, not motion.
  static constexpr float kJumpSpeedSquared = 10000.0f;
  // A wrap covering this many units per key-0-to-key-1 interval is a jump.
  static constexpr float kWrapJumpDistance = 50.0f;

  // Measures the ground below a body: the height correction to apply, or 0.
  using GroundProbe = float (*)(const KC::Body& body);

  ObjectAnimation() = default;
  // Plays keys that someone else owns; they must outlive the animation.
  ObjectAnimation(const AnimationKey* keys, int count);

  void SetKey(int index);
  void Rewind();
  void Play(uint32_t flags, int passes, int loopStartKey);
  void Stop();
  void TogglePause();
  // Moves the time on; returns kWrapJump when a wrap was a jump (or the
  // previous call saw a jump segment), else 0.
  uint32_t Advance(float step, const KCORE::Matrix4& parent);
  void ApplyToBody(KC::Body& body, const KCORE::Matrix4& parent);
  KCORE::Vector3 SamplePosition(float time) const;
  // The pose (rotation, then translation) the keys give at a time, held at
  // the first and the last key outside their span; identity without keys.
  KCORE::Matrix4 SamplePose(float time) const;
  // Appends the other animation's keys from `first` on, shifted in time past
  // this one's last key and placed by the transform. The animation then owns
  // its keys.
  void AppendKeys(const ObjectAnimation& other, const KCORE::Matrix4& transform, int first);

  // The ground probe of ground-following animations (none: no correction).
  static void SetGroundProbe(GroundProbe probe);

  uint32_t GetFlags() const { return flags_; }
  int GetKeyCount() const { return count_; }
  const AnimationKey* GetKeys() const { return keys_; }
  int GetCurrentKey() const { return currentKey_; }
  int GetRemainingPasses() const { return remainingPasses_; }
  bool IsPlaying() const { return playing_ != 0; }
  bool HasJumped() const { return jumped_ != 0; }
  float GetTime() const { return time_; }
  const KCORE::Quaternion& GetRotation() const { return rotation_; }
  const KCORE::Vector3& GetPosition() const { return position_; }
  const KCORE::Vector3& GetLinearVelocity() const { return linearVelocity_; }
  const KCORE::Vector3& GetAngularVelocity() const { return angularVelocity_; }
  float GetGroundOffset() const { return groundOffset_; }

  float speed = 1.0f;
  KCORE::Vector3 offset;  // added to the position applied to a body
  bool groundFollowing = false;

 private:
  int Index(int index) const { return (flags_ & kReverse) ? count_ - index - 1 : index; }
  void StopAtEnd(int key, float time);

  uint32_t flags_ = 0;
  int count_ = 0;
  const AnimationKey* keys_ = nullptr;
  std::shared_ptr<std::vector<AnimationKey>> ownedKeys_;  // when the keys are ours
  int loopStartKey_ = 0;
  uint8_t playing_ = 0;
  uint8_t jumped_ = 0;
  float groundOffset_ = 0.0f;
  float time_ = 0.0f;
  int currentKey_ = 0;
  KCORE::Quaternion rotation_ = KCORE::Quaternion::Identity();
  KCORE::Vector3 position_;
  KCORE::Vector3 linearVelocity_;
  KCORE::Vector3 angularVelocity_;
  int remainingPasses_ = 0;
};

// The moving sub-parts of one dynamic object: an animation per bone and the
// pose palette the model instance draws with, two 16-byte entries per bone
// (rotation x, y, z, w; position x, y, z, 0).
class BoneAnimationSet {
 public:
  struct BoneKeys {
    const AnimationKey* keys = nullptr;
    int count = 0;
  };
  BoneAnimationSet(const BoneKeys* bones, int boneCount);

  int GetBoneCount() const { return static_cast<int>(animations_.size()); }
  ObjectAnimation& GetBone(int index) { return animations_[index]; }
  // Writes every bone's current pose into the palette.
  void WritePoses();
  const float* GetPoses() const { return poses_.data(); }
  int GetPoseEntryCount() const { return 2 * GetBoneCount(); }

 private:
  std::vector<ObjectAnimation> animations_;
  std::vector<float> poses_;
};

}  // namespace KVISUAL
