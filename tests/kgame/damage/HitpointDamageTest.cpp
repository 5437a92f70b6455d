// Hit points on the server: armour per sector, health, wrecks, frags,
// rivals, cutscene protection and the checks on what clients send.

#include <gtest/gtest.h>

#include "DamageTestSupport.h"
#include "kgame/race/state/RaceCallOrigin.h"

namespace {

using damagetest::DamageServer;
using KCORE::Vector3;

TEST(HitpointDamage, ArmourHealthAndWrecksFollowTheHits) {
  DamageServer s(2);
  s.SetTuning(0.3f, 0.5f, 0.0f, 10.0f, 10.0f);  // 3 armour points, health 0.15 a hit
  s.Reload();
  auto& victim = s.car(0);
  // Sector 8 at 0.5, hit by 3 straight ahead: 0, 8 and 9 take the amount.
  auto armor = victim.damage->GetArmor();
  armor[8] = 0.5f;
  victim.damage->SetArmor(armor);
  s.CarHit(0, 1, Vector3(0, 0, 5));
  EXPECT_EQ(victim.damage->GetArmor(8), 0.0f);
  EXPECT_EQ(victim.destroyed, std::vector<int>{8});
  EXPECT_FLOAT_EQ(victim.damage->GetArmor(0), 7.0f);
  EXPECT_FLOAT_EQ(victim.damage->GetArmor(9), 10.0f);  // shielded by 8's armour before the hit
  EXPECT_FLOAT_EQ(victim.damage->GetArmor(11), 10.0f);
  EXPECT_EQ(s.frags->GetWreckSuspect(0), 1);
  const float afterFirst = victim.damage->GetHealth();
  EXPECT_LT(afterFirst, 1.0f);

  // A second hit within 1,000 ms is ignored entirely.
  s.Tick(999, 999);
  s.CarHit(0, 1, Vector3(0, 0, 5));
  EXPECT_FLOAT_EQ(victim.damage->GetArmor(0), 7.0f);
  EXPECT_EQ(victim.damage->GetHealth(), afterFirst);
  s.Tick(1000, 1);
  // Straight up reaches only sector 11, which never loses armour.
  s.CarHit(0, 1, Vector3(0, 5, 0));
  EXPECT_FLOAT_EQ(victim.damage->GetArmor(11), 10.0f);
  EXPECT_LT(victim.damage->GetHealth(), afterFirst);
}

TEST(HitpointDamage, ThresholdSuspectAndWreckAtExactlyZero) {
  struct Case {
    float damage, threshold;
    bool applied;
  };
  for (const Case& c : {Case{2.0f, 2.0f, true}, Case{1.99f, 2.0f, false}}) {
    DamageServer s(2);
    s.SetTuning(c.damage, 0.5f, c.threshold);
    s.Reload();
    s.CarHit(0, 1, Vector3(0, 0, 5));
    EXPECT_EQ(s.car(0).damage->GetArmor(0) < 10.0f, c.applied) << c.damage;
    EXPECT_EQ(s.frags->GetWreckSuspect(0), 1) << "a hit below the threshold still names the suspect";
  }
  // Health 0.5 less 0.5 x 1 leaves exactly 0: wrecked, stored as 0, frag to car 1.
  DamageServer s(2);
  s.SetTuning(1.0f, 0.5f, 0.0f);
  s.Reload();
  s.car(0).damage->SetHealth(0.5f);
  s.CarHit(0, 1, Vector3(0, 0, 5));
  EXPECT_EQ(s.car(0).damage->GetHealth(), 0.0f);
  EXPECT_TRUE(s.car(0).health->IsWrecked());
  EXPECT_EQ(s.frags->GetFrags(1), 1);
  EXPECT_EQ(s.frags->GetDeaths(0), 1);
  EXPECT_EQ(s.car(0).rival->GetRival(), 1);
}

TEST(HitpointDamage, ShockwaveFragAndWreckWithinTagTimeCreditOneFrag) {
  DamageServer s(3, 5000);
  s.car(0).fragHelper->OnReport(0, 1, 1);
  EXPECT_EQ(s.frags->GetFrags(0), 1);
  s.car(1).health->Wreck(1, 100);
  EXPECT_EQ(s.frags->GetFrags(0), 1);
  EXPECT_EQ(s.frags->GetDeaths(1), 1);
  // After a restore, a later hit by the same car and a wreck credit again.
  s.car(1).health->Repair();
  s.frags->RegisterHit(1, 0, 200);
  s.car(1).health->Wreck(1, 300);
  EXPECT_EQ(s.frags->GetFrags(0), 2);
  // Another car's later hit takes the suspicion and the frag.
  s.car(1).health->Repair();
  s.car(0).fragHelper->OnReport(0, 1, 1);
  s.frags->RegisterHit(1, 2, 400);
  s.car(1).health->Wreck(1, 500);
  EXPECT_EQ(s.frags->GetFrags(0), 3);
  EXPECT_EQ(s.frags->GetFrags(2), 1);
}

TEST(HitpointDamage, SuspectsLastTheTagTime) {
  DamageServer s(2, 1000);
  s.frags->RegisterHit(0, 1, 500);
  s.Tick(1500, 16);  // exactly the tag time: kept
  EXPECT_EQ(s.frags->GetWreckSuspect(0), 1);
  s.Tick(1501, 1);
  EXPECT_EQ(s.frags->GetWreckSuspect(0), -1);
  s.car(0).health->Wreck(0, 1600);
  EXPECT_EQ(s.frags->GetFrags(1), 0);
  EXPECT_EQ(s.frags->GetDeaths(0), 1);
}

TEST(HitpointDamage, RivalTimes) {
  struct Case {
    int rivalTime;
    int rivalAfterWreck;
    int rivalLater;  // after 10 s of ticks
  };
  for (const Case& c : {Case{-1, 1, 1}, Case{0, -1, -1}, Case{500, 1, -1}}) {
    DamageServer s(2, 5000, c.rivalTime);
    s.car(0).damage->Wreck(1, 0);
    EXPECT_EQ(s.car(0).rival->GetRival(), c.rivalAfterWreck) << c.rivalTime;
    for (uint32_t t = 100; t <= 10000; t += 100) s.Tick(t, 100);
    EXPECT_EQ(s.car(0).rival->GetRival(), c.rivalLater) << c.rivalTime;
  }
}

TEST(HitpointDamage, CutsceneProtectionBlocksDamageUntilSetFalseOrReset) {
  DamageServer s(2);
  auto& car = s.car(0);
  car.cutscene->OnSet(true);
  car.cutscene->OnSet(true);
  EXPECT_TRUE(car.protection->IsEnabled());
  s.CarHit(0, 1, Vector3(0, 0, 5));
  EXPECT_FLOAT_EQ(car.damage->GetArmor(0), 10.0f);
  car.cutscene->OnSet(false);  // one false ends it, nested or not
  EXPECT_FALSE(car.protection->IsEnabled());
  car.cutscene->OnSet(true);
  car.protection->Reset(KENGINE::FrameRecord{});
  EXPECT_FALSE(car.protection->IsEnabled());
  s.CarHit(0, 1, Vector3(0, 0, 5));
  EXPECT_FLOAT_EQ(car.damage->GetArmor(0), 7.0f);
}

TEST(HitpointDamage, AReloadedTableReachesEveryCar) {
  DamageServer s(3);
  s.SetTuning(3.0f, 0.5f, 0.0f, 25.0f);
  s.Reload();
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(s.car(i).damage->GetArmor(0), 25.0f) << i;
    EXPECT_FLOAT_EQ(s.car(i).damage->GetTuning().armorPoints, 25.0f) << i;
  }
}

TEST(HitpointDamage, ClientsActOnlyForTheirOwnCar) {
  DamageServer s(3);
  {
    KGAME::RaceCallOrigin other(KGAME::RaceCallOrigin::CarBit(2));
    s.car(0).damage->OnSetDamageEnabled(false);
    s.car(0).damage->OnRequestWreck();
    s.car(0).cutscene->OnSet(true);
    s.car(0).fragHelper->OnReport(0, 1, 1);  // names car 0 as the attacker
    s.car(2).fragHelper->OnReport(0, 1, 1);  // not the sender's car as attacker
    s.car(2).fragHelper->OnReport(2, 2, 1);  // itself
    s.car(2).fragHelper->OnReport(2, 30, 1);  // no such car
    s.CarHit(0, 1, Vector3(0, 0, 5));        // a report about another car
  }
  EXPECT_TRUE(s.car(0).damage->IsDamageEnabled());
  EXPECT_FALSE(s.car(0).health->IsWrecked());
  EXPECT_FALSE(s.car(0).protection->IsEnabled());
  EXPECT_EQ(s.frags->GetFrags(0), 0);
  EXPECT_EQ(s.frags->GetFrags(2), 0);
  EXPECT_FLOAT_EQ(s.car(0).damage->GetArmor(0), 10.0f);
  {
    // Out-of-range sources and vectors are dropped from the car's own report.
    KGAME::RaceCallOrigin own(KGAME::RaceCallOrigin::CarBit(0));
    KGAME::DamageReport report;
    report.sources = {30, 24, 0, 1};
    report.velocities = {Vector3(0, 0, 5), Vector3(0, 0, 5), Vector3(0, 0, 5), Vector3(0, 0, 5000)};
    EXPECT_TRUE(s.car(0).momentum->Receive(report));
    EXPECT_TRUE(s.car(0).momentum->GetSources().empty());
    s.car(0).damage->OnSetDamageEnabled(false);
  }
  EXPECT_FALSE(s.car(0).damage->IsDamageEnabled());
}

TEST(HitpointDamage, ShockwaveBufferHoldsSixtyFour) {
  KGAME::ShockwaveBuffer buffer;
  int taken = 0;
  for (int i = 0; i < 65; ++i) taken += buffer.Add(0, Vector3(1, 0, 0)) ? 1 : 0;
  EXPECT_EQ(taken, 64);
  EXPECT_EQ(buffer.Size(), 64);
}

}  // namespace

namespace {

TEST(ServerContactTracker, IndicesWithoutAnEntryReadAsNeverTouched) {
  DamageServer s(1);
  KCORE::Array<int> times, counts;
  for (int i = 0; i < 24; ++i) {
    times.PushBack(i * 10);
    counts.PushBack(i);
  }
  s.Pool().CreateArray(KCORE::PropertyPath("Server.Cars.Car0.ContactTracker.TimeSinceContact"), times);
  s.Pool().CreateArray(KCORE::PropertyPath("Server.Cars.Car0.ContactTracker.ContactCount"), counts);
  KENGINE::GameServer server(nullptr, "Server");
  auto* tracker = new KGAME::ServerPlayerContactTracker(&server, KCORE::PropertyPath("Cars.Car0"),
                                                        KCORE::PropertyPath("ContactTracker"));
  tracker->Init();
  EXPECT_EQ(tracker->TimeSinceContact(23), 230);
  EXPECT_EQ(tracker->ContactCount(23), 23);
  for (int index : {24, 30, -1}) {
    EXPECT_EQ(tracker->TimeSinceContact(index), KGAME::ServerPlayerContactTracker::kNoContactMs) << index;
    EXPECT_EQ(tracker->ContactCount(index), 0) << index;
  }
  tracker->Release();
}

}  // namespace
