#pragma once
// The least of the car's collision helper: a pose the car takes at the start
// of its next Update (written by teleports that must not wait for the
// world's step), the word the car clears every frame and the boost flag.

#include <cstdint>

#include "kcollide/body/Body.h"
#include "kcore/math/Matrix4.h"

namespace KGAME {

class CarCollisionHelper {
 public:
  void SetPendingPose(const KCORE::Matrix4& pose) {
    pendingPose_ = pose;
    pending_ = true;
  }
  bool HasPendingPose() const { return pending_; }

  // The pending pose, when there is one, becomes the body's transform; the
  // body is marked moved.
  void PreStep(KC::Body& body) {
    if (!pending_) return;
    body.SetTransform(pendingPose_);
    body.stateFlags |= KC::kStateMoved;
    pending_ = false;
  }

  uint32_t firstWord = 0;
  bool notBoosting = true;

 private:
  KCORE::Matrix4 pendingPose_;
  bool pending_ = false;
};

}  // namespace KGAME
