/*
 * Checks how a car setup is loaded from a property database, and how loading fails. Each test
 * starts from one sample text listing, swaps or removes single lines or tables, builds a database
 * image from the result and loads a setup from its root. Exact float comparisons then cover the
 * values read, the unit conversions and the fallbacks. Refused input has to show twice: as a false
 * return and as a captured fatal report that names the key or table. The fixture holds the latest
 * image, so a second load in the same test replaces the first.
 */
#include "kgame/car/setup/CarPhysicsSetup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "../CarTestData.h"
#include "kcore/property/PropertyPool.h"

namespace {

using cartest::BuildDb;
using cartest::FatalCapture;
using cartest::SampleListing;
using cartest::WithLine;
using cartest::WithoutTable;
using KGAME::CarPhysicsSetup;

class CarPhysicsSetupTest : public cartest::PoolFixture {
 protected:
  // Returns false both when the listing cannot be built and when the setup refuses it, so tests
  // that expect a refusal also check the report text. Every call overwrites image_; a test that
  // still uses an earlier setup moves the old image out first.
  bool Load(const std::string& listing, CarPhysicsSetup& setup, const char* car = "Data.Cars.Coupe", int variant = 0,
            const char* aids = "") {
    image_ = BuildDb(listing);
    if (!image_) return false;
    return setup.LoadFrom(image_->GetRoot(), car, variant, "", aids);
  }
  // A member and not a local of Load, so the database outlives the call and lasts until the next
  // Load or the end of the test.
  std::unique_ptr<KCORE::LiteDbImage> image_;
};

TEST_F(CarPhysicsSetupTest, SampleCoupeIsReadWithItsConversions) {
  std::string listing = SampleListing();
  listing = WithLine(listing, "Data.Cars.Coupe.Controller.DriftLockAngle",
                     "Data.Cars.Coupe.Controller.DriftLockAngle float 90");
  listing = WithLine(listing, "Data.Cars.Coupe.Esp.AbsActivationSpeedKmh",
                     "Data.Cars.Coupe.Esp.AbsActivationSpeedKmh float 36");
  CarPhysicsSetup setup;
  ASSERT_TRUE(Load(listing, setup));
  // The listing holds degrees and the setup radians: 90 * pi / 180 = 1.5707964.
  EXPECT_EQ(setup.Controller.DriftLockAngle, 1.5707964f);
  // Listed in km/h and kept in m/s: 36 / 3.6 = 10.
  EXPECT_EQ(setup.Esp.Abs.ActivationSpeed, 10.0f);
  EXPECT_EQ(setup.Mass, 1300.0f);
  EXPECT_EQ(setup.BaseMass, 1300.0f);
  EXPECT_STREQ(setup.Name, "Coupe");
  EXPECT_STREQ(setup.CarKey.c_str(), "Coupe");
  EXPECT_EQ(setup.Gearbox.NumGears, 5);
  EXPECT_EQ(setup.Gearbox.ShiftSuccessChance, 1.0f);
  EXPECT_EQ(setup.Transmission.Rear.Speed[20], 0.0f);
  EXPECT_EQ(setup.Transmission.Front.Throttle[1], 0.15f);
  // Both axles carry the same tire-dynamics entries.
  EXPECT_EQ(setup.FrontTires.DynamicsCount, 2);
  EXPECT_EQ(setup.RearTires.DynamicsCount, 2);
  // Compares just the two entries in use, matching the count of 2 checked above; what lies behind
  // them in the arrays is left out.
  EXPECT_EQ(std::memcmp(setup.FrontTires.Dynamics, setup.RearTires.Dynamics, 2 * sizeof(KGAME::TireDynamicsEntry)), 0);
  // The steering helper is read in the record's order whatever the key order.
  EXPECT_EQ(setup.Steering.SpeedFactor.x, 1.0f);
  EXPECT_EQ(setup.Steering.TurnRate.x, 2.0f);
}

TEST_F(CarPhysicsSetupTest, InertiaScaleIsOptional) {
  CarPhysicsSetup plain;
  ASSERT_TRUE(Load(SampleListing(), plain));
  // Without the key each axis falls back to 1, which leaves the inertia unscaled.
  EXPECT_EQ(plain.InertiaScale.x, 1.0f);
  EXPECT_EQ(plain.InertiaScale.z, 1.0f);
  CarPhysicsSetup scaled;
  ASSERT_TRUE(Load(SampleListing() + "Data.Cars.Coupe.InertiaScale vector3 1.2 0.9 1.1\n", scaled));
  EXPECT_EQ(scaled.InertiaScale.x, 1.2f);
  EXPECT_EQ(scaled.InertiaScale.y, 0.9f);
}

TEST_F(CarPhysicsSetupTest, VariantOneReadsTheAiTableOnlyForCarTableGroups) {
  CarPhysicsSetup player, ai;
  ASSERT_TRUE(Load(SampleListing(), player, "Data.Cars.Coupe", 0));
  // The next Load overwrites image_, so the player's database is moved aside to stay alive while
  // both setups are compared.
  auto keep = std::move(image_);
  ASSERT_TRUE(Load(SampleListing(), ai, "Data.Cars.Coupe", 1));
  EXPECT_EQ(player.CenterOfMass.y, 0.45f);
  EXPECT_EQ(ai.CenterOfMass.y, 0.42f);
  EXPECT_EQ(ai.FrontTires.Tire.OptimalSlipRatio, 0.12f);
  EXPECT_NE(player.FrontTires.Tire.OptimalSlipRatio, ai.FrontTires.Tire.OptimalSlipRatio);
  // Groups named by the car path stay the car's own.
  EXPECT_EQ(std::memcmp(&player.Body, &ai.Body, sizeof(player.Body)), 0);
  EXPECT_EQ(std::memcmp(&player.EngineData, &ai.EngineData, sizeof(player.EngineData)), 0);
  EXPECT_EQ(std::memcmp(&player.Gearbox, &ai.Gearbox, sizeof(player.Gearbox)), 0);

  // Without an AI table for the car, variant 1 is the car itself.
  CarPhysicsSetup wagon0, wagon1;
  ASSERT_TRUE(Load(SampleListing(), wagon0, "Data.Cars.Wagon", 0));
  // This drops the first Coupe database, which is fine here because player and ai are not used
  // again. It also keeps the Wagon image alive through the next Load.
  keep = std::move(image_);
  ASSERT_TRUE(Load(SampleListing(), wagon1, "Data.Cars.Wagon", 1));
  EXPECT_EQ(std::memcmp(&wagon0.Controller, &wagon1.Controller, sizeof(wagon0.Controller)), 0);
  EXPECT_EQ(std::memcmp(&wagon0.FrontTires, &wagon1.FrontTires, sizeof(wagon0.FrontTires)), 0);
  EXPECT_EQ(wagon0.CenterOfMass.y, wagon1.CenterOfMass.y);
}

TEST_F(CarPhysicsSetupTest, DrivingAidChoicesFollowThePoolBooleans) {
  // With a driving-aids path the car's own Esp table is never read.
  const std::string listing = WithoutTable(SampleListing(), "Data.Cars.Coupe.Esp");
  struct Case {
    int abs, tcs;  // -1: the Boolean is missing
    float absStrength, tcsStrength;
  } cases[] = {{1, 1, 1.0f, 1.0f}, {1, 0, 1.0f, 0.0f}, {0, 1, 0.0f, 1.0f}, {0, 0, 0.0f, 0.0f}, {-1, 1, 0.0f, 1.0f},
               {-1, -1, 0.0f, 0.0f}};
  for (const Case& c : cases) {
    // A fresh pool for each case, so that a Boolean set by an earlier case cannot show up in one
    // that expects it missing.
    KCORE::PropertyPool pool;
    KCORE::PropertyPool::MakeCurrent(&pool);
    // For -1 nothing is set at all. The case {-1, 1} then expects an ABS strength of 0 and a TCS
    // strength of 1: a missing Boolean counts as off and does not affect the other aid.
    if (c.abs >= 0) pool.SetValue<bool>(KCORE::PropertyPath("Player.Aids.ABS"), c.abs != 0);
    if (c.tcs >= 0) pool.SetValue<bool>(KCORE::PropertyPath("Player.Aids.TCS"), c.tcs != 0);
    CarPhysicsSetup setup;
    // EXPECT and not ASSERT: an ASSERT would leave the test at once and skip the line that makes
    // the fixture's pool current again.
    EXPECT_TRUE(Load(listing, setup, "Data.Cars.Coupe", 0, "Player.Aids")) << c.abs << c.tcs;
    EXPECT_EQ(setup.Esp.Abs.ControlStrength, c.absStrength) << c.abs << c.tcs;
    EXPECT_EQ(setup.Esp.Tcs.ControlStrength, c.tcsStrength) << c.abs << c.tcs;
    // The local pool is destroyed at the end of this iteration, so the fixture's pool has to take
    // over before that.
    KCORE::PropertyPool::MakeCurrent(&pool_);
  }
  // Without a driving-aids path the car's own Esp table is required.
  FatalCapture fatal;
  // The capture above must exist before this load, or the report would not be recorded. The same
  // listing loaded in the loop, so the empty aids path is what makes it fail.
  CarPhysicsSetup setup;
  EXPECT_FALSE(Load(listing, setup));
  EXPECT_TRUE(fatal.Said("Esp")) << fatal.All();
}

TEST_F(CarPhysicsSetupTest, EachCarReadsItsOwnTireDynamics) {
  std::string listing = SampleListing();
  listing += "Data.Physics.Ice table\nData.Physics.Ice.Glare table\n";
  for (const char* line :
       {"RollingResistance float 0.01", "InducedDragCoeff float 0", "PneumaticTrail float 0", "PneumaticOffset float 0",
        "ZStiffness vector3 0 1 0", "XStiffness vector3 1 1 0", "CStiffness vector2 1 1", "ZFriction vector2 0.2 0.2",
        "XFriction vector2 0.2 0.2", "SlideControl float 1", "SlowDown float 0"}) {
    listing += std::string("Data.Physics.Ice.Glare.") + line + "\n";
  }
  // Only the Wagon gets this key; the Coupe has to fall back to the shared table.
  listing += "Data.Cars.Wagon.TireDynamics string Data.Physics.Ice\n";
  image_ = BuildDb(listing);
  CarPhysicsSetup first, second;
  // Both cars load from one image, and the Wagon goes first: a table choice left over from its
  // load would show up in the Coupe's count, 1 instead of 2.
  ASSERT_TRUE(first.LoadFrom(image_->GetRoot(), "Data.Cars.Wagon", 0, "", ""));
  ASSERT_TRUE(second.LoadFrom(image_->GetRoot(), "Data.Cars.Coupe", 0, "", ""));
  EXPECT_EQ(first.FrontTires.DynamicsCount, 1);
  EXPECT_EQ(first.FrontTires.Dynamics[0].ZFriction.x, 0.2f);
  // The second car has no key: the shared table, not the first car's.
  EXPECT_EQ(second.FrontTires.DynamicsCount, 2);
  EXPECT_NE(second.FrontTires.Dynamics[0].ZFriction.x, 0.2f);
}

// Values no car can drive with are refused with a report naming the key or
// table; nothing crashes and the load reports failure.
TEST_F(CarPhysicsSetupTest, ImpossibleValuesAreRefusedNamingTheKey) {
  const std::string base = SampleListing();
  std::string tooMany = base;
  // The 31 added tables exceed the limit of 30 on their own, however many the sample already has.
  for (int i = 0; i < 31; ++i) tooMany += "Data.Physics.TireDynamics.Extra" + std::to_string(i) + " table\n";
  struct Case {
    const char* what;
    std::string listing;
    // Text the fatal report must contain. The quotes in 'Mass' tie the match to the whole key
    // name, since a bare Mass would also be found inside a longer one.
    const char* said;
  } cases[] = {
      {"more than 30 dynamics", tooMany, "Data.Physics.TireDynamics"},
      {"no gears", WithLine(base, "Data.Cars.Coupe.Gearbox.NumGears", "Data.Cars.Coupe.Gearbox.NumGears int 0"),
       "NumGears"},
      {"seven gears", WithLine(base, "Data.Cars.Coupe.Gearbox.NumGears", "Data.Cars.Coupe.Gearbox.NumGears int 7"),
       "NumGears"},
      {"zero mass", WithLine(base, "Data.Cars.Coupe.Mass", "Data.Cars.Coupe.Mass float 0"), "'Mass'"},
      {"negative mass", WithLine(base, "Data.Cars.Coupe.Mass", "Data.Cars.Coupe.Mass float -5"), "'Mass'"},
      {"NaN mass", WithLine(base, "Data.Cars.Coupe.Mass", "Data.Cars.Coupe.Mass float nan"), "'Mass'"},
      {"zero gear", WithLine(base, "Data.Cars.Coupe.Gearbox.Gear2", "Data.Cars.Coupe.Gearbox.Gear2 vector3 0 0.3 0.01"),
       "Gear2"},
      {"zero final drive", WithLine(base, "Data.Cars.Coupe.Gearbox.EndRatio", "Data.Cars.Coupe.Gearbox.EndRatio vector2 0 0"),
       "EndRatio"},
      {"zero slip ratio",
       WithLine(base, "Data.Cars.Coupe.RearTires.OptimalSlipRatio", "Data.Cars.Coupe.RearTires.OptimalSlipRatio float 0"),
       "OptimalSlipRatio"},
      {"zero slip angle",
       WithLine(base, "Data.Cars.Coupe.FrontTires.OptimalSlipAngle", "Data.Cars.Coupe.FrontTires.OptimalSlipAngle float 0"),
       "OptimalSlipAngle"},
      {"zero compression",
       WithLine(base, "Data.Cars.Coupe.Suspension.RearDefaultCompression",
                "Data.Cars.Coupe.Suspension.RearDefaultCompression float 0"),
       "RearDefaultCompression"},
      {"missing key", WithLine(base, "Data.Cars.Coupe.Brakes.BrakeTorque", ""), "BrakeTorque"},
      {"wrong type", WithLine(base, "Data.Cars.Coupe.Gearbox.NumGears", "Data.Cars.Coupe.Gearbox.NumGears float 5"),
       "NumGears"},
      {"short array", WithLine(base, "Data.Cars.Coupe.Transmission.RearDifferential.Speed.Value", ""), "Value"},
      {"missing table", WithoutTable(base, "Data.Cars.Coupe.Engine"), "Data.Cars.Coupe.Engine"},
      {"missing shared table", WithoutTable(base, "Data.Physics.CarDrive"), "Data.Physics.CarDrive"},
      {"no car", WithoutTable(base, "Data.Cars.Coupe"), "Data.Cars.Coupe"},
  };
  for (const Case& c : cases) {
    // Created anew for each case, so a report from an earlier case cannot satisfy this one.
    FatalCapture fatal;
    CarPhysicsSetup setup;
    EXPECT_FALSE(Load(c.listing, setup)) << c.what;
    EXPECT_TRUE(fatal.Said(c.said)) << c.what << ":\n" << fatal.All();
  }
}

}  // namespace
