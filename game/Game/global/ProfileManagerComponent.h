#pragma once
// The profile manager component ("Engine.ProfileManager"): it makes the
// game's profile manager (ProfileManagerGame_PC) when there is a user folder
// (saves never go into the working folder) and signs the one local user in
// at Init, named from the account database. The profile's game save is the
// career's ("Game.Career"), read from "autosave.bin" as the sign-in's first
// job; once it is in, ProfileLoaded fires once with the profile (the global
// rules link it to the options' push and the career). Each frame's end runs
// the manager's frame; the main loop asks IsSaveIdle before it ends. The
// city subsystem its "UGCManager" value names saves through the same save
// manager. Tests give the component a privilege manager of their own or a
// signed-in flag.

#include <functional>
#include <memory>
#include <vector>

#include "flow/GameStateBase.h"
#include "kcore/text/String.h"
#include "kengine/component/Event.h"
#include "kengine/component/GameComponent.h"
#include "kengine/profile/AchievementManager.h"
#include "kengine/profile/Profile.h"
#include "kengine/profile/ProfileManager.h"
#include "global/ProfileManagerGame_PC.h"
#include "kengine/profile/ProfileSaveManager.h"
#include "kgame/career/GameSave.h"

namespace KGAME {
class Career;
class UGCManagerGame;
}

class ProfileManagerComponent;

// The profile's game save: the game's save (its pool and its database
// object), driven by the career, which writes its state into the saved
// values first and checks what a load read before it is applied (falling
// back to the last good save or a new career).
class CareerGameSave : public KGAME::GameSave {
 public:
  CareerGameSave(ProfileManagerComponent& owner, KENGINE::ProfileSaveManager* saves) : owner_(owner), saves_(saves) {}
  ~CareerGameSave() override;
  void Save(Completion completion) override;
  // The read starts once the career exists (Poll), as a job of the ring.
  void Load(const char* folderName, Completion completion) override;
  // Once the career has its game: a save applied, none yet, or a damaged
  // one refused (kept aside, the player told).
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

class ProfileManagerComponent : public KENGINE::ClientComponent, public KENGINE::ProfileSaveManagerOwner {
 public:
  static constexpr const char* kClassName = "ProfileManagerComponent";
  using KENGINE::ClientComponent::ClientComponent;
  // Finishes the queued saves while the cities they write still exist.
  ~ProfileManagerComponent() override;

  // Makes the profile manager and its save manager when a user folder is
  // set and then signs the local user in, named from the account database.
  void Init() override;

  // Fired once in the component's life, at the first frame's end after the
  // signed-in profile's game save is in, with the profile
  // (KENGINE::Profile*). A game save that never loads never fires it.
  KENGINE::Event ProfileLoaded;
  bool HasFiredProfileLoaded() const { return profileLoadedFired_; }
  // Once a frame on the main thread: the profile manager's frame (one poll
  // of the job at the head of its ring), refused requests' completions,
  // ProfileLoaded once the game save is in, the player told of a damaged game save the career refused (a pop-up of the
  // overlay "MenuOverlay2"), then one pass of the city subsystem (which is
  // handed the save manager first).
  void EndFrame(const KENGINE::FrameRecord& frame) override;
  // Null without a user folder (or before Init).
  ProfileManagerGame_PC* GetManager() const { return manager_.get(); }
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
  // The saved options reach the sound, the input, the renderer and the
  // camera at the next frame ("Engine.ProfileDataUpdate"): the push
  // ProfileLoaded's link asks for, for callers outside the load rules.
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
  std::unique_ptr<ProfileManagerGame_PC> manager_;
  bool profileLoadedFired_ = false;
  // The city subsystem and the career, held while they have this save
  // manager.
  KGAME::UGCManagerGame* cities_ = nullptr;
  KGAME::Career* career_ = nullptr;
  int toldDamaged_ = 0;
};
