/*
 * Simulates and draws particles through a shared ring and three pipes built on it. Emitters append
 * to a ring's pending buffer, an update job merges pending and live particles into the next live
 * buffer and publishes it, and a draw job turns the published particles into vertices or instances
 * in main memory. The pipes' Draw methods wait for those jobs, upload the results and issue the
 * draw calls. The jobs work on raw pointers into the ring, so it may be cleared or divided again
 * only while they are idle. The mesh pipe also keeps named shapes, guarded by a lock because a
 * load can replace them during drawing.
 */
#include "kvisual/particle/ParticlePipes.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "kcore/debug/Debug.h"
#include "kcore/thread/JobQueue.h"
#include "kgraphics/device/LegacyDevice.h"
#include "kgraphics/device/Material.h"
#include "kgraphics/renderer/PostProcess.h"
#include "kgraphics/renderer/RenderCommon.h"
#include "kgraphics/resource/DevBuffer.h"
#include "kgraphics/state/Dev.h"
#include "kgraphics/state/DevContext.h"
#include "kgraphics/texture/DevTexture.h"
#include "kvisual/light/SceneLights.h"
#include "kvisual/particle/ParticleManager.h"
#include "kvisual/particle/ParticleSceneCaster.h"

namespace KVISUAL {

namespace {

// The asserts below keep 48 bytes of each record free, which leaves 80 for the update payload and
// 208 for the draw payload. A new payload field has to fit in that.
constexpr uint32_t kParticleUpdateRecord = 128;
constexpr uint32_t kParticleDrawRecord = 256;
constexpr uint32_t kParticleDynamicUsage = 0x200;

// Payloads are copied in and out of the job records with memcpy, so they must stay trivially
// copyable: raw pointers and numbers, nothing that owns memory.
struct ParticleUpdatePayload {
  ParticlePipe* pipe;
  ParticleRing::Work work;
};
struct ParticleDrawPayload {
  ParticlePipe* pipe;
  uint32_t viewport;
  const Particle* live;
  uint32_t count;
};
static_assert(sizeof(ParticleUpdatePayload) + 48 <= kParticleUpdateRecord, "update payload fits its record");
static_assert(sizeof(ParticleDrawPayload) + 48 <= kParticleDrawRecord, "draw payload fits its record");

// Copies the bytes into the buffer locked with discard.
bool ParticleUpload(KGRAPHICS::DevVertexBuffer* buffer, const void* bytes, uint32_t size) {
  // Returns false if there is no buffer, nothing to copy or the lock fails. The callers then skip
  // the draw, so a buffer that could not be created needs no check of its own.
  if (!buffer || size == 0) return false;
  uint8_t* target = buffer->Lock(0, size, PLATFORM::GLOCK_DISCARD);
  if (!target) return false;
  std::memcpy(target, bytes, size);
  buffer->Unlock();
  return true;
}

// Returns null until the device is initialised; the pipes try again on a later draw.
KGRAPHICS::DevVertexBuffer* ParticleCreateBuffer(uint32_t count, uint32_t stride) {
  KGRAPHICS::LegacyDevice* device = KGRAPHICS::LegacyDevice::Get();
  if (!device || !device->IsInitialised()) return nullptr;
  return device->CreateVertexBuffer(count, stride, kParticleDynamicUsage, 0);
}

// Takes the pointer by reference to null it. Callers with a pointer to a derived type pass a local
// copy and must null their own member.
void ParticleReleaseBuffer(KGRAPHICS::DevBuffer*& buffer) {
  if (buffer) buffer->Release();
  buffer = nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Ring.

ParticleRing::ParticleRing(uint32_t liveTotal, uint32_t pendingTotal)
    : storage_(size_t(kParticleRingBuffers) * (liveTotal + pendingTotal)),
      liveTotal_(liveTotal),
      pendingTotal_(pendingTotal) {
  Divide(1);
}

// Splits one fixed allocation evenly: a live total of 1001 for two viewports gives 500 each and
// leaves one unused. Particles in flight are dropped and earlier buffer pointers no longer match
// the split, so no job may be running.
void ParticleRing::Divide(uint32_t viewports) {
  viewports_ = std::clamp(viewports, 1u, kParticleMaxViewports);
  liveCapacity_ = liveTotal_ / viewports_;
  pendingCapacity_ = pendingTotal_ / viewports_;
  Particle* next = storage_.data();
  for (uint32_t v = 0; v < kParticleMaxViewports; ++v) {
    View& view = views_[v];
    if (v < viewports_) {
      for (Particle*& live : view.live) {
        live = next;
        next += liveCapacity_;
      }
      for (Particle*& pending : view.pending) {
        pending = next;
        next += pendingCapacity_;
      }
    } else {
      // Viewports beyond the count get null buffers. The range checks in Add, TakeWork and Live
      // keep callers from reaching them.
      view = View();
    }
    view.pendingInUse = 0;
    view.pendingCount = 0;
    sets_[v].Clear();
  }
}

// Resets counts and published sets but keeps the split and the buffer pointers; the old particles
// stay in memory and are overwritten later.
void ParticleRing::Clear() {
  for (uint32_t v = 0; v < kParticleMaxViewports; ++v) {
    views_[v].pendingCount = 0;
    sets_[v].Clear();
  }
}

// Returns the next pending slot, or null if the viewport is out of range or its buffer is full.
// The slot counts as used at once and still holds old data, so the caller must fill it completely.
// There is no lock here: adding must not run alongside another Add or TakeWork for the same
// viewport.
Particle* ParticleRing::Add(uint32_t viewport) {
  if (viewport >= viewports_) return nullptr;
  View& view = views_[viewport];
  if (view.pendingCount >= pendingCapacity_) return nullptr;
  return view.pending[view.pendingInUse] + view.pendingCount++;
}

// Describes one simulation step: read the published live buffer, add the pending particles and
// write the following live buffer. Returns false, with nothing changed, if there are no particles
// at all. The new buffer becomes current when the job publishes it, so a second call before that
// would choose the same source and destination again.
bool ParticleRing::TakeWork(uint32_t viewport, Work* work) {
  if (viewport >= viewports_) return false;
  View& view = views_[viewport];
  uint32_t liveCount = 0, buffer = 0;
  sets_[viewport].Read(&liveCount, &buffer);
  if (liveCount == 0 && view.pendingCount == 0) return false;
  // The last buffer is followed by buffer 0. Writing to the next one leaves the published
  // particles intact for the draw job.
  const uint32_t destination = (buffer + 1) % kParticleRingBuffers;
  work->source = view.live[buffer % kParticleRingBuffers];
  work->destination = view.live[destination];
  work->liveCount = liveCount;
  work->pending = view.pendingCount ? view.pending[view.pendingInUse] : nullptr;
  work->pendingCount = view.pendingCount;
  work->capacity = liveCapacity_;
  work->destinationIndex = destination;
  work->set = &sets_[viewport];
  // The job reads this pending buffer; emission moves on to the next.
  view.pendingInUse = (view.pendingInUse + 1) % kParticleRingBuffers;
  view.pendingCount = 0;
  return true;
}

// Returns the particles published last and their count. For a viewport out of range the count is 0
// and the result null.
const Particle* ParticleRing::Live(uint32_t viewport, uint32_t* count) const {
  uint32_t buffer = 0;
  *count = 0;
  if (viewport >= viewports_) return nullptr;
  sets_[viewport].Read(count, &buffer);
  return views_[viewport].live[buffer % kParticleRingBuffers];
}

// ---------------------------------------------------------------------------
// Pipe.

ParticlePipe::ParticlePipe(ParticleManager& manager, uint32_t liveTotal, uint32_t pendingTotal,
                           const char* updateName, const char* drawName)
    : manager_(manager), ring_(liveTotal, pendingTotal) {
  // Each pipe has one job of either kind and reuses it for its posts, which is why the payload is
  // written again before each Post.
  updateJob_ = KCORE::JobQueueGeneric::CreateJob(&ParticlePipe::UpdateJob, this, updateName, 0, kParticleUpdateRecord);
  drawJob_ = KCORE::JobQueueGeneric::CreateJob(&ParticlePipe::DrawJob, this, drawName, 0, kParticleDrawRecord);
}

ParticlePipe::~ParticlePipe() {
  KCORE::JobQueueGeneric::DestroyJob(updateJob_);
  KCORE::JobQueueGeneric::DestroyJob(drawJob_);
}

// Runs on the queue's thread. The pipe comes from the payload, not from the context argument, and
// RunUpdate leads to the concrete pipe's simulation.
void ParticlePipe::UpdateJob(void*, KCORE::JobHeader* job) {
  ParticleUpdatePayload payload;
  std::memcpy(&payload, KCORE::JobPayload(job), sizeof payload);
  payload.pipe->RunUpdate(payload.work);
}

void ParticlePipe::DrawJob(void*, KCORE::JobHeader* job) {
  ParticleDrawPayload payload;
  std::memcpy(&payload, KCORE::JobPayload(job), sizeof payload);
  payload.pipe->RunDraw(payload.viewport, payload.live, payload.count);
}

void ParticlePipe::PostUpdate(uint32_t viewport, KCORE::JobQueueGeneric& queue, KCORE::JobPort* updatePort) {
  // The previous job must have published before TakeWork reads the ring. As the pipes share this
  // port, their updates run one after another, also across viewports.
  KCORE::WaitForEvent(updatePort);
  ParticleUpdatePayload payload{this, {}};
  if (!ring_.TakeWork(viewport, &payload.work)) return;
  std::memcpy(KCORE::JobPayload(updateJob_), &payload, sizeof payload);
  queue.Post(updatePort, updateJob_, kParticleUpdateRecord, 0, true);
}

// Prepares the view block of each viewport and posts a draw job where there are live particles.
// The caller must have waited on the draw port, since earlier jobs read these view blocks.
void ParticlePipe::PostDraw(uint32_t viewports, float backFraction, float backTime, KCORE::JobQueueGeneric& queue,
                            KCORE::JobPort* drawPort) {
  for (uint32_t v = 0; v < kParticleMaxViewports; ++v) {
    uint32_t count = 0;
    const Particle* live = v < viewports ? ring_.Live(v, &count) : nullptr;
    // Written before the viewport's own job is posted; jobs already running for lower viewports
    // read their own entries.
    views_[v] = MakeParticleViewBlock(manager_.GetDrawCamera(v), backFraction, backTime);
    if (!live || count == 0) {
      // No job will run for this viewport, so nothing else would replace the results of the
      // previous frame.
      ClearDraw(v);
      continue;
    }
    const ParticleDrawPayload payload{this, v, live, count};
    std::memcpy(KCORE::JobPayload(drawJob_), &payload, sizeof payload);
    queue.Post(drawPort, drawJob_, kParticleDrawRecord, 0, true);
  }
}

// ---------------------------------------------------------------------------
// Billboards.

ParticleBillboardPipe::ParticleBillboardPipe(ParticleManager& manager)
    : ParticlePipe(manager, kLive, kPending, "ParticleBillboardUpdateJob", "ParticleBillboardDrawJob"),
      vertices_(kLive) {}

// The light list holds pointers to this object's lights, so they must be taken out before the
// object goes.
ParticleBillboardPipe::~ParticleBillboardPipe() {
  UnlistLights();
  ReleaseDevice();
}

// The lights leave the old list before the pointer changes, so the old list must still exist at
// this call. Null is allowed and turns particle lights and lamps off.
void ParticleBillboardPipe::SetLightList(SceneLightLists* list) {
  if (list == lightList_) return;
  UnlistLights();
  lightList_ = list;
}

// listed_[k] is true while the address of sceneLights_[k] is in lightList_, which prevents adding
// or removing a light twice.
void ParticleBillboardPipe::UnlistLights() {
  for (uint32_t k = 0; k < kParticleLights; ++k) {
    if (listed_[k] && lightList_) lightList_->RemoveDynamicLight(&sceneLights_[k]);
    listed_[k] = false;
  }
}

void ParticleBillboardPipe::SetFillLimit(const float limits[4]) { std::copy(limits, limits + 4, fillLimit_); }

// The viewports share one array in equal parts: with two of them, the second starts at kLive / 2.
// RunDraw computes the same offset when writing.
const BillboardVertex* ParticleBillboardPipe::GetVertices(uint32_t viewport) const {
  return vertices_.data() + size_t(viewport) * ring_.GetLiveCapacity();
}

void ParticleBillboardPipe::RunUpdate(const ParticleRing::Work& work) {
  const uint32_t count = UpdateBillboardParticles(manager_.GetBillboardTypes().CommonView(), work.source,
                                                  work.liveCount, work.destination, work.capacity, work.pending,
                                                  work.pendingCount);
  // Published last, so a reader finds the new buffer only once it is completely written.
  work.set->Publish(count, work.destinationIndex);
}

void ParticleBillboardPipe::RunDraw(uint32_t viewport, const Particle* live, uint32_t count) {
  BillboardVertex* out = vertices_.data() + size_t(viewport) * ring_.GetLiveCapacity();
  // The count is limited to the viewport's part of the vertex array, so one viewport cannot write
  // into the next one's vertices.
  DrawBillboardParticles(manager_.GetBillboardTypes().RecordView(), views_[viewport], manager_.GetJobMatrices(), live,
                         std::min(count, ring_.GetLiveCapacity()), out, &ranges_[viewport]);
}

// Derives the scene lights from the live particles of viewport 0, so a split screen does not add
// them twice. The list keeps pointers, so a listed light is updated in place and added just once.
void ParticleBillboardPipe::UpdateLights() {
  uint32_t count = 0;
  const Particle* live = ring_.Live(0, &count);
  UpdateParticleLights(manager_.GetBillboardTypes().RecordView(), manager_.GetJobMatrices(), live, count, lights_);
  // Lights in use join the scene's moving lights as point lights; those no
  // longer produced leave it in the same frame.
  for (uint32_t k = 0; k < kParticleLights; ++k) {
    const ParticleLight& from = lights_[k];
    KCORE::Light& light = sceneLights_[k];
    if (!from.inUse || !lightList_) {
      if (listed_[k] && lightList_) lightList_->RemoveDynamicLight(&light);
      listed_[k] = false;
      continue;
    }
    light.world = KCORE::Matrix4();
    light.world.SetTranslation(from.position);
    light.colour[0] = from.colour.x;
    light.colour[1] = from.colour.y;
    light.colour[2] = from.colour.z;
    light.radius = from.radius;
    light.falloff = 1.0f;
    light.type = 0;
    light.group = 0;
    if (!listed_[k]) {
      lightList_->AddDynamicLight(&light);
      listed_[k] = true;
    }
  }
}

// Writes the lamps that light this camera's particles. Without a light list the count is 0.
void ParticleBillboardPipe::WriteLamps(const KCORE::Camera& camera) {
  // Register 0 the count; then per lamp (position, 1 / range^2), (colour
  // scaled by its group, 1 for a spot), (beam, cone cosine).
  float constants[1 + 3 * kBillboardLamps][4] = {};
  uint32_t count = 0;
  if (lightList_) {
    KCORE::Light* gathered[kBillboardLampsGathered + 1] = {};
    KCORE::Frustum frustum;
    CellBitset cells;
    const uint32_t n =
        lightList_->CollectLights(camera.matrix, camera.frustum, frustum, cells, gathered, kBillboardLampsGathered);
    // The lamps whose reach comes nearest the camera, nearest first; equal
    // ones by their order in the gathered list.
    const KCORE::Vector3 eye = camera.matrix.GetTranslation();
    std::vector<std::pair<float, uint32_t>> order;
    order.reserve(n);
    // A lamp 10 units away with radius 8 has key 2 and goes before one 5 units away with radius 1,
    // whose key is 4. Lamps without a radius are left out, which also keeps the 1 / range^2 below
    // finite.
    for (uint32_t i = 0; i < n; ++i)
      if (gathered[i] && gathered[i]->radius > 0.0f)
        order.emplace_back((gathered[i]->GetPosition() - eye).Length() - gathered[i]->radius, i);
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [reach, i] : order) {
      // The list is sorted, so stopping here drops the lamps whose reach is furthest from the
      // camera.
      if (count == kBillboardLamps) break;
      const KCORE::Light& lamp = *gathered[i];
      const float scale = KGRAPHICS::GetLightGroupScale(lamp.group);
      // A lamp shines against the second row of its matrix, hence the sign.
      const KCORE::Vector3 at = lamp.GetPosition(), beam = lamp.world.GetRow3(1) * -1.0f;
      float* c = constants[1 + 3 * count];
      c[0] = at.x, c[1] = at.y, c[2] = at.z, c[3] = 1.0f / (lamp.radius * lamp.radius);
      c[4] = lamp.colour[0] * scale, c[5] = lamp.colour[1] * scale, c[6] = lamp.colour[2] * scale;
      c[7] = lamp.type != 0 ? 1.0f : 0.0f;
      c[8] = beam.x, c[9] = beam.y, c[10] = beam.z, c[11] = lamp.cosHalfAngle;
      ++count;
    }
  }
  constants[0][0] = float(count);
  // The whole block is written, with zeros for unused lamps, so nothing remains from the previous
  // camera.
  KGRAPHICS::Dev::Instance().WritePixelConstants(kBillboardLampRegister, &constants[0][0], 1 + 3 * kBillboardLamps);
}

// Creates whatever is missing and returns whether drawing is possible. If a later viewport's
// vertex buffer is missing, just that viewport is skipped, because its upload fails.
bool ParticleBillboardPipe::PrepareDevice() {
  KGRAPHICS::LegacyDevice* device = KGRAPHICS::LegacyDevice::Get();
  if (!device || !device->IsInitialised() || !device->GetPostProcess()) return false;
  // The levels start at half the back buffer and halve again: 1920 x 1080 gives 960 x 540, 480 x
  // 270 and 240 x 135. No side goes below 1.
  const uint32_t w = std::max(1u, uint32_t(device->GetBackBufferWidth()) / 2);
  const uint32_t h = std::max(1u, uint32_t(device->GetBackBufferHeight()) / 2);
  if (w != levelWidth_ || h != levelHeight_) {
    // A new back buffer size makes the old textures useless. They are released here and created
    // again below, while an unchanged size keeps them.
    for (KGRAPHICS::DevTexture*& level : levels_)
      if (level) {
        KGRAPHICS::DevTexture::Release(level, true);
        level = nullptr;
      }
    levelWidth_ = w;
    levelHeight_ = h;
  }
  for (uint32_t k = 0; k < 3; ++k)
    if (!levels_[k])
      levels_[k] = KGRAPHICS::DevTexture::Create2D(std::max(1u, w >> k), std::max(1u, h >> k), 1, 18, 0x800);
  for (KGRAPHICS::DevVertexBuffer*& buffer : buffers_)
    if (!buffer) buffer = ParticleCreateBuffer(kLive, sizeof(BillboardVertex));
  return levels_[0] && buffers_[0];
}

// Nulls the members as well, so PrepareDevice can create everything again afterwards.
void ParticleBillboardPipe::ReleaseDevice() {
  for (KGRAPHICS::DevVertexBuffer*& buffer : buffers_) {
    KGRAPHICS::DevBuffer* b = buffer;
    ParticleReleaseBuffer(b);
    buffer = nullptr;
  }
  for (KGRAPHICS::DevTexture*& level : levels_)
    if (level) {
      KGRAPHICS::DevTexture::Release(level, true);
      level = nullptr;
    }
}

// Draws the billboards into off-screen levels and lets the post chain combine them. The wait comes
// first because the draw jobs write the vertices and ranges used here.
void ParticleBillboardPipe::Draw(uint32_t viewports, const KCORE::Camera* cameras, KCORE::Material* material,
                                 KCORE::JobPort* drawPort) {
  KCORE::WaitForEvent(drawPort);
  // Done before the early return, so particle lights keep following their particles even when no
  // billboard can be drawn.
  UpdateLights();
  if (!material || !cameras || !PrepareDevice()) return;
  KGRAPHICS::LegacyDevice& device = *KGRAPHICS::LegacyDevice::Get();
  KGRAPHICS::PostProcess& post = *device.GetPostProcess();
  KGRAPHICS::Dev& dev = KGRAPHICS::Dev::Instance();
  material->shader = 22;
  material->blendMode = 12;
  material->flags |= KCORE::MaterialFlags::NoDepthWrite | KCORE::MaterialFlags::TwoSided;
  // The depth function belongs to the device, not the material, so it is saved here and put back
  // after the pass.
  const uint32_t previousDepth = dev.GetDepthFunction();
  for (uint32_t level = 0; level < 3; ++level) {
    // The two smaller levels are begun and popped without drawing, because CombineParticles takes
    // all three.
    post.BeginParticleTarget(levels_[level], nullptr);
    // Every particle is in size class 0, which the half-resolution level draws.
    if (level == 0) {
      dev.SetDepthFunction(8);
      device.SetWorldIdentity();
      device.BeginMaterial(material);
      for (uint32_t c = 0; c < viewports && c < kParticleMaxViewports; ++c) {
        const uint32_t count = ranges_[c].count[0];
        // A viewport without particles or with a failed upload is skipped; the others still draw.
        if (count == 0 || !ParticleUpload(buffers_[c], GetVertices(c), count * sizeof(BillboardVertex))) continue;
        const KCORE::Camera& camera = cameras[c];
        device.SetViewMatrix(camera.matrix);
        device.SetProjection(camera.frustum);
        // The viewports stand side by side: a 960 wide level with two of them gives 480 each, the
        // second starting at x = 480.
        const float w = float(std::max(1u, levelWidth_ / viewports)), h = float(levelHeight_);
        dev.SetViewport(int32_t(float(c) * w), 0, int32_t(w), int32_t(h), 0.0f, 1.0f);
        const KCORE::Vector3 right = camera.matrix.GetRow3(0), up = camera.matrix.GetRow3(1);
        // Registers 128 and 129 hold the camera's right and up axes and 130 holds 1/32 twice. They
        // depend on the camera, so they are written again for each viewport.
        const float constants[12] = {right.x, right.y, right.z, 0.0f, up.x, up.y, up.z, 0.0f,
                                     1.0f / 32.0f, 1.0f / 32.0f, 0.0f, 0.0f};
        dev.WriteVertexConstants(128, constants, 3);
        WriteLamps(camera);
        KGRAPHICS::DrawCall call;
        call.vertexBuffer = buffers_[c];
        call.primitiveType = 7;
        call.vertexStride = sizeof(BillboardVertex);
        call.vertexCount = count;
        call.instancedQuads = -1;
        device.Draw(&call, 0, 0);
      }
      device.EndMaterial();
      dev.SetDepthFunction(previousDepth);
    }
    post.PopTarget();
  }
  KGRAPHICS::DevTexture* first = levels_[0];
  KGRAPHICS::DevTexture* second = levels_[1];
  KGRAPHICS::DevTexture* third = levels_[2];
  post.CombineParticles(1, &first, &second, &third);
}

// ---------------------------------------------------------------------------
// Screen particles.

ParticleScreenPipe::ParticleScreenPipe(ParticleManager& manager)
    : ParticlePipe(manager, kLive, kPending, "ParticleScreenUpdateJob", "ParticleScreenDrawJob"), vertices_(kLive) {}

// Releases through a base-class copy because ParticleReleaseBuffer takes a reference to that type.
ParticleScreenPipe::~ParticleScreenPipe() {
  for (KGRAPHICS::DevVertexBuffer*& buffer : buffers_) {
    KGRAPHICS::DevBuffer* b = buffer;
    ParticleReleaseBuffer(b);
    buffer = nullptr;
  }
}

const ScreenVertex* ParticleScreenPipe::GetVertices(uint32_t viewport) const {
  return vertices_.data() + size_t(viewport) * ring_.GetLiveCapacity();
}

// Screen particles use the billboards' simulation with their own type table, so a change to
// UpdateBillboardParticles affects both.
void ParticleScreenPipe::RunUpdate(const ParticleRing::Work& work) {
  const uint32_t count = UpdateBillboardParticles(manager_.GetScreenTypes().CommonView(), work.source, work.liveCount,
                                                  work.destination, work.capacity, work.pending, work.pendingCount);
  work.set->Publish(count, work.destinationIndex);
}

// Unlike the billboards, screen particles get no instance matrices. The returned vertex count
// decides in Draw whether anything is submitted.
void ParticleScreenPipe::RunDraw(uint32_t viewport, const Particle* live, uint32_t count) {
  ScreenVertex* out = vertices_.data() + size_t(viewport) * ring_.GetLiveCapacity();
  counts_[viewport] = DrawScreenParticles(manager_.GetScreenTypes().RecordView(), views_[viewport], live,
                                          std::min(count, ring_.GetLiveCapacity()), out);
}

void ParticleScreenPipe::Draw(uint32_t viewport, KCORE::Material* material, KCORE::JobPort* drawPort) {
  KCORE::WaitForEvent(drawPort);
  // The range test must come before counts_ is indexed.
  if (viewport >= kParticleMaxViewports || !material || counts_[viewport] == 0) return;
  KGRAPHICS::LegacyDevice* device = KGRAPHICS::LegacyDevice::Get();
  if (!device || !device->IsInitialised()) return;
  // Created on first use. If that fails, the upload below refuses the null buffer and the next
  // draw tries again.
  if (!buffers_[viewport]) buffers_[viewport] = ParticleCreateBuffer(kLive, sizeof(ScreenVertex));
  if (!ParticleUpload(buffers_[viewport], GetVertices(viewport), counts_[viewport] * sizeof(ScreenVertex))) return;
  KGRAPHICS::Dev& dev = KGRAPHICS::Dev::Instance();
  material->shader = 85;
  material->blendMode = 12;
  material->flags |= KCORE::MaterialFlags::NoDepthWrite | KCORE::MaterialFlags::TwoSided;
  const uint32_t previousDepth = dev.GetDepthFunction();
  dev.SetDepthFunction(8);
  device->BeginMaterial(material);
  const float constants[4] = {1.0f / 32.0f, 1.0f / 32.0f, float(device->GetBackBufferWidth()),
                              float(std::max(1, device->GetBackBufferHeight()))};
  dev.WriteVertexConstants(128, constants, 1);
  KGRAPHICS::DrawCall call;
  call.vertexBuffer = buffers_[viewport];
  call.primitiveType = 7;
  call.vertexStride = sizeof(ScreenVertex);
  call.vertexCount = counts_[viewport];
  call.instancedQuads = -1;
  device->Draw(&call, 0, 0);
  device->EndMaterial();
  // Puts the depth function back for whatever is drawn next.
  dev.SetDepthFunction(previousDepth);
}

// ---------------------------------------------------------------------------
// Mesh particles.

const ParticleMeshVariant* ParticleMeshGroup::Pick(uint32_t random) const {
  // Picks a variant in proportion to its weight, which needs cumulative weights in rising order.
  // Weights 3 and 1 are stored as 3 and 4 with a total of 4; random 7 gives r = 3, which the first
  // does not exceed, so the second is returned. The null result for an empty group must be handled
  // by the caller.
  if (totalWeight == 0 || variants.empty()) return nullptr;
  const uint32_t r = random % totalWeight;
  for (const ParticleMeshVariant& v : variants)
    if (v.cumulativeWeight > r) return &v;
  // Reached if the cumulative weights end below the total.
  return &variants.back();
}

// The batch lists get their full size here, so the draw job can write them without allocating.
// ClearShapes adds the cube, so shape 0 exists from the start.
ParticleMeshPipe::ParticleMeshPipe(ParticleManager& manager)
    : ParticlePipe(manager, kLive, kPending, "ParticleMeshUpdateJob", "ParticleMeshDrawJob"),
      instances_(kInstances),
      sceneCaster_(std::make_unique<ParticleSceneCaster>()) {
  for (auto& list : batches_) list.resize(kParticleMeshBatches);
  groups_.reserve(kMaxGroups);
  ClearShapes();
}

ParticleMeshPipe::~ParticleMeshPipe() {
  KGRAPHICS::DevBuffer* buffers[3] = {instanceBuffer_, shapeBuffer_, shapeIndexBuffer_};
  for (KGRAPHICS::DevBuffer* b : buffers) ParticleReleaseBuffer(b);
}

// The count is read back from the ring, which clamps it to at least 1, so the division is defined.
// The base call therefore has to come first.
void ParticleMeshPipe::SetViewportCount(uint32_t n) {
  ParticlePipe::SetViewportCount(n);
  instanceCapacity_ = kInstances / ring_.GetViewports();
}

// Shape indices handed out earlier no longer name the same shapes afterwards. The lock is
// recursive because adding the cube takes it again further down.
void ParticleMeshPipe::ClearShapes() {
  std::lock_guard<std::recursive_mutex> hold(shapesLock_);
  shapeNames_.clear();
  shapes_.clear();
  shapeVertices_.clear();
  shapeIndices_.clear();
  AddBuiltInCube();
}

void ParticleMeshPipe::AddBuiltInCube() {
  // Shape 0 until a scene names its own: a unit cube, so that a missing
  // geometry still draws something of the particle's size.
  ParticleMeshVertex vertices[24];
  uint16_t indices[36];
  static const float kNormals[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (int f = 0; f < 6; ++f) {
    const float* n = kNormals[f];
    // The face lies across this axis, and the next two axes in cyclic order span it.
    const int axis = n[0] != 0 ? 0 : n[1] != 0 ? 1 : 2;
    const int a = (axis + 1) % 3, b = (axis + 2) % 3;
    const float sign = n[axis];
    static const float kCorner[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int c = 0; c < 4; ++c) {
      ParticleMeshVertex& v = vertices[f * 4 + c];
      v.position[axis] = 0.5f * sign;
      v.position[a] = 0.5f * kCorner[c][0];
      // The sign mirrors faces on the negative side, so all six wind the same way seen from
      // outside. The first corner of the -x face lies at y = -0.5, z = 0.5.
      v.position[b] = 0.5f * kCorner[c][1] * sign;
      v.normal[0] = n[0];
      v.normal[1] = n[1];
      v.normal[2] = n[2];
      v.u = (kCorner[c][0] + 1) * 0.5f;
      v.v = (kCorner[c][1] + 1) * 0.5f;
    }
    const uint16_t base = uint16_t(f * 4);
    // Two triangles per face: face 1 starts at vertex 4 and gets 4, 5, 6 and 4, 6, 7.
    const uint16_t quad[6] = {base, uint16_t(base + 1), uint16_t(base + 2), base, uint16_t(base + 2),
                              uint16_t(base + 3)};
    std::copy(quad, quad + 6, indices + f * 6);
  }
  // The shape list has just been emptied, so the cube gets index 0, the fallback used elsewhere.
  AddShapeGeometry("", vertices, 24, indices, 36);
}

// Takes no lock itself; the callers here already hold shapesLock_. Returns -1 for an unknown name.
int32_t ParticleMeshPipe::FindShape(const std::string& name) const {
  for (size_t i = 0; i < shapeNames_.size(); ++i)
    if (shapeNames_[i] == name) return int32_t(i);
  return -1;
}

// Reserves an index for a name whose geometry may come later. AddShapeGeometry fills the entry in
// under the same index, and until then Draw skips it. A full table yields 0, the cube.
uint32_t ParticleMeshPipe::FindOrAddShape(const std::string& name) {
  std::lock_guard<std::recursive_mutex> hold(shapesLock_);
  const int32_t found = FindShape(name);
  if (found >= 0) return uint32_t(found);
  if (shapeNames_.size() >= kMaxShapes) {
    KCORE::DebugOut("ParticleMeshPipe: shape \"%s\" refused, %u shapes at most\n", name.c_str(), kMaxShapes);
    return 0;
  }
  shapeNames_.push_back(name);
  ParticleMeshShape shape;
  shape.firstVertex = uint32_t(shapeVertices_.size());
  shape.firstIndex = uint32_t(shapeIndices_.size());
  shapes_.push_back(shape);
  return uint32_t(shapes_.size() - 1);
}

// Copies a shape into the shared arrays. Limits and indices are checked before anything is
// changed, so a shape refused there leaves the pipe as it was.
bool ParticleMeshPipe::AddShapeGeometry(const std::string& name, const ParticleMeshVertex* vertices,
                                        uint32_t vertexCount, const uint16_t* indices, uint32_t indexCount) {
  std::lock_guard<std::recursive_mutex> hold(shapesLock_);
  if (shapeVertices_.size() + vertexCount > kMaxShapeVertices || shapeIndices_.size() + indexCount > kMaxShapeIndices) {
    KCORE::DebugOut("ParticleMeshPipe: shape \"%s\" refused, the scene holds %u vertices and %u indices at most\n",
                    name.c_str(), kMaxShapeVertices, kMaxShapeIndices);
    return false;
  }
  // Indices count from the shape's own first vertex. One beyond its vertices would read another
  // shape's data in the shared buffer.
  for (uint32_t i = 0; i < indexCount; ++i)
    if (indices[i] >= vertexCount) {
      KCORE::DebugOut("ParticleMeshPipe: shape \"%s\" refused, index %u outside its %u vertices\n", name.c_str(),
                      indices[i], vertexCount);
      return false;
    }
  const int32_t existing = FindShape(name);
  // The first geometry under a name wins; a later duplicate is refused without a message.
  if (existing >= 0 && shapes_[size_t(existing)].vertexCount > 0) return false;
  const uint32_t index = existing >= 0 ? uint32_t(existing) : FindOrAddShape(name);
  // Index 0 is right for the unnamed cube alone; for any other name it means the table was full.
  if (index == 0 && !name.empty()) return false;
  ParticleMeshShape& shape = shapes_[index];
  // A reserved entry gets its place now, because other shapes may have been appended since it was
  // reserved.
  shape.firstVertex = uint32_t(shapeVertices_.size());
  shape.firstIndex = uint32_t(shapeIndices_.size());
  shape.vertexCount = vertexCount;
  // Incomplete triangles are cut off: 37 indices give 12 triangles, and 36 indices are copied.
  shape.triangleCount = indexCount / 3;
  shapeVertices_.insert(shapeVertices_.end(), vertices, vertices + vertexCount);
  shapeIndices_.insert(shapeIndices_.end(), indices, indices + shape.triangleCount * 3);
  shapesDirty_ = true;
  return true;
}

// Returns the existing group for a known key, or null when the limit is reached. Groups are
// allocated one by one, so their pointers stay valid while more are added, until ClearGroups.
ParticleMeshGroup* ParticleMeshPipe::AddGroup(const std::string& key) {
  if (ParticleMeshGroup* existing = FindGroup(key)) return existing;
  if (groups_.size() >= kMaxGroups) {
    KCORE::DebugOut("ParticleMeshPipe: mesh group \"%s\" refused, %u groups at most\n", key.c_str(), kMaxGroups);
    return nullptr;
  }
  groups_.push_back(std::make_unique<ParticleMeshGroup>());
  groupsByKey_[key] = groups_.back().get();
  return groups_.back().get();
}

ParticleMeshGroup* ParticleMeshPipe::FindGroup(const std::string& key) {
  auto it = groupsByKey_.find(key);
  return it == groupsByKey_.end() ? nullptr : it->second;
}

void ParticleMeshPipe::ClearGroups() {
  // The map holds plain pointers to the groups, so it is emptied before their owners.
  groupsByKey_.clear();
  groups_.clear();
}

const MeshInstance* ParticleMeshPipe::GetInstances(uint32_t viewport) const {
  return instances_.data() + size_t(viewport) * instanceCapacity_;
}

// Simulates on the queue's thread. The generator is thread_local, so it needs no lock and carries
// its state from one job to the next.
void ParticleMeshPipe::RunUpdate(const ParticleRing::Work& work) {
  thread_local std::mt19937 random;
  // Without a caster of its own the pipe casts against the static scene,
  // read through the physics' snapshot while the main thread steps.
  ParticleRayCaster* caster = caster_;
  // If the snapshot cannot be begun, the caster stays null and the update runs without one.
  if (!caster && sceneCaster_->Begin()) caster = sceneCaster_.get();
  const uint32_t count = UpdateMeshParticles(manager_.GetMeshTypes().CommonView(), work.source, work.liveCount,
                                             work.destination, work.capacity, work.pending, work.pendingCount, caster,
                                             random);
  // Called on each path, also when the pipe has its own caster and Begin was never tried.
  sceneCaster_->End();
  work.set->Publish(count, work.destinationIndex);
}

void ParticleMeshPipe::RunDraw(uint32_t viewport, const Particle* live, uint32_t count) {
  // The instance array is divided by instanceCapacity_, not by the ring's live capacity. The same
  // limit is passed on, so the output stays within this viewport's part.
  MeshInstance* out = instances_.data() + size_t(viewport) * instanceCapacity_;
  batchCounts_[viewport] = DrawMeshParticles(manager_.GetMeshTypes().RecordView(), views_[viewport],
                                             manager_.GetJobMatrices(), live, count, out, instanceCapacity_,
                                             batches_[viewport].data());
}

void ParticleMeshPipe::Draw(uint32_t viewport, KCORE::Material* material, KCORE::JobPort* drawPort) {
  KCORE::WaitForEvent(drawPort);
  // Also ensures that there is a last batch to look up further down.
  if (viewport >= kParticleMaxViewports || !material || batchCounts_[viewport] == 0) return;
  KGRAPHICS::LegacyDevice* device = KGRAPHICS::LegacyDevice::Get();
  if (!device || !device->IsInitialised()) return;
  if (!instanceBuffer_) instanceBuffer_ = ParticleCreateBuffer(kInstances, sizeof(MeshInstance));
  // A level's load may replace the shapes while the render thread draws.
  std::lock_guard<std::recursive_mutex> hold(shapesLock_);
  // Shapes go to the device on the first draw after a change. The buffers have the maximum size,
  // so any accepted set of shapes fits, and if creating one fails, shapesDirty_ stays as it was
  // and the next draw tries again.
  if (shapesDirty_ || !shapeBuffer_ || !shapeIndexBuffer_) {
    KGRAPHICS::DevBuffer* old[2] = {shapeBuffer_, shapeIndexBuffer_};
    for (KGRAPHICS::DevBuffer* b : old) ParticleReleaseBuffer(b);
    shapeBuffer_ = device->CreateVertexBuffer(kMaxShapeVertices, sizeof(ParticleMeshVertex), 0, 0);
    shapeIndexBuffer_ = device->CreateIndexBuffer(kMaxShapeIndices, 0, 0);
    if (!shapeBuffer_ || !shapeIndexBuffer_) return;
    if (uint8_t* v = shapeBuffer_->Lock(0, 0, 0)) {
      std::memcpy(v, shapeVertices_.data(), shapeVertices_.size() * sizeof(ParticleMeshVertex));
      shapeBuffer_->Unlock();
    }
    if (uint8_t* i = shapeIndexBuffer_->Lock(0, 0, 0)) {
      std::memcpy(i, shapeIndices_.data(), shapeIndices_.size() * sizeof(uint16_t));
      shapeIndexBuffer_->Unlock();
    }
    shapesDirty_ = false;
  }
  const ParticleMeshBatch* batches = batches_[viewport].data();
  const ParticleMeshBatch& last = batches[batchCounts_[viewport] - 1];
  // The batches lie one after another, so the end of the last one is the total: a start of 40 with
  // 10 instances means 50 to upload.
  const uint32_t instances = last.firstInstance + last.instanceCount;
  // Every viewport's instances go to the front of the buffer: the draw of
  // one viewport ends before the next uploads.
  if (!ParticleUpload(instanceBuffer_, GetInstances(viewport), instances * sizeof(MeshInstance))) return;
  device->SetWorldIdentity();
  device->SetSecondWorldIdentity();
  material->shader = 82;
  material->blendMode = 0;
  device->BeginMaterial(material);
  for (uint32_t b = 0; b < batchCounts_[viewport]; ++b) {
    const ParticleMeshBatch& batch = batches[b];
    // A particle type can still hold a shape index from before a reload. One past the end draws as
    // the cube.
    const ParticleMeshShape& shape = shapes_[batch.shape < shapes_.size() ? batch.shape : 0];
    // The name was reserved but no geometry has arrived for it.
    if (shape.triangleCount == 0) continue;
    KGRAPHICS::DrawCall call;
    call.vertexBuffer = shapeBuffer_;
    call.indexBuffer = shapeIndexBuffer_;
    call.primitiveType = 4;
    // The stored indices are relative to the shape, so the base vertex moves them to its place in
    // the shared buffer. This also lets 16-bit indices reach shapes far back in it.
    call.baseVertex = shape.firstVertex;
    call.startIndex = shape.firstIndex;
    call.indexCount = shape.triangleCount * 3;
    call.vertexStride = sizeof(ParticleMeshVertex);
    call.instanceBuffer = instanceBuffer_;
    call.instanceCount = batch.instanceCount;
    // The offset is in bytes, unlike the vertex and index starts above, which count elements.
    call.instanceOffset = batch.firstInstance * sizeof(MeshInstance);
    device->Draw(&call, 0, 0);
  }
  device->EndMaterial();
}

}  // namespace KVISUAL
