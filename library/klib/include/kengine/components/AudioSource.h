#pragma once
// A source of sound events: it loads its table of named events from the
// property tree, looks ids up by name and posts events on its own game
// object. The sound engine sits behind AudioBackend; until it exists a
// recording backend stands in, so that tests and headless runs can see what
// would have been played.

#include <cstdint>
#include <vector>

#include "kcore/math/Vector.h"
#include "kcore/property/PropertyPath.h"

namespace KENGINE {

// The sound engine as the sources reach it.
class AudioBackend {
 public:
  virtual ~AudioBackend() = default;
  virtual void PostEvent(const void* source, uint32_t eventId) = 0;
  virtual void SetPosition(const void* /*source*/, const KCORE::Vector3& /*position*/) {}
  virtual void Unregister(const void* /*source*/) {}

  // The backend of the process; null plays nothing.
  static AudioBackend* GetCurrent();
  static void SetCurrent(AudioBackend* backend);
};

// Keeps every post in order.
class RecordingAudioBackend : public AudioBackend {
 public:
  struct Post {
    const void* source;
    uint32_t eventId;
  };
  void PostEvent(const void* source, uint32_t eventId) override { posts.push_back({source, eventId}); }
  void Unregister(const void* source) override;
  // The ids posted by one source, in order.
  std::vector<uint32_t> PostsOf(const void* source) const;

  std::vector<Post> posts;
};

// Installs a backend for a scope (tests), putting the previous one back.
class ScopedAudioBackend {
 public:
  explicit ScopedAudioBackend(AudioBackend* backend) : previous_(AudioBackend::GetCurrent()) {
    AudioBackend::SetCurrent(backend);
  }
  ~ScopedAudioBackend() { AudioBackend::SetCurrent(previous_); }
  ScopedAudioBackend(const ScopedAudioBackend&) = delete;
  ScopedAudioBackend& operator=(const ScopedAudioBackend&) = delete;

 private:
  AudioBackend* previous_;
};

class AudioSource {
 public:
  AudioSource() = default;
  virtual ~AudioSource();
  AudioSource(const AudioSource&) = delete;
  AudioSource& operator=(const AudioSource&) = delete;

  // Loads the sound-event table at the path (ids as int properties named
  // after the events) and runs the event lookup hook. False, with a
  // message, when there is no table there; the hook then does not run.
  bool Init(const KCORE::PropertyPath& tablePath);
  // The id of a named event of the table; 0 when the table has none.
  uint32_t GetEventId(const char* name) const;
  // Posts the event on this source's game object (id 0 posts nothing).
  void PostEvent(uint32_t eventId);
  void SetPosition(const KCORE::Vector3& position);
  // Stops the source's sounds and runs the shutdown hook.
  void Shutdown();

  bool IsLoaded() const { return loaded_; }
  const KCORE::PropertyPath& GetTablePath() const { return tablePath_; }

 protected:
  // Runs once the table is loaded: look up the ids here.
  virtual void OnEventsLoaded() {}
  virtual void OnShutdown() {}

 private:
  KCORE::PropertyPath tablePath_;
  bool loaded_ = false;
};

}  // namespace KENGINE
