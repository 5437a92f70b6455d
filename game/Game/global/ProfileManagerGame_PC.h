#pragma once
// The game's half of the PC profile manager: the game's save manager and
// privilege manager, the profile's game save and achievements made when the
// profile is selected, the autosave read as the sign-in's first job, the
// sign-in's and connection's pop-ups and notices on the overlay
// ("MenuOverlay2"), and the game flow steered back to the title screen.
// Every pop-up button sends its event to the manager's maps through a
// handle that outlives the manager (an answer after it has gone does
// nothing).

#include <functional>
#include <memory>

#include "kengine/profile/ProfileManagerPC.h"

namespace KENGINE {
class GameClientServerBase;
class GameSaveBase;
}
namespace KCORE {
class StateMachine;
}
namespace KGAME {
class UGCManagerGame;
}

class ProfileManagerGame_PC : public KENGINE::ProfileManagerPC {
 public:
  // Makes the profile's game save when the profile is selected; none, and
  // the sign-in reads no save, while it is empty.
  using GameSaveMaker = std::function<std::unique_ptr<KENGINE::GameSaveBase>()>;

  // The client is not owned; its game flow (when it is a Game) is what the
  // privilege manager guards and what the returns to the title screen ask.
  // The city manager is not used.
  ProfileManagerGame_PC(KENGINE::GameClientServerBase* client, KGAME::UGCManagerGame* cities);
  ~ProfileManagerGame_PC() override;

  void SetGameSaveMaker(GameSaveMaker maker) { makeGameSave_ = std::move(maker); }
  KENGINE::GameClientServerBase* GetClient() const { return client_; }

  void OnProfileSelected() override;
  void OnInitAchievements() override;
  void OnAchievementError() override;
  void LoadProfileGame() override;
  void OnAutoConnectOnlineNotConnected() override;
  void OnConnectOnlineFailed() override;
  void OnConnectServerOnline() override;
  void OnConnectServerFailed() override;
  void OnConnectServerFailedDisconnectedOnline() override;
  void RequestReturnToMainMenu() override;
  void CloseNotice() override;
  void OnAutoConnectWait() override;
  void OnAutoConnectWaitDone() override;
  void OnReturnToMainMenu() override;
  void OnSignInStarted() override;
  void OnReturnedToMainMenu() override;
  void OnSignInFinished() override;
  void OnCleanupDone() override;
  bool IsAtTitleScreen() const override;
  void ResetProfileData() override;

  // A one-button pop-up of the text; its button sends "Ok".
  void ShowMessage(const char* text);
  // Closes the overlay's top pop-up and lets the menus have input again.
  void ClosePopup();
  // The pop-up of a lost server connection; its button sends "DeadEnd".
  virtual void ShowServerDisconnected();
  // To the title screen even while the current state is busy.
  virtual void ForceReturnToTitleScreen();

 private:
  KCORE::StateMachine* GetFlow() const;
  std::function<void()> Answer(KENGINE::ProfileManagerContext::Event event) const;
  void HideLoadingNotice();
  void CaptureInput(bool on);

  KENGINE::GameClientServerBase* client_;
  GameSaveMaker makeGameSave_;
  // What the pop-ups' answers reach; emptied when the manager goes.
  std::shared_ptr<ProfileManagerGame_PC*> self_;
};
