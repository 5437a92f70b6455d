// An object's effect slots follow the effects they name: an effect that ends
// in a frame's effect update leaves its slot 0 at the end of that frame, so a
// slot never names an effect that has ended.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/database/XmlDatabase.h"
#include "kvisual/LevelFixture.h"
#include "kvisual/SampleDatabases.h"
#include "kvisual/effect/EffectManager.h"
#include "kvisual/trigger/ClientTrigger.h"
#include "kvisual/trigger/TriggerManager.h"

namespace {

class ObjectEffectSlotTest : public kvisual_test::LevelFixture {};

TEST_F(ObjectEffectSlotTest, SlotOfAnEffectThatEndsIsZeroInTheFrameItEnds) {
  KCORE::PropertyPool pool{"objecteffectslots"};
  KCORE::PropertyPool::MakeCurrent(&pool);
  std::vector<KCORE::ResourceHandle> held;
  {
    KCORE::ResourceHandlerDatabase* handler = pool.GetResourceHandler();
    handler->SetFolder((std::string(KLIB_TEST_DATA_DIR) + "/database").c_str());
    handler->SetSourceFactory(KCORE::PropertyDbResourceXML::GetFactory());
    handler->AddDatabase(KCORE::PropertyPath("Data.Effect.Event"), "Data/EffectEvent.xml");
    held.push_back(handler->GetDatabase(KCORE::PropertyPath("Data.Effect.Event")));
    ASSERT_TRUE(kvisual_test::WaitForDatabases(handler));
  }
  auto triggers = std::make_unique<KVISUAL::TriggerManager>();
  auto effects = std::make_unique<KVISUAL::EffectManager>();
  {
    KVISUAL::ScopedTriggerManager bindTriggers(triggers.get());
    KVISUAL::ScopedEffectManager bindEffects(effects.get());
    KVISUAL::ClientManagers::RegisterClasses(*triggers, *effects);
    std::unique_ptr<KVISUAL::EffectList> definitions(
        effects->LoadEffectList(KCORE::PropertyPath("Data.Effect.Event"), nullptr, triggers.get()));
    effects->InitEffects();
    Load();
    KVISUAL::DynamicObject* crate = set_->FindDynamicObject("0.crate");
    ASSERT_NE(crate, nullptr);
    struct Case {
      const char* effect;
      int framesRunning;  // frames after which the effect has ended
    };
    // "Dust" fires at once and ends in its first frame; "Fanfare" is a
    // timeline of one second.
    const Case cases[] = {{"Data.Effect.Event.Dust", 1}, {"Data.Effect.Event.Fanfare", 63}};
    for (const Case& c : cases) {
      const uint32_t id = effects->FindEffect(c.effect);
      ASSERT_NE(id, 0u) << c.effect;
      crate->SetEffect(KVISUAL::DynamicObject::kDefaultEffect, id, &frame_);
      ASSERT_EQ(crate->GetEffectHandles().size(), 1u);
      ASSERT_NE(crate->GetEffectHandles()[0], 0u) << c.effect;
      int frames = 0;
      while (effects->GetRunningCount() > 0 && frames < 200) {
        frame_.gameTime.SetMs(KENGINE::FrameTimes::kTickStep, 16);
        frame_.gameTime.tickTimeMs += 16;
        Tick();
        ++frames;
        // Whenever no effect runs, no slot names one.
        if (effects->GetRunningCount() == 0) EXPECT_EQ(crate->GetEffectHandles()[0], 0u) << c.effect << " " << frames;
      }
      EXPECT_GE(frames, c.framesRunning) << c.effect;
      EXPECT_LE(frames, c.framesRunning + 2) << c.effect;
      EXPECT_EQ(crate->GetStateFlags() & KVISUAL::DynamicObject::kInEffectList, 0u) << c.effect;
    }
    effects->Clear();
    definitions.reset();
  }
  effects.reset();
  triggers.reset();
  held.clear();
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

}  // namespace
