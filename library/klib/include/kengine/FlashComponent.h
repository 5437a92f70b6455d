#pragma once
// The components that drive the vector-UI kit on the render thread: the
// owner of the kit, the end-of-frame step that starts it and closes each of
// its frames, and the plain render component placed by the load rules. The
// kit itself sits behind FlashKit; without a real one the engine uses a kit
// that draws nothing.

#include <cstdint>

#include "kcore/String.h"
#include "kengine/GameComponent.h"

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

// Keeps the settings it is given and draws nothing.
class NullFlashKit : public FlashKit {
 public:
  struct Arena {
    KCORE::String name;
    int32_t size;
    bool flag;
  };
  explicit NullFlashKit(int32_t poolSize) : poolSize_(poolSize) {}
  void AddMemoryArena(const char* name, int32_t size, bool flag) override;
  void Render() override {}
  void EndFrame() override {}
  void Shutdown() override {}
  int32_t GetPoolSize() const { return poolSize_; }
  const KCORE::Array<Arena>& GetArenas() const { return arenas_; }

 private:
  int32_t poolSize_;
  KCORE::Array<Arena> arenas_;
};

// Parses one "MemoryArenas" entry, "name,size,flag" with decimal size and
// flag (true when not zero). False, leaving the outputs alone, when the text
// is not of that form.
bool ParseMemoryArena(const char* text, KCORE::String* name, int32_t* size, bool* flag);

class FlashComponent : public ClientComponent {
 public:
  using ClientComponent::ClientComponent;
  ~FlashComponent() override;

  // Creates the kit from "MemoryPoolSize" and "MemoryArenas".
  void Init() override;
  void Render(const FrameRecord& frame) override;
  // Called by the application before it releases the engine.
  void Shutdown();

  FlashKit* GetKit() const { return kit_; }
  bool IsStarted() const { return started_; }
  void SetStarted() { started_ = true; }

  // Makes the kit for Init; tests and the real kit replace it.
  using KitMaker = FlashKit* (*)(int32_t poolSize);
  static void SetKitMaker(KitMaker maker);

 private:
  FlashKit* kit_ = nullptr;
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
