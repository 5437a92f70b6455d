// Vehicle record files as a car meets them: opened through the record store
// and assembled into the car's model. Every refusal names its reason; every
// model assembled must be safe to walk as the car walks it.
#include "FuzzSupport.h"
#include "kcore/record/RecordTestSupport.h"
#include "kgame/car/model/CarModel.h"

#include <cstdlib>
#include <string>

namespace {

// What the car and its deformable body read of an assembled model.
void WalkModel(const KGAME::CarModel& model) {
  const auto& deform = model.GetDeformData();
  for (uint16_t index : deform.distanceConstraints) {
    if (index >= deform.nodes.size()) std::abort();
  }
  for (uint16_t index : deform.altitudeConstraints) {
    if (index >= deform.nodes.size()) std::abort();
  }
  volatile float sum = 0.0f;
  for (const auto& anchor : model.GetAnchors()) sum = sum + anchor.current.x;
  for (const auto& panel : model.GetPanels()) sum = sum + panel.item->node->local.m[12] + panel.item->mesh->base.levels[2].minDistance;
  for (int slot = 0; slot < KGAME::kCarTireSlots; ++slot) {
    const KGAME::CarTireModel& tire = model.GetTire(slot);
    if (tire.present) sum = sum + tire.node->local.m[13] + static_cast<float>(tire.anchor);
  }
  for (const auto* part : model.GetRigidParts()) sum = sum + part->world->m[0];
  if (const auto* body = model.GetBodyItem()) sum = sum + body->node->name.c_str()[0];
  for (const auto& window : model.GetWindowBatches()) {
    if (window.modelIndex < 0 || static_cast<uint32_t>(window.modelIndex) >= model.GetModelCount()) std::abort();
  }
  sum = sum + model.GetBoxInertia().x + model.GetProjectedAreas().z;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const record_test::Bytes sample = [] {
    fuzz::IgnoreFatalReports();
    KCORE::TaggedTypeRegistry::Initialize(false);
    record_test::Bytes bytes = fuzz::FileBytes(KLIB_SAMPLE_RECORDS_DIR "/data/cars/coupe/body.vhcl");
    if (bytes.empty()) std::abort();  // the build converts the sample car first
    return bytes;
  }();
  if (size == 0) return 0;
  record_test::MemoryFiles files;
  files.files["data/fuzz/body.vhcl"] = fuzz::OverSample(sample, data, size);
  {
    KGAME::CarModel model;
    KGAME::CarModelOptions options;
    options.hideDriver = data[0] & 2;
    std::string why;
    if (model.Assemble("data/fuzz/body.vhcl", options, &why)) {
      WalkModel(model);
    } else if (why.empty() || model.GetModelCount() != 0) {
      std::abort();  // a refusal says why and keeps nothing
    }
  }
  if (kkMemory::OpenBlockCount() != 0) std::abort();
  return 0;
}
