#pragma once
// The render material: how one batch of geometry is drawn (shader id, blend
// mode, alpha test, flags, textures and float parameters), and the camera
// record: matrix, frustum, projection values and a history of views.

#include "kcore/math/Matrix4.h"
#include "kcore/text/String.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace KCORE {

class Texture;

namespace MaterialFlags {
constexpr uint32_t TwoSided = 0x1;
constexpr uint32_t NoDepthWrite = 0x2;
constexpr uint32_t AlphaTest = 0x40;
constexpr uint32_t ClampMask = 0x0FFF003C;
constexpr uint32_t NoShadow = 0x10000000;
constexpr uint32_t Decal = 0x20000000;
}  // namespace MaterialFlags

// Bits of Camera::flags.
namespace CameraFlags {
constexpr uint32_t ScreenParticleEffects = 0x1;  // the frame's screen particle effects
constexpr uint32_t ViewportParticles = 0x2;      // the particle pass of the camera's viewport
}  // namespace CameraFlags

class Material {
 public:
  Material() { Reset(); }
  explicit Material(const char* name) : name(name) { Reset(); }

  // Every field but the name back to the reset values.
  void Reset();

  float parameters[12];
  Texture* textures[10];  // 0-7 samplers 0-7; 8 overrides sampler 5, 9 sampler 7
  uint32_t blendMode;
  uint32_t alphaReference;
  uint32_t reserved0;
  const float* parameterBlock;  // optional floats for the material constants
  uint32_t flags;
  uint32_t priority;
  uint32_t shader;  // shader id
  uint32_t bucketOverride;
  uint32_t reserved1;
  String name;
};

class Camera {
 public:
  Camera();
  virtual ~Camera() = default;
  // Copies every field, the cut listeners included.
  Camera(const Camera& other) = default;
  Camera& operator=(const Camera& other) = default;

  // All history entries := the current view; sets the cut flag; fires the cut event.
  void ResetHistory();
  // Entries move down one; entry 0 := the current view.
  void PushHistory();
  void Blend(const Camera& from, const Camera& to, float t);

  // The cut event's listeners.
  using CutListener = std::function<void(Camera&)>;
  void AddCutListener(CutListener listener) { listeners_.push_back(std::move(listener)); }

  Matrix4 matrix;
  bool cut = false;
  FrustumRecord frustum{0, 0, 0, 0, 0, 0, 0};
  float zNear = 0.1f, zFar = 1000.0f, fov = 1.5707964f, aspect = 1.0f;
  float staticFar = -1.0f, zoom = 1.0f, value0 = 0.0f, value1 = 0.0f, value2 = 0.0f;
  Matrix4 history[8];
  uint32_t masks[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
  uint32_t flags = 0;  // CameraFlags

 private:
  std::vector<CutListener> listeners_;
};

}  // namespace KCORE
