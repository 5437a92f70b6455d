#pragma once
// The narrow interfaces the game engine drives each frame: its client and
// server sides, the lockstep link and the per-frame device check. Each has a
// default that suits a single-player engine with no device.

#include <cstdint>

#include "kcore/thread/ThreadContext.h"
#include "kengine/sync/Replication.h"

namespace KENGINE {

struct FrameRecord;

// The per-frame device check given by the application.
class DeviceInterface {
 public:
  virtual ~DeviceInterface() = default;
  virtual void CheckDevice() = 0;
};

// What the loading thread steps: a component loader as the engine sees it.
class LoaderLink {
 public:
  virtual ~LoaderLink() = default;
  // Not idle, or waiting for something outside it.
  virtual bool IsBusy() const = 0;
  // Waiting for something outside it (the thread may give its window back).
  virtual bool IsWaiting() const = 0;
  virtual void Step() = 0;
  // Activates what finished loading (main thread, start of frame).
  virtual void ActivateAll() = 0;
};

// The client side of the engine: hook lists, render hand-off and device lock
// (by default a recursive lock with no device behind it).
class EngineClientLink {
 public:
  virtual ~EngineClientLink() = default;
  virtual LoaderLink* GetLoader() { return nullptr; }
  // Copies the client's base value to the server's base property.
  virtual void PublishBaseToServer() {}
  virtual void RunBeginFrame(FrameRecord&) {}
  virtual void RunUpdate(FrameRecord&) {}
  virtual void RunUpdatePredict(FrameRecord&) {}
  virtual void RunEndFrame(FrameRecord&) {}
  virtual void RunSyncFrame(FrameRecord&) {}
  // Input for one client tick, before the Update hooks.
  virtual void DispatchInput(FrameRecord&) {}
  virtual void WaitForRender() {}
  virtual void LockDevice() { deviceLock_.Lock(); }
  virtual void UnlockDevice() { deviceLock_.Unlock(); }
  virtual bool OwnsDeviceLock() const { return KCORE::GetThreadContext()->deviceLockOwned; }
  // Gives the device lock back and hands the frame to the renderer.
  virtual void PostRender(const FrameRecord&) { UnlockDevice(); }
  virtual void Shutdown() {}

 private:
  DeviceLock deviceLock_;
};

// The server side of the engine.
class EngineServerLink {
 public:
  virtual ~EngineServerLink() = default;
  virtual LoaderLink* GetLoader() { return nullptr; }
  virtual void Update(FrameRecord&) {}
  virtual void SetLastUpdateTime(uint32_t) {}
  virtual void Shutdown() {}
};

// The lockstep protocol and the frame journal, as far as the engine calls
// them. The default is a single-player link: every frame the client has sent
// is confirmed at once, the server runs one tick per such frame, and the
// process's current frame journal catches up, ends its frames, rewinds and
// replays them.
class LockStepLink {
 public:
  virtual ~LockStepLink() = default;
  // Client writing context: hand it the protocol's Tick(n) (frames below n
  // are complete; 0 starts over), flush it.
  virtual void ClientTick(uint32_t frame);
  virtual void ClientFlush() {}
  virtual void ResetClientRead() {}
  virtual void ServerFlush() { ++serverFrames_; }
  virtual bool IsFrameReady() { return serverFrames_ < clientFrames_; }
  // Sets every peer channel's last confirmed frame but the own one to 0.
  virtual void ResetPeerConfirmedFrames() {}
  // Frame journal.
  virtual bool IsCatchUpPending() const;
  virtual void MarkCatchUpPending();
  virtual void RunCatchUp();
  virtual void EndJournalFrame();
  // Around predicted ticks: the journal's tracked values go back to its base
  // frame and forward through the recorded frames.
  virtual void RewindTo(uint32_t frame);
  virtual void RewindAndStep(uint32_t frame);
  virtual void ReplayNextFrame();

 protected:
  // The journal the link drives: by default the process's current one.
  virtual FrameJournal* GetJournal() const;

 private:
  uint32_t clientFrames_ = 0;
  uint32_t serverFrames_ = 0;
};

}  // namespace KENGINE
