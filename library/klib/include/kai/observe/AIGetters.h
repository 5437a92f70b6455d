#pragma once
// The few car quantities the AI reads, answered on demand from the car's
// body. Every car (human or AI) carries these getters below its car path;
// readers keep the interface part, never the component, so a test or a
// non-car object can stand in for a car.

#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"
#include "kcore/property/Property.h"
#include "kengine/component/GameComponent.h"

namespace KGAME {
class Car;
class CarHealth;
}  // namespace KGAME

namespace KAI {

// The bounds of a body's collision shape in the body's frame.
struct AIBodyVolume {
  KCORE::Vector3 centre;
  KCORE::Vector3 halfExtents;
};

class AIGetterPosition {
 public:
  virtual ~AIGetterPosition() = default;
  virtual KCORE::Vector3 GetPosition() const = 0;
};

class AIGetterOrientation {
 public:
  virtual ~AIGetterOrientation() = default;
  virtual KCORE::Matrix4 GetOrientation() const = 0;
  // The third row of the world transform: the car's forward axis.
  virtual KCORE::Vector3 GetForward() const = 0;
};

class AIGetterVelocity {
 public:
  virtual ~AIGetterVelocity() = default;
  virtual KCORE::Vector3 GetVelocity() const = 0;
};

class AIGetterBodyVolume {
 public:
  virtual ~AIGetterBodyVolume() = default;
  virtual AIBodyVolume GetBodyVolume() const = 0;
};

class AIGetterMass {
 public:
  virtual ~AIGetterMass() = default;
  virtual float GetMass() const = 0;
};

// Euclidean length of the vector a getter's first operation answers (a
// velocity getter gives the speed in m/s); 0 for no getter.
float GetVectorLength(const AIGetterVelocity* getter);
float GetVectorLength(const AIGetterPosition* getter);

// Base of the getters that read the Car at the car path.
class AIGetterCarBase : public KENGINE::ClientComponent {
 public:
  AIGetterCarBase(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                  const KCORE::PropertyPath& name);
  void Init() override;
  KGAME::Car* GetCar() const { return car_; }
  // Tests bind a car without the component tree.
  void BindCar(KGAME::Car* car) { car_ = car; }

 protected:
  KGAME::Car* car_ = nullptr;
};

class AIGetterCarPosition : public AIGetterCarBase, public AIGetterPosition {
 public:
  static constexpr const char* kClassName = "AIGetterCarPosition";
  using AIGetterCarBase::AIGetterCarBase;
  void Init() override;
  KCORE::Vector3 GetPosition() const override;
  // Length of the midpoint of the first two tires' mounts, taken at Init.
  float GetReferenceRadius() const { return referenceRadius_; }

 private:
  float referenceRadius_ = 0.0f;
};

class AIGetterCarOrientation : public AIGetterCarBase, public AIGetterOrientation {
 public:
  static constexpr const char* kClassName = "AIGetterCarOrientation";
  using AIGetterCarBase::AIGetterCarBase;
  KCORE::Matrix4 GetOrientation() const override;
  KCORE::Vector3 GetForward() const override;
};

class AIGetterCarVelocity : public AIGetterCarBase, public AIGetterVelocity {
 public:
  static constexpr const char* kClassName = "AIGetterCarVelocity";
  using AIGetterCarBase::AIGetterCarBase;
  KCORE::Vector3 GetVelocity() const override;
};

class AIGetterCarBodyVolume : public AIGetterCarBase, public AIGetterBodyVolume {
 public:
  static constexpr const char* kClassName = "AIGetterCarBodyVolume";
  using AIGetterCarBase::AIGetterCarBase;
  AIBodyVolume GetBodyVolume() const override;
};

class AIGetterCarMass : public AIGetterCarBase, public AIGetterMass {
 public:
  static constexpr const char* kClassName = "AIGetterCarMass";
  using AIGetterCarBase::AIGetterCarBase;
  // The mass of the car's default setup (setup index 2).
  float GetMass() const override;
};

// Direction of travel, or the body's forward axis while the car is slow.
class AIGetterCarHeading : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "AIGetterCarHeading";
  static constexpr float kMinimumSpeed = 1.0f;  // m/s; at or below it the forward axis counts
  AIGetterCarHeading(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                     const KCORE::PropertyPath& name);
  void Init() override;
  void GetHeading(KCORE::Vector3* out) const;
  // The heading in the ground plane: the forward axis with y cleared (not
  // renormalised) while the horizontal speed is at most 1 m/s.
  void GetHeadingFlat(KCORE::Vector3* out) const;
  void Bind(const AIGetterVelocity* velocity, const AIGetterOrientation* orientation) {
    velocity_ = velocity;
    orientation_ = orientation;
  }

 private:
  const AIGetterVelocity* velocity_ = nullptr;
  const AIGetterOrientation* orientation_ = nullptr;
};

class AIGetterWrecked : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "AIGetterWrecked";
  AIGetterWrecked(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                  const KCORE::PropertyPath& name);
  void Init() override;
  KGAME::CarHealth* GetCarHealth() const { return health_; }
  // False without a health component.
  bool IsWrecked() const;

 private:
  KGAME::CarHealth* health_ = nullptr;
};

// "DamageRules.HealthLevel" below the car path (0 when created here).
class AIGetterCarHealth : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "AIGetterCarHealth";
  AIGetterCarHealth(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                    const KCORE::PropertyPath& name);
  void Init() override;
  float GetHealth() const { return health_.GetOr(0.0f); }

 private:
  KCORE::Property<float> health_;
};

// A path below the component's owner's base path (the path itself without
// an owner).
KCORE::PropertyPath AIOwnerPath(const KENGINE::GameComponent& self, const char* path);

// The sibling component at "<car path>.<name>" cast to T, or null.
KENGINE::GameComponent* FindAISibling(const KENGINE::GameComponent& self, const char* name);
template <typename T>
T* FindAISiblingAs(const KENGINE::GameComponent& self, const char* name) {
  return dynamic_cast<T*>(FindAISibling(self, name));
}

}  // namespace KAI
