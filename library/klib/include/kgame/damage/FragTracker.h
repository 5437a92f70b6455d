#pragma once
// The client's side of frags: the server tells the clients of a car what
// its car scored or suffered through remote calls on the car's frag record;
// the tracker turns them into FragInfo events for the HUD, the challenges,
// the action camera, the derby sounds and the statistics. It also sends its
// car's shockwave frag reports to the server.

#include <cstdint>

#include "kcore/property/PropertyFunction.h"
#include "kengine/component/Event.h"
#include "kengine/component/GameComponent.h"
#include "kgame/damage/FragInfo.h"
#include "kgame/race/actions/RaceActions.h"

namespace KGAME {

// What the tracker asks for the player's rival ("<player>.RivalTracker").
class FragRivalSource {
 public:
  virtual ~FragRivalSource() = default;
  // The rival's car id, -1 for none.
  virtual int GetRivalCarId() const = 0;
};

// "<player>.FragTracker" on the client.
class FragTracker : public KENGINE::ClientComponent, public ShockwaveFragSink {
 public:
  static constexpr const char* kClassName = "FragTracker";
  static constexpr int kMaxCars = 64;

  FragTracker(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
              const KCORE::PropertyPath& name);
  ~FragTracker() override;

  void Init() override;

  // The server's calls about this car. Calls that cannot be about it (no
  // own car id, the own car as its own victim, ids no car can have) are
  // dropped.
  virtual void OnAddFrag(int victim, bool boosting, bool shockwave);
  virtual void OnAddShockwaveFrag(int victim, bool boosting, bool shockwave, int count);
  virtual void OnAddWreck(int victim);
  virtual void OnAddTakenDown(int attacker);
  virtual void OnPlayerFragged(int attacker, int victim);
  // The car's shockwave took `victimId` down; sent to the server only with
  // "UseMapping" set, and only for this tracker's own car.
  void ReportShockwaveFrag(int attackerId, int victimId, int count) override;

  int GetCarId() const { return carId_; }
  bool UsesMapping() const { return useMapping_; }
  const FragInfo& GetLastInfo() const { return info_; }

  KENGINE::Event fragAdded;      // "FragAdded" (const FragInfo&): this car fragged another
  KENGINE::Event fraggedCarId;   // "FraggedCarId" (int victim)
  KENGINE::Event wreckAdded;     // "WreckAdded" (const FragInfo&): a wreck counted for this car
  KENGINE::Event wreckCount;     // "WreckCount" (int wrecked car)
  KENGINE::Event takenDown;      // "TakenDown" (const FragInfo&): this car was taken down
  KENGINE::Event playerFragged;  // "PlayerFragged" (int attacker, int victim): any car, any attacker

 private:
  void OnAddFragCall(const KCORE::PropertyFunctionValue& call);
  void OnAddShockwaveFragCall(const KCORE::PropertyFunctionValue& call);
  void OnAddWreckCall(const KCORE::PropertyFunctionValue& call);
  void OnAddTakenDownCall(const KCORE::PropertyFunctionValue& call);
  void OnPlayerFraggedCall(const KCORE::PropertyFunctionValue& call);
  void Receive(KCORE::PropertyFunctionHandle& handle, const KCORE::PropertyPath& path,
               const KCORE::PropertyDelegate& delegate, const uint8_t (&types)[KCORE::PropertyFunctionValue::kMaxArguments]);
  void ReleaseCalls();
  void NoReport() {}
  bool IsOtherCar(int carId) const;
  int KindOf(int other) const;
  FragInfo Make(int victim, int attacker, int count, bool boosting, bool shockwave) const;

  FragInfo info_;
  int carId_ = -1;
  const FragRivalSource* rival_ = nullptr;
  bool useMapping_ = false;
  RpcCall report_;
  KCORE::PropertyFunctionHandle addFrag_, addShockwaveFrag_, addWreck_, addTakenDown_, playerFraggedCall_;
};

}  // namespace KGAME
