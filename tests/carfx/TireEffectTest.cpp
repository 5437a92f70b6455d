/*
 * Drives TireEffect with surface tables written straight into the property pool and reads back the
 * effects it starts. A test writes its tables first, then calls Make, whose Init reads them, and
 * passes a car state to Emit; the starts end up in out_ as lines and placements. Emission draws
 * from a random state kept per thread, so the fixture seeds it for repeatable runs and puts the
 * old state back afterwards.
 */
#include "kgame/carfx/TireEffect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CarFxTestSupport.h"
#include "kvisual/effect/RecordingEffects.h"

namespace {

using carfxtest::ClientScope;
using carfxtest::PoolScope;

// Restores the calling thread's emission state.
class EmissionStateScope {
 public:
  EmissionStateScope() : saved_(KGAME::TireEmissionRandom::GetState()) {}
  ~EmissionStateScope() { KGAME::TireEmissionRandom::Seed(saved_); }

 private:
  uint32_t saved_;
};

TEST(TireEmissionRandomTest, TheFirstDrawsOfAThread) {
  // Has to stand before Seed, or the seeded state would be the one saved and restored.
  EmissionStateScope keep;
  KGAME::TireEmissionRandom::Seed(KGAME::TireEmissionRandom::kFirstState);
  const float expected[] = {0.98507f, 0.12542f, 0.94152f};
  // The expected draws are rounded to five decimals, so the tolerance is half a unit of the last
  // one.
  for (float e : expected) EXPECT_NEAR(KGAME::TireEmissionRandom::Draw(), e, 5e-6f);
}

const std::vector<std::string> kTireEffectNames = {"Fx.Dust", "Fx.Smoke", "Fx.Gravel", "Fx.AiDust", "Fx.Extra"};

class TireEffectFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The effects exist before any table is read, so the names in the tables resolve to ids.
    for (const std::string& name : kTireEffectNames) manager_.Define(name);
    out_.Name(kTireEffectNames);
    // keepState_ was constructed before SetUp ran and has already saved the state this overwrites.
    KGAME::TireEmissionRandom::Seed(KGAME::TireEmissionRandom::kFirstState);
  }

  // A surface table whose effects always fire (human: dust, others: their
  // own dust) inside 0 to 200 km/h.
  static void WriteSurface(const std::string& table, const KCORE::Vector2& slipRange) {
    const KCORE::CubicCurve always(0, 0, 0, 1.5f, 2.0f, 1.0f, 0);
    // One table holds both kinds of car: plain keys for human cars and the same keys with Ai in
    // front for the others, such as SlipRange and AiSlipRange.
    for (const char* prefix : {"", "Ai"}) {
      auto key = [&](const char* name) { return table + "." + prefix + name; };
      carfxtest::Write(key("SlipEmitPower"), always);
      carfxtest::Write(key("SlideEmitPower"), KCORE::CubicCurve());
      carfxtest::Write(key("FrictionEmitPower"), always);
      carfxtest::Write(key("SlipRange"), slipRange);
      carfxtest::Write(key("SlideRange"), KCORE::Vector2(0.0f, 10.0f));
      carfxtest::Write(key("FrictionRange"), KCORE::Vector2(0.0f, 1.0f));
      carfxtest::Write(key("InheritVelocity"), 0.5f);
      carfxtest::Write(key("InheritRotationVelocity"), 0.0f);
      carfxtest::Write(key("OutwardsVelocity"), 2.0f);
      carfxtest::Write(key("BackwardsVelocity"), 0.0f);
      // The friction effect differs between the two columns, so the name of a start tells which
      // column was read.
      carfxtest::WriteText(key("FrictionEffect"), std::string(prefix) == "Ai" ? "Fx.AiDust" : "Fx.Dust");
      carfxtest::WriteText(key("SlideEffect"), "");
      carfxtest::WriteText(key("SlipEffect"), std::string(prefix) == "Ai" ? "" : "Fx.Smoke");
      carfxtest::Write(key("FrictionVelocityMinMax"), KCORE::Vector2(0.0f, 200.0f));
      carfxtest::Write(key("SlideVelocityMinMax"), KCORE::Vector2(0.0f, 200.0f));
      carfxtest::Write(key("SlipVelocityMinMax"), KCORE::Vector2(0.0f, 200.0f));
    }
    // 3 and 7 differ from each other and from the surface index 2, so a mixed-up column or index
    // shows.
    carfxtest::Write(table + ".SoundSurfaceIndex", 3);
    carfxtest::Write(table + ".AiSoundSurfaceIndex", 7);
  }

  // Surface tables have to be written before this call, because Init reads them; a table written
  // later needs LoadSurface.
  KGAME::TireEffect* Make() {
    carfxtest::WriteText("Client.Cars.Car0.TireEffect.DatabasePath", "Data.Effect.Tire");
    KGAME::TireEffect* tires = client_.Make<KGAME::TireEffect>("TireEffect");
    tires->SetSurfaceResolver([](const std::string& name) { return name == "asphalt" ? 2 : name == "dirt" ? 5 : -1; });
    tires->Init();
    return tires;
  }

  // A car at 36 km/h with its two front tires on surface 2.
  static KGAME::TireEffectCarState Car(bool ai) {
    // Slots 2 and 3 keep their defaults and start nothing, so each Emit yields the starts of two
    // tires.
    KGAME::TireEffectCarState state;
    state.velocity = {0.0f, 0.0f, 10.0f};
    state.bodyZ = {0.0f, 0.0f, 1.0f};
    state.usesAiTable = ai;
    for (int slot = 0; slot < 2; ++slot) {
      KGAME::TireEffectWheel& w = state.wheels[slot];
      w.onGround = true;
      w.surface = 2;
      w.surfaceWord = 2;
      // Both slip speeds are 3, inside the slip range of 0.5 to 4 that the tests write. The slip
      // push checked later has this length.
      w.slipSpeedCopy = 3.0f;
      w.slipSpeed = 3.0f;
      w.combinedSlip = 0.5f;
      // The anchors mirror each other in x, which makes the outward pushes of the two tires
      // opposite.
      w.anchor = {slot == 0 ? -0.8f : 0.8f, 0.0f, 1.3f};
      w.visualZ = {0.0f, 0.0f, 1.0f};
    }
    return state;
  }

  // Declared first, so it saves the random state before the other members exist and restores it
  // after they are gone.
  EmissionStateScope keepState_;
  PoolScope pool_;
  ClientScope client_;
  KVISUAL::RecordingEffectManager manager_;
  KGAME::RecordingCarEffectOutput out_;
  KENGINE::FrameRecord frame_ = carfxtest::Frame();
};

TEST_F(TireEffectFixture, AStraightRangeOfNoWidthIsRefused) {
  WriteSurface("Data.Effect.Tire.Asphalt", {0.5f, 4.0f});
  WriteSurface("Data.Effect.Tire.Dirt", {2.0f, 2.0f});
  KGAME::TireEffect* tires = Make();
  // Counts the tables found, not those accepted: the refused dirt table is included.
  EXPECT_EQ(tires->GetSurfaceTableCount(), 2);
  EXPECT_TRUE(tires->GetHuman(2).HasEffects());
  EXPECT_EQ(tires->GetHuman(2).soundSurfaceIndex, 3);
  // The range 0.5 to 4 is 3.5 wide. The inverse is stored, which is why the dirt range of 2 to 2
  // cannot be accepted.
  EXPECT_FLOAT_EQ(tires->GetHuman(2).slipRange.inverseWidth, 1.0f / 3.5f);
  // The whole dirt table is refused: both entries stay as constructed.
  EXPECT_FALSE(tires->GetHuman(5).HasEffects());
  EXPECT_FALSE(tires->GetOther(5).HasEffects());
  EXPECT_FALSE(tires->LoadSurface(KCORE::PropertyPath("Data.Effect.Tire.Dirt")));
  // Read before the next load, which fails for another reason.
  EXPECT_NE(tires->GetLastError().find("no width"), std::string::npos);
  EXPECT_FALSE(tires->LoadSurface(KCORE::PropertyPath("Data.Effect.Tire.Moon"))) << "unknown surface";
}

TEST_F(TireEffectFixture, OtherCarsReadTheirOwnTableAndLeaveTheHumanOneAlone) {
  WriteSurface("Data.Effect.Tire.Asphalt", {0.5f, 4.0f});
  KGAME::TireEffect* tires = Make();
  tires->Emit(frame_, Car(true));
  EXPECT_EQ(out_.TakeLines(), (std::vector<std::string>{"start Fx.AiDust", "start Fx.AiDust"}));
  EXPECT_EQ(tires->GetHuman(2).frictionEffect, manager_.FindEffect("Fx.Dust"));
  EXPECT_EQ(tires->GetHuman(2).soundSurfaceIndex, 3) << "the surface sounds of human cars are untouched";
  EXPECT_EQ(tires->GetEntry(2, true).soundSurfaceIndex, 7);
  tires->Emit(frame_, Car(false));
  // Starts come tire by tire, friction before slip. TakeLines also empties the record, so the
  // lines of the first Emit do not appear here.
  EXPECT_EQ(out_.TakeLines(),
            (std::vector<std::string>{"start Fx.Dust", "start Fx.Smoke", "start Fx.Dust", "start Fx.Smoke"}));
}

TEST_F(TireEffectFixture, PlacementAndSpeedWindows) {
  WriteSurface("Data.Effect.Tire.Asphalt", {0.5f, 4.0f});
  KGAME::TireEffect* tires = Make();
  tires->SetExtraEffect(manager_.FindEffect("Fx.Extra"));
  tires->Emit(frame_, Car(false));
  const auto& starts = out_.GetStarts();
  // Each tire starts friction, slip and then the extra effect, so index 3 is the friction effect
  // of tire 1.
  ASSERT_EQ(starts.size(), 6u);
  // Tires 0 and 1 push to opposite sides; half the car's velocity; against
  // the body's z axis while the tire slips forwards.
  const KCORE::Vector3 v0 = starts[0].placement.GetVelocity();
  const KCORE::Vector3 v1 = starts[3].placement.GetVelocity();
  // The table's InheritVelocity of 0.5 times the car's 10 m/s.
  EXPECT_FLOAT_EQ(v0.z, 5.0f);
  EXPECT_LT(v0.x, 0.0f);
  EXPECT_FLOAT_EQ(v1.x, -v0.x);
  EXPECT_EQ(starts[0].placement.GetDirection(), (KCORE::Vector3{0.0f, 0.0f, -1.0f}));
  // The velocity of 5 along z measured on the direction (0, 0, -1) gives -5.
  EXPECT_FLOAT_EQ(starts[0].placement.record.approachSpeed, -5.0f);
  EXPECT_EQ(starts[0].placement.record.surfaceIds[1], 2u);
  EXPECT_EQ(starts[2].name, "Fx.Extra");
  // The slip effect and the extra effect after it carry the slip push.
  EXPECT_EQ(starts[1].placement.GetAddedVelocity(), (KCORE::Vector3{0.0f, 0.0f, -3.0f}));
  EXPECT_EQ(starts[2].placement.GetAddedVelocity(), (KCORE::Vector3{0.0f, 0.0f, -3.0f}));

  // A standing car is inside a window from 0; above the window's top
  // nothing starts but the extra effect.
  out_.Clear();
  KGAME::TireEffectCarState fast = Car(false);
  fast.velocity = {0.0f, 0.0f, 0.0f};
  tires->Emit(frame_, fast);
  EXPECT_EQ(out_.GetStarts().size(), 6u);
  out_.Clear();
  // One km/h above the window's top of 200, converted to m/s. The extra effect has no speed window
  // and still starts.
  fast.velocity = {0.0f, 0.0f, 201.0f / 3.6f};
  tires->Emit(frame_, fast);
  EXPECT_EQ(out_.TakeLines(), (std::vector<std::string>{"start Fx.Extra", "start Fx.Extra"}));
}

TEST_F(TireEffectFixture, NoSurfaceTablesNoFrames) {
  KGAME::TireEffect* tires = Make();
  EXPECT_EQ(tires->GetSurfaceTableCount(), 0);
  // An empty mask asks for no updates; the direct Emit below shows that a call would start nothing
  // either.
  EXPECT_EQ(tires->GetUpdateMask(), 0u);
  tires->Emit(frame_, Car(false));
  EXPECT_TRUE(out_.GetLines().empty());
}

TEST(TireEffectRangeTest, InputsAreKeptInsideTheUnitRange) {
  // The fields are the start and the inverse width, so this range runs from 1 to 3. An input of 2
  // gives (2 - 1) * 0.5 = 0.5; 0 would give -0.5 and is raised to 0, and 3 would give 1 and is
  // held just below it.
  const KGAME::TireEffectRange range{1.0f, 0.5f};
  const struct {
    float input;
    float x;
  } cases[] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {2.0f, 0.5f}, {3.0f, 0.99999f}, {50.0f, 0.99999f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(range.Normalise(c.input), c.x) << c.input;
}

}  // namespace
