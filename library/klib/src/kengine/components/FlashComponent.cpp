/*
 * Hosts a Flash kit as a game component and drives it from the render hook. Init reads the pool
 * size and memory arenas from properties and builds the kit through a replaceable maker. A second
 * component, FlashEndFrame, finds the first by path, starts it once it is initialised, and from
 * later frames on ends the kit's frame.
 */
#include "kengine/components/FlashComponent.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "kcore/property/Property.h"
#include "kcore/property/PropertyArray.h"
#include "kengine/components/Audio.h"
#include "kengine/engine/GameClient.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kengine/engine/GameEngine.h"
#include "kengine/flash/FlashLoader.h"

namespace KENGINE {

namespace {

FlashKit* MakeLoader(FlashKitSettings&& settings) {
  return new KFLASH::FlashLoader(std::move(settings.locker), settings.poolSize, true);
}
std::atomic<FlashComponent::KitMaker> g_kitMaker{&MakeLoader};

// A whole decimal field of [begin, end) as an int32.
bool ParseInt(const char* begin, const char* end, int32_t* out) {
  if (begin == end) return false;
  // strtol needs a terminated string, and the field is followed by a comma or other text, so it is
  // copied first.
  KCORE::String field(begin, static_cast<size_t>(end - begin));
  char* stop = nullptr;
  errno = 0;
  const long value = std::strtol(field.c_str(), &stop, 10);
  // errno catches values too large for long, and the explicit limits catch those that fit a 64-bit
  // long only, such as 2147483648. Trailing text as in \"12k\" fails on *stop.
  if (errno != 0 || *stop != '\0' || value < INT32_MIN || value > INT32_MAX) return false;
  *out = static_cast<int32_t>(value);
  return true;
}

}  // namespace

void NullFlashKit::AddMemoryArena(const char* name, int32_t size, bool flag) {
  arenas_.PushBack(Arena{KCORE::String(name), size, flag});
}

// Splits name, size and flag at the first two commas: \"heap,4096,1\" gives \"heap\", 4096 and
// true. The name must not be empty. A third comma lands in the flag field and makes it fail. The
// outputs are written only after every field has parsed, so a failure leaves them untouched.
bool ParseMemoryArena(const char* text, KCORE::String* name, int32_t* size, bool* flag) {
  if (!text) return false;
  const char* first = std::strchr(text, ',');
  if (!first || first == text) return false;
  const char* second = std::strchr(first + 1, ',');
  if (!second) return false;
  int32_t parsedSize = 0;
  int32_t parsedFlag = 0;
  if (!ParseInt(first + 1, second, &parsedSize)) return false;
  if (!ParseInt(second + 1, second + 1 + std::strlen(second + 1), &parsedFlag)) return false;
  *name = KCORE::String(text, static_cast<size_t>(first - text));
  *size = parsedSize;
  *flag = parsedFlag != 0;
  return true;
}

// A null maker restores the default. Only a later Init uses the new maker; existing kits stay.
void FlashComponent::SetKitMaker(KitMaker maker) { g_kitMaker.store(maker ? maker : &MakeLoader); }

FlashComponent::~FlashComponent() {
  delete kit_;
  if (audio_) audio_->Release();
}

void FlashComponent::Init() {
  ClientComponent::Init();
  // A repeated Init keeps the component already found, so one reference is taken and the
  // destructor's single Release matches it.
  if (!audio_) {
    audio_ = GetAudioComponent("AudioPath");
    if (audio_) audio_->AddRef();
  }
  KCORE::Property<int32_t> poolSize;
  poolSize.Bind(GetFullPath() + KCORE::PropertyPath("MemoryPoolSize"), 0);
  FlashKitSettings settings;
  settings.locker = std::make_unique<LoadingLocker>(GetOwner() ? GetOwner()->GetEngine() : nullptr);
  settings.poolSize = poolSize.GetBlock() ? poolSize.Get() : 0;
  settings.renderThreadId = GetClient() ? GetClient()->GetRenderThreadId() : 0;
  // A repeated Init drops the old kit before the new one is made, so the two never exist side by
  // side.
  delete kit_;
  kit_ = g_kitMaker.load()(std::move(settings));
  KCORE::PropertyArray<KCORE::String> arenas;
  arenas.Bind(GetFullPath() + KCORE::PropertyPath("MemoryArenas"));
  for (const KCORE::String& entry : arenas) {
    KCORE::String name;
    int32_t size = 0;
    bool flag = false;
    // A malformed entry adds no arena rather than a garbage one.
    if (ParseMemoryArena(entry.c_str(), &name, &size, &flag)) kit_->AddMemoryArena(name.c_str(), size, flag);
  }
  SetUpdateMask(HookBits::Render);
}

void FlashComponent::Render(const FrameRecord&) {
  if (kit_) kit_->Render();
}

// The kit is shut down but not deleted; that is left to the destructor or the next Init.
void FlashComponent::Shutdown() {
  if (kit_) kit_->Shutdown();
}

FlashEndFrame::~FlashEndFrame() {
  if (flash_) flash_->Release();
}

void FlashEndFrame::Init() {
  ClientComponent::Init();
  KCORE::Property<KCORE::String> path = MakePropertyString("Flash");
  // A missing or empty path, or one that leads to another type of component, leaves flash_ null,
  // and Render then does nothing.
  if (GetOwner() && path.GetBlock() && !path.Get().IsEmpty()) {
    flash_ = dynamic_cast<FlashComponent*>(GetOwner()->GetComponent(KCORE::PropertyPath(path.Get().c_str())));
    if (flash_) flash_->AddRef();
  }
  SetUpdateMask(HookBits::Render);
  SetEnableMaskA(HookBits::All);
  SetEnableMaskB(HookBits::All);
}

void FlashEndFrame::Render(const FrameRecord&) {
  if (!flash_) return;
  // Until the component is initialised, each frame just checks again. The frame that finds it
  // ready sets its enable masks, marks it started and still returns, so EndFrame is first called
  // one render later.
  if (!flash_->IsStarted()) {
    if (flash_->IsInitialized()) {
      flash_->SetEnableMaskA(HookBits::All);
      flash_->SetEnableMaskB(HookBits::All);
      flash_->SetStarted();
    }
    return;
  }
  if (FlashKit* kit = flash_->GetKit()) kit->EndFrame();
}

}  // namespace KENGINE
