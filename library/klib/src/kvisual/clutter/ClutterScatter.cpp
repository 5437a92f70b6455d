/*
 * Spreads clutter over the triangles of a batch and turns the result into models and instanced
 * draw records. Running triangle areas steer random candidates, a map thins them out, and a binary
 * tree sorts the kept points into groups. Tree nodes refer to points by index range, so the point
 * array must stay in the order the tree leaves it. A group becomes a scene model at the group's
 * centre, with instances stored relative to it. The steps share the caller's random generator, so
 * the order of draws decides the outcome.
 */
#include "kvisual/clutter/ClutterScatter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "kcore/debug/Debug.h"
#include "kcore/math/Quaternion.h"
#include "kcore/record/TypeRegistry.h"
#include "kvisual/geometry/BagModelSetup.h"
#include "kvisual/geometry/NormalPacking.h"
#include "kvisual/scene/ModelRecordBuilder.h"

namespace KVISUAL {
namespace {

using KCORE::Vector3;

// A 32-bit draw times 2^-32 lies in [0, 1) as a double; after a cast to float the highest draws
// can round up to 1.
constexpr double kTwoToMinus32 = 1.0 / 4294967296.0;
constexpr float kPi = 3.14159265358979f;

double Uniform(KCORE::RandomMT& random) { return random.Next() * kTwoToMinus32; }

void Store3(float* out, const Vector3& v) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}

Vector3 Load3(const float* in) { return {in[0], in[1], in[2]}; }

float Component(const Vector3& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

void SetComponent(Vector3& v, int axis, float value) { (axis == 0 ? v.x : axis == 1 ? v.y : v.z) = value; }

// The longest axis of the extent, later axes winning ties.
int LongestAxis(const Vector3& extent) {
  if (extent.x <= extent.y) return extent.y <= extent.z ? 2 : 1;
  return extent.x <= extent.z ? 2 : 0;
}

// Finds box and mean in one pass. An empty run leaves lo at plus infinity and hi at minus
// infinity, so callers must check count before they use the box.
void PointsBox(const std::vector<ClutterPoint>& points, int first, int count, Vector3* lo, Vector3* hi,
               Vector3* mean) {
  *lo = Vector3(INFINITY, INFINITY, INFINITY);
  *hi = Vector3(-INFINITY, -INFINITY, -INFINITY);
  Vector3 sum;
  for (int i = first; i < first + count; ++i) {
    const Vector3 p = Load3(points[i].position);
    *lo = {std::min(lo->x, p.x), std::min(lo->y, p.y), std::min(lo->z, p.z)};
    *hi = {std::max(hi->x, p.x), std::max(hi->y, p.y), std::max(hi->z, p.z)};
    sum += p;
  }
  *mean = count > 0 ? sum * (1.0f / static_cast<float>(count)) : Vector3();
}

bool OverHalfLimit(const Vector3& half) { return half.x > 24.999f || half.y > 24.999f || half.z > 24.999f; }

}  // namespace

// Reads the nearest texel without filtering. With no map, all four values are 1, which lets
// ScatterClutterLayer accept its candidates and leaves their scale at 1.
void SampleClutterMap(const ClutterMap& map, float u, float v, float values[4]) {
  if (!map.IsPresent()) {
    values[0] = values[1] = values[2] = values[3] = 1.0f;
    return;
  }
  // Coordinates far outside the map wrap like any other; non-finite ones read texel 0.
  auto wrap = [](float c, uint32_t size) -> uint32_t {
    // The offset of 1024 keeps moderately negative coordinates positive: c = -0.25 with size 4
    // gives 1023.75 * 4 = 4095, and 4095 mod 4 is texel 3, the same as for 0.75.
    const double scaled = std::floor((static_cast<double>(c) + 1024.0) * size);
    if (!std::isfinite(scaled)) return 0;
    const double m = std::fmod(scaled, static_cast<double>(size));
    return static_cast<uint32_t>(m < 0 ? m + size : m);
  };
  const uint32_t column = wrap(u, map.width);
  const uint32_t row = wrap(v, map.height);
  const uint8_t* texel = map.texels + (static_cast<size_t>(row) * map.width + column) * 4;
  // Texels are stored blue, green, red, alpha; a layer's channel number counts red, green, blue,
  // alpha.
  values[0] = texel[2] / 255.0f;
  values[1] = texel[1] / 255.0f;
  values[2] = texel[0] / 255.0f;
  values[3] = texel[3] / 255.0f;
}

// Builds three unit axes at right angles; q rolls the last two about the direction. All angles
// zero give (1, 0, 0), (0, 1, 0) and (0, 0, -1).
void AnglesToAxes(float h, float p, float q, Vector3* direction, Vector3* second, Vector3* third) {
  *direction = Vector3(std::cos(p) * std::cos(h), std::sin(p), -std::cos(p) * std::sin(h));
  *second = Vector3(std::sin(q) * std::sin(h) - std::sin(p) * std::cos(h) * std::cos(q), std::cos(p) * std::cos(q),
                    std::cos(h) * std::sin(q) + std::cos(q) * std::sin(h) * std::sin(p));
  *third = second->Cross(*direction);
}

Vector3 DecodePosition(const BatchRecord& batch, const VertexRecord& vertex) {
  return {batch.bias[0] + vertex.position[0] * batch.bias[3], batch.bias[1] + vertex.position[1] * batch.bias[3],
          batch.bias[2] + vertex.position[2] * batch.bias[3]};
}

// Entry t holds the summed area of triangles 0 to t, so the list never falls and can be searched.
// Areas 2, 0, 3 give 2, 2, 5: a target of 2.5 picks triangle 2, and the triangle without area is
// passed over.
std::vector<float> TriangleAreaSums(const BatchRecord& batch) {
  std::vector<float> sums(batch.triangles.count);
  const auto* vertices = Elements<VertexRecord>(batch.vertices);
  float running = 0.0f;
  for (uint32_t t = 0; t < batch.triangles.count; ++t) {
    const TriangleRecord& tri = ElementAt<TriangleRecord>(batch.triangles, t);
    const Vector3 a = DecodePosition(batch, vertices[tri.a]);
    const Vector3 b = DecodePosition(batch, vertices[tri.b]);
    const Vector3 c = DecodePosition(batch, vertices[tri.c]);
    running += 0.5f * (b - a).Cross(c - a).Length();
    sums[t] = running;
  }
  return sums;
}

// Appends to kept without clearing it and returns the number of candidates tried, not kept; -1
// means the layer asked for too many. areaSums must come from the same batch. A candidate uses
// four draws: triangle, two corner weights, acceptance.
int64_t ScatterClutterLayer(const BatchRecord& batch, const std::vector<float>& areaSums, const ClutterRecord& layer,
                            const ClutterMap& map, KCORE::RandomMT& random, std::vector<ClutterPoint>& kept) {
  const float total = areaSums.empty() ? 0.0f : areaSums.back();
  const double wanted = std::floor(static_cast<double>(layer.density) * total);
  // The negated test turns away NaN along with negative counts, before the cast to an integer.
  if (!(wanted >= 0.0)) return 0;
  if (wanted > static_cast<double>(kMaxClutterCandidates)) return -1;
  const auto candidates = static_cast<uint32_t>(wanted);
  const auto* vertices = Elements<VertexRecord>(batch.vertices);
  for (uint32_t i = 0; i < candidates; ++i) {
    const float target = static_cast<float>(Uniform(random) * total);
    const auto found = std::lower_bound(areaSums.begin(), areaSums.end(), target);
    // The first sum not below the target names the triangle, so triangles are hit in proportion to
    // their area.
    const uint32_t t = static_cast<uint32_t>(std::min<size_t>(found - areaSums.begin(), areaSums.size() - 1));
    float s = static_cast<float>(Uniform(random));
    float u = static_cast<float>(Uniform(random));
    // Weights outside the triangle are folded back into it, which keeps the spread even without a
    // redraw: 0.8 and 0.7 become 0.2 and 0.3, leaving 0.5 for the third corner.
    if (s + u > 1.0f) {
      s = 1.0f - s;
      u = 1.0f - u;
    }
    const float w = 1.0f - s - u;
    const TriangleRecord& tri = ElementAt<TriangleRecord>(batch.triangles, t);
    const VertexRecord& v0 = vertices[tri.a];
    const VertexRecord& v1 = vertices[tri.b];
    const VertexRecord& v2 = vertices[tri.c];
    ClutterPoint point{};
    Store3(point.position,
           DecodePosition(batch, v0) * s + DecodePosition(batch, v1) * u + DecodePosition(batch, v2) * w);
    for (int k = 0; k < 2; ++k) point.uv[k] = (v0.uv1[k] * s + v1.uv1[k] * u + v2.uv1[k] * w) / 2048.0f;
    float x, y, z;
    // The first corner's normal stands for the whole triangle. Its unpacked values are fractions
    // of angles, scaled below by pi, half pi and two pi, not vector components.
    DecodeRepackedNormal(v0.normal, &x, &y, &z);
    Vector3 direction, second, third;
    AnglesToAxes(kPi * x, kPi * 0.5f * y, 2.0f * kPi * z, &direction, &second, &third);
    Store3(point.direction, direction);
    Store3(point.axis2, second);
    Store3(point.axis3, third);
    float values[4];
    SampleClutterMap(map, point.uv[0], point.uv[1], values);
    // Drawn for a rejected candidate too, so the draws per candidate stay fixed whatever the map
    // holds. A map value of 0.25 keeps about a quarter of the candidates.
    const double accept = Uniform(random);
    if (accept < values[layer.channel & 3]) {
      point.scale = values[3];
      kept.push_back(point);
    }
  }
  return candidates;
}

// Aims at kept / density points per group, but at least 20: 1000 points at density 4 give 250,
// while 30 points at density 2 give 15 and so 20.
uint32_t ClutterGroupLimit(uint32_t kept, float density) {
  const double perDensity = density > 0.0f ? std::floor(kept / static_cast<double>(density)) : 0.0;
  return perDensity > 20.0 ? static_cast<uint32_t>(std::min(perDensity, 4294967295.0)) : 20u;
}

// Builds the tree with nodes[0] as root. Points move only inside the run of the node being split,
// so the runs of its ancestors still cover the same points. Children join the end of list, so
// nodes are handled level by level.
void BuildClutterTree(std::vector<ClutterPoint>& points, uint32_t limit, const Vector3& modelHalfExtent,
                      std::vector<ClutterNode>& nodes) {
  nodes.clear();
  nodes.reserve(kMaxClutterNodes);
  ClutterNode root;
  root.count = static_cast<int32_t>(points.size());
  nodes.push_back(root);
  std::vector<int32_t> list = {0};
  bool rootBoxed = false;
  for (size_t i = 0; i < list.size(); ++i) {
    const int32_t index = list[i];
    for (;;) {
      ClutterNode& node = nodes[index];
      const bool overFull = static_cast<uint32_t>(node.count) > limit || OverHalfLimit(node.halfExtent);
      // Two more nodes must fit below the limit; otherwise the node stays a leaf, however full or
      // large it is.
      if (overFull && nodes.size() + 2 < kMaxClutterNodes) {
        Vector3 lo, hi, mean;
        PointsBox(points, node.first, node.count, &lo, &hi, &mean);
        const int axis = LongestAxis(hi - lo);
        const float split = Component(mean, axis);
        auto begin = points.begin() + node.first;
        auto middle = std::stable_partition(begin, begin + node.count, [&](const ClutterPoint& p) {
          return p.position[axis] < split;
        });
        const auto below = static_cast<int32_t>(middle - begin);
        ClutterNode children[2];
        Vector3 boxes[2][2] = {{lo, hi}, {lo, hi}};
        SetComponent(boxes[0][1], axis, split);
        SetComponent(boxes[1][0], axis, split);
        for (int c = 0; c < 2; ++c) {
          children[c].first = c == 0 ? node.first : node.first + below;
          children[c].count = c == 0 ? below : node.count - below;
          children[c].parent = index;
          children[c].centre = (boxes[c][0] + boxes[c][1]) * 0.5f;
          // The model's half size is added afresh to a box measured from points, so it does not
          // pile up from level to level.
          children[c].halfExtent = (boxes[c][1] - boxes[c][0]) * 0.5f + modelHalfExtent;
        }
        node.axis[0] = axis == 0 ? 1.0f : 0.0f;
        node.axis[1] = axis == 1 ? 1.0f : 0.0f;
        node.axis[2] = axis == 2 ? 1.0f : 0.0f;
        node.splitValue = split;
        node.children[0] = static_cast<int32_t>(nodes.size());
        node.children[1] = static_cast<int32_t>(nodes.size() + 1);
        list.push_back(node.children[0]);
        list.push_back(node.children[1]);
        nodes.push_back(children[0]);  // node is not used past here: the push may move it
        nodes.push_back(children[1]);
        break;
      }
      if (index != 0 || rootBoxed) break;
      // An unsplit root takes the box of its points; one over 50 units long
      // is processed again and splits.
      Vector3 lo, hi, mean;
      PointsBox(points, node.first, node.count, &lo, &hi, &mean);
      rootBoxed = true;
      // With no points the box is infinite, and its centre would be NaN.
      if (node.count == 0) break;
      node.centre = (lo + hi) * 0.5f;
      node.halfExtent = (hi - lo) * 0.5f;
      // A root 60 units long now has a half extent of 30, so the next pass finds it over the
      // limit; rootBoxed stops a third pass if no nodes are left.
      if (!(hi.x - lo.x > 50.0f || hi.y - lo.y > 50.0f || hi.z - lo.z > 50.0f)) break;
    }
  }
}

// out must have room for count instances. A point takes one draw from clutterRandom for its size
// and one from yawRandom for its heading.
void MakeClutterInstances(const ClutterPoint* points, uint32_t count, int32_t orientation, const Vector3& origin,
                          KCORE::RandomMT& clutterRandom, KCORE::RandomMT& yawRandom, ClutterInstance* out) {
  for (uint32_t i = 0; i < count; ++i) {
    const ClutterPoint& point = points[i];
    ClutterInstance& instance = out[i];
    instance.scale = static_cast<float>((0.7 + 0.3 * Uniform(clutterRandom)) * point.scale);
    KCORE::Quaternion turn = KCORE::Quaternion::Identity();
    if (orientation == 1) {
      const Vector3 d = Load3(point.direction);
      // The vector part is the cross product of the y axis and d, and w is 1 plus their dot
      // product; normalised, this is the shortest turn from the y axis to d. For d = (0, 1, 0) it
      // is the identity.
      turn = KCORE::Quaternion(d.z, 0.0f, -d.x, 1.0f + d.y).Normalized();
    }
    const float yaw = static_cast<float>(2.0 * 3.14159265358979 * Uniform(yawRandom));
    const KCORE::Quaternion rotation = turn * KCORE::Quaternion::FromAxisAngle(Vector3(0, 1, 0), yaw);
    instance.rotation[0] = rotation.x;
    instance.rotation[1] = rotation.y;
    instance.rotation[2] = rotation.z;
    instance.rotation[3] = rotation.w;
    Store3(instance.position, Load3(point.position) - origin);
  }
}

// Returns the new model's index or -1. The counter keeps names apart: source "rock" with counter 3
// gives "rock.3.clutter", and the counter moves to 4.
int64_t AppendClutterModel(RecordArray& models, uint32_t sourceIndex, const ClutterNode& group, uint32_t* counter) {
  uint32_t at = 0;
  // A scene holds at most 65,536 models, clutter groups included.
  if (sourceIndex >= models.count || models.count >= kMaxClutterSceneModels || !AppendElement(&models, &at)) {
    return -1;
  }
  // The array may have moved: reach the source by index only now.
  const ModelRecord& source = ElementAt<ModelRecord>(models, sourceIndex);
  ModelRecord& model = ElementAt<ModelRecord>(models, at);
  const std::string name = std::string(TextOf(source.name)) + "." + std::to_string((*counter)++) + ".clutter";
  KCORE::TypeRegistry::SetString(&model.name, name.c_str());
  KCORE::TypeRegistry::SetString(&model.dynamicType, "static");
  model.transformation = source.transformation;
  model.transformation.SetTranslation(source.transformation.GetTranslation() + group.centre);
  const float box[6] = {0, 0, 0, group.halfExtent.x, group.halfExtent.y, group.halfExtent.z};
  std::memcpy(model.box, box, sizeof box);
  model.flags = source.flags;
  model.heading = source.heading;
  if (!KCORE::TypeRegistry::ResizeArray(&model.baseMesh, 1)) return -1;
  LodMeshRecord& lod = ElementAt<LodMeshRecord>(model.baseMesh, 0);
  std::memcpy(lod.box, box, sizeof box);
  if (!KCORE::TypeRegistry::ResizeArray(&lod.meshes, 1)) return -1;
  KCORE::TypeRegistry::SetString(&ElementAt<MeshRecord>(lod.meshes, 0).name, "");
  return at;
}

const ModelRecord* FindModelByName(const SceneRecord& scene, const char* name) {
  for (uint32_t i = 0; i < scene.models.count; ++i) {
    const ModelRecord& model = ElementAt<ModelRecord>(scene.models, i);
    if (std::strcmp(TextOf(model.name), name) == 0) return &model;
  }
  return nullptr;
}

// Returns a record the caller owns, or null when the instances can't be uploaded. Without hooks it
// is set up with a null material.
KCORE::ModelPartParams* BuildClutterDrawRecord(KCORE::ModelPartParams& source, const MaterialRecord& sourceMaterial,
                                               const ClutterRecord& layer, const ClutterInstance* instances,
                                               uint32_t count) {
  MaterialHooks* hooks = BagModelSetup::GetMaterialHooks();
  BatchMaterialTraits traits;
  traits.shaderId = sourceMaterial.shaderId;
  KCORE::Material* material = hooks ? hooks->Build(sourceMaterial, &traits) : nullptr;
  // Set after Build, which may fill the traits, and before the bucket choice and Store, which both
  // take them.
  traits.SetParameter(6, layer.blendingDistanceMin);
  traits.SetParameter(7, layer.blendingDistanceMax);
  const uint32_t bucket = ChooseClutterBucket(sourceMaterial, traits);
  if (material && hooks) {
    hooks->Store(material, traits);
    material = hooks->Intern(material);
  }
  auto* record = new KCORE::ModelPartParams();
  record->SetInstancing(source, nullptr, 0, 0, material);
  if (!BagModelSetup::UploadInstances(record, instances, count)) {
    record->instanceBuffer = nullptr;
    if (material && hooks) hooks->ReleaseUse(material);
    delete record;
    return nullptr;
  }
  record->flags = (record->flags & ~(KCORE::kDrawBit31 | KCORE::kDrawBucketMask)) | bucket;
  if (traits.flags & kMaterialNoShadow) record->flags |= KCORE::kDrawNoShadow;
  return record;
}

}  // namespace KVISUAL
