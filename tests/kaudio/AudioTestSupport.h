#pragma once
// What the audio tests share: a bank folder on disk written from bank
// records, a resource manager for the test's life, and the configuration
// that renders into memory.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "kaudio/system/AudioEventSystem.h"
#include "kcore/resource/ResourceManager.h"
#include "platform/file/File.h"
#include "platform/sound/SoundTestSupport.h"

namespace AUDIOTEST {

using namespace PLATFORM::SOUND;
using namespace SOUNDTEST;

// A fresh folder under the system's temporary folder, removed with its files.
class AudioTempFolder {
 public:
  AudioTempFolder() {
    char pattern[] = "/tmp/kaudio-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made ? made : "/tmp";
  }
  ~AudioTempFolder() {
    for (const std::string& f : files_) std::remove(f.c_str());
    rmdir(path_.c_str());
  }
  void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string full = path_ + "/" + name;
    std::string error;
    ASSERT_TRUE(PLATFORM::ReplaceFileContents(full.c_str(), bytes.data(), bytes.size(), &error)) << error;
    files_.push_back(full);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

inline std::vector<uint8_t> AudioBankBytes(const BankData& bank) {
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(WriteBank(bank, bytes, &error)) << error;
  return bytes;
}

// A bank with one looping tone event "Play_<name>" on media `media`.
inline BankData AudioToneBank(const char* name, uint32_t media) {
  BankData b;
  b.bankId = HashName(name);
  BankSound s;
  s.id = HashName((std::string("Tone_") + name).c_str());
  s.media = media;
  s.flags = SoundFlags::Loop;
  b.sounds.push_back(s);
  BankEvent e;
  e.id = HashName((std::string("Play_") + name).c_str());
  e.actions.push_back({ActionType::Play, s.id, 0});
  b.events.push_back(e);
  b.media.push_back(media);
  return b;
}

// Keeps a resource manager for the test when none exists, and removes it after.
class AudioResourceManagerScope {
 public:
  AudioResourceManagerScope() : created_(KCORE::ResourceManager::Get() == nullptr) {
    KCORE::ResourceManager::Create();
  }
  ~AudioResourceManagerScope() {
    if (created_) KCORE::ResourceManager::Destroy();
  }

 private:
  bool created_;
};

inline KAUDIO::AudioConfig AudioLoopbackConfig(const std::string& folder) {
  KAUDIO::AudioConfig c = KAUDIO::AudioConfig::Default();
  c.bankFolder = folder.c_str();
  c.output = OutputKind::Loopback;
  return c;
}

// Polls until `done` or two seconds pass.
template <class F>
bool AudioWaitFor(F done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

}  // namespace AUDIOTEST
