#pragma once
// The engine's file object and the file system behind it.
//
// A path is looked up, in this order, in the open-file map (extra names given
// to open files), among the "mem:" memory files, in the mounted archives and
// finally on disk. Disk lookups accept backslashes and ignore letter case.

#include "kcore/container/Array.h"
#include "kcore/text/String.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace PLATFORM {
class AsyncRead;
}

namespace KCORE {

namespace FileFlags {
constexpr uint32_t Read = 0x1;
constexpr uint32_t Write = 0x2;         // create the file, or empty an existing one
constexpr uint32_t Update = 0x4;        // with Write: keep the contents of an existing file
constexpr uint32_t Synchronous = 0x8;   // plain blocking access (no effect of its own)
constexpr uint32_t Sequential = 0x40;   // access hint (no effect of its own)
constexpr uint32_t DiskOnly = 0x80;     // skip the open-file map, memory files and archives
constexpr uint32_t MayFail = 0x200;     // a missing file is no error
constexpr uint32_t UserFolder = 0x400;  // path relative to the user folder
}  // namespace FileFlags

namespace SeekOrigin {
constexpr int Current = 0;
constexpr int Begin = 1;
constexpr int End = 2;
}  // namespace SeekOrigin

class FileStream;

class File {
 public:
  File();
  File(const char* path, uint32_t flags);
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opening a missing file for reading is fatal ("File '%s' not found from the
  // file system!") unless MayFail is given. A failed open for writing returns
  // false quietly.
  bool Open(const char* path, uint32_t flags);
  // A read-only file over the caller's buffer, which must outlive the file.
  bool OpenMemory(const void* buffer, uint64_t size, uint32_t flags);
  bool IsOpen() const { return stream_ != nullptr; }
  const char* GetName() const { return name_.c_str(); }
  uint32_t GetFlags() const { return flags_; }

  uint64_t GetSize() const;
  // Reads at the current position; returns the count read (fewer at the end).
  uint64_t Read(void* buffer, uint64_t count);
  // The next byte, or -1 at the end of the file.
  int ReadByte();

  // Starts reading [offset, offset + size) into the buffer and returns at
  // once; size 0 reads from the offset to the end. The buffer must stay valid
  // until IsReadDone answers true or WaitForRead returns. The position is not
  // moved. Files held in memory complete at once.
  bool ReadAsync(void* buffer, uint64_t offset, uint64_t size);
  bool IsReadDone();
  // Blocks until the running read has finished; returns the count it read.
  uint64_t WaitForRead();

  // Writes at the current position; returns the count written (0 on a file
  // not opened for writing).
  uint64_t Write(const void* buffer, uint64_t size);
  uint64_t Tell() const { return position_; }
  // Origins as in SeekOrigin. Returns the new position, or -1 (position kept)
  // when not open or the target lies before the start.
  int64_t Seek(int64_t offset, int origin);
  // Sets the size; a position beyond the new end moves back to the end.
  bool SetSize(uint64_t size);
  bool Flush();
  // Replaces the whole contents, as SaveWholeFile does for a path: a disk
  // file by a new one renamed over it, which this object then holds, so a
  // failure leaves the old contents. The position moves to the end. False,
  // with the reason in `error`, on failure or when not open for writing.
  bool ReplaceContents(const void* data, uint64_t size, std::string* error);
  // Waits for a running read, writes out what is buffered and closes. The
  // object can be opened again.
  void Close();

  // Enters an extra name for an open file in the open-file map, so that a
  // later open of that name reaches the same file (with its own position).
  // The name is removed when the file is closed.
  static bool RegisterName(File* file, const char* name);

 private:
  bool OpenStream(const std::string& fullPath, uint32_t flags);

  std::shared_ptr<FileStream> stream_;
  std::unique_ptr<PLATFORM::AsyncRead> asyncRead_;
  uint64_t asyncCount_ = 0;
  bool asyncRunning_ = false;
  uint64_t position_ = 0;
  uint32_t flags_ = 0;
  bool writable_ = false;
  std::string name_;
  std::vector<std::string> registeredNames_;
};

// True when a name read from data (a record, a level or a settings table)
// stays below the folder it is joined to: not empty, not absolute, no drive
// and no ".." part.
bool IsRelativeDataPath(const char* name);

// True when the path names a file or folder in the open-file map, the memory
// files, the archives or on disk. DiskOnly looks on disk only; UserFolder
// makes the path relative to the user folder. Never reports an error.
bool FileExists(const char* path, uint32_t flags);

// Replaces a file of user data as a whole (UserFolder makes the path
// relative to the user folder). On disk the bytes go to a new file in the
// same folder, synced and renamed over the old one, so a crash or a full disk
// leaves either the old file or the new one, never a part. On failure the old
// file stays as it was and `error` names the file and the reason. Every
// writer of user data (settings, device record, profiles, saves) goes through
// here.
bool SaveWholeFile(const char* path, uint32_t flags, const void* data, uint64_t size, std::string* error);

// Creates a folder and its missing parents ("mem:/" paths in the memory file
// system); an existing folder is no error.
bool CreateDirectory(const char* path);

// Deletes one file (a memory file for "mem:/" paths).
bool DeleteFile(const char* path);
// Renames a disk file, replacing one of the new name.
bool RenameFile(const char* from, const char* to);

// Full paths ("folder/name") of the files (not folders) in a folder.
bool ListFiles(const char* folder, Array<String>* paths, uint32_t flags);

// The base of paths opened with FileFlags::UserFolder.
void SetUserFolder(const char* path);
const char* GetUserFolder();

// The per-user local application-data folder, looked up once and held until
// ShutdownFileSystem.
const char* GetLocalAppDataFolder();

// Unmounts every archive, drops the memory files and the open-file map, and
// frees the held folder paths.
void ShutdownFileSystem();

}  // namespace KCORE
