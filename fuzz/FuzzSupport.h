#pragma once
// Helpers shared by the fuzz targets.

#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/database/XmlDatabase.h"
#include "kcore/debug/Fatal.h"
#include "kcore/file/File.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/runtime/ScriptHooks.h"
#include "kcore/thread/LoadingLocker.h"

#include <chrono>
#include <cstdlib>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fuzz {

// Reads a fuzz input front to back; past its end every byte reads 0, so a
// target can draw as many values as it likes from a short input.
struct ByteReader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  // Big-endian, so the first bytes steer the high bits.
  int32_t Int() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | Byte();
    return static_cast<int32_t>(v);
  }
  double Number() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | Byte();
    double d;
    static_assert(sizeof d == sizeof v);
    __builtin_memcpy(&d, &v, sizeof d);
    return d;
  }
  // The next sizeof(T) bytes as they lie in memory.
  template <class T>
  T Raw() {
    T v{};
    uint8_t bytes[sizeof(T)] = {};
    for (uint8_t& b : bytes) b = Byte();
    __builtin_memcpy(&v, bytes, sizeof(T));
    return v;
  }
  bool Done() const { return at >= size; }
};

// Latin-1 text widened for the script layer's strings.
inline std::u16string Widen(const char* text) {
  std::u16string wide;
  for (const char* c = text; *c; ++c) wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(*c)));
  return wide;
}

// Fatal reports of refused input are expected: they are counted, not fatal.
inline void IgnoreFatalReports() {
  static const bool installed = [] {
    KCORE::SetFatalErrorHandler([](const char*, int, const char*) { return false; });
    return true;
  }();
  (void)installed;
}

// A file's bytes.
inline std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A file of the source tree, as bytes.
inline std::vector<uint8_t> SourceFile(const char* relative) {
  return FileBytes(std::string(KLIB_ROOT_DIR) + "/" + relative);
}

// With the first byte odd, the rest is XORed over a valid sample (and may
// run past its end), so the search starts from the format's inner parts;
// with it even, the rest is taken as it is.
inline std::vector<uint8_t> OverSample(const std::vector<uint8_t>& sample, const uint8_t* data, size_t size) {
  if (size == 0) return {};
  const uint8_t* rest = data + 1;
  const size_t count = size - 1;
  if (!(data[0] & 1)) return std::vector<uint8_t>(rest, rest + count);
  // The sample copied whole, then only the input's bytes laid over it: a
  // loop over every byte of a large sample, traced compares and all, would
  // cost more than the run itself.
  std::vector<uint8_t> out(sample);
  if (out.size() < count) out.resize(count, 0);
  for (size_t i = 0; i < count; ++i) out[i] ^= rest[i];
  return out;
}

// Scripts are stopped once they have run for a while: `while true do end`
// is a valid settings script, and refusing it promptly is the behaviour.
inline void StopLongScripts() {
  static std::chrono::steady_clock::time_point started;
  started = std::chrono::steady_clock::now();
  KCORE::SetScriptStopCheck(
      [] { return std::chrono::steady_clock::now() - started > std::chrono::milliseconds(100); });
  KCORE::ClearScriptStopped();
}

// The bytes as the XML database "<folder>/<file>" (a memory folder), mounted
// at `at` in the pool and loaded as far as they load. The handle keeps it.
inline KCORE::ResourceHandle MountXmlDatabase(KCORE::PropertyPool& pool, const std::string& folder, const char* file,
                                              const char* at, const std::vector<uint8_t>& bytes) {
  {
    KCORE::File out;
    if (!out.Open((folder + "/" + file).c_str(), KCORE::FileFlags::Write)) std::abort();
    out.Write(bytes.data(), bytes.size());
  }
  KCORE::ResourceHandlerDatabase* handler = pool.GetResourceHandler();
  handler->SetFolder(folder.c_str());
  handler->SetSourceFactory(KCORE::PropertyDbResourceXML::GetFactory());
  handler->AddDatabase(KCORE::PropertyPath(at), file);
  KCORE::ResourceHandle handle = handler->GetDatabase(KCORE::PropertyPath(at));
  for (int k = 0; k < 1000 && !handler->IsAllLoaded(); ++k) handler->Update(&KCORE::LoadingLockerDummy::Instance());
  return handle;
}

}  // namespace fuzz
