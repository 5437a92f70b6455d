// Reading tagged records: a vehicle with large plain arrays (read in one block
// and swapped in place) against one whose elements hold strings (read field by
// field), and the write of the same record.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "SideBySide.h"

#include "kcore/record/TaggedTypeRegistry.h"
#include "kcore/record/TypeRegistry.h"

namespace {

using KCORE::RecordIo;

// Builds one vehicle record in memory and times two readers over the same bytes. MakeVehicle fills
// a single array of the record and writes it out through Buffer. ReadVehicle keeps those bytes,
// checks once that the peer takes them in exactly, and then lets both sides read them in each
// round: the project through the Source callbacks, the peer by moving a pointer. MakeVehicle has
// to run first, because it also initializes the type registry in which the record type is looked
// up.
struct Buffer {
  std::vector<uint8_t> data;
  size_t position = 0;
  static uint32_t Read(void* s, void* address, uint32_t count) {
    auto* self = static_cast<Buffer*>(s);
    // A request past the end is cut to what is left: with 10 bytes remaining and 16 asked for, 10
    // are copied and 10 returned.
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
  // The image is untyped memory laid out by the type registry, so the array is reached by its
  // field name and byte offset, not through a C++ struct.
  const int offset = KCORE::TypeRegistry::FindFieldOffset(*root.type, plainArray ? "deform nodes" : "spheres");
  auto* array = reinterpret_cast<KCORE::RecordArray*>(static_cast<uint8_t*>(image) + offset);
  KCORE::TypeRegistry::ResizeArray(array, n);
  if (!plainArray) {
    for (uint32_t i = 0; i < n; ++i) {
      // Relies on 32-byte elements that begin with their name string: sphere 2 has its name at
      // byte 64. Another element layout would need another stride here.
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

// Reads from the file in place: the input is not copied per read.
struct Source {
  const uint8_t* data;
  size_t size;
  size_t position;
  static uint32_t Read(void* s, void* address, uint32_t count) {
    auto* self = static_cast<Source*>(s);
    const size_t n = std::min<size_t>(count, self->size - self->position);
    std::memcpy(address, self->data + self->position, n);
    self->position += n;
    return static_cast<uint32_t>(n);
  }
  static uint64_t Remaining(void* s) {
    auto* self = static_cast<Source*>(s);
    return self->size - self->position;
  }
};
// The write slot stays null, since this stream is only handed to ReadRecord.
const KCORE::RecordStreamCallbacks kSourceCallbacks = {nullptr, nullptr, &Source::Read, nullptr, nullptr,
                                                       &Source::Remaining};

// The peer: a plain big-endian field reader into structs of the same file.
struct PeerReader {
  const uint8_t* p;
  const uint8_t* end;
  bool ok = true;
  uint32_t U32() {
    // A failed read leaves p where it is and returns 0. The ok flag is never set back to true, so
    // callers can read on and test it once at the end.
    if (end - p < 4) {
      ok = false;
      return 0;
    }
    // Each byte is widened before its shift, so a top byte of 0x80 or more does not reach the sign
    // bit of an int. The bytes 00 00 03 E8 give 1000.
    const uint32_t v = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    p += 4;
    return v;
  }
  float F32() {
    const uint32_t bits = U32();
    float f;
    // Copies the bit pattern, as a cast from the integer would convert its value instead.
    std::memcpy(&f, &bits, 4);
    return f;
  }
  std::string Str() {
    const uint32_t n = U32();
    // If the length itself could not be read, n is 0 and the result is an empty string, with ok
    // already false.
    if (static_cast<size_t>(end - p) < n) {
      ok = false;
      return {};
    }
    std::string s(reinterpret_cast<const char*>(p), n);
    p += n;
    return s;
  }
};
struct PeerSphere {
  std::string name;
  float center[3];
  float radius;
};
struct PeerVehicle {
  std::vector<PeerSphere> spheres;
  std::vector<std::array<float, 4>> nodes;
  std::vector<std::array<float, 4>> shapePositions;
  float shapeRadius = 0;
};
// Array header: element tag, version, count.
uint32_t PeerArray(PeerReader& r) {
  r.U32();
  r.U32();
  const uint32_t count = r.U32();
  // An element takes at least one byte, so a count above the bytes left must be wrong. Refusing it
  // here keeps the callers from resizing to a huge size: a count of 1000 with 100 bytes left gives
  // 0 and clears ok.
  if (count > static_cast<size_t>(r.end - r.p)) r.ok = false;
  return r.ok ? count : 0;
}
void PeerVectors(PeerReader& r, std::vector<std::array<float, 4>>& out) {
  out.resize(PeerArray(r));
  for (auto& v : out) {
    for (float& f : v) f = r.F32();
  }
}
// This input's other arrays are empty; the peer reads no more than it needs.
void PeerEmpty(PeerReader& r) {
  // The elements of a non-empty array would not be skipped, and every later field would be read
  // from the wrong place, so this counts as a failure.
  if (PeerArray(r) != 0) r.ok = false;
}
bool PeerRead(const std::vector<uint8_t>& file, PeerVehicle& v) {
  PeerReader r{file.data(), file.data() + file.size()};
  r.U32();  // tag
  r.U32();  // version
  PeerEmpty(r);  // models
  PeerEmpty(r);  // dummies
  v.spheres.resize(PeerArray(r));
  for (PeerSphere& s : v.spheres) {
    s.name = r.Str();
    for (float& f : s.center) f = r.F32();
    s.radius = r.F32();
  }
  PeerEmpty(r);  // proxies
  PeerVectors(r, v.nodes);
  PeerEmpty(r);  // distance constraints
  PeerEmpty(r);  // altitude constraints
  PeerVectors(r, v.shapePositions);
  v.shapeRadius = r.F32();
  PeerEmpty(r);  // top box
  PeerEmpty(r);  // bottom box
  // Reaching the end exactly shows that the field order above matches the written layout; leftover
  // bytes fail as a short file does.
  return r.ok && r.p == r.end;
}

void ReadVehicle(benchmark::State& state, bool plainArray) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  const std::vector<uint8_t> file = MakeVehicle(plainArray, n);
  const KCORE::RecordTypeHandle& root = *KCORE::TypeRegistry::FindLatest(KCORE::MakeTag("vhcl"));
  {
    PeerVehicle check;
    // Only one of the two arrays is filled, so the sum checks either case: 0 spheres and 1000
    // nodes, or the reverse, for n = 1000. The check runs before the timing and its vehicle is
    // freed by then.
    if (!PeerRead(file, check) || check.spheres.size() + check.nodes.size() != n) {
      state.SkipWithError("the peer does not read the file");
      return;
    }
  }
  BENCH::SideBySide compare(state);
  for (auto _ : state) {
    compare.Run(
        [&] {
          // Creating and releasing the image is part of the timed work, as building and destroying
          // the vehicle is on the peer's side.
          void* image = KCORE::TypeRegistry::CreateRecordData(*root.type);
          Source in{file.data(), file.size(), 0};
          RecordIo io(&kSourceCallbacks, &in);
          if (!KCORE::TaggedTypeRegistry::ReadRecord(image, root, io)) state.SkipWithError("read failed");
          KCORE::TypeRegistry::ReleaseRecordData(image, *root.type);
        },
        [&] {
          PeerVehicle vehicle;
          benchmark::DoNotOptimize(PeerRead(file, vehicle));
        });
  }
  // Divides by the element count, so the runs with 1000 and 100000 elements can be compared.
  compare.Report(static_cast<double>(n));
}

void BM_ReadPlainElementsVsPlainReader(benchmark::State& state) { ReadVehicle(state, true); }
void BM_ReadElementsWithStringsVsPlainReader(benchmark::State& state) { ReadVehicle(state, false); }
BENCHMARK(BM_ReadPlainElementsVsPlainReader)->Arg(1000)->Arg(100000);
BENCHMARK(BM_ReadElementsWithStringsVsPlainReader)->Arg(1000)->Arg(100000);

}  // namespace
