/*
 * Instantiates the property serializer templates for LockStepBitStream in one place and builds the
 * factory that makes serializers by name. CreateLockStepSerializer goes through the shared
 * factory, whose first use registers the serializer kinds, so no separate setup call is needed.
 */
#include "kengine/lockstep/LockStepSerializers.h"

namespace KCORE {
template class PropertySerializer<KENGINE::LockStepBitStream>;
namespace PropertySerializers {
template class Default<KENGINE::LockStepBitStream>;
template class IntRange<KENGINE::LockStepBitStream>;
template class FloatRange<KENGINE::LockStepBitStream>;
template class DeltaCompressedIntRange<KENGINE::LockStepBitStream>;
template class DeltaCompressedFloatRange<KENGINE::LockStepBitStream>;
template class Array<KENGINE::LockStepBitStream>;
template class ArrayDiff<KENGINE::LockStepBitStream>;
template class FunctionSerializer<KENGINE::LockStepBitStream>;
}  // namespace PropertySerializers
}  // namespace KCORE

namespace KENGINE {

void RegisterLockStepSerializers(LockStepSerializerFactory& factory) {
  KCORE::PropertySerializers::RegisterSerializerKinds<LockStepBitStream>(factory);
}

LockStepSerializerFactory& GetLockStepSerializerFactory() {
  // Built once on first use, even if several threads arrive together, and not deleted, so it still
  // works while other statics are destroyed at exit.
  static LockStepSerializerFactory* factory = [] {
    auto* f = new LockStepSerializerFactory();
    RegisterLockStepSerializers(*f);
    return f;
  }();
  return *factory;
}

LockStepSerializer* CreateLockStepSerializer(const char* name) { return GetLockStepSerializerFactory().Create(name); }

}  // namespace KENGINE
