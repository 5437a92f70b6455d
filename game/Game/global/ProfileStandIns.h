#pragma once
// Stand-ins of the profile system's application-global components until
// their own parts are built: the profile manager component
// ("Engine.ProfileManager") with the game's half of the profile manager
// (the one local user, offline) and its privilege manager, which guards the
// game flow's transitions. Tests give the component a privilege manager of
// their own or a signed-in profile.
// The component makes the engine's profile manager when there is a user
// folder (saves never go into the working folder), with the profile's one
// save manager queueing its jobs in the manager's ring, and signs the local
// user in: the profile's game save is the career's ("Game.Career"), read
// from "autosave.bin" as the sign-in's first job. The city subsystem its
// "UGCManager" value names saves through the same save manager.

#include <functional>
#include <memory>
#include <vector>

#include "flow/GameStateBase.h"
#include "kcore/text/String.h"
#include "kengine/component/GameComponent.h"
#include "kengine/profile/AchievementManager.h"
#include "kengine/profile/Profile.h"
#include "kengine/profile/ProfileManager.h"
#include "kengine/profile/ProfileSaveManager.h"

namespace KGAME {
class Career;
class UGCManagerGame;
}

class ProfileManagerComponent;

// The profile's game save: the career's save sections, written and read by
// the career through the profile's save manager.
class CareerGameSave : public KENGINE::GameSaveBase {
 public:
  CareerGameSave(ProfileManagerComponent& owner, KENGINE::ProfileSaveManager* saves) : owner_(owner), saves_(saves) {}
  ~CareerGameSave() override;
  void Save(Completion completion) override;
  // The read starts once the career exists (Poll), as a job of the ring.
  void Load(const char* folderName, Completion completion) override;
  bool IsLoaded() const override { return loaded_; }
  void Poll();

 private:
  ProfileManagerComponent& owner_;
  KENGINE::ProfileSaveManager* saves_;
  KGAME::Career* career_ = nullptr;
  Completion loadCompletion_;
  bool loadAsked_ = false;
  bool loaded_ = false;
};

// The game's half of the profile manager until the game's own is built: the
// one local user, always signed in, offline; the game save and the
// achievements made when the user is selected, the autosave read as the
// sign-in's first job.
class ProfileManagerGameStandIn : public KENGINE::ProfileManager {
 public:
  ProfileManagerGameStandIn(ProfileManagerComponent& owner, std::unique_ptr<KENGINE::ProfileSaveManagerPC> saves);
  ~ProfileManagerGameStandIn() override;
  void Update(float frameSeconds) override;
  KENGINE::ProfilePC& GetLocalProfile() { return profile_; }

  void OnSelectProfile() override;
  void OnProfileSelected() override;
  void OnInitAchievements() override;
  void LoadProfileGame() override;
  void OnAutoConnectOnline() override;
  void OnAutoConnectOnlineNotConnected() override;
  void OnConnectOnline() override;
  void OnConnectServerOnline() override;
  void OnConnectServerFailed() override;
  void ReleaseProfile() override;
  bool IsAtTitleScreen() const override { return true; }

 private:
  ProfileManagerComponent& owner_;
  KENGINE::ProfilePC profile_;
};

class ProfileManagerComponent : public KENGINE::ClientComponent, public KENGINE::ProfileSaveManagerOwner {
 public:
  static constexpr const char* kClassName = "ProfileManagerComponent";
  using KENGINE::ClientComponent::ClientComponent;
  // Finishes the queued saves while the cities they write still exist.
  ~ProfileManagerComponent() override;

  // Makes the profile manager and its save manager when a user folder is
  // set and then signs the local user in, named from the account database.
  void Init() override;
  // Once a frame on the main thread: the profile manager's frame (one poll
  // of the job at the head of its ring), refused requests' completions, the
  // player told of a damaged game save the career refused (a pop-up of the
  // overlay "MenuOverlay2"), then one pass of the city subsystem (which is
  // handed the save manager first).
  void EndFrame(const KENGINE::FrameRecord& frame) override;
  // Null without a user folder (or before Init).
  KENGINE::ProfileManager* GetManager() const { return manager_.get(); }
  KENGINE::ProfileSaveManagerPC* GetSaveManager() const { return manager_ ? manager_->GetSaveManager() : nullptr; }
  KENGINE::ProfileSaveManager* GetProfileSaveManager() const override { return GetSaveManager(); }
  // The career, held while the profile manager lives.
  KGAME::Career* FindCareer();

  // The profile manager's privilege manager (null without one: the flow
  // then fires at once); tests put one of their own in its place (not
  // owned; null gives the profile manager's back).
  KENGINE::PrivilegeManager* GetPrivilegeManager() const {
    return privilegeManager_ ? privilegeManager_ : manager_ ? manager_->GetPrivilegeManager() : nullptr;
  }
  void SetPrivilegeManager(KENGINE::PrivilegeManager* manager) { privilegeManager_ = manager; }
  bool IsSignedIn() const { return signedIn_; }
  void SetSignedIn(bool signedIn) { signedIn_ = signedIn; }
  bool IsSaveDisabled() const { return saveDisabled_; }
  void SetSaveDisabled(bool disabled) { saveDisabled_ = disabled; }
  const KCORE::String& GetProfileName() const { return profileName_; }
  void SetProfileName(const char* name) { profileName_ = KCORE::String(name ? name : ""); }
  // Saves the active profile's game: with a signed-in profile, its game
  // save's request (the career's), a job of the ring whose result reaches
  // the continuation in a later frame; without a profile manager the result
  // (SetSaveResult, true by default) at once. A refused save
  // (SetSaveResult(false)) and a save while saving is disabled write
  // nothing and fail.
  void SaveGame(const GameTask::Continuation& done);
  // The profile's game save read (or found missing, or refused): its
  // options reach the sound, the input, the renderer and the camera at the
  // next frame ("Engine.ProfileDataUpdate").
  void ApplyLoadedOptions();
  // True while the save manager's worker has no save or load to run (the
  // quit waits for it).
  bool IsSaveIdle() const;
  // The signed-in profile's achievements (null while nobody is signed in).
  KENGINE::AchievementManagerPC* GetAchievementManager() const;
  // How many damaged game saves the player was told of.
  int GetDamagedSaveNotices() const { return toldDamaged_; }
  void SetSaveResult(bool succeeded) { saveResult_ = succeeded; }
  int GetSaveCount() const { return saves_; }
  // The flag of the active profile's game data the deinit state clears.
  bool gameDataFlag = false;

 private:
  KENGINE::PrivilegeManager* privilegeManager_ = nullptr;
  bool signedIn_ = false;
  bool saveDisabled_ = false;
  bool saveResult_ = true;
  int saves_ = 0;
  KCORE::String profileName_;

  KGAME::UGCManagerGame* FindCities() const;
  void ConnectCities();
  void ConnectCareer();
  void TellDamagedSaves();
  std::unique_ptr<ProfileManagerGameStandIn> manager_;
  // The city subsystem and the career, held while they have this save
  // manager.
  KGAME::UGCManagerGame* cities_ = nullptr;
  KGAME::Career* career_ = nullptr;
  int toldDamaged_ = 0;
};
