#pragma once
// "CustomCollision", one per game: marks every car's body for custom
// collision with its class (the car's "CollisionMatrixIndex": 6 for human
// players, 8 for AI cars), sets the friction and restitution between two
// marked bodies, and hands the physics world the response factors per pair
// of classes from the collision-matrix settings. Friction and restitution
// follow their settings at once; the matrix is built at Init only.

#include <cstdint>

#include "kcore/math/Vector.h"
#include "kcore/property/Property.h"
#include "kcore/property/PropertyArray.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/component/GameComponent.h"

namespace KC {
class World;
}

namespace KGAME {

class CustomCollision : public KENGINE::ClientComponent, public KCORE::PropertyListener {
 public:
  static constexpr const char* kClassName = "CustomCollision";
  static constexpr int kClasses = 12;
  // Classes of the settings' arrays, in the order they apply.
  static constexpr int kPlayerSlow = 5;
  static constexpr int kPlayerFast = 6;
  static constexpr int kPlayerBoost = 7;
  static constexpr int kAiFast = 8;
  static constexpr int kAiBoost = 9;
  // An entry: first body's x, second body's x, first's y, second's y.
  using Entry = float[4];
  using Matrix = Entry[kClasses][kClasses];

  CustomCollision(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                  const KCORE::PropertyPath& name);
  ~CustomCollision() override;

  void Init() override;
  void OnPropertyChanged(KCORE::PropertyBlockBase& block, const void* argument) override;
  // A value written before the pool first delivered it arrives as created.
  void OnPropertyCreated(KCORE::PropertyBlockBase& block, const void* argument) override;

  // Builds the matrix from the five class arrays (missing pairs keep 1.0)
  // and the mass kludge.
  void BuildMatrix(Matrix& out) const;
  const Matrix& GetMatrix() const { return matrix_; }
  // The friction and restitution last handed to the physics.
  float GetAppliedFriction() const { return appliedFriction_; }
  float GetAppliedRestitution() const { return appliedRestitution_; }
  int GetMarkedCarCount() const { return markedCars_; }
  // The world the matrix goes to (found at Init; tests may set it).
  void SetWorld(KC::World* world) { world_ = world; }

 private:
  void ApplyParameters();
  void StopListeningAll();

  bool useMassKludge_ = false;
  float massKludgeFactor_ = 1.0f;
  KCORE::Property<float> friction_;
  KCORE::Property<float> restitution_;
  KCORE::PropertyArray<KCORE::Vector2> classes_[5];
  KC::World* world_ = nullptr;
  Matrix matrix_ = {};
  float appliedFriction_ = 0.0f;
  float appliedRestitution_ = 0.0f;
  int markedCars_ = 0;
  bool listening_ = false;
};

}  // namespace KGAME
