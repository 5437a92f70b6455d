// Particle effect definitions loaded from XML databases through the effect
// manager: their settings, the emission of one Update by time, distance
// and burst, the level-of-detail chain, the billboard, mesh and screen
// particles they make, and the refusals of bad data.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kcore/time/FrameRecord.h"
#include "kvisual/effect/EffectManager.h"
#include "kvisual/particle/ParticleEffects.h"
#include "kvisual/particle/ParticleManager.h"
#include "kvisual/particle/ParticlesComponent.h"
#include "kvisual/trigger/TriggerFixture.h"

namespace {

using kvisual_trigger_test::TrigArray;
using kvisual_trigger_test::TrigProp;
using kvisual_trigger_test::TrigTable;

// A billboard definition whose every setting is given, overridden per test.
std::string EffectsBillboard(const std::string& path, const std::vector<std::pair<const char*, std::string>>& over,
                             const char* type = "BillboardParticleEffect") {
  // One setting of the definition. The value is a string even for numbers, because it goes into
  // the XML text as it stands and can be swapped without regard to its type.
  struct Key {
    const char* name;
    const char* type;
    std::string value;
  };
  // Each test starts from this full set, so an effect with no overrides loads with no missing
  // settings. Both emission rates and the burst are 0 here: a test must name the kind of emission
  // it wants to see.
  std::vector<Key> keys = {
      {"EmitsPerSecond", "PROPERTY_INT", "0"},
      {"EmitsPerMeter", "PROPERTY_FLOAT", "0"},
      {"LodDistance", "PROPERTY_FLOAT", "0"},
      {"EmitArea", "PROPERTY_VECTOR3", "0 0 0"},
      {"EmitSpread", "PROPERTY_VECTOR2", "1 1"},
      {"EmitsAtStart", "PROPERTY_INT", "0"},
      {"EmitAreaFromVolume", "PROPERTY_BOOL", "0"},
      {"LifetimeMinMax", "PROPERTY_VECTOR2", "1 1"},
      {"LocalPosition", "PROPERTY_VECTOR3", "0 0 0"},
      {"Color", "PROPERTY_COLOR", "255 200 100 50"},
      {"InheritVelMinMax", "PROPERTY_VECTOR2", "0 0"},
      {"InitialVelocityMinMax", "PROPERTY_VECTOR2", "0 0"},
      {"LodName", "PROPERTY_POOLSTRING", ""},
      {"Size", "PROPERTY_CUBIC_CURVE", "0 0 0 1 1 DEFAULT 10"},
      {"AngleAnimation", "PROPERTY_CUBIC_CURVE", "0 0 0 0 1 DEFAULT 10"},
      {"ImageAnimation", "PROPERTY_CUBIC_CURVE", "0 0 0 0 1 DEFAULT 10"},
      {"ImageXY", "PROPERTY_VECTOR2", "2.7 1.2"},
      {"ImageSize", "PROPERTY_VECTOR2", "2 2"},
      {"VelocityDamp", "PROPERTY_CUBIC_CURVE", "0 0 0 0 1 DEFAULT 10"},
      {"FadeInOut", "PROPERTY_VECTOR2", "0.1 0.8"},
      {"AngleMinMax", "PROPERTY_VECTOR2", "30 10"},
      {"AngleFromVelocity", "PROPERTY_BOOL", "0"},
      {"WorldGravity", "PROPERTY_VECTOR3", "0 -9.81 0"},
      {"Restitution", "PROPERTY_FLOAT", "0.5"},
  };
  std::string body = TrigProp("Type", "PROPERTY_POOLSTRING", type);
  // An override whose name is in the table replaces that value and keeps the declared type. One
  // with an unknown name is for optional settings, which the table leaves out so that their
  // absence stays the default case.
  for (const auto& [name, value] : over) {
    bool found = false;
    for (Key& k : keys)
      if (std::string(k.name) == name) {
        k.value = value;
        found = true;
      }
    // The name of such an override is only a label. Since the value is appended unread, it may
    // hold several elements one after another, as the mesh helper's does.
    if (!found) body += value;  // a whole property element of its own
  }
  // The value "-" drops the key from the table altogether, which is how a test makes a required
  // setting missing. An empty string is different: the element is still written, as for "LodName".
  for (const Key& k : keys)
    if (k.value != "-") body += TrigProp(k.name, k.type, k.value);
  return TrigTable(path, body);
}

// Joins the trigger fixture, which supplies the database and the effect manager, with a particle
// manager of its own. A test loads definitions with Load, drives them through an emitter or the
// effect manager, then reads the particles back from the pipes after an Update and a Sync.
class ParticleEffectsTest : public kvisual_trigger_test::TriggerFixture {
 protected:
  void SetUp() override {
    TriggerFixture::SetUp();
    manager_ = std::make_unique<KVISUAL::ParticleManager>();
    // Particle angles, lifetimes and the like are drawn at random, so a fixed state makes each
    // test's draws repeatable. The state is reached through a reference that outlives the fixture,
    // hence the same value is put back in TearDown.
    KVISUAL::EffectThreadRandomState() = 0x60B7A437u;
  }
  void TearDown() override {
    // The base goes first, while the particle manager still exists, so effects released there
    // never outlive the manager they were loaded with.
    TriggerFixture::TearDown();
    manager_.reset();
    KVISUAL::EffectThreadRandomState() = 0x60B7A437u;
  }
  // Loads the definitions below an "Fx" root table, which the paths such as "Fx.Smoke" need as
  // their parent. The order is fixed: database, effects, initialisation, then a Sync that
  // publishes the type records. The assertion inside returns from this helper only, so tests check
  // the effect pointers themselves.
  void Load(const std::string& tables) {
    ASSERT_TRUE(LoadDatabase("Fx", TrigTable("Fx", "") + tables));
    LoadEffects("Fx");
    effects_->InitEffects();
    manager_->Sync(0.0f);
  }
  // Gives null both for an unknown name and for a definition of another class, so one assertion on
  // the result checks that the effect loaded and that its "Type" made the expected class.
  template <class T>
  T* Effect(const char* name) {
    return dynamic_cast<T*>(effects_->GetEffect(name));
  }
  uint32_t Pending() const { return manager_->GetBillboardPipe().GetRing().GetPendingCount(0); }
  // The pending billboard particles of the current tick.
  std::vector<KVISUAL::Particle> TakeBillboards() {
    // Emitted particles are pending until the manager has run an Update and a Sync. The Sync gets
    // a time of 0, and the tests can compare ages with those given at emission: an expected age of
    // 0 still reads as 0 here.
    manager_->Update(16);
    manager_->Sync(0.0f);
    uint32_t count = 0;
    const KVISUAL::Particle* live = manager_->GetBillboardPipe().GetRing().Live(0, &count);
    // Copied before the pipes are cleared, because the pointer from Live refers to the ring's own
    // storage. Clearing lets a test call this once per row and count only that row's particles.
    std::vector<KVISUAL::Particle> out(live, live + count);
    manager_->ClearPipes();
    return out;
  }

  std::unique_ptr<KVISUAL::ParticleManager> manager_;
};

// Starts an instance of the definition at the transform and runs Updates.
struct EffectsEmitter {
  KVISUAL::EffectBase* effect;
  KVISUAL::EffectDataHandle handle;
  // The context points at this matrix, so MoveTo changes what the next Update sees without
  // touching the context.
  KCORE::Matrix4 transform;
  KVISUAL::EffectContext context;
  // Because the context keeps the address of a member, an emitter must stay where it was built: a
  // copied or moved one would still point into the old object. Tests that need many of them hold
  // them by unique_ptr.
  explicit EffectsEmitter(KVISUAL::EffectBase* e) : effect(e) {
    context.transform = &transform;
    KENGINE::FrameRecord frame;
    started = effect->Start(&handle, frame, &context);
  }
  ~EffectsEmitter() {
    // The handle can already be invalid, as when a burst-only emitter has ended by itself, and
    // then there is nothing to stop.
    if (handle.IsValid()) effect->Stop(&handle);
  }
  void Update(float dt) {
    // Emission is not part of the common effect interface, so each of the two particle classes is
    // tried by cast. An effect of neither class is left alone without an error.
    if (auto* p = dynamic_cast<KVISUAL::ParticleEffectBase*>(effect)) p->Emit(&handle, dt, &context);
    if (auto* s = dynamic_cast<KVISUAL::ScreenParticleEffect*>(effect)) s->Emit(&handle, dt, &context);
  }
  void MoveTo(float x) { transform.SetTranslation({x, 0.0f, 0.0f}); }
  // The initialiser runs before the constructor's body, even though the member is declared last,
  // so it does not overwrite the result of Start.
  bool started = false;
};

// Follows raw settings into the form emission uses: rates become intervals, distances become
// squares and boxes become half extents. The first definition holds the zero, negative and
// reversed values, the second plain ones.
TEST_F(ParticleEffectsTest, SettingsAreConvertedAndTheTypeRecordPacked) {
  Load(EffectsBillboard("Fx.Smoke", {{"EmitsPerSecond", "0"}, {"EmitsPerMeter", "-2"}, {"LodDistance", "0"},
                                     {"LifetimeMinMax", "2 1"}, {"EmitArea", "2 4 6"}}) +
       EffectsBillboard("Fx.Rate", {{"EmitsPerSecond", "4"}, {"EmitsPerMeter", "0.5"}, {"LodDistance", "10"}}));
  auto* smoke = Effect<KVISUAL::BillboardParticleEffect>("Fx.Smoke");
  auto* rate = Effect<KVISUAL::BillboardParticleEffect>("Fx.Rate");
  ASSERT_TRUE(smoke && rate);
  // A rate of 0 or below has no reciprocal that could serve as an interval, so the stored interval
  // is 1. It does not mean one particle a second; the raw rate still tells that there is no
  // emission.
  EXPECT_EQ(smoke->GetSettings().secondsPerEmit, 1.0f);
  EXPECT_EQ(smoke->GetSettings().metersPerEmit, 1.0f);
  // A "LodDistance" of 0 means no limit in practice: the stored square of 1e9 is a distance of
  // about 31,600 units.
  EXPECT_EQ(smoke->GetSettings().lodDistanceSq, 1.0e9f);
  EXPECT_EQ(smoke->GetSettings().lifetimeMin, 2.0f);
  // The pair "2 1" is not sorted. The range is 1 - 2 = -1, so a draw t between 0 and 1 gives 2 -
  // t, which still lies between the two values.
  EXPECT_EQ(smoke->GetSettings().lifetimeRange, -1.0f);
  EXPECT_EQ(smoke->GetSettings().emitHalfExtents.z, 3.0f);
  // The plain cases: 1 / 4 = 0.25 seconds, 1 / 0.5 = 2 metres and 10 * 10 = 100 for the squared
  // distance.
  EXPECT_FLOAT_EQ(rate->GetSettings().secondsPerEmit, 0.25f);
  EXPECT_FLOAT_EQ(rate->GetSettings().metersPerEmit, 2.0f);
  EXPECT_EQ(rate->GetSettings().lodDistanceSq, 100.0f);
  // From the low byte up the record holds first column, first row, end column and end row.
  // "ImageXY" 2.7 1.2 is cut to 2 and 1, and adding the size 2 2 gives 4 and 3, hence 03 04 01 02
  // read from the top.
  EXPECT_EQ(smoke->GetType().imageRange, 0x03040102u);
  EXPECT_EQ(smoke->GetType().imageSize, 0x0202u);
  // The index picks the definition's record in the shared type table, so two definitions with one
  // index would take on each other's look.
  EXPECT_NE(smoke->GetTypeIndex(), rate->GetTypeIndex());
  EXPECT_TRUE(smoke->GetMissingSettings().empty());
  // Published for the jobs at the next Sync.
  EXPECT_EQ(manager_->GetBillboardTypes().RecordView().records[smoke->GetTypeIndex()].imageRange, 0x03040102u);
}

TEST_F(ParticleEffectsTest, ColorAlphaReplacesTheAlphaByteClamped) {
  struct Row {
    const char* name;
    const char* alpha;
    uint32_t byte;
  };
  // The alpha is scaled by 255 and cut, not rounded: 0.5 gives 127.5 and so 127. 1.2 and -0.1 are
  // clamped to 255 and 0, where a bare conversion would spill out of the byte.
  const Row rows[] = {{"Fx.A", "0.5", 127}, {"Fx.B", "1.2", 255}, {"Fx.C", "-0.1", 0}};
  std::string tables;
  for (const Row& row : rows)
    tables += EffectsBillboard(row.name, {{"ColorAlpha", TrigProp("ColorAlpha", "PROPERTY_FLOAT", row.alpha)}});
  Load(tables);
  for (const Row& row : rows) {
    auto* e = Effect<KVISUAL::BillboardParticleEffect>(row.name);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->GetSettings().color >> 24, row.byte) << row.name;
    // The colour text is in the order alpha, red, green, blue, so 200 100 50 is C8 64 32 in the
    // lower three bytes, and these must survive the new alpha.
    EXPECT_EQ(e->GetSettings().color & 0xFFFFFFu, 0xC86432u) << row.name;
  }
}

TEST_F(ParticleEffectsTest, AMissingRequiredSettingIsReportedAndItsDefaultUsed) {
  Load(EffectsBillboard("Fx.Gaps", {{"Size", "-"}, {"LifetimeMinMax", "-"}, {"EmitsPerSecond", "-"}}));
  auto* e = Effect<KVISUAL::BillboardParticleEffect>("Fx.Gaps");
  ASSERT_TRUE(e);
  // The comparison also fixes the order of the names, not just which ones are reported.
  EXPECT_EQ(e->GetMissingSettings(), (std::vector<std::string>{"EmitsPerSecond", "LifetimeMinMax", "Size"}));
  EXPECT_EQ(e->GetSettings().emitsPerSecond, 0.0f);
  EXPECT_EQ(e->GetSettings().lifetimeMin, 1.0f);
  // The one-byte getter gives null for a key that is not there.
  EXPECT_EQ(KVISUAL::GetParticleSetting(e->GetProperties(), "IsEmitsByCurveLooping"), nullptr);
  // The getter returns a pointer so that a setting that is false can be told from one that is
  // absent. Here the key exists with the value 0, so the pointer must be checked before it is
  // read.
  ASSERT_NE(KVISUAL::GetParticleSetting(e->GetProperties(), "AngleFromVelocity"), nullptr);
  EXPECT_EQ(*KVISUAL::GetParticleSetting(e->GetProperties(), "AngleFromVelocity"), 0);
}

TEST_F(ParticleEffectsTest, EmissionByTimeByDistanceAndAtStart) {
  struct Row {
    const char* name;
    std::vector<std::pair<const char*, std::string>> settings;
    float step;    // the emitter's move per Update
    std::vector<float> ages;  // of the first Update's particles, in emission order
    float timeSinceEmit, distanceSinceEmit;
  };
  // At 10 a second the step of 0.1 s gives two particles, aged 0.1 and 0. With a burst of 3 the
  // rate adds only one, so four are new. At 2 a metre, a move of 1.5 gives particles at 0.5, 1.0
  // and 1.5; the first is placed a third of the way through the step and so is already two thirds
  // of 0.1 s old.
  const std::vector<Row> rows = {
      {"Fx.Time", {{"EmitsPerSecond", "10"}}, 0.0f, {0.1f, 0.0f}, 0.1f, 0.0f},
      {"Fx.Burst", {{"EmitsPerSecond", "10"}, {"EmitsAtStart", "3"}}, 0.0f, {0.0f, 0.0f, 0.0f, 0.0f}, 0.1f, 0.0f},
      {"Fx.Distance", {{"EmitsPerMeter", "2"}}, 1.5f, {0.1f * 2.0f / 3.0f, 0.1f / 3.0f, 0.0f}, 0.1f, 0.0f},
  };
  std::string tables;
  for (const Row& row : rows) tables += EffectsBillboard(row.name, row.settings);
  Load(tables);
  for (const Row& row : rows) {
    EffectsEmitter emitter(effects_->GetEffect(row.name));
    ASSERT_TRUE(emitter.started) << row.name;
    // The emitter was started at the origin, so moving it only now makes the whole step count as
    // distance travelled within this one Update.
    emitter.MoveTo(row.step);
    emitter.Update(0.1f);
    const std::vector<KVISUAL::Particle> particles = TakeBillboards();
    ASSERT_EQ(particles.size(), row.ages.size()) << row.name;
    for (size_t k = 0; k < particles.size(); ++k) EXPECT_NEAR(particles[k].age, row.ages[k], 1e-5f) << row.name;
    // The handle names a slot in this effect's own pool, so the instance must be looked up through
    // the effect that started it.
    const auto* instance = static_cast<KVISUAL::ParticleEffectBase*>(emitter.effect)->GetInstance(emitter.handle);
    ASSERT_TRUE(instance);
    EXPECT_NEAR(instance->timeSinceEmit, row.timeSinceEmit, 1e-6f) << row.name;
    EXPECT_NEAR(instance->distanceSinceEmit, row.distanceSinceEmit, 1e-5f) << row.name;
  }
}

TEST_F(ParticleEffectsTest, AJumpOfMoreThanFiveEmitsNothingAndKeepsTheInstance) {
  Load(EffectsBillboard("Fx.Jump", {{"EmitsPerMeter", "2"}}));
  struct Row {
    float x;
    size_t particles;
  };
  // The limit itself is still allowed: 5.0 at 2 a metre gives 10 particles, while 5.01 gives none.
  // Each row needs a new emitter so that the jump is measured from the origin.
  for (const Row row : {Row{5.01f, 0}, Row{5.0f, 10}}) {
    EffectsEmitter emitter(effects_->GetEffect("Fx.Jump"));
    emitter.MoveTo(row.x);
    emitter.Update(0.1f);
    EXPECT_EQ(TakeBillboards().size(), row.particles) << row.x;
    const auto* instance = static_cast<KVISUAL::ParticleEffectBase*>(emitter.effect)->GetInstance(emitter.handle);
    // A refused jump changes nothing in the instance: neither the last position nor the age moves
    // on, although the Update was given 0.1 s.
    EXPECT_EQ(instance->lastPosition.x, row.particles ? row.x : 0.0f);
    EXPECT_EQ(instance->age, row.particles ? 0.1f : 0.0f);
  }
}

TEST_F(ParticleEffectsTest, ABurstOnlyEmitterEndsAfterItsBurst) {
  // Neither rate is above 0, so after the 20 particles of the burst the emitter has no more to
  // give.
  Load(EffectsBillboard("Fx.Debris", {{"EmitsPerMeter", "-1"}, {"EmitsAtStart", "20"}}));
  EffectsEmitter emitter(effects_->GetEffect("Fx.Debris"));
  emitter.Update(0.1f);
  EXPECT_EQ(TakeBillboards().size(), 20u);
  // The emitter frees its instance and clears the caller's handle within the Update, so an owner
  // must test the handle before using it again.
  EXPECT_FALSE(emitter.handle.IsValid());
  EXPECT_EQ(emitter.effect->GetInstanceCount(), 0u);
}

TEST_F(ParticleEffectsTest, ThePoolRefusesItsSixtyFourthStart) {
  Load(EffectsBillboard("Fx.Pool", {}));
  // Held by pointer because each emitter's context points into the emitter itself: growing the
  // vector or erasing from it then moves only the pointers.
  std::vector<std::unique_ptr<EffectsEmitter>> emitters;
  for (int k = 0; k < 63; ++k) {
    emitters.push_back(std::make_unique<EffectsEmitter>(effects_->GetEffect("Fx.Pool")));
    ASSERT_TRUE(emitters.back()->started) << k;
  }
  EffectsEmitter refused(effects_->GetEffect("Fx.Pool"));
  EXPECT_FALSE(refused.started);
  // Read before the erase, which destroys the emitter and its handle. The destructor stops the
  // instance, and that is what returns the slot to the pool.
  const uint32_t freed = emitters[10]->handle.GetSlot();
  emitters.erase(emitters.begin() + 10);
  EffectsEmitter again(effects_->GetEffect("Fx.Pool"));
  EXPECT_TRUE(again.started);
  // With the other 62 instances still running, the freed slot is the only one a new start can get.
  EXPECT_EQ(again.handle.GetSlot(), freed);
}

TEST_F(ParticleEffectsTest, BillboardParticlesCarryTheDefinitionsAppearance) {
  Load(EffectsBillboard("Fx.Look", {{"EmitsAtStart", "50"}, {"EmitsPerMeter", "-1"}, {"LifetimeMinMax", "0 200"},
                                    {"RandomAnimationOffsetRange",
                                     TrigProp("RandomAnimationOffsetRange", "PROPERTY_VECTOR2", "0 4")}}));
  EffectsEmitter emitter(effects_->GetEffect("Fx.Look"));
  emitter.Update(0.1f);
  const std::vector<KVISUAL::Particle> particles = TakeBillboards();
  ASSERT_EQ(particles.size(), 50u);
  for (const KVISUAL::Particle& p : particles) {
    // "AngleMinMax" is 30 10, so the angle is 30 - 20t. As t stays below 1, 30 can occur and 10
    // cannot, which is why the two comparisons differ.
    EXPECT_GT(p.angle, 10.0f);
    EXPECT_LE(p.angle, 30.0f);
    // The fades are fractions stored in a byte and cut: 0.1 * 255 = 25.5 gives 25, and 0.8 * 255
    // gives 204.
    EXPECT_EQ(p.fadeIn, 25);
    EXPECT_EQ(p.fadeOut, 204);
    EXPECT_EQ(p.sizeScale, 512);
    EXPECT_EQ(p.spinScale, 255) << "without a multiplier range every spin is 1";
    // Gravity is stored for a tick of 0.016 s and not for a second: -9.81 * 0.016 = -0.15696.
    EXPECT_NEAR(p.acceleration.y, -0.15696f, 1e-6f);
    // The pair 0 200 reaches past both limits. The stored value is the inverse, so the longest
    // lifetime gives the lower bound, 1 / 100 = 0.01, and the shortest the upper, 1 / 0.01 = 100.
    // The lower limit also keeps a lifetime of 0 from being divided by.
    EXPECT_GE(p.inverseLifetime, 0.01f - 1e-6f) << "lifetimes stop at 100 s";
    EXPECT_LE(p.inverseLifetime, 100.0f + 1e-3f) << "and start at 0.01 s";
    EXPECT_EQ(p.transformSlot, KVISUAL::kNoTransformSlot);
    // Offsets 0 to 3 keep their low two bits.
    EXPECT_LE((p.flags >> KVISUAL::ParticleFlags::AnimationShift) & 3u, 3u);
    // "EmitSpread" (1, 1) sends every particle along the emitter's third axis.
    EXPECT_EQ(p.velocity.x, 0.0f);
  }
}

TEST_F(ParticleEffectsTest, LevelOfDetailChainsChooseByDistanceAndCutACycle) {
  Load(EffectsBillboard("Fx.Near", {{"LodDistance", "10"}, {"LodName", "Fx.Middle"}}) +
       EffectsBillboard("Fx.Middle", {{"LodDistance", "20"}, {"LodName", "Fx.Far"}}) +
       EffectsBillboard("Fx.Far", {{"LodDistance", "30"}}) +
       EffectsBillboard("Fx.LoopA", {{"LodDistance", "10"}, {"LodName", "Fx.LoopB"}}) +
       EffectsBillboard("Fx.LoopB", {{"LodDistance", "20"}, {"LodName", "Fx.LoopA"}}) +
       EffectsBillboard("Fx.Other", {{"LodName", "Fx.NotThere"}}));
  auto* nearest = Effect<KVISUAL::ParticleEffectBase>("Fx.Near");
  struct Row {
    float distance;
    const char* chosen;
  };
  // The search goes down the chain until a definition's own distance reaches far enough: 15 is
  // beyond 10 but within 20, so the second is taken. 35 is beyond all three and gives null.
  const Row rows[] = {{5, "Fx.Near"}, {15, "Fx.Middle"}, {25, "Fx.Far"}, {35, nullptr}};
  for (const Row& row : rows) {
    // SelectLod takes the squared distance, to match the squared limit in the settings.
    KVISUAL::ParticleEffectBase* e = nearest->SelectLod(row.distance * row.distance);
    EXPECT_EQ(e, row.chosen ? effects_->GetEffect(row.chosen) : nullptr) << row.distance;
  }
  // One link of the loop is cut, so every search ends.
  auto* a = Effect<KVISUAL::ParticleEffectBase>("Fx.LoopA");
  auto* b = Effect<KVISUAL::ParticleEffectBase>("Fx.LoopB");
  // Which of the two links is cut depends on the order in which the definitions were loaded, so
  // the test accepts either.
  EXPECT_TRUE(a->GetLodEffect() == nullptr || b->GetLodEffect() == nullptr);
  EXPECT_EQ(a->SelectLod(1.0e6f), nullptr);
  // Loading again, in a chosen order, must not close the loop once more. If it did, the search
  // below, for 1000 units and so beyond both limits, would go round without end.
  b->LoadProperties();
  a->LoadProperties();
  EXPECT_EQ(b->SelectLod(1.0e6f), nullptr);
  // A name that matches no effect leaves the link null, just as an empty name does.
  EXPECT_EQ(Effect<KVISUAL::ParticleEffectBase>("Fx.Other")->GetLodEffect(), nullptr);
}

TEST_F(ParticleEffectsTest, AnEmitterBeyondItsWholeChainEmitsNothingAndDoesNotAge) {
  Load(EffectsBillboard("Fx.Lod", {{"EmitsPerSecond", "10"}, {"LodDistance", "10"}}));
  KVISUAL::ParticleCameraBlock camera;
  // The emitter stands at the origin, 100 units away with a limit of 10 and no next definition, so
  // the search for a level of detail finds nothing.
  camera.position = {100.0f, 0.0f, 0.0f};
  manager_->SetEmitterCamera(0, camera);
  EffectsEmitter emitter(effects_->GetEffect("Fx.Lod"));
  emitter.Update(0.1f);
  EXPECT_TRUE(TakeBillboards().empty());
  EXPECT_EQ(static_cast<KVISUAL::ParticleEffectBase*>(emitter.effect)->GetInstance(emitter.handle)->age, 0.0f);
}

TEST_F(ParticleEffectsTest, LocalSpaceParticlesRideInTheirOwnersSlot) {
  Load(EffectsBillboard("Fx.Local", {{"EmitsPerSecond", "10"},
                                     {"IsLocalSpace", TrigProp("IsLocalSpace", "PROPERTY_BOOL", "1")}}));
  struct Owner final : KVISUAL::ParticleManager::InstanceTransformCallback {
    using InstanceTransformCallback::InstanceTransformCallback;
    const KCORE::Matrix4* GetTransform(KCORE::Matrix4* storage) override {
      *storage = KCORE::Matrix4::Translation({10.0f, 0.0f, 0.0f});
      // The matrix is written into the caller's storage, so the callback needs to keep none of its
      // own alive.
      return storage;
    }
  };
  // Serves only as a unique address, by which the emitter's context and the callback are matched.
  int body = 0;
  Owner owner(&body);
  ASSERT_EQ(manager_->AddInstanceTransformCallback(&owner), 0);
  // Must follow the registration and precede the emission, so that the slot holds the owner's
  // translation by the time a particle is converted into its frame.
  manager_->UpdateInstanceTransforms();
  EffectsEmitter emitter(effects_->GetEffect("Fx.Local"));
  // The owner is named by identity only: as the other object it is never read.
  emitter.context.otherObject = reinterpret_cast<KC::Body*>(&body);
  emitter.MoveTo(12.0f);
  emitter.Update(0.1f);
  const std::vector<KVISUAL::Particle> particles = TakeBillboards();
  ASSERT_FALSE(particles.empty());
  for (const KVISUAL::Particle& p : particles) {
    EXPECT_EQ(p.transformSlot, 0);
    // The emitter is at 12 and the owner at 10, so the stored position is 12 - 10 = 2.
    EXPECT_FLOAT_EQ(p.position.x, 2.0f) << "in the owner's frame";
  }
  // The owner is a local object while the manager lives until TearDown, so the manager must let go
  // of it before the test returns.
  manager_->RemoveInstanceTransformCallback(&owner);
}

std::string EffectsMesh(const std::string& path, const std::string& geometry, const std::string& extra = "") {
  // Builds on the billboard settings and makes a burst of 40 that then ends. The extra elements
  // ride on the last override: its name is not in the table, so its whole text is appended as it
  // is.
  return EffectsBillboard(path,
                          {{"Geometry", TrigProp("Geometry", "PROPERTY_POOLSTRING", geometry)},
                           {"EmitsAtStart", "40"},
                           {"EmitsPerMeter", "-1"},
                           {"InitialVelocityMinMax", "0 0"},
                           {"InitialAngularVelocity",
                            TrigProp("InitialAngularVelocity", "PROPERTY_VECTOR3", "1 1 1") + extra}},
                          "MeshParticleEffect");
}

TEST_F(ParticleEffectsTest, MeshParticlesTakeAVariantAndATintAndSurviveBadGroups) {
  ASSERT_TRUE(LoadDatabase("Geo", TrigTable("Geo", "") +
                                      TrigTable("Geo.Chunks", TrigArray("Object", "PROPERTY_POOLSTRING", {"a", "b"}) +
                                                                  TrigArray("ProbabilityMassRestitution",
                                                                            "PROPERTY_VECTOR3",
                                                                            {"1 2 0.5", "2 1 0.25", "9 9 9"})) +
                                      TrigTable("Geo.Weightless",
                                                TrigArray("Object", "PROPERTY_POOLSTRING", {"a"}) +
                                                    TrigArray("ProbabilityMassRestitution", "PROPERTY_VECTOR3",
                                                              {"0 1 1"}))));
  // The count includes the weightless group. It is loaded and can be found by name, and its lack
  // of weight matters only when a particle is to be emitted.
  EXPECT_EQ(KVISUAL::LoadParticleMeshGeometry(manager_->GetMeshPipe(), KCORE::PropertyPath("Geo")), 2u);
  const KVISUAL::ParticleMeshGroup* chunks = manager_->GetMeshPipe().FindGroup("Geo.Chunks");
  ASSERT_TRUE(chunks);
  // There are two objects but three weight rows, so the row of nines is dropped and must not reach
  // the total either.
  ASSERT_EQ(chunks->variants.size(), 2u) << "only as many weights as objects";
  // The first number of each row is the weight, stored as a running sum: 1, then 1 + 2 = 3. The
  // last sum equals the total.
  EXPECT_EQ(chunks->variants[0].cumulativeWeight, 1u);
  EXPECT_EQ(chunks->variants[1].cumulativeWeight, 3u);
  EXPECT_EQ(chunks->totalWeight, 3u);
  // The second number of the row scales gravity, here 2 for the first variant.
  EXPECT_FLOAT_EQ(chunks->variants[0].gravity, 2.0f * -9.81f);
  Load(EffectsMesh("Fx.Chunks", "Geo.Chunks") + EffectsMesh("Fx.Weightless", "Geo.Weightless") +
       EffectsMesh("Fx.Nowhere", "Geo.Missing"));
  for (const char* name : {"Fx.Chunks", "Fx.Weightless", "Fx.Nowhere"}) {
    EffectsEmitter emitter(effects_->GetEffect(name));
    // Starting succeeds for all three: a group that is missing or has no weight shows only in the
    // emission, which then makes nothing.
    ASSERT_TRUE(emitter.started) << name;
    emitter.context.userValue = std::string(name) == "Fx.Chunks" ? 0x007F7F7Fu : 0xFFFFFFFFu;
    emitter.Update(0.1f);
    manager_->Update(16);
    manager_->Sync(0.0f);
    uint32_t count = 0;
    const KVISUAL::Particle* live = manager_->GetMeshPipe().GetRing().Live(0, &count);
    if (std::string(name) != "Fx.Chunks") {
      EXPECT_EQ(count, 0u) << name << " emits nothing without a weighted group";
      // The pipes need no clearing on this path, since the count was just found to be 0.
      continue;
    }
    ASSERT_EQ(count, 40u);
    for (uint32_t k = 0; k < count; ++k) {
      // Colour 200 100 50 halved by the tint 127, alpha 255.
      EXPECT_EQ(live[k].color, 0xFF643219u);
      const KCORE::Quaternion q = KVISUAL::DecodeParticleOrientation(live[k].orientation);
      // The orientation is stored packed, so the length is compared with a tolerance that allows
      // for the lost precision.
      EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-3f);
      // At rest the spin turns about the vertical only.
      EXPECT_EQ(live[k].angularVelocity[0], 0);
      EXPECT_EQ(live[k].angularVelocity[2], 0);
    }
    manager_->ClearPipes();
  }
}

TEST_F(ParticleEffectsTest, AMeshParticlesStartOrientationTurnsAboutAUnitAxis) {
  ASSERT_TRUE(LoadDatabase("Geo", TrigTable("Geo", "") +
                                      TrigTable("Geo.One", TrigArray("Object", "PROPERTY_POOLSTRING", {"a"}) +
                                                               TrigArray("ProbabilityMassRestitution",
                                                                         "PROPERTY_VECTOR3", {"1 1 0.5"}))));
  KVISUAL::LoadParticleMeshGeometry(manager_->GetMeshPipe(), KCORE::PropertyPath("Geo"));
  Load(EffectsMesh("Fx.Turn", "Geo.One"));
  auto* effect = Effect<KVISUAL::MeshParticleEffect>("Fx.Turn");
  ASSERT_TRUE(effect);
  // Draws whose axis has g^2 + h^2 near 1: the third component is what is
  // left of a unit length, sqrt(1 - g^2 - h^2), never more.
  for (uint32_t seed : {0x60B7A437u, 0x12345u, 0xBEEF01u, 0x7777777u}) {
    effect->SetRandomState(seed);
    // The test repeats the effect's draws on its own copy of the state. This works only while the
    // order here is the same as in AddParticle: variant, two axis components, then the angle. A
    // draw added in between would shift all that follow.
    uint32_t state = seed;
    KVISUAL::EffectRandomNext(state);  // the variant
    const float g = KVISUAL::EffectRandomSigned(KVISUAL::EffectRandomNext(state));
    const float h = KVISUAL::EffectRandomSigned(KVISUAL::EffectRandomNext(state));
    const float c = KVISUAL::EffectRandomUnit(KVISUAL::EffectRandomNext(state));
    // The clamp is needed because g and h are drawn independently: with both at 0.9 the remainder
    // is 1 - 1.62 = -0.62, and the square root would not be a number.
    const KCORE::Vector3 axis(g, h, std::sqrt(std::max(0.0f, 1.0f - g * g - h * h)));
    // The draw c lies between 0 and 1, so this factor spreads the angle over one full turn.
    const KCORE::Quaternion expected = KCORE::Quaternion::FromAxisAngle(axis, c * 6.2831855f);
    KVISUAL::EffectContext context;
    // Called directly, without Start or Emit, so that no emission logic takes draws from the state
    // first and exactly one particle results.
    effect->AddParticle(1.0f, KCORE::Vector3(), KCORE::Vector3(0.0f, 1.0f, 0.0f), 0.0f, &context);
    manager_->Update(16);
    manager_->Sync(0.0f);
    uint32_t count = 0;
    const KVISUAL::Particle* live = manager_->GetMeshPipe().GetRing().Live(0, &count);
    ASSERT_EQ(count, 1u);
    const KCORE::Quaternion q = KVISUAL::DecodeParticleOrientation(live[0].orientation);
    // A quaternion and its negative are the same rotation, and the packed form may decode to
    // either. The sign brings both to the same side before the components are compared.
    const float sign = q.w * expected.w < 0.0f ? -1.0f : 1.0f;
    EXPECT_NEAR(q.x * sign, expected.x, 2e-3f) << seed;
    EXPECT_NEAR(q.y * sign, expected.y, 2e-3f) << seed;
    EXPECT_NEAR(q.z * sign, expected.z, 2e-3f) << seed;
    manager_->ClearPipes();
  }
}

TEST_F(ParticleEffectsTest, MeshBounceSettingsAreStoredInTheCommonRecord) {
  // The named group is never loaded: the settings are read whether or not the geometry exists.
  Load(EffectsMesh("Fx.Plain", "Geo.None") +
       EffectsMesh("Fx.Bouncy", "Geo.None",
                   TrigProp("MaxBounceCount", "PROPERTY_INT", "2") +
                       TrigProp("MaxBounceDeviationAngle", "PROPERTY_FLOAT", "90") +
                       TrigProp("DisableBouncesAfterMaxBounces", "PROPERTY_BOOL", "0")));
  const KVISUAL::ParticleTypeCommon& plain = Effect<KVISUAL::MeshParticleEffect>("Fx.Plain")->GetCommon();
  const KVISUAL::ParticleTypeCommon& bouncy = Effect<KVISUAL::MeshParticleEffect>("Fx.Bouncy")->GetCommon();
  // Without "MaxBounceCount" the byte holds FF and not 0, so an absent setting differs from an
  // explicit count of 0.
  EXPECT_EQ(plain.maxBounceCount, 0xFF);
  EXPECT_EQ(plain.maxBounceDeviation, 0.0f);
  EXPECT_EQ(bouncy.maxBounceCount, 2);
  // The angle is given in degrees and stored in radians: 90 becomes half of pi.
  EXPECT_FLOAT_EQ(bouncy.maxBounceDeviation, 1.5707964f);
  EXPECT_EQ(bouncy.disableBouncesAfterMaxBounces, 0);
}

std::string EffectsScreen(const std::string& path, const std::string& extra) {
  // Gives every setting a screen particle requires, since a test expects the list of missing ones
  // to be empty. A setting that becomes required has to be added here too.
  std::string body = TrigProp("Type", "PROPERTY_POOLSTRING", "ScreenParticleEffect") +
                     TrigProp("EmitsPerSecond", "PROPERTY_FLOAT", "2.5") +
                     TrigProp("EmitsPerMeter", "PROPERTY_FLOAT", "-1") +
                     TrigProp("LodDistance", "PROPERTY_FLOAT", "0") +
                     TrigProp("EmitSpread", "PROPERTY_VECTOR2", "0 0") +
                     TrigProp("EmitsAtStart", "PROPERTY_INT", "5") +
                     TrigProp("LifetimeMinMax", "PROPERTY_VECTOR2", "-1 -1") +
                     TrigProp("Color", "PROPERTY_COLOR", "255 255 255 255") +
                     TrigProp("InheritVelMinMax", "PROPERTY_VECTOR2", "0 0") +
                     TrigProp("InitialVelocityMinMax", "PROPERTY_VECTOR2", "0 0") +
                     TrigProp("Collide", "PROPERTY_BOOL", "0") + TrigProp("LodName", "PROPERTY_POOLSTRING", "") +
                     TrigProp("Size", "PROPERTY_CUBIC_CURVE", "0 0 0 0.1 1 DEFAULT 10") +
                     TrigProp("AngleAnimation", "PROPERTY_CUBIC_CURVE", "0 0 0 0 1 DEFAULT 10") +
                     TrigProp("ImageAnimation", "PROPERTY_CUBIC_CURVE", "0 0 0 0 1 DEFAULT 10") +
                     TrigProp("ImageXY", "PROPERTY_VECTOR2", "0 0") + TrigProp("ImageSize", "PROPERTY_VECTOR2", "1 1") +
                     TrigProp("VelocityDamp", "PROPERTY_CUBIC_CURVE", "0 0 0 0 1 DEFAULT 10") +
                     TrigProp("FadeInOut", "PROPERTY_VECTOR2", "0.1 0.8") +
                     TrigProp("AngleMinMax", "PROPERTY_VECTOR2", "0 0") +
                     TrigProp("AngleFromVelocity", "PROPERTY_BOOL", "0") +
                     TrigProp("WorldGravity", "PROPERTY_VECTOR3", "0 0 0") +
                     TrigProp("Restitution", "PROPERTY_FLOAT", "0");
  return TrigTable(path, body + extra);
}

TEST_F(ParticleEffectsTest, ScreenParticlesStartInTheirCellsAndLiveForEver) {
  Load(EffectsScreen("Fx.Drops", "") +
       EffectsScreen("Fx.Cells", TrigArray("EmitCells", "PROPERTY_VECTOR4", {"0.2 0.3 0.4 0.5"})) +
       EffectsScreen("Fx.Weighted", TrigProp("UseEmitterLocation", "PROPERTY_BOOL", "1") +
                                        TrigProp("DistanceWeightMinMax", "PROPERTY_VECTOR2", "10 20")) +
       EffectsScreen("Fx.Flat", TrigProp("UseEmitterLocation", "PROPERTY_BOOL", "1") +
                                    TrigProp("DistanceWeightMinMax", "PROPERTY_VECTOR2", "20 20")));
  auto* drops = Effect<KVISUAL::ScreenParticleEffect>("Fx.Drops");
  ASSERT_TRUE(drops);
  // 1 / 2.5 = 0.4 seconds. The step of 0.1 s used below is shorter, so the counts of five come
  // from the burst alone.
  EXPECT_FLOAT_EQ(drops->GetSecondsPerEmit(), 0.4f);
  EXPECT_TRUE(drops->GetMissingSettings().empty());
  for (const char* name : {"Fx.Drops", "Fx.Cells"}) {
    EffectsEmitter emitter(effects_->GetEffect(name));
    emitter.Update(0.1f);
    manager_->Update(16);
    manager_->Sync(0.0f);
    uint32_t count = 0;
    const KVISUAL::Particle* live = manager_->GetScreenPipe().GetRing().Live(0, &count);
    ASSERT_EQ(count, 5u) << name;
    for (uint32_t k = 0; k < count; ++k) {
      // A lifetime of -1 is kept as its inverse, -1, and is not raised to a shortest lifetime as a
      // billboard's 0 is. The negative sign marks a particle that does not expire.
      EXPECT_EQ(live[k].inverseLifetime, -1.0f);
      EXPECT_EQ(live[k].sizeScale, 512);
      EXPECT_EQ(live[k].fadeIn, 25);
      EXPECT_EQ(live[k].fadeOut, 204);
      EXPECT_EQ(live[k].spinScale, 255);
      if (std::string(name) == "Fx.Drops") {
        EXPECT_EQ(live[k].position.x, 0.0f);
        EXPECT_EQ(live[k].position.y, 0.0f);
      } else {
        // A cell is given as left, top, right and bottom in that order, so x lies between the
        // first and third numbers and y between the second and fourth.
        EXPECT_GE(live[k].position.x, 0.2f);
        EXPECT_LE(live[k].position.x, 0.4f);
        EXPECT_GE(live[k].position.y, 0.3f);
        EXPECT_LE(live[k].position.y, 0.5f);
      }
    }
    // Particles that never expire would still be there for the next definition and spoil its
    // count.
    manager_->Reset();
  }
  struct Row {
    const char* name;
    float distance, weight;
  };
  // The weight falls from 1 to 0 across the range: at 15 it is (20 - 15) / (20 - 10) = 0.5. A
  // range of no width is treated as 1 wide, which avoids a division by 0: at 20.5 the weight is 1
  // - 0.5 / 1 = 0.5. A definition without the range weighs 1 at any distance.
  const Row rows[] = {{"Fx.Weighted", 5, 1},   {"Fx.Weighted", 15, 0.5f}, {"Fx.Weighted", 25, 0},
                      {"Fx.Flat", 20.5f, 0.5f}, {"Fx.Drops", 1000, 1}};
  for (const Row& row : rows)
    EXPECT_FLOAT_EQ(Effect<KVISUAL::ScreenParticleEffect>(row.name)->DistanceWeight(row.distance), row.weight)
        << row.name << " " << row.distance;
}

TEST_F(ParticleEffectsTest, EffectsStartedByNameThroughTheManagerEmit) {
  Load(EffectsBillboard("Fx.Smoke", {{"EmitsPerSecond", "100"}}));
  const uint32_t id = effects_->FindEffect("Fx.Smoke");
  // An id of 0 means the name was not found, and a handle of 0 likewise means that nothing was
  // started.
  ASSERT_NE(id, 0u);
  uint32_t owner = 0;
  KENGINE::FrameRecord frame = kvisual_trigger_test::TrigTick(16, 16);
  KCORE::Matrix4 at = KCORE::Matrix4::Translation({1.0f, 2.0f, 3.0f});
  effects_->StartEffectAt(id, frame, at, 0xFFFFFFFFu, &owner);
  ASSERT_NE(owner, 0u);
  for (int k = 0; k < 5; ++k) effects_->Update(frame);
  const std::vector<KVISUAL::Particle> particles = TakeBillboards();
  EXPECT_FALSE(particles.empty());
  for (const KVISUAL::Particle& p : particles) EXPECT_FLOAT_EQ(p.position.y, 2.0f);
  effects_->StopEffect(&owner);
  // The instance count is read only after one more Update, so the test does not require the stop
  // to take effect at once.
  effects_->Update(frame);
  EXPECT_EQ(effects_->GetEffect("Fx.Smoke")->GetInstanceCount(), 0u);
}

}  // namespace
