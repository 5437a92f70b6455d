// The garage's weather is drawn once from the candidate list; an empty list
// keeps the default path instead of reading past the list.

#include "../flow/FlowTestSupport.h"
#include "kcore/math/MathRandom.h"
#include "settings/PathRandomizer.h"

#include <gtest/gtest.h>

namespace {

using namespace flowtest;
using KCORE::PropertyPath;

// Builds the candidate list, runs one PathRandomizer and reads back the path it published in the
// property pool. SetCandidates and any reseeding have to come before Pick, because the draw
// happens during Pick's Init.
class PathRandomizerTest : public FlowTest {
 protected:
  void SetUp() override {
    FlowTest::SetUp();
    // The generator belongs to the thread and outlives a test. This copy is taken before a test
    // reseeds it, so TearDown can put the old sequence back.
    savedRandom_ = KCORE::GetThreadRandomMT();
  }
  void TearDown() override {
    if (randomizer_) randomizer_->Release();
    candidates_.Release();
    KCORE::GetThreadRandomMT() = savedRandom_;
    FlowTest::TearDown();
  }
  void SetCandidates(std::initializer_list<const char*> paths) {
    KCORE::Array<PropertyPath> list;
    for (const char* path : paths) list.PushBack(PropertyPath(path));
    candidates_.Bind(PropertyPath(PathRandomizer::kWeatherListPath), list, 0);
  }
  // Call it once per test: randomizer_ holds one pointer, and TearDown releases only that one. A
  // property that was never written gives "(missing)", which matches no expected path.
  std::string Pick() {
    Start(Declare("Menu", "TestState") + From("Initial", Go("Go", "Menu") + PrivilegeChoice("Menu")), nullptr, false);
    randomizer_ = new PathRandomizer(game_, PropertyPath(""), PropertyPath("PathRandomizer"));
    randomizer_->Init();
    const PropertyPath* value =
        KCORE::PropertyPool::GetCurrent()->GetValuePtr<PropertyPath>(PropertyPath("Client.PathRandomizer.GarageWeatherPath"));
    return value ? value->ToString().c_str() : "(missing)";
  }

  KCORE::RandomMT savedRandom_;
  KCORE::PropertyArray<PropertyPath> candidates_;
  PathRandomizer* randomizer_ = nullptr;
};

// Extreme draws stay inside the list: 0xFFFFFFFF with 3 entries gives 2, the last index. With 2
// entries 0x80000000 still gives 0 while 0x80000100 gives 1, and a count of 0 gives index 0.
TEST_F(PathRandomizerTest, TheIndexStaysBelowTheCountForEveryDraw) {
  struct Case {
    uint32_t draw, count, index;
  } cases[] = {
      {0u, 1u, 0u},          {0xFFFFFFFFu, 1u, 0u},   {0xFFFFFFFFu, 3u, 2u},        {0x80000000u, 2u, 0u},
      {0x80000100u, 2u, 1u}, {0xFFFFFFFFu, 256u, 255u}, {0x7FFFFFFFu, 4u, 1u},       {0u, 0u, 0u},
  };
  for (const Case& c : cases) EXPECT_EQ(PathRandomizer::PickIndex(c.draw, c.count), c.index) << c.draw << " " << c.count;
}

TEST_F(PathRandomizerTest, OnePathIsAlwaysChosen) {
  SetCandidates({"Data.Weather.Rain"});
  EXPECT_EQ(Pick(), "Data.Weather.Rain");
}

TEST_F(PathRandomizerTest, TheThreadsGeneratorPicksTheEntry) {
  SetCandidates({"Data.Weather.Sun", "Data.Weather.Rain", "Data.Weather.Fog"});
  KCORE::GetThreadRandomMT().Seed(77);
  // The same seed gives the same sequence, so the copy predicts the draw without consuming it from
  // the thread's generator. This holds only while Pick takes no other draw before the randomizer's
  // own.
  KCORE::RandomMT copy(77);
  const uint32_t expected = PathRandomizer::PickIndex(copy.Next(), 3);
  const char* const names[] = {"Data.Weather.Sun", "Data.Weather.Rain", "Data.Weather.Fog"};
  EXPECT_EQ(Pick(), names[expected]);
}

TEST_F(PathRandomizerTest, AnEmptyListKeepsTheDefaultPath) {
  KCORE::GetThreadRandomMT().Seed(1);
  KCORE::RandomMT untouched(1);
  EXPECT_EQ(Pick(), PathRandomizer::kDefaultWeatherPath);
  // No draw was spent on a list with nothing to pick.
  EXPECT_EQ(KCORE::GetThreadRandomMT().Next(), untouched.Next());
}

}  // namespace
