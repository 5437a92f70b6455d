/*
 * Checks that a handle table gives out non-zero handles, answers 0 when it is full, frees a slot
 * once however often its handle is given back, and keeps tables with different tag bits apart.
 */
#include "kcore/container/HandleTable.h"

#include <gtest/gtest.h>

namespace {

TEST(HandleTable, HandlesNameTheirObjectUntilGivenBackAndAreThenReused) {
  KCORE::HandleTable<int, 0, 2, 2> table;  // room for four
  int objects[5] = {};
  uint32_t handles[4];
  for (int i = 0; i < 4; ++i) {
    handles[i] = table.Take(&objects[i]);
    EXPECT_NE(handles[i], 0u);
  }
  EXPECT_EQ(table.Take(&objects[4]), 0u) << "full";
  for (int i = 0; i < 4; ++i) EXPECT_EQ(table.Find(handles[i]), &objects[i]);
  EXPECT_EQ(table.Find(0), nullptr);
  EXPECT_EQ(table.Find(5), nullptr);
  table.Give(handles[1]);
  table.Give(handles[1]);  // twice: the slot goes back once
  EXPECT_EQ(table.Find(handles[1]), nullptr);
  // One slot is free here, so the new object must get the number handles[1] already had. An old
  // copy of that handle now finds the new object.
  EXPECT_EQ(table.Take(&objects[4]), handles[1]);
  // Had the second Give freed another slot, this Take would succeed.
  EXPECT_EQ(table.Take(&objects[4]), 0u);
  EXPECT_EQ(table.Find(handles[1]), &objects[4]);
}

TEST(HandleTable, TablesWithDifferentTagsNeverFindEachOthersHandles) {
  KCORE::HandleTable<int> plain;
  KCORE::HandleTable<int, 0x80000000u> tagged;
  int a = 0, b = 0;
  const uint32_t p = plain.Take(&a);
  const uint32_t t = tagged.Take(&b);
  EXPECT_NE(t & 0x80000000u, 0u);
  EXPECT_EQ(plain.Find(t), nullptr);
  EXPECT_EQ(tagged.Find(p), nullptr);
  EXPECT_EQ(tagged.Find(t), &b);
  tagged.Give(p);  // not its handle: nothing happens
  EXPECT_EQ(plain.Find(p), &a);
}

}  // namespace
