#include "kgame/network/ValueEncodings.h"

namespace KGAME {
namespace ValueEncodings {

namespace {
using Stream = KENGINE::LockStepBitStream;
constexpr uint32_t kMaxCars = 31;
}  // namespace

Serializer Fraction() {
  return Serializer(new KCORE::PropertySerializers::FloatRange<Stream>(
      KCORE::PropertySerializers::FloatRange<Stream>::WithSteps(0.0f, 1.0f, 256)));
}

Serializer DamageVector() {
  const auto component = KCORE::PropertySerializers::FloatRange<Stream>::WithSteps(-1000.0f, 1000.0f, 65536);
  return Serializer(new KCORE::PropertySerializers::Vector3<Stream>(component));
}

Serializer DamageVectors() {
  const Serializer element = DamageVector();
  return Serializer(new KCORE::PropertySerializers::Array<Stream>(*element, kMaxCars));
}

Serializer CarIndices() {
  const KCORE::PropertySerializers::IntRange<Stream> element(0, 31);
  return Serializer(new KCORE::PropertySerializers::Array<Stream>(element, kMaxCars));
}

}  // namespace ValueEncodings
}  // namespace KGAME
