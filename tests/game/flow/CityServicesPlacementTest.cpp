// The running game gives its city manager the profile's save manager (saves
// below the user folder only) and the online storage's task, pumps both once
// a frame and runs the city subsystem's pass, so the local city list shows
// the player's saved cities and a download without an address fails.

#include "FlowTestSupport.h"

#include <filesystem>
#include <string>
#include <vector>

#include "global/InitialLoadingState.h"
#include "global/ProfileManagerComponent.h"
#include "kcore/file/File.h"
#include "kengine/online/KStorageTaskComponent.h"
#include "kgame/city/UGCCity.h"
#include "kgame/city/UGCCityList.h"
#include "kgame/city/UGCManagerGame.h"

namespace {

using namespace flowtest;
namespace fs = std::filesystem;

class CityServicesPlacement : public FlowTest {
 protected:
  void SetUp() override {
    FlowTest::SetUp();
    previousUserFolder_ = KCORE::GetUserFolder() ? KCORE::GetUserFolder() : "";
  }
  void TearDown() override {
    if (game_) InitialLoadingState::ReleaseLoaders(Machine());
    FlowTest::TearDown();
    KCORE::SetUserFolder(previousUserFolder_.c_str());
  }

  // Saves cities of these names into the user folder's saves, as an earlier
  // run of the game would have.
  static void SeedSaves(const fs::path& user, const std::vector<std::string>& names) {
    KENGINE::ProfileSaveManagerPC seed(user.string());
    for (const std::string& name : names) {
      KGAME::UGCLocalCity city(&seed);
      city.ResetToNew();
      city.SetCityName(KCORE::String(name.c_str()));
      bool saved = false;
      city.Save([&saved](bool ok) { saved = ok; });
      ASSERT_TRUE(seed.WaitIdle(60000));
      seed.Pump();
      ASSERT_TRUE(saved) << name;
    }
  }

  // The game through its global load, up to its first menu state.
  void StartGame() {
    const std::string flow = Declare("LegalScreenState", "InitialLoadingState") + Declare("Title Screen", "TestState") +
                             From("Initial", Go("Go", "LegalScreenState") + PrivilegeChoice("Title Screen")) +
                             From("LegalScreenState", Go("Continue", "Title Screen"));
    Start(flow, nullptr, false);
    Enter();
    for (int i = 0; i < 200 && Innermost() == "LegalScreenState"; ++i) Step(100);
    ASSERT_EQ(Innermost(), "Title Screen");
    profile_ = dynamic_cast<ProfileManagerComponent*>(game_->GetComponent(KCORE::PropertyPath("Engine.ProfileManager")));
    cities_ = dynamic_cast<KGAME::UGCManagerGame*>(game_->GetComponent(KCORE::PropertyPath("Network.UGCManager")));
    storage_ =
        dynamic_cast<NETWORK::KStorageTaskComponent*>(game_->GetComponent(KCORE::PropertyPath("Network.KStorageTask")));
    ASSERT_NE(profile_, nullptr);
    ASSERT_NE(cities_, nullptr);
    ASSERT_NE(storage_, nullptr);
    ASSERT_TRUE(cities_->IsActivated());
  }

  // Frames' ends: the profile manager's ring (one poll of its head job a
  // frame), the subsystem's pass and the storage task's completions, as
  // the engine runs them, until no profile job is left.
  void Frame() {
    for (int i = 0; i < 100; ++i) {
      if (KENGINE::ProfileSaveManagerPC* saves = profile_->GetSaveManager()) ASSERT_TRUE(saves->WaitIdle(60000));
      ASSERT_TRUE(storage_->GetTask()->WaitIdle(60000));
      game_->BeginFrame(frame);
      game_->EndFrame(frame);
      game_->SyncFrame(frame);
      KENGINE::ProfileManager* manager = profile_->GetManager();
      if (!manager || manager->HasNoJobs()) break;
    }
  }

  std::vector<std::string> ListedNames() {
    KGAME::UGCLocalCityList* list = cities_->GetLocalCityList();
    std::vector<std::string> names;
    if (!list) return names;
    // As the browser opens: from the first page, listed afresh.
    list->ClearCache();
    list->FirstPage();
    Frame();
    EXPECT_FALSE(list->IsListing());
    EXPECT_EQ(list->GetCityAt(0), cities_->GetOwnCity().get()) << "the new-city entry comes first";
    for (int32_t i = 1; i < list->GetTotalCityCount(); ++i) names.push_back(list->GetCityAt(i)->GetCityName().c_str());
    return names;
  }

  // Saves the manager's own city under the name; the save's answer.
  bool SaveOwnCity(const char* name) {
    KGAME::UGCCity* city = cities_->CreateCity();
    if (!city) return false;
    city->SetCityName(KCORE::String(name));
    int answer = -1;
    city->Save([&answer](bool ok) { answer = ok ? 1 : 0; });
    Frame();
    EXPECT_NE(answer, -1) << "the save's completion never ran";
    return answer == 1;
  }

  static int CountCityFolders(const fs::path& saves) {
    if (!fs::exists(saves)) return 0;
    int folders = 0;
    for (const auto& entry : fs::directory_iterator(saves)) {
      if (entry.is_directory() && entry.path().filename().string().rfind("MyCity", 0) == 0) ++folders;
    }
    return folders;
  }

  std::string previousUserFolder_;
  ProfileManagerComponent* profile_ = nullptr;
  KGAME::UGCManagerGame* cities_ = nullptr;
  NETWORK::KStorageTaskComponent* storage_ = nullptr;
};

TEST_F(CityServicesPlacement, TheUserFoldersSavedCitiesAreListedAndNewOnesSavedThere) {
  const fs::path user = dir_ / "user";
  fs::create_directories(user);
  SeedSaves(user, {"Harbour", "Dock"});
  KCORE::SetUserFolder((user.string() + "/").c_str());
  StartGame();
  ASSERT_NE(profile_->GetSaveManager(), nullptr);
  EXPECT_EQ(fs::path(profile_->GetSaveManager()->GetSavesFolder()).lexically_normal(), user.lexically_normal());
  EXPECT_EQ(cities_->GetSaveManager(), profile_->GetSaveManager());

  // Each frame the profile system runs the subsystem's pass: idle.
  Frame();
  EXPECT_EQ(cities_->GetStatus(), KENGINE::ProfileSubSystem::kStatusDone);

  EXPECT_EQ(ListedNames(), (std::vector<std::string>{"Harbour", "Dock"}));
  EXPECT_TRUE(SaveOwnCity("Quay"));
  EXPECT_EQ(CountCityFolders(user), 3);
  EXPECT_EQ(ListedNames(), (std::vector<std::string>{"Harbour", "Dock", "Quay"}));
  EXPECT_EQ(CountCityFolders(dir_), 0) << "nothing is saved into the working folder";
}

TEST_F(CityServicesPlacement, WithoutAUserFolderOnlyTheNewCityIsListedAndNothingIsSaved) {
  KCORE::SetUserFolder("");
  StartGame();
  EXPECT_EQ(profile_->GetSaveManager(), nullptr);
  EXPECT_EQ(cities_->GetSaveManager(), nullptr);
  Frame();
  EXPECT_EQ(cities_->GetStatus(), KENGINE::ProfileSubSystem::kStatusDone);

  EXPECT_TRUE(ListedNames().empty());
  EXPECT_TRUE(cities_->GetLocalCityList()->LastListingFailed());
  EXPECT_FALSE(SaveOwnCity("Quay"));
  EXPECT_EQ(CountCityFolders(dir_), 0);
}

TEST_F(CityServicesPlacement, ADownloadWithoutAnAddressFailsWithAReason) {
  KCORE::SetUserFolder("");
  StartGame();
  // None by default: the storage is offline and says why.
  ASSERT_NE(storage_->GetStorage(), nullptr);
  EXPECT_TRUE(storage_->GetStorage()->GetSettings().address.empty());
  EXPECT_EQ(cities_->GetStorageTask(), storage_->GetTask());
  EXPECT_EQ(cities_->GetOnlineStorage(), storage_->GetStorage());

  KGAME::UGCRemoteCity* city = cities_->GetDownloadedCity();
  ASSERT_NE(city, nullptr);
  city->SetOnlineId(7);
  int answer = -1;
  city->RequestDownload([&answer](bool ok) { answer = ok ? 1 : 0; });
  EXPECT_EQ(answer, -1) << "the answer comes when the game pumps the task";
  Frame();
  EXPECT_EQ(answer, 0);
  EXPECT_FALSE(city->GetDownloadError().empty());
  EXPECT_EQ(city->GetNumEvents(), 0);
}

}  // namespace
