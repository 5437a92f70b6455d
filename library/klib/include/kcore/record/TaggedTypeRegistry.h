#pragma once
// The tagged record store: start-up, stream callbacks, the default allocation
// pair and record creation by tag.

#include <cstdint>

#include "kcore/record/TypeRegistry.h"

namespace KCORE {

// How the store reaches record files. Open modes: 1 read, 2 write.
struct RecordStreamCallbacks {
  void* (*open)(const char* name, int mode);
  void (*close)(void* stream);
  // Each returns the number of bytes moved; fewer than asked is an error.
  uint32_t (*read)(void* stream, void* address, uint32_t count);
  uint32_t (*write)(void* stream, const void* address, uint32_t count);
  bool (*exists)(const char* name, int mode);
  // Bytes left to read, or UINT64_MAX when the stream cannot tell. May be null.
  uint64_t (*remaining)(void* stream);
};

namespace TaggedTypeRegistry {

// Start-up: fills the field kind tables; with resolveReferences, loading a
// block opens the blocks its references name.
void Initialize(bool resolveReferences);
// Closes every open block.
void Shutdown();
bool IsResolvingReferences();

const RecordAllocator* GetDefaultAllocator();

// The callbacks of the calling thread: the installed ones, else the defaults.
const RecordStreamCallbacks* GetStreamCallbacks();
// Installs callbacks for the calling thread (null restores the defaults) and
// returns the previous ones. Other threads keep their own.
const RecordStreamCallbacks* SetStreamCallbacks(const RecordStreamCallbacks* callbacks);
const RecordStreamCallbacks* GetDefaultStreamCallbacks();

// Replace, on every registered version of a tag, the after-load and destroy
// callbacks (null: none) or the allocation pair (null: the default pair). Run
// at start-up before records of the tag exist. False for an unknown tag.
bool SetTypeCallbacks(uint32_t tag, RecordCallback postLoad, RecordCallback destroy);
bool SetTypeAllocator(uint32_t tag, const RecordAllocator* allocator);

// A block slot holding a freshly constructed image of the tag's latest root
// type; not loaded and not entered in the table of names. 0 for an unknown tag.
uint32_t CreateRecord(const char* name, uint32_t tag);

// The text of the last refused load or save on this thread.
const char* GetLastError();
void SetLastError(const char* text);

// Reads one record (u32 tag, u32 version, fields) from io into image, a
// constructed image of the tag's latest root type; upgrades older versions.
// On failure the image is reset to its constructed state.
bool ReadRecord(void* image, const RecordTypeHandle& root, RecordIo& io);
// Writes tag, version and fields of image at the root's type.
bool WriteRecord(const void* image, const RecordTypeHandle& root, RecordIo& io);

}  // namespace TaggedTypeRegistry

// Sizes beyond which a stream that cannot tell its size is not trusted.
constexpr uint64_t kRecordUnknownStreamLimit = 256ull << 20;

}  // namespace KCORE
