/*
 * Stands in as the current effect finder and starter, and writes each start, stop and frame as a
 * line of text instead of playing anything. Names must be defined before they can be found; their
 * ids then turn back into names in the recorded lines.
 */
#include "kvisual/effect/RecordingEffects.h"

#include <algorithm>

namespace KVISUAL {

RecordingEffectManager::RecordingEffectManager()
    : previousFinder_(EffectFinder::SetCurrent(this)), previousStarter_(EffectStarter::SetCurrent(this)) {}

// Puts the previous pair back only where this object is still current, so a replacement installed
// later is left alone.
RecordingEffectManager::~RecordingEffectManager() {
  if (EffectStarter::GetCurrent() == this) EffectStarter::SetCurrent(previousStarter_);
  if (EffectFinder::GetCurrent() == this) EffectFinder::SetCurrent(previousFinder_);
}

uint32_t RecordingEffectManager::Define(const std::string& name) {
  const auto found = ids_.find(name);
  if (found != ids_.end()) return found->second;
  names_.push_back(name);
  // Taken after the append, so ids start at 1 and 0 stays free to mean not found. Defining a name
  // again returns its first id.
  const uint32_t id = static_cast<uint32_t>(names_.size());
  ids_.emplace(name, id);
  return id;
}

uint32_t RecordingEffectManager::FindEffect(const char* name) const {
  const auto found = name ? ids_.find(name) : ids_.end();
  return found == ids_.end() ? 0 : found->second;
}

std::string RecordingEffectManager::NameOf(uint32_t id) const {
  return id >= 1 && id <= names_.size() ? names_[id - 1] : "#" + std::to_string(id);
}

void RecordingEffectManager::StartEffect(uint32_t effectId, const KENGINE::FrameRecord&, const KC::CollisionRecord&) {
  lines_.push_back("start " + NameOf(effectId));
}

uint32_t RecordingEffectManager::StartOnBody(uint32_t effectId, const KENGINE::FrameRecord*, KC::Body*,
                                             const KCORE::Matrix4* dummy) {
  const uint32_t handle = nextHandle_++;
  running_.push_back(handle);
  lines_.push_back("start-on-body " + NameOf(effectId) + (dummy ? " at-dummy " : " ") + std::to_string(handle));
  return handle;
}

// An unknown or already stopped handle is still recorded, though the running list doesn't change.
void RecordingEffectManager::StopOnBody(uint32_t handle) {
  running_.erase(std::remove(running_.begin(), running_.end(), handle), running_.end());
  lines_.push_back("stop " + std::to_string(handle));
}

bool RecordingEffectManager::UpdateOnBody(uint32_t handle, KC::Body*, const KCORE::Matrix4*) {
  return std::find(running_.begin(), running_.end(), handle) != running_.end();
}

void RecordingEffectManager::UpdateRunning(const KENGINE::FrameRecord&) { lines_.push_back("frame"); }

}  // namespace KVISUAL
