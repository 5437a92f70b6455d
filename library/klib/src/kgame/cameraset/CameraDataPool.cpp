/*
 * Gives camera data objects small blocks of memory from a pool that keeps its regions. Sizes are
 * rounded up to classes, returned blocks wait on a free list for their class, and new ones are cut
 * from the current region. Nothing here locks; instead each use checks that the thread is
 * permitted and alone, and stops fatally otherwise. Classes derived from CameraPool come here
 * through operator new and delete, while a CameraDataPoolLoading scope admits another thread.
 */
#include "kgame/cameraset/CameraDataPool.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "kcore/debug/Fatal.h"
#include "kcore/thread/Thread.h"

namespace KGAME {

namespace {

// The first region is 65536 bytes, enough for one block of the largest class. Later ones are 1024
// bytes or the block that is needed, whichever is more.
constexpr std::size_t kCameraPoolFirstRegion = 0x10000;
constexpr std::size_t kCameraPoolGrowth = 1024;
constexpr std::size_t kCameraPoolAlign = 16;
// Classes of 16-byte steps up to 256 bytes, then powers of two.
constexpr int kCameraPoolSmallClasses = 16;
constexpr int kCameraPoolClasses = kCameraPoolSmallClasses + 8;  // 512 .. 65536

struct CameraPoolRegion {
  CameraPoolRegion* next;
  std::size_t size;
};

// The link lies inside the free block itself, so returning a block overwrites its first bytes. The
// smallest class of 16 bytes has room for the pointer.
struct CameraPoolFreeBlock {
  CameraPoolFreeBlock* next;
};

// A size of 40 gives (40 + 15) / 16 - 1 = 2, the class of 48 bytes, and 600 goes past 512 to index
// 17, the class of 1024. A size of 0 would give -1, which is why the allocator refuses it
// beforehand.
int CameraPoolClassOf(std::size_t size) {
  if (size <= 256) return static_cast<int>((size + kCameraPoolAlign - 1) / kCameraPoolAlign) - 1;
  int index = kCameraPoolSmallClasses;
  std::size_t classSize = 512;
  while (classSize < size) {
    classSize <<= 1;
    ++index;
  }
  return index;
}

std::size_t CameraPoolClassSize(int index) {
  if (index < kCameraPoolSmallClasses) return static_cast<std::size_t>(index + 1) * kCameraPoolAlign;
  return std::size_t{512} << (index - kCameraPoolSmallClasses);
}

// Blocks are carved from regions and kept on one free list per class once
// returned. Regions live until the process ends.
class CameraVariablePool {
 public:
  void* Take(std::size_t size) {
    const int index = CameraPoolClassOf(size);
    if (CameraPoolFreeBlock* block = free_[index]) {
      free_[index] = block->next;
      return block;
    }
    const std::size_t classSize = CameraPoolClassSize(index);
    // Both marks start at 0, so the first request lands here too. Whatever is left of the old
    // region is not used again.
    if (cursor_ + classSize > limit_) AddRegion(classSize);
    void* block = cursor_ ? reinterpret_cast<void*>(cursor_) : nullptr;
    cursor_ += classSize;
    return block;
  }
  // The size must fall into the same class as when the block was taken, or the block would later
  // be handed out as one of another length.
  void Give(void* block, std::size_t size) {
    const int index = CameraPoolClassOf(size);
    auto* freed = static_cast<CameraPoolFreeBlock*>(block);
    freed->next = free_[index];
    free_[index] = freed;
  }

 private:
  void AddRegion(std::size_t need) {
    std::size_t size = regions_ ? kCameraPoolGrowth : kCameraPoolFirstRegion;
    if (size < need) size = need;
    // The header is rounded up to 16 so that the first block keeps the alignment, and the class
    // sizes, all multiples of 16, keep it for the rest.
    const std::size_t header = (sizeof(CameraPoolRegion) + kCameraPoolAlign - 1) / kCameraPoolAlign * kCameraPoolAlign;
    // aligned_alloc expects a size that is a multiple of the alignment, hence the rounding of the
    // total.
    void* bytes = std::aligned_alloc(kCameraPoolAlign,
                                     (header + size + kCameraPoolAlign - 1) / kCameraPoolAlign * kCameraPoolAlign);
    if (!bytes) throw std::bad_alloc();
    auto* region = static_cast<CameraPoolRegion*>(bytes);
    region->next = regions_;
    region->size = size;
    regions_ = region;
    cursor_ = reinterpret_cast<uintptr_t>(bytes) + header;
    limit_ = cursor_ + size;
  }

  CameraPoolFreeBlock* free_[kCameraPoolClasses] = {};
  CameraPoolRegion* regions_ = nullptr;
  uintptr_t cursor_ = 0;
  uintptr_t limit_ = 0;
};

// Never destroyed: camera objects held by statics may be freed after every
// other static is gone.
CameraVariablePool& CameraPoolInstance() {
  static CameraVariablePool* pool = new CameraVariablePool();
  return *pool;
}

// Counts the bytes asked for and not the class sizes, so a block of 40 adds 40 and not 48. It is a
// plain number, changed only while a CameraPoolUse is held.
uint32_t g_cameraDataBytes = 0;
std::atomic<int> g_cameraPoolInside{0};
thread_local int t_cameraPoolLoadingDepth = 0;
std::once_flag g_cameraPoolFirstUserOnce;
std::thread::id g_cameraPoolFirstUser;

// The pool has no lock: only the main thread (the first user where no main
// thread is registered) or a thread inside a loading scope may use it, and
// never two at once.
class CameraPoolUse {
 public:
  CameraPoolUse() {
    // The first thread to use the pool is remembered for the whole process and stays permitted,
    // whichever thread that is.
    std::call_once(g_cameraPoolFirstUserOnce, [] { g_cameraPoolFirstUser = std::this_thread::get_id(); });
    const bool allowed =
        KCORE::IsMainThread() || t_cameraPoolLoadingDepth > 0 || g_cameraPoolFirstUser == std::this_thread::get_id();
    if (!allowed) K_FATAL("camera data pool used off the main thread");
    // A count other than 0 means that another use is still open. This detects the overlap and
    // stops; it does not make the second thread wait.
    if (g_cameraPoolInside.fetch_add(1) != 0) K_FATAL("camera data pool used by two threads at once");
  }
  ~CameraPoolUse() { g_cameraPoolInside.fetch_sub(1); }
  CameraPoolUse(const CameraPoolUse&) = delete;
  CameraPoolUse& operator=(const CameraPoolUse&) = delete;
};

}  // namespace

// Null means that the size is 0 or above the largest block. Running out of memory throws from
// AddRegion instead.
void* VariableSizePoolAllocate(std::size_t size) {
  if (size == 0 || size > kCameraDataLargestBlock) return nullptr;
  CameraPoolUse use;
  void* block = CameraPoolInstance().Take(size);
  if (block) g_cameraDataBytes += static_cast<uint32_t>(size);
  return block;
}

// Null is accepted and returns before the thread check. The size must be the one given at
// allocation, since it sets both the byte count and the free list.
void VariableSizePoolFree(void* block, std::size_t size) {
  if (!block) return;
  CameraPoolUse use;
  g_cameraDataBytes -= static_cast<uint32_t>(size);
  CameraPoolInstance().Give(block, size);
}

uint32_t GetCameraDataBytes() { return g_cameraDataBytes; }

// The depth belongs to the calling thread, so a scope permits only the thread that opened it.
// Scopes may be nested, and each puts back the depth it found, so they have to end in reverse
// order on the same thread.
CameraDataPoolLoading::CameraDataPoolLoading() : previousDepth_(t_cameraPoolLoadingDepth) {
  ++t_cameraPoolLoadingDepth;
}

CameraDataPoolLoading::~CameraDataPoolLoading() { t_cameraPoolLoadingDepth = previousDepth_; }

// operator new may not answer null here, so a refused size becomes bad_alloc.
void* CameraPool::operator new(std::size_t size) {
  void* block = VariableSizePoolAllocate(size);
  if (!block) throw std::bad_alloc();
  return block;
}

// The size comes from the type being deleted. Deleting through a base pointer therefore needs a
// virtual destructor, or the block could go to the wrong list.
void CameraPool::operator delete(void* block, std::size_t size) noexcept { VariableSizePoolFree(block, size); }

}  // namespace KGAME
