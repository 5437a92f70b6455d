#include "kengine/flash/FlashViewComponent.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kcore/debug/Debug.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/components/FlashComponent.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kengine/flash/FlashKitHost.h"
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

// The movie's external-interface calls (kit.call) to the view's handlers, as
// long as the view is there: the movie may outlive it on the loader's side.
// The handlers run on the view's thread (the main thread, which made it): a
// call from another thread (a master menu warming up on the loader's worker)
// waits in order for the view's next update, which delivers it. Queued
// arguments stay with the bridge until delivered, and otherwise go with it,
// after the movie that holds it (the movie's objects are only let go where
// the movie is not running).
class FlashViewComponent::ExternalBridge : public PLATFORM::KIT::KitExternalInterface {
 public:
  explicit ExternalBridge(KFLASH::FlashView* view) : view_(view), owner_(std::this_thread::get_id()) {}
  void Detach() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    view_ = nullptr;
  }
  void Callback(PLATFORM::KIT::KitMovie&, const std::string& method, const PLATFORM::KIT::KitValue* args,
                unsigned count, PLATFORM::KIT::KitValue*) override {
    std::vector<KFLASH::Value> values(args, args + count);
    if (std::this_thread::get_id() != owner_) {
      std::lock_guard<std::mutex> guard(pendingMutex_);
      pending_.push_back(Pending{method, std::move(values)});
      return;
    }
    // Recursive: a handler may drop the view (and detach) from inside the call.
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    DeliverLocked();  // earlier calls from other threads first
    if (view_) view_->ExternalCall(method, values);
  }
  // On the view's thread: the calls other threads made, in their order.
  void Deliver() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    DeliverLocked();
  }

 private:
  struct Pending {
    std::string method;
    std::vector<KFLASH::Value> args;
  };
  void DeliverLocked() {
    std::vector<Pending> calls;
    {
      std::lock_guard<std::mutex> guard(pendingMutex_);
      if (pending_.empty()) return;
      calls.swap(pending_);
    }
    for (const Pending& call : calls) {
      if (!view_) break;
      view_->ExternalCall(call.method, call.args);
    }
  }

  std::recursive_mutex mutex_;
  KFLASH::FlashView* view_;
  const std::thread::id owner_;
  std::mutex pendingMutex_;
  std::vector<Pending> pending_;
};

FlashViewComponent::FlashViewComponent(GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                       const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name), external_(std::make_shared<ExternalBridge>(this)) {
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
  external_->Detach();
  SetMovieInput(nullptr);
  // The objects bound to the movie let go of it before it goes.
  SetMovie(nullptr);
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

PLATFORM::KIT::KitMovie* FlashViewComponent::GetPlatformMovie() const {
  return IsMovieReady() ? KFLASH::FlashKitHostMovie::From(GetKitMovie()) : nullptr;
}

bool FlashViewComponent::OnMovieCreated(KFLASH::FlashMovieInstance& instance) {
  if (!instance.GetMovie()->CreateMovie()) return false;
  // Before the movie's script first runs (its first Advance), so that its
  // calls from the start reach the view.
  if (PLATFORM::KIT::KitMovie* kit = KFLASH::FlashKitHostMovie::From(instance.GetMovie()->GetMovie())) {
    kit->SetExternalInterface(external_);
  }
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

void FlashViewComponent::GetScreenStagePlacement(float* offsetX, float* offsetY, float* scale) {
  int width = 0;
  int height = 0;
  GetScreenSize(&width, &height);
  GetStagePlacement(width, height, offsetX, offsetY, scale);
}

void FlashViewComponent::GetStagePlacement(int width, int height, float* offsetX, float* offsetY, float* scale) {
  const float w = width > 0 ? static_cast<float>(width) : kStageWidth;
  const float h = height > 0 ? static_cast<float>(height) : kStageHeight;
  *scale = std::min(w / kStageWidth, h / kStageHeight);
  *offsetX = (w - kStageWidth * *scale) * 0.5f;
  *offsetY = (h - kStageHeight * *scale) * 0.5f;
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
  // The root stays where the movie put it: the canvas centres the stage on
  // the screen and scales it (a shift here as well would move it twice).
}

void FlashViewComponent::ConnectMovie() {
  if (connected_) return;
  PLATFORM::KIT::KitMovie* movie = GetPlatformMovie();
  if (!movie) return;
  connected_ = true;
  int width = 0;
  int height = 0;
  GetScreenSize(&width, &height);
  float offsetX = 0.0f;
  float offsetY = 0.0f;
  float scale = 1.0f;
  GetStagePlacement(width, height, &offsetX, &offsetY, &scale);
  // The view's objects live in the movie from now on.
  SetMovie(movie);
  kitInput_.SetMovie(movie);
  kitInput_.SetStageTransform(offsetX, offsetY, scale);
  GetInput().SetBufferSize(width, height);
  SetMovieInput(&kitInput_);
  UpdateAcceptKey();
}

void FlashViewComponent::UpdateAcceptKey() {
  PLATFORM::KIT::KitMovie* movie = GetPlatformMovie();
  if (!movie) return;
  // Action 0 is accept; the key table decides which pad code it sends.
  const uint32_t code = KFLASH::FlashViewInput::MapAction(0, GetInput().GetDevices().GetKeyTableChoice());
  if (code == acceptKey_) return;
  movie->SetAcceptKey(code);
  acceptKey_ = code;
}

bool FlashViewComponent::HandleInput(const FrameRecord& frame, const KCORE::InputEvent& event) {
  if (!connected_ || !visible_) return false;
  UpdateAcceptKey();
  return KFLASH::FlashView::HandleInput(frame, event);
}

void FlashViewComponent::EndFrame(const FrameRecord& frame) {
  if (!IsMovieReady()) return;
  KFLASH::FlashKitMovie* movie = GetKitMovie();
  if (rootBound_ && activated_) LayOutStage();
  ConnectMovie();
  UpdateAcceptKey();
  // The movie's calls from the loader's worker (made while it warmed up).
  external_->Deliver();
  KFLASH::FlashView::Update(frame);
  if (!PlaysMovie()) return;
  if (movie->IsVisible() != visible_) movie->SetVisible(visible_);
  movie->Advance(frame.realTime.frameSpanSeconds, 2);
  ++advances_;
}

bool FlashViewComponent::IsDrawn() const { return (GetUpdateMask() & HookBits::Render) != 0; }

bool FlashViewComponent::PlaysMovie() const {
  if (!IsMovieReady()) return false;
  return !playsOnlyWhenDrawn_ || advances_ == 0 || IsDrawn();
}

void FlashViewComponent::SyncFrame(const FrameRecord&) {
  // What is captured is only ever drawn by the render hook: a view without
  // it (a run that draws nothing) captures nothing.
  if (!IsDrawn()) return;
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
