#pragma once
// The work of the particle jobs as plain functions over buffers: the update
// of billboard, screen and mesh particles by one tick, and the draw
// preparation that turns live particles into vertices and instances. The
// pipes run them on the particle job thread; tests and benchmarks call them
// directly.

#include <cstdint>
#include <random>

#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"
#include "kvisual/particle/ParticleTypes.h"

namespace KVISUAL {

// Filled from a viewport's camera by PrepareDraw.
struct ParticleCameraBlock {
  KCORE::Matrix4 world;       // rows: right, up, forward, position
  KCORE::Matrix4 projection;
  KCORE::Vector4 nearPlane;   // normal (forward) and d
  KCORE::Vector3 position;
  float nearDistance = 0.1f;
  float farDistance = 1000.0f;
  KCORE::Vector3 forward;
  float farDistanceSq = 1000000.0f;
  float fov = 1.5707964f;
  float aspect = 1.0f;
  uint32_t flags = 0;
};

// What a draw job knows of its viewport's camera and of the rendered moment.
struct ParticleViewBlock {
  KCORE::Matrix4 view;
  KCORE::Matrix4 viewProjection;
  KCORE::Vector4 nearPlane;
  float nearHalfWidth = 1.0f, nearHalfHeight = 1.0f, farHalfWidth = 1.0f, farHalfHeight = 1.0f;
  KCORE::Vector3 cameraPosition;
  float nearDistance = 0.1f, farDistance = 1000.0f, farDistanceSq = 1000000.0f, aspect = 1.0f;
  float backTime = kParticleTick;
  float backFraction = 1.0f;
};

ParticleCameraBlock MakeParticleCameraBlock(const KCORE::Matrix4& cameraWorld, const KCORE::FrustumRecord& frustum,
                                            float fov, float aspect, float nearDistance, float farDistance,
                                            uint32_t flags);
ParticleViewBlock MakeParticleViewBlock(const ParticleCameraBlock& camera, float backFraction, float backTime);

// Type records as the jobs see them: an array and its valid count. A
// particle whose type is past the count is aged and moved without curves.
template <class T>
struct ParticleTypeView {
  const T* records = nullptr;
  uint32_t count = 0;
  const T* Find(uint32_t index) const { return index < count ? records + index : nullptr; }
};

// One tick of billboard or screen particles: the survivors of `source`
// compacted into `destination`, then as many pending particles as fit.
// Returns the new live count. Screen particles with a negative inverse
// lifetime stay at age 0 and never die.
uint32_t UpdateBillboardParticles(ParticleTypeView<ParticleTypeCommon> types, const Particle* source, uint32_t count,
                                  Particle* destination, uint32_t capacity, const Particle* pending,
                                  uint32_t pendingCount);

// The mesh job's view of the world: a hit of the segment from origin along
// the whole direction vector, with the surface normal.
class ParticleRayCaster {
 public:
  virtual ~ParticleRayCaster() = default;
  virtual bool Cast(const KCORE::Vector3& origin, const KCORE::Vector3& direction, KCORE::Vector3* normal) = 0;
};

// A mesh particle's packed orientation one tick on: decoded, turned by the
// spin (radians per second) over scale seconds, renormalised and packed
// again; the axis is kept when the vector part vanishes. The update job
// turns its particles four at a time with the same bits.
uint64_t TurnParticleOrientation(uint64_t word, const KCORE::Vector3& omega, float scale);

uint32_t UpdateMeshParticles(ParticleTypeView<ParticleTypeCommon> types, const Particle* source, uint32_t count,
                             Particle* destination, uint32_t capacity, const Particle* pending, uint32_t pendingCount,
                             ParticleRayCaster* caster, std::mt19937& random);

// The 32-byte billboard vertex of the particle_billboard shader.
struct BillboardVertex {
  float position[3];
  uint32_t colour;  // colour without alpha, blend of the two frames in the top byte
  uint16_t axisX, axisY, stretch, alpha;  // half floats
  uint32_t nextRect;
  uint32_t currentRect;
};
static_assert(sizeof(BillboardVertex) == 32, "billboard vertices are 32 bytes");

// The 40-byte screen vertex of the particle_screen shader.
struct ScreenVertex {
  float position[3];
  uint32_t colour;
  uint16_t axisX, axisY, one, alpha;
  uint16_t glare, glareSunFactor, glarePower, zero;
  uint32_t nextRect;
  uint32_t currentRect;
};
static_assert(sizeof(ScreenVertex) == 40, "screen vertices are 40 bytes");

// The 64-byte mesh instance of the particle_mesh shader.
struct MeshInstance {
  float position[3];
  uint32_t colour;
  float velocity[3];
  float rows[3][3];
};
static_assert(sizeof(MeshInstance) == 64, "mesh instances are 64 bytes");

// Vertex ranges of the four size classes (only class 0 is filled).
struct ParticleDrawRanges {
  uint32_t start[4] = {0, 0, 0, 0};
  uint32_t count[4] = {0, 0, 0, 0};
};

// Writes one vertex per visible particle, farthest first; returns the count.
uint32_t DrawBillboardParticles(ParticleTypeView<BillboardParticleType> types, const ParticleViewBlock& view,
                                const KCORE::Matrix4* instanceMatrices, const Particle* live, uint32_t count,
                                BillboardVertex* out, ParticleDrawRanges* ranges);

// Screen particles, smallest depth first; returns the vertex count.
uint32_t DrawScreenParticles(ParticleTypeView<ScreenParticleType> types, const ParticleViewBlock& view,
                             const Particle* live, uint32_t count, ScreenVertex* out);

struct ParticleMeshBatch {
  uint32_t firstInstance = 0;
  uint32_t instanceCount = 0;
  uint32_t shape = 0;
};
constexpr uint32_t kParticleMeshBatches = 512;

// Mesh instances sorted by shape and their batches; returns the batch count.
uint32_t DrawMeshParticles(ParticleTypeView<MeshParticleType> types, const ParticleViewBlock& view,
                           const KCORE::Matrix4* instanceMatrices, const Particle* live, uint32_t count,
                           MeshInstance* out, uint32_t instanceCapacity, ParticleMeshBatch* batches);

// A light a billboard particle gives its surroundings.
struct ParticleLight {
  KCORE::Vector3 position;
  KCORE::Vector3 colour;
  float radius = 100.0f;
  uint32_t inUse = 0;
};
constexpr uint32_t kParticleLights = 32;

// Fills the lights from the live particles of viewport 0 whose type gives
// light; the 33rd and later get none. Returns how many are in use.
uint32_t UpdateParticleLights(ParticleTypeView<BillboardParticleType> types, const KCORE::Matrix4* instanceMatrices,
                              const Particle* live, uint32_t count, ParticleLight* lights);

}  // namespace KVISUAL
