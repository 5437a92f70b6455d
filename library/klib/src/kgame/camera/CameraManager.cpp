/*
 * Owns the viewport slots, the shared cameras and the registry that creates trackers by class
 * name. One global instance is kept alive by a user count, and while it lives its registry is
 * installed as the tracker lookup. Slots have to be created before Init, after which the frame
 * calls are passed on to each slot in index order.
 */
#include "kgame/camera/CameraManager.h"

#include "kcore/debug/Debug.h"
#include "kgame/camera/CameraDirector.h"
#include "kgame/camera/IngameDirector.h"
#include "kgame/camera/ViewportCameraSlot.h"
#include "kgame/chasecam/CarClassicCameraTracker.h"

#include <cassert>

namespace KGAME {

namespace {
CameraManager* gCameraManager = nullptr;
int gCameraManagerUsers = 0;
}  // namespace

// A null name or an empty factory is ignored, and registering a name again replaces its factory.
void CameraTrackerRegistry::Register(const char* name, Factory factory) {
  if (!name || !factory) return;
  factories_[name] = std::move(factory);
}

bool CameraTrackerRegistry::Has(const char* name) const { return name && factories_.count(name) != 0; }

// An unregistered class name yields a null pointer, which the caller has to handle.
std::unique_ptr<AnimatedCameraTracker> CameraTrackerRegistry::CreateTracker(const char* className,
                                                                            AnimatedCamera& camera,
                                                                            const KCORE::PropertyPath& settings) {
  const auto found = factories_.find(className ? className : "");
  return found == factories_.end() ? nullptr : found->second(camera, settings);
}

// The registry is filled before it is installed, so a lookup never meets it empty. The earlier
// lookup is kept for the destructor.
CameraManager::CameraManager() {
  CarClassicCameraTracker::Register(trackers_);
  previousLookup_ = SetCameraTrackerLookup(&trackers_);
}

// The slots' directors may still hold shared cameras: slots go first.
CameraManager::~CameraManager() {
  // Restored first, while the registry still exists; otherwise the global lookup would point into
  // a destroyed object.
  SetCameraTrackerLookup(previousLookup_);
  slots_.clear();
  sharedFirst_.clear();
  sharedSecond_.clear();
}

CameraManager* CameraManager::Get() { return gCameraManager; }

// Each call needs one matching Release. After two Acquire calls, the first Release leaves the
// count at 1 and the manager alive. Get does not add a user, so its pointer is valid only while
// someone else holds one.
CameraManager* CameraManager::Acquire() {
  if (!gCameraManager) gCameraManager = new CameraManager();
  ++gCameraManagerUsers;
  return gCameraManager;
}

void CameraManager::Release() {
  // The count stops at zero, so a surplus Release deletes a null pointer, which has no effect.
  if (gCameraManagerUsers > 0) --gCameraManagerUsers;
  if (gCameraManagerUsers == 0) {
    delete gCameraManager;
    gCameraManager = nullptr;
  }
}

int CameraManager::GetUserCount() { return gCameraManagerUsers; }

// Rebuilding destroys the old slots, so pointers from GetViewportSlot become invalid and the new
// slots need Init again. A count of zero or less leaves none.
void CameraManager::CreateViewports(int count, bool withIngameDirector) {
  slots_.clear();
  for (int i = 0; i < count; ++i) slots_.push_back(std::make_unique<ViewportCameraSlot>(withIngameDirector));
}

ViewportCameraSlot* CameraManager::GetViewportSlot(int index) const {
  // The sign is tested before the cast, because a negative index would turn into a huge unsigned
  // one.
  if (index < 0 || size_t(index) >= slots_.size()) return nullptr;
  return slots_[size_t(index)].get();
}

void CameraManager::AddSharedCamera(const AnimatedCameraPtr& camera, bool second) {
  if (camera) (second ? sharedSecond_ : sharedFirst_).push_back(camera);
}

// Only cameras already added are initialized here; one added later is not reached until the next
// Init.
void CameraManager::Init(KENGINE::GameComponent* component, KENGINE::GameClientServerBase* owner) {
  for (auto& slot : slots_) slot->InitDirectors(component);
  for (auto* list : {&sharedFirst_, &sharedSecond_})
    for (auto& camera : *list) camera->Init(component, owner);
}

void CameraManager::Reset(const KENGINE::FrameRecord& frame) {
  for (auto& slot : slots_) slot->Reset(frame);
  for (auto* list : {&sharedFirst_, &sharedSecond_})
    for (auto& camera : *list) camera->ResetTracker(0);
}

void CameraManager::BeginFrame(const KENGINE::FrameRecord& frame) {
  for (auto& slot : slots_) slot->BeginFrame(frame);
}

void CameraManager::Update(const KENGINE::FrameRecord& frame) {
  for (auto& slot : slots_) slot->Update(frame);
}

void CameraManager::EndFrame(const KENGINE::FrameRecord& frame) {
  for (auto& slot : slots_) slot->EndFrame(frame);
}

void CameraManager::SyncFrame(const KENGINE::FrameRecord& frame) {
  for (auto& slot : slots_) slot->SyncFrame(frame);
}

// Every slot publishes in turn. CameraDirector overwrites a single record, so the last slot's
// camera is the one left in it.
void CameraManager::PublishCurrent(const KENGINE::FrameRecord&) {
  for (auto& slot : slots_) slot->GetActiveDirector()->PublishDirector();
}

// Slots created without an ingame director are skipped.
void CameraManager::OnObjectReplaced(const KC::Body* object) {
  for (auto& slot : slots_)
    if (IngameDirector* ingame = slot->GetIngameDirector()) ingame->OnObjectReplaced(object);
}

}  // namespace KGAME
