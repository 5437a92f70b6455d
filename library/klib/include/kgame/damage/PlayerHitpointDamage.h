#pragma once
// The client side of a car's hit points: it mirrors the health level the
// server replicates, asks the server to switch damage on or off, and answers
// "DestroySector" by releasing the car's panels of that damage sector.

#include "kcore/property/PropertyFunction.h"
#include "kengine/component/GameComponent.h"

#include <cstdint>
#include <vector>

namespace KGAME {

class Car;
class CarPanel;

class PlayerHitpointDamage : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "PlayerHitpointDamage";

  PlayerHitpointDamage(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                       const KCORE::PropertyPath& name);
  ~PlayerHitpointDamage() override;

  // Registers "DestroySector" with its handler and "SetDamageEnabled" as a
  // journalled request; binds the player's "DamageRules.HealthLevel" and
  // finds the car at the player's path.
  void Init() override;

  // Panels "DestroySector" releases instead of the car's own (null: the car's).
  void AttachPanels(const std::vector<CarPanel*>* panels) { panels_ = panels; }
  // "DestroySector" (int sector): sectors outside the damage description's
  // range are ignored. Returns how many panels were released.
  int OnDestroySector(int sector);
  // Asks the server to switch the car's damage on or off.
  void RequestDamageEnabled(bool enabled);

  Car* GetCar() const { return car_; }
  float GetHealthLevel() { return health_.GetOr(1.0f); }
  // Bit n: sector n was destroyed since the last reset of the mask.
  uint32_t GetDestroyedSectors() const { return destroyedSectors_; }
  void ClearDestroyedSectors() { destroyedSectors_ = 0; }

 private:
  void ReceiveDestroySector(int sector) { OnDestroySector(sector); }
  void IgnoreRequest(bool) {}

  const std::vector<CarPanel*>* panels_ = nullptr;
  Car* car_ = nullptr;
  uint32_t destroyedSectors_ = 0;
  KENGINE::ClientComponent::Remote<float> health_;
  KCORE::PropertyFunctionHandle destroySector_;
  RpcCall setDamageEnabled_;
};

}  // namespace KGAME
