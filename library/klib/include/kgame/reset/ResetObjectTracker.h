#pragma once
// "<player>.ResetObjectTracker": the car is reset when it touches an object
// marked as a reset object (collision category bit 0x800), except while it
// is wrecked.

#include <cstdint>

#include "kcollide/narrow/Contact.h"
#include "kengine/component/GameComponent.h"

namespace KC {
class Body;
}

namespace KGAME {

class Car;
class CarReset;

class ResetObjectTracker : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "ResetObjectTracker";
  static constexpr uint32_t kResetObjectBit = 0x800;

  ResetObjectTracker(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                     const KCORE::PropertyPath& name);
  ~ResetObjectTracker() override;
  // Finds the car and its reset, and lets the car's body report contacts
  // with reset objects.
  void Init() override;
  void Reset(const KENGINE::FrameRecord& frame) override;
  // Resets the car when it touched a reset object this frame.
  void EndFrame(const KENGINE::FrameRecord& frame) override;

  // No reset-object contacts while wrecked; they count again after the reset.
  void OnWrecked(int carIndex);
  void OnResetDone(int carIndex, bool respawn);
  void OnCarContact(Car* car, KC::Body* other, const KC::Contact& contact);
  // Watches this car and resets it through `reset` (Init takes the player's).
  void Follow(Car* car, CarReset* reset);

  bool IsWatching() const;
  int GetResetCount() const { return resets_; }

 private:
  void Watch(bool on);
  Car* car_ = nullptr;
  CarReset* reset_ = nullptr;
  bool touched_ = false;
  int resets_ = 0;
};

}  // namespace KGAME
