#pragma once
// The track component as the visualiser sees it: the level whose
// environment holds the scene the frame is drawn from. Loading the level
// grows behind it; until then the scene is handed in.

#include "kengine/component/GameComponent.h"

namespace KGAME {

class VisualizerWorld;

class Track : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "Track";
  using ClientComponent::ClientComponent;

  // The scene of the track's environment; null before a level is loaded.
  VisualizerWorld* GetScene() const { return scene_; }
  void SetScene(VisualizerWorld* scene) { scene_ = scene; }

 private:
  VisualizerWorld* scene_ = nullptr;
};

}  // namespace KGAME
