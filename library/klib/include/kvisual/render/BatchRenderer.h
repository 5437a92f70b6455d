#pragma once
// The visible geometry of one viewport, queued in 20 buckets and drawn one
// bucket at a time: each draw sorts its entries by distance and material
// and differs in grouping and in the material states it overrides.

#include "kcore/math/Matrix4.h"

#include <cstdint>
#include <vector>

namespace KCORE {
class Material;
}
namespace KGRAPHICS {
class DevIndexBuffer;
class DevVertexBuffer;
class LegacyDevice;
}  // namespace KGRAPHICS

namespace KVISUAL {

// A model's drawable geometry as the draw routines read it.
struct GeometryBatch {
  float bias[4] = {0, 0, 0, 1};  // batch centre (xyz) and the packed-position bias
  KCORE::Material* material = nullptr;
  KGRAPHICS::DevVertexBuffer* vertexBuffer = nullptr;
  KGRAPHICS::DevIndexBuffer* indexBuffer = nullptr;
  uint32_t primitiveType = 4;  // 1-6 as the layer's, 7 quads of four indices
  uint32_t baseVertex = 0;
  uint32_t indexCount = 0;
  uint32_t startIndex = 0;
  uint8_t bucket = 0;
  uint32_t vertexStride = 0;
  const float* pivot = nullptr;  // three floats or null
  uint32_t instanced = 0;
  uint32_t instanceCount = 0;
  uint32_t instanceOffset = 0;
  KGRAPHICS::DevVertexBuffer* instanceBuffer = nullptr;  // stream 1 when instanced; null: the vertex buffer
};

struct BonePalette {
  uint32_t count = 0;  // four-float registers
  const float* data = nullptr;
};

struct BatchEntry {
  const GeometryBatch* batch = nullptr;
  const KCORE::Matrix4* world = nullptr;
  const BonePalette* bones = nullptr;
  float key = 0.0f;  // distance from the camera to the batch centre
};

// Binds the scene's linear depth to sampler 11 and the render size to the
// viewport-resolution constants.
void BindSceneDepth(KGRAPHICS::LegacyDevice& device);

class BatchRenderer {
 public:
  static constexpr uint32_t kBuckets = 20;
  static constexpr uint32_t kMaterialTable = 4096;
  static constexpr uint32_t kTextureTable = 1024;
  static uint32_t GetCapacity(uint32_t bucket);

  explicit BatchRenderer(KGRAPHICS::LegacyDevice& device);
  virtual ~BatchRenderer() = default;
  BatchRenderer(const BatchRenderer&) = delete;
  BatchRenderer& operator=(const BatchRenderer&) = delete;

  // Producers: false when the bucket is full (the entry is dropped).
  bool Add(const BatchEntry& entry);
  bool Add(uint32_t bucket, const BatchEntry& entry);
  uint32_t GetCount(uint32_t bucket) const { return bucket < kBuckets ? uint32_t(buckets_[bucket].size()) : 0; }
  const std::vector<BatchEntry>& GetBucket(uint32_t bucket) const { return buckets_[bucket]; }

  virtual void Reset();
  virtual void DrawSorted(uint32_t bucket);
  virtual void DrawWorldSpace(uint32_t bucket);
  virtual void DrawSingleMaterial(uint32_t bucket);
  virtual void DrawWithMaterial(uint32_t bucket, KCORE::Material* material);
  virtual void Unused(uint32_t, uint32_t) {}
  virtual void DrawCutout(uint32_t bucket);
  virtual void DrawTransparent(uint32_t bucket);
  virtual void DrawRunsCutout(uint32_t bucket);
  virtual void DrawRunsBackToFront(uint32_t bucket);
  virtual void DrawRunsByTexture(uint32_t bucket);
  virtual void DrawRunsBlended(uint32_t bucket, uint32_t blendMode);
  virtual void DrawSortedDirect(uint32_t bucket) { DrawSorted(bucket); }
  virtual void DrawSortedIfAny(uint32_t bucket) {
    if (GetCount(bucket)) DrawSorted(bucket);
  }
  virtual void DrawDepthVariant(uint32_t bucket);

  // The draw routines.
  static void DrawEntries(KGRAPHICS::LegacyDevice& device, const BatchEntry* const* entries, uint32_t count);
  void DrawRun(KCORE::Material* material);

 private:
  enum class KeyKind { FirstAppearance, Priority, Texture };
  // order_ := the bucket's entry indexes by distance.
  void SortByDistance(uint32_t bucket, bool farToNear);
  // Sorts the bucket into sorted_ (distance, then stable by material key).
  void Sort(uint32_t bucket, bool farToNear, KeyKind kind);
  void Finish(uint32_t bucket);
  void DrawRuns(uint32_t bucket, bool farToNear, KeyKind kind, int mode, uint32_t blendMode);

  KGRAPHICS::LegacyDevice& device_;
  std::vector<BatchEntry> buckets_[kBuckets];
  std::vector<const BatchEntry*> run_;
  std::vector<const BatchEntry*> sorted_;
  std::vector<KCORE::Material*> tabled_;
  std::vector<float> keys_;
  std::vector<uint32_t> order_, materialKeys_, positions_;
};

}  // namespace KVISUAL
