// Alternative routes: the per-lap limit of breakable routes (2, and -1 for
// none) and the chooser's walk from watching to taking a link.

#include <gtest/gtest.h>

#include "kai/game/AIAltRoute.h"
#include "kcore/math/MathRandom.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/engine/FrameRecord.h"
#include "kgame/track/RouteSector.h"
#include "kgame/track/SectorStatus.h"

namespace {

class AIAltRouteTest : public ::testing::Test {
 protected:
  void SetUp() override { KCORE::PropertyPool::MakeCurrent(&pool_); }
  void TearDown() override { KCORE::PropertyPool::MakeCurrent(nullptr); }
  bool Flag() { return *pool_.GetValuePtr<bool>(KCORE::PropertyPath(KAI::AIAltRouteChooser::kCanUsePath)); }
  int Counter() { return *pool_.GetValuePtr<int>(KCORE::PropertyPath(KAI::AIAltRouteChooser::kTakenPath)); }
  void Take(int count) {
    pool_.SetValue(KCORE::PropertyPath(KAI::AIAltRouteChooser::kTakenPath), count);
    pool_.DispatchChanges();
  }
  void NextLap(uint8_t lap) {
    pool_.SetValue(KCORE::PropertyPath("RacePositionTracker.CurrentLap"), lap);
    pool_.DispatchChanges();
    pool_.DispatchChanges();  // the counter's own reset is heard too
  }
  KCORE::PropertyPool pool_;
};

TEST_F(AIAltRouteTest, PerLapLimitOfBreakableRoutes) {
  struct Case {
    int limit;
    bool afterOne, afterTwo, afterThree;
  };
  // -1 means no limit: the flag never falls (it used to fall at every
  // notification, even the counter's reset at a new lap).
  for (const Case c : {Case{0, false, false, false}, Case{2, true, false, false}, Case{-1, true, true, true}}) {
    SCOPED_TRACE(c.limit);
    KAI::AIAltRouteUsageGlobalManager manager(nullptr, "AI", "AltRouteUsageGlobalManager");
    manager.Init();
    EXPECT_EQ(manager.GetMaxPerLap(), -1);  // no level: no track limit
    manager.SetMaxPerLap(c.limit);
    pool_.SetValue(KCORE::PropertyPath(KAI::AIAltRouteChooser::kCanUsePath), true);
    Take(1);
    EXPECT_EQ(Flag(), c.afterOne);
    Take(2);
    EXPECT_EQ(Flag(), c.afterTwo);
    Take(3);
    EXPECT_EQ(Flag(), c.afterThree);
    // The human's next lap restores the flag and clears the counter.
    NextLap(static_cast<uint8_t>(c.limit + 5));
    EXPECT_EQ(Counter(), 0);
    EXPECT_EQ(Flag(), c.limit != 0);
  }
}

// Three sectors of a main route; the middle one's successor leads to an
// alternative route.
struct AltRouteCourse {
  AltRouteCourse() {
    main.index = 0;
    alt.index = 1;
    alt.alternative = 1;
    alt.choiceWeight = 1.0f;  // no curves: always taken
    main.sectors.resize(4);
    alt.sectors.resize(2);
    for (int i = 0; i < 4; ++i) {
      main.sectors[i].index = i;
      main.sectors[i].route = &main;
      main.sectors[i].next = &main.sectors[(i + 1) % 4];
    }
    for (int i = 0; i < 2; ++i) {
      alt.sectors[i].index = i;
      alt.sectors[i].route = &alt;
    }
    alt.sectors[0].next = &alt.sectors[1];
    alt.sectors[1].next = &main.sectors[3];
    alt.sectors[0].branch = &main.sectors[2];
    main.sectors[2].branch = &alt.sectors[0];
  }
  KGAME::RouteSectorArray main;
  KGAME::RouteSectorArray alt;
};

TEST_F(AIAltRouteTest, ChooserTakesTheLinkWhenItEntersTheSector) {
  for (const float weight : {1.0f, 0.0f}) {
    SCOPED_TRACE(weight);
    AltRouteCourse course;
    course.alt.choiceWeight = weight;  // no curves: the plain weight is the probability
    KGAME::SectorStatus status(nullptr, "Cars.Car0", "SectorStatus");
    KAI::AIAltRouteChooser chooser(nullptr, "Cars.Car0.IndividualAI", "AltRouteChooser");
    chooser.BindSectorStatus(&status);
    chooser.Init();
    const KENGINE::FrameRecord frame{};
    auto at = [&](KGAME::RouteSector* sector) {
      status.currentSector = sector;
      chooser.UpdateAI(frame);
    };
    at(&course.main.sectors[0]);
    EXPECT_EQ(chooser.GetState(), 1);
    // Entering sector 1: its successor (2) links to the other route.
    at(&course.main.sectors[1]);
    if (weight == 0.0f) {
      // Refused: idle again, nothing published, not reconsidered in this sector.
      EXPECT_EQ(chooser.GetState(), 0);
      at(&course.main.sectors[1]);
      at(&course.main.sectors[1]);
      EXPECT_EQ(chooser.GetState(), 1);
      EXPECT_EQ(chooser.GetTakingLinkAt(), -1);
      continue;
    }
    EXPECT_EQ(chooser.GetState(), 2);
    at(&course.main.sectors[1]);
    EXPECT_EQ(chooser.GetState(), 3);
    EXPECT_EQ(chooser.GetTakingLinkAt(), 2);
    at(&course.main.sectors[1]);
    EXPECT_EQ(chooser.GetTakingLinkAt(), 2);  // held until the car enters sector 2
    at(&course.main.sectors[2]);
    EXPECT_EQ(chooser.GetState(), 0);
    EXPECT_EQ(chooser.GetTakingLinkAt(), -1);
    // Route tracking continues on the other route.
    EXPECT_EQ(status.currentSector, &course.alt.sectors[0]);
    EXPECT_EQ(status.previousSector, &course.main.sectors[2]);
  }
}

TEST_F(AIAltRouteTest, SuccessorWithoutAlternativeSendsTheChooserBackToIdle) {
  AltRouteCourse course;
  KGAME::SectorStatus status(nullptr, "Cars.Car0", "SectorStatus");
  KAI::AIAltRouteChooser chooser(nullptr, "Cars.Car0.IndividualAI", "AltRouteChooser");
  chooser.BindSectorStatus(&status);
  chooser.Init();
  const KENGINE::FrameRecord frame{};
  status.currentSector = &course.main.sectors[2];
  chooser.UpdateAI(frame);
  status.currentSector = &course.main.sectors[3];  // successor 0 has no link
  chooser.UpdateAI(frame);
  EXPECT_EQ(chooser.GetState(), 0);
  EXPECT_EQ(chooser.GetTakingLinkAt(), -1);
}

TEST_F(AIAltRouteTest, BreakableLinksNeedTheFlag) {
  KAI::AIAltRouteChooser chooser(nullptr, "Cars.Car0.IndividualAI", "AltRouteChooser");
  chooser.Init();
  KAI::AltRouteLink link;
  link.probability = [](const void*, float) { return 1.0f; };
  pool_.SetValue(KCORE::PropertyPath(KAI::AIAltRouteChooser::kCanUsePath), false);
  link.value = 0.0f;
  EXPECT_FALSE(chooser.WantsToTakeLink(link));
  link.value = 2.0f;  // always available
  EXPECT_TRUE(chooser.WantsToTakeLink(link));
  pool_.SetValue(KCORE::PropertyPath(KAI::AIAltRouteChooser::kCanUsePath), true);
  link.value = 0.0f;
  EXPECT_TRUE(chooser.WantsToTakeLink(link));
  link.probability = [](const void*, float) { return 0.0f; };
  EXPECT_FALSE(chooser.WantsToTakeLink(link));
}

}  // namespace
