// The profile manager's job ring, its state maps, the subsystems' polling
// and the save manager's requests as ring jobs.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>
#include <string>
#include <vector>

#include "kcore/file/File.h"
#include "kengine/profile/Profile.h"
#include "kengine/profile/ProfileManager.h"
#include "kengine/profile/ProfileSaveManager.h"
#include "platform/thread/Sync.h"

namespace {

using KENGINE::ProfileJobRing;
using KENGINE::ProfileManagerContext;
using KENGINE::ProfileSubSystem;

// A subsystem whose polls answer from a script of statuses.
struct ScriptedSubSystem : ProfileSubSystem {
  // Each poll uses up one scripted status. Busy is expressed by returning true; any other status
  // is written through SetStatus and the processor returns false. Once the script is empty it
  // returns false and leaves the status word as it was.
  struct Answer : Processor {
    ScriptedSubSystem* owner = nullptr;
    bool Process() override {
      if (owner->answers.empty()) return false;
      const uint32_t next = owner->answers.front();
      owner->answers.erase(owner->answers.begin());
      if (next == StatusBusy) return true;
      owner->SetStatus(next);
      return false;
    }
  };
  // The processor is a member, registered by address and pointing back at its owner, so the
  // subsystem must stay where it was built. A copied owner pointer would still lead to the source
  // object's script.
  ScriptedSubSystem() {
    answer.owner = this;
    AddProcessor(&answer);
  }
  Answer answer;
  std::vector<uint32_t> answers;
};

// Each case places a status by hand and polls with an empty script, so the first Update reports
// exactly that status and the second falls back to idle. Success passes true to the delegate,
// failure passes false, and the three other statuses end without any call.
TEST(ProfileSubSystemUpdate, AStatusLastsOnePollAndOnlySuccessOrFailureCallTheDelegate) {
  struct Case {
    uint32_t status;
    int calls;
    // Compared only when a call is expected; for the cases with zero calls the value is a filler.
    bool argument;
  };
  const Case cases[] = {
      {ProfileSubSystem::StatusSucceeded, 1, true}, {ProfileSubSystem::StatusFailed, 1, false},
      {ProfileSubSystem::StatusDone, 0, false},     {ProfileSubSystem::StatusConnectOnline, 0, false},
      {ProfileSubSystem::StatusForceSignOut, 0, false},
  };
  for (const Case& c : cases) {
    ScriptedSubSystem subsystem;
    int calls = 0;
    bool argument = false;
    subsystem.SetCompletion([&](bool ok) {
      ++calls;
      argument = ok;
    });
    // Set directly and not through the script: the empty script leaves the status alone, so this
    // value is still there when Update looks.
    subsystem.SetStatus(c.status);
    EXPECT_EQ(subsystem.Update(), c.status);
    EXPECT_EQ(calls, c.calls) << c.status;
    if (c.calls) EXPECT_EQ(argument, c.argument) << c.status;
    // Reported once: nothing is busy now.
    EXPECT_EQ(subsystem.Update(), ProfileSubSystem::StatusIdle) << c.status;
  }
  // No completion is set here, so reporting a failure has to cope with an empty delegate.
  ScriptedSubSystem failing;
  failing.SetStatus(ProfileSubSystem::StatusFailed);
  EXPECT_EQ(failing.Update(), ProfileSubSystem::StatusFailed);  // without a delegate too

  ScriptedSubSystem busy;
  // The first poll takes Busy, and the processor's true becomes StatusBusy. The second takes
  // Succeeded, which is set as the status and reported.
  busy.answers = {ProfileSubSystem::StatusBusy, ProfileSubSystem::StatusSucceeded};
  EXPECT_EQ(busy.Update(), ProfileSubSystem::StatusBusy);
  EXPECT_EQ(busy.Update(), ProfileSubSystem::StatusSucceeded);
}

TEST(ProfileSubSystemProcessors, AManualProcessorStopsBeingBusyAtTwoOrThree) {
  // 5 (connect online) and 6 (sign the user out) are reported once; the job
  // stays busy until the processor reaches 2 or 3.
  for (const uint32_t waiting : {ProfileSubSystem::StatusConnectOnline, ProfileSubSystem::StatusForceSignOut}) {
    for (const uint32_t end : {ProfileSubSystem::StatusSucceeded, ProfileSubSystem::StatusFailed}) {
      // A new subsystem and processor for each of the four pairs of waiting and end status, so no
      // state carries over from one pair to the next.
      ProfileSubSystem subsystem;
      ProfileSubSystem::ManualProcessor manual(subsystem);
      subsystem.AddProcessor(&manual);
      // A manual processor counts as busy from the moment it is added, before any status has been
      // given to it.
      EXPECT_EQ(subsystem.Update(), ProfileSubSystem::StatusBusy);
      manual.SetStatus(waiting);
      EXPECT_EQ(subsystem.Update(), waiting);
      // The waiting status is used up by the poll that reported it, but the processor has not
      // ended. Two polls show that it keeps answering busy and does not drift to idle by itself.
      EXPECT_EQ(subsystem.Update(), ProfileSubSystem::StatusBusy) << waiting;
      EXPECT_EQ(subsystem.Update(), ProfileSubSystem::StatusBusy) << waiting;
      manual.SetStatus(end);
      EXPECT_EQ(subsystem.Update(), end);
      EXPECT_EQ(subsystem.Update(), ProfileSubSystem::StatusIdle) << waiting << " " << end;
    }
  }
}

// A posted function runs on the worker and may leave a pending step for the polling thread.
// Process answers true while that step exists, runs it only after the worker has gone idle, and
// answers false when nothing is left.
TEST(ProfileSubSystemProcessors, AThreadProcessorRunsItsStepOnThePollingThreadOnceTheWorkerIsIdle) {
  ProfileSubSystem::ThreadProcessor thread;
  EXPECT_FALSE(thread.Process());  // nothing pending
  PLATFORM::Event release(true, false);
  PLATFORM::Event pendingSet(true, false);
  std::atomic<int> steps{0};
  const std::thread::id polling = std::this_thread::get_id();
  std::thread::id ranOn;
  // The event is set after SetPending, so the polls below cannot begin before the step is
  // registered. Waiting on the second event then keeps the worker from going idle while they run.
  thread.Post([&] {
    thread.SetPending([&] {
      ranOn = std::this_thread::get_id();
      ++steps;
    });
    pendingSet.Set();
    release.Wait();
  });
  ASSERT_TRUE(pendingSet.Wait(20000));
  // The worker holds: the step stays pending, reported busy.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(thread.Process());
  EXPECT_EQ(steps.load(), 0);
  release.Set();
  ASSERT_TRUE(thread.WaitIdle(20000));
  // The poll that runs the step still answers true; only the following one answers false. A caller
  // therefore sees the end of the work one poll after the step has run.
  EXPECT_TRUE(thread.Process());
  EXPECT_EQ(steps.load(), 1);
  // The step was created on the worker, yet it has to run on the thread that called Process, so
  // that it can touch that thread's data without locking.
  EXPECT_EQ(ranOn, polling);
  EXPECT_FALSE(thread.Process());
}

// Four polls go through the four scripted answers while the start function runs once. The
// connect-online answer in second place is passed on to the caller but does not end the job, which
// is polled again and goes on being busy.
TEST(ProfileJobRingTest, AJobStartsOnceAndStaysWhileBusy) {
  ProfileJobRing ring;
  ScriptedSubSystem subsystem;
  subsystem.answers = {ProfileSubSystem::StatusBusy, ProfileSubSystem::StatusConnectOnline,
                       ProfileSubSystem::StatusBusy, ProfileSubSystem::StatusSucceeded};
  int starts = 0;
  ASSERT_TRUE(ring.AddJob(&subsystem, [&] { ++starts; }, nullptr));
  EXPECT_EQ(ring.RunCurrentJob(), ProfileJobRing::Poll::Busy);
  EXPECT_EQ(ring.RunCurrentJob(), ProfileJobRing::Poll::ConnectOnline);
  EXPECT_EQ(ring.RunCurrentJob(), ProfileJobRing::Poll::Busy);
  EXPECT_EQ(ring.RunCurrentJob(), ProfileJobRing::Poll::Succeeded);
  EXPECT_EQ(starts, 1);
  // The poll that reported success also took the job out of the ring, so the next poll finds it
  // empty.
  EXPECT_TRUE(ring.HasNoJobs());
  EXPECT_EQ(ring.RunCurrentJob(), ProfileJobRing::Poll::Empty);
}

// The ring holds 32 jobs. Clearing it answers every waiting completion with false, oldest first,
// and must pass over a job that has no completion.
TEST(ProfileJobRingTest, ClearingCallsEachCompletionWithFalseInOrderAndAThirtyThirdIsRefused) {
  ProfileJobRing ring;
  ScriptedSubSystem subsystem;
  std::vector<int> order;
  for (int i = 0; i < 32; ++i) {
    ProfileSubSystem::Completion completion;
    // Job 5 gets an empty completion, which leaves 31 calls to be recorded. A completion called
    // with true would record -1, which cannot follow a job number in the rising order checked
    // below.
    if (i != 5) completion = [&order, i](bool ok) { order.push_back(ok ? -1 : i); };
    ASSERT_TRUE(ring.AddJob(&subsystem, [] {}, completion));
  }
  bool refused = false;
  // The refusal is answered inside AddJob itself: the completion has already been called with
  // false when the next line looks. The jobs already queued are not disturbed.
  EXPECT_FALSE(ring.AddJob(&subsystem, [] {}, [&](bool ok) { refused = !ok; }));
  EXPECT_TRUE(refused);
  EXPECT_EQ(ring.GetCount(), 32u);
  ring.ClearJobs();
  EXPECT_TRUE(ring.HasNoJobs());
  ASSERT_EQ(order.size(), 31u);
  for (size_t i = 1; i < order.size(); ++i) EXPECT_LT(order[i - 1], order[i]);
  // The ring goes on past its wrap.
  for (int i = 0; i < 40; ++i) {
    // The ring reports a subsystem's Done as Succeeded, so either status finishes a job. Forty
    // jobs, added and finished one at a time, are more than the 32 places and force the positions
    // to start over.
    subsystem.answers = {ProfileSubSystem::StatusDone};
    ASSERT_TRUE(ring.AddJob(&subsystem, [] {}, nullptr));
    EXPECT_EQ(ring.RunCurrentJob(), ProfileJobRing::Poll::Succeeded);
  }
}

TEST(ProfileJobRingTest, ASubsystemsJobsAreDroppedAndTheOthersKeepTheirOrder) {
  ProfileJobRing ring;
  ScriptedSubSystem going, staying;
  std::vector<std::string> heard;
  for (int i = 0; i < 6; ++i) {
    // Odd numbers belong to the subsystem about to leave and even numbers to the one that stays,
    // so the dropped jobs lie between the kept ones and the ring has to close the gaps.
    ScriptedSubSystem& owner = i % 2 ? going : staying;
    ASSERT_TRUE(ring.AddJob(&owner, [&heard, i] { heard.push_back(std::to_string(i) + " started"); },
                            [&heard, i](bool ok) { heard.push_back(std::to_string(i) + (ok ? " ok" : " dropped")); }));
  }
  // Dropping answers the completions with false at once and in queue order. The start functions of
  // the dropped jobs are never called, as no \"started\" entry appears.
  ring.DropJobsOf(&going);
  EXPECT_EQ(heard, (std::vector<std::string>{"1 dropped", "3 dropped", "5 dropped"}));
  EXPECT_FALSE(ring.HasJobOf(&going));
  ASSERT_EQ(ring.GetCount(), 3u);
  // One Done for each of the three jobs left, 0, 2 and 4, so each finishes on its first poll.
  staying.answers = {ProfileSubSystem::StatusDone, ProfileSubSystem::StatusDone, ProfileSubSystem::StatusDone};
  while (!ring.HasNoJobs()) ring.RunCurrentJob();
  // No \" ok\" entries are expected, because Done ends a job without calling its completion; only
  // Succeeded and Failed do that.
  EXPECT_EQ(heard, (std::vector<std::string>{"1 dropped", "3 dropped", "5 dropped", "0 started", "2 started",
                                             "4 started"}));
}

// The platform half for the tests: one local profile, offline.
class TestProfileManager : public KENGINE::ProfileManager {
 public:
  using ProfileManager::ProfileManager;
  // The profile is a member of this class and is destroyed before the base class is. Clearing the
  // active pointer here keeps the base destructor from seeing a profile that no longer exists.
  ~TestProfileManager() override { SetActiveProfile(nullptr); }
  KENGINE::ProfilePC profile;
  std::vector<std::string> log;
  bool atTitle = false;
  void OnSelectProfile() override {
    // The profile has to be active before the event goes out, since sending it can carry the maps
    // through several further states, and their hooks, within this same call.
    SetActiveProfile(&profile);
    GetContext().Send(ProfileManagerContext::Event::ProfileSelected);
  }
  void OnProfileSelected() override { log.push_back("selected"); }
  void OnInitAchievements() override { GetContext().Send(ProfileManagerContext::Event::Success); }
  void LoadProfileGame() override {
    // Without a loadJob nothing is queued, and the sign-in can run through to its resting state
    // inside SignIn.
    log.push_back("load");
    if (loadJob) loadJob();
  }
  void OnAutoConnectOnline() override {
    // The answer follows the profile's own online flag, which is false until RefreshOnlineState is
    // called. A test chooses the connected path by calling that before it signs in.
    GetContext().Send(profile.IsOnline() ? ProfileManagerContext::Event::Connected
                                         : ProfileManagerContext::Event::NotConnected);
  }
  void OnAutoConnectOnlineNotConnected() override { GetContext().Send(ProfileManagerContext::Event::Continue); }
  void OnConnectOnline() override {}
  // The server never connects in these tests. This answer, followed by the Continue below, is what
  // brings an online profile to rest in ServerOnlineNotConnected.
  void OnConnectServerOnline() override { GetContext().Send(ProfileManagerContext::Event::NotConnected); }
  void OnConnectServerFailed() override { GetContext().Send(ProfileManagerContext::Event::Continue); }
  void ReleaseProfile() override {
    log.push_back("release");
    // The manager lets go of the profile first and only then is it emptied, so the active profile
    // is never one that has just lost its save and achievements.
    SetActiveProfile(nullptr);
    profile.Clear();
  }
  bool IsAtTitleScreen() const override { return atTitle; }
  std::function<void()> loadJob;
};

// Gives the names of the pushed states from the bottom of the stack up, then the current state,
// which the stack itself does not contain. At rest after a sign-in the last name is therefore
// SignedInMap::SignedIn.
std::vector<std::string> ProfileManagerTestStack(TestProfileManager& manager) {
  std::vector<std::string> names;
  for (auto* state : manager.GetContext().GetStack()) names.emplace_back(state->GetName());
  names.emplace_back(manager.GetContext().GetCurrentState()->GetName());
  return names;
}

TEST(ProfileManagerMaps, SignInLoadsTheProfileAsTheFirstJobAndRestsSignedIn) {
  TestProfileManager manager(nullptr);
  ScriptedSubSystem loader;
  int loadStarts = 0;
  manager.loadJob = [&] {
    // Three answers make three polls: one within SignIn, one in the first Update and one in the
    // second. The continuation may run only after the third, when the load has succeeded.
    loader.answers = {ProfileSubSystem::StatusBusy, ProfileSubSystem::StatusBusy, ProfileSubSystem::StatusSucceeded};
    manager.AddJob(&loader, [&] { ++loadStarts; }, nullptr);
  };
  int continued = 0;
  manager.SignIn(0, [&] { ++continued; });
  // The load job runs: the sign-in waits in ProfileLoaded.
  EXPECT_EQ(ProfileManagerTestStack(manager),
            (std::vector<std::string>{"SelectProfileMap::ProfileLoaded", "ProcessingMap::Processing"}));
  EXPECT_EQ(loadStarts, 1);
  EXPECT_EQ(continued, 0);
  manager.Update(0.0f);
  EXPECT_EQ(continued, 0);
  manager.Update(0.0f);
  EXPECT_EQ(loadStarts, 1);
  EXPECT_EQ(continued, 1);
  // Offline on this test's first frame: the online map settles unconnected.
  EXPECT_EQ(ProfileManagerTestStack(manager),
            (std::vector<std::string>{"SelectProfileMap::SignedIn", "OnlineMap::AutoConnectOnlineNotConnected",
                                      "SignedInMap::SignedIn"}));
  EXPECT_TRUE(manager.profile.IsReady());
  EXPECT_EQ(manager.log, (std::vector<std::string>{"selected", "load"}));
  // A second sign-in changes nothing.
  manager.SignIn(0, nullptr);
  EXPECT_EQ(manager.GetContext().GetCurrentState()->GetName(), std::string("SignedInMap::SignedIn"));
  // From now on each frame pushes Processing and pops back at once.
  for (int i = 0; i < 3; ++i) manager.Update(0.0f);
  EXPECT_EQ(manager.GetContext().GetCurrentState()->GetName(), std::string("SignedInMap::SignedIn"));
  EXPECT_EQ(continued, 1);
}

TEST(ProfileManagerMaps, ASignInFinishedAtOnceCallsItsOwnContinuationOnce) {
  // No load job: the maps reach SignedIn inside the sign-in call itself.
  TestProfileManager manager(nullptr);
  int first = 0;
  manager.SignIn(0, [&] { ++first; });
  // Extra frames give a continuation that was both called and kept the chance to run a second
  // time.
  for (int i = 0; i < 3; ++i) manager.Update(0.0f);
  EXPECT_EQ(first, 1);
  EXPECT_TRUE(manager.profile.IsReady());
  // Nothing was left behind to run on a later sign-in.
  manager.SignIn(0, nullptr);
  for (int i = 0; i < 3; ++i) manager.Update(0.0f);
  EXPECT_EQ(first, 1);
}

TEST(ProfileManagerMaps, AnOnlineProfileConnectsAndTheServerlessGameSettlesNotConnected) {
  TestProfileManager manager(nullptr);
  // Turns the profile online ahead of the sign-in, so the automatic connection answers Connected
  // and the maps go on to try the server.
  manager.profile.RefreshOnlineState();
  manager.SignIn(0, nullptr);
  EXPECT_EQ(ProfileManagerTestStack(manager),
            (std::vector<std::string>{"SelectProfileMap::SignedIn", "OnlineMap::OnlineConnected",
                                      "ServerOnlineMap::ServerOnlineNotConnected", "SignedInMap::SignedIn"}));
  EXPECT_TRUE(manager.IsOnlineFlag());
}

TEST(ProfileManagerMaps, AFailedJobIsAnErrorAndAForcedSignOutCleansUpAndWaitsForTheTitle) {
  TestProfileManager manager(nullptr);
  ScriptedSubSystem loader;
  manager.loadJob = [&] {
    // The single failure is taken by the poll made within SignIn, so the maps have settled before
    // any Update.
    loader.answers = {ProfileSubSystem::StatusFailed};
    manager.AddJob(&loader, [] {}, nullptr);
  };
  manager.SignIn(0, nullptr);
  // The failed load skips the online maps.
  EXPECT_EQ(ProfileManagerTestStack(manager),
            (std::vector<std::string>{"SelectProfileMap::SignedIn", "SignedInMap::SignedIn"}));

  // A job that forces the sign-out; another queued behind it is dropped
  // with false on the way back to the title.
  ScriptedSubSystem friends;
  friends.answers = {ProfileSubSystem::StatusForceSignOut};
  bool dropped = false;
  // Both jobs belong to the same subsystem, but its script holds one answer. The first job takes
  // it and forces the sign-out, so the second is still waiting when the jobs are cleared.
  manager.AddJob(&friends, [] {}, nullptr);
  manager.AddJob(&friends, [] {}, [&](bool ok) { dropped = !ok; });
  manager.Update(0.0f);
  EXPECT_EQ(ProfileManagerTestStack(manager), (std::vector<std::string>{"SelectProfileMap::SignedOut"}));
  EXPECT_EQ(manager.GetActiveProfile(), nullptr);
  EXPECT_EQ(manager.log.back(), "release");
  // SignedOut waits for this event before it goes on. The manager then stays in ReturnToMainMenu
  // for as long as IsAtTitleScreen answers false, which is why the flag is raised only after that
  // state has been checked.
  manager.GetContext().Send(ProfileManagerContext::Event::Ok);
  manager.Update(0.0f);
  EXPECT_TRUE(dropped);
  EXPECT_EQ(manager.GetContext().GetCurrentState()->GetName(), std::string("SelectProfileMap::ReturnToMainMenu"));
  manager.atTitle = true;
  manager.Update(0.0f);
  EXPECT_EQ(ProfileManagerTestStack(manager), (std::vector<std::string>{"SelectProfileMap::NoProfile"}));
  EXPECT_TRUE(manager.HasNoJobs());
}

TEST(ProfileTest, TheLocalProfileIsSignedInServerOnlineAndClearedOnSignOut) {
  KENGINE::ProfilePC profile;
  EXPECT_TRUE(profile.IsSignedIn());
  EXPECT_FALSE(profile.IsOnline());
  // The profile is signed in from construction, but its online state is known only after this
  // call.
  profile.RefreshOnlineState();
  EXPECT_TRUE(profile.IsOnline());
  EXPECT_TRUE(profile.IsServerOnline());
  EXPECT_FALSE(profile.IsConnectingOnline());
  EXPECT_EQ(profile.GetGameSave(), nullptr);
  EXPECT_EQ(profile.GetAchievementManager(), nullptr);
  // Named from the account database unless a name is stored.
  EXPECT_FALSE(profile.GetName().IsEmpty());
  profile.SetName("Stored");
  EXPECT_EQ(std::string(profile.GetName().c_str()), "Stored");

  // Counts its own destruction, which shows that the profile owns the save it was given and that
  // Clear destroys it exactly once.
  struct CountedSave : KENGINE::GameSaveBase {
    explicit CountedSave(int* gone) : gone(gone) {}
    ~CountedSave() override { ++*gone; }
    void Save(Completion) override {}
    void Load(const char*, Completion) override {}
    bool IsLoaded() const override { return false; }
    int* gone;
  };
  int gone = 0;
  profile.SetGameSave(std::make_unique<CountedSave>(&gone));
  // Built without a profile; handing it over is what ties it to this one, as the next check shows.
  profile.SetAchievementManager(std::make_unique<KENGINE::AchievementManagerPC>(nullptr));
  EXPECT_EQ(profile.GetAchievementManager()->GetProfile(), &profile);
  // Raised so that Clear can be seen to reset it along with the server state.
  profile.SetForcedSignOut(true);
  profile.Clear();
  EXPECT_EQ(gone, 1);
  EXPECT_EQ(profile.GetGameSave(), nullptr);
  EXPECT_EQ(profile.GetAchievementManager(), nullptr);
  EXPECT_FALSE(profile.IsServerOnline());
  EXPECT_FALSE(profile.IsForcedSignOut());
}

TEST(ProfileSaveManagerMap, EventsItsStatesDoNotListAreIgnored) {
  KENGINE::ProfileSaveManagerPC saves(std::filesystem::temp_directory_path().string());
  KENGINE::ProfileSaveManagerPCContext& map = saves.GetContext();
  map.Completed();  // nothing runs: ignored in Idle
  // States are single shared objects, so comparing addresses is enough to tell which one is
  // current.
  EXPECT_EQ(map.GetCurrentState(), &KENGINE::DefaultMap::Idle);
  EXPECT_EQ(map.GetStackDepth(), 0u);
  // With no request running, a poll answers Done.
  EXPECT_EQ(saves.Update(), ProfileSubSystem::StatusDone);
  EXPECT_EQ(saves.Update(), ProfileSubSystem::StatusDone);
}

// Gives each test a save folder of its own, named from the process id and the test name so that
// test processes running side by side do not share one. Anything left by an earlier run under the
// same name is removed before the folder is created.
class ProfileManagerSaves : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = (std::filesystem::temp_directory_path() /
               ("profile_manager_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                  .string();
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string folder_;
};

struct TextObject : KENGINE::ProfileSaveObject {
  // Pending requests have to end here, while the text and the overrides still exist. In the base
  // destructor both would already be gone, and the worker could still be inside Load or Save.
  ~TextObject() override { EndSaveRequests(); }
  const char* GetFileName() const override { return "TEXT.BIN"; }
  bool Load(KCORE::File& file) override {
    text.resize(static_cast<size_t>(file.GetSize()));
    return file.Read(text.data(), text.size()) == text.size();
  }
  bool Save(KCORE::File& file) override { return file.Write(text.data(), text.size()) == text.size(); }
  std::string text;
};

TEST_F(ProfileManagerSaves, RequestsAreRingJobsRunOneAtATimeFromThePolls) {
  auto saves = std::make_unique<KENGINE::ProfileSaveManagerPC>(folder_);
  // The plain pointer is taken before ownership moves into the profile manager, and is valid only
  // as long as that manager lives.
  KENGINE::ProfileSaveManagerPC* manager = saves.get();
  TestProfileManager profiles(std::move(saves));
  profiles.SignIn(0, nullptr);
  TextObject object;
  object.text = "first";
  KENGINE::ProfileSaveDescription description;
  description.folder.folderName = "autosave.bin";
  std::vector<std::string> done;
  manager->Save(description, {&object}, [&](bool ok) { done.push_back(ok ? "saved" : "save failed"); });
  TextObject read;
  KENGINE::ProfileSaveFolderId id;
  id.folderName = "autosave.bin";
  // Queued while the folder does not exist yet. It succeeds because the ring finishes the save
  // ahead of it before starting the load.
  manager->Load(id, {&read}, [&](bool ok) { done.push_back(ok ? "loaded" : "load failed"); });
  // The save manager puts its requests into the profile manager's ring, so they take turns with
  // the jobs of other subsystems.
  EXPECT_EQ(profiles.GetJobRing().GetCount(), 2u);
  EXPECT_TRUE(manager->HasSavesQueued());
  // Nothing runs until the profile manager's frame.
  EXPECT_TRUE(manager->IsIdle());
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/autosave.bin"));
  int frames = 0;
  // The frame limit turns a request that never completes into a failed test instead of an endless
  // loop.
  while (done.size() < 2 && frames < 2000) {
    profiles.Update(0.0f);
    ++frames;
    manager->WaitIdle(50);
  }
  EXPECT_EQ(done, (std::vector<std::string>{"saved", "loaded"}));
  EXPECT_EQ(read.text, "first");
  EXPECT_GE(frames, 2);  // one job, and its step back, per frame at most
  EXPECT_TRUE(profiles.HasNoJobs());
  EXPECT_TRUE(profiles.IsSaveIdle());
  // The save manager's map is back at rest.
  EXPECT_EQ(manager->GetContext().GetCurrentState(), &KENGINE::DefaultMap::Idle);
  EXPECT_EQ(manager->GetContext().GetStackDepth(), 0u);
}

TEST_F(ProfileManagerSaves, ADamagedSaveIsReportedAsAFailureNotAsSuccess) {
  std::filesystem::create_directories(folder_ + "/autosave.bin");
  { std::ofstream(folder_ + "/autosave.bin/TEXT.BIN"); }  // empty: a save cut short
  auto saves = std::make_unique<KENGINE::ProfileSaveManagerPC>(folder_);
  KENGINE::ProfileSaveManagerPC* manager = saves.get();
  TestProfileManager profiles(std::move(saves));
  TextObject read;
  KENGINE::ProfileSaveFolderId id;
  id.folderName = "autosave.bin";
  // -1 means not answered yet, 0 failed and 1 succeeded, so the loop can tell a missing answer
  // from a failure.
  int result = -1;
  // The request is made from the load hook, which makes it the job the sign-in waits for; its
  // failure then decides which way the maps go.
  profiles.loadJob = [&] { manager->Load(id, {&read}, [&](bool ok) { result = ok ? 1 : 0; }); };
  profiles.SignIn(0, nullptr);
  for (int frames = 0; result < 0 && frames < 2000; ++frames) {
    manager->WaitIdle(50);
    profiles.Update(0.0f);
  }
  // The loop stops after the frame that delivered the answer, and the maps must have settled by
  // then, as no further Update follows.
  EXPECT_EQ(result, 0);
  // The failed load went the map's error way: signed in, the online maps
  // skipped.
  EXPECT_EQ(ProfileManagerTestStack(profiles),
            (std::vector<std::string>{"SelectProfileMap::SignedIn", "SignedInMap::SignedIn"}));
}

TEST_F(ProfileManagerSaves, SavesStillQueuedWhenTheManagerEndsAreWritten) {
  // Declared outside the inner block because the write happens while the managers are being
  // destroyed, and the object must still be there to supply its bytes.
  TextObject object;
  object.text = "last";
  {
    auto saves = std::make_unique<KENGINE::ProfileSaveManagerPC>(folder_);
    KENGINE::ProfileSaveManagerPC* manager = saves.get();
    TestProfileManager profiles(std::move(saves));
    KENGINE::ProfileSaveDescription description;
    description.folder.folderName = "autosave.bin";
    bool called = false;
    manager->Save(description, {&object}, [&](bool) { called = true; });
    // Never polled: the quit came first.
    EXPECT_TRUE(manager->HasSavesQueued());
    (void)called;
  }
  // Read only after the block has ended, since it is the end of the managers that carries out the
  // queued save. A file that was never written would give an empty text and fail the comparison.
  std::ifstream in(folder_ + "/autosave.bin/TEXT.BIN", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "last");
}

}  // namespace
