/*
 * Ties the record types to streams and memory: it supplies the default file callbacks and
 * allocator, holds the settings for them and reads or writes whole records. A record in a stream
 * is a tag, a version and then the fields; ReadRecord compares the first two with the expected
 * type and either reads the fields directly or sends an older version through TypeRegistry's
 * upgrade. Stream callbacks and the last error belong to the calling thread, while callbacks and
 * allocators set for a type apply to the whole process.
 */
#include "kcore/record/TaggedTypeRegistry.h"

#include <atomic>
#include <cstring>
#include <string>

#include "kcore/debug/Fatal.h"
#include "kcore/file/File.h"
#include "kcore/record/kkMemory.h"

namespace KCORE {
namespace {

// --- default stream callbacks: files of the engine's file system ----------

void* FileOpen(const char* name, int mode) {
  if (name == nullptr || *name == '\0') return nullptr;
  auto* file = new File();
  // Only mode 2 opens for writing; any other value reads.
  const uint32_t flags = mode == 2 ? (FileFlags::Write | FileFlags::Synchronous)
                                   : (FileFlags::Read | FileFlags::Synchronous | FileFlags::MayFail);
  if (!file->Open(name, flags)) {
    delete file;
    return nullptr;
  }
  return file;
}

void FileClose(void* stream) { delete static_cast<File*>(stream); }

uint32_t FileRead(void* stream, void* address, uint32_t count) {
  return static_cast<uint32_t>(static_cast<File*>(stream)->Read(address, count));
}

uint32_t FileWrite(void* stream, const void* address, uint32_t count) {
  return static_cast<uint32_t>(static_cast<File*>(stream)->Write(address, count));
}

bool FileExistsCallback(const char* name, int) {
  return name != nullptr && *name != '\0' && FileExists(name, 0);
}

uint64_t FileRemaining(void* stream) {
  const auto* file = static_cast<File*>(stream);
  const uint64_t size = file->GetSize();
  // A position beyond the end gives 0; the plain difference would wrap to a huge unsigned number.
  return size >= file->Tell() ? size - file->Tell() : 0;
}

const RecordStreamCallbacks g_defaultCallbacks = {&FileOpen,  &FileClose,          &FileRead,
                                                  &FileWrite, &FileExistsCallback, &FileRemaining};
// Installed callbacks belong to the thread that installs them: the online
// storage client swaps in its buffer streams around a remote call on its own
// thread while the loading thread goes on reading files.
thread_local const RecordStreamCallbacks* t_callbacks = nullptr;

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

const RecordStreamCallbacks* GetStreamCallbacks() { return t_callbacks ? t_callbacks : &g_defaultCallbacks; }

const RecordStreamCallbacks* SetStreamCallbacks(const RecordStreamCallbacks* callbacks) {
  const RecordStreamCallbacks* previous = GetStreamCallbacks();
  // Installing the defaults stores null, the state of a thread that never installed anything, so
  // the returned pointer can be passed back to undo a swap. Only the pointer is kept: the
  // callbacks must outlive their use on this thread.
  t_callbacks = callbacks == &g_defaultCallbacks ? nullptr : callbacks;
  return previous;
}

// Applies to each registered version of the tag. Null becomes a function that does nothing, so the
// two pointers can be called without a test.
bool SetTypeCallbacks(uint32_t tag, RecordCallback postLoad, RecordCallback destroy) {
  bool found = false;
  for (uint32_t i = 0; i < TypeRegistry::TypeCount(); ++i) {
    RecordType* type = TypeRegistry::TypeAt(i);
    if (type->tag != tag) continue;
    type->postLoad = postLoad ? postLoad : &TypeRegistry::NoOpCallback;
    type->destroy = destroy ? destroy : &TypeRegistry::NoOpCallback;
    found = true;
  }
  return found;
}

bool SetTypeAllocator(uint32_t tag, const RecordAllocator* allocator) {
  bool found = false;
  for (uint32_t i = 0; i < TypeRegistry::TypeCount(); ++i) {
    RecordType* type = TypeRegistry::TypeAt(i);
    if (type->tag != tag) continue;
    // Copied by value, so the caller's allocator structure need not outlive the call.
    type->ownAllocator = allocator ? *allocator : g_defaultAllocator;
    found = true;
  }
  return found;
}

const RecordStreamCallbacks* GetDefaultStreamCallbacks() { return &g_defaultCallbacks; }

uint32_t CreateRecord(const char* name, uint32_t tag) {
  const RecordTypeHandle* root = TypeRegistry::FindLatest(tag);
  if (root == nullptr) {
    SetLastError(("unknown record tag '" + TagToString(tag) + "'").c_str());
    return 0;
  }
  return kkMemory::CreateSlot(name, root, false);
}

// The pointer holds until the next SetLastError on the same thread.
const char* GetLastError() { return t_lastError.c_str(); }
void SetLastError(const char* text) { t_lastError = text ? text : ""; }

// The image must already be constructed. After a failure, be it a wrong tag, a newer version or a
// short stream, it is empty and constructed again, so the caller can release it as usual.
bool ReadRecord(void* image, const RecordTypeHandle& root, RecordIo& io) {
  const RecordType& type = *root.type;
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
      void* old = TypeRegistry::CreateRecordData(oldType);
      if (!TypeRegistry::ReadFields(old, oldType, io)) {
        TypeRegistry::ReleaseRecordData(old, oldType);
        ok = false;
      } else {
        // The constructed image owns nothing yet; the upgrade moves into it.
        TypeRegistry::DestroyFields(image, type);
        ok = TypeRegistry::Upgrade(type.tag, header[1], type.version, old, image);
        if (!ok) {
          // The fields were destroyed above, so they are constructed again for the common clean-up
          // below.
          TypeRegistry::ConstructFields(image, type);
          io.Fail("cannot upgrade '" + TagToString(type.tag) + "'");
        }
      }
    }
  }
  if (!ok) {
    // Nothing half-read is kept.
    TypeRegistry::DestroyFields(image, type);
    // Numbers have no constructor; without the memset, values read before the failure would stay.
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
