/*
 * Reads a whole sound file into one block of memory through I/O hooks registered in a small table
 * of devices. Both ReadWhole overloads ask the resolver to open the file, by name or by number,
 * and pass the outcome to ReadOpened, which finds the hook by the descriptor's device id, checks
 * the size, reads and closes. A hook must therefore be registered with CreateDevice before a file
 * that names its slot can be read.
 */
#include <cstdio>

#include "platform/sound/SoundEngine.h"

namespace PLATFORM {
namespace SOUND {

StreamManager::StreamManager() = default;
StreamManager::~StreamManager() = default;

// The id is the index of the first free slot, so an id is handed out again after DestroyDevice.
// The table keeps the bare pointer, and nothing here deletes the hook.
uint32_t StreamManager::CreateDevice(const DeviceSettings& settings, BlockingIoHook* hook) {
  if (settings.scheduler != SchedulerKind::Blocking || hook == nullptr) return kInvalidDeviceId;
  for (uint32_t i = 0; i < kMaxDevices; ++i) {
    if (devices_[i] == nullptr) {
      devices_[i] = hook;
      return i;
    }
  }
  return kInvalidDeviceId;
}

void StreamManager::DestroyDevice(uint32_t deviceId) {
  if (deviceId < kMaxDevices) devices_[deviceId] = nullptr;
}

void StreamManager::SetCurrentLanguage(const char* language) { language_ = language ? language : ""; }

Result StreamManager::ReadWhole(const char* fileName, const FileFlags& flags, uint64_t maxSize, void** bytes,
                                uint64_t* size, std::string* error) {
  FileDescriptor file;
  bool syncOpen = true;
  Result opened = resolver_ ? resolver_->Open(fileName, OpenMode::Read, &flags, syncOpen, file) : Result::Fail;
  return ReadOpened(opened, file, fileName ? fileName : "", maxSize, bytes, size, error);
}

Result StreamManager::ReadWhole(uint32_t fileId, const FileFlags& flags, uint64_t maxSize, void** bytes,
                                uint64_t* size, std::string* error) {
  FileDescriptor file;
  bool syncOpen = true;
  Result opened = resolver_ ? resolver_->Open(fileId, OpenMode::Read, &flags, syncOpen, file) : Result::Fail;
  char name[32];
  // This name only serves the error text: file 1234 with the bank codec is reported as "1234.bnk".
  std::snprintf(name, sizeof(name), "%u%s", fileId, flags.codecId == kCodecBank ? ".bnk" : ".wem");
  return ReadOpened(opened, file, name, maxSize, bytes, size, error);
}

// On success the caller takes over the block, which came from HookAllocate; on failure *bytes
// stays null and *size 0. Once the hook is found, every way out closes the file.
Result StreamManager::ReadOpened(Result opened, FileDescriptor& file, const std::string& what, uint64_t maxSize,
                                 void** bytes, uint64_t* size, std::string* error) {
  *bytes = nullptr;
  *size = 0;
  auto fail = [&](const char* why, Result result) {
    if (error) *error = "\"" + what + "\": " + why;
    return result;
  };
  if (opened != Result::Success) return fail("cannot be opened", opened);
  BlockingIoHook* hook = file.deviceId < kMaxDevices ? devices_[file.deviceId] : nullptr;
  if (hook == nullptr) return fail("opened on no device", Result::Fail);
  if (file.size > maxSize) {
    hook->Close(file);
    return fail("is larger than allowed", Result::InvalidParameter);
  }
  void* block = HookAllocate(static_cast<std::size_t>(file.size));
  if (block == nullptr) {
    hook->Close(file);
    return fail("does not fit in the sound memory", Result::NoMemory);
  }
  // In transfers of at most 1 MiB, each at its absolute position.
  constexpr uint64_t kChunk = 1u << 20;
  // A file of 2.5 MiB takes three reads, at 0, 1 MiB and 2 MiB, the last one of 0.5 MiB.
  for (uint64_t at = 0; at < file.size; at += kChunk) {
    uint64_t n = file.size - at < kChunk ? file.size - at : kChunk;
    if (hook->Read(file, at, static_cast<uint8_t*>(block) + at, static_cast<uint32_t>(n)) != Result::Success) {
      HookFree(block);
      hook->Close(file);
      return fail("cannot be read whole", Result::Fail);
    }
  }
  hook->Close(file);
  *bytes = block;
  *size = file.size;
  return Result::Success;
}

}  // namespace SOUND
}  // namespace PLATFORM
