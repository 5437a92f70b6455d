#include "kengine/components/AudioSource.h"

#include <algorithm>

#include "kcore/debug/Debug.h"
#include "kcore/property/PropertyPool.h"

namespace KENGINE {

namespace {
AudioBackend* gAudioSourceBackend = nullptr;
}  // namespace

AudioBackend* AudioBackend::GetCurrent() { return gAudioSourceBackend; }
void AudioBackend::SetCurrent(AudioBackend* backend) { gAudioSourceBackend = backend; }

void RecordingAudioBackend::Unregister(const void* source) {
  posts.erase(std::remove_if(posts.begin(), posts.end(), [source](const Post& p) { return p.source == source; }),
              posts.end());
}

std::vector<uint32_t> RecordingAudioBackend::PostsOf(const void* source) const {
  std::vector<uint32_t> ids;
  for (const Post& post : posts) {
    if (post.source == source) ids.push_back(post.eventId);
  }
  return ids;
}

AudioSource::~AudioSource() {
  if (AudioBackend* backend = AudioBackend::GetCurrent()) backend->Unregister(this);
}

bool AudioSource::Init(const KCORE::PropertyPath& tablePath) {
  tablePath_ = tablePath;
  const KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  loaded_ = pool && pool->FindTable(tablePath) != nullptr;
  if (!loaded_) {
    KCORE::DebugOut("AudioSource: no sound-event table at %s; the source stays silent\n",
                    tablePath.ToString().c_str());
    return false;
  }
  OnEventsLoaded();
  return true;
}

uint32_t AudioSource::GetEventId(const char* name) const {
  const KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (!loaded_ || !pool || !name || !*name) return 0;
  const KCORE::PropertyPath path = tablePath_ + KCORE::PropertyPath(name);
  if (const int* id = pool->GetValuePtr<int>(path)) return static_cast<uint32_t>(*id);
  if (const uint32_t* id = pool->GetValuePtr<uint32_t>(path)) return *id;
  return 0;
}

void AudioSource::PostEvent(uint32_t eventId) {
  if (eventId == 0) return;
  if (AudioBackend* backend = AudioBackend::GetCurrent()) backend->PostEvent(this, eventId);
}

void AudioSource::SetPosition(const KCORE::Vector3& position) {
  if (AudioBackend* backend = AudioBackend::GetCurrent()) backend->SetPosition(this, position);
}

void AudioSource::Shutdown() {
  OnShutdown();
  loaded_ = false;
}

}  // namespace KENGINE
