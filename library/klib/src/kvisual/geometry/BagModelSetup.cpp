/*
 * Packs the geometry of many batches into one shared vertex buffer and one shared index buffer,
 * and keeps their draw records correct while compacting allocators move the blocks. Both pools and
 * the maps must exist before BuildBatch, which reserves a block in each pool, copies the data in
 * and enters the record in the maps by block offset. When an allocator moves a block, a copy
 * callback moves its bytes and a relocate callback finds the record through the map and rewrites
 * its offsets. ReleaseBatch gives the blocks back. All of this shares g_pools, and nothing here
 * locks it against other threads.
 */
#include "kvisual/geometry/BagModelSetup.h"

#include <cstring>

#include "kcore/container/HashMap.h"
#include "kcore/debug/Debug.h"
#include "kcore/debug/Fatal.h"
#include "kcore/record/TaggedTypeRegistry.h"
#include "kgraphics/resource/DevBuffer.h"
#include "kvisual/geometry/NormalPacking.h"
#include "kvisual/material/RenderMaterials.h"

namespace KVISUAL {
namespace {

using KCORE::CompactingMemoryManager;
using KCORE::ModelPartParams;
using BlockMap = KCORE::HashMap<ModelPartParams*, uint32_t>;

// The allocator deals only in byte offsets from 0, and the buffer holds the bytes. CreatePool sets
// both or neither, so testing the allocator is enough to know the pool is usable.
struct Pool {
  KGRAPHICS::DevBuffer* buffer = nullptr;
  CompactingMemoryManager* allocator = nullptr;
};

// The map keys must follow the allocators: a block moved without a new key could no longer be
// found at its next move.
struct Pools {
  Pool vertex;
  Pool index;
  BlockMap* vertexBlocks = nullptr;  // vertex-pool offset -> owning draw record
  BlockMap* indexBlocks = nullptr;   // index-pool offset -> owning draw record
  // Stays non-null, because SetMaterialHooks puts the default back when it is given null.
  MaterialHooks* hooks = &DefaultMaterialHooks();
};

Pools g_pools;

void OutOfVertexMemory(void*) { K_FATAL("Out of vertex buffer memory!"); }
void OutOfIndexMemory(void*) { K_FATAL("Out of index buffer memory!"); }

// Resets the pool to nulls, so a second release does nothing. Draw records that still name the
// buffer are not touched.
void ReleasePool(Pool& pool) {
  delete pool.allocator;
  if (pool.buffer) pool.buffer->Release();
  pool = Pool{};
}

// The pool's device buffer: write-only, managed, so it survives device loss.
KGRAPHICS::DevBuffer* CreateBuffer(bool vertex, uint32_t bytes) {
  KGRAPHICS::DevBuffer* buffer;
  if (vertex) {
    KGRAPHICS::DevVertexBuffer* vertices = KGRAPHICS::DevVertexBuffer::Create(bytes, PLATFORM::GUSAGE_WRITEONLY);
    // The buffer's nominal stride only. Compact vertices share this buffer, and each draw record
    // carries the stride of its own block.
    vertices->stride = kFullVertexStride;
    buffer = vertices;
  } else {
    buffer = KGRAPHICS::DevIndexBuffer::Create(bytes, PLATFORM::GUSAGE_WRITEONLY);
  }
  // The device reported a refused buffer through the fatal handler.
  if (buffer->GetBuffer() == nullptr) {
    buffer->Release();
    return nullptr;
  }
  return buffer;
}

bool CreatePool(Pool& pool, uint64_t bytes, bool vertex) {
  // The old pool goes first, so a refused size or a failed buffer leaves the pool empty rather
  // than as it was.
  ReleasePool(pool);
  if (bytes == 0 || bytes > UINT32_MAX) {
    KCORE::DebugOut("Geometry pool of %llu bytes refused: 1 byte to 4 GiB\n", static_cast<unsigned long long>(bytes));
    return false;
  }
  pool.buffer = CreateBuffer(vertex, static_cast<uint32_t>(bytes));
  if (pool.buffer == nullptr) return false;
  // Made only once the buffer exists, and with the same size, so each offset it hands out lies
  // inside the buffer.
  pool.allocator = new CompactingMemoryManager(0, static_cast<uint32_t>(bytes), kPoolBlocks, kPoolAlignment);
  if (vertex) {
    pool.allocator->SetCallbacks(&BagModelSetup::CopyVertexBlock, &BagModelSetup::RelocateVertexBlock,
                                 &OutOfVertexMemory, nullptr);
  } else {
    pool.allocator->SetCallbacks(&BagModelSetup::CopyIndexBlock, &BagModelSetup::RelocateIndexBlock,
                                 &OutOfIndexMemory, nullptr);
  }
  return true;
}

uint8_t* LockRange(KGRAPHICS::DevBuffer* buffer, uint32_t offset, uint32_t size) {
  // A lock of size 0 would mean the whole buffer.
  if (buffer == nullptr || size == 0) return nullptr;
  uint8_t* bytes = buffer->Lock(offset, size, 0);
  if (bytes == nullptr) {
    K_FATAL("buffer[0x%x]::Lock[%d,%d] exceeds size %d", 0u, static_cast<int>(offset),
            static_cast<int>(offset + size), static_cast<int>(buffer->GetSize()));
  }
  return bytes;
}

// Moves bytes inside one buffer under a lock over both ranges.
void MoveBlock(KGRAPHICS::DevBuffer* buffer, uint32_t source, uint32_t destination, uint32_t size) {
  if (buffer == nullptr || size == 0) return;
  // One lock spans both ranges. Moving 2048 bytes from 4096 to 1024 locks 5120 bytes from 1024.
  // The ranges overlap when the move is shorter than the block, which is why memmove is used.
  const uint32_t low = source < destination ? source : destination;
  const uint32_t high = (source > destination ? source : destination) + size;
  uint8_t* bytes = LockRange(buffer, low, high - low);
  if (bytes == nullptr) return;
  std::memmove(bytes + (destination - low), bytes + (source - low), size);
  buffer->Unlock();
}

// Indices stay 16-bit: a block that lies in one 65,536-vertex window draws
// from the window's base with the low part of its first vertex added to every
// index; a block across a window boundary keeps its indices and draws from its
// exact first vertex.
struct VertexWindow {
  // The two fields always add up to the block's exact first vertex, whichever case WindowOf picks.
  uint32_t baseVertex;
  uint32_t minIndex;
};
VertexWindow WindowOf(uint32_t firstVertex, uint32_t vertexCount) {
  // First vertex 70000 with 1000 vertices stays in window 1 and gives base 65536 and low part
  // 4464. First vertex 65000 with 1000 vertices crosses into the next window and gives base 65000
  // and 0. The end is one past the last vertex, so a block that ends exactly on a boundary takes
  // the second form, which draws it just as well.
  if ((firstVertex >> 16) == ((firstVertex + vertexCount) >> 16)) {
    return {firstVertex & ~0xFFFFu, firstVertex & 0xFFFFu};
  }
  return {firstVertex, 0};
}

// Rebuilds the pool offset from the draw fields, as the record stores no separate offset for its
// vertices. It relies on blocks starting at a multiple of their stride, since BuildBatch divides
// the offset by the stride.
uint32_t VertexBlockOffset(const ModelPartParams& record) {
  return record.IsInstanced() ? record.instanceOffset
                              : (record.baseVertexIndex + record.minVertexIndex) * record.vertexStride;
}

void Rekey(BlockMap* map, uint32_t oldOffset, uint32_t newOffset, ModelPartParams* record) {
  // Erased before it is set, so that a move to the same offset would keep its entry.
  map->Erase(oldOffset);
  map->Set(newOffset, record);
}

}  // namespace

// Starts with empty maps, so blocks entered earlier lose their owner and later moves of them are
// ignored. Call it before batches are built.
void BagModelSetup::CreateMaps() {
  ReleaseMaps();
  g_pools.vertexBlocks = new BlockMap(2048);
  g_pools.indexBlocks = new BlockMap(2048);
}

// Deletes the maps but not the draw records they point to; ReleaseBatch still works on those
// afterwards.
void BagModelSetup::ReleaseMaps() {
  delete g_pools.vertexBlocks;
  delete g_pools.indexBlocks;
  g_pools.vertexBlocks = nullptr;
  g_pools.indexBlocks = nullptr;
}

bool BagModelSetup::CreateVertexPool(uint64_t bytes) { return CreatePool(g_pools.vertex, bytes, true); }
bool BagModelSetup::CreateIndexPool(uint64_t bytes) { return CreatePool(g_pools.index, bytes, false); }
void BagModelSetup::ReleaseIndexPool() { ReleasePool(g_pools.index); }
void BagModelSetup::ReleaseVertexPool() { ReleasePool(g_pools.vertex); }

// BuildBatch copies vertices byte for byte, so the normals have to be repacked when the record
// loads, before any batch is built from it.
void BagModelSetup::InstallRecordHooks() {
  KCORE::TaggedTypeRegistry::SetTypeCallbacks(RecordTags::kVertex, &OnVertexLoaded, nullptr);
}
void BagModelSetup::RemoveRecordHooks() {
  KCORE::TaggedTypeRegistry::SetTypeCallbacks(RecordTags::kVertex, nullptr, nullptr);
}

void BagModelSetup::SetMaterialHooks(MaterialHooks* hooks) { g_pools.hooks = hooks ? hooks : &DefaultMaterialHooks(); }
MaterialHooks* BagModelSetup::GetMaterialHooks() { return g_pools.hooks; }

KGRAPHICS::DevVertexBuffer* BagModelSetup::GetVertexBuffer() {
  // The cast holds because CreatePool makes a vertex buffer for this pool and an index buffer for
  // the other.
  return static_cast<KGRAPHICS::DevVertexBuffer*>(g_pools.vertex.buffer);
}
KGRAPHICS::DevIndexBuffer* BagModelSetup::GetIndexBuffer() {
  return static_cast<KGRAPHICS::DevIndexBuffer*>(g_pools.index.buffer);
}
CompactingMemoryManager* BagModelSetup::GetVertexAllocator() { return g_pools.vertex.allocator; }
CompactingMemoryManager* BagModelSetup::GetIndexAllocator() { return g_pools.index.allocator; }

// Matches only the exact start of a block; an offset inside one finds nothing.
ModelPartParams* BagModelSetup::FindVertexBlockOwner(uint32_t offset) {
  ModelPartParams** found = g_pools.vertexBlocks ? g_pools.vertexBlocks->Find(offset) : nullptr;
  return found ? *found : nullptr;
}
ModelPartParams* BagModelSetup::FindIndexBlockOwner(uint32_t offset) {
  ModelPartParams** found = g_pools.indexBlocks ? g_pools.indexBlocks->Find(offset) : nullptr;
  return found ? *found : nullptr;
}

void BagModelSetup::OnVertexLoaded(void* image) {
  auto* vertex = static_cast<VertexRecord*>(image);
  vertex->normal = RepackNormal(vertex->normal);
  vertex->normal1 = RepackNormal(vertex->normal1);
}

// Returns a new record for the caller to hand to ReleaseBatch, or null when the pools or maps are
// absent, the batch does not have exactly one material, or space runs out. Each failure gives back
// what was taken up to that point.
ModelPartParams* BagModelSetup::BuildBatch(const BatchRecord& batch, BatchMaterialTraits* traitsOut) {
  Pool& vp = g_pools.vertex;
  Pool& ip = g_pools.index;
  if (!vp.allocator || !ip.allocator || !g_pools.vertexBlocks || !g_pools.indexBlocks || batch.material.count != 1) {
    return nullptr;
  }
  const MaterialRecord& materialRecord = ElementAt<MaterialRecord>(batch.material, 0);
  BatchMaterialTraits traits;
  traits.shaderId = materialRecord.shaderId;
  // A material returned here counts as one use, so every later failure path has to call
  // ReleaseUse. A null material is accepted and the batch is still built.
  KCORE::Material* material = g_pools.hooks ? g_pools.hooks->Build(materialRecord, &traits) : nullptr;

  const uint32_t vertexCount = batch.vertices.count;
  const uint32_t triangleCount = batch.triangles.count;
  const uint32_t stride = materialRecord.shaderId == kShaderTerrainBlend ||
                                  materialRecord.shaderId == kShaderSkin
                              ? kFullVertexStride
                              : kCompactVertexStride;
  // Worked out in 64 bits so that a large count cannot wrap round and pass the limit check below.
  // Six bytes a triangle are three 16-bit indices.
  const uint64_t vertexBytes = uint64_t{stride} * vertexCount;
  const uint64_t indexBytes = uint64_t{triangleCount} * 6;
  const uint32_t vertexOffset = vertexBytes <= UINT32_MAX
                                    ? vp.allocator->Allocate(kPoolAlignment, static_cast<uint32_t>(vertexBytes), 0)
                                    : CompactingMemoryManager::kInvalid;
  if (vertexOffset == CompactingMemoryManager::kInvalid) {
    if (material && g_pools.hooks) g_pools.hooks->ReleaseUse(material);
    return nullptr;
  }
  const uint32_t indexOffset = indexBytes <= UINT32_MAX
                                   ? ip.allocator->Allocate(kPoolAlignment, static_cast<uint32_t>(indexBytes), 0)
                                   : CompactingMemoryManager::kInvalid;
  if (indexOffset == CompactingMemoryManager::kInvalid) {
    vp.allocator->Free(vertexOffset);
    if (material && g_pools.hooks) g_pools.hooks->ReleaseUse(material);
    return nullptr;
  }

  // The index allocation may have compacted nothing of the vertex pool, so
  // the vertex block is still where it was placed.
  bool written = false;
  // LockRange refuses an empty range, so an empty block counts as written without a lock.
  if (vertexBytes == 0) {
    written = true;
  } else if (uint8_t* out = LockRange(vp.buffer, vertexOffset, static_cast<uint32_t>(vertexBytes))) {
    const auto* vertices = Elements<VertexRecord>(batch.vertices);
    // Copies the first stride bytes of each source vertex, so the compact layout has to be a
    // prefix of VertexRecord.
    for (uint32_t i = 0; i < vertexCount; ++i) std::memcpy(out + size_t{i} * stride, &vertices[i], stride);
    vp.buffer->Unlock();
    written = true;
  }
  const uint32_t firstVertex = vertexOffset / stride;
  const VertexWindow window = WindowOf(firstVertex, vertexCount);
  if (written) {
    written = false;
    if (indexBytes == 0) {
      written = true;
    } else if (uint8_t* out = LockRange(ip.buffer, indexOffset, static_cast<uint32_t>(indexBytes))) {
      auto* indices = reinterpret_cast<uint16_t*>(out);
      const auto* triangles = Elements<TriangleRecord>(batch.triangles);
      for (uint32_t t = 0; t < triangleCount; ++t) {
        // With first vertex 70000 the low part is 4464: index 10 is stored as 4474, and base 65536
        // plus 4474 reaches vertex 70010.
        indices[t * 3] = static_cast<uint16_t>(triangles[t].a + window.minIndex);
        indices[t * 3 + 1] = static_cast<uint16_t>(triangles[t].b + window.minIndex);
        indices[t * 3 + 2] = static_cast<uint16_t>(triangles[t].c + window.minIndex);
      }
      ip.buffer->Unlock();
      written = true;
    }
  }
  if (!written) {
    K_FATAL("Geometry pool lock failed for a batch of %u vertices", vertexCount);
    vp.allocator->Free(vertexOffset);
    ip.allocator->Free(indexOffset);
    if (material && g_pools.hooks) g_pools.hooks->ReleaseUse(material);
    return nullptr;
  }

  auto* record = new ModelPartParams();
  // Nothing is allocated between here and the last placement field, so no relocation can meet a
  // half-filled record.
  g_pools.indexBlocks->Set(indexOffset, record);
  g_pools.vertexBlocks->Set(vertexOffset, record);
  record->vertexStride = stride;
  record->primitiveType = 4;
  record->indexBuffer = GetIndexBuffer();
  record->indexCount = triangleCount * 3;
  record->minVertexIndex = window.minIndex;
  record->vertexBuffer = GetVertexBuffer();
  record->baseVertexIndex = window.baseVertex;
  // Counted in indices, not bytes: offset 4096 becomes 2048. ReleaseBatch doubles it to get the
  // offset back.
  record->startIndex = indexOffset / 2;
  record->vertexCount = vertexCount;
  record->primitiveCount = triangleCount;
  std::memcpy(record->bias, batch.bias, sizeof record->bias);
  record->flags &= ~KCORE::kDrawBit31;

  const uint32_t bucket = ChooseBatchBucket(materialRecord, traits);
  if (material && g_pools.hooks) g_pools.hooks->Store(material, traits);
  record->material = material;
  // The old bucket bits are cleared first, so that they do not mix with the chosen bucket.
  record->flags = (record->flags & ~KCORE::kDrawBucketMask) | bucket;
  if (traits.flags & kMaterialNoShadow) record->flags |= KCORE::kDrawNoShadow;
  if (traitsOut) *traitsOut = traits;
  return record;
}

// Places the instance data in the vertex pool, next to ordinary vertices. On failure it returns
// false and leaves the record as it was; the record must not be null.
bool BagModelSetup::UploadInstances(ModelPartParams* record, const void* instances, uint32_t count) {
  Pool& vp = g_pools.vertex;
  if (!vp.allocator || !g_pools.vertexBlocks) return false;
  const uint64_t bytes = uint64_t{count} * kInstanceRecordSize;
  if (bytes > UINT32_MAX) return false;
  const uint32_t offset = vp.allocator->Allocate(kPoolAlignment, static_cast<uint32_t>(bytes), 0);
  if (offset == CompactingMemoryManager::kInvalid) return false;
  if (bytes) {
    uint8_t* out = LockRange(vp.buffer, offset, static_cast<uint32_t>(bytes));
    if (out == nullptr) {
      vp.allocator->Free(offset);
      return false;
    }
    std::memcpy(out, instances, bytes);
    vp.buffer->Unlock();
  }
  record->instanceBuffer = GetVertexBuffer();
  record->instanceCount = count;
  record->instanceOffset = offset;
  // Entered under the instanced record itself, so that RelocateVertexBlock can update its
  // instanceOffset when the block moves.
  g_pools.vertexBlocks->Set(offset, record);
  return true;
}

void BagModelSetup::ReleaseBatch(ModelPartParams* record) {
  if (record == nullptr) return;
  Pool& vp = g_pools.vertex;
  Pool& ip = g_pools.index;
  // An instanced record frees only its instance block; the vertices and indices it draws belong to
  // its source record. The offset is taken first, while the record still exists.
  const uint32_t vertexOffset = VertexBlockOffset(*record);
  if (record->IsInstanced()) {
    if (vp.allocator) vp.allocator->Free(vertexOffset);
    if (g_pools.vertexBlocks) g_pools.vertexBlocks->Erase(vertexOffset);
  } else {
    const uint32_t indexOffset = record->startIndex * 2;
    if (ip.allocator) ip.allocator->Free(indexOffset);
    if (g_pools.indexBlocks) g_pools.indexBlocks->Erase(indexOffset);
    if (vp.allocator) vp.allocator->Free(vertexOffset);
    if (g_pools.vertexBlocks) g_pools.vertexBlocks->Erase(vertexOffset);
  }
  if (record->material && g_pools.hooks) g_pools.hooks->ReleaseUse(record->material);
  // The destructor takes an instanced record out of its source's chain, so
  // later relocations of the source never write to it.
  delete record;
}

// The allocator's context argument is ignored here and in the other callbacks, because the pools
// are globals.
void BagModelSetup::CopyVertexBlock(void*, uint32_t source, uint32_t destination, uint32_t size) {
  MoveBlock(g_pools.vertex.buffer, source, destination, size);
}

void BagModelSetup::CopyIndexBlock(void*, uint32_t source, uint32_t destination, uint32_t size) {
  MoveBlock(g_pools.index.buffer, source, destination, size);
}

// A block without an entry in the map is ignored. For geometry, the new offset may change the low
// part that is baked into every index, so the index block may need rewriting too.
void BagModelSetup::RelocateVertexBlock(void*, uint32_t oldOffset, uint32_t newOffset) {
  ModelPartParams* record = FindVertexBlockOwner(oldOffset);
  if (record == nullptr) return;
  if (record->IsInstanced()) {
    // An instance block: only the instanced record reads it.
    record->instanceOffset = newOffset;
    Rekey(g_pools.vertexBlocks, oldOffset, newOffset, record);
    return;
  }
  const VertexWindow window = WindowOf(newOffset / record->vertexStride, record->vertexCount);
  // A move that keeps the low part, such as one of exactly 65,536 vertices, changes only the base
  // and leaves the indices alone.
  if (window.minIndex != record->minVertexIndex && record->indexCount > 0) {
    // Indices hold their vertex plus the old low part; they get the new one.
    const uint16_t difference = static_cast<uint16_t>(window.minIndex - record->minVertexIndex);
    KGRAPHICS::DevBuffer* buffer = g_pools.index.buffer;
    if (uint8_t* bytes = LockRange(buffer, record->startIndex * 2, record->indexCount * 2)) {
      auto* indices = reinterpret_cast<uint16_t*>(bytes);
      // The sum wraps at 16 bits, so one addition serves moves both up and down. A move from
      // vertex 70000 to 1000 changes the low part from 4464 to 1000, a difference of 62072, and
      // index 4474 becomes 66546 - 65536 = 1010.
      for (uint32_t i = 0; i < record->indexCount; ++i) indices[i] = static_cast<uint16_t>(indices[i] + difference);
      buffer->Unlock();
    }
  }
  // The map names only the first record, but those chained behind it draw the same vertices and
  // need the same new placement.
  for (ModelPartParams* r = record; r != nullptr; r = r->next) {
    r->baseVertexIndex = window.baseVertex;
    r->minVertexIndex = window.minIndex;
  }
  Rekey(g_pools.vertexBlocks, oldOffset, newOffset, record);
}

// The index values count vertices, so moving the index block leaves them valid; only the start
// position changes, for the owner and each record chained behind it.
void BagModelSetup::RelocateIndexBlock(void*, uint32_t oldOffset, uint32_t newOffset) {
  ModelPartParams* record = FindIndexBlockOwner(oldOffset);
  if (record == nullptr) return;
  for (ModelPartParams* r = record; r != nullptr; r = r->next) r->startIndex = newOffset / 2;
  Rekey(g_pools.indexBlocks, oldOffset, newOffset, record);
}

}  // namespace KVISUAL
