/*
 * Converts particle values to and from compact integer forms: half floats, fixed-point numbers,
 * image cell rectangles and 64-bit orientations. The functions keep no state between calls. The
 * orientation pair builds on the axis pair, whose 40 bits form the low part of its word. An
 * encoder and its decoder share one bit layout, so they have to change together.
 */
#include "kvisual/particle/ParticleTypes.h"

#include <cmath>
#include <cstring>

namespace KVISUAL {

namespace {
constexpr uint32_t kParticleAxisGrid = 524287u;  // 2^19 - 1
}

uint16_t ParticleHalf(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, 4);
  const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
  const float a = std::fabs(value);
  if (a != a) return 0;  // no NaN reaches a vertex
  // Everything that would round to infinity keeps the largest finite half.
  if (a >= 65504.0f) return static_cast<uint16_t>(sign | 0x7BFFu);
  if (a < 6.103515625e-05f) {
    // Denormals: steps of 2^-24, rounded to nearest even.
    const uint32_t m = static_cast<uint32_t>(std::nearbyint(a * 16777216.0f));
    return static_cast<uint16_t>(sign | m);
  }
  // Moves the exponent from bias 127 to bias 15: 1.0f has 127 here, which becomes 15 and gives
  // 0x3C00. The range tests above leave a field of at least 113, so the unsigned result is never
  // below 1.
  const uint32_t exponent = ((bits >> 23) & 0xFFu) - 127u + 15u;
  const uint32_t mantissa = bits & 0x7FFFFFu;
  uint32_t h = (exponent << 10) | (mantissa >> 13);
  const uint32_t rest = mantissa & 0x1FFFu;
  // Rounds to nearest, ties to even. A carry out of the mantissa runs into the exponent, which is
  // the correct next half.
  if (rest > 0x1000u || (rest == 0x1000u && (h & 1u))) ++h;
  if (h > 0x7BFFu) h = 0x7BFFu;
  return static_cast<uint16_t>(sign | h);
}

float ParticleHalfToFloat(uint16_t half) {
  const uint32_t sign = (half & 0x8000u) << 16;
  const uint32_t exponent = (half >> 10) & 0x1Fu;
  const uint32_t mantissa = half & 0x3FFu;
  float magnitude;
  if (exponent == 0) {
    magnitude = static_cast<float>(mantissa) * (1.0f / 16777216.0f);
  } else if (exponent == 31) {
    magnitude = mantissa ? NAN : INFINITY;
  } else {
    const uint32_t bits = ((exponent - 15u + 127u) << 23) | (mantissa << 13);
    std::memcpy(&magnitude, &bits, 4);
  }
  uint32_t out = 0;
  std::memcpy(&out, &magnitude, 4);
  // The sign is merged as a bit, so negative zero survives.
  out |= sign;
  float result = 0.0f;
  std::memcpy(&result, &out, 4);
  return result;
}

ParticleImageCells PackParticleImage(const KCORE::Vector2& imageXY, const KCORE::Vector2& imageSize) {
  const int32_t cx = static_cast<int32_t>(imageXY.x), cy = static_cast<int32_t>(imageXY.y);
  const int32_t w = static_cast<int32_t>(imageSize.x), h = static_cast<int32_t>(imageSize.y);
  const uint32_t first = (static_cast<uint32_t>(cy) << 8) | static_cast<uint32_t>(cx);
  const uint32_t size = (static_cast<uint32_t>(h) << 8) | static_cast<uint32_t>(w);
  ParticleImageCells cells;
  // Column sits in the low byte and row in the next; the high half is the far corner. Position (2,
  // 3) with size (4, 1) gives first 0x0302, size 0x0104 and range 0x04060302. Each byte sum must
  // stay below 256, or it carries into its neighbour.
  cells.range = first | ((first + size) << 16);
  cells.size = size;
  return cells;
}

uint32_t ParticleFrameRectangle(uint32_t imageRange, uint32_t imageSize, int32_t frame) {
  const uint32_t k = frame > 0 ? static_cast<uint32_t>(frame) : 0u;
  const uint32_t columns = imageSize & 0xFFu, rows = (imageSize >> 8) & 0xFFu;
  const uint32_t firstColumn = imageRange & 0xFFu, firstRow = (imageRange >> 8) & 0xFFu;
  // Frames run along a row of 32 columns and then drop by the image's height. With the image at
  // (2, 3), size (4, 1), frame 8 gives cell 34, so column 2 and row 4, and the result is
  // 0x05060402. Negative frames count as frame 0.
  const uint32_t cell = columns * k + firstColumn;
  const uint32_t topLeft = (((cell / 32u) * rows + firstRow) << 8) | (cell % 32u);
  return (topLeft & 0xFFFFu) | (((topLeft + imageSize) & 0xFFFFu) << 16);
}

int16_t ParticleFixed2048(float value) {
  float v = value * 2048.0f;
  if (v != v) return 0;
  // The limits are symmetric and applied before the cast, which truncates towards zero: 1.5
  // becomes 3072, and 16 or more becomes 32767.
  if (v > 32767.0f) v = 32767.0f;
  if (v < -32767.0f) v = -32767.0f;
  return static_cast<int16_t>(v);
}

float ParticleFade(float r, uint8_t fadeIn, uint8_t fadeOut) {
  const float fi = fadeIn / 255.0f, fo = fadeOut / 255.0f;
  if (r < fi) return r / fi;
  if (r > fo) return 1.0f - (r - fo) / (1.0f - fo);
  return 1.0f;
}

// Stores the signs apart and projects the absolute axis onto x + y + z = 1, so two coordinates are
// enough. A zero axis packs as u = v = 0, which decodes to (0, 0, 1).
uint64_t EncodeParticleAxis(const KCORE::Vector3& axis) {
  const float ax = std::fabs(axis.x), ay = std::fabs(axis.y), az = std::fabs(axis.z);
  const uint64_t signs = (axis.x < 0.0f ? 4u : 0u) | (axis.y < 0.0f ? 2u : 0u) | (axis.z < 0.0f ? 1u : 0u);
  const float sum = ax + ay + az;
  uint32_t u = 0, v = 0;
  if (sum > 0.0f) {
    const float scale = static_cast<float>(kParticleAxisGrid - 1u) / sum;
    u = static_cast<uint32_t>(ax * scale);
    v = static_cast<uint32_t>(ay * scale);
    if (u > kParticleAxisGrid - 1u) u = kParticleAxisGrid - 1u;
    if (v > kParticleAxisGrid - 1u - u) v = kParticleAxisGrid - 1u - u;
  }
  // Folds the upper half of the triangle so that v fits 18 bits. Unfolded sums stay at or below
  // 524286 and folded ones reach at least 524288, which is how the decoder tells them apart. For
  // (0, 1, 0), u = 0 and v = 524286 become 524287 and 1.
  if (v >= (kParticleAxisGrid + 1u) / 2u) {
    u = kParticleAxisGrid - u;
    v = kParticleAxisGrid - v;
  }
  return static_cast<uint64_t>(u & 0x7FFFFu) | (static_cast<uint64_t>(v & 0x3FFFFu) << 19) | (signs << 37);
}

KCORE::Vector3 DecodeParticleAxis(uint64_t word) {
  uint32_t u = static_cast<uint32_t>(word & 0x7FFFFu);
  uint32_t v = static_cast<uint32_t>((word >> 19) & 0x3FFFFu);
  const uint32_t signs = static_cast<uint32_t>((word >> 37) & 7u);
  if (u + v >= kParticleAxisGrid) {
    u = kParticleAxisGrid - u;
    v = kParticleAxisGrid - v;
  }
  const uint32_t w = u + v < kParticleAxisGrid ? kParticleAxisGrid - u - v - 1u : 0u;
  KCORE::Vector3 a(static_cast<float>(u), static_cast<float>(v), static_cast<float>(w));
  const float length = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
  if (length > 0.0f) a = a * (1.0f / length);
  if (signs & 4u) a.x = -a.x;
  if (signs & 2u) a.y = -a.y;
  if (signs & 1u) a.z = -a.z;
  return a;
}

uint64_t EncodeParticleOrientation(const KCORE::Quaternion& q, uint64_t previous) {
  // A rotation without a vector part has no axis, so the one in previous is kept.
  uint64_t axisBits = previous & 0xFFFFFFFFFFull;
  const float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
  if (length > 0.0f) axisBits = EncodeParticleAxis(KCORE::Vector3(q.x, q.y, q.z) * (1.0f / length));
  float wf = (q.w + 1.0f) * 0.5f * 16777215.0f;
  if (!(wf > 0.0f)) wf = 0.0f;
  uint32_t w = static_cast<uint32_t>(wf);
  if (w > 0xFFFFFFu) w = 0xFFFFFFu;
  return axisBits | (static_cast<uint64_t>(w) << 40);
}

KCORE::Quaternion DecodeParticleOrientation(uint64_t word) {
  const float w = static_cast<float>(word >> 40) * 2.0f / 16777216.0f - 1.0f;
  // The encoder stores w = 1 as 16777215, which decodes slightly below 1; the tolerance turns it
  // back into an exact identity.
  if (std::fabs(w - 1.0f) <= 0.000001f) return KCORE::Quaternion::Identity();
  const float s = std::sqrt(std::fmax(0.0f, 1.0f - w * w));
  const KCORE::Vector3 axis = DecodeParticleAxis(word) * s;
  return KCORE::Quaternion(axis.x, axis.y, axis.z, w);
}

}  // namespace KVISUAL
