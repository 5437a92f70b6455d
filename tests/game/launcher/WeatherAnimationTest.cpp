// Weather animations: delays, the three interpolators, the 256-entry limit
// and the weather committed when the last entry ends.

#include "../flow/FlowTestSupport.h"
#include "kgame/devmenu/WeatherAnimationComponent.h"

#include <gtest/gtest.h>

namespace {

using namespace flowtest;
using KGAME::WeatherAnimation;
using KGAME::WeatherAnimationComponent;

// Drives the component by hand, through EndFrame with a frame span or through UpdateAnimations
// with seconds, and watches the entry count, the scalar fed to the target and the weather path in
// the pool. The interpolators are called directly, without a component.
class WeatherAnimationTest : public FlowTest {
 protected:
  WeatherAnimationComponent* Make() {
    Start(Declare("Menu", "TestState") + From("Initial", Go("Go", "Menu") + PrivilegeChoice("Menu")), nullptr, false);
    auto* component = new WeatherAnimationComponent(game_, KCORE::PropertyPath("Debug.DevMenu"),
                                                     KCORE::PropertyPath("WeatherAnimation"));
    component->Init();
    return component;
  }
  // An entry of an accepted kind whose scalar runs from 0 to 10, so the expected value is ten
  // times the linear progress. Tests change single fields of the returned copy.
  static WeatherAnimation Ramp(float delay, float duration, int interpolator = WeatherAnimation::kLinear) {
    WeatherAnimation a;
    a.kind = 3;
    a.interpolator = interpolator;
    a.delay = delay;
    a.duration = duration;
    a.startScalar = 0.0f;
    a.endScalar = 10.0f;
    a.end = KCORE::Vector3(1.0f, 2.0f, 3.0f);
    return a;
  }
  // A missing property and an empty path both read as "", so "" means that no weather has been
  // committed yet.
  std::string Weather() {
    const KCORE::PropertyPath* path = KCORE::PropertyPool::GetCurrent()->GetValuePtr<KCORE::PropertyPath>(
        KCORE::PropertyPath(WeatherAnimationComponent::kWeatherPathProperty));
    return path ? path->ToString().c_str() : "";
  }
};

TEST_F(WeatherAnimationTest, ADelayedEntryEndsAfterDelayPlusDurationAndTheLastOneCommitsTheWeather) {
  WeatherAnimationComponent* component = Make();
  component->SetTargetWeather("Data.Weather.Rain");
  // The start value lies outside the ramp's 0 to 10, so a target that was never called cannot pass
  // for one fed with 0. The target captures this local by reference, so updates must end before
  // the test returns.
  float fed = -1.0f;
  WeatherAnimation a = Ramp(2.0f, 1.0f);
  a.target = [&fed](const WeatherAnimation& entry) { fed = entry.currentScalar; };
  ASSERT_TRUE(component->AddAnimation(a));
  for (int step = 0; step < 5; ++step) {  // 2.5 s
    // EndFrame takes its step from the frame's real time in milliseconds: five spans of 500 add up
    // to 2.5 seconds.
    frame.realTime.frameSpanMs = 500;
    component->EndFrame(frame);
  }
  EXPECT_EQ(component->GetAnimationCount(), 1u);
  // 2.5 s less the 2 s delay leaves 0.5 s of a 1 s duration, half of the way from 0 to 10. The
  // entry is still counted and the weather is not yet written.
  EXPECT_FLOAT_EQ(fed, 5.0f);
  EXPECT_EQ(Weather(), "");
  component->UpdateAnimations(0.5f);  // 3 s
  // The final step still feeds the exact end value before the entry is removed.
  EXPECT_FLOAT_EQ(fed, 10.0f);
  EXPECT_EQ(component->GetAnimationCount(), 0u);
  EXPECT_EQ(Weather(), "Data.Weather.Rain");
}

TEST_F(WeatherAnimationTest, TheInterpolatorsShapes) {
  struct Case {
    int interpolator;
    float at, expected;
    bool finished;
  } cases[] = {
      {WeatherAnimation::kLinear, 0.25f, 0.25f, false}, {WeatherAnimation::kLinear, 1.5f, 1.0f, true},
      {WeatherAnimation::kEaseOut, 0.5f, 0.75f, false}, {WeatherAnimation::kEaseOut, 1.0f, 1.0f, true},
      {WeatherAnimation::kSine, 0.0f, 0.5f, false},     {WeatherAnimation::kSine, 0.5f, 1.0f, false},
      {WeatherAnimation::kSine, 1.5f, 0.0f, false},
  };
  for (const Case& c : cases) {
    WeatherAnimation a = Ramp(0.0f, 1.0f, c.interpolator);
    // Replaces the ramp's 10, so the current scalar can be compared with the curve's value
    // directly.
    a.endScalar = 1.0f;
    const bool finished = c.interpolator == WeatherAnimation::kLinear    ? WeatherAnimationComponent::LerpLinear(a, c.at)
                          : c.interpolator == WeatherAnimation::kEaseOut ? WeatherAnimationComponent::LerpEaseOut(a, c.at)
                                                                         : WeatherAnimationComponent::LerpSine(a, c.at);
    EXPECT_NEAR(a.currentScalar, c.expected, 1e-5f) << c.interpolator << " at " << c.at;
    EXPECT_EQ(finished, c.finished) << c.interpolator << " at " << c.at;
  }
  WeatherAnimation colour = Ramp(0.0f, 1.0f);
  colour.current = KCORE::Vector3(1.0f, 0.5f, 0.0f);
  colour.currentScalar = 1.0f;
  // Below the top byte come x, y and z in that order: 1.0 gives FF, 0.5 gives 127.5, which is cut
  // to 7F rather than rounded up to 80, and 0.0 gives 00.
  EXPECT_EQ(WeatherAnimationComponent::PackColour(colour), 0xFFFF7F00u);
}

TEST_F(WeatherAnimationTest, MoreThan256EntriesAreRefused) {
  WeatherAnimationComponent* component = Make();
  for (std::size_t i = 0; i < WeatherAnimationComponent::kMaxAnimations; ++i) {
    ASSERT_TRUE(component->AddAnimation(Ramp(0.0f, 1.0f))) << i;
  }
  // The refused entry must leave the count at 256.
  EXPECT_FALSE(component->AddAnimation(Ramp(0.0f, 1.0f)));
  EXPECT_EQ(component->GetAnimationCount(), 256u);
  WeatherAnimation unknown = Ramp(0.0f, 1.0f);
  unknown.kind = 9;
  // This step has no length, so it only gets the entries going; the next one covers their full
  // duration of 1 s.
  component->UpdateAnimations(0.0f);  // starts them all
  component->UpdateAnimations(1.0f);  // ends them all
  EXPECT_EQ(component->GetAnimationCount(), 0u);
  // The list is empty by now, so this refusal comes from the kind and not from the limit. The next
  // line shows that the freed places can be used again.
  EXPECT_FALSE(component->AddAnimation(unknown));
  EXPECT_TRUE(component->AddAnimation(Ramp(0.0f, 1.0f)));
}

}  // namespace
