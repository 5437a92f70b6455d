// The game's half of the profile manager and its save manager's notices:
// the notice each save operation shows and takes down whatever the result,
// the profile's game save and achievements made at selection with the
// autosave read, the connection pop-ups whose buttons answer the maps (an
// answer after the manager has gone does nothing), the auto-connect notice,
// the menus' input held during the sign-in, and the way back to the title
// through the game flow.

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "FlowTestSupport.h"
#include "global/PrivilegeManagerGame.h"
#include "global/ProfileManagerGame_PC.h"
#include "global/ProfileSaveManagerGame_PC.h"
#include "kcore/file/File.h"
#include "kengine/profile/Profile.h"
#include "kengine/profile/ProfileSave.h"

namespace {

using namespace flowtest;
using ProfileEvent = KENGINE::ProfileManagerContext::Event;
namespace fs = std::filesystem;

// Ends its requests in its own destructor, while text and the overrides of Load and Save still
// exist. By the time the base destructor runs, both are gone.
struct NoticeObject : KENGINE::ProfileSaveObject {
  ~NoticeObject() override { EndSaveRequests(); }
  const char* GetFileName() const override { return "NOTICE.BIN"; }
  // Sizes the text from the file and then demands the full count, so a short read makes the load
  // fail instead of passing with part of the text.
  bool Load(KCORE::File& file) override {
    text.resize(static_cast<size_t>(file.GetSize()));
    return file.Read(text.data(), text.size()) == text.size();
  }
  bool Save(KCORE::File& file) override { return file.Write(text.data(), text.size()) == text.size(); }
  std::string text = "notice";
};

// What the overlay's notice was as each operation finished, before the
// notice is taken down.
class RecordingSaves : public ProfileSaveManagerGame_PC {
 public:
  using ProfileSaveManagerGame_PC::ProfileSaveManagerGame_PC;
  struct Seen {
    // A copy of the text, since the overlay's notice is taken down right after it is recorded.
    std::u16string text;
    bool up;
    bool marked;
  };
  // The recording has to come before the base call, which takes the notice down; the other way
  // round, up and marked would read false in each entry. Without an overlay nothing is recorded,
  // and the check on the number of entries fails.
  void OnOperationFinished() override {
    if (KGAME::MenuOverlay2* overlay = KGAME::MenuOverlay2::Get())
      seen.push_back({std::u16string(overlay->GetNoticeText().c_str()), overlay->IsNoticeUp(), overlay->IsNoticeShown()});
    ProfileSaveManagerGame_PC::OnOperationFinished();
  }
  std::vector<Seen> seen;
};

std::string ProfileTitleFlow() {
  return Declare("Title Screen", "TestState") + From("Initial", Go("Go", "Title Screen") + PrivilegeChoice("Title Screen"));
}

// Runs each operation through a manager of its own and looks at the notice twice: as recorded when
// the operation finishes, and on the overlay after Pump. The failed save has to show and clear its
// notice just as the successful one does.
TEST_F(FlowTest, EachSaveOperationShowsItsNoticeAndTakesItDownWhateverTheResult) {
  Start(ProfileTitleFlow());
  // The process id keeps test runs that go on at the same time out of each other's folder.
  const fs::path folder = fs::path(testing::TempDir()) / ("save_notices_" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  // The second folder is a file: nothing can be written below it.
  { std::ofstream(folder / "blocked"); }
  struct Case {
    const char* what;
    std::string savesFolder;
    // Selects the branch of the switch below; a value other than 0, 1 or 2 falls to the delete.
    int operation;  // 0 save, 1 load, 2 list, 3 delete
    std::u16string text;
    bool marked;  // the overlay's loading-notice mark
    bool succeeds;
  };
  // The order of the rows matters: the load reads the file that the first save left in the same
  // folder, and the delete comes last because it removes that save. The failed save works under
  // another root and so disturbs neither.
  const Case cases[] = {
      {"a save", folder.string(), 0, u"$SAVING", true, true},
      {"a failed save", (folder / "blocked").string(), 0, u"$SAVING", true, false},
      {"a load", folder.string(), 1, u"$LOADING", true, true},
      {"a list of the cities", folder.string(), 2, u"$LIST_TRACKS", false, true},
      {"a delete", folder.string(), 3, u"$DELETING", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingSaves saves(c.savesFolder);
    // Declared after saves and so destroyed before it: the object ends its requests while the
    // manager still exists.
    NoticeObject object;
    KENGINE::ProfileSaveFolderId id;
    id.folderName = KENGINE::ProfileSaveNames::kGameSaveFolder;
    // Neither 0 nor 1, so a completion that is never called fails the check in the rows that
    // expect success and in the one that expects failure.
    int result = -1;
    auto done = [&result](bool ok) { result = ok ? 1 : 0; };
    switch (c.operation) {
      case 0: {
        KENGINE::ProfileSaveDescription description;
        description.folder = id;
        saves.Save(description, {&object}, done);
        break;
      }
      case 1: saves.Load(id, {&object}, done); break;
      case 2: saves.List("UGC", [&result](bool ok, const auto&) { result = ok ? 1 : 0; }); break;
      default: saves.Delete(id, done); break;
    }
    // The operation has to be idle before Pump, and the result and the recording are read only
    // after both. An operation that never ends stops the test here instead of giving misleading
    // failures below.
    ASSERT_TRUE(saves.WaitIdle(20000));
    saves.Pump();
    EXPECT_EQ(result, c.succeeds ? 1 : 0);
    // The manager is new in each row, so exactly one entry also shows that an operation finishes
    // once, even when it fails.
    ASSERT_EQ(saves.seen.size(), 1u);
    EXPECT_EQ(saves.seen[0].text, c.text);
    EXPECT_TRUE(saves.seen[0].up);
    EXPECT_EQ(saves.seen[0].marked, c.marked);
    // Down once the operation has finished, whatever kind it was.
    EXPECT_FALSE(overlay->IsNoticeUp());
    EXPECT_FALSE(overlay->IsNoticeShown());
  }
  fs::remove_all(folder);
}

// A game save that records what it is asked.
struct RecordingGameSave : KENGINE::GameSaveBase {
  // Writes to a list owned by the test, so one log covers a game save and the one that later
  // replaces it.
  explicit RecordingGameSave(std::vector<std::string>& log) : log(log) {}
  void Save(Completion completion) override { completion(true); }
  // Notes whether a completion was passed but never calls it, so a caller that waited for the load
  // would stay waiting.
  void Load(const char* folderName, Completion completion) override {
    log.push_back(std::string("load ") + folderName + (completion ? " with a completion" : ""));
  }
  void Reset() override { log.push_back("reset"); }
  bool IsLoaded() const override { return false; }
  std::vector<std::string>& log;
};

// Lists the suspended states in stack order and adds the current one last, because GetStack does
// not include it. A signed-in, unconnected profile therefore reads as three names ending in
// "SignedInMap::SignedIn".
std::vector<std::string> GameProfileStack(ProfileManagerGame_PC& manager) {
  std::vector<std::string> names;
  for (auto* state : manager.GetContext().GetStack()) names.emplace_back(state->GetName());
  names.emplace_back(manager.GetContext().GetCurrentState()->GetName());
  return names;
}

// No Update is called: SignIn alone has to carry the maps through the selection, make the game
// save and achievements and start the autosave read before it returns.
TEST_F(FlowTest, SelectingTheProfileMakesItsGameSaveAndAchievementsAndReadsTheAutosave) {
  Start(ProfileTitleFlow());
  ProfileManagerGame_PC manager(game_, nullptr);
  std::vector<std::string> log;
  manager.SetGameSaveMaker([&log] { return std::make_unique<RecordingGameSave>(log); });
  // The casts check that the manager made the game's own privilege and save managers and not just
  // some object of the base type.
  ASSERT_NE(dynamic_cast<PrivilegeManagerGame*>(manager.GetPrivilegeManager()), nullptr);
  ASSERT_NE(dynamic_cast<ProfileSaveManagerGame_PC*>(manager.GetSaveManager()), nullptr);
  manager.SignIn(0, nullptr);
  // The reset has to come before the read, or it would wipe what was loaded. The bare "load
  // autosave.bin" also shows that the read is started without a completion.
  EXPECT_EQ(log, (std::vector<std::string>{"reset", "load autosave.bin"}));
  KENGINE::Profile* profile = manager.GetActiveProfile();
  ASSERT_EQ(profile, &manager.GetLocalProfile());
  ASSERT_NE(profile->GetAchievementManager(), nullptr);
  EXPECT_EQ(profile->GetAchievementManager()->GetProfile(), profile);
  // Offline before its first frame: the game goes on unconnected, and the
  // menus have their input back.
  EXPECT_EQ(GameProfileStack(manager), (std::vector<std::string>{"SelectProfileMap::SignedIn",
                                                             "OnlineMap::AutoConnectOnlineNotConnected",
                                                             "SignedInMap::SignedIn"}));
  EXPECT_FALSE(overlay->IsInputCaptured());
  // A new selection replaces the game save.
  manager.OnProfileSelected();
  EXPECT_EQ(log.back(), "reset");
  // Two entries from the sign-in plus one reset make 3, so selecting the profile by this call does
  // not read the autosave again.
  EXPECT_EQ(log.size(), 3u);
}

// Goes through the same failed attempt twice, once for each button. Button 0 accepts being offline
// and leaves the maps unconnected; button 1 returns to ConnectOnline with the timer started
// afresh.
TEST_F(FlowTest, TheConnectionPopupsAnswerTheMapsAndRetryStartsAnotherAttempt) {
  Start(ProfileTitleFlow());
  const std::vector<std::string> online = {"SelectProfileMap::SignedIn", "OnlineMap::OnlineConnected",
                                           "ServerOnlineMap::ServerOnlineNotConnected", "SignedInMap::SignedIn"};
  for (const int button : {0, 1}) {
    SCOPED_TRACE(button == 0 ? "$MENU_CONTINUE" : "$MENU_RETRY");
    // Declared before the manager, so the connect timer never holds a pointer to a clock that has
    // already been destroyed.
    KCORE::ManualTimeSource clock;
    ProfileManagerGame_PC manager(game_, nullptr);
    // Has to be set before the attempt starts, so that its start is taken from the manual clock
    // and the steps below are exact.
    manager.GetConnectTimer().SetTimeSource(&clock);
    manager.SignIn(0, nullptr);
    // The player asks to go online; the attempt fails.
    manager.GetContext().Send(ProfileEvent::ConnectOnline);
    ASSERT_EQ(manager.GetConnectState(), ProfileManagerGame_PC::kConnectTiming);
    manager.GetContext().Send(ProfileEvent::NotConnected);
    ASSERT_EQ(manager.GetContext().GetCurrentState(), &KENGINE::OnlineMap::ConnectOnlineFailed);
    overlay->PressPopupButton(-1);  // shows the queued request
    ASSERT_NE(overlay->GetTopPopup(), nullptr);
    EXPECT_EQ(overlay->GetTopPopup()->texts.front(), KCORE::WString(u"$ONLINE_NOT_CONNECTED"));
    ASSERT_EQ(overlay->GetTopPopup()->labels.size(), 2u);
    EXPECT_EQ(overlay->GetTopPopup()->labels[0], KCORE::WString(u"$MENU_CONTINUE"));
    EXPECT_EQ(overlay->GetTopPopup()->labels[1], KCORE::WString(u"$MENU_RETRY"));
    // Time spent reading the popup must not count against the retry. Were the first attempt's
    // start kept, 4000 + 5000 ms would be well past the limit at the first check below.
    clock.AdvanceMs(4000);
    overlay->PressPopupButton(button);
    if (button == 0) {
      EXPECT_EQ(GameProfileStack(manager), (std::vector<std::string>{"SelectProfileMap::SignedIn",
                                                                 "OnlineMap::OnlineNotConnected",
                                                                 "SignedInMap::SignedIn"}));
    } else {
      // A whole new five seconds from the press.
      EXPECT_EQ(manager.GetContext().GetCurrentState(), &KENGINE::OnlineMap::ConnectOnline);
      // The limit is exclusive: exactly 5000 ms after the press the attempt still runs, and at
      // 5001 ms it ends.
      clock.AdvanceMs(5000);
      manager.Update(0.0f);
      EXPECT_EQ(manager.GetContext().GetCurrentState(), &KENGINE::OnlineMap::ConnectOnline);
      clock.AdvanceMs(1);
      manager.Update(0.0f);
      EXPECT_EQ(GameProfileStack(manager), online);
      EXPECT_EQ(manager.GetConnectState(), ProfileManagerGame_PC::kConnectIdle);
    }
    // The overlay is shared by both rounds, so a popup left over from this one would be found on
    // top in the next.
    overlay->ResetOverlay();
  }
}

// The texts of each pop-up: a message key and its buttons' labels.
TEST_F(FlowTest, EachPopupOfTheProfileManagerHasItsMessageAndButtons) {
  Start(ProfileTitleFlow());
  ProfileManagerGame_PC manager(game_, nullptr);
  struct Case {
    const char* what;
    // Each entry captures the manager by reference and runs only inside the loop, so building the
    // table queues no popup.
    std::function<void()> show;
    std::u16string message;
    std::vector<std::u16string> labels;
  };
  // The last row passes a narrow string whose bytes are widened one for one: 0xE9, 't', 0xE9
  // become U+00E9, 't', U+00E9. Reading them as UTF-8 would fail, since 0xE9 followed by 't' is
  // not a valid sequence there.
  const Case cases[] = {
      {"achievement error", [&] { manager.OnAchievementError(); }, u"$ACHIEVEMENT_INSTALLATION_ERROR",
       {u"$MENU_RETRY", u"$MENU_CANCEL"}},
      {"connect failed", [&] { manager.OnConnectOnlineFailed(); }, u"$ONLINE_NOT_CONNECTED",
       {u"$MENU_CONTINUE", u"$MENU_RETRY"}},
      {"server failed, offline", [&] { manager.OnConnectServerFailedDisconnectedOnline(); }, u"$ONLINE_DISCONNECTED",
       {u"$MENU_CONTINUE", u"$MENU_POPUP_SIGN_IN"}},
      {"server disconnected", [&] { manager.ShowServerDisconnected(); }, u"$ONLINE_DISCONNECTED", {u"$MENU_CONTINUE"}},
      {"a message", [&] { manager.ShowMessage("\xe9t\xe9"); }, u"\u00e9t\u00e9", {u"$MENU_OK"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.show();
    overlay->PressPopupButton(-1);
    // The popup belongs to the overlay, so its texts are read and copied before ResetOverlay
    // clears it.
    const KGAME::MenuOverlay2::Popup* popup = overlay->GetTopPopup();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(std::u16string(popup->texts.front().c_str()), c.message);
    std::vector<std::u16string> labels;
    for (const KCORE::WString& label : popup->labels) labels.emplace_back(label.c_str());
    EXPECT_EQ(labels, c.labels);
    overlay->ResetOverlay();
  }
}

TEST_F(FlowTest, AnAnswerAfterTheManagerHasGoneDoesNothing) {
  Start(ProfileTitleFlow());
  {
    // The inner scope destroys the manager while two of its requests are still with the overlay,
    // so the buttons' callbacks outlive the object they were made for.
    ProfileManagerGame_PC manager(game_, nullptr);
    manager.ShowMessage("$SOMETHING_HAPPENED");
    manager.ShowServerDisconnected();
  }
  // Two requests were made, so there are two presses with a frame between them; each callback has
  // to notice that its manager is gone and do nothing.
  overlay->PressPopupButton(0);
  Step();
  overlay->PressPopupButton(0);
  EXPECT_TRUE(overlay->GetMessages().empty());
}

TEST_F(FlowTest, TheAutoConnectNoticeAndTheInputHeldDuringTheSignIn) {
  Start(ProfileTitleFlow());
  ProfileManagerGame_PC manager(game_, nullptr);
  manager.OnAutoConnectWait();
  EXPECT_TRUE(overlay->IsNoticeUp());
  EXPECT_TRUE(overlay->IsNoticeShown());
  EXPECT_EQ(overlay->GetNoticeText(), KCORE::WString(u"$AUTO_CONNECT_ONLINE"));
  manager.OnAutoConnectWaitDone();
  EXPECT_FALSE(overlay->IsNoticeUp());
  EXPECT_FALSE(overlay->IsNoticeShown());
  // Only the auto-connect's notice is taken down by closing it.
  overlay->ShowNoticeText(u"$LIST_TRACKS");
  manager.CloseNotice();
  EXPECT_TRUE(overlay->IsNoticeUp());
  // Unlike CloseNotice, the end of the cleanup takes down a notice that the manager did not put
  // up.
  manager.OnCleanupDone();
  EXPECT_FALSE(overlay->IsNoticeUp());
  manager.OnSignInStarted();
  EXPECT_TRUE(overlay->IsInputCaptured());
  manager.OnSignInFinished();
  EXPECT_FALSE(overlay->IsInputCaptured());
  // Takes the input again, this time with no finishing call of its own: ClosePopup below has to
  // give it back as well as remove the popup.
  manager.OnReturnToMainMenu();
  EXPECT_TRUE(overlay->IsInputCaptured());
  manager.ShowMessage("$MESSAGE");
  overlay->PressPopupButton(-1);  // shown
  manager.ClosePopup();
  EXPECT_FALSE(overlay->IsInputCaptured());
  EXPECT_FALSE(overlay->HasPopup());
}

// Starts the flow in the Lobby so that the title is really somewhere to go. The manager and the
// flow each advance only when called, by Update and Step, which lets the test look at the states
// in between.
TEST_F(FlowTest, ASignOutWaitsForTheFlowToReachTheTitleScreen) {
  Start(Declare("Title Screen", "TestState") + Declare("Lobby", "TestState") +
        From("Initial", Go("Go", "Lobby") + PrivilegeChoice("Lobby")) +
        From("Lobby", Go("ToTitleScreen", "Title Screen")));
  Enter();
  ASSERT_EQ(Innermost(), "Lobby");
  ProfileManagerGame_PC manager(game_, nullptr);
  manager.SignIn(0, nullptr);
  EXPECT_FALSE(manager.IsAtTitleScreen());
  // The profile is lost: the maps clean up and wait for the player.
  manager.SetActiveProfile(nullptr);
  // Taking the profile away only records the loss; this Update notices it and brings the maps to
  // SignedOut.
  manager.Update(0.0f);
  ASSERT_EQ(manager.GetContext().GetCurrentState(), &KENGINE::SelectProfileMap::SignedOut);
  EXPECT_EQ(manager.GetActiveProfile(), nullptr);
  // The player's answer starts the return, and the menus' input is held from here until the title
  // has been reached.
  manager.GetContext().Send(ProfileEvent::Ok);
  EXPECT_TRUE(overlay->IsInputCaptured());
  // The frame asks the flow for the title screen and waits for it.
  manager.Update(0.0f);
  Step();
  EXPECT_EQ(Innermost(), "Title Screen");
  // The flow is already at the title, but the manager looks only in its Update, so the maps still
  // wait for one more frame.
  EXPECT_EQ(manager.GetContext().GetCurrentState(), &KENGINE::SelectProfileMap::ReturnToMainMenu);
  // This Update finds the flow at the title, moves the maps on to NoProfile and gives the input
  // back.
  manager.Update(0.0f);
  EXPECT_EQ(manager.GetContext().GetCurrentState(), &KENGINE::SelectProfileMap::NoProfile);
  EXPECT_FALSE(overlay->IsInputCaptured());
}

}  // namespace
