// Bit stream writes of 1- to 32-bit fields and the adaptive integer code,
// against a plain 64-bit-accumulator bit writer on the same values.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "SideBySide.h"
#include "kcore/net/AdaptiveIntCoder.h"
#include "kcore/net/BitStream.h"

namespace {

constexpr int kFields = 10000;

// The peer: bits gather most significant first in a 64-bit register and go
// out 32 at a time.
struct AccumulatorWriter {
  uint8_t* out = nullptr;
  size_t position = 0;
  uint64_t pending = 0;
  uint32_t bits = 0;
  void WriteBits(uint32_t value, uint32_t count) {
    if (count == 0) return;
    const uint64_t v = count == 32 ? value : (value & ((1u << count) - 1));
    pending |= v << (64 - bits - count);
    bits += count;
    if (bits >= 32) {
      const uint32_t top = uint32_t(pending >> 32);
      out[position] = uint8_t(top >> 24);
      out[position + 1] = uint8_t(top >> 16);
      out[position + 2] = uint8_t(top >> 8);
      out[position + 3] = uint8_t(top);
      position += 4;
      pending <<= 32;
      bits -= 32;
    }
  }
  void Flush() {
    while (bits > 0) {
      out[position++] = uint8_t(pending >> 56);
      pending <<= 8;
      bits = bits > 8 ? bits - 8 : 0;
    }
  }
};

struct Fields {
  std::vector<uint32_t> values;
  std::vector<uint32_t> widths;
  std::vector<int64_t> differences;
  Fields() {
    std::mt19937 rng(9);
    for (int i = 0; i < kFields; ++i) {
      widths.push_back(1 + rng() % 32);
      values.push_back(rng());
      // Mostly small steps with an occasional jump, as positions move.
      const int64_t step = (rng() % 16 == 0) ? int64_t(rng() % 100000) - 50000 : int64_t(rng() % 64) - 32;
      differences.push_back(step);
    }
  }
};

// Runs the same writes on a bit stream and on the accumulator writer;
// `write(stream)` is called with either. Returns false when their bits differ.
template <class Write>
bool WriteSideBySide(benchmark::State& state, std::size_t bytes, Write write) {
  std::vector<uint8_t> projectBuffer(bytes);
  std::vector<uint8_t> peerBuffer(bytes);
  KCORE::BitStream stream(projectBuffer.data(), static_cast<uint32_t>(projectBuffer.size()));
  BENCH::SideBySide compare(state);
  for (auto _ : state) {
    compare.Run(
        [&] {
          stream.Reset();
          write(stream);
          // The bytes as a sender takes them: pending bits stored.
          benchmark::DoNotOptimize(std::as_const(stream).GetData());
          benchmark::DoNotOptimize(stream.GetWritePosition());
        },
        [&] {
          AccumulatorWriter writer{peerBuffer.data()};
          write(writer);
          writer.Flush();
          benchmark::DoNotOptimize(writer.position);
        });
  }
  compare.Report(kFields);
  const std::size_t whole = stream.GetWritePosition() / 8;
  return std::equal(projectBuffer.begin(), projectBuffer.begin() + whole, peerBuffer.begin());
}

void BM_BitStreamFieldsVsAccumulator(benchmark::State& state) {
  const Fields fields;
  const bool same = WriteSideBySide(state, kFields * 4 + 16, [&](auto& stream) {
    for (int i = 0; i < kFields; ++i) stream.WriteBits(fields.values[i], fields.widths[i]);
  });
  if (!same) state.SkipWithError("the two sides wrote different bits");
}
BENCHMARK(BM_BitStreamFieldsVsAccumulator);

void BM_AdaptiveCodeVsAccumulator(benchmark::State& state) {
  const Fields fields;
  const bool same = WriteSideBySide(state, kFields * 16 + 16, [&](auto& stream) {
    KCORE::AdaptiveIntCoder coder;
    coder.Reset(32);
    for (int64_t d : fields.differences) coder.WriteSigned(stream, d);
  });
  if (!same) state.SkipWithError("the two sides wrote different bits");
}
BENCHMARK(BM_AdaptiveCodeVsAccumulator);

}  // namespace
