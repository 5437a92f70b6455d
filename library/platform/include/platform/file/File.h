#pragma once
// Disk access for the engine's file layer: separator clean-up, a
// case-insensitive view of the data tree, positional file I/O and
// asynchronous (overlapped) reads served by a worker thread.
//
// The data tree was authored on a case-insensitive file system and mixes
// "Data/", "data/" and backslashes; every path handed in here may do the same.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace PLATFORM {

// Backslashes become '/', repeated separators collapse, "./" components and a
// trailing separator are dropped. A leading '/' is kept.
std::string NormalizeSeparators(const char* path);

// Finds the existing file or folder that `path` names, matching each component
// without regard to ASCII case (an exact spelling wins). Returns false when
// nothing matches. Directory listings are cached and re-read when a folder's
// modification time changes.
bool ResolvePath(const char* path, std::string* resolved);

// Spelling to use when creating `path`: its existing leading folders (and the
// file itself, if it exists in another case) in their on-disk spelling, the
// rest as given.
std::string ResolveForCreate(const char* path);

// Drops every cached directory listing.
void ForgetDirectoryCache();

// Existence of a file or folder, case-insensitively.
bool PathExists(const char* path, bool* isDirectory = nullptr);

// Creates the folder and any missing parents; an existing folder is no error.
bool MakeDirectories(const char* path);

// Removes one file.
bool RemoveFile(const char* path);
// Gives an existing file another name in the same file system, replacing a
// file of that name.
bool RenameFile(const char* from, const char* to);

// Replaces the file at `path` (resolved as for creating it) by `size` bytes,
// never leaving a partial file: the bytes go to a new file in the same
// folder, which is synced and then renamed over the old one. On any failure
// the old file is untouched, the new one removed, and `error` says why.
bool ReplaceFileContents(const char* path, const void* data, uint64_t size, std::string* error);

// Names (not paths) in a folder. `filesOnly` leaves sub-folders out.
bool ListDirectory(const char* path, std::vector<std::string>* names, bool filesOnly);

enum class OpenMode {
  Read,           // must exist
  WriteTruncate,  // create, or empty an existing file
  ReadWrite,      // create when missing, keep the contents
};

// A file descriptor with positional I/O. Not copyable; closes on destruction.
class DiskFile {
 public:
  DiskFile() = default;
  ~DiskFile();
  DiskFile(const DiskFile&) = delete;
  DiskFile& operator=(const DiskFile&) = delete;

  // `path` must already be resolved (see ResolvePath / ResolveForCreate).
  // Only regular files open: a named pipe, a device or a folder is refused
  // at once (without waiting for a pipe's writer), and IsRefusedKind tells.
  bool Open(const char* path, OpenMode mode);
  bool IsRefusedKind() const { return refusedKind_; }
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }

  // Both return the byte count transferred; fewer than asked only at the end
  // of the file or on an error.
  uint64_t ReadAt(void* buffer, uint64_t offset, uint64_t count) const;
  uint64_t WriteAt(const void* buffer, uint64_t offset, uint64_t count);
  uint64_t Size() const;
  bool SetSize(uint64_t size);

 private:
  int fd_ = -1;
  bool refusedKind_ = false;
};

// One overlapped read at a time. Start hands the request to the file layer's
// worker thread and returns at once; the buffer and descriptor must stay
// valid until the read is done. Destruction waits for a running read.
class AsyncRead {
 public:
  AsyncRead();
  ~AsyncRead();
  AsyncRead(const AsyncRead&) = delete;
  AsyncRead& operator=(const AsyncRead&) = delete;

  // Fails (false) while a read is still running.
  bool Start(int fd, void* buffer, uint64_t offset, uint64_t count);
  // True when no read is running.
  bool IsDone() const;
  // Blocks until the running read (if any) has finished; returns the byte
  // count of the last read.
  uint64_t Wait();
  bool Failed() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace PLATFORM
