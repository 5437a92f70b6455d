#pragma once
// The property serialisers on the lockstep bit stream: the same kinds as the
// editor link's (kcore/serializer), instantiated once here on the stream the
// lockstep frames carry. A frame whose stream went bad (a refused write, a
// read past the end, a description or array the kinds cannot use) is dropped
// by its context and reported.

#include "kcore/net/DynamicBitStream.h"
#include "kcore/serializer/ArrayDiff.h"
#include "kcore/serializer/PropertySerializers.h"
#include "kengine/lockstep/LockStepAllocator.h"

namespace KENGINE {

using LockStepBitStream = KCORE::DynamicBitStream<LockStepAllocator>;
using LockStepSerializer = KCORE::PropertySerializer<LockStepBitStream>;
using LockStepSerializerFactory = LockStepSerializer::Factory;

// Registers the twelve kinds by name.
void RegisterLockStepSerializers(LockStepSerializerFactory& factory);

// A new serialiser of the kind with that name and its default parameters
// (null for an unknown name), from a process-wide factory filled once.
LockStepSerializer* CreateLockStepSerializer(const char* name);
LockStepSerializerFactory& GetLockStepSerializerFactory();

}  // namespace KENGINE

namespace KCORE {
extern template class PropertySerializer<KENGINE::LockStepBitStream>;
namespace PropertySerializers {
extern template class Default<KENGINE::LockStepBitStream>;
extern template class IntRange<KENGINE::LockStepBitStream>;
extern template class FloatRange<KENGINE::LockStepBitStream>;
extern template class DeltaCompressedIntRange<KENGINE::LockStepBitStream>;
extern template class DeltaCompressedFloatRange<KENGINE::LockStepBitStream>;
extern template class Array<KENGINE::LockStepBitStream>;
extern template class ArrayDiff<KENGINE::LockStepBitStream>;
extern template class FunctionSerializer<KENGINE::LockStepBitStream>;
}  // namespace PropertySerializers
}  // namespace KCORE
