/*
 * Owns a physics world and steps it from the frame hooks. The world comes from a replaceable maker
 * and lives as long as the component.
 */
#include "kengine/components/Integrator.h"

#include <atomic>

#include "kengine/engine/FrameRecord.h"

namespace KENGINE {

namespace {
PhysicsWorld* MakeRigidBodyWorld() { return new RigidBodyWorld; }
std::atomic<Integrator::WorldMaker> g_worldMaker{&MakeRigidBodyWorld};
}  // namespace

// Only integrators constructed later use the new maker; null restores the rigid body world.
void Integrator::SetWorldMaker(WorldMaker maker) { g_worldMaker.store(maker ? maker : &MakeRigidBodyWorld); }

Integrator::Integrator(GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                       const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  // Creating the world takes long: let the loading window in meanwhile.
  GetLoadingLocker().Unlock(__LINE__, __FILE__);
  // The maker runs with the loading lock released, so it must not count on holding it.
  world_ = g_worldMaker.load()();
  world_->SetStepLength(kStepLength);
  world_->SetStepRate(kStepRate);
  world_->SetStepLengthMs(kStepLengthMs);
  GetLoadingLocker().Lock(__LINE__, __FILE__);
}

Integrator::~Integrator() { delete world_; }

void Integrator::Init() {
  ClientComponent::Init();
  SetUpdateMask(HookBits::Update | HookBits::EndFrame);
}

void Integrator::Update(const FrameRecord& frame) {
  // A frame with a tick step of 0 does not advance the world, though EndFrame still reaches it.
  if (frame.gameTicks.tickStepMs != 0) world_->Step(frame);
}

void Integrator::EndFrame(const FrameRecord& frame) { world_->EndFrame(frame); }

}  // namespace KENGINE
