/*
 * Serves a sound engine's file requests from ordinary files. AddDevice comes first: it creates the
 * blocking device whose id goes into the descriptors. Each Open builds a full path from a name or
 * an id, and OpenFile then stores a new KCORE::File in the descriptor's handle. Read, Write and
 * Close cast that handle back, and the File lives until Close deletes it.
 */
#include "kaudio/io/MultiIODeviceDispatcher.h"

#include <cstdio>

#include "kcore/file/File.h"

namespace KAUDIO {

namespace {

// KCORE::File flags by open mode: reads may fail quietly (the engine
// reports a missing bank itself).
constexpr uint32_t kDispatcherReadFlags = 0x209;
constexpr uint32_t kDispatcherUpdateFlags = 0x20E;
constexpr uint32_t kDispatcherOverwriteFlags = 0x20A;
// Media the engine opens from the base path itself.
constexpr uint32_t kDispatcherExternalCodec = 201;

}  // namespace

MultiIODeviceDispatcher::MultiIODeviceDispatcher(SND::StreamManager& streams) : streams_(streams) {}

MultiIODeviceDispatcher::~MultiIODeviceDispatcher() {
  // Another object may have been registered as the resolver, and that one must stay in place.
  if (streams_.GetFileLocationResolver() == this) streams_.SetFileLocationResolver(nullptr);
  if (deviceId_ != SND::kInvalidDeviceId) streams_.DestroyDevice(deviceId_);
}

SND::Result MultiIODeviceDispatcher::AddDevice(const SND::DeviceSettings& settings) {
  // An existing resolver is kept. This step comes before the scheduler check, so a refused call
  // can still leave this object registered, which the destructor undoes.
  if (streams_.GetFileLocationResolver() == nullptr) streams_.SetFileLocationResolver(this);
  // Reads and writes here finish before they return, which suits only the blocking scheduler.
  if (settings.scheduler != SND::SchedulerKind::Blocking) return SND::Result::Fail;
  openAsynchronously_ = false;
  deviceId_ = streams_.CreateDevice(settings, this);
  return deviceId_ != SND::kInvalidDeviceId ? SND::Result::Success : SND::Result::Fail;
}

// Null clears the path. No separator is added when paths are joined, so the text has to end with
// one.
void MultiIODeviceDispatcher::SetBasePath(const char* path) { basePath_ = path ? path : ""; }

// Joins base path, bank folder, language folder and name, in that order, skipping the parts that
// do not apply. A bank "a.bnk" with bank path "banks\" and language "English" becomes the base
// path followed by "banks\English\a.bnk". The output is written only on success.
SND::Result MultiIODeviceDispatcher::GetFullFilePathByName(const char* fileName, const SND::FileFlags* flags,
                                                           std::string* path) const {
  if (fileName == nullptr) return SND::Result::InvalidParameter;
  std::string name = fileName;
  if (name.size() >= kMaxAudioPath) return SND::Result::InvalidParameter;
  std::string full;
  // Such a name is used without the base path, though a language folder may still be put in front
  // of it.
  bool external = flags != nullptr && flags->companyId == 0 && flags->codecId == kDispatcherExternalCodec;
  if (!external) full = basePath_;
  if (flags != nullptr && flags->companyId == 0 && flags->codecId == SND::kCodecBank) full += bankPath_;
  if (flags != nullptr && flags->languageSpecific) {
    full += streams_.GetCurrentLanguage();
    full += "\\";
  }
  full += name;
  if (full.size() >= kMaxAudioPath) return SND::Result::Fail;
  *path = full;
  return SND::Result::Success;
}

// Flags are required here because the codec chooses both the folder and the extension. Unlike the
// lookup by name, files other than banks get the media folder.
SND::Result MultiIODeviceDispatcher::GetFullFilePathById(uint32_t fileId, const SND::FileFlags* flags,
                                                         std::string* path) const {
  if (flags == nullptr) return SND::Result::InvalidParameter;
  if (flags->companyId > 1) return SND::Result::Fail;
  std::string full = basePath_.substr(0, kMaxAudioPath - 1);
  full += flags->codecId != SND::kCodecBank ? mediaPath_ : bankPath_;
  if (full.size() >= kMaxAudioPath) return SND::Result::Fail;
  if (flags->languageSpecific) {
    full += streams_.GetCurrentLanguage();
    full += "\\";
    if (full.size() >= kMaxAudioPath) return SND::Result::Fail;
  }
  // Room for ten digits, the extension and the terminator.
  if (full.size() + 15 > kMaxAudioPath) return SND::Result::Fail;
  char name[24];
  // Id 42 becomes "42.bnk" for a bank and "42.wem" for any other codec.
  std::snprintf(name, sizeof(name), flags->codecId == SND::kCodecBank ? "%u.bnk" : "%u.wem", fileId);
  full += name;
  *path = full;
  return SND::Result::Success;
}

SND::Result MultiIODeviceDispatcher::OpenFile(SND::OpenMode mode, const std::string& path, SND::FileDescriptor& out) {
  uint32_t flags = 0;
  switch (mode) {
    case SND::OpenMode::Read:
      flags = kDispatcherReadFlags;
      // A missing file is turned away before a File is created for it.
      if (!KCORE::FileExists(path.c_str(), 0)) return SND::Result::Fail;
      break;
    case SND::OpenMode::Write:
    case SND::OpenMode::ReadWrite:
      flags = kDispatcherUpdateFlags;
      break;
    case SND::OpenMode::WriteOverwrite:
      flags = kDispatcherOverwriteFlags;
      break;
    default:
      return SND::Result::InvalidParameter;
  }
  auto* file = new KCORE::File(path.c_str(), flags);
  // The File exists even if opening failed, so it is deleted here, before the descriptor would
  // take it over.
  if (!file->IsOpen()) {
    delete file;
    return SND::Result::Fail;
  }
  out.size = file->GetSize();
  out.sector = 0;
  // Zero marks the descriptor as owning its file, which Close checks before deleting anything.
  out.customParamSize = 0;
  out.handle = file;
  out.deviceId = deviceId_;
  return SND::Result::Success;
}

SND::Result MultiIODeviceDispatcher::Open(const char* fileName, SND::OpenMode mode, const SND::FileFlags* flags,
                                          bool& syncOpen, SND::FileDescriptor& out) {
  // Tells the caller that the open is complete on return. The device id is set before the path is
  // built, so it is filled in even when the open fails.
  syncOpen = true;
  out.deviceId = deviceId_;
  std::string path;
  SND::Result built = GetFullFilePathByName(fileName, flags, &path);
  if (built != SND::Result::Success) return built;
  return OpenFile(mode, path, out);
}

SND::Result MultiIODeviceDispatcher::Open(uint32_t fileId, SND::OpenMode mode, const SND::FileFlags* flags,
                                          bool& syncOpen, SND::FileDescriptor& out) {
  syncOpen = true;
  out.deviceId = deviceId_;
  std::string path;
  SND::Result built = GetFullFilePathById(fileId, flags, &path);
  if (built != SND::Result::Success) return built;
  return OpenFile(mode, path, out);
}

SND::Result MultiIODeviceDispatcher::Read(SND::FileDescriptor& file, uint64_t position, void* buffer,
                                          uint32_t size) {
  auto* f = static_cast<KCORE::File*>(file.handle);
  if (f == nullptr || !f->IsOpen()) return SND::Result::Fail;
  // Each read seeks to an absolute position, so earlier calls do not matter. Seek and read are
  // separate steps on one shared file position, so two calls on the same descriptor must not
  // overlap.
  if (f->Seek(static_cast<int64_t>(position), KCORE::SeekOrigin::Begin) < 0) return SND::Result::Fail;
  // A short read is a failure: asking for 4096 bytes with 1000 left returns Fail, though the
  // buffer may already hold some data.
  return f->Read(buffer, size) == size ? SND::Result::Success : SND::Result::Fail;
}

SND::Result MultiIODeviceDispatcher::Write(SND::FileDescriptor& file, uint64_t position, const void* buffer,
                                           uint32_t size) {
  auto* f = static_cast<KCORE::File*>(file.handle);
  if (f == nullptr || !f->IsOpen()) return SND::Result::Fail;
  if (f->Seek(static_cast<int64_t>(position), KCORE::SeekOrigin::Begin) < 0) return SND::Result::Fail;
  // A partial write also returns Fail, and the bytes already written are not taken back.
  return f->Write(buffer, size) == size ? SND::Result::Success : SND::Result::Fail;
}

SND::Result MultiIODeviceDispatcher::Close(SND::FileDescriptor& file) {
  if (file.customParamSize != 0) return SND::Result::Success;  // inside a package: nothing of its own
  auto* f = static_cast<KCORE::File*>(file.handle);
  if (f == nullptr || !f->IsOpen()) return SND::Result::Fail;
  f->Close();
  delete f;
  // Clearing the handle makes a second Close of the same descriptor return Fail instead of
  // deleting twice.
  file.handle = nullptr;
  return SND::Result::Success;
}

}  // namespace KAUDIO
