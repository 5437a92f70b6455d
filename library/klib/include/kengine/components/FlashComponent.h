#pragma once
// The components that drive the vector-UI kit on the render thread: the
// owner of the kit, the end-of-frame step that starts it and closes each of
// its frames, and the plain render component placed by the load rules. The
// kit itself sits behind FlashKit; without a real one the engine uses a kit
// that draws nothing.

#include <cstdint>
#include <memory>

#include "kcore/thread/LoadingLocker.h"
#include "kcore/text/String.h"
#include "kengine/component/GameComponent.h"

namespace KENGINE {

// What the components need of the kit owner.
class FlashKit {
 public:
  virtual ~FlashKit() = default;
  virtual void AddMemoryArena(const char* name, int32_t size, bool flag) = 0;
  virtual void Render() = 0;
  virtual void EndFrame() = 0;
  virtual void Shutdown() = 0;
};

// What the kit owner is made with: its own loading locker over the engine
// (the kit takes it over), the memory pool size and the thread it renders on.
struct FlashKitSettings {
  std::unique_ptr<KCORE::LoadingLockerBase> locker;
  int32_t poolSize = 0;
  uint32_t renderThreadId = 0;
};

// Keeps the settings it is given and draws nothing.
class NullFlashKit : public FlashKit {
 public:
  struct Arena {
    KCORE::String name;
    int32_t size;
    bool flag;
  };
  explicit NullFlashKit(FlashKitSettings&& settings)
      : locker_(std::move(settings.locker)), poolSize_(settings.poolSize), renderThreadId_(settings.renderThreadId) {}
  void AddMemoryArena(const char* name, int32_t size, bool flag) override;
  void Render() override {}
  void EndFrame() override {}
  void Shutdown() override {}
  int32_t GetPoolSize() const { return poolSize_; }
  uint32_t GetRenderThreadId() const { return renderThreadId_; }
  KCORE::LoadingLockerBase* GetLoadingLocker() const { return locker_.get(); }
  const KCORE::Array<Arena>& GetArenas() const { return arenas_; }

 private:
  std::unique_ptr<KCORE::LoadingLockerBase> locker_;
  int32_t poolSize_;
  uint32_t renderThreadId_;
  KCORE::Array<Arena> arenas_;
};

// Parses one "MemoryArenas" entry, "name,size,flag" with decimal size and
// flag (true when not zero). False, leaving the outputs alone, when the text
// is not of that form.
bool ParseMemoryArena(const char* text, KCORE::String* name, int32_t* size, bool* flag);

class Audio;

class FlashComponent : public ClientComponent {
 public:
  using ClientComponent::ClientComponent;
  ~FlashComponent() override;

  // Holds the audio component named by "AudioPath" and creates the kit from
  // "MemoryPoolSize" and "MemoryArenas".
  void Init() override;
  void Render(const FrameRecord& frame) override;
  // Called by the application before it releases the engine.
  void Shutdown();

  FlashKit* GetKit() const { return kit_; }
  Audio* GetAudio() const { return audio_; }
  bool IsStarted() const { return started_; }
  void SetStarted() { started_ = true; }

  // Makes the kit for Init (the movie loader; null restores it); tests
  // replace it.
  using KitMaker = FlashKit* (*)(FlashKitSettings&& settings);
  static void SetKitMaker(KitMaker maker);

 private:
  FlashKit* kit_ = nullptr;
  Audio* audio_ = nullptr;
  bool started_ = false;
};

// Starts the Flash component on its first render after initialisation,
// then ends the kit's frame on every later render.
class FlashEndFrame : public ClientComponent {
 public:
  using ClientComponent::ClientComponent;
  ~FlashEndFrame() override;
  void Init() override;
  void Render(const FrameRecord& frame) override;
  FlashComponent* GetFlash() const { return flash_; }

 private:
  FlashComponent* flash_ = nullptr;
};

class FlashRenderComponent : public ClientComponent {
 public:
  using ClientComponent::ClientComponent;
};

}  // namespace KENGINE
