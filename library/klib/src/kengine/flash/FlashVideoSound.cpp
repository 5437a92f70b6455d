// Video sound through the sound engine's audio input source. The system's
// lock guards the playing-id map and the streams' state; it is never held
// while calling the sound engine, whose lock is held around the callbacks.

#include "kengine/flash/FlashVideoSound.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

namespace KFLASH {

using namespace PLATFORM::SOUND;

namespace {

// Sound-engine objects of video streams: a range of their own.
constexpr GameObjectId kFlashVideoObjectBase = 0x7F000000u;
std::atomic<uint32_t> g_flashVideoNextObject{0};

}  // namespace

// --- System -------------------------------------------------------------------

FlashVideoSoundSystem::FlashVideoSoundSystem(SoundEngine* engine) : engine_(engine) {
  if (!engine_ || !engine_->IsInitialised()) return;
  // The callbacks get this object as their context and cast it back, so it must stay at the same
  // address while they are set.
  engine_->SetAudioInputCallbacks({&OnExecute, &OnGetFormat, &OnGetGain, this});
  initialised_ = engine_->RegisterSourcePlugin(kPluginCompany, kPluginId) == Result::Success;
}

FlashVideoSoundSystem::~FlashVideoSoundSystem() {
  if (!initialised_) return;
  if (engine_->IsInitialised()) {
    engine_->RenderAudio();
    // Cleared before the object goes, because the callbacks would otherwise be left with a
    // dangling context.
    engine_->SetAudioInputCallbacks({});
  }
  std::lock_guard<std::mutex> lock(mutex_);
  playing_.clear();
}

std::unique_ptr<FlashVideoSound> FlashVideoSoundSystem::Create() {
  if (!initialised_) return nullptr;
  // The stream keeps plain pointers to the system and the engine and locks the system's mutex even
  // in its destructor, so both must outlive it.
  return std::make_unique<FlashVideoSound>(this, engine_);
}

void FlashVideoSoundSystem::Update() {
  if (initialised_ && engine_->IsInitialised()) engine_->RenderAudio();
}

// One bit per channel for 6, 2 and 1 channels; any other count also gets the single bit 0x4.
// OnExecute counts these bits to learn how many channels to fill.
uint32_t FlashVideoSoundSystem::ChannelMask(uint32_t channels) {
  return channels == 6 ? 0x3Fu : channels == 2 ? 0x3u : 0x4u;
}

uint32_t FlashVideoSoundSystem::FormatWord(uint32_t channels) {
  // With 2 channels, 2 * 4 = 8 goes into the bits from 24 up and the mask is 0x3, giving
  // 0xA8800003. With 6 channels the count part is 24 and the result is 0xB880003F.
  return 0xA0800000u | ChannelMask(channels) | (((channels * 4u) & 31u) << 24);
}

size_t FlashVideoSoundSystem::GetPlayingCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return playing_.size();
}

// A binary search, so playing_ must stay sorted by id. It takes no lock: the caller must hold
// mutex_, and the same goes for Enter and Leave.
FlashVideoSound* FlashVideoSoundSystem::Find(PlayingId id) const {
  auto it = std::lower_bound(playing_.begin(), playing_.end(), id,
                             [](const auto& entry, PlayingId key) { return entry.first < key; });
  return it != playing_.end() && it->first == id ? it->second : nullptr;
}

// Inserting at the lower bound keeps the list sorted; an id already present gets the new stream
// and no second entry.
void FlashVideoSoundSystem::Enter(PlayingId id, FlashVideoSound* stream) {
  auto it = std::lower_bound(playing_.begin(), playing_.end(), id,
                             [](const auto& entry, PlayingId key) { return entry.first < key; });
  if (it != playing_.end() && it->first == id) it->second = stream;
  else playing_.insert(it, {id, stream});
}

void FlashVideoSoundSystem::Leave(PlayingId id) {
  auto it = std::lower_bound(playing_.begin(), playing_.end(), id,
                             [](const auto& entry, PlayingId key) { return entry.first < key; });
  if (it != playing_.end() && it->first == id) playing_.erase(it);
}

void FlashVideoSoundSystem::OnExecute(PlayingId id, void* context, AudioInputBuffer* buffer) {
  auto* system = static_cast<FlashVideoSoundSystem*>(context);
  std::lock_guard<std::mutex> lock(system->mutex_);
  FlashVideoSound* stream = system->Find(id);
  // Once Stop has taken the id out of the list, the engine is told that the input has ended.
  if (!stream) {
    buffer->validFrames = 0;
    buffer->status = kAudioInputNoMoreData;
    return;
  }
  const uint32_t channels = uint32_t(std::popcount(buffer->channelMask & 0x3Fu));
  // A paused stream hands over full buffers of silence. Reporting no more data would end the
  // input, and there would be nothing to resume. These frames are not counted as delivered.
  if (stream->state_ == FlashVideoSound::Paused || !stream->source_) {
    for (uint32_t c = 0; c < channels && c < kAudioInputMaxChannels; ++c)
      if (buffer->channels[c]) std::memset(buffer->channels[c], 0, sizeof(float) * buffer->maxFrames);
    buffer->validFrames = buffer->maxFrames;
    buffer->status = kAudioInputDataReady;
    return;
  }
  // Runs with the system's lock held, so the source must not call back into this system or its
  // streams: the mutex is not recursive.
  const uint32_t got = stream->source_->GetSamples(buffer->channels, channels, buffer->maxFrames);
  stream->samplesDelivered_ += got;
  // Nothing ready yet: the zeros the engine laid out play as silence.
  buffer->validFrames = got ? std::min(got, buffer->maxFrames) : buffer->maxFrames;
  buffer->status = kAudioInputDataReady;
}

void FlashVideoSoundSystem::OnGetFormat(PlayingId id, void* context, AudioInputFormat* format) {
  auto* system = static_cast<FlashVideoSoundSystem*>(context);
  std::lock_guard<std::mutex> lock(system->mutex_);
  const FlashVideoSound* stream = system->Find(id);
  // An unknown id leaves the format as the engine passed it in.
  if (!stream) return;
  format->sampleRate = stream->sampleRate_;
  format->channelMask = ChannelMask(stream->channels_);
  format->formatWord = FormatWord(stream->channels_);
}

float FlashVideoSoundSystem::OnGetGain(PlayingId id, void* context) {
  auto* system = static_cast<FlashVideoSoundSystem*>(context);
  std::lock_guard<std::mutex> lock(system->mutex_);
  const FlashVideoSound* stream = system->Find(id);
  return stream ? stream->volume_ : 1.0f;
}

// --- Stream -------------------------------------------------------------------

FlashVideoSound::FlashVideoSound(FlashVideoSoundSystem* system, SoundEngine* engine)
    : system_(system), engine_(engine), gameObject_(kFlashVideoObjectBase + (++g_flashVideoNextObject & 0xFFFFFFu)) {}

FlashVideoSound::~FlashVideoSound() {
  // Playback is stopped before the game object it plays on is unregistered.
  Stop();
  DestroyOutput();
}

bool FlashVideoSound::CreateOutput(uint32_t channels, uint32_t sampleRate) {
  if (channels == 0) return false;
  {
    // OnGetFormat reads both values from the engine's callback, so they change together under the
    // lock.
    std::lock_guard<std::mutex> lock(system_->mutex_);
    channels_ = channels;
    sampleRate_ = sampleRate;
  }
  engine_->RegisterGameObject(gameObject_, "FlashVideo");
  outputCreated_ = true;
  return true;
}

void FlashVideoSound::DestroyOutput() {
  if (!outputCreated_) return;
  outputCreated_ = false;
  if (engine_->IsInitialised()) engine_->UnregisterGameObject(gameObject_);
}

void FlashVideoSound::Start(std::shared_ptr<FlashVideoPcmSource> source) {
  {
    std::lock_guard<std::mutex> lock(system_->mutex_);
    source_ = std::move(source);
    // State, source and clock are set before the engine is asked to play, so they are complete by
    // the time a callback can find the stream.
    state_ = Playing;
    timer_.Reset();
    playedUs_ = 0;
  }
  // Entered once the engine answers; it asks the format at its next mix.
  const PlayingId id = engine_->PlaySourcePlugin(FlashVideoSoundSystem::kPluginId,
                                                 FlashVideoSoundSystem::kPluginCompany, gameObject_);
  std::lock_guard<std::mutex> lock(system_->mutex_);
  playingId_ = id;
  // An id of 0 is not entered, so no callback is led to this stream.
  if (id != 0) system_->Enter(id, this);
}

void FlashVideoSound::Stop() {
  PlayingId id = 0;
  {
    std::lock_guard<std::mutex> lock(system_->mutex_);
    state_ = Stopped;
    source_.reset();
    id = playingId_;
    playingId_ = 0;
    // After this, under the lock, callbacks no longer find the stream, so it can be destroyed even
    // if the engine has yet to act on the stop. The id is kept in a local because the engine is
    // called after the lock is released.
    if (id != 0) system_->Leave(id);
    samplesDelivered_ = 0;
    playedUs_ = 0;
    timer_.Reset();
  }
  if (id != 0 && engine_->IsInitialised())
    engine_->StopSourcePlugin(FlashVideoSoundSystem::kPluginId, FlashVideoSoundSystem::kPluginCompany, id);
}

void FlashVideoSound::Pause(bool pause) {
  std::lock_guard<std::mutex> lock(system_->mutex_);
  // Closes the interval since the last update: pausing adds it to the played time, resuming throws
  // it away. Playing 300 ms, pausing 200 ms and playing 100 ms more gives 400000 microseconds.
  timer_.Update();
  if (pause && state_ == Playing) {
    playedUs_ += timer_.GetDeltaUs();
    state_ = Paused;
  } else if (!pause && state_ == Paused) {
    state_ = Playing;  // the paused time just measured is dropped
  }
}

// The position comes from the clock and not from the sample count. After 2.5 seconds of play it is
// 2500000 at a rate of 1000000, which divides to 2.5.
void FlashVideoSound::GetPosition(uint64_t* samples, uint32_t* rate) {
  std::lock_guard<std::mutex> lock(system_->mutex_);
  timer_.Update();
  // Each call moves the played time forward by the interval just measured; while paused or
  // stopped, that interval is not added.
  if (state_ == Playing) playedUs_ += timer_.GetDeltaUs();
  // Until the source has delivered something the position stays at 0, with a nonzero rate so that
  // the caller can still divide by it.
  if (samplesDelivered_ == 0) {
    *samples = 0;
    *rate = 1000;
    return;
  }
  *samples = playedUs_;
  *rate = 1000000;
}

// Each position becomes one entry for the same game object, with its orientation passed as the
// front direction.
void FlashVideoSound::SetSpatialInfo(const std::vector<FlashSoundPosition>& positions) {
  std::vector<ListenerPosition> list(positions.size());
  for (size_t i = 0; i < positions.size(); ++i) {
    list[i].position = positions[i].position;
    list[i].front = positions[i].orientation;
  }
  engine_->SetMultiplePositions(gameObject_, list.data(), uint32_t(list.size()), MultiPositionType::MultiSources);
}

void FlashVideoSound::SetVolume(float volume) {
  std::lock_guard<std::mutex> lock(system_->mutex_);
  // Only stored here; the engine picks it up when it next asks through OnGetGain.
  volume_ = volume;
}

float FlashVideoSound::GetVolume() const {
  std::lock_guard<std::mutex> lock(system_->mutex_);
  return volume_;
}

FlashVideoSound::State FlashVideoSound::GetState() const {
  std::lock_guard<std::mutex> lock(system_->mutex_);
  return state_;
}

uint64_t FlashVideoSound::GetSamplesDelivered() const {
  std::lock_guard<std::mutex> lock(system_->mutex_);
  return samplesDelivered_;
}

// Gives 0 before the engine has answered Start and again after Stop.
PlayingId FlashVideoSound::GetPlayingId() const {
  std::lock_guard<std::mutex> lock(system_->mutex_);
  return playingId_;
}

}  // namespace KFLASH
