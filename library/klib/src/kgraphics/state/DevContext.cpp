/*
 * Turns materials and draw calls into device state and primitive draws on the attached Dev.
 * ApplyMaterial picks the shader and sets render states, samplers and constants; Draw then binds
 * streams and indices, commits dirty state and issues the primitive; EndMaterial closes the
 * shader. Attach has to come first, because without a device these calls set and draw nothing. The
 * current shader and material are kept between ApplyMaterial and EndMaterial, and render targets
 * are pushed and popped in pairs around the drawing.
 */
#include "kgraphics/state/DevContext.h"

#include "kgraphics/device/Material.h"

#include <cstring>
#include "kgraphics/resource/DevBuffer.h"
#include "kgraphics/shader/Shader.h"
#include "kgraphics/shader/ShaderClass.h"
#include "kgraphics/shader/ShaderTable.h"
#include "kgraphics/state/Dev.h"
#include "kgraphics/texture/DevTexture.h"
#include "kgraphics/texture/Texture.h"

namespace KGRAPHICS {

using namespace PLATFORM;

// Integer division drops leftover vertices, so 10 vertices of type 4 give 3 primitives. Types 3, 5
// and 6 share vertices between neighbours, so 10 vertices of type 5 give 8; their guards stop
// short counts from wrapping below zero.
uint32_t PrimitiveCount(uint32_t type, uint32_t c) {
  switch (type) {
    case 1: return c;
    case 2: return c / 2;
    case 3: return c ? c - 1 : 0;
    case 4: return c / 3;
    case 5:
    case 6: return c >= 2 ? c - 2 : 0;
    case 7: return c / 4;
    default: return 0;
  }
}

void DevContext::Attach(Dev* dev) {
  dev_ = dev;
  transform_.Reset();
}

// The material and shader pointers survive this call, so run EndMaterial first if the shader's End
// must reach the device.
void DevContext::Detach() {
  if (dev_) dev_->UnbindAll();
  dev_ = nullptr;
}

// A null material returns early and leaves the previous one current. A shader that isn't found
// still lets the render states be set, but every sampler is then unbound.
void DevContext::ApplyMaterial(const KCORE::Material* material, uint32_t pass) {
  if (!dev_ || !material) return;
  Dev& dev = *dev_;
  bool alphaTest = (material->flags & KCORE::MaterialFlags::AlphaTest) != 0;
  // Alpha-tested materials move from an even pass to the odd one after it, for example 2 to 3.
  // Passes 2 and 4 also switch the device's alpha test off, while 0 and 6 keep it on. An odd pass
  // given by the caller stays as it is, with the test on.
  if (alphaTest) {
    if (pass == 0) {
      pass = 1;
    } else if (pass == 2) {
      pass = 3;
      alphaTest = false;
    } else if (pass == 4) {
      pass = 5;
      alphaTest = false;
    } else if (pass == 6) {
      pass = 7;
    }
  }
  material_ = material;
  shader_ = KGRAPHICS::GetShader(material->shader, pass);
  if (shader_) shader_->Bind(dev);
  dev.SetBlendMode(material->blendMode);
  dev.SetAlphaTest(alphaTest, material->alphaReference);
  dev.SetDepth((material->flags & KCORE::MaterialFlags::NoDepthWrite) ? false : defaultDepthWrite_,
               dev.GetDepthFunction());
  dev.SetCullMode((material->flags & KCORE::MaterialFlags::TwoSided) ? 1 : 3);
  dev.SetSamplerClampFlags(material->flags & KCORE::MaterialFlags::ClampMask);
  const ShaderBase* pixel = shader_ ? shader_->pixel : nullptr;
  for (uint32_t i = 0; i < 8; ++i) {
    DevTexture* texture = DevTextureOf(material->textures[i]);
    if (texture && pixel && pixel->UsesSampler(i)) {
      dev.SetSamplerTexture(i, texture);
      dev.SetSamplerFilter(i, shader_->filters[i]);
    } else {
      dev.SetSamplerTexture(i, nullptr);
    }
  }
  // Slots 8 and 9 reuse samplers 5 and 7, so this must run after the loop above. An empty slot
  // keeps what that loop bound; a filled one replaces it.
  for (uint32_t slot : {8u, 9u}) {
    if (!material->textures[slot]) continue;
    uint32_t sampler = slot == 8 ? 5 : 7;
    DevTexture* texture = DevTextureOf(material->textures[slot]);
    if (texture && pixel && pixel->UsesSampler(sampler)) {
      dev.SetSamplerTexture(sampler, texture);
      dev.SetSamplerFilter(sampler, 1);
    } else {
      dev.SetSamplerTexture(sampler, nullptr);
    }
  }
  // Indices up to 37 are read, so the block must hold at least 38 floats.
  if (const float* b = material->parameterBlock) {
    ShaderConstantTable& table = GetConstantTable(ConstantTable::Material);
    const float specular[4] = {b[30], b[31], b[28], 0.0f};
    const float reflectivity[4] = {b[35], b[36], b[29], 0.0f};
    const float fresnel[4] = {b[32], b[33], b[34], 0.0f};
    const float perturbation[4] = {b[24], b[25], b[26], 0.0f};
    const float timeStamp[4] = {b[37], b[37], b[37], b[37]};
    // Copying the bits tests the word as an integer without breaking aliasing rules; b[23] is
    // passed on only when some bit is set.
    uint32_t word20;
    std::memcpy(&word20, b + 20, 4);
    const float paintParams[4] = {b[22], word20 ? b[23] : 0.0f, 0.0f, 0.0f};
    table.Write(dev, MaterialSlot::Specular, specular);
    table.Write(dev, MaterialSlot::Reflectivity, reflectivity);
    table.Write(dev, MaterialSlot::Fresnel, fresnel);
    table.Write(dev, MaterialSlot::PaintPerturbation, perturbation);
    table.Write(dev, MaterialSlot::TimeStamp, timeStamp);
    table.Write(dev, MaterialSlot::PaintColor, b, 5);
    table.Write(dev, MaterialSlot::PaintParams, paintParams);
  }
  if (shader_ && shader_->shaderClass) shader_->shaderClass->SetConstants(dev, *shader_, *material);
}

void DevContext::EndMaterial() {
  if (shader_ && dev_) shader_->End(*dev_);
  shader_ = nullptr;
  material_ = nullptr;
}

void DevContext::UpdateShaderConstants() {
  if (dev_) transform_.Update(*dev_);
}

// The first matching case wins: an instance buffer, then indices, then plain vertices, and last
// one quad per vertex when instancedQuads is -1.
void DevContext::Draw(const DrawCall& call) {
  if (!dev_) return;
  Dev& dev = *dev_;
  GfxDevice* d = dev.GetFrameDevice();
  GetConstantTable(ConstantTable::Transform).Write(dev, TransformSlot::DecompBias, call.decompressionBias);
  UpdateShaderConstants();
  // Vertices left after the base: 3200 bytes at stride 32 with base 20 give 80. The final stride
  // of 1 avoids division by zero, and a base past the end gives 0.
  auto vertexCountOf = [&](DevVertexBuffer* buffer) -> uint32_t {
    uint32_t stride = call.vertexStride ? call.vertexStride : (buffer && buffer->stride ? buffer->stride : 1);
    uint32_t n = buffer ? buffer->GetSize() / stride : 0;
    return n > call.baseVertex ? n - call.baseVertex : 0;
  };
  if (call.instanceBuffer) {
    dev.SetStreams(call.vertexBuffer, call.instanceBuffer, call.instanceCount, call.instanceOffset);
    dev.SetIndices(call.indexBuffer);
    if (dev.dirty) dev.CommitState();
    if (d)
      d->DrawIndexedPrimitive(GPT_TRIANGLELIST, int32_t(call.baseVertex), 0, vertexCountOf(call.vertexBuffer),
                              call.startIndex, call.indexCount / 3);
    dev.ResetStreamFrequency();
    // The device's frequencies are back to 1: the next instanced draw must
    // issue its streams again even when they equal the cached ones.
    dev.dirty |= Dirty::Streams;
    return;
  }
  if (call.indexCount > 0) {
    if (!call.indexBuffer) return;
    dev.SetStreams(call.vertexBuffer, nullptr, 1, 0);
    dev.SetIndices(call.indexBuffer);
    if (dev.dirty) dev.CommitState();
    // A quad list with indices has no primitive type; it is not drawn.
    if (d && call.primitiveType >= 1 && call.primitiveType <= 6)
      d->DrawIndexedPrimitive(call.primitiveType, int32_t(call.baseVertex), 0, vertexCountOf(call.vertexBuffer),
                              call.startIndex, PrimitiveCount(call.primitiveType, call.indexCount));
    return;
  }
  if (call.instancedQuads != -1) {
    dev.SetStreams(call.vertexBuffer, nullptr, 1, 0);
    if (dev.dirty) dev.CommitState();
    if (call.primitiveType == 7) {
      dev.DrawQuads(call.baseVertex, call.vertexCount);
    } else if (d && call.primitiveType >= 1 && call.primitiveType <= 6) {
      d->DrawPrimitive(call.primitiveType, call.baseVertex, PrimitiveCount(call.primitiveType, call.vertexCount));
    }
    return;
  }
  // The caller's buffer goes in as per-instance data over a shared four-vertex quad, so a
  // vertexCount of 50 draws 50 quads of two triangles each.
  dev.SetStreams(quadVertices_, call.vertexBuffer, call.vertexCount, 0);
  dev.SetIndices(quadIndices_);
  if (dev.dirty) dev.CommitState();
  if (d) d->DrawIndexedPrimitive(GPT_TRIANGLELIST, 0, 0, 4, 0, 2);
  dev.ResetStreamFrequency();
  dev.dirty |= Dirty::Streams;
}

// Pair each call with PopTarget. The push comes first so that the viewport and the clear apply to
// the new target.
void DevContext::RenderToTarget(DevTexture* target, DevSurface* depth, int32_t originX, int32_t originY,
                                uint32_t width, uint32_t height) {
  if (!dev_) return;
  RenderTargetEntry entry;
  entry.width = width;
  entry.height = height;
  entry.targets[0].texture = target;
  entry.targets[0].originX = originX;
  entry.targets[0].originY = originY;
  entry.depth = depth;
  dev_->PushRenderTarget(entry, 0);
  dev_->SetViewport(0, 0, int32_t(width), int32_t(height), 0.0f, 1.0f);
  dev_->Clear(0xFFFFFFFFu, 1.0f, 1 | 2);
}

void DevContext::PopTarget() {
  if (dev_) dev_->PopRenderTarget();
}

}  // namespace KGRAPHICS
