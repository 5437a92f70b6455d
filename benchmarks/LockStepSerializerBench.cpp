// Property values written and read through the lockstep serialisers (held
// by their base, as a context holds them: one virtual call per value),
// against a plain loop that writes and reads the same codes with fixed
// widths on the same stream type. Both sides quantise the same way and must
// produce the same bits; the ratio is per value written and read back.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "SideBySide.h"
#include "kengine/lockstep/LockStepSerializers.h"

namespace {

using LockStepBenchStream = KENGINE::LockStepBitStream;
using LockStepBenchSerializer = KENGINE::LockStepSerializer;
namespace LockStepBenchPS = KCORE::PropertySerializers;

constexpr int kLockStepBenchInts = 4096;
constexpr int kLockStepBenchFloats = 4096;
constexpr int kLockStepBenchVectors = 1024;
constexpr int kLockStepBenchBools = 2048;

// The encodings: ints in [-1000, 1000] (11 bits), floats in [0, 100] in 1024
// steps (10 bits), vectors and bools at full width.
constexpr int32_t kLockStepBenchMin = -1000;
constexpr float kLockStepBenchTop = 100.0f;

// Inputs for both sides. The fixed seed gives every run the same values, so the encoded bits do
// not change from run to run.
struct LockStepBenchValues {
  std::vector<int> ints;
  std::vector<float> floats;
  std::vector<KCORE::Vector3> vectors;
  std::vector<bool> bools;
  LockStepBenchValues() {
    std::mt19937 rng(74);
    // The remainder is 0 to 2000, so the sum covers -1000 to 1000 with both ends: 2001 values,
    // which need 11 bits (2048 codes).
    for (int i = 0; i < kLockStepBenchInts; ++i) ints.push_back(int(rng() % 2001) + kLockStepBenchMin);
    // Gives 0 to 99.999, so no input lies outside the encoded range.
    for (int i = 0; i < kLockStepBenchFloats; ++i) floats.push_back(float(rng() % 100000) / 1000.0f);
    for (int i = 0; i < kLockStepBenchVectors; ++i)
      vectors.emplace_back(float(rng() % 1000), float(rng() % 1000) * 0.5f, -float(rng() % 1000));
    for (int i = 0; i < kLockStepBenchBools; ++i) bools.push_back(rng() % 2 == 1);
  }
};

// The plain side's float code: the same quantiser, written out.
inline uint32_t LockStepBenchQuantize(float x) {
  // Scales the range to 0 to 1023, and the cast below drops the fraction: 50 becomes 511.5 and
  // then code 511. Changing the type or order of this arithmetic can move a value to a
  // neighbouring code, and the bit comparison at the end would then fail.
  const long double t = ((long double)x - 0.0L) / ((long double)kLockStepBenchTop - 0.0L) * 1023.0L;
  const uint32_t q = uint32_t(uint64_t(int64_t(t)));
  // A value well above the top would need more than the 10 bits written for it; the clamp holds it
  // at 1023, the code of 100 itself.
  return q > 1023 ? 1023 : q;
}
// Code 0 gives 0 and code 1023 gives 100; code 511 gives about 49.951, so an input of 50 does not
// come back unchanged.
inline float LockStepBenchUnquantize(uint32_t q) {
  return float(0.0L + ((long double)kLockStepBenchTop - 0.0L) * ((long double)q / 1023.0L));
}

// Argument: 0 all four kinds of values, 1 ints only, 2 floats, 3 vectors,
// 4 bools.
void BM_LockStepSerializersVsFixedWidths(benchmark::State& state) {
  const int only = int(state.range(0));
  // A kind that is not asked for gets a count of 0, which skips its loops on both sides and leaves
  // it out of the totals. With argument 0 the counts add up to 11264 values.
  const int nInts = only == 0 || only == 1 ? kLockStepBenchInts : 0;
  const int nFloats = only == 0 || only == 2 ? kLockStepBenchFloats : 0;
  const int nVectors = only == 0 || only == 3 ? kLockStepBenchVectors : 0;
  const int nBools = only == 0 || only == 4 ? kLockStepBenchBools : 0;
  const LockStepBenchValues values;
  std::vector<std::unique_ptr<LockStepBenchSerializer>> writers, readers;
  // Takes ownership of both pointers. The order of the calls below fixes the indices the timed
  // code uses: 0 ints, 1 floats, 2 vectors, 3 bools.
  auto add = [&](LockStepBenchSerializer* w, LockStepBenchSerializer* r) {
    writers.emplace_back(w);
    readers.emplace_back(r);
  };
  add(new LockStepBenchPS::IntRange<LockStepBenchStream>(kLockStepBenchMin, -kLockStepBenchMin),
      new LockStepBenchPS::IntRange<LockStepBenchStream>(kLockStepBenchMin, -kLockStepBenchMin));
  using Range = LockStepBenchPS::FloatRange<LockStepBenchStream>;
  add(new Range(Range::WithSteps(0.0f, kLockStepBenchTop, 1024)), new Range(Range::WithSteps(0.0f, kLockStepBenchTop, 1024)));
  add(KENGINE::CreateLockStepSerializer("Vector3"), KENGINE::CreateLockStepSerializer("Vector3"));
  add(KENGINE::CreateLockStepSerializer("Default"), KENGINE::CreateLockStepSerializer("Default"));

  LockStepBenchStream project, peer;
  // Sized in full whatever the argument: a kind that is not run keeps its initial zeros on both
  // sides, so the whole-vector comparisons at the end still hold.
  std::vector<int> ints(kLockStepBenchInts), peerInts(kLockStepBenchInts);
  std::vector<float> floats(kLockStepBenchFloats), peerFloats(kLockStepBenchFloats);
  std::vector<KCORE::Vector3> vectors(kLockStepBenchVectors), peerVectors(kLockStepBenchVectors);
  std::vector<char> bools(kLockStepBenchBools), peerBools(kLockStepBenchBools);
  // The bools as bytes on both sides (not std::vector<bool>'s bit access).
  const std::vector<char> boolsIn(values.bools.begin(), values.bools.end());
  BENCH::SideBySide compare(state);
  for (auto _ : state) {
    compare.Run(
        [&] {
          // Locals, as a context's loop over its properties holds them: the
          // calls could change anything reached through the captures.
          LockStepBenchStream& out = project;
          // Both streams outlive the iterations, so each side empties its own first; the check
          // after the loop then sees the last run's bits.
          out.Clear();
          const int ni = nInts, nf = nFloats, nv = nVectors, nb = nBools;
          const int* inInts = values.ints.data();
          const float* inFloats = values.floats.data();
          const KCORE::Vector3* inVectors = values.vectors.data();
          const char* inBools = boolsIn.data();
          LockStepBenchSerializer& i = *writers[0];
          LockStepBenchSerializer& f = *writers[1];
          LockStepBenchSerializer& v = *writers[2];
          LockStepBenchSerializer& b = *writers[3];
          for (int k = 0; k < ni; ++k) i.WriteValue(inInts[k], out);
          for (int k = 0; k < nf; ++k) f.WriteValue(inFloats[k], out);
          for (int k = 0; k < nv; ++k) v.WriteValue(inVectors[k], out);
          for (int k = 0; k < nb; ++k) b.WriteValue(bool(inBools[k]), out);
          LockStepBenchSerializer& ri = *readers[0];
          LockStepBenchSerializer& rf = *readers[1];
          LockStepBenchSerializer& rv = *readers[2];
          LockStepBenchSerializer& rb = *readers[3];
          int* outInts = ints.data();
          float* outFloats = floats.data();
          KCORE::Vector3* outVectors = vectors.data();
          char* outBools = bools.data();
          // The read order must match the write order: the values follow one another with nothing
          // between them to tell their kind.
          for (int k = 0; k < ni; ++k) ri.ReadValue(outInts[k], out);
          for (int k = 0; k < nf; ++k) rf.ReadValue(outFloats[k], out);
          for (int k = 0; k < nv; ++k) rv.ReadValue(outVectors[k], out);
          for (int k = 0; k < nb; ++k) {
            bool x = false;
            rb.ReadValue(x, out);
            outBools[k] = x;
          }
          benchmark::DoNotOptimize(out.GetReadPosition());
        },
        [&] {
          peer.Clear();
          // The unsigned subtraction gives the offset from the minimum: -1000 becomes 0, 0 becomes
          // 1000 and 1000 becomes 2000, which fits in 11 bits.
          for (int k = 0; k < nInts; ++k)
            peer.WriteBits(uint32_t(values.ints[k]) - uint32_t(kLockStepBenchMin), 11);
          for (int k = 0; k < nFloats; ++k) peer.WriteBits(LockStepBenchQuantize(values.floats[k]), 10);
          for (int k = 0; k < nVectors; ++k) {
            const KCORE::Vector3& x = values.vectors[k];
            peer.WriteBits(LockStepBenchPS::FloatBits(x.x), 32);
            peer.WriteBits(LockStepBenchPS::FloatBits(x.y), 32);
            peer.WriteBits(LockStepBenchPS::FloatBits(x.z), 32);
          }
          for (int k = 0; k < nBools; ++k) peer.WriteBits(boolsIn[k] ? 1u : 0u, 1);
          // The unsigned sum undoes the offset: code 0 plus 4294966296 converts to -1000.
          for (int k = 0; k < nInts; ++k) peerInts[k] = int(peer.ReadBits(11) + uint32_t(kLockStepBenchMin));
          for (int k = 0; k < nFloats; ++k) peerFloats[k] = LockStepBenchUnquantize(peer.ReadBits(10));
          for (int k = 0; k < nVectors; ++k) {
            KCORE::Vector3& x = peerVectors[k];
            x.x = LockStepBenchPS::BitsFloat(peer.ReadBits(32));
            x.y = LockStepBenchPS::BitsFloat(peer.ReadBits(32));
            x.z = LockStepBenchPS::BitsFloat(peer.ReadBits(32));
          }
          for (int k = 0; k < nBools; ++k) peerBools[k] = peer.ReadBits(1) != 0;
          benchmark::DoNotOptimize(peer.GetReadPosition());
        });
  }
  compare.Report(nInts + nFloats + nVectors + nBools);
  state.counters["values"] = nInts + nFloats + nVectors + nBools;
  // With argument 0 the plain side writes 186368 bits: 45056 for ints, 40960 for floats, 98304 for
  // vectors and 2048 for bools. The check below demands the same length here.
  state.counters["bits"] = project.GetWritePosition();
  // Checked once, outside the timing. Lengths and error flags come first; a difference found at
  // any step ends the later loops.
  bool same = project.GetWritePosition() == peer.GetWritePosition() && !project.IsBad() && !peer.IsBad();
  // Compares 32 bits at a time, with a shorter last piece if needed: 70 bits would go as 32, 32
  // and 6.
  for (uint32_t at = 0; same && at < project.GetWritePosition(); at += 32) {
    const uint32_t n = project.GetWritePosition() - at < 32 ? project.GetWritePosition() - at : 32;
    same = project.PeekBitsAt(at, n) == peer.PeekBitsAt(at, n);
  }
  // The outputs are compared with each other, not with the inputs, because quantised floats differ
  // from what went in.
  same = same && ints == peerInts && floats == peerFloats && bools == peerBools;
  for (int k = 0; same && k < nVectors; ++k) same = vectors[k] == peerVectors[k];
  if (!same) state.SkipWithError("the two sides wrote or read different values");
}
BENCHMARK(BM_LockStepSerializersVsFixedWidths)->DenseRange(0, 4);

}  // namespace
