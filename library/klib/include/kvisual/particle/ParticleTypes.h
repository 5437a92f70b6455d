#pragma once
// The records every particle pipe shares: the particle itself, the emission
// record the effects fill, the per-kind type records the jobs read, the live
// set a job publishes, and the packing helpers (half floats, unit axes, atlas
// rectangles, fixed-point bytes).

#include <atomic>
#include <cstdint>

#include "kcore/math/CubicCurve.h"
#include "kcore/math/Quaternion.h"
#include "kcore/math/Vector.h"

namespace KVISUAL {

// One simulation tick of the particle jobs, in seconds.
constexpr float kParticleTick = 0.016f;
constexpr float kParticleMaxAge = 0.999f;
constexpr uint16_t kNoTransformSlot = 0xFFFF;
constexpr uint32_t kNoParticleType = 0xFFFFFFFFu;

namespace ParticleFlags {
constexpr uint32_t TypeMask = 0xFFFFu;
constexpr uint32_t AnimationShift = 16;  // billboards: 2 bits
constexpr uint32_t MeshShift = 16;       // mesh particles: 8 bits
constexpr uint32_t Glare = 1u << 24;
constexpr uint32_t AngleFromVelocity = 1u << 29;
constexpr uint32_t Dead = 1u << 30;
constexpr uint32_t Collide = 1u << 31;
}  // namespace ParticleFlags

// What every pipe stores per particle. Billboards and screen particles use
// the float acceleration and the angle; mesh particles the fixed-point
// orientation, spin and acceleration (the record is not a file format).
struct Particle {
  KCORE::Vector3 position;
  uint32_t flags = 0;
  KCORE::Vector3 velocity;  // units per tick
  float age = 0.0f;         // fraction of the life, 0 to 0.999
  KCORE::Vector3 acceleration;  // units per tick, added per second of a tick
  float restitution = 0.0f;
  float inverseLifetime = 0.0f;
  uint32_t color = 0;  // A8R8G8B8
  float angle = 0.0f;  // degrees
  uint16_t sizeScale = 0;  // x 512
  uint8_t fadeIn = 0;
  uint8_t fadeOut = 0;
  uint16_t transformSlot = kNoTransformSlot;
  uint8_t spinScale = 0;  // mesh particles: the bounce count
  uint8_t meshRestitution = 0;  // x 255
  uint64_t orientation = 0;     // mesh: unit axis (40 bits) and w (24 bits)
  int16_t angularVelocity[3] = {0, 0, 0};  // radians per second x 2048
  int16_t meshAcceleration[3] = {0, 0, 0};  // units per tick per second x 2048
};

// The emission record of the billboard and mesh effects.
struct ParticleSpawnInfo {
  KCORE::Vector3 position;
  float ageFraction = 0.0f;
  KCORE::Vector3 velocity;  // per tick
  float lifetime = 1.0f;
  KCORE::Vector3 acceleration;  // per tick
  float restitution = 0.0f;
  float fadeIn = 0.0f;
  float fadeOut = 1.0f;
  uint32_t typeIndex = 0;
  uint32_t color = 0xFFFFFFFFu;
  uint32_t collide = 0;
  float sizeScale = 1.0f;
  float angle = 0.0f;
  float spinScale = 1.0f;
  uint32_t angleFromVelocity = 0;
  KCORE::Quaternion orientation;
  KCORE::Vector3 angularVelocity;
  uint32_t meshIndex = 0;
  int32_t animationOffset = 0;
  uint16_t transformSlot = kNoTransformSlot;
};

struct ParticleTypeCommon {
  KCORE::CubicCurve sizeCurve;
  KCORE::CubicCurve dampingCurve;
  uint8_t maxBounceCount = 0xFF;
  uint8_t disableBouncesAfterMaxBounces = 0;
  float maxBounceDeviation = 0.0f;
};

struct BillboardParticleType {
  KCORE::CubicCurve sizeCurve;
  KCORE::CubicCurve angleCurve;
  KCORE::CubicCurve imageCurve;
  uint32_t imageRange = 0;
  uint32_t imageSize = 0x0101;
  float lightIntensity = 0.0f;
  float lightExtent = 0.0f;
};

struct ScreenParticleType {
  KCORE::CubicCurve sizeCurve;
  KCORE::CubicCurve angleCurve;
  KCORE::CubicCurve imageCurve;
  uint32_t imageRange = 0;
  uint32_t imageSize = 0x0101;
  float glareSunFactorMultiplier = 1.0f;
  float glareAdditionalPower = 15.0f;
  float unused[2] = {0, 0};
};

struct MeshParticleType {
  KCORE::CubicCurve sizeCurve;
};

// The particles a viewport's last update published: a count and the ring
// buffer that holds them, as one word so that a reader on another thread
// never pairs a count with another buffer.
class ParticleLiveSet {
 public:
  void Publish(uint32_t count, uint32_t buffer) {
    word_.store((buffer << 24) | (count & 0xFFFFFFu), std::memory_order_release);
  }
  void Clear() { word_.store(0, std::memory_order_release); }
  void Read(uint32_t* count, uint32_t* buffer) const {
    const uint32_t w = word_.load(std::memory_order_acquire);
    *count = w & 0xFFFFFFu;
    *buffer = w >> 24;
  }
  uint32_t Count() const { return word_.load(std::memory_order_acquire) & 0xFFFFFFu; }

 private:
  std::atomic<uint32_t> word_{0};
};

// IEEE half precision, rounded to nearest even. Magnitudes past the largest
// finite half give that half (0x7BFF) with the sign: the vertex fields have
// no use for infinities or NaNs.
uint16_t ParticleHalf(float value);
float ParticleHalfToFloat(uint16_t half);

// Atlas cells: the first cell (row << 8 | column) of "ImageXY" and the frame
// size (rows << 8 | columns) of "ImageSize", and the packed range word.
struct ParticleImageCells {
  uint32_t range = 0;
  uint32_t size = 0;
};
ParticleImageCells PackParticleImage(const KCORE::Vector2& imageXY, const KCORE::Vector2& imageSize);
// The rectangle of animation frame k: top-left cell in the low 16 bits, that
// plus the frame size in the high 16 bits. The atlas is 32 cells wide.
uint32_t ParticleFrameRectangle(uint32_t imageRange, uint32_t imageSize, int32_t frame);

// Fixed-point bytes of the emission record.
inline uint8_t ParticleUnitByte(float fraction) {
  const float v = fraction * 255.0f;
  if (!(v > 0.0f)) return 0;
  return v >= 255.0f ? 255 : static_cast<uint8_t>(v);
}
inline uint8_t ParticleSpinByte(float spin) {
  const float v = (spin + 1.0f) * 127.5f;
  if (!(v > 0.0f)) return 0;
  return v >= 255.0f ? 255 : static_cast<uint8_t>(v);
}
inline uint16_t ParticleSizeScale(float scale) {
  const float v = scale * 512.0f;
  if (!(v > 0.0f)) return 0;
  return v >= 65535.0f ? 65535 : static_cast<uint16_t>(v);
}
int16_t ParticleFixed2048(float value);

// Fade of the alpha at render age r with the two fade bytes.
float ParticleFade(float r, uint8_t fadeIn, uint8_t fadeOut);

// Unit axes on a grid of 2^19 - 1 steps with three sign bits, and the
// quaternion's w in 24 bits; together one 64-bit word.
uint64_t EncodeParticleAxis(const KCORE::Vector3& axis);
KCORE::Vector3 DecodeParticleAxis(uint64_t word);
uint64_t EncodeParticleOrientation(const KCORE::Quaternion& q, uint64_t previous);
KCORE::Quaternion DecodeParticleOrientation(uint64_t word);

}  // namespace KVISUAL
