// The sample coupe driven round the sample course by the steering driver
// along the racing line, followed by a chase camera with the sample chase
// camera's keys and tuning; sampled every frame: the camera stays behind
// the car within its distance band, never ends behind level geometry (the
// static ray from above the car to it is clear), turns with the car, and
// widens its field of view with speed.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "kcore/property/PropertyPool.h"
#include "kgame/camera/CameraManager.h"
#include "kgame/cameraset/AnimatedCamera.h"
#include "kgame/cameraset/CameraObjects.h"
#include "kgame/cameraset/CameraPublished.h"
#include "kgame/car/component/CarWorld.h"
#include "kgame/car/control/CarPortLink.h"
#include "kgame/car/control/PurePursuitDriver.h"
#include "kgame/chasecam/CameraMath.h"
#include "kgame/chasecam/CarClassicCameraTracker.h"
#include "kcollide/mesh/KDTreeBuilder.h"
#include "kcollide/mesh/ShapeTriangleMesh.h"
#include "kcollide/world/World.h"
#include "kgame/level/Track.h"
#include "kvisual/LevelFixture.h"
#include "kvisual/loader/ObjectLoader.h"

namespace {

using KCORE::Vector3;
namespace aco = KGAME::AnimatedCameraObjects;

constexpr float kChaseDriveTwoPi = 6.2831855f;

// The sample chase camera: key 0 behind, key 1 the look-back view, 65
// degrees.
std::shared_ptr<KGAME::AnimatedCamera> MakeChaseCamera(const KCORE::PropertyPath& settings) {
  auto camera = std::make_shared<KGAME::AnimatedCamera>();
  auto* position = new aco::RelativeCarPosition();
  position->SetNumFrames(2);
  position->frames.Get()[0] = {0.0f, 2.1f, -6.0f};
  position->frames.Get()[1] = {0.0f, 2.1f, 6.0f};
  auto* target = new aco::RelativeCarTarget();
  target->SetNumFrames(2);
  target->frames.Get()[0] = {0.0f, 0.9f, 3.0f};
  target->frames.Get()[1] = {0.0f, 0.9f, -3.0f};
  auto* zoom = new aco::FixedZoom();
  zoom->SetNumFrames(1);
  zoom->frames.Get()[0].fov = 65.0f;
  camera->SetPosition(position);
  camera->SetTarget(target);
  camera->SetZoom(zoom);
  camera->SetTracker(std::make_unique<KGAME::CarClassicCameraTracker>(camera.get(), settings));
  camera->enabled = true;
  return camera;
}

float ChaseDriveHeading(const Vector3& v) { return std::atan2(v.x, v.z); }
float ChaseDriveWrap(float a) {
  while (a > 3.1415927f) a -= kChaseDriveTwoPi;
  while (a < -3.1415927f) a += kChaseDriveTwoPi;
  return a;
}

class ChaseCameraDrive : public kvisual_test::LevelFixture {
 protected:
  void SetUp() override {
    LevelFixture::SetUp();
    track_ = std::make_unique<KGAME::Track>(nullptr, KCORE::PropertyPath(), KCORE::PropertyPath("Track"));
    track_->SetWorld(world_.get());
    KVISUAL::SceneEntry entry;
    entry.scene = kvisual_test::kSampleScene;
    ASSERT_TRUE(track_->LoadScenes(&entry, 1));
    ASSERT_TRUE(track_->BuildCourse()) << track_->GetCourseError();
    cars_ = std::make_unique<cartest::CarWorld>(*world_, [this](KENGINE::FrameRecord& frame) {
      world_->Step(frame);
      world_->EndFrame(frame);
      track_->Update(frame);
      track_->SyncFrame(frame);
    });
    manager_ = KGAME::CameraManager::Acquire();
  }
  void TearDown() override {
    if (manager_) KGAME::CameraManager::Release();
    cars_.reset();
    track_.reset();
    LevelFixture::TearDown();
  }

  // The racing line of the main route, moved sideways by `shift` metres
  // (positive: to the right of the direction of travel).
  std::vector<Vector3> Line(float shift) const {
    const KGAME::RouteSectorArray& main = track_->GetSectorManager().GetMainRoute();
    std::vector<Vector3> line;
    for (const KGAME::RouteSector& s : main.sectors) line.push_back(s.racelinePoint);
    if (shift == 0.0f) return line;
    std::vector<Vector3> moved = line;
    for (size_t i = 0; i < line.size(); ++i) {
      Vector3 d = line[(i + 1) % line.size()] - line[(i + line.size() - 1) % line.size()];
      d.y = 0.0f;
      d.Normalize();
      moved[i] = line[i] + Vector3(d.z, 0.0f, -d.x) * shift;
    }
    return moved;
  }

  struct Sample {
    Vector3 carPosition, carForward, carVelocity, camera, cameraForward;
    float fov = 0.0f;
    bool lineOfSightBlocked = false;
    bool wallPushed = false;
    float wallImpact = 0.0f;
  };

  // Drives the line and samples the chase camera every frame (16 ms).
  // With `reverse`, the car backs up at part throttle instead.
  std::vector<Sample> DriveAndFollow(const std::vector<Vector3>& line, float maxSpeed, int ticks,
                                     bool reverse = false) {
    const KGAME::StartRecord& start = track_->GetStartpoints().Get(0);
    KGAME::Car* car = startHeading_ < -100.0f ? cars_->AddCar("Data.Cars.Coupe", start.position, 1.5707964f)
                                              : cars_->AddCar("Data.Cars.Coupe", start_, startHeading_);
    // The sample data's speed curve for the field of view (km/h -> degrees).
    KCORE::HermiteCurve fovMod;
    for (const Vector3& key : {Vector3(0.0f, 0.0f, 0.0f), Vector3(100.0f, 6.0f, 0.0f), Vector3(220.0f, 14.0f, 0.0f)}) {
      KCORE::HermiteKey k;
      k.time = key.x;
      k.value = key.y;
      fovMod.AddKey(k);
    }
    KCORE::PropertyPool::GetCurrent()->SetValue(KCORE::PropertyPath("Test.Chase.FovMod"), fovMod);
    auto camera = MakeChaseCamera(KCORE::PropertyPath("Test.Chase"));
    auto* tracker = static_cast<KGAME::CarClassicCameraTracker*>(camera->GetTracker());
    tracker->SetLinks(car, nullptr, nullptr);
    std::unique_ptr<KGAME::CarControlPort> port = KGAME::MakeCarPort(car);
    KGAME::PurePursuitDriver driver(nullptr, KCORE::PropertyPath("Cars.Car0"), KCORE::PropertyPath("BaseController"));
    driver.SetCar(port.get());
    driver.GetPursuit().line.Set(line.data(), static_cast<int>(line.size()), true);
    driver.GetPursuit().settings.maxSpeed = maxSpeed;

    KCORE::Camera view;
    KGAME::CameraPublished published;
    published.camera = &view;
    published.body1 = published.body2 = &car->GetBody();
    KGAME::ScopedCameraPublished scope(published);
    camera->Bind(&view, &car->GetBody(), &car->GetBody());
    const KGAME::CameraFrameContext context = KGAME::CameraFrameContext::WithStepMs(16);
    std::vector<Sample> samples;
    for (int tick = 0; tick < ticks; ++tick) {
      if (reverse) {
        cartest::Inputs in;
        in.throttle = 0.35f;
        in.reverse = true;
        cartest::Drive(*car, in);
      } else {
        driver.Drive(16);
      }
      cars_->Tick();
      const float wallImpact = car->GetCameraImpacts().values[0];
      camera->Update(context);
      Sample s;
      const KCORE::Matrix4 body = car->GetTransform();
      s.carPosition = body.GetTranslation();
      s.carForward = body.GetRow3(2);
      s.carVelocity = car->GetVelocity();
      s.camera = view.matrix.GetTranslation();
      s.cameraForward = view.matrix.GetRow3(2);
      s.fov = view.fov;
      float f = 1.0f;
      const Vector3 above(s.carPosition.x, s.camera.y, s.carPosition.z);
      s.lineOfSightBlocked = KGAME::CameraMath::LineOfSight(world_.get(), above, s.camera, f) && f < 0.999f;
      s.wallPushed = tracker->state.wallPushed;
      s.wallImpact = wallImpact;
      samples.push_back(s);
    }
    return samples;
  }

  std::unique_ptr<KGAME::Track> track_;
  std::unique_ptr<cartest::CarWorld> cars_;
  KGAME::CameraManager* manager_ = nullptr;
  // Where the car starts; the course's first start point unless set.
  Vector3 start_;
  float startHeading_ = -1000.0f;
};

TEST_F(ChaseCameraDrive, FollowsTheCarRoundTheCourse) {
  const std::vector<Sample> samples = DriveAndFollow(Line(0.0f), 20.0f, 63 * 60);
  ASSERT_FALSE(samples.empty());
  float carTurn = 0.0f, cameraTurn = 0.0f;
  float slowFov = 0.0f, fastFov = 0.0f, fastest = 0.0f;
  int behind = 0, counted = 0, blocked = 0;
  float nearest = 1e9f, farthest = 0.0f, worstAngle = 0.0f;
  for (size_t i = 1; i < samples.size(); ++i) {
    const Sample& s = samples[i];
    const Sample& p = samples[i - 1];
    ASSERT_TRUE(cartest::Finite(s.camera)) << i;
    carTurn += ChaseDriveWrap(ChaseDriveHeading(s.carForward) - ChaseDriveHeading(p.carForward));
    cameraTurn += ChaseDriveWrap(ChaseDriveHeading(s.cameraForward) - ChaseDriveHeading(p.cameraForward));
    const float speed = s.carVelocity.Length();
    if (i == 1) slowFov = s.fov;
    if (speed > fastest) {
      fastest = speed;
      fastFov = s.fov;
    }
    if (i < 60) continue;  // the springs settle behind the car first
    ++counted;
    Vector3 toCar = s.carPosition - s.camera;
    toCar.y = 0.0f;
    const float distance = toCar.Length();
    nearest = std::min(nearest, distance);
    farthest = std::max(farthest, distance);
    Vector3 forward = s.carForward;
    forward.y = 0.0f;
    forward.Normalize();
    if (distance > 0.0f && toCar.Dot(forward) > 0.0f) ++behind;
    worstAngle = std::max(worstAngle, std::fabs(ChaseDriveWrap(ChaseDriveHeading(s.cameraForward) - ChaseDriveHeading(s.carForward))));
    if (s.lineOfSightBlocked) ++blocked;
  }
  std::printf("chase: frames %d behind %d distance %.2f..%.2f worst angle %.2f blocked %d turn car %.2f camera %.2f "
              "fov %.3f -> %.3f at %.1f m/s\n",
              counted, behind, nearest, farthest, worstAngle, blocked, carTurn, cameraTurn, slowFov, fastFov, fastest);
  EXPECT_EQ(behind, counted);
  EXPECT_GE(nearest, 3.0f);
  EXPECT_LE(farthest, 9.0f);
  EXPECT_EQ(blocked, 0);
  // Round the loop: the camera turned as far as the car did.
  EXPECT_GT(std::fabs(carTurn), 5.0f);
  EXPECT_NEAR(cameraTurn, carTurn, 0.8f);
  EXPECT_LT(worstAngle, 1.0f);
  // Faster is wider.
  EXPECT_GT(fastest, 12.0f);
  EXPECT_GT(fastFov, slowFov + 3.0f * 0.017453292f);
}

// A wall of the level's static collision: a box from lo to hi (no bottom).
class StaticWall {
 public:
  StaticWall(KC::World& world, const Vector3& lo, const Vector3& hi) : world_(world) {
    std::vector<KC::KdBuildTriangle> tris;
    auto quad = [&](const Vector3& a, const Vector3& u, const Vector3& v) {
      KC::KdBuildTriangle t;
      t.p[0] = a;
      t.p[1] = a + u;
      t.p[2] = a + v;
      tris.push_back(t);
      t.p[0] = a + u;
      t.p[1] = a + u + v;
      t.p[2] = a + v;
      tris.push_back(t);
    };
    const Vector3 d = hi - lo;
    const Vector3 x(d.x, 0.0f, 0.0f), y(0.0f, d.y, 0.0f), z(0.0f, 0.0f, d.z);
    quad(lo, y, x);                                   // facing -z
    quad(lo + z, x, y);                               // facing +z
    quad(lo, z, y);                                   // facing -x
    quad(lo + x, y, z);                               // facing +x
    quad(lo + y, z, x);                               // facing up
    KC::KdBuildOptions options;
    options.gridUnitsPerWorldUnit = 32.0f;
    std::vector<uint8_t> blob;
    KC::BuildKdTreeBlob(tris, options, &blob, nullptr);
    // The mesh shape owns its tree.
    auto* tree = new KC::LKDTree;
    tree->Load(blob.data(), blob.data() + blob.size());
    shape_ = std::make_unique<KC::kpShapeTriangleMesh>(tree);
    record_.shape = shape_.get();
    world_.AddStaticProxy(&record_);
  }
  ~StaticWall() { world_.RemoveStaticProxy(&record_); }
  StaticWall(const StaticWall&) = delete;
  StaticWall& operator=(const StaticWall&) = delete;

 private:
  KC::World& world_;
  std::unique_ptr<KC::kpShapeTriangleMesh> shape_;
  KC::StaticRecord record_;
};

// Backing into a wall: the camera behind the car meets the wall first; the
// wall probe keeps it on the car's side while the car closes in and
// bumps the wall.
TEST_F(ChaseCameraDrive, BackingIntoAWallKeepsTheCameraOutOfIt) {
  const float y = track_->GetStartpoints().Get(0).position.y;
  const Vector3 lo(-45.0f, y - 1.0f, -58.6f), hi(-20.0f, y + 4.0f, -58.0f);
  StaticWall wall(*world_, lo, hi);
  float fr = -1.0f;
  ASSERT_TRUE(KGAME::CameraMath::LineOfSight(world_.get(), Vector3(-33.0f, y + 1.0f, -50.0f),
                                            Vector3(-33.0f, y + 1.0f, -65.0f), fr));
  start_ = Vector3(-33.0f, y, -48.0f);
  startHeading_ = 0.0f;
  const std::vector<Sample> samples = DriveAndFollow({Vector3(-33.0f, y, 0.0f)}, 5.0f, 63 * 8, true);
  int pushed = 0, blocked = 0, inside = 0, bumps = 0;
  for (size_t i = 60; i < samples.size(); ++i) {
    const Sample& s = samples[i];
    pushed += s.wallPushed;
    blocked += s.lineOfSightBlocked;
    bumps += s.wallImpact > 0.0f;
    inside += s.camera.z < hi.z && s.camera.y < hi.y;
  }
  std::printf("wall: pushed %d blocked %d inside %d bumps %d\n", pushed, blocked, inside, bumps);
  EXPECT_GT(bumps, 0);    // the car reached the wall
  EXPECT_GT(pushed, 10);  // and the probe held the camera in front of it
  EXPECT_EQ(inside, 0);
  EXPECT_EQ(blocked, 0);
}

}  // namespace
