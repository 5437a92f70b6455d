/*
 * Runs a state machine that takes one upload, download or track list request at a time from idle
 * to finished. Feed is the way in: Dispatch chooses by the current state, and Plain, Push or
 * PopThenSuccess carries the transition out. An upload goes from Idle to Uploading, the next
 * Process pushes StartUpload, and UploadDone pops back to Uploading, from where Success returns to
 * Idle. Status words and start and finish calls go to the owning UGCManager, whose processor feeds
 * Process on each run.
 */
#include "kgame/city/UGCManager.h"

#include <utility>

namespace KGAME {

namespace {

using Status = KENGINE::ProfileSubSystem;

}  // namespace

UGCManagerContext::UGCManagerContext(UGCManager& owner) : owner_(owner) { Enter(&DefaultMap::Idle); }

UGCManagerContext::~UGCManagerContext() {
  // Unlinked one by one: a deep stack must not recurse in the destructors.
  while (stack_) stack_ = std::move(stack_->next);
}

UGCManagerState* UGCManagerContext::GetCurrentState() const { return static_cast<UGCManagerState*>(GetState()); }

size_t UGCManagerContext::GetStackDepth() const {
  size_t depth = 0;
  for (const StackNode* node = stack_.get(); node; node = node->next.get()) ++depth;
  return depth;
}

const char* UGCManagerContext::NameOf(Transition transition) {
  switch (transition) {
    case Transition::Download: return "Download";
    case Transition::DownloadDone: return "DownloadDone";
    case Transition::GetTrackList: return "GetTrackList";
    case Transition::Process: return "Process";
    case Transition::Success: return "Success";
    case Transition::TrackListDone: return "TrackListDone";
    case Transition::Upload: return "Upload";
    case Transition::UploadDone: return "UploadDone";
  }
  return "";
}

void UGCManagerContext::Enter(UGCManagerState* state) {
  SetState(state);
  // The state is already current when Entry runs, and the owner hears of a start only after that.
  state->Entry(*this);
  if (state == &UploadMap::StartUpload) {
    owner_.OnUploadStarted();
  } else if (state == &DownloadMap::StartDownload) {
    owner_.OnDownloadStarted();
  } else if (state == &TrackListMap::StartTrackList) {
    owner_.OnTrackListStarted();
  }
}

// A transition's action runs with no current state and the left state as
// the previous one, so a transition asked for from inside it is refused.
template <class Action>
void UGCManagerContext::RunAction(UGCManagerState* left, Action& action) {
  previous_ = left;
  SetState(nullptr);
  inAction_ = true;
  action();
  inAction_ = false;
  previous_ = nullptr;
}

template <class Action>
void UGCManagerContext::Plain(UGCManagerState* next, Action&& action) {
  // A null next is an internal transition: the action runs, but neither Exit nor Entry does, and
  // the left state is put back.
  UGCManagerState* left = GetCurrentState();
  if (next) left->Exit(*this);
  RunAction(left, action);
  if (next) {
    Enter(next);
  } else {
    SetState(left);
  }
}

template <class Action>
void UGCManagerContext::Push(UGCManagerState* next, Action&& action) {
  // The left state gets no Exit, because it is only suspended: the stack node keeps it for
  // PopThenSuccess.
  UGCManagerState* left = GetCurrentState();
  RunAction(left, action);
  stack_ = std::make_unique<StackNode>(StackNode{left, std::move(stack_)});
  Enter(next);
}

template <class Action>
void UGCManagerContext::PopThenSuccess(Action&& action) {
  UGCManagerState* left = GetCurrentState();
  left->Exit(*this);
  RunAction(left, action);
  // The sub-map states are entered only by a push, so the stack holds the
  // default-map state that pushed.
  std::unique_ptr<StackNode> top = std::move(stack_);
  stack_ = std::move(top->next);
  // SetState instead of Enter, so the resumed state does not run its Entry a second time.
  SetState(top->state);
  Feed(Transition::Success);
}

bool UGCManagerContext::Feed(Transition transition) {
  if (inAction_ || !GetState()) return false;
  // Feeds can nest, as PopThenSuccess feeds Success inside a done transition. The name then goes
  // from UploadDone to Success and back to UploadDone.
  std::string outer = std::move(transitionName_);
  transitionName_ = NameOf(transition);
  if (transitionName_.size() > kMaximumTransitionName) transitionName_.resize(kMaximumTransitionName);
  const bool taken = Dispatch(transition);
  transitionName_ = std::move(outer);
  return taken;
}

bool UGCManagerContext::Dispatch(Transition transition) {
  UGCManager& owner = owner_;
  auto status = [&owner](uint32_t word) { return [&owner, word] { owner.SetStatus(word); }; };
  auto finished = [&owner] { owner.OnFinished(); };
  const UGCManagerState* state = GetCurrentState();

  if (state == &DefaultMap::Idle) {
    switch (transition) {
      case Transition::Upload: Plain(&DefaultMap::Uploading, [] {}); return true;
      case Transition::Download: Plain(&DefaultMap::Downloading, [] {}); return true;
      case Transition::GetTrackList: Plain(&DefaultMap::GettingTrackList, [] {}); return true;
      // Process while idle only reports the done status again and stays in Idle.
      case Transition::Process: Plain(nullptr, status(Status::kStatusDone)); return true;
      default: return false;
    }
  }
  if (state == &DefaultMap::Uploading || state == &DefaultMap::Downloading ||
      state == &DefaultMap::GettingTrackList) {
    if (transition == Transition::Success) {
      Plain(&DefaultMap::Idle, status(Status::kStatusSucceeded));
      return true;
    }
    if (transition != Transition::Process) return false;
    UGCManagerState* start = &UploadMap::StartUpload;
    if (state == &DefaultMap::Downloading) start = &DownloadMap::StartDownload;
    if (state == &DefaultMap::GettingTrackList) start = &TrackListMap::StartTrackList;
    // The busy status is set before the start state is entered, so it is in place when the owner's
    // start call runs.
    Push(start, status(Status::kStatusBusy));
    return true;
  }
  struct SubMap {
    const UGCManagerState* state;
    Transition done;
  };
  // Each start state accepts just its own done transition: DownloadDone during StartUpload returns
  // false and changes nothing.
  static const SubMap kSubMaps[] = {
      {&UploadMap::StartUpload, Transition::UploadDone},
      {&DownloadMap::StartDownload, Transition::DownloadDone},
      {&TrackListMap::StartTrackList, Transition::TrackListDone},
  };
  for (const SubMap& sub : kSubMaps) {
    if (state != sub.state) continue;
    if (transition == Transition::Process) {
      Plain(nullptr, status(Status::kStatusBusy));
      return true;
    }
    // PopThenSuccess dereferences the top of the stack, so an empty stack has to be refused here.
    if (transition == sub.done && stack_) {
      PopThenSuccess(finished);
      return true;
    }
    return false;
  }
  return false;
}

// processor_ takes a reference to *context_, so context_ must be declared before it in the class.
UGCManager::UGCManager() : context_(std::make_unique<UGCManagerContext>(*this)), processor_(*context_) {
  AddProcessor(&processor_);
}

// Done in the destructor's body, while processor_ and context_ still exist.
UGCManager::~UGCManager() { RemoveProcessor(&processor_); }

bool UGCManager::MachineProcessor::Process() {
  context_.SetFlag(false);
  // The result is dropped: Process returns true whether or not a transition was taken.
  context_.Feed(UGCManagerContext::Transition::Process);
  context_.SetFlag(true);
  return true;
}

}  // namespace KGAME
