#pragma once
// The engine's audio component: the sound system as the other components
// reach it, by path. Until the sound system exists it plays nothing.

#include "kengine/component/GameComponent.h"

namespace KENGINE {

class Audio : public ClientComponent {
 public:
  using ClientComponent::ClientComponent;
};

}  // namespace KENGINE
