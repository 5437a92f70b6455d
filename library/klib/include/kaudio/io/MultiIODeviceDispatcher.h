#pragma once
// The sound engine's file access: the file-location resolver that turns
// bank and media names and ids into paths under the bank folder, and the
// blocking device that reads them through KCORE::File, so banks come from
// the disk or the mounted archives like every other data file.

#include <cstdint>
#include <string>

#include "platform/sound/SoundEngine.h"

namespace KAUDIO {

namespace SND = PLATFORM::SOUND;

// Paths of 260 characters or more are refused, as on the system the data
// was authored for.
constexpr std::size_t kMaxAudioPath = 260;

class MultiIODeviceDispatcher : public SND::FileLocationResolver, public SND::BlockingIoHook {
 public:
  explicit MultiIODeviceDispatcher(SND::StreamManager& streams);
  ~MultiIODeviceDispatcher() override;
  MultiIODeviceDispatcher(const MultiIODeviceDispatcher&) = delete;
  MultiIODeviceDispatcher& operator=(const MultiIODeviceDispatcher&) = delete;

  // Becomes the stream manager's resolver when it has none; refuses (Fail)
  // settings that are not blocking; otherwise creates the device.
  SND::Result AddDevice(const SND::DeviceSettings& settings);
  uint32_t GetDeviceId() const { return deviceId_; }

  void SetBasePath(const char* path);
  const std::string& GetBasePath() const { return basePath_; }
  // Sub-paths for banks and media, empty unless set.
  void SetBankPath(const char* path) { bankPath_ = path ? path : ""; }
  void SetMediaPath(const char* path) { mediaPath_ = path ? path : ""; }

  // Resolver: always synchronous.
  SND::Result Open(const char* fileName, SND::OpenMode mode, const SND::FileFlags* flags, bool& syncOpen,
                   SND::FileDescriptor& out) override;
  SND::Result Open(uint32_t fileId, SND::OpenMode mode, const SND::FileFlags* flags, bool& syncOpen,
                   SND::FileDescriptor& out) override;

  // Blocking device.
  SND::Result Read(SND::FileDescriptor& file, uint64_t position, void* buffer, uint32_t size) override;
  SND::Result Write(SND::FileDescriptor& file, uint64_t position, const void* buffer, uint32_t size) override;
  SND::Result Close(SND::FileDescriptor& file) override;

  // The path of a file by name or id (company 0 or 1 only; banks "<id>.bnk",
  // media "<id>.wem"; the language folder for language-specific files);
  // Fail when it would reach 260 characters.
  SND::Result GetFullFilePathByName(const char* fileName, const SND::FileFlags* flags, std::string* path) const;
  SND::Result GetFullFilePathById(uint32_t fileId, const SND::FileFlags* flags, std::string* path) const;
  // Opens the file for the mode (0-3; others InvalidParameter).
  SND::Result OpenFile(SND::OpenMode mode, const std::string& path, SND::FileDescriptor& out);

 private:
  SND::StreamManager& streams_;
  uint32_t deviceId_ = SND::kInvalidDeviceId;
  bool openAsynchronously_ = false;
  std::string basePath_;
  std::string bankPath_;
  std::string mediaPath_;
};

}  // namespace KAUDIO
