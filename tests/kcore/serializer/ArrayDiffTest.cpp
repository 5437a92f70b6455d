/*
 * Checks the array serialiser that sends an array as operations against the previous one. The
 * lower layer is tested first: ArrayDiffApply turns operations into elements and ArrayDiffSearch
 * finds operations for two arrays. The writer and reader objects then exchange messages through
 * Out and In streams. Both ends remember the last array, so each pair has to see the same messages
 * in the same order. Bit strings spell out the wire form, and crafted ones check what a reader
 * refuses.
 */
#include "kcore/serializer/ArrayDiff.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kcore/serializer/SerializerTestUtil.h"

namespace {

using namespace KCORE;
using namespace serializer_test;
namespace PS = KCORE::PropertySerializers;

using Op = ArrayDiffOperation;

// Runs the operations and returns only what they produced. The work array begins with the previous
// elements and the output is appended behind them, so the result starts at previous.Size(). Empty
// arrays are passed as null because they have no element 0 to point at. If the operations are
// refused, the result is empty.
Array<int> Apply(const Array<int>& previous, const std::vector<Op>& ops, const Array<int>& carried, bool* ok) {
  Array<int> work;
  *ok = ArrayDiffApply(previous.IsEmpty() ? nullptr : &previous[0], previous.Size(), ops.data(), ops.size(),
                       carried.IsEmpty() ? nullptr : &carried[0], carried.Size(), work, 512);
  Array<int> out;
  for (std::size_t i = previous.Size(); *ok && i < work.Size(); ++i) out.PushBack(work[i]);
  return out;
}

// The application rules, including copies that run into their own output.
TEST(ArrayDiff, ApplyOperations) {
  struct Case {
    const char* name;
    Array<int> previous;
    std::vector<Op> ops;
    Array<int> carried;
    Array<int> expected;
  };
  // Each operation is kind, count and source. In the first case the work starts as 1 2 3; copying
  // one element from 0 gives 1, the literal takes the 9 from the carried store, and copying two
  // from 1 gives 2 3. Copying three from 0 out of a work that holds one 8 succeeds because each
  // copied element is at once a source for the next.
  const Case cases[] = {
      {"insert in the middle", {1, 2, 3}, {{Op::kCopy, 1, 0}, {Op::kLiteral, 1, 0}, {Op::kCopy, 2, 1}}, {9}, {1, 9, 2, 3}},
      {"whole copy", {4, 5, 6}, {{Op::kCopy, 3, 0}}, {}, {4, 5, 6}},
      {"repeated copy", {4, 5}, {{Op::kRepeatCopy, 3, 1}}, {}, {5, 5, 5}},
      {"repeated literal", {}, {{Op::kRepeatLiteral, 4, 0}}, {7}, {7, 7, 7, 7}},
      {"copy into own output", {8}, {{Op::kCopy, 3, 0}}, {}, {8, 8, 8}},
      {"copy from output", {}, {{Op::kLiteral, 2, 0}, {Op::kCopy, 2, 0}}, {1, 2}, {1, 2, 1, 2}},
      {"empty", {1, 2}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    bool ok = false;
    EXPECT_EQ(Apply(c.previous, c.ops, c.carried, &ok), c.expected) << c.name;
    EXPECT_TRUE(ok) << c.name;
  }
  // All of these start from a work of two elements and one carried element. Source 2 is already
  // one past the end, a literal of 2 needs more than is carried, and 511 repeats would make 513
  // elements where the limit is 512.
  const std::vector<std::pair<const char*, std::vector<Op>>> bad = {
      {"source past the work", {{Op::kCopy, 1, 3}}},
      {"repeat source past the work", {{Op::kRepeatCopy, 1, 2}}},
      {"carried past the store", {{Op::kLiteral, 2, 0}}},
      {"work over the limit", {{Op::kRepeatCopy, 511, 0}}},
      {"unknown kind", {{7, 1, 0}}},
  };
  for (const auto& [name, ops] : bad) {
    bool ok = true;
    Apply(Array<int>{1, 2}, ops, Array<int>{5}, &ok);
    EXPECT_FALSE(ok) << name;
  }
}

// The search finds the operations of an insertion and sends the rest as copies.
TEST(ArrayDiff, SearchInsertion) {
  const Array<Color> previous{Color(0xFF0000), Color(0x00FF00), Color(0x0000FF)};
  const Array<Color> next{Color(0xFF0000), Color(0x808080), Color(0x00FF00), Color(0x0000FF)};
  Array<Op> ops;
  ArrayDiffCosts costs{2, 5, 6, 32};
  ArrayDiffSearch(&previous[0], previous.Size(), &next[0], next.Size(), ops, &costs);
  // Red is copied from index 0, grey is sent, and green and blue follow as one copy from index 1
  // of the previous array.
  ASSERT_EQ(ops.Size(), 3u);
  EXPECT_EQ(ops[0].kind, Op::kCopy);
  EXPECT_EQ(ops[0].count, 1u);
  EXPECT_EQ(ops[0].source, 0u);
  EXPECT_EQ(ops[1].kind, Op::kLiteral);
  EXPECT_EQ(ops[1].source, 1u);  // next[1], the grey
  EXPECT_EQ(ops[2].kind, Op::kCopy);
  EXPECT_EQ(ops[2].count, 2u);
  EXPECT_EQ(ops[2].source, 1u);
}

// Worked wire form: maximum 16 gives 5-bit counts and 6-bit sources.
TEST(ArrayDiff, WireLayout) {
  PS::ArrayDiff<Out> writer(16);
  PS::ArrayDiff<In> reader(16);
  const Color red(0xFF0000), green(0x00FF00), blue(0x0000FF), grey(0x808080);
  // Writes the lowest n bits with the highest one first, so word(5, 4) gives 0101.
  auto word = [](uint32_t v, int n) {
    std::string s;
    for (int i = n - 1; i >= 0; --i) s += ((v >> i) & 1) ? '1' : '0';
    return s;
  };
  // The low three bytes go first, from bits 16 to 23 down to bits 0 to 7, and the top byte comes
  // last.
  auto colour = [&](Color c) {
    return word((c.value >> 16) & 0xFF, 8) + word((c.value >> 8) & 0xFF, 8) + word(c.value & 0xFF, 8) +
           word(c.value >> 24, 8);
  };
  Out out(0);
  In in;
  writer.WriteArray(Array<Color>{red, green, blue}, out);
  // One operation, kind 00 for a literal, count 3, then the colours. A literal has no source
  // field, since its elements follow directly.
  EXPECT_EQ(BitText(out), "00001" "00" "00011" + colour(red) + colour(green) + colour(blue));
  Deliver(out, in);
  Array<Color> got;
  reader.ReadArray(got, in);
  EXPECT_EQ(got, (Array<Color>{red, green, blue}));

  writer.WriteArray(Array<Color>{red, grey, green, blue}, out);
  // Three operations against the array just sent: copy 1 from source 0, literal 1 with grey, copy
  // 2 from source 1. The text holds this message alone, so the first one has left the stream by
  // now.
  EXPECT_EQ(BitText(out), "00011" "10" "00001" "000000" "00" "00001" + colour(grey) + "10" "00010" "000001");
  Deliver(out, in);
  reader.ReadArray(got, in);
  EXPECT_EQ(got, (Array<Color>{red, grey, green, blue}));
  EXPECT_FALSE(in.HasReadError());
}

// Random edits (insertions, deletions, changes in the middle) of arrays of
// fixed-size and variable-size elements stay in step across many
// differences; an empty array is a count of 0.
TEST(ArrayDiff, RandomEditsStayInStep) {
  // A fixed seed makes a failing round repeat on the next run.
  std::mt19937 rng(7);
  PS::ArrayDiff<Out> intWriter(64);
  PS::ArrayDiff<In> intReader(64);
  PS::ArrayDiff<Out> textWriter(64);
  PS::ArrayDiff<In> textReader(64);
  Array<int> ints;
  Array<String> texts;
  for (int round = 0; round < 200; ++round) {
    const int edit = int(rng() % 4);
    const std::size_t at = ints.IsEmpty() ? 0 : rng() % ints.Size();
    // 64 is the maximum given to the serialisers above, so the arrays must not grow past it.
    if (edit == 0 && ints.Size() < 64) {
      ints.Insert(at, int(rng() % 5));
      texts.Insert(at, String(std::to_string(rng() % 5).c_str()));
    } else if (edit == 1 && !ints.IsEmpty()) {
      ints.EraseAt(at);
      texts.EraseAt(at);
    } else if (edit == 2 && !ints.IsEmpty()) {
      ints[at] = int(rng() % 5);
      texts[at] = String("x");
    } else if (edit == 3 && round % 50 == 0) {
      ints.Clear();
      texts.Clear();
    }
    Out out(0);
    In in;
    intWriter.WriteArray(ints, out);
    textWriter.WriteArray(texts, out);
    // A maximum of 64 needs a 7-bit operation count, and an empty array is that count at 0 with
    // nothing after it.
    if (ints.IsEmpty()) {
      EXPECT_EQ(BitText(out).substr(0, 7), "0000000");
    }
    Deliver(out, in);
    Array<int> gotInts;
    Array<String> gotTexts;
    intReader.ReadArray(gotInts, in);
    textReader.ReadArray(gotTexts, in);
    // Asserts instead of expects: once the two ends disagree, the rounds that follow would fail
    // for the same reason.
    ASSERT_FALSE(in.HasReadError()) << round;
    ASSERT_EQ(gotInts, ints) << round;
    ASSERT_EQ(gotTexts, texts) << round;
    EXPECT_EQ(in.GetReadableBits(), 0u);
  }
}

// A clone starts from an empty previous array; a second element type on one
// instance is refused instead of misread.
TEST(ArrayDiff, CloneStartsEmptyAndOneTypePerInstance) {
  PS::ArrayDiff<Out> writer(8);
  Out out(0);
  writer.WriteArray(Array<int>{1, 2, 3}, out);
  // Drops the message of the original writer so that the bits below come from the clone alone.
  out.ClearMessage();
  std::unique_ptr<PropertySerializer<Out>> clone(writer.Clone());
  clone->WriteArray(Array<int>{1, 2, 3}, out);
  // No copies are possible: one literal run of 3.
  EXPECT_EQ(BitText(out).substr(0, 4 + 2 + 4), "0001" "00" "0011");

  PS::ArrayDiff<In> reader(8);
  In in;
  Deliver(out, in);
  Array<int> ints;
  reader.ReadArray(ints, in);
  Array<float> floats;
  // The reader has settled on int with the read before, so asking for float sets the read error.
  reader.ReadArray(floats, in);
  EXPECT_TRUE(in.HasReadError());
}

// Differences beyond the reader's stores are refused.
TEST(ArrayDiff, HostileDifferencesAreRefused) {
  struct Case {
    const char* name;
    std::string bits;
  };
  // Maximum 256: 9-bit counts, 10-bit sources.
  const Case cases[] = {
      {"too many operations", "100000001"},
      {"source past the work", "000000001" "10" "000000001" "0000000101"},
      {"output past the maximum", "000000010" "01" "100000000" + std::string(32, '0') + "01" "000000001" +
                                     std::string(32, '0')},
      {"cut short", "000000001" "00" "000000010" + std::string(32, '0')},
  };
  // How the cases go wrong with an empty previous array: 257 operations exceed 256, source 5 lies
  // outside an empty work, a repeat of 256 followed by one more element makes 257, and a literal
  // of two elements carries the bits of just one.
  for (const Case& c : cases) {
    PS::ArrayDiff<In> reader(256);
    Out out(0);
    In in;
    PutBits(out, c.bits);
    Deliver(out, in);
    // Starts with an element so that the last check can tell an untouched target from one that was
    // emptied or partly filled.
    Array<int> value{1};
    reader.ReadArray(value, in);
    EXPECT_TRUE(in.HasReadError()) << c.name;
    EXPECT_EQ(value, (Array<int>{1})) << c.name;
  }
}

}  // namespace
