#pragma once
// Developer drawing of the physics through an abstract line interface, so the
// physics never depends on the renderer. Spheres and boxes are turned into
// lines here; an implementation only draws one line.

#include "kcollide/math/KcMath.h"
#include "kcore/debug/LineBatch.h"

#include <cstdint>

namespace KC {

class kpDebugVisualizer {
 public:
  virtual ~kpDebugVisualizer() = default;
  virtual void DrawLine(const float* from, const float* to, const uint32_t& colour) = 0;
  // Two circles of 8 segments: the transform's x-y plane, then its z-y plane.
  virtual void DrawSphere(float radius, const Matrix4& transform, const uint32_t& colour);
  // box: centre (3 floats) then half extents (3 floats); twelve lines.
  virtual void DrawBox(const float* box, const Matrix4& transform, const uint32_t& colour);
};

// Collects the lines in a line batch that it registers with the process's
// line-batch manager (when one exists) for the frame's debug drawing.
class LineBatchVisualizer : public kpDebugVisualizer {
 public:
  explicit LineBatchVisualizer(uint32_t lineCount);
  ~LineBatchVisualizer() override;
  void DrawLine(const float* from, const float* to, const uint32_t& colour) override;
  KCORE::LineBatch& Batch() { return batch_; }

 private:
  KCORE::LineBatch batch_;
  bool registered_ = false;
};

}  // namespace KC
