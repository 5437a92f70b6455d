// The profile manager's save writes the game's save ("autosave.bin") into the
// user folder through its save manager, and nothing into the working folder
// when no user folder is set; a damaged save is refused, kept aside and the
// player told through the overlay.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>
#include <unistd.h>

#include "flow/MenuStandIns.h"
#include "global/ProfileManagerComponent.h"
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
  // The profile manager as the game makes it: its save manager over the
  // user folder set now.
  void MakeProfile() {
    profile_.reset(new ProfileManagerComponent(client_.get(), PropertyPath("Engine"), PropertyPath("ProfileManager")));
    profile_->Init();
  }
  // Frames until the profile manager's ring is empty and no save runs: one
  // job is polled per frame, its file work waited for between frames.
  void Frames() {
    KENGINE::FrameRecord frame;
    for (int i = 0; i < 100; ++i) {
      profile_->EndFrame(frame);
      KENGINE::ProfileManager* manager = profile_->GetManager();
      if (!manager || (manager->HasNoJobs() && profile_->IsSaveIdle())) break;
      ASSERT_TRUE(profile_->GetSaveManager()->WaitIdle(20000));
    }
    EXPECT_TRUE(profile_->IsSaveIdle());
  }
  int Save() {
    int answer = -1;
    profile_->SaveGame([&answer](bool ok) { answer = ok ? 1 : 0; });
    Frames();
    return answer;
  }
  fs::path SavePool() const { return root_ / "user" / "autosave.bin" / "SAVEPOOL.XML"; }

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
  MakeProfile();
  EXPECT_EQ(Save(), 1);
  EXPECT_TRUE(fs::is_empty(root_ / "work"));

  KCORE::SetUserFolder(((root_ / "user").string() + "/").c_str());
  MakeProfile();
  // The continuation waits for the save manager's completion.
  int answer = -1;
  profile_->SaveGame([&answer](bool ok) { answer = ok ? 1 : 0; });
  EXPECT_EQ(answer, -1);
  // Queued in the profile manager's ring: nothing written before a frame.
  EXPECT_TRUE(profile_->GetSaveManager()->HasSavesQueued());
  EXPECT_FALSE(fs::exists(SavePool()));
  Frames();
  EXPECT_EQ(answer, 1);
  EXPECT_TRUE(profile_->IsSaveIdle());
  ASSERT_TRUE(fs::is_regular_file(SavePool()));
  EXPECT_TRUE(fs::is_regular_file(root_ / "user" / "autosave.bin" / "metadata.smta"));
  std::ifstream in(SavePool(), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("<Property name=\"Money\" type=\"PROPERTY_INT\"><Value>1234</Value>"), std::string::npos)
      << text;
  EXPECT_TRUE(fs::is_empty(root_ / "work"));
  EXPECT_EQ(profile_->GetSaveCount(), 1);
}

// Where there is somewhere to save, the one local user is signed in, named
// from the account database and not from the environment.
TEST_F(ProfileSaveStandInTest, TheLocalUserIsSignedInWithTheAccountsName) {
  KCORE::SetUserFolder("");
  MakeProfile();
  EXPECT_FALSE(profile_->IsSignedIn());
  const char* user = std::getenv("USER");
  const std::string previous = user ? user : "";
  setenv("USER", "someone-else", 1);
  KCORE::SetUserFolder(((root_ / "user").string() + "/").c_str());
  MakeProfile();
  if (previous.empty())
    unsetenv("USER");
  else
    setenv("USER", previous.c_str(), 1);
  EXPECT_TRUE(profile_->IsSignedIn());
  // Signed in through the profile manager's maps: the one local profile,
  // with its game save and achievements, at rest signed in.
  ASSERT_NE(profile_->GetManager(), nullptr);
  KENGINE::Profile* active = profile_->GetManager()->GetActiveProfile();
  ASSERT_NE(active, nullptr);
  EXPECT_NE(active->GetGameSave(), nullptr);
  EXPECT_EQ(std::string(profile_->GetManager()->GetContext().GetCurrentState()->GetName()), "SignedInMap::SignedIn");
  EXPECT_EQ(std::string(active->GetName().c_str()), std::string(profile_->GetProfileName().c_str()));
  ASSERT_NE(profile_->GetAchievementManager(), nullptr);
  EXPECT_TRUE(profile_->GetAchievementManager()->GetEntries().empty());
  EXPECT_FALSE(profile_->GetProfileName().IsEmpty());
  EXPECT_NE(std::string(profile_->GetProfileName().c_str()), "someone-else");
}

// A damaged game save never stops the start: the career refuses it, keeps
// its folder aside, begins anew, and the player is told once.
TEST_F(ProfileSaveStandInTest, ADamagedSaveIsKeptAsideAndThePlayerTold) {
  KCORE::SetUserFolder(((root_ / "user").string() + "/").c_str());
  fs::create_directories(root_ / "user" / "autosave.bin");
  { std::ofstream empty(SavePool()); }
  std::unique_ptr<MenuOverlay2, ProfileSaveRelease> overlay(
      new MenuOverlay2(client_.get(), PropertyPath(""), PropertyPath("MenuOverlay2")));
  MakeProfile();
  career_->RequestProfileLoad();
  Frames();
  EXPECT_EQ(career_->GetRefusedSaveCount(), 1);
  EXPECT_NE(career_->GetProfileMessage().find("A new career begins"), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(root_ / "user" / "autosave.bin.damaged" / "SAVEPOOL.XML"));
  EXPECT_FALSE(fs::exists(root_ / "user" / "autosave.bin"));
  EXPECT_EQ(profile_->GetDamagedSaveNotices(), 1);
  EXPECT_TRUE(overlay->HasPopup());
  overlay->PressPopupButton(0);
  Frames();
  EXPECT_FALSE(overlay->HasPopup());
  EXPECT_EQ(profile_->GetDamagedSaveNotices(), 1);
  // The next save writes a whole new one.
  EXPECT_EQ(Save(), 1);
  EXPECT_TRUE(fs::is_regular_file(SavePool()));
}

TEST_F(ProfileSaveStandInTest, AFailedWriteIsReportedAsAFailedSave) {
  // The user folder is a file: nothing can be written below it.
  const fs::path blocker = root_ / "user" / "blocker";
  { std::FILE* f = std::fopen(blocker.string().c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
  KCORE::SetUserFolder((blocker.string() + "/").c_str());
  MakeProfile();
  EXPECT_EQ(Save(), 0);
  // A save the profile system refused stays refused, and writes nothing.
  KCORE::SetUserFolder(((root_ / "user").string() + "/").c_str());
  MakeProfile();
  profile_->SetSaveResult(false);
  EXPECT_EQ(Save(), 0);
  EXPECT_FALSE(fs::exists(root_ / "user" / "autosave.bin"));
  // While saving is disabled the game's save fails at once.
  profile_->SetSaveResult(true);
  KENGINE::ProfileManager::SetSaveDisabled(true);
  int answer = -1;
  profile_->SaveGame([&answer](bool ok) { answer = ok ? 1 : 0; });
  KENGINE::ProfileManager::SetSaveDisabled(false);
  EXPECT_EQ(answer, 0);
  EXPECT_TRUE(profile_->GetManager()->HasNoJobs());
  Frames();
  EXPECT_FALSE(fs::exists(root_ / "user" / "autosave.bin"));
}


// A game save the test marks loaded.
struct ProfileLoadedSave : KENGINE::GameSaveBase {
  void Save(Completion completion) override { completion(true); }
  void Load(const char*, Completion) override {}
  bool IsLoaded() const override { return loaded; }
  bool loaded = false;
};

struct ProfileLoadedListener {
  void OnLoaded(void* profile) { seen.push_back(profile); }
  std::vector<void*> seen;
};

// ProfileLoaded fires once, at a frame's end after the game save is in,
// with the profile; never for a save that does not load, and not again for
// a later one.
TEST_F(ProfileSaveStandInTest, ProfileLoadedFiresOnceAtAFramesEndAfterTheGameSaveIsIn) {
  profile_.reset(new ProfileManagerComponent(client_.get(), PropertyPath("Engine"), PropertyPath("ProfileManager")));
  EXPECT_TRUE(profile_->IsSaveIdle()) << "no manager yet";
  KCORE::SetUserFolder(((root_ / "user").string() + "/").c_str());
  profile_->Init();
  ProfileManagerGame_PC* manager = profile_->GetManager();
  ASSERT_NE(manager, nullptr);
  ProfileLoadedListener listener;
  profile_->ProfileLoaded.Subscribe(KENGINE::Event::Bind(&listener, &ProfileLoadedListener::OnLoaded));
  auto owned = std::make_unique<ProfileLoadedSave>();
  ProfileLoadedSave* save = owned.get();
  manager->GetLocalProfile().SetGameSave(std::move(owned));
  KENGINE::FrameRecord frame;
  for (int i = 0; i < 3; ++i) profile_->EndFrame(frame);
  EXPECT_TRUE(listener.seen.empty()) << "the save is not in";
  save->loaded = true;
  EXPECT_TRUE(listener.seen.empty()) << "told from the frame's end only";
  profile_->EndFrame(frame);
  EXPECT_EQ(listener.seen, std::vector<void*>{manager->GetActiveProfile()});
  EXPECT_TRUE(profile_->HasFiredProfileLoaded());
  // A later game save loading is not told again.
  auto later = std::make_unique<ProfileLoadedSave>();
  later->loaded = true;
  manager->GetLocalProfile().SetGameSave(std::move(later));
  for (int i = 0; i < 3; ++i) profile_->EndFrame(frame);
  EXPECT_EQ(listener.seen.size(), 1u);
}

}  // namespace
