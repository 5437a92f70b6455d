#pragma once
// One place for client code to reach every car: the car manager (the cars
// by id, the one nearest a point), the client's hit-point damage rules (the
// server's "DamageDealt" calls handed to the victim's damage record) and the
// jump helpers that steer the first car along curves across jumps. The boost
// manager is in CarBoost.h.

#include <memory>
#include <vector>

#include "kcore/container/Array.h"
#include "kcore/math/Vector.h"
#include "kcore/property/PropertyFunction.h"
#include "kengine/component/Event.h"
#include "kengine/component/GameComponent.h"

namespace KGAME {

class Car;

// "CarManager".
class CarManager : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "CarManager";
  static constexpr float kNoDistance = 1e9f;
  CarManager(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
             const KCORE::PropertyPath& name);
  void Init() override;
  Car* GetCar(int id) const;
  int GetCount() const { return static_cast<int>(cars_.Size()); }
  // The car nearest the point; on equal distances the earlier in the list.
  Car* FindNearestCar(const KCORE::Vector3& point, float* distance = nullptr) const;
  // The same over bare positions (index, or -1 and kNoDistance).
  static int FindNearest(const std::vector<KCORE::Vector3>& positions, const KCORE::Vector3& point, float* distance);
  void OnPlayerLeft(int id);

 private:
  KCORE::Array<Car*> cars_;
};

// "DamageRules.HitpointDamageRules" on the client.
class HitpointDamageRules : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "HitpointDamageRules";
  // What the rules keep of each victim.
  struct DamageRecord {
    float damage = 0.0f;
    float speed = 0.0f;
    int latestDamageId = -1;  // the car that dealt the latest damage
  };
  HitpointDamageRules(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                      const KCORE::PropertyPath& name);
  ~HitpointDamageRules() override;
  void Init() override;
  // "DamageDealt": the event always; with an attacker the victim's record.
  void OnDamageDealt(int victim, int attacker, float damage, float speed);
  const DamageRecord* GetRecord(int victim) const;

  KENGINE::Event damageDealt;  // (int victim, int attacker, float damage, float speed)

 private:
  std::vector<DamageRecord> records_;
  KCORE::PropertyFunctionHandle call_;
};

// One jump: a curve (sampled points) from a start sphere to an end sphere,
// taken only fast enough, pulling the car towards the curve.
struct JumpHelper {
  KCORE::Vector3 start, end;
  float startRadiusSquared = 0.0f, endRadiusSquared = 0.0f, minSpeedSquared = 0.0f, strength = 0.0f;
  std::vector<KCORE::Vector3> curve;
  bool Accepts(const KCORE::Vector3& position, const KCORE::Vector3& velocity) const;
  bool Reached(const KCORE::Vector3& position) const;
  KCORE::Vector3 NearestPoint(const KCORE::Vector3& position) const;
};

// "JumpHelperManager": steers the first car while a helper is active.
class JumpHelperManager : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "JumpHelperManager";
  JumpHelperManager(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                    const KCORE::PropertyPath& name);
  void Init() override;
  void Reset(const KENGINE::FrameRecord& frame) override;
  void Update(const KENGINE::FrameRecord& frame) override;
  void AddHelper(std::unique_ptr<JumpHelper> helper) { helpers_.push_back(std::move(helper)); }
  // One step of the first car: the pull towards the active curve (zero
  // without one).
  KCORE::Vector3 Step(const KCORE::Vector3& position, const KCORE::Vector3& velocity);
  const JumpHelper* GetActive() const { return active_; }

 private:
  std::vector<std::unique_ptr<JumpHelper>> helpers_;
  KCORE::Array<Car*> cars_;
  const JumpHelper* active_ = nullptr;
};

}  // namespace KGAME
