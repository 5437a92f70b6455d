#include "ScriptTestUtil.h"
#include "kscript/host/ScriptSettings.h"

namespace {

using kscript_test::TempDir;

TEST(ScriptSettings, MemoryIni) {
  TempDir dir;
  struct Case {
    const char* text;
    int bitmap, vertex, index;
  } cases[] = {
      {"bitmap = 100 vertex = 100 index = 20", 100, 100, 20},
      {"# budgets\nvertex = 96.9\nindex = true", 0, 96, 1},  // unset reads 0, numbers truncate
      {"vertex = 'lots'", 0, 0, 0},
  };
  for (const auto& c : cases) {
    KSCRIPT::MemorySettings settings;
    EXPECT_TRUE(KSCRIPT::ReadMemorySettings(dir.Write("memory.ini", c.text).c_str(), settings)) << c.text;
    EXPECT_EQ(settings.bitmap, c.bitmap) << c.text;
    EXPECT_EQ(settings.vertex, c.vertex) << c.text;
    EXPECT_EQ(settings.index, c.index) << c.text;
  }
  KSCRIPT::MemorySettings defaults;
  EXPECT_FALSE(KSCRIPT::ReadMemorySettings(dir.Path("none.ini").c_str(), defaults));
  EXPECT_EQ(defaults.bitmap, 134);
  EXPECT_EQ(defaults.vertex, 80);
  EXPECT_EQ(defaults.index, 20);
}

TEST(ScriptSettings, VersionIni) {
  TempDir dir;
  const std::string ini = dir.Write("version.ini",
                                    "ProductVersion = 1042\n"
                                    "DefaultLanguage = 1\n"
                                    "Languages = {\n"
                                    "  { File = 1, Id = 9 },  # English\n"
                                    "  { File = 3, Id = 7 },\n"
                                    "  'skipped',\n"
                                    "  { File = 4 },\n"
                                    "}\n");
  KSCRIPT::VersionSettings settings;
  ASSERT_TRUE(KSCRIPT::ReadVersionSettings(ini.c_str(), settings));
  EXPECT_EQ(settings.productVersion, 1042);
  EXPECT_EQ(settings.defaultLanguage, 1);
  ASSERT_EQ(settings.languages.size(), 3u);
  EXPECT_EQ(settings.languages[0].file, 1);
  EXPECT_EQ(settings.languages[0].id, 9);
  EXPECT_EQ(settings.languages[1].file, 3);
  EXPECT_EQ(settings.languages[2].id, 0);
}

TEST(ScriptSettings, DatabaseListThroughAnyState) {
  TempDir dir;
  KSCRIPT::LuaState state("unnamed", true);
  std::vector<KSCRIPT::DatabaseEntry> entries;
  ASSERT_TRUE(KSCRIPT::ReadDatabaseList(state, dir.Write("databases.ini", "Databases = { Ui = 'ui.xml' }").c_str(),
                                        entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].path, "Ui");
  EXPECT_EQ(entries[0].fileName, "ui.xml");
  EXPECT_EQ(lua_gettop(state.GetState()), 0);
}

}  // namespace
