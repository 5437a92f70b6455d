#pragma once
// The game's privilege manager and its three rights: "Online" (the active
// profile is online), "ServerOnline" (its server connection is up) and
// "Chat" (there is an active profile). The messages are overlay popups whose
// buttons answer the privilege maps; the walk back asks the game flow's
// current state to go back.

#include "kcore/text/String.h"
#include "kengine/profile/PrivilegeManager.h"

namespace KCORE {
class StateMachine;
}
namespace KENGINE {
class GameClientServerBase;
}

class OnlinePrivilege : public KENGINE::Privilege {
 public:
  explicit OnlinePrivilege(KENGINE::GameClientServerBase* client, const char* name = "Online")
      : Privilege(name), client_(client) {}
  bool IsHeld() const override;
  void OnMissing(KENGINE::PrivilegeManagerContext& context) override;
  void OnLost(KENGINE::PrivilegeManagerContext& context) override;

 protected:
  // The popups' texts.
  virtual const char* MissingMessage() const { return "$PRIVILEGE_NOTIFICATION_ONLINE"; }
  virtual const char* ConnectLabel() const { return "$OVERLAY_SIGN_IN"; }
  virtual const char* LostMessage() const { return "$ONLINE_DISCONNECTED"; }
  // Marks the local player as leaving the game session, when there is one.
  void LeaveSession() const;
  KENGINE::GameClientServerBase* client_;
};

class ServerOnlinePrivilege : public OnlinePrivilege {
 public:
  explicit ServerOnlinePrivilege(KENGINE::GameClientServerBase* client) : OnlinePrivilege(client, "ServerOnline") {}
  bool IsHeld() const override;

 protected:
  const char* MissingMessage() const override { return "$PRIVILEGE_NOTIFICATION_SERVER"; }
  const char* ConnectLabel() const override { return "$MENU_CONNECT"; }
  const char* LostMessage() const override { return "$SERVER_DISCONNECTED"; }
};

class ChatPrivilege : public KENGINE::Privilege {
 public:
  ChatPrivilege(const char* name, const char* messageKey) : Privilege(name), message_(messageKey) {}
  bool IsHeld() const override;
  void OnMissing(KENGINE::PrivilegeManagerContext& context) override;
  // A lost chat right is no message: answered "Ignore" at once.
  void OnLost(KENGINE::PrivilegeManagerContext& context) override;

 private:
  KCORE::String message_;
};

class PrivilegeManagerGame : public KENGINE::PrivilegeManager {
 public:
  PrivilegeManagerGame(KCORE::StateMachine* root, KENGINE::GameClientServerBase* client,
                       KENGINE::ProfileManager* profiles = nullptr);

  void GoBack() override;
  void OnToPreviousScreen() override;
  void OnPrivilegesRestored() override;
  void CloseMessage() override;
  void OnEnterRefused() override;

 private:
  KCORE::StateMachine* root_;
  KENGINE::GameClientServerBase* client_;
};
