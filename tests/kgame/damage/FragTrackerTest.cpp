// The client's frag tracker: the server's frag record calls reach the
// trackers of the cars they are about as FragInfo events, calls that cannot
// be about the tracker's car are dropped, and the car's shockwave reports go
// to the server only through its own tracker.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kcore/property/PropertyPool.h"
#include "kcore/property/PropertyTable.h"
#include "kengine/engine/GameClient.h"
#include "kengine/engine/GameServer.h"
#include "kengine/sync/LoopbackLink.h"
#include "LinkedCarsTest.h"
#include "kgame/damage/FragTracker.h"
#include "kgame/damage/ServerFrags.h"

namespace {

using KCORE::PropertyPath;
using Lines = std::vector<std::string>;

// Plays frag records and shockwave reports through client trackers and compares the events each
// tracker raised, written as short text lines, with the lines expected. Records go from a
// ServerFragTracker to the client trackers, and FragTrackerEars writes down their events in order.
// Reports go the other way, over the loop-back link to a ServerPlayerFragHelper and from its event
// into the server tracker, so those tests pump the link before they look. Two tests use no server
// component and feed the trackers directly. Where server components are used, they are made before
// MakeTrackers.
std::string FragTrackerTestInfo(const char* what, const KGAME::FragInfo& f) {
  return std::string(what) + " v" + std::to_string(f.victimCarId) + " a" + std::to_string(f.attackerCarId) + " n" +
         std::to_string(f.count) + (f.boosting ? " boost" : "") + (f.shockwave ? " shock" : "") + " k" +
         std::to_string(f.kind);
}

// Writes down every event of one tracker.
struct FragTrackerEars {
  Lines lines;
  void Added(const KGAME::FragInfo& f) { lines.push_back(FragTrackerTestInfo("frag", f)); }
  void Victim(int v) { lines.push_back("victim " + std::to_string(v)); }
  void Wreck(const KGAME::FragInfo& f) { lines.push_back(FragTrackerTestInfo("wreck", f)); }
  // Despite the event's name, the number in these tests is the wrecked car's id: when car 1 wrecks
  // car 0, both cars hear "count 0".
  void Count(int v) { lines.push_back("count " + std::to_string(v)); }
  void Down(const KGAME::FragInfo& f) { lines.push_back(FragTrackerTestInfo("down", f)); }
  void Fragged(int a, int v) { lines.push_back("fragged " + std::to_string(a) + ">" + std::to_string(v)); }
  // The bindings hold a pointer to this object, so it must stay in place for as long as the
  // tracker can raise events.
  void Listen(KGAME::FragTracker& t) {
    using E = KENGINE::Event;
    t.fragAdded.Subscribe(E::Bind(this, &FragTrackerEars::Added));
    t.fraggedCarId.Subscribe(E::Bind(this, &FragTrackerEars::Victim));
    t.wreckAdded.Subscribe(E::Bind(this, &FragTrackerEars::Wreck));
    t.wreckCount.Subscribe(E::Bind(this, &FragTrackerEars::Count));
    t.takenDown.Subscribe(E::Bind(this, &FragTrackerEars::Down));
    t.playerFragged.Subscribe(E::Bind(this, &FragTrackerEars::Fragged));
  }
};

// Stands in as car 0's source of the rival's id, which a test can change at any moment. The
// inherited constructor gives it the owner, parent and name arguments that Make passes.
struct FragTrackerFixedRival : KENGINE::ClientComponent, KGAME::FragRivalSource {
  using ClientComponent::ClientComponent;
  int rival = -1;
  int GetRivalCarId() const override { return rival; }
};

class FragTrackerTest : public damagetest::LinkedCarsTest {
 protected:
  static constexpr int kCars = 3;
  FragTrackerTest() : LinkedCarsTest(kCars) {}
  void SetUp() override {
    LinkedCarsTest::SetUp();
    // Done after the base SetUp, which makes the pool current and creates the car tables.
    pool_.SetValue(PropertyPath("Server.Cars.Car0.Boost.IsBoosting"), false);
  }
  // Client trackers of every car, each heard by its own ears.
  void MakeTrackers(bool useMapping) {
    for (int i = 0; i < kCars; ++i) {
      // The flag must be in the pool before Make, because Make runs the tracker's Init at once.
      pool_.SetValue(PropertyPath(("Client." + Car(i) + ".FragTracker.UseMapping").c_str()), useMapping);
      trackers_[i] = Make<KGAME::FragTracker>(client_.get(), Car(i), "FragTracker");
      ears_[i].Listen(*trackers_[i]);
    }
  }
  void Clear() {
    for (FragTrackerEars& e : ears_) e.lines.clear();
  }

  KGAME::FragTracker* trackers_[kCars] = {};
  // Being members, the ears outlive the trackers, which TearDown releases.
  FragTrackerEars ears_[kCars];
};

TEST_F(FragTrackerTest, TheServersFragsReachTheTrackersOfTheCarsTheyAreAbout) {
  auto* frags = Make<KGAME::ServerFragTracker>(server_.get(), "", "FragTracker");
  ASSERT_EQ(frags->GetCarCount(), kCars);
  MakeTrackers(false);
  for (int i = 0; i < kCars; ++i) EXPECT_EQ(trackers_[i]->GetCarId(), i);

  struct Case {
    const char* name;
    // A plain function pointer takes only lambdas without captures, so the server tracker and the
    // pool come in as arguments.
    void (*act)(KGAME::ServerFragTracker&, KCORE::PropertyPool&);
    Lines car0, car1, car2;
  };
  const Case cases[] = {
      {"a wreck credits the suspect",
       [](KGAME::ServerFragTracker& s, KCORE::PropertyPool&) {
         // The victim comes first here: car 1 was hit by car 0 at 100. OnWrecked names only the
         // victim, so the attacker in the expected lines comes from this hit.
         s.RegisterHit(1, 0, 100);
         s.OnWrecked(1, 200);
       },
       {"frag v1 a0 n1 k1", "victim 1", "fragged 0>1"},
       {"down v1 a0 n1 k1", "count 1", "fragged 0>1"},
       {"fragged 0>1"}},
      {"a boosting attacker's frag says so",
       [](KGAME::ServerFragTracker& s, KCORE::PropertyPool& pool) {
         // Only the attacker's "frag" line shows the boost; the victim's "down" line for the same
         // wreck does not.
         pool.SetValue(PropertyPath("Server.Cars.Car0.Boost.IsBoosting"), true);
         s.RegisterHit(2, 0, 100);
         s.OnWrecked(2, 200);
       },
       {"frag v2 a0 n1 boost k1", "victim 2", "fragged 0>2"},
       {"fragged 0>2"},
       {"down v2 a0 n1 k1", "count 2", "fragged 0>2"}},
      {"a shockwave frag carries its count",
       [](KGAME::ServerFragTracker& s, KCORE::PropertyPool&) { s.OnShockwaveFrag(2, 1, 2); },
       {"fragged 2>1"},
       {"down v1 a2 n1 k1", "count 1", "fragged 2>1"},
       {"frag v1 a2 n2 shock k1", "victim 1", "fragged 2>1"}},
      {"a counted wreck is no frag",
       [](KGAME::ServerFragTracker& s, KCORE::PropertyPool&) {
         s.RegisterHit(0, 1, 100);
         // The same kind of hit as above, but counted this way it gives the attacker a "wreck"
         // line and raises no "fragged" line, so car 2 hears nothing.
         s.OnCarWreckCounted(0, 200);
       },
       {"down v0 a1 n1 k1", "count 0"},
       {"wreck v0 a1 n1 k1", "count 0"},
       {}},
      {"a wreck without a suspect tells nobody",
       [](KGAME::ServerFragTracker& s, KCORE::PropertyPool&) { s.OnWrecked(1, 300); },
       {},
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Earlier cases leave suspects behind, and the last case needs car 1 to have none. Only the
    // server side is reset: the client trackers keep their last record, which is why car 2 can
    // still show the shockwave frag after the loop.
    frags->Reset(KENGINE::FrameRecord());
    for (int i = 0; i < kCars; ++i) frags->OnRepaired(i);
    pool_.SetValue(PropertyPath("Server.Cars.Car0.Boost.IsBoosting"), false);
    // Cleared after the reset, so that anything heard during it cannot be taken for the case's own
    // events.
    Clear();
    c.act(*frags, pool_);
    EXPECT_EQ(ears_[0].lines, c.car0);
    EXPECT_EQ(ears_[1].lines, c.car1);
    EXPECT_EQ(ears_[2].lines, c.car2);
  }
  // The last record event stays readable.
  EXPECT_EQ(FragTrackerTestInfo("last", trackers_[2]->GetLastInfo()), "last v1 a2 n2 shock k1");
}

TEST_F(FragTrackerTest, CallsThatCannotBeAboutTheTrackersCarAreDropped) {
  MakeTrackers(false);
  // Nothing is bound on the server: the calls are made on the client's blocks as they arrive.
  auto call = [&](const char* name, uint32_t a0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
    auto* block = static_cast<KCORE::PropertyBlockFunction*>(
        pool_.FindBlock(PropertyPath((std::string("Client.Cars.Car0.FragTracker.") + name).c_str())));
    ASSERT_NE(block, nullptr) << name;
    block->Set(a0, a1, a2, a3, 0);
  };
  // Block arguments are unsigned, so an id of -1 arrives as the largest 32-bit value and has to be
  // refused in that form too.
  const uint32_t minusOne = static_cast<uint32_t>(-1);
  call("AddFrag", 0, 0, 0);          // its own car as the victim
  call("AddFrag", 64, 0, 0);         // no car has this id
  call("AddFrag", minusOne, 1, 0);
  call("AddShockwaveFrag", 1, 0, 1, 0);  // nobody thrown
  // The last argument is the number of cars thrown; 65 is refused just as 0 is.
  call("AddShockwaveFrag", 1, 0, 1, 65);
  call("AddWreck", 0);
  call("AddTakenDown", 0);            // taken down by itself
  call("AddTakenDown", minusOne);
  call("PlayerFragged", 2, 2);
  call("PlayerFragged", 70, 1);
  EXPECT_EQ(ears_[0].lines, Lines{});
  // A valid call over the same route shows that the silence above came from the checks and not
  // from a dead block. There is no "fragged" line, since PlayerFragged is a call of its own.
  call("AddFrag", 1, 0, 0);
  EXPECT_EQ(ears_[0].lines, (Lines{"frag v1 a0 n1 k1", "victim 1"}));
  for (int i = 1; i < kCars; ++i) EXPECT_EQ(ears_[i].lines, Lines{}) << i;

  // A tracker whose car has no id takes nothing.
  pool_.SetValue(PropertyPath("Client.Cars.Car9.FragTracker.UseMapping"), true);
  // SetUp made tables for cars 0 to 2 only, so no CarId exists here and the id stays -1. The
  // victim and attacker ids passed below would be valid for a tracker that had a car.
  auto* lost = Make<KGAME::FragTracker>(client_.get(), Car(9), "FragTracker");
  FragTrackerEars ears;
  ears.Listen(*lost);
  EXPECT_EQ(lost->GetCarId(), -1);
  lost->OnAddFrag(1, false, false);
  lost->OnAddTakenDown(1);
  EXPECT_EQ(ears.lines, Lines{});
}

TEST_F(FragTrackerTest, ARivalMarksTheFragsByAndAgainstIt) {
  // Made before the trackers, so TearDown, which releases the last made first, drops it after
  // them.
  auto* rival = Make<FragTrackerFixedRival>(client_.get(), Car(0), "RivalTracker");
  MakeTrackers(false);
  KGAME::FragTracker& t = *trackers_[0];
  struct Case {
    int rival;
    // Kind 4 marks a record that involves the rival, and 1 one that does not. With rival 1, the
    // frag on car 1 gives 4 and being taken down by car 2 gives 1; with rival 0, the tracker's own
    // car, both give 4.
    int kindOfFragOn1, kindOfTakenDownBy2;
  };
  // The rival is the other car of the record, or the own car.
  const Case cases[] = {{-1, 1, 1}, {1, 4, 1}, {2, 1, 4}, {0, 4, 4}};
  for (const Case& c : cases) {
    // The tracker is not made again, so it has to ask for the rival at each record rather than
    // keep an earlier answer.
    rival->rival = c.rival;
    t.OnAddFrag(1, false, false);
    EXPECT_EQ(t.GetLastInfo().kind, c.kindOfFragOn1) << c.rival;
    t.OnAddTakenDown(2);
    EXPECT_EQ(t.GetLastInfo().kind, c.kindOfTakenDownBy2) << c.rival;
  }
}

TEST_F(FragTrackerTest, ShockwaveReportsTravelOnlyFromTheOwnCarsTrackerWithMapping) {
  auto* frags = Make<KGAME::ServerFragTracker>(server_.get(), "", "FragTracker");
  auto* helper = Make<KGAME::ServerPlayerFragHelper>(server_.get(), "Cars.Car0", "FragHelper");
  // This binding completes the route from the client's report to the server's count. Without it
  // the zero checks below would pass for the wrong reason.
  helper->shockwaveFragReported.Subscribe(KENGINE::Event::Bind(frags, &KGAME::ServerFragTracker::OnShockwaveFrag));
  MakeTrackers(true);
  KGAME::FragTracker& t = *trackers_[0];
  ASSERT_TRUE(t.UsesMapping());

  t.ReportShockwaveFrag(1, 2, 1);  // another car named as the attacker
  t.ReportShockwaveFrag(0, 0, 1);  // itself as the victim
  t.ReportShockwaveFrag(0, 2, 0);  // nobody thrown
  // Pumped before the checks, since a report sent by mistake would otherwise still be waiting in
  // the link and go unnoticed.
  link_->Pump();
  EXPECT_EQ(frags->GetFrags(0), 0);
  EXPECT_EQ(ears_[0].lines, Lines{});

  t.ReportShockwaveFrag(0, 2, 3);
  link_->Pump();
  // Three cars thrown still make one frag; the 3 shows only in the attacker's record.
  EXPECT_EQ(frags->GetFrags(0), 1);
  EXPECT_EQ(frags->GetWreckSuspect(2), 0);
  EXPECT_EQ(ears_[0].lines, (Lines{"frag v2 a0 n3 shock k1", "victim 2", "fragged 0>2"}));
  EXPECT_EQ(ears_[2].lines, (Lines{"down v2 a0 n1 k1", "count 2", "fragged 0>2"}));
}

TEST_F(FragTrackerTest, WithoutMappingNoShockwaveReportIsSent) {
  auto* frags = Make<KGAME::ServerFragTracker>(server_.get(), "", "FragTracker");
  auto* helper = Make<KGAME::ServerPlayerFragHelper>(server_.get(), "Cars.Car0", "FragHelper");
  helper->shockwaveFragReported.Subscribe(KENGINE::Event::Bind(frags, &KGAME::ServerFragTracker::OnShockwaveFrag));
  MakeTrackers(false);
  // A report of the form that is accepted with mapping on, so the flag alone accounts for the
  // zero.
  trackers_[0]->ReportShockwaveFrag(0, 2, 1);
  link_->Pump();
  EXPECT_EQ(frags->GetFrags(0), 0);
  EXPECT_EQ(ears_[0].lines, Lines{});
}

}  // namespace
