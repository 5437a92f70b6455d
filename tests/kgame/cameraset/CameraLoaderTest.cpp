// Camera sets read from the property database: order, defaults, fallbacks,
// refused tables and trackers; the loader's editing and conversions.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kcollide/body/Body.h"
#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyPool.h"
#include "kgame/cameraset/CameraLoader.h"
#include "kgame/cameraset/CameraPublished.h"
#include "kgraphics/device/Material.h"
#include "kvisual/SampleDatabases.h"

namespace {

using namespace KGAME;
using namespace KGAME::AnimatedCameraObjects;
using KCORE::PropertyPath;
using KCORE::Vector3;

// Makes trackers of one class and counts what it was asked for.
class OneClassLookup : public CameraTrackerLookup {
 public:
  // Keeps the settings path it was created with, so a test can check what the loader passed on.
  // Clone copies the whole tracker, the path included.
  class Tracker : public AnimatedCameraTracker {
   public:
    std::unique_ptr<AnimatedCameraTracker> Clone() const override { return std::make_unique<Tracker>(*this); }
    void Update(const CameraFrameContext&, KCORE::Camera*) override {}
    std::string settings;
  };
  // Counts the request before looking at the class, so refused classes are counted too. Null is
  // the answer for a class this lookup does not know.
  std::unique_ptr<AnimatedCameraTracker> CreateTracker(const char* className, AnimatedCamera&,
                                                       const PropertyPath& settingsPath) override {
    ++asked;
    if (std::string(className) != "ChaseTracker") return nullptr;
    auto tracker = std::make_unique<Tracker>();
    tracker->settings = settingsPath.ToString().c_str();
    return tracker;
  }
  int asked = 0;
};

class CameraLoaderTest : public ::testing::Test {
 protected:
  // The list of tracker classes already reported outlives a single loader, so it is emptied before
  // and after each test; otherwise a message could be missing just because an earlier test had
  // caused it.
  void SetUp() override {
    KCORE::PropertyPool::MakeCurrent(&pool);
    DatabaseCameraLoader::ForgetReportedTrackers();
  }
  // The cameras are dropped while the pool is still current. The fixture's members are destroyed
  // only after this function, when no pool is current any more.
  void TearDown() override {
    cameras.Clear();
    KCORE::PropertyPool::MakeCurrent(nullptr);
    DatabaseCameraLoader::ForgetReportedTrackers();
  }
  // Builds the full path of one camera table: "hood" becomes Data.Cars.Test.Cameras.hood.
  PropertyPath Entry(const char* entry) const { return car + PropertyPath("Cameras") + PropertyPath(entry); }
  template <class T>
  void Set(const char* entry, const char* key, const T& value) {
    pool.SetValue<T>(Entry(entry) + PropertyPath(key), value);
  }
  template <class T>
  void SetArray(const char* entry, const char* key, const KCORE::Array<T>& values) {
    // The block returned here must be given back with Release once it has been filled.
    KCORE::PropertyArrayBlock<T>* block = pool.CreateArray<T>(Entry(entry) + PropertyPath(key), values);
    // A failure here leaves only this helper, not the test that called it.
    ASSERT_NE(block, nullptr);
    // Writing the values into the block matters for a key that AddCamera has already written: the
    // empty-frames test relies on a second call replacing two offsets with none.
    block->GetValue() = values;
    pool.Release(block);
  }
  // A complete hood-like camera: fixed on the car, fixed zoom.
  void AddCamera(const char* entry, const char* name, int position = kFixedCarPosition, int zoom = kFixedZoom) {
    if (name) Set<KCORE::String>(entry, "CameraName", KCORE::String(name));
    // Kind 1 loads as the fixed-frame animation, which needs no frame table of its own.
    Set<int>(entry, "Type_Animation", 1);
    Set<int>(entry, "Type_Position", position);
    // -1 stands for no target; the camera loads without a target object and is not refused.
    Set<int>(entry, "Type_Target", -1);
    Set<int>(entry, "Type_Zoom", zoom);
    // World positions are read from another key than car-relative ones, so the key has to follow
    // the kind.
    SetArray<Vector3>(entry, position == kAbsoluteWorldPosition ? "Frame_Position_Position" : "Frame_Position_Offset",
                      {Vector3(0, 1, 0.5f), Vector3(0, 1, 1)});
    SetArray<float>(entry, "Frame_Zoom_FOV", {70.0f, 60.0f});
  }
  // Each call uses a new loader on the same array, so a test can change the database and load
  // again. The messages hold the latest run only, one per line, and the result is the number of
  // refused tables.
  int Load() {
    DatabaseCameraLoader loader(&cameras, car, track);
    const int refused = loader.Load();
    messages.clear();
    for (const KCORE::String& line : loader.GetMessages()) messages += std::string(line.c_str()) + "\n";
    return refused;
  }
  // Declared before the cameras, so it is destroyed after them.
  KCORE::PropertyPool pool{"cameraloadertest"};
  PropertyPath car{"Data.Cars.Test"};
  PropertyPath track{"Levels.sample.Track"};
  KCORE::Array<AnimatedCameraPtr> cameras;
  std::string messages;
};

TEST_F(CameraLoaderTest, NoCamerasTableGivesAnEmptySet) {
  // A leftover camera put in on purpose: the loader has to empty the array even when there is no
  // table to read.
  cameras.PushBack(std::make_shared<AnimatedCamera>(false));
  EXPECT_EQ(Load(), 0);
  EXPECT_TRUE(cameras.IsEmpty());
  // Reading did not create the table.
  EXPECT_FALSE(pool.Exists(car + PropertyPath("Cameras")));
}

TEST_F(CameraLoaderTest, CamerasAreSortedByNameAndUnnamedOnesAreNoname) {
  // The table keys run against the names, so the order below can only come from the names: key c
  // holds hood and key a holds chase, yet chase comes first.
  AddCamera("c", "hood");
  AddCamera("a", "chase", kRelativeCarPosition);
  AddCamera("b", nullptr);
  EXPECT_EQ(Load(), 0) << messages;
  ASSERT_EQ(cameras.Size(), 3u);
  EXPECT_STREQ(cameras[0]->name.c_str(), "chase");
  EXPECT_STREQ(cameras[1]->name.c_str(), "hood");
  EXPECT_STREQ(cameras[2]->name.c_str(), "noname");
  for (const AnimatedCameraPtr& camera : cameras) {
    EXPECT_TRUE(camera->enabled);
    EXPECT_FALSE(camera->IsTemplate());
    EXPECT_EQ(camera->GetTargetObject(), nullptr);
    ASSERT_NE(camera->GetAnimation(), nullptr);
    EXPECT_EQ(camera->GetAnimation()->GetType(), kFixedFrameAnimation);
    // One zoom frame for each of the two angles AddCamera wrote.
    EXPECT_EQ(camera->GetZoom()->GetNumFrames(), 2);
  }
}

TEST_F(CameraLoaderTest, SettingsDefaultsAndFallbacks) {
  // The cameras come back sorted as chase, hood, tuned, whatever order they are added in, and the
  // indices below depend on that.
  AddCamera("hood", "hood", kFixedCarPosition);
  AddCamera("chase", "chase", kRelativeCarPosition);
  AddCamera("tuned", "tuned", kFixedCarPosition);
  Set<int>("tuned", "LOD_Level", 3);
  Set<float>("tuned", "Clip_Near", 0.25f);
  Set<float>("tuned", "DisplayTime_Min", 1.0f);
  Set<float>("tuned", "DisplayTime_Max", 2.0f);

  // Neither the track nor its parent has a far clip.
  Load();
  ASSERT_EQ(cameras.Size(), 3u);
  const AnimatedCamera& chase = *cameras[0];
  const AnimatedCamera& hood = *cameras[1];
  const AnimatedCamera& tuned = *cameras[2];
  // Without a LOD_Level key the level follows the kind of position: 2 for a camera fixed on the
  // car, 1 for a relative one. The tuned camera is fixed too, but its own 3 wins.
  EXPECT_EQ(hood.lodLevel, 2);
  EXPECT_EQ(chase.lodLevel, 1);
  EXPECT_EQ(tuned.lodLevel, 3);
  EXPECT_FLOAT_EQ(hood.nearClip, 0.5f);
  EXPECT_FLOAT_EQ(tuned.nearClip, 0.25f);
  // The hood camera has no display times and gets 4 and 9 seconds; the tuned one keeps its 1 and
  // 2.
  EXPECT_FLOAT_EQ(hood.minDisplayTime, 4.0f);
  EXPECT_FLOAT_EQ(hood.maxDisplayTime, 9.0f);
  EXPECT_FLOAT_EQ(tuned.minDisplayTime, 1.0f);
  EXPECT_FLOAT_EQ(tuned.maxDisplayTime, 2.0f);
  // 1000 is the last resort for the far clip, and -1 means that no view distance was set.
  EXPECT_FLOAT_EQ(hood.farClip, 1000.0f);
  EXPECT_FLOAT_EQ(hood.objectViewDistance, -1.0f);

  // The parent's value when the track's own table lacks it.
  pool.SetValue<float>(track.GetParent() + PropertyPath("Clip_Far"), 600.0f);
  // An unrelated key makes the track's own table exist. The parent's 600 must still be found, so
  // the fallback goes by the missing key and not by a missing table.
  pool.SetValue<float>(track + PropertyPath("Other"), 1.0f);
  Load();
  EXPECT_FLOAT_EQ(cameras[0]->farClip, 600.0f);
  // The track's own value first.
  pool.SetValue<float>(track + PropertyPath("Clip_Far"), 450.0f);
  pool.SetValue<float>(track + PropertyPath("ObjectViewDistance"), 300.0f);
  Load();
  EXPECT_FLOAT_EQ(cameras[0]->farClip, 450.0f);
  EXPECT_FLOAT_EQ(cameras[0]->objectViewDistance, 300.0f);
}

TEST_F(CameraLoaderTest, TablesWithMissingOrOutOfRangeKindsAreReportedAndSkipped) {
  AddCamera("good", "good");
  AddCamera("badposition", "badposition");
  // Position kind 9 and zoom kind 3 lie outside the known kinds. All other keys of these two
  // tables are valid, so the kind alone causes the refusal.
  Set<int>("badposition", "Type_Position", 9);
  AddCamera("badzoom", "badzoom");
  Set<int>("badzoom", "Type_Zoom", 3);
  // Entries lacking a key: build them without it.
  for (const char* name : {"lackposition", "lackzoom", "textzoom"}) {
    Set<KCORE::String>(name, "CameraName", KCORE::String(name));
    Set<int>(name, "Type_Animation", 1);
    Set<int>(name, "Type_Target", -1);
    SetArray<Vector3>(name, "Frame_Position_Offset", {Vector3(0, 1, 0)});
    SetArray<float>(name, "Frame_Zoom_FOV", {70.0f});
  }
  // Each of these two tables gets just one of the two required kinds, so each lacks exactly the
  // key it is named after.
  Set<int>("lackposition", "Type_Zoom", 1);
  Set<int>("lackzoom", "Type_Position", 3);
  // A kind written as text reads as missing.
  Set<int>("textzoom", "Type_Position", 3);
  // The text holds a valid number, but it is not converted: the type of the stored value has to
  // match.
  Set<KCORE::String>("textzoom", "Type_Zoom", KCORE::String("1"));

  const int refused = Load();
  // Two kinds out of range, two missing and one written as text make five; only "good" is left.
  EXPECT_EQ(refused, 5);
  ASSERT_EQ(cameras.Size(), 1u);
  for (const AnimatedCameraPtr& camera : cameras) {
    EXPECT_NE(camera->GetPosition(), nullptr);
    EXPECT_NE(camera->GetZoom(), nullptr);
  }
  for (const char* name : {"badposition", "badzoom", "lackposition", "lackzoom", "textzoom"}) {
    // The quotes are part of the search, so a name cannot match as a piece of a longer one.
    EXPECT_NE(messages.find(std::string("\"") + name + "\""), std::string::npos) << name << "\n" << messages;
  }
}

TEST_F(CameraLoaderTest, EmptyFramesAndBadValuesAreRefusedOrGivenFallbacks) {
  AddCamera("noframes", "noframes");
  // Replaces the two offsets with an empty array. A key that is present but holds no frames is
  // refused, as is the empty angle list of the next camera.
  SetArray<Vector3>("noframes", "Frame_Position_Offset", {});
  AddCamera("nofov", "nofov");
  SetArray<float>("nofov", "Frame_Zoom_FOV", {});
  AddCamera("wideopen", "wideopen");
  // One angle out of range refuses the whole camera, although its first frame of 70 is fine.
  SetArray<float>("wideopen", "Frame_Zoom_FOV", {70.0f, 400.0f});
  AddCamera("sized", "sized", kFixedCarPosition, kFixedSizeZoom);
  // Two angles but one distance: the first frame gets 20 and the second falls back to 10, without
  // a refusal.
  SetArray<float>("sized", "Frame_Zoom_VirtualDistance", {20.0f});
  AddCamera("timeline", "timeline");
  Set<int>("timeline", "Type_Animation", 3);
  // A negative duration counts as 0, so the total is 1 + 0 = 1 and not -1.
  SetArray<float>("timeline", "Frame_AnimationCar_Time", {1.0f, -2.0f});
  AddCamera("nearfar", "nearfar");
  // The near clip lies beyond the default far clip of 1000, so the loader falls back to 0.5 and
  // keeps the camera.
  Set<float>("nearfar", "Clip_Near", 5000.0f);

  // noframes, nofov and wideopen are refused; nearfar, sized and timeline load with replaced
  // values and come in that order.
  EXPECT_EQ(Load(), 3) << messages;
  ASSERT_EQ(cameras.Size(), 3u);
  EXPECT_STREQ(cameras[0]->name.c_str(), "nearfar");
  EXPECT_FLOAT_EQ(cameras[0]->nearClip, 0.5f);
  const auto* sized = static_cast<FixedSizeZoom*>(cameras[1]->GetZoom());
  ASSERT_EQ(sized->GetType(), kFixedSizeZoom);
  EXPECT_FLOAT_EQ(sized->frames.Get()[0].virtualDistance, 20.0f);
  EXPECT_FLOAT_EQ(sized->frames.Get()[1].virtualDistance, 10.0f);
  const auto* time = static_cast<TimeAnimation*>(cameras[2]->GetAnimation());
  ASSERT_EQ(time->GetType(), kTimeAnimation);
  EXPECT_FLOAT_EQ(time->durations.Get()[1].duration, 0.0f);
  EXPECT_FLOAT_EQ(time->total, 1.0f);
  // All six names must appear: a value that was quietly replaced would be as hard to trace as a
  // refused camera.
  for (const char* name : {"noframes", "nofov", "wideopen", "sized", "timeline", "nearfar"}) {
    EXPECT_NE(messages.find(std::string("\"") + name + "\""), std::string::npos) << name << "\n" << messages;
  }
}

TEST_F(CameraLoaderTest, TargetsAreasAndAnimations) {
  AddCamera("notarget", "notarget");
  AddCamera("removed", "removed");
  // A target kind that is no longer supported gives a camera without a target; it is neither
  // refused nor counted.
  Set<int>("removed", "Type_Target", 5);
  AddCamera("relative", "relative");
  Set<int>("relative", "Type_Target", 2);
  SetArray<Vector3>("relative", "Frame_Target_Offset", {Vector3(0, 0, 10)});
  // An Area key without points still creates an area object with an empty list, while a table
  // without the key, such as notarget, gets a null one.
  SetArray<KCORE::Vector2>("relative", "Area", {});
  AddCamera("world", "world", kAbsoluteWorldPosition);
  Set<int>("world", "Type_Target", 1);
  SetArray<Vector3>("world", "Frame_Target_Position", {Vector3(1, 2, 3), Vector3(4, 5, 6)});
  SetArray<KCORE::Vector2>("world", "Area", {KCORE::Vector2(1, 2), KCORE::Vector2(-3, 4)});
  Set<int>("world", "Type_Animation", 2);
  SetArray<Vector3>("world", "Frame_AnimationCar_Offset", {Vector3(0, 1, 0), Vector3(0, 2, 30)});

  EXPECT_EQ(Load(), 0) << messages;
  ASSERT_EQ(cameras.Size(), 4u);
  const AnimatedCamera& notarget = *cameras[0];
  const AnimatedCamera& relative = *cameras[1];
  const AnimatedCamera& removed = *cameras[2];
  const AnimatedCamera& world = *cameras[3];
  EXPECT_EQ(notarget.GetTargetObject(), nullptr);
  EXPECT_EQ(notarget.GetAreaObject(), nullptr);
  EXPECT_EQ(removed.GetTargetObject(), nullptr);
  ASSERT_NE(relative.GetTargetObject(), nullptr);
  EXPECT_EQ(relative.GetTargetObject()->GetType(), kRelativeCarTarget);
  ASSERT_NE(relative.GetAreaObject(), nullptr);
  EXPECT_TRUE(relative.GetAreaObject()->GetPoints().IsEmpty());
  ASSERT_NE(world.GetTargetObject(), nullptr);
  EXPECT_EQ(world.GetTargetObject()->GetNumFrames(), 2);
  ASSERT_NE(world.GetAreaObject(), nullptr);
  // The smaller x of the two corners, 1 and -3.
  EXPECT_FLOAT_EQ(world.GetAreaObject()->minX, -3.0f);
  ASSERT_EQ(world.GetAnimation()->GetType(), kCarPositionAnimation);
  EXPECT_FLOAT_EQ(static_cast<CarPositionAnimation*>(world.GetAnimation())->GetKey(1).y, 2.0f);
  ASSERT_EQ(world.GetPosition()->GetType(), kAbsoluteWorldPosition);
  // The two default positions, (0, 1, 0.5) and (0, 1, 1), differ by 0.5 in z alone, which is the
  // whole length of the spline.
  EXPECT_NEAR(static_cast<AbsoluteWorldPosition*>(world.GetPosition())->spline.Get().GetTotalLength(), 0.5f, 1e-3f);
}

TEST_F(CameraLoaderTest, UnknownTrackerClassIsReportedOnceAndLeavesNoTracker) {
  // Cameras a and b name no tracker class, and the loader then asks for GeneralCameraTracker. Two
  // cameras sharing it is what puts the single report to the test.
  AddCamera("a", "a");
  AddCamera("b", "b");
  AddCamera("c", "c");
  Set<KCORE::String>("c", "Type_Tracker", KCORE::String("ChaseTracker"));
  pool.SetValue<KCORE::String>(Entry("c") + PropertyPath("TrackerData.SettingsPath"),
                               KCORE::String("Data.Camera.Chase"));
  // Without a lookup every camera goes without a tracker.
  Load();
  ASSERT_EQ(cameras.Size(), 3u);
  for (const AnimatedCameraPtr& camera : cameras) EXPECT_EQ(camera->GetTracker(), nullptr);
  std::size_t first = messages.find("GeneralCameraTracker");
  ASSERT_NE(first, std::string::npos) << messages;
  EXPECT_EQ(messages.find("GeneralCameraTracker", first + 1), std::string::npos) << messages;

  OneClassLookup lookup;
  // The lookup is shared by all loaders and is a local object here, so the previous one is put
  // back right after the load, before any check can leave the test early.
  CameraTrackerLookup* previous = SetCameraTrackerLookup(&lookup);
  Load();
  SetCameraTrackerLookup(previous);
  // One request per camera: a class that was already reported is still asked for, only its message
  // is held back.
  EXPECT_EQ(lookup.asked, 3);
  EXPECT_EQ(cameras[0]->GetTracker(), nullptr);
  ASSERT_NE(cameras[2]->GetTracker(), nullptr);
  // The lookup did not set the owner, so the loader or the camera must have done so when the
  // tracker was attached.
  EXPECT_EQ(cameras[2]->GetTracker()->owner, cameras[2].get());
  EXPECT_EQ(static_cast<OneClassLookup::Tracker*>(cameras[2]->GetTracker())->settings, "Data.Camera.Chase");
  // Already reported in this process: not again.
  EXPECT_EQ(messages.find("GeneralCameraTracker"), std::string::npos) << messages;
}

TEST(CameraLoaderSample, TheSampleCoupesCamerasLoadAndTheHoodCameraLooksAhead) {
  KCORE::PropertyPool pool{"cameraloadersample"};
  KCORE::PropertyPool::MakeCurrent(&pool);
  // Holds the loaded databases' handles for as long as the cameras are in use; they are let go
  // before the pool stops being current.
  std::vector<KCORE::ResourceHandle> held;
  ASSERT_TRUE(kvisual_test::LoadSampleDatabases(pool, std::string(KLIB_TEST_DATA_DIR) + "/database", {"Cars", "Camera"},
                                                &held));
  EXPECT_NE(pool.FindTable(PropertyPath("Data.Camera.CameraMotionBlur")), nullptr);
  {
    KCORE::Array<AnimatedCameraPtr> cameras;
    DatabaseCameraLoader loader(&cameras, PropertyPath("Data.Cars.Coupe"), PropertyPath("Levels.sample"));
    EXPECT_EQ(loader.Load(), 0);
    // In play order: the chase camera first, then the hood and bumper
    // cameras that ride on the car.
    ASSERT_EQ(cameras.Size(), 5u);
    // Sorting by name gives this order: the digits after "cam" rank the driving cameras, and
    // "cutscene" and "results" follow in the alphabet.
    EXPECT_STREQ(cameras[0]->name.c_str(), "cam0_chase");
    EXPECT_STREQ(cameras[1]->name.c_str(), "cam1_hood");
    EXPECT_STREQ(cameras[2]->name.c_str(), "cam2_bumper");
    EXPECT_STREQ(cameras[3]->name.c_str(), "cutscene");
    EXPECT_STREQ(cameras[4]->name.c_str(), "results");
    EXPECT_EQ(cameras[4]->GetAnimation()->GetNumFrames(), 5);
    EXPECT_NE(cameras[3]->GetAreaObject(), nullptr);
    EXPECT_EQ(cameras[0]->GetPosition()->GetNumFrames(), 2);

    // The hood camera rides above the car and looks along it.
    KC::Body car;
    // The car is moved but not turned, so its forward axis stays world z. The eye must then keep x
    // at 3 and lie beyond 20 in z.
    KCORE::Matrix4 place = KCORE::Matrix4::Identity();
    place.SetTranslation(Vector3(3, 0, 20));
    car.SetTransform(place);
    KCORE::Camera view;
    CameraPublished record;
    record.camera = &view;
    record.body1 = record.body2 = &car;
    ScopedCameraPublished publish(record);
    // The view is driven by a clone, so the loaded camera itself is neither bound nor updated.
    BaseCameraPtr hood = cameras[1]->Clone();
    hood->Bind(&view, &car, &car);
    hood->Update(CameraFrameContext::WithStepMs(16));
    const Vector3 eye = view.matrix.GetTranslation();
    EXPECT_NEAR(eye.x, 3.0f, 1e-4f);
    EXPECT_GT(eye.y, 0.5f);
    EXPECT_GT(eye.z, 20.0f);
    EXPECT_NEAR(view.matrix.GetRow3(2).z, 1.0f, 1e-4f);
    // 0.2 has to come from the sample data, since the loader's fallback would be 0.5, and it has
    // to survive the cloning.
    EXPECT_FLOAT_EQ(view.zNear, 0.2f);
  }
  held.clear();
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

// The smallest loader that can be edited: a single camera at index 0, so selecting does nothing.
// AddCamera must be called before any setter, since it creates the camera_ they work on.
class EditingLoader : public CameraLoader {
 public:
  int GetCurrentIndex() const override { return 0; }
  void SelectCamera(int) override {}
  int GetCameraCount() const override { return 1; }
  int AddCamera() override {
    camera_ = std::make_shared<AnimatedCamera>(false);
    return 0;
  }
};

TEST(CameraLoaderEditing, PositionSettersConvertBetweenKinds) {
  KC::Body body;
  KCORE::Matrix4 m = KCORE::Matrix4::Identity();
  m.SetTranslation(Vector3(100, 0, 0));
  body.SetTransform(m);
  CameraPublished record;
  // Only body2 is published, so the conversion below has to take the followed car's place from
  // there.
  record.body2 = &body;
  ScopedCameraPublished scope(record);

  EditingLoader loader;
  loader.AddCamera();
  loader.CreatePosition(2, kAbsoluteWorldPosition);
  // A camera under construction stays disabled until MarkReady, so a half-built one is not played.
  EXPECT_FALSE(loader.GetCamera()->enabled);
  EXPECT_TRUE(loader.SetAbsoluteWorldPositionFrame(0, Vector3(0, 0, 0)));
  // A car-relative frame on a world spline is stored where it lies for the
  // followed car.
  EXPECT_TRUE(loader.SetRelativeCarPositionFrame(1, Vector3(0, 2, -5)));
  auto* world = static_cast<AbsoluteWorldPosition*>(loader.GetCamera()->GetPosition());
  EXPECT_FLOAT_EQ(world->spline.Get().keyPoints[1].x, 100.0f);
  EXPECT_FLOAT_EQ(world->spline.Get().keyPoints[1].y, 2.0f);
  EXPECT_FLOAT_EQ(world->spline.Get().keyPoints[1].z, -5.0f);
  // The position was created with two frames, so index 5 is refused and reported as false.
  EXPECT_FALSE(loader.SetAbsoluteWorldPositionFrame(5, Vector3()));

  // Setters of another family refuse a camera without that object.
  EXPECT_FALSE(loader.SetFixedZoomFrame(0, 50.0f));
  EXPECT_FALSE(loader.SetTimeAnimationFrame(0, 1.0f));
  loader.CreateZoom(2, kFixedZoom);
  EXPECT_TRUE(loader.SetFixedZoomFrame(0, 50.0f));
  EXPECT_TRUE(loader.SetFixedZoomFrame(1, 40.0f));
  // Changing the kind keeps the angles: frame 1 still has 40 in x, and the distance in y, which
  // the old kind lacked, starts at 10.
  loader.ChangeZoomKind(kFixedSizeZoom);
  ASSERT_EQ(loader.GetCamera()->GetZoom()->GetType(), kFixedSizeZoom);
  EXPECT_FLOAT_EQ(loader.GetFixedSizeZoomFrame(1).x, 40.0f);
  EXPECT_FLOAT_EQ(loader.GetFixedSizeZoomFrame(1).y, 10.0f);
  // An unknown kind leaves the camera without any zoom object instead of keeping the old one.
  loader.ChangeZoomKind(7);
  EXPECT_EQ(loader.GetCamera()->GetZoom(), nullptr);
  loader.MarkReady();
  EXPECT_TRUE(loader.GetCamera()->enabled);
}

}  // namespace
