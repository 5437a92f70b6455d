// The particle jobs' tick beside a plain structure-of-arrays loop doing the
// same integration (age, damping over life, acceleration, position, the
// dead flag and compaction) on the same particles: 8,192 billboards, and
// 4,096 mesh particles without collisions, whose peer also turns a float
// quaternion by the spin. The ratio is project / peer; the goal is 1.5 or less.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "SideBySide.h"
#include "kvisual/particle/ParticleKernels.h"

namespace {

// Index i in all the arrays together is one particle, so they must keep one common size and be
// compacted together.
struct ParticleBenchSoA {
  std::vector<float> px, py, pz, vx, vy, vz, ax, ay, az, age, inverseLifetime;
  std::vector<uint32_t> flags;
  void Resize(size_t n) {
    for (auto* v : {&px, &py, &pz, &vx, &vy, &vz, &ax, &ay, &az, &age, &inverseLifetime}) v->resize(n);
    flags.resize(n);
  }
};

// Both sides of each comparison evaluate this one curve, through types[0].dampingCurve.
KCORE::CubicCurve ParticleBenchDamping() { return KCORE::CubicCurve(0.0f, 0.0f, 1.0f, 0.2f, 10.0f, 1.0f, 0); }

// Fills both layouts with the same n particles. The fixed seed and a constant nine draws per
// particle give the billboard and mesh runs the same sequence of starting values.
void ParticleBenchFill(std::vector<KVISUAL::Particle>& aos, ParticleBenchSoA& soa, size_t n, bool mesh) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  aos.assign(n, KVISUAL::Particle());
  soa.Resize(n);
  for (size_t i = 0; i < n; ++i) {
    KVISUAL::Particle& p = aos[i];
    p.position = {u(random) * 50, u(random) * 5, u(random) * 50};
    p.velocity = {u(random) * 0.1f, u(random) * 0.1f, u(random) * 0.1f};
    p.acceleration = {0.0f, -0.157f, 0.0f};
    // The same downward acceleration again in the fixed-point field, so the particle's two
    // accelerations agree.
    p.meshAcceleration[1] = KVISUAL::ParticleFixed2048(-0.157f);
    // A peer tick adds 1.0e-6 * 0.016 = 1.6e-8 to the age, so the 0.999 limit lies at least tens
    // of millions of ticks away.
    p.inverseLifetime = 1.0e-6f;  // alive for the whole run
    p.sizeScale = 512;
    p.orientation = KVISUAL::EncodeParticleOrientation(KCORE::Quaternion::Identity(), 0);
    // Spins lie between -1 and 1 and are stored in fixed point; the mesh benchmark divides by 2048
    // to get them back.
    for (int k = 0; k < 3; ++k) p.angularVelocity[k] = KVISUAL::ParticleFixed2048(u(random));
    (void)mesh;
    soa.px[i] = p.position.x, soa.py[i] = p.position.y, soa.pz[i] = p.position.z;
    soa.vx[i] = p.velocity.x, soa.vy[i] = p.velocity.y, soa.vz[i] = p.velocity.z;
    soa.ax[i] = 0.0f, soa.ay[i] = -0.157f, soa.az[i] = 0.0f;
    soa.age[i] = 0.0f;
    soa.inverseLifetime[i] = p.inverseLifetime;
    soa.flags[i] = 0;
  }
}

// One tick of the plain loop, in place (survivors compacted to the front).
uint32_t ParticleBenchPeerTick(ParticleBenchSoA& s, uint32_t n, const KCORE::CubicCurve& damping) {
  // out never runs ahead of i, so writing slot out can't destroy a particle that is still to be
  // read. If slot 2 is dead, particle 3 moves to slot 2 and the later ones follow.
  uint32_t out = 0;
  for (uint32_t i = 0; i < n; ++i) {
    // The flag was set by an earlier tick: a particle that reaches its end is still written and
    // counted once, and dropped on the next call.
    if (s.flags[i] & KVISUAL::ParticleFlags::Dead) continue;
    // Age is a fraction of the lifetime. The clamp makes an expired particle exactly 0.999f, which
    // the flag test below then matches.
    const float age = std::min(s.age[i] + s.inverseLifetime[i] * 0.016f, 0.999f);
    // The cap keeps 1 - d from going below zero: strong damping stops a particle but can't reverse
    // it.
    const float d = std::min(damping.Evaluate(age) * 0.016f, 1.0f);
    // Velocity is distance per tick, as the position below adds it without a time step; only the
    // acceleration is scaled by 0.016.
    const float vx = (s.vx[i] + s.ax[i] * 0.016f) * (1.0f - d);
    const float vy = (s.vy[i] + s.ay[i] * 0.016f) * (1.0f - d);
    const float vz = (s.vz[i] + s.az[i] * 0.016f) * (1.0f - d);
    s.px[out] = s.px[i] + vx, s.py[out] = s.py[i] + vy, s.pz[out] = s.pz[i] + vz;
    s.vx[out] = vx, s.vy[out] = vy, s.vz[out] = vz;
    s.ax[out] = s.ax[i], s.ay[out] = s.ay[i], s.az[out] = s.az[i];
    s.age[out] = age;
    s.inverseLifetime[out] = s.inverseLifetime[i];
    s.flags[out] = age >= 0.999f ? KVISUAL::ParticleFlags::Dead : 0u;
    ++out;
  }
  // The survivor count, which the caller must pass as n to the next tick.
  return out;
}

void BM_ParticleBillboardTickVsPlainLoop(benchmark::State& state) {
  const uint32_t n = 8192;
  std::vector<KVISUAL::Particle> a, b(n);
  ParticleBenchSoA soa;
  ParticleBenchFill(a, soa, n, false);
  std::vector<KVISUAL::ParticleTypeCommon> types(1);
  types[0].dampingCurve = ParticleBenchDamping();
  BENCH::SideBySide compare(state);
  uint32_t live = n, peerLive = n;
  for (auto _ : state) {
    compare.Run(
        [&] {
          // Survivors are written to b, and the swap makes them the next tick's input, with live
          // as their count.
          live = KVISUAL::UpdateBillboardParticles({types.data(), 1}, a.data(), live, b.data(), n, nullptr, 0);
          std::swap(a, b);
          benchmark::DoNotOptimize(a.data());
        },
        [&] {
          peerLive = ParticleBenchPeerTick(soa, peerLive, types[0].dampingCurve);
          benchmark::DoNotOptimize(soa.px.data());
        });
  }
  compare.Report(n);
}
BENCHMARK(BM_ParticleBillboardTickVsPlainLoop);

void BM_ParticleMeshTickVsPlainLoop(benchmark::State& state) {
  const uint32_t n = 4096;
  std::vector<KVISUAL::Particle> a, b(n);
  ParticleBenchSoA soa;
  ParticleBenchFill(a, soa, n, true);
  // The peer's orientations start at identity, like those ParticleBenchFill encodes.
  std::vector<float> qx(n, 0.0f), qy(n, 0.0f), qz(n, 0.0f), qw(n, 1.0f), wx(n), wy(n), wz(n);
  for (uint32_t i = 0; i < n; ++i) {
    // Read back from the fixed-point values rather than the random floats, so the peer turns by
    // the same rounded spins. This must come before the loop, which swaps a and b.
    wx[i] = a[i].angularVelocity[0] / 2048.0f;
    wy[i] = a[i].angularVelocity[1] / 2048.0f;
    wz[i] = a[i].angularVelocity[2] / 2048.0f;
  }
  std::vector<KVISUAL::ParticleTypeCommon> types(1);
  types[0].dampingCurve = ParticleBenchDamping();
  std::mt19937 random;
  BENCH::SideBySide compare(state);
  uint32_t live = n, peerLive = n;
  for (auto _ : state) {
    compare.Run(
        [&] {
          live = KVISUAL::UpdateMeshParticles({types.data(), 1}, a.data(), live, b.data(), n, nullptr, 0, nullptr,
                                              random);
          std::swap(a, b);
          benchmark::DoNotOptimize(a.data());
        },
        [&] {
          peerLive = ParticleBenchPeerTick(soa, peerLive, types[0].dampingCurve);
          // ParticleBenchPeerTick doesn't move the quaternion and spin arrays when it compacts, so
          // index i matches its particle only as long as none dies.
          for (uint32_t i = 0; i < peerLive; ++i) {
            // q += 0.008 (w, 0) q, normalised.
            const float x = qx[i], y = qy[i], z = qz[i], w = qw[i];
            // A quaternion changes at half the spin times itself, hence 0.008, half of the 0.016
            // step.
            const float nx = x + 0.008f * (w * wx[i] + wy[i] * z - wz[i] * y);
            const float ny = y + 0.008f * (w * wy[i] + wz[i] * x - wx[i] * z);
            const float nz = z + 0.008f * (w * wz[i] + wx[i] * y - wy[i] * x);
            const float nw = w - 0.008f * (wx[i] * x + wy[i] * y + wz[i] * z);
            // Each step lengthens the quaternion slightly: a spin of length 1 gives sqrt(1 + 0.008
            // * 0.008), about 1.000032. Without rescaling this would build up over the ticks.
            const float inv = 1.0f / std::sqrt(nx * nx + ny * ny + nz * nz + nw * nw);
            qx[i] = nx * inv, qy[i] = ny * inv, qz[i] = nz * inv, qw[i] = nw * inv;
          }
          benchmark::DoNotOptimize(qx.data());
        });
  }
  compare.Report(n);
}
BENCHMARK(BM_ParticleMeshTickVsPlainLoop);

}  // namespace
