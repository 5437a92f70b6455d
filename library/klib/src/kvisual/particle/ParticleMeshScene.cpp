/*
 * Fills a ParticleMeshPipe with shapes read from a scene file. LoadParticleMeshScene empties the
 * pipe's shapes, reads the scene into a temporary record image and passes its models one at a time
 * to BuildParticleMeshShape. That flattens a model into one vertex list and one index list, which
 * the pipe copies under the model's name. A model that cannot be used is logged and left out, and
 * if nothing loads the pipe still has its built-in cube.
 */
#include "kvisual/particle/ParticleMeshScene.h"

#include <cmath>

#include "kcore/debug/Debug.h"
#include "kcore/record/TaggedTypeRegistry.h"
#include "kcore/record/TypeRegistry.h"
#include "kvisual/scene/ModelRecords.h"

namespace KVISUAL {

// Uses the first mesh of the first level of detail and merges its batches into one shape. On
// false, why holds the reason and the two lists may be partly filled, so the caller must not use
// them.
bool BuildParticleMeshShape(const ModelRecord& model, std::vector<ParticleMeshVertex>* vertices,
                            std::vector<uint16_t>* indices, std::string* why) {
  vertices->clear();
  indices->clear();
  if (model.baseMesh.count == 0 || !model.baseMesh.data) {
    *why = "no mesh";
    return false;
  }
  const LodMeshRecord& lod = ElementAt<LodMeshRecord>(model.baseMesh, 0);
  if (lod.meshes.count == 0 || !lod.meshes.data) {
    *why = "no mesh";
    return false;
  }
  const MeshRecord& mesh = ElementAt<MeshRecord>(lod.meshes, 0);
  for (uint32_t b = 0; b < mesh.batches.count && mesh.batches.data; ++b) {
    const BatchRecord& batch = ElementAt<BatchRecord>(mesh.batches, b);
    const uint32_t first = uint32_t(vertices->size());
    if (batch.vertices.count > 0 && !batch.vertices.data) continue;
    // Indices are 16 bits wide, so 65,535 is the highest vertex they can name. The sum is made in
    // 64 bits so that a huge count cannot wrap past the test.
    if (uint64_t(first) + batch.vertices.count > 65536u) {
      *why = "more than 65,536 vertices";
      return false;
    }
    for (uint32_t i = 0; i < batch.vertices.count; ++i) {
      const VertexRecord& in = ElementAt<VertexRecord>(batch.vertices, i);
      ParticleMeshVertex out{};
      // The first three bias values are an offset and the fourth a scale: a stored 4 with offset
      // 10 and scale 0.5 becomes 12.
      for (int k = 0; k < 3; ++k) out.position[k] = batch.bias[k] + float(in.position[k]) * batch.bias[3];
      // Texture coordinates are stored in steps of 1/2048, so 1024 becomes 0.5.
      out.u = float(in.uv0[0]) / 2048.0f;
      out.v = float(in.uv0[1]) / 2048.0f;
      vertices->push_back(out);
    }
    for (uint32_t t = 0; t < batch.triangles.count && batch.triangles.data; ++t) {
      const TriangleRecord& tri = ElementAt<TriangleRecord>(batch.triangles, t);
      const uint16_t corner[3] = {tri.a, tri.b, tri.c};
      bool inside = true;
      // Corners count from the start of their own batch. They are checked before the batch's
      // offset is added, since afterwards a bad corner could land on another batch's vertex
      // unnoticed.
      for (uint16_t c : corner) inside = inside && c < batch.vertices.count;
      if (!inside) {
        *why = "a triangle outside its batch's vertices";
        return false;
      }
      // In a batch whose vertices start at 100, corner 3 becomes index 103.
      for (uint16_t c : corner) indices->push_back(uint16_t(first + c));
    }
  }
  if (indices->empty()) {
    *why = "no triangles";
    return false;
  }
  // Face normals summed into their corners: the cross product's length is
  // twice the face's area.
  for (size_t t = 0; t + 2 < indices->size(); t += 3) {
    ParticleMeshVertex* v[3] = {&(*vertices)[(*indices)[t]], &(*vertices)[(*indices)[t + 1]],
                                &(*vertices)[(*indices)[t + 2]]};
    float e1[3], e2[3];
    for (int k = 0; k < 3; ++k) {
      e1[k] = v[1]->position[k] - v[0]->position[k];
      e2[k] = v[2]->position[k] - v[0]->position[k];
    }
    // Edges (2, 0, 0) and (0, 3, 0) give (0, 0, 6), so larger faces pull a shared corner's normal
    // further. A triangle without area adds nothing.
    const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    for (ParticleMeshVertex* corner : v)
      for (int k = 0; k < 3; ++k) corner->normal[k] += n[k];
  }
  for (ParticleMeshVertex& v : *vertices) {
    const float length = std::sqrt(v.normal[0] * v.normal[0] + v.normal[1] * v.normal[1] + v.normal[2] * v.normal[2]);
    if (length > 0.0f) {
      for (float& c : v.normal) c /= length;
    } else {
      // A vertex that no triangle uses, or whose face normals cancel out, has no direction to
      // normalise and gets straight up instead of a division by zero.
      v.normal[0] = v.normal[2] = 0.0f;
      v.normal[1] = 1.0f;
    }
  }
  return true;
}

// Returns how many shapes were added. The old shapes go first, even for a null or empty name, so
// such a call resets the pipe to its cube.
uint32_t LoadParticleMeshScene(ParticleMeshPipe& pipe, const char* name) {
  pipe.ClearShapes();
  if (!name || !*name) return 0;
  // The scene is read into an image of its own, outside the named-block
  // store: the store's load would set its models up for the level's
  // geometry pools, which drops the triangles the shapes are made of.
  const KCORE::RecordTypeHandle* root = KCORE::TypeRegistry::FindLatest(RecordTags::kScene);
  const KCORE::RecordStreamCallbacks* files = KCORE::TaggedTypeRegistry::GetStreamCallbacks();
  // The stream stays null if the scene type is not registered, no file callbacks are set or the
  // file does not exist.
  void* stream = root && files && files->exists(name, 1) ? files->open(name, 1) : nullptr;
  if (!stream) {
    KCORE::DebugOut("Particles: cannot open the mesh scene \"%s\"; debris draws as cubes\n", name);
    return 0;
  }
  void* image = KCORE::TypeRegistry::CreateRecordData(*root->type);
  KCORE::RecordIo io(files, stream);
  const bool read = image && KCORE::TaggedTypeRegistry::ReadRecord(image, *root, io);
  files->close(stream);
  uint32_t loaded = 0;
  if (!read) {
    KCORE::DebugOut("Particles: the mesh scene \"%s\" cannot be read: %s\n", name, io.error.c_str());
  } else {
    const auto* scene = static_cast<const SceneRecord*>(image);
    std::vector<ParticleMeshVertex> vertices;
    std::vector<uint16_t> indices;
    for (uint32_t m = 0; m < scene->models.count && scene->models.data; ++m) {
      const ModelRecord& model = ElementAt<ModelRecord>(scene->models, m);
      // Shapes are looked up by name, and the empty name already belongs to the built-in cube.
      const std::string shape = TextOf(model.name);
      std::string why;
      if (shape.empty()) {
        KCORE::DebugOut("Particles: model %u of the mesh scene \"%s\" has no name\n", m, name);
        continue;
      }
      if (!BuildParticleMeshShape(model, &vertices, &indices, &why)) {
        KCORE::DebugOut("Particles: the shape \"%s\" of the mesh scene \"%s\" is left out: %s\n", shape.c_str(), name,
                        why.c_str());
        continue;
      }
      // The pipe copies the geometry, so both lists can be reused for the next model. It refuses a
      // name that already has geometry, and such a model is not counted.
      if (pipe.AddShapeGeometry(shape, vertices.data(), uint32_t(vertices.size()), indices.data(),
                                uint32_t(indices.size())))
        ++loaded;
    }
  }
  // The models point into the image, so it is released after the loop, and also when the read
  // failed.
  if (image) KCORE::TypeRegistry::ReleaseRecordData(image, *root->type);
  return loaded;
}

}  // namespace KVISUAL
