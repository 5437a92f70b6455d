/*
 * Provides client components that wait for a configured time and then act once, plus one that
 * records which of its hooks have run. The shared base reads the time in Init, adds up frame spans
 * in EndFrame and hands over to the subclass's Act, which resets, writes a hot-reload request,
 * fires a state transition or quits. The hot-reload actions share one folder setting and one
 * function that writes the request files.
 */
#include "kgame/race/timedtest/TimedTests.h"

#include <cstdio>

#include "kcore/debug/Debug.h"
#include "kcore/file/File.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/statemachine/StateMachine.h"
#include "kengine/engine/CoreApplication.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kengine/sync/ResetComponents.h"
#include "kgame/car/component/Car.h"

namespace KGAME {

namespace {

// A function-local static is built on first use, so the folder can be set or read during static
// initialization elsewhere.
std::string& TimedTestHotloadFolder() {
  static std::string folder = "data";
  return folder;
}

}  // namespace

TimedComponent::TimedComponent(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                               const KCORE::PropertyPath& name, const char* timeKey, int defaultTime, bool inclusive)
    : ClientComponent(owner, parentPath, name), timeKey_(timeKey), defaultTime_(defaultTime), inclusive_(inclusive) {}

void TimedComponent::Init() {
  ClientComponent::Init();
  SetUpdateMask(KENGINE::HookBits::EndFrame);
  const KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const int* value = pool ? pool->GetValuePtr<int>(GetFullPath() + KCORE::PropertyPath(timeKey_)) : nullptr;
  // The property under timeKey_ wins; the constructor's default serves when the pool or the value
  // is missing.
  time_ = value ? *value : defaultTime_;
}

void TimedComponent::EndFrame(const KENGINE::FrameRecord& frame) {
  if (acted_) return;
  elapsed_ += static_cast<int>(frame.gameTicks.frameSpanMs);
  // With a time of 100 and frames of 50 ms, the inclusive form acts at 100, on the second frame,
  // and the other form at 150, on the third.
  if (inclusive_ ? elapsed_ < time_ : elapsed_ <= time_) return;
  // Marked as done and unhooked before Act runs, so the action happens once even if it leads back
  // into EndFrame.
  acted_ = true;
  SetUpdateMask(0);
  Act();
}

void TimedReset::Act() {
  auto* reset = ResolveComponentProperty<KENGINE::ClientResetComponent>("ResetComponentPath");
  if (!reset) {
    KCORE::DebugOut("TimedReset: %s names no reset component; nothing reset\n", GetFullPath().ToString().c_str());
    return;
  }
  reset->RequestReset();
}

void SetHotloadFolder(const std::string& folder) { TimedTestHotloadFolder() = folder; }
const std::string& GetHotloadFolder() { return TimedTestHotloadFolder(); }

// If the list cannot be written, the || skips the second write, so no "load_me" is made for a
// request that is not there. error may be null and is left untouched on success.
bool WriteHotloadRequest(const std::string& dataFolder, const std::string& changeList, std::string* error) {
  const std::string list = dataFolder + "/change_list";
  const std::string loadMe = dataFolder + "/load_me";
  std::string reason;
  // The request first: the pipeline starts on "load_me".
  if (!KCORE::SaveWholeFile(list.c_str(), KCORE::FileFlags::DiskOnly, changeList.data(), changeList.size(), &reason) ||
      !KCORE::SaveWholeFile(loadMe.c_str(), KCORE::FileFlags::DiskOnly, "", 0, &reason)) {
    if (error) *error = "hot-reload request not written to " + dataFolder + ": " + reason;
    return false;
  }
  return true;
}

// "cars/a/a.car" gives the folder "cars/a", and so the lines "[R] cars/a/a.car", "[C]
// cars/a\skin_c5.bmap" and "[C] cars/a\body.vhcl". Only forward slashes are searched for.
std::string CarHotloadText(const std::string& resourcePath) {
  const std::size_t slash = resourcePath.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : resourcePath.substr(0, slash);
  return "[R] " + resourcePath + "\n[C] " + folder + "\\skin_c5.bmap\n[C] " + folder + "\\body.vhcl\n";
}

void TimedHotload::Act() {
  std::string error;
  succeeded_ = WriteHotloadRequest(GetHotloadFolder(), "[E]\n", &error);
  if (!succeeded_) KCORE::DebugOut("TimedHotload: %s\n", error.c_str());
}

void TimedCarHotload::Act() {
  // The cast gives null both for a missing component and for one that is not a Car, so both cases
  // end in the message below.
  Car* car = GetOwner() ? dynamic_cast<Car*>(GetOwner()->GetComponent(KCORE::PropertyPath("Cars.Car0"))) : nullptr;
  if (!car) {
    KCORE::DebugOut("TimedCarHotload: no car at Cars.Car0; nothing to reload\n");
    succeeded_ = false;
    return;
  }
  std::string error;
  succeeded_ = WriteHotloadRequest(GetHotloadFolder(), CarHotloadText(car->GetRecordName().c_str()), &error);
  if (!succeeded_) KCORE::DebugOut("TimedCarHotload: %s\n", error.c_str());
}

void TimedTransition::Act() {
  KENGINE::GameClientServerBase* owner = GetOwner();
  if (!owner || !owner->HasStateMachine()) return;
  const KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  // A missing pool or property leaves the name empty, and the last line then fires nothing.
  const KCORE::String name =
      pool ? pool->GetString(GetFullPath() + KCORE::PropertyPath("Transition"), KCORE::String()) : KCORE::String();
  KCORE::StateBase* state = owner->GetStateMachine().GetCurrent();
  // The deepest current state takes the transition.
  while (state) {
    // Only sub-machine 0 of each state is followed. The walk stops at a state that has none, or
    // whose sub-machine has no current state.
    KCORE::StateMachine* sub = state->GetSubMachine(0);
    KCORE::StateBase* inner = sub ? sub->GetCurrent() : nullptr;
    if (!inner) break;
    state = inner;
  }
  if (state && !name.IsEmpty()) state->FireNamedTransition(name.c_str());
}

void TimedExit::Act() {
  if (KENGINE::CoreApplication* application = KENGINE::CoreApplication::GetInstance()) application->RequestQuit();
}

InitTester::InitTester(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                       const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  SetUpdateMask(KENGINE::HookBits::BeginFrame);
}

void InitTester::Init() {
  ClientComponent::Init();
  initialized = true;
}

// Keeps the record of the activating frame as well as the flag, so its values can be checked
// afterwards.
void InitTester::Activate(const KENGINE::FrameRecord& frame) {
  activated = true;
  activateFrame = frame;
}

void InitTester::BeginFrame(const KENGINE::FrameRecord& /*frame*/) { beganFrame = true; }

}  // namespace KGAME
