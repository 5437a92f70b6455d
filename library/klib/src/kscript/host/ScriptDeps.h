#pragma once
// What the script host needs of the core runtime, behind one small seam: the
// script memory pool, the text CRC of method names and the engine file system.

#include <cstddef>
#include <cstdint>

namespace KSCRIPT {
namespace detail {

// CRC-32 over the text's bytes (reflected polynomial 0xEDB88320, start 0, no
// final inversion).
uint32_t TextCrc(const char* text, size_t length);

// The process-wide 1 MiB pool every Lua state allocates from.
void* PoolReallocate(void* block, size_t oldSize, size_t newSize);
void PoolFree(void* block, size_t size);
void PoolSetThreadSafe(bool threadSafe);

// Engine file system: reads a whole file. Returns false when it is not there;
// unless `quiet`, a missing file is reported as fatal first.
bool ReadWholeFile(const char* path, unsigned flags, char** data, size_t* size);
void FreeFileData(char* data);
bool EngineFileExists(const char* path, unsigned flags);

}  // namespace detail
}  // namespace KSCRIPT
