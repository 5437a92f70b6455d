/*
 * Supplies pseudo-random numbers and repeatable one-dimensional noise. Each thread keeps its own
 * Mersenne Twister plus one 32-bit word in its ThreadContext, and the thread-level helpers load
 * that word into a small generator, draw, and store it back. ThreadRandom and ThreadRandomMul
 * share the word, so calls to one alter the sequence of the other. The noise tables are separate
 * and shared by all threads.
 */
#include "kcore/math/MathRandom.h"

#include "kcore/thread/ThreadContext.h"

#include <cmath>
#include <cstring>

namespace KCORE {

void RandomMT::Seed(uint32_t seed) {
  state_[0] = seed;
  for (int i = 1; i < kStateWords; ++i)
    state_[i] = 1812433253u * (state_[i - 1] ^ (state_[i - 1] >> 30)) + uint32_t(i);
  // Marks the block as used up, so the first Next regenerates the state before any word is output.
  index_ = kStateWords;
  seeded_ = true;
}

void RandomMT::Regenerate() {
  constexpr int kM = 397;
  for (int i = 0; i < kStateWords; ++i) {
    // Joins the top bit of one word to the low 31 bits of the next. Updating in place is intended:
    // late entries wrap round and read words already renewed in this pass.
    const uint32_t y = (state_[i] & 0x80000000u) | (state_[(i + 1) % kStateWords] & 0x7FFFFFFFu);
    uint32_t v = state_[(i + kM) % kStateWords] ^ (y >> 1);
    if (y & 1u) v ^= 0x9908B0DFu;
    state_[i] = v;
  }
  index_ = 0;
}

uint32_t RandomMT::Next() {
  if (!seeded_) Seed(kDefaultSeed);
  if (index_ >= kStateWords) Regenerate();
  uint32_t y = state_[index_++];
  // These shifts and masks temper the output only; the stored state stays as it was.
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680u;
  y ^= (y << 15) & 0xEFC60000u;
  y ^= y >> 18;
  return y;
}

namespace {
float FloatFromBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof(f));
  return f;
}
// Low 23 bits as the mantissa of a number in [2, 4), minus 3.
float SignedUnit(uint32_t v) { return FloatFromBits(0x40000000u | (v & 0x7FFFFFu)) - 3.0f; }
}  // namespace

float RandomLCG::NextOneToTwo() {
  state *= 16807u;
  // The fixed bits are the exponent of 1.0 and the low 23 state bits fill the mantissa, giving a
  // value from 1 up to but not including 2.
  return FloatFromBits(0x3F800000u | (state & 0x7FFFFFu));
}

void RandomMul::Next(float* a, float* b, float* c) {
  // All outputs derive from the old state, so passing null for one changes neither the others nor
  // the next state.
  const uint32_t s = state;
  state = s * 0x60B7A437u;
  if (a) *a = SignedUnit(s * 0x60B7A437u);
  if (b) *b = SignedUnit(s * 0x10D63AF1u);
  if (c) *c = SignedUnit(s * 16807u);
}

RandomMT& GetThreadRandomMT() {
  ThreadContext* context = GetThreadContext();
  if (context->randomGenerator == nullptr) {
    context->randomGenerator = new RandomMT();
    // The context holds the generator as an untyped pointer, so this callback carries the type
    // needed to delete it.
    context->releaseRandomGenerator = [](void* generator) { delete static_cast<RandomMT*>(generator); };
  }
  return *static_cast<RandomMT*>(context->randomGenerator);
}

void ResetThreadRandom() {
  GetThreadRandomMT() = RandomMT();
  // Zero marks the word as not started; ThreadState replaces it with the start value on the next
  // draw.
  GetThreadContext()->randomState = 0;
}

namespace {
uint32_t& ThreadState() {
  uint32_t& state = GetThreadContext()->randomState;
  // Zero would also stay zero under multiplication, so it can never serve as a working state.
  if (state == 0) state = RandomLCG::kStartState;
  return state;
}
}  // namespace

float ThreadRandomOneToTwo() {
  uint32_t& state = ThreadState();
  RandomLCG lcg;
  lcg.state = state;
  const float value = lcg.NextOneToTwo();
  state = lcg.state;
  return value;
}

float ThreadRandom() { return ThreadRandomOneToTwo() - 1.0f; }

void ThreadRandomMul(float* a, float* b, float* c) {
  uint32_t& state = ThreadState();
  RandomMul mul;
  mul.state = state;
  mul.Next(a, b, c);
  state = mul.state;
}

namespace {
struct NoiseTables {
  uint8_t permutation[256];
  float gradient[256];
  NoiseTables() {
    // A fixed seed makes the noise the same in every run.
    RandomMT rng(0x4E6F6973u);
    for (int i = 0; i < 256; ++i) {
      permutation[i] = uint8_t(i);
      gradient[i] = rng.NextFloat() * 2.0f - 1.0f;
    }
    // Shuffles from the top down by swaps, so every byte value still occurs exactly once.
    for (int i = 255; i > 0; --i) {
      const uint32_t j = rng.NextIndex(uint32_t(i) + 1);
      const uint8_t t = permutation[i];
      permutation[i] = permutation[j];
      permutation[j] = t;
    }
  }
};

const NoiseTables& Tables() {
  static const NoiseTables tables;  // filled on first use, thread-safe
  return tables;
}
}  // namespace

float GradientNoise1D(float x) {
  if (!std::isfinite(x)) return 0.0f;
  const NoiseTables& t = Tables();
  // Floor, not truncation, keeps f non-negative: x = -0.25 gives cell -1, f = 0.75 and table index
  // 255.
  const float cell = std::floor(x);
  const float f = x - cell;
  // The cell index wraps every 256 cells; fmod keeps huge x from overflowing int.
  const int i0 = int(std::fmod(cell, 256.0f) + 256.0f) & 255;
  const float g0 = t.gradient[t.permutation[i0]];
  const float g1 = t.gradient[t.permutation[(i0 + 1) & 255]];
  // This fade has zero slope at both ends, so neighbouring cells join smoothly. At f = 0.5 it is
  // 0.5, and the result is (g0 - g1) / 4.
  const float u = f * f * f * (f * (f * 6.0f - 15.0f) + 10.0f);
  const float a = g0 * f;
  const float b = g1 * (f - 1.0f);
  return a + (b - a) * u;
}

float FractalNoise1D(float x, float amplitudeFactor, float frequencyFactor, int octaves) {
  float sum = 0.0f;
  float divisor = 1.0f;
  for (int i = 0; i < octaves; ++i) {
    sum += GradientNoise1D(x) / divisor;
    // The factor divides: a value of 2 weights successive octaves 1, 1/2, 1/4.
    divisor *= amplitudeFactor;
    x *= frequencyFactor;
  }
  return sum;
}

}  // namespace KCORE
