#pragma once
// The profile side of the user-made cities: a profile subsystem whose
// processor runs a small state machine that follows one upload, download or
// track listing at a time. The owner hears when one starts and when it has
// finished (to show and hide its notice); the subsystem's status word says
// busy (1), succeeded (2) or idle (4).
//
//   Idle --Upload/Download/GetTrackList--> Uploading/Downloading/GettingTrackList
//        --Process--> (push) StartUpload/StartDownload/StartTrackList   [start hook]
//        --UploadDone/DownloadDone/TrackListDone--> [finish hook] (pop) --Success--> Idle
//
// A transition a state does not know is ignored. The states are the shared
// objects of KGAME::DefaultMap, UploadMap, DownloadMap and TrackListMap.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "kcore/statemachine/StateMaps.h"
#include "kengine/profile/ProfileSaveManager.h"

namespace KGAME {

class UGCManager;

class UGCManagerContext : public statemap::FSMContext {
 public:
  enum class Transition : uint8_t {
    Download,
    DownloadDone,
    GetTrackList,
    Process,
    Success,
    TrackListDone,
    Upload,
    UploadDone,
  };
  // Longest transition name kept while it runs.
  static constexpr size_t kMaximumTransitionName = 100;

  // Starts in DefaultMap::Idle (whose entry does nothing).
  explicit UGCManagerContext(UGCManager& owner);
  ~UGCManagerContext() override;
  UGCManagerContext(const UGCManagerContext&) = delete;
  UGCManagerContext& operator=(const UGCManagerContext&) = delete;

  // Feeds a transition to the current state. False when it was not taken:
  // the state does not know it (ignored), or it came while another
  // transition's action runs (no state is current then; it is dropped).
  bool Feed(Transition transition);

  UGCManager& GetOwner() const { return owner_; }
  UGCManagerState* GetCurrentState() const;
  // The state a running transition left; null outside transitions.
  UGCManagerState* GetPreviousState() const { return previous_; }
  // The name of the transition being fed; empty outside transitions.
  const std::string& GetTransitionName() const { return transitionName_; }
  size_t GetStackDepth() const;
  // Cleared while the processor feeds "Process".
  bool GetFlag() const { return flag_; }
  void SetFlag(bool flag) { flag_ = flag; }

  static const char* NameOf(Transition transition);

 private:
  struct StackNode {
    UGCManagerState* state;
    std::unique_ptr<StackNode> next;
  };
  template <class Action>
  void RunAction(UGCManagerState* left, Action& action);
  // Runs the action between leaving and entering; `next` null stays.
  template <class Action>
  void Plain(UGCManagerState* next, Action&& action);
  template <class Action>
  void Push(UGCManagerState* next, Action&& action);
  template <class Action>
  void PopThenSuccess(Action&& action);
  void Enter(UGCManagerState* state);
  bool Dispatch(Transition transition);

  UGCManager& owner_;
  UGCManagerState* previous_ = nullptr;
  std::unique_ptr<StackNode> stack_;
  std::string transitionName_;
  bool flag_ = true;
  bool inAction_ = false;
};

class UGCManager : public KENGINE::ProfileSubSystem {
 public:
  UGCManager();
  ~UGCManager() override;
  UGCManager(const UGCManager&) = delete;
  UGCManager& operator=(const UGCManager&) = delete;

  // The requests of an operation and their ends. Each answers whether the
  // machine took it.
  bool Upload() { return context_->Feed(UGCManagerContext::Transition::Upload); }
  bool Download() { return context_->Feed(UGCManagerContext::Transition::Download); }
  bool GetTrackList() { return context_->Feed(UGCManagerContext::Transition::GetTrackList); }
  bool UploadDone() { return context_->Feed(UGCManagerContext::Transition::UploadDone); }
  bool DownloadDone() { return context_->Feed(UGCManagerContext::Transition::DownloadDone); }
  bool TrackListDone() { return context_->Feed(UGCManagerContext::Transition::TrackListDone); }

  UGCManagerContext& GetContext() { return *context_; }
  const UGCManagerContext& GetContext() const { return *context_; }

  // Hooks: an operation's start state was entered; an operation finished.
  virtual void OnUploadStarted() {}
  virtual void OnDownloadStarted() {}
  virtual void OnTrackListStarted() {}
  virtual void OnFinished() = 0;

 private:
  // Feeds "Process" once per pass of the profile system.
  class MachineProcessor : public KENGINE::ProfileSubSystem::Processor {
   public:
    explicit MachineProcessor(UGCManagerContext& context) : context_(context) {}
    bool Process() override;

   private:
    UGCManagerContext& context_;
  };

  std::unique_ptr<UGCManagerContext> context_;
  MachineProcessor processor_;
};

}  // namespace KGAME
