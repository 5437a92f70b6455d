/*
 * Reads and writes records that carry a tag and a version, and holds the settings they depend on:
 * stream callbacks, default allocator, reference flag and last error. WriteRecord puts the header
 * before the fields; ReadRecord checks that header against the expected type and either reads the
 * fields directly or goes through an upgrade from the stored version. The callbacks and the flag
 * are atomics shared by all threads, while the error text belongs to the thread that set it.
 */
#include "kcore/TaggedTypeRegistry.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "kcore/Fatal.h"
#include "kcore/kkMemory.h"

namespace KCORE {
namespace {

// --- default stream callbacks: files on disk -------------------------------

void* DiskOpen(const char* name, int mode) {
  if (name == nullptr || *name == '\0') return nullptr;
  // Mode 2 creates the file or empties an existing one; other modes open it for reading.
  return std::fopen(name, mode == 2 ? "wb" : "rb");
}

void DiskClose(void* stream) {
  if (stream) std::fclose(static_cast<std::FILE*>(stream));
}

uint32_t DiskRead(void* stream, void* address, uint32_t count) {
  return static_cast<uint32_t>(std::fread(address, 1, count, static_cast<std::FILE*>(stream)));
}

uint32_t DiskWrite(void* stream, const void* address, uint32_t count) {
  return static_cast<uint32_t>(std::fwrite(address, 1, count, static_cast<std::FILE*>(stream)));
}

bool DiskExists(const char* name, int mode) {
  if (name == nullptr || *name == '\0') return false;
  (void)mode;
  // The test is an actual open for reading, so a file that is there but cannot be read counts as
  // absent.
  std::FILE* file = std::fopen(name, "rb");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

// Measures by seeking to the end and back, so the next read continues where it was: at position 8
// of a 20-byte file the result is 12. UINT64_MAX stands for a length that could not be found.
uint64_t DiskRemaining(void* stream) {
  auto* file = static_cast<std::FILE*>(stream);
  const long position = std::ftell(file);
  if (position < 0 || std::fseek(file, 0, SEEK_END) != 0) return UINT64_MAX;
  const long end = std::ftell(file);
  std::fseek(file, position, SEEK_SET);
  // Also catches a failed ftell, whose -1 is below any valid position.
  if (end < position) return UINT64_MAX;
  return static_cast<uint64_t>(end - position);
}

const RecordStreamCallbacks g_defaultCallbacks = {&DiskOpen,   &DiskClose,  &DiskRead,
                                                  &DiskWrite, &DiskExists, &DiskRemaining};
std::atomic<const RecordStreamCallbacks*> g_callbacks{&g_defaultCallbacks};

const RecordAllocator g_defaultAllocator = {&kkMemory::AllocateZeroed, &kkMemory::Release};

std::atomic<bool> g_resolveReferences{false};

thread_local std::string t_lastError;

}  // namespace

namespace TaggedTypeRegistry {

void Initialize(bool resolveReferences) {
  TypeRegistry::InitFieldKinds();
  g_resolveReferences.store(resolveReferences);
}

void Shutdown() { kkMemory::CloseAll(); }

bool IsResolvingReferences() { return g_resolveReferences.load(); }

const RecordAllocator* GetDefaultAllocator() { return &g_defaultAllocator; }

const RecordStreamCallbacks* GetStreamCallbacks() { return g_callbacks.load(); }

// Null selects the disk callbacks again. The previous set is returned so that a caller can put it
// back; the table is held by pointer and must outlive its use.
const RecordStreamCallbacks* SetStreamCallbacks(const RecordStreamCallbacks* callbacks) {
  return g_callbacks.exchange(callbacks ? callbacks : &g_defaultCallbacks);
}

const RecordStreamCallbacks* GetDefaultStreamCallbacks() { return &g_defaultCallbacks; }

// Returns 0 for an unknown tag and leaves the reason for GetLastError.
uint32_t CreateRecord(const char* name, uint32_t tag) {
  const RecordTypeHandle* root = TypeRegistry::FindLatest(tag);
  if (root == nullptr) {
    SetLastError(("unknown record tag '" + TagToString(tag) + "'").c_str());
    return 0;
  }
  return kkMemory::CreateSlot(name, root, false);
}

// The pointer is good only until the same thread sets another error.
const char* GetLastError() { return t_lastError.c_str(); }
void SetLastError(const char* text) { t_lastError = text ? text : ""; }

// The image must arrive with its fields constructed and leaves that way in both outcomes: filled
// on success, reset to freshly constructed fields on failure.
bool ReadRecord(void* image, const RecordTypeHandle& root, RecordIo& io) {
  const RecordType& type = *root.type;
  // Tag first, then version, as two 4-byte units; WriteRecord uses the same order.
  uint32_t header[2] = {0, 0};
  bool ok = TypeRegistry::ReadUnits(4, 2, header, io);
  if (ok && header[0] != type.tag) {
    ok = io.Fail("record tagged '" + TagToString(header[0]) + "' where '" + TagToString(type.tag) +
                 "' was expected");
  }
  if (ok && header[1] == type.version) {
    ok = TypeRegistry::ReadFields(image, type, io);
  } else if (ok) {
    std::string why;
    if (!TypeRegistry::CanUpgrade(type.tag, header[1], type.version, &why)) {
      ok = io.Fail(why);
    } else {
      const RecordType& oldType = *TypeRegistry::Find(type.tag, header[1]);
      // The stored fields follow the layout of their own version, so they are read into a separate
      // image of that type before the upgrade.
      void* old = TypeRegistry::CreateRecordData(oldType);
      if (!TypeRegistry::ReadFields(old, oldType, io)) {
        TypeRegistry::ReleaseRecordData(old, oldType);
        ok = false;
      } else {
        // The constructed image owns nothing yet; the upgrade moves into it.
        TypeRegistry::DestroyFields(image, type);
        ok = TypeRegistry::Upgrade(type.tag, header[1], type.version, old, image);
        if (!ok) {
          // The cleanup below destroys the fields once more, so they have to be constructed again
          // first.
          TypeRegistry::ConstructFields(image, type);
          io.Fail("cannot upgrade '" + TagToString(type.tag) + "'");
        }
      }
    }
  }
  if (!ok) {
    // Nothing half-read is kept.
    TypeRegistry::DestroyFields(image, type);
    // Clearing comes after the destruction, since wiping the bytes first would lose whatever the
    // fields own.
    std::memset(image, 0, type.size);
    TypeRegistry::ConstructFields(image, type);
  }
  return ok;
}

bool WriteRecord(const void* image, const RecordTypeHandle& root, RecordIo& io) {
  const uint32_t header[2] = {root.type->tag, root.type->version};
  return TypeRegistry::WriteUnits(4, 2, header, io) && TypeRegistry::WriteFields(image, *root.type, io);
}

}  // namespace TaggedTypeRegistry
}  // namespace KCORE
