// Starts an object's driving animation as a trigger would; kept apart from
// the set-up headers, whose key type shares the animation's key name.

#include "kvisual/animation/ObjectAnimation.h"
#include "kvisual/object/DynamicObject.h"

namespace kvisual_test {

bool PlayDrivingAnimation(KVISUAL::DynamicObject& object) {
  KVISUAL::ObjectAnimation* animation = object.GetAnimation();
  if (!animation) return false;
  animation->Play(KVISUAL::ObjectAnimation::kLoop, 1, 0);
  return animation->IsPlaying();
}

bool DrivingAnimationPlays(const KVISUAL::DynamicObject& object) {
  return object.GetAnimation() && object.GetAnimation()->IsPlaying();
}

}  // namespace kvisual_test
