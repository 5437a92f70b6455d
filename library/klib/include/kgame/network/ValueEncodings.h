#pragma once
// How the client's measurements travel to the server in the lockstep
// frames: each value's own quantised encoding, so the server (and every
// machine of a match) reads back the same coarse value. Each call makes a
// new serialiser; the client keeps its own copy when it registers a value.

#include <memory>

#include "kengine/lockstep/LockStepSerializers.h"

namespace KGAME {
namespace ValueEncodings {

using Serializer = std::unique_ptr<KENGINE::LockStepSerializer>;

// A fraction 0.0 to 1.0 in 256 steps (8 bits): drift, slipstream.
Serializer Fraction();
// A damage vector: each component -1000 to 1000 in 65,536 steps (16 bits).
Serializer DamageVector();
// Up to 31 damage vectors, one per attacking car.
Serializer DamageVectors();
// Up to 31 car indices, each 0 to 31 (5 bits).
Serializer CarIndices();

}  // namespace ValueEncodings
}  // namespace KGAME
