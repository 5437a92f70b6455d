#pragma once
// Frags and rivals on the server. Every damaging hit from another car names
// that car the victim's wreck suspect for the tag time; a wreck credits the
// suspect. A client may also report that its car's shockwave took another car
// down, which credits at once; the wreck that follows within the tag time
// does not credit the same frag again.

#include <cstdint>
#include <memory>
#include <vector>

#include "kcore/property/Property.h"
#include "kcore/property/PropertyFunction.h"
#include "kengine/component/Event.h"
#include "kengine/component/GameComponent.h"

namespace KGAME {

// "FragTracker" under the server's root: one record per car, by car id.
class ServerFragTracker : public KENGINE::ServerComponent {
 public:
  static constexpr const char* kClassName = "ServerFragTracker";
  static constexpr const char* kTagTimePath = "Settings.Gameplay.General.TagTimeMs";
  // Used when the setting is absent.
  static constexpr int kDefaultTagTimeMs = 5000;
  static constexpr int kMaxCars = 64;

  struct Record {
    int carId = -1;
    bool wrecked = false;
    uint32_t suspectTime = 0;
    // The attacker a shockwave report already credited for this victim,
    // until the victim is wrecked, restored or names another suspect.
    int shockwaveCredited = -1;
    Local<int> frags, boostFrags, fragTarget, wreckSuspect, deaths;
    KCORE::Property<bool> boosting;
    KCORE::PropertyFunctionHandle addFrag, addShockwaveFrag, addWreck, addTakenDown, playerFragged;
  };

  ServerFragTracker(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                    const KCORE::PropertyPath& name);
  ~ServerFragTracker() override;

  void Init() override;
  void Reset(const KENGINE::FrameRecord& frame) override;
  void Update(const KENGINE::FrameRecord& frame) override;

  void RegisterHit(int victim, int attacker, uint32_t timeMs);
  int GetWreckSuspect(int carId) const;
  void OnWrecked(int carId, uint32_t timeMs);
  void OnRepaired(int carId);
  void OnShockwaveFrag(int attacker, int victim, int count);
  void OnCarWreckCounted(int carId, uint32_t timeMs);

  int GetFrags(int carId) const;
  int GetBoostFrags(int carId) const;
  int GetDeaths(int carId) const;
  int GetCarCount() const { return static_cast<int>(records_.size()); }
  int GetTagTimeMs() const { return tagTimeMs_; }
  // The clock a shockwave report names its suspect with (the damage rules').
  void SetClock(uint32_t timeMs) { clockMs_ = timeMs; }

  KENGINE::Event frag;       // (int attacker, int victim, bool boosting)
  KENGINE::Event boostFrag;  // (int attacker)

 private:
  Record* At(int carId) const;
  void AwardFrag(int victim, int attacker);
  void Credit(Record& attacker, int victim, bool boosting);
  void Fragged(int attacker, int victim);

  std::vector<std::unique_ptr<Record>> records_;
  int tagTimeMs_ = kDefaultTagTimeMs;
  uint32_t clockMs_ = 0;
};

// "<player>.FragHelper": the shockwave frag reports of the player's client.
class ServerPlayerFragHelper : public KENGINE::ServerComponent {
 public:
  static constexpr const char* kClassName = "ServerPlayerFragHelper";

  ServerPlayerFragHelper(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                         const KCORE::PropertyPath& name);
  ~ServerPlayerFragHelper() override;
  void Init() override;

  // "RpcAddShockwaveFrag" (attacker, victim, count): taken only from the
  // client of this car, naming this car as the attacker, another car in
  // range as the victim and a count of 1 to the number of cars.
  void OnReport(int attacker, int victim, int count);
  int GetCarId() const { return carId_; }

  KENGINE::Event shockwaveFragReported;  // (int attacker, int victim, int count)

 private:
  void OnCall(const KCORE::PropertyFunctionValue& call);
  int carId_ = -1;
  KCORE::PropertyFunctionHandle report_;
};

// "<player>.RivalTracker": the car that last wrecked the player's car.
class ServerPlayerRivalTracker : public KENGINE::ServerComponent {
 public:
  static constexpr const char* kClassName = "ServerPlayerRivalTracker";
  static constexpr int kForever = 0x40000000;

  ServerPlayerRivalTracker(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                           const KCORE::PropertyPath& name);
  ~ServerPlayerRivalTracker() override;

  void Init() override;
  void Reset(const KENGINE::FrameRecord& frame) override;
  void Update(const KENGINE::FrameRecord& frame) override;

  // -1 keeps the rival for the rest of the game, 0 never sets one.
  void SetRival(int carId);
  void ClearRival();
  void RequestClear() { clearPending_ = true; }

  int GetRival() const { return rival_; }
  int GetTimer() const { return timer_.IsBound() ? timer_.Get() : -1; }
  int GetRivalTimeMs() const { return rivalTimeMs_; }

 private:
  int rival_ = -1;
  int rivalTimeMs_ = 0;
  bool clearPending_ = false;
  Local<int> timer_;
  KCORE::PropertyFunctionHandle setRival_;
};

}  // namespace KGAME
