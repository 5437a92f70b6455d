// Driver profiles: the sample profiles read whole, a missing key takes its
// stated default and is reported once, naming the table and the key.

#include <gtest/gtest.h>

#include <cstring>

#include "../../kgame/car/CarTestData.h"
#include "kai/driver/AIv1Profile.h"
#include "kcore/debug/Debug.h"

namespace {

class AIv1ProfileTest : public cartest::PoolFixture {
 protected:
  void SetUp() override {
    PoolFixture::SetUp();
    // The record of reported keys outlives any one profile. Clearing it before and after each test
    // lets the counts start from zero whatever ran earlier.
    KAI::ClearAIv1ProfileReportedMissing();
  }
  void TearDown() override {
    KAI::ClearAIv1ProfileReportedMissing();
    PoolFixture::TearDown();
  }
  // A profile component whose "ProfileTable" names a table.
  std::unique_ptr<KAI::AIv1Profile> Make(const char* table, int enabled = -1) {
    // The properties must be in the pool before the component is made, since the constructor
    // already reads them. With enabled left at -1, "IsEnabled" is not written. Calls in one test
    // share this path, so a later one replaces the table name but keeps an "IsEnabled" set
    // earlier.
    const KCORE::PropertyPath self("Cars.Car1.AIv1Profile");
    pool_.SetValue(self + KCORE::PropertyPath("ProfileTable"), KCORE::String(table));
    if (enabled >= 0) pool_.SetValue(self + KCORE::PropertyPath("IsEnabled"), enabled != 0);
    return std::make_unique<KAI::AIv1Profile>(nullptr, "Cars.Car1", "AIv1Profile");
  }
};

TEST_F(AIv1ProfileTest, SampleProfilesHoldEveryKey) {
  LoadSampleXml("Data.AIProfiles", "Data/AIProfiles.xml");
  for (int n = 0; n < 4; ++n) {
    SCOPED_TRACE(n);
    const std::string table = "Data.AIProfiles.Profile" + std::to_string(n);
    KAI::AIv1ProfileValues values;
    // The return value is the number of keys the table lacks.
    EXPECT_EQ(KAI::ReadAIv1ProfileTable(KCORE::PropertyPath(table.c_str()), &values), 0);
  }
  EXPECT_EQ(KAI::GetAIv1ProfileReportedMissingCount(), 0);
  // "IsEnabled" is unset here and the table is still read, so a profile is on by default.
  const auto wild = Make("Data.AIProfiles.Profile3");
  EXPECT_EQ(wild->carType, "Data.Cars.AI.Wagon");
  EXPECT_EQ(wild->skin, 4);
  EXPECT_FLOAT_EQ(wild->bumpAggression, 0.9f);
  EXPECT_FLOAT_EQ(wild->humanBumpAggression, 0.9f);
  EXPECT_FLOAT_EQ(wild->humanOvertakeAggression, 1.0f);
  EXPECT_FLOAT_EQ(wild->damageRecovery, 1.25f);
  // Stored squared.
  EXPECT_FLOAT_EQ(wild->powerUpDistMaxSquared, 2500.0f);
  EXPECT_EQ(wild->profileTable, "Data.AIProfiles.Profile3");
}

TEST_F(AIv1ProfileTest, MissingKeysTakeTheirDefaultsAndAreReportedOnce) {
  std::vector<std::string> reports;
  struct Sink {
    // The context is the vector handed over at registration. The same function and context are
    // needed to remove the listener, which must happen before the vector goes out of scope.
    static void On(void* context, const char*, const char* text) {
      static_cast<std::vector<std::string>*>(context)->push_back(text);
    }
  };
  KCORE::CreateDebugManager();
  KCORE::AddDebugListener("AI", &Sink::On, &reports);
  // A table with two keys only: PowerUpDistMax 10 is stored as 100; a
  // float key written as an int still reads.
  pool_.SetValue(KCORE::PropertyPath("Data.AIProfiles.Sparse.PowerUpDistMax"), 10.0f);
  pool_.SetValue(KCORE::PropertyPath("Data.AIProfiles.Sparse.BumpAggression"), 1);
  const auto sparse = Make("Data.AIProfiles.Sparse");
  const KAI::AIv1ProfileValues defaults;
  EXPECT_FLOAT_EQ(sparse->powerUpDistMaxSquared, 100.0f);
  EXPECT_FLOAT_EQ(sparse->bumpAggression, 1.0f);
  // The human value has no key of its own here: it is filled from BumpAggression, so it is 1 as
  // well.
  EXPECT_FLOAT_EQ(sparse->humanBumpAggression, 1.0f);
  EXPECT_EQ(sparse->steeringMul, 3.0f);
  EXPECT_EQ(sparse->throttleLimit, defaults.throttleLimit);
  EXPECT_EQ(sparse->lookAheadMin, defaults.lookAheadMin);
  EXPECT_EQ(sparse->coefP, defaults.coefP);
  EXPECT_EQ(sparse->damageRecovery, defaults.damageRecovery);
  // 36 keys less the two present leave 34.
  EXPECT_EQ(KAI::GetAIv1ProfileReportedMissingCount(), 34);
  // A second car with the same table reports nothing new.
  const auto again = Make("Data.AIProfiles.Sparse");
  EXPECT_EQ(KAI::GetAIv1ProfileReportedMissingCount(), 34);
  KCORE::RemoveDebugListener(&Sink::On, &reports);
  KCORE::ReleaseDebugManager();
  // Two profiles read the table, yet just one line may name both it and the quoted key.
  int namingThrottle = 0;
  for (const std::string& line : reports) {
    if (line.find("Data.AIProfiles.Sparse") != std::string::npos && line.find("\"ThrottleLimit\"") != std::string::npos) {
      ++namingThrottle;
    }
  }
  EXPECT_EQ(namingThrottle, 1);
}

TEST_F(AIv1ProfileTest, DisabledProfileReadsNoTable) {
  // The value is there to be found, so getting the default back below shows the table was skipped.
  // Reading it would also have reported its 35 absent keys.
  pool_.SetValue(KCORE::PropertyPath("Data.AIProfiles.Bold.BumpAggression"), 0.75f);
  const auto off = Make("Data.AIProfiles.Bold", 0);
  EXPECT_FALSE(off->isEnabled);
  EXPECT_EQ(off->bumpAggression, KAI::AIv1ProfileValues().bumpAggression);
  EXPECT_TRUE(off->profileTable.empty());
  EXPECT_EQ(KAI::GetAIv1ProfileReportedMissingCount(), 0);
  // A game-level rewrite of the AI-directed value leaves the human copy.
  const auto on = Make("Data.AIProfiles.Bold", 1);
  EXPECT_FLOAT_EQ(on->bumpAggression, 0.75f);
  // Both values come from one key but are stored apart, so changing one after loading leaves the
  // other at 0.75.
  on->bumpAggression = 0.1f;
  EXPECT_FLOAT_EQ(on->humanBumpAggression, 0.75f);
}

TEST(AIv1ProfileKeys, ThirtySixKeysInTableOrder) {
  const char* const* names = KAI::GetAIv1ProfileKeyNames();
  EXPECT_STREQ(names[0], "CarType");
  EXPECT_STREQ(names[35], "PowerUpDistMax");
  // Compares each pair by content. A repeated name would make two fields read the same key and
  // upset the count of missing ones.
  for (int i = 0; i < KAI::AIv1Profile::kKeyCount; ++i) {
    for (int j = i + 1; j < KAI::AIv1Profile::kKeyCount; ++j) EXPECT_STRNE(names[i], names[j]);
  }
}

}  // namespace
