// Scene and vehicle record files as the scene set-up meets them: opened through
// the record store (references resolved), then the cross-record checks. Every
// model the checks pass must be safe to walk as the set-up walks it.
#include "FuzzSupport.h"
#include "kcore/record/RecordTestSupport.h"
#include "kvisual/SceneBuilder.h"
#include "kvisual/scene/RecordChecks.h"

#include <cstdlib>
#include <string>

namespace {

using namespace KVISUAL;
using record_test::Bytes;

void SetReference(RecordReference* reference, uint32_t tag, const std::string& name) {
  reference->tag = tag;
  reference->length = static_cast<uint32_t>(name.size());
  reference->name = static_cast<char*>(kkMemory::AllocateZeroed(name.size() + 1));
  std::memcpy(reference->name, name.c_str(), name.size() + 1);
}

// A valid scene: one model whose material has a clutter layer naming a model
// of the clutter scene, and that clutter scene.
struct Samples {
  Bytes scene;
  Bytes clutter;
};

Samples MakeSamples() {
  const KCORE::RecordTypeHandle& root = record_test::RootOf("scne");
  Samples samples;
  {
    kvisual_test::SceneImage image;
    image.AddModel("tuft");
    samples.clutter = record_test::WriteRecordBytes(&image.Scene(), root);
  }
  kvisual_test::SceneImage image;
  ModelRecord& model = image.AddModel("meadow", 4, 2);
  MaterialRecord& material = kvisual_test::FirstMaterial(model);
  KCORE::TypeRegistry::ResizeArray(&material.textures, 1);
  ElementAt<TextureRecord>(material.textures, 0).type = kTextureDiffuse;
  KCORE::TypeRegistry::ResizeArray(&material.clutters, 1);
  ClutterRecord& layer = ElementAt<ClutterRecord>(material.clutters, 0);
  layer.density = 1.0f;
  SetReference(&layer.scene, RecordTags::kScene, "data/clutter");
  KCORE::TypeRegistry::SetString(&layer.objectName, "tuft");
  samples.scene = record_test::WriteRecordBytes(&image.Scene(), root);
  if (samples.scene.empty() || samples.clutter.empty()) std::abort();
  return samples;
}

// What the set-up reads of a model it was allowed to set up.
void WalkModel(const ModelRecord& model) {
  for (const RecordArray* lods : {&model.baseMesh, &model.damageMesh}) {
    for (uint32_t l = 0; l < lods->count; ++l) {
      const LodMeshRecord& lod = ElementAt<LodMeshRecord>(*lods, l);
      for (uint32_t m = 0; m < lod.meshes.count; ++m) {
        const MeshRecord& mesh = ElementAt<MeshRecord>(lod.meshes, m);
        for (uint32_t b = 0; b < mesh.batches.count; ++b) {
          const BatchRecord& batch = ElementAt<BatchRecord>(mesh.batches, b);
          volatile int32_t sum = 0;
          for (uint32_t t = 0; t < batch.triangles.count; ++t) {
            const TriangleRecord& tri = ElementAt<TriangleRecord>(batch.triangles, t);
            for (uint16_t v : {tri.a, tri.b, tri.c}) sum = sum + ElementAt<VertexRecord>(batch.vertices, v).position[0];
          }
          const MaterialRecord& material = ElementAt<MaterialRecord>(batch.material, 0);
          for (uint32_t c = 0; c < material.clutters.count; ++c) {
            sum = sum + static_cast<int32_t>(std::strlen(ElementAt<ClutterRecord>(material.clutters, c).objectName.text));
          }
        }
      }
    }
  }
}

void CheckModels(const RecordArray& models) {
  std::string why;
  for (uint32_t i = 0; i < models.count; ++i) {
    const ModelRecord& model = ElementAt<ModelRecord>(models, i);
    if (CheckModelRecord(model, &why)) {
      WalkModel(model);
    } else if (why.empty()) {
      std::abort();  // a refusal always says why
    }
    why.clear();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Samples samples = [] {
    fuzz::IgnoreFatalReports();
    KCORE::TaggedTypeRegistry::Initialize(true);
    return MakeSamples();
  }();
  if (size == 0) return 0;
  // Bit 1 of the first byte reads the bytes as a vehicle, whose models are
  // set up like a scene's.
  const bool vehicle = data[0] & 2;
  record_test::MemoryFiles files;
  files.files["data/clutter"] = samples.clutter;
  files.files["data/fuzz"] = fuzz::OverSample(samples.scene, data, size);
  const uint32_t tag = vehicle ? RecordTags::kVehicle : RecordTags::kScene;
  if (vehicle && (data[0] & 1)) {
    // Over the scene sample, keep the vehicle's own tag in front.
    Bytes& bytes = files.files["data/fuzz"];
    const auto& type = *KCORE::TypeRegistry::FindLatest(tag)->type;
    const Bytes header = record_test::Be().u32(type.tag).u32(type.version).bytes;
    if (bytes.size() >= header.size()) std::copy(header.begin(), header.end(), bytes.begin());
  }
  const uint32_t slot = kkMemory::Open("data/fuzz", tag);
  if (slot != 0) {
    const void* image = kkMemory::GetData(slot);
    if (!vehicle) {
      std::string why;
      const auto& scene = *static_cast<const SceneRecord*>(image);
      if (!CheckSceneRecord(scene, &why) && why.empty()) std::abort();
    }
    // Both images begin with their models.
    CheckModels(*static_cast<const RecordArray*>(image));
    kkMemory::Close(slot);
  }
  if (kkMemory::OpenBlockCount() != 0) std::abort();
  return 0;
}
