#pragma once
// Owns the physics world and steps it in the frame. The world sits behind
// PhysicsWorld: the rigid-body world by default, or whatever a test installs.

#include <cstdint>
#include <memory>

#include "kcollide/world/World.h"
#include "kengine/component/GameComponent.h"

namespace KENGINE {

// One ground surface as contacts read it, by surface index (five words).
struct PhysicsSurface {
  float friction = 0.0f;
  float bodyFriction = 0.0f;
  float stiffness = 0.0f;
  uint32_t flags = 0;       // 1 bodies collide, 2 cameras collide, 4 rays hit
  uint32_t sheetIndex = 0;  // the surface's object property sheet (low 16 bits read)
};
static_assert(sizeof(PhysicsSurface) == 20, "five words");

// What the integrator needs of the physics world.
class PhysicsWorld {
 public:
  virtual ~PhysicsWorld() = default;
  // The level's surface table; the world keeps what it needs of it.
  virtual void SetSurfaces(const PhysicsSurface* surfaces, uint32_t count) {
    (void)surfaces;
    (void)count;
  }
  virtual void SetStepLength(float seconds) = 0;
  virtual void SetStepRate(float stepsPerSecond) = 0;
  virtual void SetStepLengthMs(int32_t ms) = 0;
  virtual void Step(const FrameRecord& frame) = 0;
  virtual void EndFrame(const FrameRecord& frame) = 0;
};

class NullPhysicsWorld : public PhysicsWorld {
 public:
  void SetStepLength(float) override {}
  void SetStepRate(float) override {}
  void SetStepLengthMs(int32_t) override {}
  void Step(const FrameRecord&) override {}
  void EndFrame(const FrameRecord&) override {}
};

// The physics library's rigid-body world behind the integrator's interface.
class RigidBodyWorld : public PhysicsWorld {
 public:
  RigidBodyWorld() : world_(std::make_unique<KC::World>()) {}
  void SetStepLength(float seconds) override { world_->SetStepLength(seconds); }
  void SetStepRate(float stepsPerSecond) override { world_->SetStepRate(stepsPerSecond); }
  void SetStepLengthMs(int32_t ms) override { world_->SetStepLengthMs(ms); }
  void Step(const FrameRecord& frame) override { world_->Step(frame); }
  void EndFrame(const FrameRecord& frame) override { world_->EndFrame(frame); }
  KC::World& World() { return *world_; }

 private:
  std::unique_ptr<KC::World> world_;
};

class Integrator : public ClientComponent {
 public:
  static constexpr const char* kClassName = "Integrator";
  static constexpr float kStepLength = 0.016f;
  static constexpr float kStepRate = 62.499996f;
  static constexpr int32_t kStepLengthMs = 16;

  Integrator(GameClientServerBase* owner, const KCORE::PropertyPath& parentPath, const KCORE::PropertyPath& name);
  ~Integrator() override;

  void Init() override;
  // Steps the world on frames that advance game ticks.
  void Update(const FrameRecord& frame) override;
  void EndFrame(const FrameRecord& frame) override;
  PhysicsWorld* GetWorld() const { return world_; }

  using WorldMaker = PhysicsWorld* (*)();
  static void SetWorldMaker(WorldMaker maker);

 private:
  PhysicsWorld* world_;
};

}  // namespace KENGINE
