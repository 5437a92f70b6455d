#pragma once
// "<player>.MomentumTracker" on the client: the car's hits of each tick go
// to the server's tracker of the same car, as the mirrored damage values
// followed by "DamageDataAvailable". The server checks all of it again; the
// client drops what the server would refuse, so one bad hit does not cost
// the tick's good ones.

#include <cstdint>
#include <vector>

#include "kcore/math/Vector.h"
#include "kcore/property/Property.h"
#include "kcore/property/PropertyArray.h"
#include "kcore/property/PropertyFunction.h"
#include "kengine/component/Event.h"
#include "kengine/component/GameComponent.h"
#include "kgame/damage/CarDamageParts.h"
#include "kgame/damage/ServerTrackers.h"

namespace KGAME {

class Car;
class PlayerContactTracker;
class PlayerMotionTracker;

class PlayerMomentumTracker : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "MomentumTracker";

  PlayerMomentumTracker(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                        const KCORE::PropertyPath& name);
  ~PlayerMomentumTracker() override;
  // Reads the car id and finds the car at the player's path.
  void Init() override;
  // Sends the report staged last tick (its values have reached the server
  // with that tick's flush), then stages this tick's hits of the car.
  void Update(const KENGINE::FrameRecord& frame) override;

  // Hits taken instead of the car's own (null: the car's).
  void AttachParts(const CarDamageParts* parts) { parts_ = parts; }
  // Writes the hits into the mirrored values for the next send. Hits by
  // no car, by this car, by an index past the server's tracked range, or
  // with a velocity the server would refuse are dropped; so is an object or
  // shock-wave velocity the server would refuse (sent as zero). Something is
  // staged when a car hit is kept or an object or shock-wave velocity is
  // left. Returns the car hits kept.
  int Stage(const std::vector<CarDamageHit>& hits, const CarObjectHits& objects = CarObjectHits());
  // Sends "DamageDataAvailable" when something is staged; false otherwise.
  bool SendStaged();

  int GetCarId() const { return carId_; }
  bool HasStaged() const { return staged_; }

  // (float momentum, int source): the AI state's momentum input. Nothing on
  // the client measures a momentum yet, so nothing fires it.
  KENGINE::Event momentumChanged;
  std::size_t GetSentCount() const { return sent_; }

 private:

  KCORE::PropertyArray<uint8_t> sourceValue_;
  KCORE::PropertyArray<KCORE::Vector3> velocityValue_;
  KCORE::Property<KCORE::Vector3> staticValue_, dynamicValue_, shockwaveValue_;
  KCORE::PropertyFunctionHandle available_;
  const CarDamageParts* parts_ = nullptr;
  Car* car_ = nullptr;
  // The player's trackers told of every hit by another car.
  PlayerContactTracker* contacts_ = nullptr;
  PlayerMotionTracker* motion_ = nullptr;
  int carId_ = -1;
  bool staged_ = false;
  std::size_t sent_ = 0;
};

}  // namespace KGAME
