// libFuzzer target: arbitrary bytes as the change messages an editor sends.
// The input is a list of messages, each a 16-bit big-endian bit count and its
// bytes; a reading context applies them in order until one is refused. A
// fatal error (a check the reading side missed) aborts.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kcore/debug/Fatal.h"
#include "kcore/editor/EditorCommunicatorStream.h"
#include "kcore/serializer/SerializerContext.h"

namespace {

bool AbortOnFatal(const char*, int, const char*) { std::abort(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace KCORE;
  using InStream = EDITOR_COMMUNICATOR::EditorCommunicatorInStream;
  static const bool ready = [] {
    SetFatalErrorHandler(&AbortOnFatal);
    return true;
  }();
  (void)ready;

  PropertyPool pool("fuzz");
  PropertyPool::MakeCurrent(&pool);
  {
    InStream in;
    SerializerContextIn<InStream> context;
    context.SetStream(&in);
    std::size_t at = 0;
    while (at + 2 <= size && in.GetQueuedCount() < 64) {
      uint32_t bits = (uint32_t(data[at]) << 8) | data[at + 1];
      at += 2;
      const std::size_t available = size - at;
      std::size_t bytes = (bits + 7) / 8;
      if (bytes > available) {
        bytes = available;
        bits = uint32_t(bytes * 8);
      }
      in.PushMessage(EDITOR_COMMUNICATOR::kMessageChanges, data + at, bits);
      at += bytes;
    }
    context.Receive();
  }
  PropertyPool::MakeCurrent(nullptr);
  return 0;
}
