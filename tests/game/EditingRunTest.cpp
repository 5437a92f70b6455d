// The editing run's list of the editor's objects: the editing process and
// the process that loads its save compare these texts byte for byte, so the
// order must not depend on the objects manager's, and the float noise of a
// save's round trip must not show.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EditingRun.h"

namespace {

EditingRunObject Object(uint32_t trackId, int saveId, const char* item, float x, float y, float z) {
  EditingRunObject o;
  o.trackId = trackId;
  o.saveId = saveId;
  o.item = item;
  o.transform[0][0] = o.transform[1][1] = o.transform[2][2] = 1.0f;
  o.transform[3][0] = x;
  o.transform[3][1] = y;
  o.transform[3][2] = z;
  return o;
}

TEST(EditingRunList, TheOrderIsTheListsOwnWhateverTheObjectsCameIn) {
  const EditingRunObject yardA = Object(0x1234abcd, 150, "Yard", 3.0f, 0.0f, -6.0f);
  const EditingRunObject yardB = Object(0x00000007, 150, "Yard", 9.0f, 0.0f, 12.0f);
  const EditingRunObject copy1 = Object(0, 150, "Yard", 15.0f, 0.0f, -6.0f);
  const EditingRunObject copy2 = Object(0, 150, "Yard", 27.0f, 0.0f, -6.0f);
  const std::string text = FormatEditingRunList({yardA, copy2, yardB, copy1});
  EXPECT_EQ(text, FormatEditingRunList({copy1, yardB, copy2, yardA}));
  // Added objects (track id 0) first, by position; the level's by track id.
  const std::size_t c1 = text.find("| 15000 0 -6000 |"), c2 = text.find("| 27000 0 -6000 |");
  const std::size_t b = text.find("00000007 150 \"Yard\""), a = text.find("1234abcd 150 \"Yard\"");
  ASSERT_NE(c1, std::string::npos) << text;
  ASSERT_NE(a, std::string::npos) << text;
  EXPECT_LT(c1, c2);
  EXPECT_LT(c2, b);
  EXPECT_LT(b, a);
}

// Values a save's round trip leaves a few millionths apart print the same;
// a sign left on a zero does not show.
TEST(EditingRunList, ValuesPrintInThousandthsWithoutASignedZero) {
  struct Case {
    float value;
    const char* printed;
  } cases[] = {
      {-0.0f, "| 0 0 0 |"},
      {-0.0001f, "| 0 0 0 |"},
      {1.2344f, "| 1234 0 0 |"},
      {1.234402f, "| 1234 0 0 |"},
      {-2.0006f, "| -2001 0 0 |"},
      {30000.5f, "| 30000500 0 0 |"},
  };
  for (const Case& c : cases) {
    const std::string text = FormatEditingRunList({Object(1, 101, "Crate stack", c.value, 0.0f, 0.0f)});
    EXPECT_NE(text.find(c.printed), std::string::npos) << c.value << " -> " << text;
  }
  EditingRunObject turned = Object(1, 101, "Crate stack", 0.0f, 0.0f, 0.0f);
  turned.transform[0][0] = 0.70710677f;
  turned.transform[0][2] = -0.0000004f;
  EXPECT_NE(FormatEditingRunList({turned}).find("| 707 0 0 0 1000 0 0 0 1000\n"), std::string::npos)
      << FormatEditingRunList({turned});
}

}  // namespace
