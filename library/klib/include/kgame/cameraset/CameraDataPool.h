#pragma once
// The animated cameras' key-frame objects, shared key data and curves take
// their memory from one process-wide variable-size pool that counts the bytes
// it hands out. Callers free with the size they allocated; the pool does not
// remember it. The pool has no lock: it belongs to the main thread, or to the
// thread that holds a CameraDataPoolLoading scope while the main thread waits
// (camera sets load on the loading thread). Any other caller is a fatal error.

#include <cstddef>
#include <cstdint>
#include <new>

namespace KGAME {

// A block of `size` bytes (16-byte aligned) or null when the pool cannot
// serve it (size 0 or more than the pool's largest block); a refused request
// is not counted.
void* VariableSizePoolAllocate(std::size_t size);
// Returns a block of that size; null does nothing.
void VariableSizePoolFree(void* block, std::size_t size);
// The bytes taken through VariableSizePoolAllocate and not yet freed.
uint32_t GetCameraDataBytes();
// The largest block the pool serves.
constexpr std::size_t kCameraDataLargestBlock = 65536;

// While it lives, the constructing thread may use the pool (the loading
// thread during a camera load, with the main thread held at the loading
// hand-over). Scopes nest on one thread.
class CameraDataPoolLoading {
 public:
  CameraDataPoolLoading();
  ~CameraDataPoolLoading();
  CameraDataPoolLoading(const CameraDataPoolLoading&) = delete;
  CameraDataPoolLoading& operator=(const CameraDataPoolLoading&) = delete;

 private:
  int previousDepth_;
};

// The common base of pooled camera objects: new and delete of every derived
// class go to the camera data pool with the object's own size.
class CameraPool {
 public:
  virtual ~CameraPool() = default;

  static void* operator new(std::size_t size);
  static void operator delete(void* block, std::size_t size) noexcept;
  // Placement forms stay usable (containers, tests).
  static void* operator new(std::size_t, void* where) noexcept { return where; }
  static void operator delete(void*, void*) noexcept {}
};

// Construction and destruction of any type in the pool.
template <class T, class... Args>
T* CameraPoolNew(Args&&... args) {
  void* bytes = VariableSizePoolAllocate(sizeof(T));
  if (!bytes) throw std::bad_alloc();
  try {
    return ::new (bytes) T(static_cast<Args&&>(args)...);
  } catch (...) {
    VariableSizePoolFree(bytes, sizeof(T));
    throw;
  }
}
template <class T>
void CameraPoolDelete(T* object) {
  if (!object) return;
  object->~T();
  VariableSizePoolFree(object, sizeof(T));
}

}  // namespace KGAME
