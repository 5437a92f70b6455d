#pragma once
// Process-wide instances with a use count: the first use creates the
// instance, the last release deletes it.

#include <atomic>
#include <mutex>
#include <utility>

namespace KCORE {

template <class T>
class Singleton {
 public:
  // The instance, or null when none exists.
  static T* GetInstance() { return instance_.load(std::memory_order_acquire); }
  static bool Exists() { return GetInstance() != nullptr; }
  static int GetUseCount() {
    std::lock_guard<std::mutex> guard(lock_);
    return useCount_;
  }

  // Creates the instance when none exists (as a U, built from args) and
  // counts one use. Returns the instance.
  template <class U = T, class... Args>
  static T* Acquire(Args&&... args) {
    std::lock_guard<std::mutex> guard(lock_);
    T* instance = instance_.load(std::memory_order_relaxed);
    if (!instance) {
      instance = new U(std::forward<Args>(args)...);
      instance_.store(instance, std::memory_order_release);
    }
    ++useCount_;
    return instance;
  }

  // Ends one use; the last one deletes the instance. Extra releases are
  // ignored.
  static void Release() {
    T* doomed = nullptr;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (useCount_ == 0) return;
      if (--useCount_ == 0) doomed = instance_.exchange(nullptr);
    }
    delete doomed;
  }

 protected:
  Singleton() = default;
  ~Singleton() = default;
  Singleton(const Singleton&) = delete;
  Singleton& operator=(const Singleton&) = delete;

 private:
  static inline std::atomic<T*> instance_{nullptr};
  static inline int useCount_ = 0;
  static inline std::mutex lock_;
};

}  // namespace KCORE
