/*
 * Collects draw entries in numbered buckets of limited size and draws one bucket at a time. Add
 * fills a bucket; most draw methods then sort it, pass the result to DrawEntries, DrawRun or the
 * device, and call Finish, which empties it unless the scene pass is running. The sorts move
 * indices and pointers, not entries, and share one set of work arrays, so each sort replaces the
 * last one's result. Those pointers lead into the bucket and are valid only until it is cleared.
 */
#include "kvisual/render/BatchRenderer.h"

#include "kcore/container/RadixSort.h"
#include "kgraphics/device/LegacyDevice.h"
#include "kgraphics/device/Material.h"
#include "kgraphics/texture/Texture.h"

#include <algorithm>

namespace KVISUAL {

using KCORE::Material;
namespace Flags = KCORE::MaterialFlags;

uint32_t BatchRenderer::GetCapacity(uint32_t bucket) {
  if (bucket == 16) return 65536;
  if (bucket == 4 || bucket == 10 || bucket == 13 || bucket == 15 || bucket == 18) return 16384;
  return 4096;
}

BatchRenderer::BatchRenderer(KGRAPHICS::LegacyDevice& device) : device_(device) {
  run_.reserve(512);
  for (uint32_t b = 0; b < kBuckets; ++b) buckets_[b].reserve(GetCapacity(b));
}

bool BatchRenderer::Add(const BatchEntry& entry) {
  return entry.batch && Add(entry.batch->bucket, entry);
}

// A full bucket refuses the entry and returns false, which InstanceBatches uses to take its batch
// back. Staying within the reserved capacity also means that push_back does not move earlier
// entries.
bool BatchRenderer::Add(uint32_t bucket, const BatchEntry& entry) {
  if (bucket >= kBuckets || buckets_[bucket].size() >= GetCapacity(bucket)) return false;
  buckets_[bucket].push_back(entry);
  return true;
}

void BatchRenderer::Reset() {
  for (auto& b : buckets_) b.clear();
}

void BatchRenderer::Finish(uint32_t bucket) {
  // Buckets drawn in the scene pass keep their entries for a second draw.
  if (device_.renderPhase != 1) buckets_[bucket].clear();
}

void BatchRenderer::SortByDistance(uint32_t bucket, bool farToNear) {
  const std::vector<BatchEntry>& entries = buckets_[bucket];
  const uint32_t n = uint32_t(entries.size());
  keys_.resize(n);
  order_.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    keys_[i] = entries[i].key;
    order_[i] = i;
  }
  KCORE::RadixSortFloat(keys_.data(), order_.data(), n, farToNear ? 1 : 0);
}

// Sorts by distance first and by material key second. The second sort is stable, so entries with
// equal keys stay in distance order. With first-appearance keys, lower priorities come first, then
// materials in the order the distance sort meets them.
void BatchRenderer::Sort(uint32_t bucket, bool farToNear, KeyKind kind) {
  const std::vector<BatchEntry>& entries = buckets_[bucket];
  const uint32_t n = uint32_t(entries.size());
  SortByDistance(bucket, farToNear);
  // Material keys in distance order, through the materials' scratch word.
  materialKeys_.resize(n);
  tabled_.clear();
  for (uint32_t i = 0; i < n; ++i) {
    Material* m = entries[order_[i]].batch->material;
    uint32_t key = 0;
    if (kind == KeyKind::Priority) {
      key = m ? m->priority : 0;
    } else if (m) {
      // reserved1 doubles as the mark that a material has been numbered in this sort. Numbers
      // start at 1, so a finished key is not 0. The third new material, with priority 2, gets
      // 0x02000003.
      if (m->reserved1 == 0) {
        // Beyond the table the last number is shared; the stable sort keeps
        // those materials in distance order.
        const uint32_t limit = kind == KeyKind::Texture ? kTextureTable : kMaterialTable;
        const uint32_t t = std::min<uint32_t>(uint32_t(tabled_.size()) + 1, limit);
        if (kind == KeyKind::Texture) {
          const KCORE::Texture* texture = m->textures[0];
          // The texture number sits above the low ten bits, which hold the order of appearance:
          // texture 5 and number 3 give 0x2001403.
          m->reserved1 = 0x2000000u | (texture ? (texture->number << 10) : 0) | (t & 0x3FF);
        } else {
          m->reserved1 = ((m->priority & 0xFF) << 24) | t;
        }
        tabled_.push_back(m);
      }
      key = m->reserved1;
    }
    materialKeys_[i] = key;
  }
  positions_.resize(n);
  for (uint32_t i = 0; i < n; ++i) positions_[i] = i;
  KCORE::RadixSort(materialKeys_.data(), positions_.data(), n, 0);
  sorted_.resize(n);
  // positions_ indexes the distance order, not the bucket: with order_ 1, 0, 2 and positions_ 0,
  // 2, 1 the entries come out as 1, 2, 0.
  for (uint32_t i = 0; i < n; ++i) sorted_[i] = &entries[order_[positions_[i]]];
  // Without this reset the next sort would take old keys for new ones and leave these materials
  // out of tabled_.
  for (Material* m : tabled_) m->reserved1 = 0;
}

void BatchRenderer::DrawSorted(uint32_t bucket) {
  if (bucket >= kBuckets || buckets_[bucket].empty()) return;
  Sort(bucket, false, KeyKind::FirstAppearance);
  DrawEntries(device_, sorted_.data(), uint32_t(sorted_.size()));
  Finish(bucket);
}

void BatchRenderer::DrawCutout(uint32_t bucket) {
  if (bucket >= kBuckets || buckets_[bucket].empty()) return;
  Sort(bucket, false, KeyKind::FirstAppearance);
  // tabled_ still lists each material of the bucket once. These settings stay in the materials
  // after the draw, unlike those DrawRuns makes.
  for (Material* m : tabled_) {
    m->alphaReference = 254;
    m->flags = (m->flags & ~Flags::NoDepthWrite) | Flags::AlphaTest;
  }
  DrawEntries(device_, sorted_.data(), uint32_t(sorted_.size()));
  Finish(bucket);
}

void BatchRenderer::DrawTransparent(uint32_t bucket) {
  if (bucket >= kBuckets || buckets_[bucket].empty()) return;
  Sort(bucket, true, KeyKind::FirstAppearance);
  for (Material* m : tabled_) {
    m->alphaReference = 0;
    m->flags |= Flags::NoDepthWrite;
  }
  DrawEntries(device_, sorted_.data(), uint32_t(sorted_.size()));
  Finish(bucket);
}

namespace {
KGRAPHICS::DrawCall CallOf(const GeometryBatch& b) {
  KGRAPHICS::DrawCall call;
  for (int i = 0; i < 4; ++i) call.decompressionBias[i] = b.bias[i];
  call.vertexBuffer = b.vertexBuffer;
  call.indexBuffer = b.indexBuffer;
  call.primitiveType = b.primitiveType;
  call.baseVertex = b.baseVertex;
  call.indexCount = b.indexCount;
  call.startIndex = b.startIndex;
  call.vertexStride = b.vertexStride;
  return call;
}
}  // namespace

void BatchRenderer::DrawWorldSpace(uint32_t bucket) {
  if (bucket >= kBuckets || buckets_[bucket].empty()) return;
  std::vector<BatchEntry>& entries = buckets_[bucket];
  SortByDistance(bucket, false);
  // The entries' world matrices and own materials are not used: vertices count as world positions,
  // and the nearest entry's material serves the whole bucket.
  device_.SetWorldIdentity();
  device_.SetSecondWorldIdentity();
  device_.BeginMaterial(entries[order_[0]].batch->material);
  for (uint32_t i : order_) {
    const KGRAPHICS::DrawCall call = CallOf(*entries[i].batch);
    device_.Draw(&call, 0, 0);
  }
  device_.EndMaterial();
  Finish(bucket);
}

void BatchRenderer::DrawSingleMaterial(uint32_t bucket) {
  if (bucket >= kBuckets || buckets_[bucket].empty()) return;
  std::vector<BatchEntry>& entries = buckets_[bucket];
  SortByDistance(bucket, false);
  Material* m = entries[order_[0]].batch->material;
  const uint32_t flags = m ? m->flags : 0, blend = m ? m->blendMode : 0;
  if (m) {
    m->flags &= ~Flags::AlphaTest;
    m->blendMode = 0;
  }
  device_.BeginMaterial(m);
  const KCORE::Matrix4* last = nullptr;
  bool first = true;
  for (uint32_t i : order_) {
    const BatchEntry& e = entries[i];
    // first is needed because last starts as null: a first entry without a world matrix would
    // match it, and the identity would not be set.
    if (first || e.world != last) {
      if (e.world)
        device_.SetWorldMatrix(*e.world);
      else
        device_.SetWorldIdentity();
      last = e.world;
      first = false;
    }
    const KGRAPHICS::DrawCall call = CallOf(*e.batch);
    device_.Draw(&call, 0, 0);
  }
  device_.EndMaterial();
  Finish(bucket);
  if (m) {
    m->flags = flags;
    m->blendMode = blend;
  }
}

void BatchRenderer::DrawWithMaterial(uint32_t bucket, Material* material) {
  if (bucket >= kBuckets || buckets_[bucket].empty()) return;
  device_.SetWorldIdentity();
  device_.SetSecondWorldIdentity();
  device_.BeginMaterial(material);
  for (const BatchEntry& e : buckets_[bucket]) {
    const KGRAPHICS::DrawCall call = CallOf(*e.batch);
    device_.Draw(&call, 0, 0);
  }
  device_.EndMaterial();
  Finish(bucket);
}

// mode: 0 none, 1 cut-out overrides, 2 blend override.
void BatchRenderer::DrawRuns(uint32_t bucket, bool farToNear, KeyKind kind, int mode, uint32_t blendMode) {
  if (bucket >= kBuckets || buckets_[bucket].empty()) return;
  run_.clear();
  Sort(bucket, farToNear, kind);
  // Overrides last for one run; the saved values go back before the next, since priority order can
  // bring the same material up again.
  auto drawRun = [&](Material* m) {
    if (!m) {
      DrawRun(m);
      return;
    }
    const uint32_t flags = m->flags, blend = m->blendMode, reference = m->alphaReference;
    if (mode == 1) {
      m->blendMode = 0;
      m->alphaReference = 128;
      m->flags = (m->flags & ~Flags::NoDepthWrite) | Flags::AlphaTest;
    } else if (mode == 2) {
      m->blendMode = blendMode;
    }
    DrawRun(m);
    m->flags = flags;
    m->blendMode = blend;
    m->alphaReference = reference;
  };
  Material* current = nullptr;
  for (const BatchEntry* e : sorted_) {
    Material* m = e->batch->material;
    // Only neighbours share a run: materials A A B A make three runs. Nothing is drawn at the
    // first entry, because run_ is still empty.
    if (m != current && !run_.empty()) {
      drawRun(current);
      run_.clear();
    }
    current = m;
    run_.push_back(e);
  }
  if (!run_.empty()) drawRun(current);
  run_.clear();
  Finish(bucket);
}

void BatchRenderer::DrawRunsCutout(uint32_t bucket) { DrawRuns(bucket, false, KeyKind::FirstAppearance, 1, 0); }
// Priority alone is the second key, so within one priority the entries go from far to near even if
// that splits a material into more runs.
void BatchRenderer::DrawRunsBackToFront(uint32_t bucket) { DrawRuns(bucket, true, KeyKind::Priority, 0, 0); }
void BatchRenderer::DrawRunsByTexture(uint32_t bucket) { DrawRuns(bucket, false, KeyKind::Texture, 0, 0); }
void BatchRenderer::DrawRunsBlended(uint32_t bucket, uint32_t blendMode) {
  DrawRuns(bucket, true, KeyKind::Priority, 2, blendMode);
}

}  // namespace KVISUAL
