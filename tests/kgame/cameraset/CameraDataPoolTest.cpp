// The animated cameras' data pool: its byte count and who may use it.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kcore/debug/Fatal.h"
#include "kgame/cameraset/CameraDataPool.h"
#include "kgame/cameraset/CameraObjects.h"

namespace {

using namespace KGAME;

std::string g_poolFatal;
bool CapturePoolFatal(const char*, int, const char* message) {
  g_poolFatal += message;
  g_poolFatal += "\n";
  return false;
}

class CameraPoolFatalCapture {
 public:
  CameraPoolFatalCapture() : previous_(KCORE::SetFatalErrorHandler(&CapturePoolFatal)) { g_poolFatal.clear(); }
  ~CameraPoolFatalCapture() { KCORE::SetFatalErrorHandler(previous_); }

 private:
  KCORE::FatalErrorCallback previous_;
};

TEST(CameraDataPool, CountsTheBytesOfLiveBlocksOnly) {
  const uint32_t start = GetCameraDataBytes();
  void* a = VariableSizePoolAllocate(100);
  void* b = VariableSizePoolAllocate(24);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(GetCameraDataBytes(), start + 124);
  VariableSizePoolFree(a, 100);
  EXPECT_EQ(GetCameraDataBytes(), start + 24);
  // A freed block is served again for the same size.
  void* c = VariableSizePoolAllocate(100);
  EXPECT_EQ(c, a);
  VariableSizePoolFree(c, 100);
  VariableSizePoolFree(b, 24);
  VariableSizePoolFree(nullptr, 64);
  EXPECT_EQ(GetCameraDataBytes(), start);
}

TEST(CameraDataPool, RefusedRequestsReturnNullAndAreNotCounted) {
  const uint32_t start = GetCameraDataBytes();
  EXPECT_EQ(VariableSizePoolAllocate(kCameraDataLargestBlock + 1), nullptr);
  EXPECT_EQ(VariableSizePoolAllocate(0), nullptr);
  // A refused request counted would leave the count high for ever: its null
  // block is never freed.
  EXPECT_EQ(GetCameraDataBytes(), start);
}

TEST(CameraDataPool, BlocksAreAlignedAndDistinctAcrossRegions) {
  const uint32_t start = GetCameraDataBytes();
  // More than the first region holds, so the pool grows.
  std::vector<void*> blocks;
  for (int k = 0; k < 600; ++k) {
    void* block = VariableSizePoolAllocate(200);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
    std::memset(block, k & 0xff, 200);
    blocks.push_back(block);
  }
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    EXPECT_EQ(static_cast<unsigned char*>(blocks[k])[199], static_cast<unsigned char>(k & 0xff));
  }
  for (void* block : blocks) VariableSizePoolFree(block, 200);
  EXPECT_EQ(GetCameraDataBytes(), start);
}

TEST(CameraDataPool, PooledObjectsReturnTheirOwnSize) {
  const uint32_t start = GetCameraDataBytes();
  AnimatedCameraObjects::PositionObject* position = new AnimatedCameraObjects::FixedCarPosition();
  position->SetNumFrames(3);
  EXPECT_GT(GetCameraDataBytes(), start);
  AnimatedCameraObjects::PositionObject* copy = position->Clone();
  delete position;
  EXPECT_GT(GetCameraDataBytes(), start);
  delete copy;
  EXPECT_EQ(GetCameraDataBytes(), start);
}

TEST(CameraDataPool, AnotherThreadIsRefusedUnlessItHoldsTheLoadingScope) {
  // The pool has no lock: a second thread using it while the main thread
  // may too would corrupt its free lists.
  void* mine = VariableSizePoolAllocate(32);
  VariableSizePoolFree(mine, 32);
  CameraPoolFatalCapture capture;
  std::thread stranger([] {
    void* block = VariableSizePoolAllocate(32);
    VariableSizePoolFree(block, 32);
  });
  stranger.join();
  EXPECT_NE(g_poolFatal.find("off the main thread"), std::string::npos) << g_poolFatal;

  g_poolFatal.clear();
  std::thread loader([] {
    CameraDataPoolLoading scope;
    void* block = VariableSizePoolAllocate(32);
    VariableSizePoolFree(block, 32);
  });
  loader.join();
  EXPECT_EQ(g_poolFatal, "");
}

}  // namespace
