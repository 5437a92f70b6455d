// What the editor link's streams and the lockstep stream share: a vector
// kind's fixed width, and the array-difference search's choices (the longest
// match inside the dictionary, a longer run of one element as a repeated
// copy, the merge pass by bit cost).

#include <gtest/gtest.h>

#include "SerializerTestUtil.h"
#include "kcore/serializer/ArrayDiff.h"

namespace {

using namespace KCORE;
using serializer_test::Out;
namespace PS = KCORE::PropertySerializers;
using SharedOp = ArrayDiffOperation;

// A vector whose components are fixed is fixed: their widths added up.
TEST(SharedSerializerRules, VectorKindsReportTheirComponentsWidths) {
  PS::Vector3<Out> ranged(PS::FloatRange<Out>(0.0f, 1.0f, 8));
  EXPECT_EQ(ranged.GetValueBits(static_cast<const Vector3*>(nullptr)), 24);
  PS::Quaternion<Out> full;
  EXPECT_EQ(full.GetValueBits(static_cast<const Quaternion*>(nullptr)), 128);
  PropertySerializer<Out>* mixed[2] = {new PS::Default<Out>(), new PS::DeltaCompressedFloatRange<Out>(0.0f, 1.0f, 8u)};
  PS::Vector2<Out> varying(mixed);
  EXPECT_EQ(varying.GetValueBits(static_cast<const Vector2*>(nullptr)), -1);
}

TEST(SharedSerializerRules, ArrayDiffSearchChoices) {
  struct Case {
    const char* name;
    Array<int> previous, next;
    uint32_t elementBits;
    Array<SharedOp> expected;
  };
  const Case cases[] = {
      // The copy of 7 alone is shorter than the run of 7s.
      {"run beyond the dictionary", {7}, {7, 7, 7, 7}, 32, {{SharedOp::kRepeatCopy, 4, 0}}},
      {"repeat at the first occurrence", {1, 5}, {5, 5, 5}, 32, {{SharedOp::kRepeatCopy, 3, 1}}},
      {"copy wins a tie", {5, 5}, {5, 5}, 32, {{SharedOp::kCopy, 2, 0}}},
      {"own stretch copied", {}, {1, 2, 1, 2}, 32, {{SharedOp::kLiteral, 2, 0}, {SharedOp::kCopy, 2, 0}}},
      // 1-bit elements: the copy and the literal merge into one literal.
      {"cheap elements merge", {1}, {1, 0, 1, 0}, 1, {{SharedOp::kLiteral, 4, 0}}},
      {"worked example", {1, 2, 3}, {1, 2, 3, 3, 3, 9}, 32,
       {{SharedOp::kCopy, 3, 0}, {SharedOp::kRepeatCopy, 2, 2}, {SharedOp::kLiteral, 1, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Array<SharedOp> ops;
    const ArrayDiffCosts costs{2, 8, 9, c.elementBits};
    ArrayDiffSearch(c.previous.IsEmpty() ? nullptr : &c.previous[0], c.previous.Size(), &c.next[0], c.next.Size(),
                    ops, &costs);
    ASSERT_EQ(ops.Size(), c.expected.Size());
    for (std::size_t i = 0; i < ops.Size(); ++i) {
      EXPECT_EQ(ops[i].kind, c.expected[i].kind) << i;
      EXPECT_EQ(ops[i].count, c.expected[i].count) << i;
      EXPECT_EQ(ops[i].source, c.expected[i].source) << i;
    }
  }
}

}  // namespace
