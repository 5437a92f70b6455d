#pragma once
// Random numbers: the MT19937 generator, the multiplicative generators of
// the fast random floats, the per-thread instances of each, and 1-D noise.

#include <cstdint>

namespace KCORE {

// The standard MT19937 Mersenne Twister (624 words of state, standard
// tempering). A generator never seeded seeds itself with 5489 at its first draw.
class RandomMT {
 public:
  static constexpr uint32_t kDefaultSeed = 5489;
  static constexpr int kStateWords = 624;

  RandomMT() = default;
  explicit RandomMT(uint32_t seed) { Seed(seed); }

  // Reference initialisation (multiplier 1812433253); restarts the sequence.
  void Seed(uint32_t seed);
  // The next tempered 32-bit output; regenerates the words when used up.
  uint32_t Next();
  // Uniform in [0, 1): the top 24 bits of a draw, so the float never rounds up to 1.
  float NextFloat() { return float(Next() >> 8) * (1.0f / 16777216.0f); }
  // Uniform index in [0, count); 0 for a count of 0.
  uint32_t NextIndex(uint32_t count) { return count ? Next() % count : 0; }

 private:
  void Regenerate();

  bool seeded_ = false;
  int index_ = kStateWords;
  uint32_t state_[kStateWords] = {};
};

// The multiplicative generator of the fast random floats: the state is
// multiplied by 16807 (mod 2^32) at every draw, and the new state's low 23
// bits become the mantissa of a float in [1, 2).
class RandomLCG {
 public:
  static constexpr uint32_t kStartState = 0x60B7A437;  // 1622647863

  uint32_t state = kStartState;

  // A float in [1, 2).
  float NextOneToTwo();
  // A float in [0, 1).
  float Next() { return NextOneToTwo() - 1.0f; }
};

// The three-valued multiplicative generator: a draw multiplies the state by
// 0x60B7A437 and derives three values from the previous state s:
// s * 0x60B7A437, s * 0x10D63AF1 and s * 16807 (mod 2^32), each turned into a
// float in [-1, 1) by using its low 23 bits as the mantissa of a number in
// [2, 4) and subtracting 3.
class RandomMul {
 public:
  static constexpr uint32_t kStartState = 0x60B7A437;

  uint32_t state = kStartState;

  void Next(float* a, float* b, float* c);
};

// The calling thread's MT19937 generator, kept in its thread context and
// created (never seeded) on first use.
RandomMT& GetThreadRandomMT();
// Puts the calling thread's generators (the MT19937 and the multiplicative
// state word) back to the state a new thread starts with.
void ResetThreadRandom();
// Draws on the calling thread's multiplicative state word (in its thread
// context, 0x60B7A437 at the first draw): [0, 1) and [1, 2) by the
// multiplier 16807, and the three values in [-1, 1) of RandomMul.
float ThreadRandom();
float ThreadRandomOneToTwo();
void ThreadRandomMul(float* a, float* b, float* c);

// Sum over the octaves of 1-D gradient noise at x divided by the amplitude
// divisor; after each octave the divisor is multiplied by the amplitude
// factor and x by the frequency factor (the divisor starts at 1). The 256
// permutation and gradient entries are filled on first use from a fixed seed.
// 0 for fewer than one octave.
float FractalNoise1D(float x, float amplitudeFactor, float frequencyFactor, int octaves);
// One octave: gradient noise, 0 at every integer x, within [-0.5, 0.5].
float GradientNoise1D(float x);

}  // namespace KCORE
