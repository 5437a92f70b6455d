#include "kvisual/effect/EffectManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kcollide/body/Body.h"
#include "kcollide/world/Records.h"
#include "kvisual/effect/SimpleEffects.h"
#include "kvisual/object/ContactEffects.h"
#include "kvisual/objectproperty/ObjectPropertySheet.h"
#include "kvisual/effect/EffectSettings.h"
#include "kvisual/trigger/TriggerFixture.h"

namespace {

using kvisual_trigger_test::TrigArray;
using kvisual_trigger_test::TrigProp;
using kvisual_trigger_test::TrigTable;
using kvisual_trigger_test::TrigTick;
using KVISUAL::EffectDataHandle;

// An effect whose instance lives "Frames" updates (0: until stopped) and
// logs its starts, updates and stops.
struct LifeLog {
  std::vector<std::string> events;
};
// One log serves every LifeEffect in the process, so entries stay from test to test until the
// fixture clears them.
LifeLog& EffectManagerTestLog() {
  static LifeLog log;
  return log;
}

// Each instance is one int in the pool, the updates it has left. Start fills it from the
// definition's Frames, Update counts it down, and Stop gives it back, whether Update or the
// manager calls it.
class LifeEffect final : public KVISUAL::EffectBase {
 public:
  // Eight slots hold seven instances, since the pool does not hand out its last slot.
  LifeEffect() { pool_.Init(8, 1); }
  const char* GetTypeName() const override { return "LifeEffect"; }
  uint32_t GetInstanceCount() const override { return pool_.GetUsed(); }
  void LoadProperties() override { frames_ = KVISUAL::ReadSettingInt(GetProperties(), "Frames", 0); }
  bool Start(EffectDataHandle* h, const KENGINE::FrameRecord&, KVISUAL::EffectContext* context) override {
    // Asking before allocating means that a refused start changes neither the handle nor the log.
    if (!pool_.HasRoom(1)) return false;
    pool_.Allocate(*h, 1);
    *pool_.Get(*h) = frames_;
    EffectManagerTestLog().events.push_back("start " + Name() + (context->isContact ? " contact" : ""));
    return true;
  }
  void Stop(EffectDataHandle* h) override {
    // An instance that already ended itself in Update has an invalid handle, so a further Stop
    // logs nothing.
    if (!h->IsValid()) return;
    EffectManagerTestLog().events.push_back("stop " + Name());
    pool_.Release(*h);
  }
  void Update(EffectDataHandle* h, const KENGINE::FrameRecord&, KVISUAL::EffectContext*) override {
    EffectManagerTestLog().events.push_back("update " + Name());
    int* left = pool_.Get(*h);
    // With Frames 2 the first update leaves 1 and the second reaches 0 and stops. A count of 0
    // fails the first test and is not decremented, so such an instance runs until something else
    // stops it.
    if (left && *left > 0 && --*left == 0) Stop(h);
  }

 private:
  std::string Name() const { return KVISUAL::TablePathText(GetProperties()); }
  KVISUAL::EffectDataPool<int> pool_;
  int frames_ = 0;
};

// A definition without instances, for tests of the definition table.
class BareEffect final : public KVISUAL::EffectBase {
 public:
  const char* GetTypeName() const override { return "BareEffect"; }
  uint32_t GetInstanceCount() const override { return 0; }
  void LoadProperties() override {}
  bool Start(EffectDataHandle*, const KENGINE::FrameRecord&, KVISUAL::EffectContext*) override { return false; }
  void Stop(EffectDataHandle*) override {}
  void Update(EffectDataHandle*, const KENGINE::FrameRecord&, KVISUAL::EffectContext*) override {}
};

class EffectManagerTest : public kvisual_trigger_test::TriggerFixture {
 protected:
  void SetUp() override {
    TriggerFixture::SetUp();
    EffectManagerTestLog().events.clear();
    // The tables name this class by their Type text, so it has to be registered before a test
    // loads them.
    effects_->RegisterClass<LifeEffect>("LifeEffect");
  }
  void TearDown() override {
    TriggerFixture::TearDown();
    // Clearing after the base class has finished also drops entries logged during its own
    // teardown.
    EffectManagerTestLog().events.clear();
  }
  // Loads three definitions of one class: Once ends in its first update, Two in its second, and
  // Forever has no Frames, so the default 0 keeps it running. InitEffects follows once all of them
  // are loaded.
  void LoadLife() {
    ASSERT_TRUE(LoadDatabase("Fx", TrigTable("Fx", "") +
                                       TrigTable("Fx.Once", TrigProp("Type", "PROPERTY_POOLSTRING", "LifeEffect") +
                                                            TrigProp("Frames", "PROPERTY_INT", "1")) +
                                       TrigTable("Fx.Two", TrigProp("Type", "PROPERTY_POOLSTRING", "LifeEffect") +
                                                           TrigProp("Frames", "PROPERTY_INT", "2")) +
                                       TrigTable("Fx.Forever", TrigProp("Type", "PROPERTY_POOLSTRING", "LifeEffect"))));
    LoadEffects("Fx");
    effects_->InitEffects();
  }
  std::vector<std::string>& Events() { return EffectManagerTestLog().events; }
};

TEST_F(EffectManagerTest, DefinitionsAreNamedByTheirTablePathAndTheFirstNameWins) {
  LoadLife();
  // The parent table Fx has no Type and does not count as a definition.
  EXPECT_EQ(effects_->GetDefinitionCount(), 3u);
  const uint32_t once = effects_->FindEffect("Fx.Once");
  EXPECT_NE(once, 0u);
  EXPECT_EQ(effects_->GetDefinition(once), effects_->GetEffect("Fx.Once"));
  EXPECT_EQ(effects_->FindEffect("Fx.Missing"), 0u);
  // Installed as the thread's finder: the scene's lookups answer.
  EXPECT_EQ(KVISUAL::FindEffectId("Fx.Two"), effects_->FindEffect("Fx.Two"));
  LifeEffect duplicate;
  EXPECT_FALSE(effects_->RegisterEffect("Fx.Once", &duplicate));
  // A refused definition keeps id 0, the same value a failed lookup returns, so 0 can stand for
  // "no effect" everywhere.
  EXPECT_EQ(duplicate.GetId(), 0u);
  // SetUp already registered the class under this name.
  EXPECT_FALSE(effects_->RegisterClass<LifeEffect>("LifeEffect"));
}

TEST_F(EffectManagerTest, OwnerSlotBecomesZeroInTheFrameTheEffectEnds) {
  LoadLife();
  uint32_t slot = 0;
  effects_->StartEffectAt(effects_->FindEffect("Fx.Two"), TrigTick(16, 0), KCORE::Matrix4(), 7, &slot);
  ASSERT_NE(slot, 0u);
  EXPECT_TRUE(effects_->IsRunning(slot));
  EXPECT_EQ(effects_->GetRecord(slot)->context.userValue, 7u);
  effects_->Update(TrigTick(16, 16));
  // The first update takes the instance from 2 to 1, so the record and the owner's index stay.
  EXPECT_NE(slot, 0u);
  effects_->Update(TrigTick(16, 32));  // the second update ends it
  EXPECT_EQ(slot, 0u);
  EXPECT_EQ(effects_->GetRunningCount(), 0u);
}

TEST_F(EffectManagerTest, StopZeroesAtOnceAndTheRecordIsReusedOnlyAfterTheNextUpdate) {
  LoadLife();
  const uint32_t forever = effects_->FindEffect("Fx.Forever");
  uint32_t a = 0;
  effects_->StartEffectAt(forever, TrigTick(16, 0), KCORE::Matrix4(), 0xFFFFFFFFu, &a);
  const uint32_t record = a;
  effects_->StopEffect(&a);
  EXPECT_EQ(a, 0u);
  uint32_t b = 0;
  // If the stopped record were reused at once, b would equal the old index, and whatever still
  // held that index in this frame would mean the wrong effect.
  effects_->StartEffectAt(forever, TrigTick(16, 0), KCORE::Matrix4(), 0xFFFFFFFFu, &b);
  EXPECT_NE(b, record);  // still taken until the next update
  const uint32_t second = b;
  effects_->StopEffect(&b);
  effects_->Update(TrigTick(16, 16));
  uint32_t c = 0;
  effects_->StartEffectAt(forever, TrigTick(16, 32), KCORE::Matrix4(), 0xFFFFFFFFu, &c);
  // Both records are free after the update. The record of b was stopped after that of a, so its
  // index is the one given out.
  EXPECT_EQ(c, second);  // the last freed comes back first
  EXPECT_EQ(Events().front(), "start Fx.Forever");
  EXPECT_EQ(Events()[1], "stop Fx.Forever");
}

TEST_F(EffectManagerTest, StartsOfNoDefinitionDoNothing) {
  LoadLife();
  // A value that no start here would write shows whether the owner's variable was touched.
  uint32_t slot = 99;
  effects_->StartEffectAt(0, TrigTick(16, 0), KCORE::Matrix4(), 0, &slot);
  // An id past the definition table must be turned away before it is used as an index.
  effects_->StartEffectAt(4000, TrigTick(16, 0), KCORE::Matrix4(), 0, &slot);
  const uint32_t removed = effects_->FindEffect("Fx.Once");
  effects_->RemoveEffect(removed);
  // The id was good until the removal; it now names an empty entry and is treated like id 0.
  effects_->StartEffectAt(removed, TrigTick(16, 0), KCORE::Matrix4(), 0, &slot);
  EXPECT_EQ(slot, 99u);
  EXPECT_EQ(effects_->GetRunningCount(), 0u);
  uint32_t zero = 0;
  effects_->StopEffect(&zero);  // an index of 0 is no record
  EXPECT_EQ(effects_->GetRunningCount(), 0u);
}

TEST_F(EffectManagerTest, FullRecordTableLeavesTheOwnerSlotAlone) {
  LoadLife();
  const uint32_t forever = effects_->FindEffect("Fx.Forever");
  // The life effect's pool holds 7 instances; starts past it keep nothing and
  // their records go at the next update, so fill the records with keepers
  // of other definitions.
  std::vector<std::unique_ptr<LifeEffect>> owned;
  // 300 definitions with 7 instances each offer 2100 starts, more than the record table can take,
  // so the table runs out before the pools do.
  for (uint32_t i = 0; i < 300; ++i) {
    owned.push_back(std::make_unique<LifeEffect>());
    effects_->RegisterEffect("Extra" + std::to_string(i), owned.back().get());
  }
  // Owners' variables outlive their records.
  std::vector<uint32_t> slots(300 * 7, 0);
  uint32_t started = 0;
  for (uint32_t i = 0; i < 300; ++i) {
    for (uint32_t k = 0; k < 7; ++k) {
      // The vector has its full size from the start. Growing it would move the variables whose
      // addresses the manager holds.
      uint32_t& slot = slots[i * 7 + k];
      effects_->StartEffectAt(owned[i]->GetId(), TrigTick(16, 0), KCORE::Matrix4(), 0, &slot);
      if (slot) ++started;
    }
  }
  // Index 0 means "no record", so one entry of the table is not given out.
  EXPECT_EQ(started, KVISUAL::EffectManager::kCapacity - 1);
  uint32_t slot = 1234;
  effects_->StartEffectAt(forever, TrigTick(16, 0), KCORE::Matrix4(), 0, &slot);
  // A start without a free record must not write 0 here: the owner's variable keeps what it had.
  EXPECT_EQ(slot, 1234u);
  effects_->Clear();
  EXPECT_EQ(effects_->GetRunningCount(), 0u);
  // The manager holds plain pointers to these definitions. Clear ends their instances first, then
  // they are taken out of the table before the vector destroys them.
  for (auto& e : owned) effects_->RemoveEffect(e.get());
}

TEST_F(EffectManagerTest, DefinitionsPastTheTableAreRefusedNotWrittenPastIt) {
  std::vector<std::unique_ptr<BareEffect>> owned;
  uint32_t registered = 0;
  // The table has room for kCapacity - 1 definitions, as id 0 is reserved. Of kCapacity + 5 tries,
  // 6 are therefore refused.
  for (uint32_t i = 0; i < KVISUAL::EffectManager::kCapacity + 5; ++i) {
    owned.push_back(std::make_unique<BareEffect>());
    if (effects_->RegisterEffect("D" + std::to_string(i), owned.back().get())) ++registered;
  }
  EXPECT_EQ(registered, KVISUAL::EffectManager::kCapacity - 1);
  EXPECT_EQ(effects_->GetRefusedDefinitions(), 6u);
  EXPECT_EQ(owned.back()->GetId(), 0u);
  // A refused definition leaves no name behind that a lookup could find.
  EXPECT_EQ(effects_->FindEffect("D2047"), 0u);
  // The loop also passes the refused definitions, whose id is 0. Removing them must not disturb
  // the others, and the count has to end at 0.
  for (auto& e : owned) effects_->RemoveEffect(e.get());
  EXPECT_EQ(effects_->GetDefinitionCount(), 0u);
}

TEST_F(EffectManagerTest, ContactTransformFollowsTheNormalAndShiftsAParallelReference) {
  LoadLife();
  // One normal lies along each axis, so a fixed reference direction along any axis is parallel to
  // one of them.
  struct Case {
    KCORE::Vector3 normal;
  } cases[] = {{{1, 0, 0}}, {{0, 1, 0}}, {{0, 0, -1}}};
  for (const Case& c : cases) {
    KC::CollisionRecord contact;
    contact.normal[0] = c.normal.x, contact.normal[1] = c.normal.y, contact.normal[2] = c.normal.z;
    contact.position[0] = 1, contact.position[1] = 2, contact.position[2] = 3;
    contact.impulse = 5.0f;
    uint32_t slot = 0;
    effects_->StartEffect(effects_->FindEffect("Fx.Forever"), TrigTick(16, 0), contact, &slot);
    const KVISUAL::EffectRecord* r = effects_->GetRecord(slot);
    ASSERT_NE(r, nullptr);
    const KCORE::Vector3 x = r->transform.GetRow3(0), y = r->transform.GetRow3(1), z = r->transform.GetRow3(2);
    // Rows built by a cross product with a parallel reference would have length 0. The dot
    // products below would still be 0 then, so only these length checks notice it.
    EXPECT_GT(x.LengthSquared(), 0.5f);
    EXPECT_GT(y.LengthSquared(), 0.5f);
    // Row 2 is the contact normal itself, with its sign: for (0, 0, -1) the row points down the z
    // axis.
    EXPECT_FLOAT_EQ(z.Dot(c.normal), 1.0f);
    EXPECT_FLOAT_EQ(x.Dot(z), 0.0f);
    EXPECT_FLOAT_EQ(y.Dot(z), 0.0f);
    EXPECT_EQ(r->transform.GetTranslation().y, 2.0f);
    EXPECT_EQ(r->context.isContact, 1u);
    // The contact's impulse arrives in the context as its momentum, which the momentum ranges of a
    // contact effect are compared with.
    EXPECT_EQ(r->context.momentum, 5.0f);
    // The effect would run on otherwise, and its owner variable goes out of scope at the end of
    // this pass.
    effects_->StopEffect(&slot);
  }
}

// The softer side's effect plays, the first one's on a tie; a softer side
// without an effect plays nothing.
TEST_F(EffectManagerTest, ContactEffectsPlayTheSofterSidesEffect) {
  LoadLife();
  // Static storage lets the lambda below use the array without a capture.
  static KVISUAL::ObjectPropertySheet sheets[3];
  const uint32_t once = effects_->FindEffect("Fx.Once");
  const uint32_t two = effects_->FindEffect("Fx.Two");
  sheets[0].effect.contactHardness = 3;  // no effect
  sheets[1].effect.contactHardness = 5;
  sheets[1].effect.contactEffect = once;
  sheets[2].effect.contactHardness = 5;
  sheets[2].effect.contactEffect = two;
  KVISUAL::SetSheetIndexSource([](uint32_t i) { return i < 3 ? &sheets[i] : nullptr; });
  // Sheet 0 has hardness 3 against 5 and is the softer side in either order; it has no effect, so
  // nothing plays. Sheets 1 and 2 tie at 5, so the first one named decides: {1, 2} plays Once, {2,
  // 1} plays Two.
  struct Case {
    uint16_t first, second;
    const char* expected;
  } cases[] = {{0, 1, nullptr}, {1, 0, nullptr}, {1, 2, "start Fx.Once contact"}, {2, 1, "start Fx.Two contact"}};
  for (const Case& c : cases) {
    Events().clear();
    std::vector<KC::CollisionRecord> records(1);
    records[0].surfaceIds[0] = c.first;
    records[0].surfaceIds[1] = c.second;
    records[0].normal[1] = 1.0f;
    KVISUAL::StartContactEffects(records, TrigTick(16, 0));
    // The call uses up the contacts: the caller's list is empty afterwards, even when nothing
    // played.
    EXPECT_TRUE(records.empty());
    if (c.expected) {
      ASSERT_EQ(Events().size(), 1u) << c.first << "/" << c.second;
      EXPECT_EQ(Events()[0], c.expected);
    } else {
      EXPECT_TRUE(Events().empty()) << c.first << "/" << c.second;
    }
    // Ends what this case started. The stops it logs are wiped at the top of the next pass.
    effects_->Clear();
  }
  // The source is set globally, so it is taken away again to keep later tests from seeing these
  // sheets.
  KVISUAL::SetSheetIndexSource(nullptr);
}

TEST_F(EffectManagerTest, BodyEffectTokensNeverNameALaterUseOfTheirRecord) {
  LoadLife();
  KC::Body body;
  body.mass = 1.0f;
  const uint32_t token = KVISUAL::StartEffectOnBody(effects_->FindEffect("Fx.Once"), nullptr, &body, nullptr);
  ASSERT_NE(token, 0u);
  EXPECT_TRUE(KVISUAL::UpdateEffectOnBody(token, &body, nullptr));
  // The free functions reach the fixture's manager, so this update ends Once, whose Frames is 1.
  KVISUAL::UpdateRunningEffects(TrigTick(16, 16));  // ends after one frame
  EXPECT_FALSE(KVISUAL::UpdateEffectOnBody(token, &body, nullptr));
  // The new effect may get the record that Once had. A token made of the record index alone would
  // then equal the old one, and the stale stop below would end the wrong effect.
  const uint32_t next = KVISUAL::StartEffectOnBody(effects_->FindEffect("Fx.Forever"), nullptr, &body, nullptr);
  ASSERT_NE(next, 0u);
  EXPECT_NE(next, token);
  KVISUAL::StopEffectOnBody(token);  // stale: must not stop the new one
  EXPECT_TRUE(KVISUAL::UpdateEffectOnBody(next, &body, nullptr));
  KVISUAL::StopEffectOnBody(next);
  // After an explicit stop the token is refused at once, without an update in between.
  EXPECT_FALSE(KVISUAL::UpdateEffectOnBody(next, &body, nullptr));
}

// Sub-effects by momentum: [min, max) by magnitude, entries limited to the
// shorter array, a one-frame burst that keeps no record.
TEST_F(EffectManagerTest, ContactEffectRunsEntriesByMomentumForOneFrame) {
  // Three effects face two ranges, so Fx.Never has no range and must not appear in the log for any
  // momentum.
  ASSERT_TRUE(LoadDatabase(
      "Fx", TrigTable("Fx", "") +
                TrigTable("Fx.Low", TrigProp("Type", "PROPERTY_POOLSTRING", "LifeEffect")) +
                TrigTable("Fx.High", TrigProp("Type", "PROPERTY_POOLSTRING", "LifeEffect")) +
                TrigTable("Fx.Never", TrigProp("Type", "PROPERTY_POOLSTRING", "LifeEffect")) +
                TrigTable("Fx.Hit", TrigProp("Type", "PROPERTY_POOLSTRING", "ContactEffect") +
                                    TrigArray("Effect", "PROPERTY_POOLSTRING", {"Fx.Low", "Fx.High", "Fx.Never"}) +
                                    TrigArray("MomentumMinMax", "PROPERTY_VECTOR2", {"0 10", "10 20"}))));
  LoadEffects("Fx");
  effects_->InitEffects();
  // Momentum 0 lies in [0, 10) and starts Low. -12 counts as 12 and starts High. 10 is past Low's
  // range and is the first value of High's, so only High starts. 20 is past both ranges.
  struct Case {
    float momentum;
    std::vector<std::string> expected;
  } cases[] = {{0.0f, {"start Fx.Low contact", "update Fx.Low", "stop Fx.Low"}},
               {-12.0f, {"start Fx.High contact", "update Fx.High", "stop Fx.High"}},
               {10.0f, {"start Fx.High contact", "update Fx.High", "stop Fx.High"}},
               {20.0f, {}}};
  for (const Case& c : cases) {
    Events().clear();
    KC::CollisionRecord contact;
    contact.impulse = c.momentum;
    contact.normal[1] = 1.0f;
    uint32_t slot = 0;
    effects_->StartEffect(effects_->FindEffect("Fx.Hit"), TrigTick(16, 0), contact, &slot);
    // The log is complete before the manager's next update: start, update and stop of the
    // sub-effect all happen inside StartEffect.
    EXPECT_EQ(Events(), c.expected) << c.momentum;
    effects_->Update(TrigTick(16, 16));
    EXPECT_EQ(slot, 0u);
  }
}

TEST_F(EffectManagerTest, RandomTimedEffectStartsItsEffectOnceWhenDue) {
  // A time range of 0 to 0 makes the random delay 0 whatever number is drawn, so the test has a
  // fixed outcome.
  ASSERT_TRUE(LoadDatabase("Fx", TrigTable("Fx", "") + TrigTable("Fx.Spark", TrigProp("Type", "PROPERTY_POOLSTRING", "LifeEffect") +
                                                                         TrigProp("Frames", "PROPERTY_INT", "1")) +
                                     TrigTable("Fx.Later", TrigProp("Type", "PROPERTY_POOLSTRING", "RandomTimedEffect") +
                                                           TrigProp("TimeRange", "PROPERTY_VECTOR2", "0 0") +
                                                           TrigProp("Effect", "PROPERTY_POOLSTRING", "Fx.Spark"))));
  LoadEffects("Fx");
  effects_->InitEffects();
  KC::Body body;
  uint32_t slot = 0;
  effects_->StartEffectOnObject(effects_->FindEffect("Fx.Later"), TrigTick(16, 100), &body, nullptr, 0, &slot);
  ASSERT_NE(slot, 0u);
  effects_->Update(TrigTick(16, 116));
  EXPECT_EQ(slot, 0u);  // its delay has passed: it started the spark and ended
  ASSERT_FALSE(Events().empty());
  // The suffix shows that the spark was started with a contact context, although the timed effect
  // itself was started on an object.
  EXPECT_EQ(Events()[0], "start Fx.Spark contact");
  effects_->Update(TrigTick(16, 132));
  // Spark lives for one update, so nothing is left now. A second spark, had the timed effect fired
  // again, would show up as a running effect.
  EXPECT_EQ(effects_->GetRunningCount(), 0u);
}

TEST_F(EffectManagerTest, ForceEffectPushesItsBodyAndRefusesTheLastSlot) {
  ASSERT_TRUE(LoadDatabase("Fx", TrigTable("Fx", "") + TrigTable("Fx.Push", TrigProp("Type", "PROPERTY_POOLSTRING", "ForceEffect") +
                                                                        TrigProp("Velocity", "PROPERTY_VECTOR3", "0 10 0"))));
  LoadEffects("Fx");
  effects_->InitEffects();
  KC::Body body;
  body.mass = 2.0f;
  const uint32_t push = effects_->FindEffect("Fx.Push");
  std::vector<uint32_t> slots(64, 0);
  // Refused starts do not keep their slot: after the next update the owner's variable is 0, which
  // the count below relies on.
  for (uint32_t& s : slots) effects_->StartEffectOnObject(push, TrigTick(16, 0), &body, nullptr, 0, &s);
  effects_->Update(TrigTick(16, 16));
  uint32_t live = 0;
  for (uint32_t s : slots) live += s != 0;
  EXPECT_EQ(live, 63u);
  // Each live effect adds 20, the body's mass 2 times the velocity 10. The refused one adds
  // nothing, hence 63 times and not 64.
  EXPECT_FLOAT_EQ(body.motion.force.y, 63 * 20.0f);
  // The running effects hold the addresses of the body and of these variables. They are stopped
  // before both go out of scope.
  for (uint32_t& s : slots) {
    if (s) effects_->StopEffect(&s);
  }
}

}  // namespace

#include "kvisual/effect/RecordingEffects.h"

namespace {

// Handles of the pools: the layout, shared runs, the order of reuse and the
// pool table's indices.
TEST(EffectHandleTableTest, HandlesNameTheirPoolAndSlot) {
  EXPECT_EQ(KVISUAL::EffectDataHandle::Make(3, 5).value, 0x80003005u);
  KVISUAL::EffectDataPool<int> pool;
  pool.Init(64, 2);
  KVISUAL::EffectDataHandle shared;
  pool.Allocate(shared, 1);
  // The handle is valid by now, so this adds a second reference to the same run.
  pool.Allocate(shared, 1);
  KVISUAL::EffectDataHandle copy = shared;
  pool.Release(copy);
  EXPECT_TRUE(copy.IsValid());  // one of two references
  pool.Release(shared);
  EXPECT_FALSE(shared.IsValid());
  KVISUAL::EffectDataHandle a, b;
  // Runs are reused by length: the freed run of 1 cannot serve these requests for 2.
  pool.Allocate(a, 2);
  pool.Allocate(b, 2);
  const uint32_t aSlot = a.GetSlot(), bSlot = b.GetSlot();
  pool.Release(a);
  pool.Release(b);
  KVISUAL::EffectDataHandle c, d;
  pool.Allocate(c, 2);
  pool.Allocate(d, 2);
  EXPECT_EQ(c.GetSlot(), bSlot);  // last released, first given
  EXPECT_EQ(d.GetSlot(), aSlot);
  uint32_t index = 0;
  {
    // A pool takes its index when it is constructed, before any Init, and gives it back in its
    // destructor.
    KVISUAL::EffectDataPoolBase gone;
    index = gone.GetIndex();
  }
  KVISUAL::EffectDataPoolBase next;
  EXPECT_EQ(next.GetIndex(), index);  // a destroyed pool's index is the next one given
}

TEST(RecordingEffectManagerTest, AnswersTheSceneInPlaceOfTheManager) {
  // Constructing the recorder is enough to make the scene's free functions use it; no scoped
  // binding is needed.
  KVISUAL::RecordingEffectManager effects;
  const uint32_t dust = effects.Define("Data.Effect.Event.Dust");
  EXPECT_EQ(KVISUAL::FindEffectId("Data.Effect.Event.Dust"), dust);
  EXPECT_EQ(KVISUAL::FindEffectId("Unknown"), 0u);
  KC::Body body;
  const uint32_t h = KVISUAL::StartEffectOnBody(dust, nullptr, &body, nullptr);
  EXPECT_TRUE(KVISUAL::UpdateEffectOnBody(h, &body, nullptr));
  KVISUAL::StopEffectOnBody(h);
  EXPECT_FALSE(KVISUAL::UpdateEffectOnBody(h, &body, nullptr));
  // Only the start and the stop leave lines. Neither the accepted update nor the refused one after
  // the stop is recorded.
  EXPECT_EQ(effects.GetLines(), (std::vector<std::string>{"start-on-body Data.Effect.Event.Dust 1", "stop 1"}));
}

}  // namespace
