#pragma once
// Scene records built in memory for tests: a valid model of one triangle to
// start from, which cases then break or extend.

#include "kcore/record/TypeRegistry.h"
#include "kvisual/scene/ModelRecordBuilder.h"

namespace kvisual_test {

using namespace KVISUAL;

// A scene record image owned by the test.
class SceneImage {
 public:
  SceneImage() : root_(KCORE::TypeRegistry::FindLatest(RecordTags::kScene)) {
    image_ = KCORE::TypeRegistry::CreateRecordData(*root_->type);
  }
  ~SceneImage() { KCORE::TypeRegistry::ReleaseRecordData(image_, *root_->type); }
  SceneImage(const SceneImage&) = delete;
  SceneImage& operator=(const SceneImage&) = delete;

  SceneRecord& Scene() { return *static_cast<SceneRecord*>(image_); }

  // Appends a static model with one level of detail of one batch: the given
  // number of vertices along x (spacing 1) and triangles (i, i + 1, i + 2).
  ModelRecord& AddModel(const char* name, uint32_t vertices = 3, uint32_t triangles = 1, uint32_t shaderId = 15) {
    uint32_t at = 0;
    AppendElement(&Scene().models, &at);
    ModelRecord& model = ElementAt<ModelRecord>(Scene().models, at);
    KCORE::TypeRegistry::SetString(&model.name, name);
    KCORE::TypeRegistry::SetString(&model.dynamicType, "static");
    model.flags = kModelRendered;
    KCORE::TypeRegistry::ResizeArray(&model.baseMesh, 1);
    LodMeshRecord& lod = ElementAt<LodMeshRecord>(model.baseMesh, 0);
    KCORE::TypeRegistry::ResizeArray(&lod.meshes, 1);
    MeshRecord& mesh = ElementAt<MeshRecord>(lod.meshes, 0);
    KCORE::TypeRegistry::ResizeArray(&mesh.batches, 1);
    FillBatch(ElementAt<BatchRecord>(mesh.batches, 0), vertices, triangles, shaderId);
    return model;
  }

  static void FillBatch(BatchRecord& batch, uint32_t vertices, uint32_t triangles, uint32_t shaderId) {
    batch.bias[3] = 1.0f;
    KCORE::TypeRegistry::ResizeArray(&batch.vertices, vertices);
    for (uint32_t i = 0; i < vertices; ++i) {
      VertexRecord& v = ElementAt<VertexRecord>(batch.vertices, i);
      v.position[0] = static_cast<int16_t>(i);
      v.position[2] = static_cast<int16_t>(i % 2);
      v.uv0[0] = static_cast<int16_t>(i);
      v.boneIndex = i;
    }
    KCORE::TypeRegistry::ResizeArray(&batch.triangles, triangles);
    for (uint32_t t = 0; t < triangles; ++t) {
      TriangleRecord& tri = ElementAt<TriangleRecord>(batch.triangles, t);
      tri.a = static_cast<uint16_t>(t % vertices);
      tri.b = static_cast<uint16_t>((t + 1) % vertices);
      tri.c = static_cast<uint16_t>((t + 2) % vertices);
    }
    KCORE::TypeRegistry::ResizeArray(&batch.material, 1);
    MaterialRecord& material = ElementAt<MaterialRecord>(batch.material, 0);
    KCORE::TypeRegistry::SetString(&material.name, "test_material");
    material.shaderId = shaderId;
  }

 private:
  const KCORE::RecordTypeHandle* root_;
  void* image_;
};

inline BatchRecord& FirstBatch(ModelRecord& model) {
  return ElementAt<BatchRecord>(
      ElementAt<MeshRecord>(ElementAt<LodMeshRecord>(model.baseMesh, 0).meshes, 0).batches, 0);
}
inline MaterialRecord& FirstMaterial(ModelRecord& model) {
  return ElementAt<MaterialRecord>(FirstBatch(model).material, 0);
}

}  // namespace kvisual_test
