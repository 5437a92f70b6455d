#pragma once
// Stand-ins of the profile system's application-global components until
// that subsystem is built: the profile manager ("Engine.ProfileManager"),
// offline, without a privilege manager, with the one local user signed in
// once it has a save manager (a user folder), and a
// privilege manager that runs a request's task steps and fires its choice.
// Tests give the profile manager a privilege manager or a signed-in profile.
// The profile manager owns the profile's one save manager (saves in the
// user folder; none without one), hands it to the career ("Game.Career"),
// which reads and writes the game's save through it, and drives the city
// subsystem its "UGCManager" value names.

#include <functional>
#include <memory>
#include <vector>

#include "flow/GameStateBase.h"
#include "kcore/text/String.h"
#include "kengine/component/GameComponent.h"
#include "kengine/profile/AchievementManager.h"
#include "kengine/profile/ProfileSaveManager.h"

namespace KGAME {
class Career;
class UGCManagerGame;
}

class PrivilegeManager {
 public:
  struct Request {
    GameTask* task = nullptr;
    KCORE::String completedName;
    KCORE::String errorName;
    bool flag = false;
    std::function<void(const char* name)> fire;
    std::function<void()> cancel;
  };

  virtual ~PrivilegeManager() = default;
  // The two lists the request's targets' privileges go into; cleared by
  // BeginRequest.
  std::vector<KCORE::String>& CompletedPrivileges() { return completedPrivileges_; }
  std::vector<KCORE::String>& ErrorPrivileges() { return errorPrivileges_; }
  void BeginRequest() {
    completedPrivileges_.clear();
    errorPrivileges_.clear();
  }
  // Stores the request; it runs on Run (or at once with run-at-once set).
  virtual void Submit(Request request);
  // Runs the pending request: the task's steps in order (a failure picks
  // the error name, or the completed name when there is none), then the
  // fire callback with the chosen name. Without a task or without a
  // signed-in profile the completed name is chosen.
  virtual void Run();
  // Abandons the pending request (its cancel callback).
  virtual void Cancel();
  bool HasPending() const { return pending_; }
  const Request& GetPending() const { return request_; }

  void SetRunAtOnce(bool atOnce) { runAtOnce_ = atOnce; }
  void SetSignedIn(bool signedIn) { signedIn_ = signedIn; }
  // "RunJob" from the deinit state's save.
  void RunJob() { ++jobs_; }
  int GetJobCount() const { return jobs_; }
  int GetRequestCount() const { return requests_; }

 private:
  void RunStep(std::size_t index);
  void Finish(const char* name);

  Request request_;
  bool pending_ = false;
  bool runAtOnce_ = false;
  bool signedIn_ = false;
  int jobs_ = 0;
  int requests_ = 0;
  std::vector<KCORE::String> completedPrivileges_;
  std::vector<KCORE::String> errorPrivileges_;
};

class ProfileManagerComponent : public KENGINE::ClientComponent, public KENGINE::ProfileSaveManagerOwner {
 public:
  static constexpr const char* kClassName = "ProfileManagerComponent";
  using KENGINE::ClientComponent::ClientComponent;
  // Finishes the queued saves while the cities they write still exist.
  ~ProfileManagerComponent() override;

  // Makes the save manager when a user folder is set (saves never go into
  // the working folder) and then signs the local user in, named from the
  // account database.
  void Init() override;
  // Once a frame on the main thread: the save manager's completions, the
  // player told of a damaged game save the career refused (a pop-up of the
  // overlay "MenuOverlay2"), then one pass of the city subsystem (which is
  // handed the save manager first).
  void EndFrame(const KENGINE::FrameRecord& frame) override;
  // Null without a user folder (or before Init).
  KENGINE::ProfileSaveManagerPC* GetSaveManager() const { return saveManager_.get(); }
  KENGINE::ProfileSaveManager* GetProfileSaveManager() const override { return saveManager_.get(); }

  // Not owned; null (the default) lets the flow fire at once.
  PrivilegeManager* GetPrivilegeManager() const { return privilegeManager_; }
  void SetPrivilegeManager(PrivilegeManager* manager) { privilegeManager_ = manager; }
  bool IsSignedIn() const { return signedIn_; }
  void SetSignedIn(bool signedIn) { signedIn_ = signedIn; }
  bool IsSaveDisabled() const { return saveDisabled_; }
  void SetSaveDisabled(bool disabled) { saveDisabled_ = disabled; }
  const KCORE::String& GetProfileName() const { return profileName_; }
  void SetProfileName(const char* name) { profileName_ = KCORE::String(name ? name : ""); }
  // Saves the active profile's game: with a save manager and a career, the
  // career's save request, whose result reaches the continuation when the
  // manager is pumped (EndFrame); otherwise the result (SetSaveResult, true
  // by default) at once. A refused save (SetSaveResult(false)) writes nothing.
  void SaveGame(const GameTask::Continuation& done);
  // True while the save manager's worker has no save or load to run (the
  // quit waits for it).
  bool IsSaveIdle() const;
  // The signed-in profile's achievements (null while nobody is signed in).
  KENGINE::AchievementManagerPC* GetAchievementManager() const { return achievements_.get(); }
  // How many damaged game saves the player was told of.
  int GetDamagedSaveNotices() const { return toldDamaged_; }
  void SetSaveResult(bool succeeded) { saveResult_ = succeeded; }
  int GetSaveCount() const { return saves_; }
  // The flag of the active profile's game data the deinit state clears.
  bool gameDataFlag = false;

 private:
  PrivilegeManager* privilegeManager_ = nullptr;
  bool signedIn_ = false;
  bool saveDisabled_ = false;
  bool saveResult_ = true;
  int saves_ = 0;
  KCORE::String profileName_;

  KGAME::UGCManagerGame* FindCities() const;
  void ConnectCities();
  void ConnectCareer();
  void TellDamagedSaves();
  std::unique_ptr<KENGINE::ProfileSaveManagerPC> saveManager_;
  std::unique_ptr<KENGINE::AchievementManagerPC> achievements_;
  // The city subsystem and the career, held while they have this save
  // manager.
  KGAME::UGCManagerGame* cities_ = nullptr;
  KGAME::Career* career_ = nullptr;
  int toldDamaged_ = 0;
};
