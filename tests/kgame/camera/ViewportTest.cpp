// The viewport components of a race as the rules write them: the screen
// rectangles, the camera slots of the camera component, the viewport
// manager's targets, the named directors of each slot, and the in-game
// director cycling the cameras of a car target.

#include "kcore/input/ScriptedController.h"
#include "kgame/camera/CameraManager.h"
#include "kgame/camera/CameraUpdate.h"
#include "kgame/camera/CutsceneDirector.h"
#include "kgame/camera/IngameDirector.h"
#include "kgame/camera/ViewportCameraSlot.h"
#include "kgame/editor/EditorCameraDirector.h"
#include "kgame/cameraset/AnimatedCamera.h"
#include "kgame/startcam/RaceCameraDirectors.h"
#include "kgame/viewport/CameraInitialize.h"
#include "kgame/viewport/CameraSkip.h"
#include "kgame/viewport/Viewport.h"

#include "CameraTestSupport.h"
#include "kcore/input/InputController.h"
#include "kcore/input/InputHandler.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/engine/GameClient.h"
#include "kengine/engine/GameEngineState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using KCORE::PropertyPath;
using KGAME::ViewportRect;

TEST(ViewportRectTest, TwoSplitTopAndBottomFourSplitIntoQuartersOthersCoverTheScreen) {
  struct Case {
    int index, count;
    ViewportRect rect;
  };
  const Case cases[] = {
      {0, 1, {0, 0, 1280, 720}},     {0, 2, {0, 0, 1280, 360}},   {1, 2, {0, 360, 1280, 360}},
      {2, 3, {0, 0, 1280, 720}},     {0, 4, {0, 0, 640, 360}},    {1, 4, {640, 0, 640, 360}},
      {2, 4, {0, 360, 640, 360}},    {3, 4, {640, 360, 640, 360}}, {0, 0, {0, 0, 1280, 720}},
  };
  for (const Case& c : cases) {
    const ViewportRect r = KGAME::Viewport::ComputeRect(c.index, c.count, 1280, 720);
    EXPECT_EQ(r, c.rect) << "viewport " << c.index << " of " << c.count << ": " << r.x << ", " << r.y << ", "
                         << r.width << ", " << r.height;
  }
  // Odd sizes halve downwards.
  EXPECT_EQ(KGAME::Viewport::ComputeRect(1, 2, 801, 601), (ViewportRect{0, 300, 801, 300}));
}

class ViewportComponentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KCORE::PropertyPool::MakeCurrent(&pool);
    client = std::make_unique<KENGINE::GameClient>(nullptr, PropertyPath("Client"));
  }
  void TearDown() override {
    // Users first: the camera component owns the slots the others point at.
    for (auto it = made.rbegin(); it != made.rend(); ++it) (*it)->Release();
    made.clear();
    client.reset();
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }
  template <class T>
  T* Add(const char* name) {
    T* c = new T(client.get(), PropertyPath(), PropertyPath(name));
    made.push_back(c);
    return c;
  }
  template <class T>
  void Set(const std::string& path, const T& value) {
    pool.SetValue(PropertyPath(("Client." + path).c_str()), value);
  }
  void SetArray(const std::string& path, const KCORE::Array<int32_t>& value) {
    KCORE::PropertyArray<int32_t> a(PropertyPath(("Client." + path).c_str()), value);
    a.Set(value);
  }
  void SetArray(const std::string& path, const KCORE::Array<KCORE::String>& value) {
    KCORE::PropertyArray<KCORE::String> a(PropertyPath(("Client." + path).c_str()), value);
    a.Set(value);
  }

  // The race's camera components for the given players (car targets at
  // Cars.Car<i>.CameraTarget), in the rules' order, then initialised in the
  // order list's order.
  void BuildRace(int humans, int players, const std::vector<int>& indices) {
    KCORE::Array<int32_t> viewportIndices;
    KCORE::Array<KCORE::String> targets;
    for (int i = 0; i < players; ++i) {
      const std::string path = "Cars.Car" + std::to_string(i) + ".CameraTarget";
      cars.push_back(Add<KGAME::CameraTargetCar>(path.c_str()));
      viewportIndices.PushBack(indices[size_t(i)]);
      targets.PushBack(KCORE::String(path.c_str()));
    }
    for (int k = 0; k < humans; ++k) {
      const std::string v = "Viewport" + std::to_string(k);
      Set(v + ".Index", int32_t(k));
      Set(v + ".NumViewports", int32_t(humans));
      Set(v + ".ViewportManager", PropertyPath("ViewportManager"));
      // Human k's car: the player whose index is k (humans come first).
      int car = 0;
      while (car < players && indices[size_t(car)] != k) ++car;
      Set(v + ".CameraTarget", PropertyPath(("Cars.Car" + std::to_string(car) + ".CameraTarget").c_str()));
      Set("ViewportManager." + v, PropertyPath(v.c_str()));
    }
    SetArray("ViewportManager.ViewportIndices", viewportIndices);
    SetArray("ViewportManager.ViewportTargets", targets);
    Set("ViewportManager.NumViewports", int32_t(humans));
    Set("Engine.Camera.NumLocalPlayers", int32_t(humans));
    Set("Engine.Camera.ViewportManager", PropertyPath("ViewportManager"));
    Set("Engine.Camera.IngameDirector", true);
    Set("Engine.CameraInitialize.ViewportManager", PropertyPath("ViewportManager"));
    Set("Engine.CameraInitialize.SkipStartCamera", false);
    for (int k = 0; k < humans; ++k) viewports.push_back(Add<KGAME::Viewport>(("Viewport" + std::to_string(k)).c_str()));
    manager = Add<KGAME::ViewportManager>("ViewportManager");
    camera = Add<KGAME::CameraUpdate>("Engine.Camera");
    init = Add<KGAME::CameraInitialize>("Engine.CameraInitialize");
    for (KGAME::Viewport* v : viewports) v->Init();
    manager->Init();
    init->Init();
    camera->Init();
  }

  KCORE::PropertyPool pool{"viewports"};
  std::unique_ptr<KENGINE::GameClient> client;
  std::vector<KENGINE::GameComponent*> made;
  std::vector<KGAME::CameraTargetCar*> cars;
  std::vector<KGAME::Viewport*> viewports;
  KGAME::ViewportManager* manager = nullptr;
  KGAME::CameraUpdate* camera = nullptr;
  KGAME::CameraInitialize* init = nullptr;
};

TEST_F(ViewportComponentTest, TwoPlayersGetTwoSlotsEachWithItsOwnTargetAndDirectors) {
  // Human, AI, human, AI: the humans' targets are 0 and 1, the AI's 2 and 3.
  BuildRace(2, 4, {0, 2, 1, 3});
  KGAME::CameraManager* cameras = KGAME::CameraManager::Get();
  ASSERT_NE(cameras, nullptr);
  ASSERT_EQ(cameras->GetViewportCount(), 2);
  ASSERT_EQ(manager->GetViewportCount(), 2);
  EXPECT_EQ(manager->GetTargetCount(), 4);
  // The humans drive the first and the third car.
  const KGAME::CameraTargetCar* humanCars[] = {cars[0], cars[2]};
  for (int k = 0; k < 2; ++k) {
    KGAME::Viewport* v = manager->GetViewport(k);
    ASSERT_EQ(v, viewports[size_t(k)]);
    EXPECT_EQ(v->GetSlot(), cameras->GetViewportSlot(k));
    EXPECT_EQ(v->GetTargetOfSlot(), humanCars[k]);
    EXPECT_EQ(manager->GetTarget(k), humanCars[k]);
  }
  // Target index 2 is the second car, an AI's: nobody's viewport.
  EXPECT_EQ(manager->GetViewportByIndex(0), viewports[0]);
  EXPECT_EQ(manager->GetViewportByIndex(1), viewports[1]);
  EXPECT_EQ(manager->GetViewportByIndex(2), nullptr);
  EXPECT_EQ(manager->GetViewportByIndex(7), nullptr);
  EXPECT_EQ(manager->GetViewport(2), nullptr);
  // Each slot has its own cutscene director beside the two of its own.
  const KGAME::CameraDirector* first = cameras->GetViewportSlot(0)->GetDirector("CutsceneDirector");
  const KGAME::CameraDirector* second = cameras->GetViewportSlot(1)->GetDirector("CutsceneDirector");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(first->GetSlot(), cameras->GetViewportSlot(0));
  // In-game, free, cutscene, start, end and results directors, and its own
  // action-camera directors.
  EXPECT_EQ(cameras->GetViewportSlot(1)->GetDirectorCount(), 9u);
  for (const char* name : {"StartCameraDirector", "EndCameraDirector", "ResultsCutsceneDirector",
                           "EventCameraDirector", "WreckCameraDirector", "FragCameraDirector"}) {
    const KGAME::CameraDirector* own = cameras->GetViewportSlot(1)->GetDirector(name);
    ASSERT_NE(own, nullptr) << name;
    EXPECT_NE(own, cameras->GetViewportSlot(0)->GetDirector(name)) << name;
    EXPECT_EQ(own->GetSlot(), cameras->GetViewportSlot(1)) << name;
  }
  EXPECT_TRUE(manager->IsInitialised());
  EXPECT_EQ(manager->GetCameraUpdate(), camera);
  EXPECT_EQ(camera->GetViewportManager(), manager);
}

TEST_F(ViewportComponentTest, MoreLocalPlayersThanRenderCamerasAreRefusedNamingTheSetting) {
  Set("Engine.Camera.NumLocalPlayers", int32_t(3));
  cameratest::DebugCapture log;
  camera = Add<KGAME::CameraUpdate>("Engine.Camera");
  EXPECT_NE(log.Text().find("NumLocalPlayers 3"), std::string::npos) << log.Text();
  EXPECT_EQ(camera->GetCameraCount(), KGAME::CameraUpdate::kCameraRoom);
  EXPECT_EQ(KGAME::CameraManager::Get()->GetViewportCount(), KGAME::CameraUpdate::kCameraRoom);
  // Every render camera handed out has a place.
  camera->Init();
  camera->SyncFrame(cameratest::Frame(16, 16));
}

// A component under a car that counts the input it is given.
class InputProbe : public KENGINE::ClientComponent {
 public:
  using ClientComponent::ClientComponent;
  bool HandleInput(const KENGINE::FrameRecord&, const KCORE::InputEvent&) override {
    ++seen;
    return false;
  }
  int seen = 0;
};

TEST_F(ViewportComponentTest, TheViewportsDeviceReachesThePlayerComponentsOfItsCarOnly) {
  // The rules name the player's own components under the followed car; a
  // name with nothing there attaches nothing.
  KCORE::Array<KCORE::String> names;
  for (const char* name : {"Control", "BaseController", "Missing"}) names.PushBack(KCORE::String(name));
  SetArray("ViewportManager.PlayerComponents", names);
  auto* control = Add<InputProbe>("Cars.Car0.Control");
  auto* buttons = Add<InputProbe>("Cars.Car0.BaseController");
  auto* aiControl = Add<InputProbe>("Cars.Car1.Control");
  BuildRace(1, 2, {0, 1});
  ASSERT_EQ(manager->GetPlayerComponents().size(), 3u);
  auto* keys = reinterpret_cast<KCORE::InputController*>(0x20);
  auto* pad = reinterpret_cast<KCORE::InputController*>(0x10);
  KENGINE::GameEngineState state;
  // One viewport, shared: it takes every device in turn.
  viewports[0]->SetSharedInput(true);
  viewports[0]->AttachInput(&state, keys);
  viewports[0]->AttachInput(&state, pad);
  EXPECT_EQ(state.GetInputHandlerCount(), 2u);
  const KENGINE::FrameRecord frame = cameratest::Frame(16, 16);
  KCORE::InputEvent event;
  event.type = KCORE::InputEvent::ControlDown;
  for (KCORE::InputController* device : {keys, pad}) {
    event.source = device;
    state.HandleInput(frame, event);
  }
  EXPECT_EQ(control->seen, 2);
  EXPECT_EQ(buttons->seen, 2);
  EXPECT_EQ(aiControl->seen, 0);
  // Not shared: a new device replaces the one bound before.
  viewports[0]->SetSharedInput(false);
  viewports[0]->AttachInput(&state, keys);
  event.source = pad;
  state.HandleInput(frame, event);
  EXPECT_EQ(control->seen, 2);
  // Let go before the state goes (the viewport outlives it here).
  viewports[0]->DetachInput();
}

TEST_F(ViewportComponentTest, IndicesOutsideTheTargetsAndViewportsWithoutASlotAreReported) {
  // A third index beyond the list, and a second entry for index 0.
  BuildRace(1, 3, {0, 5, 0});
  EXPECT_EQ(manager->GetTarget(0), cars[0]);
  EXPECT_EQ(manager->GetTarget(1), nullptr);
  EXPECT_EQ(manager->GetTarget(2), nullptr);

  // A viewport whose index has no slot shows nothing but breaks nothing.
  Set("Viewport7.Index", int32_t(7));
  Set("Viewport7.NumViewports", int32_t(1));
  cameratest::DebugCapture log;
  KGAME::Viewport* stray = Add<KGAME::Viewport>("Viewport7");
  stray->Init();
  EXPECT_EQ(stray->GetSlot(), nullptr);
  EXPECT_EQ(stray->GetTargetOfSlot(), nullptr);
  EXPECT_NE(log.Text().find("no camera slot 7"), std::string::npos) << log.Text();
}

TEST_F(ViewportComponentTest, ManagerListsReportIndicesOutsideTheTargets) {
  KCORE::Array<int32_t> indices;
  indices.PushBack(0);
  indices.PushBack(-1);
  KCORE::Array<KCORE::String> targets;
  targets.PushBack(KCORE::String("Cars.Car0.CameraTarget"));
  targets.PushBack(KCORE::String("Cars.Car1.CameraTarget"));
  Add<KGAME::CameraTargetCar>("Cars.Car0.CameraTarget");
  Add<KGAME::CameraTargetCar>("Cars.Car1.CameraTarget");
  SetArray("ViewportManager.ViewportIndices", indices);
  SetArray("ViewportManager.ViewportTargets", targets);
  cameratest::DebugCapture log;
  manager = Add<KGAME::ViewportManager>("ViewportManager");
  manager->Init();
  EXPECT_NE(log.Text().find("ViewportIndices[1] = -1"), std::string::npos) << log.Text();
  EXPECT_NE(manager->GetTarget(0), nullptr);
  EXPECT_EQ(manager->GetTarget(1), nullptr);
}

TEST_F(ViewportComponentTest, TheIngameDirectorCyclesACarsCamerasAndLeavesAnEmptySetAlone) {
  BuildRace(1, 1, {0});
  KGAME::ViewportCameraSlot* slot = viewports[0]->GetSlot();
  ASSERT_NE(slot, nullptr);
  KGAME::IngameDirector* ingame = slot->GetIngameDirector();
  ASSERT_EQ(slot->GetActiveDirector(), ingame);

  // No cameras: nothing plays, the frames run.
  for (int i = 0; i < 3; ++i) {
    camera->BeginFrame(cameratest::Frame(16, 16));
    camera->Update(cameratest::Frame(16, 16));
    camera->EndFrame(cameratest::Frame(16, 16));
    camera->SyncFrame(cameratest::Frame(16, 16));
  }
  EXPECT_EQ(ingame->GetTarget(), cars[0]);
  EXPECT_EQ(ingame->GetCurrentCamera(), nullptr);
  ingame->SelectCamera(0);
  ingame->NextCamera();
  EXPECT_EQ(ingame->GetCurrentCamera(), nullptr);

  // Three template cameras.
  std::vector<KGAME::AnimatedCameraPtr> templates;
  for (int i = 0; i < 3; ++i) {
    templates.push_back(std::make_shared<KGAME::AnimatedCamera>(true));
    cars[0]->GetCameras().PushBack(templates.back());
  }
  cars[0]->SetCurrentIndex(0);
  camera->Update(cameratest::Frame(16, 16));
  ASSERT_NE(ingame->GetCurrentCamera(), nullptr);
  EXPECT_FALSE(ingame->GetCurrentCamera()->IsTemplate());
  ingame->SelectCamera(5);
  EXPECT_EQ(ingame->GetSelectedCamera(), 2);

  // The player's next-camera action, three times: back to the first, each
  // a fresh copy.
  ingame->SelectCamera(0);
  Set("Cars.Car0.Camera.ViewportIndex", int32_t(0));
  Set("Cars.Car0.Camera.ViewportManager", PropertyPath("ViewportManager"));
  auto* controller = Add<KGAME::CarCameraController>("Cars.Car0.Camera");
  controller->Init();
  KCORE::InputEvent next;
  next.type = KCORE::InputEvent::ActionDown;
  next.action = KGAME::CarCameraController::kActionNextCamera;
  std::vector<KGAME::BaseCameraPtr> played{ingame->GetCurrentCamera()};
  for (int press = 1; press <= 3; ++press) {
    EXPECT_TRUE(controller->HandleInput(cameratest::Frame(16, 16), next));
    EXPECT_EQ(ingame->GetSelectedCamera(), press % 3);
    for (const KGAME::BaseCameraPtr& earlier : played) EXPECT_NE(ingame->GetCurrentCamera(), earlier);
    played.push_back(ingame->GetCurrentCamera());
  }
  // Another director shown: the press is not the in-game director's.
  slot->SetCameraDirector(slot->GetDirector("CutsceneDirector"));
  EXPECT_FALSE(controller->HandleInput(cameratest::Frame(16, 16), next));
  EXPECT_EQ(ingame->GetSelectedCamera(), 0);
  // Releasing the look-back with the first controller under a cutscene
  // still ends the look.
  slot->RestoreIngameDirector();
  KCORE::InputEvent look;
  look.type = KCORE::InputEvent::ActionDown;
  look.action = KGAME::CarCameraController::kActionLookBack;
  EXPECT_TRUE(controller->HandleInput(cameratest::Frame(16, 16), look));
  EXPECT_TRUE(ingame->IsLookActive());
  slot->SetCameraDirector(slot->GetDirector("CutsceneDirector"));
  look.type = KCORE::InputEvent::ActionUp;
  EXPECT_TRUE(controller->HandleInput(cameratest::Frame(16, 16), look));
  EXPECT_FALSE(ingame->IsLookActive());
}

using ViewportTestDevice = KCORE::ScriptedController;

// The right stick reaches the in-game director through the end of the
// pad's input of a frame (the events carry no axis value): past half its
// throw the look turns on towards where the stick points, a yaw only.
TEST_F(ViewportComponentTest, APadsRightStickTurnsTheCarCameraPastHalfItsThrow) {
  BuildRace(2, 2, {0, 1});
  KGAME::ViewportCameraSlot* slot = viewports[1]->GetSlot();
  ASSERT_NE(slot, nullptr);
  KGAME::IngameDirector* ingame = slot->GetIngameDirector();
  cars[1]->GetCameras().PushBack(std::make_shared<KGAME::AnimatedCamera>(true));
  cars[1]->SetCurrentIndex(0);
  camera->Update(cameratest::Frame(16, 16));
  Set("Cars.Car1.Camera.ViewportIndex", int32_t(1));
  Set("Cars.Car1.Camera.ViewportManager", PropertyPath("ViewportManager"));
  auto* controller = Add<KGAME::CarCameraController>("Cars.Car1.Camera");
  controller->Init();
  controller->SetActiveController(1);

  ViewportTestDevice pad(KCORE::InputController::XInputPad);
  KCORE::InputEvent end;
  end.type = KCORE::InputEvent::EndOfInput;
  end.source = &pad;
  const float kPi = 3.14159265f;
  struct Case {
    float x, y;  // the stick's axes 6 and 7
    bool look;
    float yaw;
  };
  const Case cases[] = {
      {-0.5f, 0.0f, true, kPi / 2},                         // half the throw: on
      {-0.49f, 0.0f, false, 0.0f},                          // just short: off, straight
      {0.0f, -1.0f, true, 0.0f},                            // ahead
      {0.6f, 0.8f, true, std::atan2(-0.6f, -0.8f)},         // behind, to the left
      {0.36f, -0.36f, true, -kPi / 4},                      // 0.51 of the throw, ahead to the left
      {0.0f, 0.0f, false, 0.0f},                            // released
      {0.3f, -0.3f, false, 0.0f},                           // 0.42 of the throw
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
    pad.axes[KGAME::CarCameraController::kAxisLookX] = c.x;
    pad.axes[KGAME::CarCameraController::kAxisLookY] = c.y;
    // The event stays for the other handlers.
    EXPECT_FALSE(controller->HandleInput(cameratest::Frame(16, 16), end));
    EXPECT_EQ(ingame->IsLookActive(), c.look);
    EXPECT_NEAR(ingame->GetLookAngles().y, c.yaw, 1e-5f);
    EXPECT_EQ(ingame->GetLookAngles().x, 0.0f);
    EXPECT_EQ(ingame->GetLookAngles().z, 0.0f);
  }

  // Not read: the keyboard, the first controller, another director shown,
  // and any event but the end of the input.
  pad.axes[KGAME::CarCameraController::kAxisLookX] = -1.0f;
  pad.axes[KGAME::CarCameraController::kAxisLookY] = 0.0f;
  ViewportTestDevice keyboard(KCORE::InputController::KeyboardType);
  keyboard.axes[KGAME::CarCameraController::kAxisLookX] = -1.0f;
  KCORE::InputEvent fromKeyboard = end;
  fromKeyboard.source = &keyboard;
  controller->HandleInput(cameratest::Frame(16, 16), fromKeyboard);
  KCORE::InputEvent press = end;
  press.type = KCORE::InputEvent::ControlDown;
  press.control = 3;
  controller->HandleInput(cameratest::Frame(16, 16), press);
  controller->SetActiveController(0);
  controller->HandleInput(cameratest::Frame(16, 16), end);
  controller->SetActiveController(1);
  slot->SetCameraDirector(slot->GetDirector("CutsceneDirector"));
  controller->HandleInput(cameratest::Frame(16, 16), end);
  EXPECT_FALSE(ingame->IsLookActive());
  // Back on the car camera the stick turns it again.
  slot->RestoreIngameDirector();
  controller->HandleInput(cameratest::Frame(16, 16), end);
  EXPECT_TRUE(ingame->IsLookActive());
  EXPECT_NEAR(ingame->GetLookAngles().y, kPi / 2, 1e-5f);
}

// The detector a skip press reaches: it counts its skips.
class ViewportTestDetector final : public KENGINE::ClientComponent, public KGAME::ActionCameraSkipper {
 public:
  using ClientComponent::ClientComponent;
  void SkipWhenAllowed() override { ++whenAllowed; }
  void SkipNow() override { ++now; }
  int whenAllowed = 0, now = 0;
};

// A press of the skip control ends the frag camera (when the rules allow),
// the event camera and the start camera, each through what shows it; a
// press under the frag or event camera with no detector known is not taken.
TEST_F(ViewportComponentTest, TheSkipControlEndsTheActionAndStartCamerasThroughWhatShowsThem) {
  BuildRace(1, 1, {0});
  KGAME::ViewportCameraSlot* slot = viewports[0]->GetSlot();
  ASSERT_NE(slot, nullptr);
  slot->AddDirector(KGAME::CarCameraController::kFragCameraDirector, std::make_unique<KGAME::CameraDirector>(slot));
  slot->AddDirector(KGAME::CarCameraController::kEventCameraDirector, std::make_unique<KGAME::CameraDirector>(slot));
  // The start director the camera initialisation made: the press reaches
  // it, and it cannot be skipped.
  auto* start = dynamic_cast<KGAME::StartCameraDirector*>(
      slot->GetDirector(KGAME::CarCameraController::kStartCameraDirector));
  ASSERT_NE(start, nullptr);
  Set("Cars.Car0.Camera.ViewportIndex", int32_t(0));
  Set("Cars.Car0.Camera.ViewportManager", PropertyPath("ViewportManager"));
  Set("Cars.Car0.Camera.ActionCameraDetector", PropertyPath("ActionCameraDetector"));
  auto* controller = Add<KGAME::CarCameraController>("Cars.Car0.Camera");
  controller->Init();

  KCORE::InputEvent skip;
  skip.type = KCORE::InputEvent::ControlDown;
  skip.control = KGAME::CarCameraController::kControlSkip;
  auto show = [&](const char* name) { slot->SetCameraDirector(slot->GetDirector(name)); };

  // No detector yet: the frag and event cameras stay; the start camera is
  // its own director's to skip.
  show(KGAME::CarCameraController::kFragCameraDirector);
  EXPECT_FALSE(controller->HandleInput(cameratest::Frame(16, 16), skip));
  show(KGAME::CarCameraController::kStartCameraDirector);
  EXPECT_TRUE(controller->HandleInput(cameratest::Frame(16, 16), skip));
  EXPECT_EQ(start->GetSkipRequests(), 1);

  // The detector made after the controller is found at the press.
  auto* detector = Add<ViewportTestDetector>("ActionCameraDetector");
  struct Case {
    const char* shown;
    uint32_t type, control;
    bool taken;
    int whenAllowed, now, starts;
  };
  const Case cases[] = {
      {KGAME::CarCameraController::kFragCameraDirector, KCORE::InputEvent::ControlDown, 0, true, 1, 0, 1},
      {KGAME::CarCameraController::kEventCameraDirector, KCORE::InputEvent::ControlDown, 0, true, 1, 1, 1},
      {KGAME::CarCameraController::kStartCameraDirector, KCORE::InputEvent::ControlDown, 0, true, 1, 1, 2},
      // Another control, a release, or a director that is none of them.
      {KGAME::CarCameraController::kEventCameraDirector, KCORE::InputEvent::ControlDown, 1, false, 1, 1, 2},
      {KGAME::CarCameraController::kEventCameraDirector, KCORE::InputEvent::ControlUp, 0, false, 1, 1, 2},
      {"CutsceneDirector", KCORE::InputEvent::ControlDown, 0, false, 1, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.shown << " " << c.type << " " << c.control);
    show(c.shown);
    KCORE::InputEvent e;
    e.type = c.type;
    e.control = c.control;
    EXPECT_EQ(controller->HandleInput(cameratest::Frame(16, 16), e), c.taken);
    EXPECT_EQ(detector->whenAllowed, c.whenAllowed);
    EXPECT_EQ(detector->now, c.now);
    EXPECT_EQ(start->GetSkipRequests(), c.starts);
  }
  EXPECT_FALSE(start->IsFinished());
  // Under the car camera the press is nobody's.
  slot->RestoreIngameDirector();
  EXPECT_FALSE(controller->HandleInput(cameratest::Frame(16, 16), skip));
}

// The render cameras handed to the visualiser: entry i is viewport i's
// render camera for each local player; with one player the second entry is
// left as it was. Only viewport 0 has the editor's camera director.
class ViewportCamerasTest : public ViewportComponentTest, public testing::WithParamInterface<int> {};

TEST_P(ViewportCamerasTest, EachLocalPlayerGetsItsViewportsRenderCamera) {
  const int players = GetParam();
  BuildRace(players, players, players == 1 ? std::vector<int>{0} : std::vector<int>{0, 1});
  KGAME::CameraManager* cameras = KGAME::CameraManager::Get();
  ASSERT_NE(cameras, nullptr);
  KCORE::Camera* out = camera->GetCameras();
  for (int i = 0; i < KGAME::CameraUpdate::kCameraRoom; ++i) out[i].zFar = 123.0f + float(i);
  // Each viewport's view, before and after the frame, stands 10 units
  // further along x and sees as far as 500 plus its index.
  auto view = [](int i) {
    KCORE::Camera c;
    c.matrix.SetTranslation(KCORE::Vector3(10.0f * float(i + 1), 0.0f, 0.0f));
    c.zFar = 500.0f + float(i);
    return c;
  };
  for (int i = 0; i < players; ++i) {
    KGAME::ViewportCameraSlot* slot = cameras->GetViewportSlot(i);
    const KCORE::Camera v = view(i);
    slot->SetPreviousCamera(v);
    slot->GetActiveDirector()->GetCamera()->matrix = v.matrix;
    slot->GetActiveDirector()->GetCamera()->zFar = v.zFar;
  }
  const KENGINE::FrameRecord frame = cameratest::Frame(16, 16);
  camera->Update(frame);
  camera->SyncFrame(frame);
  for (int i = 0; i < KGAME::CameraUpdate::kCameraRoom; ++i) {
    SCOPED_TRACE(testing::Message() << "entry " << i);
    if (i < players) {
      EXPECT_EQ(out[i].matrix.GetTranslation(), view(i).matrix.GetTranslation());
      EXPECT_EQ(out[i].zFar, view(i).zFar);
    } else {
      EXPECT_EQ(out[i].zFar, 123.0f + float(i)) << "no viewport: left alone";
    }
    const KGAME::CameraDirector* editor =
        i < players ? cameras->GetViewportSlot(i)->GetDirector(KGAME::EditorCameraDirector::kName) : nullptr;
    EXPECT_EQ(editor != nullptr, i == 0);
  }
}

INSTANTIATE_TEST_SUITE_P(OneAndTwoPlayers, ViewportCamerasTest, testing::Values(1, 2));

}  // namespace
