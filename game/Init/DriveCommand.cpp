#include "DriveCommand.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "DriveScene.h"
#include "FrameShot.h"
#include "kcollide/shape/ShapeBox.h"
#include "kcore/database/LiteDb.h"
#include "kcore/input/InputController.h"
#include "kcore/input/InputManager.h"
#include "kcore/text/CommandLine.h"
#include "kgame/camera/CameraAim.h"
#include "kgame/car/component/Car.h"
#include "kgame/car/component/CarForces.h"
#include "kgame/car/control/CarControlController.h"
#include "kgame/car/control/CarControllers.h"
#include "kgame/car/control/CarPortLink.h"
#include "kgame/car/model/CarModel.h"
#include "kgame/damage/CarDamageParts.h"
#include "kgame/deform/SoftBodyDeformManager.h"
#include "platform/graphics/Gfx.h"
#include "platform/input/Keyboard.h"
#include "platform/system/Time.h"
#include "platform/window/Window.h"

using KCORE::Matrix4;
using KCORE::Vector3;

namespace {

constexpr uint32_t kTickMs = 16;

// Keys the script holds down, as a keyboard would report them.
class ScriptedKeys final : public KCORE::InputController {
 public:
  // The line the car starts on: its place and heading.
  ScriptedKeys(const Vector3& start, float headingDegrees) : start_(start) {
    const Matrix4 heading = Matrix4::RotationY(headingDegrees * (3.14159265f / 180.0f));
    forward_ = heading.GetRow3(2);
    right_ = heading.GetRow3(0);
    type_ = KeyboardType;
  }
  bool WasActionPressed(uint32_t) const override { return false; }
  uint32_t IsActionActive(uint32_t action) const override { return action < 32 && (down_ >> action & 1u) ? 1 : 0; }
  bool GetAxis(uint32_t, float* value) const override {
    *value = 0.0f;
    return false;
  }
  bool Init(uint32_t) override { return true; }
  void Shutdown() override {}

  const Vector3& Forward() const { return forward_; }

  // The road's keys for the tick, as a driver would press them: full
  // throttle up the straight, a move of one lane to the left and back
  // (steering keys tapped to hold the car's drift towards the lane), then
  // the brake down to a stop and the hand brake to hold it (a brake held at
  // rest would engage reverse).
  void PlayRoad(int tick, const KGAME::Car& car) {
    using B = KGAME::CarControlController::Button;
    const int ms = tick * int(kTickMs);
    down_ = 0;
    if (ms < 5500) {
      Hold(B::kAccelerate);
    } else if (!stopped_) {
      stopped_ = car.GetSpeed() < 0.3f;
      Hold(stopped_ ? B::kHandBrake : B::kBrake);
    } else {
      Hold(B::kHandBrake);
    }
    Steer(car, ms >= 2500 && ms < 4500 ? -3.0f : 0.0f);
  }

  // The wall's keys: straight along the start line, the throttle keeping
  // the speed, until the car hits the static world (a closing speed of more
  // than 1 m/s). Without a reverse time it drives on against what it hit
  // (the hit bounces it back, and a hand-braked car creeps a few
  // centimetres a second): it stands pressed against it. With one, the
  // brake is held until the car no longer moves on, and on for the reverse
  // time (held at rest it engages reverse); then the hand brake stops the
  // car.
  void PlayWall(const KGAME::Car& car, float speed, int reverseTicks, float staticHit) {
    using B = KGAME::CarControlController::Button;
    down_ = 0;
    if (!hit_ && staticHit > 1.0f) hit_ = true;
    if (!hit_ || reverseTicks <= 0) {
      if (car.GetSpeed() < speed) Hold(B::kAccelerate);
      Steer(car, 0.0f);
      return;
    }
    if (reversed_ >= reverseTicks) {
      Hold(B::kHandBrake);
      return;
    }
    if (!stopped_) stopped_ = car.GetVelocity().Dot(car.GetTransform().GetRow3(2)) < 0.3f;
    if (stopped_) ++reversed_;
    Hold(B::kBrake);
  }

 private:
  void Hold(KGAME::CarControlController::Button button) { down_ |= 1u << button; }
  // Steering keys tapped to hold the car's sideways drift towards a line
  // `offset` metres to the right of the start line.
  void Steer(const KGAME::Car& car, float offset) {
    using B = KGAME::CarControlController::Button;
    const float off = (car.GetPosition() - start_).Dot(right_);
    const float wanted = std::clamp((offset - off) * 0.5f, -1.5f, 1.5f);
    const float drift = car.GetVelocity().Dot(right_);
    // Positive steering turns the wheels towards the body's +x.
    if (car.GetSpeed() > 1.0f && drift < wanted - 0.3f) Hold(B::kSteerRight);
    if (car.GetSpeed() > 1.0f && drift > wanted + 0.3f) Hold(B::kSteerLeft);
  }

  Vector3 start_, forward_, right_;
  uint32_t down_ = 0;
  bool stopped_ = false;
  bool hit_ = false;
  int reversed_ = 0;
};

float DriveHeading(const KGAME::Car& car) {
  const Vector3 z = car.GetTransform().GetRow3(2);
  return std::atan2(z.x, z.z);
}

// The race's reset key (the player controller's reset request) puts the car
// back on its wheels where it is.
struct DriveReset {
  KGAME::Car* car = nullptr;
  DriveResult* result = nullptr;
  void OnResetRequested() {
    result->beforeReset = car->GetPosition();
    result->headingBeforeReset = DriveHeading(*car);
    car->ResetInPlace();
    result->afterReset = car->GetPosition();
    result->headingAfterReset = DriveHeading(*car);
    result->speedAfterReset = car->GetSpeed();
    ++result->resets;
  }
};

// Hands the devices' events to the player's controllers.
class DriveInput final : public KCORE::InputHandler {
 public:
  DriveInput(KGAME::PlayerController& player, KGAME::CarControlController& control)
      : player_(player), control_(control) {}
  bool HandleInput(const KENGINE::FrameRecord& frame, const KCORE::InputEvent& event) override {
    const bool used = player_.HandleInput(frame, event);
    return control_.HandleInput(frame, event) || used;
  }

 private:
  KGAME::PlayerController& player_;
  KGAME::CarControlController& control_;
};

bool g_closeRequested = false;

PLATFORM::LRESULT DriveWindowProc(PLATFORM::HWND window, uint32_t message, PLATFORM::WPARAM w, PLATFORM::LPARAM l) {
  if (message == PLATFORM::WM_CLOSE) {
    g_closeRequested = true;
    return 0;
  }
  return PLATFORM::DefWindowProcA(window, message, w, l);
}

// Takes the window's messages (between the loading's steps too, so a quit
// is seen while the drive loads): true once a quit was asked for.
bool PumpDriveMessages() {
  PLATFORM::MSG message;
  while (PLATFORM::PeekMessageA(&message, nullptr, 0, 0, PLATFORM::PM_REMOVE)) {
    if (message.message == PLATFORM::WM_QUIT ||
        (message.message == PLATFORM::WM_KEYDOWN && message.wParam == PLATFORM::VK_ESCAPE))
      g_closeRequested = true;
    PLATFORM::TranslateMessage(&message);
    PLATFORM::DispatchMessageA(&message);
  }
  return g_closeRequested || PLATFORM::IsQuitSignalPending();
}

// Follows the car from behind and above; the eye closes a share of its gap
// each tick, so it swings round after the car's turns.
class FollowCamera {
 public:
  void Place(const KGAME::Car& car, bool snap) {
    const Matrix4 m = car.GetTransform();
    Vector3 forward = m.GetRow3(2);
    forward.y = 0.0f;
    forward = forward.LengthSquared() > 1e-6f ? forward.Normalized() : Vector3(0.0f, 0.0f, 1.0f);
    const Vector3 at = car.GetPosition();
    const Vector3 wanted = at - forward * 7.5f + Vector3(0.0f, 2.6f, 0.0f);
    eye_ = snap ? wanted : eye_ + (wanted - eye_) * 0.12f;
    target_ = at + forward * 3.0f + Vector3(0.0f, 0.6f, 0.0f);
  }
  void Aim(KCORE::Camera& camera) {
    tracker_.LookAt(eye_, target_, camera, Vector3(0.0f, 1.0f, 0.0f));
    camera.zNear = 0.3f;
    camera.zFar = 1000.0f;
    camera.fov = 1.2f;
  }

 private:
  KGAME::CameraAim tracker_;
  Vector3 eye_, target_;
};

void NextFrame(KENGINE::FrameRecord& frame) {
  frame.gameTicks.tickStepMs = kTickMs;
  frame.gameTicks.tickTimeMs += kTickMs;
  frame.gameTicks.tickStepSeconds = 0.016f;
}

// The scripted drive's frames until the exposure settles: it changes by a
// share of its distance to the target each frame, so a change of less than
// a tenth of a level means it is there.
constexpr int kSettleFrames = 90;
constexpr double kSettledLevel = 0.25;
constexpr int kSettledFrames = 3;

double MeanLevel(const std::vector<uint8_t>& bgra) {
  double sum = 0.0;
  for (size_t i = 0; i + 3 < bgra.size(); i += 4) sum += double(bgra[i]) + bgra[i + 1] + bgra[i + 2];
  return bgra.empty() ? 0.0 : sum / double(bgra.size() / 4 * 3);
}

// The pixels of the frame with the car that differ clearly from the frame
// without it, and their bounds.
void MeasureCar(const std::vector<uint8_t>& with, const std::vector<uint8_t>& without, uint32_t width,
                DriveResult* result) {
  result->carPixels = 0;
  result->carLeft = result->carTop = INT32_MAX;
  result->carRight = result->carBottom = -1;
  for (size_t i = 0; i + 3 < with.size(); i += 4) {
    int difference = 0;
    for (size_t c = 0; c < 3; ++c) difference += std::abs(int(with[i + c]) - int(without[i + c]));
    if (difference <= 40) continue;
    const int x = int((i / 4) % width), y = int((i / 4) / width);
    ++result->carPixels;
    result->carLeft = std::min(result->carLeft, x);
    result->carRight = std::max(result->carRight, x);
    result->carTop = std::min(result->carTop, y);
    result->carBottom = std::max(result->carBottom, y);
  }
}

// The world corners of the car's body box (its collision shape); its
// centre eight times for a body of another shape.
std::array<Vector3, 8> BodyCorners(const KGAME::Car& car) {
  std::array<Vector3, 8> corners;
  corners.fill(car.GetPosition());
  const auto* box = dynamic_cast<const KC::kpShapeBox*>(car.GetBody().shape);
  if (!box) return corners;
  const Matrix4 transform = box->local * car.GetTransform();
  for (int c = 0; c < 8; ++c) {
    float local[3];
    for (int axis = 0; axis < 3; ++axis)
      local[axis] = box->boxCentre[axis] + (((c >> axis) & 1) ? box->boxHalfExtents[axis] : -box->boxHalfExtents[axis]);
    corners[size_t(c)] = transform.TransformPoint(Vector3(local[0], local[1], local[2]));
  }
  return corners;
}

void BodyBounds(const KGAME::Car& car, Vector3* low, Vector3* high) {
  const std::array<Vector3, 8> corners = BodyCorners(car);
  *low = *high = corners[0];
  for (const Vector3& p : corners) {
    *low = Vector3(std::min(low->x, p.x), std::min(low->y, p.y), std::min(low->z, p.z));
    *high = Vector3(std::max(high->x, p.x), std::max(high->y, p.y), std::max(high->z, p.z));
  }
}

// How far the front of the body's box reaches along `forward` from `start`.
float BodyReach(const KGAME::Car& car, const Vector3& start, const Vector3& forward) {
  float reach = -1e30f;
  for (const Vector3& p : BodyCorners(car)) reach = std::max(reach, (p - start).Dot(forward));
  return reach;
}

// Looks at the car's front end from its left (in the sample's sun the
// shaded side, which stands out against a lit wall), a little above it:
// where it meets what it drove into.
void AimFromTheSide(const KGAME::Car& car, KCORE::Camera& camera) {
  const Matrix4 m = car.GetTransform();
  Vector3 forward = m.GetRow3(2), right = m.GetRow3(0);
  forward.y = right.y = 0.0f;
  forward = forward.LengthSquared() > 1e-6f ? forward.Normalized() : Vector3(0.0f, 0.0f, 1.0f);
  right = right.LengthSquared() > 1e-6f ? right.Normalized() : Vector3(1.0f, 0.0f, 0.0f);
  const Vector3 at = car.GetPosition() + forward * 1.0f;
  KGAME::CameraAim aim;
  aim.LookAt(at - right * 9.0f + Vector3(0.0f, 1.2f, 0.0f), at + Vector3(0.0f, 0.4f, 0.0f), camera,
             Vector3(0.0f, 1.0f, 0.0f));
  camera.zNear = 0.3f;
  camera.zFar = 1000.0f;
  camera.fov = 1.0f;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

DriveOptions DefaultDriveOptions(const char* databaseFile) {
  DriveOptions options;
  options.databaseFile = databaseFile;
  // The database sits at <build>/sample-records/data/database/Game.db, beside
  // the converted level.
  std::string records = databaseFile;
  const std::string tail = "/data/database/Game.db";
  if (EndsWith(records, tail)) records.erase(records.size() - tail.size());
  options.recordsRoot = records;
  std::string build = records;
  const size_t slash = build.find_last_of('/');
  build = slash == std::string::npos ? "." : build.substr(0, slash);
  options.screenshot = build + "/drive_screenshot.png";
  return options;
}

bool ReadDriveOptions(const KCORE::CommandLine& commandLine, DriveOptions* options, std::string* error) {
  // A number of the whole text, within [low, high].
  auto number = [](const char* text, float low, float high, float* out) {
    char* end = nullptr;
    const float value = std::strtof(text, &end);
    if (end == text || *end != '\0' || !(value >= low && value <= high)) return false;
    *out = value;
    return true;
  };
  if (const char* text = commandLine.GetOptionValue("-drive_at")) {
    // x,z,heading: the ground is 200 m square round the origin.
    std::string parts[3];
    std::string rest = text;
    int count = 0;
    for (; count < 3; ++count) {
      const size_t comma = rest.find(',');
      parts[count] = rest.substr(0, comma);
      if (comma == std::string::npos) break;
      rest.erase(0, comma + 1);
    }
    float x = 0.0f, z = 0.0f, heading = 0.0f;
    if (count != 2 || !number(parts[0].c_str(), -100.0f, 100.0f, &x) || !number(parts[1].c_str(), -100.0f, 100.0f, &z) ||
        !number(parts[2].c_str(), -360.0f, 360.0f, &heading)) {
      *error = std::string("-drive_at wants x,z,heading (x and z from -100 to 100 m, the heading from -360 to 360 "
                           "degrees), not \"") + text + "\"";
      return false;
    }
    options->startAt = Vector3(x, 0.0f, z);
    options->startHeadingDegrees = heading;
  }
  if (const char* text = commandLine.GetOptionValue("-drive_wall")) {
    if (!number(text, 1.0f, 200.0f, &options->wallSpeedKmh)) {
      *error = std::string("-drive_wall wants a speed from 1 to 200 km/h, not \"") + text + "\"";
      return false;
    }
  }
  if (const char* text = commandLine.GetOptionValue("-drive_reverse")) {
    if (!number(text, 0.0f, 5.0f, &options->wallReverseSeconds)) {
      *error = std::string("-drive_reverse wants a number of seconds from 0 to 5, not \"") + text + "\"";
      return false;
    }
  }
  return true;
}

DriveResult RunDrive(const DriveOptions& options) {
  DriveResult result;
  g_closeRequested = false;
  // The coupe from the built database: its two setups, in the level's world.
  std::string why;
  std::unique_ptr<KCORE::LiteDbImage> image = KCORE::LiteDbImage::FromFile(options.databaseFile.c_str(), &why);
  if (!image) {
    result.error = "cannot read " + options.databaseFile + ": " + why;
    return result;
  }
  // The scripted drive has no one to quit it; a window's user may, while
  // it loads.
  auto keepLoading = [&options]() { return options.scripted || !PumpDriveMessages(); };
  auto quitWhileLoading = [&result]() {
    result.error.clear();
    result.ok = result.quitWhileLoading = true;
    return result;
  };
  DriveScene scene;
  if (!scene.Open(options.dataRoot, options.recordsRoot, options.width, options.height,
                  options.scripted || options.cheapFiltering, &DriveWindowProc, &result.error, keepLoading))
    return scene.WasLoadingStopped() ? quitWhileLoading() : result;

  auto first = std::make_unique<KGAME::CarPhysicsSetup>();
  auto second = std::make_unique<KGAME::CarPhysicsSetup>();
  if (!first->LoadFrom(image->GetRoot(), "Data.Cars.Coupe", 0, "", "") ||
      !second->LoadFrom(image->GetRoot(), "Data.Cars.Coupe", 1, "", "") || !first->ApplyUpgrades() ||
      !second->ApplyUpgrades()) {
    result.error = "the database holds no usable Data.Cars.Coupe";
    return result;
  }
  // Its shape (wheels, inertia, areas) from its vehicle record, the record's
  // origin at the setup's centre of mass, as the game builds its cars.
  auto model = std::make_unique<KGAME::CarModel>();
  KGAME::CarModelOptions modelOptions;
  modelOptions.originOffset = first->CenterOfMass;
  if (!model->Assemble("Data/Cars/Coupe/body.vhcl", modelOptions, &why)) {
    result.error = "the coupe's vehicle record was refused: " + why;
    return result;
  }
  const KGAME::CarShape shape = KGAME::Car::ShapeFromModel(*model, *first);
  auto car = std::make_unique<KGAME::Car>(nullptr, KCORE::PropertyPath("Cars"), KCORE::PropertyPath("Car0"));
  if (!car->Assemble(std::move(first), std::move(second), shape, &scene.World())) {
    result.error = "the coupe did not assemble";
    return result;
  }
  car->SetModel(std::move(model));
  // Its body dents as a race car's does: the deformation manager with its
  // runner, handed each tick's results at the car's end of frame. The car
  // lets go of it before either goes, on every way out.
  auto* deform = new KGAME::SoftBodyDeformManager(nullptr, KCORE::PropertyPath(""), KCORE::PropertyPath("Deform"));
  deform->Init();
  struct DeformGoesLast {
    std::unique_ptr<KGAME::Car>& car;
    KGAME::SoftBodyDeformManager* deform;
    ~DeformGoesLast() {
      if (car)
        if (KGAME::CarDamageParts* parts = car->GetDamageParts()) parts->DetachDeform();
      deform->Release();
    }
  } deformGoesLast{car, deform};
  car->AttachDeform(deform);
  auto endFrame = [&](const KENGINE::FrameRecord& f) {
    car->EndFrame(f);
    deform->EndFrame(f);
    deform->SyncFrame(f);
  };
  // The scene's last frame filed the car's parts in its visibility set: they
  // leave it before the car goes, on every way out.
  struct ForgetCarFirst {
    DriveScene& scene;
    ~ForgetCarFirst() { scene.ForgetCar(); }
  } forgetCarFirst{scene};
  auto forces =
      std::make_unique<KGAME::CarForces>(nullptr, KCORE::PropertyPath("Cars.Car0"), KCORE::PropertyPath("Forces"));
  forces->Bind(car.get(), &scene.World());
  car->ResetAt(options.startAt, Matrix4::RotationY(options.startHeadingDegrees * (3.14159265f / 180.0f)), 0.0f);
  std::unique_ptr<KGAME::CarControlPort> port = KGAME::MakeCarPort(car.get());

  KGAME::PlayerController player(nullptr, KCORE::PropertyPath("Cars.Car0"), KCORE::PropertyPath("PlayerController"));
  player.SetCar(port.get());
  KGAME::CarControlController control(nullptr, KCORE::PropertyPath("Cars.Car0"), KCORE::PropertyPath("Control"));
  control.SetCar(port.get());
  control.SetController(&player);
  DriveInput input(player, control);
  DriveReset reset{car.get(), &result};
  player.resetRequested.Subscribe(KENGINE::Event::Bind(&reset, &DriveReset::OnResetRequested));

  ScriptedKeys script(options.startAt, options.startHeadingDegrees);
  const bool wall = options.wallSpeedKmh > 0.0f;
  std::unique_ptr<KCORE::InputManager> devices;
  if (!options.scripted) {
    devices = std::make_unique<KCORE::InputManager>();
    KCORE::InputDeviceSetup setup;
    setup.window = PLATFORM::FindWindowA(nullptr, nullptr);
    setup.backBufferWidth = options.width;
    setup.backBufferHeight = options.height;
    devices->CreateDevices(setup);
    for (uint32_t slot = 0; slot < KCORE::InputManager::kSlots; ++slot)
      if (KCORE::InputController* device = devices->GetController(int32_t(slot))) device->SetHandler(&input);
  }

  if (!keepLoading()) {
    if (devices) devices->Shutdown();
    return quitWhileLoading();
  }

  KENGINE::FrameRecord frame;
  FollowCamera follow;
  KCORE::Camera camera;
  // Twenty ticks to settle on the wheels before anyone drives.
  for (int i = 0; i < 20; ++i) {
    NextFrame(frame);
    car->BeginFrame(frame);
    forces->Update(frame);
    scene.StepLevel(frame);
    car->Update(frame);
    endFrame(frame);
  }
  result.start = car->GetPosition();
  follow.Place(*car, true);

  // One simulation tick in the game's update order: controllers, the car's
  // forces, the world, the car's sub-steps.
  float lastSpeed = car->GetSpeed(), tickHit = 0.0f;
  result.farthestReach = BodyReach(*car, options.startAt, script.Forward());
  result.farthestAt = car->GetPosition();
  auto tick = [&]() {
    NextFrame(frame);
    control.Update(frame);
    player.Update(frame);
    car->BeginFrame(frame);
    forces->Update(frame);
    scene.StepLevel(frame);
    car->Update(frame);
    // The tick's hits, before the car's end of frame clears them.
    if (const KGAME::CarDamageParts* parts = car->GetDamageParts()) {
      const float hit = parts->GetTickObjectHits().staticObject.Length();
      if (hit > 0.0f && result.wallHit == 0.0f) result.wallSpeed = lastSpeed;
      result.wallHit = std::max(result.wallHit, hit);
      tickHit = hit;
    }
    const float reach = BodyReach(*car, options.startAt, script.Forward());
    if (reach > result.farthestReach) {
      result.farthestReach = reach;
      result.farthestAt = car->GetPosition();
    }
    lastSpeed = car->GetSpeed();
    endFrame(frame);
    follow.Place(*car, false);
    ++result.ticks;
  };

  if (options.scripted) {
    KCORE::InputEvent event;
    event.source = &script;
    event.type = KCORE::InputEvent::EndOfInput;
    for (int i = 0; i < options.scriptedTicks; ++i) {
      if (wall)
        script.PlayWall(*car, options.wallSpeedKmh / 3.6f, int(options.wallReverseSeconds * 1000.0f) / int(kTickMs),
                        tickHit);
      else
        script.PlayRoad(i, *car);
      input.HandleInput(frame, event);
      if (i == options.scriptedResetTick) {
        // The reset key pressed and let go, as the keyboard reports it.
        KCORE::InputEvent key;
        key.source = &script;
        key.action = KGAME::CarInputCode::kReset;
        key.type = KCORE::InputEvent::ActionDown;
        input.HandleInput(frame, key);
        key.type = KCORE::InputEvent::ActionUp;
        input.HandleInput(frame, key);
      }
      tick();
    }
    // A redraw of the ambient map hides the scene for a few frames (the
    // level's first map shows at once); then the exposure adapts over frames (the first shown is far darker than
    // what a window shows after a moment): the frame kept is the first that
    // no longer changes.
    if (wall)
      AimFromTheSide(*car, camera);
    else
      follow.Aim(camera);
    for (int i = 0; i < 30; ++i) {
      scene.Draw(camera, car.get(), kTickMs * 1000u);
      if (!scene.WasFrameHidden()) break;
    }
    std::vector<uint8_t> pixels;
    uint32_t w = 0, h = 0;
    // Settled means a few calm frames in a row: the exposure reads the
    // frame before, so the first two frames can match while it has yet to
    // move.
    double lastMean = -1.0;
    int calm = 0;
    for (int i = 0; i < kSettleFrames; ++i) {
      scene.Draw(camera, car.get(), kTickMs * 1000u);
      if (!scene.ReadFrame(&pixels, &w, &h) || pixels.size() != size_t(w) * h * 4) break;
      const double mean = MeanLevel(pixels);
      calm = std::fabs(mean - lastMean) < kSettledLevel ? calm + 1 : 0;
      if (calm >= kSettledFrames) break;
      lastMean = mean;
    }
    DrawnFrame shot;
    if (!WriteDrawnFrame(scene.Device(), options.screenshot, &shot, &result.error)) return result;
    pixels = std::move(shot.bgra);
    w = shot.width;
    h = shot.height;
    result.screenshot = options.screenshot;
    {
      std::vector<uint8_t> next;
      scene.Draw(camera, car.get(), kTickMs * 1000u);
      if (scene.ReadFrame(&next, &w, &h) && next.size() == pixels.size())
        result.nextFrameDrift = float(std::fabs(MeanLevel(next) - MeanLevel(pixels)));
    }
    // The same view without the car: what differs is where the car is drawn.
    std::vector<uint8_t> without;
    scene.Draw(camera, nullptr, kTickMs * 1000u);
    if (scene.ReadFrame(&without, &w, &h) && without.size() == pixels.size()) MeasureCar(pixels, without, w, &result);
  } else {
    // Frames paced by the clock; the simulation keeps its own 16 ms ticks and
    // catches up at most a few per frame.
    const uint64_t begin = PLATFORM::GetMonotonicUs();
    uint64_t simulatedUs = 0;
    uint64_t lastFrameUs = 0;
    while (!g_closeRequested && !PLATFORM::IsQuitSignalPending()) {
      if (PumpDriveMessages()) break;
      const uint64_t nowUs = PLATFORM::GetMonotonicUs() - begin;
      // The simulation catches up with the clock before a time limit ends
      // the drive: a first frame slower than the limit (a software
      // rasteriser's) still leaves the ticks of its time behind it.
      const bool timeUp = options.quitAfterSeconds > 0.0 && double(nowUs) * 1e-6 >= options.quitAfterSeconds;
      for (int catchUp = 0; catchUp < 4 && simulatedUs + kTickMs * 1000u <= nowUs; ++catchUp) {
        frame.realTicks.tickTimeMs = uint32_t(nowUs / 1000u);
        devices->Update(frame.realTicks.tickTimeMs);
        devices->DispatchInput(frame);
        control.SetInputMode(devices->GetActiveController() > 0 ? 1 : 0);
        tick();
        simulatedUs += kTickMs * 1000u;
      }
      if (simulatedUs + 4 * kTickMs * 1000u < nowUs) simulatedUs = nowUs;  // too slow: drop the backlog
      if (timeUp) break;
      follow.Aim(camera);
      scene.Draw(camera, car.get(), nowUs - lastFrameUs);
      lastFrameUs = nowUs;
      PLATFORM::SleepMs(1);
    }
    devices->Shutdown();
  }
  result.end = car->GetPosition();
  BodyBounds(*car, &result.bodyMin, &result.bodyMax);
  result.wheelsOnGround = car->CountWheelsOnGround();
  result.ok = std::isfinite(result.end.x) && std::isfinite(result.end.z);
  if (!result.ok) result.error = "the car's position is not a number";
  forces.reset();
  scene.ForgetCar();
  car.reset();
  return result;
}

bool IsDriveCommand(const KCORE::CommandLine& commandLine) { return commandLine.HasOption("-drive"); }

int RunDriveCommand(const KCORE::CommandLine& commandLine) {
  DriveOptions options = DefaultDriveOptions(KLIB_GAME_DATABASE);
  if (const char* path = commandLine.GetOptionValue("-drive_screenshot")) options.screenshot = path;
  if (const char* seconds = commandLine.GetOptionValue("-quit_after")) options.quitAfterSeconds = std::atof(seconds);
  std::string why;
  if (!ReadDriveOptions(commandLine, &options, &why)) {
    std::fprintf(stderr, "drive: %s\n", why.c_str());
    return 2;
  }
  // Without a display the window is off screen: nobody can drive, so the
  // script does.
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  options.scripted = (driver && strcasecmp(driver, "offscreen") == 0) ||
                     (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !driver);
  if (options.scripted)
    std::printf("drive: no display, playing the scripted drive (%d ms of simulation)\n",
                options.scriptedTicks * int(kTickMs));
  else
    std::printf(
        "drive: arrows or WASD steer and drive, space is the hand brake, R puts the car back on its wheels; Esc or "
        "closing the window quits\n");
  std::fflush(stdout);
  // Ctrl+C closes the window, and the drive ends through its tear-down.
  PLATFORM::InstallQuitSignals();
  const DriveResult result = RunDrive(options);
  PLATFORM::RestoreQuitSignals();
  if (!result.ok) {
    std::fprintf(stderr, "drive: %s\n", result.error.c_str());
    return 1;
  }
  if (result.quitWhileLoading) {
    std::printf("drive: quit while loading\n");
    return 0;
  }
  const Vector3 d = result.end - result.start;
  std::printf("drive: %d ticks; the car went from (%.1f, %.1f, %.1f) to (%.1f, %.1f, %.1f), %.1f m\n", result.ticks,
              result.start.x, result.start.y, result.start.z, result.end.x, result.end.y, result.end.z, d.Length());
  if (options.wallSpeedKmh > 0.0f)
    std::printf("drive: wall hit at %.1f km/h, hardest hit %.2f m/s; the body reached %.3f m ahead of the start; "
                "its box at the end (%.3f, %.3f, %.3f) to (%.3f, %.3f, %.3f)\n",
                result.wallSpeed * 3.6f, result.wallHit, result.farthestReach, result.bodyMin.x, result.bodyMin.y,
                result.bodyMin.z, result.bodyMax.x, result.bodyMax.y, result.bodyMax.z);
  if (!result.screenshot.empty()) std::printf("drive: screenshot written to %s\n", result.screenshot.c_str());
  return 0;
}
