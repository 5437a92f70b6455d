// The frame's visual damage: contacts to hits and dent commands, the 64-hit
// cap, the boost's hold; windows cracking and shattering; the damage tracker;
// the visual damage scale.

#include <gtest/gtest.h>

#include <vector>

#include "kgame/damage/VisualDamage.h"

namespace {

using KCORE::Vector3;

// Feeds hand-made collision data to the damage code and checks what comes back. For a car's visual
// damage, MergeContacts adds to a frame list and EndFrame turns that list into hits and commands,
// so a merge has to come before the EndFrame that should see it. The list and the shake countdown
// live in the object between calls, which is why some tests call EndFrame twice on one object. The
// two builders supply a baseline, and a test overrides the fields it varies. The window, opponent
// record and scale tests build their own data.
KGAME::VisualContact VisualTestCarContact(float impulse) {
  KGAME::VisualContact c;
  c.point = Vector3(0.0f, 0.5f, 2.0f);
  c.normal = Vector3(0.0f, 0.0f, -1.0f);
  c.impulse = impulse;
  c.hasOther = true;
  c.otherFlags = 0x04u;
  return c;
}

KGAME::VisualFrameInput VisualTestInput() {
  KGAME::VisualFrameInput in;
  in.peakSpeed = 20.0f;
  in.damageThreshold = 100.0f;
  in.inverseMass = 1.0f / 1000.0f;
  in.deformLimit = 0.1f;
  in.timeRatio = 3.0f;
  return in;
}

TEST(VisualDamage, MoreThanSixtyFourContactsGiveSixtyFourHits) {
  KGAME::CarVisualDamage damage;
  std::vector<KGAME::VisualContact> contacts(100, VisualTestCarContact(10000.0f));
  damage.MergeContacts(contacts.data(), 100);
  // The second batch overfills the list: 200 contacts are offered, so the last 8 find no room.
  damage.MergeContacts(contacts.data(), 100);
  EXPECT_EQ(damage.GetFrameContactCount(), 192);  // the frame list holds 192
  KGAME::VisualFrameOutput out;
  damage.EndFrame(VisualTestInput(), KGAME::VisualDamageScales{}, out);
  EXPECT_EQ(out.hitCount, 64);
  EXPECT_TRUE(out.hitPanels);
  ASSERT_EQ(out.commands.size(), 2u);
  EXPECT_EQ(out.commands[0].kind, 4);  // a car hit
  // 10000 * 1/1000 = 10, the strength of a single contact. Adding up the 64 equal hits would give
  // 640.
  EXPECT_FLOAT_EQ(out.commands[0].strength, 10.0f);
  EXPECT_EQ(out.commands[1].kind, 5);
  EXPECT_EQ(damage.GetShakeCountdown(), 2);
  EXPECT_EQ(damage.GetFrameContactCount(), 0);
  // The shake runs down by one a frame.
  damage.EndFrame(VisualTestInput(), KGAME::VisualDamageScales{}, out);
  // The same output is passed in again, so a size of one also shows that EndFrame replaces the two
  // earlier commands instead of appending to them.
  ASSERT_EQ(out.commands.size(), 1u);
  EXPECT_EQ(out.commands[0].kind, 7);
  EXPECT_FLOAT_EQ(out.commands[0].shake, 0.6f);
}

TEST(VisualDamage, ContactsByCategory) {
  struct Case {
    const char* name;
    bool hasOther;
    uint32_t flags;
    float peakSpeed;
    Vector3 normal;
    int kind;  // 0: no command
    Vector3 direction;
  } cases[] = {
      {"environment", false, 0, 20.0f, Vector3(1, 0, 0), 2, Vector3(1, 0, 0)},
      {"environment at rest", false, 0, 0.0f, Vector3(1, 0, 0), 0, Vector3()},
      {"dynamic", true, 0x10u, 20.0f, Vector3(0, 1, 0), 3, Vector3(0, 1, 0)},
      {"traffic", true, 0x41u, 20.0f, Vector3(0, 1, 0), 3, Vector3(0, 1, 0)},
      {"unclassified", true, 0x100u, 20.0f, Vector3(1, 0, 0), 0, Vector3()},
      {"cancelled normals", true, 0x04u, 20.0f, Vector3(0, 0, 0), 4, Vector3(0, 0, -1)},
  };
  for (const Case& k : cases) {
    // A fresh object per case, because a shake still counting down from one hit would add a
    // command to the next case.
    KGAME::CarVisualDamage damage;
    KGAME::VisualContact c = VisualTestCarContact(20000.0f);
    c.hasOther = k.hasOther;
    c.otherFlags = k.flags;
    c.normal = k.normal;
    damage.MergeContacts(&c, 1);
    KGAME::VisualFrameInput in = VisualTestInput();
    in.peakSpeed = k.peakSpeed;
    KGAME::VisualFrameOutput out;
    damage.EndFrame(in, KGAME::VisualDamageScales{}, out);
    if (k.kind == 0) {
      EXPECT_TRUE(out.commands.empty()) << k.name;
      continue;
    }
    ASSERT_EQ(out.commands.size(), 2u) << k.name;
    EXPECT_EQ(out.commands[0].kind, k.kind) << k.name;
    // In the last case the normal has no length to give a direction, and the expected result is
    // the fallback (0, 0, -1).
    EXPECT_LT((out.commands[0].direction - k.direction).Length(), 1e-6f) << k.name;
  }
}

TEST(VisualDamage, TheExpectedBoostKeepsTheContactsAndItsProtectionDropsThem) {
  KGAME::CarVisualDamage damage;
  const KGAME::VisualContact c = VisualTestCarContact(20000.0f);
  KGAME::VisualFrameInput in = VisualTestInput();
  in.boostRequested = true;
  KGAME::VisualFrameOutput out;
  damage.MergeContacts(&c, 1);
  damage.EndFrame(in, KGAME::VisualDamageScales{}, out);
  damage.MergeContacts(&c, 1);
  EXPECT_EQ(damage.GetFrameContactCount(), 2);
  // The output still holds the result of the EndFrame above, since merging doesn't touch it: a
  // held frame emits nothing.
  EXPECT_TRUE(out.commands.empty());
  in.boostRequested = false;
  in.boostProtects = true;
  damage.EndFrame(in, KGAME::VisualDamageScales{}, out);
  EXPECT_TRUE(out.commands.empty());
  EXPECT_EQ(damage.GetFrameContactCount(), 0);
}

TEST(CarWindows, CrackAbove006AndShatterAbove01) {
  struct Case {
    // Both limits are exclusive, so 0.06 leaves the glass whole and 0.1 only cracks it. A window
    // moves up one stage per update: 0.11 cracks first and shatters on the second call.
    float moved;
    int stageAfterOne, stageAfterTwo;
  } cases[] = {{0.06f, 0, 0}, {0.08f, 1, 1}, {0.1f, 1, 1}, {0.11f, 1, 2}};
  for (const Case& k : cases) {
    KGAME::CarWindow w;
    w.anchors[0] = Vector3(0.5f, 0.0f, 1.0f);
    w.anchors[1] = Vector3(-0.5f, 0.0f, 1.0f);
    // Only one of the two points moves, so a single displaced point is enough to break the glass.
    w.moving[0] = w.anchors[0] + Vector3(0.0f, -k.moved, 0.0f);
    w.moving[1] = w.anchors[1];
    std::vector<KGAME::WindowEvent> events;
    KGAME::UpdateWindows(&w, 1, events);
    EXPECT_EQ(w.stage, k.stageAfterOne) << k.moved;
    KGAME::UpdateWindows(&w, 1, events);
    EXPECT_EQ(w.stage, k.stageAfterTwo) << k.moved;
    // Events pile up over both calls, one per stage change. At 0.08 the second update changes
    // nothing and adds none.
    EXPECT_EQ(events.size(), static_cast<size_t>(k.stageAfterTwo)) << k.moved;
    if (!events.empty()) {
      EXPECT_EQ(events[0].kind, 1);
    }
    EXPECT_EQ(w.texture, k.stageAfterTwo);
    KGAME::RepairWindows(&w, 1);
    EXPECT_EQ(w.stage, 0);
  }
}

TEST(DamageRecordTable, KeepsTheLargerHitPerOpponentAndSkipsIndicesBeyondItsTable) {
  KGAME::DamageRecordTable tracker;
  const KGAME::DamageRecordTable::Contact contacts[] = {
      {3, 1000.0f, 1.0f, 0.001f}, {3, 500.0f, 1.5f, 0.001f}, {7, 100.0f, 1.0f, 0.002f},
      {24, 9000.0f, 1.0f, 0.001f}, {30, 9000.0f, 1.0f, 0.001f}, {-1, 9000.0f, 1.0f, 0.0f},
  };
  tracker.BeginFrame();
  tracker.Update(contacts, 6, 0.001f, 1234);
  // Received: max(1.0, 0.75) from car 3, 0.1 from car 7; dealt: max(1.0, 0.25), 0.2.
  EXPECT_FLOAT_EQ(tracker.Get(3).received, 1.0f);
  EXPECT_FLOAT_EQ(tracker.Get(3).dealt, 1.0f);
  EXPECT_EQ(tracker.Get(3).timeMs, 1234);
  EXPECT_FLOAT_EQ(tracker.GetTotalReceived(), 1.1f);
  EXPECT_FLOAT_EQ(tracker.GetTotalDealt(), 1.2f);
  EXPECT_EQ(tracker.GetWorstOpponent(), 3);
  // Indices 24 and 30 are counted as ignored. The -1 contact is left out of the totals too, but
  // not counted.
  EXPECT_EQ(tracker.GetIgnoredContacts(), 2);
  // A tick without contacts clears everything.
  tracker.Update(nullptr, 0, 0.001f, 1250);
  EXPECT_EQ(tracker.GetWorstOpponent(), -1);
  EXPECT_EQ(tracker.GetTotalReceived(), 0.0f);
  EXPECT_EQ(tracker.Get(3).timeMs, -999999);
}

TEST(VisualDamageScale, FollowsTheCurveOrStaysAtOne) {
  // Without a curve the scale is 1 whatever the input.
  EXPECT_EQ(KGAME::VisualDamageScaleFor(nullptr, 0.7f), 1.0f);
  KCORE::HermiteCurve curve;
  curve.AddKey(0.0f, 0.0f);
  curve.AddKey(1.0f, 2.0f);
  EXPECT_NEAR(KGAME::VisualDamageScaleFor(&curve, 1.0f), 2.0f, 1e-5f);
}

}  // namespace
