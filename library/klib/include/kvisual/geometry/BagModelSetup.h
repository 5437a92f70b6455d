#pragma once
// The shared geometry pools: one vertex buffer and one 16-bit index buffer for
// all model geometry, sized at start-up from memory.ini, cut into blocks by
// compacting allocators. Each batch is uploaded into a vertex block and an
// index block and described by a draw record; when a pool compacts, the
// relocation callbacks move the bytes and correct the draw records, so nothing
// outside may keep pool offsets. The pools are process globals without locks
// of their own: they are used from wherever the record store runs its hooks.

#include <cstdint>

#include "kcore/memory/CompactingMemoryManager.h"
#include "kvisual/geometry/ModelPartParams.h"
#include "kvisual/geometry/RenderBucket.h"
#include "kvisual/model/ModelSetup.h"
#include "kvisual/scene/ModelRecords.h"

namespace KVISUAL {

// Blocks of each pool and their alignment.
constexpr uint32_t kPoolBlocks = 16384;
constexpr uint32_t kPoolAlignment = 128;
// Vertex sizes in the vertex pool: the full record for the terrain-blend
// shaders, its first 16 bytes (position, normal, first texture coordinates)
// for all others.
constexpr uint32_t kFullVertexStride = 32;
constexpr uint32_t kCompactVertexStride = 16;
// Bytes of one clutter instance record: position, scale, rotation.
constexpr uint32_t kInstanceRecordSize = 32;

class BagModelSetup {
 public:
  // Start-up, in this order; each Create replaces what it made before.
  static void CreateMaps();
  // The pools are device buffers (write-only, managed) of the graphics
  // device in use. False when the buffer cannot be made (the pool is then
  // absent).
  static bool CreateVertexPool(uint64_t bytes);
  static bool CreateIndexPool(uint64_t bytes);
  // The record hooks of the geometry: normal repacking of every vertex read.
  static void InstallRecordHooks();
  static void RemoveRecordHooks();
  // Shutdown, in this order.
  static void ReleaseIndexPool();
  static void ReleaseVertexPool();
  static void ReleaseMaps();

  // The material set-up the draw records use (null: the render materials of
  // DefaultMaterialHooks).
  static void SetMaterialHooks(MaterialHooks* hooks);
  static MaterialHooks* GetMaterialHooks();

  // Post-load hook of `vert`: repacks both packed normals.
  static void OnVertexLoaded(void* vertex);

  // Uploads the batch and returns its draw record, or null when a pool is
  // missing or cannot hold it (after the fatal handler returned). The
  // material's traits as the rules left them go to traits when given.
  static KCORE::ModelPartParams* BuildBatch(const BatchRecord& batch, BatchMaterialTraits* traits = nullptr);
  // Frees the record's blocks (an instanced record only its instance block),
  // drops its material use and deletes it.
  static void ReleaseBatch(KCORE::ModelPartParams* record);
  // Copies count instance records into a new block of the vertex pool and
  // enters the instanced record as its owner; the record's instance offset is
  // set. False when the pool cannot hold the block.
  static bool UploadInstances(KCORE::ModelPartParams* record, const void* instances, uint32_t count);

  // Compaction callbacks.
  static void CopyVertexBlock(void* user, uint32_t source, uint32_t destination, uint32_t size);
  static void RelocateVertexBlock(void* user, uint32_t oldOffset, uint32_t newOffset);
  static void CopyIndexBlock(void* user, uint32_t source, uint32_t destination, uint32_t size);
  static void RelocateIndexBlock(void* user, uint32_t oldOffset, uint32_t newOffset);

  static KGRAPHICS::DevVertexBuffer* GetVertexBuffer();
  static KGRAPHICS::DevIndexBuffer* GetIndexBuffer();
  static KCORE::CompactingMemoryManager* GetVertexAllocator();
  static KCORE::CompactingMemoryManager* GetIndexAllocator();
  // The draw record owning the block at a pool offset, or null.
  static KCORE::ModelPartParams* FindVertexBlockOwner(uint32_t offset);
  static KCORE::ModelPartParams* FindIndexBlockOwner(uint32_t offset);

  // --- model set-up ---------------------------------------------------------

  // Start-up and shutdown of the scene hooks (after the pools exist).
  static void InstallSceneHooks();
  static void RemoveSceneHooks();
  static void SetCollisionShapeHooks(const CollisionShapeHooks& hooks);
  static void SetLodDistances(const LodDistances& distances);
  static const LodDistances& GetLodDistances();
  static void SetMode(uint32_t mode);
  static bool IsModeOne();

  // Post-load hook of `scne` and `vhcl` (whose first field is the models
  // array): sets up every model whose run-time slot is empty. A model the
  // cross-record checks refuse is left without a set-up record, and the
  // reason goes to the debug output.
  static void OnSceneLoaded(void* record);
  // Pre-free hook: releases every model's set-up record.
  static void OnSceneFreed(void* record);

  // The level-of-detail set of a `pmsh`; the clutter of its batches is
  // appended to the models array of the record being set up (the model at
  // modelIndex is their source). Null when the `pmsh` has no mesh.
  static LodSet* BuildLodSet(const LodMeshRecord& lod, RecordArray* models, uint32_t modelIndex);
  static MeshPart* BuildMeshPart(const MeshRecord& mesh, const LodMeshRecord& lod, RecordArray* models,
                                 uint32_t modelIndex);
  static KC::kpShape* BuildCollisionShape(const ModelRecord& model);
  static void ReleaseVisualModel(VisualModel* model);
  static void ReleaseSetupRecord(ModelSetupRecord* record);

  // Builds the clutter of one batch whose material has clutter layers: each
  // group of points becomes a static model appended to the models array. The
  // counter numbers the groups of one mesh.
  static void BuildClutter(uint32_t modelIndex, uint32_t* counter, const BatchRecord& batch,
                           const LodMeshRecord& lod, RecordArray* models);
  // Fills the mesh part with the instanced draw record of one group; returns
  // the points consumed (all, or 0 when the clutter model cannot be drawn).
  static uint32_t BuildClutterBatch(uint32_t count, const ClutterPoint* points, const ClutterRecord& layer,
                                    MeshPart& part, KCORE::RandomMT& random, const KCORE::Vector3& origin);
};

}  // namespace KVISUAL
