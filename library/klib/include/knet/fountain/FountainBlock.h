#pragma once
// The fountain code's core: a code block of up to 64 32-bit source words
// extended by up to 8 fixed parity words, code words that are XORs of
// symbols picked by a seeded MT19937 (a Luby-transform style code with a
// degree distribution per block size), and a peeling decoder that solves the
// equations as they arrive. Both ends draw the same numbers in the same order,
// so every draw here is fixed to the bit: the float steps are single IEEE
// operations (a conversion, one multiply, a compare), never contracted.
// docs/fountain-code.md describes the code and the parity rows.

#include <cstdint>

#include "kcore/math/MathRandom.h"

namespace NETWORK {

class FountainDraw {
 public:
  // u = float(t) * 2^-32 * (1 - 2^-23) in single precision: 0 <= u < 1.
  static float Uniform(KCORE::RandomMT& random);
  // (t >> 1) modulo n.
  static uint32_t Index(KCORE::RandomMT& random, uint32_t n);
  // d distinct indices in [0, n): one draw for d = 1; a first draw and
  // retries until a different one for d = 2; selection sampling (ascending)
  // for d >= 3. d must not exceed n.
  static void ChooseDistinct(KCORE::RandomMT& random, uint32_t n, uint32_t d, uint8_t* out);
  // Fisher-Yates from the top: j = floor(u * (i + 1)) in single precision.
  static void ShuffleIndices(KCORE::RandomMT& random, uint8_t* indices, uint32_t count);
  template <class Entry>
  static void ShuffleEntries(KCORE::RandomMT& random, Entry* entries, uint32_t count) {
    for (uint32_t i = count; i-- > 1;) {
      uint32_t j = ScaledIndex(Uniform(random), i + 1);
      Entry t = entries[i];
      entries[i] = entries[j];
      entries[j] = t;
    }
  }

 private:
  static uint32_t ScaledIndex(float u, uint32_t n);
};

// The fixed parity rows: for w source words, RowCount(w) rows; row j lists
// the source words whose XOR is parity word j (symbol w + j).
class FountainParity {
 public:
  static constexpr uint32_t kMaxRows = 8;
  static uint32_t RowCount(uint32_t w);
  // The row's word indices in ascending order; returns their count.
  static uint32_t Row(uint32_t w, uint32_t row, uint8_t* out);
};

class FountainBlock {
 public:
  static constexpr uint32_t kMaxSourceWords = 64;
  static constexpr uint32_t kMaxSymbols = 72;
  static constexpr uint32_t kMaxBytes = kMaxSourceWords * 4;
  static constexpr uint32_t kMaxEquations = 128;
  static constexpr uint32_t kMaxDegree = 16;

  // A complete block of `size` bytes (at most 256) with its parity words.
  void Encode(const uint8_t* bytes, uint32_t size);
  // A block to decode, of `size` bytes: nothing known, the parity rows
  // stored as equations of value 0.
  void CreateForDecoding(uint32_t size);

  // The symbols of the next code word; returns the degree.
  uint32_t PickEquation(KCORE::RandomMT& random, uint8_t* indices) const;
  // The XOR of the words at the indices (sending side).
  uint32_t ValueOf(const uint8_t* indices, uint32_t degree) const;

  // An equation (the XOR of the symbols at the indices is `value`): solved at
  // once when one symbol is left unknown, kept when more are. An equation
  // that finds the store full is dropped (later code words carry the same
  // information); false then.
  bool AddEquation(const uint8_t* indices, uint32_t degree, uint32_t value);
  // As AddEquation, but a symbol it solves is only stored and appended to
  // `solved` (room for kMaxSymbols); the caller propagates the list later.
  bool AddEquationDeferred(const uint8_t* indices, uint32_t degree, uint32_t value, uint8_t* solved,
                           uint32_t* solvedCount);
  // Removes newly known symbols from the pending equations and keeps solving.
  void Propagate(const uint8_t* solved, uint32_t count);
  // A symbol learnt by other means (the value of one symbol).
  void SetSymbol(uint32_t index, uint32_t value);

  bool IsComplete() const;
  bool IsKnown(uint32_t index) const { return index < kMaxSymbols && (known_[index >> 5] >> (index & 31)) & 1; }
  uint32_t GetWord(uint32_t index) const { return words_[index]; }
  uint32_t GetSourceWords() const { return sourceWords_; }
  uint32_t GetParityCount() const { return parity_; }
  uint32_t GetByteSize() const { return byteSize_; }
  uint32_t GetPendingCount() const { return pendingCount_; }
  uint32_t GetDroppedEquations() const { return droppedEquations_; }
  // Writes the source bytes (the block's byte size).
  void CopyBytes(uint8_t* out) const;

 private:
  struct Equation {
    uint32_t mask[3];
    uint32_t value;
  };
  void Init(uint32_t size);
  void MarkKnown(uint32_t index) { known_[index >> 5] |= 1u << (index & 31); }
  bool Add(const uint8_t* indices, uint32_t degree, uint32_t value, uint8_t* solved, uint32_t* solvedCount);
  void RemoveEquation(uint32_t i) { pending_[i] = pending_[--pendingCount_]; }
  void Eliminate(uint32_t symbol);

  uint32_t words_[kMaxSymbols] = {};
  uint32_t known_[3] = {};
  uint32_t byteSize_ = 0;
  uint32_t sourceWords_ = 0;
  uint32_t parity_ = 0;
  uint32_t pendingCount_ = 0;
  uint32_t droppedEquations_ = 0;
  Equation pending_[kMaxEquations];
};

}  // namespace NETWORK
