#include "kengine/components/Audio.h"

#include <utility>

namespace KENGINE {

void RecordingAudioListeners::SetListenerActive(int listener, bool active) {
  if (listener < 0 || listener >= kCount) return;
  active_[listener] = active;
  calls_.push_back({listener, active});
}

bool RecordingAudioListeners::IsListenerActive(int listener) const {
  return listener >= 0 && listener < kCount && active_[listener];
}

void Audio::SetListeners(std::unique_ptr<AudioListeners> listeners) {
  listeners_ = listeners ? std::move(listeners) : std::make_unique<RecordingAudioListeners>();
}

}  // namespace KENGINE
