#pragma once
// Helpers shared by the fuzz targets.

#include "kcore/debug/Fatal.h"
#include "kcore/runtime/ScriptHooks.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fuzz {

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
  std::vector<uint8_t> out(std::max(sample.size(), count), 0);
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<uint8_t>((i < sample.size() ? sample[i] : 0) ^ (i < count ? rest[i] : 0));
  }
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

}  // namespace fuzz
