#pragma once
// Lets the calling thread's property pool deliver its change notifications
// once per update.

#include "kengine/component/GameComponent.h"

namespace KENGINE {

class PropertyPoolComponent : public ClientComponent {
 public:
  using ClientComponent::ClientComponent;
  void Init() override;
  void Update(const FrameRecord& frame) override;
};

}  // namespace KENGINE
