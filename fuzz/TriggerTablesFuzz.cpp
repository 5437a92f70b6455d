// Trigger and effect tables from arbitrary XML database text: whatever loads
// becomes effect definitions, triggers, actions and groups, which are
// loaded, linked, fired and run for a few ticks. Nothing may crash or hang.
#include "FuzzSupport.h"
#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/database/XmlDatabase.h"
#include "kcore/file/File.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/thread/LoadingLocker.h"
#include "kcore/time/FrameRecord.h"
#include "kvisual/effect/EffectManager.h"
#include "kvisual/trigger/ClientTrigger.h"
#include "kvisual/trigger/Trigger.h"
#include "kvisual/trigger/TriggerManager.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace {

// The sample level's tables and the shared effects, as one database.
std::vector<uint8_t> TriggerTablesSample() {
  std::vector<uint8_t> bytes = fuzz::SourceFile("data/database/Levels/SampleTrigger.xml");
  return bytes;
}

// The position is public so that the tick loop can move the activator in and out of trigger
// volumes.
class TriggerTablesActivator final : public KVISUAL::VolumeTriggerActivator {
 public:
  KCORE::Vector3 GetActivatorPosition() const override { return position; }
  KCORE::Vector3 position;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::IgnoreFatalReports();
  static const std::vector<uint8_t> sample = TriggerTablesSample();
  const std::vector<uint8_t> bytes = fuzz::OverSample(sample, data, size);
  KCORE::PropertyPool pool{"fuzz"};
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    // The file is mounted as "Levels.sample", so the effect load from "Levels" starts one level
    // above it and the trigger load just below it.
    KCORE::ResourceHandle handle = fuzz::MountXmlDatabase(pool, "mem:/fuzz", "Levels/Db.xml", "Levels.sample", bytes);

    KVISUAL::TriggerManager triggers;
    auto effects = std::make_unique<KVISUAL::EffectManager>();
    KVISUAL::ScopedTriggerManager bindTriggers(&triggers);
    KVISUAL::ScopedEffectManager bindEffects(effects.get());
    // Comes before the two loads below, which create objects from the tables.
    KVISUAL::ClientManagers::RegisterClasses(triggers, *effects);
    TriggerTablesActivator activator;
    triggers.AddActivator(&activator, 0xFFFFFFFFu);
    {
      // The same tables both ways: as effects (and actions) and as triggers.
      std::unique_ptr<KVISUAL::EffectList> list(
          effects->LoadEffectList(KCORE::PropertyPath("Levels"), nullptr, &triggers));
      std::unique_ptr<KVISUAL::TriggerList> level(
          triggers.LoadTriggers(KCORE::PropertyPath("Levels.sample.Trigger"), nullptr, 0));
      // Loading and linking wait until both lists exist, so that links between effects and
      // triggers have both ends to find.
      effects->InitEffects();
      triggers.LoadAll();
      triggers.LinkAll();
      KENGINE::FrameRecord frame;
      triggers.FireTriggersOfType(KVISUAL::Trigger::kRaceInit, frame);
      for (KVISUAL::Trigger* t : level->Triggers()) {
        // The cast relies on the type check just before it. Actions are then run directly, without
        // waiting for the trigger's own condition to be met.
        if (t->GetType() == KVISUAL::Trigger::kTimed) static_cast<KVISUAL::TimedTrigger*>(t)->Start();
        t->ExecuteActions(frame, 0);
      }
      for (uint32_t tick = 1; tick <= 8; ++tick) {
        frame.gameTime.SetMs(KENGINE::FrameTimes::kTickStep, 500);
        frame.gameTime.SetMs(KENGINE::FrameTimes::kTickTime, tick * 500);
        // Odd ticks put the activator at the origin and even ticks at z 1000, so a volume around
        // the origin is entered and left again and again.
        activator.position = KCORE::Vector3(0, 0, (tick & 1) ? 0.0f : 1000.0f);
        triggers.Update(frame);
        for (KVISUAL::EffectBase* e : list->GetEffects()) {
          uint32_t slot = 0;
          effects->StartEffectAt(e->GetId(), frame, KCORE::Matrix4(), 0xFFFFFFFFu, &slot);
          // Only the effects started on tick 8 are stopped. Those of ticks 1 to 7 lose their slot
          // and are left to the updates and to Clear.
          if (tick == 8) effects->StopEffect(&slot);
        }
        effects->Update(frame);
        pool.DispatchChanges(nullptr);
      }
      // Effects are cleared before the lists that hold their definitions and triggers go.
      effects->Clear();
      list.reset();
      level.reset();
    }
    // The activator is destroyed before the trigger manager, being declared after it, so it has to
    // be taken out by hand.
    triggers.RemoveActivator(&activator);
    effects.reset();
    handle = KCORE::ResourceHandle();
  }
  KCORE::PropertyPool::MakeCurrent(nullptr);
  return 0;
}
