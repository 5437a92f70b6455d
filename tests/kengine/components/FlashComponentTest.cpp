/*
 * Checks how the Flash components read their properties, make a kit and drive it from frame to
 * frame. A replaceable kit maker, shared by the whole process, hands the component a counting kit,
 * so the tests can see the settings that reached it and the calls made on it. Properties are
 * created before Init, which reads them under the client's name and the component's path. The last
 * test uses the default maker and looks at the real movie loader instead.
 */
#include "kengine/components/FlashComponent.h"

#include <gtest/gtest.h>

#include "../EngineTestSupport.h"
#include "kcore/property/Property.h"
#include "kcore/property/PropertyArray.h"
#include "kengine/components/Audio.h"
#include "kengine/engine/GameClient.h"
#include "kengine/flash/FlashLoader.h"

namespace {

using namespace KENGINE;

TEST(ParseMemoryArenaTest, Forms) {
  struct Case {
    const char* text;
    bool ok;
    const char* name;
    int32_t size;
    bool flag;
  } cases[] = {
      {"ui,1048576,1", true, "ui", 1048576, true},
      {"fonts,4096,0", true, "fonts", 4096, false},
      {"big,10,7", true, "big", 10, true},
      {"ui,1048576", false, "", 0, false},
      {",10,1", false, "", 0, false},
      {"ui,ten,1", false, "", 0, false},
      {"ui,10,", false, "", 0, false},
      {"ui,99999999999,1", false, "", 0, false},
      {"", false, "", 0, false},
  };
  // The outputs start empty, zero and false, and the failing rows expect just that, so a failed
  // parse leaves nothing half written. In "big,10,7" a flag other than 0 or 1 reads as true;
  // 99999999999 does not fit in 32 bits and is refused, not wrapped.
  for (const Case& c : cases) {
    KCORE::String name;
    int32_t size = 0;
    bool flag = false;
    EXPECT_EQ(ParseMemoryArena(c.text, &name, &size, &flag), c.ok) << c.text;
    EXPECT_STREQ(name.c_str(), c.name) << c.text;
    EXPECT_EQ(size, c.size) << c.text;
    EXPECT_EQ(flag, c.flag) << c.text;
  }
  KCORE::String name;
  int32_t size = 0;
  bool flag = false;
  EXPECT_FALSE(ParseMemoryArena(nullptr, &name, &size, &flag));
}

// Counts the kit calls of the last kit made.
struct CountingKit : NullFlashKit {
  using NullFlashKit::NullFlashKit;
  // The most recently made kit, kept in a static so that both the maker and the tests can reach
  // it. It does not own the kit.
  static inline CountingKit* last = nullptr;
  int renders = 0, endFrames = 0, shutdowns = 0;
  void Render() override { ++renders; }
  void EndFrame() override { ++endFrames; }
  void Shutdown() override { ++shutdowns; }
};

class FlashComponentTest : public enginetest::PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    // The maker takes over the settings and returns a new kit. It captures nothing and leaves the
    // kit's address in the static.
    FlashComponent::SetKitMaker(
        [](FlashKitSettings&& settings) -> FlashKit* { return CountingKit::last = new CountingKit(std::move(settings)); });
  }
  // The maker outlives a test unless it is cleared. Null brings back the default one, which the
  // loader test at the end relies on.
  void TearDown() override {
    FlashComponent::SetKitMaker(nullptr);
    CountingKit::last = nullptr;
    PoolTest::TearDown();
  }
  FrameRecord frame;
};

TEST_F(FlashComponentTest, KitSettingsComeFromTheComponentProperties) {
  // The path is the client's name, then the component's group and name, then the setting.
  KCORE::Property<int32_t> pool("Client.Engine.Flash.MemoryPoolSize", 65536, 0);
  KCORE::Array<KCORE::String> entries;
  entries.PushBack("ui,1048576,1");
  // An entry that does not parse is skipped without stopping the rest, so three entries give two
  // arenas, with "fonts" as the second.
  entries.PushBack("broken");
  entries.PushBack("fonts,512,0");
  KCORE::PropertyArray<KCORE::String> arenas("Client.Engine.Flash.MemoryArenas", entries, 0);
  GameClient client(nullptr, "Client");
  auto* flash = new FlashComponent(&client, "Engine", "Flash");
  flash->Init();
  EXPECT_EQ(flash->GetUpdateMask(), HookBits::Render);
  ASSERT_NE(CountingKit::last, nullptr);
  EXPECT_EQ(CountingKit::last->GetPoolSize(), 65536);
  const auto& made = CountingKit::last->GetArenas();
  ASSERT_EQ(made.Size(), 2u);
  EXPECT_STREQ(made[0].name.c_str(), "ui");
  EXPECT_EQ(made[0].size, 1048576);
  EXPECT_TRUE(made[0].flag);
  EXPECT_STREQ(made[1].name.c_str(), "fonts");
  EXPECT_FALSE(made[1].flag);
  EXPECT_NE(CountingKit::last->GetLoadingLocker(), nullptr);
  EXPECT_EQ(CountingKit::last->GetRenderThreadId(), client.GetRenderThreadId());
  // Shutting the component down must reach the kit exactly once.
  flash->Shutdown();
  EXPECT_EQ(CountingKit::last->shutdowns, 1);
}

TEST_F(FlashComponentTest, HoldsTheAudioComponentNamedByAudioPath) {
  KCORE::Property<KCORE::String> audioPath("Client.Engine.Flash.AudioPath", KCORE::String("Engine.Audio"), 0);
  GameClient client(nullptr, "Client");
  auto* audio = new Audio(&client, "Engine", "Audio");
  auto* flash = new FlashComponent(&client, "Engine", "Flash");
  flash->Init();
  EXPECT_EQ(flash->GetAudio(), audio);
  // One reference belongs to the creator and one to the Flash component, which gives its own back
  // when it is released.
  EXPECT_EQ(audio->GetRefCount(), 2);
  flash->Release();
  EXPECT_EQ(audio->GetRefCount(), 1);
  audio->Release();
}

TEST_F(FlashComponentTest, AudioPathNamingNothingOrAnotherClassGivesNoAudio) {
  KCORE::Property<KCORE::String> audioPath("Client.Engine.Flash.AudioPath", KCORE::String("Engine.Other"), 0);
  GameClient client(nullptr, "Client");
  // Something does exist at the path, but it is not an Audio component, so it must be turned down
  // and its count must stay at 1.
  auto* other = new FlashRenderComponent(&client, "Engine", "Other");
  auto* flash = new FlashComponent(&client, "Engine", "Flash");
  flash->Init();
  EXPECT_EQ(flash->GetAudio(), nullptr);
  EXPECT_EQ(other->GetRefCount(), 1);
  KCORE::Property<KCORE::String> missing("Client.Engine.Flash2.AudioPath", KCORE::String("Engine.Missing"), 0);
  // The different name gives this component a property path of its own, here one that leads to
  // nothing.
  auto* second = new FlashComponent(&client, "Engine", "Flash2");
  second->Init();
  EXPECT_EQ(second->GetAudio(), nullptr);
  second->Release();
  flash->Release();
  other->Release();
}

TEST_F(FlashComponentTest, EndFrameStartsTheKitThenEndsEachLaterFrame) {
  KCORE::Property<KCORE::String> target("Client.Engine.FlashEndFrame.Flash", KCORE::String("Engine.Flash"), 0);
  GameClient client(nullptr, "Client");
  auto* flash = new FlashComponent(&client, "Engine", "Flash");
  auto* end = new FlashEndFrame(&client, "Engine", "FlashEndFrame");
  flash->Init();
  // Not yet activated.
  flash->SetEnableMaskA(0);
  flash->SetEnableMaskB(0);
  end->SetEnableMaskA(0);
  end->Init();
  EXPECT_EQ(end->GetFlash(), flash);
  // The end-frame component holds a reference to the one it found, so it cannot lose it between
  // frames.
  EXPECT_EQ(flash->GetRefCount(), 2);
  EXPECT_TRUE(end->WantsHook(HookBits::Render));  // runs without waiting for activation
  CountingKit* kit = CountingKit::last;

  end->Render(frame);
  EXPECT_TRUE(flash->IsStarted());
  EXPECT_TRUE(flash->WantsHook(HookBits::Render));
  EXPECT_EQ(kit->endFrames, 0);  // the starting render ends no frame
  // Of the three renders the first starts the kit and the other two each end a frame, hence 2.
  end->Render(frame);
  end->Render(frame);
  EXPECT_EQ(kit->endFrames, 2);
  end->Release();
  EXPECT_EQ(flash->GetRefCount(), 1);
}

TEST_F(FlashComponentTest, EndFrameWithoutAFlashComponentDoesNothing) {
  GameClient client(nullptr, "Client");
  auto* end = new FlashEndFrame(&client, "Engine", "FlashEndFrame");
  // No property names a Flash component here, so the pointer stays null and Render has to cope
  // with that.
  end->Init();
  EXPECT_EQ(end->GetFlash(), nullptr);
  end->Render(frame);
}

}  // namespace

namespace {

class FlashComponentLoaderTest : public enginetest::PoolTest {};

TEST_F(FlashComponentLoaderTest, InitMakesTheMovieLoaderWithTheArenas) {
  // Null selects the default maker, so the component builds a real loader.
  KENGINE::FlashComponent::SetKitMaker(nullptr);
  KCORE::Property<int32_t> pool("Client.Engine.Flash.MemoryPoolSize", 4096, 0);
  KCORE::Array<KCORE::String> entries;
  entries.PushBack("Ingame,4194304,0");
  entries.PushBack("Menu,1024,1");
  KCORE::PropertyArray<KCORE::String> arenas("Client.Engine.Flash.MemoryArenas", entries, 0);
  KENGINE::GameClient client(nullptr, "Client");
  auto* flash = new KENGINE::FlashComponent(&client, "Engine", "Flash");
  flash->Init();
  // The checked cast gives null for another kind of kit, which the fatal assertion below catches
  // before the pointer is used.
  auto* loader = dynamic_cast<KFLASH::FlashLoader*>(flash->GetKit());
  ASSERT_NE(loader, nullptr);
  EXPECT_EQ(loader->GetGlobalAllocator().GetSize(), 4096u);
  ASSERT_NE(loader->FindMemoryPool("Ingame"), nullptr);
  EXPECT_EQ(loader->FindMemoryPool("Ingame")->GetSize(), 4194304u);
  // The third field of an arena entry ends up as the pool's debug flag: 0 for "Ingame" and 1 for
  // "Menu".
  EXPECT_FALSE(loader->FindMemoryPool("Ingame")->IsDebug());
  EXPECT_TRUE(loader->FindMemoryPool("Menu")->IsDebug());
  EXPECT_NE(loader->GetLoadingLocker(), nullptr);
  // Shutdown comes before Release so that the loader can still be asked about its state.
  flash->Shutdown();
  EXPECT_TRUE(loader->IsShuttingDown());
  flash->Release();
}

}  // namespace
