// The effect steps of the post-process chain: bloom with streaks and glow,
// motion blur, depth of field, and the sample kernels they read.

#include "kgraphics/renderer/PostProcess.h"

#include "kgraphics/renderer/RenderCommon.h"
#include "kgraphics/shader/ShaderClass.h"
#include "kgraphics/shader/Shader.h"
#include "kgraphics/state/Dev.h"
#include "kgraphics/state/DevContext.h"
#include "kgraphics/texture/DevTexture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace KGRAPHICS {

namespace {
constexpr const char* kDofTable = "Data.Effect.DepthOfField";
constexpr const char* kDofKeys[5] = {"Focus Point", "Near Blur Point", "Near Blur Power", "Far Blur Point",
                                     "Far Blur Power"};
constexpr float kPi = 3.14159265358979f;
}  // namespace

// The taps form a diamond, |dx| + |dy| <= 2: one centre, four at distance 1 and eight at distance
// 2, which makes the 13 entries. Each holds a texture offset in x and y and its weight in w.
void BuildGaussianKernel5x5(float out[13][4], float width, float height, float scale) {
  int n = 0;
  float sum = 0.0f;
  for (int dx = -2; dx <= 2; ++dx)
    for (int dy = -2; dy <= 2; ++dy) {
      if (std::abs(dx) + std::abs(dy) > 2) continue;
      const float w = std::exp(-float(dx * dx + dy * dy) / 2.0f) / std::sqrt(2.0f * kPi);
      out[n][0] = float(dx) / width;
      out[n][1] = float(dy) / height;
      out[n][2] = 0.0f;
      out[n][3] = w;
      sum += w;
      ++n;
    }
  // Dividing by the sum makes the weights add up to 1 before scaling, so the constant factor in w
  // above cancels out. The scale multiplies the offsets too, not just the weights; Filter13 passes
  // 1 and leaves both alone.
  for (int i = 0; i < 13; ++i) {
    out[i][3] /= sum;
    for (int c = 0; c < 4; ++c) out[i][c] *= scale;
  }
}

// Entry 0 is the centre, 1 to 6 lie along (dx, dy), and 7 to 12 mirror them with the same weights.
// Unlike the 5x5 kernel the weights are not normalised: with sigma 3 they sum to about 0.97, so
// Bloom's scale of 1.1 gives about 1.07 a pass.
void BuildGaussianKernel1D(float out[13][4], float width, float height, float scale, float sigma, float dx,
                           float dy) {
  auto g = [&](int i) {
    return std::exp(-float(i * i) / (2.0f * sigma * sigma)) / std::sqrt(2.0f * kPi * sigma * sigma) * scale;
  };
  out[0][0] = out[0][1] = out[0][2] = 0.0f;
  out[0][3] = g(0);
  for (int i = 1; i <= 6; ++i) {
    out[i][0] = float(i) * dx / width;
    out[i][1] = float(i) * dy / height;
    out[i][2] = 0.0f;
    out[i][3] = g(i);
    out[i + 6][0] = -out[i][0];
    out[i + 6][1] = -out[i][1];
    out[i + 6][2] = 0.0f;
    out[i + 6][3] = g(i);
  }
}

// Ring k holds points * (k + 1) samples, so 5 points and 3 rings give 5 + 10 + 15 = 30 pairs. The
// capacity counts pairs, not floats; samples beyond it are dropped, and the result is the number
// really written.
uint32_t BuildDiscPattern(float* out, uint32_t capacity, uint32_t points, uint32_t rings, float scaleX,
                          float scaleY) {
  uint32_t n = 0;
  auto put = [&](float x, float y) {
    if (n >= capacity) return;
    out[n * 2] = x;
    out[n * 2 + 1] = y;
    ++n;
  };
  for (uint32_t k = 0; k < rings; ++k) {
    const float radius = float(k + 1) / float(rings);
    for (uint32_t j = 0; j < points; ++j) {
      const float a = 2.0f * kPi * float(j) / float(points), b = 2.0f * kPi * float(j + 1) / float(points);
      const float px = std::sin(a) * radius * scaleX, py = std::cos(a) * radius * scaleY;
      const float qx = std::sin(b) * radius * scaleX, qy = std::cos(b) * radius * scaleY;
      put(px, py);
      // The extra samples lie on the straight edge between two neighbouring corners, so with 5
      // points each ring is a pentagon and not a circle. Ring 0 has corners only.
      for (uint32_t t = 1; t <= k; ++t) {
        const float f = float(t) / float(k + 1);
        put(px + (qx - px) * f, py + (qy - py) * f);
      }
    }
  }
  return n;
}

// The scaled colour in bloom_[0] waits here until Bloom and FinalCompose write it as a shader
// local; the three values in bloom_[1] go out at once as a global constant.
void PostProcess::SetBloomParameters(float value1, float value2, float value3, const float colour[3], float scale) {
  bloom_[0][0] = colour[0] * scale;
  bloom_[0][1] = colour[1] * scale;
  bloom_[0][2] = colour[2] * scale;
  bloom_[0][3] = scale;
  bloom_[1][0] = value1;
  bloom_[1][1] = value2;
  bloom_[1][2] = value3;
  bloom_[1][3] = 0.0f;
  SetGlobalConstant(GlobalSlot::PostBloomParameters, bloom_[1]);
}

void PostProcess::ReadDepthOfFieldSettings() {
  // The current values are the table's live storage; the defaults keep what
  // it held when read, for RestoreDepthOfField.
  KCORE::UnmapTable(dofSettings_);
  // The table is handed the addresses of dof_ itself, so the mapping has to end before this object
  // does; the destructor sees to that.
  KCORE::MappedEntry entries[6] = {};
  for (int i = 0; i < 5; ++i) entries[i] = {kDofKeys[i], KCORE::kMappedFloat, &dof_[i]};
  dofSettings_ = MapSettingsTable(kDofTable, entries);
  std::memcpy(dofDefaults_, dof_, sizeof dofDefaults_);
}

// Both points come before both powers in the parameters, but dof_ keeps each point next to its
// power, in the order of kDofKeys. DepthOfField reads that stored order.
void PostProcess::SetDepthOfField(float focus, float nearPoint, float farPoint, float nearPower, float farPower) {
  dof_[0] = focus;
  dof_[1] = nearPoint;
  dof_[2] = nearPower;
  dof_[3] = farPoint;
  dof_[4] = farPower;
}

// Writes into the mapped storage, so the settings table sees the restored values as well.
void PostProcess::RestoreDepthOfField() { std::memcpy(dof_, dofDefaults_, sizeof dof_); }

// The size passed in is also the kernel's texel size: the offsets are whole pixels of the source,
// and source and target have the same size.
void PostProcess::Filter13(DevTexture* source, DevTexture* target, uint32_t width, uint32_t height) {
  float kernel[13][4];
  BuildGaussianKernel5x5(kernel, float(width), float(height), 1.0f);
  WriteLocals(*context_.GetDev(), kernel[0], 13);
  ApplyShader(Filter13Shader, source, target, width, height, width, height);
}

// Reduces the scene to a quarter, keeps the bright part, and derives two things from it: four
// diagonal streaks and a blurred glow at an eighth. BloomSum then adds them up for FinalCompose.
// The scene passed by Run is the one before tone mapping.
void PostProcess::Bloom(DevTexture* scene) {
  Dev& dev = *context_.GetDev();
  const uint32_t qw = std::max(1u, width_ / 4), qh = std::max(1u, height_ / 4);
  const uint32_t ew = std::max(1u, width_ / 8), eh = std::max(1u, height_ / 8);
  ApplyShader(Downsample4x, scene, targets_[BloomInput], width_, height_, qw, qh);
  // Bound ahead of the pass because ApplyShader sets sampler 0 only; the same holds for the extra
  // samplers further down.
  dev.SetSampler(1, targets_[ParticleBuffer], 6, 3, 3, 3);
  ApplyShader(BloomPassFilterHdr, targets_[BloomInput], targets_[BrightPass], qw, qh, qw, qh);
  const float d = 0.70710677f;
  const float directions[4][2] = {{d, d}, {-d, d}, {-d, -d}, {d, -d}};
  for (int i = 0; i < 4; ++i) {
    DevTexture* streak = targets_[Streak0 + i];
    const float dx = directions[i][0], dy = directions[i][1];
    // Three passes lengthen the streak with steps of 1, 4 and 16 pixels. The falloff is raised to
    // the same power as the step, 0.965, about 0.867 and about 0.566, so the fading per pixel
    // stays the same in each pass.
    const float r1[4] = {0.965f, 1.0f, dx, dy};
    WriteLocals(dev, r1, 1);
    ApplyShader(Streak, targets_[BrightPass], streak, qw, qh, qw, qh);
    const float r4[4] = {std::pow(0.965f, 4.0f), 4.0f, dx, dy};
    WriteLocals(dev, r4, 1);
    // The passes go back and forth between the streak and the scratch target, so no pass reads
    // what it writes, and the third ends in the streak's own target.
    ApplyShader(Streak, streak, targets_[StreakScratch], qw, qh, qw, qh);
    const float r16[4] = {std::pow(0.965f, 16.0f), 16.0f, dx, dy};
    WriteLocals(dev, r16, 1);
    ApplyShader(Streak, targets_[StreakScratch], streak, qw, qh, qw, qh);
  }
  Filter13(targets_[BrightPass], targets_[Glow1], qw, qh);
  ApplyShader(Downsample2x, targets_[Glow1], targets_[Glow2], qw, qh, ew, eh);
  Filter13(targets_[Glow2], targets_[GlowBlur], ew, eh);
  float kernel[13][4];
  // A separable blur: across into Glow2, then down back into GlowBlur. Glow2 can be overwritten
  // because Filter13 has already consumed it.
  BuildGaussianKernel1D(kernel, float(ew), float(eh), 1.1f, 3.0f, 1.0f, 0.0f);
  WriteLocals(dev, kernel[0], 13);
  ApplyShader(Filter13Shader, targets_[GlowBlur], targets_[Glow2], ew, eh, ew, eh);
  BuildGaussianKernel1D(kernel, float(ew), float(eh), 1.1f, 3.0f, 0.0f, 1.0f);
  WriteLocals(dev, kernel[0], 13);
  ApplyShader(Filter13Shader, targets_[Glow2], targets_[GlowBlur], ew, eh, ew, eh);
  for (int i = 1; i <= 3; ++i) dev.SetSampler(uint32_t(i), targets_[Streak0 + i], 7, 3, 3, 3);
  dev.SetSampler(4, targets_[GlowBlur], 7, 3, 3, 3);
  WriteLocals(dev, bloom_[0], 1);
  ApplyShader(BloomSum, targets_[Streak0], targets_[BloomSum_], qw, qh, qw, qh);
}

// When switched off, MotionBlurResult keeps its old contents, so DepthOfField checks the same flag
// before it picks its source.
void PostProcess::MotionBlur(const TransformState& transforms, DevTexture* motionSource) {
  if (!motionBlurEnabled_) return;
  Dev& dev = *context_.GetDev();
  // Three 4x4 matrices fill 48 floats, which are the 12 registers of four written below.
  float locals[48];
  TransposeInto(locals, transforms.viewProjection);
  TransposeInto(locals + 16, transforms.previousViewProjection);
  TransposeInto(locals + 32, transforms.camera);
  WriteLocals(dev, locals, 12);
  dev.SetSampler(2, motionSource, 7, 3, 3, 3);
  dev.SetSampler(12, targets_[DepthPyramid0], 6, 3, 3, 3);
  const uint32_t w = width_ / 2, h = height_ / 2;
  ApplyShader(MotionBlurShader, targets_[HalfColour], targets_[MotionBlurResult], w, h, w, h);
}

void PostProcess::DepthOfField(const float v[5]) {
  Dev& dev = *context_.GetDev();
  const uint32_t w = width_ / 2, h = height_ / 2;
  DevTexture* source = motionBlurEnabled_ ? targets_[MotionBlurResult] : targets_[HalfColour];
  // DofResult is written even with the effect off, because FinalCompose samples it every time;
  // otherwise it would show an earlier frame.
  if (!dofEnabled_) {
    if (motionBlurEnabled_)
      ApplyShader(Copy, targets_[MotionBlurResult], targets_[DofResult], w, h, w, h);
    else
      ClearTarget(0xFF000000u, targets_[DofResult], w, h);
    return;
  }
  const float focus = v[0], nearPoint = v[1], nearPower = v[2], farPoint = v[3], farPower = v[4];
  // Without the frame's depth in metres nothing is known to be out of focus.
  const bool depth = linearDepth_ != nullptr;
  // Each factor is the reciprocal of the distance from the focus to the blur point: focus 10 with
  // near 5 gives 0.2, with far 20 gives 0.1. A point on the wrong side of the focus, or right on
  // it, gives 0 instead of a division by zero.
  const float nearFactor = depth && nearPoint < focus ? -1.0f / (nearPoint - focus) : 0.0f;
  const float farFactor = depth && farPoint > focus ? 1.0f / (farPoint - focus) : 0.0f;
  // The focus is read by the downsample, which turns each pixel's distance
  // into its blur amount (in the half image's alpha) before the disc pattern
  // takes the locals; the distance is the linear depth's, in metres like the
  // focus (the depth pyramid holds 8-bit projected depth).
  const float r0[4] = {focus, nearFactor, farFactor, 0.0f};
  WriteLocals(dev, r0, 1);
  dev.SetSampler(12, targets_[DepthPyramid0], 6, 3, 3, 3);
  dev.SetSampler(11, linearDepth_, 6, 3, 3, 3);
  ApplyShader(DofDownsample, source, targets_[DofHalf], w, h, w, h);
  const uint32_t ew = std::max(1u, width_ / 8), eh = std::max(1u, height_ / 8);
  ApplyShader(DofNearDownsample, targets_[DofHalf], targets_[DofNear], w, h, ew, eh);
  ApplyShader(DofNearBlur, targets_[DofNear], targets_[DofNearBlur_], ew, eh, ew, eh);
  float locals[64] = {};
  // The 30 pairs fill locals 0 to 59 exactly, which leaves 60 and 61 for the powers. The outer
  // ring has a radius of 7 pixels of the half image; a larger pattern would run into the powers.
  BuildDiscPattern(locals, 30, 5, 3, 7.0f / float(std::max(1u, w)), 7.0f / float(std::max(1u, h)));
  locals[60] = nearPower;
  locals[61] = farPower;
  WriteLocals(dev, locals, 16);
  dev.SetSampler(1, targets_[DofNearBlur_], 7, 3, 3, 3);
  dev.SetSampler(2, source, 6, 3, 3, 3);
  ApplyShader(DofCombine, targets_[DofHalf], targets_[DofResult], w, h, w, h);
}

}  // namespace KGRAPHICS
