/*
 * Answers the profile manager's hooks, either by sending an event straight back into the manager's
 * context or by showing an overlay popup whose buttons send one later. Selecting a profile gives
 * it a game save and achievements, and the load hook then reads through that save, so the save
 * maker has to be set before sign-in. The overlay and the game flow are looked up again at each
 * use. Where a popup is due but no overlay exists, nothing is shown and no event is sent from
 * here.
 */
#include "global/ProfileManagerGame_PC.h"

#include <string>

#include "flow/GameStateBase.h"
#include "global/PrivilegeManagerGame.h"
#include "global/ProfileSaveManagerGame_PC.h"
#include "kcore/statemachine/StateMachine.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kengine/profile/AchievementManager.h"
#include "kengine/profile/Profile.h"
#include "kengine/profile/ProfileSave.h"
#include "kgame/career/Career.h"
#include "kgame/overlay/MenuOverlay2.h"

namespace {

using ProfileEvent = KENGINE::ProfileManagerContext::Event;

// Localisation keys and messages are plain bytes: each widened as it is.
KCORE::WString ProfileWide(const char* text) {
  std::u16string wide;
  // A null text gives an empty string. The step through unsigned char matters where char is
  // signed: byte 0xE9 becomes 0x00E9, not 0xFFE9. Nothing is decoded, so a two-byte UTF-8
  // character would come out as two units.
  for (const char* c = text; c && *c; ++c) wide += static_cast<char16_t>(static_cast<unsigned char>(*c));
  return KCORE::WString(std::u16string_view(wide));
}

// Null for a missing client and for one without a state machine, so callers test the result before
// using it.
KCORE::StateMachine* ProfileFlowOf(KENGINE::GameClientServerBase* client) {
  return client && client->HasStateMachine() ? &client->GetStateMachine() : nullptr;
}

}  // namespace

ProfileManagerGame_PC::ProfileManagerGame_PC(KENGINE::GameClientServerBase* client, KGAME::UGCManagerGame* /*cities*/)
    : KENGINE::ProfileManagerPC(std::make_unique<ProfileSaveManagerGame_PC>(), nullptr),
      client_(client),
      self_(std::make_shared<ProfileManagerGame_PC*>(this)) {
  // The flow is read once here and handed over as a pointer, so a client without a state machine
  // at this moment passes null. GetFlow, by contrast, asks the client each time.
  SetPrivilegeManager(std::make_unique<PrivilegeManagerGame>(ProfileFlowOf(client), client, this));
}

// The order matters: emptying the handle first makes a popup answer that runs during the teardown
// do nothing, and the active profile is let go only after the queue has been written.
ProfileManagerGame_PC::~ProfileManagerGame_PC() {
  *self_ = nullptr;
  // The saves still queued are written while the game save they read lives.
  if (KENGINE::ProfileSaveManagerPC* saves = GetSaveManager()) saves->FinishQueuedSaves();
  SetActiveProfile(nullptr);
}

// Two tests are needed: the lock fails once the manager's members are destroyed, while the inner
// null check covers the time the destructor body is still running. The popup holds only a weak
// handle, so it never prolongs the manager's life.
std::function<void()> ProfileManagerGame_PC::Answer(ProfileEvent event) const {
  std::weak_ptr<ProfileManagerGame_PC*> handle = self_;
  return [handle, event] {
    if (std::shared_ptr<ProfileManagerGame_PC*> alive = handle.lock())
      if (*alive) (*alive)->GetContext().Send(event);
  };
}

KCORE::StateMachine* ProfileManagerGame_PC::GetFlow() const { return ProfileFlowOf(client_); }

void ProfileManagerGame_PC::OnProfileSelected() {
  KENGINE::Profile* profile = GetActiveProfile();
  if (!profile) return;
  // With no maker set the profile gets a null save, and LoadProfileGame then does nothing.
  profile->SetGameSave(makeGameSave_ ? makeGameSave_() : nullptr);
  if (KENGINE::GameSaveBase* save = profile->GetGameSave()) save->Reset();
  auto achievements = std::make_unique<KENGINE::AchievementManagerPC>(client_);
  // The raw pointer is taken before the move empties the unique_ptr, so that binding can run once
  // the profile already owns the achievements.
  KENGINE::AchievementManagerPC* bound = achievements.get();
  profile->SetAchievementManager(std::move(achievements));
  bound->BindComponents();
}

void ProfileManagerGame_PC::OnInitAchievements() { GetContext().Send(ProfileEvent::Success); }

void ProfileManagerGame_PC::OnAchievementError() {
  if (KGAME::MenuOverlay2* overlay = KGAME::MenuOverlay2::Get())
    overlay->ShowPopupTwoButtons(ProfileWide("$ACHIEVEMENT_INSTALLATION_ERROR"), ProfileWide("$MENU_RETRY"),
                                 ProfileWide("$MENU_CANCEL"), Answer(ProfileEvent::Retry), Answer(ProfileEvent::Terminate));
}

// No completion is passed, so the load's result is not reported here; ProfileManagerComponent
// watches the save's IsLoaded instead.
void ProfileManagerGame_PC::LoadProfileGame() {
  if (KENGINE::Profile* profile = GetActiveProfile())
    if (KENGINE::GameSaveBase* save = profile->GetGameSave())
      save->Load(KENGINE::ProfileSaveNames::kGameSaveFolder, nullptr);
}

void ProfileManagerGame_PC::OnAutoConnectOnlineNotConnected() { GetContext().Send(ProfileEvent::Continue); }

// The retry button sends ConnectOnline, not the Retry event that the achievement popup uses.
void ProfileManagerGame_PC::OnConnectOnlineFailed() {
  if (KGAME::MenuOverlay2* overlay = KGAME::MenuOverlay2::Get())
    overlay->ShowPopupTwoButtons(ProfileWide("$ONLINE_NOT_CONNECTED"), ProfileWide("$MENU_CONTINUE"),
                                 ProfileWide("$MENU_RETRY"), Answer(ProfileEvent::Continue), Answer(ProfileEvent::ConnectOnline));
}

// No game server on this platform: the user plays offline.
void ProfileManagerGame_PC::OnConnectServerOnline() { GetContext().Send(ProfileEvent::NotConnected); }

// Goes on without asking the player; the variant for a lost online connection shows a popup
// instead.
void ProfileManagerGame_PC::OnConnectServerFailed() { GetContext().Send(ProfileEvent::Continue); }

void ProfileManagerGame_PC::OnConnectServerFailedDisconnectedOnline() {
  if (KGAME::MenuOverlay2* overlay = KGAME::MenuOverlay2::Get())
    overlay->ShowPopupTwoButtons(ProfileWide("$ONLINE_DISCONNECTED"), ProfileWide("$MENU_CONTINUE"),
                                 ProfileWide("$MENU_POPUP_SIGN_IN"), Answer(ProfileEvent::Continue),
                                 Answer(ProfileEvent::ConnectOnline));
}

// The cast of a null state is null, so a missing flow, a flow with no current state and a state of
// another type all leave the request without effect.
void ProfileManagerGame_PC::RequestReturnToMainMenu() {
  KCORE::StateMachine* flow = GetFlow();
  if (auto* state = dynamic_cast<GameStateBase*>(flow ? flow->GetCurrent() : nullptr)) state->ReturnToTitleScreen();
}

void ProfileManagerGame_PC::ForceReturnToTitleScreen() {
  KCORE::StateMachine* flow = GetFlow();
  if (auto* state = dynamic_cast<GameStateBase*>(flow ? flow->GetCurrent() : nullptr))
    state->ForceReturnToTitleScreen();
}

void ProfileManagerGame_PC::HideLoadingNotice() {
  // Only the notice the auto-connect showed; a notice of another kind stays.
  if (KGAME::MenuOverlay2* overlay = KGAME::MenuOverlay2::Get()) overlay->HideNotice();
}

void ProfileManagerGame_PC::CloseNotice() { HideLoadingNotice(); }
void ProfileManagerGame_PC::OnAutoConnectWaitDone() { HideLoadingNotice(); }

void ProfileManagerGame_PC::OnAutoConnectWait() {
  if (KGAME::MenuOverlay2* overlay = KGAME::MenuOverlay2::Get())
    overlay->ShowNotice(ProfileWide("$AUTO_CONNECT_ONLINE"));
}

// Each hook that begins capture has a partner that ends it, such as OnSignInStarted and
// OnSignInFinished. A new path that begins capture needs its own end, or the menus stay without
// input.
void ProfileManagerGame_PC::CaptureInput(bool on) {
  if (KGAME::MenuOverlay2* overlay = KGAME::MenuOverlay2::Get()) {
    if (on)
      overlay->BeginInputCapture();
    else
      overlay->EndInputCapture();
  }
}

void ProfileManagerGame_PC::OnReturnToMainMenu() { CaptureInput(true); }
void ProfileManagerGame_PC::OnSignInStarted() { CaptureInput(true); }
void ProfileManagerGame_PC::OnReturnedToMainMenu() { CaptureInput(false); }
void ProfileManagerGame_PC::OnSignInFinished() { CaptureInput(false); }

void ProfileManagerGame_PC::OnCleanupDone() {
  if (KGAME::MenuOverlay2* overlay = KGAME::MenuOverlay2::Get()) overlay->FadeOutNotice();
}

void ProfileManagerGame_PC::ShowMessage(const char* text) {
  if (KGAME::MenuOverlay2* overlay = KGAME::MenuOverlay2::Get())
    overlay->ShowPopup(ProfileWide(text), ProfileWide("$MENU_OK"), Answer(ProfileEvent::Ok));
}

void ProfileManagerGame_PC::ShowServerDisconnected() {
  if (KGAME::MenuOverlay2* overlay = KGAME::MenuOverlay2::Get())
    overlay->ShowPopup(ProfileWide("$ONLINE_DISCONNECTED"), ProfileWide("$MENU_CONTINUE"), Answer(ProfileEvent::DeadEnd));
}

// Sends no event itself, and ends the input capture whichever hook began it.
void ProfileManagerGame_PC::ClosePopup() {
  if (KGAME::MenuOverlay2* overlay = KGAME::MenuOverlay2::Get()) {
    overlay->ClosePopup();
    overlay->EndInputCapture();
  }
}

bool ProfileManagerGame_PC::IsAtTitleScreen() const {
  // Without a game flow there is no screen to return from.
  KCORE::StateMachine* flow = GetFlow();
  if (!flow || !flow->GetCurrent()) return true;
  auto* state = dynamic_cast<GameStateBase*>(flow->GetCurrent());
  // A current state that is not a GameStateBase counts as away from the title screen.
  return state && state->IsAtTitleScreen();
}

void ProfileManagerGame_PC::ResetProfileData() {
  // A new career for whoever signs in next; a career not built from its data
  // yet, or none (tools, tests), has nothing to restart.
  if (auto* career =
          client_ ? dynamic_cast<KGAME::Career*>(client_->GetComponent(KCORE::PropertyPath("Game.Career"))) : nullptr)
    if (career->GetCurrentWrapper()) career->StartNewCareer();
  // Runs whether or not a career was restarted, but needs the profile to be still active: after
  // SetActiveProfile(nullptr) the achievements would be skipped.
  if (KENGINE::Profile* profile = GetActiveProfile())
    if (KENGINE::AchievementManagerPC* achievements = profile->GetAchievementManager()) achievements->Reset();
}
