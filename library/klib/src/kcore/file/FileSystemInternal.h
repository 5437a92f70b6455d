#pragma once
// Shared between the file object, the memory file system and the archives.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace KCORE {

// What a File reads from and writes to. Access is positional so that files
// sharing one stream (through the open-file map) keep their own positions.
class FileStream {
 public:
  virtual ~FileStream() = default;
  virtual uint64_t Size() = 0;
  virtual uint64_t ReadAt(void* buffer, uint64_t offset, uint64_t count) = 0;
  virtual uint64_t WriteAt(const void*, uint64_t, uint64_t) { return 0; }
  virtual bool SetSize(uint64_t) { return false; }
  virtual bool Flush() { return true; }
  virtual bool IsWritable() const { return false; }
  // Replaces the whole contents; on failure they stay as they were.
  virtual bool Replace(const void*, uint64_t, std::string* error) {
    if (error) *error = "not open for writing";
    return false;
  }
  // A descriptor for overlapped reads and the offset of the stream's first
  // byte in it, or -1 when the bytes are already in memory.
  virtual int AsyncDescriptor(uint64_t* base) {
    *base = 0;
    return -1;
  }
};

// Read-only bytes owned elsewhere; `owner` (optional) keeps them alive.
class MemoryViewStream : public FileStream {
 public:
  MemoryViewStream(const void* data, uint64_t size, std::shared_ptr<const void> owner = nullptr)
      : data_(static_cast<const uint8_t*>(data)), size_(size), owner_(std::move(owner)) {}
  uint64_t Size() override { return size_; }
  uint64_t ReadAt(void* buffer, uint64_t offset, uint64_t count) override;

 private:
  const uint8_t* data_;
  uint64_t size_;
  std::shared_ptr<const void> owner_;
};

// The file-system lock: guards the open-file map, the memory files, the
// archive list and the held folder paths.
std::recursive_mutex& FileSystemLock();

// Lookup key of a path: '/' separators, no repeats or "./", lower case;
// memory paths always start "mem:/".
std::string NormalizeFileKey(const char* path);
bool IsMemoryKey(const std::string& key);

// Archive side, called with the file-system lock held.
enum class ArchiveLookup { NotFound, Found, Corrupt };
ArchiveLookup OpenArchiveEntry(const std::string& key, std::shared_ptr<FileStream>* stream,
                               std::string* error);
bool ArchiveHasPath(const std::string& key);

}  // namespace KCORE
