/*
 * Passes the engine's frame hooks on to the shared CameraManager and keeps copies of the viewport
 * cameras for drawing. Construction acquires the manager and creates its viewports, Init hands it
 * this component and the owner, and destruction releases it. In each frame Update moves the
 * cameras and publishes the result, and SyncFrame later copies every available render camera into
 * cameras_.
 */
#include "kgame/camera/CameraUpdate.h"

#include "kcore/debug/Debug.h"
#include "kgame/camera/CameraManager.h"
#include "kgame/camera/ViewportCameraSlot.h"
#include "kgame/viewport/Viewport.h"

namespace KGAME {

namespace {

// Answers the fallback when BindExisting reports failure, so the setting may be left out of the
// configuration.
int CameraUpdateReadInt(const KCORE::PropertyPath& at, int fallback) {
  KCORE::Property<int32_t> value;
  return value.BindExisting(at) ? value.Get() : fallback;
}

bool CameraUpdateReadBool(const KCORE::PropertyPath& at, bool fallback) {
  KCORE::Property<bool> value;
  return value.BindExisting(at) ? value.Get() : fallback;
}

}  // namespace

CameraUpdate::CameraUpdate(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                           const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  int players = CameraUpdateReadInt(GetFullPath() + KCORE::PropertyPath("NumLocalPlayers"), 1);
  // A negative count becomes 0, and SyncFrame then copies no cameras.
  if (players < 0) players = 0;
  if (players > kCameraRoom) {
    // The render thread has no place for a further viewport's camera.
    KCORE::DebugOut("%s: NumLocalPlayers %d is more than the %d viewports the cameras are drawn in; using %d\n",
                    GetFullPath().ToString().c_str(), players, kCameraRoom, kCameraRoom);
    // The clamp also bounds the index that SyncFrame uses on cameras_, so raising the count past
    // kCameraRoom needs more room there first.
    players = kCameraRoom;
  }
  numLocalPlayers_ = players;
  CameraManager* manager = CameraManager::Acquire();
  manager->CreateViewports(players, CameraUpdateReadBool(GetFullPath() + KCORE::PropertyPath("IngameDirector"), true));
}

// Balances the Acquire in the constructor. The other methods fetch the manager through Get and
// test it for null instead of keeping a pointer.
CameraUpdate::~CameraUpdate() { CameraManager::Release(); }

void CameraUpdate::Init() {
  ClientComponent::Init();
  SetUpdateMask(KENGINE::HookBits::BeginFrame | KENGINE::HookBits::Update | KENGINE::HookBits::EndFrame |
                KENGINE::HookBits::SyncFrame | KENGINE::HookBits::Render);
  viewportManager_ = ResolveComponentSetting<ViewportManager>(*this, "ViewportManager");
  if (CameraManager* manager = CameraManager::Get()) manager->Init(this, GetOwner());
}

void CameraUpdate::Reset(const KENGINE::FrameRecord& frame) {
  if (CameraManager* manager = CameraManager::Get()) manager->Reset(frame);
}

void CameraUpdate::Update(const KENGINE::FrameRecord& frame) {
  CameraManager* manager = CameraManager::Get();
  if (!manager) return;
  manager->Update(frame);
  // Publishing comes after the update so that readers get the camera of this step and not the one
  // before.
  manager->PublishCurrent(frame);
}

void CameraUpdate::BeginFrame(const KENGINE::FrameRecord& frame) {
  if (CameraManager* manager = CameraManager::Get()) manager->BeginFrame(frame);
}

void CameraUpdate::EndFrame(const KENGINE::FrameRecord& frame) {
  if (CameraManager* manager = CameraManager::Get()) manager->EndFrame(frame);
}

void CameraUpdate::SyncFrame(const KENGINE::FrameRecord& frame) {
  CameraManager* manager = CameraManager::Get();
  if (!manager) return;
  // The manager goes first so that the copies below are taken after its own sync. Where a slot is
  // null, cameras_ keeps the entry from an earlier frame.
  manager->SyncFrame(frame);
  // The render thread's copies, taken at the hand-over.
  for (int i = 0; i < numLocalPlayers_; ++i)
    if (const ViewportCameraSlot* slot = manager->GetViewportSlot(i)) cameras_[i] = slot->GetRenderCamera();
}

}  // namespace KGAME
