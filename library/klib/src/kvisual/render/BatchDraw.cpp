// The draw routines of the batch renderer: per entry the object constants,
// bones, streams and one indexed draw, written to the state cache directly.

#include "kvisual/render/BatchRenderer.h"

#include "kcore/container/RadixSort.h"
#include "kgraphics/device/LegacyDevice.h"
#include "kgraphics/device/Material.h"
#include "kgraphics/renderer/SceneTargets.h"
#include "kgraphics/resource/DevBuffer.h"
#include "kgraphics/shader/Shader.h"
#include "kgraphics/shader/ShaderTable.h"
#include "kgraphics/state/Dev.h"
#include "kgraphics/state/DevContext.h"
#include "kgraphics/renderer/RenderCommon.h"
#include "kvisual/light/Light.h"

#include <cstddef>

namespace KVISUAL {

// The light passes read a scene light's head as the device's light data.
static_assert(offsetof(KCORE::Light, colour) == offsetof(KGRAPHICS::LightData, colour) &&
                  offsetof(KCORE::Light, radius) == offsetof(KGRAPHICS::LightData, radius) &&
                  offsetof(KCORE::Light, cosHalfAngle) == offsetof(KGRAPHICS::LightData, cosHalfAngle) &&
                  offsetof(KCORE::Light, group) == offsetof(KGRAPHICS::LightData, group),
              "scene lights begin with the light data");

using KCORE::Matrix4;
using namespace KGRAPHICS;

namespace {

void WriteMatrix(Dev& dev, uint32_t slot, const Matrix4& m) {
  TransformState::WriteMatrix(dev, int(ConstantTable::Transform), slot, m);
}

// Step T: the object constants of one entry.
void WriteObjectConstants(Dev& dev, const BatchEntry& e, const Matrix4& V, const Matrix4& VP, bool pivot) {
  Matrix4 W = e.world ? *e.world : Matrix4();
  if (pivot && e.batch->pivot) {
    const float* p = e.batch->pivot;
    // Matrices apply from left to right, so the pivot is subtracted before the world matrix: with
    // a pivot of (2, 0, 0) the vertex (2, 1, 0) enters the world matrix as (0, 1, 0).
    W = Matrix4::Translation({-p[0], -p[1], -p[2]}) * W;
  }
  WriteMatrix(dev, TransformSlot::WVP, W * VP);
  // With pivot false only the combined matrix and the bias are written. V is not read then, which
  // is why DrawDepthVariant can pass a default matrix for it.
  if (pivot) {
    WriteMatrix(dev, TransformSlot::WV, W * V);
    WriteMatrix(dev, TransformSlot::World, W);
  }
  GetConstantTable(ConstantTable::Transform).Write(dev, TransformSlot::DecompBias, e.batch->bias, 1);
}

void WriteBones(Dev& dev, const BatchEntry& e) {
  // Without a palette the first register (a dented car's count) is cleared:
  // the registers keep what the last entry wrote.
  static const float kNoBones[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  if (e.bones && e.bones->data && e.bones->count)
    GetConstantTable(ConstantTable::Bones).Write(dev, 0, e.bones->data, e.bones->count);
  else
    GetConstantTable(ConstantTable::Bones).Write(dev, 0, kNoBones, 1);
}

// Step D: streams, commit and one indexed draw.
void DrawBatch(Dev& dev, const GeometryBatch& b, bool allowInstancing) {
  // DrawDepthVariant passes false, so there an instanced batch is drawn with its vertex stream
  // alone.
  const bool instanced = allowInstancing && b.instanced;
  if (instanced)
    dev.SetStreams(b.vertexBuffer, b.instanceBuffer ? b.instanceBuffer : b.vertexBuffer, b.instanceCount,
                   b.instanceOffset);
  else
    dev.SetStreams(b.vertexBuffer, nullptr, 1, 0);
  dev.SetIndices(b.indexBuffer);
  if (dev.dirty) dev.CommitState();
  PLATFORM::GfxDevice* d = dev.GetFrameDevice();
  if (!d) return;
  // A stride of 0 becomes 1 to avoid dividing by zero. A buffer of 32000 bytes with stride 32
  // holds 1000 vertices; a base vertex of 200 leaves 800, and one at or past the end gives 0
  // instead of wrapping around.
  const uint32_t stride = b.vertexStride ? b.vertexStride : 1;
  const uint32_t total = b.vertexBuffer ? b.vertexBuffer->GetSize() / stride : 0;
  const uint32_t vertexCount = total > b.baseVertex ? total - b.baseVertex : 0;
  d->DrawIndexedPrimitive(b.primitiveType, int32_t(b.baseVertex), 0, vertexCount, b.startIndex,
                          PrimitiveCount(b.primitiveType, b.indexCount));
  if (instanced) {
    // The instancing frequencies stay on the device until changed, so a later plain draw would
    // still step its streams by them.
    d->SetStreamSourceFreq(0, 1);
    d->SetStreamSourceFreq(1, 1);
    // The device is back at frequency 1: the cache must issue the next streams.
    dev.ResetStreamFrequency();
    dev.dirty |= Dirty::Streams;
  }
}

}  // namespace

// Draws entries already grouped by material: a change of material pointer ends one material and
// begins the next, so the order A A B C C begins three. Each entry must have a batch, as it is
// read unchecked.
void BatchRenderer::DrawEntries(LegacyDevice& device, const BatchEntry* const* entries, uint32_t count) {
  if (count == 0) return;
  Dev& dev = Dev::Instance();
  DevContext& context = device.GetRenderContext();
  KCORE::Material* current = entries[0]->batch->material;
  device.BeginMaterial(current);
  context.UpdateShaderConstants();
  // Copied once for the whole list, after the first material is begun, so the view must not change
  // while the entries are drawn.
  const Matrix4 V = context.GetTransform().view, VP = context.GetTransform().viewProjection;
  for (uint32_t i = 0; i < count; ++i) {
    const BatchEntry& e = *entries[i];
    if (e.batch->material != current) {
      device.EndMaterial();
      current = e.batch->material;
      device.BeginMaterial(current);
    }
    WriteBones(dev, e);
    WriteObjectConstants(dev, e, V, VP, true);
    DrawBatch(dev, *e.batch, true);
  }
  device.EndMaterial();
}

void BatchRenderer::DrawRun(KCORE::Material* material) {
  Dev& dev = Dev::Instance();
  DevContext& context = device_.GetRenderContext();
  // When BeginMaterial returns false there are zero passes and the run draws nothing, yet
  // EndMaterial is still called.
  const int passes = device_.BeginMaterial(material) ? 1 : 0;
  context.UpdateShaderConstants();
  const Matrix4 V = context.GetTransform().view, VP = context.GetTransform().viewProjection;
  for (int p = 0; p < passes; ++p)
    for (const BatchEntry* e : run_) {
      WriteBones(dev, *e);
      WriteObjectConstants(dev, *e, V, VP, true);
      DrawBatch(dev, *e->batch, true);
    }
  device_.EndMaterial();
}

// Draws a bucket's depth from near to far without grouping by material. The nearest entry's
// material sets up the depth pass, and another is applied only where the vertex stride changes:
// strides 32, 32, 24, 32 apply a material three times. Entries between two changes share the one
// applied last.
void BatchRenderer::DrawDepthVariant(uint32_t bucket) {
  if (bucket >= kBuckets || buckets_[bucket].empty()) return;
  std::vector<BatchEntry>& entries = buckets_[bucket];
  Dev& dev = Dev::Instance();
  DevContext& context = device_.GetRenderContext();
  SortByDistance(bucket, false);
  const GeometryBatch* first = entries[order_[0]].batch;
  context.ApplyMaterial(first->material, Pass::Depth);
  context.UpdateShaderConstants();
  const Matrix4 VP = context.GetTransform().viewProjection;
  uint32_t lastStride = first->vertexStride;
  for (uint32_t i : order_) {
    const BatchEntry& e = entries[i];
    if (e.batch->vertexStride != lastStride) {
      lastStride = e.batch->vertexStride;
      context.ApplyMaterial(e.batch->material, Pass::Depth);
      context.UpdateShaderConstants();
    }
    WriteObjectConstants(dev, e, Matrix4(), VP, false);
    WriteBones(dev, e);
    DrawBatch(dev, *e.batch, false);
  }
  context.EndMaterial();
  Finish(bucket);
}

// Puts the scene's linear depth on sampler 11, or no texture when there are no scene targets. The
// resolution constant comes from the back buffer, not the current viewport: 1920 by 1080 gives
// 1920, 1080, 1/1920 and 1/1080.
void BindSceneDepth(LegacyDevice& device) {
  Dev& dev = Dev::Instance();
  SceneTargets* scene = device.GetSceneTargets();
  dev.SetSamplerTexture(11, scene ? scene->linearDepth : nullptr);
  dev.SetSamplerFilter(11, 0);
  dev.SetSamplerAddress(11, 3, 3, 3);
  const float w = float(device.GetBackBufferWidth()), h = float(device.GetBackBufferHeight());
  const float r[4] = {w, h, 1.0f / w, 1.0f / h};
  GetConstantTable(ConstantTable::Transform).Write(dev, TransformSlot::ViewportResolution, r, 1);
}

}  // namespace KVISUAL
