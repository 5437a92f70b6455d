// The profile save manager: round trips through save folders, listings by
// prefix, deletion, names from outside refused, damaged or missing files
// reported as failures that change nothing, and completions delivered only
// on the pumping thread.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kcore/file/File.h"
#include "kcore/text/Unicode.h"
#include "kengine/profile/HeldSaveObject.h"
#include "kengine/profile/ProfileSaveManager.h"
#include "platform/thread/Thread.h"
#include "support/FatalCapture.h"
#include "support/WriteKillHarness.h"

#include <sys/resource.h>

#include <csignal>

namespace {

using KENGINE::ProfileSaveDescription;
using KENGINE::ProfileSaveFolderId;
using KENGINE::ProfileSaveManagerPC;
using KENGINE::ProfileSaveObject;
using profile_test::ProfileSaveBlocker;
using profile_test::ProfileSaveHolds;

// A save object holding one text; its file is "TXT1" followed by the text.
class ProfileSaveTestObject : public ProfileSaveObject {
 public:
  explicit ProfileSaveTestObject(std::string fileName, std::string text = std::string())
      : fileName_(std::move(fileName)), text_(std::move(text)) {}

  const char* GetFileName() const override { return fileName_.c_str(); }
  bool MayBeMissing() const override { return mayBeMissing_; }
  bool Load(KCORE::File& file) override {
    loadThread_ = PLATFORM::CurrentThreadId();
    ++loads_;
    std::string bytes(static_cast<size_t>(file.GetSize()), '\0');
    if (file.Read(bytes.data(), bytes.size()) != bytes.size()) return false;
    if (bytes.compare(0, 4, "TXT1") != 0) return false;
    text_ = bytes.substr(4);
    GetLoadedEvent().Set();
    return true;
  }
  bool Save(KCORE::File& file) override {
    saveThread_ = PLATFORM::CurrentThreadId();
    if (failSave_) return false;
    const std::string bytes = "TXT1" + text_;
    return file.Write(bytes.data(), bytes.size()) == bytes.size();
  }

  std::string fileName_;
  std::string text_;
  bool mayBeMissing_ = false;
  bool failSave_ = false;
  int loads_ = 0;
  std::atomic<uint32_t> loadThread_{0};
  std::atomic<uint32_t> saveThread_{0};
};

// A test object whose Save and Load wait on the worker until the test lets
// them go, and that tells when its destructor has begun.
class ProfileSaveHeldObject : public ProfileSaveTestObject {
 public:
  ProfileSaveHeldObject(std::string fileName, std::string text, ProfileSaveHolds* holds)
      : ProfileSaveTestObject(std::move(fileName), std::move(text)), holds_(holds) {}
  ~ProfileSaveHeldObject() override {
    if (holds_) holds_->destroying.Set();
    EndSaveRequests();
  }
  bool Load(KCORE::File& file) override {
    Hold();
    return ProfileSaveTestObject::Load(file);
  }
  bool Save(KCORE::File& file) override {
    Hold();
    return ProfileSaveTestObject::Save(file);
  }

  // Filled by a save that made it through (never once the object is gone).
  ProfileSaveFolderId written_;

 private:
  void Hold() {
    if (!holds_) return;
    holds_->entered.Set();
    holds_->release.Wait();
  }
  ProfileSaveHolds* holds_;
};

class ProfileSaveManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/profile_save_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    saves_ = root_ + "/user";
    manager_ = std::make_unique<ProfileSaveManagerPC>(saves_);
  }
  void TearDown() override {
    manager_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // Waits for the worker, then runs the completions on this thread.
  void Finish() {
    ASSERT_TRUE(manager_->WaitIdle(20000));
    manager_->Pump();
  }

  static ProfileSaveDescription NewSave(const char* prefix, const char* subTitle) {
    ProfileSaveDescription description;
    description.title = u"Title";
    description.subTitle = KCORE::Utf8ToWide(subTitle);
    description.folder.namePrefix = prefix;
    description.createNewFolder = true;
    return description;
  }

  // Saves one object into a new folder and answers the folder's identity.
  ProfileSaveFolderId SaveNew(const char* prefix, const char* subTitle, const std::string& text) {
    ProfileSaveFolderId written;
    ProfileSaveDescription description = NewSave(prefix, subTitle);
    description.fillFolder = &written;
    ProfileSaveTestObject object("CITY.UCY", text);
    bool result = false;
    EXPECT_NE(manager_->Save(description, {&object}, [&](bool ok) { result = ok; }), 0u);
    Finish();
    EXPECT_TRUE(result);
    return written;
  }

  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Every file below the root with its contents, for "nothing changed".
  std::vector<std::string> Snapshot() const {
    std::vector<std::string> entries;
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(root_, ignored);
         it != std::filesystem::recursive_directory_iterator(); ++it)
      entries.push_back(it->path().string() + "=" + (it->is_regular_file() ? ReadFile(it->path().string()) : "/"));
    std::sort(entries.begin(), entries.end());
    return entries;
  }

  // The entries of one save folder only.
  std::vector<std::string> FolderSnapshot(const ProfileSaveFolderId& folder) const {
    std::vector<std::string> entries = Snapshot();
    const std::string path = saves_ + "/" + folder.folderName.c_str();
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const std::string& e) { return e.compare(0, path.size(), path) != 0; }),
                  entries.end());
    return entries;
  }

  std::string Path(const ProfileSaveFolderId& folder) const { return saves_ + "/" + folder.folderName.c_str(); }

  // True for the prefix followed by seventeen digits.
  static bool IsStamped(const ProfileSaveFolderId& folder, const std::string& prefix) {
    const std::string name = folder.folderName.c_str();
    return name.size() == prefix.size() + 17 && name.compare(0, prefix.size(), prefix) == 0 &&
           std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
  }

  std::string root_;
  std::string saves_;
  std::unique_ptr<ProfileSaveManagerPC> manager_;
};

TEST_F(ProfileSaveManagerTest, SaveThenLoadRoundTripsOnTheWorkerWithCompletionsOnThePumpingThread) {
  ProfileSaveFolderId written;
  ProfileSaveDescription description = NewSave("MyCity", "Harbour(01)");
  description.fillFolder = &written;
  ProfileSaveTestObject city("CITY.UCY", "eight by eight");
  ProfileSaveTestObject data("UGCLOCAL.DAT", "favourites");
  uint32_t completionThread = 0;
  int completions = 0;
  const auto job = manager_->Save(description, {&city, &data}, [&](bool ok) {
    EXPECT_TRUE(ok);
    completionThread = PLATFORM::CurrentThreadId();
    ++completions;
  });
  ASSERT_NE(job, 0u);
  ASSERT_TRUE(manager_->WaitIdle(20000));
  // Finished on the worker, yet nothing is delivered until the owner pumps.
  EXPECT_EQ(completions, 0);
  EXPECT_TRUE(manager_->IsPending(job));
  EXPECT_TRUE(written.folderName.View().empty());
  EXPECT_EQ(manager_->Pump(), 1u);
  EXPECT_EQ(completions, 1);
  EXPECT_FALSE(manager_->IsPending(job));
  EXPECT_EQ(completionThread, PLATFORM::CurrentThreadId());
  EXPECT_TRUE(IsStamped(written, "MyCity")) << written.folderName.c_str();
  EXPECT_EQ(written.namePrefix.View(), "MyCity");
  const uint32_t worker = manager_->GetWorkerThreadId();
  EXPECT_NE(worker, PLATFORM::CurrentThreadId());
  EXPECT_EQ(city.saveThread_.load(), worker);
  EXPECT_EQ(ReadFile(Path(written) + "/CITY.UCY"), "TXT1eight by eight");
  EXPECT_TRUE(std::filesystem::is_regular_file(Path(written) + "/metadata.smta"));

  ProfileSaveTestObject cityAgain("CITY.UCY");
  ProfileSaveTestObject dataAgain("UGCLOCAL.DAT");
  bool loaded = false;
  ASSERT_NE(manager_->Load(written, {&cityAgain, &dataAgain}, [&](bool ok) { loaded = ok; }), 0u);
  Finish();
  EXPECT_TRUE(loaded);
  EXPECT_EQ(cityAgain.text_, "eight by eight");
  EXPECT_EQ(dataAgain.text_, "favourites");
  EXPECT_EQ(cityAgain.loadThread_.load(), worker);
  EXPECT_TRUE(cityAgain.GetLoadedEvent().IsSet());

  // Saving again into the same folder replaces the file whole.
  ProfileSaveDescription again = description;
  again.createNewFolder = false;
  again.folder = written;
  city.text_ = "changed";
  bool saved = false;
  ASSERT_NE(manager_->Save(again, {&city}, [&](bool ok) { saved = ok; }), 0u);
  Finish();
  EXPECT_TRUE(saved);
  EXPECT_EQ(ReadFile(Path(written) + "/CITY.UCY"), "TXT1changed");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(saves_), {}), 1);
}

// New folders are named from the prefix and the local time; saves made within
// one millisecond still get folders of their own.
TEST_F(ProfileSaveManagerTest, NewFoldersTakeTheTimeStampAndNeverReplaceOneAnother) {
  std::vector<ProfileSaveFolderId> written(6);
  std::vector<std::unique_ptr<ProfileSaveTestObject>> objects;
  for (size_t i = 0; i < written.size(); ++i) {
    ProfileSaveDescription description = NewSave("MyCity", "x");
    description.fillFolder = &written[i];
    objects.push_back(std::make_unique<ProfileSaveTestObject>("CITY.UCY", std::to_string(i)));
    ASSERT_NE(manager_->Save(description, {objects.back().get()}, nullptr), 0u);
  }
  Finish();
  for (size_t i = 0; i < written.size(); ++i) {
    EXPECT_TRUE(IsStamped(written[i], "MyCity")) << written[i].folderName.c_str();
    EXPECT_EQ(ReadFile(Path(written[i]) + "/CITY.UCY"), "TXT1" + std::to_string(i));
  }
  EXPECT_EQ(KENGINE::ProfileSaveNames::MakeFolderName("MyCity", 2013, 12, 5, 14, 30, 15, 123).View(),
            "MyCity20131205143015123");
}

TEST_F(ProfileSaveManagerTest, ListsSavesOfAPrefixInNameOrderSkippingDamagedOnes) {
  const ProfileSaveFolderId first = SaveNew("MyCity", "First", "a");
  SaveNew("Other", "NotListed", "b");
  const ProfileSaveFolderId second = SaveNew("MyCity", "Second", "c");
  SaveNew("MyCity", "Third", "d");
  bool deleted = false;
  manager_->Delete(first, [&](bool ok) { deleted = ok; });
  Finish();
  ASSERT_TRUE(deleted);
  // Letter case does not count in the prefix; the game's own save is never
  // a city; a folder of the prefix whose description is damaged, or that has
  // none, is left out.
  std::filesystem::create_directories(saves_ + "/mycity00000000000000001");
  std::filesystem::copy_file(Path(second) + "/metadata.smta", saves_ + "/mycity00000000000000001/metadata.smta");
  std::filesystem::create_directories(saves_ + "/autosave.bin");
  std::filesystem::copy_file(Path(second) + "/metadata.smta", saves_ + "/autosave.bin/metadata.smta");
  std::filesystem::create_directories(saves_ + "/MyCity00000000000000007");
  std::ofstream(saves_ + "/MyCity00000000000000007/metadata.smta") << "smta\0\0\0\x01garbage";
  std::filesystem::create_directories(saves_ + "/MyCity00000000000000008");

  std::vector<std::string> folders;
  std::vector<std::u16string> subTitles;
  bool listed = false;
  ASSERT_NE(manager_->List("MyCity",
                           [&](bool ok, const std::vector<ProfileSaveDescription>& saves) {
                             listed = ok;
                             for (const auto& save : saves) {
                               folders.emplace_back(save.folder.folderName.c_str());
                               subTitles.emplace_back(save.subTitle.c_str());
                               EXPECT_EQ(save.folder.namePrefix.View(), "MyCity");
                             }
                           }),
            0u);
  Finish();
  EXPECT_TRUE(listed);
  ASSERT_EQ(folders.size(), 3u);
  EXPECT_EQ(folders[2], "mycity00000000000000001");
  EXPECT_EQ(subTitles, (std::vector<std::u16string>{u"Second", u"Third", u"Second"}));
}

// The list object: filled and delivered once; a list whose requester let go
// (released, or replaced by a newer one) still completes and calls nobody.
TEST_F(ProfileSaveManagerTest, AListObjectIsFilledAndOnlyAWantedOneCallsItsRequester) {
  SaveNew("MyCity", "First", "a");
  SaveNew("MyCity", "Second", "b");
  int calls = 0;
  std::shared_ptr<KENGINE::ProfileSaveList> delivered;
  std::shared_ptr<KENGINE::ProfileSaveList> held =
      manager_->ListSaves("MyCity", [&](const std::shared_ptr<KENGINE::ProfileSaveList>& list) {
        ++calls;
        delivered = list;
      });
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->GetPrefix().View(), "mycity");
  EXPECT_FALSE(held->IsComplete());
  Finish();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(delivered, held);
  EXPECT_TRUE(held->Succeeded());
  ASSERT_EQ(held->GetEntries().size(), 2u);
  EXPECT_EQ(held->GetEntries()[1].subTitle, KCORE::WString(u"Second"));
  // Once delivered, the manager holds it no more.
  delivered.reset();
  EXPECT_EQ(held.use_count(), 1);

  int stale = 0;
  int fresh = 0;
  KENGINE::AssignProfileSaveList(held, manager_->ListSaves("MyCity", [&](const auto&) { ++stale; }));
  std::weak_ptr<KENGINE::ProfileSaveList> first = held;
  KENGINE::AssignProfileSaveList(held, manager_->ListSaves("MyCity", [&](const auto&) { ++fresh; }));
  std::shared_ptr<KENGINE::ProfileSaveList> dropped = manager_->ListSaves("MyCity", [&](const auto&) { ++stale; });
  std::weak_ptr<KENGINE::ProfileSaveList> droppedWeak = dropped;
  KENGINE::ReleaseProfileSaveList(dropped);
  EXPECT_EQ(dropped, nullptr);
  Finish();
  EXPECT_EQ(stale, 0);
  EXPECT_EQ(fresh, 1);
  EXPECT_TRUE(held->IsComplete());
  EXPECT_EQ(held->GetEntries().size(), 2u);
  // The lists nobody wanted are gone with their jobs.
  EXPECT_TRUE(first.expired());
  EXPECT_TRUE(droppedWeak.expired());

  // A refused prefix completes too, empty and failed.
  std::shared_ptr<KENGINE::ProfileSaveList> refused = manager_->ListSaves("../up", [&](const auto&) { ++fresh; });
  Finish();
  EXPECT_EQ(fresh, 2);
  EXPECT_TRUE(refused->IsComplete());
  EXPECT_FALSE(refused->Succeeded());
  EXPECT_TRUE(refused->GetEntries().empty());
}

TEST_F(ProfileSaveManagerTest, DeleteRemovesTheFolderAndALaterLoadOrDeleteFails) {
  const ProfileSaveFolderId folder = SaveNew("MyCity", "Harbour", "x");
  ASSERT_TRUE(std::filesystem::is_directory(Path(folder)));
  bool deleted = false;
  manager_->Delete(folder, [&](bool ok) { deleted = ok; });
  Finish();
  EXPECT_TRUE(deleted);
  EXPECT_FALSE(std::filesystem::exists(Path(folder)));

  ProfileSaveTestObject object("CITY.UCY", "kept");
  bool loaded = true, deletedAgain = true;
  manager_->Load(folder, {&object}, [&](bool ok) { loaded = ok; });
  manager_->Delete(folder, [&](bool ok) { deletedAgain = ok; });
  Finish();
  EXPECT_FALSE(loaded);
  EXPECT_FALSE(deletedAgain);
  EXPECT_EQ(object.text_, "kept");
  EXPECT_EQ(object.loads_, 0);
}

// The saves live in the user folder among everything else of the user: a
// delete removes a folder only when it is named as saves are.
TEST_F(ProfileSaveManagerTest, DeleteRemovesOnlyFoldersNamedAsSaves) {
  const ProfileSaveFolderId city = SaveNew("MyCity", "Harbour", "x");
  for (const char* name : {"Documents", "MyCity123", "autosave", "cities", "MyCity2013120514301512x"}) {
    std::filesystem::create_directories(saves_ + "/" + name);
    std::ofstream(saves_ + "/" + name + "/metadata.smta") << "kept";
  }
  std::filesystem::create_directories(root_ + "/elsewhere");
  std::filesystem::create_directory_symlink(root_ + "/elsewhere", saves_ + "/Link00000000000000001");
  std::ofstream(root_ + "/elsewhere/keep.txt") << "kept";
  const std::vector<std::string> before = Snapshot();
  int failures = 0;
  for (const char* name : {"Documents", "MyCity123", "autosave", "cities", "MyCity2013120514301512x",
                           "Link00000000000000001"}) {
    SCOPED_TRACE(name);
    manager_->Delete(ProfileSaveFolderId{"", name}, [&](bool ok) { failures += ok ? 0 : 1; });
  }
  Finish();
  EXPECT_EQ(failures, 6);
  EXPECT_EQ(Snapshot(), before);

  ProfileSaveDescription game = NewSave("", "Game");
  game.createNewFolder = false;
  game.folder.folderName = "autosave.bin";
  ProfileSaveTestObject pool("SAVEPOOL.XML", "x");
  manager_->Save(game, {&pool}, nullptr);
  Finish();
  bool deleted = false, deletedCity = false;
  manager_->Delete(game.folder, [&](bool ok) { deleted = ok; });
  manager_->Delete(city, [&](bool ok) { deletedCity = ok; });
  Finish();
  EXPECT_TRUE(deleted);
  EXPECT_TRUE(deletedCity);
  EXPECT_FALSE(std::filesystem::exists(saves_ + "/autosave.bin"));
  EXPECT_FALSE(std::filesystem::exists(Path(city)));
  EXPECT_TRUE(std::filesystem::exists(saves_ + "/Documents/metadata.smta"));
}

TEST_F(ProfileSaveManagerTest, NamesThatWouldLeaveTheSaveFolderAreRefusedWithAMessage) {
  SaveNew("MyCity", "Existing", "x");
  const std::vector<std::string> before = Snapshot();
  const std::string longName(KENGINE::ProfileSaveNames::kMaximumName + 1, 'a');
  const char* const badNames[] = {"", ".", "..", "../escape", "a/../b", "sub/dir", "back\\slash", "/absolute",
                                  "C:drive", "tab\there", longName.c_str()};
  for (const char* name : badNames) {
    SCOPED_TRACE(std::string("name \"") + name + "\"");
    ProfileSaveFolderId folder{"MyCity", name};
    ProfileSaveDescription existing = NewSave("MyCity", "x");
    existing.createNewFolder = false;
    existing.folder = folder;
    ProfileSaveDescription fresh = NewSave(name, "x");
    ProfileSaveTestObject good("CITY.UCY", "x");
    ProfileSaveTestObject badFile(name, "x");
    ProfileSaveFolderId valid{"MyCity", "MyCity00000000000000000"};
    int failures = 0;
    auto count = [&](bool ok) { failures += ok ? 0 : 1; };
    EXPECT_EQ(manager_->Save(existing, {&good}, count), 0u);
    EXPECT_EQ(manager_->Save(fresh, {&good}, count), 0u);
    EXPECT_EQ(manager_->Load(folder, {&good}, count), 0u);
    EXPECT_EQ(manager_->Delete(folder, count), 0u);
    EXPECT_EQ(manager_->Load(valid, {&badFile}, count), 0u);
    EXPECT_EQ(manager_->Save(NewSave("MyCity", "x"), {&badFile}, count), 0u);
    bool listed = true;
    EXPECT_EQ(manager_->List(name, [&](bool ok, const auto&) { listed = ok; }), 0u);
    EXPECT_FALSE(manager_->GetLastMessage().empty());
    // The refusals still answer, on the pumping thread.
    EXPECT_EQ(manager_->Pump(), 7u);
    EXPECT_EQ(failures, 6);
    EXPECT_FALSE(listed);
  }
  // A prefix too long for a folder number, a file named like the description
  // and a file given twice.
  const std::string longPrefix(KENGINE::ProfileSaveNames::kMaximumPrefix + 1, 'p');
  ProfileSaveTestObject reserved("METADATA.SMTA", "x");
  ProfileSaveTestObject one("CITY.UCY", "x"), twice("city.ucy", "y");
  EXPECT_EQ(manager_->Save(NewSave(longPrefix.c_str(), "x"), {&one}, nullptr), 0u);
  EXPECT_EQ(manager_->Save(NewSave("MyCity", "x"), {&reserved}, nullptr), 0u);
  EXPECT_EQ(manager_->Save(NewSave("MyCity", "x"), {&one, &twice}, nullptr), 0u);
  EXPECT_EQ(manager_->Save(NewSave("MyCity", "x"), {nullptr}, nullptr), 0u);
  manager_->Pump();
  ASSERT_TRUE(manager_->WaitIdle(20000));
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(ProfileSaveManagerTest, DamagedOrMissingFilesFailAndChangeNothing) {
  ProfileSaveFolderId folder;
  {
    ProfileSaveDescription description = NewSave("MyCity", "Harbour");
    description.fillFolder = &folder;
    ProfileSaveTestObject city("CITY.UCY", "stored"), data("UGCLOCAL.DAT", "stored data");
    manager_->Save(description, {&city, &data}, nullptr);
    Finish();
  }
  ASSERT_TRUE(IsStamped(folder, "MyCity"));
  const std::string folderPath = Path(folder);

  struct Case {
    const char* what;
    const char* damage;  // replaces CITY.UCY; null removes it
    bool dataMayBeMissing;
    bool removeData;
    bool expected;
  };
  const Case cases[] = {
      {"damaged city file", "XXXXnot a city", false, false, false},
      {"empty city file", "", false, false, false},
      {"truncated city file", "TX", false, false, false},
      {"random bytes", "\x9c\x01\xffZ\x7f", false, false, false},
      {"a folder in place of the city file", "/", false, false, false},
      {"missing city file", nullptr, false, false, false},
      {"missing required data file", "TXT1fine", false, true, false},
      {"missing optional data file", "TXT1fine", true, true, true},
  };
  // A fatal-error callback that does not break: a damaged save still fails
  // the load, and is never reported as a fatal error at all.
  kcore_test::FatalCapture fatal;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    std::filesystem::remove_all(folderPath + "/CITY.UCY");
    if (test.damage != nullptr && std::string(test.damage) == "/")
      std::filesystem::create_directories(folderPath + "/CITY.UCY");
    else if (test.damage != nullptr)
      std::ofstream(folderPath + "/CITY.UCY", std::ios::binary) << test.damage;
    if (test.removeData)
      std::filesystem::remove(folderPath + "/UGCLOCAL.DAT");
    else
      std::ofstream(folderPath + "/UGCLOCAL.DAT", std::ios::binary) << "TXT1stored data";
    // The data object comes first: a missing file later in the list must
    // stop the load before any object reads.
    ProfileSaveTestObject data("UGCLOCAL.DAT", "before"), city("CITY.UCY", "before");
    data.mayBeMissing_ = test.dataMayBeMissing;
    int result = -1;
    manager_->Load(folder, {&data, &city}, [&](bool ok) { result = ok ? 1 : 0; });
    Finish();
    EXPECT_EQ(result, test.expected ? 1 : 0);
    if (!test.expected) {
      EXPECT_EQ(city.text_, "before");
      EXPECT_FALSE(city.GetLoadedEvent().IsSet());
      if (test.damage == nullptr || test.removeData) {
        EXPECT_EQ(data.loads_, 0);
      }
      // An empty file is a damaged save, never handed to the object.
      if (test.damage != nullptr && test.damage[0] == '\0') {
        EXPECT_EQ(city.loads_, 0);
        EXPECT_NE(manager_->GetLastMessage().find("corrupt"), std::string::npos) << manager_->GetLastMessage();
      }
    } else {
      EXPECT_EQ(city.text_, "fine");
      EXPECT_EQ(data.text_, "before");
    }
    EXPECT_TRUE(kcore_test::FatalCapture::messages().empty());
  }
}

// An object that takes its data over after Load returned: the load waits for
// its event, and fails after the time-out when it never comes instead of
// holding the worker (and the quit that waits for it) for ever.
TEST_F(ProfileSaveManagerTest, ALoadWaitsForALateObjectOnlyUntilItsTimeOut) {
  class LateObject : public ProfileSaveTestObject {
   public:
    using ProfileSaveTestObject::ProfileSaveTestObject;
    bool SignalsLoadLater() const override { return true; }
    bool Load(KCORE::File& file) override {
      if (!ProfileSaveTestObject::Load(file)) return false;
      GetLoadedEvent().Reset();
      if (signal_) helper_ = std::thread([this] { GetLoadedEvent().Set(); });
      return true;
    }
    ~LateObject() override {
      if (helper_.joinable()) helper_.join();
    }
    bool signal_ = false;
    std::thread helper_;
  };
  const ProfileSaveFolderId folder = SaveNew("MyCity", "Harbour", "late");
  manager_->SetLoadTimeout(50);
  for (const bool signal : {true, false}) {
    SCOPED_TRACE(signal ? "signalled" : "never signalled");
    LateObject object("CITY.UCY");
    object.signal_ = signal;
    int result = -1;
    manager_->Load(folder, {&object}, [&](bool ok) { result = ok ? 1 : 0; });
    Finish();
    EXPECT_EQ(result, signal ? 1 : 0);
    if (!signal)
      EXPECT_NE(manager_->GetLastMessage().find("not taken over"), std::string::npos) << manager_->GetLastMessage();
  }
}

// The program killed at each write of a save (every system call that changes
// the disk, on any thread): the next start loads the old save or the new
// one, each file whole; a full disk leaves the old save.
TEST_F(ProfileSaveManagerTest, KilledAtEveryWriteOfASaveTheNextLoadFindsTheOldSaveOrTheNewOne) {
  TEST_SUPPORT_SKIP_WHERE_WRITE_KILL_UNAVAILABLE();
  const std::string oldText(6000, 'o'), newText(9000, 'n');
  ProfileSaveDescription game = NewSave("", "Old");
  game.createNewFolder = false;
  game.folder.folderName = "autosave.bin";
  {
    ProfileSaveTestObject pool("SAVEPOOL.XML", oldText);
    bool saved = false;
    manager_->Save(game, {&pool}, [&](bool ok) { saved = ok; });
    Finish();
    ASSERT_TRUE(saved);
  }
  ProfileSaveDescription next = game;
  next.subTitle = u"New";
  const std::string folder = saves_;
  auto saveNew = [&next, &newText, &folder] {
    ProfileSaveManagerPC own(folder);
    ProfileSaveTestObject pool("SAVEPOOL.XML", newText);
    own.Save(next, {&pool}, nullptr);
    own.WaitIdle(60000);
  };
  // What the next start finds: the pool's text and the listed subtitle.
  auto look = [this](std::string* text, std::u16string* subTitle) {
    ProfileSaveTestObject pool("SAVEPOOL.XML");
    bool loaded = false;
    manager_->Load(ProfileSaveFolderId{"", "autosave.bin"}, {&pool}, [&](bool ok) { loaded = ok; });
    std::vector<ProfileSaveDescription> listed;
    manager_->List("autosave", [&](bool, const std::vector<ProfileSaveDescription>& saves) { listed = saves; });
    Finish();
    *text = loaded ? pool.text_ : "(not loaded: " + manager_->GetLastMessage() + ")";
    *subTitle = listed.size() == 1 ? std::u16string(listed[0].subTitle.c_str()) : u"(not listed)";
  };

  int kills = 0;
  for (int n = 1;; ++n) {
    ASSERT_LT(n, 500) << "the save never finished";
    const test_support::WriteKillResult result = test_support::RunKilledAtWrite(n, saveNew);
    ASSERT_NE(result, test_support::WriteKillResult::Failed) << "write " << n;
    std::string text;
    std::u16string subTitle;
    look(&text, &subTitle);
    if (result == test_support::WriteKillResult::Finished) {
      EXPECT_EQ(text, newText);
      EXPECT_EQ(subTitle, u"New");
      break;
    }
    ++kills;
    EXPECT_TRUE(text == oldText || text == newText) << "killed at write " << n << ": " << text.substr(0, 80);
    EXPECT_TRUE(subTitle == u"Old" || subTitle == u"New") << "killed at write " << n;
  }
  EXPECT_GE(kills, 3);
  RecordProperty("killed_writes", kills);

  // A disk that takes no more than 4 KB per file: the save fails whole.
  {
    ProfileSaveTestObject pool("SAVEPOOL.XML", oldText);
    manager_->Save(game, {&pool}, nullptr);
    Finish();
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit;
    limit.rlim_cur = limit.rlim_max = 4096;
    setrlimit(RLIMIT_FSIZE, &limit);
    ProfileSaveManagerPC own(folder);
    ProfileSaveTestObject pool("SAVEPOOL.XML", newText);
    int result = -1;
    own.Save(next, {&pool}, [&result](bool ok) { result = ok ? 1 : 0; });
    own.WaitIdle(60000);
    own.Pump();
    _exit(result == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the save on a full disk did not fail";
  std::string text;
  std::u16string subTitle;
  look(&text, &subTitle);
  EXPECT_EQ(text, oldText);
  EXPECT_EQ(subTitle, u"Old");
}

TEST_F(ProfileSaveManagerTest, AnObjectThatFailsToSaveLeavesTheDiskAsItWas) {
  const ProfileSaveFolderId folder = SaveNew("MyCity", "Harbour", "original");
  const std::vector<std::string> before = Snapshot();
  ProfileSaveTestObject city("CITY.UCY", "replacement"), broken("UGCLOCAL.DAT", "x");
  broken.failSave_ = true;

  ProfileSaveDescription existing = NewSave("MyCity", "Changed");
  existing.createNewFolder = false;
  existing.folder = folder;
  ProfileSaveFolderId filled{"untouched", "untouched"};
  ProfileSaveDescription fresh = NewSave("MyCity", "New");
  fresh.fillFolder = &filled;
  int failures = 0;
  manager_->Save(existing, {&city, &broken}, [&](bool ok) { failures += ok ? 0 : 1; });
  manager_->Save(fresh, {&city, &broken}, [&](bool ok) { failures += ok ? 0 : 1; });
  Finish();
  EXPECT_EQ(failures, 2);
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(filled.folderName.View(), "untouched");
}

// An object destroyed while its save or load is pending: either before the
// worker reaches it (the whole request fails and the disk keeps the old
// files) or while the worker is inside its call (the destructor waits for the
// call; a save whose bytes were taken still lands whole). In both the
// completion is dropped and the object is never touched again.
TEST_F(ProfileSaveManagerTest, AnObjectDestroyedWhileItsRequestIsPendingIsNeverTouchedAgain) {
  enum class When { BehindAnotherRequest, InsideItsCall };
  struct Case {
    const char* name;
    bool save;
    When when;
    const char* fileAfter;
  };
  const Case cases[] = {
      {"save queued", true, When::BehindAnotherRequest, "TXT1old"},
      {"save running", true, When::InsideItsCall, "TXT1new"},
      {"load queued", false, When::BehindAnotherRequest, "TXT1old"},
      {"load running", false, When::InsideItsCall, "TXT1old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProfileSaveFolderId folder = SaveNew("MyCity", "Harbour", "old");
    const std::string cityFile = saves_ + "/" + folder.folderName.c_str() + "/CITY.UCY";
    ProfileSaveHolds holds;
    // Held first on the worker: either a request of its own ahead of the
    // victim's, or the victim's own call.
    ProfileSaveBlocker blocker("GATE.BIN", &holds);
    auto victim = std::make_unique<ProfileSaveHeldObject>("CITY.UCY", "new",
                                                          c.when == When::InsideItsCall ? &holds : nullptr);
    ProfileSaveTestObject survivor("UGCLOCAL.DAT", "favourites");
    survivor.mayBeMissing_ = true;
    if (c.when == When::BehindAnotherRequest)
      ASSERT_NE(manager_->Save(NewSave("Gate", "Gate"), {&blocker}, [](bool) {}), 0u);

    ProfileSaveDescription description = NewSave("MyCity", "Harbour");
    description.createNewFolder = false;
    description.folder = folder;
    description.fillFolder = &victim->written_;
    int completions = 0;
    const auto job = c.save ? manager_->Save(description, {victim.get(), &survivor}, [&](bool) { ++completions; })
                            : manager_->Load(folder, {victim.get(), &survivor}, [&](bool) { ++completions; });
    ASSERT_NE(job, 0u);
    // Jobs start when the ring is polled: the first one goes to the worker.
    manager_->Pump();
    ASSERT_TRUE(holds.entered.Wait(20000));
    const std::vector<std::string> before = FolderSnapshot(folder);
    if (c.when == When::BehindAnotherRequest) {
      victim.reset();
      holds.release.Set();
    } else {
      // Let the held call go only once the victim's destructor has begun.
      std::thread releaser([&holds] {
        holds.destroying.Wait();
        holds.release.Set();
      });
      victim.reset();
      releaser.join();
    }
    Finish();

    EXPECT_EQ(completions, 0);
    EXPECT_FALSE(manager_->IsPending(job));
    EXPECT_EQ(ReadFile(cityFile), c.fileAfter);
    if (c.when == When::BehindAnotherRequest) {
      // Not one file of the save changed, the survivor's included.
      EXPECT_EQ(FolderSnapshot(folder), before);
      EXPECT_NE(manager_->GetLastMessage().find("destroyed"), std::string::npos) << manager_->GetLastMessage();
    }
    EXPECT_EQ(survivor.loads_, 0);

    // The manager goes on serving the survivor.
    bool loaded = false;
    ASSERT_NE(manager_->Load(folder, {&survivor}, [&](bool ok) { loaded = ok; }), 0u);
    Finish();
    EXPECT_TRUE(loaded);
  }
}

TEST(ProfileSubSystemTest, RunsItsProcessorsInOrderAndKeepsTheStatusWord) {
  struct Recorder : KENGINE::ProfileSubSystem::Processor {
    Recorder(std::vector<int>* log, int id, bool answer) : log(log), id(id), answer(answer) {}
    bool Process() override {
      log->push_back(id);
      return answer;
    }
    std::vector<int>* log;
    int id;
    bool answer;
  };
  std::vector<int> log;
  Recorder first(&log, 1, true), second(&log, 2, true), third(&log, 3, false);
  KENGINE::ProfileSubSystem subsystem;
  subsystem.AddProcessor(&first);
  subsystem.AddProcessor(&second);
  subsystem.AddProcessor(&first);  // entered once
  EXPECT_TRUE(subsystem.Process());
  subsystem.AddProcessor(&third);
  EXPECT_FALSE(subsystem.Process());
  subsystem.RemoveProcessor(&second);
  EXPECT_FALSE(subsystem.Process());
  EXPECT_EQ(log, (std::vector<int>{1, 2, 1, 2, 3, 1, 3}));
  EXPECT_EQ(subsystem.GetStatus(), 0u);
  subsystem.SetStatus(KENGINE::ProfileSubSystem::kStatusDone);
  EXPECT_EQ(subsystem.GetStatus(), 4u);
}

TEST(ProfileSaveNamesTest, DescriptionsRoundTripAndDamagedBytesAreRefused) {
  using Bytes = std::vector<uint8_t>;
  auto write = [](const char16_t* title, const char16_t* subTitle, const char16_t* text) {
    ProfileSaveDescription description;
    description.title = title;
    description.subTitle = subTitle;
    description.description = text;
    return KENGINE::ProfileSaveNames::WriteDescription(description);
  };
  // The big-endian record: tag, version, three lengths, UTF-8 bytes.
  EXPECT_EQ(write(u"", u"", u""), (Bytes{'s', 'm', 't', 'a', 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(write(u"Test", u"\u00e9", u""),
            (Bytes{'s', 'm', 't', 'a', 0, 0, 0, 1, 0, 0, 0, 4, 'T', 'e', 's', 't', 0, 0, 0, 2, 0xC3, 0xA9, 0, 0, 0, 0}));
  // Wide texts keep every character: each 16-bit unit on its own, so one
  // above U+FFFF is two three-byte sequences, and reads back unchanged.
  const Bytes wide = write(u"", u"", u"\U0001F600\u0141");
  EXPECT_EQ(wide.size(), 20u + 6u + 2u);
  ProfileSaveDescription read;
  std::string why;
  ASSERT_TRUE(KENGINE::ProfileSaveNames::ReadDescription(wide.data(), wide.size(), &read, &why)) << why;
  EXPECT_EQ(read.description.View(), u"\U0001F600\u0141");

  const Bytes bytes = write(u"Game", u"Harbour(01)", u"");
  ASSERT_TRUE(KENGINE::ProfileSaveNames::ReadDescription(bytes.data(), bytes.size(), &read, &why)) << why;
  EXPECT_EQ(read.subTitle.View(), u"Harbour(01)");
  EXPECT_EQ(read.title.View(), u"Game");

  read.subTitle = u"kept";
  for (size_t cut = 0; cut < bytes.size(); ++cut)
    EXPECT_FALSE(KENGINE::ProfileSaveNames::ReadDescription(bytes.data(), cut, &read, &why)) << cut;
  Bytes longer = bytes;
  longer.push_back(0);
  EXPECT_FALSE(KENGINE::ProfileSaveNames::ReadDescription(longer.data(), longer.size(), &read, &why));
  Bytes huge = bytes;
  huge[8] = 0x7F;
  huge[9] = 0xFF;
  EXPECT_FALSE(KENGINE::ProfileSaveNames::ReadDescription(huge.data(), huge.size(), &read, &why));
  Bytes otherTag = bytes;
  otherTag[0] = 'S';
  EXPECT_FALSE(KENGINE::ProfileSaveNames::ReadDescription(otherTag.data(), otherTag.size(), &read, &why));
  Bytes zero = bytes;
  zero[12] = 0;
  EXPECT_FALSE(KENGINE::ProfileSaveNames::ReadDescription(zero.data(), zero.size(), &read, &why));
  EXPECT_EQ(read.subTitle.View(), u"kept");
}

TEST(ProfileSaveNamesTest, OnlyTheGameSaveAndStampedNamesAreSaveFolders) {
  for (const char* name : {"autosave.bin", "MyCity20131205143015123", "m00000000000000000"})
    EXPECT_TRUE(KENGINE::ProfileSaveNames::IsSaveFolderName(name)) << name;
  for (const char* name : {"", "autosave", "AUTOSAVE.BIN", "20131205143015123", "MyCity2013120514301512",
                           "MyCity2013120514301512a", "../x20131205143015123", "Documents"})
    EXPECT_FALSE(KENGINE::ProfileSaveNames::IsSaveFolderName(name)) << name;
}

}  // namespace
