/*
 * Drives a state machine from a client component's frame hooks, updating it in SyncFrame and
 * drawing it in Render; without a machine both do nothing.
 */
#include "kengine/engine/StateMachineUpdater.h"

#include "kcore/statemachine/StateMachine.h"

namespace KENGINE {

StateMachineUpdater::StateMachineUpdater(GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                         const KCORE::PropertyPath& name, KCORE::StateMachine* machine)
    : ClientComponent(owner, parentPath, name), machine_(machine) {}

void StateMachineUpdater::Init() {
  ClientComponent::Init();
  // The mask has to name the hooks overridden below.
  SetUpdateMask(HookBits::SyncFrame | HookBits::Render);
}

void StateMachineUpdater::SyncFrame(const FrameRecord& frame) {
  if (machine_) machine_->Update(frame);
}

void StateMachineUpdater::Render(const FrameRecord& frame) {
  if (machine_) machine_->Render(frame);
}

}  // namespace KENGINE
