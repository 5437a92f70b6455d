// The city profile subsystem's machine: each operation from Idle through its
// start state and back, the status words 1, 2 and 4, the owner's hooks, and
// transitions a state does not know left without effect.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kgame/city/UGCManager.h"

namespace ugcmanagertest {

using KGAME::UGCManager;
using KGAME::UGCManagerContext;
using Transition = KGAME::UGCManagerContext::Transition;

// Records the owner's hooks in the order they run, and what the machine looks like from inside the
// finish hook, so that tests can check both afterwards.
class RecordingManager : public UGCManager {
 public:
  void OnUploadStarted() override { hooks.push_back("upload"); }
  void OnDownloadStarted() override { hooks.push_back("download"); }
  void OnTrackListStarted() override { hooks.push_back("tracklist"); }
  void OnFinished() override {
    hooks.push_back("finished");
    // The machine is between states while the finish action runs.
    stateDuringFinish = GetContext().GetCurrentState();
    previousDuringFinish = GetContext().GetPreviousState();
    // The machine has no current state at this point, so the fed transition must be refused; the
    // answer is kept for the test to check.
    nestedTaken = GetContext().Feed(Transition::Upload);
  }
  std::vector<std::string> hooks;
  // Starts as a real state, so finding null later proves that the finish hook ran and saw none.
  const statemap::State* stateDuringFinish = &KGAME::DefaultMap::Idle;
  const statemap::State* previousDuringFinish = nullptr;
  // Starts true for the same reason: only a refused feed inside the hook turns it false.
  bool nestedTaken = true;
};

// Only for use between transitions, because the current state is null while the finish action
// runs.
const char* StateName(const UGCManager& manager) { return manager.GetContext().GetCurrentState()->GetName(); }

TEST(UGCManagerMachine, StartsIdleWithOneProcessorAndProcessInIdleSetsStatusFour) {
  RecordingManager manager;
  EXPECT_EQ(manager.GetContext().GetCurrentState(), &KGAME::DefaultMap::Idle);
  ASSERT_EQ(manager.GetProcessors().size(), 1u);
  // Idle accepts Process and stays where it is. Only the status changes, and no hook runs.
  EXPECT_TRUE(manager.Process());
  EXPECT_EQ(manager.GetStatus(), KENGINE::ProfileSubSystem::kStatusDone);
  EXPECT_EQ(manager.GetContext().GetCurrentState(), &KGAME::DefaultMap::Idle);
  EXPECT_TRUE(manager.GetContext().GetFlag());
  EXPECT_TRUE(manager.hooks.empty());
}

// One operation as data: the member functions that request and end it, the state it waits in, the
// state it runs in and the hook its start calls. This lets one test body cover all three.
struct OperationCase {
  const char* name;
  bool (UGCManager::*request)();
  bool (UGCManager::*done)();
  const statemap::State* waiting;
  const statemap::State* start;
  const char* startHook;
};

TEST(UGCManagerMachine, EveryOperationRunsThroughItsStartStateAndEndsIdleWithStatusTwo) {
  const OperationCase cases[] = {
      {"upload", &UGCManager::Upload, &UGCManager::UploadDone, &KGAME::DefaultMap::Uploading,
       &KGAME::UploadMap::StartUpload, "upload"},
      {"download", &UGCManager::Download, &UGCManager::DownloadDone, &KGAME::DefaultMap::Downloading,
       &KGAME::DownloadMap::StartDownload, "download"},
      {"track list", &UGCManager::GetTrackList, &UGCManager::TrackListDone, &KGAME::DefaultMap::GettingTrackList,
       &KGAME::TrackListMap::StartTrackList, "tracklist"},
  };
  for (const OperationCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingManager manager;
    // Sets the status to done, so the later check can show that a request alone leaves the status
    // unchanged.
    manager.Process();
    // A request only moves the machine to its waiting state. The hook and the busy status come
    // with the next Process.
    EXPECT_TRUE((manager.*c.request)());
    EXPECT_EQ(manager.GetContext().GetCurrentState(), c.waiting) << StateName(manager);
    // The end of an operation not yet started is ignored.
    EXPECT_FALSE((manager.*c.done)());
    EXPECT_EQ(manager.GetStatus(), KENGINE::ProfileSubSystem::kStatusDone);

    manager.Process();
    EXPECT_EQ(manager.GetContext().GetCurrentState(), c.start) << StateName(manager);
    EXPECT_EQ(manager.GetStatus(), KENGINE::ProfileSubSystem::kStatusBusy);
    // The start state belongs to another map and is entered by a push, so Idle is reached again by
    // a pop that brings the depth back to 0.
    EXPECT_EQ(manager.GetContext().GetStackDepth(), 1u);
    // Further passes stay without entering again.
    manager.Process();
    manager.Process();
    EXPECT_EQ(manager.GetContext().GetCurrentState(), c.start);
    EXPECT_EQ(manager.GetStatus(), KENGINE::ProfileSubSystem::kStatusBusy);
    // One entry after three Process passes: the hook runs on entering the start state, not on each
    // pass.
    EXPECT_EQ(manager.hooks, std::vector<std::string>{c.startHook});
    // A second request while one runs is ignored.
    EXPECT_FALSE((manager.*c.request)());

    EXPECT_TRUE((manager.*c.done)());
    EXPECT_EQ(manager.GetContext().GetCurrentState(), &KGAME::DefaultMap::Idle) << StateName(manager);
    EXPECT_EQ(manager.GetStatus(), KENGINE::ProfileSubSystem::kStatusSucceeded);
    EXPECT_EQ(manager.GetContext().GetStackDepth(), 0u);
    EXPECT_EQ(manager.hooks, (std::vector<std::string>{c.startHook, "finished"}));
    EXPECT_EQ(manager.stateDuringFinish, nullptr);
    // The start state is still known as the previous one while there is no current state.
    EXPECT_EQ(manager.previousDuringFinish, c.start);
    // A transition fed from inside an action is dropped, not run on no state.
    EXPECT_FALSE(manager.nestedTaken);
    EXPECT_TRUE(manager.GetContext().GetTransitionName().empty());

    // The succeeded status lasts only until the next pass, when Process in Idle replaces it with
    // done.
    manager.Process();
    EXPECT_EQ(manager.GetStatus(), KENGINE::ProfileSubSystem::kStatusDone);
  }
}

TEST(UGCManagerMachine, AnotherOperationsEndIsIgnoredInAStartState) {
  RecordingManager manager;
  manager.Upload();
  manager.Process();
  // Only UploadDone ends an upload. The ends of other operations and a new request return false
  // and leave state, hooks and status alone.
  EXPECT_FALSE(manager.DownloadDone());
  EXPECT_FALSE(manager.TrackListDone());
  EXPECT_FALSE(manager.Download());
  EXPECT_EQ(manager.GetContext().GetCurrentState(), &KGAME::UploadMap::StartUpload);
  EXPECT_EQ(manager.hooks, std::vector<std::string>{"upload"});
  EXPECT_EQ(manager.GetStatus(), KENGINE::ProfileSubSystem::kStatusBusy);
}

TEST(UGCManagerMachine, TransitionNamesAreTheFedEvents) {
  const Transition all[] = {Transition::Download,      Transition::DownloadDone, Transition::GetTrackList,
                            Transition::Process,       Transition::Success,      Transition::TrackListDone,
                            Transition::Upload,        Transition::UploadDone};
  const char* names[] = {"Download",      "DownloadDone", "GetTrackList", "Process",
                         "Success",       "TrackListDone", "Upload",      "UploadDone"};
  // The two arrays are matched by position, so a new transition needs an entry at the same place
  // in both.
  for (size_t i = 0; i < std::size(all); ++i) EXPECT_STREQ(UGCManagerContext::NameOf(all[i]), names[i]);
}

}  // namespace ugcmanagertest
