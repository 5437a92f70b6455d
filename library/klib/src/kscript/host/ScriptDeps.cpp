// The script host's seam onto the core runtime: the script memory pool, the
// text CRC and the engine file system.
#include "ScriptDeps.h"

#include "kcore/file/File.h"
#include "kcore/container/Hash.h"
#include "kcore/memory/PoolMemoryManager.h"

#include <cstdlib>
#include <cstring>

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
  KCORE::File file;
  if (!file.Open(path, flags) || !file.IsOpen()) return false;
  // Read in blocks of 512 bytes, as the loader takes them.
  size_t capacity = 512;
  char* buffer = static_cast<char*>(std::malloc(capacity));
  size_t used = 0;
  for (;;) {
    if (capacity - used < 512) {
      capacity *= 2;
      buffer = static_cast<char*>(std::realloc(buffer, capacity));
    }
    const size_t got = static_cast<size_t>(file.Read(buffer + used, 512));
    used += got;
    if (got < 512) break;
  }
  file.Close();
  *data = buffer;
  *size = used;
  return true;
}

void FreeFileData(char* data) { std::free(data); }

bool EngineFileExists(const char* path, unsigned flags) { return KCORE::FileExists(path, flags); }

}  // namespace detail
}  // namespace KSCRIPT
