/*
 * Follows a tire's contact state on its way to a skid mark. DecideSkidMark turns one tire's spin
 * and slide into a mark with an intensity, and UpdateSkidMarks applies such decisions to one trail
 * per slot, tick after tick. The skid set chosen by the tire supplies the thresholds, so the
 * numbers expected in the first two tests depend on the set values checked in the last.
 */
#include "kvisual/skid/SkidMarkRules.h"

#include <gtest/gtest.h>

#include "kvisual/skid/SkidMarkTrail.h"

namespace {

using KVISUAL::SkidMarkTire;

// The contact lies at height 0 with its normal straight up, so any height in a decision's point is
// the lift added to it.
SkidMarkTire SkidRulesTire(int set, float spin, float ratio, float slide) {
  SkidMarkTire tire;
  tire.present = true;
  tire.onGround = true;
  tire.skidSet = set;
  tire.spinSpeed = spin;
  tire.spinRatio = ratio;
  tire.lateralSpeed = slide;
  tire.contactPoint = {1.0f, 0.0f, 2.0f};
  tire.contactNormal = {0.0f, 1.0f, 0.0f};
  return tire;
}

// On set 1 the expected values follow (speed - threshold) / span, capped at 1: spin starts at 4
// with a span of 3, slide at 8 with a span of 4. A front spin of 12 counted at 40 % is 4.8, which
// gives 0.8 / 3.
TEST(SkidMarkRulesTest, IntensityFromSpinAndSlide) {
  struct SkidCase {
    const char* name;
    int slot;
    SkidMarkTire tire;
    bool mark;
    float intensity;
  };
  // Spin and slide are far above their thresholds, so only the lost contact can prevent the mark.
  SkidMarkTire airborne = SkidRulesTire(1, 20.0f, 1.0f, 20.0f);
  airborne.onGround = false;
  const SkidCase cases[] = {
      {"a front spin at ratio 0.5 counts 40 %", 0, SkidRulesTire(1, 12.0f, 0.5f, 0.0f), true, 0.8f / 3.0f},
      {"at ratio 0.8 the whole spin counts", 1, SkidRulesTire(1, 12.0f, 0.8f, 0.0f), true, 1.0f},
      {"rear slots always count the whole spin", 2, SkidRulesTire(1, 5.0f, 0.5f, 0.0f), true, 1.0f / 3.0f},
      {"a spin at the threshold does not mark", 2, SkidRulesTire(1, 4.0f, 1.0f, 8.0f), false, 0.0f},
      {"slide 10 on set 2 does not mark", 2, SkidRulesTire(2, 0.0f, 1.0f, 10.0f), false, 0.0f},
      {"slide 10 on set 1 marks at 0.5", 2, SkidRulesTire(1, 0.0f, 1.0f, 10.0f), true, 0.5f},
      {"the larger term wins", 2, SkidRulesTire(3, 8.0f, 1.0f, 9.0f), true, 1.0f},
      {"a surface without marks", 2, SkidRulesTire(0, 30.0f, 1.0f, 30.0f), false, 0.0f},
      {"no ground contact", 2, airborne, false, 0.0f},
  };
  for (const SkidCase& c : cases) {
    const KVISUAL::SkidMarkDecision d = KVISUAL::DecideSkidMark(c.slot, c.tire);
    EXPECT_EQ(d.mark, c.mark) << c.name;
    EXPECT_NEAR(d.intensity, c.intensity, 1e-6f) << c.name;
  }
  EXPECT_NEAR(KVISUAL::DecideSkidMark(0, SkidRulesTire(1, 12.0f, 0.5f, 0.0f)).intensity, 0.267f, 5e-4f);
  const KVISUAL::SkidMarkDecision d = KVISUAL::DecideSkidMark(0, SkidRulesTire(1, 12.0f, 1.0f, 0.0f));
  EXPECT_FLOAT_EQ(d.point.y, 0.025f) << "marks lie just above the ground";
}

TEST(SkidMarkRulesTest, StripsEndAtTheThresholdAndSkipMissingTires) {
  KVISUAL::SkidMarkTrail* trails[3] = {KVISUAL::SkidMarkTrail::Create(), KVISUAL::SkidMarkTrail::Create(),
                                       KVISUAL::SkidMarkTrail::Create()};
  // Buffers are allocated before the first update reaches a trail.
  for (KVISUAL::SkidMarkTrail* t : trails) t->AllocateBuffers();
  const float side[3] = {1.0f, 0.0f, 0.0f};
  SkidMarkTire tires[3] = {SkidRulesTire(1, 0.0f, 1.0f, 12.0f), SkidRulesTire(1, 0.0f, 1.0f, 12.0f),
                           SkidRulesTire(1, 0.0f, 1.0f, 12.0f)};
  for (int tick = 0; tick < 3; ++tick) {
    // The contacts move on by 0.5 each tick, and a slide of 12 exceeds the threshold of 8, so all
    // three strips grow.
    for (SkidMarkTire& t : tires) t.contactPoint.z += 0.5f;
    KVISUAL::UpdateSkidMarks(tires, trails, 3, side);
  }
  for (KVISUAL::SkidMarkTrail* t : trails) EXPECT_TRUE(t->IsActive());

  tires[0].lateralSpeed = 8.0f;  // exactly at the slide threshold
  tires[1].present = false;      // a slot whose tire came off
  // Slot 2 is unchanged and serves as the control.
  KVISUAL::UpdateSkidMarks(tires, trails, 3, side);
  EXPECT_FALSE(trails[0]->IsActive());
  EXPECT_TRUE(trails[1]->IsActive()) << "a slot without a tire leaves its strip alone";
  EXPECT_TRUE(trails[2]->IsActive());
  for (KVISUAL::SkidMarkTrail* t : trails) KVISUAL::SkidMarkTrail::Destroy(t);
}

TEST(SkidMarkRulesTest, TheLevelsSkidSets) {
  // Set 0 is the surface without marks and 5 lies past the last set; both give null, so callers
  // must check before reading a set.
  EXPECT_EQ(KVISUAL::GetSkidMarkSet(0), nullptr);
  EXPECT_EQ(KVISUAL::GetSkidMarkSet(5), nullptr);
  ASSERT_NE(KVISUAL::GetSkidMarkSet(3), nullptr);
  EXPECT_EQ(KVISUAL::GetSkidMarkSet(3)->widthFactor, 2.0f);
  EXPECT_EQ(KVISUAL::GetSkidMarkSet(3)->spinThreshold, 5.0f);
  // This threshold is why a slide of 10 marks on set 1 but not on set 2.
  EXPECT_EQ(KVISUAL::GetSkidMarkSet(2)->slideThreshold, 15.0f);
}

}  // namespace
