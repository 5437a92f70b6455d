#pragma once
// The drawing context over the state cache: applies a material for a render
// pass (shader, render states, samplers, material constants, shader class),
// keeps the transform state and issues draw records in their five forms.

#include "kgraphics/state/TransformState.h"

#include <cstdint>

namespace KCORE {
class Material;
}

namespace KGRAPHICS {

class Dev;
class DevIndexBuffer;
class DevTexture;
class DevSurface;
class DevVertexBuffer;
class Shader;

struct DrawCall {
  float decompressionBias[4] = {0, 0, 0, 1};
  DevVertexBuffer* vertexBuffer = nullptr;
  DevIndexBuffer* indexBuffer = nullptr;
  uint32_t primitiveType = 4;  // 1-6 as the layer's primitives, 7 a quad list
  uint32_t baseVertex = 0;
  uint32_t indexCount = 0;
  uint32_t startIndex = 0;
  uint32_t vertexStride = 0;
  uint32_t vertexCount = 0;  // also the instance count of instanced quads
  int32_t instancedQuads = 0;  // -1 selects instanced quads
  DevVertexBuffer* instanceBuffer = nullptr;
  uint32_t instanceCount = 0;
  uint32_t instanceOffset = 0;
};

// The primitive count of a type for an index or vertex count (7: quads of four).
uint32_t PrimitiveCount(uint32_t type, uint32_t count);

class DevContext {
 public:
  DevContext() = default;

  void Attach(Dev* dev);
  void Detach();
  void ApplyMaterial(const KCORE::Material* material, uint32_t pass);
  void EndMaterial();
  void UpdateShaderConstants();
  void Draw(const DrawCall& call);
  void RenderToTarget(DevTexture* target, DevSurface* depth, int32_t originX, int32_t originY, uint32_t width,
                      uint32_t height);
  void PopTarget();

  Dev* GetDev() const { return dev_; }
  TransformState& GetTransform() { return transform_; }
  const KCORE::Material* GetMaterial() const { return material_; }
  Shader* GetShader() const { return shader_; }
  void SetQuadBuffers(DevVertexBuffer* vertices, DevIndexBuffer* indices) {
    quadVertices_ = vertices;
    quadIndices_ = indices;
  }
  void SetDefaultDepthWrite(bool write) { defaultDepthWrite_ = write; }
  bool GetDefaultDepthWrite() const { return defaultDepthWrite_; }

 private:
  Dev* dev_ = nullptr;
  TransformState transform_;
  const KCORE::Material* material_ = nullptr;
  Shader* shader_ = nullptr;
  DevVertexBuffer* quadVertices_ = nullptr;
  DevIndexBuffer* quadIndices_ = nullptr;
  bool defaultDepthWrite_ = true;
};

}  // namespace KGRAPHICS
