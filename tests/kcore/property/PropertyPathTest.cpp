/*
 * Checks dotted paths that are interned, so that equal paths share one entry and compare by
 * handle, and then the lookup between property type names and codes. The tables behind the paths
 * serve the whole process. Tests of lifetime therefore note the symbol and entry counts, do their
 * work in an inner scope with distinctive names, and expect the same counts afterwards. Paths hold
 * at most twelve parts; longer ones are cut and reported through a fatal handler that the tests
 * replace for a while and then put back.
 */
#include "kcore/property/PropertyPath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kcore/debug/Fatal.h"
#include "kcore/property/PropertyType.h"

namespace {

using KCORE::PropertyPath;

// The text is copied into the std::string before the statement ends, so it stays valid even if
// ToString returns a temporary.
std::string Text(const PropertyPath& path) { return path.ToString().c_str(); }

TEST(PropertyPath, EmptyPathIsTheFixedHandleWhateverItIsBuiltFrom) {
  // None of these contains a part: dots only separate, and a null pointer counts as empty text.
  for (const char* text : std::initializer_list<const char*>{"", ".", "..", nullptr}) {
    PropertyPath path(text);
    EXPECT_EQ(path.GetHandle(), 0x000FFFFFu) << (text ? text : "null");
    EXPECT_TRUE(path.IsEmpty());
    EXPECT_EQ(path.GetPartCount(), 0);
    EXPECT_EQ(Text(path), "");
    EXPECT_EQ(std::string(path.GetLastPartName().c_str()), "");
  }
  EXPECT_EQ(PropertyPath(), PropertyPath(""));
  EXPECT_TRUE(PropertyPath().GetParent().IsEmpty());
  EXPECT_TRUE(PropertyPath().GetLast().IsEmpty());
}

TEST(PropertyPath, SplitsAtDotsAndSkipsEmptyParts) {
  // The empty pieces at the front, in the middle and at the end are dropped, which leaves three
  // parts with indexes 0 to 2.
  PropertyPath path("..Cars..Car0.BaseController.");
  EXPECT_EQ(path.GetPartCount(), 3);
  EXPECT_EQ(Text(path), "Cars.Car0.BaseController");
  EXPECT_EQ(path, PropertyPath("Cars.Car0.BaseController"));
  EXPECT_STREQ(path.GetPartName(1), "Car0");
  EXPECT_STREQ(path.GetLastPartName().c_str(), "BaseController");
  // A part's id belongs to its name and not to the path it stands in, so Cars has the same id on
  // its own.
  EXPECT_EQ(path.GetPartId(0), PropertyPath("Cars").GetPartId(0));
  // Index 3 is one past the last part and is answered with the invalid id.
  EXPECT_EQ(path.GetPartId(3), PropertyPath::kInvalidPartId);
  // Parts are compared whole, and case matters.
  EXPECT_NE(PropertyPath("a.bc"), PropertyPath("ab.c"));
  EXPECT_NE(PropertyPath("Cars"), PropertyPath("cars"));
}

TEST(PropertyPath, JoinLeavesOperandsUnchanged) {
  struct Case {
    const char* left;
    const char* right;
    const char* joined;
  };
  const Case cases[] = {
      {"Settings.AdvancedMode", "MaxDynamics", "Settings.AdvancedMode.MaxDynamics"},
      {"", "x.y", "x.y"},
      {"x.y", "", "x.y"},
      {"", "", ""},
      {"a", "a", "a.a"},
  };
  for (const Case& c : cases) {
    PropertyPath left(c.left);
    PropertyPath right(c.right);
    PropertyPath joined = left + right;
    EXPECT_EQ(Text(joined), c.joined);
    EXPECT_EQ(Text(left), c.left);
    EXPECT_EQ(Text(right), c.right);
  }
  // Unlike operator+, AppendPath changes the path itself. The dots in its argument separate parts
  // as usual.
  PropertyPath path("a");
  path.AppendPath("b.c");
  EXPECT_EQ(Text(path), "a.b.c");
  EXPECT_EQ(Text(PropertyPath("Cars.Car0") + "Boost"), "Cars.Car0.Boost");
}

TEST(PropertyPath, PrefixIsPartWise) {
  struct Case {
    const char* prefix;
    const char* path;
    bool expected;
  };
  // "ab" begins the text "abc.d" but is not its first part, so it is no prefix. The empty path is
  // a prefix of all paths, and a path is a prefix of itself.
  const Case cases[] = {
      {"", "a.b", true},        {"", "", true},           {"a", "a.b", true},
      {"a.b", "a.b", true},     {"a.b", "a", false},      {"a.c", "a.b.c", false},
      {"ab", "abc.d", false},   {"b", "a.b", false},      {"a.b.c", "a.b.c.d.e", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PropertyPath(c.prefix).IsPrefixOf(PropertyPath(c.path)), c.expected)
        << c.prefix << " / " << c.path;
  }
}

TEST(PropertyPath, RemovePrefixDropsAsManyLeadingPartsWithoutChecking) {
  struct Case {
    const char* path;
    const char* prefix;
    const char* rest;
  };
  // Only the number of parts in the prefix counts: x.y has two, so two are dropped from the front.
  // A prefix longer than the path leaves the empty path.
  const Case cases[] = {
      {"Cars.Car0.Boost", "Cars.Car0", "Boost"},
      {"Cars.Car0.Boost", "x.y", "Boost"},  // not checked
      {"Cars.Car0.Boost", "", "Cars.Car0.Boost"},
      {"Cars.Car0", "a.b.c", ""},
      {"", "a", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Text(PropertyPath(c.path).RemovePrefix(c.prefix)), c.rest) << c.path << " - " << c.prefix;
  }
}

TEST(PropertyPath, ParentLastAndTrailingParts) {
  PropertyPath path("Cars.Car0.Control");
  EXPECT_EQ(Text(path.GetParent()), "Cars.Car0");
  EXPECT_EQ(Text(path.GetLast()), "Control");
  EXPECT_EQ(Text(path.RemoveLastParts(2)), "Cars");
  // Asking for more parts than the three there are gives the empty path and does not wrap round.
  EXPECT_TRUE(path.RemoveLastParts(5).IsEmpty());
  EXPECT_TRUE(PropertyPath("One").GetParent().IsEmpty());
  EXPECT_EQ(Text(PropertyPath("One").GetLast()), "One");
}

TEST(PropertyPath, CopiesShareTheEntryAndTheLastReleaseFreesParts) {
  const std::size_t symbols = KCORE::PropertyPathSymbolTable::GetSymbolCount();
  const std::size_t entries = KCORE::PropertyPathSymbolTable::GetEntryCount();
  {
    PropertyPath a("UniqueRefTestA.UniqueRefTestB");
    PropertyPath b("UniqueRefTestA.UniqueRefTestB");
    EXPECT_EQ(a.GetHandle(), b.GetHandle());
    // Both paths use the same two names, which are interned once. The entry count rises by only
    // one, so the parent prefix gets no entry of its own.
    EXPECT_EQ(KCORE::PropertyPathSymbolTable::GetSymbolCount(), symbols + 2);
    EXPECT_EQ(KCORE::PropertyPathSymbolTable::GetEntryCount(), entries + 1);
    PropertyPath c = a;
    // With a and b pointed elsewhere, c alone keeps the shared entry alive, and its text must
    // still be intact.
    a = PropertyPath();
    b = PropertyPath("Other");
    EXPECT_EQ(Text(c), "UniqueRefTestA.UniqueRefTestB");
    PropertyPath moved = std::move(c);
    EXPECT_TRUE(c.IsEmpty());  // NOLINT: moved-from is the empty path
    EXPECT_EQ(Text(moved), "UniqueRefTestA.UniqueRefTestB");
  }
  EXPECT_EQ(KCORE::PropertyPathSymbolTable::GetSymbolCount(), symbols);
  EXPECT_EQ(KCORE::PropertyPathSymbolTable::GetEntryCount(), entries);
  // 14 is the length of the name. The lookup must not intern what it fails to find, or the symbol
  // would be back.
  EXPECT_EQ(KCORE::PropertyPathSymbolTable::FindPartId("UniqueRefTestA", 14), PropertyPath::kInvalidPartId);
}

// Freed ids come back lowest first, whatever order they were freed in: names
// interned one after another get rising ids (tables order their children by
// them), and so do the entries of paths made one after another. Enough of
// them to span several words of free ids.
TEST(PropertyPath, FreedIdsComeBackLowestFirst) {
  constexpr int kCount = 9000;
  std::vector<PropertyPath> names;
  std::vector<PropertyPath> paths;
  for (int i = 0; i < kCount; ++i) {
    const std::string name = "FreedIdTest" + std::to_string(i);
    names.emplace_back(name.c_str());
    // The name's symbol is used by both vectors, so its id comes free only when names[i] and
    // paths[i] have both let go.
    paths.emplace_back(("FreedIdTestTable." + name).c_str());
  }
  // Free every third one, from the top down and in a scattered order.
  uint32_t highestName = 0;
  uint32_t highestEntry = 0;
  std::size_t freed = 0;
  for (int i = kCount - 1; i >= 0; i -= 3) {
    // i runs over 8999, 8996 and so on down to 2, which is 3000 turns. 7919 and 9000 have no
    // common factor, so the indexes differ from each other: 8999 gives 1081 and 8996 gives 4324.
    const int at = (i * 7919) % kCount;
    if (names[at].IsEmpty()) continue;
    // The ids are read before the paths are cleared, because an empty path no longer has them.
    // Entries are compared by the low 24 bits of the handle.
    highestName = std::max(highestName, names[at].GetPartId(0));
    highestEntry = std::max(highestEntry, paths[at].GetHandle() & 0x00FFFFFFu);
    names[at] = PropertyPath();
    paths[at] = PropertyPath();
    ++freed;
  }
  std::vector<PropertyPath> again;
  uint32_t lastName = 0;
  uint32_t lastEntry = 0;
  for (std::size_t i = 0; i < freed; ++i) {
    const std::string name = "FreedIdTestAgain" + std::to_string(i);
    again.emplace_back(name.c_str());
    const uint32_t id = again.back().GetPartId(0);
    again.emplace_back(("FreedIdTestTable." + name).c_str());
    const uint32_t entry = again.back().GetHandle() & 0x00FFFFFFu;
    // The first round has no predecessor; the starting 0 is only a filler and not an id to compare
    // with.
    if (i > 0) {
      EXPECT_GT(id, lastName) << i;
      EXPECT_GT(entry, lastEntry) << i;
    }
    lastName = id;
    lastEntry = entry;
  }
  // No fresh id was taken while a freed one was left.
  EXPECT_LE(lastName, highestName);
  EXPECT_LE(lastEntry, highestEntry);
}

// Releasing many paths at once drops one reference each, like their
// destructors would: shared entries stay for the copies kept elsewhere.
TEST(PropertyPath, ReleaseAllDropsOneReferenceEach) {
  const std::size_t symbols = KCORE::PropertyPathSymbolTable::GetSymbolCount();
  const std::size_t entries = KCORE::PropertyPathSymbolTable::GetEntryCount();
  {
    const PropertyPath kept("ReleaseAllTest.Kept.Leaf");
    std::vector<PropertyPath> paths;
    for (int i = 0; i < 3000; ++i) {
      // 3000 different leaves share 50 table names, so a single call has to drop many references
      // to the same symbols.
      paths.emplace_back(("ReleaseAllTest.T" + std::to_string(i % 50) + ".P" + std::to_string(i)).c_str());
    }
    // Together with kept itself there are three references to this entry. The call drops two of
    // them, and the path must survive on the last one.
    paths.push_back(kept);
    paths.push_back(kept);
    paths.emplace_back("ReleaseAllTestSingle");
    paths.emplace_back();
    PropertyPath::ReleaseAll(paths.data(), paths.size());
    // The elements are left as empty paths, so the vector's destructor does not release them a
    // second time.
    for (const PropertyPath& path : paths) EXPECT_TRUE(path.IsEmpty());
    EXPECT_EQ(Text(kept), "ReleaseAllTest.Kept.Leaf");
    // The vector is still alive here, so the single remaining entry shows that the call itself
    // freed the others.
    EXPECT_EQ(KCORE::PropertyPathSymbolTable::GetEntryCount(), entries + 1);
    EXPECT_EQ(KCORE::PropertyPathSymbolTable::FindPartId("ReleaseAllTestSingle", 20), PropertyPath::kInvalidPartId);
    EXPECT_EQ(PropertyPath("ReleaseAllTest.Kept.Leaf"), kept);
  }
  EXPECT_EQ(KCORE::PropertyPathSymbolTable::GetSymbolCount(), symbols);
  EXPECT_EQ(KCORE::PropertyPathSymbolTable::GetEntryCount(), entries);
}

// Children made together are the paths made one by one, across batches,
// for every kind of name and parent; what the output held is let go.
TEST(PropertyPath, ChildrenMadeTogetherAreThePathsMadeOneByOne) {
  const std::size_t symbols = KCORE::PropertyPathSymbolTable::GetSymbolCount();
  const std::size_t entries = KCORE::PropertyPathSymbolTable::GetEntryCount();
  {
    std::vector<std::string> texts;
    // Names 40 to 69 repeat names 0 to 29, so the same child is asked for again far from its first
    // place.
    for (int i = 0; i < 70; ++i) texts.push_back("MakeChildrenTest" + std::to_string(i % 40));
    texts[3] = "";
    texts[5] = "Engine..Torque.";
    texts[8] = ".";
    texts[9] = texts[10];  // a name twice in one batch
    // The views point into the strings of texts, so the special cases are filled in first and
    // texts must not change from here on.
    std::vector<std::string_view> names(texts.begin(), texts.end());
    for (const char* parentText : {"MakeChildrenTest.Cars.Car0", "MakeChildrenTestOne", ""}) {
      const PropertyPath parent(parentText);
      // The output starts full of an old path. Overwriting it without releasing it would leave its
      // symbols behind, and the counts at the end would show it.
      std::vector<PropertyPath> made(names.size(), PropertyPath("MakeChildrenTestOld.Path"));
      PropertyPath::MakeChildren(parent, names.data(), names.size(), made.data());
      for (std::size_t i = 0; i < names.size(); ++i) {
        // Each child built singly serves as the reference, dotted and empty names included.
        const PropertyPath one(parent, names[i].data(), names[i].size());
        EXPECT_EQ(made[i], one) << parentText << " + " << names[i];
        EXPECT_EQ(Text(made[i]), Text(one));
      }
    }
  }
  EXPECT_EQ(KCORE::PropertyPathSymbolTable::GetSymbolCount(), symbols);
  EXPECT_EQ(KCORE::PropertyPathSymbolTable::GetEntryCount(), entries);
}

// The handler is a plain function with no context argument, so it passes the message on through a
// global. Only the latest message is kept, hence the clearing before each check.
std::string g_pathFatal;
bool CapturePathFatal(const char*, int, const char* message) {
  g_pathFatal = message;
  return false;
}

TEST(PropertyPath, MoreThanTwelvePartsIsReportedAndCut) {
  auto previous = KCORE::SetFatalErrorHandler(&CapturePathFatal);
  g_pathFatal.clear();
  // Fourteen parts: a to l are kept, m and n are dropped.
  PropertyPath path("a.b.c.d.e.f.g.h.i.j.k.l.m.n");
  EXPECT_NE(g_pathFatal.find("more than 12 parts"), std::string::npos);
  EXPECT_EQ(path.GetPartCount(), 12);
  g_pathFatal.clear();
  // Each side is within the limit, but 7 and 6 parts make 13, so joining has to check as well and
  // cuts the last one.
  PropertyPath joined = PropertyPath("a.b.c.d.e.f.g") + PropertyPath("h.i.j.k.l.m");
  EXPECT_FALSE(g_pathFatal.empty());
  EXPECT_EQ(joined.GetPartCount(), 12);
  KCORE::SetFatalErrorHandler(previous);
}

// A child built from its parent and a dotted name is the path built from the
// whole text: the same handle, so the same entry.
TEST(PropertyPath, ChildOfAParentIsThePathOfTheJoinedText) {
  struct Case {
    const char* parent;
    const char* name;
    const char* whole;
  };
  const Case cases[] = {
      {"Cars.Car0", "Speed", "Cars.Car0.Speed"},
      {"Cars.Car0", "Engine..Torque.", "Cars.Car0.Engine.Torque"},
      {"", "x.y", "x.y"},
      {"Cars", "", "Cars"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    const PropertyPath parent(c.parent);
    const std::string name = c.name;
    // The constructor is given the length along with the pointer, as for names that are slices of
    // a longer text.
    const PropertyPath child(parent, name.data(), name.size());
    EXPECT_EQ(child, PropertyPath(c.whole)) << c.parent << " + " << c.name;
    EXPECT_EQ(Text(child), c.whole);
    EXPECT_EQ(Text(parent), PropertyPath(c.parent).ToString().c_str());  // the parent is unchanged
  }
  auto previous = KCORE::SetFatalErrorHandler(&CapturePathFatal);
  g_pathFatal.clear();
  // Eleven parts and two more make 13. The message quotes the whole text, while the path keeps l
  // and loses m.
  const PropertyPath deep(PropertyPath("a.b.c.d.e.f.g.h.i.j.k"), "l.m", 3);
  EXPECT_NE(g_pathFatal.find("'a.b.c.d.e.f.g.h.i.j.k.l.m' has more than 12 parts"), std::string::npos) << g_pathFatal;
  EXPECT_EQ(deep, PropertyPath("a.b.c.d.e.f.g.h.i.j.k.l"));
  KCORE::SetFatalErrorHandler(previous);
}

TEST(PropertyPath, ThreadsInternAndReleaseTheSamePartsSafely) {
  // The threads only count mismatches; the one expectation is checked after both have been joined.
  std::atomic<int> mismatches{0};
  auto work = [&mismatches](int seed) {
    for (int i = 0; i < 2000; ++i) {
      // Both threads run through the same 37 names, 11 apart. The paths die at the end of each
      // round, so one thread may be interning a part while the other is releasing it.
      std::string text = "Threaded.Part" + std::to_string((i + seed) % 37) + ".Leaf";
      PropertyPath a(text.c_str());
      PropertyPath b = a + PropertyPath("X");
      if (std::string(b.ToString().c_str()) != text + ".X") ++mismatches;
      if (!a.IsPrefixOf(b)) ++mismatches;
    }
  };
  std::thread t1(work, 0);
  std::thread t2(work, 11);
  t1.join();
  t2.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(PropertyType, NamesAndLookUp) {
  EXPECT_STREQ(KCORE::GetPropertyTypeName(0), "NONE");
  EXPECT_STREQ(KCORE::GetPropertyTypeName(16), "FUNCTION");
  EXPECT_STREQ(KCORE::GetPropertyTypeName(17), "TABLE");
  EXPECT_STREQ(KCORE::GetPropertyTypeName(10), "PROPERTY_POOLSTRING");
  // 21 is the first code past the valid range, which ends at 20.
  for (uint32_t invalid : {21u, 100u, 0xFFFFFFFFu}) EXPECT_STREQ(KCORE::GetPropertyTypeName(invalid), "INVALID");

  EXPECT_EQ(KCORE::GetPropertyTypeFromName("PROPERTY_VECTOR3"), 14u);
  EXPECT_EQ(KCORE::GetPropertyTypeFromName("PROPERTY_FUNCTION"), 16u);
  EXPECT_EQ(KCORE::GetPropertyTypeFromName("PROPERTY_TABLE"), 17u);
  // Only the exact full name is found: a missing prefix, lower case, a trailing blank or a
  // shortened name all give 0, which is also the code of NONE.
  for (const char* unknown : std::initializer_list<const char*>{"FUNCTION", "TABLE", "NONE", "INVALID", "", "property_int", "PROPERTY_INT ", "PROPERTY_", "PROPERTY_VECTOR", "PROPERTY_INT8"}) {
    EXPECT_EQ(KCORE::GetPropertyTypeFromName(unknown), 0u) << unknown;
  }
  EXPECT_EQ(KCORE::GetPropertyTypeFromName(nullptr), 0u);
  for (uint32_t code = 1; code <= 20; ++code) {
    // Codes 16 and 17 do not make the round trip: their names come out as FUNCTION and TABLE, but
    // the lookup wants them with PROPERTY_ in front.
    if (code == 16 || code == 17) continue;
    EXPECT_EQ(KCORE::GetPropertyTypeFromName(KCORE::GetPropertyTypeName(code)), code);
  }
}

}  // namespace
