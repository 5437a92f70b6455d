#pragma once
// The archive file system: read-only packs of files looked up by name.
//
// Layout, all integers little-endian:
//   header, 16 bytes:
//     char[4]  id          "kkfs"
//     u32      version     0x20130314
//     u32      entry count
//     u32      directory size in bytes (the entries that follow the header)
//   directory, one record per entry:
//     u64      offset of the stored bytes from the start of the archive
//     u64      size of the file
//     u64      stored size (equals the size unless compressed)
//     u32      flags: bit 0 = stored as one zlib stream; other bits must be 0
//     u16      name length (1 to 1,024)
//     char[]   name: relative, '/' separated, lower case, no "." or ".."
//              components, no repeated or trailing '/', unique
//   stored bytes of the entries, anywhere after the directory.
//
// Archives mounted later are searched first.

#include <cstdint>
#include <string>
#include <vector>

namespace KCORE {

constexpr uint32_t kArchiveVersion = 0x20130314;
constexpr uint32_t kArchiveHeaderSize = 16;
constexpr uint32_t kArchiveFlagCompressed = 0x1;

// Mounts an archive file found on disk. Flags: FileFlags::UserFolder makes
// the path relative to the user folder; FileFlags::MayFail turns the fatal
// report of a missing or malformed archive into a quiet false.
bool MountArchive(const char* path, uint32_t flags);

// MountMemoryFileImage flag: the image only adds files beside the data tree
// (the build's converted records), so the program does not count as running
// from a memory image (IsMemoryFileImageActive stays as it was).
constexpr uint32_t kArchiveBesideDataTree = 0x10000;

// Mounts an archive image held in memory under a name. The image is not
// copied: it must stay valid until it is unmounted and every file opened from
// it is closed. Flags: FileFlags::MayFail, kArchiveBesideDataTree.
bool MountMemoryFileImage(const void* data, uint64_t size, const char* name, uint32_t flags);

// Reads a whole archive file from disk into memory and mounts that image
// under the path given; the image is freed when it is unmounted and every
// file opened from it is closed. Flags as for MountArchive.
bool LoadMemoryFileImage(const char* path, uint32_t flags);

// Unmounts by the name given at mounting. Files already open stay readable.
bool UnmountArchive(const char* name);
void UnmountAllArchives();

// True while an archive image held in memory is mounted (one mounted beside
// the data tree does not count).
bool IsMemoryFileImageActive();

struct ArchiveBuildEntry {
  std::string name;
  std::vector<uint8_t> data;
  bool compress = true;  // stored plain anyway when compression does not help
};

// Builds an archive image. Names are normalised (backslashes, case); a bad
// or duplicate name fails with a message in `error`.
bool BuildArchive(const std::vector<ArchiveBuildEntry>& entries, std::vector<uint8_t>* image,
                  std::string* error);

}  // namespace KCORE
