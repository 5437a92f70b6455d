/*
 * Builds car setups from a text listing turned into a database image, applies them, and checks
 * what reaches the car. The fixture holds the shared state: the image, the CarSetups under test,
 * and the drivetrain, tire tables and host that Apply writes to. A test builds first and then
 * applies by index, often several times, so each Apply starts from what the one before left
 * behind. The host only records calls, which lets a test tell a repeated notification from none.
 * Refused setups and failed builds are checked for leaving nothing half done.
 */
#include "kgame/car/setup/CarSetups.h"

#include <gtest/gtest.h>

#include <cstring>

#include "../CarTestData.h"
#include "kgame/car/drivetrain/Drivetrain.h"

namespace {

using cartest::BuildDb;
using cartest::SampleListing;
using cartest::WithLine;
using KGAME::CarSetups;

// Keeps the last body mass and counts each notification, so a test can check that a call was not
// made as well as that it was.
struct Host final : KGAME::CarSetupHost {
  KCORE::Vector3 GetModelOriginOffset() const override { return origin; }
  void SetBodyMass(float mass, float inverse) override {
    bodyMass = mass;
    bodyInverse = inverse;
    ++bodyMassCalls;
  }
  void BuildWheelSuspension() override { ++wheelBuilds; }
  void OnTireSkinChanged() override { ++skinChanges; }
  // The height is not zero, so an offset that left out the model's origin would differ from the
  // expected sum.
  KCORE::Vector3 origin{0.0f, 0.1f, 0.0f};
  float bodyMass = 0.0f, bodyInverse = 0.0f;
  int bodyMassCalls = 0, wheelBuilds = 0, skinChanges = 0;
};

class CarSetupsTest : public cartest::PoolFixture {
 protected:
  // Sets defaultSetting before building, because the folder and display name that Build leaves
  // behind follow it. The image stays in the fixture after the call; a second Build in the same
  // test replaces it.
  bool Build(const std::string& listing, int defaultSetting = 0) {
    image_ = BuildDb(listing);
    if (!image_) return false;
    setups_.defaultSetting = defaultSetting;
    return setups_.Build("Data.Cars.Coupe", "", KGAME::CarPartList(), drivetrain_, host_, image_->GetRoot());
  }
  bool Apply(int index, bool resetMass) { return setups_.Apply(index, resetMass, drivetrain_, tables_, host_); }

  std::unique_ptr<KCORE::LiteDbImage> image_;
  CarSetups setups_;
  KGAME::Drivetrain drivetrain_;
  KGAME::CarTireTables tables_;
  Host host_;
};

// Gives the AI entry its own folder, name and mass, so setup 1 (1500) can be told from setup 0
// (1300) in each of the three.
std::string WithAiVariant(std::string listing) {
  listing = WithLine(listing, "Data.Cars.AI.Coupe.DataPath", "Data.Cars.AI.Coupe.DataPath string Data/Cars/CoupeAI/");
  listing = WithLine(listing, "Data.Cars.AI.Coupe.Name", "Data.Cars.AI.Coupe.Name string Coupe AI");
  return WithLine(listing, "Data.Cars.AI.Coupe.Mass", "Data.Cars.AI.Coupe.Mass float 1500");
}

// Index 2 is an alias for the default setting and not a third setup: with defaultSetting 1, Get(2)
// is the same pointer as Get(1) and has mass 1500. The next index, 3, gives null.
TEST_F(CarSetupsTest, DefaultSettingChoosesTheSetupIndexTwoReads) {
  struct Case {
    int defaultSetting;
    const char* folder;
    const char* name;
    float mass;
  };
  const Case cases[] = {{0, "Data/Cars/Coupe/", "Coupe", 1300.0f}, {1, "Data/Cars/CoupeAI/", "Coupe AI", 1500.0f}};
  for (const Case& c : cases) {
    ASSERT_TRUE(Build(WithAiVariant(SampleListing()), c.defaultSetting));
    EXPECT_STREQ(setups_.modelFolder.c_str(), c.folder);
    EXPECT_STREQ(setups_.displayName.c_str(), c.name);
    // Asserted, because the next line indexes the wide name and must not read past its end.
    ASSERT_EQ(setups_.displayNameWide.Size(), setups_.displayName.Size());
    EXPECT_EQ(setups_.displayNameWide[1], static_cast<KCORE::wchar16>(c.name[1]));
    EXPECT_EQ(setups_.Get(2), setups_.Get(c.defaultSetting));
    EXPECT_EQ(setups_.GetMass(2), c.mass);
    EXPECT_EQ(setups_.Get(3), nullptr);
    ASSERT_TRUE(Apply(2, true));
    // The alias is resolved before it is stored: after Apply(2) current holds 0 or 1, never 2.
    EXPECT_EQ(setups_.current, c.defaultSetting);
    EXPECT_EQ(setups_.applied.mass, c.mass);
  }
}

TEST_F(CarSetupsTest, ApplyCopiesTheSetupAndConfiguresTheDriveLine) {
  ASSERT_TRUE(Build(SampleListing()));
  ASSERT_TRUE(Apply(0, true));
  const KGAME::CarPhysicsSetup& s = *setups_.Get(0);
  const KGAME::AppliedSetup& a = setups_.applied;
  // The steering angles are degrees in the setup and radians once applied: 28.9 becomes about
  // 0.5044.
  EXPECT_NEAR(a.tireTurnAngleOut, 28.9f * 0.017453292f, 1e-7f);
  EXPECT_NEAR(a.tireTurnAngleIn, 34.0f * 0.017453292f, 1e-7f);
  // These blocks have to arrive byte for byte, so no value in them may be converted on the way.
  EXPECT_EQ(std::memcmp(&a.controller, &s.Controller, sizeof(a.controller)), 0);
  EXPECT_EQ(std::memcmp(&a.aeroHelper, &s.AeroHelper, sizeof(a.aeroHelper)), 0);
  EXPECT_EQ(a.centerOfMass, s.CenterOfMass);
  // Mass reset: the offset is the model's origin plus the centre of mass.
  EXPECT_EQ(a.centerOfMassOffset, host_.origin + s.CenterOfMass);
  EXPECT_EQ(host_.bodyMass, 1300.0f);
  EXPECT_EQ(host_.bodyInverse, 1.0f / 1300.0f);
  EXPECT_EQ(host_.wheelBuilds, 1);
  EXPECT_EQ(drivetrain_.gearbox.NumGears, s.Gearbox.NumGears);
  EXPECT_EQ(drivetrain_.engine.topSpeedLimit, 1024.0f);
  EXPECT_GT(drivetrain_.gearbox.upshiftSpeed[1], 0.0f);
  EXPECT_GT(tables_.suspension[0].Stiffness, 0.0f);
}

// Setup 1 applied without a reset reports its own 1500 in setupMass, while the car's mass stays
// 1300, the offset stays put and the host gets no second mass call. Applying the same index again
// with a reset does take the 1500, so an unchanged index must not cut Apply short.
TEST_F(CarSetupsTest, WithoutAMassResetTheCarKeepsItsMass) {
  ASSERT_TRUE(Build(WithAiVariant(SampleListing())));
  ASSERT_TRUE(Apply(0, true));
  const KCORE::Vector3 offset = setups_.applied.centerOfMassOffset;
  ASSERT_TRUE(Apply(1, false));
  EXPECT_EQ(setups_.applied.setupMass, 1500.0f);
  EXPECT_EQ(setups_.applied.mass, 1300.0f);
  EXPECT_EQ(setups_.applied.centerOfMassOffset, offset);
  EXPECT_EQ(host_.bodyMassCalls, 1);
  EXPECT_EQ(host_.bodyMass, 1300.0f);
  ASSERT_TRUE(Apply(1, true));
  EXPECT_EQ(setups_.applied.mass, 1500.0f);
  EXPECT_EQ(host_.bodyMass, 1500.0f);
}

// A front compression of 0.04 has to give front springs twice as stiff as the rear ones. The table
// alternates front and rear, so the loop compares the pairs 0/1, 2/3 and 4/5.
TEST_F(CarSetupsTest, SofterFrontCompressionStiffensTheFrontSprings) {
  std::string listing = SampleListing();
  listing = WithLine(listing, "Data.Cars.Coupe.Suspension.FrontDefaultCompression",
                     "Data.Cars.Coupe.Suspension.FrontDefaultCompression float 0.04");
  ASSERT_TRUE(Build(listing));
  ASSERT_TRUE(Apply(0, true));
  for (int axle = 0; axle < 6; axle += 2)
    EXPECT_FLOAT_EQ(tables_.suspension[axle].Stiffness, 2.0f * tables_.suspension[axle + 1].Stiffness) << axle;
}

TEST_F(CarSetupsTest, ANewTireSkinAsksForOneReload) {
  ASSERT_TRUE(Build(SampleListing()));
  ASSERT_TRUE(Apply(0, true));
  // Counted from here, so a notification made by the first Apply does not enter the steps below.
  const int before = host_.skinChanges;
  setups_.Get(1)->TireSkin = "Slick";
  struct Step {
    int index;
    int changes;  // after the step, counted from before
  };
  // Only a change of skin notifies: going to setup 1 counts once, repeating it adds nothing, and
  // going back to 0 counts again.
  const Step steps[] = {{1, 1}, {1, 1}, {0, 2}, {0, 2}};
  for (const Step& s : steps) {
    ASSERT_TRUE(Apply(s.index, false));
    EXPECT_EQ(host_.skinChanges - before, s.changes) << s.index;
  }
}

// A setup has to be checked before anything is written: after the refusal the index, the mass, the
// spring table and the number of wheel builds are still those of setup 0.
TEST_F(CarSetupsTest, ARefusedSetupLeavesTheCarAsItWas) {
  ASSERT_TRUE(Build(WithAiVariant(SampleListing())));
  ASSERT_TRUE(Apply(0, true));
  const float stiffness = tables_.suspension[0].Stiffness;
  setups_.Get(1)->Suspension.Front.DefaultCompression = 0.0f;
  cartest::FatalCapture fatal;
  EXPECT_FALSE(Apply(1, true));
  EXPECT_TRUE(fatal.Said("DefaultCompression")) << fatal.All();
  EXPECT_EQ(setups_.current, 0);
  EXPECT_EQ(setups_.applied.setupMass, 1300.0f);
  EXPECT_EQ(tables_.suspension[0].Stiffness, stiffness);
  EXPECT_EQ(host_.wheelBuilds, 1);
}

// The bad mass sits only in the AI entry, yet the whole build fails: setup 0 is not available
// either, and Apply on the unbuilt object returns false.
TEST_F(CarSetupsTest, AFailedBuildLeavesNoSetups) {
  std::string listing = WithLine(SampleListing(), "Data.Cars.AI.Coupe.Mass", "Data.Cars.AI.Coupe.Mass float -5");
  cartest::FatalCapture fatal;
  EXPECT_FALSE(Build(listing));
  EXPECT_FALSE(setups_.IsBuilt());
  EXPECT_EQ(setups_.Get(0), nullptr);
  EXPECT_FALSE(Apply(0, true));
}

}  // namespace
