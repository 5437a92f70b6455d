// The particle jobs' work on plain buffers: ageing, damping and dropping,
// bounces of mesh particles, the packing of vertices and the draw culling.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "kvisual/particle/ParticleKernels.h"
#include "kvisual/particle/ParticlePipes.h"

namespace {

using KVISUAL::Particle;
using KVISUAL::ParticleTypeCommon;

// The three zeros leave only the value term, so the curve reads the same at every age the tests
// use. That lets a test state a size, damping or frame number directly as its expected result.
KCORE::CubicCurve KernelsConstantCurve(float value) { return KCORE::CubicCurve(0, 0, 0, value, 1000.0f, 1.0f, 0); }

// Neutral values in the kernels' packed forms: sizeScale 512 is a scale of 1.0 and spinScale 127
// is the byte for no spin. Fades of 0 and 255 leave a particle at mid-life with full alpha.
// Position, velocity, age and flags keep the defaults of Particle, so a test that depends on them
// has to set them.
Particle KernelsParticle(float inverseLifetime) {
  Particle p;
  p.inverseLifetime = inverseLifetime;
  p.color = 0xFF808080u;
  p.sizeScale = 512;
  p.fadeIn = 0;
  p.fadeOut = 255;
  p.spinScale = 127;
  return p;
}

TEST(ParticleKernels, ALifeOfSixteenHundredthsEndsInTheTenthTickAndGoesInTheEleventh) {
  std::vector<ParticleTypeCommon> types(1);
  std::vector<Particle> a(4), b(4);
  // One tick is 0.016 seconds, so an inverse lifetime of 6.25 adds 6.25 * 0.016 = 0.1 to the age
  // per tick.
  a[0] = KernelsParticle(6.25f);
  uint32_t count = 1;
  struct Row {
    int tick;
    float age;
    bool dead;
  };
  // The rows share one running simulation, so their ticks must ascend. In the tenth tick the age
  // would reach 1.0. It is held at 0.999 and the particle is flagged Dead, but it still counts as
  // one survivor.
  const Row rows[] = {{1, 0.1f, false}, {9, 0.9f, false}, {10, 0.999f, true}};
  int tick = 0;
  for (const Row& row : rows) {
    while (tick < row.tick) {
      count = KVISUAL::UpdateBillboardParticles({types.data(), 1}, a.data(), count, b.data(), 4, nullptr, 0);
      // The kernel writes survivors to a second buffer. Swapping makes that output the next
      // source, so a[0] is the latest state whenever a row is checked.
      std::swap(a, b);
      ++tick;
    }
    ASSERT_EQ(count, 1u) << row.tick;
    EXPECT_NEAR(a[0].age, row.age, 1e-5f) << row.tick;
    EXPECT_EQ((a[0].flags & KVISUAL::ParticleFlags::Dead) != 0, row.dead) << row.tick;
  }
  // The source now holds a particle already flagged Dead. The update drops it on reading the flag,
  // which is why it goes one tick after its life ends.
  count = KVISUAL::UpdateBillboardParticles({types.data(), 1}, a.data(), count, b.data(), 4, nullptr, 0);
  EXPECT_EQ(count, 0u);
}

TEST(ParticleKernels, DampingAndAccelerationActOnTheVelocityPerTick) {
  struct Row {
    float damping;
    KCORE::Vector3 velocity;
  };
  // Damping 62.5 a second is all of it in one tick; 0 keeps the velocity
  // and adds the acceleration's share of the tick.
  const Row rows[] = {{62.5f, {0, 0, 0}}, {100.0f, {0, 0, 0}}, {0.0f, {1.0f, 0.0f, 0.016f}}};
  for (const Row& row : rows) {
    std::vector<ParticleTypeCommon> types(1);
    types[0].dampingCurve = KernelsConstantCurve(row.damping);
    Particle p = KernelsParticle(1.0f);
    p.velocity = {1.0f, 0.0f, 0.0f};
    p.acceleration = {0.0f, 0.0f, 1.0f};
    Particle out;
    ASSERT_EQ(KVISUAL::UpdateBillboardParticles({types.data(), 1}, &p, 1, &out, 1, nullptr, 0), 1u);
    EXPECT_NEAR(out.velocity.x, row.velocity.x, 1e-6f) << row.damping;
    EXPECT_NEAR(out.velocity.z, row.velocity.z, 1e-6f) << row.damping;
    // Velocity is a distance per tick, not per second: a velocity of 1 moves the particle by 1.
    // The move uses the velocity after damping, so the fully damped rows stay at 0.
    EXPECT_NEAR(out.position.x, row.velocity.x, 1e-6f) << row.damping;
  }
}

TEST(ParticleKernels, PendingParticlesFillOnlyTheRoomTheSurvivorsLeave) {
  std::vector<ParticleTypeCommon> types(1);
  struct Row {
    uint32_t live, pending, capacity, expected;
  };
  // Survivors take their places first. With 8190 live and a capacity of 8192, two of the ten
  // pending particles fit and the other eight are not counted. The row with nothing live also
  // covers an empty source, whose data pointer may be null.
  const Row rows[] = {{8192, 10, 8192, 8192}, {8190, 10, 8192, 8192}, {0, 10, 8192, 10}, {5, 0, 8192, 5}};
  for (const Row& row : rows) {
    // Both lifetimes are far longer than a tick (0.1 * 0.016 = 0.0016 of a life), so no particle
    // dies here and the counts depend on capacity alone.
    std::vector<Particle> source(row.live, KernelsParticle(0.1f)), pending(row.pending, KernelsParticle(0.5f));
    std::vector<Particle> destination(row.capacity);
    const uint32_t n = KVISUAL::UpdateBillboardParticles({types.data(), 1}, source.data(), row.live,
                                                         destination.data(), row.capacity, pending.data(),
                                                         row.pending);
    EXPECT_EQ(n, row.expected) << row.live << " + " << row.pending;
  }
}

TEST(ParticleKernels, ScreenParticlesOfNegativeLifetimeNeverAgeOrDie) {
  std::vector<ParticleTypeCommon> types(1);
  // The sign of inverseLifetime is the switch. Taken as an ordinary rate, -1 would carry the age
  // to -1.6 over the hundred ticks, so the exact 0 checked below shows that ageing is skipped.
  Particle p = KernelsParticle(-1.0f);
  Particle out;
  for (int k = 0; k < 100; ++k) {
    ASSERT_EQ(KVISUAL::UpdateBillboardParticles({types.data(), 1}, &p, 1, &out, 1, nullptr, 0), 1u);
    p = out;
  }
  EXPECT_EQ(p.age, 0.0f);
  EXPECT_EQ(p.flags & KVISUAL::ParticleFlags::Dead, 0u);
}

TEST(ParticleKernels, HalfFloatsRoundToNearestEvenAndKeepLargeValuesFinite) {
  struct Row {
    float value;
    uint16_t half;
  };
  // Halves near 1 are 1/1024 apart, so the two commented ties lie half a step above their lower
  // neighbour. 65504 is the largest finite half, and values beyond it saturate with their sign
  // kept instead of becoming infinity. 5.9604645e-08 is the smallest subnormal half.
  const Row rows[] = {
      {1.0f, 0x3C00},      {-2.0f, 0xC000},      {0.5f, 0x3800},     {65504.0f, 0x7BFF},
      {131040.0f, 0x7BFF}, {-1.0e9f, 0xFBFF},    {5.9604645e-08f, 0x0001},
      {0.0f, 0x0000},      {1.00048828125f, 0x3C00},  // halfway between 0x3C00 and 0x3C01: even
      {1.00146484375f, 0x3C02},                       // halfway between 0x3C01 and 0x3C02: even
  };
  for (const Row& row : rows) {
    EXPECT_EQ(KVISUAL::ParticleHalf(row.value), row.half) << row.value;
    // No value gives a NaN half.
    const uint16_t h = KVISUAL::ParticleHalf(row.value);
    // An exponent field of all ones marks infinity as well as NaN, so this one mask rules out
    // both.
    EXPECT_FALSE((h & 0x7C00u) == 0x7C00u) << row.value;
  }
  EXPECT_EQ(KVISUAL::ParticleHalfToFloat(0x3C00), 1.0f);
}

TEST(ParticleKernels, ImageCellsPackTheFirstCellAndTheFrameSize) {
  struct Row {
    KCORE::Vector2 xy, size;
    uint32_t range, frameSize;
  };
  // The range holds one byte per edge, lowest first: left, top, right, bottom, with right and
  // bottom exclusive. The position (2.7, 1.2) truncates to cell (2, 1), and a size of 2 by 2 puts
  // the far edges at 4 and 3, giving 0x03040102.
  const Row rows[] = {{{2.7f, 1.2f}, {2.0f, 2.0f}, 0x03040102u, 0x0202u}, {{0, 0}, {1, 1}, 0x01010000u, 0x0101u}};
  for (const Row& row : rows) {
    const KVISUAL::ParticleImageCells cells = KVISUAL::PackParticleImage(row.xy, row.size);
    EXPECT_EQ(cells.range, row.range);
    EXPECT_EQ(cells.size, row.frameSize);
  }
  // Frames run along the 32-cell rows and wrap to the next band of rows.
  EXPECT_EQ(KVISUAL::ParticleFrameRectangle(0x01010000u, 0x0101u, 3), 0x01040003u);
  // Frame 33 is one full row of 32 plus 1, so it lies in column 1 of row 1: left and top are 1,
  // right and bottom are 2.
  EXPECT_EQ(KVISUAL::ParticleFrameRectangle(0x01010000u, 0x0101u, 33), 0x02020101u);
}

TEST(ParticleKernels, EmissionBytesScaleAndClamp) {
  struct Row {
    float value;
    uint8_t unit, spin;
  };
  // Both conversions truncate. 0.1 * 255 = 25.5 is stored as 25. Spin maps -1 to 1 onto the byte
  // range, so 0.1 becomes 1.1 / 2 * 255 = 140.25, stored as 140, and 0 becomes 127. Inputs outside
  // the range clamp rather than wrap.
  const Row rows[] = {{0.1f, 25, 140}, {0.8f, 204, 229}, {0.0f, 0, 127}, {1.0f, 255, 255}, {-1.0f, 0, 0}, {2.0f, 255, 255}};
  for (const Row& row : rows) {
    EXPECT_EQ(KVISUAL::ParticleUnitByte(row.value), row.unit) << row.value;
    EXPECT_EQ(KVISUAL::ParticleSpinByte(row.value), row.spin) << row.value;
  }
  EXPECT_EQ(KVISUAL::ParticleSizeScale(1.0f), 512);
  // 100 * 2048 = 204800 does not fit in 16 bits. The clamp is symmetric, so the negative end is
  // -32767 and not -32768.
  EXPECT_EQ(KVISUAL::ParticleFixed2048(100.0f), 32767);
  EXPECT_EQ(KVISUAL::ParticleFixed2048(-100.0f), -32767);
}

TEST(ParticleKernels, UnitAxesAndOrientationsSurviveTheirPacking) {
  const KCORE::Vector3 axes[] = {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}, {0.6f, 0.0f, -0.8f}, {-0.48f, 0.6f, 0.64f}};
  for (const KCORE::Vector3& a : axes) {
    const KCORE::Vector3 d = KVISUAL::DecodeParticleAxis(KVISUAL::EncodeParticleAxis(a));
    EXPECT_NEAR(d.x, a.x, 1e-4f);
    EXPECT_NEAR(d.y, a.y, 1e-4f);
    EXPECT_NEAR(d.z, a.z, 1e-4f);
  }
  const KCORE::Quaternion q = KCORE::Quaternion::FromAxisAngle({0.0f, 0.6f, 0.8f}, 1.0f);
  const KCORE::Quaternion r = KVISUAL::DecodeParticleOrientation(KVISUAL::EncodeParticleOrientation(q, 0));
  // A quaternion and its negation are the same rotation, but these component checks also need the
  // sign to be kept. The 1 radian turn has a positive w, about 0.878.
  EXPECT_NEAR(r.x, q.x, 1e-3f);
  EXPECT_NEAR(r.y, q.y, 1e-3f);
  EXPECT_NEAR(r.z, q.z, 1e-3f);
  EXPECT_NEAR(r.w, q.w, 1e-3f);
  const KCORE::Quaternion identity = KVISUAL::DecodeParticleOrientation(
      KVISUAL::EncodeParticleOrientation(KCORE::Quaternion::Identity(), 0));
  // Equality is exact on purpose: a particle that is not turned must not pick up a small rotation
  // from packing.
  EXPECT_EQ(identity.w, 1.0f);
}

// A floor at height 0 that counts its casts.
class KernelsFloor final : public KVISUAL::ParticleRayCaster {
 public:
  // The direction is the full step of the tick, not a unit vector, so origin plus direction is the
  // end point. Misses are counted too, which lets a test tell a particle that did not cast from
  // one that cast and hit nothing.
  bool Cast(const KCORE::Vector3& origin, const KCORE::Vector3& direction, KCORE::Vector3* normal) override {
    ++casts;
    // A hit needs a start at or above the floor and an end at or below it. On a miss the normal is
    // left unwritten.
    if (origin.y < 0.0f || origin.y + direction.y > 0.0f) return false;
    *normal = {0.0f, 1.0f, 0.0f};
    return true;
  }
  int casts = 0;
};

// One tick carries the particle from height 1 to -1, so it crosses the floor in a single step. The
// type index sits in the low bits of the flags beside the Collide bit. A restitution byte of 255
// returns the full speed.
Particle KernelsFalling(uint32_t typeIndex, bool collide) {
  Particle p = KernelsParticle(0.1f);
  p.flags = typeIndex | (collide ? KVISUAL::ParticleFlags::Collide : 0u);
  p.position = {0.0f, 1.0f, 0.0f};
  p.velocity = {1.0f, -2.0f, 0.0f};
  p.meshRestitution = 255;
  p.spinScale = 0;  // the bounce count of a mesh particle
  p.orientation = KVISUAL::EncodeParticleOrientation(KCORE::Quaternion::Identity(), 0);
  return p;
}

TEST(ParticleKernels, AMeshParticleBouncesOffTheFloorWithItsRestitution) {
  std::vector<ParticleTypeCommon> types(1);
  types[0].sizeCurve = KernelsConstantCurve(1.0f);
  KernelsFloor floor;
  // A default-constructed mt19937 has a fixed seed, so runs repeat.
  std::mt19937 random;
  Particle p = KernelsFalling(0, true), out;
  ASSERT_EQ(KVISUAL::UpdateMeshParticles({types.data(), 1}, &p, 1, &out, 1, nullptr, 0, &floor, random), 1u);
  EXPECT_EQ(floor.casts, 1);
  // Mirroring (1, -2, 0) about the normal (0, 1, 0) gives (1, 2, 0). At full restitution neither
  // the sliding nor the rising part loses speed.
  EXPECT_FLOAT_EQ(out.velocity.x, 1.0f);
  EXPECT_FLOAT_EQ(out.velocity.y, 2.0f);
  EXPECT_FLOAT_EQ(out.velocity.z, 0.0f);
  // The roll about the horizontal axis across the motion (0, 0, -125 a
  // second) is stored clamped to the fixed-point range.
  EXPECT_EQ(out.angularVelocity[0], 0);
  EXPECT_EQ(out.angularVelocity[1], 0);
  // -125 * 2048 = -256000, well past what 16 bits hold.
  EXPECT_EQ(out.angularVelocity[2], -32767);
  EXPECT_EQ(out.spinScale, 0) << "unlimited bounces are not counted";
}

TEST(ParticleKernels, BounceLimitsDecideWhetherAParticleStillCollides) {
  struct Row {
    bool collide;
    uint8_t maxBounces;
    uint8_t disableAfter;
    int bounces;   // of five falls onto the floor
    int casts;
  };
  // With a limit of 2 and the switch on, the first two falls bounce. From the third on the limit
  // is met and the cast itself is skipped, so the cast count stays at 2 as well. A limit of 0xFF
  // means no limit, even with the switch on.
  const Row rows[] = {
      {false, 0xFF, 0, 0, 0},  // never casts
      {true, 2, 1, 2, 2},      // twice, then falls through
      {true, 2, 0, 5, 5},      // the limit only counts without the switch
      {true, 0xFF, 1, 5, 5},   // unlimited
  };
  for (const Row& row : rows) {
    std::vector<ParticleTypeCommon> types(1);
    types[0].sizeCurve = KernelsConstantCurve(1.0f);
    types[0].maxBounceCount = row.maxBounces;
    types[0].disableBouncesAfterMaxBounces = row.disableAfter;
    KernelsFloor floor;
    std::mt19937 random;
    Particle p = KernelsFalling(0, row.collide);
    int bounces = 0;
    for (int fall = 0; fall < 5; ++fall) {
      // Only the motion and age are reset between falls. The bounce count in spinScale and the
      // flags must carry over through p = out, or the limit would never be reached.
      p.position = {0.0f, 1.0f, 0.0f};
      p.velocity = {1.0f, -2.0f, 0.0f};
      p.age = 0.0f;
      Particle out;
      ASSERT_EQ(KVISUAL::UpdateMeshParticles({types.data(), 1}, &p, 1, &out, 1, nullptr, 0, &floor, random), 1u);
      // The particle starts each fall at -2, so an upward velocity after the tick can only come
      // from a bounce.
      if (out.velocity.y > 0.0f) ++bounces;
      p = out;
    }
    EXPECT_EQ(bounces, row.bounces) << int(row.maxBounces) << "/" << int(row.disableAfter);
    EXPECT_EQ(floor.casts, row.casts) << int(row.maxBounces) << "/" << int(row.disableAfter);
  }
}

TEST(ParticleKernels, ABounceAlongTheNormalStillScattersWithinTheCone) {
  std::vector<ParticleTypeCommon> types(1);
  types[0].sizeCurve = KernelsConstantCurve(1.0f);
  types[0].maxBounceDeviation = 0.3f;
  KernelsFloor floor;
  std::mt19937 random;
  for (int k = 0; k < 20; ++k) {
    Particle p = KernelsFalling(0, true), out;
    // Straight down, the mirrored direction (0, 2, 0) is parallel to the normal, so the two span
    // no plane from which to take a sideways axis. Normalising a zero-length axis would give NaN,
    // which the last check of the loop catches.
    p.velocity = {0.0f, -2.0f, 0.0f};
    ASSERT_EQ(KVISUAL::UpdateMeshParticles({types.data(), 1}, &p, 1, &out, 1, nullptr, 0, &floor, random), 1u);
    const float speed = std::sqrt(out.velocity.x * out.velocity.x + out.velocity.y * out.velocity.y +
                                  out.velocity.z * out.velocity.z);
    EXPECT_NEAR(speed, 2.0f, 1e-4f);
    // The vertical share of the speed is the cosine of the angle to the normal. A deviation of at
    // most 0.3 radians keeps it at or above about 0.955.
    EXPECT_GE(out.velocity.y / speed, std::cos(0.3f) - 1e-4f);
    EXPECT_FALSE(std::isnan(out.velocity.x));
  }
}

// A camera at the origin looking down +z, near 1, far 100.
KVISUAL::ParticleViewBlock KernelsView() {
  // Only the three axis rows are set. The camera's place at the origin relies on what Matrix4
  // starts with.
  KCORE::Matrix4 world;
  world.SetRow3(0, {1, 0, 0});
  world.SetRow3(1, {0, 1, 0});
  world.SetRow3(2, {0, 0, 1});
  // A window from -1 to 1 at distance 1 opens 45 degrees to each side, which agrees with the angle
  // of 1.5707964 passed below. The near and far distances are also passed twice, so change both
  // places together.
  const KCORE::FrustumRecord frustum{-1, 1, -1, 1, 1, 100, 0};
  const KVISUAL::ParticleCameraBlock camera =
      KVISUAL::MakeParticleCameraBlock(world, frustum, 1.5707964f, 1.0f, 1.0f, 100.0f, 0);
  return KVISUAL::MakeParticleViewBlock(camera, 0.0f, 0.0f);
}

std::vector<KVISUAL::BillboardParticleType> KernelsBillboardTypes(float size) {
  std::vector<KVISUAL::BillboardParticleType> types(1);
  types[0].sizeCurve = KernelsConstantCurve(size);
  // One cell wide and one high, in the same packing PackParticleImage gives for frame sizes.
  types[0].imageSize = 0x0101;
  return types;
}

TEST(ParticleKernels, BillboardsOutsideTheAgeWindowOrTheDepthRangeAreNotDrawn) {
  // A tiny size keeps the billboard's own extent from deciding the result near the depth limits.
  const auto types = KernelsBillboardTypes(0.0001f);
  struct Row {
    float z;
    float age;
    bool drawn;
  };
  // The plane distance is z - 1 (the near plane lies at z = 1).
  const Row rows[] = {{101.0f, 0.5f, true}, {101.01f, 0.5f, false}, {0.5f, 0.5f, false},
                      {10.0f, -0.01f, false}, {10.0f, 0.999f, false}, {10.0f, 0.0f, true}};
  const KVISUAL::ParticleViewBlock view = KernelsView();
  for (const Row& row : rows) {
    Particle p = KernelsParticle(1.0f);
    p.position = {0.0f, 0.0f, row.z};
    p.age = row.age;
    KVISUAL::BillboardVertex v[1];
    KVISUAL::ParticleDrawRanges ranges;
    const uint32_t n = KVISUAL::DrawBillboardParticles({types.data(), 1}, view, nullptr, &p, 1, v, &ranges);
    EXPECT_EQ(n, row.drawn ? 1u : 0u) << row.z << " " << row.age;
    EXPECT_EQ(ranges.count[0], n);
  }
}

TEST(ParticleKernels, BillboardsFadeNearTheNearPlaneAndDrawFarthestFirst) {
  const auto types = KernelsBillboardTypes(0.0001f);
  const KVISUAL::ParticleViewBlock view = KernelsView();
  Particle p[2] = {KernelsParticle(1.0f), KernelsParticle(1.0f)};
  p[0].position = {0.0f, 0.0f, 1.25f};  // 0.25 in front of the near plane
  p[1].position = {0.0f, 0.0f, 20.0f};
  p[0].age = p[1].age = 0.5f;
  KVISUAL::BillboardVertex v[2];
  ASSERT_EQ(KVISUAL::DrawBillboardParticles({types.data(), 1}, view, nullptr, p, 2, v, nullptr), 2u);
  // The nearer particle comes first in the input, so finding z = 20 in the first vertex shows that
  // the kernel sorted them. Alpha blending needs this back-to-front order. The ranges argument may
  // be null, as here.
  EXPECT_NEAR(v[0].position[2], 20.0f, 1e-3f);
  EXPECT_EQ(KVISUAL::ParticleHalfToFloat(v[0].alpha), 1.0f);
  // Age and the particle's own fades leave alpha at 1, so the half comes from the distance of 0.25
  // to the near plane alone.
  EXPECT_NEAR(KVISUAL::ParticleHalfToFloat(v[1].alpha), 0.5f, 1e-3f);
}

TEST(ParticleKernels, TheImageCurveAndOffsetChooseTwoFramesAndTheirBlend) {
  auto types = KernelsBillboardTypes(0.5f);
  types[0].imageCurve = KernelsConstantCurve(2.5f);
  types[0].imageRange = 0x01010000u;
  Particle p = KernelsParticle(1.0f);
  p.position = {0.0f, 0.0f, 10.0f};
  p.age = 0.5f;
  // The flags carry a per-particle frame offset of 1, added to the curve's 2.5. The sum 3.5
  // selects frames 3 and 4 with a blend of one half.
  p.flags = 1u << KVISUAL::ParticleFlags::AnimationShift;
  KVISUAL::BillboardVertex v;
  ASSERT_EQ(KVISUAL::DrawBillboardParticles({types.data(), 1}, KernelsView(), nullptr, &p, 1, &v, nullptr), 1u);
  // The blend takes the top byte of the colour, 0.5 * 255 truncated to 127, replacing the
  // particle's own 0xFF there. Opacity travels in the separate alpha field.
  EXPECT_EQ(v.colour >> 24, 127u);
  EXPECT_EQ(v.currentRect, KVISUAL::ParticleFrameRectangle(0x01010000u, 0x0101u, 3));
  EXPECT_EQ(v.nextRect, KVISUAL::ParticleFrameRectangle(0x01010000u, 0x0101u, 4));
  EXPECT_EQ(v.colour & 0xFFFFFFu, 0x808080u);
}

TEST(ParticleKernels, AStreakThatHasNotMovedOnScreenKeepsItsPlainAxis) {
  const auto types = KernelsBillboardTypes(0.5f);
  Particle p = KernelsParticle(1.0f);
  p.position = {0.0f, 0.0f, 10.0f};
  // Without motion there is no screen direction to align to, and normalising a zero vector would
  // fail. The expected result is the unrotated axis with the size 0.5 along x and no stretch.
  p.velocity = {0.0f, 0.0f, 0.0f};
  p.age = 0.5f;
  p.flags = KVISUAL::ParticleFlags::AngleFromVelocity;
  KVISUAL::BillboardVertex v;
  ASSERT_EQ(KVISUAL::DrawBillboardParticles({types.data(), 1}, KernelsView(), nullptr, &p, 1, &v, nullptr), 1u);
  EXPECT_EQ(KVISUAL::ParticleHalfToFloat(v.stretch), 1.0f);
  EXPECT_EQ(KVISUAL::ParticleHalfToFloat(v.axisX), 0.5f);
  EXPECT_EQ(KVISUAL::ParticleHalfToFloat(v.axisY), 0.0f);
}

TEST(ParticleKernels, MeshParticlesDrawInBatchesOfOneShapeAndBehindTheNearPlaneOnlyClose) {
  std::vector<KVISUAL::MeshParticleType> types(1);
  types[0].sizeCurve = KernelsConstantCurve(1.0f);
  const KVISUAL::ParticleViewBlock view = KernelsView();
  // Shapes in buffer order 1, 2, 2, 2, 1, and one 4 units behind the near plane.
  const uint32_t shapes[] = {1, 2, 2, 2, 1, 3};
  // Paired with shapes by index. The plane distance is again z - 1, so the last particle at z = -3
  // is 4 units behind.
  const float depths[] = {10, 10, 10, 10, 10, -3};
  std::vector<Particle> live;
  for (int k = 0; k < 6; ++k) {
    Particle p = KernelsParticle(1.0f);
    p.age = 0.5f;
    p.flags = shapes[k] << KVISUAL::ParticleFlags::MeshShift;
    p.position = {0.0f, 0.0f, depths[k]};
    p.orientation = KVISUAL::EncodeParticleOrientation(KCORE::Quaternion::Identity(), 0);
    live.push_back(p);
  }
  std::vector<KVISUAL::MeshInstance> instances(16);
  std::vector<KVISUAL::ParticleMeshBatch> batches(KVISUAL::kParticleMeshBatches);
  const uint32_t n = KVISUAL::DrawMeshParticles({types.data(), 1}, view, nullptr, live.data(), 6, instances.data(),
                                                16, batches.data());
  // The return value counts batches, not instances. The shape 1 particles at both ends of the
  // buffer must land in one batch, and the culled shape 3 must not open an empty one.
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(batches[0].shape, 1u);
  EXPECT_EQ(batches[0].instanceCount, 2u);
  EXPECT_EQ(batches[1].shape, 2u);
  EXPECT_EQ(batches[1].instanceCount, 3u);
  // Two units behind the near plane is still drawn.
  live[5].position.z = -1.0f;
  EXPECT_EQ(KVISUAL::DrawMeshParticles({types.data(), 1}, view, nullptr, live.data(), 6, instances.data(), 16,
                                       batches.data()),
            3u);
  // Identity orientation at size 1 leaves the first diagonal element of the instance matrix at
  // exactly the scale.
  EXPECT_FLOAT_EQ(instances[0].rows[0][0], 1.0f);
}

TEST(ParticleKernels, LightsComeFromLightTypesAndStopAtThirtyTwo) {
  auto types = KernelsBillboardTypes(2.0f);
  types[0].lightIntensity = 2.0f;
  types[0].lightExtent = 3.0f;
  std::vector<Particle> live(33, KernelsParticle(1.0f));
  for (size_t k = 0; k < live.size(); ++k) live[k].position = {float(k), 0.0f, 0.0f};
  KVISUAL::ParticleLight lights[KVISUAL::kParticleLights];
  EXPECT_EQ(KVISUAL::UpdateParticleLights({types.data(), 1}, nullptr, live.data(), 33, lights), 32u);
  // Particles are placed at x equal to their index, so x = 31 in the last light shows that lights
  // are taken in buffer order and that the 33rd particle is the one left out.
  EXPECT_EQ(lights[31].position.x, 31.0f);
  // The radius is the particle size times the type's extent, 2 * 3. The colour byte 0x80 becomes
  // 128 / 255 and is then multiplied by the intensity of 2, so a channel may exceed 1.
  EXPECT_FLOAT_EQ(lights[0].radius, 6.0f);
  EXPECT_NEAR(lights[0].colour.x, 128.0f / 255.0f * 2.0f, 1e-5f);
  // Zero intensity is what marks a type as giving no light.
  types[0].lightIntensity = 0.0f;
  EXPECT_EQ(KVISUAL::UpdateParticleLights({types.data(), 1}, nullptr, live.data(), 33, lights), 0u);
}

TEST(ParticleKernels, MeshGroupsPickTheFirstVariantPastTheDraw) {
  KVISUAL::ParticleMeshGroup group;
  // The second number is a running total, not a weight of its own: 3 and 5 mean weights of 3 and
  // 2. The totals must ascend and the last must equal totalWeight.
  group.variants = {{0, 3, 0.5f, -9.81f}, {1, 5, 0.5f, -9.81f}};
  group.totalWeight = 5;
  // The draw is reduced modulo 5. Remainders 0 to 2 pick shape 0, remainders 3 and 4 pick shape 1,
  // and draws 5 and 6 wrap round to shape 0.
  const uint16_t expected[] = {0, 0, 0, 1, 1, 0, 0};
  for (uint32_t r = 0; r < 7; ++r) EXPECT_EQ(group.Pick(r)->shape, expected[r]) << r;
  KVISUAL::ParticleMeshGroup empty;
  // An empty group has nothing to point to, so callers must check for null before reading a shape.
  EXPECT_EQ(empty.Pick(3), nullptr);
}

// The update job turns the packed orientations four at a time: every
// particle, the last few of an odd count too, gets the bits the one-at-a-time
// turn gives, over the orientations the packing meets (the identity, w near
// -1, folded grid points, all signs) and spins from none to fast.
TEST(ParticleKernels, MeshOrientationsTurnedInBatchesHaveTheOneAtATimeBits) {
  std::mt19937 random(11);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  // 1003 is 250 groups of four and three left over, so the remainder path is exercised too.
  const uint32_t n = 1003;
  std::vector<KVISUAL::Particle> source(n), destination(n);
  for (uint32_t i = 0; i < n; ++i) {
    KVISUAL::Particle& p = source[i];
    // Lives this long end for no particle in one tick, so none is dropped and destination[i] still
    // belongs to source[i].
    p.inverseLifetime = 0.01f;
    p.sizeScale = 512;
    KCORE::Quaternion q(unit(random), unit(random), unit(random), unit(random));
    if (i % 7 == 0) q = KCORE::Quaternion::Identity();
    if (i % 11 == 0) q = KCORE::Quaternion(0.0005f, -0.0003f, 0.0001f, -0.99999f);
    // Four independent random numbers do not form a unit quaternion, so they are scaled to length
    // 1 before packing.
    const float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    q = KCORE::Quaternion(q.x / length, q.y / length, q.z / length, q.w / length);
    p.orientation = KVISUAL::EncodeParticleOrientation(q, 0);
    // The special cases below overwrite one another in order, so the last matching one wins; index
    // 0, for example, ends with all bits set.
    if (i % 13 == 0) p.orientation = (p.orientation & ~0x7FFFFull) | 0x7FFF0ull;  // folded onto the far half
    // Any word at all: every field's bits, cells past the grid's edge, the signs.
    if (i % 17 == 0) p.orientation = (static_cast<uint64_t>(random()) << 32) | random();
    if (i % 19 == 0) p.orientation = ~0ull;
    // At 14 the fixed-point value reaches at most 14 * 2048 = 28672, so the fast spins are stored
    // without clamping. Multiples of 5 take precedence and do not spin.
    const float speed = i % 5 == 0 ? 0.0f : i % 3 == 0 ? 14.0f : 3.0f;
    for (int k = 0; k < 3; ++k) p.angularVelocity[k] = KVISUAL::ParticleFixed2048(unit(random) * speed);
  }
  std::vector<KVISUAL::ParticleTypeCommon> types(1);
  std::mt19937 bounce;
  // No particle here is given the Collide flag, so the ray caster may be null. The generator is
  // passed only because the call requires one.
  ASSERT_EQ(KVISUAL::UpdateMeshParticles({types.data(), 1}, source.data(), n, destination.data(), n, nullptr, 0,
                                         nullptr, bounce),
            n);
  for (uint32_t i = 0; i < n; ++i) {
    const KVISUAL::Particle& p = source[i];
    const KCORE::Vector3 omega(p.angularVelocity[0] / 2048.0f, p.angularVelocity[1] / 2048.0f,
                               p.angularVelocity[2] / 2048.0f);
    // The comparison is of whole packed words, with no tolerance: a rounding difference between
    // the batched and the single path fails. The factor 0.008 is half the 0.016 second tick, since
    // a quaternion holds half the angle of its rotation.
    ASSERT_EQ(destination[i].orientation, KVISUAL::TurnParticleOrientation(p.orientation, omega, 0.008f)) << i;
  }
  // The turn itself: a spin of 5 rad/s about z turns the identity by 0.08 rad
  // in a tick.
  const uint64_t turned = KVISUAL::TurnParticleOrientation(
      KVISUAL::EncodeParticleOrientation(KCORE::Quaternion::Identity(), 0), KCORE::Vector3(0.0f, 0.0f, 5.0f), 0.008f);
  const KCORE::Quaternion q = KVISUAL::DecodeParticleOrientation(turned);
  // For a turn about z, z and w are the sine and cosine of half the angle, so twice the arctangent
  // gives back 5 * 0.016 = 0.08.
  EXPECT_NEAR(2.0f * std::atan2(q.z, q.w), 0.08f, 1e-4f);
  EXPECT_NEAR(q.x, 0.0f, 1e-5f);
  EXPECT_NEAR(q.y, 0.0f, 1e-5f);
}

}  // namespace
