/*
 * Tests model and scene records for counts, indices and numbers outside their limits and gives the
 * first failure as text. Each of the two entry points builds a Checker; for a model its methods
 * descend through levels of detail and batches to materials and clutter layers, and stop at the
 * first refusal. Within a model an array's count is tested before its elements are walked. The
 * records themselves are only read.
 */
#include "kvisual/scene/RecordChecks.h"

#include <cmath>
#include <cstring>

#include "kcore/record/kkMemory.h"

namespace KVISUAL {
namespace {

constexpr uint32_t kMaxSceneEntries = 65536;  // models, lights, subscenes
constexpr uint32_t kMaxModelDummies = 65536;
constexpr uint32_t kMaxMeshBatches = 65536;
constexpr uint32_t kMaxShapeBoxes = 8;
// Also limits the number of bones in a skin.
constexpr uint32_t kMaxKeyframes = 65536;

// Carries the output string, which may be null, and the path to the element being checked, which
// goes in front of the message.
struct Checker {
  std::string* why;
  std::string where;

  // Always returns false, so a check can refuse and leave in one statement. Without an output
  // string only the text is lost.
  bool Refuse(const std::string& text) {
    if (why) *why = where + text;
    return false;
  }

  // The maximum itself passes: 8 shape boxes are accepted, while 9 give "shape boxes: 9 where at
  // most 8 are allowed".
  bool AtMost(const RecordArray& array, uint32_t maximum, const char* what) {
    if (array.count <= maximum) return true;
    return Refuse(std::string(what) + ": " + std::to_string(array.count) + " where at most " +
                  std::to_string(maximum) + " are allowed");
  }

  // Has to come before range tests, since a NaN compares false and would pass a test such as
  // density < 0.
  bool Finite(const float* values, int count, const char* what) {
    for (int i = 0; i < count; ++i) {
      if (!std::isfinite(values[i])) return Refuse(std::string(what) + " is not a finite number");
    }
    return true;
  }

  bool CheckClutter(const ClutterRecord& clutter, uint32_t index) {
    const std::string at = "clutter layer " + std::to_string(index);
    // Reads three floats in a row starting at density, so the two fade distances must stay
    // directly behind it in ClutterRecord.
    if (!Finite(&clutter.density, 3, (at + " density or fade distances").c_str())) return false;
    if (clutter.density < 0.0f) return Refuse(at + " has a negative density");
    if (clutter.orientation < 0 || clutter.orientation > 1) return Refuse(at + " has an unknown orientation");
    if (clutter.channel < 0 || clutter.channel > 3) return Refuse(at + " has an unknown channel");
    if (clutter.objectName.text == nullptr || clutter.objectName.length == 0) {
      return Refuse(at + " names no clutter model");
    }
    // An opened scene must hold the named model; an unopened one (references
    // not resolved) is checked when the set-up opens it.
    if (clutter.scene.slot != 0) {
      const auto* scene = static_cast<const SceneRecord*>(kkMemory::GetData(clutter.scene.slot));
      // The tag is tested before anything is read through the pointer, as the cast above does not
      // prove that the slot holds a scene.
      if (scene == nullptr || kkMemory::GetTag(clutter.scene.slot) != RecordTags::kScene) {
        return Refuse(at + " refers to a record that is not a scene");
      }
      bool found = false;
      for (uint32_t i = 0; i < scene->models.count && !found; ++i) {
        found = std::strcmp(TextOf(ElementAt<ModelRecord>(scene->models, i).name), clutter.objectName.text) == 0;
      }
      if (!found) return Refuse(at + ": scene '" + std::string(clutter.scene.name ? clutter.scene.name : "") + "' has no model '" +
                                clutter.objectName.text + "'");
    }
    return true;
  }

  bool CheckMaterial(const MaterialRecord& material) {
    if (!AtMost(material.textures, kMaxMaterialTextures, "textures")) return false;
    if (!AtMost(material.clutters, kMaxMaterialClutters, "clutter layers")) return false;
    for (uint32_t i = 0; i < material.textures.count; ++i) {
      const int32_t type = ElementAt<TextureRecord>(material.textures, i).type;
      if (type < kTextureAmbient || type > kTextureDisplacement) {
        return Refuse("texture " + std::to_string(i) + " has the unknown slot " + std::to_string(type));
      }
    }
    for (uint32_t i = 0; i < material.clutters.count; ++i) {
      if (!CheckClutter(ElementAt<ClutterRecord>(material.clutters, i), i)) return false;
    }
    return true;
  }

  bool CheckBatch(const BatchRecord& batch) {
    // Exactly one, because element 0 is read below without a further test.
    if (batch.material.count != 1) {
      return Refuse("has " + std::to_string(batch.material.count) + " materials where one is needed");
    }
    if (!AtMost(batch.vertices, kMaxBatchVertices, "vertices")) return false;
    if (!AtMost(batch.triangles, kMaxBatchTriangles, "triangles")) return false;
    if (!Finite(batch.bias, 4, "the position bias")) return false;
    const uint32_t vertices = batch.vertices.count;
    const auto* triangles = Elements<TriangleRecord>(batch.triangles);
    for (uint32_t t = 0; t < batch.triangles.count; ++t) {
      const TriangleRecord& tri = triangles[t];
      // With 4 vertices the corners may be 0 to 3. A batch without vertices can therefore have no
      // triangles.
      if (tri.a >= vertices || tri.b >= vertices || tri.c >= vertices) {
        return Refuse("triangle " + std::to_string(t) + " points past its " + std::to_string(vertices) +
                      " vertices");
      }
    }
    // The result is kept until the path is restored, so the prefix is right for the next check on
    // either outcome; a refusal has already copied its text.
    const std::string outer = where;
    where += "material: ";
    const bool ok = CheckMaterial(ElementAt<MaterialRecord>(batch.material, 0));
    where = outer;
    return ok;
  }

  bool CheckLodMesh(const LodMeshRecord& lod, const char* which) {
    if (!AtMost(lod.meshes, kMaxLevelsOfDetail, (std::string(which) + " levels of detail").c_str())) return false;
    // The path is rebuilt from this copy for each mesh and batch, so prefixes do not pile up: it
    // reads "base mesh 0, batch 2: " after the model's name. A refusal returns without restoring
    // it, which does no harm because the callers stop there too.
    const std::string outer = where;
    for (uint32_t m = 0; m < lod.meshes.count; ++m) {
      const MeshRecord& mesh = ElementAt<MeshRecord>(lod.meshes, m);
      where = outer + which + " mesh " + std::to_string(m) + ": ";
      if (!AtMost(mesh.batches, kMaxMeshBatches, "batches")) return false;
      for (uint32_t b = 0; b < mesh.batches.count; ++b) {
        where = outer + which + " mesh " + std::to_string(m) + ", batch " + std::to_string(b) + ": ";
        if (!CheckBatch(ElementAt<BatchRecord>(mesh.batches, b))) return false;
      }
    }
    where = outer;
    return true;
  }
};

}  // namespace

// Leaves the output string untouched when the model passes. The parts limited to one are optional:
// an empty array is accepted, and the later blocks look at element 0 only when the count is 1.
bool CheckModelRecord(const ModelRecord& model, std::string* why) {
  Checker check{why, "model '" + std::string(TextOf(model.name)) + "': "};
  if (!check.AtMost(model.baseMesh, 1, "base meshes") || !check.AtMost(model.damageMesh, 1, "damage meshes") ||
      !check.AtMost(model.shape, 1, "shapes") || !check.AtMost(model.animation, 1, "animations") ||
      !check.AtMost(model.skin, 1, "skins") || !check.AtMost(model.dummies, kMaxModelDummies, "dummies")) {
    return false;
  }
  if (!check.Finite(model.transformation.m, 16, "the transformation") || !check.Finite(model.box, 6, "the box")) {
    return false;
  }
  if (model.heading < kHeadingBoth || model.heading > kHeadingBackward) return check.Refuse("unknown heading");
  if (model.baseMesh.count == 1 && !check.CheckLodMesh(ElementAt<LodMeshRecord>(model.baseMesh, 0), "base")) {
    return false;
  }
  if (model.damageMesh.count == 1 &&
      !check.CheckLodMesh(ElementAt<LodMeshRecord>(model.damageMesh, 0), "damage")) {
    return false;
  }
  if (model.shape.count == 1) {
    const ShapeRecord& shape = ElementAt<ShapeRecord>(model.shape, 0);
    if (shape.type != kShapeRecordMesh && shape.type != kShapeRecordBoxes) {
      return check.Refuse("the shape has an unknown type");
    }
    if (!check.AtMost(shape.boxes, kMaxShapeBoxes, "shape boxes")) return false;
  }
  if (model.animation.count == 1 &&
      !check.AtMost(ElementAt<AnimationRecord>(model.animation, 0).keyframes, kMaxKeyframes, "keyframes")) {
    return false;
  }
  if (model.skin.count == 1) {
    const RecordArray& bones = ElementAt<SkinRecord>(model.skin, 0).bones;
    if (!check.AtMost(bones, kMaxKeyframes, "bones")) return false;
    for (uint32_t i = 0; i < bones.count; ++i) {
      if (!check.AtMost(ElementAt<BoneRecord>(bones, i).keyframes, kMaxKeyframes, "bone keyframes")) return false;
    }
  }
  return true;
}

// Looks only at the scene's own four counts. The models in it are not descended into; each needs
// its own CheckModelRecord.
bool CheckSceneRecord(const SceneRecord& scene, std::string* why) {
  Checker check{why, "scene: "};
  return check.AtMost(scene.models, kMaxSceneEntries, "models") &&
         check.AtMost(scene.lights, kMaxSceneEntries, "lights") &&
         check.AtMost(scene.subscenes, kMaxSceneEntries, "subscenes") &&
         check.AtMost(scene.antiportals, kMaxSceneAntiportals, "antiportals");
}

}  // namespace KVISUAL
