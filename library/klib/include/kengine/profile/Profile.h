#pragma once
// The signed-in user as the game sees it: the user's game save and
// achievements, the flags through which the profile manager follows the
// user's online state, and the user's name. ProfilePC is the one local
// user of this platform: always signed in, named from the account database.

#include <functional>
#include <memory>

#include "kcore/text/String.h"
#include "kengine/profile/AchievementManager.h"
#include "kengine/profile/GameSaveBase.h"

namespace KENGINE {

class Profile {
 public:
  Profile() = default;
  // Deletes the game save and the achievement manager.
  virtual ~Profile();
  Profile(const Profile&) = delete;
  Profile& operator=(const Profile&) = delete;

  virtual void RefreshOnlineState() = 0;
  virtual bool IsSignedIn() const = 0;
  virtual bool IsOnline() const = 0;
  virtual bool IsConnectingOnline() const { return false; }
  virtual KCORE::String GetName() const = 0;

  AchievementManagerPC* GetAchievementManager() const { return achievements_.get(); }
  // Owned from here on; the previous one is destroyed.
  virtual void SetGameSave(std::unique_ptr<GameSaveBase> save) { gameSave_ = std::move(save); }
  virtual void SetAchievementManager(std::unique_ptr<AchievementManagerPC> manager);
  GameSaveBase* GetGameSave() const { return gameSave_.get(); }

  bool IsServerOnline() const { return serverOnline_; }
  void SetServerOnline(bool online) { serverOnline_ = online; }
  bool IsReady() const { return ready_; }
  void SetReady(bool ready) { ready_ = ready; }
  bool IsForcedSignOut() const { return forcedSignOut_; }
  void SetForcedSignOut(bool forced) { forcedSignOut_ = forced; }
  bool IsOnlineStorageBusy() const { return onlineStorageBusy_; }
  void SetOnlineStorageBusy(bool busy) { onlineStorageBusy_ = busy; }
  void SetName(const char* name) { name_ = KCORE::String(name ? name : ""); }

  // Sign-out: the game save and the achievements go, the server-online and
  // forced-sign-out flags are cleared.
  void Clear();

 protected:
  KCORE::String name_;

 private:
  std::unique_ptr<GameSaveBase> gameSave_;
  std::unique_ptr<AchievementManagerPC> achievements_;
  bool serverOnline_ = false;
  bool ready_ = false;
  bool forcedSignOut_ = false;
  bool onlineStorageBusy_ = false;
};

class ProfilePC : public Profile {
 public:
  ProfilePC() { SetServerOnline(true); }
  void RefreshOnlineState() override { online_ = true; }
  bool IsSignedIn() const override { return true; }
  bool IsOnline() const override { return online_; }
  // The stored name, else the account database's name of the user running
  // the program (never the environment, which whoever starts it sets);
  // empty when it has none.
  KCORE::String GetName() const override;

 private:
  bool online_ = false;
};

}  // namespace KENGINE
