/*
 * Runs the inner loops over particle arrays: advancing billboards and meshes by a tick, writing
 * vertices or instances for drawing, and collecting lights. An update packs the survivors of a
 * source array into a destination and then appends the pending spawns, so a particle's index can
 * change from tick to tick. The draw functions step particles back from the last tick to the
 * rendered moment, drop those out of range, sort the rest and write them out. Mesh orientations
 * stay packed in 64-bit words and are turned in SSE2 batches, with a scalar routine for the
 * remainder.
 */
#include "kvisual/particle/ParticleKernels.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace KVISUAL {

namespace {

// Slot numbers from 128 up have no matrix. ParticleKernelSlot returns null for them, and callers
// then use the particle's values untransformed.
constexpr uint32_t kParticleMatrixSlots = 128;

float ParticleKernelLength(const KCORE::Vector3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
float ParticleKernelDot(const KCORE::Vector3& a, const KCORE::Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
KCORE::Vector3 ParticleKernelCross(const KCORE::Vector3& a, const KCORE::Vector3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

const KCORE::Matrix4* ParticleKernelSlot(const KCORE::Matrix4* matrices, uint16_t slot) {
  return matrices && slot < kParticleMatrixSlots ? matrices + slot : nullptr;
}

// The point at the rendered moment: moved back along the last tick's
// velocity, then carried by the owner's matrix.
KCORE::Vector3 ParticleKernelRenderPosition(const Particle& p, const KCORE::Matrix4* matrices, float backFraction) {
  // Velocity is per tick, so the fraction counts in ticks: position 1.0 with velocity 0.4 and a
  // fraction of 0.25 gives 0.9.
  const KCORE::Vector3 local = p.position - p.velocity * backFraction;
  const KCORE::Matrix4* m = ParticleKernelSlot(matrices, p.transformSlot);
  return m ? m->TransformPoint(local) : local;
}

// For a plane with a unit normal this is the signed distance, positive on the side the normal
// points to.
float ParticleKernelPlane(const KCORE::Vector4& plane, const KCORE::Vector3& p) {
  return plane.x * p.x + plane.y * p.y + plane.z * p.z + plane.w;
}

// Copies as many pending particles as still fit and returns the new total; the rest are dropped.
// With a capacity of 100, 97 survivors and 5 pending, three are copied. A null pending pointer
// counts as none.
uint32_t ParticleKernelAppend(Particle* destination, uint32_t survivors, uint32_t capacity, const Particle* pending,
                              uint32_t pendingCount) {
  const uint32_t room = capacity > survivors ? capacity - survivors : 0;
  const uint32_t appended = pending ? std::min(pendingCount, room) : 0;
  std::copy(pending, pending + appended, destination + survivors);
  return survivors + appended;
}

// This is a first-order step, accurate for small turns, and it lengthens the quaternion, hence the
// normalising. A negative scale turns backwards, which DrawMeshParticles uses. A result of zero
// length becomes the identity.
KCORE::Quaternion ParticleKernelSpin(const KCORE::Quaternion& q, const KCORE::Vector3& omega, float scale) {
  // q + scale * (omega, 0) * q, normalised.
  const KCORE::Vector3 v(q.x, q.y, q.z);
  const KCORE::Vector3 product = omega * q.w + ParticleKernelCross(omega, v);
  const float productW = -ParticleKernelDot(omega, v);
  KCORE::Quaternion r(q.x + product.x * scale, q.y + product.y * scale, q.z + product.z * scale,
                      q.w + productW * scale);
  const float length = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z + r.w * r.w);
  if (length > 0.0f) {
    const float inv = 1.0f / length;
    r = KCORE::Quaternion(r.x * inv, r.y * inv, r.z * inv, r.w * inv);
  } else {
    r = KCORE::Quaternion::Identity();
  }
  return r;
}

// Picks bit by bit, since SSE2 has no blend instruction. Each mask lane must be all ones or all
// zeros, as the SSE comparisons produce.
__m128 ParticleKernelSelect(__m128 mask, __m128 yes, __m128 no) {
  return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
}

__m128i ParticleKernelSelectInt(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// TurnParticleOrientation on 4 * kGroups words at once: the same operations in
// the same order, each correctly rounded in SSE as in scalar code, so the
// words are the same bits. The packing's fields are small non-negative
// integers, so the signed 32-bit lanes hold them exactly. Each step runs over
// all groups before the next, so the groups' square roots and divisions
// overlap instead of waiting on one another.
template <int kGroups>
void ParticleKernelTurnGroups(uint64_t* words, const float* ox, const float* oy, const float* oz, float scale) {
  // 2^19 - 1. On the grid the magnitudes of the three axis components add up to kGrid - 1 =
  // 524286, so two are stored and the third is recovered from the sum.
  constexpr int kGrid = 524287;
  auto each = [](auto&& step) {
    for (int g = 0; g < kGroups; ++g) step(g);
  };
  const __m128i grid = _mm_set1_epi32(kGrid), gridLess = _mm_set1_epi32(kGrid - 1);
  const __m128i signBit = _mm_set1_epi32(static_cast<int>(0x80000000u));
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
  const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  const __m128 top = _mm_set1_ps(static_cast<float>(kGrid - 1)), step = _mm_set1_ps(scale);
  __m128i lo[kGroups], hi[kGroups], hasAxis[kGroups];
  __m128 ax[kGroups], ay[kGroups], az[kGroups], qw[kGroups], length[kGroups], inv[kGroups], positive[kGroups];
  __m128 sine[kGroups], vx[kGroups], vy[kGroups], vz[kGroups], w[kGroups], rx[kGroups], ry[kGroups], rz[kGroups],
      rw[kGroups], sum[kGroups], gridScale[kGroups];
  each([&](int g) {
    // Two words a register: the low and high halves of the four words, apart.
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 4 * g));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 4 * g + 2));
    lo[g] = _mm_castps_si128(
        _mm_shuffle_ps(_mm_castsi128_ps(first), _mm_castsi128_ps(second), _MM_SHUFFLE(2, 0, 2, 0)));
    hi[g] = _mm_castps_si128(
        _mm_shuffle_ps(_mm_castsi128_ps(first), _mm_castsi128_ps(second), _MM_SHUFFLE(3, 1, 3, 1)));
    // Decode the axis cell: u in bits 0-18, v in 19-36, the signs in 37-39.
    __m128i cu = _mm_and_si128(lo[g], _mm_set1_epi32(0x7FFFF));
    // v straddles the two halves: its low 13 bits are the top of lo, and its other 5 are the
    // bottom of hi, moved up by 13. The mask removes the sign bits that come along with the shift.
    __m128i cv = _mm_and_si128(_mm_or_si128(_mm_srli_epi32(lo[g], 19), _mm_slli_epi32(hi[g], 13)),
                               _mm_set1_epi32(0x3FFFF));
    // A sum above kGrid - 1 can only come from a cell the encoder reflected, so the reflection is
    // undone here. The cell u = 100, v = 300000 is stored as 524187 and 224287, whose sum 748474
    // gives it away.
    const __m128i folded = _mm_cmpgt_epi32(_mm_add_epi32(cu, cv), gridLess);
    cu = ParticleKernelSelectInt(folded, _mm_sub_epi32(grid, cu), cu);
    cv = ParticleKernelSelectInt(folded, _mm_sub_epi32(grid, cv), cv);
    const __m128i uv = _mm_add_epi32(cu, cv);
    // The third component takes what is left of the sum; the andnot yields 0 in place of a
    // negative remainder.
    const __m128i cw = _mm_andnot_si128(_mm_cmpgt_epi32(uv, gridLess), _mm_sub_epi32(gridLess, uv));
    // w: 24 bits from bit 40, scaled by 2 and then 2^-24 (both exact) less 1.
    qw[g] = _mm_sub_ps(
        _mm_div_ps(_mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(hi[g], 8)), _mm_set1_ps(2.0f)), _mm_set1_ps(16777216.0f)),
        one);
    ax[g] = _mm_cvtepi32_ps(cu), ay[g] = _mm_cvtepi32_ps(cv), az[g] = _mm_cvtepi32_ps(cw);
    length[g] = _mm_sqrt_ps(
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(ax[g], ax[g]), _mm_mul_ps(ay[g], ay[g])), _mm_mul_ps(az[g], az[g])));
    // The vector part of a unit quaternion has length sqrt(1 - w * w). The max keeps rounding from
    // putting a negative number under the root.
    sine[g] = _mm_sqrt_ps(_mm_max_ps(_mm_sub_ps(one, _mm_mul_ps(qw[g], qw[g])), zero));
  });
  each([&](int g) {
    // Decode: the unit axis times the vector part's length, or the identity.
    positive[g] = _mm_cmpgt_ps(length[g], zero);
    // Lanes of zero length divide to infinity, so positive is kept to mask them out when the
    // quotient is used.
    inv[g] = _mm_div_ps(one, length[g]);
  });
  each([&](int g) {
    // The x, y and z signs sit in bits 7, 6 and 5 of the high half. Shifting by 24, 25 and 26
    // moves each to bit 31, where the xor flips the float's sign.
    const __m128 sx = _mm_castsi128_ps(_mm_and_si128(_mm_slli_epi32(hi[g], 24), signBit));
    const __m128 sy = _mm_castsi128_ps(_mm_and_si128(_mm_slli_epi32(hi[g], 25), signBit));
    const __m128 sz = _mm_castsi128_ps(_mm_and_si128(_mm_slli_epi32(hi[g], 26), signBit));
    const __m128 nx = _mm_xor_ps(ParticleKernelSelect(positive[g], _mm_mul_ps(ax[g], inv[g]), ax[g]), sx);
    const __m128 ny = _mm_xor_ps(ParticleKernelSelect(positive[g], _mm_mul_ps(ay[g], inv[g]), ay[g]), sy);
    const __m128 nz = _mm_xor_ps(ParticleKernelSelect(positive[g], _mm_mul_ps(az[g], inv[g]), az[g]), sz);
    // A w within 0.000001 of 1 decodes as the exact identity: the vector part is cleared and w set
    // to 1.
    const __m128 identity = _mm_cmple_ps(_mm_and_ps(_mm_sub_ps(qw[g], one), absMask), _mm_set1_ps(0.000001f));
    vx[g] = _mm_andnot_ps(identity, _mm_mul_ps(nx, sine[g]));
    vy[g] = _mm_andnot_ps(identity, _mm_mul_ps(ny, sine[g]));
    vz[g] = _mm_andnot_ps(identity, _mm_mul_ps(nz, sine[g]));
    w[g] = ParticleKernelSelect(identity, one, qw[g]);
    // Spin: q + scale (omega, 0) q, normalised.
    const __m128 wx = _mm_loadu_ps(ox + 4 * g), wy = _mm_loadu_ps(oy + 4 * g), wz = _mm_loadu_ps(oz + 4 * g);
    const __m128 px = _mm_add_ps(_mm_mul_ps(wx, w[g]), _mm_sub_ps(_mm_mul_ps(wy, vz[g]), _mm_mul_ps(wz, vy[g])));
    const __m128 py = _mm_add_ps(_mm_mul_ps(wy, w[g]), _mm_sub_ps(_mm_mul_ps(wz, vx[g]), _mm_mul_ps(wx, vz[g])));
    const __m128 pz = _mm_add_ps(_mm_mul_ps(wz, w[g]), _mm_sub_ps(_mm_mul_ps(wx, vy[g]), _mm_mul_ps(wy, vx[g])));
    // The xor with -0.0 negates the sum just as the unary minus in ParticleKernelSpin does.
    // Subtracting from zero would give +0 where the scalar code has -0.
    const __m128 pw = _mm_xor_ps(
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(wx, vx[g]), _mm_mul_ps(wy, vy[g])), _mm_mul_ps(wz, vz[g])),
        _mm_set1_ps(-0.0f));
    rx[g] = _mm_add_ps(vx[g], _mm_mul_ps(px, step));
    ry[g] = _mm_add_ps(vy[g], _mm_mul_ps(py, step));
    rz[g] = _mm_add_ps(vz[g], _mm_mul_ps(pz, step));
    rw[g] = _mm_add_ps(w[g], _mm_mul_ps(pw, step));
    length[g] = _mm_sqrt_ps(_mm_add_ps(
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(rx[g], rx[g]), _mm_mul_ps(ry[g], ry[g])), _mm_mul_ps(rz[g], rz[g])),
        _mm_mul_ps(rw[g], rw[g])));
  });
  each([&](int g) {
    positive[g] = _mm_cmpgt_ps(length[g], zero);
    inv[g] = _mm_div_ps(one, length[g]);
  });
  each([&](int g) {
    // Where the length was zero, the and clears x, y and z, and the select below sets w to 1,
    // which is the identity that the scalar code falls back to.
    rx[g] = _mm_and_ps(positive[g], _mm_mul_ps(rx[g], inv[g]));
    ry[g] = _mm_and_ps(positive[g], _mm_mul_ps(ry[g], inv[g]));
    rz[g] = _mm_and_ps(positive[g], _mm_mul_ps(rz[g], inv[g]));
    rw[g] = ParticleKernelSelect(positive[g], _mm_mul_ps(rw[g], inv[g]), one);
    // Near w = -1 the vector part is almost zero and the quaternion stands for almost no rotation,
    // so w is set to 1, matching TurnParticleOrientation.
    rw[g] = ParticleKernelSelect(_mm_cmplt_ps(rw[g], _mm_set1_ps(-0.999999f)), one, rw[g]);
    // Encode: the vector part's unit axis on the grid, and w.
    length[g] = _mm_sqrt_ps(
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(rx[g], rx[g]), _mm_mul_ps(ry[g], ry[g])), _mm_mul_ps(rz[g], rz[g])));
  });
  each([&](int g) {
    hasAxis[g] = _mm_castps_si128(_mm_cmpgt_ps(length[g], zero));
    inv[g] = _mm_div_ps(one, length[g]);
  });
  each([&](int g) {
    ax[g] = _mm_mul_ps(rx[g], inv[g]), ay[g] = _mm_mul_ps(ry[g], inv[g]), az[g] = _mm_mul_ps(rz[g], inv[g]);
    // Dividing by the sum of the magnitudes projects the axis onto an octahedron, and gridScale
    // stretches that to the grid. An axis of (0, 0, 1) lands on u = v = 0.
    sum[g] = _mm_add_ps(_mm_add_ps(_mm_and_ps(ax[g], absMask), _mm_and_ps(ay[g], absMask)), _mm_and_ps(az[g], absMask));
    gridScale[g] = _mm_div_ps(top, sum[g]);
  });
  each([&](int g) {
    // Clamping the float at kGrid - 1 before truncating gives the truncated
    // value clamped there, as the one-at-a-time code does.
    const __m128i hasSum = _mm_castps_si128(_mm_cmpgt_ps(sum[g], zero));
    __m128i cu = _mm_and_si128(
        hasSum, _mm_cvttps_epi32(_mm_min_ps(_mm_mul_ps(_mm_and_ps(ax[g], absMask), gridScale[g]), top)));
    __m128i cv = _mm_and_si128(
        hasSum, _mm_cvttps_epi32(_mm_min_ps(_mm_mul_ps(_mm_and_ps(ay[g], absMask), gridScale[g]), top)));
    // Holds u + v at or below kGrid - 1. One step more and the decoder would take the cell for a
    // reflected one.
    const __m128i room = _mm_sub_epi32(gridLess, cu);
    cv = ParticleKernelSelectInt(_mm_cmpgt_epi32(cv, room), room, cv);
    // v gets only 18 bits, so 262143 is the largest value stored as it is. From 262144 on, both
    // coordinates are reflected, and that v becomes 262143.
    const __m128i far = _mm_cmpgt_epi32(cv, _mm_set1_epi32((kGrid + 1) / 2 - 1));
    cu = _mm_and_si128(ParticleKernelSelectInt(far, _mm_sub_epi32(grid, cu), cu), _mm_set1_epi32(0x7FFFF));
    cv = _mm_and_si128(ParticleKernelSelectInt(far, _mm_sub_epi32(grid, cv), cv), _mm_set1_epi32(0x3FFFF));
    const __m128i signs = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(_mm_castps_si128(_mm_cmplt_ps(ax[g], zero)), _mm_set1_epi32(0x80)),
                     _mm_and_si128(_mm_castps_si128(_mm_cmplt_ps(ay[g], zero)), _mm_set1_epi32(0x40))),
        _mm_and_si128(_mm_castps_si128(_mm_cmplt_ps(az[g], zero)), _mm_set1_epi32(0x20)));
    // Without an axis the old axis bits stay (the low 40 bits).
    const __m128i newLo = ParticleKernelSelectInt(hasAxis[g], _mm_or_si128(cu, _mm_slli_epi32(cv, 19)), lo[g]);
    const __m128i axisHi = ParticleKernelSelectInt(hasAxis[g], _mm_or_si128(_mm_srli_epi32(cv, 13), signs),
                                                   _mm_and_si128(hi[g], _mm_set1_epi32(0xFF)));
    // w: not above 0 packs as 0 (maxps gives its second operand for a NaN),
    // and at most 0xFFFFFF.
    const __m128 wf =
        _mm_mul_ps(_mm_mul_ps(_mm_add_ps(rw[g], one), _mm_set1_ps(0.5f)), _mm_set1_ps(16777215.0f));
    // A w of 0 gives 0.5 * 16777215 = 8388607.5 and packs as 8388607, which decodes to roughly
    // -0.0000001.
    const __m128i packed = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(wf, zero), _mm_set1_ps(16777215.0f)));
    const __m128i newHi = _mm_or_si128(axisHi, _mm_slli_epi32(packed, 8));
    // Interleaving low and high halves rebuilds the 64-bit words in the order they were loaded.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(words + 4 * g), _mm_unpacklo_epi32(newLo, newHi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(words + 4 * g + 2), _mm_unpackhi_epi32(newLo, newHi));
  });
}

// Scales a 32-bit draw by 2^-32. The largest draws round up when converted to float, so the result
// can be exactly 1; both uses here are angle factors, where that is a valid value.
float ParticleKernelUniform(std::mt19937& random) { return static_cast<float>(random()) * 2.3283064e-10f; }

}  // namespace

// Scalar counterpart of ParticleKernelTurnGroups. A change to the arithmetic must be made in both,
// or leftover and batched particles would get different bits. The old word goes into the encoder
// as well, as it holds the axis bits to keep when the new rotation has no axis.
uint64_t TurnParticleOrientation(uint64_t word, const KCORE::Vector3& omega, float scale) {
  KCORE::Quaternion q = DecodeParticleOrientation(word);
  q = ParticleKernelSpin(q, omega, scale);
  if (q.w < -0.999999f) q.w = 1.0f;
  return EncodeParticleOrientation(q, word);
}

ParticleCameraBlock MakeParticleCameraBlock(const KCORE::Matrix4& cameraWorld, const KCORE::FrustumRecord& frustum,
                                            float fov, float aspect, float nearDistance, float farDistance,
                                            uint32_t flags) {
  ParticleCameraBlock b;
  b.world = cameraWorld;
  KCORE::Matrix4::FromFrustum(b.projection, frustum);
  b.forward = cameraWorld.GetRow3(2);
  b.position = cameraWorld.GetTranslation();
  const KCORE::Vector3 onPlane = b.position + b.forward * nearDistance;
  // Evaluated at a point, this plane gives the distance in front of the near plane. Looking along
  // z from z = 5 with a near distance of 0.1, w is -5.1, and a point at z = 8 gives 2.9. This
  // needs forward to have unit length.
  b.nearPlane = KCORE::Vector4(b.forward.x, b.forward.y, b.forward.z, -ParticleKernelDot(b.forward, onPlane));
  b.nearDistance = nearDistance;
  b.farDistance = farDistance;
  b.farDistanceSq = farDistance * farDistance;
  b.fov = fov;
  b.aspect = aspect;
  b.flags = flags;
  return b;
}

ParticleViewBlock MakeParticleViewBlock(const ParticleCameraBlock& camera, float backFraction, float backTime) {
  ParticleViewBlock v;
  const KCORE::Vector3 right = camera.world.GetRow3(0), up = camera.world.GetRow3(1), forward = camera.world.GetRow3(2);
  const KCORE::Vector3 p = camera.position;
  KCORE::Matrix4 view;
  const KCORE::Vector3 axes[3] = {right, up, forward};
  // Inverts the camera matrix by writing its axes as columns and the negated dot products with the
  // position as the last row. That is a true inverse only when the axes are orthonormal.
  for (int c = 0; c < 3; ++c) {
    view.m[0 * 4 + c] = c == 0 ? right.x : c == 1 ? up.x : forward.x;
    view.m[1 * 4 + c] = c == 0 ? right.y : c == 1 ? up.y : forward.y;
    view.m[2 * 4 + c] = c == 0 ? right.z : c == 1 ? up.z : forward.z;
    view.m[3 * 4 + c] = -ParticleKernelDot(p, axes[c]);
  }
  v.view = view;
  KCORE::Matrix4::Multiply(v.viewProjection, view, camera.projection);
  v.nearPlane = camera.nearPlane;
  // fov is the full vertical angle in radians. At pi / 2, t is 1, so a near distance of 0.1 gives
  // a half height of 0.1, and an aspect of 2 makes the half width 0.2.
  const float t = std::tan(camera.fov * 0.5f);
  v.nearHalfHeight = t * camera.nearDistance;
  v.nearHalfWidth = v.nearHalfHeight * camera.aspect;
  v.farHalfHeight = t * camera.farDistance;
  v.farHalfWidth = v.farHalfHeight * camera.aspect;
  v.cameraPosition = p;
  v.nearDistance = camera.nearDistance;
  v.farDistance = camera.farDistance;
  v.farDistanceSq = camera.farDistanceSq;
  v.aspect = camera.aspect;
  v.backTime = backTime;
  v.backFraction = backFraction;
  return v;
}

// Moves each billboard one tick: acceleration and damping change the velocity first, and the new
// velocity then moves the position. The loop stops once the destination is full, which drops the
// particles not yet reached.
uint32_t UpdateBillboardParticles(ParticleTypeView<ParticleTypeCommon> types, const Particle* source, uint32_t count,
                                  Particle* destination, uint32_t capacity, const Particle* pending,
                                  uint32_t pendingCount) {
  uint32_t survivors = 0;
  for (uint32_t i = 0; i < count && survivors < capacity; ++i) {
    const Particle& p = source[i];
    // Dying takes two updates. The flag is set in the tick that reaches the maximum age, while
    // drawing, which looks back in time, can still show the particle; the next update then leaves
    // it out.
    if (p.flags & ParticleFlags::Dead) continue;
    // A negative inverse lifetime marks a particle that does not age: it stays at age 0 and is not
    // flagged dead here.
    const bool ages = p.inverseLifetime >= 0.0f;
    const float age = ages ? std::min(p.age + p.inverseLifetime * kParticleTick, kParticleMaxAge) : 0.0f;
    float d = 0.0f;
    // Damping is a rate per second. The cap at 1 lets a strong curve stop the particle but not
    // reverse it; a curve value of 5 at a tick of 0.01 s would keep 95 percent of the velocity. An
    // unknown type gets no damping.
    if (const ParticleTypeCommon* type = types.Find(p.flags & ParticleFlags::TypeMask))
      d = std::min(type->dampingCurve.Evaluate(age) * kParticleTick, 1.0f);
    const KCORE::Vector3 velocity = (p.velocity + p.acceleration * kParticleTick) * (1.0f - d);
    Particle& out = destination[survivors++];
    out = p;
    out.age = age;
    out.position = p.position + velocity;
    out.velocity = velocity;
    out.flags = (p.flags & ~ParticleFlags::Dead) | (ages && age >= kParticleMaxAge ? ParticleFlags::Dead : 0u);
  }
  return ParticleKernelAppend(destination, survivors, capacity, pending, pendingCount);
}

// Does the billboard step and adds spin and bounces. The ray is cast before the move, so a hit
// already redirects this tick's motion. Without a caster or a known type nothing collides, and the
// random generator advances only when a bounce is deviated.
uint32_t UpdateMeshParticles(ParticleTypeView<ParticleTypeCommon> types, const Particle* source, uint32_t count,
                             Particle* destination, uint32_t capacity, const Particle* pending, uint32_t pendingCount,
                             ParticleRayCaster* caster, std::mt19937& random) {
  constexpr float kHalfPi = 1.5707964f;
  // The orientations turn sixteen at a time, as soon as sixteen survivors are
  // written and their records are still in the cache.
  constexpr uint32_t kTurnGroups = 4, kTurnBatch = 4 * kTurnGroups;
  alignas(16) float turnX[kTurnBatch], turnY[kTurnBatch], turnZ[kTurnBatch];
  alignas(16) uint64_t turnWords[kTurnBatch];
  uint32_t survivors = 0;
  for (uint32_t i = 0; i < count && survivors < capacity; ++i) {
    const Particle& p = source[i];
    if (p.flags & ParticleFlags::Dead) continue;
    const ParticleTypeCommon* type = types.Find(p.flags & ParticleFlags::TypeMask);
    const float age = std::min(p.age + p.inverseLifetime * kParticleTick, kParticleMaxAge);
    const float spin = p.meshRestitution, spinScale = 255.0f;
    (void)spin;
    // Stored in steps of 1 / 2048, so 1024 means 0.5 and the 16-bit range ends just short of 16.
    KCORE::Vector3 omega(p.angularVelocity[0] / 2048.0f, p.angularVelocity[1] / 2048.0f,
                         p.angularVelocity[2] / 2048.0f);
    omega = omega * (spinScale / 255.0f);
    const float d = type ? std::min(type->dampingCurve.Evaluate(age) * kParticleTick, 1.0f) : 0.0f;
    const KCORE::Vector3 acceleration(p.meshAcceleration[0] / 2048.0f, p.meshAcceleration[1] / 2048.0f,
                                      p.meshAcceleration[2] / 2048.0f);
    KCORE::Vector3 v = (p.velocity + acceleration * kParticleTick) * (1.0f - d);
    // In a mesh particle this byte counts bounces, whereas the billboard and screen draws read it
    // as a spin multiplier.
    uint8_t bounces = p.spinScale;
    // The limit applies only when the type sets the disable bit and its count is not 0xFF. A
    // particle that has used up its bounces casts no more rays and passes through surfaces.
    const bool mayBounce = type && ((type->disableBouncesAfterMaxBounces & 1u) == 0 || type->maxBounceCount == 0xFF ||
                                    bounces < type->maxBounceCount);
    // The speed only matters to a particle that may cast its ray.
    const bool casts = (p.flags & ParticleFlags::Collide) && mayBounce && caster;
    bool rolled = false;
    const float speed = casts ? ParticleKernelLength(v) : 0.0f;
    if (casts && speed > 0.0f) {
      // The radius is a quarter of the drawn size. sizeScale is fixed point with 512 standing for
      // 1, so a curve value of 0.4 at 512 gives a radius of 0.1.
      const float radius = type->sizeCurve.Evaluate(age) * (p.sizeScale / 512.0f) * 0.25f;
      // The ray reaches one radius beyond this tick's travel, so the surface is met before the
      // centre gets there: a speed of 0.08 and a radius of 0.1 give a length of 0.18.
      const KCORE::Vector3 ray = v + v * (radius / speed);
      KCORE::Vector3 n;
      if (caster->Cast(p.position, ray, &n)) {
        const float nn = ParticleKernelDot(n, n);
        // Dividing by n dot n makes the reflection right for a normal of any length. v = (1, -2,
        // 0) on n = (0, 1, 0) becomes (1, 2, 0). A vanishing normal leaves v as it was.
        if (nn > 0.000001f) v = v - n * (2.0f * ParticleKernelDot(v, n) / nn);
        const float deviation = type->maxBounceDeviation;
        const float length = ParticleKernelLength(v);
        if (deviation > 0.0f && length > 0.0f && nn > 0.000001f) {
          const KCORE::Vector3 dir = v * (1.0f / length);
          const KCORE::Vector3 unitNormal = n * (1.0f / std::sqrt(nn));
          // The clamp is needed because rounding can push the dot product of two unit vectors just
          // past 1, where acos returns NaN.
          const float theta = std::acos(std::clamp(ParticleKernelDot(dir, unitNormal), -1.0f, 1.0f));
          // Keeps the scatter cone from dipping below the surface. At 80 degrees from the normal
          // with a deviation of 30, the excess is 20 and the cone shrinks to 90 - 80 = 10 degrees;
          // from 90 degrees on it is 0. If theta plus deviation stays within 90, the full
          // deviation applies.
          const float excess = theta + deviation - kHalfPi;
          const float cone = excess <= 0.0f ? deviation : excess < deviation ? kHalfPi - theta : 0.0f;
          const float phi = ParticleKernelUniform(random) * 6.2831855f;
          const float alpha = ParticleKernelUniform(random) * cone;
          KCORE::Vector3 e1;
          if (theta > 0.01f) {
            e1 = ParticleKernelCross(unitNormal, dir);
          } else {
            // Along the normal the cross product vanishes: take the world
            // axis the direction is least aligned with.
            const float ax = std::fabs(dir.x), ay = std::fabs(dir.y), az = std::fabs(dir.z);
            const KCORE::Vector3 axis = ax <= ay && ax <= az ? KCORE::Vector3(1, 0, 0)
                                        : ay <= az           ? KCORE::Vector3(0, 1, 0)
                                                             : KCORE::Vector3(0, 0, 1);
            e1 = ParticleKernelCross(axis, dir);
          }
          const float e1Length = ParticleKernelLength(e1);
          if (e1Length > 0.0f) {
            e1 = e1 * (1.0f / e1Length);
            // e1 and e2 are unit vectors at right angles to dir and to each other. The new
            // velocity leans away from dir by alpha, towards the heading phi, and keeps its
            // length.
            const KCORE::Vector3 e2 = ParticleKernelCross(dir, e1);
            v = (dir * std::cos(alpha) + (e1 * std::cos(phi) + e2 * std::sin(phi)) * std::sin(alpha)) * length;
          }
        }
        // Restitution is a byte, where 255 keeps the whole speed and 128 about half.
        v = v * (p.meshRestitution / 255.0f);
        // Sets a spin about a horizontal axis at right angles to the motion, as in rolling along a
        // level floor; the vertical speed has no part in it. v = (0.008, 0, 0) gives (0, 0, -1).
        omega = KCORE::Vector3(v.z, 0.0f, -v.x) * (1.0f / 0.008f);
        rolled = true;
        // The count stops at 255 instead of wrapping to 0, which would make a worn-out particle
        // bounce again.
        if (type->maxBounceCount != 0xFF && bounces < 0xFF) ++bounces;
      }
    }
    // The lane is the survivor's place in the current batch of sixteen. The arrays keep omega at
    // full precision, while the record stores it only in fixed point.
    const uint32_t lane = survivors % kTurnBatch;
    turnX[lane] = omega.x;
    turnY[lane] = omega.y;
    turnZ[lane] = omega.z;
    Particle& out = destination[survivors++];
    out = p;
    out.age = age;
    out.position = p.position + v;
    out.velocity = v;
    // Unless a bounce set a rolling spin, the stored spin goes back as it
    // came (scaled by 2048 and back exactly), clamped as the packing clamps.
    if (rolled) {
      for (int k = 0; k < 3; ++k) out.angularVelocity[k] = ParticleFixed2048((&omega.x)[k]);
    } else {
      for (int k = 0; k < 3; ++k) out.angularVelocity[k] = std::max<int16_t>(p.angularVelocity[k], -32767);
    }
    out.flags = (p.flags & ~ParticleFlags::Dead) | (age >= kParticleMaxAge ? ParticleFlags::Dead : 0u);
    out.spinScale = bounces;
    // The batch is the last sixteen records written, in lane order. Their words are gathered into
    // one array because the SIMD code loads neighbouring words together.
    if (lane == kTurnBatch - 1) {
      Particle* batch = destination + survivors - kTurnBatch;
      for (uint32_t k = 0; k < kTurnBatch; ++k) turnWords[k] = batch[k].orientation;
      ParticleKernelTurnGroups<kTurnGroups>(turnWords, turnX, turnY, turnZ, 0.008f);
      for (uint32_t k = 0; k < kTurnBatch; ++k) batch[k].orientation = turnWords[k];
    }
  }
  // Turns the survivors that did not fill a batch; their spins are still in the lanes. With 37
  // survivors these are indices 32 to 36 from lanes 0 to 4. It must come before the append, since
  // new particles are neither moved nor turned in this tick.
  for (uint32_t i = survivors - survivors % kTurnBatch; i < survivors; ++i) {
    const uint32_t lane = i % kTurnBatch;
    destination[i].orientation = TurnParticleOrientation(destination[i].orientation,
                                                         KCORE::Vector3(turnX[lane], turnY[lane], turnZ[lane]), 0.008f);
  }
  return ParticleKernelAppend(destination, survivors, capacity, pending, pendingCount);
}

namespace {

struct ParticleSortPair {
  uint32_t key;
  uint32_t index;
  // std::sort is not stable, so the index settles equal keys and the same input gives the same
  // order.
  bool operator<(const ParticleSortPair& o) const { return key != o.key ? key < o.key : index < o.index; }
};

// Maps zero to the far distance onto 0 to 0x7FFFFFFF, so that sorting compares integers. scale is
// one over the far distance, so halfway out gives 2^30. Negative and NaN distances give 0, and the
// upper bound is tested before the cast to keep it in range.
uint32_t ParticleDistanceKey(float distance, float scale) {
  const float v = distance * scale * 2147483648.0f;
  if (!(v > 0.0f)) return 0;
  if (v >= 2147483647.0f) return 0x7FFFFFFFu;
  return static_cast<uint32_t>(v) & 0x7FFFFFFFu;
}

// A w of 0 is replaced by 1 to avoid dividing by it. z comes back as 0 because the caller only
// needs the direction between two points on the screen.
KCORE::Vector3 ParticleKernelProject(const KCORE::Matrix4& viewProjection, const KCORE::Vector3& p, float aspect) {
  const KCORE::Vector4 c = viewProjection.Transform(KCORE::Vector4(p.x, p.y, p.z, 1.0f));
  const float w = c.w != 0.0f ? c.w : 1.0f;
  return {c.x / w, c.y / w / aspect, 0.0f};
}

}  // namespace

uint32_t DrawBillboardParticles(ParticleTypeView<BillboardParticleType> types, const ParticleViewBlock& view,
                                const KCORE::Matrix4* instanceMatrices, const Particle* live, uint32_t count,
                                BillboardVertex* out, ParticleDrawRanges* ranges) {
  // Kept per thread so that its storage is reused from call to call and not shared between
  // threads. It still holds the previous call's pairs, hence the clear.
  thread_local std::vector<ParticleSortPair> pairs;
  pairs.clear();
  const float a = view.backFraction, t = view.backTime;
  const float inverseFar = view.farDistance > 0.0f ? 1.0f / view.farDistance : 0.0f;
  for (uint32_t i = 0; i < count; ++i) {
    const Particle& p = live[i];
    // The age at the rendered moment, t seconds before the last tick. An age of 0.1 with an
    // inverse lifetime of 0.5 and t = 0.1 gives 0.05. A negative result means the particle was not
    // yet born then, and the test below skips it, as it does NaN.
    const float r = p.age - p.inverseLifetime * t;
    if (!(r >= 0.0f && r < kParticleMaxAge)) continue;
    const KCORE::Vector3 position = ParticleKernelRenderPosition(p, instanceMatrices, a);
    const float e = ParticleKernelPlane(view.nearPlane, position);
    if (!(e >= 0.0f && e <= view.farDistance)) continue;
    pairs.push_back({ParticleDistanceKey(ParticleKernelLength(position - view.cameraPosition), inverseFar), i});
  }
  std::sort(pairs.begin(), pairs.end());
  // The widened frustum test, keeping the near-to-far order.
  uint32_t kept = 0;
  for (const ParticleSortPair& pair : pairs) {
    const Particle& p = live[pair.index];
    // Particles of an unknown type are removed here, which is why the writing loop can dereference
    // the result of Find without a test.
    const BillboardParticleType* type = types.Find(p.flags & ParticleFlags::TypeMask);
    if (!type) continue;
    const float r = p.age - p.inverseLifetime * t;
    const KCORE::Vector3 q = view.view.TransformPoint(ParticleKernelRenderPosition(p, instanceMatrices, a));
    // Must come before the divisions by q.z, which would otherwise meet zero or negative depths.
    if (q.z < view.nearDistance) continue;
    const float sx = (view.nearDistance / view.nearHalfWidth) / q.z;
    const float sy = (view.nearDistance / view.nearHalfHeight) / q.z;
    const float s = type->sizeCurve.Evaluate(r) * (p.sizeScale / 512.0f);
    // Inside the view q.x * sx runs from -1 to 1. The margin of s * 1.4142 is the half diagonal of
    // a square with half side s, so a particle at any rotation stays while a corner could still
    // show.
    if (!(std::fabs(q.x * sx) < s * sx * 1.4142f + 1.0f && std::fabs(q.y * sy) < s * sy * 1.4142f + 1.0f)) continue;
    // Compacts in place, as kept cannot overtake the read position. Entries from kept onwards are
    // stale and must not be used.
    pairs[kept++] = pair;
  }
  uint32_t written = 0;
  // Runs backwards through the near-to-far list, so the farthest is written first, as blending
  // needs. Testing before the decrement also makes an empty list work with an unsigned counter.
  for (uint32_t k = kept; k-- > 0;) {
    const Particle& p = live[pairs[k].index];
    const BillboardParticleType& type = *types.Find(p.flags & ParticleFlags::TypeMask);
    const float r = p.age - p.inverseLifetime * t;
    KCORE::Vector3 q = ParticleKernelRenderPosition(p, instanceMatrices, a);
    const float s = type.sizeCurve.Evaluate(r) * (p.sizeScale / 512.0f);
    float axisX = s, axisY = 0.0f, stretch = 1.0f;
    if (!(p.flags & ParticleFlags::AngleFromVelocity)) {
      // The spin byte maps to -1 to 1, with 0 giving -1 and 255 giving 1. It scales the angle
      // curve, so particles of one type can turn either way, and the start angle is added in
      // degrees.
      const float degrees = (p.spinScale * (2.0f / 255.0f) - 1.0f) * type.angleCurve.Evaluate(r) + p.angle;
      const float radians = degrees * 0.017453292f;
      axisX = std::cos(radians) * s;
      axisY = std::sin(radians) * s;
      const KCORE::Vector3 toCamera = view.cameraPosition - q;
      const float distance = ParticleKernelLength(toCamera);
      // Shifts the particle towards the camera by its own size s. The near-plane fade below is
      // worked out from the shifted point.
      if (distance > 0.0f) q = q + toCamera * (s / distance);
    } else {
      const KCORE::Matrix4* m = ParticleKernelSlot(instanceMatrices, p.transformSlot);
      // The velocity of a particle in an owner's space is turned into world space like its
      // position, but without the translation.
      const KCORE::Vector3 step = m ? m->TransformVector(p.velocity) : p.velocity;
      const KCORE::Vector3 previous = q - step;
      const KCORE::Vector3 vq = view.view.TransformPoint(q), vt = view.view.TransformPoint(previous);
      const float dx = vq.x - vt.x, dy = vq.y - vt.y;
      // Half the tick's travel across the view, measured in units of s and not below 1. A travel
      // of 4 with s = 0.5 gives 4 / 0.5 * 0.5 = 4. The test on s avoids a division by zero.
      stretch = s <= 0.0f ? 1.0f : std::max(std::sqrt(dx * dx + dy * dy) / s * 0.5f, 1.0f);
      const KCORE::Vector3 d = ParticleKernelProject(view.viewProjection, q, view.aspect) -
                               ParticleKernelProject(view.viewProjection, previous, view.aspect);
      const float dl = std::sqrt(d.x * d.x + d.y * d.y);
      // Centres the quad between this position and the one a tick earlier, so the stretched shape
      // lies over the path travelled.
      q = (q + previous) * 0.5f;
      if (dl > 0.0f && stretch != 1.0f) {
        axisX = d.x * s / dl;
        axisY = d.y * s / dl;
      }
    }
    float alpha = static_cast<float>(p.color >> 24) / 255.0f * ParticleFade(r, p.fadeIn, p.fadeOut);
    const float e = ParticleKernelPlane(view.nearPlane, q);
    // Fades the particle over the last 0.5 units before the near plane instead of cutting it off:
    // 0.25 units away the factor is 0.5, and behind the plane it is 0.
    if (e < 0.5f) alpha *= 2.0f * std::max(e, 0.0f);
    // Two flag bits hold a start frame of 0 to 3, which is added to the curve so that particles of
    // one type need not animate in step.
    const float f = static_cast<float>((p.flags >> ParticleFlags::AnimationShift) & 3u) + type.imageCurve.Evaluate(r);
    const float f0 = std::floor(f), f1 = std::ceil(f);
    // The fraction between two frames becomes a weight in the colour's top byte, which is free
    // because alpha travels in its own field. f = 2.25 shows frames 2 and 3 with a weight of 63.
    const uint32_t blend = static_cast<uint32_t>((f - f0) * 255.0f) & 0xFFu;
    BillboardVertex& v = out[written++];
    v.position[0] = q.x;
    v.position[1] = q.y;
    v.position[2] = q.z;
    v.colour = (p.color & 0xFFFFFFu) | (blend << 24);
    v.axisX = ParticleHalf(axisX);
    v.axisY = ParticleHalf(axisY);
    v.stretch = ParticleHalf(stretch);
    v.alpha = ParticleHalf(alpha);
    v.nextRect = ParticleFrameRectangle(type.imageRange, type.imageSize, static_cast<int32_t>(f1));
    v.currentRect = ParticleFrameRectangle(type.imageRange, type.imageSize, static_cast<int32_t>(f0));
  }
  if (ranges) {
    *ranges = ParticleDrawRanges();
    ranges->count[0] = written;
  }
  return written;
}

// Follows the billboard draw, but uses positions as they are, with no camera or owner matrix. z
// serves as the sort key, and the vertices are written in rising z, the opposite direction to the
// billboards' walk.
uint32_t DrawScreenParticles(ParticleTypeView<ScreenParticleType> types, const ParticleViewBlock& view,
                             const Particle* live, uint32_t count, ScreenVertex* out) {
  thread_local std::vector<ParticleSortPair> pairs;
  pairs.clear();
  const float a = view.backFraction, t = view.backTime;
  for (uint32_t i = 0; i < count; ++i) {
    const Particle& p = live[i];
    const float r = p.age - p.inverseLifetime * t;
    // A negative inverse lifetime exempts a particle from the age test. Such a particle is drawn
    // at age 0 with an alpha of 1, whatever alpha its colour holds.
    if (p.inverseLifetime >= 0.0f && !(r >= 0.0f && r < kParticleMaxAge)) continue;
    const float z = p.position.z - p.velocity.z * a;
    const float scaled = z * 2147483648.0f;
    // z from 0 to 1 covers the 31-bit key range, so 0.25 gives 2^29. Values outside are clamped
    // before the cast, and NaN gives 0.
    const uint32_t key = !(scaled > 0.0f) ? 0u : scaled >= 2147483647.0f ? 0x7FFFFFFFu : static_cast<uint32_t>(scaled);
    pairs.push_back({key & 0x7FFFFFFFu, i});
  }
  std::sort(pairs.begin(), pairs.end());
  uint32_t written = 0;
  for (const ParticleSortPair& pair : pairs) {
    const Particle& p = live[pair.index];
    const ScreenParticleType* type = types.Find(p.flags & ParticleFlags::TypeMask);
    if (!type) continue;
    const bool ages = p.inverseLifetime >= 0.0f;
    const float r = ages ? std::min(p.age - p.inverseLifetime * t, kParticleMaxAge) : 0.0f;
    const KCORE::Vector3 q = p.position - p.velocity * a;
    const float alpha = ages ? static_cast<float>(p.color >> 24) / 255.0f * ParticleFade(r, p.fadeIn, p.fadeOut) : 1.0f;
    const float s = type->sizeCurve.Evaluate(r) * (p.sizeScale / 512.0f);
    const float degrees = (p.spinScale * (2.0f / 255.0f) - 1.0f) * type->angleCurve.Evaluate(r) + p.angle;
    const float radians = degrees * 0.017453292f;
    const float f = type->imageCurve.Evaluate(r);
    const float f0 = std::floor(f), f1 = std::ceil(f);
    const uint32_t blend = static_cast<uint32_t>((f - f0) * 255.0f) & 0xFFu;
    ScreenVertex& v = out[written++];
    v.position[0] = q.x;
    v.position[1] = q.y;
    v.position[2] = q.z;
    v.colour = (p.color & 0xFFFFFFu) | (blend << 24);
    v.axisX = ParticleHalf(std::cos(radians) * s);
    v.axisY = ParticleHalf(std::sin(radians) * s);
    v.one = ParticleHalf(1.0f);
    v.alpha = ParticleHalf(alpha);
    v.glare = ParticleHalf((p.flags & ParticleFlags::Glare) ? 1.0f : 0.0f);
    v.glareSunFactor = ParticleHalf(type->glareSunFactorMultiplier);
    v.glarePower = ParticleHalf(type->glareAdditionalPower);
    v.zero = 0;
    v.nextRect = ParticleFrameRectangle(type->imageRange, type->imageSize, static_cast<int32_t>(f1));
    v.currentRect = ParticleFrameRectangle(type->imageRange, type->imageSize, static_cast<int32_t>(f0));
  }
  return written;
}

// Groups instances by mesh shape so that each batch is one unbroken run in out, and returns the
// number of batches, not of instances. The sort key is the shape alone, so within a batch the
// particles keep their order in the live array.
uint32_t DrawMeshParticles(ParticleTypeView<MeshParticleType> types, const ParticleViewBlock& view,
                           const KCORE::Matrix4* instanceMatrices, const Particle* live, uint32_t count,
                           MeshInstance* out, uint32_t instanceCapacity, ParticleMeshBatch* batches) {
  thread_local std::vector<ParticleSortPair> pairs;
  pairs.clear();
  const float a = view.backFraction, t = view.backTime;
  for (uint32_t i = 0; i < count; ++i) {
    const Particle& p = live[i];
    const float r = p.age - p.inverseLifetime * t;
    if (!(r >= 0.0f && r < kParticleMaxAge)) continue;
    const float e = ParticleKernelPlane(view.nearPlane, ParticleKernelRenderPosition(p, instanceMatrices, a));
    // Only the centre is tested, so it may lie up to 3 units behind the near plane while part of
    // the mesh could still reach in front of it.
    if (!(e >= -3.0f && e <= view.farDistance)) continue;
    pairs.push_back({(p.flags >> ParticleFlags::MeshShift) & 0xFFu, i});
  }
  std::sort(pairs.begin(), pairs.end());
  uint32_t batchCount = 0, written = 0;
  for (size_t k = 0; k < pairs.size() && written < instanceCapacity; ++k) {
    const uint32_t shape = pairs[k].key;
    // Testing written first keeps the first pass from reading a batch that does not exist yet. A
    // new shape opens a batch; once kParticleMeshBatches are in use, the loop ends and the
    // remaining particles are not drawn.
    if (written == 0 || batches[batchCount - 1].shape != shape) {
      if (batchCount == kParticleMeshBatches) break;
      batches[batchCount++] = {written, 0, shape};
    }
    const Particle& p = live[pairs[k].index];
    const float r = p.age - p.inverseLifetime * t;
    KCORE::Quaternion q = DecodeParticleOrientation(p.orientation);
    const KCORE::Vector3 omega(p.angularVelocity[0] / 2048.0f, p.angularVelocity[1] / 2048.0f,
                               p.angularVelocity[2] / 2048.0f);
    // The negative scale turns the orientation back towards the rendered moment, to go with the
    // position, which is also moved back.
    q = ParticleKernelSpin(q, omega, -0.5f * t);
    const MeshParticleType* type = types.Find(p.flags & ParticleFlags::TypeMask);
    // Unlike a billboard, a mesh of unknown type is still drawn, with 1 in place of the size
    // curve.
    const float s = (type ? type->sizeCurve.Evaluate(r) : 1.0f) * (p.sizeScale / 512.0f);
    const float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
    const float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z, wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
    // Turns the unit quaternion into rows that are the images of the x, y and z axes. A quarter
    // turn about z, (0, 0, 0.7071, 0.7071), gives (0, 1, 0) as its first row.
    KCORE::Vector3 rows[3] = {{1 - 2 * (yy + zz), 2 * (xy + wz), 2 * (xz - wy)},
                              {2 * (xy - wz), 1 - 2 * (xx + zz), 2 * (yz + wx)},
                              {2 * (xz + wy), 2 * (yz - wx), 1 - 2 * (xx + yy)}};
    KCORE::Vector3 position = p.position - p.velocity * a;
    if (const KCORE::Matrix4* m = ParticleKernelSlot(instanceMatrices, p.transformSlot)) {
      for (KCORE::Vector3& row : rows) row = m->TransformVector(row);
      position = m->TransformPoint(position);
    }
    MeshInstance& instance = out[written++];
    instance.position[0] = position.x;
    instance.position[1] = position.y;
    instance.position[2] = position.z;
    instance.colour = p.color;
    instance.velocity[0] = p.velocity.x;
    instance.velocity[1] = p.velocity.y;
    instance.velocity[2] = p.velocity.z;
    for (int row = 0; row < 3; ++row) {
      instance.rows[row][0] = rows[row].x * s;
      instance.rows[row][1] = rows[row].y * s;
      instance.rows[row][2] = rows[row].z * s;
    }
    ++batches[batchCount - 1].instanceCount;
  }
  return batchCount;
}

uint32_t UpdateParticleLights(ParticleTypeView<BillboardParticleType> types, const KCORE::Matrix4* instanceMatrices,
                              const Particle* live, uint32_t count, ParticleLight* lights) {
  // Clears all slots first, so that a light from an earlier call does not stay on when fewer are
  // needed now.
  for (uint32_t k = 0; k < kParticleLights; ++k) lights[k].inUse = 0;
  uint32_t used = 0;
  // Slots go to particles in array order, so once all are taken, later particles give no light.
  for (uint32_t i = 0; i < count && used < kParticleLights; ++i) {
    const Particle& p = live[i];
    const BillboardParticleType* type = types.Find(p.flags & ParticleFlags::TypeMask);
    if (!type || !(type->lightIntensity > 0.0f)) continue;
    const KCORE::Matrix4* m = ParticleKernelSlot(instanceMatrices, p.transformSlot);
    ParticleLight& light = lights[used++];
    light.inUse = 1;
    light.position = m ? m->TransformPoint(p.position) : p.position;
    // Lights follow the state at the last tick, without the step back in time that the draw
    // functions make.
    const float f = ParticleFade(p.age, p.fadeIn, p.fadeOut);
    // Includes the 1 / 255 that brings a colour byte down to 0 to 1. A channel of 255 with an
    // intensity of 2 and a fade of 0.5 comes out as 1.
    const float scale = type->lightIntensity * f / 255.0f;
    light.colour = KCORE::Vector3(static_cast<float>((p.color >> 16) & 0xFFu) * scale,
                                  static_cast<float>((p.color >> 8) & 0xFFu) * scale,
                                  static_cast<float>(p.color & 0xFFu) * scale);
    // The floor keeps the radius above zero even where the size curve falls to 0.
    light.radius = std::max(type->lightExtent * type->sizeCurve.Evaluate(p.age), 0.001f);
  }
  return used;
}

}  // namespace KVISUAL
