// A car converted by gltf2rec and run by the game: the matrix index each
// model vertex carries names the altitude constraint the running body, its
// "_fixed" groups pinned and finalised, holds at that index.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "kcollide/deform/DeformKernels.h"
#include "kcollide/deform/SoftBodyDeformable.h"
#include "kcore/record/TaggedTypeRegistry.h"
#include "kcore/record/VehicleRecord.h"
#include "kgame/car/model/CarModel.h"
#include "kgame/damage/CarDamageParts.h"
#include "kgame/deform/SoftBodyDeformManager.h"
#include "kvisual/SampleRecords.h"
#include "kvisual/scene/ModelRecords.h"

namespace converted_car_deform {

namespace fs = std::filesystem;
using KCORE::Vector3;
using namespace KVISUAL;

// Twelve nodes (i, j, k) at x = i - 0.5, y = 0.2 + 0.8 j, z = k - 1 (index
// 4k + 2j + i), w 1; each of the two cells split into five tetrahedra as
// the sample cars' are: constraints 0 to 4 fill the rear cell, 5 to 9 the
// front one.
struct Lattice {
  std::vector<std::array<float, 4>> nodes;
  std::vector<std::array<uint16_t, 4>> quads;
  Lattice() {
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) nodes.push_back({float(i) - 0.5f, 0.2f + 0.8f * float(j), float(k) - 1.0f, 1.0f});
    for (int k = 0; k < 2; ++k) {
      auto c = [&](int a, int b, int d) { return uint16_t(4 * (k + d) + 2 * b + a); };
      quads.push_back({c(0, 0, 0), c(1, 1, 0), c(1, 0, 1), c(0, 1, 1)});
      quads.push_back({c(1, 0, 0), c(0, 0, 0), c(1, 1, 0), c(1, 0, 1)});
      quads.push_back({c(0, 1, 0), c(0, 0, 0), c(1, 1, 0), c(0, 1, 1)});
      quads.push_back({c(0, 0, 1), c(0, 0, 0), c(1, 0, 1), c(0, 1, 1)});
      quads.push_back({c(1, 1, 1), c(1, 1, 0), c(1, 0, 1), c(0, 1, 1)});
    }
  }
  Vector3 At(uint16_t n) const { return {nodes[n][0], nodes[n][1], nodes[n][2]}; }
  // Three points well inside each tetrahedron: its centre pulled towards
  // each of its first three corners.
  std::vector<Vector3> InnerPoints() const {
    std::vector<Vector3> points;
    for (const auto& q : quads) {
      const Vector3 centre = (At(q[0]) + At(q[1]) + At(q[2]) + At(q[3])) * 0.25f;
      for (int k = 0; k < 3; ++k) points.push_back(centre * 0.7f + At(q[k]) * 0.3f);
    }
    return points;
  }
};

struct Proxy {
  const char* name;
  Vector3 centre, half;
};

std::string Numbers(std::initializer_list<float> values) {
  std::ostringstream out;
  out.precision(9);
  const char* separator = "";
  for (float v : values) out << separator << v, separator = ", ";
  return "[" + out.str() + "]";
}

// A vehicle file of the lattice, its proxy boxes, a body mesh of the inner
// points and the tire placeholders that put the origin between the axles;
// the mesh's floats go to car.bin beside it.
std::string VehicleFile(const Lattice& lattice, const std::vector<Proxy>& proxies, const fs::path& folder) {
  const std::vector<Vector3> points = lattice.InnerPoints();
  std::vector<float> floats;
  Vector3 lo = points[0], hi = points[0];
  for (const Vector3& p : points) {
    floats.insert(floats.end(), {p.x, p.y, p.z});
    lo = Vector3(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
    hi = Vector3(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
  }
  std::ofstream(folder / "car.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(floats.data()), std::streamsize(floats.size() * sizeof(float)));
  const size_t bytes = floats.size() * sizeof(float);

  std::string nodes, deformNodes, altitude;
  for (const auto& n : lattice.nodes) deformNodes += (deformNodes.empty() ? "" : ", ") + Numbers({n[0], n[1], n[2], n[3]});
  for (const auto& q : lattice.quads)
    altitude += (altitude.empty() ? "" : ", ") + Numbers({float(q[0]), float(q[1]), float(q[2]), float(q[3])});
  auto node = [&](const std::string& text) { nodes += (nodes.empty() ? "" : ",\n    ") + text; };
  node(R"({"name": "body", "mesh": 0})");
  node(R"({"name": "box_top", "translation": [0, 1.3, 0], "extras": {"box": "top", "half": [0.6, 0.2, 0.8]}})");
  node(R"({"name": "box_bottom", "translation": [0, 0.6, 0], "extras": {"box": "bottom", "half": [0.6, 0.5, 1.2]}})");
  node(R"({"name": "placeholder_tire_fl", "translation": [-0.7, 0.3, 1.3]})");
  node(R"({"name": "placeholder_tire_rl", "translation": [-0.7, 0.3, -0.9]})");
  for (const Proxy& p : proxies)
    node(std::string(R"({"name": ")") + p.name + R"(", "translation": )" + Numbers({p.centre.x, p.centre.y, p.centre.z}) +
         R"(, "extras": {"box": "proxy", "half": )" + Numbers({p.half.x, p.half.y, p.half.z}) + "}}");
  node(R"({"name": "deformation", "extras": {"deform": {"nodes": [)" + deformNodes + R"(], "altitude": [)" + altitude +
       R"(], "positions": [[-0.5, 0.2, -1, 0]], "radius": 0.3}}})");
  std::string scene;
  for (size_t i = 0; i < 6 + proxies.size(); ++i) scene += (i ? ", " : "") + std::to_string(i);
  return R"({"asset": {"version": "2.0"}, "scene": 0, "scenes": [{"nodes": [)" + scene + R"(]}],
  "nodes": [
    )" + nodes + R"(],
  "meshes": [{"name": "body", "primitives": [{"attributes": {"POSITION": 0}}]}],
  "accessors": [{"bufferView": 0, "componentType": 5126, "count": )" +
         std::to_string(points.size()) + R"(, "type": "VEC3", "min": )" + Numbers({lo.x, lo.y, lo.z}) +
         R"(, "max": )" + Numbers({hi.x, hi.y, hi.z}) + R"(}],
  "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": )" +
         std::to_string(bytes) + R"(}],
  "buffers": [{"byteLength": )" + std::to_string(bytes) + R"(, "uri": "car.bin"}]})";
}

class ConvertedCarDeform : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("converted-car-deform-" + std::to_string(::getpid()));
    fs::create_directories(root_);
    KCORE::TaggedTypeRegistry::Initialize(false);
  }
  void TearDown() override {
    KCORE::TaggedTypeRegistry::Shutdown();
    fs::remove_all(root_);
  }

  // The converter's exit status; the record goes to data/cars/test/body.vhcl.
  int Convert(const std::vector<Proxy>& proxies) {
    const fs::path input = root_ / "car.gltf";
    std::ofstream(input) << VehicleFile(lattice_, proxies, root_);
    const std::string command = std::string(GLTF2REC_PATH) + " " + input.string() + " " + root_.string() +
                                " data/cars/test/body.vhcl >/dev/null 2>" + (root_ / "err.txt").string();
    return std::system(command.c_str());
  }
  std::string Error() const {
    std::ifstream in(root_ / "err.txt");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  Lattice lattice_;
  fs::path root_;
};

// "rear_fixed" holds the whole rear cell, so its five constraints all move
// behind the front cell's, in reverse (some of those have three of their
// four nodes pinned and stay); "crumple" (not fixed) holds everything and
// pins nothing. The car's origin sits off the file's: between the axles,
// moved by a centre of mass.
TEST_F(ConvertedCarDeform, EachVertexNamesTheConstraintTheRunningBodyHoldsThere) {
  ASSERT_EQ(Convert({{"crumple", {0, 0.6f, 0}, {0.7f, 0.6f, 1.2f}}, {"rear_fixed", {0, 0.6f, -0.5f}, {0.6f, 0.5f, 0.6f}}}),
            0)
      << Error();
  kvisual_test::RootedRecordFiles files{root_.string()};
  KGAME::CarModel model;
  KGAME::CarModelOptions options;
  options.originOffset = Vector3(0.1f, 0.45f, -0.05f);
  std::string why;
  ASSERT_TRUE(model.Assemble("data/cars/test/body.vhcl", options, &why)) << why;
  const Vector3 origin = model.GetOrigin();
  ASSERT_NE(origin.z, 0.0f);

  auto* manager = new KGAME::SoftBodyDeformManager(nullptr, "", "Deform");
  manager->Init();
  KGAME::CarDamageParts parts;
  KC::Body body;
  body.mass = 1200.0f;
  ASSERT_TRUE(parts.AttachDeform(manager, 0, model, body));
  const KC::SoftBodyDeformable& soft = *manager->GetDeformables().at(0)->GetSoftBody();
  ASSERT_EQ(soft.altitudeConstraints.size(), 10u);
  EXPECT_EQ(soft.activeAltitudeCount, 5);
  // Where the running body holds each of the file's constraints.
  std::vector<int> running(lattice_.quads.size(), -1);
  for (size_t r = 0; r < soft.altitudeConstraints.size(); ++r)
    for (size_t f = 0; f < lattice_.quads.size(); ++f)
      if (std::equal(lattice_.quads[f].begin(), lattice_.quads[f].end(), soft.altitudeConstraints[r].nodes))
        running[f] = int(r);
  EXPECT_EQ(running, (std::vector<int>{9, 8, 7, 6, 5, 0, 1, 2, 3, 4}));

  std::vector<KC::Vector4> rest;
  std::vector<KC::SoftBodyAltitude> fileOrder(lattice_.quads.size());
  for (const auto& n : lattice_.nodes) rest.emplace_back(n[0], n[1], n[2], n[3]);
  for (size_t f = 0; f < lattice_.quads.size(); ++f)
    std::copy(lattice_.quads[f].begin(), lattice_.quads[f].end(), fileOrder[f].nodes);
  const KCORE::VehicleRecord* record = model.GetRecord();
  ASSERT_NE(record, nullptr);
  const auto& item = ElementAt<ModelRecord>(record->models, 0);
  const auto& batch = ElementAt<BatchRecord>(
      ElementAt<MeshRecord>(ElementAt<LodMeshRecord>(item.baseMesh, 0).meshes, 0).batches, 0);
  ASSERT_EQ(batch.vertices.count, 30u);
  std::vector<int> carried(lattice_.quads.size(), 0);
  for (uint32_t v = 0; v < batch.vertices.count; ++v) {
    const VertexRecord& vertex = ElementAt<VertexRecord>(batch.vertices, v);
    const Vector3 p = item.transformation.TransformPoint(Vector3(vertex.position[0] * batch.bias[3] + batch.bias[0],
                                                                 vertex.position[1] * batch.bias[3] + batch.bias[1],
                                                                 vertex.position[2] * batch.bias[3] + batch.bias[2]));
    const int32_t f = KC::FindAltitudeConstraint(rest.data(), fileOrder.data(), uint32_t(fileOrder.size()), p);
    ASSERT_GE(f, 0);
    ++carried[size_t(f)];
    EXPECT_EQ(vertex.position[3], running[size_t(f)]) << "vertex " << v << " in file constraint " << f;
    // The body finds the same frame under the point, in its own frame.
    const Vector3 q = p - origin;
    EXPECT_EQ(vertex.position[3], soft.FindAltitudeConstraintAt(q.x, q.y, q.z)) << "vertex " << v;
  }
  EXPECT_EQ(carried, std::vector<int>(lattice_.quads.size(), 3));
  parts.DetachDeform();
  manager->Release();
}

// The body pins in the frame of the car's origin, which the centre of mass
// moves, so a node on a face of a "_fixed" box may fall either side there:
// refused where that decides whether a constraint moves to the tail (and
// no record is written), accepted where it decides nothing.
TEST_F(ConvertedCarDeform, ANodeOnAFixedBoxsFaceIsRefusedWhereItDecidesAPlace) {
  const struct {
    const char* what;
    Proxy box;
    bool refused;
  } cases[] = {
      {"the rear cell's front face on the middle layer", {"rear_fixed", {0, 0.6f, -0.5f}, {0.6f, 0.5f, 0.5f}}, true},
      {"a face through one node only", {"corner_fixed", {0.6f, 1.1f, 1.1f}, {0.1f, 0.1f, 0.1f}}, false},
      {"not a fixed group", {"rear", {0, 0.6f, -0.5f}, {0.6f, 0.5f, 0.5f}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_ / "data");
    const int status = Convert({c.box});
    EXPECT_EQ(status != 0, c.refused) << Error();
    EXPECT_EQ(fs::exists(root_ / "data/cars/test/body.vhcl"), !c.refused);
    if (c.refused) {
      EXPECT_NE(Error().find("a face of the \"_fixed\" proxy box 'rear_fixed'"), std::string::npos) << Error();
    }
  }
}

}  // namespace converted_car_deform
