/*
 * Mounts archives of named files, from memory or disk, and opens streams on their entries. An
 * archive is a header, a directory and the stored data, and a mount checks the whole directory
 * before adding the archive to the shared list under FileSystemLock. Lookups search that list from
 * the newest mount back and return a view of stored bytes or an unpacked copy. BuildArchive writes
 * the same format that ParseDirectory reads.
 */
#include "kcore/file/Archive.h"

#include "FileSystemInternal.h"
#include "kcore/debug/Debug.h"
#include "kcore/debug/Fatal.h"
#include "kcore/file/File.h"
#include "platform/file/File.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <zlib.h>

namespace KCORE {
namespace {

// Offset, size, stored size, flags and name length: 30 bytes, followed by the name itself.
constexpr uint32_t kEntryFixedSize = 8 + 8 + 8 + 4 + 2;
constexpr uint32_t kMaxNameLength = 1024;
// Directories beyond this are not plausible and are refused before reading.
constexpr uint32_t kMaxDirectorySize = 256u << 20;
// zlib cannot expand data by more than about 1,032 to 1.
constexpr uint64_t kMaxInflateRatio = 1032;

struct Entry {
  // Counted from the start of the archive, header included.
  uint64_t offset = 0;
  // Length after unpacking; storedSize is the length inside the archive, and the two are equal for
  // uncompressed entries.
  uint64_t size = 0;
  uint64_t storedSize = 0;
  bool compressed = false;
};

// One mounted archive, backed either by image or by file. Streams share ownership of what they
// read from, so they can outlive the mount.
struct Archive {
  std::string name;
  // Normalised form of the name given at mounting; duplicates are refused and unmounting searches
  // by it.
  std::string mountKey;
  bool inMemory = false;
  bool besideDataTree = false;  // adds files only: not the program's image
  // Points into ownedImage or into memory the caller keeps; null for archives read from disk.
  const uint8_t* image = nullptr;
  std::shared_ptr<PLATFORM::DiskFile> file;
  std::vector<uint8_t> ownedImage;  // when the archive holds its own image
  std::unordered_map<std::string, Entry> entries;
  // Parent folders of the entries, so that a folder path can be found without scanning the names.
  std::unordered_set<std::string> folders;
};

// Order matters, since later mounts hide earlier ones. The mount and unmount functions hold
// FileSystemLock while they use the list.
std::vector<std::shared_ptr<Archive>>& Mounted() {
  static auto* archives = new std::vector<std::shared_ptr<Archive>>;
  return *archives;
}

// Numbers are stored lowest byte first whatever the machine: the bytes 0x34 0x12 read as 0x1234.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint64_t Get64(const uint8_t* p) { return uint64_t(Get32(p)) | (uint64_t(Get32(p + 4)) << 32); }

void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void Put64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// An entry name must already be in the form lookups use.
bool IsValidEntryName(const std::string& name) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  if (name.find('\0') != std::string::npos) return false;
  if (name[0] == '/' || IsMemoryKey(name)) return false;
  // Lookups compare keys exactly, so a name that normalising would change could never be found.
  if (NormalizeFileKey(name.c_str()) != name) return false;
  size_t start = 0;
  // The <= lets a name ending in '/' reach its last, empty part and be refused, just as "a//b" is.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string_view part(name.data() + start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// Checks the header and directory and fills the entry table.
bool ParseDirectory(const uint8_t* header, const uint8_t* directory, uint64_t archiveSize,
                    Archive* archive, std::string* error) {
  if (std::memcmp(header, "kkfs", 4) != 0) {
    *error = "bad header id";
    return false;
  }
  if (Get32(header + 4) != kArchiveVersion) {
    *error = "unsupported version";
    return false;
  }
  const uint32_t count = Get32(header + 8);
  const uint32_t directorySize = Get32(header + 12);
  const uint64_t dataStart = uint64_t(kArchiveHeaderSize) + directorySize;
  // Refuses an impossible count early: 10 entries need at least 300 directory bytes.
  if (uint64_t(count) * kEntryFixedSize > directorySize) {
    *error = "entry count does not fit the directory";
    return false;
  }
  uint64_t at = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // The position never exceeds directorySize, so this subtraction cannot wrap; the name check
    // below relies on the same.
    if (directorySize - at < kEntryFixedSize) {
      *error = "directory ends inside an entry";
      return false;
    }
    const uint8_t* record = directory + at;
    Entry entry;
    entry.offset = Get64(record);
    entry.size = Get64(record + 8);
    entry.storedSize = Get64(record + 16);
    const uint32_t flags = Get32(record + 24);
    const uint16_t nameLength = Get16(record + 28);
    at += kEntryFixedSize;
    if (directorySize - at < nameLength) {
      *error = "directory ends inside an entry name";
      return false;
    }
    std::string name(reinterpret_cast<const char*>(directory + at), nameLength);
    at += nameLength;
    if (!IsValidEntryName(name)) {
      *error = "bad entry name";
      return false;
    }
    // A flag this code does not know could change how the data must be read, so the archive is
    // refused.
    if (flags & ~kArchiveFlagCompressed) {
      *error = "unknown flags on entry '" + name + "'";
      return false;
    }
    entry.compressed = (flags & kArchiveFlagCompressed) != 0;
    // Comparing with the space left avoids an overflow in offset + storedSize. In an archive of
    // 1,000 bytes an entry at 900 may store 100 bytes but not 101.
    if (entry.offset < dataStart || entry.offset > archiveSize ||
        entry.storedSize > archiveSize - entry.offset) {
      *error = "entry '" + name + "' lies outside the archive";
      return false;
    }
    // Limits what a later unpack may allocate. With 10 stored bytes, 11,351 is accepted, as 11,351
    // / 1,032 rounds down to 10, and 11,352 is refused.
    if (entry.compressed ? entry.size / kMaxInflateRatio > entry.storedSize
                         : entry.size != entry.storedSize) {
      *error = "entry '" + name + "' has inconsistent sizes";
      return false;
    }
    if (!archive->entries.emplace(name, entry).second) {
      *error = "duplicate entry '" + name + "'";
      return false;
    }
    // Walks up the parents: "a/b/c.txt" adds "a/b" and then "a".
    for (size_t slash = name.rfind('/'); slash != std::string::npos && slash > 0;
         slash = name.rfind('/', slash - 1)) {
      archive->folders.insert(name.substr(0, slash));
    }
  }
  // Bytes left over after the last entry mean that the count and the size disagree.
  if (at != directorySize) {
    *error = "directory size does not match its entries";
    return false;
  }
  return true;
}

// Returns false in both cases, so callers can pass the result straight on. Without MayFail the
// failure is fatal, unless an installed callback lets the program continue.
bool Report(uint32_t flags, const char* name, const std::string& reason) {
  if (flags & FileFlags::MayFail) {
    DebugPrint("Default", "Archive '%s' not mounted: %s\n", name, reason.c_str());
  } else {
    K_FATAL("Archive '%s' is malformed: %s", name, reason.c_str());
  }
  return false;
}

// Both callers hold FileSystemLock, so no other mount can slip in between the duplicate check and
// the insertion.
bool AddMounted(std::shared_ptr<Archive> archive, uint32_t flags) {
  for (const auto& mounted : Mounted()) {
    if (mounted->mountKey == archive->mountKey) {
      return Report(flags, archive->name.c_str(), "an archive of that name is already mounted");
    }
  }
  Mounted().push_back(std::move(archive));
  return true;
}

// Shows one stretch of an archive file as a file of its own, starting at offset 0. The shared file
// stays open as long as the stream exists.
class DiskRangeStream : public FileStream {
 public:
  DiskRangeStream(std::shared_ptr<PLATFORM::DiskFile> file, uint64_t base, uint64_t size)
      : file_(std::move(file)), base_(base), size_(size) {}
  uint64_t Size() override { return size_; }
  uint64_t ReadAt(void* buffer, uint64_t offset, uint64_t count) override {
    if (offset >= size_) return 0;
    // Cut at the entry's end so that a read cannot run into the next entry: with size 100, a read
    // of 50 at 90 returns at most 10 bytes.
    return file_->ReadAt(buffer, base_ + offset, std::min(count, size_ - offset));
  }
  // Gives the descriptor of the whole archive, so the caller has to add base to its offsets.
  int AsyncDescriptor(uint64_t* base) override {
    *base = base_;
    return file_->Descriptor();
  }

 private:
  std::shared_ptr<PLATFORM::DiskFile> file_;
  uint64_t base_;
  uint64_t size_;
};

bool MountImage(std::shared_ptr<Archive> archive, const void* data, uint64_t size, const char* name,
                uint32_t flags) {
  const char* label = name ? name : "";
  // The size is checked first because the directory size is read from the header below.
  if (!data || size < kArchiveHeaderSize) return Report(flags, label, "image too small");
  archive->name = label;
  archive->mountKey = NormalizeFileKey(label);
  archive->inMemory = true;
  archive->image = static_cast<const uint8_t*>(data);
  const uint32_t directorySize = Get32(archive->image + 12);
  // ParseDirectory trusts directorySize as the length of its buffer, so it has to be checked
  // against the image before the call.
  if (directorySize > size - kArchiveHeaderSize) return Report(flags, label, "directory exceeds the image");
  std::string error;
  if (!ParseDirectory(archive->image, archive->image + kArchiveHeaderSize, size, archive.get(), &error)) {
    return Report(flags, label, error);
  }
  // Parsing needs no lock, as nobody else can see the archive yet; the lock is held just to add
  // it.
  std::lock_guard<std::recursive_mutex> lock(FileSystemLock());
  return AddMounted(std::move(archive), flags);
}

// Opens an archive file on disk; reports a missing one as File::Open does.
std::shared_ptr<PLATFORM::DiskFile> OpenArchiveFile(const char* path, uint32_t flags, std::string* full) {
  if (flags & FileFlags::UserFolder) {
    *full = GetUserFolder();
    if (!full->empty()) full->push_back('/');
  }
  *full += path;
  std::string resolved;
  auto file = std::make_shared<PLATFORM::DiskFile>();
  if (!PLATFORM::ResolvePath(full->c_str(), &resolved) || !file->Open(resolved.c_str(), PLATFORM::OpenMode::Read)) {
    if (!(flags & FileFlags::MayFail)) K_FATAL("File '%s' not found from the file system!", full->c_str());
    return nullptr;
  }
  return file;
}

}  // namespace

// The image is not copied: data must stay valid and unchanged while the archive is mounted and
// while streams on it are open.
bool MountMemoryFileImage(const void* data, uint64_t size, const char* name, uint32_t flags) {
  auto archive = std::make_shared<Archive>();
  archive->besideDataTree = (flags & kArchiveBesideDataTree) != 0;
  // This flag is meant for the archive alone and is removed before the rest are passed on.
  return MountImage(std::move(archive), data, size, name, flags & ~kArchiveBesideDataTree);
}

bool LoadMemoryFileImage(const char* path, uint32_t flags) {
  if (!path) return false;
  std::string full;
  std::shared_ptr<PLATFORM::DiskFile> file = OpenArchiveFile(path, flags, &full);
  if (!file) return false;
  auto archive = std::make_shared<Archive>();
  const uint64_t size = file->Size();
  try {
    archive->ownedImage.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return Report(flags, full.c_str(), "too large to load");
  }
  // A short read is a failure, as the tail of the image would otherwise be zeros.
  if (file->ReadAt(archive->ownedImage.data(), 0, size) != size) {
    return Report(flags, full.c_str(), "could not be read");
  }
  // Fetched before archive is moved away. Moving the shared pointer leaves the vector in place, so
  // the address stays right.
  const void* data = archive->ownedImage.data();
  return MountImage(std::move(archive), data, size, path, flags);
}

bool MountArchive(const char* path, uint32_t flags) {
  if (!path) return false;
  std::string full;
  std::shared_ptr<PLATFORM::DiskFile> file = OpenArchiveFile(path, flags, &full);
  if (!file) return false;
  const uint64_t size = file->Size();
  // Reads the header and directory now and leaves entry data on disk until an entry is opened,
  // unlike LoadMemoryFileImage.
  uint8_t header[kArchiveHeaderSize];
  if (size < kArchiveHeaderSize || file->ReadAt(header, 0, sizeof header) != sizeof header) {
    return Report(flags, full.c_str(), "file too small");
  }
  const uint32_t directorySize = Get32(header + 12);
  // Both limits come before the allocation, so a damaged header cannot ask for a huge buffer.
  if (directorySize > size - kArchiveHeaderSize || directorySize > kMaxDirectorySize) {
    return Report(flags, full.c_str(), "directory exceeds the file");
  }
  std::vector<uint8_t> directory(directorySize);
  if (file->ReadAt(directory.data(), kArchiveHeaderSize, directorySize) != directorySize) {
    return Report(flags, full.c_str(), "directory could not be read");
  }
  auto archive = std::make_shared<Archive>();
  archive->name = full;
  archive->mountKey = NormalizeFileKey(path);
  archive->file = std::move(file);
  std::string error;
  if (!ParseDirectory(header, directory.data(), size, archive.get(), &error)) {
    return Report(flags, full.c_str(), error);
  }
  std::lock_guard<std::recursive_mutex> lock(FileSystemLock());
  return AddMounted(std::move(archive), flags);
}

// Takes the name used for mounting. Open streams keep working because they share the file, the
// archive or their unpacked bytes, but an image supplied by the caller must still outlive them.
bool UnmountArchive(const char* name) {
  if (!name) return false;
  const std::string key = NormalizeFileKey(name);
  std::lock_guard<std::recursive_mutex> lock(FileSystemLock());
  auto& mounted = Mounted();
  for (auto it = mounted.begin(); it != mounted.end(); ++it) {
    if ((*it)->mountKey == key) {
      mounted.erase(it);
      return true;
    }
  }
  return false;
}

void UnmountAllArchives() {
  std::lock_guard<std::recursive_mutex> lock(FileSystemLock());
  Mounted().clear();
}

bool IsMemoryFileImageActive() {
  std::lock_guard<std::recursive_mutex> lock(FileSystemLock());
  for (const auto& archive : Mounted()) {
    // Archives read from disk, and images mounted beside the data tree, do not count.
    if (archive->inMemory && !archive->besideDataTree) return true;
  }
  return false;
}

// The newest mount that has the key decides. If its entry is corrupt the search ends there, so an
// older copy is not quietly used in its place.
ArchiveLookup OpenArchiveEntry(const std::string& key, std::shared_ptr<FileStream>* stream,
                               std::string* error) {
  const auto& mounted = Mounted();
  for (auto it = mounted.rbegin(); it != mounted.rend(); ++it) {
    const std::shared_ptr<Archive>& archive = *it;
    auto found = archive->entries.find(key);
    if (found == archive->entries.end()) continue;
    const Entry& entry = found->second;
    if (!entry.compressed) {
      if (archive->inMemory) {
        *stream = std::make_shared<MemoryViewStream>(archive->image + entry.offset, entry.size, archive);
      } else {
        *stream = std::make_shared<DiskRangeStream>(archive->file, entry.offset, entry.size);
      }
      return ArchiveLookup::Found;
    }
    std::vector<uint8_t> packed;
    const uint8_t* source;
    if (archive->inMemory) {
      source = archive->image + entry.offset;
    } else {
      // A compressed disk entry is read whole before unpacking; one in memory is unpacked straight
      // from the image.
      packed.resize(static_cast<size_t>(entry.storedSize));
      if (archive->file->ReadAt(packed.data(), entry.offset, entry.storedSize) != entry.storedSize) {
        *error = "Archive '" + archive->name + "': entry '" + key + "' could not be read";
        return ArchiveLookup::Corrupt;
      }
      source = packed.data();
    }
    std::shared_ptr<std::vector<uint8_t>> bytes;
    try {
      bytes = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(entry.size));
    } catch (const std::bad_alloc&) {
      *error = "Archive '" + archive->name + "': entry '" + key + "' is too large to unpack";
      return ArchiveLookup::Corrupt;
    }
    uLongf outLength = static_cast<uLongf>(entry.size);
    uLong inLength = static_cast<uLong>(entry.storedSize);
    const int result = uncompress2(bytes->data(), &outLength, source, &inLength);
    // uncompress2 also reports how much input it used. Both lengths must match the directory, so a
    // stream that ends early or has bytes left over counts as corrupt.
    if (result != Z_OK || outLength != entry.size || inLength != entry.storedSize) {
      *error = "Archive '" + archive->name + "': entry '" + key + "' is corrupt";
      return ArchiveLookup::Corrupt;
    }
    // Taken before the next line moves bytes into the stream, which then keeps the buffer alive.
    const void* data = bytes->data();
    *stream = std::make_shared<MemoryViewStream>(data, entry.size, std::move(bytes));
    return ArchiveLookup::Found;
  }
  return ArchiveLookup::NotFound;
}

// True for folders too: with an entry "a/b.txt", both "a/b.txt" and "a" are found.
bool ArchiveHasPath(const std::string& key) {
  for (const auto& archive : Mounted()) {
    if (archive->entries.count(key) || archive->folders.count(key)) return true;
  }
  return false;
}

// Packs the entries first, since the directory size and so the first data offset depend on the
// whole set, and then writes header, directory and data. On failure image is left untouched.
bool BuildArchive(const std::vector<ArchiveBuildEntry>& entries, std::vector<uint8_t>* image,
                  std::string* error) {
  std::string scratch;
  if (!error) error = &scratch;
  struct Packed {
    std::string name;
    std::vector<uint8_t> stored;
    uint64_t size;
    bool compressed;
  };
  std::vector<Packed> packed;
  std::unordered_set<std::string> names;
  uint64_t directorySize = 0;
  for (const ArchiveBuildEntry& in : entries) {
    Packed out;
    out.name = NormalizeFileKey(in.name.c_str());
    if (!IsValidEntryName(out.name)) {
      *error = "bad entry name '" + in.name + "'";
      return false;
    }
    // Compared after normalising, so two spellings of one file are caught here and not later at
    // mounting.
    if (!names.insert(out.name).second) {
      *error = "duplicate entry '" + out.name + "'";
      return false;
    }
    out.size = in.data.size();
    out.compressed = false;
    if (in.compress && !in.data.empty()) {
      // compressBound gives the worst case, so the buffer is large enough even for data that does
      // not shrink.
      uLongf length = compressBound(static_cast<uLong>(in.data.size()));
      std::vector<uint8_t> deflated(length);
      // The packed form is kept only if it is smaller; otherwise the entry is stored as it is,
      // without the flag.
      if (compress2(deflated.data(), &length, in.data.data(), static_cast<uLong>(in.data.size()),
                    Z_BEST_COMPRESSION) == Z_OK &&
          length < in.data.size()) {
        deflated.resize(length);
        out.stored = std::move(deflated);
        out.compressed = true;
      }
    }
    if (!out.compressed) out.stored = in.data;
    directorySize += kEntryFixedSize + out.name.size();
    packed.push_back(std::move(out));
  }
  if (directorySize > kMaxDirectorySize || packed.size() > UINT32_MAX) {
    *error = "too many entries";
    return false;
  }
  std::vector<uint8_t> out;
  out.insert(out.end(), {'k', 'k', 'f', 's'});
  Put32(out, kArchiveVersion);
  Put32(out, static_cast<uint32_t>(packed.size()));
  Put32(out, static_cast<uint32_t>(directorySize));
  // Data starts right after the directory. Names "a" and "bc" make a directory of 31 + 32 = 63
  // bytes; if the first entry stores 100 bytes, the second begins 163 bytes after the header.
  uint64_t offset = kArchiveHeaderSize + directorySize;
  for (const Packed& p : packed) {
    Put64(out, offset);
    Put64(out, p.size);
    Put64(out, p.stored.size());
    Put32(out, p.compressed ? kArchiveFlagCompressed : 0);
    // The cast loses nothing, since valid names have at most 1,024 characters.
    Put16(out, static_cast<uint16_t>(p.name.size()));
    out.insert(out.end(), p.name.begin(), p.name.end());
    offset += p.stored.size();
  }
  // Must follow the same order as the loop above, or the written offsets would point to the wrong
  // data.
  for (const Packed& p : packed) out.insert(out.end(), p.stored.begin(), p.stored.end());
  *image = std::move(out);
  return true;
}

}  // namespace KCORE
