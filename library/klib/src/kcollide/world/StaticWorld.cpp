/*
 * Collides one body with the triangle meshes of the static world. The static tree gives candidate
 * records, a box test thins them out, and the triangles near the body are gathered into scratch
 * memory for the body's shape to collide with. Contacts from all the meshes collect in one array
 * and are then filtered and reduced together.
 */
#include "kcollide/world/StaticWorld.h"

#include "kcollide/mesh/MeshQuery.h"
#include "kcollide/mesh/ShapeTriangleMesh.h"
#include "kcollide/narrow/ContactFilter.h"
#include "kcollide/query/RayCast.h"
#include "kcollide/world/World.h"

#include <cstring>

namespace KC {

// maxCount limits the reduction at the end, not the gathering. The loop may start a mesh with 127
// contacts and allow it 32 more, so out needs room for 159.
int CollideBodyWithStaticWorld(uint8_t* scratch, const World& world, const Body& body, Contact* out, int maxCount) {
  if (!body.shape) return 0;
  auto* ids = reinterpret_cast<uint32_t*>(scratch);
  // The scratch holds the candidate ids, then 8,192 bytes, then the triangles from the next
  // multiple of 64: address 1000 becomes 1024. The buffer needs up to 63 spare bytes for this.
  auto* triangles = reinterpret_cast<TriangleRecord*>(
      (reinterpret_cast<uintptr_t>(scratch + kStaticCandidates * 4 + 1024 * 8) + 63) & ~uintptr_t{63});
  const float* bc = body.shape->boundsCentre;
  const float* bh = body.shape->boundsHalfExtents;
  const float bodyBox[6] = {bc[0], bc[1], bc[2], bh[0], bh[1], bh[2]};
  const Matrix4 transform = body.GetTransform();
  const kpBroadPhase& bp = world.BroadPhase();
  const int32_t n = kpBroadPhase::QueryTransformedBox(bp.staticTree, bodyBox, transform, ids,
                                                      static_cast<int32_t>(kStaticCandidates));
  QueryBox query;
  std::memcpy(query.centre, bc, sizeof(query.centre));
  std::memcpy(query.halfExtents, bh, sizeof(query.halfExtents));
  int total = 0;
  for (int32_t i = 0; i < n && total < 128; ++i) {
    const StaticRecord* record = bp.StaticAt(ids[i]);
    if (!record || !record->shape || record->shape->type != kShapeTriangleMesh) continue;
    const kpShape& shape = *record->shape;
    const float recordBox[6] = {shape.boundsCentre[0],      shape.boundsCentre[1],      shape.boundsCentre[2],
                                shape.boundsHalfExtents[0], shape.boundsHalfExtents[1], shape.boundsHalfExtents[2]};
    if (!OverlapBoxes(bodyBox, transform, recordBox, record->transform)) continue;
    const LKDTree* tree = static_cast<const kpShapeTriangleMesh&>(shape).tree;
    if (!tree) continue;
    const uint32_t found = QueryMeshTriangles(record->transform, *tree, query, transform,
                                              world.StaticMaterialFlags(), triangles, kStaticTriangles, 1);
    if (found == 0) continue;
    total += body.shape->CollideTriangles(body, triangles, static_cast<int>(found), out + total, 32);
  }
  int kept = FilterCompoundContacts(out, total, body, nullptr);
  // Three contacts or fewer are left as they are; more are cut to at most eight.
  if (kept > 3) {
    Contact reduced[8];
    const int r = ReduceContacts(reduced, maxCount < 8 ? maxCount : 8, out, kept);
    if (r < kept) {
      std::memcpy(static_cast<void*>(out), reduced, sizeof(Contact) * static_cast<size_t>(r));
      kept = r;
    }
  }
  return kept;
}

}  // namespace KC
