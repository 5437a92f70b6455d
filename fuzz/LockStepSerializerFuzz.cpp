// libFuzzer target: arbitrary bits as a peer's lockstep stream through every
// serialiser kind. The first byte picks the reader: a kind by name with its
// defaults, or one built from a description read off the stream. Then each
// 6-bit selector reads one array or value type, until the stream is bad or
// used up. Every read ends in a value or an error: an array longer than a
// property may hold, or a fatal error, aborts.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "kcore/debug/Fatal.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/lockstep/LockStepSerializers.h"

namespace {

bool LockStepFuzzAbortOnFatal(const char*, int, const char*) { std::abort(); }

using LockStepFuzzStream = KENGINE::LockStepBitStream;
using LockStepFuzzSerializer = KENGINE::LockStepSerializer;

const char* const kLockStepFuzzKinds[] = {"Default", "IntRange", "FloatRange", "DeltaCompressedIntRange",
                                          "DeltaCompressedFloatRange", "Vector2", "Vector3", "Vector4",
                                          "Quaternion", "Array", "ArrayDiff", "FunctionSerializer"};

template <class T>
void LockStepFuzzReadArray(LockStepFuzzSerializer& s, LockStepFuzzStream& stream) {
  KCORE::Array<T> value;
  s.ReadArray(value, stream);
  // No kind sizes an array past the most a property may hold.
  if (value.Size() > KCORE::PropertySerializers::kMaxArrayElements) std::abort();
  if (std::string_view(s.GetName()) == "Default" && value.Size() > 255) std::abort();
  if (std::string_view(s.GetName()) == "ArrayDiff" && value.Size() > 256) std::abort();
}
template <class T>
void LockStepFuzzReadValue(LockStepFuzzSerializer& s, LockStepFuzzStream& stream) {
  T value{};
  s.ReadValue(value, stream);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    KCORE::SetFatalErrorHandler(&LockStepFuzzAbortOnFatal);
    return true;
  }();
  (void)ready;
  if (size == 0) return 0;

  KCORE::PropertyPool pool("fuzz");
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    LockStepFuzzStream stream;
    for (size_t i = 1; i < size; ++i) stream.WriteBits(data[i], 8);
    std::unique_ptr<LockStepFuzzSerializer> reader;
    if (data[0] < 0x80) {
      reader.reset(LockStepFuzzSerializer::ReadNamed(stream, KENGINE::GetLockStepSerializerFactory()));
    } else {
      reader.reset(KENGINE::CreateLockStepSerializer(kLockStepFuzzKinds[data[0] % 12]));
    }
    for (int step = 0; reader && step < 256 && !stream.IsBad() && stream.GetReadableBits() >= 6; ++step) {
      int selector = int(stream.ReadBits(6));
#define KCORE_FUZZ_ARRAY(T) \
  if (selector-- == 0) LockStepFuzzReadArray<T>(*reader, stream);
      KCORE_SERIALIZER_ARRAY_TYPES(KCORE_FUZZ_ARRAY)
#undef KCORE_FUZZ_ARRAY
#define KCORE_FUZZ_VALUE(T) \
  if (selector-- == 0) LockStepFuzzReadValue<T>(*reader, stream);
      KCORE_SERIALIZER_VALUE_TYPES(KCORE_FUZZ_VALUE)
#undef KCORE_FUZZ_VALUE
    }
    // Reading never moves past the bits received.
    if (stream.GetReadPosition() > stream.GetWritePosition()) std::abort();
  }
  KCORE::PropertyPool::MakeCurrent(nullptr);
  return 0;
}
