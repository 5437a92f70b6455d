#pragma once
// The server's side of the per-car collision trackers: the damage data each
// client reports about its own car, the contact counts, the rotation after a
// hit, and the boost statistics sent back to the client. Everything a client
// reports is checked: only the car's own client may report, car indices
// must name a car the server tracks, and vectors must lie in the encoded range.

#include <array>
#include <cstdint>
#include <vector>

#include "kcore/math/Vector.h"
#include "kcore/property/Property.h"
#include "kcore/property/PropertyArray.h"
#include "kcore/property/PropertyFunction.h"
#include "kengine/component/Event.h"
#include "kengine/component/GameComponent.h"

namespace KGAME {

// One tick's damage of one car as its client reports it.
struct DamageReport {
  static constexpr int kMaxSources = 31;       // car indices 0 to 30
  static constexpr float kMaxComponent = 1000.0f;
  std::vector<uint8_t> sources;
  std::vector<KCORE::Vector3> velocities;
  KCORE::Vector3 staticObject, dynamicObject, shockwave;
};

// The client's shock-wave buffer: at most 64 pushes between two ticks.
class ShockwaveBuffer {
 public:
  static constexpr int kCapacity = 64;
  struct Entry {
    uint32_t carIndex;
    KCORE::Vector3 push;
  };
  bool Add(uint32_t carIndex, const KCORE::Vector3& push);
  int Size() const { return count_; }
  const Entry& operator[](int i) const { return entries_[static_cast<std::size_t>(i)]; }
  void Clear() { count_ = 0; }

 private:
  std::array<Entry, kCapacity> entries_{};
  int count_ = 0;
};

// "<player>.MomentumTracker" on the server.
class ServerMomentumTracker : public KENGINE::ServerComponent {
 public:
  static constexpr const char* kClassName = "ServerMomentumTracker";

  ServerMomentumTracker(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                        const KCORE::PropertyPath& name);
  ~ServerMomentumTracker() override;
  void Init() override;

  // "DamageDataAvailable": reads the mirrored damage values and receives them.
  void OnDamageDataAvailable(int sender);
  // Takes a report of this car's client: credits each source car's tracker
  // with the damage it dealt, then fires damageReceived. A report from
  // another client, or one naming no valid source, changes nothing; invalid
  // pairs and vectors are dropped.
  bool Receive(const DamageReport& report);

  int GetCarId() const { return carId_; }
  const std::vector<uint8_t>& GetSources() const { return sources_; }
  const std::vector<KCORE::Vector3>& GetVelocities() const { return velocities_; }
  const KCORE::Vector3& GetStaticObject() const { return static_; }
  const KCORE::Vector3& GetDynamicObject() const { return dynamic_; }
  const KCORE::Vector3& GetShockwave() const { return shockwave_; }
  const KCORE::Vector3& GetLastDealt() const { return lastDealt_; }
  int GetLastVictim() const { return lastVictim_; }
  ServerMomentumTracker* GetTracker(int carId) const;

  KENGINE::Event damageReceived;  // (int car id)
  KENGINE::Event damageCaused;         // (int car id)

 private:
  void OnCall(const KCORE::PropertyFunctionValue& call);

  RemoteArray<uint8_t> sourceValue_;
  RemoteArray<KCORE::Vector3> velocityValue_;
  Remote<KCORE::Vector3> staticValue_, dynamicValue_, shockwaveValue_;
  KCORE::PropertyFunctionHandle available_;
  int carId_ = -1;
  std::vector<uint8_t> sources_;
  std::vector<KCORE::Vector3> velocities_;
  KCORE::Vector3 static_, dynamic_, shockwave_;
  KCORE::Vector3 lastDealt_;
  int lastVictim_ = -1;
  std::vector<ServerMomentumTracker*> trackers_;
};

// "<player>.ContactTracker" on the server: the client's contact counts.
class ServerPlayerContactTracker : public KENGINE::ServerComponent {
 public:
  static constexpr const char* kClassName = "ServerPlayerContactTracker";
  static constexpr int kCars = 24;
  static constexpr int kNoContactMs = 10000000;

  ServerPlayerContactTracker(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                             const KCORE::PropertyPath& name);
  void Init() override;
  // An index without an entry reads as never touched.
  int TimeSinceContact(int carIndex) const;
  int ContactCount(int carIndex) const;

 private:
  RemoteArray<int> time_, count_;
};

// "<player>.MotionTracker" on the server: the rotation after a hit.
class ServerPlayerMotionTracker : public KENGINE::ServerComponent {
 public:
  static constexpr const char* kClassName = "ServerPlayerMotionTracker";

  ServerPlayerMotionTracker(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                            const KCORE::PropertyPath& name);
  ~ServerPlayerMotionTracker() override;
  void Init() override;
  // "RpcStoppedTracking": taken from the car's own client with finite angles.
  void OnStoppedTracking(float x, float y, float z);
  const KCORE::Vector3& GetLastRotation() const { return last_; }

  KENGINE::Event rotationReported;  // (int car id, float x, float y, float z)

 private:
  void OnCall(const KCORE::PropertyFunctionValue& call);
  KCORE::Vector3 last_;
  int carId_ = -1;
  KCORE::PropertyFunctionHandle stopped_;
};

// "<player>.StatisticsTracker" on the server: boost start and end to the client.
class ServerPlayerStatisticsTracker : public KENGINE::ServerComponent {
 public:
  static constexpr const char* kClassName = "ServerPlayerStatisticsTracker";

  ServerPlayerStatisticsTracker(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                const KCORE::PropertyPath& name);
  ~ServerPlayerStatisticsTracker() override;
  void Init() override;
  void OnBoostStarted();
  void OnBoostStopped();

 private:
  KCORE::PropertyFunctionHandle enabled_, disabled_;
};

}  // namespace KGAME
