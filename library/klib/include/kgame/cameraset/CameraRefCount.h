#pragma once
// Key data that copies of one camera share: a plain counter and the value,
// both from the camera data pool. Copying a holder shares the value; the
// last holder destroys it. Main thread only, so the counter is not atomic.

#include <cstdint>

#include "kcore/container/Array.h"
#include "kgame/cameraset/CameraDataPool.h"

namespace KGAME {
namespace AnimatedCameraObjects {

class CameraRefCountBase {
 public:
  virtual ~CameraRefCountBase() = default;
};

template <class T>
class CameraRefCount : public CameraRefCountBase {
 public:
  CameraRefCount() : count_(CameraPoolNew<int32_t>(1)), data_(CameraPoolNew<T>()) {}
  CameraRefCount(const CameraRefCount& other) : count_(other.count_), data_(other.data_) { ++*count_; }
  CameraRefCount& operator=(const CameraRefCount& other) {
    if (data_ == other.data_) return *this;
    Drop();
    count_ = other.count_;
    data_ = other.data_;
    ++*count_;
    return *this;
  }
  ~CameraRefCount() override { Drop(); }

  T& Get() const { return *data_; }
  T* operator->() const { return data_; }
  int32_t GetCount() const { return *count_; }

 private:
  void Drop() {
    if (--*count_ > 0) return;
    CameraPoolDelete(count_);
    CameraPoolDelete(data_);
  }

  int32_t* count_;
  T* data_;
};

template <class F>
using ArrayCameraRefCount = CameraRefCount<KCORE::Array<F>>;

}  // namespace AnimatedCameraObjects
}  // namespace KGAME
