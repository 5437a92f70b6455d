/*
 * Films a special event by holding a fixed list of camera kinds and letting one of them, current_,
 * compute the pose each frame. OnBegin evaluates the kinds and ChooseCamera takes the first;
 * Direct then asks the current kind for a pose and lets it check itself. When that kind becomes
 * invalid, Direct either reports the shot finished or picks a successor and stores its pose, which
 * the next Direct call writes into the slot as the previous camera. The used flags, usedRail and
 * cutPending carry the shot's history between calls, so OnBegin must run before Direct.
 */
#include "kgame/eventcam/FragCameraTracker.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kcore/math/MathRandom.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/camera/ViewportCameraSlot.h"
#include "kgame/eventcam/FragCameraKinds.h"
#include "kgraphics/device/Material.h"

namespace KGAME {

using KCORE::Vector3;

FragCameraTracker::FragCameraTracker(AnimatedCamera* ownerCamera, KENGINE::GameClientServerBase* owner,
                                     const CameraMath::IgnoreSet* breakables, ViewportCameraSlot* slot)
    : SpecialEventCameraTracker(ownerCamera, owner), breakables_(breakables), slot_(slot) {
  // Push order is the index by which the kind constants address this list. The last loop of
  // ChooseCamera skips the final two entries, so back and forward must stay at the end.
  kinds_.reserve(kKindCount);
  kinds_.push_back(std::make_unique<SideFragCamera>(this, 1));
  kinds_.push_back(std::make_unique<SideFragCamera>(this, 0));
  kinds_.push_back(std::make_unique<CirculatingFragCamera>(this));
  kinds_.push_back(std::make_unique<RailCreatingFragCamera>(this));
  kinds_.push_back(std::make_unique<CarHoodFragCamera>(this));
  kinds_.push_back(std::make_unique<BackFragCamera>(this));
  kinds_.push_back(std::make_unique<ForwardFragCamera>(this));
  // If this lookup yields null, Direct skips the finish marks and the remaining-time test.
  if (owner)
    detector_ = dynamic_cast<FragCameraDetectorLink*>(owner->GetComponent(KCORE::PropertyPath(kDetectorComponent)));
}

FragCameraTracker::FragCameraTracker(const FragCameraTracker& other)
    : SpecialEventCameraTracker(other),
      switchCooldown(other.switchCooldown),
      usedRail(other.usedRail),
      cutPending(other.cutPending),
      breakables_(other.breakables_),
      forcedKind_(other.forcedKind_),
      detector_(other.detector_),
      slot_(other.slot_) {
  kinds_.reserve(other.kinds_.size());
  for (const auto& kind : other.kinds_) {
    kinds_.push_back(kind->Clone());
    // A cloned kind must point at its new owner, or it would work on the source tracker. current_
    // is not copied either, as it points into the other list.
    kinds_.back()->tracker = this;
  }
}

FragCameraTracker::~FragCameraTracker() { kinds_.clear(); }

std::unique_ptr<AnimatedCameraTracker> FragCameraTracker::Clone() const {
  return std::make_unique<FragCameraTracker>(*this);
}

// An index outside the list switches forcing off instead of being stored, so ChooseCamera can
// index with forcedKind_ directly.
void FragCameraTracker::SetForcedKind(int kind) { forcedKind_ = (kind >= 0 && kind < kKindCount) ? kind : kNoKind; }

FragCameraTracker::FragCamera* FragCameraTracker::GetKind(int index) const {
  return index >= 0 && index < KindCount() ? kinds_[static_cast<size_t>(index)].get() : nullptr;
}

int FragCameraTracker::GetCurrentIndex() const {
  for (int i = 0; i < KindCount(); ++i)
    if (kinds_[static_cast<size_t>(i)].get() == current_) return i;
  return kNoKind;
}

// Undoes the time scale to get real milliseconds: a 5 ms step at 1 : 4 gives 5 * 4 / 1 = 20.
uint32_t FragCameraTracker::RealStepMs(const CameraFrameContext& context) {
  const int64_t dividend = context.frame.timeScale.numerator;
  const int64_t divisor = context.frame.timeScale.denominator;
  const uint64_t step = context.stepMs;
  // A scale of 0 (or slower than 1 : 10) would divide by zero or stretch a
  // frame without bound: count it as 1 : 10.
  uint64_t real;
  if (dividend <= 0 || divisor > dividend * kSlowestScaleDivisor)
    real = step * static_cast<uint64_t>(kSlowestScaleDivisor);
  else
    real = step * static_cast<uint64_t>(divisor) / static_cast<uint64_t>(dividend);
  return real > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                      : static_cast<uint32_t>(real);
}

// Whole-number slowdown, rounded down and kept between 1 and the slowest divisor: 3 : 10 gives 3,
// while 2 : 1 gives 0 and is raised to 1.
int32_t FragCameraTracker::SlowMotionWeight(const CameraFrameContext& context) {
  const int64_t dividend = context.frame.timeScale.numerator;
  const int64_t divisor = context.frame.timeScale.denominator;
  if (dividend <= 0) return static_cast<int32_t>(kSlowestScaleDivisor);
  const int64_t weight = divisor / dividend;
  return static_cast<int32_t>(std::clamp<int64_t>(weight, 1, kSlowestScaleDivisor));
}

// Needs a non-null kind. The used mark lasts until the next OnBegin and steers later choices.
void FragCameraTracker::Take(FragCamera* kind) {
  current_ = kind;
  kind->used = true;
  kind->blockedFrames = 0;
  kind->OnStart();
}

void FragCameraTracker::OnBegin() {
  roll = 0.0f;
  switchCooldown = 0;
  usedRail = false;
  cutPending = false;
  for (auto& kind : kinds_) {
    kind->blockedFrames = 0;
    kind->used = false;
    kind->Evaluate();
  }
  // With both sides rejected, both are allowed anyway, so that an unforced ChooseCamera has
  // something to take.
  if (!kinds_[kSideRight]->valid && !kinds_[kSideLeft]->valid) {
    kinds_[kSideRight]->valid = true;
    kinds_[kSideLeft]->valid = true;
  }
  ChooseCamera();
}

void FragCameraTracker::ChooseCamera() {
  // Forced back or forward is taken once at most; if it is invalid or already used, current_ stays
  // as it was. Other forced kinds may be taken again, and fall through to the normal choice when
  // invalid.
  if (forcedKind_ == kBack || forcedKind_ == kForward) {
    FragCamera* kind = kinds_[static_cast<size_t>(forcedKind_)].get();
    if (kind->valid && !kind->used) Take(kind);
    return;
  }
  if (forcedKind_ >= 0 && forcedKind_ < kBack) {
    FragCamera* kind = kinds_[static_cast<size_t>(forcedKind_)].get();
    if (kind->valid) {
      Take(kind);
      return;
    }
  }
  uint32_t used = 0, valid = 0;
  for (int i = kSideRight; i <= kCirculating; ++i) {
    used += kinds_[static_cast<size_t>(i)]->used ? 1u : 0u;
    valid += kinds_[static_cast<size_t>(i)]->valid ? 1u : 0u;
  }
  if (used == 0) {
    if (valid == 0) return;
    const bool right = kinds_[kSideRight]->valid, left = kinds_[kSideLeft]->valid;
    // Exactly one valid side wins outright, even if the circulating kind is valid too.
    if (right != left) {
      Take(kinds_[right ? kSideRight : kSideLeft].get());
      return;
    }
    // Picks the n-th valid kind, skipping invalid ones: with both sides valid and circulating not,
    // valid is 2 and a pick of 1 lands on the left side.
    uint32_t pick = CameraMath::CameraRandom().Next() % valid;
    for (int i = kSideRight; i <= kCirculating; ++i) {
      if (!kinds_[static_cast<size_t>(i)]->valid) continue;
      if (pick-- == 0) {
        Take(kinds_[static_cast<size_t>(i)].get());
        return;
      }
    }
    return;
  }
  if (kinds_[kRail]->valid) {
    Take(kinds_[kRail].get());
    usedRail = true;
    return;
  }
  // The second shot prefers an unused kind among the first three; after that, or once the rail was
  // used, the loop below may repeat a used one.
  if (used == 1 && !usedRail) {
    for (int i = kSideRight; i <= kCirculating; ++i) {
      FragCamera* kind = kinds_[static_cast<size_t>(i)].get();
      if (kind->valid && !kind->used) {
        Take(kind);
        return;
      }
    }
  }
  // The back and forward kinds are never taken here.
  for (int i = 0; i < KindCount() - 2; ++i) {
    FragCamera* kind = kinds_[static_cast<size_t>(i)].get();
    if (kind->valid) {
      Take(kind);
      return;
    }
  }
}

// Tests each kind by the pose it would give now, and resets those that cannot be cut to. The up
// vector and field of view are computed but not needed for the test.
void FragCameraTracker::ReevaluateKinds() {
  for (auto& kind : kinds_) {
    Vector3 p, t, u;
    float fov = 0.0f;
    kind->Compute(p, t, u, fov);
    kind->valid = kind->CanCutTo(p, t);
    if (!kind->valid) kind->OnReset();
  }
}

// Overwrites the slot's previous camera with the new shot's pose, so the frame after a cut does
// not start from the old shot.
void FragCameraTracker::ApplyCutPose() {
  if (!slot_) return;
  KCORE::Camera camera = slot_->GetPreviousCamera();
  Vector3 forward = cutLookAt - cutPosition;
  // The fallback axes avoid normalizing a near-zero vector when position and look-at coincide, or
  // when up is parallel to forward.
  forward = forward.LengthSquared() > 0.0001f ? forward.Normalized() : Vector3(0.0f, 0.0f, 1.0f);
  Vector3 right = cutUp.Cross(forward);
  right = right.LengthSquared() > 0.0001f ? right.Normalized() : Vector3(1.0f, 0.0f, 0.0f);
  const Vector3 upRow = forward.Cross(right);
  camera.matrix.SetRow3(0, right);
  camera.matrix.SetRow3(1, upRow);
  camera.matrix.SetRow3(2, forward);
  camera.matrix.SetTranslation(cutPosition);
  if (cutFov < 0.0001f) cutFov = 0.2f;
  camera.fov = cutFov;
  slot_->SetPreviousCamera(camera);
}

void FragCameraTracker::Direct(const CameraFrameContext& context, KCORE::Camera*) {
  smoothFactor = 0.02f;
  float w = 0.05f;
  float phi = 1.5f;
  // At least 1 ms, so a running cool-down shrinks on every call: 50 with a step of 16 becomes 34,
  // and 10 becomes 0.
  const uint32_t q = std::max<uint32_t>(1u, RealStepMs(context));
  // Only the sign of the cool-down matters once it has run out.
  switchCooldown = q >= static_cast<uint32_t>(std::max(switchCooldown, 0)) ? 0
                                                                            : switchCooldown - static_cast<int32_t>(q);
  // Second half of a cut chosen in the previous call. The weight of 1 makes the field of view jump
  // with the picture instead of easing over.
  if (cutPending) {
    cutPending = false;
    smoothFactor = 1.0f;
    w = 1.0f;
    ApplyCutPose();
  }
  if (!current_) return;
  const bool done = current_->Compute(pose.position, pose.lookAt, pose.up, phi);
  if (done) {
    if (detector_) detector_->MarkFragCameraFinished();
  } else {
    current_->Update(context, pose.position, pose.lookAt);
    if (!current_->valid) {
      ReevaluateKinds();
      const bool lateInShot = detector_ && detector_->GetFragCameraRemainingMs() < kMinCutRemainingMs;
      // Too little time left, or one body playing both subjects, ends the shot instead of cutting.
      if (lateInShot || sameSubject) {
        if (detector_) detector_->MarkFragCameraFinished();
      } else {
        smoothFactor = 1.0f;
        cutPending = true;
        ChooseCamera();
        // Computed into the cut fields, not into pose, so this frame still shows the old shot.
        current_->Compute(cutPosition, cutLookAt, cutUp, cutFov);
      }
    }
  }
  const int index = GetCurrentIndex();
  if (index == kBack || index == kForward) w = 1.0f;
  // Eases by 5 percent a call: from 1.0 towards 0.5 gives 0.975. Back and forward follow their own
  // value at once.
  pose.fov = (1.0f - w) * pose.fov + w * phi;
}

}  // namespace KGAME
