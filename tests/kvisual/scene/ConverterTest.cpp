// The glTF converter: a small file converts into a scene record the store
// loads; broken files are refused and leave no record behind.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "kcore/record/kkMemory.h"
#include "kvisual/SampleRecords.h"
#include "kvisual/loader/LevelRecords.h"
#include "kvisual/loader/ObjectLoader.h"
#include "kvisual/scene/ModelRecords.h"

using namespace KVISUAL;
namespace fs = std::filesystem;

namespace {

// One triangle: three float positions (36 bytes) and three u16 indices.
const char* kTriangleBuffer = "AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAAAAABAAIA";

// The extras text lands straight after "mesh": 0 inside the node, so a non-empty one has to begin
// with a comma, and it can carry any node key, such as a translation. The counts are pasted in as
// bare numbers while the buffer views stay at 36 and 6 bytes, so a test can make an accessor ask
// for more than its view holds.
std::string Gltf(const std::string& indexCount, const std::string& extras, const std::string& positionCount = "3") {
  return R"({"asset": {"version": "2.0"}, "scene": 0, "scenes": [{"nodes": [0]}],
  "nodes": [{"name": "tri", "mesh": 0)" + extras + R"(}],
  "meshes": [{"name": "tri", "primitives": [{"attributes": {"POSITION": 0}, "indices": 1}]}],
  "accessors": [
    {"bufferView": 0, "componentType": 5126, "count": )" + positionCount + R"(, "type": "VEC3", "min": [0, 0, 0], "max": [1, 1, 0]},
    {"bufferView": 1, "componentType": 5123, "count": )" + indexCount + R"(, "type": "SCALAR"}],
  "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 36}, {"buffer": 0, "byteOffset": 36, "byteLength": 6}],
  "buffers": [{"byteLength": 42, "uri": "data:application/octet-stream;base64,)" + kTriangleBuffer + R"("}]})";
}

// gtest builds a new fixture for each test, so each one starts with an empty directory and removes
// it at the end.
class Converter : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time out of each other's directory.
    root_ = fs::temp_directory_path() / ("gltf2rec-test-" + std::to_string(::getpid()));
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Returns the raw wait status from std::system, not the exit code: 0 is success, and other
  // values need WIFEXITED and WEXITSTATUS to be read.
  int Convert(const std::string& text) {
    const fs::path input = root_ / "in.gltf";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the converter opens it.
    std::ofstream(input) << text;
    // The converter gets the input file, the root directory and a record path relative to that
    // root. The redirect empties err.txt on each run, so Error() shows the latest run only.
    const std::string command = std::string(GLTF2REC_PATH) + " " + input.string() + " " + root_.string() +
                                " data/test/out.scne 2>" + (root_ / "err.txt").string();
    return std::system(command.c_str());
  }
  bool Written() const { return fs::exists(root_ / "data/test/out.scne"); }
  // What the converter printed on its error stream.
  std::string Error() const {
    std::ifstream in(root_ / "err.txt");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path root_;
};

TEST_F(Converter, ConvertsATriangleTheStoreLoads) {
  ASSERT_EQ(Convert(Gltf("3", R"(, "extras": {"dynamic": "cone", "flags": 0})")), 0);
  ASSERT_TRUE(Written());
  KCORE::TaggedTypeRegistry::Initialize(true);
  {
    // The inner scope ends this object's life before Shutdown runs below.
    kvisual_test::RootedRecordFiles files{root_.string()};
    const uint32_t slot = kkMemory::Open("data/test/out.scne", RecordTags::kScene);
    ASSERT_NE(slot, 0u) << KCORE::TaggedTypeRegistry::GetLastError();
    const auto& scene = *static_cast<SceneRecord*>(kkMemory::GetData(slot));
    ASSERT_EQ(scene.models.count, 1u);
    const ModelRecord& model = ElementAt<ModelRecord>(scene.models, 0);
    EXPECT_STREQ(TextOf(model.dynamicType), "cone");
    // The triangle spans 0 to 1 in x, so the expected 0.5 is half that span and not the accessor's
    // maximum of 1.
    EXPECT_FLOAT_EQ(model.box[3], 0.5f);
    const auto& batch = ElementAt<BatchRecord>(
        ElementAt<MeshRecord>(ElementAt<LodMeshRecord>(model.baseMesh, 0).meshes, 0).batches, 0);
    EXPECT_EQ(batch.triangles.count, 1u);
    // The glTF text names no material, yet a batch needs one, so the converter supplies "default".
    EXPECT_STREQ(TextOf(ElementAt<MaterialRecord>(batch.material, 0).name), "default");
    kkMemory::Close(slot);
  }
  KCORE::TaggedTypeRegistry::Shutdown();
}

// A trigger box converts into planes the loader's volumes read the same
// way: its centre and its faces inside, a step past any face outside.
TEST_F(Converter, TriggerBoxesHoldTheirCentre) {
  // The trigger numbers are half extents: 1, 2 and 3 along x, y and z, giving two planes for each
  // axis.
  ASSERT_EQ(Convert(Gltf("3", R"(, "translation": [4, 0, 0], "extras": {"trigger": [1, 2, 3]})")), 0);
  ASSERT_TRUE(Written()) << Error();
  KCORE::TaggedTypeRegistry::Initialize(true);
  {
    kvisual_test::RootedRecordFiles files{root_.string()};
    const uint32_t slot = kkMemory::Open("data/test/out.scne", RecordTags::kScene);
    ASSERT_NE(slot, 0u) << KCORE::TaggedTypeRegistry::GetLastError();
    const auto& scene = *static_cast<SceneRecord*>(kkMemory::GetData(slot));
    ASSERT_EQ(scene.triggerVolumes.count, 1u);
    const auto& record = ElementAt<TriggerVolumeRecord>(scene.triggerVolumes, 0);
    EXPECT_FLOAT_EQ(record.transformation.GetTranslation().x, 4.0f);
    ASSERT_EQ(record.volumes.count, 6u);
    // The planes are the box's own, about its centre, which stands on the
    // inner side of each (n.p + d = d > 0 there).
    TriggerVolume box;
    // The planes are copied into a volume of the loader's own type, so Contains can still be asked
    // after the record is closed.
    box.planeCount = 6;
    for (uint32_t k = 0; k < 6; ++k) {
      const float* p = ElementAt<TriggerPlaneRecord>(record.volumes, k).plane;
      EXPECT_GT(p[3], 0.0f) << "plane " << k;
      box.planes[k] = KCORE::Vector4(p[0], p[1], p[2], p[3]);
    }
    kkMemory::Close(slot);
    EXPECT_TRUE(box.Contains({0, 0, 0})) << "the centre";
    // For axis 0 and side 1 the points are (1, 0, 0) and (1.1, 0, 0). With an inward unit normal,
    // n.p + d is 0 for the first, which must still count as inside, and -0.1 for the second.
    const float half[3] = {1, 2, 3};
    for (int axis = 0; axis < 3; ++axis) {
      for (float side : {1.0f, -1.0f}) {
        float on[3] = {0, 0, 0}, past[3] = {0, 0, 0};
        on[axis] = side * half[axis];
        past[axis] = side * (half[axis] + 0.1f);
        EXPECT_TRUE(box.Contains({on[0], on[1], on[2]})) << "on face " << axis << " " << side;
        EXPECT_FALSE(box.Contains({past[0], past[1], past[2]})) << "past face " << axis << " " << side;
      }
    }
  }
  KCORE::TaggedTypeRegistry::Shutdown();
}

TEST_F(Converter, RefusesBrokenFilesWithoutWriting) {
  // Thirty u16 indices need 60 bytes from a view of 6. The count in the last case, multiplied by
  // 12, comes to 8 in 64-bit arithmetic, which would seem to fit the 36-byte view.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"indices read past their buffer view", Gltf("30", "")},
      {"not a multiple of three", Gltf("2", "")},
      {"an unknown antiportal kind", Gltf("3", R"(, "extras": {"antiportal": "sphere"})")},
      {"too few antiportal vertices", Gltf("3", R"(, "extras": {"antiportal": "box"})")},
      {"not JSON", "{\"asset\": "},
      // Twelve bytes a vertex times this count wraps to just under zero.
      {"a vertex count whose size wraps", Gltf("3", "", "6148914691236517206")},
  };
  for (const auto& c : cases) {
    const int status = Convert(c.text);
    EXPECT_NE(status, 0) << c.name;
    // A process ended by a signal either fails WIFEXITED or reaches us as a shell exit code above
    // 128, so asking for exactly 1 tells a refusal from a crash.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.name << ": refused, not crashed";
    // rfind with position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(Error().rfind("gltf2rec: ", 0), 0u) << c.name << ": " << Error();
    // The cases share one directory, so a record left by one case would fail the later ones as
    // well.
    EXPECT_FALSE(Written()) << c.name;
  }
}

}  // namespace
