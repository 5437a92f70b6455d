// A car's wreck, repair, reset and respawn between the server's authority
// and the client's components, through the loop-back link and the frame
// journal.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "ResetTestSupport.h"
#include "kgame/race/rules/RaceAuthority.h"
#include "kengine/sync/Replication.h"

namespace {

using resettest::LinkedCar;
using Lines = std::vector<std::string>;

TEST(CarLife, TheServersWreckAndRepairReachTheClientOnce) {
  LinkedCar car;
  car.MakeAll();
  EXPECT_EQ(car.health->GetCarIndex(), LinkedCar::kCarId);
  EXPECT_EQ(car.serverHealth->GetCarId(), LinkedCar::kCarId);
  // Both calls are published for the clients.
  for (const char* path : {"Server.Cars.Car0.CarHealth.WreckCar", "Server.Cars.Car0.CarHealth.RepairCar",
                           "Server.Cars.Car0.CarReset.ResetCar"}) {
    KCORE::PropertyBlockBase* block = car.Pool().FindBlock(path);
    ASSERT_NE(block, nullptr) << path;
    EXPECT_TRUE(car.Server().GetWritingContext().IsRegistered(block)) << path;
  }

  car.serverHealth->Wreck(99, 1234);  // the id argument is not the event's
  EXPECT_TRUE(car.serverHealth->IsWrecked());
  EXPECT_TRUE(car.health->IsWrecked());
  EXPECT_EQ(car.log.Take(), (Lines{"wrecked 3", "server wrecked 3 1234"}));
  car.serverHealth->Wreck(3, 2000);  // a wrecked car is not wrecked again
  EXPECT_TRUE(car.log.Take().empty());

  car.serverHealth->Repair();
  EXPECT_FALSE(car.serverHealth->IsWrecked());
  EXPECT_FALSE(car.health->IsWrecked());
  EXPECT_EQ(car.log.Take(), (Lines{"repaired 3", "server repaired 3"}));
  car.serverHealth->Repair();  // in full even when running
  EXPECT_EQ(car.log.Take(), (Lines{"repaired 3", "server repaired 3"}));

  // The game's reset and a performed reset clear the flag without a call.
  car.serverHealth->Wreck(3, 0);
  car.log.Take();
  car.serverHealth->ClearWreck(3);
  EXPECT_FALSE(car.serverHealth->IsWrecked());
  EXPECT_TRUE(car.health->IsWrecked());
  EXPECT_TRUE(car.log.Take().empty());
  car.health->Reset(KENGINE::FrameRecord{});
  EXPECT_FALSE(car.health->IsWrecked());
  EXPECT_TRUE(car.log.Take().empty());
}

TEST(CarLife, TwoResetTriggersInOneFrameSendOneRequest) {
  struct Case {
    const char* name;
    bool firstRespawn;
  };
  for (const Case c : {Case{"reset now first", false}, Case{"respawn first", true}}) {
    SCOPED_TRACE(c.name);
    LinkedCar car;
    car.MakeAll();
    const std::size_t before = car.Link().GetForwardedCallCount();
    if (c.firstRespawn) {
      car.reset->ResetWithRespawn();
      car.reset->ResetNow();
    } else {
      car.reset->ResetNow();
      car.reset->ResetWithRespawn();
    }
    EXPECT_EQ(car.Link().GetForwardedCallCount(), before + 1);
    EXPECT_TRUE(car.reset->IsPending());
    EXPECT_TRUE(car.serverReset->IsResetRequested());
    // The first trigger's flag travels.
    EXPECT_EQ(car.serverReset->IsFreeReset(), c.firstRespawn);

    EXPECT_TRUE(KGAME::ServeResetRequest(*car.serverReset, car.serverRespawn));
    EXPECT_FALSE(car.reset->IsPending());
    EXPECT_FALSE(car.serverReset->IsResetRequested());
    const std::string done = std::string("reset 3 ") + (c.firstRespawn ? "respawn" : "plain");
    const Lines expected = c.firstRespawn ? Lines{done, "performed 3"}
                                          : Lines{"repaired 3", "server repaired 3", "respawned", done, "performed 3"};
    EXPECT_EQ(car.log.Take(), expected);
    // Served: nothing pending, nothing more.
    EXPECT_FALSE(KGAME::ServeResetRequest(*car.serverReset, car.serverRespawn));
  }
}

// The race and derby rules see a car's reset only through the authority
// made over its server components; a driver's request must reach them and
// their answer the client.
TEST(CarLife, TheRulesAuthorityServesTheClientsResetRequest) {
  LinkedCar car;
  car.MakeAll();
  std::unique_ptr<KGAME::RaceCarAuthority> authority(
      KGAME::MakeRaceCarAuthority(&car.Server(), KCORE::PropertyPath("Cars.Car0")));
  ASSERT_NE(authority, nullptr);
  EXPECT_FALSE(authority->IsResetRequested());
  car.reset->ResetNow();
  ASSERT_TRUE(authority->IsResetRequested());
  EXPECT_FALSE(authority->IsResetFree());
  // As the rules serve a paid reset: the respawn, then the reset.
  ASSERT_TRUE(authority->TryRespawn(LinkedCar::kCarId));
  authority->PerformReset(LinkedCar::kCarId);
  EXPECT_FALSE(authority->IsResetRequested());
  EXPECT_FALSE(car.reset->IsPending());
  EXPECT_EQ(car.log.Take(), (Lines{"repaired 3", "server repaired 3", "respawned", "reset 3 plain", "performed 3"}));
  // A free reset, and a cancel through the authority.
  car.reset->ResetWithRespawn();
  EXPECT_TRUE(authority->IsResetFree());
  authority->CancelReset();
  EXPECT_FALSE(car.serverReset->IsResetRequested());
  authority->RequestPaidReset();
  EXPECT_TRUE(car.serverReset->IsResetRequested());
  EXPECT_FALSE(car.serverReset->IsFreeReset());
}

TEST(CarLife, WithoutResetComponentsTheRulesAuthorityRefusesAPaidReset) {
  LinkedCar car;
  car.health = car.MakeInit<KGAME::CarHealth>(false, "CarHealth");
  std::unique_ptr<KGAME::RaceCarAuthority> authority(
      KGAME::MakeRaceCarAuthority(&car.Server(), KCORE::PropertyPath("Cars.Car0")));
  authority->RequestPaidReset();
  EXPECT_TRUE(authority->IsResetRequested());
  EXPECT_FALSE(authority->IsResetFree());
  EXPECT_FALSE(authority->TryRespawn(LinkedCar::kCarId));
  authority->CancelReset();
  EXPECT_FALSE(authority->IsResetRequested());
}

TEST(CarLife, AResetCarWithoutARequestStillFiresAndACancelTravelsOnlyWhilePending) {
  LinkedCar car;
  car.MakeAll();
  car.serverReset->PerformReset(0);
  EXPECT_EQ(car.log.Take(), (Lines{"reset 3 plain", "performed 3"}));

  const std::size_t calls = car.Link().GetForwardedCallCount();
  car.reset->CancelReset();  // nothing pending: nothing sent
  EXPECT_EQ(car.Link().GetForwardedCallCount(), calls);
  car.reset->ResetWithRespawn();
  car.reset->CancelReset();
  EXPECT_EQ(car.Link().GetForwardedCallCount(), calls + 2);
  EXPECT_FALSE(car.reset->IsPending());
  EXPECT_FALSE(car.serverReset->IsResetRequested());
  // A new request goes out after the cancel.
  car.reset->ResetNow();
  EXPECT_TRUE(car.serverReset->IsResetRequested());
  EXPECT_FALSE(car.serverReset->IsFreeReset());
  // The game's reset forgets it on both sides.
  car.reset->Reset(KENGINE::FrameRecord{});
  car.serverReset->Reset(KENGINE::FrameRecord{});
  EXPECT_FALSE(car.reset->IsPending());
  EXPECT_FALSE(car.serverReset->IsResetRequested());
}

TEST(CarLife, TwoRequestsBeforeTheRulesTickGiveOneResetWithTheLaterFlag) {
  LinkedCar car;
  car.MakeAll();
  car.serverReset->OnRequestReset(false);
  car.serverReset->OnRequestReset(true);
  EXPECT_TRUE(car.serverReset->IsFreeReset());
  EXPECT_TRUE(KGAME::ServeResetRequest(*car.serverReset, car.serverRespawn));
  EXPECT_FALSE(KGAME::ServeResetRequest(*car.serverReset, car.serverRespawn));
  // The reset served was the free one, and the client hears so.
  EXPECT_EQ(car.log.Take(), (Lines{"reset 3 respawn", "performed 3"}));
}

// In a network race a car's requests come from its own machine alone: the
// other machines' clients hear the reset with the kind the server served,
// whatever their own components asked for (their requests go nowhere).
TEST(CarLife, TheClientsHearTheKindOfResetTheServerServed) {
  struct Case {
    const char* name;
    bool serverFree;   // the request the server took
    int clientAsked;   // the client's own request: -1 none, 0 plain, 1 respawn
    const char* done;
  };
  for (const Case c : {Case{"free, nothing asked here", true, -1, "reset 3 respawn"},
                       Case{"paid, nothing asked here", false, -1, "reset 3 plain"},
                       Case{"free, a plain one asked here", true, 0, "reset 3 respawn"},
                       Case{"paid, a respawn asked here", false, 1, "reset 3 plain"}}) {
    SCOPED_TRACE(c.name);
    LinkedCar car;
    car.MakeAll();
    if (c.clientAsked == 0) car.reset->ResetNow();
    if (c.clientAsked == 1) car.reset->ResetWithRespawn();
    // The machine that owns the car asked; its request replaces this one's.
    car.serverReset->OnRequestReset(c.serverFree);
    car.log.Take();
    car.serverReset->PerformReset(LinkedCar::kCarId);
    const Lines log = car.log.Take();
    EXPECT_NE(std::find(log.begin(), log.end(), c.done), log.end()) << ::testing::PrintToString(log);
    EXPECT_FALSE(car.reset->IsPending());
  }
}

TEST(CarLife, APauseMenuResetWaitsThreeSecondsOfFrames) {
  LinkedCar car;
  car.MakeAll();
  KENGINE::FrameRecord frame;
  frame.realTicks.frameSpanMs = 500;
  car.reset->ResetAfterDelay();
  EXPECT_TRUE(car.reset->IsDelayed());
  EXPECT_EQ(car.reset->GetUpdateMask(), KENGINE::HookBits::EndFrame);
  for (int i = 0; i < 5; ++i) {
    car.reset->EndFrame(frame);
    // A second pause-menu reset during the countdown is ignored, and the
    // game's reset does not stop it.
    car.reset->ResetAfterDelay();
    car.reset->Reset(frame);
  }
  EXPECT_EQ(car.reset->GetDelayLeft(), 500);
  EXPECT_FALSE(car.serverReset->IsResetRequested());
  car.reset->EndFrame(frame);  // 3,000 ms
  EXPECT_FALSE(car.reset->IsDelayed());
  EXPECT_EQ(car.reset->GetUpdateMask(), 0);
  EXPECT_TRUE(car.reset->IsPending());
  EXPECT_TRUE(car.serverReset->IsResetRequested());
  EXPECT_FALSE(car.serverReset->IsFreeReset());

  // A delay that ends while a request is pending sends nothing more.
  LinkedCar other;
  other.MakeAll();
  other.reset->ResetAfterDelay();
  other.reset->ResetWithRespawn();
  const std::size_t calls = other.Link().GetForwardedCallCount();
  frame.realTicks.frameSpanMs = 3000;
  other.reset->EndFrame(frame);
  EXPECT_EQ(other.Link().GetForwardedCallCount(), calls);
  EXPECT_TRUE(other.serverReset->IsFreeReset());
}

TEST(CarLife, RespawnsCountDownFromTheEventsLimit) {
  struct Case {
    const char* name;
    bool written;
    int max;
    // Outcome of five paid resets in a row ("+" granted, "-" refused).
    const char* outcomes;
    int leftAfter;
  };
  const Case cases[] = {
      {"absent reads unlimited", false, 0, "+++++", -1},
      {"minus one is unlimited", true, -1, "+++++", -1},
      {"two respawns", true, 2, "++---", 0},
      {"none", true, 0, "-----", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkedCar car;
    if (c.written) car.SetMaxRespawns(c.max);
    car.MakeAll();
    EXPECT_EQ(car.serverRespawn->IsUnlimited(), std::string(c.outcomes) == "+++++");
    // Replicated to the clients.
    KCORE::PropertyBlockBase* left = car.Pool().FindBlock("Server.Cars.Car0.CarRespawn.RespawnsLeft");
    ASSERT_NE(left, nullptr);
    EXPECT_TRUE(left->HasFlags(KCORE::PropertyFlags::Registered));
    std::string seen;
    for (int i = 0; i < 5; ++i) {
      car.reset->ResetNow();
      const bool served = KGAME::ServeResetRequest(*car.serverReset, car.serverRespawn);
      seen += served ? '+' : '-';
      // A refused request stays for the rules to settle.
      EXPECT_EQ(car.serverReset->IsResetRequested(), !served);
      if (!served) {
        car.serverReset->OnCancelReset();
        car.reset->CancelReset();
      }
    }
    EXPECT_EQ(seen, c.outcomes);
    EXPECT_EQ(car.serverRespawn->GetRespawnsLeft(), c.leftAfter);
    const Lines log = car.log.Take();
    const long outs = std::count(log.begin(), log.end(), std::string("out 3"));
    EXPECT_EQ(outs, static_cast<long>(std::count(seen.begin(), seen.end(), '-')));
    // Free resets are never refused.
    car.reset->ResetWithRespawn();
    EXPECT_TRUE(KGAME::ServeResetRequest(*car.serverReset, car.serverRespawn));
    // The game's reset gives the limit back.
    car.serverRespawn->Reset(KENGINE::FrameRecord{});
    EXPECT_EQ(car.serverRespawn->GetRespawnsLeft(), c.written && c.max >= 0 ? c.max : -1);
  }
}

TEST(CarLife, ARespawnRepairsBeforeTheResetIsPerformed) {
  LinkedCar car;
  car.SetMaxRespawns(3);
  car.MakeAll();
  car.serverHealth->Wreck(3, 10);
  car.log.Take();
  car.reset->ResetNow();
  ASSERT_TRUE(KGAME::ServeResetRequest(*car.serverReset, car.serverRespawn));
  EXPECT_EQ(car.log.Take(), (Lines{"repaired 3", "server repaired 3", "respawned", "reset 3 plain", "performed 3"}));
  EXPECT_FALSE(car.health->IsWrecked());
  EXPECT_EQ(car.serverRespawn->GetRespawnsLeft(), 2);

  // A free reset of a wrecked car clears the wreck without a repair.
  car.serverHealth->Wreck(3, 20);
  car.log.Take();
  car.reset->ResetWithRespawn();
  ASSERT_TRUE(KGAME::ServeResetRequest(*car.serverReset, car.serverRespawn));
  EXPECT_EQ(car.log.Take(), (Lines{"reset 3 respawn", "performed 3"}));
  EXPECT_FALSE(car.serverHealth->IsWrecked());
  EXPECT_EQ(car.serverRespawn->GetRespawnsLeft(), 2);
}

TEST(CarLife, RequestsAreJournalSlotsFreedWithTheirComponent) {
  LinkedCar car;
  auto* reset = car.MakeInit<KGAME::CarReset>(false, "CarReset");
  auto* health = car.MakeInit<KGAME::CarHealth>(false, "CarHealth");
  KENGINE::FrameJournal* journal = car.Client().GetFrameJournal();
  ASSERT_NE(journal, nullptr);
  for (int slot : {reset->GetRequestResetSlot(), reset->GetCancelResetSlot(), health->GetRequestWreckSlot(),
                   health->GetRequestRepairSlot()}) {
    ASSERT_GE(slot, 0);
    EXPECT_EQ(journal->GetSlot(slot)->kind, KENGINE::FrameJournal::SlotCall);
  }
  // The request argument is a bool.
  auto* request =
      static_cast<KCORE::PropertyBlockFunction*>(car.Pool().FindBlock("Client.Cars.Car0.CarReset.RequestReset"));
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->GetValue().argumentTypes[0], KCORE::PROPERTY_BOOL);
  EXPECT_EQ(request->GetValue().GetArgumentCount(), 1);
  // The wreck and repair requests live under the car's path.
  EXPECT_NE(car.Pool().FindBlock("Client.Cars.Car0.RequestWreck"), nullptr);
  EXPECT_NE(car.Pool().FindBlock("Client.Cars.Car0.RequestRepair"), nullptr);
}

TEST(CarLife, TheCameraTargetEndsWaitingForTheWreckCamera) {
  LinkedCar car;
  car.MakeAll();
  auto* target = car.MakeInit<KGAME::CameraTargetWreckable>(false, "CameraTarget");
  using KENGINE::Event;
  car.health->wrecked.Subscribe(Event::Bind(target, &KGAME::CameraTargetWreckable::OnWrecked));
  car.health->wrecked.Subscribe(Event::Bind(target, &KGAME::CameraTargetWreckable::OnWreckedLate));
  car.reset->resetDone.Subscribe(Event::Bind(target, &KGAME::CameraTargetWreckable::OnResetDone));
  EXPECT_EQ(target->GetWreckState(), 0);
  car.serverHealth->Wreck(3, 0);
  EXPECT_EQ(target->GetWreckState(), 4);
  car.serverReset->PerformReset(3);
  EXPECT_EQ(target->GetWreckState(), 0);
  target->OnWrecked(3);
  EXPECT_EQ(target->GetWreckState(), 1);
  target->Reset(KENGINE::FrameRecord{});
  EXPECT_EQ(target->GetWreckState(), 0);
}

}  // namespace
