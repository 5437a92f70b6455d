// Reading tagged records: a vehicle with large plain arrays (read in one block
// and swapped in place) against one whose elements hold strings (read field by
// field), and the write of the same record.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "kcore/record/TaggedTypeRegistry.h"
#include "kcore/record/TypeRegistry.h"

namespace {

using KCORE::RecordIo;

struct Buffer {
  std::vector<uint8_t> data;
  size_t position = 0;
  static uint32_t Read(void* s, void* address, uint32_t count) {
    auto* self = static_cast<Buffer*>(s);
    const size_t n = std::min<size_t>(count, self->data.size() - self->position);
    std::memcpy(address, self->data.data() + self->position, n);
    self->position += n;
    return static_cast<uint32_t>(n);
  }
  static uint32_t Write(void* s, const void* address, uint32_t count) {
    auto* self = static_cast<Buffer*>(s);
    const auto* bytes = static_cast<const uint8_t*>(address);
    self->data.insert(self->data.end(), bytes, bytes + count);
    return count;
  }
  static uint64_t Remaining(void* s) {
    auto* self = static_cast<Buffer*>(s);
    return self->data.size() - self->position;
  }
};
const KCORE::RecordStreamCallbacks kCallbacks = {nullptr, nullptr, &Buffer::Read, &Buffer::Write, nullptr,
                                                 &Buffer::Remaining};

// A vehicle whose deformation nodes (plain) or spheres (with names) number n.
std::vector<uint8_t> MakeVehicle(bool plainArray, uint32_t n) {
  KCORE::TaggedTypeRegistry::Initialize(false);
  const KCORE::RecordTypeHandle& root = *KCORE::TypeRegistry::FindLatest(KCORE::MakeTag("vhcl"));
  void* image = KCORE::TypeRegistry::CreateRecordData(*root.type);
  const int offset = KCORE::TypeRegistry::FindFieldOffset(*root.type, plainArray ? "deform nodes" : "spheres");
  auto* array = reinterpret_cast<KCORE::RecordArray*>(static_cast<uint8_t*>(image) + offset);
  KCORE::TypeRegistry::ResizeArray(array, n);
  if (!plainArray) {
    for (uint32_t i = 0; i < n; ++i) {
      auto* name = reinterpret_cast<KCORE::RecordString*>(static_cast<uint8_t*>(array->data) + i * 32);
      KCORE::TypeRegistry::SetString(name, "sphere");
    }
  }
  Buffer out;
  RecordIo io(&kCallbacks, &out);
  KCORE::TaggedTypeRegistry::WriteRecord(image, root, io);
  KCORE::TypeRegistry::ReleaseRecordData(image, *root.type);
  return out.data;
}

void ReadVehicle(benchmark::State& state, bool plainArray) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  const std::vector<uint8_t> file = MakeVehicle(plainArray, n);
  const KCORE::RecordTypeHandle& root = *KCORE::TypeRegistry::FindLatest(KCORE::MakeTag("vhcl"));
  for (auto _ : state) {
    void* image = KCORE::TypeRegistry::CreateRecordData(*root.type);
    Buffer in{file, 0};
    RecordIo io(&kCallbacks, &in);
    if (!KCORE::TaggedTypeRegistry::ReadRecord(image, root, io)) state.SkipWithError("read failed");
    KCORE::TypeRegistry::ReleaseRecordData(image, *root.type);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.size()));
}

void BM_ReadPlainElements(benchmark::State& state) { ReadVehicle(state, true); }
void BM_ReadElementsWithStrings(benchmark::State& state) { ReadVehicle(state, false); }
BENCHMARK(BM_ReadPlainElements)->Arg(1000)->Arg(100000);
BENCHMARK(BM_ReadElementsWithStrings)->Arg(1000)->Arg(100000);

}  // namespace
