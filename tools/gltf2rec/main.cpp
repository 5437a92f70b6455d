// gltf2rec <input.gltf> <data root> <record path>: converts a glTF 2.0 file
// into a scene record (`scne`), or a vehicle record (`vhcl`) when the record
// path ends in ".vhcl", and the bitmap records (`bmap`) its materials name.
// The record is written to <data root>/<record path>; bitmaps go beside it,
// each named after its image. Record paths inside the records are data-tree
// paths, so the records load wherever the data tree is mounted.
//
// What becomes what:
// - every node with a mesh becomes a model (`modl`) placed by the node's world
//   matrix, its mesh the finest level of detail; node extras: "dynamic"
//   (object type, default "static"), "flags" (default 8), "heading"
//   (0 both, 1 forward, 2 backward), "lods" (indices of up to two coarser
//   meshes), "collision" ("box": one box of the mesh's bounds; "mesh": a
//   kd-tree collision mesh of its triangles) or "boxes" (up to eight
//   [centre x, y, z, half x, y, z] in model space);
// - each triangle primitive becomes a batch (`btch`): positions quantised to
//   16 bits around the primitive's centre, normals packed 11/11/10, texture
//   coordinates times 2048; TEXCOORD_1 feeds the second set (TEXCOORD_0 when
//   absent);
// - materials become `mtrl` records: extras "shader" (default 15),
//   "priority", "specular", "tiling" [u, v], "textures" ([{"slot", "image"}]
//   for further texture slots) and "clutter" (layers: "density", "fadeStart",
//   "fadeEnd", "orientation" "none"/"normal", "channel"
//   "alpha"/"red"/"green"/"blue", "scene", "object"); the base colour texture
//   fills the diffuse slot and the normal texture the bump slot;
// - images become `bmap` records: ".tga" files as type tga, ".dds" as dxt;
// - KHR_lights_punctual lights become `ltpd` records (spot cones along the
//   node's local -Y axis as the renderer expects; extras "group");
// - nodes with the extra "antiportal" ("quad" or "box") become `aprl`
//   records from the first four or eight vertices of their mesh;
// - nodes with the extra "subscene" (a scene record path) become `ssce`
//   (extra "start": true sets its "start" flag: the course's start piece);
// - nodes with the extra "airoute" become AI routes (`airt`) with their
//   sectors (`aisc`): {"points": [[left x, y, z, right x, y, z, left safe,
//   right safe, left raceline, right raceline], ...], "start": i, "end": j,
//   "name": custom property}, points in the node's frame; start equal to
//   end marks the scene's one main route, the others leave and rejoin it at
//   those main-route points;
// - nodes with the extra "startpoint" (true) become start points (`trsp`)
//   with the node's world matrix;
// - a model node's extra "dummies" ([{"name", "at": [x, y, z]}]) gives the
//   model named dummies in model space;
// - a model node's extra "keyframes" ([[time, x, y, z, qx, qy, qz, qw], ...])
//   gives the model its key-frame animation;
// - nodes with the extra "checkpoint" ({"left": [x, y, z], "right": [x, y,
//   z]} in the node's frame) become checkpoints (`trcp`) at the node;
// - nodes with the extra "trigger" (the half extents [x, y, z] of a box
//   about the node) become trigger volumes (`tvlm`) of six planes.
//
// A vehicle file has no lights, antiportals, subscenes or triggers; in it
// - nodes with the extra "sphere" (a radius) become collision spheres at the
//   node's position;
// - nodes with the extra "box" ("top", "bottom" or "proxy") and "half"
//   [x, y, z] become the top box, the bottom box or a proxy box about the
//   node's position; the top and the bottom box are required, once each;
// - a node with the extra "deform" carries the deformation arrays: "nodes"
//   and "positions" ([x, y, z, w] each), "distance" ([a, b] node indices),
//   "altitude" ([a, b, c, d]) and "radius"; indices must name nodes; each
//   model vertex then carries, as its position's fourth component, the
//   altitude constraint whose rest tetrahedron holds it (else the nearest):
//   the body's deformation matrix that moves it, numbered as the running
//   body numbers them (the constraints whose four nodes the proxy boxes
//   named "_fixed" pin come last, in reverse); a node within 0.1 mm of a
//   face of such a box, where that decides a constraint's place, is refused;
// - every other node without a mesh becomes a dummy (`dmmy`) with its
//   world matrix.
//
// Each file is replaced as a whole, so a failed run leaves the previous
// records. A record path that is absolute or holds a ".." part (on the
// command line or made from an image name) is refused: every record stays
// below the data root. The path of each file written is printed.

#include <tiny_gltf.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "kcollide/deform/DeformGroups.h"
#include "kcollide/deform/DeformKernels.h"
#include "kcollide/mesh/KDTreeBuilder.h"
#include "kcollide/shape/ShapeBox.h"
#include "kcollide/softbody/SoftBodySolve.h"
#include "kcore/file/File.h"
#include "kcore/math/Matrix4.h"
#include "kcore/math/Quaternion.h"
#include "kcore/record/TaggedTypeRegistry.h"
#include "kcore/record/TypeRegistry.h"
#include "kcore/record/VehicleRecord.h"
#include "kvisual/geometry/NormalPacking.h"
#include "kvisual/loader/LevelRecords.h"
#include "kvisual/scene/ModelRecordBuilder.h"

namespace {

using namespace KVISUAL;
using KCORE::Matrix4;
using KCORE::TypeRegistry::ResizeArray;
using KCORE::TypeRegistry::SetString;
namespace fs = std::filesystem;

struct Failure {
  std::string text;
};

[[noreturn]] void Fail(const std::string& text) { throw Failure{text}; }

// --- glTF access ------------------------------------------------------------

const tinygltf::Value* Extra(const tinygltf::Value& extras, const char* key) {
  if (!extras.IsObject() || !extras.Has(key)) return nullptr;
  return &extras.Get(key);
}

double Number(const tinygltf::Value& extras, const char* key, double fallback) {
  const tinygltf::Value* v = Extra(extras, key);
  return v && v->IsNumber() ? v->GetNumberAsDouble() : fallback;
}

std::string Text(const tinygltf::Value& extras, const char* key, const std::string& fallback) {
  const tinygltf::Value* v = Extra(extras, key);
  return v && v->IsString() ? v->Get<std::string>() : fallback;
}

// True when `count` elements of `size` bytes, `stride` apart from `start`, lie
// inside both the view and its buffer. Divides rather than multiplies, so a
// huge count from the file cannot wrap the sum and pass.
bool WithinView(const tinygltf::BufferView& view, const tinygltf::Buffer& buffer, size_t start, size_t stride,
                size_t size, size_t count) {
  if (count == 0) return true;
  size_t end = buffer.data.size();
  if (view.byteOffset <= end && view.byteLength <= end - view.byteOffset) end = view.byteOffset + view.byteLength;
  if (start < view.byteOffset || start > end || size > end - start) return false;
  return count - 1 <= (end - start - size) / stride;
}

// Reads the float components of an accessor, refusing what would read past its buffer.
std::vector<float> ReadFloats(const tinygltf::Model& model, int index, int components) {
  if (index < 0 || index >= static_cast<int>(model.accessors.size())) Fail("accessor index out of range");
  const tinygltf::Accessor& accessor = model.accessors[index];
  if (accessor.componentType != TINYGLTF_COMPONENT_TYPE_FLOAT) Fail("accessor " + std::to_string(index) + " is not float");
  if (tinygltf::GetNumComponentsInType(accessor.type) != components) Fail("accessor has the wrong shape");
  const tinygltf::BufferView& view = model.bufferViews.at(accessor.bufferView);
  const tinygltf::Buffer& buffer = model.buffers.at(view.buffer);
  const size_t stride = view.byteStride ? view.byteStride : components * sizeof(float);
  const size_t start = view.byteOffset + accessor.byteOffset;
  if (!WithinView(view, buffer, start, stride, components * sizeof(float), accessor.count)) {
    Fail("accessor " + std::to_string(index) + " reads past its buffer");
  }
  std::vector<float> out(accessor.count * components);
  for (size_t i = 0; i < accessor.count; ++i) {
    std::memcpy(&out[i * components], buffer.data.data() + start + i * stride, components * sizeof(float));
  }
  return out;
}

std::vector<uint32_t> ReadIndices(const tinygltf::Model& model, int index) {
  const tinygltf::Accessor& accessor = model.accessors.at(index);
  const tinygltf::BufferView& view = model.bufferViews.at(accessor.bufferView);
  const tinygltf::Buffer& buffer = model.buffers.at(view.buffer);
  const size_t size = tinygltf::GetComponentSizeInBytes(accessor.componentType);
  if (size != 1 && size != 2 && size != 4) Fail("index accessor of an unknown type");
  const size_t stride = view.byteStride ? view.byteStride : size;
  const size_t start = view.byteOffset + accessor.byteOffset;
  if (!WithinView(view, buffer, start, stride, size, accessor.count)) Fail("index accessor reads past its buffer");
  std::vector<uint32_t> out(accessor.count);
  for (size_t i = 0; i < accessor.count; ++i) {
    const uint8_t* p = buffer.data.data() + start + i * stride;
    if (size == 1) out[i] = *p;
    if (size == 2) { uint16_t v; std::memcpy(&v, p, 2); out[i] = v; }
    if (size == 4) std::memcpy(&out[i], p, 4);
  }
  return out;
}

// A node's local matrix in the engine's row-vector form: the glTF column-major
// array read row by row is the transposed (row-vector) matrix.
Matrix4 LocalMatrix(const tinygltf::Node& node) {
  Matrix4 m;
  if (node.matrix.size() == 16) {
    for (int i = 0; i < 16; ++i) m.m[i] = static_cast<float>(node.matrix[i]);
    return m;
  }
  Matrix4 scale;
  if (node.scale.size() == 3) {
    scale = Matrix4::Scaling({float(node.scale[0]), float(node.scale[1]), float(node.scale[2])});
  }
  Matrix4 rotation;
  if (node.rotation.size() == 4) {
    rotation = Matrix4::FromQuaternion(KCORE::Quaternion(float(node.rotation[0]), float(node.rotation[1]),
                                                         float(node.rotation[2]), float(node.rotation[3])));
  }
  Matrix4 translation;
  if (node.translation.size() == 3) {
    translation = Matrix4::Translation(
        {float(node.translation[0]), float(node.translation[1]), float(node.translation[2])});
  }
  return scale * rotation * translation;
}

int16_t Quantise(double value) {
  return static_cast<int16_t>(std::clamp(std::lround(value), -32768L, 32767L));
}

// --- the converter -----------------------------------------------------------

class Converter {
 public:
  Converter(const tinygltf::Model& model, fs::path dataRoot, std::string scenePath)
      : model_(model), dataRoot_(std::move(dataRoot)), scenePath_(std::move(scenePath)) {
    vehicle_ = fs::path(scenePath_).extension() == ".vhcl";
    sceneType_ = KCORE::TypeRegistry::FindLatest(vehicle_ ? RecordTags::kVehicle : RecordTags::kScene);
    scene_ = KCORE::TypeRegistry::CreateRecordData(*sceneType_->type);
  }
  ~Converter() { KCORE::TypeRegistry::ReleaseRecordData(scene_, *sceneType_->type); }

  void Run() {
    const int sceneIndex = model_.defaultScene >= 0 ? model_.defaultScene : 0;
    if (model_.scenes.empty()) Fail("the file has no scene");
    for (int node : model_.scenes.at(sceneIndex).nodes) AddNode(node, Matrix4(), 0);
    if (vehicle_) AssignDeformMatrices();
    if (vehicle_) CheckVehicle();
    if (!vehicle_) CheckCourse();
    WriteRecord(*sceneType_, scene_, scenePath_);
  }

 private:
  SceneRecord& Scene() { return *static_cast<SceneRecord*>(scene_); }
  KCORE::VehicleRecord& Vehicle() { return *static_cast<KCORE::VehicleRecord*>(scene_); }
  // Both roots start with their models array.
  RecordArray& Models() { return vehicle_ ? Vehicle().models : Scene().models; }

  void AddNode(int index, const Matrix4& parent, int depth) {
    if (index < 0 || index >= static_cast<int>(model_.nodes.size()) || depth > 64) Fail("bad node hierarchy");
    const tinygltf::Node& node = model_.nodes[index];
    const Matrix4 world = LocalMatrix(node) * parent;
    const std::string antiportal = Text(node.extras, "antiportal", "");
    const std::string subscene = Text(node.extras, "subscene", "");
    if (vehicle_) {
      AddVehicleNode(node, world);
    } else if (const tinygltf::Value* route = Extra(node.extras, "airoute")) {
      AddRoute(node, world, *route);
    } else if (Extra(node.extras, "startpoint")) {
      AddStartPoint(node, world);
    } else if (const tinygltf::Value* gate = Extra(node.extras, "checkpoint")) {
      AddCheckpoint(node, world, *gate);
    } else if (const tinygltf::Value* trigger = Extra(node.extras, "trigger")) {
      AddTrigger(node, world, *trigger);
    } else if (!antiportal.empty()) {
      AddAntiportal(node, world, antiportal);
    } else if (!subscene.empty()) {
      AddSubscene(node, world, subscene);
    } else if (node.mesh >= 0) {
      AddModel(node, world);
    }
    auto light = node.extensions.find("KHR_lights_punctual");
    if (light != node.extensions.end() && light->second.Has("light")) {
      if (vehicle_) Fail("node '" + node.name + "': a vehicle record holds no lights");
      AddLight(node, world, light->second.Get("light").GetNumberAsInt());
    }
    for (int child : node.children) AddNode(child, world, depth + 1);
  }

  // The extra "dummies" ([{"name": text, "at": [x, y, z]}, ...]) gives a
  // scene model named points in model space (joints and effects attach there).
  void AddModelDummies(ModelRecord& model, const tinygltf::Node& node) {
    const tinygltf::Value* dummies = Extra(node.extras, "dummies");
    if (!dummies) return;
    if (!dummies->IsArray()) Fail("node '" + node.name + "': \"dummies\" must be an array");
    for (size_t i = 0; i < dummies->ArrayLen(); ++i) {
      const tinygltf::Value& d = dummies->Get(static_cast<int>(i));
      const std::string name = Text(d, "name", "");
      const tinygltf::Value* at = Extra(d, "at");
      if (name.empty() || !at || !at->IsArray() || at->ArrayLen() != 3) {
        Fail("node '" + node.name + "': each dummy needs a \"name\" and \"at\" [x, y, z]");
      }
      uint32_t index = 0;
      if (!AppendElement(&model.dummies, &index)) Fail("out of memory");
      auto& dummy = ElementAt<DummyRecord>(model.dummies, index);
      dummy.transformation = Matrix4::Translation({static_cast<float>(at->Get(0).GetNumberAsDouble()),
                                                   static_cast<float>(at->Get(1).GetNumberAsDouble()),
                                                   static_cast<float>(at->Get(2).GetNumberAsDouble())});
      SetString(&dummy.name, name.c_str());
    }
  }

  // The extra "keyframes" ([[time, x, y, z, qx, qy, qz, qw], ...], times
  // increasing, positions in the model's space) gives the model its key-frame
  // animation (a traffic lane, a moving platform).
  void AddModelKeyframes(ModelRecord& model, const tinygltf::Node& node) {
    const tinygltf::Value* keys = Extra(node.extras, "keyframes");
    if (!keys) return;
    if (!keys->IsArray() || keys->ArrayLen() == 0) Fail("node '" + node.name + "': \"keyframes\" must be a list");
    uint32_t anim = 0;
    if (!AppendElement(&model.animation, &anim)) Fail("out of memory");
    RecordArray& frames = ElementAt<AnimationRecord>(model.animation, anim).keyframes;
    float last = -INFINITY;
    for (size_t i = 0; i < keys->ArrayLen(); ++i) {
      const tinygltf::Value& k = keys->Get(static_cast<int>(i));
      if (!k.IsArray() || k.ArrayLen() != 8) Fail("node '" + node.name + "': a key is [time, x, y, z, qx, qy, qz, qw]");
      float v[8];
      for (int j = 0; j < 8; ++j) {
        const tinygltf::Value& n = k.Get(j);
        if (!n.IsNumber()) Fail("node '" + node.name + "': key values must be numbers");
        v[j] = static_cast<float>(n.GetNumberAsDouble());
        if (!std::isfinite(v[j])) Fail("node '" + node.name + "': key values must be finite");
      }
      if (v[0] < last) Fail("node '" + node.name + "': key times must not decrease");
      last = v[0];
      uint32_t at = 0;
      if (!AppendElement(&frames, &at)) Fail("out of memory");
      auto& frame = ElementAt<KeyframeRecord>(frames, at);
      frame.time = v[0];
      std::copy(v + 1, v + 4, frame.translation);
      std::copy(v + 4, v + 8, frame.rotation);
    }
  }

  // Model-space bounds of a mesh: centre and half extent.
  std::array<float, 6> MeshBox(int meshIndex) {
    float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (const tinygltf::Primitive& p : model_.meshes.at(meshIndex).primitives) {
      auto found = p.attributes.find("POSITION");
      if (found == p.attributes.end()) continue;
      const std::vector<float> positions = ReadFloats(model_, found->second, 3);
      for (size_t i = 0; i < positions.size(); ++i) {
        lo[i % 3] = std::min(lo[i % 3], positions[i]);
        hi[i % 3] = std::max(hi[i % 3], positions[i]);
      }
    }
    std::array<float, 6> box{};
    if (lo[0] > hi[0]) return box;
    for (int k = 0; k < 3; ++k) {
      box[k] = (lo[k] + hi[k]) * 0.5f;
      box[3 + k] = (hi[k] - lo[k]) * 0.5f;
    }
    return box;
  }

  void AddModel(const tinygltf::Node& node, const Matrix4& world) {
    uint32_t at = 0;
    if (!AppendElement(&Models(), &at)) Fail("too many models");
    auto& model = ElementAt<ModelRecord>(Models(), at);
    SetString(&model.name, node.name.c_str());
    SetString(&model.dynamicType, Text(node.extras, "dynamic", "static").c_str());
    model.transformation = world;
    const std::array<float, 6> box = MeshBox(node.mesh);
    std::copy(box.begin(), box.end(), model.box);
    model.flags = static_cast<uint32_t>(Number(node.extras, "flags", kModelRendered));
    model.heading = static_cast<int32_t>(Number(node.extras, "heading", kHeadingBoth));

    AddShape(model, node, box);
    AddModelDummies(model, node);
    AddModelKeyframes(model, node);

    std::vector<int> meshes = {node.mesh};
    if (const tinygltf::Value* lods = Extra(node.extras, "lods"); lods && lods->IsArray()) {
      for (size_t i = 0; i < lods->ArrayLen(); ++i) meshes.push_back(lods->Get(static_cast<int>(i)).GetNumberAsInt());
    }
    if (meshes.size() > kMaxLevelsOfDetail) Fail("node '" + node.name + "' has more than three levels of detail");
    if (!ResizeArray(&model.baseMesh, 1)) Fail("out of memory");
    auto& lod = ElementAt<LodMeshRecord>(model.baseMesh, 0);
    std::copy(box.begin(), box.end(), lod.box);
    if (!ResizeArray(&lod.meshes, static_cast<uint32_t>(meshes.size()))) Fail("out of memory");
    for (size_t i = 0; i < meshes.size(); ++i) {
      if (meshes[i] < 0 || meshes[i] >= static_cast<int>(model_.meshes.size())) Fail("mesh index out of range");
      FillMesh(ElementAt<MeshRecord>(lod.meshes, static_cast<uint32_t>(i)), model_.meshes[meshes[i]]);
    }
  }

  void AddShape(ModelRecord& model, const tinygltf::Node& node, const std::array<float, 6>& bounds) {
    const std::string collision = Text(node.extras, "collision", "");
    std::vector<std::array<float, 6>> boxes;
    if (collision == "box") boxes.push_back(bounds);
    if (const tinygltf::Value* list = Extra(node.extras, "boxes"); list && list->IsArray()) {
      for (size_t i = 0; i < list->ArrayLen(); ++i) {
        const tinygltf::Value& entry = list->Get(static_cast<int>(i));
        if (!entry.IsArray() || entry.ArrayLen() != 6) Fail("node '" + node.name + "': a box is six numbers");
        std::array<float, 6> b{};
        for (int k = 0; k < 6; ++k) b[k] = static_cast<float>(entry.Get(k).GetNumberAsDouble());
        boxes.push_back(b);
      }
    }
    if (boxes.size() > 8) Fail("node '" + node.name + "': at most eight collision boxes");
    if (boxes.empty() && collision != "mesh") return;
    if (!ResizeArray(&model.shape, 1)) Fail("out of memory");
    ShapeRecord& shape = ElementAt<ShapeRecord>(model.shape, 0);
    if (collision == "mesh") {
      shape.type = kShapeRecordMesh;
      std::vector<KC::KdBuildTriangle> triangles;
      for (const tinygltf::Primitive& p : model_.meshes.at(node.mesh).primitives) {
        auto found = p.attributes.find("POSITION");
        if (found == p.attributes.end()) continue;
        const std::vector<float> positions = ReadFloats(model_, found->second, 3);
        std::vector<uint32_t> indices;
        if (p.indices >= 0) {
          indices = ReadIndices(model_, p.indices);
        } else {
          for (uint32_t i = 0; i < positions.size() / 3; ++i) indices.push_back(i);
        }
        for (size_t t = 0; t + 2 < indices.size(); t += 3) {
          KC::KdBuildTriangle triangle;
          for (int k = 0; k < 3; ++k) {
            const size_t v = indices[t + k];
            if (v * 3 + 2 >= positions.size()) Fail("node '" + node.name + "': an index points past the vertices");
            triangle.p[k] = KCORE::Vector3(positions[v * 3], positions[v * 3 + 1], positions[v * 3 + 2]);
          }
          triangles.push_back(triangle);
        }
      }
      std::vector<uint8_t> blob;
      KCORE::String error;
      if (!KC::BuildKdTreeBlob(triangles, KC::KdBuildOptions{}, &blob, &error)) {
        Fail("node '" + node.name + "': collision mesh: " + error.c_str());
      }
      KCORE::TypeRegistry::SetBlob(&shape.data, blob.data(), static_cast<uint32_t>(blob.size()));
      return;
    }
    shape.type = kShapeRecordBoxes;
    if (!ResizeArray(&shape.boxes, static_cast<uint32_t>(boxes.size()))) Fail("out of memory");
    for (size_t i = 0; i < boxes.size(); ++i) {
      ShapeBoxRecord& record = ElementAt<ShapeBoxRecord>(shape.boxes, static_cast<uint32_t>(i));
      record.transformation = Matrix4();
      std::copy(boxes[i].begin(), boxes[i].end(), record.box);
    }
  }

  void FillMesh(MeshRecord& mesh, const tinygltf::Mesh& source) {
    SetString(&mesh.name, source.name.c_str());
    if (!ResizeArray(&mesh.batches, static_cast<uint32_t>(source.primitives.size()))) Fail("out of memory");
    for (size_t i = 0; i < source.primitives.size(); ++i) {
      FillBatch(ElementAt<BatchRecord>(mesh.batches, static_cast<uint32_t>(i)), source.primitives[i], source.name);
    }
  }

  void FillBatch(BatchRecord& batch, const tinygltf::Primitive& p, const std::string& meshName) {
    if (p.mode != TINYGLTF_MODE_TRIANGLES && p.mode != -1) Fail("mesh '" + meshName + "': only triangles convert");
    auto attribute = [&](const char* name) {
      auto found = p.attributes.find(name);
      return found == p.attributes.end() ? -1 : found->second;
    };
    if (attribute("POSITION") < 0) Fail("mesh '" + meshName + "' has no positions");
    const std::vector<float> positions = ReadFloats(model_, attribute("POSITION"), 3);
    const size_t count = positions.size() / 3;
    if (count == 0 || count > kMaxBatchVertices) Fail("mesh '" + meshName + "': 1 to 65536 vertices per primitive");
    std::vector<float> normals, uv0, uv1, tangents;
    if (attribute("NORMAL") >= 0) normals = ReadFloats(model_, attribute("NORMAL"), 3);
    if (attribute("TEXCOORD_0") >= 0) uv0 = ReadFloats(model_, attribute("TEXCOORD_0"), 2);
    if (attribute("TEXCOORD_1") >= 0) uv1 = ReadFloats(model_, attribute("TEXCOORD_1"), 2);
    if (attribute("TANGENT") >= 0) tangents = ReadFloats(model_, attribute("TANGENT"), 4);
    if (uv1.empty()) uv1 = uv0;
    auto sized = [&](const std::vector<float>& v, size_t n) { return v.empty() || v.size() == count * n; };
    if (!sized(normals, 3) || !sized(uv0, 2) || !sized(uv1, 2) || !sized(tangents, 4)) {
      Fail("mesh '" + meshName + "': attribute counts differ");
    }

    float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (size_t i = 0; i < positions.size(); ++i) {
      lo[i % 3] = std::min(lo[i % 3], positions[i]);
      hi[i % 3] = std::max(hi[i % 3], positions[i]);
    }
    float extent = 0.0f;
    for (int k = 0; k < 3; ++k) {
      batch.bias[k] = (lo[k] + hi[k]) * 0.5f;
      batch.boundsMin[k] = lo[k];
      batch.boundsMax[k] = hi[k];
      extent = std::max(extent, (hi[k] - lo[k]) * 0.5f);
    }
    batch.bias[3] = extent > 0.0f ? extent / 32767.0f : 1.0f;

    if (!ResizeArray(&batch.vertices, static_cast<uint32_t>(count))) Fail("out of memory");
    for (size_t i = 0; i < count; ++i) {
      VertexRecord& v = ElementAt<VertexRecord>(batch.vertices, static_cast<uint32_t>(i));
      for (int k = 0; k < 3; ++k) v.position[k] = Quantise((positions[i * 3 + k] - batch.bias[k]) / batch.bias[3]);
      v.position[3] = 0;
      if (!normals.empty()) v.normal = PackFileNormal(normals[i * 3], normals[i * 3 + 1], normals[i * 3 + 2]);
      if (!tangents.empty()) v.normal1 = PackFileNormal(tangents[i * 4], tangents[i * 4 + 1], tangents[i * 4 + 2]);
      if (!uv0.empty()) {
        v.uv0[0] = Quantise(uv0[i * 2] * 2048.0);
        v.uv0[1] = Quantise(uv0[i * 2 + 1] * 2048.0);
      }
      if (!uv1.empty()) {
        v.uv1[0] = Quantise(uv1[i * 2] * 2048.0);
        v.uv1[1] = Quantise(uv1[i * 2 + 1] * 2048.0);
      }
    }

    std::vector<uint32_t> indices;
    if (p.indices >= 0) {
      indices = ReadIndices(model_, p.indices);
    } else {
      for (uint32_t i = 0; i < count; ++i) indices.push_back(i);
    }
    if (indices.size() % 3 != 0 || indices.size() / 3 > kMaxBatchTriangles) {
      Fail("mesh '" + meshName + "': index count must be a multiple of 3, at most 65536 triangles");
    }
    if (!ResizeArray(&batch.triangles, static_cast<uint32_t>(indices.size() / 3))) Fail("out of memory");
    for (size_t t = 0; t < indices.size() / 3; ++t) {
      for (int k = 0; k < 3; ++k) {
        if (indices[t * 3 + k] >= count) Fail("mesh '" + meshName + "': an index points past the vertices");
      }
      TriangleRecord& tri = ElementAt<TriangleRecord>(batch.triangles, static_cast<uint32_t>(t));
      tri.a = static_cast<uint16_t>(indices[t * 3]);
      tri.b = static_cast<uint16_t>(indices[t * 3 + 1]);
      tri.c = static_cast<uint16_t>(indices[t * 3 + 2]);
    }

    if (!ResizeArray(&batch.material, 1)) Fail("out of memory");
    FillMaterial(ElementAt<MaterialRecord>(batch.material, 0), p.material);
  }

  void AddTexture(MaterialRecord& material, int32_t slot, int textureIndex) {
    if (textureIndex < 0) return;
    if (textureIndex >= static_cast<int>(model_.textures.size())) Fail("texture index out of range");
    const int image = model_.textures[textureIndex].source;
    AddImageTexture(material, slot, image);
  }

  void AddImageTexture(MaterialRecord& material, int32_t slot, int image) {
    if (image < 0 || image >= static_cast<int>(model_.images.size())) Fail("image index out of range");
    uint32_t at = 0;
    if (!AppendElement(&material.textures, &at)) Fail("out of memory");
    auto& texture = ElementAt<TextureRecord>(material.textures, at);
    texture.type = slot;
    SetReference(&texture.bitmap, RecordTags::kBitmap, BitmapFor(image).c_str());
  }

  void FillMaterial(MaterialRecord& material, int index) {
    if (index < 0) {
      SetString(&material.name, "default");
      material.shaderId = 15;
      material.tilingU = material.tilingV = 1.0f;
      return;
    }
    const tinygltf::Material& source = model_.materials.at(index);
    const tinygltf::Value& extras = source.extras;
    SetString(&material.name, source.name.c_str());
    material.shaderId = static_cast<uint32_t>(Number(extras, "shader", 15));
    material.priority = static_cast<uint32_t>(Number(extras, "priority", 0));
    material.specularLevel = static_cast<float>(Number(extras, "specular", 0));
    material.glossiness = static_cast<float>(1.0 - source.pbrMetallicRoughness.roughnessFactor);
    material.tilingU = material.tilingV = 1.0f;
    if (const tinygltf::Value* tiling = Extra(extras, "tiling"); tiling && tiling->IsArray() && tiling->ArrayLen() == 2) {
      material.tilingU = static_cast<float>(tiling->Get(0).GetNumberAsDouble());
      material.tilingV = static_cast<float>(tiling->Get(1).GetNumberAsDouble());
    }
    AddTexture(material, kTextureDiffuse, source.pbrMetallicRoughness.baseColorTexture.index);
    AddTexture(material, kTextureBump, source.normalTexture.index);
    if (const tinygltf::Value* textures = Extra(extras, "textures"); textures && textures->IsArray()) {
      for (size_t i = 0; i < textures->ArrayLen(); ++i) {
        const tinygltf::Value& t = textures->Get(static_cast<int>(i));
        AddImageTexture(material, static_cast<int32_t>(Number(t, "slot", kTextureDiffuse)),
                        static_cast<int>(Number(t, "image", -1)));
      }
    }
    if (material.textures.count > kMaxMaterialTextures) Fail("material '" + source.name + "' has over 16 textures");
    if (const tinygltf::Value* layers = Extra(extras, "clutter"); layers && layers->IsArray()) {
      if (layers->ArrayLen() > kMaxMaterialClutters) Fail("material '" + source.name + "' has over 16 clutter layers");
      for (size_t i = 0; i < layers->ArrayLen(); ++i) AddClutter(material, layers->Get(static_cast<int>(i)));
    }
  }

  void AddClutter(MaterialRecord& material, const tinygltf::Value& layer) {
    uint32_t at = 0;
    if (!AppendElement(&material.clutters, &at)) Fail("out of memory");
    auto& clutter = ElementAt<ClutterRecord>(material.clutters, at);
    clutter.density = static_cast<float>(Number(layer, "density", 0));
    clutter.blendingDistanceMin = static_cast<float>(Number(layer, "fadeStart", 0));
    clutter.blendingDistanceMax = static_cast<float>(Number(layer, "fadeEnd", 0));
    clutter.orientation = Text(layer, "orientation", "none") == "normal" ? 1 : 0;
    static const char* const kChannels[] = {"alpha", "red", "green", "blue"};
    const std::string channel = Text(layer, "channel", "alpha");
    const auto found = std::find(std::begin(kChannels), std::end(kChannels), channel);
    if (found == std::end(kChannels)) Fail("unknown clutter channel '" + channel + "'");
    clutter.channel = static_cast<int32_t>(found - std::begin(kChannels));
    const std::string scene = Text(layer, "scene", "");
    const std::string object = Text(layer, "object", "");
    if (scene.empty() || object.empty()) Fail("a clutter layer needs a scene and an object");
    SetReference(&clutter.scene, RecordTags::kScene, scene.c_str());
    SetString(&clutter.objectName, object.c_str());
  }

  // Writes the image's bitmap record once and returns its data-tree path.
  std::string BitmapFor(int image) {
    auto found = bitmaps_.find(image);
    if (found != bitmaps_.end()) return found->second;
    const tinygltf::Image& source = model_.images[image];
    std::string file = fs::path(source.uri).filename().string();
    if (file.empty()) file = source.name.empty() ? "image" + std::to_string(image) : source.name;
    const std::string extension = fs::path(file).extension().string();
    int32_t type;
    if (extension == ".tga") {
      type = KCORE::kBitmapTga;
    } else if (extension == ".dds") {
      type = KCORE::kBitmapDxt;
    } else {
      Fail("image '" + file + "': only .tga and .dds images convert");
    }
    const std::string path = (fs::path(scenePath_).parent_path() / fs::path(file).stem()).string() + ".bmap";
    const KCORE::RecordTypeHandle* root = KCORE::TypeRegistry::FindLatest(RecordTags::kBitmap);
    void* image_ = KCORE::TypeRegistry::CreateRecordData(*root->type);
    auto* bitmap = static_cast<KCORE::BitmapRecord*>(image_);
    bitmap->type = type;
    SetString(&bitmap->path, file.c_str());
    const std::vector<unsigned char>& bytes = source.image;
    if (!ResizeArray(&bitmap->body, static_cast<uint32_t>(bytes.size()))) Fail("out of memory");
    if (!bytes.empty()) std::memcpy(bitmap->body.data, bytes.data(), bytes.size());
    try {
      WriteRecord(*root, image_, path);
    } catch (...) {
      KCORE::TypeRegistry::ReleaseRecordData(image_, *root->type);
      throw;
    }
    KCORE::TypeRegistry::ReleaseRecordData(image_, *root->type);
    bitmaps_[image] = path;
    return path;
  }

  void AddLight(const tinygltf::Node& node, const Matrix4& world, int index) {
    if (index < 0 || index >= static_cast<int>(model_.lights.size())) Fail("light index out of range");
    const tinygltf::Light& source = model_.lights[index];
    uint32_t at = 0;
    if (!AppendElement(&Scene().lights, &at)) Fail("too many lights");
    auto& light = ElementAt<LightRecord>(Scene().lights, at);
    light.transformation = world;
    SetString(&light.name, (source.name.empty() ? node.name : source.name).c_str());
    for (int k = 0; k < 3; ++k) light.color[k] = source.color.size() == 3 ? float(source.color[k]) : 1.0f;
    light.intensity = static_cast<float>(source.intensity);
    light.attenuationEnd = static_cast<float>(source.range);
    light.group = static_cast<uint16_t>(Number(node.extras, "group", 0));
    if (source.type == "spot") {
      // glTF cones point along local -Z, the renderer's along local -Y: a
      // quarter turn about X takes -Y onto -Z.
      light.transformation = Matrix4::RotationX(static_cast<float>(M_PI / 2)) * world;
      light.hotspotSize = static_cast<float>(source.spot.outerConeAngle * 2.0 * 180.0 / M_PI);
      light.type = 1;
    } else if (source.type != "point") {
      Fail("light '" + source.name + "': only point and spot lights convert");
    }
  }

  void AddAntiportal(const tinygltf::Node& node, const Matrix4& world, const std::string& kind) {
    if (kind != "quad" && kind != "box") Fail("antiportal '" + node.name + "' must be \"quad\" or \"box\"");
    if (node.mesh < 0 || model_.meshes.at(node.mesh).primitives.empty()) Fail("antiportal '" + node.name + "' has no mesh");
    const auto& primitive = model_.meshes[node.mesh].primitives[0];
    auto found = primitive.attributes.find("POSITION");
    if (found == primitive.attributes.end()) Fail("antiportal '" + node.name + "' has no positions");
    const std::vector<float> positions = ReadFloats(model_, found->second, 3);
    const size_t needed = kind == "quad" ? 4 : 8;
    if (positions.size() / 3 < needed) Fail("antiportal '" + node.name + "' has too few vertices");
    uint32_t at = 0;
    if (!AppendElement(&Scene().antiportals, &at)) Fail("out of memory");
    if (Scene().antiportals.count > kMaxSceneAntiportals) Fail("more than 32 antiportals in one scene");
    auto& antiportal = ElementAt<AntiportalRecord>(Scene().antiportals, at);
    antiportal.zeroForPlane = kind == "quad" ? 0 : 1;
    for (size_t i = 0; i < needed; ++i) {
      const KCORE::Vector3 p = world.TransformPoint({positions[i * 3], positions[i * 3 + 1], positions[i * 3 + 2]});
      antiportal.vertices[i][0] = p.x;
      antiportal.vertices[i][1] = p.y;
      antiportal.vertices[i][2] = p.z;
    }
  }

  void AddTrigger(const tinygltf::Node& node, const Matrix4& world, const tinygltf::Value& half) {
    if (!half.IsArray() || half.ArrayLen() != 3) Fail("trigger '" + node.name + "' needs half extents [x, y, z]");
    float h[3];
    for (int k = 0; k < 3; ++k) {
      h[k] = static_cast<float>(half.Get(k).GetNumberAsDouble());
      if (!(h[k] > 0.0f)) Fail("trigger '" + node.name + "' has a half extent that is not positive");
    }
    uint32_t at = 0;
    if (!AppendElement(&Scene().triggerVolumes, &at)) Fail("out of memory");
    auto& volume = ElementAt<TriggerVolumeRecord>(Scene().triggerVolumes, at);
    volume.transformation = world;
    for (int k = 0; k < 3; ++k) volume.box[3 + k] = h[k];
    SetString(&volume.name, node.name.c_str());
    // Inward normals: a point is inside while n.p + d >= 0 for all six.
    for (int axis = 0; axis < 3; ++axis) {
      for (float sign : {1.0f, -1.0f}) {
        uint32_t plane = 0;
        if (!AppendElement(&volume.volumes, &plane)) Fail("out of memory");
        float* p = ElementAt<TriggerPlaneRecord>(volume.volumes, plane).plane;
        p[axis] = -sign;
        p[3] = h[axis];
      }
    }
  }


  // --- course records --------------------------------------------------------

  // The numbers of an array extra, each finite; refuses another length.
  std::vector<float> Numbers(const tinygltf::Value& value, size_t count, const std::string& what) {
    if (!value.IsArray() || value.ArrayLen() != count) Fail(what + " needs " + std::to_string(count) + " numbers");
    std::vector<float> out(count);
    for (size_t k = 0; k < count; ++k) {
      const tinygltf::Value& v = value.Get(static_cast<int>(k));
      if (!v.IsNumber()) Fail(what + " holds something that is not a number");
      const double d = v.GetNumberAsDouble();
      if (!std::isfinite(d) || std::fabs(d) > 1.0e6) Fail(what + " holds a number out of range");
      out[k] = static_cast<float>(d);
    }
    return out;
  }

  void AddRoute(const tinygltf::Node& node, const Matrix4& world, const tinygltf::Value& route) {
    const std::string what = "AI route '" + node.name + "'";
    const tinygltf::Value* points = Extra(route, "points");
    if (!points || !points->IsArray() || points->ArrayLen() == 0) Fail(what + " needs \"points\"");
    if (points->ArrayLen() > 256) Fail(what + " has more than 256 points");
    uint32_t at = 0;
    if (!AppendElement(&Scene().airoutes, &at)) Fail("out of memory");
    if (Scene().airoutes.count > 4) Fail("more than 4 AI routes in one scene");
    auto& record = ElementAt<RouteRecord>(Scene().airoutes, at);
    record.mainrouteStart = static_cast<int32_t>(Number(route, "start", 0));
    record.mainrouteEnd = static_cast<int32_t>(Number(route, "end", 0));
    SetString(&record.customProperty, Text(route, "name", "").c_str());
    for (size_t i = 0; i < points->ArrayLen(); ++i) {
      const std::vector<float> p =
          Numbers(points->Get(static_cast<int>(i)), 10, what + " point " + std::to_string(i));
      uint32_t k = 0;
      if (!AppendElement(&record.sectors, &k)) Fail("out of memory");
      auto& sector = ElementAt<RouteSectorRecord>(record.sectors, k);
      const KCORE::Vector3 l = world.TransformPoint(KCORE::Vector3(p[0], p[1], p[2]));
      const KCORE::Vector3 r = world.TransformPoint(KCORE::Vector3(p[3], p[4], p[5]));
      const float lv[3] = {l.x, l.y, l.z}, rv[3] = {r.x, r.y, r.z};
      std::copy(lv, lv + 3, sector.leftBorder);
      std::copy(rv, rv + 3, sector.rightBorder);
      sector.safeBorders[0] = p[6];
      sector.safeBorders[1] = p[7];
      sector.racelineBorders[0] = p[8];
      sector.racelineBorders[1] = p[9];
    }
  }

  void AddStartPoint(const tinygltf::Node& node, const Matrix4& world) {
    uint32_t at = 0;
    if (!AppendElement(&Scene().startpoints, &at)) Fail("out of memory");
    if (Scene().startpoints.count > 32) Fail("more than 32 start points in one scene ('" + node.name + "')");
    ElementAt<Matrix4>(Scene().startpoints, at) = world;
  }

  void AddCheckpoint(const tinygltf::Node& node, const Matrix4& world, const tinygltf::Value& gate) {
    const std::string what = "checkpoint '" + node.name + "'";
    const tinygltf::Value* left = Extra(gate, "left");
    const tinygltf::Value* right = Extra(gate, "right");
    if (!left || !right) Fail(what + " needs \"left\" and \"right\"");
    const std::vector<float> l = Numbers(*left, 3, what + " left"), r = Numbers(*right, 3, what + " right");
    uint32_t at = 0;
    if (!AppendElement(&Scene().checkpoints, &at)) Fail("out of memory");
    if (Scene().checkpoints.count > 256) Fail("more than 256 checkpoints in one scene");
    float* f = static_cast<float*>(Scene().checkpoints.data) + at * 9;
    const KCORE::Vector3 p = world.GetTranslation();
    const KCORE::Vector3 lw = world.TransformPoint(KCORE::Vector3(l[0], l[1], l[2]));
    const KCORE::Vector3 rw = world.TransformPoint(KCORE::Vector3(r[0], r[1], r[2]));
    const float values[9] = {p.x, p.y, p.z, lw.x, lw.y, lw.z, rw.x, rw.y, rw.z};
    std::copy(values, values + 9, f);
  }

  // One main route at most; the other routes leave and rejoin it at points it has.
  void CheckCourse() {
    int main = -1;
    for (uint32_t i = 0; i < Scene().airoutes.count; ++i) {
      const auto& route = ElementAt<RouteRecord>(Scene().airoutes, i);
      if (route.mainrouteStart != route.mainrouteEnd) continue;
      if (main >= 0) Fail("more than one main AI route (start equal to end)");
      main = static_cast<int>(i);
    }
    if (Scene().airoutes.count && main < 0) Fail("AI routes without a main route");
    if (main < 0) return;
    const int32_t m = static_cast<int32_t>(ElementAt<RouteRecord>(Scene().airoutes, static_cast<uint32_t>(main)).sectors.count);
    if (m < 2) Fail("the main AI route needs two points at least");
    for (uint32_t i = 0; i < Scene().airoutes.count; ++i) {
      const auto& route = ElementAt<RouteRecord>(Scene().airoutes, i);
      if (static_cast<int>(i) == main) continue;
      if (route.mainrouteStart < 0 || route.mainrouteStart >= m || route.mainrouteEnd < 0 || route.mainrouteEnd >= m)
        Fail("AI route " + std::to_string(i) + " leaves or rejoins outside the main route's points");
    }
  }

  // --- vehicles ---------------------------------------------------------------

  void AddVehicleNode(const tinygltf::Node& node, const Matrix4& world) {
    for (const char* kind : {"antiportal", "subscene", "trigger", "airoute", "startpoint", "checkpoint"}) {
      if (Extra(node.extras, kind)) Fail("node '" + node.name + "': a vehicle record holds no " + kind + "s");
    }
    const KCORE::Vector3 at = world.GetTranslation();
    if (const tinygltf::Value* radius = Extra(node.extras, "sphere")) {
      if (!radius->IsNumber() || !(radius->GetNumberAsDouble() > 0)) {
        Fail("sphere '" + node.name + "' needs a positive radius");
      }
      uint32_t index = 0;
      if (!AppendElement(&Vehicle().spheres, &index)) Fail("out of memory");
      if (Vehicle().spheres.count > KCORE::kVehicleMaxSpheres) Fail("more than 256 collision spheres");
      auto& sphere = ElementAt<KCORE::VehicleSphereRecord>(Vehicle().spheres, index);
      SetString(&sphere.name, node.name.c_str());
      sphere.center[0] = at.x;
      sphere.center[1] = at.y;
      sphere.center[2] = at.z;
      sphere.radius = static_cast<float>(radius->GetNumberAsDouble());
    } else if (Extra(node.extras, "box")) {
      AddVehicleBox(node, at);
    } else if (const tinygltf::Value* deform = Extra(node.extras, "deform")) {
      AddDeformation(node, *deform);
    } else if (node.mesh >= 0) {
      AddModel(node, world);
    } else {
      uint32_t index = 0;
      if (!AppendElement(&Vehicle().dummies, &index)) Fail("out of memory");
      auto& dummy = ElementAt<DummyRecord>(Vehicle().dummies, index);
      dummy.transformation = world;
      SetString(&dummy.name, node.name.c_str());
    }
  }

  void AddVehicleBox(const tinygltf::Node& node, const KCORE::Vector3& at) {
    const std::string kind = Text(node.extras, "box", "");
    KCORE::RecordArray* list = kind == "top"      ? &Vehicle().topBox
                               : kind == "bottom" ? &Vehicle().bottomBox
                               : kind == "proxy"  ? &Vehicle().proxies
                                                  : nullptr;
    if (!list) Fail("box '" + node.name + "' must be \"top\", \"bottom\" or \"proxy\"");
    const tinygltf::Value* half = Extra(node.extras, "half");
    if (!half || !half->IsArray() || half->ArrayLen() != 3) Fail("box '" + node.name + "' needs \"half\" [x, y, z]");
    float h[3];
    for (int k = 0; k < 3; ++k) {
      h[k] = static_cast<float>(half->Get(k).GetNumberAsDouble());
      if (!(h[k] > 0.0f)) Fail("box '" + node.name + "' has a half extent that is not positive");
    }
    uint32_t index = 0;
    if (!AppendElement(list, &index)) Fail("out of memory");
    if (list != &Vehicle().proxies && list->count > 1) Fail("a second " + kind + " box: '" + node.name + "'");
    if (Vehicle().proxies.count > KCORE::kVehicleMaxProxies) Fail("more than 256 proxy boxes");
    auto& box = ElementAt<KCORE::VehicleBoxRecord>(*list, index);
    SetString(&box.name, node.name.c_str());
    const float centre[3] = {at.x, at.y, at.z};
    for (int k = 0; k < 3; ++k) {
      box.min[k] = centre[k] - h[k];
      box.max[k] = centre[k] + h[k];
    }
  }

  // Reads a list of rows of `width` numbers each.
  static std::vector<std::vector<double>> Rows(const tinygltf::Value& deform, const char* key, size_t width) {
    std::vector<std::vector<double>> rows;
    const tinygltf::Value* list = Extra(deform, key);
    if (!list) return rows;
    if (!list->IsArray()) Fail(std::string("deform \"") + key + "\" must be a list");
    for (size_t i = 0; i < list->ArrayLen(); ++i) {
      const tinygltf::Value& row = list->Get(static_cast<int>(i));
      if (!row.IsArray() || row.ArrayLen() != width) {
        Fail(std::string("deform \"") + key + "\" entry " + std::to_string(i) + " must hold " +
             std::to_string(width) + " numbers");
      }
      std::vector<double> values;
      for (size_t k = 0; k < width; ++k) {
        if (!row.Get(static_cast<int>(k)).IsNumber()) Fail(std::string("deform \"") + key + "\" holds a non-number");
        values.push_back(row.Get(static_cast<int>(k)).GetNumberAsDouble());
      }
      rows.push_back(std::move(values));
    }
    if (rows.size() > KCORE::kVehicleMaxDeformEntries) Fail(std::string("deform \"") + key + "\" has too many entries");
    return rows;
  }

  void AddDeformation(const tinygltf::Node& node, const tinygltf::Value& deform) {
    if (Vehicle().deformNodes.count || Vehicle().deformCollisionPositions.count) {
      Fail("node '" + node.name + "': a second set of deformation arrays");
    }
    const auto nodes = Rows(deform, "nodes", 4);
    const auto positions = Rows(deform, "positions", 4);
    const auto distance = Rows(deform, "distance", 2);
    const auto altitude = Rows(deform, "altitude", 4);
    if (nodes.size() > 65535) Fail("more than 65535 deform nodes");
    auto vectors = [](KCORE::RecordArray& array, const std::vector<std::vector<double>>& rows) {
      if (!ResizeArray(&array, static_cast<uint32_t>(rows.size()))) Fail("out of memory");
      for (size_t i = 0; i < rows.size(); ++i) {
        auto& v = ElementAt<KCORE::VehicleVectorRecord>(array, static_cast<uint32_t>(i));
        for (int k = 0; k < 4; ++k) v.vec[k] = static_cast<float>(rows[i][k]);
      }
    };
    vectors(Vehicle().deformNodes, nodes);
    vectors(Vehicle().deformCollisionPositions, positions);
    auto index = [&](double value) {
      if (!(value >= 0) || value >= static_cast<double>(nodes.size()) || value != std::floor(value)) {
        Fail("node '" + node.name + "': a deform constraint names no node (" + std::to_string(value) + ")");
      }
      return static_cast<uint16_t>(value);
    };
    if (!ResizeArray(&Vehicle().deformDistanceConstraints, static_cast<uint32_t>(distance.size()))) Fail("out of memory");
    for (size_t i = 0; i < distance.size(); ++i) {
      auto& pair = ElementAt<KCORE::VehiclePairRecord>(Vehicle().deformDistanceConstraints, static_cast<uint32_t>(i));
      pair.a = index(distance[i][0]);
      pair.b = index(distance[i][1]);
    }
    if (!ResizeArray(&Vehicle().deformAltitudeConstraints, static_cast<uint32_t>(altitude.size()))) Fail("out of memory");
    for (size_t i = 0; i < altitude.size(); ++i) {
      auto& quad = ElementAt<KCORE::VehicleQuadRecord>(Vehicle().deformAltitudeConstraints, static_cast<uint32_t>(i));
      quad.a = index(altitude[i][0]);
      quad.b = index(altitude[i][1]);
      quad.c = index(altitude[i][2]);
      quad.d = index(altitude[i][3]);
    }
    Vehicle().deformCollisionRadius = static_cast<float>(Number(deform, "radius", 0.0));
  }

  void CheckVehicle() {
    if (Vehicle().topBox.count != 1 || Vehicle().bottomBox.count != 1) {
      Fail("a vehicle needs one top box and one bottom box (nodes with the extra \"box\")");
    }
    if (Vehicle().deformCollisionPositions.count + Vehicle().spheres.count > 65535) {
      Fail("more than 65535 deform collision positions with the spheres");
    }
    CheckVehicleSides();
  }

  // Car space is the engine's: x to the car's right, y up, z forward. The
  // car body puts its left wheels at -x, so a car authored with +x to its
  // left (a right-handed reading of glTF) would drive and draw mirrored:
  // refused, naming the part.
  void CheckVehicleSides() {
    auto check = [](const std::string& name, const Matrix4& m) {
      std::string lower = name;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
      const size_t at = lower.rfind("tire_");
      if (at == std::string::npos || at + 7 > lower.size()) return;
      const std::string corner = lower.substr(at + 5, 2);
      const bool left = corner == "fl" || corner == "rl", right = corner == "fr" || corner == "rr";
      const float x = m.GetTranslation().x;
      if ((left && x > 0.0f) || (right && x < 0.0f)) {
        Fail("'" + name + "' stands at x = " + std::to_string(x) +
             ": car space has x to the car's right (y up, z forward), so left tires stand at -x");
      }
    };
    for (uint32_t i = 0; i < Vehicle().models.count; ++i) {
      const auto& model = ElementAt<ModelRecord>(Vehicle().models, i);
      check(TextOf(model.name), model.transformation);
    }
    for (uint32_t i = 0; i < Vehicle().dummies.count; ++i) {
      const auto& dummy = ElementAt<DummyRecord>(Vehicle().dummies, i);
      check(TextOf(dummy.name), dummy.transformation);
    }
  }

  // The index the running body gives each altitude constraint of the file.
  // Every node starts free (the car's mass spread over them), then the
  // proxy boxes of the "_fixed" groups pin the nodes in them, and the
  // constraints whose four nodes are all pinned move behind the others.
  // The body tests the boxes in the frame of the car's origin, which its
  // centre of mass (not in this file) shifts, so a node within rounding of
  // a face may land on either side there: refused where that would change
  // which constraints move.
  std::vector<uint32_t> RunningAltitudeOrder(const std::vector<KC::Vector4>& rest,
                                             const std::vector<KC::SoftBodyAltitude>& tetrahedra) {
    constexpr float kFaceMargin = 1e-4f;
    const KC::Vector4 margin(kFaceMargin, kFaceMargin, kFaceMargin, 0.0f);
    std::vector<uint8_t> surely(rest.size(), 0), maybe(rest.size(), 0);
    std::vector<std::string> onFace(rest.size());
    const KCORE::VehicleRecord& v = Vehicle();
    for (uint32_t b = 0; b < v.proxies.count; ++b) {
      const auto& proxy = ElementAt<KCORE::VehicleBoxRecord>(v.proxies, b);
      const char* name = TextOf(proxy.name);
      if (!KC::PinsItsNodes(name)) continue;
      float box[6];
      KC::TransformMinMaxBox(box, Matrix4(), proxy.min, proxy.max);
      KC::Vector4 centre, half;
      if (!KC::GroupBox(box, &centre, &half)) continue;
      for (size_t i = 0; i < rest.size(); ++i) {
        const bool inside = KC::InBox(rest[i], centre, half - margin);
        const bool near = KC::InBox(rest[i], centre, half + margin);
        surely[i] |= inside ? 1 : 0;
        maybe[i] |= near ? 1 : 0;
        if (near && !inside && onFace[i].empty()) onFace[i] = name;
      }
    }
    const uint32_t count = static_cast<uint32_t>(tetrahedra.size());
    const KC::AltitudeOrder order = KC::FinalAltitudeOrder(surely, tetrahedra.data(), count);
    const KC::AltitudeOrder widest = KC::FinalAltitudeOrder(maybe, tetrahedra.data(), count);
    for (uint32_t i = 0; i < count; ++i) {
      if ((order.place[i] < order.activeCount) == (widest.place[i] < widest.activeCount)) continue;
      for (uint16_t n : tetrahedra[i].nodes) {
        if (surely[n] || !maybe[n]) continue;
        Fail("deform node " + std::to_string(n) + " lies on a face of the \"_fixed\" proxy box '" + onFace[n] +
             "' (within 0.1 mm): whether the game pins it, and so where altitude constraint " + std::to_string(i) +
             "'s matrix goes, depends on the car's centre of mass; move the face off the node");
      }
    }
    return order.place;
  }

  // Every vertex of every model level, placed by its model, gets the index
  // the running body gives the altitude constraint that carries it; the
  // deformation nodes and the models share the file's car space.
  void AssignDeformMatrices() {
    KCORE::VehicleRecord& v = Vehicle();
    if (!v.deformNodes.count || !v.deformAltitudeConstraints.count) return;
    if (v.deformAltitudeConstraints.count > 830) Fail("more than 830 deform altitude constraints");
    std::vector<KC::Vector4> rest(v.deformNodes.count);
    for (uint32_t i = 0; i < v.deformNodes.count; ++i) {
      const float* n = ElementAt<KCORE::VehicleVectorRecord>(v.deformNodes, i).vec;
      rest[i] = KC::Vector4(n[0], n[1], n[2], n[3]);
    }
    std::vector<KC::SoftBodyAltitude> tetrahedra(v.deformAltitudeConstraints.count);
    for (uint32_t i = 0; i < v.deformAltitudeConstraints.count; ++i) {
      const auto& q = ElementAt<KCORE::VehicleQuadRecord>(v.deformAltitudeConstraints, i);
      tetrahedra[i].nodes[0] = q.a;
      tetrahedra[i].nodes[1] = q.b;
      tetrahedra[i].nodes[2] = q.c;
      tetrahedra[i].nodes[3] = q.d;
    }
    const std::vector<uint32_t> place = RunningAltitudeOrder(rest, tetrahedra);
    for (uint32_t m = 0; m < v.models.count; ++m) {
      auto& model = ElementAt<ModelRecord>(v.models, m);
      for (RecordArray* lods : {&model.baseMesh, &model.damageMesh})
        for (uint32_t l = 0; l < lods->count; ++l) {
          auto& lod = ElementAt<LodMeshRecord>(*lods, l);
          for (uint32_t k = 0; k < lod.meshes.count; ++k) {
            auto& mesh = ElementAt<MeshRecord>(lod.meshes, k);
            for (uint32_t b = 0; b < mesh.batches.count; ++b) {
              auto& batch = ElementAt<BatchRecord>(mesh.batches, b);
              for (uint32_t i = 0; i < batch.vertices.count; ++i) {
                auto& vertex = ElementAt<VertexRecord>(batch.vertices, i);
                const KCORE::Vector3 p(vertex.position[0] * batch.bias[3] + batch.bias[0],
                                       vertex.position[1] * batch.bias[3] + batch.bias[1],
                                       vertex.position[2] * batch.bias[3] + batch.bias[2]);
                const int32_t c = KC::FindAltitudeConstraint(rest.data(), tetrahedra.data(),
                                                             static_cast<uint32_t>(tetrahedra.size()),
                                                             model.transformation.TransformPoint(p));
                vertex.position[3] = static_cast<int16_t>(c < 0 ? 0 : place[static_cast<size_t>(c)]);
              }
            }
          }
        }
    }
  }

  void AddSubscene(const tinygltf::Node& node, const Matrix4& world, const std::string& path) {
    uint32_t at = 0;
    if (!AppendElement(&Scene().subscenes, &at)) Fail("out of memory");
    auto& subscene = ElementAt<SubsceneRecord>(Scene().subscenes, at);
    subscene.transformation = world;
    subscene.heading = static_cast<int32_t>(Number(node.extras, "heading", kHeadingBoth));
    const tinygltf::Value* start = Extra(node.extras, "start");
    subscene.flags = start && start->IsBool() && start->Get<bool>() ? 1u : 0u;
    SetString(&subscene.name, node.name.c_str());
    SetReference(&subscene.subscene, RecordTags::kScene, path.c_str());
  }

  // --- writing ---------------------------------------------------------------

  static uint32_t WriteStream(void* stream, const void* address, uint32_t count) {
    const auto* bytes = static_cast<const uint8_t*>(address);
    static_cast<std::vector<uint8_t>*>(stream)->insert(static_cast<std::vector<uint8_t>*>(stream)->end(), bytes,
                                                       bytes + count);
    return count;
  }

  void WriteRecord(const KCORE::RecordTypeHandle& root, const void* image, const std::string& path) {
    // Record paths come from the command line and the file (image names):
    // every record stays below the data root.
    if (!KCORE::IsRelativeDataPath(path.c_str())) {
      Fail("record path '" + path + "' is absolute or leaves the data root");
    }
    const fs::path target = dataRoot_ / path;
    fs::create_directories(target.parent_path());
    std::vector<uint8_t> bytes;
    static const KCORE::RecordStreamCallbacks callbacks = {nullptr, nullptr, nullptr, &WriteStream, nullptr, nullptr};
    KCORE::RecordIo io(&callbacks, &bytes);
    if (!KCORE::TaggedTypeRegistry::WriteRecord(image, root, io)) {
      Fail("cannot write " + target.string() + (io.error.empty() ? "" : ": " + io.error));
    }
    std::string error;
    if (!KCORE::SaveWholeFile(target.c_str(), 0, bytes.data(), bytes.size(), &error)) {
      Fail(error);
    }
    written_.push_back(target.string());
  }

  const tinygltf::Model& model_;
  fs::path dataRoot_;
  std::string scenePath_;
  const KCORE::RecordTypeHandle* sceneType_ = nullptr;
  void* scene_ = nullptr;  // the root record: a scene, or a vehicle
  bool vehicle_ = false;
  std::map<int, std::string> bitmaps_;
  std::vector<std::string> written_;

 public:
  // The files written so far, in the order written.
  const std::vector<std::string>& Written() const { return written_; }
};

// Keeps image files as they are: the records carry the file bytes.
bool KeepImageBytes(tinygltf::Image* image, const int, std::string*, std::string*, int, int,
                    const unsigned char* bytes, int size, void*) {
  image->image.assign(bytes, bytes + size);
  image->width = image->height = 0;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: gltf2rec <input.gltf> <data root> <scene or vehicle record path>\n";
    return 2;
  }
  if (!KCORE::IsRelativeDataPath(argv[3])) {
    std::cerr << "gltf2rec: record path '" << argv[3] << "' is absolute or leaves the data root\n";
    return 2;
  }
  KCORE::TaggedTypeRegistry::Initialize(false);
  tinygltf::TinyGLTF loader;
  loader.SetImageLoader(&KeepImageBytes, nullptr);
  tinygltf::Model model;
  std::string error, warning;
  const std::string input = argv[1];
  const bool binary = fs::path(input).extension() == ".glb";
  const bool loaded = binary ? loader.LoadBinaryFromFile(&model, &error, &warning, input)
                             : loader.LoadASCIIFromFile(&model, &error, &warning, input);
  if (!warning.empty()) std::cerr << "gltf2rec: " << input << ": " << warning << "\n";
  if (!loaded) {
    std::cerr << "gltf2rec: " << input << ": " << error << "\n";
    return 1;
  }
  try {
    Converter converter(model, argv[2], argv[3]);
    converter.Run();
    for (const std::string& path : converter.Written()) std::cout << "gltf2rec: wrote " << path << "\n";
  } catch (const Failure& failure) {
    std::cerr << "gltf2rec: " << input << ": " << failure.text << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "gltf2rec: " << input << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}
