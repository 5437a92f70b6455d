/*
 * Implements the interchangeable views of a frag, with the first body as the attacker's side and
 * the second as the victim. For each kind, Evaluate prepares the view and decides whether it is
 * usable, Compute yields position, look-at point, up vector and field of view, Update watches for
 * reasons to give the view up, and CanCutTo tests a switch to it. The kinds share the tracker's
 * body positions, previous pose, elapsed time, roll and switch cooldown, so a change made by one
 * is seen by the others. Several views start at the hand-over point and blend away from it to
 * avoid a jump.
 */
#include "kgame/eventcam/FragCameraKinds.h"

#include <algorithm>
#include <cmath>

#include "kcore/math/MathRandom.h"
#include "kgame/camera/CameraTracker.h"
#include "kgame/camera/IngameDirector.h"
#include "kgame/camera/ViewportCameraSlot.h"
#include "kgame/cameraset/AnimatedCamera.h"

namespace KGAME {

using KCORE::Vector3;
using FragCamera = FragCameraTracker::FragCamera;

namespace {
constexpr float kFragKindPi = 3.1415927f;
constexpr float kFragKindTwoPi = 6.2831855f;
// The swing's angular rate: one full sine period in 0.9 s.
constexpr float kFragKindSwingRate = 1.1111112f;

Vector3 FragKindFlat(const Vector3& v) { return Vector3(v.x, 0.0f, v.z); }
float FragKindUniform(KCORE::RandomMT& random) { return CameraMath::UniformFromWord(random.Next()); }
float FragKindSign(KCORE::RandomMT& random) { return CameraMath::SignFromBitOne(random.Next()); }
}  // namespace

// ---------------------------------------------------------------- base

int FragCamera::Probe(const Vector3& from, const Vector3& to) const {
  float fraction = 1.0f;
  return CameraMath::ProbeOcclusion(tracker->GetWorld(), from, to, fraction, tracker->GetBreakables());
}

// Probes from the target to 0.8 past the camera, so that a wall just behind the camera counts too.
// Callers treat a result of zero or less as clear.
int FragCamera::ObstaclesBetween(const Vector3& p, const Vector3& t) {
  const float length = (p - t).Length();
  Vector3 d = p - t;
  if (length > 0.0001f) d = d * (1.0f / length);
  return Probe(t, t + d * (length + 0.8f));
}

// Besides a clear line, a cut needs the new position to be more than 3 units from the previous
// one; a smaller step would look like a jerk rather than a cut.
bool FragCamera::CanCutTo(const Vector3& p, const Vector3& t) {
  return ObstaclesBetween(p, t) <= 0 && (p - tracker->previousPosition).LengthSquared() > 9.0f;
}

// A static obstacle ends the view at once, a dynamic one only after the weighted count reaches its
// limit. Neither can do so while the cooldown runs, which keeps views from flickering. Any result
// other than dynamic restarts the count.
void FragCamera::Update(const CameraFrameContext& context, const Vector3& p, const Vector3& t) {
  const int code = ObstaclesBetween(p, t);
  if ((code == CameraMath::kProbeStatic || blockedFrames >= FragCameraTracker::kBlockedFramesLimit) &&
      tracker->switchCooldown <= 0) {
    tracker->switchCooldown = FragCameraTracker::kSwitchCooldownMs;
    valid = false;
    blockedFrames = 0;
    return;
  }
  valid = true;
  if (code == CameraMath::kProbeDynamic)
    blockedFrames += FragCameraTracker::SlowMotionWeight(context);
  else
    blockedFrames = 0;
}

// Leans the camera when it moves across its own viewing direction. Each call advances the shared
// roll, so calling Compute an extra time changes the smoothing.
Vector3 FragCamera::ComputeUp(const Vector3& p) {
  const Vector3 mv = FragKindFlat(p - tracker->previousPosition);
  const Vector3 vd = FragKindFlat(tracker->previousLookAt - tracker->previousPosition);
  const float lm = mv.Length();
  const float lv2 = vd.LengthSquared();
  float v = 0.0f;
  if (lv2 > 0.00001f && lm > 0.00001f) {
    // along is 1 when moving straight ahead, which gives no lean. A sideways step of 0.2 gives 0.7
    // * 0.2 * 1 = 0.14, and 0.3 is the cap. The length checks above prevent a division by zero.
    const float along = (mv * (1.0f / lm)).Dot(vd * (1.0f / std::sqrt(lv2)));
    v = std::min(0.7f * lm * (1.0f - along), 0.3f);
  }
  const float s = tracker->smoothFactor;
  tracker->roll = (1.0f - s) * tracker->roll + s * v;
  const float r = tracker->roll;
  return Vector3(r, 1.0f, 0.0f) * (1.0f / std::sqrt(r * r + 1.0f));
}

// Carries the starting camera position along with the first body, so blends that begin here keep
// pace with it.
Vector3 FragCamera::HandOverPoint() const {
  return tracker->startPosition + (tracker->firstPosition - tracker->firstStartPosition);
}

Vector3 FragCamera::VictimWeightedLookAt(float weight) const {
  // Weight 0 looks at the midpoint, 0.25 is three quarters towards the victim, and from 0.5 on it
  // is the victim alone. The height is the victim's throughout.
  const float a = std::min(weight, 0.5f);
  Vector3 t = tracker->secondPosition * (a + 0.5f) + tracker->firstPosition * (0.5f - a);
  t.y = tracker->secondPosition.y;
  return t;
}

// ---------------------------------------------------------------- side views

Vector3 FragCameraTracker::SideFragCamera::SidePosition() const {
  const Vector3& f = tracker->firstPosition;
  const Vector3& s = tracker->secondPosition;
  const float dx = f.x - s.x, dz = f.z - s.z;
  // The lower bound keeps the division valid when one body is directly above the other; nx and nz
  // are then 0 and the spot falls back to just above the midpoint.
  const float h = std::max(std::sqrt(dx * dx + dz * dz), 0.0001f);
  const float nx = dx / h, nz = dz / h;
  float d = std::min(h, 20.0f);
  // The stand-off grows more slowly than the gap between the bodies: 10 apart gives 10 - 1.5 =
  // 8.5, and 20 or more gives 20 - 3 = 17, before the sizes are added.
  if (d > 5.0f) d = d - std::min((d - 5.0f) * 0.3f, 3.0f);
  const float r = d + 0.5f * tracker->firstSize + 0.6f * tracker->secondSize;
  const Vector3 m = (f + s) * 0.5f;
  if (side == 1) return Vector3(m.x + nz * r, m.y + 0.2f, m.z - nx * r);
  return Vector3(m.x - nz * r, m.y + 0.2f, m.z + nx * r);
}

// Uses the same compressed distance as SidePosition, so the two must change together. Up to 5
// gives 0, 10 gives 3.5 * 0.06 = 0.21, and 20 or more gives 0.72. Above 0.5 the look-at point
// rests on the victim alone.
float FragCameraTracker::SideFragCamera::FramingBlendAt(float horizontalDistance) {
  const float h = std::clamp(horizontalDistance, 0.0001f, 20.0f);
  if (h <= 5.0f) return 0.0f;
  return (h - std::min((h - 5.0f) * 0.3f, 3.0f) - 5.0f) * 0.06f;
}

float FragCameraTracker::SideFragCamera::FramingBlend() const {
  const Vector3 d = FragKindFlat(tracker->firstPosition - tracker->secondPosition);
  return FramingBlendAt(d.Length());
}

void FragCameraTracker::SideFragCamera::Evaluate() {
  const Vector3 s = SidePosition();
  // Both the way from the current camera to the side spot and the view from there to the victim
  // must be clear, because Compute glides to the spot instead of cutting.
  valid = Probe(tracker->previousPosition, s) <= 0 && Probe(s, tracker->secondPosition) <= 0;
}

bool FragCameraTracker::SideFragCamera::Compute(Vector3& p, Vector3& t, Vector3& u, float& fov) {
  const Vector3 s = SidePosition();
  const float k = std::min(tracker->elapsed, 0.7f);
  // 1.4285715 is 1 / 0.7, so this is a linear blend from the hand-over point that is halfway at
  // 0.35 s and complete at 0.7 s.
  p = s * k * 1.4285715f + HandOverPoint() * (0.7f - k) * 1.4285715f;
  p.y = std::max(p.y, tracker->secondPosition.y + 0.5f);
  const float w = FramingBlend();
  t = VictimWeightedLookAt(w);
  const float fs = tracker->firstSize, ss = tracker->secondSize;
  // Comes before the up vector and the framing because both are computed from p.
  CameraMath::KeepDistanceXZ(p, t, 0.6f * (fs + ss));
  u = ComputeUp(p);
  fov = CameraMath::FramingAngle(p, tracker->firstPosition, fs + 12.0f, tracker->secondPosition, ss + 12.0f, w);
  return false;
}

// ---------------------------------------------------------------- circling

void FragCameraTracker::CirculatingFragCamera::Evaluate() {
  valid = true;
  angle = 0.0f;
}

bool FragCameraTracker::CirculatingFragCamera::Compute(Vector3& p, Vector3& t, Vector3& u, float& fov) {
  const Vector3& f = tracker->firstPosition;
  const Vector3& s = tracker->secondPosition;
  const float e = tracker->elapsed;
  // The summed x and z separation drives the circling, so the camera moves round only as the
  // bodies move relative to each other. In the first second angle copies it; later it follows in
  // steps of at most 1 / e² per call, such as 0.25 at 2 s, and the motion calms down.
  const float g = (f.x - s.x) + (f.z - s.z);
  if (e <= 1.0f)
    angle = g;
  else
    angle = angle + std::clamp(g - angle, -1.0f, 1.0f) / (e * e);
  // The radius swings between 10 and 20 and the height between 0 and 6 above the victim, at
  // different rates of the same angle.
  const float r = 15.0f + 5.0f * std::cos(0.2f * angle);
  const float theta = 0.1f * angle;
  const Vector3 c(s.x + r * std::cos(theta), s.y + 3.0f * (1.0f + std::sin(0.05f * angle)), s.z + r * std::sin(theta));
  const float lambda = std::min(e, 1.0f);
  p = c * lambda + HandOverPoint() * (1.0f - lambda);
  p.y = std::max(p.y, s.y + 0.5f);
  t = VictimWeightedLookAt(e);
  const float fs = tracker->firstSize, ss = tracker->secondSize;
  CameraMath::KeepDistanceXZ(p, t, 0.6f * (fs + ss));
  u = ComputeUp(p);
  fov = CameraMath::FramingAngle(p, f, fs + 12.0f, s, ss + 12.0f, e);
  return false;
}

// ---------------------------------------------------------------- rail

void FragCameraTracker::RailCreatingFragCamera::Evaluate() {
  // A uniform draw of 0 gives -0.1, 0.5 gives 0.05 and 1 gives 0.2. The offset is drawn once per
  // rail, so it stays constant during the ride.
  railOffset = (FragKindUniform(CameraMath::CameraRandom()) * 1.5f - 0.5f) * 0.2f;
  SearchRail();
}

// Tries random start points near the victim and, for each visible one, five end points around
// where the victim is heading. The first clear rail wins. On failure only valid changes; the old
// rail data stays.
void FragCameraTracker::RailCreatingFragCamera::SearchRail() {
  KCORE::RandomMT& random = CameraMath::CameraRandom();
  const Vector3 v = BodyVelocity(tracker->second);
  const Vector3& s = tracker->secondPosition;
  const float hv = v.Length() * 0.5f;
  for (int i = 1; i <= 2; ++i) {
    const float d = static_cast<float>(i) * hv;
    for (int j = 1; j >= 0; --j) {
      // Two seconds of travel are tried before one, which favours the longer rail.
      const float lead = static_cast<float>(j + 1);
      const float leadX = v.x * lead, leadZ = v.z * lead;
      for (int attempt = 0; attempt < kTriesPerPass; ++attempt) {
        const float mx = FragKindUniform(random) * 9.0f + 6.0f;
        const float sx = FragKindSign(random);
        const float mz = FragKindUniform(random) * 9.0f + 6.0f;
        const float sz = FragKindSign(random);
        const float y = FragKindUniform(random) * 2.5f + 1.0f;
        const Vector3 a = s + Vector3(sx * mx, y, sz * mz);
        if (Probe(s, a) > 0) continue;
        // For a velocity of (20, 0, 0), i = 1 and lead 2, d is 10 and the ends lie at (50, 0),
        // (30, 0), (40, 10), (40, -10) and (40, 0) in x and z from the start.
        const float offsets[5][2] = {
            {leadX + d, leadZ}, {leadX - d, leadZ}, {leadX, leadZ + d}, {leadX, leadZ - d}, {leadX, leadZ}};
        for (const auto& o : offsets) {
          const Vector3 end = a + Vector3(o[0], 0.0f, o[1]);
          float fraction = 1.0f;
          if (CameraMath::ProbeShiftedSegments(tracker->GetWorld(), a, end, fraction, 0.8f, tracker->GetBreakables()))
            continue;
          railStart = a;
          railLength = std::sqrt(o[0] * o[0] + o[1] * o[1]);
          // A standing victim gives a rail of length 0. The placeholder direction avoids dividing
          // by zero and has no effect, as it is multiplied by that length.
          railDirection = railLength > 0.0001f ? Vector3(o[0], 0.0f, o[1]) * (1.0f / railLength) : Vector3(0, 1, 0);
          railDone = false;
          valid = true;
          return;
        }
      }
    }
  }
  valid = false;
}

// Slides the camera along the rail to keep level with the victim. The return value is false with
// or without a result, so valid tells whether the outputs were written.
bool FragCameraTracker::RailCreatingFragCamera::Compute(Vector3& p, Vector3& t, Vector3& u, float& fov) {
  if (!valid) return false;
  const Vector3& s = tracker->secondPosition;
  const Vector3 end = railStart + railDirection * railLength;
  Vector3 c;
  float tau = 0.0f;
  bool past = false;
  // The helper works in two dimensions, so world z travels in its y component and comes back as
  // c.y.
  CameraMath::ClosestPointOnSegment2D(Vector3(railStart.x, railStart.z, 0.0f),
                                      Vector3(end.x - railStart.x, end.z - railStart.z, 0.0f), Vector3(s.x, s.z, 0.0f),
                                      c, tau, railOffset, past);
  p = Vector3(c.x, railStart.y + (end.y - railStart.y) * tau, c.y);
  t = s;
  p.y = std::max(p.y, s.y + 1.0f);
  CameraMath::KeepDistanceXZ(p, s, tracker->secondSize);
  // Running past the rail does not end the view; it only makes CanCutTo refuse it until a new rail
  // is found.
  if (past) railDone = true;
  u = ComputeUp(p);
  fov = CameraMath::SubtendedAngle(p, s, tracker->secondSize + 16.0f);
  return false;
}

bool FragCameraTracker::RailCreatingFragCamera::CanCutTo(const Vector3& p, const Vector3& t) {
  if (!valid || railDone) return false;
  return FragCamera::CanCutTo(p, t);
}

// Unlike the base version, a static obstacle does not end the view at once but is counted like a
// dynamic one, so the ride survives brief obstructions.
void FragCameraTracker::RailCreatingFragCamera::Update(const CameraFrameContext& context, const Vector3& p,
                                                       const Vector3& t) {
  const int code = ObstaclesBetween(p, t);
  if (blockedFrames >= FragCameraTracker::kBlockedFramesLimit && tracker->switchCooldown <= 0) {
    tracker->switchCooldown = FragCameraTracker::kSwitchCooldownMs;
    blockedFrames = 0;
    valid = false;
    return;
  }
  valid = true;
  if (code == CameraMath::kProbeStatic || code == CameraMath::kProbeDynamic)
    blockedFrames += FragCameraTracker::SlowMotionWeight(context);
  else
    blockedFrames = 0;
}

void FragCameraTracker::RailCreatingFragCamera::OnReset() {
  used = false;
  blockedFrames = 0;
  Evaluate();
}

// ---------------------------------------------------------------- hood

bool FragCameraTracker::CarHoodFragCamera::Compute(Vector3& p, Vector3& t, Vector3& u, float& fov) {
  // The pose is rigidly tied to the victim's body, including its up axis, so the picture rolls
  // with the car. The shared roll is neither used nor advanced.
  const Vector3 av = BodyAxis(tracker->second, 1);
  const Vector3 fv = BodyAxis(tracker->second, 2);
  p = tracker->secondPosition + av * 1.7f;
  t = tracker->secondPosition + fv * 3.5f;
  u = av;
  fov = 1.3f;
  return false;
}

// ---------------------------------------------------------------- swing-out

void FragCameraTracker::BackFragCamera::SaveAxes() {
  savedRight = BodyAxis(tracker->first, 0);
  savedForward = BodyAxis(tracker->first, 2);
}

void FragCameraTracker::BackFragCamera::Evaluate() {
  SaveAxes();
  valid = true;
}

// Swings out from the in-game camera towards the victim and back. At both ends of the swing sw is
// 0 and the pose equals the in-game one, which hides the transition. Returns true once the swing
// is over.
bool FragCameraTracker::BackFragCamera::Compute(Vector3& p, Vector3& t, Vector3& u, float& fov) {
  // The in-game camera's pose; without one the pose the frag started from.
  Vector3 c = tracker->startPosition, lc = tracker->startLookAt, uc(0.0f, 1.0f, 0.0f);
  float fc = tracker->startFov;
  ViewportCameraSlot* slot = tracker->GetSlot();
  IngameDirector* ingame = slot ? slot->GetIngameDirector() : nullptr;
  if (ingame) {
    const BaseCameraPtr camera = ingame->GetCurrentAnimatedCamera();
    const auto* animated = dynamic_cast<const AnimatedCamera*>(camera.get());
    if (const auto* tracked = animated ? dynamic_cast<const CameraTracker*>(animated->GetTracker()) : nullptr) {
      c = tracked->cameraPosition;
      lc = tracked->lookAtPoint;
      uc = tracked->up;
      fc = tracked->fieldOfView;
    }
  }
  const Vector3& f = tracker->firstPosition;
  const Vector3& s = tracker->secondPosition;
  float e = std::min(tracker->elapsed, kSwingSeconds);
  const Vector3 f1 = BodyAxis(tracker->first, 2);
  const Vector3 pb = f - f1 * 4.0f;
  // Tests the victim against a point 4 units behind the first body, using its current forward axis
  // rather than the saved one.
  if ((s - pb).Dot(f1) < 0.0f && e < 0.45f) {
    // The victim is behind: jump to the mirror point of the swing.
    const float psi = kFragKindTwoPi * kFragKindSwingRate * e - kFragKindPi * 0.5f;
    // This works out as 0.9 - e: at 0.2 s it jumps to 0.7 s, where sw is the same 0.41, so the
    // camera doesn't jump. Storing the time makes the next call continue on the way back.
    e = e + 0.9f * 2.0f * (kFragKindPi * 0.5f - psi) / kFragKindTwoPi;
    tracker->elapsed = e;
  }
  // Rises from 0 at the start to 1 at 0.45 s and returns to 0 at 0.9 s.
  const float sw = (1.0f + std::sin(kFragKindTwoPi * kFragKindSwingRate * e - kFragKindPi * 0.5f)) * 0.5f;
  const Vector3 vh = FragKindFlat(s - f);
  const Vector3 r = FragKindFlat(savedRight).Normalized();
  const Vector3 fw = FragKindFlat(savedForward).Normalized();
  // Shifts the camera towards the victim's side, and back and down in proportion. A victim 1 unit
  // to the right gives 0.5 sideways, 0.65 back and 0.4 down; one straight ahead gives no shift.
  const float sigma = std::clamp(0.5f * vh.Dot(r), -0.8f, 0.8f);
  const float back = std::fabs(1.3f * sigma);
  const Vector3 o(sigma * r.x - back * fw.x, -std::fabs(0.8f * sigma), sigma * r.z - back * fw.z);
  const Vector3 q = HandOverPoint() + o;
  p = q * sw + c * (1.0f - sw);
  const float a = CameraMath::SubtendedAngle(p, s, tracker->secondSize + 56.0f);
  const Vector3 u1 = ComputeUp(p);
  t = s * sw + lc * (1.0f - sw);
  // Keeps a fifth of the in-game look-at point even at full swing, so the view never turns wholly
  // to the victim.
  t = t * 0.8f + lc * 0.2f;
  fov = fc * (1.0f - sw) + a * sw;
  u = u1 * sw + uc * (1.0f - sw);
  return e > 0.8999f;
}

// ---------------------------------------------------------------- fixed spot ahead

void FragCameraTracker::ForwardFragCamera::Evaluate() {
  KCORE::RandomMT& random = CameraMath::CameraRandom();
  const Vector3& s = tracker->secondPosition;
  const Vector3 ahead = s + BodyVelocity(tracker->second) * 0.6f;
  Vector3 candidate = ahead;
  for (int i = 0; i < kSpotTries; ++i) {
    const float mx = FragKindUniform(random) + 1.0f;
    const float sx = FragKindSign(random);
    const float mz = FragKindUniform(random) + 1.0f;
    const float sz = FragKindSign(random);
    const float y = FragKindUniform(random) + 1.0f;
    candidate = ahead + Vector3(sx * mx * 6.0f, y, sz * mz * 6.0f);
    if (Probe(candidate, s) <= 0) {
      forwardPoint = candidate;
      valid = true;
      return;
    }
  }
  forwardPoint = candidate;
  valid = false;
}

// Only time ends this view; obstacles are ignored after the check in Evaluate.
void FragCameraTracker::ForwardFragCamera::Update(const CameraFrameContext&, const Vector3&, const Vector3&) {
  valid = tracker->elapsed < kSpotSeconds;
}

bool FragCameraTracker::ForwardFragCamera::Compute(Vector3& p, Vector3& t, Vector3& u, float& fov) {
  if (!valid) return false;
  const Vector3& s = tracker->secondPosition;
  p = forwardPoint;
  t = s;
  // Shifts only the output p; forwardPoint keeps its place, so the camera can return to it once
  // the victim has passed.
  CameraMath::KeepDistanceXZ(p, s, tracker->secondSize);
  u = ComputeUp(p);
  fov = CameraMath::SubtendedAngle(p, s, tracker->secondSize + 10.0f);
  return false;
}

}  // namespace KGAME
