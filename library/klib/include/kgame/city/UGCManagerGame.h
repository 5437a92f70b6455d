#pragma once
// The client component "Network.UGCManager" that owns everything of the
// user-made cities: the player's own city, the downloaded city, the local
// city list and the remote lists by filter, the local city data, the car
// classes cities may use ("Data.UGCCarClasses") and a set of timed
// challenges. The menus reach it through five Flash functions; the race
// results reach it through OnRaceResults; the profile system drives its
// city subsystem (UGCManager), whose start and finish it shows as a notice.
//
// Arguments from the menu are outside input: a city handed to "SelectCity"
// must be one of this manager's cities, and unknown filters find no list.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kcore/property/PropertyPath.h"
#include "kcore/property/PropertyTable.h"
#include "kcore/resource/Resource.h"
#include "kcore/text/String.h"
#include "kengine/component/GameComponent.h"
#include "kengine/flash/FlashFunction.h"
#include "kengine/flash/FlashObject.h"
#include "kgame/city/UGCCity.h"
#include "kgame/city/UGCCityList.h"
#include "kgame/city/UGCManager.h"

namespace KFLASH {
class FlashLoadingNotice;
}
namespace KENGINE {
class ProfileSaveManager;
}
namespace KGAME {

struct RaceResults;
class UGCLocalData;

// A timed challenge: runs while time remains; each tick splits what remains
// into hours, minutes and seconds for the menu.
class UGCDominationChallenge {
 public:
  UGCDominationChallenge() = default;
  explicit UGCDominationChallenge(int64_t remainingMs) { SetRemaining(remainingMs); }
  virtual ~UGCDominationChallenge() = default;
  UGCDominationChallenge(const UGCDominationChallenge&) = default;
  UGCDominationChallenge& operator=(const UGCDominationChallenge&) = default;

  bool IsRunning() const { return remainingMs_ > 0; }
  // Counts the elapsed time down (never below 0) and splits the rest.
  void Tick(uint32_t elapsedMs);
  void SetRemaining(int64_t remainingMs);
  int64_t GetRemainingMs() const { return remainingMs_; }
  int32_t GetHours() const { return hours_; }
  int32_t GetMinutes() const { return minutes_; }
  int32_t GetSeconds() const { return seconds_; }

  KCORE::String text;
  std::vector<int32_t> entries;

 private:
  void Split();
  int64_t remainingMs_ = 0;
  int32_t hours_ = 0;
  int32_t minutes_ = 0;
  int32_t seconds_ = 0;
};

class UGCManagerGame : public KENGINE::ClientComponent, public UGCManager, public KFLASH::FlashObject {
 public:
  static constexpr const char* kClassName = "UGCManagerGame";
  static constexpr const char* kCarClassesPath = "Data.UGCCarClasses";
  // The remote list every manager has.
  static constexpr const char* kGhostCareerFilter = "ghostcareer";
  static constexpr int kChallengeGroupCount = 3;
  // Race results are taken only in this results mode.
  static constexpr int32_t kResultsModeCreator = 1;

  UGCManagerGame(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                 const KCORE::PropertyPath& name);
  ~UGCManagerGame() override;

  void Init() override;
  void Activate(const KENGINE::FrameRecord& frame) override;
  void EndFrame(const KENGINE::FrameRecord& frame) override;
  // Linked to the results tracker's results.
  virtual void OnRaceResults(const RaceResults& results);

  // What the cities save through and download through (not owned; without
  // them saves and downloads report failure). The profile system hands its
  // save manager over; a manager given later reaches the cities already
  // made. Without a storage set, Activate takes the task and client of the
  // component its "KStorageTask" value names, and holds that component.
  void SetSaveManager(KENGINE::ProfileSaveManager* saves);
  KENGINE::ProfileSaveManager* GetSaveManager() const { return saves_; }
  void SetStorage(NETWORK::KStorageTask* task, NETWORK::OnlineStorage* storage);
  NETWORK::KStorageTask* GetStorageTask() const { return task_; }
  NETWORK::OnlineStorage* GetOnlineStorage() const { return storage_; }
  // The overlay's notice the city subsystem shows while an operation runs.
  void SetNotice(KFLASH::FlashLoadingNotice* notice) { notice_ = notice; }
  bool IsActivated() const { return activated_; }

  // The Flash functions, callable directly too.
  UGCCity* CreateCity();
  UGCLocalCityList* GetLocalCityList() const { return localList_.get(); }
  // Null for a filter that was never entered.
  UGCRemoteCityList* GetRemoteCityList(KCORE::String filter) const;
  UGCCity* GetSelectedCity() const { return selected_; }
  // Null clears; a city that is not one of this manager's is refused.
  KFLASH::CallResult SelectCity(KFLASH::Value city);
  bool SelectCityObject(UGCCity* city);

  std::shared_ptr<UGCLocalCity> GetOwnCity() const { return ownCity_; }
  UGCRemoteCity* GetDownloadedCity() const { return downloaded_.get(); }
  UGCLocalData* GetLocalData() const { return localData_.get(); }

  int32_t GetResultsMode() const { return resultsMode_; }
  void SetResultsMode(int32_t mode) { resultsMode_ = mode; }

  // Car classes: class entry path -> the car paths of the class.
  const std::map<std::string, std::vector<std::string>>& GetCarClasses() const { return carClasses_; }
  // Reads the classes from the loaded data (called by the load listener).
  void OnCarClassesLoaded();

  // The timed challenges. A group whose current challenge (index 0) ends
  // moves to index 1; when that one ends the set stops and the completion
  // callback gets 1.
  std::vector<UGCDominationChallenge>& GetChallengeGroup(int group) { return groups_[static_cast<size_t>(group)]; }
  int32_t GetCurrentChallenge(int group) const { return current_[static_cast<size_t>(group)]; }
  UGCDominationChallenge& GetSingleChallenge() { return single_; }
  void SetChallengesActive(bool active) { challengesActive_ = active; }
  bool AreChallengesActive() const { return challengesActive_; }
  void SetChallengeCompletion(std::function<void(int32_t)> callback) { challengeDone_ = std::move(callback); }
  // One frame of the timers.
  void TickChallenges(uint32_t elapsedMs);

  // The game flow's wait for a city to finish before leaving a race: none
  // is pending until a city operation marks it; finishing completes at once.
  bool IsPending() const { return pending_; }
  void SetPending(bool pending) { pending_ = pending; }
  void Finish(const std::function<void()>& done) {
    ++finishes_;
    if (done) done();
  }
  int GetFinishCount() const { return finishes_; }

  // The city subsystem's hooks.
  void OnUploadStarted() override;
  void OnTrackListStarted() override;
  void OnFinished() override;

 protected:
  void OnBind() override;
  void OnUnbind() override;

 private:
  bool IsOwnedCity(const UGCCity* city) const;
  void BindChild(KFLASH::FlashObject& object, const char* name);
  void ShowNotice(const char* key);

  void FindStorage();

  KENGINE::ProfileSaveManager* saves_ = nullptr;
  // Held from activation to destruction, so its task outlives the cities.
  KENGINE::GameComponent* storageComponent_ = nullptr;
  NETWORK::KStorageTask* task_ = nullptr;
  NETWORK::OnlineStorage* storage_ = nullptr;
  KFLASH::FlashLoadingNotice* notice_ = nullptr;
  bool activated_ = false;

  std::shared_ptr<UGCLocalCity> ownCity_;
  UGCCity* selected_ = nullptr;
  std::unique_ptr<UGCLocalCityList> localList_;
  // Ordered by filter, so binding and teardown run the same way every time.
  std::map<std::string, std::shared_ptr<UGCRemoteCityList>> remoteLists_;
  std::unique_ptr<UGCRemoteCity> downloaded_;
  std::unique_ptr<UGCLocalData> localData_;
  int32_t resultsMode_ = 0;

  KCORE::ResourceHandle carClassData_;
  KCORE::PropertyTableConnection carClassConnection_;
  std::map<std::string, std::vector<std::string>> carClasses_;

  std::array<std::vector<UGCDominationChallenge>, kChallengeGroupCount> groups_;
  std::array<int32_t, kChallengeGroupCount> current_{};
  UGCDominationChallenge single_;
  bool challengesActive_ = false;
  std::function<void(int32_t)> challengeDone_;

  bool pending_ = false;
  int finishes_ = 0;

  template <auto Operation>
  using Fn = KFLASH::FlashFunctionOf<Operation>;
  Fn<&UGCManagerGame::CreateCity> createCity_{"CreateCity", this, &UGCManagerGame::CreateCity};
  Fn<&UGCManagerGame::GetLocalCityList> getLocalList_{"GetLocalCityList", this, &UGCManagerGame::GetLocalCityList};
  Fn<&UGCManagerGame::GetRemoteCityList> getRemoteList_{"GetRemoteCityList", this,
                                                        &UGCManagerGame::GetRemoteCityList};
  Fn<&UGCManagerGame::GetSelectedCity> getSelected_{"GetSelectedCity", this, &UGCManagerGame::GetSelectedCity};
  Fn<&UGCManagerGame::SelectCity> selectCity_{"SelectCity", this, &UGCManagerGame::SelectCity};
};

}  // namespace KGAME
