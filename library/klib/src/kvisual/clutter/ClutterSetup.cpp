// The clutter set-up of a batch: BagModelSetup's clutter operations.

#include <vector>

#include "kcore/debug/Debug.h"
#include "kcore/record/kkMemory.h"
#include "kgraphics/texture/Image.h"
#include "kvisual/environment/BitmapRecordHooks.h"
#include "kvisual/geometry/BagModelSetup.h"

namespace KVISUAL {
namespace {

// The image format code of 32-bit texels, bytes blue, green, red, alpha.
constexpr int32_t kImageArgb = 18;

// The distribution map: the bitmap of the material's first displacement texture.
bool FindClutterMap(const MaterialRecord& material, ClutterMap* map) {
  // The first displacement texture decides: if its bitmap is missing or unreadable the search
  // ends, and later displacement textures are not tried.
  for (uint32_t i = 0; i < material.textures.count; ++i) {
    const TextureRecord& texture = ElementAt<TextureRecord>(material.textures, i);
    if (texture.type != kTextureDisplacement) continue;
    if (texture.bitmap.slot == 0) return false;
    const auto* bitmap = static_cast<const KCORE::BitmapRecord*>(kkMemory::GetData(texture.bitmap.slot));
    return bitmap != nullptr && ReadClutterMapImage(*bitmap, map) && map->IsPresent();
  }
  return false;
}

// The set-up record of the model the layer scatters, or null.
const ModelRecord* ClutterModelOf(const ClutterRecord& layer) {
  // GetData returns an untyped pointer, so the tag must confirm a scene before the cast.
  if (layer.scene.slot == 0 || kkMemory::GetTag(layer.scene.slot) != RecordTags::kScene) return nullptr;
  const auto* scene = static_cast<const SceneRecord*>(kkMemory::GetData(layer.scene.slot));
  return scene ? FindModelByName(*scene, TextOf(layer.objectName)) : nullptr;
}

}  // namespace

// The map borrows its texels and never owns them: they belong to the bitmap's decoded image or to
// this thread's image, which the next call on the same thread frees.
bool ReadClutterMapImage(const KCORE::BitmapRecord& bitmap, ClutterMap* map) {
  // The set-up reads one map at a time; each loading thread keeps its last.
  thread_local KCORE::Image image;
  image.Free();
  // The record's load hook may have decoded it already (into 32-bit ARGB).
  if (const KCORE::Image* decoded = BitmapRecordImage(bitmap)) {
    // SampleClutterMap steps by width with no row padding, so the pitch must match: a width of 3
    // needs a pitch of 12 bytes.
    if (decoded->pixels == nullptr || decoded->format != kImageArgb || decoded->pitch != decoded->width * 4) return false;
    map->width = decoded->width;
    map->height = decoded->height;
    map->texels = decoded->pixels;
    return true;
  }
  if (bitmap.type != KCORE::kBitmapTga || bitmap.body.count == 0 || bitmap.body.data == nullptr) return false;
  if (!image.LoadTgaFromMemory(bitmap.body.data, bitmap.body.count)) {
    KCORE::DebugOut("Clutter map '%s' is no readable TGA image\n", bitmap.path.text ? bitmap.path.text : "");
    return false;
  }
  image.Convert(kImageArgb);
  if (image.pixels == nullptr || image.pitch != image.width * 4) return false;
  map->width = image.width;
  map->height = image.height;
  map->texels = image.pixels;
  return true;
}

// Turns the clutter layers of one batch's material into appended models, one for a filled leaf of
// a layer's tree. The areas and the map are worked out once and shared by the layers. A layer that
// is refused, keeps no points or lacks its model is skipped, and the rest go on.
void BagModelSetup::BuildClutter(uint32_t modelIndex, uint32_t* counter, const BatchRecord& batch,
                                 const LodMeshRecord&, RecordArray* models) {
  const MaterialRecord& material = ElementAt<MaterialRecord>(batch.material, 0);
  ClutterMap map;
  if (!FindClutterMap(material, &map)) map = ClutterMap{};
  const std::vector<float> sums = TriangleAreaSums(batch);
  // A fixed seed gives the same batch the same points and sizes on each run. The generator runs on
  // from layer to layer, so a change to one layer also shifts the layers after it.
  KCORE::RandomMT random(0);
  std::vector<ClutterPoint> kept;
  std::vector<ClutterNode> nodes;
  for (uint32_t l = 0; l < material.clutters.count; ++l) {
    const ClutterRecord& layer = ElementAt<ClutterRecord>(material.clutters, l);
    kept.clear();
    if (ScatterClutterLayer(batch, sums, layer, map, random, kept) < 0) {
      KCORE::DebugOut("Clutter layer %u of '%s' refused: more than %llu candidates\n", l, TextOf(material.name),
                      static_cast<unsigned long long>(kMaxClutterCandidates));
      continue;
    }
    if (kept.empty()) continue;
    const ModelRecord* clutterModel = ClutterModelOf(layer);
    if (clutterModel == nullptr) {
      KCORE::DebugOut("Clutter model '%s' of '%s' not found\n", TextOf(layer.objectName), TextOf(material.name));
      continue;
    }
    const KCORE::Vector3 modelHalf(clutterModel->box[3], clutterModel->box[4], clutterModel->box[5]);
    BuildClutterTree(kept, ClutterGroupLimit(static_cast<uint32_t>(kept.size()), layer.density), modelHalf, nodes);
    for (const ClutterNode& node : nodes) {
      // An inner node's points are found again in its leaves, so drawing it too would show them
      // twice.
      if (!node.IsLeaf() || node.count == 0) continue;
      const int64_t at = AppendClutterModel(*models, modelIndex, node, counter);
      if (at < 0) continue;
      auto* part = new MeshPart();
      // The box is centred on zero because the appended model's translation holds node.centre and
      // the instances are relative to it.
      part->centre = KCORE::Vector3();
      part->min = -node.halfExtent;
      part->max = node.halfExtent;
      part->radius = node.halfExtent.Length();
      // kept is now in tree order, so the node's points lie together from node.first on.
      BuildClutterBatch(static_cast<uint32_t>(node.count), &kept[node.first], layer, *part, random, node.centre);
      auto* set = new LodSet();
      set->centre = part->centre;
      set->min = part->min;
      set->max = part->max;
      set->radius = part->radius;
      set->levels.Append(part, 0.0f);
      // The second level copies the bounds but not the draw records, which stay with the first
      // part, so from blendingDistanceMax on there is nothing to draw.
      auto* empty = new MeshPart(*part);
      empty->records.clear();
      set->levels.Append(empty, layer.blendingDistanceMax);
      set->maxDrawDistance = layer.blendingDistanceMax;

      // Both models are looked up by index here, since the append may have moved the array.
      const ModelRecord& source = ElementAt<ModelRecord>(*models, modelIndex);
      auto* visual = new VisualModel();
      visual->base = set;
      visual->meshSetCount = 1;
      visual->name = TextOf(source.dynamicType);
      visual->ComputeRadius();
      auto* record = new ModelSetupRecord();
      ModelRecord& appended = ElementAt<ModelRecord>(*models, static_cast<uint32_t>(at));
      record->transformation = &appended.transformation;
      record->model = visual;
      record->flags = source.flags;
      appended.setup = record;
    }
  }
}

// Adds the points to part as instances of the clutter model's first draw record at level 0, with
// the first batch's material. Returns count, or 0 with part left as it was when that model is not
// set up, has nothing to draw or the upload fails. The clutter model's own set-up must therefore
// run first.
uint32_t BagModelSetup::BuildClutterBatch(uint32_t count, const ClutterPoint* points, const ClutterRecord& layer,
                                          MeshPart& part, KCORE::RandomMT& random, const KCORE::Vector3& origin) {
  const ModelRecord* clutterModel = ClutterModelOf(layer);
  const ModelSetupRecord* setup = clutterModel ? GetSetup(*clutterModel) : nullptr;
  if (setup == nullptr || setup->model == nullptr || setup->model->base == nullptr ||
      setup->model->base->levels.GetCount() == 0 || clutterModel->baseMesh.count == 0) {
    return 0;
  }
  MeshPart* level0 = setup->model->base->GetLevel(0);
  const LodMeshRecord& lod = ElementAt<LodMeshRecord>(clutterModel->baseMesh, 0);
  if (level0 == nullptr || level0->records.empty() || lod.meshes.count == 0) return 0;
  const MeshRecord& mesh = ElementAt<MeshRecord>(lod.meshes, 0);
  if (mesh.batches.count == 0 || ElementAt<BatchRecord>(mesh.batches, 0).material.count != 1) return 0;
  const MaterialRecord& material = ElementAt<MaterialRecord>(ElementAt<BatchRecord>(mesh.batches, 0).material, 0);

  std::vector<ClutterInstance> instances(count);
  // Sizes come from the caller's seeded generator, headings from the thread's own, so headings
  // don't disturb the sequence that places the points.
  MakeClutterInstances(points, count, layer.orientation, origin, random, KCORE::GetThreadRandomMT(),
                       instances.data());
  KCORE::ModelPartParams* record =
      BuildClutterDrawRecord(*level0->records[0], material, layer, instances.data(), count);
  if (record == nullptr) return 0;
  part.records.push_back(record);
  return count;
}

}  // namespace KVISUAL
