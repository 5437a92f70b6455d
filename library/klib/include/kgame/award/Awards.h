#pragma once
// In-race awards of one player: the award manager (the parent of the award
// components, their restart and the award event) and the award statistics
// (speed, jump and slipstream run that award conditions are made of).

#include <cstdint>

#include "kcore/container/Array.h"
#include "kcore/math/HermiteCurve.h"
#include "kcore/property/Property.h"
#include "kcore/text/String.h"
#include "kengine/component/Event.h"
#include "kengine/component/GameComponent.h"

namespace KGAME {

class Car;

// A component placed under an AwardManager; award kinds derive from it.
class Award : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "Award";
  using ClientComponent::ClientComponent;
  // Raises the restart flag, then restarts the award.
  void Restart();
  bool IsRestarting() const { return restarting_; }

 protected:
  // What a kind clears when the race restarts; the flag is up meanwhile.
  virtual void OnRestart() {}
  void ClearRestartFlag() { restarting_ = false; }

 private:
  bool restarting_ = false;
};

// "<player>.AwardManager".
class AwardManager : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "AwardManager";
  AwardManager(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
               const KCORE::PropertyPath& name);
  void Init() override;
  void Reset(const KENGINE::FrameRecord& frame) override;
  void EndFrame(const KENGINE::FrameRecord&) override {}

  // (const KCORE::String& award name, int value), fired by award components.
  KENGINE::Event awardGranted;
  // Fires the award event and counts it in "TotalAwards".
  void Grant(const KCORE::String& name, int value);

  // One entry per component one level below the manager; null when that
  // component is not an Award.
  const KCORE::Array<Award*>& GetAwards() const { return awards_; }
  int GetTotalAwards() const { return totalAwards_.GetOr(0); }
  int GetViewportIndex() const { return viewportIndex_; }
  bool IsRaceStarted() const { return raceStarted_.GetOr(false); }
  bool IsRaceFinished() const { return raceFinished_.GetOr(false); }

 private:
  KCORE::Array<Award*> awards_;
  KCORE::Property<bool> raceFinished_, raceStarted_;
  KCORE::Property<int> totalAwards_;
  int viewportIndex_ = 0;
};

// "<player>.AwardStatsTracker".
class AwardStatsTracker : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "AwardStatsTracker";
  static constexpr float kMaxVelocity = 256.0f;
  AwardStatsTracker(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                    const KCORE::PropertyPath& name);
  void Init() override;
  void Reset(const KENGINE::FrameRecord& frame) override;
  void EndFrame(const KENGINE::FrameRecord& frame) override;
  // One frame of dtMs with the car's speed and ground contact.
  void Step(float speed, bool onGround, uint32_t dtMs);

  float GetCarVelocity() const { return carVelocity_.GetOr(0.0f); }
  int GetAirTimeDuration() const { return airDuration_.GetOr(0); }
  float GetAirTimeDistance() const { return airDistance_.GetOr(0.0f); }
  int GetSlipstreamDuration() const { return slipDuration_.GetOr(0); }
  float GetSlipstreamDistance() const { return slipDistance_.GetOr(0.0f); }

 private:
  bool InSlipstream() const;

  Car* car_ = nullptr;
  KCORE::Property<float> carVelocity_;
  KCORE::Property<int> airDuration_;
  KCORE::Property<float> airDistance_;
  KCORE::Property<float> driftSensitivity_, drift_;
  KCORE::Property<int> driftDuration_;
  KCORE::Property<float> driftDistance_;
  KCORE::Property<float> slipAmount_;
  KCORE::Property<float> slipDistance_;
  KCORE::Property<int> slipDuration_;
  KCORE::Property<float> slipSensitivity_;
  KCORE::Property<KCORE::HermiteCurve> rechargeCurve_;
};

}  // namespace KGAME
