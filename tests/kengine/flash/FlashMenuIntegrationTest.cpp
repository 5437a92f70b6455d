// The kit's test movie (data/menu/test) through the engine: loaded by the
// Flash component's loader, shown by a view component, driven by the
// engine's keyboard and mouse input, calling the program and called by it,
// its "$" texts translated and its list and stepper filled from
// tab-separated text.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../EngineTestSupport.h"
#include "../../kgraphics/GraphicsTestSupport.h"
#include "kcore/input/InputController.h"
#include "kcore/text/Localization.h"
#include "kengine/components/AudioSource.h"
#include "kengine/components/FlashComponent.h"
#include "kengine/engine/GameClient.h"
#include "kengine/flash/FlashFunction.h"
#include "kengine/flash/FlashKitHost.h"
#include "kengine/flash/FlashViewComponent.h"
#include "kengine/flash/MenuFlashComponent.h"

namespace {

using namespace KENGINE;
namespace KIT = PLATFORM::KIT;

class FlashMenuTestDevice : public KCORE::InputController {
 public:
  FlashMenuTestDevice(uint32_t type, uint32_t player) {
    type_ = type;
    player_ = player;
  }
  bool WasActionPressed(uint32_t) const override { return false; }
  uint32_t IsActionActive(uint32_t) const override { return 0; }
  bool Init(uint32_t) override { return true; }
  void Shutdown() override {}
};

class FlashMenuTestDevices : public KFLASH::FlashInputDevices {
 public:
  bool GetPointer(float* x, float* y) const override {
    *x = px;
    *y = py;
    return true;
  }
  bool GetNewestCharacter(uint32_t*, uint16_t*) const override { return false; }
  uint32_t GetKeyTableChoice() const override { return keyTable; }
  void ShowSystemCursor(bool) override {}
  float px = -1.0f, py = -1.0f;
  uint32_t keyTable = 1;
};

// A block of the program the movie hands back wrapped: an object carrying
// its "thisPtr".
class FlashMenuBlock : public KFLASH::FlashObject {};

// The program's side of the movie's root (attached, not owned): its "native"
// function, which the movie's script calls as root:native(x), is the
// engine's function target, first one taking an integer (rounded as the
// engine's arguments are), then one taking a block by its checked handle.
class FlashMenuRoot : public KFLASH::FlashObject {
 public:
  int32_t Twice(int32_t x) { return 2 * x; }
  int32_t Park(KFLASH::POLICY::CppPointer<FlashMenuBlock> block) {
    parked = block.object;
    return 1;
  }
  KFLASH::FlashFunctionOf<&FlashMenuRoot::Twice> twice{"native", this, &FlashMenuRoot::Twice};
  KFLASH::FlashFunctionOf<&FlashMenuRoot::Park> park{"native", this, &FlashMenuRoot::Park};
  FlashMenuBlock* parked = nullptr;
};

class FlashMenuIntegrationTest : public enginetest::PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    char pattern[] = "flash_menu_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    // The shipped test movie, beside a language with its title.
    std::filesystem::copy(std::string(KLIB_TEST_DATA_DIR) + "/menu/test", root_ + "/test");
    std::ofstream(root_ + "/languages.dat") << "0 English\n";
    std::ofstream(root_ + "/language0.dat") << "TITLE=Derby\n";
    localization_ = KCORE::Localization::Create();
    ASSERT_TRUE(localization_->Init(root_.c_str()));
    ASSERT_TRUE(localization_->SetLanguage(0));
    KFLASH::KGFxFileOpener::ResetForTests();
    FlashComponent::SetKitMaker(nullptr);  // the engine's own loader over the kit
    client_ = std::make_unique<GameClient>(nullptr, "Client");
    flash_ = new FlashComponent(client_.get(), "Engine", "Flash");
    flash_->Init();
    pool_.SetValue(KCORE::PropertyPath("Client.Menu.Flash"), KCORE::PropertyPath("Engine.Flash"));
    pool_.SetValue(KCORE::PropertyPath("Client.Menu.Filename"), KCORE::String((root_ + "/test/test.xml").c_str()));
    pool_.SetValue(KCORE::PropertyPath("Client.Menu.MapFlashObject"), true);
  }
  void TearDown() override {
    if (view_) view_->Release();
    if (flash_) flash_->Release();
    client_.reset();
    KCORE::Localization::Release();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
    PoolTest::TearDown();
  }
  KFLASH::FlashLoader* Loader() { return dynamic_cast<KFLASH::FlashLoader*>(flash_->GetKit()); }
  // The view made, its movie loaded and its first frame run.
  void ShowMenu() {
    view_ = new FlashViewComponent(client_.get(), "", "Menu");
    view_->GetInput().SetDevices(&devices_);
    for (const char* method : {"OnScreenInit", "OnInit", "OnFrame", "OnIndexChange", "OnStepperChange",
                               "OnItemClick", "OnBack", "Echo"}) {
      view_->AddHandler(method, this, [this, method](KFLASH::FlashView&, const std::vector<KFLASH::Value>& args) {
        std::string line = method;
        for (const KFLASH::Value& arg : args) {
          line += " ";
          int32_t whole = 0;
          if (arg.IsString()) {
            line += arg.GetString();
          } else if (KFLASH::FlashArg<int32_t>::From(view_, arg, &whole)) {
            line += std::to_string(whole);  // the engine's integer arguments: halves away from zero
          } else {
            line += "?";
          }
        }
        calls_.push_back(line);
      });
    }
    view_->Init();
    view_->Activate(frame_);
    Loader()->ProcessRenderCommands();
    auto* instance = view_->GetMovieInstance();
    ASSERT_NE(instance, nullptr);
    for (int i = 0; i < 6 && !instance->IsSettled(); ++i) {
      Loader()->Update(nullptr);
      ASSERT_TRUE(Loader()->GetTaskManager().WaitIdle(5000));
    }
    ASSERT_TRUE(instance->IsLoaded()) << instance->GetMovie()->GetError();
    // A frame and a bit over the movie's 30 per second: its second frame.
    frame_.realTime.SetMs(FrameTimes::kFrameSpan, 34);
    view_->EndFrame(frame_);
    view_->EndFrame(frame_);
    view_->EndFrame(frame_);
    movie_ = view_->GetPlatformMovie();
    ASSERT_NE(movie_, nullptr);
  }
  // One event through the engine's input path into the view component.
  bool Input(uint32_t type, uint32_t action, uint32_t vk, KCORE::InputController* source) {
    KCORE::InputEvent event;
    event.source = source;
    event.type = type;
    event.action = action;
    event.code = vk;
    return static_cast<GameComponent*>(view_)->HandleInput(frame_, event);
  }
  bool Press(uint32_t action, uint32_t vk) {
    const bool down = Input(KCORE::InputEvent::ControlDown, action, vk, &keyboard_);
    Input(KCORE::InputEvent::ControlUp, action, vk, &keyboard_);
    return down;
  }
  std::vector<std::string> TakeCalls() { return std::exchange(calls_, {}); }

  std::string root_;
  KCORE::Localization* localization_ = nullptr;
  std::unique_ptr<GameClient> client_;
  FlashComponent* flash_ = nullptr;
  FlashViewComponent* view_ = nullptr;
  KIT::KitMovie* movie_ = nullptr;
  FrameRecord frame_;
  FlashMenuTestDevices devices_;
  FlashMenuTestDevice keyboard_{KCORE::InputController::KeyboardType, 0};
  std::vector<std::string> calls_;
};

TEST_F(FlashMenuIntegrationTest, TheTestMovieRunsThroughTheEngine) {
  ShowMenu();
  ASSERT_FALSE(HasFatalFailure());
  // Its script called the program from the start, with its title translated,
  // and its second frame reached.
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"OnScreenInit Derby", "OnInit", "OnFrame main"}));
  KIT::KitDrawList list;
  movie_->Capture(&list);
  bool title = false;
  for (const KIT::KitDrawCommand& command : list.commands) title |= command.text == "Derby";
  EXPECT_TRUE(title);

  // The program calls the movie, which calls the program back: numbers
  // reach the engine's integer arguments rounded halves away from zero.
  const KIT::KitValue echo[] = {KIT::KitValue(2.5), KIT::KitValue(-2.5), KIT::KitValue("x")};
  EXPECT_TRUE(movie_->Invoke("root.Echo", nullptr, echo, 3));
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"Echo 3 -3 x"}));

  // The engine's function targets on the movie's root, called by the
  // movie's own script: numbers rounded halves away from zero.
  FlashMenuRoot root;
  ASSERT_TRUE(root.Attach(*view_, "root"));
  ASSERT_TRUE(root.twice.Install());
  KIT::KitValue result;
  for (const double x : {-3.5, 2.5, 7.0}) {
    const KIT::KitValue arg(x);
    ASSERT_TRUE(movie_->Invoke("root.CallNative", &result, &arg, 1));
    EXPECT_EQ(result.GetInt(), 2 * static_cast<int32_t>(std::round(x))) << x;
  }
  // "thisPtr" is a checked handle: the handle of a block bound to the view
  // finds it; an address-sized number, a made-up one, and an object that is
  // bound but no block find nothing and the call is refused.
  root.twice.Remove();
  ASSERT_TRUE(root.park.Install());
  FlashMenuBlock block;
  ASSERT_TRUE(block.Bind(*view_, "Block"));
  KIT::KitValue carrier = movie_->CreateObject();
  for (const double handle : {static_cast<double>(block.GetId()), 140737488355328.0, 987654.0,
                              static_cast<double>(root.GetId())}) {
    root.parked = nullptr;
    carrier.SetMember("thisPtr", KIT::KitValue(handle));
    ASSERT_TRUE(movie_->Invoke("root.CallNative", &result, &carrier, 1));
    const bool found = handle == static_cast<double>(block.GetId());
    EXPECT_EQ(root.parked, found ? &block : nullptr) << handle;
    EXPECT_EQ(result.GetInt(), found ? 1 : 0) << handle;
  }
  root.park.Remove();
  KIT::KitValue gone;
  EXPECT_FALSE(movie_->GetRoot().GetMember("native", &gone) && gone.IsFunction()) << "removed with the target";

  // The list and the stepper filled from tab-separated text (an empty part
  // adds nothing).
  const KIT::KitValue text("Alpha\tBeta\t\tGamma");
  ASSERT_TRUE(movie_->Invoke("root.FillList", &result, &text, 1));
  EXPECT_EQ(result.GetInt(), 3);
  KIT::KitValue stepperItems;
  ASSERT_TRUE(movie_->GetVariable("menu.stepper.dataProvider.length", &stepperItems));
  EXPECT_EQ(stepperItems.GetInt(), 3);
  KIT::KitValue listControl;
  ASSERT_TRUE(movie_->GetVariable("menu.list", &listControl));
  ASSERT_TRUE(movie_->SetFocus(listControl));
  TakeCalls();

  // Keyboard: Down moves the list; accept (action 0) presses its item
  // whichever pad code the key table gives accept, and back goes back.
  EXPECT_EQ(view_->GetAcceptKey(), 97u);
  EXPECT_TRUE(Press(11, 40));
  EXPECT_TRUE(Press(11, 40));
  EXPECT_TRUE(Press(0, 13));
  EXPECT_TRUE(Press(1, 27));
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"OnIndexChange 0", "OnIndexChange 1", "OnItemClick 1 Beta",
                                                   "OnBack"}));
  devices_.keyTable = 0;
  view_->EndFrame(frame_);
  EXPECT_EQ(view_->GetAcceptKey(), 96u);
  EXPECT_TRUE(Press(0, 13));
  EXPECT_TRUE(Press(1, 27));
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"OnItemClick 1 Beta", "OnBack"}));

  // Mouse: the pointer over the list's third row (stage 360, 270; the
  // screen is the stage without a device), the left button clicks it.
  view_->SetCursorAutoHide(true);
  devices_.px = 360.0f / 512.0f - 1.0f;
  devices_.py = 270.0f / 360.0f - 1.0f;
  EXPECT_TRUE(Press(6, 1));
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"OnIndexChange 2", "OnItemClick 2 Gamma"}));

  // A hidden view takes no input.
  view_->Hide();
  EXPECT_FALSE(Press(1, 27));
  EXPECT_TRUE(TakeCalls().empty());
}

class FlashMenuSource : public KENGINE::AudioSource {};

TEST_F(FlashMenuIntegrationTest, TheMoviesWidgetsFillFromTextAndPostTheirSoundsThroughTheAudioSource) {
  KENGINE::RecordingAudioBackend backend;
  KENGINE::ScopedAudioBackend scoped(&backend);
  ShowMenu();
  ASSERT_FALSE(HasFatalFailure());
  FlashMenuSource source;
  KFLASH::MenuScrollingList list;
  KFLASH::MenuOptionStepper stepper;
  KFLASH::MenuSlider slider;
  KIT::KitValue controls[3];
  const char* paths[3] = {"menu.list", "menu.stepper", "menu.slider"};
  KFLASH::MenuFlashComponent* widgets[3] = {&list, &stepper, &slider};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(movie_->GetVariable(paths[i], &controls[i])) << paths[i];
    widgets[i]->SetValue(controls[i]);
    widgets[i]->SetAudioSource(&source);
    widgets[i]->AddDefaultListeners();
  }
  const KCORE::WString tab(u"\t", 1);
  ASSERT_TRUE(list.SetItems(KCORE::WString(u"Alpha\tBeta\t\tGamma", 17), tab));
  ASSERT_TRUE(stepper.SetItems(KCORE::WString(u"Off\tOn", 6), tab));
  EXPECT_EQ(list.GetItemCount(), 3);
  KIT::KitValue length;
  ASSERT_TRUE(movie_->GetVariable("menu.stepper.dataProvider.length", &length));
  EXPECT_EQ(length.GetInt(), 2);
  // The rows drawn are the items' labels.
  KIT::KitDrawList drawn;
  movie_->Capture(&drawn);
  std::vector<std::string> texts;
  for (const KIT::KitDrawCommand& command : drawn.commands) texts.push_back(command.text);
  for (const char* row : {"Alpha", "Beta", "Gamma"}) {
    EXPECT_NE(std::find(texts.begin(), texts.end(), row), texts.end()) << row;
  }

  // Keys through the engine's input: the list moves (change sound) and its
  // item is accepted (click sound); the stepper and the slider step (change
  // sound each).
  struct Case {
    int control;
    uint32_t action, vk;
    std::vector<uint32_t> posts;
  };
  const uint32_t change = KFLASH::MenuFlashComponent::kChangeSound;
  const uint32_t click = KFLASH::MenuFlashComponent::kClickSound;
  const Case cases[] = {
      {0, 11, 40, {change}}, {0, 0, 13, {click}}, {1, 13, 39, {change}}, {2, 13, 39, {change}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(paths[c.control]);
    ASSERT_TRUE(movie_->SetFocus(controls[c.control]));
    backend.posts.clear();
    EXPECT_TRUE(Press(c.action, c.vk));
    EXPECT_EQ(backend.PostsOf(&source), c.posts);
  }
  EXPECT_EQ(change, 0xBE86E7BBu);
  EXPECT_EQ(click, 0x73316C5Cu);
}

TEST(FlashMenuStageTest, MouseInputMeetsTheStageWhereTheCanvasDrawsIt) {
  struct Case {
    int width, height;
    float offsetX, offsetY, scale;
  } cases[] = {{1024, 720, 0.0f, 0.0f, 1.0f},
               {2048, 1440, 0.0f, 0.0f, 2.0f},
               {1280, 720, 128.0f, 0.0f, 1.0f},
               {1024, 1024, 0.0f, 152.0f, 1.0f},
               {512, 720, 0.0f, 180.0f, 0.5f}};
  for (const Case& c : cases) {
    float x = -1.0f, y = -1.0f, scale = -1.0f;
    FlashViewComponent::GetStagePlacement(c.width, c.height, &x, &y, &scale);
    EXPECT_EQ(x, c.offsetX) << c.width << "x" << c.height;
    EXPECT_EQ(y, c.offsetY) << c.width << "x" << c.height;
    EXPECT_EQ(scale, c.scale) << c.width << "x" << c.height;
  }
}

// A master menu warms up on the loader's worker until it calls back; the
// calls its script makes meanwhile reach the view's handlers on the main
// thread, in their order, with the view's next frame, and not on the worker.
TEST_F(FlashMenuIntegrationTest, CallsOfAMasterMenuWarmingUpReachTheViewOnTheMainThread) {
  std::ofstream(root_ + "/mastermenu.gfx") << "<movie width=\"1024\" height=\"720\" fps=\"30\">\n"
                                              "  <frame action=\"kit.call('Echo', 1)\"/>\n"
                                              "  <frame action=\"kit.call('Echo', 2)\"/>\n"
                                              "  <frame/>\n"
                                              "  <frame stop=\"1\" action=\"kit.call('Echo', 3) root:OnSubMenusLoaded()\"/>\n"
                                              "</movie>\n";
  pool_.SetValue(KCORE::PropertyPath("Client.Master.Flash"), KCORE::PropertyPath("Engine.Flash"));
  pool_.SetValue(KCORE::PropertyPath("Client.Master.Filename"), KCORE::String((root_ + "/mastermenu.gfx").c_str()));
  view_ = new FlashViewComponent(client_.get(), "", "Master");
  // Written by the handler only: on the worker it would race with the reads here.
  struct Call {
    int32_t value;
    bool onMain;
  };
  std::vector<Call> received;
  const std::thread::id main = std::this_thread::get_id();
  view_->AddHandler("Echo", this, [&](KFLASH::FlashView&, const std::vector<KFLASH::Value>& args) {
    received.push_back({args.empty() ? -1 : args[0].GetInt(), std::this_thread::get_id() == main});
  });
  view_->Init();
  view_->Activate(frame_);
  Loader()->ProcessRenderCommands();
  KFLASH::FlashMovieInstance* instance = view_->GetMovieInstance();
  ASSERT_NE(instance, nullptr);
  for (int i = 0; i < 6 && !instance->IsSettled(); ++i) {
    Loader()->Update(nullptr);
    ASSERT_TRUE(Loader()->GetTaskManager().WaitIdle(5000));
  }
  ASSERT_TRUE(instance->IsLoaded()) << instance->GetMovie()->GetError();
  ASSERT_NE(instance->GetWarmUp(), nullptr);
  EXPECT_FALSE(instance->GetWarmUp()->timedOut.load());
  EXPECT_TRUE(received.empty()) << "a handler ran on the loader's worker";

  frame_.realTime.SetMs(FrameTimes::kFrameSpan, 34);
  view_->EndFrame(frame_);
  ASSERT_EQ(received.size(), 3u);
  for (size_t i = 0; i < received.size(); ++i) {
    EXPECT_EQ(received[i].value, int32_t(i + 1));
    EXPECT_TRUE(received[i].onMain) << i;
  }
  // Delivered once.
  view_->EndFrame(frame_);
  EXPECT_EQ(received.size(), 3u);
}

// The canvas sets shaders, samplers and states on the graphics layer past
// the device's state cache: after a movie is drawn the cache holds nothing
// as set, so the next draw of the game sets all it needs again.
TEST(FlashMenuStateCacheTest, TheStateCacheForgetsAfterAMovieIsDrawn) {
  kgraphics_test::DeviceFixture fixture{true, 64, 64};
  ASSERT_TRUE(fixture.ok);
  KFLASH::FlashKitHost host;
  KIT::KitDrawList list;
  list.stageWidth = 1024.0f;
  list.stageHeight = 720.0f;
  KGRAPHICS::Dev::Instance().dirty = 0;
  host.DrawMovie(list);
  ASSERT_NE(host.GetKitRenderer(), nullptr) << "no canvas on the recording device";
  EXPECT_EQ(KGRAPHICS::Dev::Instance().dirty, 0xFFFFFFFFu);
}

}  // namespace
