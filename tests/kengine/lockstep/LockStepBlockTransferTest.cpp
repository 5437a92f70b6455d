// Property blocks reach the lockstep serialisers through the by-type block
// transfer: an array block the array operation, any other block the value
// operation, so a scalar handed to "ArrayDiff" writes and reads nothing.

#include <gtest/gtest.h>

#include "LockStepTestBits.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/serializer/SerializerContext.h"

namespace {

using namespace lockstep_test;

// Writes an array and a scalar through one ArrayDiff, then reads both back into blocks holding
// other values, so that a skipped scalar shows in the stream and in its target.
TEST(LockStepBlockTransfer, ArrayBlocksReachTheArrayDiff) {
  KCORE::PropertyPool pool("lockstep");
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    auto* keys = pool.CreateArray<int>(KCORE::PropertyPath("Lock.Keys"), KCORE::Array<int>{1, 2, 3});
    auto* count = pool.Create<int>(KCORE::PropertyPath("Lock.Count"), 5);
    auto* keysIn = pool.CreateArray<int>(KCORE::PropertyPath("Lock.KeysIn"), KCORE::Array<int>{9});
    auto* countIn = pool.Create<int>(KCORE::PropertyPath("Lock.CountIn"), 7);
    ASSERT_TRUE(keys && count && keysIn && countIn);
    // Separate instances, so the reader knows only what the stream carries.
    KCORE::PropertySerializers::ArrayDiff<LsStream> writer, reader;
    LsStream s;
    KCORE::WriteBlockValue(writer, *keys, s);
    KCORE::WriteBlockValue(writer, *count, s);
    // 8 + 2 + 8 + 3 * 32 = 114 bits, all from the array; the scalar 5 adds none.
    EXPECT_EQ(LsBitText(s),
              LsField(1, 8) + "00" + LsField(3, 8) + LsField(1, 32) + LsField(2, 32) + LsField(3, 32));
    KCORE::ReadBlockValue(reader, *keysIn, s, 0);
    KCORE::ReadBlockValue(reader, *countIn, s, 0);
    EXPECT_FALSE(s.IsBad());
    EXPECT_EQ(keysIn->GetValue(), (KCORE::Array<int>{1, 2, 3}));
    // Still its own 7, not the 5 of the source block: the scalar read left the target alone.
    EXPECT_EQ(countIn->GetValue(), 7);
    EXPECT_EQ(s.GetReadableBits(), 0u);
    // The blocks differ in type, so the casts give the list one element type.
    for (KCORE::PropertyBlockBase* b : {static_cast<KCORE::PropertyBlockBase*>(keys),
                                        static_cast<KCORE::PropertyBlockBase*>(count),
                                        static_cast<KCORE::PropertyBlockBase*>(keysIn),
                                        static_cast<KCORE::PropertyBlockBase*>(countIn)}) {
      b->Release();
    }
  }
  // The pool is a local, so it must stop being current before it is destroyed.
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

}  // namespace
