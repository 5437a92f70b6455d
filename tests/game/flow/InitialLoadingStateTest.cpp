#include "FlowTestSupport.h"

#include <algorithm>
#include <cstring>

#include "global/ApplicationGlobalRules.h"
#include "global/InitialLoadingState.h"
#include "kcore/debug/DebugFont.h"
#include "kcore/property/PropertyArray.h"
#include "kcore/record/RecordFolder.h"
#include "kcore/record/RecordTypes.h"
#include "kcore/record/TypeRegistry.h"
#include "kcore/record/kkMemory.h"
#include "kgraphics/device/Material.h"
#include "kgraphics/resource/DevBuffer.h"
#include "kengine/component/ComponentLoader.h"
#include "kgame/music/InGameMusic.h"

namespace {

using namespace flowtest;

// "Continue" is the way out once loading and the wait are over. "Again" leads back from the title,
// so that a test can make a second visit.
std::string LegalFlow() {
  return Declare("LegalScreenState", "InitialLoadingState") + Declare("Title Screen", "TestState") +
         From("Initial", Go("Go", "LegalScreenState") + PrivilegeChoice("Title Screen")) +
         From("LegalScreenState", Go("Continue", "Title Screen")) +
         From("Title Screen", Go("Again", "LegalScreenState"));
}

class InitialLoading : public FlowTest {
 protected:
  // What the application's shutdown does: the legal screen's loader goes
  // with the engine.
  void TearDown() override {
    // This must come before the base TearDown, which deletes the game and its state machine. A
    // test that ends with Restart has no game left, and Machine() would then go through a null
    // pointer.
    if (game_) InitialLoadingState::ReleaseLoaders(Machine());
    FlowTest::TearDown();
  }
  // Asks for the current pool at each call, since Restart puts a new one in place.
  KCORE::PropertyPool& CurrentPool() { return *KCORE::PropertyPool::GetCurrent(); }
};

TEST_F(InitialLoading, LoadsBothStagesWhileTheDisclaimerShowsForFourSeconds) {
  Start(LegalFlow(), nullptr, false);
  Enter();
  auto* legal = State<InitialLoadingState>("LegalScreenState");
  ASSERT_NE(legal, nullptr);
  KENGINE::ComponentLoader* loader = legal->GetLoader();
  ASSERT_NE(loader, nullptr);
  int frames = 0;
  uint32_t elapsed = 0;
  // The limit of 200 frames, 20 seconds of game time, ends the loop if the state never leaves.
  while (Innermost() == "LegalScreenState" && frames < 200) {
    Step(100);
    ++frames;
    elapsed += 100;
  }
  EXPECT_EQ(Innermost(), "Title Screen");
  // Loading takes a few frames; the state waits until 4,000 ms have passed.
  EXPECT_GE(elapsed, 4000u);
  // The count leaves out the 16 ms of the entering frame. Forty steps make 4,000 ms, and the bound
  // allows three more frames for the transition to be taken.
  EXPECT_LE(elapsed, 4300u);
  // Counts the stages queued in this visit; a second visit reads 0.
  EXPECT_EQ(legal->GetStageQueueCount(), 2);
  EXPECT_TRUE(legal->IsLoadingDone());
  // Every class that exists was created and activated; the rest stay entries.
  auto* profile = dynamic_cast<ProfileManagerComponent*>(game_->GetComponent(KCORE::PropertyPath("Engine.ProfileManager")));
  ASSERT_NE(profile, nullptr);
  EXPECT_TRUE(profile->IsInitialized());
  EXPECT_EQ(profile->GetPrivilegeManager(), nullptr);
  // Its ProfileLoaded reaches the options' push and the career: linked, no
  // longer a row waiting for its class.
  EXPECT_EQ(profile->ProfileLoaded.listeners.Size(), 2u);
  for (const KENGINE::PendingLinkRow& row : loader->GetLinkRows())
    EXPECT_NE(row.sourceClass, "ProfileManagerComponent") << row.Describe();
  EXPECT_NE(game_->GetComponent(KCORE::PropertyPath("MenuOverlay2")), nullptr);
  EXPECT_NE(dynamic_cast<KGAME::MenuMusicManager*>(game_->GetComponent(KCORE::PropertyPath("Audio.Menu"))), nullptr);
  auto* matchMaking = dynamic_cast<NetworkMatchMaking*>(game_->GetComponent(KCORE::PropertyPath("Network.MatchMaking")));
  ASSERT_NE(matchMaking, nullptr);
  EXPECT_EQ(matchMaking->GetTimerSetting(), 0u);
  EXPECT_FALSE(matchMaking->IsInSession());
  EXPECT_TRUE(loader->IsActivated());
  std::vector<std::string> failed;
  for (const KCORE::PropertyPath& entry : loader->GetFailedEntries()) failed.push_back(entry.ToString().c_str());
  // Every entry of the application's global rules has its class, but the
  // trigger system's: the game's own registration makes it, which this
  // fixture does not run.
  for (const std::string& path : failed) {
    if (path != "Client.Trigger.TriggerSystem") ADD_FAILURE() << path << " was not made";
  }
  for (const ApplicationGlobalEntry& entry : kApplicationGlobalEntries) {
    // Failed entries carry the game's name in front, while GetComponent takes the path below the
    // game: "Trigger.TriggerSystem" is listed as "Client.Trigger.TriggerSystem".
    const std::string path = std::string("Client.") + entry.path;
    const bool made = game_->GetComponent(KCORE::PropertyPath(entry.path)) != nullptr;
    const bool listed = std::find(failed.begin(), failed.end(), path) != failed.end();
    // Exactly one of the two must hold: an entry both made and listed fails, and so does one that
    // vanished without being listed.
    EXPECT_NE(made, listed) << path;
  }
  const KCORE::PropertyArrayBlock<KCORE::String>* arenas = nullptr;
  if (KCORE::PropertyBlockBase* block = CurrentPool().FindBlock("Client.Engine.Flash.MemoryArenas")) {
    // FindBlock gives only the base type and this cast is not checked at run time, so it relies on
    // the property being an array of strings.
    arenas = static_cast<KCORE::PropertyArrayBlock<KCORE::String>*>(block);
  }
  ASSERT_NE(arenas, nullptr);
  ASSERT_EQ(arenas->GetValue().Size(), 2u);
  EXPECT_STREQ(arenas->GetValue()[0].c_str(), "Ingame,8388608,0");
  EXPECT_STREQ(arenas->GetValue()[1].c_str(), "Menu,15728640,0");
  // Leaving set up the race description.
  ASSERT_NE(game_->GetGameContext()->GetEventSettings(), nullptr);
  EXPECT_EQ(game_->GetEventSettings(), game_->GetGameContext()->GetEventSettings());
  EXPECT_EQ(game_->GetGameContext()->GetMatchMaking(), matchMaking);
}

// A headless run on its own clock spins frames far shorter than a
// millisecond: their time still adds up to the four seconds.
TEST_F(InitialLoading, FramesShorterThanAMillisecondStillEndTheDisclaimer) {
  Start(LegalFlow(), nullptr, false);
  Enter();
  auto* legal = State<InitialLoadingState>("LegalScreenState");
  ASSERT_NE(legal, nullptr);
  uint64_t elapsedUs = 16000;  // the entering frame's
  while (Innermost() == "LegalScreenState" && elapsedUs < 10000000u) {
    // 400 microseconds truncate to a frame of 0 ms, so only the microsecond field carries any
    // time. From 16,000 it takes 9,960 such frames to reach 4,000,000.
    StepUs(400);
    elapsedUs += 400;
  }
  EXPECT_EQ(Innermost(), "Title Screen");
  EXPECT_GE(elapsedUs, 4000000u);
  // The margin of 100,000 microseconds is 250 of these frames.
  EXPECT_LE(elapsedUs, 4100000u);
}

TEST_F(InitialLoading, ASecondVisitKeepsTheFirstLoaderAndLoadsNothingAgain) {
  Start(LegalFlow(), nullptr, false);
  Enter();
  auto* legal = State<InitialLoadingState>("LegalScreenState");
  for (int i = 0; i < 60 && Innermost() == "LegalScreenState"; ++i) Step(100);
  ASSERT_EQ(Innermost(), "Title Screen");
  KENGINE::ComponentLoader* first = legal->GetLoader();
  // Kept to compare after the second visit: a component loaded again would raise the number.
  const std::size_t created = first->GetCreated().Size();
  KENGINE::GameComponent* profile = game_->GetComponent(KCORE::PropertyPath("Engine.ProfileManager"));
  Machine().QueueTransition(Machine().FindState("Title Screen")->FindTransition("Again"));
  Step(100);
  ASSERT_EQ(Innermost(), "LegalScreenState");
  EXPECT_EQ(legal->GetLoader(), first);
  EXPECT_EQ(legal->GetStageQueueCount(), 0);
  int frames = 0;
  for (; frames < 60 && Innermost() == "LegalScreenState"; ++frames) Step(100);
  EXPECT_EQ(Innermost(), "Title Screen");
  // Although nothing is left to load, the disclaimer still stays for its full time: 40 frames of
  // 100 ms are 4,000 ms.
  EXPECT_GE(frames, 40);
  EXPECT_EQ(first->GetCreated().Size(), created);
  EXPECT_EQ(game_->GetComponent(KCORE::PropertyPath("Engine.ProfileManager")), profile);
  // The application's shutdown releases the loader of the state by its name.
  InitialLoadingState::ReleaseLoaders(Machine());
  EXPECT_EQ(legal->GetLoader(), nullptr);
  // The components go with the loader that made them, so the path no longer finds the profile.
  EXPECT_EQ(game_->GetComponent(KCORE::PropertyPath("Engine.ProfileManager")), nullptr);
}

// The height is half the width, centred on the screen. At 1920 by 1080 it is 960, which leaves 120
// lines, 60 above and 60 below. At 1024 by 768 it is 512, with 128 above, so the bottom lies at
// 640.
TEST(InitialLoadingQuad, TheDisclaimerSpansTheWidthAtTwoToOne) {
  const InitialLoadingState::Quad wide = InitialLoadingState::DisclaimerQuad(1920, 1080);
  EXPECT_FLOAT_EQ(wide.left, 0);
  EXPECT_FLOAT_EQ(wide.top, 60);
  EXPECT_FLOAT_EQ(wide.right, 1920);
  EXPECT_FLOAT_EQ(wide.bottom, 1020);
  const InitialLoadingState::Quad old = InitialLoadingState::DisclaimerQuad(1024, 768);
  EXPECT_FLOAT_EQ(old.top, 128);
  EXPECT_FLOAT_EQ(old.bottom, 640);
}

// The 2D quads a device is given, in order.
class InitialLoadingQuadLog : public KCORE::NullDebugFontDevice {
 public:
  // Keeps the pointer, not a copy, so a test must read the material while the visit that owns it
  // lasts.
  void SetQuadMaterial(KCORE::Material* material) override { materials.push_back(material); }
  void AddRect(float left, float top, float right, float bottom, float u0, float v0, float u1, float v1,
               uint32_t colour) override {
    // Position first, then texture coordinates, in the order the test's list of eight numbers
    // expects.
    rects.push_back({left, top, right, bottom, u0, v0, u1, v1});
    colours.push_back(colour);
  }
  std::vector<KCORE::Material*> materials;
  std::vector<std::vector<float>> rects;
  std::vector<uint32_t> colours;
};

TEST_F(InitialLoading, TheDisclaimerIsDrawnOnlyDuringAVisit) {
  Start(LegalFlow(), nullptr, false);
  auto* legal = State<InitialLoadingState>("LegalScreenState");
  ASSERT_NE(legal, nullptr);
  InitialLoadingQuadLog device;
  EXPECT_FALSE(legal->DrawDisclaimer(device, 1024, 768)) << "before the visit";
  Enter();
  ASSERT_NE(legal->GetDisclaimerMaterial(), nullptr);
  ASSERT_TRUE(legal->DrawDisclaimer(device, 1024, 768));
  ASSERT_EQ(device.materials.size(), 1u);
  const KCORE::Material* material = device.materials[0];
  EXPECT_EQ(material, legal->GetDisclaimerMaterial());
  EXPECT_STREQ(material->name.c_str(), "DisclaimerMaterial");
  EXPECT_EQ(material->blendMode, 1u);
  EXPECT_EQ(material->flags, 14u);
  EXPECT_EQ(material->shader, 15u);
  ASSERT_EQ(device.rects.size(), 1u);
  // The same rectangle as DisclaimerQuad gives for this screen size, with the whole picture mapped
  // onto it.
  EXPECT_EQ(device.rects[0], (std::vector<float>{0, 128, 1024, 640, 0, 0, 1, 1}));
  EXPECT_EQ(device.colours[0], 0xFFFFFFFFu);
  // The engine's render hook reaches the state; without a graphics device
  // it draws nothing.
  KCORE::SetDebugFontDevice(&device);
  Machine().Render(frame);
  // The device is local to this test, so the global pointer is taken back before later code could
  // draw through it.
  KCORE::SetDebugFontDevice(nullptr);
  EXPECT_EQ(device.rects.size(), 1u);
  for (int i = 0; i < 60 && Innermost() == "LegalScreenState"; ++i) Step(100);
  ASSERT_EQ(Innermost(), "Title Screen");
  // Leaving drops the material and the record, which is what makes the draw call below return
  // false.
  EXPECT_EQ(legal->GetDisclaimerMaterial(), nullptr);
  EXPECT_EQ(legal->GetDisclaimerRecord(), 0u);
  EXPECT_FALSE(legal->DrawDisclaimer(device, 1024, 768)) << "after the visit";
}

TEST_F(InitialLoading, TheStagesSelectOneRuleEach) {
  // The first stage writes 31 entries (30 rows and the block database), the
  // second 2; a third selects nothing.
  const std::size_t expected[] = {31, 2, 0};
  for (uint32_t stage = 0; stage < 3; ++stage) {
    SCOPED_TRACE(stage);
    Start(LegalFlow(), nullptr, false);
    // A loader of the test's own stands in for the state's, so a stage can be run alone; the legal
    // screen is never entered here.
    KENGINE::ComponentLoader loader(61);
    ApplicationLoadRuleSet prototype(&loader);
    ApplicationLoadRuleParam param;
    param.stage = stage;
    KENGINE::AddRuleSet<ApplicationLoadRuleRelations>(loader, prototype, game_->GetBasePath(), param);
    loader.Start(game_, game_->GetBasePath());
    // Steps until the loader is idle, but at most 400 times, so that a stuck stage fails the count
    // instead of hanging.
    for (int i = 0; i < 400 && loader.IsBusy(); ++i) loader.Step();
    std::size_t entries = 0;
    loader.ForEachEntry([&](KCORE::PropertyBlockBase* block) {
      const KCORE::String path = block->GetPath().ToString();
      const char* text = path.c_str();
      const std::size_t length = std::strlen(text);
      // The suffix has 11 characters. Asking for a longer path keeps the pointer inside the text
      // and leaves out a bare suffix with no component in front.
      if (length > 11 && std::strcmp(text + length - 11, ".@Component") == 0) ++entries;
    });
    EXPECT_EQ(entries, expected[stage]);
    // Released while the game still exists, since Restart deletes the game before this local
    // loader goes out of scope.
    loader.Release(true);
    Restart();
  }
}

}  // namespace

// What the texture-reduction switch was while the legal picture was read.
struct DisclaimerLoadWatch {
  static void OnBitmap(uint32_t slot, void* context) {
    auto* self = static_cast<DisclaimerLoadWatch*>(context);
    const char* name = kkMemory::GetName(slot);
    // The hook is called for other bitmaps too, and a slot may have no name, so only the legal
    // picture is counted.
    if (!name || !std::strstr(name, "disclaimer0_pc")) return;
    ++self->loads;
    self->reductionOn = KGRAPHICS::IsTextureReductionOn();
  }
  int loads = 0;
  // Starts as true so that the test can't pass when the picture was never read.
  bool reductionOn = true;
};

TEST_F(InitialLoading, TheDisclaimerIsReadAtFullSizeWhateverTheTextureQuality) {
  // The repository's own legal picture.
  KCORE::RecordFolder files{KLIB_TEST_DATA_DIR "/.."};
  Start(LegalFlow(), nullptr, false);
  DisclaimerLoadWatch watch;
  KCORE::RecordLoadHook* hook =
      KCORE::TypeRegistry::AddLoadHook(&DisclaimerLoadWatch::OnBitmap, &watch, KCORE::RecordTags::kBitmap);
  ASSERT_TRUE(KGRAPHICS::IsTextureReductionOn());
  Enter();
  // The hook holds a pointer to the local watch, so it is removed as soon as the read is over.
  KCORE::TypeRegistry::RemoveLoadHook(hook, KCORE::RecordTags::kBitmap);
  auto* legal = State<InitialLoadingState>("LegalScreenState");
  ASSERT_NE(legal, nullptr);
  ASSERT_NE(legal->GetDisclaimerRecord(), 0u);
  EXPECT_EQ(watch.loads, 1);
  EXPECT_FALSE(watch.reductionOn) << "the picture was read with the reduction on";
  // Every other texture is reduced as the setting says.
  EXPECT_TRUE(KGRAPHICS::IsTextureReductionOn());
}
