#include "kgame/career/ProfileSave.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CareerTestSupport.h"
#include "support/WriteKillHarness.h"
#include "kengine/profile/ProfileSaveManager.h"
#include "kgame/career/GameSave.h"

namespace {

using KCORE::String;

constexpr const char* kProfileFolderVariable = "KLIB_CAREER_PROFILE_FOLDER";

std::string ProfileTestReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The document the game's save writes for the current pool.
std::string ProfileTestSavedDocument() {
  KGAME::GameSave save;
  save.Prepare();
  return save.GetDocument();
}

// The document with the money's value replaced.
std::string ProfileTestWithMoney(std::string text, const std::string& money) {
  const std::string key = "<Property name=\"Money\" type=\"PROPERTY_INT\">";
  std::size_t at = text.find(key);
  if (at == std::string::npos) return text;
  at = text.find("<Value>", at) + 7;
  text.replace(at, text.find('<', at) - at, money);
  return text;
}

class ProfileSaveTest : public careertest::CareerFixture {
 protected:
  void TearDown() override {
    if (saves_) saves_->WaitIdle(20000);
    saves_.reset();
    careertest::CareerFixture::TearDown();
  }

  // The profile's save manager over the user folder, handed to the career
  // (whose first load it answers at once).
  void Connect(KGAME::Career& career) {
    if (!saves_) saves_ = std::make_unique<KENGINE::ProfileSaveManagerPC>();
    career.SetSaveManager(saves_.get());
    Drain();
  }
  // Runs the manager's jobs to their completions.
  void Drain() {
    ASSERT_TRUE(saves_->WaitIdle(20000));
    saves_->Pump();
  }
  bool SaveProfile(KGAME::Career& career) {
    int result = -1;
    career.RequestProfileSave([&result](bool ok) { result = ok ? 1 : 0; });
    Drain();
    return result == 1;
  }
  bool LoadProfile(KGAME::Career& career) {
    int result = -1;
    career.RequestProfileLoad([&result](bool ok) { result = ok ? 1 : 0; });
    // A refused save reads the last good one next, and a save that loaded
    // is kept as that: every job it leads to runs out.
    for (int i = 0; i < 3; ++i) Drain();
    EXPECT_NE(result, -1);
    return result == 1;
  }
  static std::string SavePool(const careertest::UserFolderScope& folder) {
    return (folder.Folder() / "autosave.bin" / "SAVEPOOL.XML").string();
  }

  std::unique_ptr<KENGINE::ProfileSaveManagerPC> saves_;

  // A career with something of everything: bought cars and parts, money,
  // a crew flag, statistics and options.
  void Play(KGAME::Career& career) {
    career.StartNewCareer();
    KGAME::CareerWrapper& w = *career.GetCurrentWrapper();
    const KGAME::CareerCarInfo& wagon = *career.FindCarByCareerPath(String("Data.Career.EarlyAccess.Cars.Wagon.Family"));
    while (w.GetOwnedCars().size() < 5) w.AddCar(wagon);
    w.selectedCar.Set(3);
    w.inventory.Clear();
    for (int i = 0; i < 100; ++i) {
      KGAME::CarUpgradePart part = *database_.FindPart(String(i % 2 ? "semislick" : "sport_cams"));
      part.Durability = 0.5f + static_cast<float>(i) / 3.0f;
      w.inventory.Add(part);
    }
    career.MoneyProperty().Set(4321);
    career.ExperienceProperty().Set(1234);
    Set("Save.Career.Mechanic.Tuner.Unlocked", true);
    Set("Save.PlayerStatistics.RacesWon", 3);
    Set("Save.PlayerStatistics.Distance", 12.375f);
    Set("Save.Options.DriverTitle", KCORE::WString(u"\u00c5sa \u0141ukasz"));
    Set("Save.Options.Motto", String("<fast> & \"loud\" 'n' more"));
    // Arrays travel too; wide texts whole, beyond U+FFFF as well.
    KCORE::Array<int32_t> presets;
    for (int32_t value : {3, -1, 7}) presets.PushBack(value);
    KCORE::PropertyPool::GetCurrent()->CreateArray<int32_t>(KCORE::PropertyPath("Save.Options.Presets"), presets);
    KCORE::Array<KCORE::WString> rivals;
    rivals.PushBack(KCORE::WString(u"\u00c5sa"));
    rivals.PushBack(KCORE::WString(u"\U0001F600 & <b>"));
    KCORE::PropertyPool::GetCurrent()->CreateArray<KCORE::WString>(
        KCORE::PropertyPath("Save.PlayerStatistics.Rivals"), rivals);
    career.WriteToSave();
  }
};

// ---------------------------------------------------------------- round trip

TEST_F(ProfileSaveTest, ASavedCareerComesBackValueForValue) {
  careertest::UserFolderScope folder("career_round_trip");
  KGAME::Career& career = MakeCareer();
  Connect(career);
  Play(career);
  ASSERT_TRUE(SaveProfile(career)) << saves_->GetLastMessage();
  const std::string first = KGAME::ProfileSave::Write();
  EXPECT_EQ(ProfileTestReadWhole(SavePool(folder)), ProfileTestSavedDocument());
  EXPECT_TRUE(std::filesystem::is_regular_file(folder.Folder() / "autosave.bin" / "metadata.smta"));
  // Read into a fresh pool and career: the document written again is the same.
  TearDown();
  SetUp();
  KGAME::Career& again = MakeCareer();
  // Handed the save manager, the career reads the game's save at once.
  saves_ = std::make_unique<KENGINE::ProfileSaveManagerPC>();
  again.SetSaveManager(saves_.get());
  EXPECT_TRUE(again.IsProfileLoadPending());
  // Nothing is saved over the save being read.
  int early = -1;
  again.RequestProfileSave([&early](bool ok) { early = ok ? 1 : 0; });
  EXPECT_EQ(early, 0);
  Drain();
  EXPECT_FALSE(again.IsProfileLoadPending());
  EXPECT_TRUE(again.GetProfileMessage().empty()) << again.GetProfileMessage();
  EXPECT_EQ(KGAME::ProfileSave::Write(), first);
  EXPECT_EQ(again.GetMoney(), 4321);
  EXPECT_EQ(again.GetCurrentWrapper()->GetOwnedCars().size(), 5u);
  EXPECT_EQ(again.GetCurrentWrapper()->inventory.Size(), 100u);
  EXPECT_EQ(again.GetCurrentWrapper()->GetSelectedCar(), again.GetCurrentWrapper()->GetOwnedCars()[3]);
  EXPECT_EQ(again.GetEvents().size(), 5u);
  EXPECT_EQ(Get<KCORE::WString>("Save.Options.DriverTitle"), KCORE::WString(u"\u00c5sa \u0141ukasz"));
  EXPECT_EQ(Get<String>("Save.Options.Motto"), String("<fast> & \"loud\" 'n' more"));
  const auto* presets = dynamic_cast<const KCORE::PropertyArrayBlock<int32_t>*>(
      KCORE::PropertyPool::GetCurrent()->FindBlock(KCORE::PropertyPath("Save.Options.Presets")));
  ASSERT_NE(presets, nullptr);
  ASSERT_EQ(presets->GetValue().Size(), 3u);
  EXPECT_EQ(presets->GetValue()[1], -1);
  EXPECT_EQ(presets->GetValue()[2], 7);
  const auto* rivals = dynamic_cast<const KCORE::PropertyArrayBlock<KCORE::WString>*>(
      KCORE::PropertyPool::GetCurrent()->FindBlock(KCORE::PropertyPath("Save.PlayerStatistics.Rivals")));
  ASSERT_NE(rivals, nullptr);
  ASSERT_EQ(rivals->GetValue().Size(), 2u);
  EXPECT_EQ(rivals->GetValue()[1], KCORE::WString(u"\U0001F600 & <b>"));
}

// The child half of the test below: loads the profile in the folder named by
// the variable and writes the document it would save next to it.
TEST_F(ProfileSaveTest, FreshProcessReader) {
  const char* path = std::getenv(kProfileFolderVariable);
  if (!path) GTEST_SKIP() << "runs only in the fresh process";
  const std::string previous = KCORE::GetUserFolder();
  KCORE::SetUserFolder(path);
  KGAME::Career& career = MakeCareer();
  Connect(career);
  const bool loaded = LoadProfile(career);
  saves_.reset();
  KCORE::SetUserFolder(previous.c_str());
  ASSERT_TRUE(loaded) << career.GetProfileMessage();
  std::ofstream(std::string(path) + "/again.xml", std::ios::binary) << KGAME::ProfileSave::Write();
}

TEST_F(ProfileSaveTest, AFreshProcessReadsTheSameCareer) {
  if (std::getenv(kProfileFolderVariable)) GTEST_SKIP();
  careertest::UserFolderScope folder("career_fresh_process");
  KGAME::Career& career = MakeCareer();
  Connect(career);
  Play(career);
  ASSERT_TRUE(SaveProfile(career));
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  const std::string command = "env -u GTEST_SHARD_INDEX -u GTEST_TOTAL_SHARDS -u GTEST_OUTPUT " +
                              std::string(kProfileFolderVariable) + "='" + folder.Folder().string() + "/' '" + self +
                              "' --gtest_filter=ProfileSaveTest.FreshProcessReader > /dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(ProfileTestReadWhole(folder.File("again.xml")), KGAME::ProfileSave::Write());
}

// The program killed at each write of the game's save (every system call
// that changes the disk, on any thread): the next start loads the last save
// or the new one, whole, without a refusal.
TEST_F(ProfileSaveTest, KillingTheProgramAtEachWriteOfASaveLeavesTheLastSaveOrTheNewOne) {
  TEST_SUPPORT_SKIP_WHERE_WRITE_KILL_UNAVAILABLE();
  careertest::UserFolderScope folder("career_kill");
  KGAME::Career& career = MakeCareer();
  Connect(career);
  Play(career);
  ASSERT_TRUE(SaveProfile(career));
  const std::string saved = ProfileTestReadWhole(SavePool(folder));
  auto saveMore = [&career] {
    // The parent's manager and its worker are not in the child: one of its
    // own, the parent's left alone.
    KENGINE::ProfileSaveManagerPC own;
    career.SetSaveManager(&own);
    career.MoneyProperty().Set(8765);
    career.RequestProfileSave(nullptr);
    own.WaitIdle(60000);
  };
  int kills = 0;
  for (int n = 1;; ++n) {
    ASSERT_LT(n, 500) << "the save never finished";
    const test_support::WriteKillResult result = test_support::RunKilledAtWrite(n, saveMore);
    ASSERT_NE(result, test_support::WriteKillResult::Failed) << "write " << n;
    const std::string text = ProfileTestReadWhole(SavePool(folder));
    EXPECT_TRUE(ProfileTestWithMoney(text, "4321") == saved) << "killed at write " << n;
    // The next start takes it without a refusal.
    career.MoneyProperty().Set(1);
    ASSERT_TRUE(LoadProfile(career)) << "killed at write " << n << ": " << career.GetProfileMessage();
    EXPECT_EQ(career.GetRefusedSaveCount(), 0);
    if (result == test_support::WriteKillResult::Finished) {
      EXPECT_EQ(career.GetMoney(), 8765);
      break;
    }
    EXPECT_TRUE(career.GetMoney() == 4321 || career.GetMoney() == 8765) << career.GetMoney();
    ++kills;
  }
  EXPECT_GE(kills, 3);
}

// ---------------------------------------------------------------- refusals

TEST_F(ProfileSaveTest, ADamagedOrHostileSaveIsRefusedKeptAsideAndANewCareerBegins) {
  careertest::UserFolderScope folder("career_refused");
  KGAME::Career& career = MakeCareer();
  Connect(career);
  Play(career);
  ASSERT_TRUE(SaveProfile(career));
  const std::string good = ProfileTestReadWhole(SavePool(folder));
  auto replace = [&good](const std::string& from, const std::string& to) {
    std::string text = good;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  const std::string money = "<Property name=\"Money\" type=\"PROPERTY_INT\">";
  struct Case {
    const char* what;
    std::string text;
    const char* reason;
  } const cases[] = {
      {"not XML", good.substr(0, good.size() / 2), ""},
      {"empty", "", "empty"},
      {"random bytes", std::string("\x9c\x01\xff<\x00Pr\x7f>", 10), ""},
      {"a folder in place of the file", "", "missing"},
      {"unknown car", replace("Data.Career.EarlyAccess.Cars.Wagon.Family", "Data.Career.EarlyAccess.Cars.Tank.Big"),
       "unknown car"},
      {"unknown part", replace(">semislick<", ">warp_drive<"), "unknown part"},
      {"sixth garage slot", replace("Episode01.Car4\"", "Episode01.Car5\""), "garage slot past"},
      {"thirteenth car part", replace("Episode01.Car0.Upgrades.1\"", "Episode01.Car0.Upgrades.12\""),
       "car part slot"},
      {"inventory slot 100 of 100 parts", replace("Episode01.Upgrades.99\"", "Episode01.Upgrades.100\""),
       "inventory slot"},
      {"negative money", replace(money + "<Value>4321", money + "<Value>-5"), "outside"},
      {"money as text", replace("\"Money\" type=\"PROPERTY_INT\"", "\"Money\" type=\"PROPERTY_POOLSTRING\""),
       "type"},
      {"selected car past the garage", replace("<Property name=\"SelectedCar\" type=\"PROPERTY_INT\"><Value>3",
                                              "<Property name=\"SelectedCar\" type=\"PROPERTY_INT\"><Value>9"),
       "outside"},
      {"saved twice", replace("</PropertyDatabase>",
                              "<PropertyTable path=\"Save.Career\"><Property name=\"Money\" "
                              "type=\"PROPERTY_INT\"><Value>1</Value></Property></PropertyTable></PropertyDatabase>"),
       "twice"},
      {"outside the sections", replace("</PropertyDatabase>",
                                       "<PropertyTable path=\"Settings.Gameplay\"><Property name=\"Laps\" "
                                       "type=\"PROPERTY_INT\"><Value>1</Value></Property></PropertyTable>"
                                       "</PropertyDatabase>"),
       "outside the save"},
      {"an array in the career", replace("</PropertyDatabase>",
                                         "<PropertyTable path=\"Save.Career\"><Property name=\"Cash\" "
                                         "type=\"PROPERTY_INT\" array=\"true\"><Value>1</Value></Property>"
                                         "</PropertyTable></PropertyDatabase>"),
       "no value of the career"},
      {"a float that is no number", replace("<Property name=\"Distance\" type=\"PROPERTY_FLOAT\"><Value>12.375",
                                            "<Property name=\"Distance\" type=\"PROPERTY_FLOAT\"><Value>nan"),
       "finite"},
  };
  int asides = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Start from a played career so a refusal shows as a new one.
    career.MoneyProperty().Set(4321);
    const bool folderInstead = std::string(c.what) == "a folder in place of the file";
    std::filesystem::create_directories(folder.Folder() / "autosave.bin");
    if (folderInstead) {
      std::filesystem::create_directories(SavePool(folder));
    } else {
      std::ofstream out(SavePool(folder), std::ios::binary | std::ios::trunc);
      out << c.text;
    }
    const int refused = career.GetRefusedSaveCount();
    EXPECT_FALSE(LoadProfile(career));
    EXPECT_EQ(career.GetRefusedSaveCount(), refused + 1);
    const std::string message = career.GetProfileMessage();
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    EXPECT_NE(message.find("A new career begins"), std::string::npos) << message;
    // The save folder is kept aside, under a name of its own each time.
    const std::string aside = folder.File("autosave.bin") +
                              (asides == 0 ? ".damaged" : ".damaged." + std::to_string(asides)) + "/SAVEPOOL.XML";
    if (folderInstead)
      EXPECT_TRUE(std::filesystem::is_directory(aside)) << aside;
    else
      EXPECT_TRUE(ProfileTestReadWhole(aside) == c.text) << aside;
    EXPECT_FALSE(std::filesystem::exists(folder.Folder() / "autosave.bin"));
    ++asides;
    EXPECT_EQ(career.GetMoney(), 10000);
    EXPECT_EQ(career.GetCurrentWrapper()->GetOwnedCars().size(), 1u);
  }
  // A profile with more than a hundred parts lists them all: accepted.
  Play(career);
  KGAME::CarUpgradePart extra = *database_.FindPart(String("semislick"));
  for (int i = 0; i < 20; ++i) career.GetCurrentWrapper()->inventory.Add(extra);
  ASSERT_TRUE(SaveProfile(career));
  EXPECT_TRUE(LoadProfile(career)) << career.GetProfileMessage();
  EXPECT_EQ(career.GetCurrentWrapper()->inventory.Size(), 120u);
}

// The saved copies live in the game save's own pool, below the saved root:
// the game's pool never holds them, a second save assigns the copies of the
// first, and a value gone from the game is not saved again.
TEST_F(ProfileSaveTest, TheSavedCopiesLiveInTheSavePool) {
  careertest::UserFolderScope folder("career_save_pool");
  KGAME::Career& career = MakeCareer();
  Connect(career);
  Play(career);
  Set("Save.Options.Leaving", 5);
  KGAME::GameSave save;
  save.Prepare();
  ASSERT_NE(save.GetSavePool(), nullptr);
  KCORE::PropertyPool& pool = *save.GetSavePool();
  EXPECT_NE(&pool, KCORE::PropertyPool::GetCurrent());
  EXPECT_EQ(pool.GetName(), String("Save"));
  const KCORE::PropertyPath money("SavedProperties.Save.Career.Money");
  auto* copy = dynamic_cast<KCORE::PropertyBlock<int32_t>*>(pool.FindBlock(money));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetValue(), 4321);
  EXPECT_TRUE(copy->HasFlags(KCORE::PropertyFlags::Persistent));
  EXPECT_EQ(KCORE::PropertyPool::GetCurrent()->FindBlock(money), nullptr);
  const std::string first = save.GetDocument();
  EXPECT_NE(first.find("<PropertyDatabase name=\"SAVEPOOL.XML\""), std::string::npos);
  EXPECT_NE(first.find("<PropertyTable path=\"SavedProperties.Save.Career\">"), std::string::npos);
  EXPECT_NE(first.find("name=\"Leaving\""), std::string::npos);
  EXPECT_EQ(first.find("path=\"Save."), std::string::npos);

  career.MoneyProperty().Set(77);
  // Nothing of the game holds "Leaving": once the pool's changes are
  // delivered it leaves the pool.
  KCORE::PropertyPool::GetCurrent()->DispatchChanges();
  ASSERT_EQ(KCORE::PropertyPool::GetCurrent()->FindBlock(KCORE::PropertyPath("Save.Options.Leaving")), nullptr);
  save.Prepare();
  EXPECT_EQ(pool.FindBlock(money), copy);
  EXPECT_EQ(copy->GetValue(), 77);
  EXPECT_EQ(save.GetDocument().find("name=\"Leaving\""), std::string::npos);

  // A value whose type changed: the copies are made again.
  Set("Save.PlayerStatistics.Renamed", 3);
  save.Prepare();
  KCORE::PropertyPool::GetCurrent()->DispatchChanges();
  ASSERT_EQ(KCORE::PropertyPool::GetCurrent()->FindBlock(KCORE::PropertyPath("Save.PlayerStatistics.Renamed")), nullptr);
  Set("Save.PlayerStatistics.Renamed", String("three"));
  save.Prepare();
  const auto* won = dynamic_cast<const KCORE::PropertyBlock<String>*>(
      save.GetSavePool()->FindBlock(KCORE::PropertyPath("SavedProperties.Save.PlayerStatistics.Renamed")));
  ASSERT_NE(won, nullptr);
  EXPECT_EQ(won->GetValue(), String("three"));
  // Either document reads back to the same values.
  std::vector<KGAME::ProfileRecord> fromSave, fromPool;
  std::string error;
  ASSERT_TRUE(KGAME::ProfileSave::Parse(save.GetDocument(), &fromSave, &error)) << error;
  ASSERT_TRUE(KGAME::ProfileSave::Parse(KGAME::ProfileSave::Write(), &fromPool, &error)) << error;
  ASSERT_EQ(fromSave.size(), fromPool.size());
  for (std::size_t i = 0; i < fromSave.size(); ++i) EXPECT_EQ(fromSave[i].path, fromPool[i].path);
}

// The profile's game save handed to the career: its saves and loads go
// through it (its pool holds the copies, its description names the folder)
// and the career makes no game save of its own.
TEST_F(ProfileSaveTest, TheCareerSavesAndLoadsThroughTheGameSaveItIsGiven) {
  careertest::UserFolderScope folder("career_given_save");
  KGAME::GameSave save;
  KGAME::Career& career = MakeCareer();
  career.SetGameSave(&save);
  Connect(career);
  Play(career);
  ASSERT_TRUE(SaveProfile(career)) << saves_->GetLastMessage();
  ASSERT_NE(save.GetSavePool(), nullptr);
  const auto* copy = dynamic_cast<const KCORE::PropertyBlock<int32_t>*>(
      save.GetSavePool()->FindBlock(KCORE::PropertyPath("SavedProperties.Save.Career.Money")));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetValue(), 4321);
  EXPECT_EQ(save.GetDescription().folder.folderName, String("autosave.bin"));
  EXPECT_EQ(ProfileTestReadWhole(SavePool(folder)), save.GetDocument());
  career.MoneyProperty().Set(1);
  EXPECT_TRUE(LoadProfile(career)) << career.GetProfileMessage();
  EXPECT_EQ(career.GetMoney(), 4321);
  EXPECT_TRUE(save.IsLoaded());
  EXPECT_EQ(career.GetGameSave(), &save);
  career.SetGameSave(nullptr);
}

// A game save taken back while the career reads through it (a new sign-in
// replaces the profile's): the career stops waiting, takes nothing of that
// read, refuses nothing, and reads the save again at the next hand-over.
TEST_F(ProfileSaveTest, AReadThroughAGameSaveTakenBackIsAbandonedAndMadeAgain) {
  careertest::UserFolderScope folder("career_save_taken_back");
  {
    KGAME::Career& career = MakeCareer();
    Connect(career);
    Play(career);
    ASSERT_TRUE(SaveProfile(career)) << saves_->GetLastMessage();
  }
  TearDown();
  SetUp();
  KGAME::Career& career = MakeCareer();
  // The fixture's pool outlives the first career: what a read applies shows.
  career.MoneyProperty().Set(1);
  auto first = std::make_unique<KGAME::GameSave>();
  career.SetGameSave(first.get());
  saves_ = std::make_unique<KENGINE::ProfileSaveManagerPC>();
  career.SetSaveManager(saves_.get());
  ASSERT_TRUE(career.IsProfileLoadPending());
  career.SetGameSave(nullptr);
  first.reset();
  EXPECT_FALSE(career.IsProfileLoadPending());
  Drain();
  EXPECT_EQ(career.GetMoney(), 1) << "nothing of the abandoned read applied";
  EXPECT_EQ(career.GetRefusedSaveCount(), 0) << career.GetProfileMessage();
  EXPECT_TRUE(std::filesystem::is_directory(folder.Folder() / "autosave.bin")) << "nothing put aside";

  KGAME::GameSave second;
  career.SetGameSave(&second);
  career.SetSaveManager(nullptr);
  career.SetSaveManager(saves_.get());
  EXPECT_TRUE(career.IsProfileLoadPending());
  for (int i = 0; i < 3; ++i) Drain();
  EXPECT_FALSE(career.IsProfileLoadPending());
  EXPECT_EQ(career.GetMoney(), 4321);
  EXPECT_EQ(career.GetRefusedSaveCount(), 0) << career.GetProfileMessage();
  career.SetGameSave(nullptr);
}

// A damaged save with an earlier one that loaded whole: the player is told,
// the damaged one is kept aside and the last good one is used; with that
// damaged too, both are kept aside and a new career begins.
TEST_F(ProfileSaveTest, ADamagedSaveFallsBackToTheLastOneThatLoaded) {
  careertest::UserFolderScope folder("career_last_good");
  KGAME::Career& career = MakeCareer();
  Connect(career);
  Play(career);
  ASSERT_TRUE(SaveProfile(career));
  const std::string loaded = ProfileTestReadWhole(SavePool(folder));
  ASSERT_TRUE(LoadProfile(career)) << career.GetProfileMessage();
  // Kept from the next save on, not written at the load.
  const std::string lastGood = (folder.Folder() / "autosave.last" / "SAVEPOOL.XML").string();
  EXPECT_FALSE(std::filesystem::exists(lastGood));
  // Played on and saved: the game's save moves on, the last good is the one
  // that loaded.
  career.MoneyProperty().Set(5555);
  ASSERT_TRUE(SaveProfile(career));
  EXPECT_EQ(ProfileTestReadWhole(lastGood), loaded);
  EXPECT_NE(ProfileTestReadWhole(SavePool(folder)), loaded);
  struct Case {
    const char* what;
    std::string text;
  } const cases[] = {{"empty", ""}, {"truncated", ProfileTestReadWhole(SavePool(folder)).substr(0, 300)},
                     {"random bytes", std::string("\x01\xfe<<\x00\x7f", 6)}};
  int asides = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::create_directories(folder.Folder() / "autosave.bin");
    std::ofstream(SavePool(folder), std::ios::binary | std::ios::trunc) << c.text;
    career.MoneyProperty().Set(1);
    const int refused = career.GetRefusedSaveCount();
    EXPECT_TRUE(LoadProfile(career));
    EXPECT_EQ(career.GetRefusedSaveCount(), refused + 1);
    EXPECT_EQ(career.GetMoney(), 4321);
    const std::string message = career.GetProfileMessage();
    EXPECT_NE(message.find("The saved game cannot be used"), std::string::npos) << message;
    EXPECT_NE(message.find("The last saved game that loaded whole is read instead"), std::string::npos) << message;
    EXPECT_EQ(message.find("A new career begins"), std::string::npos) << message;
    const std::string aside = folder.File("autosave.bin") +
                              (asides == 0 ? ".damaged" : ".damaged." + std::to_string(asides)) + "/SAVEPOOL.XML";
    EXPECT_EQ(ProfileTestReadWhole(aside), c.text);
    ++asides;
  }
  // The next start without a game's save reads the last good one as well,
  // and says so.
  career.MoneyProperty().Set(1);
  EXPECT_TRUE(LoadProfile(career));
  EXPECT_EQ(career.GetMoney(), 4321);
  EXPECT_EQ(career.GetProfileMessage(), "The last saved game that loaded whole is used.");
  // Both damaged: both kept aside, a new career.
  std::filesystem::create_directories(folder.Folder() / "autosave.bin");
  std::ofstream(SavePool(folder), std::ios::binary | std::ios::trunc) << "<x";
  std::ofstream(lastGood, std::ios::binary | std::ios::trunc) << "";
  EXPECT_FALSE(LoadProfile(career));
  const std::string message = career.GetProfileMessage();
  EXPECT_NE(message.find("cannot be used either"), std::string::npos) << message;
  EXPECT_NE(message.find("A new career begins"), std::string::npos) << message;
  EXPECT_TRUE(std::filesystem::exists(folder.File("autosave.last.damaged") + "/SAVEPOOL.XML"));
  EXPECT_FALSE(std::filesystem::exists(folder.Folder() / "autosave.last"));
  EXPECT_EQ(career.GetMoney(), 10000);
}

TEST_F(ProfileSaveTest, NoProfileStartsANewCareer) {
  careertest::UserFolderScope folder("career_none");
  KGAME::Career& career = MakeCareer();
  Connect(career);
  EXPECT_FALSE(LoadProfile(career));
  EXPECT_TRUE(career.GetProfileMessage().empty());
  EXPECT_EQ(career.GetRefusedSaveCount(), 0);
  EXPECT_EQ(career.GetEvents().size(), 5u);
}

}  // namespace
