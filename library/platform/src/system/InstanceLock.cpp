/*
 * Lets one holder at a time own a named lock, by an exclusive flock on a file kept open from
 * Acquire to Release. The kernel drops the lock when the process ends, even after a crash, so a
 * leftover file does no harm.
 */
#include "platform/system/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace PLATFORM {

namespace {

void MakeFolders(const std::string& folder) {
  for (std::size_t at = 1; at <= folder.size(); ++at) {
    if (at == folder.size() || folder[at] == '/') {
      std::string part = folder.substr(0, at);
      if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return;
    }
  }
}

}  // namespace

bool InstanceLock::Acquire(const char* folder, const char* name) {
  // While the lock is held, another call succeeds and ignores its arguments.
  if (fd_ >= 0) return true;
  heldElsewhere_ = false;
  std::string dir = folder ? folder : ".";
  if (dir.empty()) dir = ".";
  MakeFolders(dir);
  std::string path = dir;
  if (path.back() != '/') path += '/';
  path += name ? name : "instance";
  path += ".lock";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Read before close, which may change errno.
    heldElsewhere_ = errno == EWOULDBLOCK;
    ::close(fd);
    return false;
  }
  fd_ = fd;
  path_ = path;
  return true;
}

void InstanceLock::Release() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace PLATFORM
