#pragma once
// The server's authority over a car's boost: the charge (0 to 1), when a
// boost may start and when it ends, the burn while boosting and every way
// the charge is earned back (time, drift, slipstream, airtime, score,
// activations, collectables, and for the rage variant damage dealt and
// objects hit). The client's boost (CarBoost.h) only asks, through the
// commands below, and mirrors "IsBoosting", "BoostLevel", "BoostExp",
// "BoostCharge" and "CanEnable".
//
// The server's mirrors of the client's driving-style measurements sit here
// too: "DriftingAmount.Drift", "AirtimeAmount.Status"/"Airtime" and
// "SlipstreamAmount.Amount" under each player's path.

#include <cstdint>
#include <string>

#include "kcore/container/Array.h"
#include "kcore/math/HermiteCurve.h"
#include "kcore/property/Property.h"
#include "kcore/property/PropertyFunction.h"
#include "kcore/property/PropertyPath.h"
#include "kengine/component/Event.h"
#include "kengine/component/GameComponent.h"

namespace KGAME {

class ServerCarHealth;
class ServerFragTracker;
class ServerMomentumTracker;

// The boost table of a car (under the path the gameplay table loader hands
// over). A table whose "Burntime" array is empty or holds an entry of 0 or
// less, or whose "BoostGainMul" array is empty, cannot drain or earn a
// charge: it is refused whole and the last usable table stays.
struct BoostTable {
  KCORE::Array<int> burnTime;  // ms a full charge lasts, per level
  float overTimeRecharge = 0.0f;
  float boostCost = 0.0f;
  float driftRechargeThreshold = 0.0f;
  KCORE::HermiteCurve driftRechargeOverTime;
  KCORE::HermiteCurve driftRechargeOverAngle;
  KCORE::HermiteCurve slipstreamRechargeCurve;
  float airtimeRecharge = 0.0f;
  float rechargePerActivation = 0.0f;
  float rechargePerCollectable = 0.0f;
  KCORE::Array<float> boostGainMul;  // per level
  KCORE::HermiteCurve rechargeOverDistanceToFirst;
  float rechargePerScore = 0.0f;
  // The rage variant's.
  KCORE::HermiteCurve rageRecharge;
  KCORE::HermiteCurve objectRecharge;

  // Reads the table at `path`; the AI's over-time rate for an AI player.
  // False, with the offending key in `error`, for a table that is refused.
  bool Read(const KCORE::PropertyPath& path, bool aiPlayer, std::string& error);
};

// "<player>.Boost" on the server (the car-tuning rules' class).
class ServerCarBoost : public KENGINE::ServerComponent {
 public:
  static constexpr const char* kClassName = "ServerCarBoost";
  static constexpr int kCooldownMs = 1000;
  // The charge that counts as full when it is climbed to.
  static constexpr float kFull = 0.9999f;
  // Where a refused table is reported.
  static constexpr const char* kDebugTarget = "Boost";

  ServerCarBoost(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                 const KCORE::PropertyPath& name);
  ~ServerCarBoost() override;

  void Init() override;
  void Reset(const KENGINE::FrameRecord& frame) override;
  void Update(const KENGINE::FrameRecord& frame) override;

  // Back to the starting state: a full charge, level 0, nothing pending.
  virtual void ResetBoost();
  // Handlers the player rules link (their names as the rules give them).
  virtual void OnResetDone(int carId);                          // a reset stops a running boost
  virtual void OnCarWrecked(int carId, uint32_t timeMs);       // stops it and empties the charge
  virtual void OnBoostTableLoaded(KCORE::PropertyPath table);  // binds the table again
  virtual void OnRespawned();                                  // the 1000 ms cooldown
  // The car's score record: the activation count (0 to 255) and every award.
  virtual void OnActivationsUpdated(int carId, int count);
  virtual void OnScoreAdded(int category, int points);

  // The client's commands (each only from the car's own client).
  void OnTryToEnable();
  void OnTryToDisable();
  void OnClearBoost();
  void OnFillBoost();
  void OnAwardFillBoost();
  void OnCollectableFillBoost();

  bool CanStartBoost() const;
  bool CanRecharge() const;
  // Every change of the charge: positive amounts scaled by the gain.
  void AddCharge(float amount);
  float GetGainMultiplier() const;

  float GetCharge() const { return charge_.Get(); }
  bool IsBoosting() const { return boosting_.Get(); }
  bool GetShouldBoost() const { return shouldBoost_.Get(); }
  bool GetCanEnable() const { return canEnable_.Get(); }
  int GetRechargedTimes() const { return rechargedTimes_.Get(); }
  int GetLevel() const { return static_cast<int>(level_.Get()); }
  int GetCooldownMs() const { return cooldownMs_; }
  int GetPendingScore() const { return pendingScore_; }
  int GetCarId() const { return carId_; }
  bool HasUsableTable() const { return tableUsable_; }
  const BoostTable& GetTable() const { return table_; }
  const std::string& GetTableError() const { return tableError_; }
  // Counts of the calls to the client since creation (for tests and runs).
  int GetEnableCalls() const { return enableCalls_; }
  int GetRechargedCalls() const { return rechargedCalls_; }

  KENGINE::Event boostStarted;  // ()
  KENGINE::Event boostStopped;  // ()

 protected:
  virtual void UpdateRecharge(const KENGINE::FrameRecord& frame);
  virtual bool ReadExtraTable(const KCORE::PropertyPath&, std::string&) { return true; }
  void StartBoost();
  void StopBoost();
  // True when the sender of the call being delivered may act for this car.
  bool Owned() const;
  bool IsWrecked() const;
  KCORE::PropertyPath GetOwnerBase() const;

  Local<int> rechargedTimes_;
  Local<bool> shouldBoost_;
  Local<bool> boosting_;
  Local<bool> canEnable_;
  Local<char> level_;
  Local<char> exp_;
  Local<float> charge_;
  bool stopRequested_ = false;
  bool distanceRecharge_ = false;
  bool aiPlayer_ = false;
  bool rechargeEnabled_ = true;
  int cooldownMs_ = 0;
  int driftTimeMs_ = 0;
  bool drifting_ = false;
  int pendingScore_ = 0;
  float driftGainTotal_ = 0.0f;
  int carId_ = -1;
  ServerCarHealth* health_ = nullptr;
  float carGainMultiplier_ = 1.0f;
  float aiGainMultiplier_ = 1.0f;
  BoostTable table_;
  bool tableUsable_ = false;
  std::string tableError_;
  int enableCalls_ = 0;
  int rechargedCalls_ = 0;

 private:
  void UpdateBurn(const KENGINE::FrameRecord& frame);
  void UpdateDriftRecharge();
  void CallClients(KCORE::PropertyFunctionHandle& handle);
  float ReadInput(const char* relative, float fallback) const;

  KCORE::PropertyFunctionHandle enableBoost_, disableBoost_, resetTimer_, rechargedCompletely_;
  KCORE::PropertyFunctionHandle clearBoostCmd_, fillBoostCmd_, awardFillCmd_, collectableFillCmd_, tryEnableCmd_,
      tryDisableCmd_;
};

// "<player>.Boost" on the server in races and derbies: charged also by the
// damage its car deals and the objects it hits.
class ServerRageBoost : public ServerCarBoost {
 public:
  static constexpr const char* kClassName = "ServerRageBoost";

  ServerRageBoost(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                  const KCORE::PropertyPath& name);
  ~ServerRageBoost() override;

  void Init() override;
  void Update(const KENGINE::FrameRecord& frame) override;
  void OnCarWrecked(int carId, uint32_t timeMs) override;
  // The car's momentum tracker: damage its car caused, damage it received.
  void OnDamageCaused(int carId);
  void OnDamageReceived(int carId);
  // The race score's activations (the rage variant's own handler beside the
  // charge's): while boosting, the rage timer starts again once it has run
  // out. It runs kRageTimerMs of game time.
  static constexpr int kRageTimerMs = 250;
  void OnRageActivationsUpdated(int carId, int count);
  int GetRageTimerMs() const { return rageTimerMs_; }
  uint32_t GetRageTimerStarts() const { return rageTimerStarts_; }

  float GetRageTotal() const { return rageTotal_; }
  float GetObjectTotal() const { return objectTotal_; }
  int GetWreckModeCalls() const { return wreckModeCalls_; }

 protected:
  void UpdateRecharge(const KENGINE::FrameRecord& frame) override;

 private:
  float rageTotal_ = 0.0f;
  float objectTotal_ = 0.0f;
  int wreckModeCalls_ = 0;
  int rageTimerMs_ = 0;
  uint32_t rageTimerStarts_ = 0;
  ServerFragTracker* frags_ = nullptr;
  ServerMomentumTracker* momentum_ = nullptr;
  KCORE::PropertyFunctionHandle wreckMode_;
};

// The server's mirrors of the client's measurements: values only.
class ServerDriftingAmount : public KENGINE::ServerComponent {
 public:
  static constexpr const char* kClassName = "ServerDriftingAmount";
  ServerDriftingAmount(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                       const KCORE::PropertyPath& name);
  void Init() override;
  float GetDrift() const { return drift_.GetOr(0.0f); }

 private:
  Remote<float> drift_;
};

class ServerAirtimeAmount : public KENGINE::ServerComponent {
 public:
  static constexpr const char* kClassName = "ServerAirtimeAmount";
  ServerAirtimeAmount(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                      const KCORE::PropertyPath& name);
  void Init() override;
  bool IsAirborne() const { return status_.GetOr(false); }

 private:
  Remote<int> airtime_;
  Remote<bool> status_;
};

class ServerSlipstreamAmount : public KENGINE::ServerComponent {
 public:
  static constexpr const char* kClassName = "ServerSlipstreamAmount";
  ServerSlipstreamAmount(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                         const KCORE::PropertyPath& name);
  void Init() override;
  void OnBoostTableLoaded(KCORE::PropertyPath) {}
  float GetAmount() const { return amount_.GetOr(0.0f); }

 private:
  Remote<float> amount_;
};

}  // namespace KGAME
