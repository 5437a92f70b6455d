#pragma once
// The engine's frame bracket on the render thread: begin and clear the
// scene, the 2D sections, the render-state reset and the end of the scene.
// Each renders only; its place in the frame comes from the render order.

#include "kengine/component/GameComponent.h"

namespace KENGINE {

// Begins the device frame at the frame's game time and clears the colour.
class BeginScene : public ClientComponent {
 public:
  using ClientComponent::ClientComponent;
  void Render(const FrameRecord& frame) override;
};

// Flushes quads, sets the 2D render states and opens a 2D section.
class Begin2D : public ClientComponent {
 public:
  using ClientComponent::ClientComponent;
  void Render(const FrameRecord& frame) override;
};

class End2D : public ClientComponent {
 public:
  using ClientComponent::ClientComponent;
  void Render(const FrameRecord& frame) override;
};

class InvalidateRenderState : public ClientComponent {
 public:
  using ClientComponent::ClientComponent;
  void Render(const FrameRecord& frame) override;
};

// Ends the device frame: frame limiter and present.
class EndScene : public ClientComponent {
 public:
  using ClientComponent::ClientComponent;
  void Render(const FrameRecord& frame) override;
};

}  // namespace KENGINE
