// A player's city in the profile: built block by block, saved as "CITY.UCY"
// in a "MyCity" folder, listed and loaded by a fresh save manager; damaged
// files refused without touching the city; each city keeps its own record.

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "kcore/file/File.h"
#include "kcore/text/Unicode.h"
#include "kengine/profile/ProfileSaveManager.h"
#include "kgame/city/CityEventRules.h"
#include "kgame/city/CityRecords.h"
#include "kgame/city/CitySave.h"

namespace citysavetest {

using KENGINE::ProfileSaveDescription;
using KENGINE::ProfileSaveManagerPC;
using KGAME::LocalCitySave;
namespace City = KGAME::City;

// A city of one event whose track is set cell by cell through the interface
// calls, as the editor's menus do.
City::CityData BuildCity(const char* eventName, int blocks) {
  City::CityData city;
  City::CityEvent event;
  event.name = eventName;
  event.flags = City::kEventHasTrack;
  event.gamemode = City::kCrashRace;
  event.lapCount = 3;
  event.AIcount = 5;
  event.startTime = 120;
  event.track.push_back(City::EditorTrack::NewCityTrack());
  for (int i = 0; i < blocks; ++i) {
    EXPECT_TRUE(City::SetTrackBlock(&event.track[0], i % 8, i / 8, 1 + i % 13, i % 4));
  }
  event.track[0].flags = City::kTrackValidated;
  city.events.push_back(event);
  city.version = 2;
  return city;
}

// A file of a save of another kind.
class CitySaveOtherObject : public KENGINE::ProfileSaveObject {
 public:
  const char* GetFileName() const override { return "CAREER.DAT"; }
  bool Load(KCORE::File&) override { return true; }
  bool Save(KCORE::File& file) override { return file.Write("C", 1) == 1; }
};

class CitySave : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/city_save_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    saves_ = root_ + "/Saves";
    manager_ = std::make_unique<ProfileSaveManagerPC>(saves_);
  }
  void TearDown() override {
    manager_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  void Finish() {
    ASSERT_TRUE(manager_->WaitIdle(20000));
    manager_->Pump();
  }
  // The save manager a later run of the game makes over the same folder.
  void FreshManager() {
    manager_.reset();
    manager_ = std::make_unique<ProfileSaveManagerPC>(saves_);
  }
  bool SaveCity(LocalCitySave& city) {
    bool result = false;
    EXPECT_NE(city.SaveTo(*manager_, [&](bool ok) { result = ok; }), 0u);
    Finish();
    return result;
  }
  bool LoadCity(LocalCitySave& city) {
    bool result = false;
    city.LoadFrom(*manager_, [&](bool ok) { result = ok; });
    Finish();
    return result;
  }
  std::vector<ProfileSaveDescription> List(const char* prefix) {
    std::vector<ProfileSaveDescription> listed;
    bool result = false;
    manager_->List(prefix, [&](bool ok, const std::vector<ProfileSaveDescription>& saves) {
      result = ok;
      listed = saves;
    });
    Finish();
    EXPECT_TRUE(result);
    return listed;
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string root_;
  std::string saves_;
  std::unique_ptr<ProfileSaveManagerPC> manager_;
};

TEST_F(CitySave, ACityBuiltBlockByBlockSavesAndLoadsInAFreshManager) {
  LocalCitySave built;
  built.EditCity() = BuildCity("Docks", 40);
  built.SetName("Harbour");
  built.SetLocalFlags(1);
  ASSERT_TRUE(built.IsNewSave());
  ASSERT_TRUE(SaveCity(built));
  EXPECT_FALSE(built.IsNewSave());
  // The prefix and the local time in seventeen digits.
  const std::string folder = built.GetFolder().folderName.c_str();
  EXPECT_EQ(folder.size(), 6u + 17u);
  EXPECT_EQ(folder.compare(0, 6, "MyCity"), 0) << folder;
  // The file is exactly the city's record.
  City::Bytes expected;
  ASSERT_TRUE(City::WriteCity(built.GetCity(), &expected));
  EXPECT_EQ(ReadFile(saves_ + "/" + folder + "/CITY.UCY"), std::string(expected.begin(), expected.end()));

  FreshManager();
  const std::vector<ProfileSaveDescription> listed = List("MyCity");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_STREQ(KCORE::WideToUtf8(listed[0].subTitle).c_str(), "Harbour(01)");
  LocalCitySave loaded;
  loaded.SetSaveInfo(listed[0]);
  EXPECT_EQ(loaded.GetName(), "Harbour");
  EXPECT_EQ(loaded.GetLocalFlags(), 1);
  EXPECT_FALSE(loaded.IsNewSave());
  ASSERT_TRUE(LoadCity(loaded)) << loaded.GetLoadError();
  EXPECT_TRUE(loaded.IsLoaded());
  EXPECT_TRUE(loaded.GetLoadedEvent().Wait(0));
  EXPECT_EQ(loaded.GetCity(), built.GetCity());
  ASSERT_EQ(loaded.GetCity().events.size(), 1u);
  EXPECT_EQ(loaded.GetCity().events[0].track[0].PlacedBlockCount(), 40u);

  // Saving the loaded city again rewrites its folder, with one suffix.
  loaded.SetName("Harbour2");
  loaded.EditCity().events[0].lapCount = 7;
  ASSERT_TRUE(SaveCity(loaded));
  EXPECT_EQ(std::string(loaded.GetFolder().folderName.c_str()), folder);
  const std::vector<ProfileSaveDescription> again = List("MyCity");
  ASSERT_EQ(again.size(), 1u);
  EXPECT_STREQ(KCORE::WideToUtf8(again[0].subTitle).c_str(), "Harbour2(01)");
}

// Run by the test below in a process of its own: loads the one city of the
// saves folder named by the environment and compares it with the city built.
TEST(CitySaveFreshProcess, LoadsTheSavedCity) {
  const char* folder = std::getenv("KLIB_CITY_SAVE_FOLDER");
  if (!folder) GTEST_SKIP() << "run by CitySave.ASavedCityLoadsInAFreshProcess";
  ProfileSaveManagerPC manager(folder);
  std::vector<ProfileSaveDescription> listed;
  manager.List(LocalCitySave::kFolderPrefix, [&](bool, const std::vector<ProfileSaveDescription>& saves) { listed = saves; });
  ASSERT_TRUE(manager.WaitIdle(20000));
  manager.Pump();
  ASSERT_EQ(listed.size(), 1u);
  LocalCitySave city;
  city.SetSaveInfo(listed[0]);
  bool loaded = false;
  city.LoadFrom(manager, [&](bool ok) { loaded = ok; });
  ASSERT_TRUE(manager.WaitIdle(20000));
  manager.Pump();
  ASSERT_TRUE(loaded) << city.GetLoadError();
  EXPECT_EQ(city.GetName(), "Fresh");
  EXPECT_EQ(city.GetCity(), BuildCity("Fresh", 64));
}

TEST_F(CitySave, ASavedCityLoadsInAFreshProcess) {
  LocalCitySave built;
  built.EditCity() = BuildCity("Fresh", 64);
  built.SetName("Fresh");
  ASSERT_TRUE(SaveCity(built));
  // This test program again, running only the case above; sharding and
  // report settings of this run must not reach it.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command = "env -u GTEST_SHARD_INDEX -u GTEST_TOTAL_SHARDS -u GTEST_OUTPUT -u GTEST_FILTER "
                              "KLIB_CITY_SAVE_FOLDER='" + saves_ + "' '" + self + "' "
                              "--gtest_filter=CitySaveFreshProcess.LoadsTheSavedCity 2>&1";
  FILE* child = popen(command.c_str(), "r");
  ASSERT_NE(child, nullptr);
  std::string output;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, child)) output.append(buffer, n);
  const int status = pclose(child);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("[       OK ] CitySaveFreshProcess.LoadsTheSavedCity"), std::string::npos) << output;
}

TEST_F(CitySave, EachCityKeepsItsOwnRecord) {
  LocalCitySave first;
  first.EditCity() = BuildCity("North", 10);
  first.SetName("North");
  LocalCitySave second;
  second.EditCity() = BuildCity("South", 50);
  second.SetName("South");
  ASSERT_TRUE(SaveCity(first));
  ASSERT_TRUE(SaveCity(second));
  EXPECT_STRNE(first.GetFolder().folderName.c_str(), second.GetFolder().folderName.c_str());

  FreshManager();
  const std::vector<ProfileSaveDescription> listed = List("MyCity");
  ASSERT_EQ(listed.size(), 2u);
  LocalCitySave a;
  LocalCitySave b;
  a.SetSaveInfo(listed[0]);
  b.SetSaveInfo(listed[1]);
  ASSERT_TRUE(LoadCity(a));
  const City::CityData aBefore = a.GetCity();
  ASSERT_TRUE(LoadCity(b));
  // Loading the second city left the first one's record (and its events) as
  // they were.
  EXPECT_EQ(a.GetCity(), aBefore);
  EXPECT_EQ(a.GetCity(), first.GetCity());
  EXPECT_EQ(b.GetCity(), second.GetCity());
  EXPECT_EQ(a.GetName(), "North");
  EXPECT_EQ(b.GetName(), "South");
}

TEST_F(CitySave, ADamagedCityFileIsRefusedAndTheCityKept) {
  LocalCitySave saved;
  saved.EditCity() = BuildCity("Mill", 20);
  saved.SetName("Mill");
  ASSERT_TRUE(SaveCity(saved));
  const std::string file = saves_ + "/" + saved.GetFolder().folderName.c_str() + "/CITY.UCY";
  const std::string good = ReadFile(file);
  ASSERT_GT(good.size(), 40u);

  // Six events: one over the limit.
  City::CityData six = saved.GetCity();
  for (int i = 0; i < 5; ++i) six.events.push_back(six.events[0]);
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"cut short", good.substr(0, good.size() / 2)},
      {"one byte missing", good.substr(0, good.size() - 1)},
      {"stray bytes after the record", good + std::string(3, '\x7f')},
      {"wrong tag", "xxxx" + good.substr(4)},
      {"not a record", std::string(200, '\xff')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LocalCitySave city;
    city.EditCity() = BuildCity("Kept", 3);
    city.SetName("Kept");
    const City::CityData before = city.GetCity();
    ASSERT_TRUE(SaveCity(city));
    const std::string path = saves_ + "/" + city.GetFolder().folderName.c_str() + "/CITY.UCY";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
    EXPECT_FALSE(LoadCity(city));
    EXPECT_FALSE(city.GetLoadError().empty());
    EXPECT_EQ(city.GetCity(), before);
    EXPECT_FALSE(city.IsLoaded());
  }
  // A missing file fails the same way.
  std::filesystem::remove(file);
  LocalCitySave missing;
  missing.SetSaveInfo(List("MyCity")[0]);
  missing.EditCity() = BuildCity("Kept", 2);
  const City::CityData before = missing.GetCity();
  EXPECT_FALSE(LoadCity(missing));
  EXPECT_FALSE(missing.GetLoadError().empty());
  EXPECT_EQ(missing.GetCity(), before);
  // A record the writer would refuse is never saved.
  LocalCitySave overfull;
  overfull.EditCity() = six;
  EXPECT_EQ(overfull.SaveTo(*manager_, nullptr), 0u);
}

TEST_F(CitySave, ListingFindsOnlyCitySavesInFolderOrder) {
  // A save of another kind beside the cities.
  {
    ProfileSaveDescription other;
    other.title = u"Other";
    other.subTitle = u"Career";
    other.folder.namePrefix = "Career";
    other.createNewFolder = true;
    CitySaveOtherObject object;
    bool ok = false;
    manager_->Save(other, {&object}, [&](bool result) { ok = result; });
    Finish();
    EXPECT_TRUE(ok);
  }
  const char* names[] = {"Alpha", "Bravo", "Charlie"};
  for (const char* name : names) {
    LocalCitySave city;
    city.EditCity() = BuildCity(name, 4);
    city.SetName(name);
    ASSERT_TRUE(SaveCity(city));
  }
  FreshManager();
  const std::vector<ProfileSaveDescription> listed = List(LocalCitySave::kFolderPrefix);
  ASSERT_EQ(listed.size(), 3u);
  for (size_t i = 0; i < listed.size(); ++i) {
    LocalCitySave city;
    city.SetSaveInfo(listed[i]);
    EXPECT_EQ(city.GetName(), names[i]);
    // Named by the time of the save: name order is the order of saving.
    EXPECT_TRUE(KENGINE::ProfileSaveNames::IsSaveFolderName(listed[i].folder.folderName.c_str()));
    if (i > 0) EXPECT_LT(std::string(listed[i - 1].folder.folderName.c_str()), listed[i].folder.folderName.c_str());
  }
}

TEST(CitySaveInfo, NamesComeFromTheSubtitle) {
  const struct {
    const char* subtitle;
    const char* name;
    uint8_t flags;
  } cases[] = {
      {"Harbour(01)", "Harbour", 1},
      {"Dock(1A)", "Dock", 0x1A},
      {"Plain", "Plain", 0},
      {"AVeryLongCityName(02)", "AVeryLongCit", 2},
      {"", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subtitle);
    ProfileSaveDescription description;
    description.subTitle = KCORE::Utf8ToWide(c.subtitle);
    description.folder.namePrefix = "MyCity";
    description.folder.folderName = "MyCity0003";
    LocalCitySave city;
    city.SetSaveInfo(description);
    EXPECT_EQ(city.GetName(), c.name);
    EXPECT_EQ(city.GetLocalFlags(), c.flags);
    // Written back, the subtitle carries exactly one suffix.
    const ProfileSaveDescription out = city.MakeDescription();
    EXPECT_EQ(std::string(KCORE::WideToUtf8(out.subTitle).c_str()), City::MakeSubtitle(c.name, c.flags));
    EXPECT_FALSE(out.createNewFolder);
    EXPECT_STREQ(out.folder.folderName.c_str(), "MyCity0003");
  }
  LocalCitySave fresh;
  EXPECT_TRUE(fresh.MakeDescription().createNewFolder);
  EXPECT_STREQ(fresh.MakeDescription().folder.namePrefix.c_str(), "MyCity");
}

}  // namespace citysavetest
