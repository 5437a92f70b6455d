#include "kgame/network/ValueEncodings.h"

namespace KGAME {
namespace ValueEncodings {

namespace {
using Stream = KENGINE::LockStepBitStream;
// Counts of 0 to 31 entries: 5 bits.
constexpr uint32_t kCountBits = 5;
}  // namespace

Serializer Fraction() {
  return Serializer(new KCORE::PropertySerializers::FloatRange<Stream>(
      KCORE::PropertySerializers::FloatRange<Stream>::WithSteps(0.0f, 1.0f, 256)));
}

Serializer DamageVector() {
  const auto component = KCORE::PropertySerializers::FloatRange<Stream>::WithSteps(-1000.0f, 1000.0f, 65536);
  return Serializer(new KCORE::PropertySerializers::Vector3<Stream>(component));
}

// The arrays take their element serialisers over (no copy is made).
Serializer DamageVectors() {
  return Serializer(new KCORE::PropertySerializers::Array<Stream>(kCountBits, DamageVector().release()));
}

Serializer CarIndices() {
  return Serializer(
      new KCORE::PropertySerializers::Array<Stream>(kCountBits, new KCORE::PropertySerializers::IntRange<Stream>(0, 31)));
}

}  // namespace ValueEncodings
}  // namespace KGAME
