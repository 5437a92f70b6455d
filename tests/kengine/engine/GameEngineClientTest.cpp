/*
 * Runs one GameEngine update with a linked client and server and checks which client hooks it
 * calls and with which times. One component records frame hooks by name and another records tick
 * times, so work done per tick can be told from work done per frame. The device lock must be free
 * again afterwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../EngineTestSupport.h"
#include "kengine/engine/GameEngine.h"
#include "kengine/sync/GameLinks.h"

namespace {

using enginetest::CallLog;
using enginetest::RecordingComponent;
namespace HookBits = KENGINE::HookBits;

class EngineClientTest : public enginetest::PoolTest {};

class TickTimes : public KENGINE::GameComponent {
 public:
  TickTimes(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& name)
      : GameComponent(owner, "", name) {
    SetUpdateMask(HookBits::Update | HookBits::Render);
  }
  // Update notes the game clock of each tick, whereas Render notes the real span of the whole
  // frame.
  void Update(const KENGINE::FrameRecord& f) override { ticks.push_back(f.gameTicks.tickTimeMs); }
  void Render(const KENGINE::FrameRecord& f) override { rendered = f.realTicks.frameSpanMs; }
  std::vector<uint32_t> ticks;
  uint32_t rendered = 0;
};

TEST_F(EngineClientTest, EngineDrivesTheGameClientHooks) {
  KENGINE::DeviceLock device;
  KENGINE::DeviceLock::SetInstance(&device);
  {
    KCORE::ManualTimeSource clock;
    KENGINE::GameClient client(nullptr, "Client");
    KENGINE::GameServer server(nullptr, "Server");
    CallLog log;
    new RecordingComponent(&client, "", "Hooks", &log,
                           HookBits::BeginFrame | HookBits::EndFrame | HookBits::SyncFrame);
    auto* times = new TickTimes(&client, "Times");
    KENGINE::GameClientLink clientLink(&client);
    KENGINE::GameServerLink serverLink(&server);
    KENGINE::GameEngineSettings settings;
    settings.timeSource = &clock;
    {
      KENGINE::GameEngine engine(settings, &clientLink, &serverLink);
      // The 48 ms are cut into ticks of 16 ms, so Update runs at 0, 16 and 32, while the frame
      // hooks run once and the render sees a span of 48.
      engine.Update(48, 0);
      // The rendered field is a plain integer written by Render on the worker, so it may be read
      // only after this wait.
      client.WaitForRender();
      EXPECT_EQ(times->ticks, (std::vector<uint32_t>{0, 16, 32}));
      EXPECT_EQ(times->rendered, 48u);
      EXPECT_EQ(log.Take(), (std::vector<std::string>{"BeginFrame Hooks", "EndFrame Hooks", "SyncFrame Hooks"}));
      EXPECT_FALSE(client.OwnsDeviceLock());
    }
    EXPECT_EQ(device.GetDepth(), 0);
  }
  KENGINE::DeviceLock::SetInstance(nullptr);
}

}  // namespace
