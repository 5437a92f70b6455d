#pragma once
// The level's sky: an open box of five textured faces (no bottom) drawn
// around the view at the far plane, and the holder that loads it by name and
// draws it with the weather's rotation and parameters.

#include <cstdint>
#include <memory>

#include "kcore/math/Matrix4.h"
#include "kgraphics/device/Material.h"

namespace KCORE {
class Texture;
}
namespace KGRAPHICS {
class DevVertexBuffer;
class LegacyDevice;
}  // namespace KGRAPHICS

namespace KVISUAL {

struct SkyVertex {
  float x, y, z, u, v;
};
static_assert(sizeof(SkyVertex) == 20, "sky vertices are 20 bytes");

class SkyBox {
 public:
  enum Face { kRight, kLeft, kUp, kFront, kBack, kFaceCount };
  // Per side face the quad from the horizon up and a skirt below it in the
  // horizon's colour (so that the sky covers the view down past the level's
  // edge); then the up face.
  static constexpr int kVertexCount = 12;
  static constexpr int kUpFirstVertex = 8;

  // Builds the box of half width `size`; a null prefix gives a sky without
  // textures. Face textures are "<prefix>_r" ... "<prefix>_b" (".tga" or
  // ".dds"); one that cannot be loaded leaves its face untextured.
  SkyBox(KGRAPHICS::LegacyDevice* device, const char* prefix, float size);
  ~SkyBox();
  SkyBox(const SkyBox&) = delete;
  SkyBox& operator=(const SkyBox&) = delete;

  // Two passes of the five faces (the second with blend mode 2), then blend
  // mode 3. The caller saves and restores the device's view matrix.
  void Draw(const KCORE::Camera& camera, float rotationDegrees, float parameterA, float parameterB,
            int32_t parameterC);

  float GetSize() const { return size_; }
  bool HasTextures() const { return hasTextures_ != 0; }
  const SkyVertex* GetVertices() const { return vertices_; }
  KCORE::Texture* GetFaceTexture(Face face) const { return textures_[face]; }
  const float* GetParameters() const { return parameters_; }
  // The world matrix of a face for a rotation in degrees.
  static KCORE::Matrix4 FaceMatrix(Face face, float rotationDegrees);

 private:
  KGRAPHICS::LegacyDevice* device_;
  KGRAPHICS::DevVertexBuffer* vertexBuffer_ = nullptr;
  KCORE::Material materials_[kFaceCount];
  KCORE::Texture* textures_[kFaceCount] = {};
  SkyVertex vertices_[kVertexCount];
  float parameters_[4] = {};
  float size_ = 0.0f;
  int32_t hasTextures_ = 0;
};

class SkyHolder {
 public:
  static constexpr float kSkySize = 20000.0f;
  static constexpr float kSkyFar = 55000.0f;

  SkyHolder() = default;
  ~SkyHolder();
  SkyHolder(const SkyHolder&) = delete;
  SkyHolder& operator=(const SkyHolder&) = delete;

  // Replaces the sky with the box "data/art/effects/skybox/<name>", or one
  // without textures when name is null. Without a device there is no sky.
  void Load(const char* name);
  void SetRotation(float rotation) { rotation_ = rotation; }
  void SetParameters(float intensity, float gamma, int32_t blendOperation) {
    intensity_ = intensity;
    gamma_ = gamma;
    blendOperation_ = blendOperation;
  }
  // Projection for the sky (near 1, far 55,000), the box, the saved camera
  // back, then the pending quads.
  void Draw(const KCORE::Camera& camera, float aspect);

  SkyBox* GetModel() const { return model_.get(); }
  float GetRotation() const { return rotation_; }

 private:
  std::unique_ptr<SkyBox> model_;
  float rotation_ = 0.0f;
  float intensity_ = 0.0f;
  float gamma_ = 0.0f;
  int32_t blendOperation_ = 0;
};

}  // namespace KVISUAL
