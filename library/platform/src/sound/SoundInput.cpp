// The audio input source: voices whose samples the host hands over through
// callbacks. Each voice is a streaming OpenAL source; before the mixer runs,
// the engine asks the host for enough frames to cover what it will render,
// mixes them down to stereo 32-bit float buffers and queues them.

#include <algorithm>
#include <bit>

#include "SoundEngineImpl.h"

namespace PLATFORM {
namespace SOUND {

namespace {

constexpr uint32_t kSoundInputChunk = 1024;          // frames asked of the host at once
constexpr uint32_t kSoundInputMaxQueuedSeconds = 1;  // a host that answers faster waits

// The speaker bits of a mask in order, as the buffer's channels are laid out.
uint32_t SoundInputChannels(uint32_t mask) { return uint32_t(std::popcount(mask & 0x3Fu)); }

}  // namespace

void SoundEngine::Impl::StopInputVoices(GameObjectId object) {
  for (SoundInputVoice& v : inputVoices) {
    if (v.stopped || (object != kAllGameObjects && v.object != object)) continue;
    alSourceStop(v.source);
    v.stopped = true;
  }
}

void SoundEngine::Impl::ReapInputVoices() {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < inputVoices.size(); ++i) {
    SoundInputVoice& v = inputVoices[i];
    if (!v.stopped && v.ended) {
      ALint state = AL_STOPPED;
      alGetSourcei(v.source, AL_SOURCE_STATE, &state);
      if (state != AL_PLAYING && state != AL_PAUSED) v.stopped = true;  // played out, or never fed
    }
    if (v.stopped) {
      // A stopped source's whole queue counts as processed: take it back to
      // delete the buffers with the source.
      alSourceStop(v.source);
      ALint processed = 0;
      alGetSourcei(v.source, AL_BUFFERS_PROCESSED, &processed);
      while (processed-- > 0) {
        ALuint buffer = 0;
        alSourceUnqueueBuffers(v.source, 1, &buffer);
        if (buffer != 0) v.freeBuffers.push_back(buffer);
      }
      alSourcei(v.source, AL_BUFFER, 0);
      alDeleteSources(1, &v.source);
      if (!v.freeBuffers.empty()) alDeleteBuffers(ALsizei(v.freeBuffers.size()), v.freeBuffers.data());
      continue;
    }
    if (kept != i) inputVoices[kept] = std::move(v);
    ++kept;
  }
  inputVoices.resize(kept);
}

void SoundEngine::Impl::PumpInputVoices(uint32_t frames) {
  if (inputVoices.empty() || inputCallbacks.execute == nullptr) return;
  const uint32_t outputRate = settings.sampleRate ? settings.sampleRate : 48000;
  for (SoundInputVoice& v : inputVoices) {
    if (v.stopped) continue;
    // Take back what the mixer finished.
    ALint processed = 0;
    alGetSourcei(v.source, AL_BUFFERS_PROCESSED, &processed);
    while (processed-- > 0) {
      ALuint buffer = 0;
      alSourceUnqueueBuffers(v.source, 1, &buffer);
      v.freeBuffers.push_back(buffer);
      if (!v.queuedSizes.empty()) {
        v.queuedFrames -= std::min(v.queuedFrames, v.queuedSizes.front());
        v.queuedSizes.erase(v.queuedSizes.begin());
      }
    }
    const float gain = inputCallbacks.getGain ? inputCallbacks.getGain(v.playing, inputCallbacks.context) : 1.0f;
    const SoundGameObject* object = FindObject(v.object);
    bool heard = false;
    for (uint32_t i = 0; object && i < kMaxListeners; ++i)
      heard |= (object->listenerMask & (1u << i)) != 0 && listeners[i].audioOn && listeners[i].enabled;
    alSourcef(v.source, AL_GAIN, heard && gain >= 0.0f ? gain : 0.0f);
    if (v.ended) continue;
    if (v.channels == 0) {
      // The format is asked once, at the first fill: the host learns the
      // playing id from PlaySourcePlugin's answer before the engine asks.
      if (inputCallbacks.getFormat) inputCallbacks.getFormat(v.playing, inputCallbacks.context, &v.format);
      v.channels = SoundInputChannels(v.format.channelMask);
      if (v.channels == 0) {
        Message("audio input of playing id " + std::to_string(v.playing) + " names no speakers");
        v.ended = true;
        continue;
      }
    }
    const uint32_t rate = v.format.sampleRate ? v.format.sampleRate : outputRate;
    const uint64_t wanted =
        std::min<uint64_t>(uint64_t(frames) * rate / outputRate + kSoundInputChunk, uint64_t(rate) * kSoundInputMaxQueuedSeconds);
    while (v.queuedFrames < wanted) {
      AudioInputBuffer buffer;
      buffer.channelMask = v.format.channelMask;
      buffer.maxFrames = kSoundInputChunk;
      inputPlanar.assign(size_t(kSoundInputChunk) * v.channels, 0.0f);
      for (uint32_t c = 0; c < v.channels && c < kAudioInputMaxChannels; ++c)
        buffer.channels[c] = inputPlanar.data() + size_t(c) * kSoundInputChunk;
      inputCallbacks.execute(v.playing, inputCallbacks.context, &buffer);
      const uint32_t got = std::min(buffer.validFrames, kSoundInputChunk);
      if (buffer.status != kAudioInputDataReady || got == 0) {
        if (buffer.status != kAudioInputDataReady) v.ended = true;
        break;
      }
      // Down to stereo, which OpenAL plays unpanned: centre and backs folded
      // in at -3 dB, the low-frequency channel left out.
      inputInterleaved.resize(size_t(got) * 2);
      uint32_t bits[kAudioInputMaxChannels] = {};
      for (uint32_t bit = 0, c = 0; bit < 6 && c < v.channels; ++bit)
        if (v.format.channelMask & (1u << bit)) bits[c++] = 1u << bit;
      for (uint32_t f = 0; f < got; ++f) {
        float left = 0.0f, right = 0.0f;
        for (uint32_t c = 0; c < v.channels; ++c) {
          const float x = inputPlanar[size_t(c) * kSoundInputChunk + f];
          switch (bits[c]) {
            case 0x1: left += x; break;
            case 0x2: right += x; break;
            case 0x4: left += 0.7071f * x; right += 0.7071f * x; break;
            case 0x10: left += 0.7071f * x; break;
            case 0x20: right += 0.7071f * x; break;
            default: break;
          }
        }
        inputInterleaved[2 * size_t(f)] = left;
        inputInterleaved[2 * size_t(f) + 1] = right;
      }
      ALuint alBuffer = 0;
      if (!v.freeBuffers.empty()) {
        alBuffer = v.freeBuffers.back();
        v.freeBuffers.pop_back();
      } else {
        alGetError();
        alGenBuffers(1, &alBuffer);
        if (alGetError() != AL_NO_ERROR) break;
      }
      alBufferData(alBuffer, AL_FORMAT_STEREO_FLOAT32, inputInterleaved.data(),
                   ALsizei(inputInterleaved.size() * sizeof(float)), ALsizei(rate));
      alSourceQueueBuffers(v.source, 1, &alBuffer);
      v.queuedSizes.push_back(got);
      v.queuedFrames += got;
    }
    // Started, or starved and fed again.
    ALint state = AL_STOPPED;
    alGetSourcei(v.source, AL_SOURCE_STATE, &state);
    if (state != AL_PLAYING && v.queuedFrames > 0) alSourcePlay(v.source);
  }
}

void SoundEngine::SetAudioInputCallbacks(const AudioInputCallbacks& callbacks) {
  if (impl_ == nullptr) return;
  std::lock_guard<std::recursive_mutex> guard(impl_->lock);
  impl_->inputCallbacks = callbacks;
}

Result SoundEngine::RegisterSourcePlugin(uint32_t company, uint32_t pluginId) {
  if (impl_ == nullptr) return Result::NotInitialised;
  std::lock_guard<std::recursive_mutex> guard(impl_->lock);
  if (!IsSourcePluginRegistered(company, pluginId)) impl_->sourcePlugins.push_back({company, pluginId});
  impl_->Register(PluginType::Source, company, pluginId);
  return Result::Success;
}

bool SoundEngine::IsSourcePluginRegistered(uint32_t company, uint32_t pluginId) const {
  if (impl_ == nullptr) return false;
  std::lock_guard<std::recursive_mutex> guard(impl_->lock);
  for (const auto& entry : impl_->sourcePlugins)
    if (entry.key == company && entry.value == pluginId) return true;
  return false;
}

PlayingId SoundEngine::PlaySourcePlugin(uint32_t pluginId, uint32_t company, GameObjectId object) {
  if (impl_ == nullptr) return 0;
  std::lock_guard<std::recursive_mutex> guard(impl_->lock);
  Impl& e = *impl_;
  // A generated source plays from a bank, not from the host's callbacks.
  if (!IsSourcePluginRegistered(company, pluginId) || FindSourcePlugin(company, pluginId) != nullptr ||
      e.inputCallbacks.execute == nullptr ||
      e.FindObject(object) == nullptr)
    return 0;
  PlayingId playing = e.nextPlaying++;
  if (e.nextPlaying == 0) e.nextPlaying = 1;
  SoundInputVoice voice;
  voice.object = object;
  voice.playing = playing;
  alGetError();
  alGenSources(1, &voice.source);
  if (alGetError() != AL_NO_ERROR) return 0;
  // Heard as it is, not placed: a video's track is mixed for the speakers.
  alSourcei(voice.source, AL_SOURCE_RELATIVE, AL_TRUE);
  alSourcef(voice.source, AL_ROLLOFF_FACTOR, 0.0f);
  alSource3f(voice.source, AL_POSITION, 0.0f, 0.0f, 0.0f);
  e.inputVoices.push_back(std::move(voice));
  return playing;
}

Result SoundEngine::StopSourcePlugin(uint32_t pluginId, uint32_t company, PlayingId id) {
  if (impl_ == nullptr) return Result::NotInitialised;
  std::lock_guard<std::recursive_mutex> guard(impl_->lock);
  if (!IsSourcePluginRegistered(company, pluginId)) return Result::InvalidParameter;
  for (SoundInputVoice& v : impl_->inputVoices) {
    if (v.playing != id || v.stopped) continue;
    alSourceStop(v.source);
    v.stopped = true;
    impl_->ReapInputVoices();
    return Result::Success;
  }
  return Result::UnknownId;
}

Result SoundEngine::SetMultiplePositions(GameObjectId object, const ListenerPosition* positions, uint32_t count,
                                         MultiPositionType type) {
  if (impl_ == nullptr) return Result::NotInitialised;
  if (positions == nullptr && count > 0) return Result::InvalidParameter;
  std::lock_guard<std::recursive_mutex> guard(impl_->lock);
  SoundGameObject* o = impl_->FindObject(object);
  if (o == nullptr) return Result::UnknownId;
  o->positions.assign(positions, positions + count);
  o->positionType = type;
  if (count > 0) {
    o->position = positions[0].position;
    o->orientation = positions[0].front;
  }
  return Result::Success;
}

}  // namespace SOUND
}  // namespace PLATFORM
