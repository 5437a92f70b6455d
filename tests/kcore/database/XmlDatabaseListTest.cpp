/*
 * Runs database list scripts, which are Lua, and checks which path and name pairs they register. A
 * script fills a table called Databases; after it has run, its entries go to a callback one by one
 * in path order, so a failed script registers nothing. The tests also cover errors with their
 * reasons, scripts that compute entries and the stop check that ends an endless script.
 */
#include "kcore/database/DatabaseList.h"
#include "kcore/runtime/ScriptHooks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Gathers the registered pairs in entries, adding to what is there already, so a caller that
// compares them starts with an empty list. The name "databases.ini" is what a syntax error quotes
// as its place.
bool RunList(const char* script, Entries* entries, std::string* error) {
  return KCORE::RunDatabaseListScript(
      script, std::strlen(script), "databases.ini",
      [entries](const char* path, const char* name) { entries->emplace_back(path, name); }, error);
}

TEST(DatabaseList, ListFileRegistersStringEntriesInPathOrder) {
  Entries entries;
  std::string error;
  ASSERT_TRUE(KCORE::ReadDatabaseListFile(
      KLIB_TEST_DATA_DIR "/database/listtest", "databases.ini",
      [&entries](const char* path, const char* name) { entries.emplace_back(path, name); }, &error))
      << error;
  const Entries expected = {{"Cars", "Cars.xml"}, {"Settings.Gameplay", "Settings/Gameplay.xml"}};
  EXPECT_EQ(entries, expected);
}

TEST(DatabaseList, BadScriptsAreRefusedWithAReason) {
  // The second text must occur in the error. The io case has already made a Databases table when
  // it fails, which shows that a late error also registers nothing. The scripts get neither io nor
  // dofile, so a list cannot reach other files.
  const std::pair<const char*, const char*> cases[] = {
      {"Databases = {", "databases.ini"},
      {"error('boom')", "boom"},
      {"x = 1", "no \"Databases\" table"},
      {"Databases = 5", "no \"Databases\" table"},
      {"Databases = {} io.open('x')", "io"},
      {"dofile('other.lua')", "dofile"},
  };
  for (const auto& [script, reason] : cases) {
    Entries entries;
    std::string error;
    EXPECT_FALSE(RunList(script, &entries, &error)) << script;
    EXPECT_NE(error.find(reason), std::string::npos) << script << ": " << error;
    EXPECT_TRUE(entries.empty());
  }
  Entries entries;
  std::string error;
  EXPECT_FALSE(KCORE::ReadDatabaseListFile("/nonexistent", "databases.ini",
                                           [](const char*, const char*) {}, &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos);
}

TEST(DatabaseList, AScriptThatNeverEndsIsStoppedByTheCheck) {
  // A quit signal at start-up answers the check.
  const KCORE::ScriptStopCheck previous = KCORE::SetScriptStopCheck([] { return true; });
  // The stopped mark outlives a script, so it is cleared before the test and again at its end.
  KCORE::ClearScriptStopped();
  Entries entries;
  std::string error;
  EXPECT_FALSE(RunList("Databases = {} while true do end", &entries, &error));
  EXPECT_NE(error.find("script stopped by a quit request"), std::string::npos) << error;
  EXPECT_TRUE(KCORE::WasScriptStopped());
  // Short scripts finish before the check is ever asked.
  EXPECT_TRUE(RunList("Databases = { A = 'a.xml' }", &entries, &error)) << error;
  // The check is shared by the whole process; left in place, it would stop long scripts of other
  // tests.
  KCORE::SetScriptStopCheck(previous);
  KCORE::ClearScriptStopped();
}

TEST(DatabaseList, ScriptsMayComputeTheirEntries) {
  Entries entries;
  std::string error;
  // Loops, joined strings and string.format are available: i = 1 gives the path Level1 with the
  // name L1.xml.
  ASSERT_TRUE(RunList("Databases = {} for i = 1, 2 do Databases['Level' .. i] = string.format('L%d.xml', i) end",
                  &entries, &error))
      << error;
  const Entries expected = {{"Level1", "L1.xml"}, {"Level2", "L2.xml"}};
  EXPECT_EQ(entries, expected);
}

}  // namespace
