/*
 * Translates source addresses into game objects of the audio event system. An object is created
 * the first time a source posts an event, sets a position or sets a parameter, while stopping and
 * querying never create one. Objects live until Unregister or the destructor stops and destroys
 * them.
 */
#include "kengine/components/AudioEventBackend.h"

namespace KENGINE {

AudioEventBackend::~AudioEventBackend() {
  for (const auto& entry : objects_) {
    system_.StopAll(entry.second);
    system_.DestroyGameObject(entry.second);
  }
}

KAUDIO::GameObjectId AudioEventBackend::GameObjectOf(const void* source) {
  auto it = objects_.find(source);
  if (it != objects_.end()) return it->second;
  KAUDIO::GameObjectId id = system_.CreateGameObject("AudioSource");
  objects_.emplace(source, id);
  return id;
}

// Id 0 stands for a source without an object; StopAll and IsPlaying test for it.
KAUDIO::GameObjectId AudioEventBackend::FindGameObject(const void* source) const {
  auto it = objects_.find(source);
  return it == objects_.end() ? 0 : it->second;
}

void AudioEventBackend::PostEvent(const void* source, uint32_t eventId) {
  system_.PostEvent(GameObjectOf(source), eventId);
}

void AudioEventBackend::SetPosition(const void* source, const KCORE::Vector3& position) {
  system_.SetGameObjectPosition(GameObjectOf(source), position);
}

void AudioEventBackend::StopAll(const void* source) {
  if (KAUDIO::GameObjectId id = FindGameObject(source)) system_.StopAll(id);
}

void AudioEventBackend::SetRtpc(const void* source, uint32_t rtpc, float value) {
  system_.SetRtpc(GameObjectOf(source), rtpc, value);
}

bool AudioEventBackend::IsPlaying(const void* source) const {
  KAUDIO::GameObjectId id = FindGameObject(source);
  return id != 0 && system_.IsGameObjectActive(id);
}

// Forgetting the address matters: a later source allocated at the same address would otherwise
// take over the old object.
void AudioEventBackend::Unregister(const void* source) {
  auto it = objects_.find(source);
  if (it == objects_.end()) return;
  system_.StopAll(it->second);
  system_.DestroyGameObject(it->second);
  objects_.erase(it);
}

}  // namespace KENGINE
