#pragma once
// "<player>.StatisticsTracker": what a player does in a race, counted twice:
// in the race's properties under the component (cleared at Init) and in the
// profile's statistic values (ids 1001..1030, never cleared here).

#include <cstdint>
#include <set>
#include <string>

#include "kcore/container/Array.h"
#include "kcore/property/Property.h"
#include "kcore/property/PropertyFunction.h"
#include "kcore/text/String.h"
#include "kengine/component/Event.h"
#include "kengine/component/GameComponent.h"
#include "kengine/components/StatisticValueManager.h"

namespace KGAME {

class Car;

class PlayerStatisticsTracker : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "PlayerStatisticsTracker";
  // Counted ids of the profile's statistic values.
  enum StatisticId : uint32_t {
    kBoostCount = 1001,
    kWreckCount = 1002,
    kDistanceWithRage = 1003,
    kAirtimeDistance = 1004,
    kSlipstreamDistance = 1005,
    kDriftingDistance = 1006,
    kDriftingDistanceWithRage = 1007,
    kFrags = 1008,
    kAirborneFrags = 1011,
    kDriftingFrags = 1012,
    kGhostRaceFrags = 1013,
    kRageTargetsDestroyed = 1014,
    kAirtime = 1015,
    kAirtimeWithRage = 1016,
    kWins = 1018,
    kUnlockCarFrags = 1030,
  };
  static constexpr float kAirborneFragDistance = 20.0f;
  static constexpr int kNamedAwards = 31;
  static constexpr int kMaxBoostTargets = 225;

  PlayerStatisticsTracker(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                          const KCORE::PropertyPath& name);
  ~PlayerStatisticsTracker() override;
  void Init() override;
  void Activate(const KENGINE::FrameRecord& frame) override;
  void Update(const KENGINE::FrameRecord& frame) override;

  KENGINE::Event boostEnabled, boostDisabled;

  // The remote calls' effects.
  void OnBoostEnabled();
  void OnBoostDisabled();
  // Handlers of the player's events.
  void OnFrag(int victimCarId);
  void OnRaceFinished(bool completed);
  void OnWrecked(int carIndex);
  void OnAward(const KCORE::String& name, int value);
  // One tick of tickMs at the speed (m/s).
  void Step(float speed, uint32_t tickMs);

  // The award id of a name; -1 for a name the table does not know.
  static int AwardId(const char* name);
  int GetAwardCount() const { return static_cast<int>(awards_.Size()); }
  int GetAward(int id) const;
  // Unknown award names heard so far (each reported once).
  const std::set<std::string>& GetUnknownAwards() const { return unknownAwards_; }
  bool IsBoosting() const { return boosting_; }
  int GetInt(const char* name) const;
  float GetFloat(const char* name) const;

 private:
  struct IntRow {
    IntRow(uint32_t i, const char* n) : id(i), name(n) {}
    uint32_t id;
    const char* name;
    KENGINE::StatisticValue<int>* value = nullptr;
    KCORE::Property<int> property;
  };
  struct FloatRow {
    FloatRow(uint32_t i, const char* n) : id(i), name(n) {}
    uint32_t id;
    const char* name;
    KENGINE::StatisticValue<float>* value = nullptr;
    KCORE::Property<float> property;
  };
  IntRow* FindInt(uint32_t id);
  FloatRow* FindFloat(uint32_t id);
  void AddInt(uint32_t id, int amount);
  void AddFloat(uint32_t id, float amount);
  void OnRpcEnabled(const KCORE::PropertyFunctionValue&) { OnBoostEnabled(); }
  void OnRpcDisabled(const KCORE::PropertyFunctionValue&) { OnBoostDisabled(); }
  void ResetStatistics();

  KCORE::PropertyFunctionHandle rpcEnabled_, rpcDisabled_;
  Car* car_ = nullptr;
  KENGINE::StatisticValueGroup* group_ = nullptr;
  bool boosting_ = false;
  int highestBoostTarget_ = 0;
  IntRow ints_[9];
  FloatRow floats_[7];
  KCORE::Property<float> drivenDistance_, currentDrifting_, currentAirtime_;
  KCORE::Property<int> fragsDuringRage_;
  KCORE::Property<bool> allTargetsDestroyed_;
  KCORE::Array<KCORE::Property<int>*> awards_;
  KCORE::Property<bool> airborne_;
  KCORE::Property<float> slipstream_, drift_;
  KCORE::Property<int> position_;
  std::set<std::string> unknownAwards_;
};

// "PlayerMenuStatisticsTracker": the front end's statistics tracker, made
// by the global menu rule. It keeps the base behaviour; its integer handle
// is never bound.
class PlayerMenuStatisticsTracker : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "PlayerMenuStatisticsTracker";
  using KENGINE::ClientComponent::ClientComponent;

 private:
  KCORE::Property<int32_t> value_;
};

}  // namespace KGAME
