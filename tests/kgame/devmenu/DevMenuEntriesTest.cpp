// The developer menu's entries acting on what they switch: the frame-rate
// display, time acceleration and pause, gamma, the audio switch, the weather
// entries made from "Data.Weather", the debug cameras and the car drop.

#include "kcore/debug/DebugFont.h"
#include "kengine/component/ComponentLoader.h"
#include "kcore/property/Property.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/time/Timer.h"
#include "kengine/components/AudioSource.h"
#include "kengine/engine/GameClient.h"
#include "kengine/engine/GameEngine.h"
#include "kengine/engine/TimeControl.h"
#include "kaudio/system/AudioEventSystem.h"
#include "kgame/camera/CameraManager.h"
#include "kgame/camera/CameraUpdate.h"
#include "kgame/camera/ViewportCameraSlot.h"
#include "kgame/devmenu/DevMenu.h"
#include "kgame/devmenu/DevMenuCamera.h"
#include "kgame/devmenu/DevMenuItems.h"
#include "kgame/devmenu/DevMenuRegistration.h"
#include "kgame/devmenu/DevMenuWeather.h"
#include "kgame/freecam/FreeCameraController.h"
#include "kgame/freecam/FreeCameraDirector.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using KCORE::PropertyPath;
using KENGINE::Fraction;

// Counts the glyph quads a print hands the device.
class DevMenuEntriesQuadCount final : public KCORE::DebugFontDevice {
 public:
  void Begin2D() override {}
  void End2D() override {}
  void SetQuadMaterial(KCORE::Material*) override {}
  // One call is one quad, so the count equals the number of glyphs as long as no background is
  // drawn. AddRect raises the same counter, so a plate behind the text would show up in the count
  // too.
  void AddQuad(const KCORE::DebugFontVertex (&)[4]) override { ++quads; }
  void AddRect(float, float, float, float, float, float, float, float, uint32_t) override { ++quads; }
  int quads = 0;
};

// Keeps the RTPCs set through the process's backend.
class DevMenuEntriesRtpcLog final : public KENGINE::AudioBackend {
 public:
  void PostEvent(const void*, uint32_t) override {}
  void SetRtpc(const void*, uint32_t rtpc, float value) override { calls.push_back({rtpc, value}); }
  std::vector<std::pair<uint32_t, float>> calls;
};

// Gives each test its own property pool, engine and client, with the components under test hung on
// that client. Property changes wait in the pool until Dispatch, so a test activates an entry,
// dispatches, and then looks at the effect.
class DevMenuEntriesTest : public ::testing::Test {
 protected:
  // The pool is made current before the engine and the client are built, so that they and the
  // components made later find it. The engine's time comes from clock_, which no test here moves.
  void SetUp() override {
    KCORE::PropertyPool::MakeCurrent(&pool_);
    KENGINE::GameEngineSettings settings;
    settings.timeSource = &clock_;
    engine_ = std::make_unique<KENGINE::GameEngine>(settings);
    client_ = std::make_unique<KENGINE::GameClient>(engine_.get(), PropertyPath("Client"));
  }
  // Components go in the reverse order of their making, then the client and the engine they were
  // built on, and the pool stops being current last. The gamma is static and would outlive the
  // fixture, so it is put back to 0 for the next test.
  void TearDown() override {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) (*it)->Release();
    made_.clear();
    client_->GetComponentLoader().Release(true);
    client_.reset();
    engine_.reset();
    KGAME::GammaModifier::SetGamma(0.0f);
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }
  // Under "Client.Debug.DevMenu.<page>", with its menu name and the given
  // values written first.
  template <class T>
  T* Make(const char* page, const char* name, std::function<void(const PropertyPath&)> values = nullptr) {
    // The component is given its parent relative to the client, while the pool needs the full
    // path. Make("Time", "Fast") passes on "Debug.DevMenu.Time" and "Fast", and writes its values
    // under "Client.Debug.DevMenu.Time.Fast".
    const PropertyPath parent = PropertyPath("Debug.DevMenu") + PropertyPath(page);
    const PropertyPath path = PropertyPath("Client") + parent + PropertyPath(name);
    pool_.SetValue(path + PropertyPath("MenuName"), KCORE::String(name));
    // The values have to be in the pool before the constructor and Init run, so that the entry
    // starts from them and not from its defaults.
    if (values) values(path);
    T* component = new T(client_.get(), parent, PropertyPath(name));
    component->Init();
    // TearDown releases what is listed here, so a test must not release the returned pointer
    // itself.
    made_.push_back(component);
    return component;
  }
  // For components that are not menu entries: the parent is taken as given, below the client, and
  // no menu name is written.
  template <class T>
  T* MakeAt(const char* parent, const char* name) {
    T* component = new T(client_.get(), PropertyPath(parent), PropertyPath(name));
    component->Init();
    made_.push_back(component);
    return component;
  }
  void Dispatch() { pool_.DispatchChanges(); }
  // The seconds are a point on a running clock and not the length of a frame: the caller adds 0.02
  // or 0.01 to them from one frame to the next.
  KENGINE::FrameRecord FrameAt(double seconds) {
    KENGINE::FrameRecord frame;
    frame.realTime.frameTimeSeconds = seconds;
    return frame;
  }

  KCORE::PropertyPool pool_;
  KCORE::ManualTimeSource clock_;
  std::unique_ptr<KENGINE::GameEngine> engine_;
  std::unique_ptr<KENGINE::GameClient> client_;
  std::vector<KENGINE::GameComponent*> made_;
};

TEST_F(DevMenuEntriesTest, TheFrameRateIsMeasuredWhileHiddenAndShownAtOnce) {
  auto* fps = Make<KGAME::ShowFPS>("Display", "ShowFPS");
  EXPECT_FALSE(fps->IsEnabled());
  // The end-of-frame hook is there although the entry is off, because that is where the rate is
  // measured.
  EXPECT_EQ(fps->GetUpdateMask(), KENGINE::HookBits::EndFrame);
  // 20 ms frames: the rate after half a second.
  double t = 0.0;
  // The 26 calls run from 0 to 0.5 s and enclose 25 intervals, so the rate is 25 / 0.5 = 50.
  for (int i = 0; i <= 25; ++i, t += 0.02) fps->EndFrame(FrameAt(t));
  EXPECT_NEAR(fps->GetRate(), 50.0f, 0.01f);
  // Faster frames while nothing is drawn still count.
  for (int i = 0; i < 120; ++i, t += 0.01) fps->EndFrame(FrameAt(t));
  // 120 frames of 10 ms last 1.2 s, long enough for a half-second measure made up of fast frames
  // alone. The tolerance is wider than above.
  EXPECT_NEAR(fps->GetRate(), 100.0f, 0.5f);
  fps->SetEnabled(true);
  Dispatch();
  EXPECT_EQ(fps->GetUpdateMask(), KENGINE::HookBits::Render | KENGINE::HookBits::EndFrame);
  DevMenuEntriesQuadCount device;
  // The font device is global and this one lives on the stack, so it is taken out again right
  // after the draw.
  KCORE::SetDebugFontDevice(&device);
  fps->DrawRate(1280, 720);
  KCORE::SetDebugFontDevice(nullptr);
  // Seven characters give seven quads: the space counts as a glyph as well.
  EXPECT_EQ(device.quads, int(std::string("100 FPS").size()));
  fps->SetEnabled(false);
  Dispatch();
  EXPECT_EQ(fps->GetUpdateMask(), KENGINE::HookBits::EndFrame);
}

TEST_F(DevMenuEntriesTest, TimeAccelerationTakesTheChosenEntrysRatioOneAtATime) {
  auto* control = MakeAt<KENGINE::TimeControl>("Engine", "TimeControl");
  // The inner lambda copies both numbers, since it runs inside Make after this call has returned.
  // It writes through the current pool, which is the fixture's.
  auto ratio = [&](int dividend, int divisor) {
    return [=](const PropertyPath& path) {
      KCORE::PropertyPool::GetCurrent()->SetValue(path + PropertyPath("Dividend"), int32_t(dividend));
      KCORE::PropertyPool::GetCurrent()->SetValue(path + PropertyPath("Divisor"), int32_t(divisor));
    };
  };
  auto* normal = Make<KGAME::TimeAccelerationMenuItem>("Time", "Normal", ratio(1, 1));
  auto* fast = Make<KGAME::TimeAccelerationMenuItem>("Time", "Fast", ratio(2, 1));
  auto* slow = Make<KGAME::TimeAccelerationMenuItem>("Time", "Slow", ratio(1, 4));
  KENGINE::FrameRecord frame;
  // Plays one frame. An item is called only if its mask asks for BeginFrame, so an entry that has
  // stopped cannot push its ratio. The control runs after the items, so the chosen ratio is
  // already in the engine's scale when it is read back.
  auto run = [&] {
    for (KGAME::TimeAccelerationMenuItem* item : {normal, fast, slow})
      if (item->GetUpdateMask() & KENGINE::HookBits::BeginFrame) item->BeginFrame(frame);
    control->BeginFrame(frame);
    return engine_->GetTimeScale();
  };
  EXPECT_EQ(normal->Activate(), 1);
  EXPECT_EQ(run(), Fraction(1, 1)) << "1 : 1 never changes the scale";
  EXPECT_EQ(fast->Activate(), 1);
  // The mask is checked before the next frame is run: choosing another entry stops the old one at
  // once. Otherwise two entries would hand the control their ratios in the same frame.
  EXPECT_EQ(normal->GetUpdateMask(), 0u) << "the chosen entry before it stops";
  EXPECT_EQ(run(), Fraction(2, 1));
  EXPECT_EQ(run(), Fraction(2, 1)) << "it holds frame after frame";
  // The result is 1 for a new choice and 0 when the entry was already the active one.
  EXPECT_EQ(fast->Activate(), 0) << "already chosen";
  EXPECT_EQ(slow->Activate(), 1);
  EXPECT_EQ(run(), Fraction(1, 4));
  EXPECT_EQ(KGAME::TimeAccelerationMenuItem::GetActive(), slow);
}

TEST_F(DevMenuEntriesTest, ChoosingPausePausesAndResumesTheGameButItsPropertyAloneDoesNot) {
  auto* pause = Make<KGAME::TimePause>("Time", "Pause");
  EXPECT_EQ(pause->Activate(), 0);
  Dispatch();
  EXPECT_TRUE(engine_->IsPaused());
  EXPECT_STREQ(pause->GetDisplayText().c_str(), "Pause [X]");
  pause->Activate();
  Dispatch();
  EXPECT_FALSE(engine_->IsPaused());
  // The switch is off again at this point, so this is a real change of the property. It alters
  // what the entry shows as its state, but only Activate pauses or resumes the engine.
  pause->SetEnabled(true);
  Dispatch();
  EXPECT_FALSE(engine_->IsPaused());
}

TEST_F(DevMenuEntriesTest, AGammaEntryIsCheckedExactlyWhileItsValueIsInUse) {
  auto add = [](float gamma) {
    return [=](const PropertyPath& path) {
      KCORE::PropertyPool::GetCurrent()->SetValue(path + PropertyPath("AddToGamma"), gamma);
    };
  };
  auto* bright = Make<KGAME::GammaModifier>("Display", "Bright", add(0.2f));
  auto* brighter = Make<KGAME::GammaModifier>("Display", "Brighter", add(0.4f));
  KENGINE::FrameRecord frame;
  // In BeginFrame an entry compares its own value with the gamma in use and corrects its switch.
  // The dispatch then delivers that correction, which must not be mistaken for a user switching
  // the entry off.
  auto beginFrame = [&] {
    bright->BeginFrame(frame);
    brighter->BeginFrame(frame);
    Dispatch();
  };
  beginFrame();
  // The gamma starts at 0, which is neither 0.2 nor 0.4.
  EXPECT_FALSE(bright->IsEnabled());
  bright->Activate();
  Dispatch();
  EXPECT_FLOAT_EQ(KGAME::GammaModifier::GetGamma(), 0.2f);
  brighter->Activate();
  Dispatch();
  // The new value replaces the old one: 0.4, not 0.2 + 0.4 = 0.6.
  EXPECT_FLOAT_EQ(KGAME::GammaModifier::GetGamma(), 0.4f);
  EXPECT_TRUE(bright->IsEnabled()) << "until the next frame";
  beginFrame();
  EXPECT_FALSE(bright->IsEnabled());
  EXPECT_TRUE(brighter->IsEnabled());
  // Unchecking an entry whose value is no longer in use keeps the gamma.
  KGAME::GammaModifier::SetGamma(0.3f);
  // 0.3 belongs to neither entry, so this frame switches "Brighter" off. If every switching off
  // reset the gamma, the 0.3 would be lost here.
  beginFrame();
  EXPECT_FALSE(brighter->IsEnabled());
  EXPECT_FLOAT_EQ(KGAME::GammaModifier::GetGamma(), 0.3f);
  // Unchecking the one in use goes back to 0.
  brighter->Activate();
  Dispatch();
  // The second activation switches the entry off while its 0.4 is still in use, and that is the
  // case that resets the gamma.
  brighter->Activate();
  Dispatch();
  EXPECT_FLOAT_EQ(KGAME::GammaModifier::GetGamma(), 0.0f);
}

TEST_F(DevMenuEntriesTest, TheAudioSwitchSetsItsRtpcOnAndOff) {
  DevMenuEntriesRtpcLog log;
  // The backend is shared by the whole process and the log is a local, so the previous one is kept
  // and put back at the end.
  KENGINE::AudioBackend* previous = KENGINE::AudioBackend::GetCurrent();
  KENGINE::AudioBackend::SetCurrent(&log);
  auto* mute = Make<KGAME::DebugAudioToggle>("Audio", "Mute", [](const PropertyPath& path) {
    KCORE::PropertyPool::GetCurrent()->SetValue(path + PropertyPath("AudioEvent"), KCORE::String("Debug_Mute"));
    KCORE::PropertyPool::GetCurrent()->SetValue(path + PropertyPath("Default"), true);
  });
  // Without a name it switches nothing.
  auto* unnamed = Make<KGAME::DebugAudioToggle>("Audio", "Unnamed");
  Dispatch();
  const uint32_t id = KAUDIO::AudioEventSystem::GetId("Debug_Mute");
  EXPECT_EQ(mute->GetRtpc(), id);
  // Two switches were made but one call arrived, from the named one, whose default is sent without
  // anybody activating it.
  ASSERT_EQ(log.calls.size(), 1u) << "the default is on";
  EXPECT_EQ(log.calls[0], std::make_pair(id, 1.0f));
  mute->Activate();
  unnamed->Activate();
  Dispatch();
  // Both switches were activated and again a single call was added, with 0 for off.
  ASSERT_EQ(log.calls.size(), 2u);
  EXPECT_EQ(log.calls[1], std::make_pair(id, 0.0f));
  KENGINE::AudioBackend::SetCurrent(previous);
}

TEST_F(DevMenuEntriesTest, TheWeatherPageListsEveryWeatherAndOnlyTheCurrentOneIsChecked) {
  // A weather exists as soon as something is stored below its name. The intensity itself plays no
  // part in this test.
  for (const char* weather : {"Clear", "Dusk"})
    pool_.SetValue(PropertyPath("Data.Weather") + PropertyPath(weather) + PropertyPath("SunIntensity"), 1.0f);
  // Held as the event's settings hold it.
  KCORE::Property<PropertyPath> current;
  // The current weather is a path held in a property, and it starts at "Clear". The menu entries
  // and this variable meet in that property.
  current.Bind(PropertyPath("EventSettings.Track.WeatherPath"), PropertyPath("Data.Weather.Clear"));
  // The loader makes a component from the class name stored under "@Component", so the classes
  // must be known to the factory before it starts.
  KGAME::RegisterDevMenuClasses(client_->GetComponentFactory());
  pool_.SetValue(PropertyPath("Client.Debug.DevMenu.Weather.@Component"), KCORE::String("AnimateWeatherDebug"));
  KENGINE::ComponentLoader& loader = client_->GetComponentLoader();
  loader.Start(client_.get(), PropertyPath());
  // Loading advances in steps. The limit of 100 turns a loader that never finishes into a failed
  // test instead of an endless loop.
  for (int i = 0; i < 100 && loader.IsBusy(); ++i) loader.Step();
  auto* page = dynamic_cast<KGAME::AnimateWeatherDebug*>(
      KGAME::DevMenuItem::FindComponentAtFullPath(PropertyPath("Client.Debug.DevMenu.Weather")));
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(page->GetItems().Size(), 2u);
  auto* clear = dynamic_cast<KGAME::WeatherDevMenuItem*>(page->GetItems()[0]);
  auto* dusk = dynamic_cast<KGAME::WeatherDevMenuItem*>(page->GetItems()[1]);
  ASSERT_TRUE(clear && dusk);
  // "Clear" is the current weather already, but the mark is not set until the entry has had its
  // first BeginFrame.
  EXPECT_STREQ(clear->GetDisplayText().c_str(), "Clear [ ]");
  KENGINE::FrameRecord frame;
  auto beginFrame = [&] {
    clear->BeginFrame(frame);
    dusk->BeginFrame(frame);
    Dispatch();
  };
  beginFrame();
  EXPECT_TRUE(clear->IsEnabled());
  EXPECT_FALSE(dusk->IsEnabled());
  // Activating writes the path into the property. The two check marks follow in the next
  // BeginFrame, as with the gamma entries.
  dusk->Activate();
  Dispatch();
  EXPECT_EQ(current.Get(), PropertyPath("Data.Weather.Dusk"));
  beginFrame();
  EXPECT_FALSE(clear->IsEnabled());
  EXPECT_TRUE(dusk->IsEnabled());
  EXPECT_STREQ(dusk->GetDisplayText().c_str(), "Dusk [X]");
}

TEST_F(DevMenuEntriesTest, TheFreeAndOrbitCamerasSwitchEachOtherOffAndDriveTheController) {
  MakeAt<KGAME::CameraUpdate>("Engine", "Camera");
  auto* controller = MakeAt<KGAME::FreeCameraController>("Debug.DevMenu", "FreeCameraController");
  // The page is made before its entries, which find it by their parent path and add themselves:
  // three entries, three items.
  auto* page = MakeAt<KGAME::DevMenu>("Debug.DevMenu", "CameraControl");
  auto* free = Make<KGAME::FreeCameraMenuItem>("CameraControl", "FreeCamera");
  auto* orbit = Make<KGAME::SphericalCameraMenuItem>("CameraControl", "SphericalCamera");
  auto* invert = Make<KGAME::FreeCameraYToggle>("CameraControl", "InvertY");
  EXPECT_EQ(page->GetItems().Size(), 3u);
  KGAME::ViewportCameraSlot* slot = KGAME::CameraManager::Get()->GetViewportSlot(0);
  ASSERT_NE(slot, nullptr);
  KGAME::FreeCameraDirector* director = slot->GetFreeCameraDirector();
  ASSERT_NE(director, nullptr);

  free->Activate();
  Dispatch();
  EXPECT_TRUE(controller->IsActive());
  EXPECT_FALSE(director->IsSphericalCameraActive());
  EXPECT_FALSE(controller->IsCarControlAllowed()) << "the car is locked under the free camera";
  orbit->Activate();
  Dispatch();
  // Switching the orbit on switches the free camera off, and that must not take down the
  // controller which the orbit now uses. The car lock does go, since it belongs to the free
  // camera.
  EXPECT_FALSE(free->IsEnabled());
  EXPECT_TRUE(director->IsSphericalCameraActive());
  EXPECT_TRUE(controller->IsActive()) << "switching the free camera off under the orbit keeps it";
  EXPECT_TRUE(controller->IsCarControlAllowed());
  free->Activate();
  Dispatch();
  EXPECT_FALSE(orbit->IsEnabled());
  EXPECT_FALSE(director->IsSphericalCameraActive());
  // The orbit is off already, so with the free camera gone as well nothing keeps the controller
  // active.
  free->Activate();
  Dispatch();
  EXPECT_FALSE(controller->IsActive());
  EXPECT_TRUE(controller->IsCarControlAllowed());
  invert->Activate();
  Dispatch();
  EXPECT_TRUE(invert->IsEnabled());
}

TEST_F(DevMenuEntriesTest, ACarIsDroppedWhereTheCameraLooksFacingTheChosenWay) {
  auto* drop = Make<KGAME::DropCar>("DropCar", "DropCar");
  // The axes are side, up and forward. The forward (0.8, -0.6, 0) looks along +x and down, so
  // flattening it to (0.8, 0, 0) and normalising gives the (1, 0, 0) expected below.
  KCORE::Matrix4 camera = KCORE::Matrix4::FromAxes(KCORE::Vector3(0, 0, -1), KCORE::Vector3(0.6f, 0.8f, 0),
                                                   KCORE::Vector3(0.8f, -0.6f, 0));
  camera.SetTranslation(KCORE::Vector3(3, 10, -2));
  // No world to hit: the camera's own position, lifted.
  const KCORE::Vector3 point = KGAME::DropCar::FindDropPoint(camera, nullptr);
  EXPECT_FLOAT_EQ(point.x, 3.0f);
  // The lift is half a unit: 10 + 0.5.
  EXPECT_FLOAT_EQ(point.y, 10.5f);
  EXPECT_FLOAT_EQ(point.z, -2.0f);
  struct Case {
    const char* option;
    KCORE::Vector3 forward;
  } cases[] = {
      {nullptr, {1, 0, 0}},  // the camera's forward flattened
      {"OrientToNegX", {-1, 0, 0}},
      {"OrientToPosZ", {0, 0, 1}},
      {"OrientToNegZ", {0, 0, -1}},
      {"OrientToAiSpline", {1, 0, 0}},  // no route here: the camera's
  };
  const PropertyPath page("Client.Debug.DevMenu.DropCar");
  for (const Case& c : cases) {
    // All four switches are written for each case, so the one set by the case before is cleared. A
    // null option leaves all of them off.
    for (const char* name : {"OrientToAiSpline", "OrientToNegX", "OrientToPosZ", "OrientToNegZ"})
      pool_.SetValue(page + PropertyPath(name) + PropertyPath("Enabled"), c.option && std::string(c.option) == name);
    const KCORE::Matrix4 m = drop->GetDropOrientation(camera);
    SCOPED_TRACE(c.option ? c.option : "camera");
    // Row 2 is the forward axis, row 1 is up and row 0 is the side. A zero y in the forward and a
    // 1 in the up keep the car level however the camera is tilted.
    EXPECT_NEAR(m.GetRow3(2).x, c.forward.x, 1e-6f);
    EXPECT_NEAR(m.GetRow3(2).y, 0.0f, 1e-6f);
    EXPECT_NEAR(m.GetRow3(2).z, c.forward.z, 1e-6f);
    EXPECT_FLOAT_EQ(m.GetRow3(1).y, 1.0f);
    // The side axis is up x forward.
    const KCORE::Vector3 side = KCORE::Vector3(0, 1, 0).Cross(c.forward);
    EXPECT_NEAR(m.GetRow3(0).x, side.x, 1e-6f);
    EXPECT_NEAR(m.GetRow3(0).z, side.z, 1e-6f);
  }
  // Without the debug director showing nothing is dropped, and the choice
  // still answers 1.
  EXPECT_EQ(drop->Activate(), 1);
}

}  // namespace
