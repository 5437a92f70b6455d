// Bank loading: read through the stream manager, checked, media decoded into
// OpenAL buffers; synchronously on the caller's thread or queued for the
// bank thread, which calls the completion there.

#include <new>
#include <string>

#include "SoundEngineImpl.h"
#include "platform/sound/SoundMedia.h"

namespace PLATFORM {
namespace SOUND {

// Sound banks are loaded into memory and OpenAL buffers here and taken out again, either on the
// caller's thread or through a job queue drained by one loop. Both ways end in LoadBankNow and
// UnloadBankNow. A load reads, parses and decodes outside its own locked sections, then takes the
// engine lock to check for a duplicate, check the memory budget and publish the bank in `banks`.
// An unload holds that lock throughout and stops the bank's voices before freeing it. FreeBank
// subtracts the bank's size from bankBytes, so the size must have been added there first.
void SoundEngine::Impl::FreeBank(SoundLoadedBank* bank) {
  ReleaseBankEffects(*bank);
  for (SoundMediaBuffer& m : bank->media) {
    if (m.buffer != 0) alDeleteBuffers(1, &m.buffer);
  }
  for (SoundMediaBuffer& m : bank->sourceBuffers) {
    if (m.buffer != 0) alDeleteBuffers(1, &m.buffer);
  }
  bankBytes -= bank->bytes;
  bank->~SoundLoadedBank();
  HookFree(bank);
}

Result SoundEngine::Impl::LoadBankNow(const std::string& name, uint32_t* bankId) {
  uint32_t id = HashName(name.c_str());
  if (bankId != nullptr) *bankId = id;
  {
    // This early check only saves work. The lock is dropped before the slow read, so another
    // thread can load the same bank meanwhile, and the check is repeated before publishing.
    std::lock_guard<std::recursive_mutex> guard(lock);
    for (const SoundLoadedBank* b : banks) {
      if (b->bankId == id) return Result::BankAlreadyLoaded;
    }
  }
  void* bytes = nullptr;
  uint64_t size = 0;
  std::string error;
  FileFlags flags;
  flags.codecId = kCodecBank;
  Result read = streams->ReadWhole(name.c_str(), flags, settings.bankMemorySize, &bytes, &size, &error);
  // Only a plain Fail leads to the second try by id; other results are returned as they are. If
  // both tries fail, the message carries both reasons.
  if (read == Result::Fail) {
    // Banks may also be stored by id ("<id>.bnk"), as the bank tool writes them.
    std::string byIdError;
    read = streams->ReadWhole(id, flags, settings.bankMemorySize, &bytes, &size, &byIdError);
    if (read != Result::Success) error += "; by id " + byIdError;
  }
  if (read != Result::Success) {
    Message("sound bank " + error);
    return read;
  }
  void* block = HookAllocate(sizeof(SoundLoadedBank));
  if (block == nullptr) {
    HookFree(bytes);
    return Result::NoMemory;
  }
  // The object is built in raw hook memory, so it has to be ended with an explicit destructor call
  // and HookFree, not with delete.
  auto* bank = new (block) SoundLoadedBank();
  bank->bankId = id;
  bank->name = name;
  bank->bytes = size;
  bool parsed = ReadBank(bytes, static_cast<std::size_t>(size), name.c_str(), bank->data, &error);
  HookFree(bytes);
  // The bank has no buffers or effect slots yet and is not counted in bankBytes, so it is
  // destroyed by hand instead of through FreeBank.
  if (!parsed) {
    Message(error);
    bank->~SoundLoadedBank();
    HookFree(block);
    return Result::InvalidBank;
  }
  // One slot per effect at the same index, which AttachEffects relies on. The slots stay empty
  // until a voice first needs them.
  bank->effectSlots.resize(bank->data.effects.size());
  MakeSourceBuffers(*bank);
  bool vorbis = false;
  {
    // Taken once: a codec registered while the bank loads counts from the next bank on.
    std::lock_guard<std::recursive_mutex> guard(lock);
    vorbis = IsRegistered(PluginType::Codec, kCodecVorbis.company, kCodecVorbis.id);
  }
  // Media: "<id>.wem" through the resolver, decoded into buffers.
  for (uint32_t mediaId : bank->data.media) {
    FileFlags mediaFlags;
    mediaFlags.codecId = kCodecMedia;
    void* mediaBytes = nullptr;
    uint64_t mediaSize = 0;
    // Media that cannot be read or decoded is reported and skipped; the bank still loads with the
    // rest.
    if (streams->ReadWhole(mediaId, mediaFlags, settings.maxMediaBytes, &mediaBytes, &mediaSize, &error) !=
        Result::Success) {
      Message("sound bank \"" + name + "\": media " + error);
      continue;
    }
    DecodedMedia pcm;
    // A mono 16-bit frame takes 2 bytes, so this many frames would fill the whole bank memory:
    // 1,000,000 bytes give 500,000 frames.
    uint64_t maxFrames = static_cast<uint64_t>(settings.bankMemorySize) / 2;
    bool decoded = DecodeMedia(mediaBytes, mediaSize, maxFrames, vorbis, &pcm, &error);
    HookFree(mediaBytes);
    if (!decoded) {
      Message("sound bank \"" + name + "\": media " + std::to_string(mediaId) + " refused: " + error);
      continue;
    }
    uint32_t pcmBytes = pcm.frames * pcm.channels * 2;
    SoundMediaBuffer m;
    m.id = mediaId;
    m.bytes = pcmBytes;
    // The peak of each block, for meters: a frame's loudest channel.
    m.peaks.resize((pcm.frames + kSoundMeterBlock - 1) / kSoundMeterBlock);
    for (uint32_t f = 0; f < pcm.frames; ++f) {
      for (uint32_t c = 0; c < pcm.channels; ++c) {
        int v = pcm.samples[static_cast<std::size_t>(f) * pcm.channels + c];
        // The sample is held in an int, so negating -32768 does not overflow; it gives a level of
        // exactly 1.0.
        float level = static_cast<float>(v < 0 ? -v : v) / 32768.0f;
        float& peak = m.peaks[f / kSoundMeterBlock];
        if (level > peak) peak = level;
      }
    }
    // Clears any older error, so that the next check speaks only for alGenBuffers.
    alGetError();
    alGenBuffers(1, &m.buffer);
    if (alGetError() == AL_NO_ERROR) {
      alBufferData(m.buffer, pcm.channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, pcm.samples,
                   static_cast<ALsizei>(pcmBytes), static_cast<ALsizei>(pcm.sampleRate));
      if (alGetError() != AL_NO_ERROR) {
        alDeleteBuffers(1, &m.buffer);
        m.buffer = 0;
      }
    } else {
      m.buffer = 0;
    }
    // alBufferData has copied the samples, so they can go whether or not the buffer was made.
    HookFree(pcm.samples);
    if (m.buffer != 0) {
      bank->media.push_back(std::move(m));
      bank->bytes += pcmBytes;
    }
  }
  std::lock_guard<std::recursive_mutex> guard(lock);
  for (const SoundLoadedBank* b : banks) {
    if (b->bankId == id) {
      bankBytes += bank->bytes;  // FreeBank takes them off again
      FreeBank(bank);
      return Result::BankAlreadyLoaded;
    }
  }
  // Checked with the final size, file bytes plus decoded samples. A total exactly equal to the
  // limit still fits.
  if (bankBytes + bank->bytes > settings.bankMemorySize) {
    Message("sound bank \"" + name + "\" does not fit in the bank memory");
    bankBytes += bank->bytes;
    FreeBank(bank);
    return Result::NoMemory;
  }
  bankBytes += bank->bytes;
  banks.push_back(bank);
  return Result::Success;
}

Result SoundEngine::Impl::UnloadBankNow(uint32_t bankId) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  for (std::size_t i = 0; i < banks.size(); ++i) {
    if (banks[i]->bankId != bankId) continue;
    // Voices go first, because OpenAL refuses to delete a buffer that a source still holds.
    StopBankVoices(bankId);
    ReapVoices();
    FreeBank(banks[i]);
    banks.erase(banks.begin() + static_cast<std::ptrdiff_t>(i));
    return Result::Success;
  }
  return Result::UnknownId;
}

void SoundEngine::Impl::BankThreadMain() {
  for (;;) {
    SoundBankJob job;
    {
      std::unique_lock<std::mutex> guard(jobLock);
      // Jobs queued before Term still run, so every callback comes.
      jobReady.wait(guard, [this] { return stopping || !jobs.empty(); });
      // The wait ends with an empty queue only when stopping is set, so the thread leaves after
      // the last job.
      if (jobs.empty()) return;
      job = std::move(jobs.front());
      // Jobs run in the order they were queued, so an unload queued after a load of the same bank
      // finds it.
      jobs.erase(jobs.begin());
    }
    // jobLock is already released here, so other threads, and the callback itself, can queue jobs
    // while this one runs.
    Result result = job.load ? LoadBankNow(job.name, nullptr) : UnloadBankNow(job.bankId);
    if (job.callback != nullptr) job.callback(job.bankId, result, job.cookie);
  }
}

Result SoundEngine::LoadBank(const char* name, uint32_t* bankId) {
  if (impl_ == nullptr) return Result::NotInitialised;
  if (name == nullptr || *name == 0) return Result::InvalidParameter;
  return impl_->LoadBankNow(name, bankId);
}

Result SoundEngine::UnloadBank(const char* name) {
  if (impl_ == nullptr) return Result::NotInitialised;
  if (name == nullptr) return Result::InvalidParameter;
  return impl_->UnloadBankNow(HashName(name));
}

// Success means only that the job was queued; the outcome of the load goes to the callback. The id
// is written at once, since it is just the hash of the name.
Result SoundEngine::LoadBank(const char* name, BankCallback callback, void* cookie, uint32_t* bankId) {
  if (impl_ == nullptr) return Result::NotInitialised;
  if (name == nullptr || *name == 0) return Result::InvalidParameter;
  SoundBankJob job;
  job.load = true;
  job.name = name;
  job.bankId = HashName(name);
  job.callback = callback;
  job.cookie = cookie;
  if (bankId != nullptr) *bankId = job.bankId;
  {
    std::lock_guard<std::mutex> guard(impl_->jobLock);
    impl_->jobs.push_back(std::move(job));
  }
  impl_->jobReady.notify_one();
  return Result::Success;
}

// An id that is not loaded is still accepted here, and the callback then gets UnknownId.
Result SoundEngine::UnloadBank(uint32_t bankId, BankCallback callback, void* cookie) {
  if (impl_ == nullptr) return Result::NotInitialised;
  SoundBankJob job;
  job.load = false;
  job.bankId = bankId;
  job.callback = callback;
  job.cookie = cookie;
  {
    std::lock_guard<std::mutex> guard(impl_->jobLock);
    impl_->jobs.push_back(std::move(job));
  }
  impl_->jobReady.notify_one();
  return Result::Success;
}

// A bank still being read or decoded counts as not loaded, since it joins `banks` as the last step
// of its load.
bool SoundEngine::IsBankLoaded(uint32_t bankId) const {
  if (impl_ == nullptr) return false;
  std::lock_guard<std::recursive_mutex> guard(impl_->lock);
  for (const SoundLoadedBank* b : impl_->banks) {
    if (b->bankId == bankId) return true;
  }
  return false;
}

}  // namespace SOUND
}  // namespace PLATFORM
