#pragma once
// The client's side of the per-player trackers around car-to-car hits: the
// contact runs with each other car, the rotation after a hit, the rival the
// server names, and the damage protection while the AI drives a human car.
// Each feeds a server component of the same path (ServerTrackers.h,
// ServerFrags.h, DamageProtection.h).

#include <cstdint>

#include "kcore/math/Quaternion.h"
#include "kcore/math/Vector.h"
#include "kcore/property/Property.h"
#include "kcore/property/PropertyArray.h"
#include "kcore/property/PropertyFunction.h"
#include "kengine/component/Event.h"
#include "kengine/component/GameComponent.h"
#include "kgame/damage/FragTracker.h"

namespace KGAME {

class Car;

// "<player>.ContactTracker": per other car, the milliseconds since the last
// contact and the length of the current run of contacts, mirrored by the
// server's tracker.
class PlayerContactTracker : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "PlayerContactTracker";
  static constexpr int kCars = 24;
  static constexpr int kRunGapMs = 1000;  // a longer gap starts a new run
  static constexpr int kResetMs = 10000000;

  PlayerContactTracker(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                       const KCORE::PropertyPath& name);
  void Init() override;
  void Reset(const KENGINE::FrameRecord& frame) override;
  void Update(const KENGINE::FrameRecord& frame) override;

  // A collision record with car `carIndex`; an index without an entry is
  // not counted (the arrays hold 24 cars).
  void OnCarContact(int carIndex);
  int TimeSinceContact(int carIndex) const;
  int ContactCount(int carIndex) const;

 private:
  void ResetTimes();
  KCORE::PropertyArray<int> time_, count_;
};

// "<player>.MotionTracker": after a hit by another car, the car's rotation
// over the next three seconds, reported to the server as three angles.
class PlayerMotionTracker : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "PlayerMotionTracker";
  static constexpr int kWindowMs = 3000;

  PlayerMotionTracker(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                      const KCORE::PropertyPath& name);
  void Init() override;
  void Reset(const KENGINE::FrameRecord& frame) override;
  void Update(const KENGINE::FrameRecord& frame) override;

  // A hit by another car: starts the window unless one is running.
  virtual void StartTracking();
  // The window from a given orientation (the car's, or a test's).
  void StartFrom(const KCORE::Quaternion& orientation);
  // One tick of the window with the orientation at its end; true when the
  // window closed and the total went out.
  bool Step(const KCORE::Quaternion& orientation, int stepMs);

  bool IsTracking() const { return tracking_; }
  const KCORE::Vector3& GetTotal() const { return total_; }
  int GetReportCount() const { return reports_; }
  // Rotation about x, y and z of a unit quaternion, in radians.
  static KCORE::Vector3 EulerAngles(const KCORE::Quaternion& q);

 private:
  void NoReport() {}
  bool tracking_ = false;
  int elapsedMs_ = 0;
  KCORE::Quaternion previous_;
  KCORE::Vector3 lastStep_, total_;
  int reports_ = 0;
  RpcCall stopped_;
  Car* car_ = nullptr;
};

// "<player>.RivalTracker": the rival the server named, for the frags.
class PlayerRivalTracker : public KENGINE::ClientComponent, public FragRivalSource {
 public:
  static constexpr const char* kClassName = "PlayerRivalTracker";

  PlayerRivalTracker(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                     const KCORE::PropertyPath& name);
  ~PlayerRivalTracker() override;
  void Init() override;
  void Reset(const KENGINE::FrameRecord& frame) override;

  // "RpcSetRival" of the server: -1 for none.
  void OnSetRival(int rivalCarId);
  int GetRivalCarId() const override { return rival_; }
  // The server's remaining rival time (negative: no countdown).
  int GetRivalTimer() const { return timer_.IsBound() ? timer_.Get() : -1; }

  KENGINE::Event rivalChanged;  // (int rival car id)

 private:
  void OnSetRivalCall(const KCORE::PropertyFunctionValue& call);
  int rival_ = -1;
  Remote<int> timer_;
  KCORE::PropertyFunctionHandle setRival_;
};

// "<player>.CutsceneProtection": tells the server while the AI holds the
// human car, so that it takes no damage meanwhile.
class CutsceneProtection : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "CutsceneProtection";

  CutsceneProtection(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                     const KCORE::PropertyPath& name);
  void Enable() { Send(true); }
  void Disable() { Send(false); }
  // The AI's events (control taken, control given back).
  void OnControlTaken() { Enable(); }
  void OnControlReturned() { Disable(); }
  int GetSentCount() const { return sent_; }

 private:
  void Send(bool on);
  void NoReport(bool) {}
  RpcCall set_;
  int sent_ = 0;
};

}  // namespace KGAME
