/*
 * Serves the registry's stream callbacks from ordinary files below a root folder for as long as a
 * RecordFolder lives. Construction remembers the outer folder and the previous callbacks, and
 * destruction puts both back, so nested folders must end in reverse order.
 */
#include "kcore/record/RecordFolder.h"

#include <cstdio>

namespace KCORE {

namespace {

// The innermost folder of the calling thread.
thread_local RecordFolder* t_folder = nullptr;

// Needs a live RecordFolder on the calling thread, since t_folder is used unchecked. Root "a/b"
// and name "c" give "a/b/c".
std::string FolderPathOf(const char* name) { return t_folder->GetRoot() + "/" + name; }

// Mode 2 creates or empties the file; other modes read. Failure gives null.
void* FolderOpen(const char* name, int mode) { return std::fopen(FolderPathOf(name).c_str(), mode == 2 ? "wb" : "rb"); }
void FolderClose(void* stream) { std::fclose(static_cast<FILE*>(stream)); }
uint32_t FolderRead(void* stream, void* address, uint32_t count) {
  return static_cast<uint32_t>(std::fread(address, 1, count, static_cast<FILE*>(stream)));
}
uint32_t FolderWrite(void* stream, const void* address, uint32_t count) {
  return static_cast<uint32_t>(std::fwrite(address, 1, count, static_cast<FILE*>(stream)));
}
bool FolderExists(const char* name, int) {
  FILE* file = std::fopen(FolderPathOf(name).c_str(), "rb");
  if (file) std::fclose(file);
  return file != nullptr;
}
uint64_t FolderRemaining(void* stream) {
  // Measures by seeking to the end and back, so the read position is kept: at 10 of 30 bytes the
  // result is 20.
  FILE* file = static_cast<FILE*>(stream);
  const long at = std::ftell(file);
  std::fseek(file, 0, SEEK_END);
  const long end = std::ftell(file);
  std::fseek(file, at, SEEK_SET);
  return end >= at ? static_cast<uint64_t>(end - at) : 0;
}

constexpr RecordStreamCallbacks kFolderCallbacks = {&FolderOpen,  &FolderClose,  &FolderRead,
                                                    &FolderWrite, &FolderExists, &FolderRemaining};

}  // namespace

// outer_ takes the old t_folder before the body replaces it.
RecordFolder::RecordFolder(std::string root) : root_(std::move(root)), outer_(t_folder) {
  t_folder = this;
  previous_ = TaggedTypeRegistry::SetStreamCallbacks(&kFolderCallbacks);
}

RecordFolder::~RecordFolder() {
  TaggedTypeRegistry::SetStreamCallbacks(previous_);
  t_folder = outer_;
}

}  // namespace KCORE
