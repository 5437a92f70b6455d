/*
 * Works out which key frame of a camera animation applies and how far it has run towards the next.
 * One kind goes by elapsed time, another by where the published target stands along a ground path.
 * Both answer an index with a fraction, and the path kind keeps its last result as the start of
 * the next search. The area object holds points with a bounding box around them, and a factory
 * creates the animation kinds by number.
 */
#include "kgame/cameraset/CameraAnimations.h"

#include <algorithm>

#include "kgame/cameraset/CameraFrameContext.h"
#include "kgame/cameraset/CameraPublished.h"

namespace KGAME {
namespace AnimatedCameraObjects {

// The update that consumes a restart sets the time to zero and drops its own step, so the first
// frame is shown from its very start.
void TimeAnimation::Update(const CameraFrameContext& context) {
  if (restart) {
    restart = false;
    elapsed = 0.0f;
    return;
  }
  elapsed += context.stepSeconds;
}

// Adds up durations until the sum passes the elapsed time. With durations 1, 2 and 3 and 2 seconds
// elapsed, the sum stops at 3 in frame 1 with 1 second remaining, so the fraction is (2 - 1) / 2 =
// 0.5. After 7 seconds the answer is the last frame with fraction 1.
void TimeAnimation::GetFrame(int32_t& index, float& fraction) {
  const auto& frames = durations.Get();
  const int n = static_cast<int>(frames.Size());
  if (n == 0) {
    index = 0;
    fraction = 0.0f;
    return;
  }
  float sum = 0.0f;
  int count = 0;
  bool stopped = false;
  for (; count < n; ++count) {
    const float next = sum + frames[count].duration;
    // The strict comparison starts the next frame exactly on the boundary and passes over frames
    // without duration.
    if (next > elapsed) {
      sum = next;
      stopped = true;
      break;
    }
    sum = next;
  }
  index = stopped ? count : n - 1;
  const float remaining = sum - elapsed;
  const float d = frames[index].duration;
  fraction = d == 0.0f ? 0.0f : (d - std::max(remaining, 0.0f)) / d;
}

// Drops the old durations as well, so each one has to be set again afterwards.
void TimeAnimation::SetNumFrames(int n) {
  durations.Get().Clear();
  durations.Get().Resize(n > 0 ? static_cast<std::size_t>(n) : 0, Structures::TimeAnimationFrame{0.0f});
  total = 0.0f;
}

void TimeAnimation::SetDuration(int index, float seconds) {
  auto& frames = durations.Get();
  if (index < 0 || index >= static_cast<int>(frames.Size())) return;
  frames[index].duration = seconds;
  total = 0.0f;
  // The total is summed afresh rather than adjusted, so it stays right when a duration is set
  // twice.
  for (const auto& frame : frames) total += frame.duration;
  Reset();
}

CarPositionAnimation::CarPositionAnimation() {
  path.Get().searchIterations = kSearchPasses;
  path.Get().samples.Resize(kSamplePoints);
}

void CarPositionAnimation::SetNumFrames(int n) {
  const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
  heights.Get().Clear();
  heights.Get().Resize(count, 0.0f);
  path.Get().keyPoints.Clear();
  path.Get().keyPoints.Resize(count);
  path.Get().selectedSegment = -1;
}

// The path is flat, so the key's height is kept in a separate list at the same index, and GetKey
// joins the two again. The selected segment goes back to -1 because it may not fit the changed
// points.
void CarPositionAnimation::SetKey(int index, const KCORE::Vector3& key) {
  if (index < 0 || index >= GetNumFrames()) return;
  path.Get().keyPoints[index] = KCORE::Vector3(key.x, 0.0f, key.z);
  heights.Get()[index] = key.y;
  path.Get().selectedSegment = -1;
  Reset();
}

KCORE::Vector3 CarPositionAnimation::GetKey(int index) const {
  if (index < 0 || index >= GetNumFrames()) return KCORE::Vector3();
  const KCORE::Vector3& point = path.Get().keyPoints[index];
  return KCORE::Vector3(point.x, heights.Get()[index], point.z);
}

void CarPositionAnimation::GetFrame(int32_t& index, float& fraction) {
  CameraGroundPath& curve = path.Get();
  const int n = static_cast<int>(curve.keyPoints.Size());
  index = 0;
  fraction = 0.0f;
  if (n <= 1) return;
  const KCORE::Vector3 car = GetPublishedTargetTransform().GetTranslation();
  // The height is dropped to match the flat path. The last parameter goes in as well, and the new
  // one is kept for the next call.
  const float u = curve.FindNearestParameter(KCORE::Vector3(car.x, 0.0f, car.z), pathParameter);
  pathParameter = u;
  // With 5 keys and u = 0.6 the product is 2.4, so key 2 is chosen. If keys 2 and 3 have the
  // parameters 0.5 and 0.75, the fraction is 0.1 / 0.25 = 0.4.
  const int i = std::min(static_cast<int>(u * static_cast<float>(n - 1)), n - 1);
  // The last key has no following point to measure against, so it is answered with fraction 0.
  if (i >= n - 1) {
    index = n - 1;
    return;
  }
  index = i;
  const float u0 = curve.PointParameter(i);
  fraction = (u - u0) / (curve.PointParameter(i + 1) - u0);
}

void AreaObject::AddPoint(const KCORE::Vector2& point) {
  points.Get().PushBack(point);
  // The box restarts inside out so that the first point sets all four sides. This works for
  // coordinates within 99999 of zero.
  minX = minY = 99999.0f;
  maxX = maxY = -99999.0f;
  for (const KCORE::Vector2& p : points.Get()) {
    minX = std::min(minX, p.x);
    minY = std::min(minY, p.y);
    maxX = std::max(maxX, p.x);
    maxY = std::max(maxY, p.y);
  }
}

// The caller owns the result. An unknown kind gives null, which has to be tested before use.
AnimationObject* CreateAnimationObject(int kind) {
  switch (kind) {
    case kFixedFrameAnimation:
      return new FixedFrameAnimation(0);
    case kCarPositionAnimation:
      return new CarPositionAnimation();
    case kTimeAnimation:
      return new TimeAnimation();
    default:
      return nullptr;
  }
}

}  // namespace AnimatedCameraObjects
}  // namespace KGAME
