/*
 * Runs three particle pipes (billboards, meshes and full-screen particles) on one job queue with
 * two ports, one for simulation and one for building draw data. A tick goes through Update, which
 * posts simulation jobs, and Sync, which waits for them and hands cameras and type records over
 * between the threads. A frame then goes through PrepareDraw, which snapshots cameras and
 * transforms and posts draw jobs, the Draw methods, which submit the results, and EndDraw. The Add
 * methods write new particles into the pipes' pending buffers, which the next simulation job picks
 * up. Whatever a job reads may change only after a wait on its port; tableLock_ additionally
 * guards the type tables.
 */
#include "kvisual/particle/ParticleManager.h"

#include <cmath>

#include "kcore/debug/Debug.h"
#include "kcore/thread/JobQueue.h"
#include "kgraphics/device/LegacyDevice.h"
#include "kgraphics/device/Material.h"
#include "kgraphics/renderer/PostProcess.h"

namespace KVISUAL {

namespace {

// 16 records of 128 bytes and 16 of 256; one consumer thread (bit 3 of the
// core mask: "JQ_Particle_Consumer3") and two ports.
constexpr uint32_t kParticleCoreMask = 8;

// Effects may be unnamed, so a null name is replaced before it reaches the %s.
void ParticleManagerRefuse(const char* kind, const char* effectName, uint32_t capacity) {
  KCORE::DebugOut("ParticleManager: %s particle effect \"%s\" refused, the type table holds %u\n", kind,
                  effectName ? effectName : "(unnamed)", capacity);
}

}  // namespace

ParticleManager::ParticleManager() {
  queue_ = std::make_unique<KCORE::JobQueueGeneric>("JQ_Particle", std::initializer_list<uint32_t>{16, 16},
                                                    kParticleCoreMask, 2u);
  updatePort_ = queue_->CreatePort();
  drawPort_ = queue_->CreatePort();
  billboards_ = std::make_unique<ParticleBillboardPipe>(*this);
  meshes_ = std::make_unique<ParticleMeshPipe>(*this);
  screen_ = std::make_unique<ParticleScreenPipe>(*this);
  SetViewportCount(1);
  Reset();
}

ParticleManager::~ParticleManager() {
  // Posted payloads hold raw pipe pointers and pointers into the rings, so no job may be left when
  // the pipes are destroyed.
  WaitForJobs();
  // The queue stops and joins its thread before the pipes go.
  queue_.reset();
  billboards_.reset();
  meshes_.reset();
  screen_.reset();
}

// Blocks until both ports are idle. The ports come from the queue, so without a queue there is
// nothing to wait on.
void ParticleManager::WaitForJobs() {
  if (!queue_) return;
  KCORE::WaitForEvent(updatePort_);
  KCORE::WaitForEvent(drawPort_);
}

// Runs at most one tick per call and carries the rest over. An elapsed time of 2.5 ticks simulates
// one tick and leaves 1.5 in tickRemainderMs_, so the next call ticks again even if little time
// has passed.
void ParticleManager::Update(int32_t elapsedMs) {
  tickRemainderMs_ += elapsedMs;
  if (tickRemainderMs_ < kTickMs) return;
  tickRemainderMs_ -= kTickMs;
  ++ticks_;
  for (uint32_t v = 0; v < viewportCount_; ++v) {
    if (billboardsEnabled_) {
      billboards_->PostUpdate(v, *queue_, updatePort_);
      meshes_->PostUpdate(v, *queue_, updatePort_);
    }
    if (screenEnabled_) screen_->PostUpdate(v, *queue_, updatePort_);
  }
}

// Turns the interpolation factor into how far behind the newest tick the frame is drawn: 1 gives
// no step back, while 0.25 gives a fraction of 0.75 and a time of 0.75 ticks. PrepareDraw passes
// both values to the draw jobs.
void ParticleManager::Sync(float interpolation) {
  KCORE::WaitForEvent(updatePort_);
  backTime_ = (1.0f - interpolation) * kParticleTick;
  backFraction_ = 1.0f - interpolation;
  // The render thread is idle here: what it wrote last frame becomes what the
  // emitters read, and the staged type records become what the jobs read.
  for (uint32_t v = 0; v < kParticleMaxViewports; ++v) emitterCameras_[v] = drawCameras_[v];
  PublishTypeTables();
}

// Waiting on both ports keeps the jobs away from the tables, and the lock keeps out threads that
// allocate or set types meanwhile. The waits come before the lock, so those threads are not held
// up while jobs finish.
void ParticleManager::PublishTypeTables() {
  KCORE::WaitForEvent(updatePort_);
  KCORE::WaitForEvent(drawPort_);
  std::lock_guard<std::mutex> guard(tableLock_);
  billboardTypes_.Publish();
  meshTypes_.Publish();
  screenTypes_.Publish();
}

void ParticleManager::PrepareDraw(uint32_t viewportCount, const KCORE::Camera* cameras, float nearDistance,
                                  uint32_t flags) {
  // Draw jobs of the previous frame may still be reading the camera blocks and job matrices
  // overwritten below.
  KCORE::WaitForEvent(drawPort_);
  const uint32_t n = std::min(viewportCount, kParticleMaxViewports);
  // With null cameras the earlier camera blocks stay in place, and the draw jobs are still posted
  // with them.
  for (uint32_t v = 0; v < n && cameras; ++v) {
    const KCORE::Camera& c = cameras[v];
    drawCameras_[v] = MakeParticleCameraBlock(c.matrix, c.frustum, c.fov, c.aspect, nearDistance, c.zFar, flags);
  }
  // The jobs get a copy of the matrices, so UpdateInstanceTransforms can go on writing current_
  // while they run. A freed slot keeps its last matrix here until it is handed out again.
  for (uint32_t s = 0; s < kTransformSlots; ++s)
    if (slots_[s].used) jobMatrices_[s] = current_[s];
  if (billboardsEnabled_) {
    meshes_->PostDraw(n, backFraction_, backTime_, *queue_, drawPort_);
    billboards_->PostDraw(n, backFraction_, backTime_, *queue_, drawPort_);
  }
  if (screenEnabled_) screen_->PostDraw(n, backFraction_, backTime_, *queue_, drawPort_);
}

void ParticleManager::DrawBillboards(uint32_t viewportCount, const KCORE::Camera* cameras) {
  if (!billboardsEnabled_) return;
  // Without a material nothing draws; the post chain's particle buffer must
  // not keep an earlier frame's particles.
  if (!billboardMaterial_) SkipBillboards();
  if (KGRAPHICS::LegacyDevice* device = KGRAPHICS::LegacyDevice::Get()) device->SetWorldIdentity();
  // Called even without a material, because the pipe also waits for the draw jobs and refreshes
  // the particle lights before it looks at the material.
  billboards_->Draw(std::min(viewportCount, kParticleMaxViewports), cameras, billboardMaterial_, drawPort_);
}

// Mesh particles have no switch of their own: billboardsEnabled_ also gates their adding,
// simulation and drawing.
void ParticleManager::DrawMeshes(uint32_t viewport) {
  if (billboardsEnabled_) meshes_->Draw(viewport, meshMaterial_, drawPort_);
}

void ParticleManager::DrawScreen(uint32_t viewport) {
  if (screenEnabled_) screen_->Draw(viewport, screenMaterial_, drawPort_);
}

// Waits for the draw jobs even if none of the Draw methods ran this frame, so the pipes are ended
// with their jobs idle.
void ParticleManager::EndDraw() {
  KCORE::WaitForEvent(drawPort_);
  if (billboardsEnabled_) {
    billboards_->EndDraw();
    meshes_->EndDraw();
  }
  if (screenEnabled_) screen_->EndDraw();
}

// Does nothing until the device is initialised and has a post chain.
void ParticleManager::SkipBillboards() {
  KGRAPHICS::LegacyDevice* device = KGRAPHICS::LegacyDevice::Get();
  if (device && device->IsInitialised())
    if (KGRAPHICS::PostProcess* post = device->GetPostProcess()) post->ClearParticleBuffer();
}

// Drops the particles of all three pipes and sets the timing to what Sync(0) would give, one full
// tick back. Registered types, transform slots and the tick counter are kept.
void ParticleManager::Reset() {
  WaitForJobs();
  billboards_->Clear();
  meshes_->Clear();
  screen_->Clear();
  tickSeconds_ = kParticleTick;
  backTime_ = kParticleTick;
  backFraction_ = 1.0f;
  tickRemainderMs_ = 0;
}

// Leaves the screen particles and the tick timing alone, unlike Reset.
void ParticleManager::ClearPipes() {
  WaitForJobs();
  billboards_->Clear();
  meshes_->Clear();
}

// Clamps the count to 1..kParticleMaxViewports and returns early if it is unchanged, so a repeated
// call neither waits nor disturbs the pipes.
void ParticleManager::SetViewportCount(uint32_t n) {
  n = std::clamp(n, 1u, kParticleMaxViewports);
  if (n == viewportCount_) return;
  // The mesh pipe's draw job reads the per-viewport instance capacity that changes below, so the
  // jobs must be finished first.
  WaitForJobs();
  billboards_->SetViewportCount(n);
  meshes_->SetViewportCount(n);
  screen_->SetViewportCount(n);
  viewportCount_ = n;
}

// The particle is silently dropped if billboards are off, the viewport is out of range or the
// pending buffer is full. The lifetime is stored as its reciprocal (4 becomes 0.25), so it must
// not be zero.
void ParticleManager::AddBillboard(uint32_t viewport, const ParticleSpawnInfo& spawn) {
  if (!billboardsEnabled_) return;
  Particle* p = billboards_->GetRing().Add(viewport);
  if (!p) return;
  *p = Particle();
  p->position = spawn.position;
  // The type index and the option bits share one word. Two bits of the animation offset are kept,
  // so 5 is stored as 1, and the switches count as set at exactly 1, not at any other nonzero
  // value.
  p->flags = (spawn.typeIndex & ParticleFlags::TypeMask) |
             ((static_cast<uint32_t>(spawn.animationOffset) & 3u) << ParticleFlags::AnimationShift) |
             (spawn.angleFromVelocity == 1 ? ParticleFlags::AngleFromVelocity : 0u) |
             (spawn.collide == 1 ? ParticleFlags::Collide : 0u);
  p->velocity = spawn.velocity;
  p->age = spawn.ageFraction;
  p->acceleration = spawn.acceleration;
  p->restitution = spawn.restitution;
  p->inverseLifetime = 1.0f / spawn.lifetime;
  p->color = spawn.color;
  p->angle = spawn.angle;
  p->sizeScale = ParticleSizeScale(spawn.sizeScale);
  p->fadeIn = ParticleUnitByte(spawn.fadeIn);
  p->fadeOut = ParticleUnitByte(spawn.fadeOut);
  p->transformSlot = spawn.transformSlot;
  p->spinScale = ParticleSpinByte(spawn.spinScale);
}

// Works like AddBillboard but fills the mesh fields, such as meshAcceleration and meshRestitution.
// The spawn's angle, fades and spin scale are not carried over.
void ParticleManager::AddMesh(uint32_t viewport, const ParticleSpawnInfo& spawn) {
  if (!billboardsEnabled_) return;
  Particle* p = meshes_->GetRing().Add(viewport);
  if (!p) return;
  // The ring slot still holds whatever particle used it before. Its orientation goes into the
  // encoding below, so it must be read before the record is reset.
  const uint64_t previousAxis = p->orientation;
  *p = Particle();
  p->position = spawn.position;
  // The mesh index has eight bits, so 300 would be stored as 44.
  p->flags = (spawn.typeIndex & ParticleFlags::TypeMask) | ((spawn.meshIndex & 0xFFu) << ParticleFlags::MeshShift) |
             (spawn.collide == 1 ? ParticleFlags::Collide : 0u);
  p->velocity = spawn.velocity;
  p->age = spawn.ageFraction;
  p->inverseLifetime = 1.0f / spawn.lifetime;
  p->meshAcceleration[0] = ParticleFixed2048(spawn.acceleration.x);
  p->meshAcceleration[1] = ParticleFixed2048(spawn.acceleration.y);
  p->meshAcceleration[2] = ParticleFixed2048(spawn.acceleration.z);
  p->orientation = EncodeParticleOrientation(spawn.orientation, previousAxis);
  p->angularVelocity[0] = ParticleFixed2048(spawn.angularVelocity.x);
  p->angularVelocity[1] = ParticleFixed2048(spawn.angularVelocity.y);
  p->angularVelocity[2] = ParticleFixed2048(spawn.angularVelocity.z);
  p->meshRestitution = ParticleUnitByte(spawn.restitution);
  p->color = spawn.color;
  p->sizeScale = ParticleSizeScale(spawn.sizeScale);
  p->transformSlot = spawn.transformSlot;
  p->spinScale = 0;
}

// Takes a finished record and copies it as it is; the caller does the packing that AddBillboard
// does for its spawns.
void ParticleManager::AddScreen(uint32_t viewport, const Particle& particle) {
  if (!screenEnabled_) return;
  if (Particle* p = screen_->GetRing().Add(viewport)) *p = particle;
}

// Returns kNoParticleType when the table is full, which the caller must check before using the
// index.
uint32_t ParticleManager::AllocateBillboardStaticIndex(const char* effectName) {
  std::lock_guard<std::mutex> guard(tableLock_);
  const uint32_t index = billboardTypes_.Allocate();
  if (index == kNoParticleType) ParticleManagerRefuse("billboard", effectName, billboardTypes_.GetCapacity());
  return index;
}

uint32_t ParticleManager::AllocateMeshStaticIndex(const char* effectName) {
  std::lock_guard<std::mutex> guard(tableLock_);
  const uint32_t index = meshTypes_.Allocate();
  if (index == kNoParticleType) ParticleManagerRefuse("mesh", effectName, meshTypes_.GetCapacity());
  return index;
}

uint32_t ParticleManager::AllocateScreenStaticIndex(const char* effectName) {
  std::lock_guard<std::mutex> guard(tableLock_);
  const uint32_t index = screenTypes_.Allocate();
  if (index == kNoParticleType) ParticleManagerRefuse("screen", effectName, screenTypes_.GetCapacity());
  return index;
}

// Writes the staged record. Jobs see it after the next PublishTypeTables, so a running job does
// not find a type changed halfway.
void ParticleManager::SetBillboardStaticData(uint32_t index, const ParticleTypeCommon& common,
                                             const BillboardParticleType& type) {
  std::lock_guard<std::mutex> guard(tableLock_);
  billboardTypes_.Set(index, common, type);
}

void ParticleManager::SetMeshStaticData(uint32_t index, const ParticleTypeCommon& common, const MeshParticleType& type) {
  std::lock_guard<std::mutex> guard(tableLock_);
  meshTypes_.Set(index, common, type);
}

void ParticleManager::SetScreenStaticData(uint32_t index, const ParticleTypeCommon& common,
                                          const ScreenParticleType& type) {
  std::lock_guard<std::mutex> guard(tableLock_);
  screenTypes_.Set(index, common, type);
}

void ParticleManager::ClearTypeTables() {
  // Jobs look types up while they run, so they must finish before the tables are emptied.
  WaitForJobs();
  std::lock_guard<std::mutex> guard(tableLock_);
  billboardTypes_.Clear();
  meshTypes_.Clear();
  screenTypes_.Clear();
}

// Returns the slot, which also indexes current_ and jobMatrices_, or -1 for a null callback or a
// full table. The callback is called on later updates, so it must outlive its registration.
int32_t ParticleManager::AddInstanceTransformCallback(InstanceTransformCallback* callback) {
  if (!callback) return -1;
  if (firstFreeSlot_ >= kTransformSlots) {
    KCORE::DebugOut("ParticleManager: instance transform refused, %u slots at most\n", kTransformSlots);
    return -1;
  }
  // firstFreeSlot_ is the lowest free slot, or kTransformSlots when none is left. With slots 0 and
  // 2 in use it is 1; taking 1 makes the scan below pass 2 and stop at 3.
  const uint32_t slot = firstFreeSlot_;
  slots_[slot] = {1, callback};
  // Both matrices are reset so that the slot's previous owner does not show through before the
  // first transform update.
  current_[slot] = KCORE::Matrix4();
  jobMatrices_[slot] = KCORE::Matrix4();
  while (firstFreeSlot_ < kTransformSlots && slots_[firstFreeSlot_].used) ++firstFreeSlot_;
  return int32_t(slot);
}

// Frees the first slot that holds the callback, so one registered twice must be removed twice.
void ParticleManager::RemoveInstanceTransformCallback(InstanceTransformCallback* callback) {
  for (uint32_t s = 0; s < kTransformSlots; ++s) {
    if (!slots_[s].used || slots_[s].callback != callback) continue;
    slots_[s] = Slot();
    // Keeps firstFreeSlot_ at the lowest free slot, which the allocation relies on.
    if (s < firstFreeSlot_) firstFreeSlot_ = s;
    return;
  }
}

// Returns the lowest slot whose callback reports this owner, or -1.
int32_t ParticleManager::FindCallbackSlot(const void* owner) const {
  for (uint32_t s = 0; s < kTransformSlots; ++s)
    if (slots_[s].used && slots_[s].callback->GetOwner() == owner) return int32_t(s);
  return -1;
}

void ParticleManager::UpdateInstanceTransforms() {
  for (uint32_t s = 0; s < kTransformSlots; ++s) {
    if (!slots_[s].used) continue;
    KCORE::Matrix4 storage;
    // The callback may fill the local storage or return a matrix of its own, so the result is
    // copied at once. A null result keeps the slot's last matrix.
    if (const KCORE::Matrix4* m = slots_[s].callback->GetTransform(&storage)) current_[s] = *m;
  }
}

// Projects the offset from the camera onto its three axes. With unit, perpendicular axes, a point
// 5 units straight ahead gives (0, 0, 5). The camera is the copy made by Sync, so it belongs to an
// earlier prepared frame.
KCORE::Vector3 ParticleManager::ToCameraSpace(uint32_t viewport, const KCORE::Vector3& point) const {
  // The mask folds the index onto two entries, so viewport 2 reads entry 0.
  const ParticleCameraBlock& c = emitterCameras_[viewport & 1u];
  const KCORE::Vector3 d = point - c.position;
  const KCORE::Vector3 right = c.world.GetRow3(0), up = c.world.GetRow3(1), forward = c.world.GetRow3(2);
  return {d.x * right.x + d.y * right.y + d.z * right.z, d.x * up.x + d.y * up.y + d.z * up.z,
          d.x * forward.x + d.y * forward.y + d.z * forward.z};
}

// Overwrites the shader, flags and blend mode of the caller's material. Null is allowed and makes
// DrawBillboards clear the particle buffer instead of drawing.
void ParticleManager::SetBillboardMaterial(KCORE::Material* material) {
  if (material) {
    material->shader = 22;
    material->flags = KCORE::MaterialFlags::NoDepthWrite;
    material->blendMode = 12;
  }
  billboardMaterial_ = material;
}

// Changes the caller's material in the same way; with null, the screen pipe's Draw returns before
// drawing.
void ParticleManager::SetScreenMaterial(KCORE::Material* material) {
  if (material) {
    material->shader = 85;
    material->flags = KCORE::MaterialFlags::NoDepthWrite;
    material->blendMode = 12;
  }
  screenMaterial_ = material;
}

}  // namespace KVISUAL
