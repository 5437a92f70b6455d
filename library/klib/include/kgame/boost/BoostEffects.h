#pragma once
// "<player>.BoostEffects": resolves the player's viewport and car once, for
// the effects drawn while the car boosts (the screen's blend follows the
// boost through the post-process tracker).

#include "kengine/component/GameComponent.h"

namespace KGAME {

class Car;
class CarBoost;
class Viewport;
class ViewportManager;

class BoostEffects : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "BoostEffects";

  BoostEffects(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
               const KCORE::PropertyPath& name);
  // Reads "ViewportManager" and "ViewportIndex" of its own; finds the car
  // and its boost at the player's path.
  void Init() override;

  Viewport* GetViewport() const;
  Car* GetCar() const { return car_; }
  CarBoost* GetBoost() const { return boost_; }
  int GetViewportIndex() const { return viewportIndex_; }

 private:
  ViewportManager* viewports_ = nullptr;
  int viewportIndex_ = 0;
  Car* car_ = nullptr;
  CarBoost* boost_ = nullptr;
};

}  // namespace KGAME
