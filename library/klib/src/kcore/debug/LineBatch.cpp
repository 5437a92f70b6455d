/*
 * Collects coloured debug lines in batches and passes the registered batches to a replaceable
 * drawing implementation. One manager is shared by use count: Create adds a use, Release drops
 * one, and the last Release deletes it. The mutex guards that pointer and count, not the manager's
 * batch list or implementation.
 */
#include "kcore/debug/LineBatch.h"

#include <algorithm>
#include <mutex>

namespace KCORE {
namespace {

std::mutex g_managerMutex;
LineBatchManager* g_manager = nullptr;
int g_useCount = 0;

}  // namespace

void LineBatch::AddLine(const float from[3], const float to[3], uint32_t colour) {
  vertices_.push_back({from[0], from[1], from[2], colour});
  vertices_.push_back({to[0], to[1], to[2], colour});
}

void LineBatch::AddOrientedBox(const float centre[3], const float axes[3][3], const float halfSize[3],
                               uint32_t colour) {
  // Corner i takes +half along axis k when bit k of i is set.
  float corners[8][3];
  for (int i = 0; i < 8; ++i) {
    for (int c = 0; c < 3; ++c) {
      float value = centre[c];
      // For i = 5, binary 101, the corner lies at +half on axes 0 and 2 and at -half on axis 1.
      for (int k = 0; k < 3; ++k) value += ((i >> k) & 1 ? halfSize[k] : -halfSize[k]) * axes[k][c];
      corners[i][c] = value;
    }
  }
  for (int i = 0; i < 8; ++i) {
    for (int k = 0; k < 3; ++k) {
      // Lines go only from a clear bit to the set one, so each of the 12 edges is drawn once:
      // corner 0 joins 1, 2 and 4, and corner 5 joins just 7.
      if (!((i >> k) & 1)) AddLine(corners[i], corners[i | (1 << k)], colour);
    }
  }
}

LineBatchManager::LineBatchManager() : implementation_(new LineBatchImpDummy) {}

LineBatchManager::~LineBatchManager() { delete implementation_; }

LineBatchManager* LineBatchManager::Create() {
  std::lock_guard<std::mutex> lock(g_managerMutex);
  if (g_useCount++ == 0) g_manager = new LineBatchManager;
  return g_manager;
}

void LineBatchManager::Release() {
  std::lock_guard<std::mutex> lock(g_managerMutex);
  // A surplus Release is ignored, so the count cannot go below zero.
  if (g_useCount == 0) return;
  if (--g_useCount == 0) {
    delete g_manager;
    g_manager = nullptr;
  }
}

LineBatchManager* LineBatchManager::Get() {
  std::lock_guard<std::mutex> lock(g_managerMutex);
  return g_manager;
}

void LineBatchManager::SetImplementation(LineBatchImp* implementation) {
  // Setting the current object again must not delete it. The manager owns what it is given, and
  // null brings back the dummy so that Flush has an object to call.
  if (implementation == implementation_) return;
  delete implementation_;
  implementation_ = implementation ? implementation : new LineBatchImpDummy;
}

void LineBatchManager::AddBatch(LineBatch* batch) {
  // Batches are borrowed, so remove one before it is destroyed. Null and repeated batches are
  // ignored.
  if (batch && std::find(batches_.begin(), batches_.end(), batch) == batches_.end()) batches_.push_back(batch);
}

void LineBatchManager::RemoveBatch(LineBatch* batch) {
  batches_.erase(std::remove(batches_.begin(), batches_.end(), batch), batches_.end());
}

void LineBatchManager::Flush(void* argument) { implementation_->Draw(argument, batches_); }

}  // namespace KCORE
