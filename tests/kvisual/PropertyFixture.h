#pragma once
// A property pool made current for the test, with helpers that define
// values and tables in it and hold them until the test ends.

#include <gtest/gtest.h>

#include <vector>

#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/property/PropertyTable.h"

namespace kvisualtest {

class PropertyFixture : public ::testing::Test {
 protected:
  void SetUp() override { KCORE::PropertyPool::MakeCurrent(&pool_); }
  void TearDown() override {
    for (KCORE::PropertyBlockBase* block : held_) block->Release();
    held_.clear();
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }

  template <class T>
  void Define(const char* path, const T& value) {
    if (KCORE::PropertyBlockBase* block = pool_.Create<T>(KCORE::PropertyPath(path), value)) held_.push_back(block);
  }
  void DefineTable(const char* path) {
    if (KCORE::PropertyBlockBase* block = pool_.CreateTable(KCORE::PropertyPath(path))) held_.push_back(block);
  }
  KCORE::PropertyTable Table(const char* path) {
    DefineTable(path);
    return KCORE::PropertyTable(KCORE::PropertyPath(path));
  }

  KCORE::PropertyPool pool_;
  std::vector<KCORE::PropertyBlockBase*> held_;
};

}  // namespace kvisualtest
