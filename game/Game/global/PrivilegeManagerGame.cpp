/*
 * Decides from the active profile whether the online, server-online and chat privileges are held,
 * and what the player is shown when one is missing or lost. Popup buttons are given answers that
 * the manager makes from events, so the choice goes back through the manager and not through the
 * privilege. The manager's hooks then act on the game: they step the current state back, capture
 * menu input, close the popup or drop a pending join.
 */
#include "global/PrivilegeManagerGame.h"

#include <string>

#include "flow/GameStateBase.h"
#include "global/NetworkStandIns.h"
#include "kcore/statemachine/StateMachine.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kengine/profile/Profile.h"
#include "kengine/profile/ProfileManager.h"
#include "kgame/overlay/MenuOverlay2.h"

namespace {

using Event = KENGINE::PrivilegeManagerContext::Event;

// Localisation keys are plain ASCII.
KCORE::WString PrivilegeWide(const char* key) {
  // The step through unsigned char prevents sign extension where char is signed: 0xE9 becomes
  // 0x00E9, not 0xFFE9. A null key gives an empty string.
  std::u16string wide;
  for (const char* c = key; c && *c; ++c) wide += static_cast<char16_t>(static_cast<unsigned char>(*c));
  return KCORE::WString(std::u16string_view(wide));
}

KENGINE::Profile* PrivilegeActiveProfile() {
  KENGINE::ProfileManager* profiles = KENGINE::ProfileManager::GetInstance();
  return profiles ? profiles->GetActiveProfile() : nullptr;
}

}  // namespace

// Asks the profile anew on each call; having no active profile counts as not held.
bool OnlinePrivilege::IsHeld() const {
  const KENGINE::Profile* profile = PrivilegeActiveProfile();
  return profile && profile->IsOnline();
}

void OnlinePrivilege::OnMissing(KENGINE::PrivilegeManagerContext& context) {
  context.Send(Event::ShowMessage);
  if (KGAME::MenuOverlay2* overlay = KGAME::MenuOverlay2::Get()) {
    const KENGINE::PrivilegeManager& owner = context.GetOwner();
    overlay->ShowPopupTwoButtons(PrivilegeWide(MissingMessage()), PrivilegeWide(ConnectLabel()),
                                 PrivilegeWide("$MENU_BACK"), owner.MakeAnswer(Event::ConnectOnline),
                                 owner.MakeAnswer(Event::Back));
  }
}

void OnlinePrivilege::OnLost(KENGINE::PrivilegeManagerContext& context) {
  context.Send(Event::ShowMessage);
  if (KGAME::MenuOverlay2* overlay = KGAME::MenuOverlay2::Get()) {
    overlay->ShowPopup(PrivilegeWide(LostMessage()), PrivilegeWide("$MENU_CONTINUE"),
                       context.GetOwner().MakeAnswer(Event::ToPreviousScreen));
  }
  // Runs at once, without waiting for the popup's answer, and also when there is no overlay.
  LeaveSession();
}

void OnlinePrivilege::LeaveSession() const {
  if (!client_) return;
  // The cast gives null for an absent component or one of another type, and then nothing is
  // marked.
  if (auto* matchMaking =
          dynamic_cast<NetworkMatchMaking*>(client_->GetComponent(KCORE::PropertyPath("Network.MatchMaking"))))
    matchMaking->MarkLocalPlayerLeaving();
}

bool ServerOnlinePrivilege::IsHeld() const {
  const KENGINE::Profile* profile = PrivilegeActiveProfile();
  return profile && profile->IsServerOnline();
}

// Needs only an active profile, which may be offline.
bool ChatPrivilege::IsHeld() const { return PrivilegeActiveProfile() != nullptr; }

void ChatPrivilege::OnMissing(KENGINE::PrivilegeManagerContext& context) {
  context.Send(Event::ShowMessage);
  if (KGAME::MenuOverlay2* overlay = KGAME::MenuOverlay2::Get()) {
    overlay->ShowPopup(PrivilegeWide(message_.c_str()), PrivilegeWide("$MENU_OK"),
                       context.GetOwner().MakeAnswer(Event::Ok));
  }
}

// Losing chat opens no popup and sends Ignore where the online privilege sends ShowMessage.
void ChatPrivilege::OnLost(KENGINE::PrivilegeManagerContext& context) { context.Send(Event::Ignore); }

// The profiles passed here serve the base class; the privileges' own checks look up the
// ProfileManager instance themselves.
PrivilegeManagerGame::PrivilegeManagerGame(KCORE::StateMachine* root, KENGINE::GameClientServerBase* client,
                                           KENGINE::ProfileManager* profiles)
    : PrivilegeManager(profiles), root_(root), client_(client) {
  AddPrivilege(std::make_unique<OnlinePrivilege>(client));
  AddPrivilege(std::make_unique<ServerOnlinePrivilege>(client));
  AddPrivilege(std::make_unique<ChatPrivilege>("Chat", "$PRIVILEGE_NOTIFICATION_CHAT"));
}

void PrivilegeManagerGame::GoBack() {
  // With no current state there is nowhere to go back from.
  if (auto* state = dynamic_cast<GameStateBase*>(root_ ? root_->GetCurrent() : nullptr)) state->Back();
}

// The input capture begun here is ended by OnPrivilegesRestored.
void PrivilegeManagerGame::OnToPreviousScreen() {
  if (KGAME::MenuOverlay2* overlay = KGAME::MenuOverlay2::Get()) overlay->BeginInputCapture();
}

void PrivilegeManagerGame::OnPrivilegesRestored() {
  if (KGAME::MenuOverlay2* overlay = KGAME::MenuOverlay2::Get()) overlay->EndInputCapture();
}

void PrivilegeManagerGame::CloseMessage() {
  if (KGAME::MenuOverlay2* overlay = KGAME::MenuOverlay2::Get()) overlay->ClosePopup();
}

// Clearing the pending join stops FriendsGame_PC::SyncFrame from offering the request to the
// current state again on the next frame.
void PrivilegeManagerGame::OnEnterRefused() {
  if (!client_) return;
  if (auto* friends = dynamic_cast<FriendsGame_PC*>(client_->GetComponent(KCORE::PropertyPath("Network.Friends"))))
    friends->SetPendingJoin(false);
}
