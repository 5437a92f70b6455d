#pragma once
// Hit points on the server: each car's armour per damage sector and health,
// fed by the impacts its momentum tracker reports. The rules keep the damage
// clock, subtract armour, derive the health loss from the armour left,
// credit the attacker and wreck a car whose health reaches 0.

#include <cstdint>
#include <vector>

#include "kcore/math/HermiteCurve.h"
#include "kcore/math/Vector.h"
#include "kcore/property/Property.h"
#include "kcore/property/PropertyArray.h"
#include "kcore/property/PropertyFunction.h"
#include "kengine/component/Event.h"
#include "kengine/component/GameComponent.h"
#include "kgame/damage/CarDamageDesc.h"

namespace KGAME {

class ServerCarHealth;
class ServerFragTracker;
class ServerHitpointDamageRules;
class ServerMomentumTracker;
class ServerPlayerRivalTracker;

// The tuning of one gameplay damage table.
struct HitpointTuning {
  float armorPoints = 1.0f;
  float armorDamageScale = 1.0f;
  KCORE::HermiteCurve carCollisionScale, staticScale, dynamicScale, penetration;
  float carCollisionThreshold = 0.0f;
  float shockwaveThreshold = 0.0f;
  float staticThreshold = 0.0f;
  float dynamicThreshold = 0.0f;
};

// "<player>.HitpointDamage" on the server.
class ServerPlayerHitpointDamage : public KENGINE::ServerComponent {
 public:
  static constexpr const char* kClassName = "ServerPlayerHitpointDamage";
  static constexpr int kCooldownMs = 1000;
  static constexpr const char* kRespawnProtectionPath = "Settings.Gameplay.Damage.CarToCarProtectionAfterRespawn";

  ServerPlayerHitpointDamage(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                             const KCORE::PropertyPath& name);
  ~ServerPlayerHitpointDamage() override;

  void Init() override;
  void Reset(const KENGINE::FrameRecord& frame) override;
  // Republishes the armour after a change.
  void Update(const KENGINE::FrameRecord& frame) override;

  void OnRespawned();
  void OnDamageTableLoaded(KCORE::PropertyPath table);
  // Runs the impacts the momentum tracker holds.
  void ProcessImpacts();
  void ApplyImpact(int attacker, const KCORE::Vector3& velocity, float threshold, const KCORE::HermiteCurve& scale);
  void Wreck(int attacker, uint32_t timeMs);

  // The client requests; each is taken only from the client of this car.
  void OnRequestWreck();
  void OnRequestRepair();
  void OnSetDamageEnabled(bool enabled);

  int GetCarId() const { return carId_; }
  float GetArmor(int sector) const { return armor_[sector]; }
  const DamagePointEncoding::ArmorStatus& GetArmor() const { return armor_; }
  void SetArmor(const DamagePointEncoding::ArmorStatus& armor);
  float GetHealth() const { return health_.IsBound() ? health_.Get() : 0.0f; }
  void SetHealth(float value) { health_.Set(value); }
  int GetCooldown() const { return cooldownMs_; }
  int GetRespawnProtection() const { return respawnProtectionMs_; }
  bool IsDamageEnabled() const { return enableDamage_; }
  bool HasAIProtection() const { return aiProtection_; }
  bool IsWrecked() const;
  const HitpointTuning& GetTuning() const { return tuning_; }
  const CarDamageDesc& GetDamageDesc() const { return desc_; }

  KENGINE::Event dealtDamage;  // (int attacker, int victim, ArmorStatus sector damage, float health damage)
  KENGINE::Event sectorDestroyed;  // (int sector), beside the "DestroySector" call

 private:
  friend class ServerHitpointDamageRules;
  void IgnoreSector(int) {}
  bool Protected() const;
  bool Owned() const;

  int cooldownMs_ = 0;
  int respawnProtectionMs_ = 0;
  KCORE::PropertyFunctionHandle setDamageEnabled_, destroySector_, requestWreck_, requestRepair_;
  LocalArray<float> armorPoints_;
  DamagePointEncoding::ArmorStatus armor_;
  Local<float> health_, initialHealth_;
  bool enableDamage_ = true;
  bool isRace_ = false;
  bool armorChanged_ = true;
  bool aiProtection_ = false;
  bool resetArmorOnRespawn_ = true;
  float initialHealthLevel_ = 1.0f;
  CarDamageDesc desc_;
  HitpointTuning tuning_;
  int respawnProtectionSettingMs_ = 0;
  float receivedMultiplier_ = 1.0f;
  int carId_ = -1;
  ServerCarHealth* carHealth_ = nullptr;
  ServerFragTracker* frags_ = nullptr;
  ServerMomentumTracker* momentum_ = nullptr;
  ServerHitpointDamageRules* rules_ = nullptr;
  ServerPlayerRivalTracker* rival_ = nullptr;
};

// "DamageRules.HitpointDamageRules" on the server.
class ServerHitpointDamageRules : public KENGINE::ServerComponent {
 public:
  static constexpr const char* kClassName = "ServerHitpointDamageRules";

  ServerHitpointDamageRules(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                            const KCORE::PropertyPath& name);
  ~ServerHitpointDamageRules() override;

  void Init() override;
  void Reset(const KENGINE::FrameRecord& frame) override;
  void Update(const KENGINE::FrameRecord& frame) override;

  void OnDamageReceived(int carId);
  void OnCarRepaired(int carId);
  void ApplyDamage(int victim, int attacker, const DamagePointEncoding::ArmorStatus& damage, float healthBase,
                   float speed, uint32_t timeMs);

  ServerPlayerHitpointDamage* GetCar(int carId) const;
  uint32_t GetClock() const { return clockMs_; }
  // Adds a car's component at its car id (Init collects them by path).
  void AddCar(ServerPlayerHitpointDamage* car);

 private:
  KCORE::PropertyFunctionHandle damageDealt_;
  uint32_t clockMs_ = 0;
  std::vector<ServerPlayerHitpointDamage*> cars_;
};

}  // namespace KGAME
