// The demo camera controller cycling the viewport's cameras with their
// mode texts, its orbit key repeat, and the object shooter's power, its
// switch and its picking on the main thread.

#include "kcore/input/ScriptedController.h"
#include "kgame/democam/DemoCameraController.h"
#include "kgame/democam/ObjectShooter.h"

#include "../camera/CameraTestSupport.h"
#include "kcore/container/Array.h"
#include "kcore/input/InputController.h"
#include "kcore/input/InputHandler.h"
#include "kcore/property/PropertyArray.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/text/String.h"
#include "kengine/engine/GameClient.h"
#include "kgame/camera/CameraManager.h"
#include "kgame/camera/CameraUpdate.h"
#include "kgame/camera/IngameDirector.h"
#include "kgame/camera/ViewportCameraSlot.h"
#include "kgame/car/control/CarControllers.h"
#include "kgame/cameratarget/CameraTarget.h"
#include "kgame/freecam/FreeCameraDirector.h"
#include "kgame/freecam/SphericalCamera.h"
#include "kgame/viewport/CameraInitialize.h"
#include "kgame/viewport/Viewport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using KCORE::InputEvent;
using KCORE::PropertyPath;

// Keeps every text the controller reports, so a test can check both the latest one and that
// nothing was reported twice.
struct DemoTextLog {
  std::vector<std::string> texts;
  void OnText(KCORE::String text) { texts.push_back(text.c_str()); }
};

// Keeps the shooter's reports in order. An unwanted or repeated report changes the vector and
// fails the comparison.
struct DemoPowerLog {
  std::vector<int> powers;
  std::vector<bool> switches;
  void OnPower(int power) { powers.push_back(power); }
  void OnSwitch(bool on) { switches.push_back(on); }
};

// A mouse whose wheel stays at 0 unless a test sets it. It remembers only the last capture
// request.
class DemoStillMouse final : public KGAME::DemoMouse {
 public:
  float GetWheel() const override { return wheel; }
  void SetCapture(bool on) override { captured = on; }
  float wheel = 0.0f;
  bool captured = false;
};

// A keyboard whose keys and mouse axes the test sets.
class DemoTestKeyboard final : public KCORE::ScriptedController {
 public:
  DemoTestKeyboard() : ScriptedController(KeyboardType) {}
};

// Holds the pool, the client and the components that a test builds. SetUp makes only the pool and
// client; a test that needs cameras calls BuildViewport first, since slot, base and demo are null
// until then.
class DemoCameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pool is made current before the client exists and is detached only after the client is
    // gone, so both live entirely within it.
    KCORE::PropertyPool::MakeCurrent(&pool);
    client = std::make_unique<KENGINE::GameClient>(nullptr, PropertyPath("Client"));
  }
  void TearDown() override {
    // Newest first, so a component goes before the ones it was built after, and all go before the
    // client they were constructed with.
    for (auto it = made.rbegin(); it != made.rend(); ++it) (*it)->Release();
    made.clear();
    client.reset();
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }
  template <class T>
  T* Add(const char* name) {
    // Does not call Init: the caller can still set properties or call setters first, and chooses
    // the order of the Inits. The pointer stays valid until TearDown releases it.
    T* c = new T(client.get(), PropertyPath(), PropertyPath(name));
    made.push_back(c);
    return c;
  }
  template <class T>
  void Set(const std::string& path, const T& value) {
    // Components are named relative to the client, but the pool takes full paths, so
    // "Viewport0.Index" is written as "Client.Viewport0.Index".
    pool.SetValue(PropertyPath(("Client." + path).c_str()), value);
  }
  // One viewport following car 0, its camera components and the demo
  // controller at the car's camera path.
  void BuildViewport() {
    Add<KGAME::CameraTargetCar>("Cars.Car0.CameraTarget");
    // The two arrays run in parallel: entry 0 pairs viewport index 0 with car 0's camera target.
    KCORE::Array<int32_t> indices;
    indices.PushBack(0);
    KCORE::Array<KCORE::String> targets;
    targets.PushBack(KCORE::String("Cars.Car0.CameraTarget"));
    // These paths bypass Set, so they spell out the "Client." prefix themselves.
    KCORE::PropertyArray<int32_t>(PropertyPath("Client.ViewportManager.ViewportIndices"), indices).Set(indices);
    KCORE::PropertyArray<KCORE::String>(PropertyPath("Client.ViewportManager.ViewportTargets"), targets).Set(targets);
    // The links between viewport, manager, camera and car are all written before the components
    // that use them are added and initialised.
    Set("Viewport0.Index", int32_t(0));
    Set("Viewport0.NumViewports", int32_t(1));
    Set("Viewport0.ViewportManager", PropertyPath("ViewportManager"));
    Set("Viewport0.CameraTarget", PropertyPath("Cars.Car0.CameraTarget"));
    Set("ViewportManager.Viewport0", PropertyPath("Viewport0"));
    Set("ViewportManager.NumViewports", int32_t(1));
    Set("Engine.Camera.NumLocalPlayers", int32_t(1));
    Set("Engine.Camera.ViewportManager", PropertyPath("ViewportManager"));
    Set("Engine.Camera.IngameDirector", true);
    Set("Engine.CameraInitialize.ViewportManager", PropertyPath("ViewportManager"));
    Set("Cars.Car0.Camera.ViewportIndex", int32_t(0));
    Set("Cars.Car0.Camera.ViewportManager", PropertyPath("ViewportManager"));
    auto* viewport = Add<KGAME::Viewport>("Viewport0");
    auto* manager = Add<KGAME::ViewportManager>("ViewportManager");
    auto* camera = Add<KGAME::CameraUpdate>("Engine.Camera");
    auto* init = Add<KGAME::CameraInitialize>("Engine.CameraInitialize");
    viewport->Init();
    manager->Init();
    init->Init();
    camera->Init();
    // Borrowed from the viewport, and read only after all four Inits have run.
    slot = viewport->GetSlot();
    ASSERT_NE(slot, nullptr);
    // Sits under the same car as the camera controller. The lock that the free camera takes is
    // read from here.
    base = Add<KGAME::BaseController>("Cars.Car0.BaseController");
    demo = Add<KGAME::DemoCarCameraController>("Cars.Car0.Camera");
    demo->Init();
    // The mouse and the log are members of the fixture, so they outlive the controller, which
    // TearDown releases.
    demo->SetMouse(&mouse);
    demo->cameraChanged.Subscribe(KENGINE::Event::Bind(&log, &DemoTextLog::OnText));
  }
  // Hands one event straight to the controller, with ms as the frame's time, and returns whether
  // HandleInput took it. Anything not given stays kNone, zero or null.
  bool Send(uint32_t type, uint32_t ms, uint32_t action = InputEvent::kNone, uint32_t control = InputEvent::kNone,
            uint32_t code = 0, KCORE::InputController* source = nullptr) {
    InputEvent e;
    e.type = type;
    e.action = action;
    e.control = control;
    e.code = code;
    e.source = source;
    return demo->HandleInput(cameratest::Frame(ms, ms), e);
  }
  // The default of 0 ms lets a press change the mode without using up any of the text's time.
  bool ChangeCamera(uint32_t ms = 0) {
    return Send(InputEvent::ActionDown, ms, KGAME::DemoCarCameraController::kActionCameraChange);
  }

  KCORE::PropertyPool pool{"democam"};
  std::unique_ptr<KENGINE::GameClient> client;
  // In order of creation. A test that releases a component itself must erase it from here first,
  // or TearDown would release it a second time.
  std::vector<KENGINE::GameComponent*> made;
  KGAME::ViewportCameraSlot* slot = nullptr;
  KGAME::BaseController* base = nullptr;
  KGAME::DemoCarCameraController* demo = nullptr;
  DemoStillMouse mouse;
  DemoTextLog log;
};

// Three presses return to the chase camera; each names its mode, the free
// camera holds the car still and the chase camera gives it back, and the
// text goes 5,000 ms of game time after the last press.
TEST_F(DemoCameraTest, ThreeCameraChangesCycleBackToTheChaseCameraAndTheTextGoesAfterFiveSeconds) {
  BuildViewport();
  struct Step {
    int mode;
    const char* text;
    const char* shown;  // "ingame", "spherical" or "free"
    bool locked, captured;
  };
  // Only the free camera locks the car's controls, while both the orbit and the free camera
  // capture the mouse.
  const Step steps[] = {
      {KGAME::DemoCarCameraController::kSpherical, "Spherical Camera", "spherical", false, true},
      {KGAME::DemoCarCameraController::kFree, "Free Camera", "free", true, true},
      {KGAME::DemoCarCameraController::kChase, "Chase Camera", "ingame", false, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.text);
    ChangeCamera();
    EXPECT_EQ(demo->GetMode(), s.mode);
    ASSERT_FALSE(log.texts.empty());
    EXPECT_EQ(log.texts.back(), s.text);
    const KGAME::CameraDirector* active = slot->GetActiveDirector();
    // One director serves both the orbit and the free camera, so its spherical flag is needed to
    // tell them apart.
    const std::string shown = active == slot->GetIngameDirector() ? "ingame"
                              : active == slot->GetFreeCameraDirector()
                                  ? (slot->GetFreeCameraDirector()->IsSphericalCameraActive() ? "spherical" : "free")
                                  : "other";
    EXPECT_EQ(shown, s.shown);
    EXPECT_EQ(base->AreControlsLocked(), s.locked);
    EXPECT_EQ(mouse.captured, s.captured);
    // Other events in between count the text's time.
    for (int i = 0; i < 10; ++i) Send(InputEvent::EndOfInput, 100);
  }
  // Each mode's text was up for 1,000 ms before the next press replaced it, so none has run out
  // and only the three presses reported.
  EXPECT_EQ(log.texts.size(), 3u);
  // 1,000 ms since the last press; 3,900 more leave the text, 100 clear it.
  for (int i = 0; i < 39; ++i) Send(InputEvent::EndOfInput, 100);
  EXPECT_EQ(log.texts.size(), 3u);
  // 5,000 less the 1,000 in the loop and the 3,900 here leaves 100 ms.
  EXPECT_EQ(demo->GetTextTimeMs(), 100);
  Send(InputEvent::EndOfInput, 100);
  // Clearing comes through the same event as a mode's text, so it counts as a fourth report.
  ASSERT_EQ(log.texts.size(), 4u);
  EXPECT_EQ(log.texts.back(), "");
  for (int i = 0; i < 100; ++i) Send(InputEvent::EndOfInput, 100);
  EXPECT_EQ(log.texts.size(), 4u) << "cleared once";
}

// A controls lock the race holds (the countdown) is not undone by the
// chase camera coming back: only the lock the free camera took is.
TEST_F(DemoCameraTest, TheChaseCameraGivesBackOnlyTheLockTheFreeCameraTook) {
  BuildViewport();
  // Locked before the cycle starts, so the free camera finds the controls already held when its
  // turn comes.
  base->LockControls();
  for (int i = 0; i < 3; ++i) ChangeCamera();
  EXPECT_EQ(demo->GetMode(), KGAME::DemoCarCameraController::kChase);
  EXPECT_TRUE(base->AreControlsLocked());
}

// Keypad 3 held in the orbit mode: 200 ms of input zoom three steps of 0.2
// (a step needs more than 50 ms) and keep 50 ms; releasing another key
// does not stop the repeat, releasing it does.
TEST_F(DemoCameraTest, AHeldKeypadKeyRepeatsOrbitStepsEveryFiftyMilliseconds) {
  BuildViewport();
  // One press from the chase camera gives the orbit mode.
  ChangeCamera();
  KGAME::SphericalCamera* spherical = slot->GetFreeCameraDirector()->GetSphericalCamera();
  spherical->SetDistance(20.0f);
  spherical->ReleaseDistance();
  // Read back instead of assumed to be 20, so the check below measures only what the held key
  // adds.
  const float start = spherical->GetDistance();
  Send(InputEvent::ControlDown, 0, InputEvent::kNone, 1, KGAME::DemoCarCameraController::kKeypad3);
  EXPECT_TRUE(demo->IsKeyHeld());
  // The first 50 ms is not more than 50, so no step follows. Each later event brings the total to
  // 100, takes one step and leaves 50: three steps, 0.6 in all.
  for (int i = 0; i < 4; ++i) Send(InputEvent::EndOfInput, 50);
  EXPECT_NEAR(spherical->GetDistance() - start, 0.6f, 1e-4f);
  EXPECT_EQ(demo->GetRepeatTimeMs(), 50);
  // Has a different control and key code from the held key, so it must not end the hold.
  Send(InputEvent::ControlUp, 0, InputEvent::kNone, 2, KGAME::DemoCarCameraController::kKeypad9);
  EXPECT_TRUE(demo->IsKeyHeld());
  Send(InputEvent::ControlUp, 0, InputEvent::kNone, 1, KGAME::DemoCarCameraController::kKeypad3);
  EXPECT_FALSE(demo->IsKeyHeld());
  const float held = spherical->GetDistance();
  // Another 200 ms, enough for three steps if the key still counted as held.
  for (int i = 0; i < 4; ++i) Send(InputEvent::EndOfInput, 50);
  EXPECT_EQ(spherical->GetDistance(), held);
}

// Mouse movement of 0.005 or less changes nothing; W and the arrow keys
// fly the free camera.
TEST_F(DemoCameraTest, TheFreeCameraFliesWithTheKeysAndIgnoresTinyMouseMoves) {
  BuildViewport();
  // Two presses: through the orbit mode to the free camera.
  ChangeCamera();
  ChangeCamera();
  KGAME::FreeCameraDirector* free = slot->GetFreeCameraDirector();
  DemoTestKeyboard keyboard;
  // Exactly on the limit, once on each side of zero, so the test also fixes that 0.005 itself is
  // ignored.
  keyboard.axes[KGAME::DemoCarCameraController::kAxisLookX] = 0.005f;
  keyboard.axes[KGAME::DemoCarCameraController::kAxisLookY] = -0.005f;
  // Cleared first, so a non-zero value below could only come from the mouse axes.
  free->SetRotateInput(KCORE::Vector3(0.0f, 0.0f, 0.0f));
  EXPECT_FALSE(Send(InputEvent::EndOfInput, 16, InputEvent::kNone, InputEvent::kNone, 0, &keyboard));
  EXPECT_EQ(free->GetRotateInput().x, 0.0f);
  EXPECT_EQ(free->GetRotateInput().y, 0.0f);
  struct Case {
    uint32_t key;
    float side, forward;
  };
  // The letters cover forward and left, the two numeric codes backward and right, so each
  // direction is tried once.
  const Case cases[] = {{'W', 0.0f, 1.0f}, {0x28, 0.0f, -1.0f}, {'A', -1.0f, 0.0f}, {0x27, 1.0f, 0.0f}};
  for (const Case& c : cases) {
    keyboard.keys[c.key] = true;
    EXPECT_TRUE(Send(InputEvent::EndOfInput, 16, InputEvent::kNone, InputEvent::kNone, 0, &keyboard)) << c.key;
    EXPECT_EQ(free->GetMoveInput().x, c.side) << c.key;
    EXPECT_EQ(free->GetMoveInput().z, c.forward) << c.key;
    // Let go before the next case, so that each case sees a single key and opposite directions
    // cannot mix.
    keyboard.keys[c.key] = false;
  }
}

// ---------------------------------------------------------------------------

class ObjectShooterTest : public DemoCameraTest {
 protected:
  // Adds an ammunition file to the base fixture. The shooter tests do not call BuildViewport, so
  // demo stays null and events go through Press instead of Send.
  void SetUp() override {
    DemoCameraTest::SetUp();
    ammunition = ::testing::TempDir() + "democam-ammunition.scne";
    // An empty file is enough: the tests need it to exist so that the shooter can be switched on,
    // not to contain objects.
    if (FILE* f = std::fopen(ammunition.c_str(), "wb")) std::fclose(f);
  }
  void TearDown() override {
    std::remove(ammunition.c_str());
    DemoCameraTest::TearDown();
  }
  // The file name and pool size are set before Init. The log subscribes after it, so it holds only
  // what the test itself causes.
  KGAME::ObjectShooter* MakeShooter(const std::string& file) {
    Set("Debug.DevMenu.ObjectShooter.Filename", KCORE::String(file.c_str()));
    auto* shooter = Add<KGAME::ObjectShooter>("Debug.DevMenu.ObjectShooter");
    shooter->SetPoolSlots(8);
    shooter->Init();
    shooter->powerChanged.Subscribe(KENGINE::Event::Bind(&power, &DemoPowerLog::OnPower));
    shooter->activeChanged.Subscribe(KENGINE::Event::Bind(&power, &DemoPowerLog::OnSwitch));
    return shooter;
  }
  // Sends a key press directly to the shooter. A test can identify the key by its control, by its
  // code or by both.
  bool Press(KGAME::ObjectShooter& shooter, uint32_t control, uint32_t code = 0) {
    InputEvent e;
    e.type = InputEvent::ControlDown;
    e.control = control;
    e.code = code;
    return shooter.HandleInput(cameratest::Frame(16, 16), e);
  }
  std::string ammunition;
  DemoPowerLog power;
};

TEST_F(ObjectShooterTest, WithoutItsAmmunitionFileTheShooterStaysOff) {
  // This name is never created, so the shooter looks for a file that is not there.
  KGAME::ObjectShooter* shooter = MakeShooter(ammunition + ".missing");
  shooter->SetEnabled(true);
  EXPECT_FALSE(shooter->IsEnabled());
  // A refused switch is not reported either, so a listener never hears of a shooter that did not
  // come on.
  EXPECT_TRUE(power.switches.empty());
  // The end of the frame is where an enabled shooter loads. Here it must do nothing, and the key
  // press after it must be left for others.
  shooter->EndFrame(cameratest::Frame(16, 16));
  EXPECT_FALSE(shooter->IsLoaded());
  EXPECT_FALSE(Press(*shooter, KGAME::ObjectShooter::kControlPowerUp));
}

// Power runs 0 to 10 and wraps both ways; by control and by key.
TEST_F(ObjectShooterTest, PowerStepsWrapBetweenZeroAndTen) {
  // Covers one step past each end, both ends and a middle value: -1 becomes 10, 11 becomes 0, and
  // the rest stay as they are.
  for (int p : {-1, 11, 0, 10, 5}) {
    EXPECT_EQ(KGAME::ObjectShooter::WrapPower(p), p < 0 ? 10 : p > 10 ? 0 : p) << p;
  }
  KGAME::ObjectShooter* shooter = MakeShooter(ammunition);
  shooter->SetEnabled(true);
  EXPECT_EQ(power.switches, std::vector<bool>{true});
  // Switching on does not load by itself; the load happens at the end of the frame, and the power
  // keys are tried after it.
  shooter->EndFrame(cameratest::Frame(16, 16));
  ASSERT_TRUE(shooter->IsLoaded());
  EXPECT_EQ(shooter->GetPower(), KGAME::ObjectShooter::kDefaultPower);
  struct Case {
    uint32_t control, code;
    int power;
  };
  // Each row continues from the one before, starting at the default of 5. Control 99 is not one of
  // the power controls, so in those rows the key code alone must decide.
  const Case cases[] = {
      {KGAME::ObjectShooter::kControlPowerUp, 0, 6},  {KGAME::ObjectShooter::kControlPowerUp, 0, 7},
      {99, KGAME::ObjectShooter::kKeyPowerUp, 8},     {99, KGAME::ObjectShooter::kKeyPowerUp, 9},
      {99, KGAME::ObjectShooter::kKeyPowerUp, 10},    {99, KGAME::ObjectShooter::kKeyPowerUp, 0},
      {99, KGAME::ObjectShooter::kKeyPowerDown, 10},  {KGAME::ObjectShooter::kControlPowerDown, 0, 9},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(Press(*shooter, c.control, c.code));
    EXPECT_EQ(shooter->GetPower(), c.power);
  }
  // One report for each press, carrying the value after wrapping.
  EXPECT_EQ(power.powers, (std::vector<int>{6, 7, 8, 9, 10, 0, 10, 9}));
  // Another key is not the shooter's.
  EXPECT_FALSE(Press(*shooter, 99, 'Q'));
}

// A pick press only asks; the pick runs in EndFrame, and so does the
// search for the object to highlight: drawing never casts a ray.
TEST_F(ObjectShooterTest, PicksRunOnTheMainThreadsEndFrameAndNeverInRender) {
  KGAME::CameraManager* cameras = KGAME::CameraManager::Acquire();
  cameras->CreateViewports(1, true);
  KGAME::ObjectShooter* shooter = MakeShooter(ammunition);
  // The picker captures these locals by reference, so the shooter must not cast a ray after this
  // test's body ends.
  int rays = 0;
  bool inRender = false, rayInRender = false;
  shooter->SetPicker([&](const KCORE::Vector3&, const KCORE::Vector3&, float length) -> KVISUAL::DynamicObject* {
    ++rays;
    rayInRender |= inRender;
    EXPECT_EQ(length, KGAME::ObjectShooter::kPickLength);
    // Finding nothing keeps the test to counting rays, with no object to pick or highlight.
    return nullptr;
  });
  shooter->SetEnabled(true);
  shooter->EndFrame(cameratest::Frame(16, 16));
  // The loading frame may already cast a ray for the highlight, so later counts are taken relative
  // to this one.
  const int afterLoad = rays;
  // Asks twice, once by control and once by key. Both fall into one request, as the count of two
  // rays after EndFrame shows: one pick and one highlight.
  EXPECT_TRUE(Press(*shooter, 1));
  EXPECT_TRUE(Press(*shooter, 0, KGAME::ObjectShooter::kKeyPick));
  EXPECT_TRUE(shooter->IsPickRequested());
  EXPECT_EQ(rays, afterLoad) << "the press casts nothing";
  // Raised only around Render, so the picker can tell whether it was called from inside drawing.
  inRender = true;
  shooter->Render(cameratest::Frame(16, 16));
  inRender = false;
  EXPECT_EQ(rays, afterLoad);
  shooter->EndFrame(cameratest::Frame(16, 16));
  // The pick and the highlight.
  EXPECT_EQ(rays, afterLoad + 2);
  EXPECT_FALSE(shooter->IsPickRequested());
  EXPECT_FALSE(rayInRender);
  // Released here, while the camera manager and the captured locals still exist, and taken off the
  // list so that TearDown does not release it again.
  made.erase(std::find(made.begin(), made.end(), shooter));
  shooter->Release();
  KGAME::CameraManager::Release();
}

// On a 1000 by 500 screen the corners lie 10 from the centre, at x 490 or 510 and y 240 or 260. A
// line from (490, 240) to (494, 240) is 4 long and brings the summed distance to the centre from
// 20 down to 16.
TEST(ObjectShooterCrosshairTest, TheFourBracketsSitAtTheSquaresCornersPointingInwards) {
  const auto lines = KGAME::ObjectShooter::CrosshairLines(1000.0f, 500.0f);
  // s = 10, g = 4 around (500, 250).
  for (const auto& l : lines) {
    EXPECT_TRUE(l.x0 == 490.0f || l.x0 == 510.0f);
    EXPECT_TRUE(l.y0 == 240.0f || l.y0 == 260.0f);
    const float dx = l.x1 - l.x0, dy = l.y1 - l.y0;
    // For a horizontal or vertical line this sum is simply its length, whichever way it points.
    EXPECT_FLOAT_EQ(std::fabs(dx) + std::fabs(dy), 4.0f);
    // Inwards: towards the centre.
    EXPECT_LT(std::fabs(l.x1 - 500.0f) + std::fabs(l.y1 - 250.0f), std::fabs(l.x0 - 500.0f) + std::fabs(l.y0 - 250.0f));
  }
}

}  // namespace
