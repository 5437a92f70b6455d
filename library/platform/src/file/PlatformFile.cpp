#include "platform/file/File.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <ctime>
#include <unistd.h>
#include <unordered_map>

namespace PLATFORM {
namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lowered(const std::string& text) {
  std::string out(text);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

std::vector<std::string> SplitComponents(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = (!path.empty() && path[0] == '/') ? 1 : 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string Join(const std::string& base, const std::string& name) {
  if (base.empty()) return name;
  if (base.back() == '/') return base + name;
  return base + "/" + name;
}

// Listings of folders seen so far, keyed by their on-disk path. A listing is
// trusted while the folder's modification time is unchanged, so a lookup that
// misses costs one stat instead of a directory scan.
class DirectoryCache {
 public:
  bool Find(const std::string& dir, const std::string& name, std::string* actual) {
    struct stat st;
    const std::string statPath = dir.empty() ? "." : dir;
    std::lock_guard<std::mutex> lock(mutex_);
    if (::stat(statPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      listings_.erase(dir);
      return false;
    }
    auto it = listings_.find(dir);
    const bool stale = it == listings_.end() || it->second.mtimeSec != st.st_mtim.tv_sec ||
                       it->second.mtimeNsec != st.st_mtim.tv_nsec;
    if (stale && !Rescan(dir, statPath, st, &it)) return false;
    auto names = it->second.byLowerName.find(Lowered(name));
    if (names == it->second.byLowerName.end()) {
      // The clock that stamps folders is coarse: a change made soon after
      // the scan can leave the time unchanged, so a recent listing is not
      // trusted to prove absence.
      if (stale || !it->second.racy || !Rescan(dir, statPath, st, &it)) return false;
      names = it->second.byLowerName.find(Lowered(name));
      if (names == it->second.byLowerName.end()) return false;
    }
    const std::vector<std::string>& spellings = names->second;
    auto exact = std::find(spellings.begin(), spellings.end(), name);
    *actual = (exact != spellings.end()) ? *exact : spellings.front();
    return true;
  }

  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    listings_.clear();
  }

 private:
  struct Listing {
    long long mtimeSec = 0;
    long long mtimeNsec = 0;
    bool racy = false;  // the folder changed shortly before the scan
    // Lower-cased name -> spellings present, sorted so the choice among
    // names that differ only in case is stable.
    std::unordered_map<std::string, std::vector<std::string>> byLowerName;
  };

  bool Rescan(const std::string& dir, const std::string& statPath, const struct stat& st,
              std::unordered_map<std::string, Listing>::iterator* it) {
    if (listings_.size() >= kMaxListings) listings_.clear();
    Listing listing;
    listing.mtimeSec = st.st_mtim.tv_sec;
    listing.mtimeNsec = st.st_mtim.tv_nsec;
    timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    listing.racy = st.st_mtim.tv_sec >= now.tv_sec - kRacySeconds;
    if (!Scan(statPath, &listing)) {
      listings_.erase(dir);
      return false;
    }
    *it = listings_.insert_or_assign(dir, std::move(listing)).first;
    return true;
  }

  static bool Scan(const std::string& dir, Listing* listing) {
    DIR* handle = ::opendir(dir.c_str());
    if (!handle) return false;
    while (dirent* entry = ::readdir(handle)) {
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      listing->byLowerName[Lowered(name)].push_back(name);
    }
    ::closedir(handle);
    for (auto& [key, spellings] : listing->byLowerName) std::sort(spellings.begin(), spellings.end());
    return true;
  }

  static constexpr size_t kMaxListings = 4096;
  static constexpr long long kRacySeconds = 2;
  std::mutex mutex_;
  std::unordered_map<std::string, Listing> listings_;
};

DirectoryCache& Cache() {
  static DirectoryCache* cache = new DirectoryCache;  // lives for the process
  return *cache;
}

// Earlier answers of ResolvePath by lower-cased path. Relative paths are
// taken against the working folder, which the engine does not change.
class ResolvedCache {
 public:
  bool Find(const std::string& lowered, std::string* resolved) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = paths_.find(lowered);
    if (it == paths_.end()) return false;
    *resolved = it->second;
    return true;
  }
  void Insert(const std::string& lowered, const std::string& resolved) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (paths_.size() >= kMaxPaths) paths_.clear();
    paths_[lowered] = resolved;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    paths_.clear();
  }

 private:
  static constexpr size_t kMaxPaths = 16384;
  std::mutex mutex_;
  std::unordered_map<std::string, std::string> paths_;
};

ResolvedCache& Resolved() {
  static ResolvedCache* cache = new ResolvedCache;  // lives for the process
  return *cache;
}

}  // namespace

std::string NormalizeSeparators(const char* path) {
  std::string out;
  if (!path) return out;
  const size_t length = std::strlen(path);
  out.reserve(length);
  const bool absolute = length > 0 && (path[0] == '/' || path[0] == '\\');
  if (absolute) out.push_back('/');
  size_t i = 0;
  while (i < length) {
    while (i < length && (path[i] == '/' || path[i] == '\\')) ++i;
    size_t start = i;
    while (i < length && path[i] != '/' && path[i] != '\\') ++i;
    if (i == start) break;
    std::string_view part(path + start, i - start);
    if (part == ".") continue;
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(part);
  }
  if (out.empty() && length > 0) out.push_back('.');
  return out;
}

bool ResolvePath(const char* path, std::string* resolved) {
  const std::string normal = NormalizeSeparators(path);
  if (normal.empty()) return false;
  struct stat st;
  if (::stat(normal.c_str(), &st) == 0) {
    *resolved = normal;
    return true;
  }
  // Paths asked again in another spelling skip the walk; the answer is
  // checked, and a stale one falls back to the walk.
  const std::string lowered = Lowered(normal);
  std::string known;
  if (Resolved().Find(lowered, &known) && ::stat(known.c_str(), &st) == 0) {
    *resolved = known;
    return true;
  }
  std::string base = (normal[0] == '/') ? "/" : "";
  for (const std::string& part : SplitComponents(normal)) {
    if (part == "..") {
      base = Join(base, part);
      continue;
    }
    std::string actual;
    if (!Cache().Find(base, part, &actual)) return false;
    base = Join(base, actual);
  }
  // A cached listing may still name a file removed within the same tick.
  if (::stat(base.c_str(), &st) != 0) return false;
  Resolved().Insert(lowered, base);
  *resolved = base;
  return true;
}

std::string ResolveForCreate(const char* path) {
  const std::string normal = NormalizeSeparators(path);
  std::string resolved;
  if (normal.empty() || ResolvePath(normal.c_str(), &resolved)) return normal.empty() ? normal : resolved;
  const size_t slash = normal.rfind('/');
  if (slash == std::string::npos) return normal;
  if (slash == 0) return normal;  // directly under the root
  const std::string parent = normal.substr(0, slash);
  return ResolveForCreate(parent.c_str()) + normal.substr(slash);
}

void ForgetDirectoryCache() {
  Cache().Clear();
  Resolved().Clear();
}

bool PathExists(const char* path, bool* isDirectory) {
  std::string resolved;
  if (!ResolvePath(path, &resolved)) return false;
  struct stat st;
  if (::stat(resolved.c_str(), &st) != 0) return false;
  if (isDirectory) *isDirectory = S_ISDIR(st.st_mode);
  return true;
}

bool MakeDirectories(const char* path) {
  const std::string target = ResolveForCreate(path);
  if (target.empty()) return false;
  std::string base = (target[0] == '/') ? "/" : "";
  for (const std::string& part : SplitComponents(target)) {
    base = Join(base, part);
    if (::mkdir(base.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return ::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool RemoveFile(const char* path) {
  std::string resolved;
  if (!ResolvePath(path, &resolved)) return false;
  return ::unlink(resolved.c_str()) == 0;
}

bool RenameFile(const char* from, const char* to) {
  std::string resolved;
  if (!ResolvePath(from, &resolved)) return false;
  return ::rename(resolved.c_str(), ResolveForCreate(to).c_str()) == 0;
}

namespace {

// The new bytes of a replaced file go to "<name>~save.XXXXXX" beside it; the
// writer holds an exclusive lock on it until it is renamed or removed, so a
// file of that form without a lock was left by a writer that died.
constexpr std::string_view kSaveInfix = "~save.";
constexpr size_t kSaveSuffixLength = 6;  // the characters mkostemp fills in

bool IsTemporaryOf(std::string_view entry, std::string_view base) {
  if (entry.size() != base.size() + kSaveInfix.size() + kSaveSuffixLength) return false;
  if (entry.substr(0, base.size()) != base || entry.substr(base.size(), kSaveInfix.size()) != kSaveInfix) return false;
  for (char c : entry.substr(base.size() + kSaveInfix.size())) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

// Removes the temporaries of `target` that no running save holds.
void RemoveStaleTemporaries(const std::string& folder, const std::string& base) {
  DIR* handle = ::opendir(folder.c_str());
  if (!handle) return;
  std::vector<std::string> candidates;
  while (dirent* entry = ::readdir(handle)) {
    if (IsTemporaryOf(entry->d_name, base)) candidates.emplace_back(entry->d_name);
  }
  ::closedir(handle);
  for (const std::string& name : candidates) {
    const std::string path = Join(folder, name);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat opened;
    struct stat named;
    // Only a plain file that is still the one under that name, and that no
    // writer holds.
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
      ::unlink(path.c_str());
    }
    ::close(fd);
  }
}

// Creates and locks a new temporary beside `target`. A cleaner of another
// save may take a fresh file before its lock is held and remove it; then the
// name no longer leads to the file and another is made.
int CreateLockedTemporary(const std::string& target, std::string* temporary) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    *temporary = target;
    temporary->append(kSaveInfix);
    temporary->append(kSaveSuffixLength, 'X');
    const int fd = ::mkostemp(temporary->data(), O_CLOEXEC);
    if (fd < 0) return -1;
    int locked;
    do {
      locked = ::flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      const int code = errno;
      ::unlink(temporary->c_str());
      ::close(fd);
      errno = code;
      return -1;
    }
    struct stat opened;
    struct stat named;
    if (::fstat(fd, &opened) == 0 && ::lstat(temporary->c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino) {
      return fd;
    }
    ::close(fd);  // a cleaner removed it already
  }
  errno = EAGAIN;
  return -1;
}

}  // namespace

bool ReplaceFileContents(const char* path, const void* data, uint64_t size, std::string* error) {
  const std::string target = ResolveForCreate(path);
  auto fail = [&](const char* step, int code) {
    if (error) *error = std::string(step) + " '" + target + "': " + std::strerror(code);
    return false;
  };
  if (target.empty()) return fail("cannot write", ENOENT);
  // The new file keeps the old one's permissions.
  mode_t mode = 0644;
  struct stat old;
  if (::stat(target.c_str(), &old) == 0) {
    if (S_ISDIR(old.st_mode)) return fail("cannot replace", EISDIR);
    mode = old.st_mode & 07777;
  }
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // What a save killed part-way left behind goes first: it may hold the
  // space this one needs.
  RemoveStaleTemporaries(folder, base);
  std::string temporary;
  const int fd = CreateLockedTemporary(target, &temporary);
  if (fd < 0) return fail("cannot create a file beside", errno);
  auto abandon = [&](const char* step, int code) {
    ::unlink(temporary.c_str());
    ::close(fd);
    return fail(step, code);
  };
  if (::fchmod(fd, mode) != 0) return abandon("cannot set the permissions of", errno);
  const auto* in = static_cast<const char*>(data);
  uint64_t done = 0;
  while (done < size) {
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(size - done, 1u << 30));
    const ssize_t put = ::write(fd, in + done, chunk);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return abandon("cannot write", put < 0 ? errno : ENOSPC);
    done += static_cast<uint64_t>(put);
  }
  if (::fsync(fd) != 0) return abandon("cannot write", errno);
  // Renamed while still locked, so no other save takes it for a leftover; the
  // bytes are on disk already (fsync), so closing has nothing left to report.
  if (::rename(temporary.c_str(), target.c_str()) != 0) return abandon("cannot replace", errno);
  ::close(fd);
  // The rename itself is kept once the folder is synced.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

bool ListDirectory(const char* path, std::vector<std::string>* names, bool filesOnly) {
  std::string resolved;
  if (!ResolvePath(path, &resolved)) return false;
  DIR* handle = ::opendir(resolved.c_str());
  if (!handle) return false;
  std::vector<std::string> found;
  while (dirent* entry = ::readdir(handle)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (filesOnly) {
      struct stat st;
      if (::stat(Join(resolved, name).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    }
    found.emplace_back(name);
  }
  ::closedir(handle);
  std::sort(found.begin(), found.end());
  *names = std::move(found);
  return true;
}

DiskFile::~DiskFile() { Close(); }

bool DiskFile::Open(const char* path, OpenMode mode) {
  Close();
  refusedKind_ = false;
  // Non-blocking, so that opening a named pipe returns at once to be
  // refused below instead of waiting for a writer (no effect on a regular
  // file, and taken off again).
  int flags = O_CLOEXEC | O_NONBLOCK;
  switch (mode) {
    case OpenMode::Read: flags |= O_RDONLY; break;
    case OpenMode::WriteTruncate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case OpenMode::ReadWrite: flags |= O_RDWR | O_CREAT; break;
  }
  int fd;
  do {
    fd = ::open(path, flags, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat st;
  const bool statted = ::fstat(fd, &st) == 0;
  if (!statted || !S_ISREG(st.st_mode)) {
    refusedKind_ = statted;
    ::close(fd);
    return false;
  }
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void DiskFile::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

uint64_t DiskFile::ReadAt(void* buffer, uint64_t offset, uint64_t count) const {
  uint64_t done = 0;
  auto* out = static_cast<char*>(buffer);
  while (fd_ >= 0 && done < count) {
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(count - done, 1u << 30));
    const ssize_t got = ::pread(fd_, out + done, chunk, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<uint64_t>(got);
  }
  return done;
}

uint64_t DiskFile::WriteAt(const void* buffer, uint64_t offset, uint64_t count) {
  uint64_t done = 0;
  const auto* in = static_cast<const char*>(buffer);
  while (fd_ >= 0 && done < count) {
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(count - done, 1u << 30));
    const ssize_t put = ::pwrite(fd_, in + done, chunk, static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<uint64_t>(put);
  }
  return done;
}

uint64_t DiskFile::Size() const {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

bool DiskFile::SetSize(uint64_t size) {
  return fd_ >= 0 && ::ftruncate(fd_, static_cast<off_t>(size)) == 0;
}

}  // namespace PLATFORM
