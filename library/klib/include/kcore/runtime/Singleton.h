#pragma once
// Process-wide instances with a use count: the first use creates the
// instance, the last release deletes it. The instance pointer is also set by
// the constructor (when none is set) and cleared by the destructor, so an
// instance made directly (on the stack of main, say) is reachable too.

#include <atomic>
#include <mutex>
#include <utility>

namespace KCORE {

template <class T>
class Singleton {
 public:
  // The instance, or null when none exists.
  static T* GetInstance() { return static_cast<T*>(instance_.load(std::memory_order_acquire)); }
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
    if (!instance_.load(std::memory_order_relaxed)) {
      T* created = new U(std::forward<Args>(args)...);
      instance_.store(created, std::memory_order_release);
    }
    ++useCount_;
    return GetInstance();
  }

  // Ends one use; the last one deletes the instance. Extra releases are
  // ignored.
  static void Release() {
    T* doomed = nullptr;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (useCount_ == 0) return;
      if (--useCount_ == 0) doomed = static_cast<T*>(instance_.exchange(nullptr));
    }
    delete doomed;
  }

 protected:
  Singleton() {
    Singleton* expected = nullptr;
    instance_.compare_exchange_strong(expected, this);
  }
  ~Singleton() {
    Singleton* expected = this;
    instance_.compare_exchange_strong(expected, nullptr);
  }
  Singleton(const Singleton&) = delete;
  Singleton& operator=(const Singleton&) = delete;

 private:
  static inline std::atomic<Singleton*> instance_{nullptr};
  static inline int useCount_ = 0;
  static inline std::mutex lock_;
};

}  // namespace KCORE
