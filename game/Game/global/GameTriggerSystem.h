#pragma once
// The client's trigger system as the game runs it: the library's component,
// and once its effect manager is set up, the effect types that need the
// game's cars ("CarVelocityEffect"). The level's effect tables load after
// this, so effects placed in a track find the type.

#include "kgame/carfx/CarVelocityEffect.h"
#include "kvisual/trigger/ClientTrigger.h"

namespace KENGINE {
class ComponentFactory;
class GameClientServerBase;
}  // namespace KENGINE

// The cars of the game that set up the trigger system last ("Cars.Car#"),
// for effects that follow a car; none while no game is set.
class GameCarVelocitySource final : public KGAME::CarVelocitySource {
 public:
  // One per process: an effect type, once registered, keeps its source.
  static GameCarVelocitySource& Instance();

  void SetGame(const KENGINE::GameClientServerBase* game);
  // Forgets the game only when it is the one set.
  void ForgetGame(const KENGINE::GameClientServerBase* game);

  const void* FindNearest(const KCORE::Vector3& point, float* distance) const override;
  KCORE::Vector3 GetPosition(const void* car) const override;
  KCORE::Vector3 GetVelocity(const void* car) const override;

 private:
  const KENGINE::GameClientServerBase* game_ = nullptr;
};

class GameTriggerSystem : public KVISUAL::ClientTriggerComponent {
 public:
  using ClientTriggerComponent::ClientTriggerComponent;
  ~GameTriggerSystem() override;

  void Init() override;
};

// Registers the game's trigger system under the library's class name; the
// library's registration then keeps it.
void RegisterGameTriggerSystem(KENGINE::ComponentFactory& factory);
