/*
 * Draws wire spheres and boxes as single lines, which DrawLine in LineBatchVisualizer collects in
 * a batch for the line manager.
 */
#include "kcollide/debug/DebugVisualizer.h"

#include "kcore/math/DetMath.h"

#include <cmath>

namespace KC {

void kpDebugVisualizer::DrawSphere(float radius, const Matrix4& transform, const uint32_t& colour) {
  constexpr float kPi = 3.14159265358979f;
  // Two circles of eight segments, the second turned by 90 degrees about y, make 16 lines. The
  // turn is applied before the transform, so it happens in the sphere's own space.
  for (int c = 0; c < 2; ++c) {
    const Matrix4 rotation = KCORE::Matrix4::RotationY(static_cast<float>(c) * kPi * 0.5f);
    Matrix4 t;
    Matrix4::Multiply(t, rotation, transform);
    for (int k = 0; k < 8; ++k) {
      const float a0 = static_cast<float>(k) * kPi * 0.25f;
      // The modulo sends the last segment back to angle 0, so the circle closes exactly on its
      // first point.
      const float a1 = static_cast<float>((k + 1) % 8) * kPi * 0.25f;
      const Vector3 p0 =
          TransformPoint(t, Vector3(radius * KCORE::DetMath::Cos(a0), -radius * KCORE::DetMath::Sin(a0), 0.0f));
      const Vector3 p1 =
          TransformPoint(t, Vector3(radius * KCORE::DetMath::Cos(a1), -radius * KCORE::DetMath::Sin(a1), 0.0f));
      const float from[3] = {p0.x, p0.y, p0.z};
      const float to[3] = {p1.x, p1.y, p1.z};
      DrawLine(from, to, colour);
    }
  }
}

// The first three floats are the centre and the next three the half extents. Each bit of a
// corner's index picks the side on one axis.
void kpDebugVisualizer::DrawBox(const float* box, const Matrix4& transform, const uint32_t& colour) {
  Vector3 corners[8];
  for (int i = 0; i < 8; ++i) {
    const Vector3 local((i & 1) ? box[0] - box[3] : box[0] + box[3], (i & 2) ? box[1] - box[4] : box[1] + box[4],
                        (i & 4) ? box[2] - box[5] : box[2] + box[5]);
    corners[i] = TransformPoint(transform, local);
  }
  for (int i = 0; i < 8; ++i) {
    for (int j = i + 1; j < 8; ++j) {
      const int x = i ^ j;
      // Corners whose indices differ in one bit share an edge, which gives 12 lines; 0 and 3
      // differ in two bits, a face diagonal, and are skipped.
      if (x != 1 && x != 2 && x != 4) continue;
      const float from[3] = {corners[i].x, corners[i].y, corners[i].z};
      const float to[3] = {corners[j].x, corners[j].y, corners[j].z};
      DrawLine(from, to, colour);
    }
  }
}

LineBatchVisualizer::LineBatchVisualizer(uint32_t lineCount) {
  // Two points per line.
  batch_.Reserve(2u * static_cast<size_t>(lineCount));
  if (KCORE::LineBatchManager* manager = KCORE::LineBatchManager::Get()) {
    manager->AddBatch(&batch_);
    registered_ = true;
  }
}

LineBatchVisualizer::~LineBatchVisualizer() {
  // The manager was given a pointer to batch_, so the batch must be withdrawn before it is
  // destroyed, but only if it was added.
  if (registered_) {
    if (KCORE::LineBatchManager* manager = KCORE::LineBatchManager::Get()) manager->RemoveBatch(&batch_);
  }
}

void LineBatchVisualizer::DrawLine(const float* from, const float* to, const uint32_t& colour) {
  batch_.AddLine(from, to, colour);
}

}  // namespace KC
