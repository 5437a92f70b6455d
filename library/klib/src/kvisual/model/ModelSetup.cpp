// The model set-up of scene and vehicle records: BagModelSetup's scene hooks.

#include <cmath>
#include <string>
#include <vector>

#include "kcollide/mesh/KDTreeBuilder.h"
#include "kcollide/mesh/ShapeTriangleMesh.h"
#include "kcollide/shape/ShapeBox.h"
#include "kcollide/shape/ShapeCompound.h"
#include "kcore/debug/Debug.h"
#include "kcore/record/TaggedTypeRegistry.h"
#include "kcore/record/TypeRegistry.h"
#include "kcore/record/kkMemory.h"
#include "kvisual/geometry/BagModelSetup.h"
#include "kvisual/scene/RecordChecks.h"

namespace KVISUAL {
namespace {

constexpr uint32_t kShaderLightVolume = 75;
constexpr uint32_t kLightVolumeBlend = 5;
constexpr uint32_t kLightVolumeBucket = 17;

// Settings shared by every set-up. The bitmap list is set only while SetupModel builds a model,
// and being a single global it allows one set-up at a time.
struct SetupState {
  uint32_t mode = 0;
  LodDistances distances;
  CollisionShapeHooks shapes{&BuildRecordShape, &DestroyRecordShape};
  std::vector<uint32_t>* currentBitmaps = nullptr;  // of the model being set up
};
SetupState g_setup;

// Bone keys ask for normalising, model animation keys do not. A rotation of (0, 0, 0, 2) becomes
// (0, 0, 0, 1) with it and is kept as it is without.
AnimationKey KeyOf(const KeyframeRecord& frame, bool normalise) {
  AnimationKey key;
  key.time = frame.time;
  key.position = KCORE::Vector3(frame.translation[0], frame.translation[1], frame.translation[2]);
  float length = 1.0f;
  if (normalise) {
    length = std::sqrt(frame.rotation[0] * frame.rotation[0] + frame.rotation[1] * frame.rotation[1] +
                       frame.rotation[2] * frame.rotation[2] + frame.rotation[3] * frame.rotation[3]);
  }
  if (length > 0.0f) {
    key.rotation = KCORE::Quaternion(frame.rotation[0] / length, frame.rotation[1] / length,
                                     frame.rotation[2] / length, frame.rotation[3] / length);
  } else {
    // A zero rotation cannot be normalised: it reads as no rotation.
    key.rotation = KCORE::Quaternion(0.0f, 0.0f, 0.0f, 1.0f);
  }
  return key;
}

// Chooses the row of switch distances by object size. The tolerances are compared with a squared
// length, so they must be squared too: half extents (1, 2, 2) are tested as 9. A size equal to a
// tolerance falls into the larger class.
const float* RowFor(float squaredHalfExtent) {
  const LodDistances& d = g_setup.distances;
  if (squaredHalfExtent < d.smallObjectTolerance) return d.small;
  if (squaredHalfExtent < d.mediumObjectTolerance) return d.medium;
  return d.big;
}

// The box holds its centre and then its half extents. The radius is that of the sphere through the
// corners: half extents (1, 2, 2) give 3.
void SetBounds(const float* box, KCORE::Vector3* centre, float* radius, KCORE::Vector3* min, KCORE::Vector3* max) {
  *centre = {box[0], box[1], box[2]};
  const KCORE::Vector3 half(box[3], box[4], box[5]);
  *radius = half.Length();
  *min = *centre - half;
  *max = *centre + half;
}

void OpenBitmaps(const MaterialRecord& material) {
  // Without a list nobody would close the handles again, so nothing is opened.
  if (g_setup.currentBitmaps == nullptr) return;
  for (uint32_t i = 0; i < material.textures.count; ++i) {
    const TextureRecord& texture = ElementAt<TextureRecord>(material.textures, i);
    if (texture.bitmap.name == nullptr || texture.bitmap.length == 0) continue;
    const uint32_t handle = kkMemory::Open(texture.bitmap.name, RecordTags::kBitmap);
    // Each handle kept here is closed once by ReleaseSetupRecord. A bitmap named by two materials
    // is opened twice and listed twice, which keeps opens and closes in balance.
    if (handle != 0) g_setup.currentBitmaps->push_back(handle);
  }
}

VisualModel* BuildVisualModel(RecordArray* models, uint32_t index) {
  auto* visual = new VisualModel();
  // Clutter may append to the models array and move it: the model is reached
  // by index after every build. Its mesh arrays' own storage does not move.
  const ModelRecord& model = ElementAt<ModelRecord>(*models, index);
  const LodMeshRecord* baseLod = model.baseMesh.count ? &ElementAt<LodMeshRecord>(model.baseMesh, 0) : nullptr;
  const LodMeshRecord* damageLod = model.damageMesh.count ? &ElementAt<LodMeshRecord>(model.damageMesh, 0) : nullptr;
  if (baseLod) visual->base = BagModelSetup::BuildLodSet(*baseLod, models, index);
  if (damageLod) visual->damage = BagModelSetup::BuildLodSet(*damageLod, models, index);
  // The builds above may have moved the array, which leaves the earlier reference stale, so the
  // model is fetched again by index.
  const ModelRecord& again = ElementAt<ModelRecord>(*models, index);
  // The visual model is named after the dynamic type, and DynamicObject looks up its property
  // sheet by this name.
  visual->name = TextOf(again.dynamicType);
  visual->baseShape = BagModelSetup::BuildCollisionShape(again);
  if (visual->damage) {
    // The damaged state gets a shape of its own from the same record, because ReleaseVisualModel
    // destroys both shapes separately.
    visual->damageShape = BagModelSetup::BuildCollisionShape(again);
    visual->meshSetCount = 2;
  } else {
    visual->meshSetCount = visual->base ? 1 : 0;
  }
  // This reads the sets and meshSetCount, so it has to follow both.
  visual->ComputeRadius();
  return visual;
}

// Copies the animation, bones and dummies out of the record and builds the visual model.
// OnSceneLoaded can therefore empty several source arrays afterwards. The caller owns the result
// and frees it with ReleaseSetupRecord.
ModelSetupRecord* SetupModel(RecordArray* models, uint32_t index) {
  auto* record = new ModelSetupRecord();
  record->bitmaps.reserve(128);
  // The previous list is put back after the build, so a set-up nested inside another does not take
  // away the outer one's list.
  std::vector<uint32_t>* previous = g_setup.currentBitmaps;
  g_setup.currentBitmaps = &record->bitmaps;
  record->model = BuildVisualModel(models, index);
  g_setup.currentBitmaps = previous;

  const ModelRecord& model = ElementAt<ModelRecord>(*models, index);
  // This points into the models array and goes stale if a later model's clutter moves it.
  // OnSceneLoaded sets it again once the array has stopped growing.
  record->transformation = &model.transformation;
  if (model.animation.count > 0) {
    // Only the first animation record is used, and likewise only the first skin below.
    const RecordArray& frames = ElementAt<AnimationRecord>(model.animation, 0).keyframes;
    for (uint32_t k = 0; k < frames.count; ++k) {
      record->animation.push_back(KeyOf(ElementAt<KeyframeRecord>(frames, k), false));
    }
  }
  if (model.skin.count > 0) {
    const RecordArray& bones = ElementAt<SkinRecord>(model.skin, 0).bones;
    for (uint32_t b = 0; b < bones.count; ++b) {
      const BoneRecord& bone = ElementAt<BoneRecord>(bones, b);
      BoneTrack track;
      track.transformation = bone.transformation;
      for (uint32_t k = 0; k < bone.keyframes.count; ++k) {
        track.keys.push_back(KeyOf(ElementAt<KeyframeRecord>(bone.keyframes, k), true));
      }
      record->bones.push_back(std::move(track));
    }
  }
  for (uint32_t d = 0; d < model.dummies.count; ++d) {
    const DummyRecord& dummy = ElementAt<DummyRecord>(model.dummies, d);
    record->dummies.push_back({dummy.transformation, KCORE::String(TextOf(dummy.name))});
  }
  record->flags = model.flags;
  record->bitmaps.shrink_to_fit();
  return record;
}

}  // namespace

// Scenes and vehicles share one pair of callbacks, since the image of both is read as an array of
// model records.
void BagModelSetup::InstallSceneHooks() {
  KCORE::TaggedTypeRegistry::SetTypeCallbacks(RecordTags::kScene, &OnSceneLoaded, &OnSceneFreed);
  KCORE::TaggedTypeRegistry::SetTypeCallbacks(RecordTags::kVehicle, &OnSceneLoaded, &OnSceneFreed);
}

// From here on freeing a scene no longer reaches OnSceneFreed, so set-ups still attached to loaded
// scenes would not be released.
void BagModelSetup::RemoveSceneHooks() {
  KCORE::TaggedTypeRegistry::SetTypeCallbacks(RecordTags::kScene, nullptr, nullptr);
  KCORE::TaggedTypeRegistry::SetTypeCallbacks(RecordTags::kVehicle, nullptr, nullptr);
}

void BagModelSetup::SetCollisionShapeHooks(const CollisionShapeHooks& hooks) {
  // Hooks without a build function bring back the default pair. A shape is destroyed by whichever
  // hooks are installed at that moment, so changing them while models exist needs a destroy
  // function that suits the older shapes.
  g_setup.shapes = hooks.build ? hooks : CollisionShapeHooks{&BuildRecordShape, &DestroyRecordShape};
}
// The distances are handed to a LOD set while it is built, so a change affects only sets built
// later.
void BagModelSetup::SetLodDistances(const LodDistances& distances) { g_setup.distances = distances; }
const LodDistances& BagModelSetup::GetLodDistances() { return g_setup.distances; }
void BagModelSetup::SetMode(uint32_t mode) { g_setup.mode = mode; }
bool BagModelSetup::IsModeOne() { return g_setup.mode == 1; }

// Sets up each model of a loaded image in place. The count is taken before the loop, so models
// appended by clutter are not visited by it.
void BagModelSetup::OnSceneLoaded(void* image) {
  auto* models = static_cast<RecordArray*>(image);
  const uint32_t count = models->count;
  for (uint32_t i = 0; i < count; ++i) {
    // A record that already has its set-up is left alone, so a second call does not build it
    // twice.
    if (ElementAt<ModelRecord>(*models, i).setup != nullptr) continue;
    std::string why;
    if (!CheckModelRecord(ElementAt<ModelRecord>(*models, i), &why)) {
      KCORE::DebugOut("Model refused: %s\n", why.c_str());
      // A refused model keeps a null setup, and the models after it are still handled.
      continue;
    }
    ModelSetupRecord* record = SetupModel(models, i);
    // SetupModel may have moved the array, so the model is looked up again before it is written
    // to.
    ModelRecord& model = ElementAt<ModelRecord>(*models, i);
    model.setup = record;
    // These four arrays have been turned into set-up data, so they can be emptied, but not before
    // SetupModel has read them. The base mesh and skin records stay.
    KCORE::TypeRegistry::ResizeArray(&model.damageMesh, 0);
    KCORE::TypeRegistry::ResizeArray(&model.shape, 0);
    KCORE::TypeRegistry::ResizeArray(&model.animation, 0);
    KCORE::TypeRegistry::ResizeArray(&model.dummies, 0);
  }
  // Clutter models were appended: the array may have moved.
  for (uint32_t i = 0; i < models->count; ++i) {
    ModelRecord& model = ElementAt<ModelRecord>(*models, i);
    if (ModelSetupRecord* record = GetSetup(model)) record->transformation = &model.transformation;
  }
}

void BagModelSetup::OnSceneFreed(void* image) {
  auto* models = static_cast<RecordArray*>(image);
  for (uint32_t i = 0; i < models->count; ++i) {
    ModelRecord& model = ElementAt<ModelRecord>(*models, i);
    // Models without a set-up pass null, which ReleaseSetupRecord accepts. Clearing the pointer
    // keeps a second pass from releasing the same record again.
    ReleaseSetupRecord(GetSetup(model));
    model.setup = nullptr;
  }
}

LodSet* BagModelSetup::BuildLodSet(const LodMeshRecord& lod, RecordArray* models, uint32_t modelIndex) {
  auto* set = new LodSet();
  // Meshes beyond the maximum level count are ignored.
  const uint32_t meshes = lod.meshes.count < kMaxLevelsOfDetail ? lod.meshes.count : kMaxLevelsOfDetail;
  const float* row = RowFor(KCORE::Vector3(lod.box[3], lod.box[4], lod.box[5]).LengthSquared());
  for (uint32_t i = 0; i < meshes; ++i) {
    MeshPart* part = BuildMeshPart(ElementAt<MeshRecord>(lod.meshes, i), lod, models, modelIndex);
    // Level 0 starts at distance 0, and the others take the tail of the row so that the coarsest
    // ends on row[2]. Four meshes use row[0], row[1] and row[2], while two meshes use just row[2].
    // The index holds for up to four meshes.
    set->levels.Append(part, i == 0 ? 0.0f : row[4 - meshes + i - 1]);
  }
  SetBounds(lod.box, &set->centre, &set->radius, &set->min, &set->max);
  return set;
}

// Goes over the batches three times: first it builds the draw records and their materials, then it
// grows clutter and drops the CPU geometry, and last it opens the bitmaps. The geometry has to
// last until both the draw record and the clutter are built.
MeshPart* BagModelSetup::BuildMeshPart(const MeshRecord& mesh, const LodMeshRecord& lod, RecordArray* models,
                                       uint32_t modelIndex) {
  auto* part = new MeshPart();
  SetBounds(lod.box, &part->centre, &part->radius, &part->min, &part->max);
  part->records.reserve(mesh.batches.count);
  MaterialHooks* hooks = GetMaterialHooks();
  for (uint32_t b = 0; b < mesh.batches.count; ++b) {
    const BatchRecord& batch = ElementAt<BatchRecord>(mesh.batches, b);
    BatchMaterialTraits traits;
    KCORE::ModelPartParams* record = BuildBatch(batch, &traits);
    // Batches that yield no record are skipped, so an index into part->records need not match the
    // batch index.
    if (record == nullptr) continue;
    if (traits.shaderId == kShaderLightVolume) {
      // Light volumes: centre and reciprocal half sizes of the batch's box.
      for (int k = 0; k < 3; ++k) {
        // A batch from -2 to 2 has a half size of 2 and stores 0.5. A flat axis stores 0, which
        // avoids a division by zero.
        const float half = (batch.boundsMax[k] - batch.boundsMin[k]) * 0.5f;
        traits.SetParameter(k, lod.box[k]);
        traits.SetParameter(4 + k, half != 0.0f ? 1.0f / half : 0.0f);
      }
      traits.SetParameter(3, 0.0f);
      traits.SetParameter(7, 0.0f);
      traits.blendMode = kLightVolumeBlend;
      traits.renderBucketOverride = kLightVolumeBucket;
      // The old bucket bits are cleared before the new bucket is put in, and the other draw flags
      // stay as they were.
      record->flags = (record->flags & ~KCORE::kDrawBucketMask) | kLightVolumeBucket;
      // Store must come before Intern, which files the material by its content and may hand it to
      // other users.
      if (record->material && hooks) hooks->Store(record->material, traits);
    }
    // Intern may delete the material passed in and return an equal one, so the record has to take
    // the result.
    if (record->material && hooks) record->material = hooks->Intern(record->material);
    part->records.push_back(record);
  }
  // One counter runs through all batches of the mesh, so clutter in a later batch continues from
  // the earlier ones.
  uint32_t clutterCounter = 0;
  for (uint32_t b = 0; b < mesh.batches.count; ++b) {
    // The record store owns the batch; the set-up drops its CPU geometry.
    auto& batch = const_cast<BatchRecord&>(ElementAt<BatchRecord>(mesh.batches, b));
    if (batch.material.count == 1 && ElementAt<MaterialRecord>(batch.material, 0).clutters.count > 0) {
      BuildClutter(modelIndex, &clutterCounter, batch, lod, models);
    }
    // The clutter above is given the whole batch, so its geometry is dropped only afterwards.
    KCORE::TypeRegistry::ResizeArray(&batch.vertices, 0);
    KCORE::TypeRegistry::ResizeArray(&batch.triangles, 0);
  }
  for (uint32_t b = 0; b < mesh.batches.count; ++b) {
    const BatchRecord& batch = ElementAt<BatchRecord>(mesh.batches, b);
    if (batch.material.count == 1) OpenBitmaps(ElementAt<MaterialRecord>(batch.material, 0));
  }
  return part;
}

// The twelve triangles of each box's faces, wound to face out (the normal of
// p0, p1, p2 is (p1 - p0) x (p2 - p0)), as one kd-tree mesh.
static KC::kpShape* BuildStaticBoxesShape(const ModelRecord& model, const ShapeRecord& shape) {
  // Corners numbered by bits: 1 is +x, 2 is +y, 4 is +z; each face's quad
  // goes round counter-clockwise seen from outside.
  static constexpr int kFaces[6][4] = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4},
                                       {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};
  std::vector<KC::KdBuildTriangle> triangles;
  // Six faces of two triangles make 12 per box.
  triangles.reserve(size_t(shape.boxes.count) * 12);
  for (uint32_t i = 0; i < shape.boxes.count; ++i) {
    const ShapeBoxRecord& box = ElementAt<ShapeBoxRecord>(shape.boxes, i);
    KCORE::Vector3 corners[8];
    for (int c = 0; c < 8; ++c) {
      // Corner 5 is binary 101, which gives +x, -y and +z. The box's own transformation is applied
      // after this, to the finished local corner.
      const KCORE::Vector3 local(box.box[0] + ((c & 1) ? box.box[3] : -box.box[3]),
                                 box.box[1] + ((c & 2) ? box.box[4] : -box.box[4]),
                                 box.box[2] + ((c & 4) ? box.box[5] : -box.box[5]));
      corners[c] = box.transformation.TransformPoint(local);
    }
    for (const auto& face : kFaces) {
      // The quad a, b, c, d is cut into a, b, c and a, c, d, which keeps the winding. The face {1,
      // 3, 7, 5} gives 1, 3, 7 and 1, 7, 5.
      KC::KdBuildTriangle first, second;
      first.p[0] = corners[face[0]];
      first.p[1] = corners[face[1]];
      first.p[2] = corners[face[2]];
      second.p[0] = corners[face[0]];
      second.p[1] = corners[face[2]];
      second.p[2] = corners[face[3]];
      triangles.push_back(first);
      triangles.push_back(second);
    }
  }
  std::vector<uint8_t> blob;
  KCORE::String error;
  auto* tree = new KC::LKDTree();
  // Load runs only if the blob was built. Either failure leaves its text in the same string and
  // ends in the same clean-up.
  if (!KC::BuildKdTreeBlob(triangles, KC::KdBuildOptions{}, &blob, &error) ||
      !tree->Load(blob.data(), blob.data() + blob.size(), &error)) {
    KCORE::DebugOut("Model '%s': collision boxes refused: %s\n", model.name.text ? model.name.text : "",
                    error.c_str());
    delete tree;
    return nullptr;
  }
  return new KC::kpShapeTriangleMesh(tree);
}

// Only the first shape record counts. Mesh data is loaded as a kd-tree, and boxes become a face
// mesh, a single box or a compound. Null means that the model has no collision shape, and the
// set-up goes on without one.
KC::kpShape* BuildRecordShape(const ModelRecord& model) {
  if (model.shape.count == 0) return nullptr;
  const ShapeRecord& shape = ElementAt<ShapeRecord>(model.shape, 0);
  if (shape.type == kShapeRecordMesh) {
    auto* tree = new KC::LKDTree();
    KCORE::String error;
    const uint8_t* bytes = shape.data.data;
    // Missing data is tested first, so Load is not called on null and the message reads "no data".
    if (bytes == nullptr || !tree->Load(bytes, bytes + shape.data.size, &error)) {
      KCORE::DebugOut("Model '%s': collision mesh refused: %s\n", model.name.text ? model.name.text : "",
                      bytes ? error.c_str() : "no data");
      delete tree;
      return nullptr;
    }
    return new KC::kpShapeTriangleMesh(tree);
  }
  if (shape.type != kShapeRecordBoxes || shape.boxes.count == 0) return nullptr;
  // The static world collides, casts rays and gathers triangles through
  // triangle meshes only: a static model's boxes become the mesh of their
  // faces, or the world would pass through them.
  if (std::string(TextOf(model.dynamicType)) == "static") return BuildStaticBoxesShape(model, shape);
  // A single box is returned directly, without a compound around it.
  if (shape.boxes.count == 1) {
    const ShapeBoxRecord& box = ElementAt<ShapeBoxRecord>(shape.boxes, 0);
    return new KC::kpShapeBox(box.box, box.transformation);
  }
  auto* compound = new KC::kpShapeCompound();
  compound->Reserve(static_cast<int>(shape.boxes.count));
  for (uint32_t i = 0; i < shape.boxes.count; ++i) {
    const ShapeBoxRecord& box = ElementAt<ShapeBoxRecord>(shape.boxes, i);
    compound->AddChild(new KC::kpShapeBox(box.box, box.transformation));
  }
  // This comes after the last child has been added.
  compound->Finalize();
  return compound;
}

void DestroyRecordShape(KC::kpShape* shape) { delete shape; }

KC::kpShape* BagModelSetup::BuildCollisionShape(const ModelRecord& model) {
  // The build hook sees only models with at least one shape record.
  if (model.shape.count == 0 || g_setup.shapes.build == nullptr) return nullptr;
  return g_setup.shapes.build(model);
}

// Takes apart what BuildVisualModel made: the batches go through ReleaseBatch, then the parts, the
// sets and the shapes. A missing base or damage set is skipped.
void BagModelSetup::ReleaseVisualModel(VisualModel* model) {
  if (model == nullptr) return;
  for (LodSet* set : {model->base, model->damage}) {
    if (set == nullptr) continue;
    for (int i = 0; i < set->levels.GetCount(); ++i) {
      MeshPart* part = set->GetLevel(i);
      if (part == nullptr) continue;
      for (KCORE::ModelPartParams* record : part->records) ReleaseBatch(record);
      delete part;
    }
    delete set;
  }
  // Shapes go back through the hook, since a custom build function may not have made them with
  // new. Without a destroy hook they are left alone.
  if (g_setup.shapes.destroy) {
    if (model->baseShape) g_setup.shapes.destroy(model->baseShape);
    if (model->damageShape) g_setup.shapes.destroy(model->damageShape);
  }
  delete model;
}

void BagModelSetup::ReleaseSetupRecord(ModelSetupRecord* record) {
  if (record == nullptr) return;
  // One close for each handle that OpenBitmaps stored.
  for (uint32_t handle : record->bitmaps) kkMemory::Close(handle);
  ReleaseVisualModel(record->model);
  delete record;
}

}  // namespace KVISUAL
