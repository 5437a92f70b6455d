#pragma once
// The server's authority over a car's life: whether it is wrecked, the reset
// its client asked for, and how many respawns it has left. The components
// decide nothing themselves (the damage wrecks, the race rules poll the
// requests); they keep the state, call the clients ("WreckCar", "RepairCar",
// "ResetCar") and fan each decision out through their events.

#include <cstdint>

#include "kcore/property/Property.h"
#include "kcore/property/PropertyFunction.h"
#include "kengine/component/Event.h"
#include "kengine/component/GameComponent.h"

namespace KGAME {

// "<player>.CarHealth" on the server.
class ServerCarHealth : public KENGINE::ServerComponent {
 public:
  static constexpr const char* kClassName = "ServerCarHealth";

  ServerCarHealth(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                  const KCORE::PropertyPath& name);
  ~ServerCarHealth() override;

  void Init() override;
  // Clears the wreck without calling the clients.
  void Reset(const KENGINE::FrameRecord& frame) override;

  // Wrecks a running car: "WreckCar" to the clients, then Wrecked (the own
  // car id, time). A wrecked car stays as it is. The id argument is unused.
  void Wreck(int carId, uint32_t timeMs);
  // Repairs in full, wrecked or not: "RepairCar", then Repaired.
  void Repair();
  // The reset as an event handler (a reset performed on the car).
  void ClearWreck(int carId);

  bool IsWrecked() const { return wrecked_; }
  int GetCarId() const { return carId_; }

  KENGINE::Event wreckCounted;  // (int car id, uint32 ms); never fired here
  KENGINE::Event wrecked;       // (int car id, uint32 ms)
  KENGINE::Event repaired;      // (int car id)

 private:
  void Ignore() {}

  int carId_ = -1;
  bool wrecked_ = false;
  KCORE::PropertyFunctionHandle wreckCar_;
  KCORE::PropertyFunctionHandle repairCar_;
};

// "<player>.CarReset" on the server: the pending request of the client.
class ServerCarReset : public KENGINE::ServerComponent {
 public:
  static constexpr const char* kClassName = "ServerCarReset";

  ServerCarReset(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                 const KCORE::PropertyPath& name);
  ~ServerCarReset() override;

  void Init() override;
  void Reset(const KENGINE::FrameRecord& frame) override;

  // The client's requests (also called directly by the derby rules). A
  // later request before the rules' tick replaces the free flag.
  void OnRequestReset(bool freeReset);
  void OnCancelReset();
  // Carries the reset out: "ResetCar" to the clients with the free flag of
  // the request served, then ResetPerformed with the own car id (the
  // argument is unused).
  void PerformReset(int carId);

  bool IsResetRequested() const { return requested_; }
  bool IsFreeReset() const { return free_; }
  int GetCarId() const { return carId_; }

  KENGINE::Event resetPerformed;  // (int car id)

 private:
  void Ignore() {}

  int carId_ = -1;
  bool requested_ = false;
  bool free_ = false;
  KCORE::PropertyFunctionHandle resetCar_;
  KCORE::PropertyFunctionHandle requestReset_;
  KCORE::PropertyFunctionHandle cancelReset_;
};

// "<player>.CarRespawn" on the server: "RespawnsLeft" and the decision.
class ServerCarRespawn : public KENGINE::ServerComponent {
 public:
  static constexpr const char* kClassName = "ServerCarRespawn";
  // Where the race set-up writes the event's limit; absent (or negative)
  // means unlimited.
  static constexpr const char* kMaxRespawnsPath = "EventSettings.MaxRespawns";

  ServerCarRespawn(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                   const KCORE::PropertyPath& name);

  void Init() override;
  // "RespawnsLeft" back to the event's limit.
  void Reset(const KENGINE::FrameRecord& frame) override;

  // Grants a respawn (Respawned; one fewer left unless unlimited) or
  // refuses it (OutOfRespawns with the car id).
  bool TryRespawn(int carId);

  bool IsUnlimited() const { return unlimited_; }
  int GetMaxRespawns() const { return maxRespawns_; }
  int GetRespawnsLeft() const { return respawnsLeft_.IsBound() ? respawnsLeft_.Get() : maxRespawns_; }
  int GetCarId() const { return carId_; }

  KENGINE::Event respawned;      // ()
  KENGINE::Event outOfRespawns;  // (int car id)

 private:
  int carId_ = -1;
  bool unlimited_ = true;
  int maxRespawns_ = -1;
  Local<int> respawnsLeft_;
};

// The race rules' per-tick step for one car: a free request is performed at
// once; a paid one only when the respawn is granted, after its listeners
// (repair, refills) ran. A refused request stays pending for the rules.
// Returns true when the car was reset.
bool ServeResetRequest(ServerCarReset& reset, ServerCarRespawn* respawn);

}  // namespace KGAME
