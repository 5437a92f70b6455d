#pragma once
// Record streams over a folder of the disk, for the sample level's records
// that the build converts from their glTF sources.

#include <cstdio>
#include <string>

#include "kcore/record/TaggedTypeRegistry.h"

namespace kvisual_test {

// Installs stream callbacks that read record names under `root` for the
// calling thread, and restores the previous ones when it ends.
class RootedRecordFiles {
 public:
  explicit RootedRecordFiles(std::string root) : root_(std::move(root)) {
    instance_ = this;
    previous_ = KCORE::TaggedTypeRegistry::SetStreamCallbacks(&kCallbacks);
  }
  ~RootedRecordFiles() {
    KCORE::TaggedTypeRegistry::SetStreamCallbacks(previous_);
    instance_ = nullptr;
  }
  RootedRecordFiles(const RootedRecordFiles&) = delete;
  RootedRecordFiles& operator=(const RootedRecordFiles&) = delete;

 private:
  static std::string PathOf(const char* name) { return instance_->root_ + "/" + name; }
  static void* Open(const char* name, int mode) {
    return std::fopen(PathOf(name).c_str(), mode == 2 ? "wb" : "rb");
  }
  static void Close(void* stream) { std::fclose(static_cast<FILE*>(stream)); }
  static uint32_t Read(void* stream, void* address, uint32_t count) {
    return static_cast<uint32_t>(std::fread(address, 1, count, static_cast<FILE*>(stream)));
  }
  static uint32_t Write(void* stream, const void* address, uint32_t count) {
    return static_cast<uint32_t>(std::fwrite(address, 1, count, static_cast<FILE*>(stream)));
  }
  static bool Exists(const char* name, int) {
    FILE* file = std::fopen(PathOf(name).c_str(), "rb");
    if (file) std::fclose(file);
    return file != nullptr;
  }
  static uint64_t Remaining(void* stream) {
    FILE* file = static_cast<FILE*>(stream);
    const long at = std::ftell(file);
    std::fseek(file, 0, SEEK_END);
    const long end = std::ftell(file);
    std::fseek(file, at, SEEK_SET);
    return end >= at ? static_cast<uint64_t>(end - at) : 0;
  }

  static inline RootedRecordFiles* instance_ = nullptr;
  static constexpr KCORE::RecordStreamCallbacks kCallbacks = {&Open, &Close, &Read, &Write, &Exists, &Remaining};
  std::string root_;
  const KCORE::RecordStreamCallbacks* previous_ = nullptr;
};

inline const char* SampleRoot() { return KLIB_SAMPLE_RECORDS_DIR; }

}  // namespace kvisual_test
