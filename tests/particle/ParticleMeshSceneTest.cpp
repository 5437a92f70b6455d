// The mesh particles' shapes read from a scene record: the sample debris
// chunks by name, each in its own model space with normals from its faces,
// and scenes that are missing, malformed or hold unusable models refused
// with the built-in cube left as the only shape.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "kcore/debug/Debug.h"
#include "kcore/record/RecordFolder.h"
#include "kcore/record/TaggedTypeRegistry.h"
#include "kvisual/particle/ParticleManager.h"
#include "kvisual/particle/ParticleMeshScene.h"
#include "kvisual/scene/ModelRecords.h"

namespace {

// Relative to the folder the test's RecordFolder is opened on. The loader is given just this name,
// so the folder object has to exist before the call.
constexpr const char* kMeshSceneName = "data/art/effects/particles/particlesmesh.scne";

// Sets up what loading a record needs, the type registry and a debug manager, and gathers the
// debug text so that tests can look for a refusal's message. GoogleTest builds a new fixture for
// each test, so the pipe starts with just the cube.
class ParticleMeshSceneTest : public testing::Test {
 protected:
  void SetUp() override {
    KCORE::TaggedTypeRegistry::Initialize(true);
    // Another part of the program may already have a debug manager running. The flag remembers
    // whether this fixture made its own, so that TearDown does not release someone else's.
    ownsDebug_ = !KCORE::IsDebugManagerActive();
    if (ownsDebug_) KCORE::CreateDebugManager();
    KCORE::AddDebugListener(nullptr, &Listen, this);
  }
  void TearDown() override {
    // Must match the function and context given in SetUp, and comes before the release so that the
    // listener is removed while the manager still exists.
    KCORE::RemoveDebugListener(&Listen, this);
    if (ownsDebug_) KCORE::ReleaseDebugManager();
    KCORE::TaggedTypeRegistry::Shutdown();
  }
  // Static because the listener is a plain function pointer; the fixture comes back through the
  // context. Messages are appended, so a test that wants those of one call clears them first.
  static void Listen(void* context, const char*, const char* text) {
    static_cast<ParticleMeshSceneTest*>(context)->messages_ += text;
  }
  KVISUAL::ParticleManager manager_;
  std::string messages_;
  bool ownsDebug_ = false;
};

// Three chunks and the cube make four shapes, and loading the same scene twice must not make
// seven.
TEST_F(ParticleMeshSceneTest, TheSampleDebrisChunksBecomeShapesByName) {
  KCORE::RecordFolder files(KLIB_SAMPLE_RECORDS_DIR);
  KVISUAL::ParticleMeshPipe& pipe = manager_.GetMeshPipe();
  ASSERT_EQ(KVISUAL::LoadParticleMeshScene(pipe, kMeshSceneName), 3u) << messages_;
  ASSERT_EQ(pipe.GetShapeCount(), 4u);
  EXPECT_EQ(pipe.FindShape(""), 0) << "the built-in cube stays shape 0";
  for (const char* name : {"chunk_small", "chunk_flat", "chunk_large"}) {
    const int32_t index = pipe.FindShape(name);
    ASSERT_GT(index, 0) << name;
    const KVISUAL::ParticleMeshShape& shape = pipe.GetShape(uint32_t(index));
    EXPECT_GE(shape.triangleCount, 8u) << name;
    // Closed chunks whose faces shared corners would have fewer vertices than triangles, such as 6
    // for the 8 faces of an octahedron. At least as many means that faces keep vertices of their
    // own, as flat normals need.
    EXPECT_GE(shape.vertexCount, shape.triangleCount) << name;
  }
  // Loading again replaces the shapes rather than appending to them.
  ASSERT_EQ(KVISUAL::LoadParticleMeshScene(pipe, kMeshSceneName), 3u);
  EXPECT_EQ(pipe.GetShapeCount(), 4u);
}

TEST_F(ParticleMeshSceneTest, ShapesAreInModelSpaceWithOutwardUnitNormals) {
  KCORE::RecordFolder files(KLIB_SAMPLE_RECORDS_DIR);
  KVISUAL::ParticleMeshPipe& pipe = manager_.GetMeshPipe();
  ASSERT_EQ(KVISUAL::LoadParticleMeshScene(pipe, kMeshSceneName), 3u);
  // The shapes' vertices, read back through the pipe's shape records: the
  // scene places the chunks side by side, the shapes keep none of that.
  std::vector<KVISUAL::ParticleMeshVertex> vertices;
  std::vector<uint16_t> indices;
  // Starts at 1 to pass over the built-in cube, which does not come from the scene.
  for (uint32_t s = 1; s < pipe.GetShapeCount(); ++s) {
    const KVISUAL::ParticleMeshShape& shape = pipe.GetShape(s);
    // The shapes share one vertex array, and each finds its part through firstVertex.
    const KVISUAL::ParticleMeshVertex* v = pipe.GetShapeVertices() + shape.firstVertex;
    float centre[3] = {};
    for (uint32_t i = 0; i < shape.vertexCount; ++i)
      for (int k = 0; k < 3; ++k) centre[k] += v[i].position[k] / float(shape.vertexCount);
    for (uint32_t i = 0; i < shape.vertexCount; ++i) {
      float length = 0.0f, outward = 0.0f;
      for (int k = 0; k < 3; ++k) {
        // A vertex that kept its chunk's place in the scene would lie further from the origin than
        // this bound allows.
        EXPECT_LT(std::fabs(v[i].position[k]), 0.7f) << "shape " << s << " vertex " << i;
        // This sums to the squared length; for a unit normal it is 1 as well, so no root is taken.
        length += v[i].normal[k] * v[i].normal[k];
        outward += v[i].normal[k] * (v[i].position[k] - centre[k]);
      }
      EXPECT_NEAR(length, 1.0f, 1e-4f) << "shape " << s << " vertex " << i;
      // The normal must point away from the average of the shape's vertices. A triangle wound the
      // wrong way would give a negative product here.
      EXPECT_GT(outward, 0.0f) << "shape " << s << " vertex " << i;
    }
  }
}

// Each bad name must load nothing, keep the shape count at 1 and, unless the name is empty, be
// mentioned in a debug message.
TEST_F(ParticleMeshSceneTest, MissingAndMalformedScenesLeaveTheCube) {
  KVISUAL::ParticleMeshPipe& pipe = manager_.GetMeshPipe();
  const std::string folder = testing::TempDir();
  const std::string bad = "particle_mesh_scene_bad.scne";
  {
    FILE* f = std::fopen((folder + "/" + bad).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const char bytes[] = "scne\0\0\0\6 not a scene at all";
    // sizeof writes the whole array, including the zero bytes inside it, where a string length
    // would stop after the first four characters. The file is closed before the loader opens it.
    std::fwrite(bytes, 1, sizeof bytes, f);
    std::fclose(f);
  }
  KCORE::RecordFolder files(folder);
  for (const std::string& name : {std::string("no_such_scene.scne"), bad, std::string()}) {
    // Without this, a message from the previous name could stay in the text searched below.
    messages_.clear();
    EXPECT_EQ(KVISUAL::LoadParticleMeshScene(pipe, name.c_str()), 0u) << name;
    EXPECT_EQ(pipe.GetShapeCount(), 1u) << name;
    if (!name.empty()) EXPECT_NE(messages_.find(name), std::string::npos) << name << ": " << messages_;
  }
  std::remove((folder + "/" + bad).c_str());
}

TEST_F(ParticleMeshSceneTest, ModelsWithoutUsableTrianglesAreRefused) {
  // One batch of a quad, quantised as the records keep it: bias (1, 2, 3)
  // and scale 1/1024.
  KVISUAL::VertexRecord quad[4] = {};
  // A stored position becomes value * scale + bias: x of the first corner is -512 / 1024 + 1 =
  // 0.5, and z of the third is 512 / 1024 + 3 = 3.5.
  const int16_t corners[4][3] = {{-512, 0, -512}, {512, 0, -512}, {512, 0, 512}, {-512, 0, 512}};
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 3; ++k) quad[i].position[k] = corners[i][k];
  // Texture coordinates have a fixed scale of their own, 2048 to one unit, so this corner's u
  // comes out as 1.
  quad[2].uv0[0] = 2048;
  // The winding decides the normal. From corner 0 the edges to corners 2 and 1 are (1, 0, 1) and
  // (1, 0, 0), whose cross product is (0, 1, 0), so the quad faces up.
  KVISUAL::TriangleRecord triangles[2] = {{0, 2, 1}, {0, 3, 2}};
  KVISUAL::BatchRecord batch = {};
  batch.bias[0] = 1.0f;
  batch.bias[1] = 2.0f;
  batch.bias[2] = 3.0f;
  batch.bias[3] = 1.0f / 1024.0f;
  // The records hold a count and a pointer, not the data, so these locals have to outlive the
  // model built from them.
  batch.vertices = {4, 0, quad, nullptr};
  batch.triangles = {2, 0, triangles, nullptr};
  KVISUAL::MeshRecord mesh = {};
  mesh.batches = {1, 0, &batch, nullptr};
  KVISUAL::LodMeshRecord lod = {};
  lod.meshes = {1, 0, &mesh, nullptr};
  KVISUAL::ModelRecord model = {};
  model.baseMesh = {1, 0, &lod, nullptr};

  std::vector<KVISUAL::ParticleMeshVertex> vertices;
  std::vector<uint16_t> indices;
  std::string why;
  ASSERT_TRUE(KVISUAL::BuildParticleMeshShape(model, &vertices, &indices, &why)) << why;
  ASSERT_EQ(vertices.size(), 4u);
  EXPECT_EQ(indices, (std::vector<uint16_t>{0, 2, 1, 0, 3, 2}));
  EXPECT_FLOAT_EQ(vertices[0].position[0], 0.5f);
  EXPECT_FLOAT_EQ(vertices[0].position[1], 2.0f);
  EXPECT_FLOAT_EQ(vertices[2].position[2], 3.5f);
  EXPECT_FLOAT_EQ(vertices[2].u, 1.0f);
  for (const KVISUAL::ParticleMeshVertex& v : vertices) EXPECT_FLOAT_EQ(v.normal[1], 1.0f) << "faces up";

  struct Case {
    // Also the text that the builder's reason must contain.
    const char* what;
    void (*spoil)(KVISUAL::ModelRecord&, KVISUAL::LodMeshRecord&, KVISUAL::TriangleRecord*);
  };
  const Case cases[] = {
      {"no mesh", [](KVISUAL::ModelRecord& m, KVISUAL::LodMeshRecord&, KVISUAL::TriangleRecord*) { m.baseMesh.count = 0; }},
      {"no mesh", [](KVISUAL::ModelRecord&, KVISUAL::LodMeshRecord& l, KVISUAL::TriangleRecord*) { l.meshes.count = 0; }},
      {"outside", [](KVISUAL::ModelRecord&, KVISUAL::LodMeshRecord&, KVISUAL::TriangleRecord* t) { t[1].c = 4; }},
  };
  for (const Case& c : cases) {
    // Copying a record copies its pointers, so each level is copied and linked again below.
    // Otherwise a case would spoil the originals, and the cases after it would start from damaged
    // data.
    KVISUAL::ModelRecord spoilt = model;
    KVISUAL::LodMeshRecord spoiltLod = lod;
    KVISUAL::TriangleRecord spoiltTriangles[2] = {triangles[0], triangles[1]};
    KVISUAL::BatchRecord spoiltBatch = batch;
    spoiltBatch.triangles.data = spoiltTriangles;
    KVISUAL::MeshRecord spoiltMesh = mesh;
    spoiltMesh.batches.data = &spoiltBatch;
    spoiltLod.meshes.data = &spoiltMesh;
    spoilt.baseMesh.data = &spoiltLod;
    // Runs after the copies are linked, so a change to any level is seen through the model. The
    // last case sets an index of 4 where four vertices allow 0 to 3.
    c.spoil(spoilt, spoiltLod, spoiltTriangles);
    why.clear();
    EXPECT_FALSE(KVISUAL::BuildParticleMeshShape(spoilt, &vertices, &indices, &why)) << c.what;
    EXPECT_NE(why.find(c.what), std::string::npos) << why;
  }
}

}  // namespace
