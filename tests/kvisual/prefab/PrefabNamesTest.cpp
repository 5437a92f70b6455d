/*
 * Checks the string rules prefabs are built on, without a scene or a manager: how a marker's name
 * gives an instance key and prefix, how sorted names fall into wake groups, how a reference to a
 * dummy is split, and how name patterns match. The cases are mostly tables of input and expected
 * result, so a new rule or edge case is usually one more row. The prefix and pattern rules meet
 * where an escaped literal is put in front of an expression.
 */
#include "kvisual/prefab/PrefabNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kcore/container/Hash.h"

namespace {

TEST(PrefabNamesTest, MarkersGiveTheirKeyAndPrefix) {
  struct Case {
    const char* marker;
    const char* prefix;
  };
  const Case cases[] = {
      {"yard.crane01.!crane!", "yard.crane01."},
      {"dock.crane02.!crane!", "dock.crane02."},
      {"!crane!", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KVISUAL::PrefabInstancePrefix(c.marker), c.prefix) << c.marker;
    // The key is the CRC-32 of the marker's full name, so renaming a marker changes its key and
    // all names that carry the key as a suffix.
    EXPECT_EQ(KVISUAL::PrefabInstanceKey(c.marker), KCORE::Crc32String(c.marker)) << c.marker;
  }
  // Letter case and empty parts do not make another instance.
  EXPECT_EQ(KVISUAL::PrefabInstanceKey("Yard.Crane01..!Crane!"), KVISUAL::PrefabInstanceKey("yard.crane01.!crane!"));
  EXPECT_NE(KVISUAL::PrefabInstanceKey("yard.crane01.!crane!"), KVISUAL::PrefabInstanceKey("dock.crane02.!crane!"));
  EXPECT_EQ(KVISUAL::PrefabMarker("Crane"), "!crane!");
  // Key 0 stands for no instance and leaves the name bare.
  EXPECT_EQ(KVISUAL::PrefabKeySuffix(0), "");
  EXPECT_EQ(KVISUAL::PrefabKeySuffix(1234), "1234");
}

TEST(PrefabNamesTest, WakeGroupsRunOverTheSortedNames) {
  struct Case {
    std::vector<std::string> names;
    // Pairs of first index and length. {0, 2}, {2, 1} means names 0 and 1 form one group and name
    // 2 another; names without "@" fall in no run, so a run may start after index 0.
    std::vector<std::pair<size_t, size_t>> runs;
  };
  const Case cases[] = {
      {{"fence@left_1", "fence@left_2", "fence@right_1"}, {{0, 2}, {2, 1}}},
      {{"barrel", "fence@left_1", "post"}, {{1, 1}}},
      // "@" without "_" after it: a group of its own, never the rest.
      {{"sign@a", "sign@b_1", "sign@b_2", "zebra"}, {{0, 1}, {1, 2}}},
      {{"sign@a", "sign@a", "sign@ab"}, {{0, 2}, {2, 1}}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KVISUAL::WakeGroupRuns(c.names), c.runs) << (c.names.empty() ? "" : c.names[0]);
  }
  // The key runs from the start of the name through the "_" that follows the "@", which drops the
  // number behind it.
  EXPECT_EQ(KVISUAL::WakeGroupKey("fence@left_1"), "fence@left_");
  EXPECT_EQ(KVISUAL::WakeGroupKey("fence"), "");
}

TEST(PrefabNamesTest, DummyRefificationsNameObjectAndDummy) {
  struct Case {
    const char* text;
    const char* object;
    const char* dummy;
    bool hasDummy;
  };
  // The split is at the last "#", as "a#b#3" shows. The dummy's name is the object's last dotted
  // part, "_" and the number, so "yard.post03#2" gives "post03_2" without "yard.".
  const Case cases[] = {
      {"yard.post03#2", "yard.post03", "post03_2", true},
      {"post03#2", "post03", "post03_2", true},
      {"yard.post03", "yard.post03", "", false},
      {"a#b#3", "a#b", "a#b_3", true},
  };
  for (const Case& c : cases) {
    const KVISUAL::DummyRef ref = KVISUAL::ParseDummyRef(c.text);
    EXPECT_EQ(ref.object, c.object) << c.text;
    EXPECT_EQ(ref.dummy, c.dummy) << c.text;
    EXPECT_EQ(ref.hasDummy, c.hasDummy) << c.text;
  }
}

TEST(PrefabNamesTest, PatternsAreBoundedAndLiteralNamesEscaped) {
  struct Case {
    std::string pattern;
    const char* name;
    bool matches;
  };
  // A pattern must cover the whole name, whatever its letter case: "old_barrel" fails at the start
  // and "OpenX" at the end, while "open1234" passes for "Open".
  const Case cases[] = {
      {"barrel.*", "barrel_03", true},
      {"barrel.*", "Barrel", true},
      {"barrel.*", "old_barrel", false},
      // A literal prefix: its dots match dots only.
      {KVISUAL::EscapeRegex("yard.crane01.") + "hook", "yard.crane01.hook", true},
      {KVISUAL::EscapeRegex("yard.crane01.") + "hook", "yardxcrane01xhook", false},
      {KVISUAL::EscapeRegex("a+b(c)[d]{2}$^|?*\\") + "x", "a+b(c)[d]{2}$^|?*\\x", true},
      {KVISUAL::EscapeRegex("Open") + "[0-9]*", "open1234", true},
      {KVISUAL::EscapeRegex("Open") + "[0-9]*", "Open2", true},
      {KVISUAL::EscapeRegex("Open") + "[0-9]*", "OpenX", false},
  };
  for (const Case& c : cases) {
    KVISUAL::NamePattern p;
    ASSERT_TRUE(p.Compile(c.pattern, "test")) << c.pattern;
    EXPECT_EQ(p.Matches(std::string(c.name)), c.matches) << c.pattern << " / " << c.name;
  }
  // Broken patterns are refused and match nothing.
  for (const char* bad : {"(", "[a-", "*x", "a{2,1}"}) {
    KVISUAL::NamePattern p;
    EXPECT_FALSE(p.Compile(bad, "test")) << bad;
    EXPECT_FALSE(p.Matches(std::string("a"))) << bad;
  }
  // A runaway pattern gives up on a long name instead of hanging.
  KVISUAL::NamePattern runaway;
  // Nested stars can split a run of 'a' in a huge number of ways, and with no 'c' in the name a
  // plain backtracking matcher would try them all. False is the right answer anyway; what counts
  // is that the call returns.
  ASSERT_TRUE(runaway.Compile("(a*)*(b*)*(a*)*c", "test"));
  EXPECT_FALSE(runaway.Matches(std::string(300, 'a')));
}

}  // namespace
