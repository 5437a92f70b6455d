// Temporary stand-ins for core services that are not in the tree yet; each
// function here is replaced by a thin call into the core once it lands.
#include "ScriptDeps.h"

#include "kcore/Fatal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace KSCRIPT {
namespace detail {
namespace {

constexpr size_t kPoolSize = 0x100000;
size_t g_poolUsed = 0;

struct CrcTable {
  uint32_t entries[256];
  CrcTable() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
      entries[i] = c;
    }
  }
};

}  // namespace

uint32_t TextCrc(const char* text, size_t length) {
  static const CrcTable table;
  uint32_t crc = 0;
  for (size_t i = 0; i < length; ++i) {
    crc = table.entries[(crc ^ static_cast<unsigned char>(text[i])) & 0xFF] ^ (crc >> 8);
  }
  return crc;
}

void* PoolReallocate(void* block, size_t oldSize, size_t newSize) {
  if (block == nullptr) oldSize = 0;
  if (newSize > oldSize && newSize - oldSize > kPoolSize - g_poolUsed) return nullptr;
  void* moved = std::realloc(block, newSize);
  if (moved == nullptr) return nullptr;
  g_poolUsed = g_poolUsed - oldSize + newSize;
  return moved;
}

void PoolFree(void* block, size_t size) {
  if (block == nullptr) return;
  g_poolUsed -= size;
  std::free(block);
}

void PoolSetThreadSafe(bool) {}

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
