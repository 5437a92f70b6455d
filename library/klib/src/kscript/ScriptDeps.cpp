// The script host's seam onto the core runtime. The file functions stand in
// for the engine file system until it is in the tree.
#include "ScriptDeps.h"

#include "kcore/Fatal.h"
#include "kcore/Hash.h"
#include "kcore/PoolMemoryManager.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace KSCRIPT {
namespace detail {
namespace {

// Every Lua state of the program allocates from this one pool; it is created
// on first use and lives until the process ends.
KCORE::PoolMemoryManager& ScriptPool() {
  static KCORE::PoolMemoryManager pool(0x100000, false);
  return pool;
}

}  // namespace

uint32_t TextCrc(const char* text, size_t) { return KCORE::Crc32String(text); }

void* PoolReallocate(void* block, size_t, size_t newSize) { return ScriptPool().Reallocate(block, newSize); }

void PoolFree(void* block, size_t) { ScriptPool().Free(block); }

void PoolSetThreadSafe(bool threadSafe) { ScriptPool().threadSafe = threadSafe; }

bool ReadWholeFile(const char* path, unsigned flags, char** data, size_t* size) {
  *data = nullptr;
  *size = 0;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    if ((flags & 0x200u) == 0) K_FATAL("File '%s' not found from the file system!", path);
    return false;
  }
  size_t capacity = 512;
  char* buffer = static_cast<char*>(std::malloc(capacity));
  size_t used = 0;
  for (;;) {
    if (capacity - used < 512) {
      capacity *= 2;
      buffer = static_cast<char*>(std::realloc(buffer, capacity));
    }
    const size_t got = std::fread(buffer + used, 1, 512, file);
    used += got;
    if (got < 512) break;
  }
  std::fclose(file);
  *data = buffer;
  *size = used;
  return true;
}

void FreeFileData(char* data) { std::free(data); }

bool EngineFileExists(const char* path, unsigned) {
  struct stat info;
  return ::stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace detail
}  // namespace KSCRIPT
