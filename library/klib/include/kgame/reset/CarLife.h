#pragma once
// The client's side of a car's life: the wrecked flag the rest of the car
// reads, the reset requests sent to the server, the respawn wait of a
// wrecked car, and the camera target's wreck state. The server decides
// (ServerCarLife.h); these components carry its calls ("WreckCar",
// "RepairCar", "ResetCar") out and fire the two events most of the car
// listens to: wrecked (int car index) and reset done (int car index, bool
// respawn).

#include <cstdint>

#include "kcore/math/Matrix4.h"
#include "kcore/property/Property.h"
#include "kcore/property/PropertyFunction.h"
#include "kengine/component/Event.h"
#include "kengine/component/GameComponent.h"
#include "kgame/cameratarget/CameraTarget.h"
#include "kgame/car/control/ControllerCompanions.h"

namespace KGAME {

class BaseController;
class Car;

// The car index a per-car component works for: the car's id at the parent
// path, else the "Id" written there, else -1.
int CarLifeIndexOf(const KENGINE::GameComponent& component, Car** car = nullptr);

// "<car>.CarHealth".
class CarHealth : public KENGINE::ClientComponent, public CarWreckState {
 public:
  static constexpr const char* kClassName = "CarHealth";

  CarHealth(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
            const KCORE::PropertyPath& name);
  ~CarHealth() override;

  void Init() override;
  // Clears the flag without firing.
  void Reset(const KENGINE::FrameRecord& frame) override;

  // The server's calls.
  void OnWreckCar();
  void OnRepairCar();

  bool IsWrecked() const override { return wrecked_; }
  int GetCarIndex() const { return carIndex_; }
  int GetRequestWreckSlot() const { return requestWreck_.slot; }
  int GetRequestRepairSlot() const { return requestRepair_.slot; }

  KENGINE::Event wrecked;   // (int car index)
  KENGINE::Event repaired;  // (int car index)

 private:
  void Empty() {}

  Car* car_ = nullptr;
  int carIndex_ = -1;
  bool wrecked_ = false;
  KCORE::PropertyFunctionHandle wreckCar_;
  KCORE::PropertyFunctionHandle repairCar_;
  // Registered for the server's damage rules; nothing here sends them.
  RpcCall requestWreck_;
  RpcCall requestRepair_;
};

// "<car>.CarReset": asks the server for resets and fires reset done when the
// server carried one out.
class CarReset : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "CarReset";
  // The wait of a reset asked for from the pause menu.
  static constexpr int32_t kDelayMs = 3000;

  CarReset(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
           const KCORE::PropertyPath& name);
  ~CarReset() override;

  void Init() override;
  // Forgets a pending request; a delayed reset keeps counting.
  void Reset(const KENGINE::FrameRecord& frame) override;
  // Counts the delayed reset down by the frame's real time: the pause menu
  // asks for it while game time stands still.
  void EndFrame(const KENGINE::FrameRecord& frame) override;

  // Requests; each is sent once while it is pending.
  void ResetNow();
  void ResetWithRespawn();
  void ResetAfterDelay();
  void CancelReset();
  // The server's call, with the kind of reset it served (true: a free one,
  // asked for with ResetWithRespawn), which another machine's client cannot
  // know from its own requests.
  void OnResetCar(bool respawn);

  bool IsPending() const { return pending_; }
  bool IsDelayed() const { return delayed_; }
  bool IsRespawn() const { return respawn_; }
  int32_t GetDelayLeft() const { return delayTimer_; }
  int GetCarIndex() const { return carIndex_; }
  int GetRequestResetSlot() const { return requestReset_.slot; }
  int GetCancelResetSlot() const { return cancelReset_.slot; }

  KENGINE::Event resetDone;  // (int car index, bool respawn)

 private:
  void SendRequest(bool respawn);
  void Empty() {}

  int carIndex_ = -1;
  int32_t delayTimer_ = 0;
  bool pending_ = false;
  bool delayed_ = false;
  bool respawn_ = false;
  KCORE::PropertyFunctionHandle resetCar_;
  RpcCall requestReset_;
  RpcCall cancelReset_;
};

// What the respawn wait asks of the local viewports ("ViewportManager"):
// per viewport, the car its camera target follows, its camera's kind and
// its view and projection (row vectors, depth 0 to 1).
class WreckViewports {
 public:
  struct View {
    KCORE::PropertyPath followedCar;  // full path of the followed car, or empty
    int cameraKind = 1;
    KCORE::Matrix4 view;
    KCORE::Matrix4 projection;
  };
  virtual ~WreckViewports() = default;
  virtual int GetViewCount() const = 0;
  virtual bool GetView(int index, View& out) const = 0;
};

// "<car>.EnvironmentWreck": brings a wrecked car back once its respawn time
// has passed and no viewport sees it.
class EnvironmentWreck : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "EnvironmentWreck";

  EnvironmentWreck(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                   const KCORE::PropertyPath& name);

  void Init() override;
  void Reset(const KENGINE::FrameRecord& frame) override;
  void Update(const KENGINE::FrameRecord& frame) override;

  void OnWrecked(int carIndex);
  void OnResetDone(int carIndex, bool respawn);
  void OnGameplayTableLoaded(KCORE::PropertyPath table) { (void)table; }

  // Out of sight: a viewport follows the car, or none sees it.
  bool IsOutOfSight() const;

  bool IsWaiting() const { return waiting_; }
  int32_t GetWreckClock() const { return wreckClock_; }
  int32_t GetRespawnTime() const { return respawnTime_; }
  // Companions found at Init (tests may set them).
  void SetViewports(const WreckViewports* viewports) { viewports_ = viewports; }

 private:
  Car* car_ = nullptr;
  BaseController* controller_ = nullptr;
  CarReset* reset_ = nullptr;
  const WreckViewports* viewports_ = nullptr;
  int32_t wreckClock_ = 0;
  bool waiting_ = false;
  int32_t respawnTime_ = 0;
  KCORE::Property<int32_t> respawnTimeMs_;
  KCORE::Property<int32_t> respawnTimeBoostMs_;
  KCORE::Property<bool> boosting_;
};

// "<car>.CameraTarget": the wreck state the action camera reads (0 normal,
// 1 wrecked, 4 wrecked and waiting for the wreck camera). The cameras give
// it a camera to aim.
class CameraTargetWreckable : public CameraTargetCar {
 public:
  static constexpr const char* kClassName = "CameraTargetWreckable";
  static constexpr int kNormal = 0;
  static constexpr int kWrecked = 1;
  static constexpr int kWaitingForWreckCamera = 4;

  using CameraTargetCar::CameraTargetCar;

  void Reset(const KENGINE::FrameRecord& frame) override;

  void OnWrecked(int carIndex);
  void OnWreckedLate(int carIndex);
  void OnResetDone(int carIndex, bool respawn);
  int GetWreckState() const { return state_; }

 private:
  int state_ = kNormal;
};

}  // namespace KGAME
