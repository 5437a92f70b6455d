/*
 * Implements File and the free file functions over one interface, FileStream, with separate
 * streams for disk files, "mem:/" files and views of memory. An open tries names registered for
 * open streams, then memory files or, for reading, mounted archives, and last the disk; DiskOnly
 * skips registered names and archives. Tables are searched by the lower-case key from
 * NormalizeFileKey, while disk calls start from the path as given. One process-wide state holds
 * the tables under FileSystemLock, and each disk stream or memory file guards its bytes with its
 * own mutex. A File's position and flags have no lock.
 */
#include "kcore/file/File.h"

#include "FileSystemInternal.h"
#include "kcore/file/Archive.h"
#include "kcore/debug/Debug.h"
#include "kcore/debug/Fatal.h"
#include "platform/file/File.h"
#include "platform/system/Folders.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>
#include <string_view>
#include <unordered_map>

namespace KCORE {
namespace {

constexpr size_t kWriteBufferSize = 64 * 1024;

// A disk file. Writes are gathered in a buffer while they run on from one
// another; everything else writes the buffer out first.
class DiskStream : public FileStream {
 public:
  DiskStream(std::string name, bool writable) : name_(std::move(name)), writable_(writable) {}
  // The body runs before file_ is destroyed, so pending bytes still have an open file to go to.
  ~DiskStream() override { Flush(); }

  bool Open(const char* resolvedPath, PLATFORM::OpenMode mode) {
    // Kept because Replace writes and reopens the file by path.
    resolved_ = resolvedPath;
    return file_.Open(resolvedPath, mode);
  }
  bool IsRefusedKind() const { return file_.IsRefusedKind(); }

  uint64_t Size() override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Pending bytes may lie past the end of the file, so its size is right only after they are
    // written.
    FlushLocked();
    return file_.Size();
  }
  uint64_t ReadAt(void* buffer, uint64_t offset, uint64_t count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    FlushLocked();
    return file_.ReadAt(buffer, offset, count);
  }
  // Buffers a write that starts where the pending bytes end; any other offset, or passing 64 KB,
  // flushes first. With 100 bytes pending from offset 1000, a write at 1100 joins them, while one
  // at 1050 forces them out. A full count for a buffered write means accepted, not yet written: a
  // failure shows up at a later flush.
  uint64_t WriteAt(const void* buffer, uint64_t offset, uint64_t count) override {
    if (!writable_) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    const bool continues = !pending_.empty() && offset == pendingOffset_ + pending_.size();
    if (!continues || pending_.size() + count > kWriteBufferSize) FlushLocked();
    // The buffer is empty here: a count this large either does not continue the pending bytes or
    // passes the limit, so the flush above ran. Older bytes therefore cannot land on top of these
    // later.
    if (count >= kWriteBufferSize) {
      const uint64_t written = file_.WriteAt(buffer, offset, count);
      if (written != count) FatalDiskError(name_.c_str());
      return written;
    }
    if (pending_.empty()) pendingOffset_ = offset;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    pending_.insert(pending_.end(), bytes, bytes + count);
    return count;
  }
  bool SetSize(uint64_t size) override {
    if (!writable_) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    // Pending bytes go first, or a later flush could grow the file past the new size.
    return FlushLocked() && file_.SetSize(size);
  }
  bool Flush() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return FlushLocked();
  }
  bool IsWritable() const override { return writable_; }
  // A new file renamed over the old one, then opened in its place.
  bool Replace(const void* data, uint64_t size, std::string* error) override {
    if (!writable_) return FileStream::Replace(data, size, error);
    std::lock_guard<std::mutex> lock(mutex_);
    // Empties the buffer, so that no write meant for the old file lands in the new one.
    FlushLocked();
    if (!PLATFORM::ReplaceFileContents(resolved_.c_str(), data, size, error)) return false;
    // The bytes are saved; reopening a file just made can fail only when the
    // folder changed under us, and then later writes report it.
    file_.Open(resolved_.c_str(), PLATFORM::OpenMode::ReadWrite);
    return true;
  }
  // The descriptor is read without going through this stream, so the pending bytes must be in the
  // file before it is handed out. The base is what File::ReadAsync adds to its offset; a disk file
  // starts at 0.
  int AsyncDescriptor(uint64_t* base) override {
    std::lock_guard<std::mutex> lock(mutex_);
    FlushLocked();
    *base = 0;
    return file_.Descriptor();
  }

 private:
  // Needs mutex_ held: the public methods take it, and a std::mutex cannot be taken twice by one
  // thread. The buffer is emptied even after a short write, so the same bytes are not tried again.
  bool FlushLocked() {
    if (pending_.empty()) return true;
    const uint64_t written = file_.WriteAt(pending_.data(), pendingOffset_, pending_.size());
    const bool complete = written == pending_.size();
    pending_.clear();
    if (!complete) FatalDiskError(name_.c_str());
    return complete;
  }

  std::mutex mutex_;
  PLATFORM::DiskFile file_;
  std::string name_;
  std::string resolved_;
  bool writable_;
  std::vector<uint8_t> pending_;
  uint64_t pendingOffset_ = 0;
};

// Contents of one memory file, shared by the table and the streams open on it. Streams see one
// another's writes, and the bytes outlive the deletion of the name while a stream holds them.
struct MemoryFileData {
  std::mutex mutex;
  std::vector<uint8_t> bytes;
};

// A file of the "mem:/" file system: grows as it is written.
class MemoryFileStream : public FileStream {
 public:
  explicit MemoryFileStream(std::shared_ptr<MemoryFileData> data) : data_(std::move(data)) {}
  uint64_t Size() override {
    std::lock_guard<std::mutex> lock(data_->mutex);
    return data_->bytes.size();
  }
  uint64_t ReadAt(void* buffer, uint64_t offset, uint64_t count) override {
    std::lock_guard<std::mutex> lock(data_->mutex);
    const uint64_t size = data_->bytes.size();
    if (offset >= size) return 0;
    const uint64_t n = std::min(count, size - offset);
    std::memcpy(buffer, data_->bytes.data() + offset, static_cast<size_t>(n));
    return n;
  }
  uint64_t WriteAt(const void* buffer, uint64_t offset, uint64_t count) override {
    if (count == 0) return 0;
    std::lock_guard<std::mutex> lock(data_->mutex);
    // Tested before adding, because a wrapped sum would give a small end and the copy would run
    // outside the vector.
    if (offset > std::numeric_limits<size_t>::max() - count) return 0;
    const size_t end = static_cast<size_t>(offset + count);
    // A write past the end fills the gap with zeros: 4 bytes at offset 10 of a 6-byte file make it
    // 14 bytes long, with bytes 6 to 9 zero.
    if (end > data_->bytes.size()) data_->bytes.resize(end);
    std::memcpy(data_->bytes.data() + offset, buffer, static_cast<size_t>(count));
    return count;
  }
  bool SetSize(uint64_t size) override {
    if (size > std::numeric_limits<size_t>::max()) return false;
    std::lock_guard<std::mutex> lock(data_->mutex);
    data_->bytes.resize(static_cast<size_t>(size));
    return true;
  }
  bool IsWritable() const override { return true; }
  bool Replace(const void* data, uint64_t size, std::string*) override {
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::lock_guard<std::mutex> lock(data_->mutex);
    data_->bytes.assign(bytes, bytes + size);
    return true;
  }

 private:
  std::shared_ptr<MemoryFileData> data_;
};

// Guarded by FileSystemLock. The weak pointers in openFiles mean that a registered name does not
// keep its stream alive. Each parent of a memory file is entered in memoryFolders when the file is
// created, up to the root "mem:".
struct FileSystemState {
  std::unordered_map<std::string, std::weak_ptr<FileStream>> openFiles;
  std::unordered_map<std::string, std::shared_ptr<MemoryFileData>> memoryFiles;
  std::set<std::string> memoryFolders{"mem:"};
  std::string userFolder;
  std::unique_ptr<std::string> localAppData;
};

FileSystemState& State() {
  static FileSystemState* state = new FileSystemState;  // lives for the process
  return *state;
}

// Going up from "mem:/a/b" gives "mem:/a", then "mem:", then an empty string, which ends the loops
// that walk the parents.
std::string ParentKey(const std::string& key) {
  const size_t slash = key.rfind('/');
  return slash == std::string::npos ? std::string() : key.substr(0, slash);
}

std::string WithUserFolder(const char* path, uint32_t flags) {
  std::string full;
  if (flags & FileFlags::UserFolder) {
    std::lock_guard<std::recursive_mutex> lock(FileSystemLock());
    full = State().userFolder;
    if (!full.empty()) full.push_back('/');
  }
  full.append(path);
  return full;
}

// Takes no lock itself; the caller must hold FileSystemLock().
bool MemoryPathExists(const std::string& key) {
  FileSystemState& state = State();
  return state.memoryFiles.count(key) != 0 || state.memoryFolders.count(key) != 0;
}

}  // namespace

uint64_t MemoryViewStream::ReadAt(void* buffer, uint64_t offset, uint64_t count) {
  // This test comes first so that size_ - offset cannot wrap. A read across the end is cut short:
  // 10 bytes from offset 95 of 100 give 5.
  if (offset >= size_) return 0;
  const uint64_t n = std::min(count, size_ - offset);
  std::memcpy(buffer, data_ + offset, static_cast<size_t>(n));
  return n;
}

// Recursive because code that holds it calls functions that take it again, as SaveWholeFile does
// through File::Open. The mutex is never freed, so a File closed during static destruction can
// still lock it.
std::recursive_mutex& FileSystemLock() {
  static std::recursive_mutex* lock = new std::recursive_mutex;
  return *lock;
}

// Lowers ASCII letters only and leaves other bytes alone, so names that differ just in ASCII case
// share one key. A missing slash after "mem:" is added: "MEM:Save.dat" becomes "mem:/save.dat",
// and both spellings reach the same entry.
std::string NormalizeFileKey(const char* path) {
  std::string key = PLATFORM::NormalizeSeparators(path);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (key.compare(0, 4, "mem:") == 0 && key.size() > 4 && key[4] != '/') {
    std::string withSlash("mem:/");
    withSlash.append(key, 4, std::string::npos);
    return withSlash;
  }
  return key;
}

bool IsMemoryKey(const std::string& key) { return key.compare(0, 4, "mem:") == 0; }

File::File() = default;

File::File(const char* path, uint32_t flags) { Open(path, flags); }

File::~File() { Close(); }

bool File::Open(const char* path, uint32_t flags) {
  Close();
  if (!path) path = "";
  return OpenStream(WithUserFolder(path, flags), flags);
}

// Sets the File's fields only at the end, once a stream is found. Write alone empties an existing
// file; Write with Update or Read keeps its contents. The file-system lock covers the tables and
// archives but not the disk open. A file missing for reading is reported with K_FATAL unless
// MayFail is set, while writers just get false.
bool File::OpenStream(const std::string& fullPath, uint32_t flags) {
  const bool write = (flags & FileFlags::Write) != 0;
  const bool keepContents = (flags & (FileFlags::Update | FileFlags::Read)) != 0;
  const std::string key = NormalizeFileKey(fullPath.c_str());
  std::shared_ptr<FileStream> stream;
  {
    std::lock_guard<std::recursive_mutex> lock(FileSystemLock());
    FileSystemState& state = State();
    const bool everywhere = (flags & FileFlags::DiskOnly) == 0;
    if (everywhere) {
      auto mapped = state.openFiles.find(key);
      // lock() gives null once the stream is gone, and the search goes on as if the name had not
      // been registered.
      if (mapped != state.openFiles.end()) stream = mapped->second.lock();
      if (stream && write) {
        if (!stream->IsWritable()) return false;
        // The stream is shared, so every File that has it open sees it emptied.
        if (!keepContents) stream->SetSize(0);
      }
    }
    if (!stream && IsMemoryKey(key)) {
      auto found = state.memoryFiles.find(key);
      if (write) {
        if (found == state.memoryFiles.end()) {
          if (state.memoryFolders.count(key)) return false;
          // The whole chain of parents is checked before the tables change, so a refused path
          // leaves nothing behind. A file "mem:/a" blocks "mem:/a/b".
          for (std::string folder = ParentKey(key); !folder.empty(); folder = ParentKey(folder)) {
            if (state.memoryFiles.count(folder)) return false;  // a file stands in the way
          }
          found = state.memoryFiles.emplace(key, std::make_shared<MemoryFileData>()).first;
          for (std::string folder = ParentKey(key); !folder.empty(); folder = ParentKey(folder)) {
            state.memoryFolders.insert(folder);
          }
        } else if (!keepContents) {
          // Open streams lock only the data's own mutex, so the file-system lock alone would not
          // keep their reads off the vector.
          std::lock_guard<std::mutex> dataLock(found->second->mutex);
          found->second->bytes.clear();
        }
      }
      if (found != state.memoryFiles.end()) stream = std::make_shared<MemoryFileStream>(found->second);
    } else if (!stream && everywhere && !write) {
      std::string error;
      // Archives come before the disk, so an archived file hides a disk file of the same name
      // unless DiskOnly is set. A corrupt entry ends the open instead of falling back to the disk
      // copy.
      const ArchiveLookup lookup = OpenArchiveEntry(key, &stream, &error);
      if (lookup == ArchiveLookup::Corrupt) {
        if (!(flags & FileFlags::MayFail)) K_FATAL("%s", error.c_str());
        return false;
      }
    }
  }
  // A memory key stops here even when nothing was found, so it is never looked up on disk.
  if (!stream && !IsMemoryKey(key)) {
    if (write) {
      auto disk = std::make_shared<DiskStream>(fullPath, true);
      const std::string target = PLATFORM::ResolveForCreate(fullPath.c_str());
      if (!disk->Open(target.c_str(), keepContents ? PLATFORM::OpenMode::ReadWrite
                                                   : PLATFORM::OpenMode::WriteTruncate)) {
        return false;  // writers check the answer; no report
      }
      stream = std::move(disk);
    } else {
      std::string resolved;
      if (PLATFORM::ResolvePath(fullPath.c_str(), &resolved)) {
        auto disk = std::make_shared<DiskStream>(fullPath, false);
        if (!disk->Open(resolved.c_str(), PLATFORM::OpenMode::Read)) {
          // A named pipe or a device in place of a data file would block or
          // never end: it is not read.
          if (disk->IsRefusedKind()) DebugPrint("Default", "'%s' is not a regular file: it is not read\n", fullPath.c_str());
          if (!(flags & FileFlags::MayFail)) K_FATAL("Cannot open file: %s", fullPath.c_str());
          return false;
        }
        stream = std::move(disk);
      }
    }
  }
  if (!stream) {
    if (!write && !(flags & FileFlags::MayFail)) {
      K_FATAL("File '%s' not found from the file system!", fullPath.c_str());
    }
    return false;
  }
  stream_ = std::move(stream);
  // The request counts as well as the stream: opening a registered writable stream just for
  // reading gives no right to write. A true writable_ also implies a stream, which is why Write,
  // SetSize and ReplaceContents test nothing else.
  writable_ = write && stream_->IsWritable();
  flags_ = flags;
  position_ = 0;
  name_ = fullPath;
  return true;
}

bool File::OpenMemory(const void* buffer, uint64_t size, uint32_t flags) {
  Close();
  // A null buffer is accepted only with size 0, where ReadAt returns before it touches the data.
  if (!buffer && size != 0) return false;
  stream_ = std::make_shared<MemoryViewStream>(buffer, size);
  flags_ = flags;
  writable_ = false;
  position_ = 0;
  name_ = "<memory>";
  return true;
}

uint64_t File::GetSize() const { return stream_ ? stream_->Size() : 0; }

uint64_t File::Read(void* buffer, uint64_t count) {
  if (!stream_ || count == 0) return 0;
  const uint64_t n = stream_->ReadAt(buffer, position_, count);
  position_ += n;
  return n;
}

// The byte is unsigned, so 0xFF comes back as 255 and differs from the -1 that means no byte was
// read.
int File::ReadByte() {
  uint8_t byte;
  return Read(&byte, 1) == 1 ? byte : -1;
}

// Reads from the given offset and leaves position_ alone. Size 0 means up to the end, and the
// count is clipped: offset 80 and size 50 in a 100-byte file give 20. A stream without a
// descriptor is read at once, before returning. One read runs at a time, so an earlier one is
// waited for first, and the buffer must stay valid until the read is done.
bool File::ReadAsync(void* buffer, uint64_t offset, uint64_t size) {
  if (!stream_) return false;
  WaitForRead();
  const uint64_t total = stream_->Size();
  const uint64_t available = offset < total ? total - offset : 0;
  const uint64_t count = (size == 0) ? available : std::min(size, available);
  uint64_t base = 0;
  const int fd = count ? stream_->AsyncDescriptor(&base) : -1;
  if (fd < 0) {
    asyncCount_ = count ? stream_->ReadAt(buffer, offset, count) : 0;
    return true;
  }
  if (!asyncRead_) asyncRead_ = std::make_unique<PLATFORM::AsyncRead>();
  // Cleared so that WaitForRead gives 0, not the count of an earlier read, if Start fails.
  asyncCount_ = 0;
  asyncRunning_ = asyncRead_->Start(fd, buffer, base + offset, count);
  return asyncRunning_;
}

bool File::IsReadDone() {
  if (!asyncRunning_) return true;
  if (!asyncRead_->IsDone()) return false;
  // Collects the finished read, so that asyncCount_ is set and a new read can start without
  // waiting.
  WaitForRead();
  return true;
}

// May be called again after the read has ended: it then returns the stored count, until the next
// ReadAsync or Close resets it.
uint64_t File::WaitForRead() {
  if (asyncRunning_) {
    asyncCount_ = asyncRead_->Wait();
    asyncRunning_ = false;
  }
  return asyncCount_;
}

uint64_t File::Write(const void* buffer, uint64_t size) {
  if (!writable_ || size == 0) return 0;
  const uint64_t n = stream_->WriteAt(buffer, position_, size);
  position_ += n;
  return n;
}

// Returns the new position, or -1 with the old one unchanged. In a 100-byte file, -10 from End
// gives 90, while -110 would give -10 and is refused. A target past the end is accepted.
int64_t File::Seek(int64_t offset, int origin) {
  if (!stream_) return -1;
  int64_t base;
  switch (origin) {
    case SeekOrigin::Current: base = static_cast<int64_t>(position_); break;
    case SeekOrigin::Begin: base = 0; break;
    case SeekOrigin::End: base = static_cast<int64_t>(stream_->Size()); break;
    default: return -1;
  }
  int64_t target;
  // The builtin reports overflow instead of causing it, as signed overflow in a plain addition is
  // undefined.
  if (__builtin_add_overflow(base, offset, &target) || target < 0) return -1;
  position_ = static_cast<uint64_t>(target);
  return target;
}

bool File::SetSize(uint64_t size) {
  if (!writable_ || !stream_->SetSize(size)) return false;
  // Shrinking pulls the position back to the new end, from 100 to 40 for a size of 40; growing
  // leaves it where it was.
  position_ = std::min(position_, size);
  return true;
}

bool File::Flush() { return stream_ ? stream_->Flush() : false; }

bool File::ReplaceContents(const void* data, uint64_t size, std::string* error) {
  if (!writable_) {
    if (error) *error = "cannot replace '" + name_ + "': not open for writing";
    return false;
  }
  // A running read uses the old file's descriptor, so it has to end before Replace puts another
  // file in its place.
  WaitForRead();
  // The stream's reason names the file.
  if (!stream_->Replace(data, size, error)) return false;
  position_ = size;
  return true;
}

// The running read is waited for first, since it uses the stream's descriptor. Calling this on a
// closed File does no harm, and Open relies on that.
void File::Close() {
  WaitForRead();
  asyncCount_ = 0;
  if (!stream_) return;
  // Another File may share the stream through a registered name, so dropping our pointer need not
  // destroy it and would not be sure to flush it.
  stream_->Flush();
  if (!registeredNames_.empty()) {
    std::lock_guard<std::recursive_mutex> lock(FileSystemLock());
    auto& openFiles = State().openFiles;
    for (const std::string& key : registeredNames_) {
      auto it = openFiles.find(key);
      // The name may since have been registered for another stream; that entry must stay.
      if (it != openFiles.end() && it->second.lock() == stream_) openFiles.erase(it);
    }
    registeredNames_.clear();
  }
  stream_.reset();
  writable_ = false;
  position_ = 0;
  flags_ = 0;
  name_.clear();
}

// Later opens of this name without DiskOnly share the file's stream, until the file is closed. A
// name already in use passes to the new stream.
bool File::RegisterName(File* file, const char* name) {
  if (!file || !file->stream_ || !name || !*name) return false;
  const std::string key = NormalizeFileKey(name);
  std::lock_guard<std::recursive_mutex> lock(FileSystemLock());
  State().openFiles[key] = file->stream_;
  file->registeredNames_.push_back(key);
  return true;
}

// Looks in the same order as OpenStream does for reading. For memory keys a folder counts as
// existing too, and DiskOnly makes no difference.
bool FileExists(const char* path, uint32_t flags) {
  if (!path) return false;
  const std::string full = WithUserFolder(path, flags);
  const std::string key = NormalizeFileKey(full.c_str());
  if (IsMemoryKey(key)) {
    std::lock_guard<std::recursive_mutex> lock(FileSystemLock());
    return MemoryPathExists(key);
  }
  if (!(flags & FileFlags::DiskOnly)) {
    std::lock_guard<std::recursive_mutex> lock(FileSystemLock());
    auto mapped = State().openFiles.find(key);
    if (mapped != State().openFiles.end() && !mapped->second.expired()) return true;
    if (ArchiveHasPath(key)) return true;
  }
  return PLATFORM::PathExists(full.c_str());
}

// Checks the text only and does not touch the disk. It refuses an empty name, a leading slash or
// backslash, a colon anywhere, and a part that is exactly "..": "a/../b" fails, while "a/..b"
// passes.
bool IsRelativeDataPath(const char* name) {
  if (!name || !*name || name[0] == '/' || name[0] == '\\' || std::strchr(name, ':')) return false;
  for (const char* part = name;;) {
    const char* end = part;
    while (*end && *end != '/' && *end != '\\') ++end;
    if (end - part == 2 && part[0] == '.' && part[1] == '.') return false;
    if (*end == '\0') return true;
    part = end + 1;
  }
}

bool SaveWholeFile(const char* path, uint32_t flags, const void* data, uint64_t size, std::string* error) {
  const std::string full = WithUserFolder(path ? path : "", flags);
  const std::string key = NormalizeFileKey(full.c_str());
  if (IsMemoryKey(key)) {
    // A memory file changes under the file-system lock: readers see the old
    // bytes or the new ones.
    std::lock_guard<std::recursive_mutex> lock(FileSystemLock());
    File file;
    // The size test lets an empty save succeed: Write returns 0 for no bytes, and SetSize(0) has
    // already emptied the file.
    if (!file.Open(full.c_str(), FileFlags::Write | FileFlags::Update) || !file.SetSize(0) ||
        (size > 0 && file.Write(data, size) != size)) {
      if (error) *error = "cannot write '" + full + "'";
      return false;
    }
    return true;
  }
  return PLATFORM::ReplaceFileContents(full.c_str(), data, size, error);
}

bool CreateDirectory(const char* path) {
  if (!path || !*path) return false;
  const std::string key = NormalizeFileKey(path);
  if (IsMemoryKey(key)) {
    std::lock_guard<std::recursive_mutex> lock(FileSystemLock());
    FileSystemState& state = State();
    // This loop only checks, beginning with the key itself, and the next one inserts, so a refusal
    // leaves no half-made chain. A folder that already exists counts as success.
    for (std::string folder = key; !folder.empty(); folder = ParentKey(folder)) {
      if (state.memoryFiles.count(folder)) return false;  // a file stands in the way
    }
    for (std::string folder = key; !folder.empty(); folder = ParentKey(folder)) {
      state.memoryFolders.insert(folder);
    }
    return true;
  }
  return PLATFORM::MakeDirectories(path);
}

bool DeleteFile(const char* path) {
  if (!path) return false;
  const std::string key = NormalizeFileKey(path);
  if (IsMemoryKey(key)) {
    std::lock_guard<std::recursive_mutex> lock(FileSystemLock());
    // Only the name goes: streams already open keep the data, and the parent folders stay in the
    // table.
    return State().memoryFiles.erase(key) != 0;
  }
  return PLATFORM::RemoveFile(path);
}

// Works for disk paths only; a memory path on either side is refused.
bool RenameFile(const char* from, const char* to) {
  if (!from || !to || IsMemoryKey(NormalizeFileKey(from)) || IsMemoryKey(NormalizeFileKey(to))) return false;
  return PLATFORM::RenameFile(from, to);
}

bool ListFiles(const char* folder, Array<String>* paths, uint32_t flags) {
  if (!folder || !paths) return false;
  const std::string full = WithUserFolder(folder, flags);
  const std::string key = NormalizeFileKey(full.c_str());
  // Cleared before the search, so a folder that cannot be listed leaves an empty array.
  paths->Clear();
  std::vector<std::string> found;
  if (IsMemoryKey(key)) {
    std::lock_guard<std::recursive_mutex> lock(FileSystemLock());
    if (!State().memoryFolders.count(key)) return false;
    for (const auto& [name, data] : State().memoryFiles) {
      // Takes direct children only: for "mem:/a", "mem:/a/x" is listed and "mem:/a/b/y" is not.
      // The results are keys, hence in lower case.
      if (ParentKey(name) == key) found.push_back(name);
    }
    // The hash map has no fixed order, so sorting makes the result repeatable.
    std::sort(found.begin(), found.end());
  } else {
    std::vector<std::string> names;
    if (!PLATFORM::ListDirectory(full.c_str(), &names, true)) return false;
    const std::string base = PLATFORM::NormalizeSeparators(full.c_str());
    for (const std::string& name : names) found.push_back(base + "/" + name);
  }
  for (const std::string& path : found) paths->PushBack(String(path.c_str(), path.size()));
  return true;
}

void SetUserFolder(const char* path) {
  std::lock_guard<std::recursive_mutex> lock(FileSystemLock());
  State().userFolder = PLATFORM::NormalizeSeparators(path ? path : "");
}

// The pointer leads into the shared state and is good only until the next SetUserFolder or
// ShutdownFileSystem; copy the text to keep it longer.
const char* GetUserFolder() {
  std::lock_guard<std::recursive_mutex> lock(FileSystemLock());
  return State().userFolder.c_str();
}

// The folder is looked up once and then kept, so the pointer stays good until ShutdownFileSystem.
const char* GetLocalAppDataFolder() {
  std::lock_guard<std::recursive_mutex> lock(FileSystemLock());
  FileSystemState& state = State();
  if (!state.localAppData) {
    std::string folder = PLATFORM::GetLocalAppDataFolder();
    // No home folder at all: the temporary folder still lets the program run.
    if (folder.empty()) folder = "/tmp";
    state.localAppData = std::make_unique<std::string>(PLATFORM::NormalizeSeparators(folder.c_str()));
  }
  return state.localAppData->c_str();
}

// Files still open keep their streams, because the tables do not own them alone. The root "mem:"
// is put back, so the memory file system can be used again afterwards.
void ShutdownFileSystem() {
  UnmountAllArchives();
  std::lock_guard<std::recursive_mutex> lock(FileSystemLock());
  FileSystemState& state = State();
  state.openFiles.clear();
  state.memoryFiles.clear();
  state.memoryFolders = {"mem:"};
  state.userFolder.clear();
  state.localAppData.reset();
}

}  // namespace KCORE
