/*
 * Codes a small block of bytes as XORs of its 32-bit words, so that a receiver can rebuild it from
 * code words that carry values alone. The symbols are the source words followed by XOR parity
 * words. An encoder calls Encode, then PickEquation and ValueOf per code word; a decoder calls
 * CreateForDecoding, then PickEquation with a generator in the same state, and adds the received
 * value. Both sides must therefore draw the same numbers in the same order. The decoder stores
 * equations with several unknowns as bit masks and peels them as symbols are solved.
 */
#include "knet/fountain/FountainBlock.h"

#include <cstring>

namespace NETWORK {

namespace {

// The degree distribution for n = min(symbol count, 16) symbols: the first
// cumulative entry not below u selects its degree.
struct FountainDegreeRow {
  // Entries in use; the arrays are zero past it and the search in PickEquation stops at the last
  // one.
  uint32_t count;
  float cumulative[10];
  uint8_t degree[10];
};

// With 4 symbols and u = 0.5, 0.428896 is below u and 0.858586 is not, so the degree is 2. No
// degree exceeds its row's index, so a pick can always find that many distinct symbols.
const FountainDegreeRow kFountainDegrees[17] = {
    {0, {}, {}},
    {1, {1.0f}, {1}},
    {2, {0.666667f, 1.0f}, {1, 2}},
    {3, {0.516994f, 0.913834f, 1.0f}, {1, 2, 3}},
    {4, {0.428896f, 0.858586f, 0.958553f, 1.0f}, {1, 2, 3, 4}},
    {5, {0.369828f, 0.821197f, 0.923589f, 0.97876f, 1.0f}, {1, 2, 3, 4, 5}},
    {6, {0.327018f, 0.794485f, 0.893935f, 0.961707f, 0.985849f, 1.0f}, {1, 2, 3, 4, 5, 6}},
    {7, {0.294333f, 0.774603f, 0.867841f, 0.949937f, 0.971391f, 0.990945f, 1.0f}, {1, 2, 3, 4, 5, 6, 7}},
    {8,
     {0.268427f, 0.759338f, 0.844099f, 0.943406f, 0.956288f, 0.983035f, 0.993166f, 1.0f},
     {1, 2, 3, 4, 5, 6, 7, 8}},
    {8,
     {0.247311f, 0.747293f, 0.82223f, 0.940955f, 0.97648f, 0.986372f, 0.994933f, 1.0f},
     {1, 2, 3, 4, 6, 7, 8, 9}},
    {8,
     {0.229724f, 0.737397f, 0.803328f, 0.936327f, 0.958959f, 0.987592f, 0.996254f, 1.0f},
     {1, 2, 3, 4, 6, 7, 9, 10}},
    {8,
     {0.214808f, 0.729276f, 0.785602f, 0.933805f, 0.940131f, 0.98721f, 0.99823f, 1.0f},
     {1, 2, 3, 4, 6, 7, 10, 11}},
    {10,
     {0.201986f, 0.722219f, 0.770409f, 0.930615f, 0.977834f, 0.986891f, 0.986892f, 0.989543f, 0.999219f, 1.0f},
     {1, 2, 3, 4, 7, 8, 9, 10, 11, 12}},
    {8,
     {0.190822f, 0.716128f, 0.756742f, 0.927487f, 0.961854f, 0.98737f, 0.991205f, 1.0f},
     {1, 2, 3, 4, 7, 8, 11, 12}},
    {8,
     {0.180994f, 0.710845f, 0.744135f, 0.924976f, 0.947153f, 0.986816f, 0.994761f, 1.0f},
     {1, 2, 3, 4, 7, 8, 12, 13}},
    {9,
     {0.172186f, 0.706497f, 0.731855f, 0.923324f, 0.931741f, 0.986353f, 0.999027f, 0.999518f, 1.0f},
     {1, 2, 3, 4, 7, 8, 13, 14, 15}},
    {9,
     {0.164207f, 0.70276f, 0.720871f, 0.921366f, 0.98455f, 0.984557f, 0.994353f, 0.998944f, 1.0f},
     {1, 2, 3, 4, 8, 9, 13, 14, 16}},
};

// Rows per source word count (index w, 1 to 64).
const uint8_t kFountainRowCounts[65] = {
    0,                             // unused
    0, 0, 0, 0, 0, 0, 0, 0, 0,     // 1-9
    1, 0, 0, 1, 1, 0, 1, 1, 1, 1,  // 10-19
    1, 2, 2, 1, 2, 3, 2, 4, 2, 2,  // 20-29
    3, 3, 4, 3, 4, 3, 8, 7, 7, 7,  // 30-39
    7, 8, 7, 6, 7, 8, 8, 8, 8, 8,  // 40-49
    8, 7, 8, 8, 8, 8, 7, 8, 8, 8,  // 50-59
    8, 8, 8, 7, 8,                 // 60-64
};

// The rows of 32 source words are fixed by the wire; the others follow the
// rules in Row.
const uint8_t kFountainRows32[4][12] = {
    {4, 6, 10, 12, 13, 17, 22, 26, 27, 29, 31},
    {0, 3, 5, 14, 24, 25},
    {1, 2, 8, 18},
    {7, 9, 11, 15, 16, 19, 20, 21, 23, 28, 30},
};
// The sizes add up to 32: each source word sits in exactly one row.
const uint8_t kFountainRows32Size[4] = {11, 6, 4, 11};

uint32_t BitCount3(const uint32_t* mask) {
  return uint32_t(__builtin_popcount(mask[0]) + __builtin_popcount(mask[1]) + __builtin_popcount(mask[2]));
}

// An empty mask gives kMaxSymbols, which is no valid index; callers check for a single set bit
// first.
uint32_t LowestBit3(const uint32_t* mask) {
  for (uint32_t k = 0; k < 3; ++k) {
    if (mask[k]) return k * 32 + uint32_t(__builtin_ctz(mask[k]));
  }
  return FountainBlock::kMaxSymbols;
}

bool HasBit(const uint32_t* mask, uint32_t index) { return (mask[index >> 5] >> (index & 31)) & 1; }

}  // namespace

// ------------------------------------------------------------------ draws

float FountainDraw::Uniform(KCORE::RandomMT& random) {
  // Both factors are exact in single precision; the product rounds once.
  constexpr float kScale = (1.0f / 4294967296.0f) * (1.0f - 1.0f / 8388608.0f);
  // A draw near the top of the 32-bit range rounds up to 2^32 as a float; the factor 1 - 2^-23
  // still keeps the result below 1, which ChooseDistinct relies on.
  return float(random.Next()) * kScale;
}

// Zero n returns without a draw, so the generator does not advance.
uint32_t FountainDraw::Index(KCORE::RandomMT& random, uint32_t n) { return n ? (random.Next() >> 1) % n : 0; }

uint32_t FountainDraw::ScaledIndex(float u, uint32_t n) {
  const float scaled = u * float(n);
  uint32_t j = uint32_t(scaled);  // truncation is the floor of a non-negative value
  // A u of 1 would land on n itself: u = 1 with n = 5 gives 5 and comes back as 4. n must be above
  // zero, or n - 1 wraps.
  return j < n ? j : n - 1;
}

// The number of draws depends on d and on the values drawn, so both ends must take the same
// branch; changing one breaks decoding against the other.
void FountainDraw::ChooseDistinct(KCORE::RandomMT& random, uint32_t n, uint32_t d, uint8_t* out) {
  if (d == 0 || n == 0) return;
  if (d > n) d = n;
  if (d == 1) {
    out[0] = uint8_t(Index(random, n));
    return;
  }
  if (d == 2) {
    const uint32_t x = Index(random, n);
    // Redraws until the two differ. d was clipped to n, so n is at least 2 here and a second value
    // exists.
    uint32_t y = Index(random, n);
    while (y == x) y = Index(random, n);
    out[0] = uint8_t(x);
    out[1] = uint8_t(y);
    return;
  }
  float remaining = float(n);
  float wanted = float(d);
  uint32_t chosen = 0;
  for (uint32_t i = 0; i < n && chosen < d; ++i) {
    const float u = Uniform(random);
    const float product = u * remaining;
    // Takes index i with probability wanted / remaining, in ascending order. For n = 4, d = 3: if
    // index 0 is skipped, 3 remain and 3 are wanted, and as u is below 1 all of them are taken. So
    // exactly d come out.
    if (product < wanted) {
      out[chosen++] = uint8_t(i);
      wanted -= 1.0f;
    }
    remaining -= 1.0f;
  }
}

void FountainDraw::ShuffleIndices(KCORE::RandomMT& random, uint8_t* indices, uint32_t count) {
  ShuffleEntries(random, indices, count);
}

// ----------------------------------------------------------------- parity

uint32_t FountainParity::RowCount(uint32_t w) { return w >= 1 && w <= 64 ? kFountainRowCounts[w] : 0; }

// Lists the source words whose XOR forms parity word `row`, and returns how many; 0 when the block
// has no such row.
uint32_t FountainParity::Row(uint32_t w, uint32_t row, uint8_t* out) {
  const uint32_t rows = RowCount(w);
  if (row >= rows) return 0;
  if (w == 32) {
    // Short table rows are padded with zeros, and 0 is also a real index, so the length has to
    // come from the size table.
    std::memcpy(out, kFountainRows32[row], kFountainRows32Size[row]);
    return kFountainRows32Size[row];
  }
  uint32_t count = 0;
  // Split sizes put each word in one row. They include those with a single row, where the modulo
  // by rows - 1 below would divide by zero. Otherwise w = 36 has 8 rows: word 9 goes to row 1 and,
  // being in round 1, also to row 1 + 1 + 1 = 3.
  const bool split = w <= 35 || w == 40;
  for (uint32_t i = 0; i < w; ++i) {
    const uint32_t first = i % rows;
    if (first == row) {
      out[count++] = uint8_t(i);
      continue;
    }
    // Every word in a second row too, a different one for each round of
    // the first, so that no two words share both rows while it can be helped.
    if (!split && (first + 1 + (i / rows) % (rows - 1)) % rows == row) out[count++] = uint8_t(i);
  }
  return count;
}

// ------------------------------------------------------------------ block

void FountainBlock::Init(uint32_t size) {
  if (size > kMaxBytes) size = kMaxBytes;
  byteSize_ = size;
  // Rounds up: 5 bytes take 2 words.
  sourceWords_ = (size + 3) / 4;
  parity_ = 0;
  pendingCount_ = 0;
  droppedEquations_ = 0;
  known_[0] = known_[1] = known_[2] = 0;
  // The unused bytes of a partial last word must read as zero, as Encode ORs bytes in.
  std::memset(words_, 0, sizeof words_);
}

void FountainBlock::Encode(const uint8_t* bytes, uint32_t size) {
  Init(size);
  // Little-endian packing: bytes 1, 2, 3, 4, 5 become 0x04030201 and 0x00000005. Bytes past the
  // size clipped by Init are ignored.
  for (uint32_t i = 0; i < byteSize_; ++i) words_[i / 4] |= uint32_t(bytes[i]) << (8 * (i % 4));
  for (uint32_t i = 0; i < sourceWords_; ++i) MarkKnown(i);
  uint8_t row[kMaxSourceWords];
  const uint32_t rows = FountainParity::RowCount(sourceWords_);
  for (uint32_t j = 0; j < rows; ++j) {
    const uint32_t count = FountainParity::Row(sourceWords_, j, row);
    uint32_t value = 0;
    for (uint32_t k = 0; k < count; ++k) value ^= words_[row[k]];
    words_[sourceWords_ + j] = value;
    MarkKnown(sourceWords_ + j);
    // PickEquation draws from source plus parity symbols, so this count must end up the same on
    // both sides.
    ++parity_;
  }
}

// Starts with no symbol known, but with the parity rules as equations that later code words can
// reduce.
void FountainBlock::CreateForDecoding(uint32_t size) {
  Init(size);
  uint8_t row[kMaxSourceWords + 1];
  const uint32_t rows = FountainParity::RowCount(sourceWords_);
  for (uint32_t j = 0; j < rows; ++j) {
    uint32_t count = FountainParity::Row(sourceWords_, j, row);
    row[count++] = uint8_t(sourceWords_ + j);
    // A parity word is the XOR of its row, so row and parity together XOR to zero. With at least
    // two unknowns, the equation waits in the pending list.
    AddEquation(row, count, 0);
    ++parity_;
  }
}

// Draws one uniform number for the degree, then the symbols. An empty block draws nothing and
// returns degree 0.
uint32_t FountainBlock::PickEquation(KCORE::RandomMT& random, uint8_t* indices) const {
  const uint32_t symbols = sourceWords_ + parity_;
  if (symbols == 0) return 0;
  // Larger blocks share the last row, though the indices still range over all their symbols.
  const FountainDegreeRow& row = kFountainDegrees[symbols < kMaxDegree ? symbols : kMaxDegree];
  const float u = FountainDraw::Uniform(random);
  uint32_t k = 0;
  while (k + 1 < row.count && row.cumulative[k] < u) ++k;
  const uint32_t degree = row.degree[k];
  FountainDraw::ChooseDistinct(random, symbols, degree, indices);
  return degree;
}

// Right when all named words are known, as after Encode; an unsolved word would count as zero.
uint32_t FountainBlock::ValueOf(const uint8_t* indices, uint32_t degree) const {
  uint32_t value = 0;
  for (uint32_t k = 0; k < degree; ++k) value ^= words_[indices[k] % kMaxSymbols];
  return value;
}

// Reduces an equation to its unknown symbols: none means it is redundant, one solves a symbol,
// more are stored. False means a bad index or a full list. With `solved` given, new symbols are
// listed there and stored equations stay untouched until Propagate.
bool FountainBlock::Add(const uint8_t* indices, uint32_t degree, uint32_t value, uint8_t* solved,
                        uint32_t* solvedCount) {
  // Not parity_, because CreateForDecoding adds each parity equation before counting it, and its
  // parity index would be refused here.
  const uint32_t symbols = sourceWords_ + FountainParity::RowCount(sourceWords_);
  uint32_t mask[3] = {0, 0, 0};
  uint32_t unsolved = 0;
  uint32_t last = 0;
  for (uint32_t k = 0; k < degree; ++k) {
    const uint32_t index = indices[k];
    // Symbols past the block (only a damaged code word names them) spoil
    // the equation.
    if (index >= symbols) return false;
    if (IsKnown(index)) {
      value ^= words_[index];
    } else if (!HasBit(mask, index)) {
      mask[index >> 5] |= 1u << (index & 31);
      ++unsolved;
      last = index;
    } else {
      // Named twice: the two cancel.
      mask[index >> 5] &= ~(1u << (index & 31));
      --unsolved;
    }
  }
  if (unsolved == 0) return true;
  if (unsolved == 1) {
    // `last` may name a cancelled symbol: for indices 3, 7, 7 it is 7, while the mask holds just
    // 3.
    const uint32_t s = BitCount3(mask) == 1 ? LowestBit3(mask) : last;
    words_[s] = value;
    MarkKnown(s);
    if (solved) {
      solved[(*solvedCount)++] = uint8_t(s);
    } else {
      const uint8_t one = uint8_t(s);
      Propagate(&one, 1);
      // Completeness covers source words alone, so equations between parity words may be left
      // over; they have no more use.
      if (IsComplete()) pendingCount_ = 0;
    }
    return true;
  }
  // Checked after the solving case, so a full list still accepts equations with a single unknown.
  if (pendingCount_ >= kMaxEquations) {
    ++droppedEquations_;
    return false;
  }
  Equation& e = pending_[pendingCount_++];
  e.mask[0] = mask[0];
  e.mask[1] = mask[1];
  e.mask[2] = mask[2];
  e.value = value;
  return true;
}

bool FountainBlock::AddEquation(const uint8_t* indices, uint32_t degree, uint32_t value) {
  return Add(indices, degree, value, nullptr, nullptr);
}

// Pending equations may still name the listed symbols until the caller passes the list to
// Propagate.
bool FountainBlock::AddEquationDeferred(const uint8_t* indices, uint32_t degree, uint32_t value, uint8_t* solved,
                                        uint32_t* solvedCount) {
  return Add(indices, degree, value, solved, solvedCount);
}

void FountainBlock::SetSymbol(uint32_t index, uint32_t value) {
  // The first value of a symbol stands; a later one is ignored.
  if (index >= kMaxSymbols || IsKnown(index)) return;
  const uint8_t one = uint8_t(index);
  AddEquation(&one, 1, value);
}

// Substitutes a known symbol into the pending equations. The bit is cleared with the XOR, so a
// second call for the same symbol changes nothing.
void FountainBlock::Eliminate(uint32_t symbol) {
  const uint32_t word = symbol >> 5;
  const uint32_t bit = 1u << (symbol & 31);
  for (uint32_t i = 0; i < pendingCount_; ++i) {
    if (pending_[i].mask[word] & bit) {
      pending_[i].mask[word] &= ~bit;
      pending_[i].value ^= words_[symbol];
    }
  }
}

// Peels in sweeps. With A = 5 newly solved and A^B = 6, B^C = 1 pending, the first gives B = 3,
// and that turns the second into C = 2.
void FountainBlock::Propagate(const uint8_t* solved, uint32_t count) {
  for (uint32_t k = 0; k < count; ++k) Eliminate(solved[k]);
  bool progress = true;
  while (progress) {
    progress = false;
    for (uint32_t i = 0; i < pendingCount_;) {
      Equation& e = pending_[i];
      const uint32_t bits = BitCount3(e.mask);
      if (bits == 0) {
        RemoveEquation(i);
        continue;  // the one moved here is looked at next
      }
      if (bits == 1) {
        const uint32_t s = LowestBit3(e.mask);
        words_[s] = e.value;
        MarkKnown(s);
        // `e` refers into the list, so its value is taken out before the removal reuses the place.
        RemoveEquation(i);
        Eliminate(s);
        // Eliminate may have left an earlier equation with one unknown, hence another sweep. Each
        // such step removes an equation, so the loop ends.
        progress = true;
        continue;
      }
      ++i;
    }
  }
}

// Parity words do not count, and a block of zero bytes is complete at once.
bool FountainBlock::IsComplete() const {
  for (uint32_t i = 0; i < sourceWords_; ++i) {
    if (!IsKnown(i)) return false;
  }
  return true;
}

void FountainBlock::CopyBytes(uint8_t* out) const {
  for (uint32_t i = 0; i < byteSize_; ++i) out[i] = uint8_t(words_[i / 4] >> (8 * (i % 4)));
}

}  // namespace NETWORK
