#pragma once
// Steps the owner's state machine inside the frame: its frame step on the
// SyncFrame walk and its render step on the render walk, at the places the
// order patterns give "Engine.StateMachine".

#include "kengine/component/GameComponent.h"

namespace KCORE {
class StateMachine;
}

namespace KENGINE {

class StateMachineUpdater : public ClientComponent {
 public:
  // The machine is the owner's and outlives the component; null steps nothing.
  StateMachineUpdater(GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                      const KCORE::PropertyPath& name, KCORE::StateMachine* machine);

  void Init() override;
  // Pending transitions, then the current state's frame hooks.
  void SyncFrame(const FrameRecord& frame) override;
  void Render(const FrameRecord& frame) override;
  KCORE::StateMachine* GetStateMachine() const { return machine_; }

 private:
  KCORE::StateMachine* machine_;
};

}  // namespace KENGINE
