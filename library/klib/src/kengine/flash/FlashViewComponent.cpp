#include "kengine/flash/FlashViewComponent.h"

#include "kcore/debug/Debug.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/components/FlashComponent.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgraphics/device/LegacyDevice.h"

namespace KENGINE {

namespace {

// A component path setting written either as text or as a path.
KCORE::PropertyPath FlashViewPathSetting(const KCORE::PropertyPath& key) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (!pool) return KCORE::PropertyPath();
  if (const KCORE::PropertyPath* path = pool->GetValuePtr<KCORE::PropertyPath>(key)) return *path;
  if (const KCORE::String* text = pool->GetValuePtr<KCORE::String>(key)) return KCORE::PropertyPath(text->c_str());
  return KCORE::PropertyPath();
}

KCORE::String FlashViewStringSetting(const KCORE::PropertyPath& key) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const KCORE::String* text = pool ? pool->GetValuePtr<KCORE::String>(key) : nullptr;
  return text ? *text : KCORE::String();
}

}  // namespace

FlashViewComponent::FlashViewComponent(GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                       const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  const KCORE::PropertyPath& path = GetFullPath();
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (pool) {
    if (const bool* map = pool->GetValuePtr<bool>(path + KCORE::PropertyPath("MapFlashObject"))) mapRoot_ = *map;
  }
  fileName_ = FlashViewStringSetting(path + KCORE::PropertyPath("Filename"));
  // Not a string, or absent: the movie loads without a pool.
  arenaName_ = FlashViewStringSetting(path + KCORE::PropertyPath("MemoryArena"));
  const KCORE::PropertyPath flashPath = FlashViewPathSetting(path + KCORE::PropertyPath("Flash"));
  if (owner && !flashPath.IsEmpty()) flash_ = dynamic_cast<FlashComponent*>(owner->GetComponent(flashPath));
  if (flash_) flash_->AddRef();
  KFLASH::FlashLoader* loader = GetLoader();
  if (!loader) {
    KCORE::DebugPrint("Default", "flash: %s has no Flash loader; movie '%s' not shown\n",
                      GetFullPath().ToString().c_str(), fileName_.c_str());
    return;
  }
  instance_ = loader->CreateMovieInstance(
      fileName_.c_str(), arenaName_.c_str(),
      {[this](KFLASH::FlashMovieInstance& instance) { return OnMovieCreated(instance); }, nullptr});
}

FlashViewComponent::~FlashViewComponent() {
  // The movie goes outside the loading window, so the main thread is not
  // held meanwhile.
  KCORE::LoadingLockerBase& locker = GetLoadingLocker();
  locker.Unlock(__LINE__, __FILE__);
  instance_.Reset();
  locker.Lock(__LINE__, __FILE__);
  if (flash_) flash_->Release();
}

KFLASH::FlashLoader* FlashViewComponent::GetLoader() const {
  return flash_ ? dynamic_cast<KFLASH::FlashLoader*>(flash_->GetKit()) : nullptr;
}

KFLASH::FlashMovieInstance* FlashViewComponent::GetMovieInstance() const {
  return static_cast<KFLASH::FlashMovieInstance*>(instance_.Get());
}

KFLASH::FlashKitMovie* FlashViewComponent::GetKitMovie() const {
  KFLASH::FlashMovieInstance* instance = GetMovieInstance();
  KFLASH::FlashMovie* movie = instance ? instance->GetMovie() : nullptr;
  return movie ? movie->GetMovie() : nullptr;
}

bool FlashViewComponent::OnMovieCreated(KFLASH::FlashMovieInstance& instance) {
  if (!instance.GetMovie()->CreateMovie()) return false;
  if (!visible_) instance.GetMovie()->GetMovie()->SetVisible(false);
  if (IsInitialized()) BindRoot();
  return true;
}

void FlashViewComponent::Init() {
  ClientComponent::Init();
  SetUpdateMask(HookBits::EndFrame | HookBits::SyncFrame | HookBits::Render);
  BindRoot();
}

void FlashViewComponent::BindRoot() {
  if (!mapRoot_ || rootBound_ || !GetKitMovie()) return;
  rootBound_ = true;
  if (activated_) LayOutStage();
}

void FlashViewComponent::Activate(const FrameRecord& frame) {
  ClientComponent::Activate(frame);
  activated_ = true;
  if (rootBound_) LayOutStage();
}

void FlashViewComponent::GetScreenSize(int* width, int* height) {
  *width = static_cast<int>(kStageWidth);
  *height = static_cast<int>(kStageHeight);
  if (KGRAPHICS::LegacyDevice* device = KGRAPHICS::LegacyDevice::Get()) {
    if (device->GetBackBufferWidth() > 0 && device->GetBackBufferHeight() > 0) {
      *width = device->GetBackBufferWidth();
      *height = device->GetBackBufferHeight();
    }
  }
}

void FlashViewComponent::GetStageShift(int width, int height, float* dx, float* dy) {
  *dx = (kStageWidth - static_cast<float>(width)) / 2.0f;
  *dy = (kStageHeight - static_cast<float>(height)) / 2.0f;
}

bool FlashViewComponent::IsMovieReady() const {
  KFLASH::FlashMovieInstance* instance = GetMovieInstance();
  return instance && instance->IsLoaded() && GetKitMovie();
}

void FlashViewComponent::LayOutStage() {
  // A master menu warms up on the loader's worker: its movie is touched
  // here only once it is ready.
  if (laidOut_ || !IsMovieReady()) return;
  KFLASH::FlashKitMovie* movie = GetKitMovie();
  laidOut_ = true;
  movie->SetString("stage.scaleMode", "noScale");
  int width = 0;
  int height = 0;
  GetScreenSize(&width, &height);
  float dx = 0.0f;
  float dy = 0.0f;
  GetStageShift(width, height, &dx, &dy);
  double x = 0.0;
  double y = 0.0;
  if (movie->GetNumber("x", &x)) movie->SetNumber("x", x + static_cast<double>(dx));
  if (movie->GetNumber("y", &y)) movie->SetNumber("y", y + static_cast<double>(dy));
}

void FlashViewComponent::EndFrame(const FrameRecord& frame) {
  if (!IsMovieReady()) return;
  KFLASH::FlashKitMovie* movie = GetKitMovie();
  if (rootBound_ && activated_) LayOutStage();
  if (movie->IsVisible() != visible_) movie->SetVisible(visible_);
  movie->Advance(frame.realTime.frameSpanSeconds, 2);
}

void FlashViewComponent::SyncFrame(const FrameRecord&) {
  if (IsMovieReady()) GetKitMovie()->Capture();
}

void FlashViewComponent::Render(const FrameRecord&) {
  if (!visible_) return;
  if (KFLASH::FlashKitMovie* movie = GetKitMovie()) movie->Draw();
}

void FlashViewComponent::Show() {
  if (visible_) return;
  visible_ = true;
  // Before the movie is ready the next EndFrame applies it.
  if (IsMovieReady()) GetKitMovie()->SetVisible(true);
}

void FlashViewComponent::Hide() {
  if (!visible_) return;
  visible_ = false;
  if (IsMovieReady()) GetKitMovie()->SetVisible(false);
}

}  // namespace KENGINE
