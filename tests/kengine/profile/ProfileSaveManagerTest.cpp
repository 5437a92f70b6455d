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
    saves_ = root_ + "/Saves";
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
  EXPECT_EQ(written.folderName.View(), "MyCity0000");
  EXPECT_EQ(written.namePrefix.View(), "MyCity");
  const uint32_t worker = manager_->GetWorkerThreadId();
  EXPECT_NE(worker, PLATFORM::CurrentThreadId());
  EXPECT_EQ(city.saveThread_.load(), worker);
  EXPECT_EQ(ReadFile(saves_ + "/MyCity0000/CITY.UCY"), "TXT1eight by eight");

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
  EXPECT_EQ(ReadFile(saves_ + "/MyCity0000/CITY.UCY"), "TXT1changed");
  EXPECT_FALSE(std::filesystem::exists(saves_ + "/MyCity0001"));
}

TEST_F(ProfileSaveManagerTest, ListsSavesOfAPrefixInNameOrderSkippingDamagedOnes) {
  SaveNew("MyCity", "First", "a");
  SaveNew("Other", "NotListed", "b");
  SaveNew("MyCity", "Second", "c");
  SaveNew("MyCity", "Third", "d");
  // A deleted folder's number is taken again by the next new save, so name
  // order is not creation order.
  bool deleted = false;
  ProfileSaveFolderId first{"MyCity", "MyCity0000"};
  manager_->Delete(first, [&](bool ok) { deleted = ok; });
  Finish();
  ASSERT_TRUE(deleted);
  SaveNew("MyCity", "Fourth", "e");
  // A folder of the prefix whose description is damaged is left out.
  std::filesystem::create_directories(saves_ + "/MyCity0007");
  std::ofstream(saves_ + "/MyCity0007/SAVEDESC.BIN") << "KSVD\x01\0\0\0garbage";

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
  EXPECT_EQ(folders, (std::vector<std::string>{"MyCity0000", "MyCity0001", "MyCity0002"}));
  EXPECT_EQ(subTitles, (std::vector<std::u16string>{u"Fourth", u"Second", u"Third"}));
}

TEST_F(ProfileSaveManagerTest, DeleteRemovesTheFolderAndALaterLoadOrDeleteFails) {
  const ProfileSaveFolderId folder = SaveNew("MyCity", "Harbour", "x");
  ASSERT_TRUE(std::filesystem::is_directory(saves_ + "/MyCity0000"));
  bool deleted = false;
  manager_->Delete(folder, [&](bool ok) { deleted = ok; });
  Finish();
  EXPECT_TRUE(deleted);
  EXPECT_FALSE(std::filesystem::exists(saves_ + "/MyCity0000"));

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
    ProfileSaveFolderId valid{"MyCity", "MyCity0000"};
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
  ProfileSaveTestObject reserved("savedesc.bin", "x");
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
  ASSERT_EQ(folder.folderName.View(), "MyCity0000");
  const std::string folderPath = saves_ + "/MyCity0000";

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
      {"missing city file", nullptr, false, false, false},
      {"missing required data file", "TXT1fine", false, true, false},
      {"missing optional data file", "TXT1fine", true, true, true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    std::filesystem::remove(folderPath + "/CITY.UCY");
    if (test.damage != nullptr) std::ofstream(folderPath + "/CITY.UCY", std::ios::binary) << test.damage;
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
    } else {
      EXPECT_EQ(city.text_, "fine");
      EXPECT_EQ(data.text_, "before");
    }
  }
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
    bool Run() override {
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
  subsystem.SetStatus(KENGINE::ProfileSubSystem::kStatusIdle);
  EXPECT_EQ(subsystem.GetStatus(), 4u);
}

TEST(ProfileSaveNamesTest, DescriptionsRoundTripAndDamagedBytesAreRefused) {
  ProfileSaveDescription description;
  description.title = u"Game";
  description.subTitle = u"Harbour(01)";
  description.description = u"";
  const std::vector<uint8_t> bytes = KENGINE::ProfileSaveNames::WriteDescription(description);
  ProfileSaveDescription read;
  std::string why;
  ASSERT_TRUE(KENGINE::ProfileSaveNames::ReadDescription(bytes.data(), bytes.size(), &read, &why)) << why;
  EXPECT_EQ(read.subTitle.View(), u"Harbour(01)");
  EXPECT_EQ(read.title.View(), u"Game");

  read.subTitle = u"kept";
  for (size_t cut = 0; cut < bytes.size(); ++cut)
    EXPECT_FALSE(KENGINE::ProfileSaveNames::ReadDescription(bytes.data(), cut, &read, &why)) << cut;
  std::vector<uint8_t> longer = bytes;
  longer.push_back(0);
  EXPECT_FALSE(KENGINE::ProfileSaveNames::ReadDescription(longer.data(), longer.size(), &read, &why));
  std::vector<uint8_t> huge = bytes;
  huge[8] = 0xFF;
  huge[9] = 0xFF;
  huge[10] = 0xFF;
  huge[11] = 0x7F;
  EXPECT_FALSE(KENGINE::ProfileSaveNames::ReadDescription(huge.data(), huge.size(), &read, &why));
  EXPECT_EQ(read.subTitle.View(), u"kept");
}

}  // namespace
