#pragma once
// One running copy per user: an exclusive, non-blocking lock (flock) on a
// file in a folder. The lock lasts while the object holds the file open and
// ends with the process, so a crashed copy leaves nothing behind.

#include <string>

namespace PLATFORM {

class InstanceLock {
 public:
  InstanceLock() = default;
  ~InstanceLock() { Release(); }
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Creates the folder's lock file "<name>.lock" when needed and takes the
  // lock. True when this object holds it (also when it already did); false
  // when another holder has it or the file cannot be opened.
  bool Acquire(const char* folder, const char* name);
  // After a failed Acquire: true when another holder has the lock, false
  // when the lock file could not be made or opened (a folder that cannot
  // be written).
  bool IsHeldElsewhere() const { return heldElsewhere_; }
  void Release();
  bool IsHeld() const { return fd_ >= 0; }
  const std::string& GetPath() const { return path_; }

 private:
  int fd_ = -1;
  bool heldElsewhere_ = false;
  std::string path_;
};

}  // namespace PLATFORM
