#pragma once
// Every car's race status (RaceNames.h, RaceStatusValue): the server
// component at "RaceStatus" under the car's path owns it, changes it on
// request, announces every change with "RpcUpdateRaceStatus" and, in
// derbies, runs the contact timer; the client twin mirrors it, tells the car
// when it is out of the race, forwards kill requests of track triggers, and
// runs the delayed reset of a car that stays in a reset trigger.

#include <cstdint>
#include <vector>

#include "kcore/property/Property.h"
#include "kcore/property/PropertyFunction.h"
#include "kcore/text/String.h"
#include "kengine/component/Event.h"
#include "kengine/component/GameComponent.h"
#include "kgame/race/state/RaceNames.h"

namespace KGAME {

class ServerPlayerRaceStatus : public KENGINE::ServerComponent {
 public:
  static constexpr const char* kClassName = "ServerPlayerRaceStatus";

  ServerPlayerRaceStatus(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                         const KCORE::PropertyPath& name);
  ~ServerPlayerRaceStatus() override;

  // Reads "EnableContactTimer" (false when missing), the contact-time
  // settings and the car's "CarId", then resets.
  void Init() override;
  // Contact timer := initial time; status := racing, announced.
  void Reset(const KENGINE::FrameRecord& frame) override;
  // With the contact timer: counts it down; below 0 the status becomes 2
  // (announced on every such tick) and the timer stays at 0.
  void Update(const KENGINE::FrameRecord& frame) override;

  int GetStatus() const { return raceStatus_.GetOr(RaceStatusValue::NotSet); }
  // The rules' write: status := s, announced to the clients.
  void SetStatus(int status);
  // A client's request ("RpcRequestStatusChange"): only a kill (4), only
  // from a sender owning the car, only while the car is still in the race
  // (status 1 or 2). Returns whether it was taken.
  bool OnRequestStatusChange(int status);
  // Damage dealt to another car adds contact time, up to the maximum.
  void AddContactTime(int ignored);
  void OnDamageCaused(int ignored) { AddContactTime(ignored); }
  // Contact timer := initial time; status := racing.
  void RestartContactTimer();

  bool IsContactTimerEnabled() const { return contactTimerEnabled_; }
  int GetContactTimer() const { return contactTimer_.GetOr(0); }
  int GetCarId() const { return carId_; }

 private:
  void Announce(int status);
  void RequestFromClient(int status) { OnRequestStatusChange(status); }
  void Ignore(int) {}

  int carId_ = -1;
  bool contactTimerEnabled_ = false;
  KCORE::Property<int> contactAdd_;
  KCORE::Property<int> contactInitial_;
  KCORE::Property<int> contactMaximum_;
  KCORE::PropertyFunctionHandle rpcUpdateRaceStatus_;
  KCORE::PropertyFunctionHandle rpcRequestStatusChange_;
  KENGINE::ServerComponent::Local<int> contactTimer_;
  KENGINE::ServerComponent::Local<int> raceStatus_;
};

class PlayerRaceStatus : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "PlayerRaceStatus";
  static constexpr int kResetDelayMs = 10000;
  static constexpr int kKeepAliveMs = 300;

  PlayerRaceStatus(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                   const KCORE::PropertyPath& name);
  ~PlayerRaceStatus() override;

  void Init() override;
  void Reset(const KENGINE::FrameRecord& frame) override;
  // Runs the pending trigger reset: a gap of more than 300 ms between
  // touches cancels it; 10 s of touching fires resetNow.
  void Update(const KENGINE::FrameRecord& frame) override;

  // A reset trigger touches the car (every touch).
  void TriggerReset();
  // A kill trigger touches the car: asks the server for status 4.
  void RequestKill();
  // "RpcUpdateRaceStatus": status 3 fires outOfRace.
  void OnUpdateRaceStatus(int status);

  // The mirror of the server's status.
  int GetStatus();
  bool IsResetPending() const { return resetPending_; }
  int GetResetCountdown() const { return resetCountdown_; }

  KENGINE::Event outOfRace;  // ()
  // The car stayed in a reset trigger long enough: linked to the car's
  // reset component, which resets it now.
  KENGINE::Event resetNow;  // ()

 private:
  void Idle();
  void Empty(int) {}

  bool resetPending_ = false;
  int resetCountdown_ = kResetDelayMs;
  int keepAlive_ = kKeepAliveMs;
  KENGINE::ClientComponent::Remote<int> raceStatusMirror_;
  RpcCall requestStatusChange_;
  KCORE::PropertyFunctionHandle rpcUpdateRaceStatus_;
};

// A player leaving a network race: the client hears it from the session
// tracker and tells the server ("PlayerDisconnected"), which sets the car's
// race status to 5 and tells the rules.
class ServerConnectionStateManager : public KENGINE::ServerComponent {
 public:
  static constexpr const char* kClassName = "ServerConnectionStateManager";

  ServerConnectionStateManager(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                               const KCORE::PropertyPath& name);
  ~ServerConnectionStateManager() override;

  // Collects the race status of every car ("Cars.Car#.RaceStatus", indexed
  // by car id) and reads "Enabled".
  void Init() override;
  // Ids without a race status are refused (no change, no event).
  bool OnPlayerDisconnected(int carId);
  bool IsEnabled() const { return enabled_; }
  std::size_t GetStatusCount() const { return statuses_.size(); }

  KENGINE::Event playerDisconnected;  // (int car id)

 private:
  void Receive(int carId) { OnPlayerDisconnected(carId); }

  bool enabled_ = false;
  KCORE::PropertyFunctionHandle command_;
  std::vector<ServerPlayerRaceStatus*> statuses_;
};

class ConnectionStateManager : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "ConnectionStateManager";

  ConnectionStateManager(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                         const KCORE::PropertyPath& name);
  ~ConnectionStateManager() override;

  void Init() override;
  // The session tracker's player-left event: marks the car disconnected and
  // tells the server (again for a second report).
  void OnPlayerLeft(int carId, const KCORE::String& name);
  // The race is starting: every car counts as connected again.
  void OnRaceStarting();
  bool IsConnected(int carId) const;
  bool IsEnabled() const { return enabled_; }

 private:
  void Empty(int) {}

  bool enabled_ = false;
  std::vector<uint8_t> connected_;
  RpcCall command_;
};

}  // namespace KGAME
