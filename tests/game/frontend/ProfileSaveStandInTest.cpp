// The profile manager's save writes the career's profile file into the user
// folder, and nothing into the working folder when no user folder is set.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "global/ProfileStandIns.h"
#include "kcore/file/File.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/engine/GameClient.h"
#include "kgame/career/Career.h"

namespace {

namespace fs = std::filesystem;
using KCORE::PropertyPath;

struct ProfileSaveRelease {
  void operator()(KENGINE::GameComponent* c) const { c->Release(); }
};

class ProfileSaveStandInTest : public testing::Test {
 protected:
  void SetUp() override {
    KCORE::PropertyPool::MakeCurrent(&pool_);
    previousFolder_ = KCORE::GetUserFolder();
    previousWorking_ = fs::current_path();
    root_ = fs::path(testing::TempDir()) / ("profile_save_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "work");
    fs::create_directories(root_ / "user");
    fs::current_path(root_ / "work");
    client_ = std::make_unique<KENGINE::GameClient>(nullptr, PropertyPath("Client"));
    career_.reset(new KGAME::Career(client_.get(), PropertyPath("Game"), PropertyPath("Career")));
    career_->SetProfileFile("profile.xml");
    profile_.reset(new ProfileManagerComponent(client_.get(), PropertyPath("Engine"), PropertyPath("ProfileManager")));
    pool_.SetValue(PropertyPath("Save.Career.Money"), 1234);
  }
  void TearDown() override {
    profile_.reset();
    career_.reset();
    client_.reset();
    fs::current_path(previousWorking_);
    KCORE::SetUserFolder(previousFolder_.c_str());
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }
  int Save() {
    int answer = -1;
    profile_->SaveGame([&answer](bool ok) { answer = ok ? 1 : 0; });
    return answer;
  }

  KCORE::PropertyPool pool_;
  std::string previousFolder_;
  fs::path previousWorking_;
  fs::path root_;
  std::unique_ptr<KENGINE::GameClient> client_;
  std::unique_ptr<KGAME::Career, ProfileSaveRelease> career_;
  std::unique_ptr<ProfileManagerComponent, ProfileSaveRelease> profile_;
};

TEST_F(ProfileSaveStandInTest, TheCareerIsSavedIntoTheUserFolderOnly) {
  KCORE::SetUserFolder("");
  EXPECT_EQ(Save(), 1);
  EXPECT_FALSE(fs::exists(root_ / "work" / "profile.xml"));

  KCORE::SetUserFolder(((root_ / "user").string() + "/").c_str());
  EXPECT_EQ(Save(), 1);
  EXPECT_TRUE(fs::exists(root_ / "user" / "profile.xml"));
  EXPECT_FALSE(fs::exists(root_ / "work" / "profile.xml"));
  EXPECT_EQ(profile_->GetSaveCount(), 2);
}

TEST_F(ProfileSaveStandInTest, AFailedWriteIsReportedAsAFailedSave) {
  // The user folder is a file: nothing can be written below it.
  const fs::path blocker = root_ / "user" / "blocker";
  { std::FILE* f = std::fopen(blocker.string().c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
  KCORE::SetUserFolder((blocker.string() + "/").c_str());
  EXPECT_EQ(Save(), 0);
  // A save the profile system refused stays refused, and writes nothing.
  KCORE::SetUserFolder(((root_ / "user").string() + "/").c_str());
  profile_->SetSaveResult(false);
  EXPECT_EQ(Save(), 0);
  EXPECT_FALSE(fs::exists(root_ / "user" / "profile.xml"));
}

}  // namespace
