#pragma once
// Two small companions of a car on the client: "DamageTracker" keeps who
// hurt whom in the current tick (the AI and the hit-point rules read it);
// "VisualDamageScale" turns the health's damage into how deep the car dents.

#include <vector>

#include "kcollide/narrow/Contact.h"
#include "kcore/math/HermiteCurve.h"
#include "kcore/property/Property.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/component/GameComponent.h"
#include "kgame/damage/VisualDamage.h"

namespace KC {
class Body;
}

namespace KGAME {

class Car;

// "<player>.DamageTracker".
class DamageTracker : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "DamageTracker";

  DamageTracker(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                const KCORE::PropertyPath& name);
  ~DamageTracker() override;
  // Finds the car and listens to its contacts.
  void Init() override;
  void BeginFrame(const KENGINE::FrameRecord& frame) override;
  void Update(const KENGINE::FrameRecord& frame) override;

  // The hit-point rules' report of the tick (see DamageRecordTable).
  void AddDamage(int carIndex, int other, float first, float second) { table_.AddDamage(carIndex, other, first, second); }
  // One contact of the car's body this frame (the car's contact event).
  void OnCarContact(Car* car, KC::Body* other, const KC::Contact& contact);
  // Listens to this car's contacts (Init takes the player's car).
  void Follow(Car* car);

  const DamageRecordTable& GetTable() const { return table_; }
  std::size_t GetPendingContacts() const { return contacts_.size(); }

 private:
  Car* car_ = nullptr;
  DamageRecordTable table_;
  std::vector<DamageRecordTable::Contact> contacts_;  // the frame's, in order
};

// "<player>.VisualDamageScale".
class VisualDamageScale : public KENGINE::ClientComponent, public KCORE::PropertyListener {
 public:
  static constexpr const char* kClassName = "VisualDamageScale";

  VisualDamageScale(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                    const KCORE::PropertyPath& name);
  ~VisualDamageScale() override;
  // Follows the car's "CarHealth.Damage" when the rules give a curve; the
  // scale stays 1 otherwise.
  void Init() override;
  void OnPropertyChanged(KCORE::PropertyBlockBase& block, const void* argument) override;
  bool IsFollowing() const { return listening_ != nullptr; }

 private:
  Car* car_ = nullptr;
  KENGINE::ClientComponent::Remote<float> damage_;
  KCORE::Property<KCORE::HermiteCurve> curve_;
  KCORE::PropertyBlockBase* listening_ = nullptr;
};

}  // namespace KGAME
