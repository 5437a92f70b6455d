// Camera targets: the camera list a viewport follows, the car target's
// camera set and detector name, and the wreckable target built on it.

#include <gtest/gtest.h>

#include <memory>

#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/engine/GameClient.h"
#include "kgame/cameraset/CameraDataPool.h"
#include "kgame/cameratarget/CameraTarget.h"
#include "kgame/reset/CarLife.h"

namespace {

using namespace KGAME;
using KCORE::PropertyPath;
using KCORE::Vector3;

// Runs camera targets against a private property pool and a bare game client. A test writes camera
// entries under the car's data path, makes a target, gives it its data paths and then calls Init,
// which loads the set. Entries and overrides therefore have to be in the pool before Init. The
// fixture keeps the reference to each target and gives it back in TearDown.
class CameraTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KCORE::PropertyPool::MakeCurrent(&pool);
    client = std::make_unique<KENGINE::GameClient>(nullptr, "Client");
  }
  void TearDown() override {
    // Targets were built with the client's pointer, so they are released before the client goes,
    // and the pool stays current until both are gone.
    for (KENGINE::GameComponent* c : components) c->Release();
    components.clear();
    client.reset();
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }
  template <class T>
  T* Make() {
    // The path pieces matter: with the client's name they give "Client.Cars.Car0.CameraTarget",
    // the prefix under which a test can override the target's properties.
    auto* target = new T(client.get(), PropertyPath("Cars.Car0"), PropertyPath("CameraTarget"));
    components.push_back(target);
    return target;
  }
  // Writes one camera with a single position key and a single zoom key. The entry name is only the
  // path segment; the name a test reads back is CameraName.
  void AddCamera(const char* entry, const char* name) {
    const PropertyPath base = car + PropertyPath("Cameras") + PropertyPath(entry);
    pool.SetValue<KCORE::String>(base + PropertyPath("CameraName"), KCORE::String(name));
    pool.SetValue<int>(base + PropertyPath("Type_Animation"), 1);
    pool.SetValue<int>(base + PropertyPath("Type_Position"), 3);
    pool.SetValue<int>(base + PropertyPath("Type_Target"), -1);
    pool.SetValue<int>(base + PropertyPath("Type_Zoom"), 1);
    // The handle CreateArray returns is released at once, as the test reaches the array only
    // through its path.
    pool.Release(pool.CreateArray<Vector3>(base + PropertyPath("Frame_Position_Offset"), {Vector3(0, 1, 0)}));
    pool.Release(pool.CreateArray<float>(base + PropertyPath("Frame_Zoom_FOV"), {70.0f}));
  }
  KCORE::PropertyPool pool{"cameratargettest"};
  std::unique_ptr<KENGINE::GameClient> client;
  std::vector<KENGINE::GameComponent*> components;
  PropertyPath car{"Data.Cars.Test"};
};

TEST_F(CameraTargetTest, AnEmptySetHasNoCurrentCamera) {
  auto* target = Make<CameraTargetCar>();
  target->SetDataPaths(car, PropertyPath());
  target->Init();
  // Loaded means that the load has run, not that it found a camera.
  EXPECT_TRUE(target->AreCamerasLoaded());
  EXPECT_EQ(target->GetCameraCount(), 0);
  // Nothing to point at: no camera rather than the array's start.
  EXPECT_EQ(target->GetCurrentCamera(), nullptr);
  EXPECT_EQ(target->GetCamera(0), nullptr);
  EXPECT_EQ(target->GetCamera(-1), nullptr);
  EXPECT_FALSE(target->SetCurrentIndex(0));
  EXPECT_EQ(target->GetTargetKind(), 1);
}

TEST_F(CameraTargetTest, CarTargetLoadsItsSetAndPublishesItsDetector) {
  // Added in reverse on purpose: "bumper" under entry "a" is expected first, so the set's order
  // does not follow the order of insertion.
  AddCamera("b", "hood");
  AddCamera("a", "bumper");
  auto* target = Make<CameraTargetCar>();
  target->SetDataPaths(car, PropertyPath("Levels.sample"));
  target->Init();
  ASSERT_EQ(target->GetCameraCount(), 2);
  EXPECT_STREQ(static_cast<AnimatedCamera*>(target->GetCurrentCamera().get())->name.c_str(), "bumper");
  EXPECT_EQ(target->GetActionCameraDetector().ToString(), KCORE::String("none"));
  // Indices outside the set are refused; the last one gives a new owner.
  const int last = target->GetCameraCount() - 1;
  // The count is taken before GetCamera, so the rise by one is the owner held in the local
  // variable.
  const long before = target->GetCameras()[last].use_count();
  BaseCameraPtr camera = target->GetCamera(last);
  EXPECT_EQ(target->GetCameras()[last].use_count(), before + 1);
  EXPECT_EQ(target->GetCamera(last + 1), nullptr);
  EXPECT_TRUE(target->SetCurrentIndex(1));
  EXPECT_EQ(target->GetCurrentCamera(), camera);
}

TEST_F(CameraTargetTest, DetectorNamedByTheCarsDataAndTheWreckableTargetLoadsToo) {
  AddCamera("a", "hood");
  pool.SetValue<PropertyPath>(PropertyPath("Client.Cars.Car0.CameraTarget.ActionCameraDetector"),
                              PropertyPath("Detectors.Derby"));
  pool.SetValue<PropertyPath>(PropertyPath("Client.Cars.Car0.CameraTarget.TrackDatabasePath"),
                              PropertyPath("Levels.sample"));
  auto* target = Make<CameraTargetWreckable>();
  target->SetDataPaths(car, PropertyPath());
  target->Init();
  EXPECT_EQ(dynamic_cast<CameraTargetCar*>(target), target);
  // SetDataPaths passed an empty track path, so this value comes from the TrackDatabasePath
  // property set above.
  EXPECT_EQ(target->GetTrackDataPath().ToString(), KCORE::String("Levels.sample"));
  EXPECT_EQ(target->GetActionCameraDetector().ToString(), KCORE::String("Detectors.Derby"));
  EXPECT_EQ(target->GetCameraCount(), 1);
  EXPECT_EQ(target->GetWreckState(), CameraTargetWreckable::kNormal);
}

TEST_F(CameraTargetTest, DestroyingTheTargetReturnsItsCamerasToThePool) {
  // Taken before any camera exists, as the level the count must return to.
  const uint32_t bytes = GetCameraDataBytes();
  AddCamera("a", "hood");
  auto* target = Make<CameraTargetCar>();
  target->SetDataPaths(car, PropertyPath());
  target->Init();
  EXPECT_GT(GetCameraDataBytes(), bytes);
  target->Release();
  // The test has already given up the fixture's reference; clearing the list keeps TearDown from
  // releasing the target a second time.
  components.clear();
  EXPECT_EQ(GetCameraDataBytes(), bytes);
}

}  // namespace
