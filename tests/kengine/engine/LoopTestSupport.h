/*
 * Stands in for the game client: each hook the engine calls leaves its name, a copy of its record
 * or both, so tests can compare order and tick times afterwards. The hooks also move a phase
 * through a frame, from "hooks" at RunBeginFrame to "window" at RunSyncFrame and "outside" at
 * PostRender. Loading code on another thread reads that phase, so it has its own mutex.
 */
#pragma once
// Recording links for driving the game engine headless.

#include <mutex>
#include <string>
#include <vector>

#include "kcore/time/Timer.h"
#include "kengine/engine/GameEngine.h"

namespace looptest {

struct TickSeen {
  uint32_t realTime;
  uint32_t realStep;
  uint32_t gameTime;
  uint32_t gameStep;
  bool operator==(const TickSeen& o) const {
    return realTime == o.realTime && realStep == o.realStep && gameTime == o.gameTime && gameStep == o.gameStep;
  }
};

// Lets GoogleTest print a failed comparison as readable times; it is found because it shares the
// namespace of TickSeen.
inline std::ostream& operator<<(std::ostream& os, const TickSeen& t) {
  return os << "{real " << t.realTime << "+" << t.realStep << ", game " << t.gameTime << "+" << t.gameStep << "}";
}

class RecordingClient : public KENGINE::EngineClientLink {
 public:
  KENGINE::LoaderLink* loader = nullptr;
  std::vector<std::string> calls;
  std::vector<TickSeen> ticks;
  std::vector<KENGINE::FrameRecord> updates;
  std::vector<KENGINE::FrameRecord> predictions;
  // Copied in RunBeginFrame, so it shows the frame record as it stood before the updates ran.
  KENGINE::FrameRecord lastFrame;
  bool logLocks = false;

  // Where the main thread stands; read by loading code under the monitor.
  std::mutex phaseMutex;
  std::string phase = "outside";
  void SetPhase(const char* p) {
    std::lock_guard<std::mutex> g(phaseMutex);
    phase = p;
  }
  // Returns a copy, since a reference would be read after the mutex is released.
  std::string GetPhase() {
    std::lock_guard<std::mutex> g(phaseMutex);
    return phase;
  }

  KENGINE::LoaderLink* GetLoader() override { return loader; }
  void PublishBaseToServer() override { calls.push_back("PublishBase"); }
  void RunBeginFrame(KENGINE::FrameRecord& r) override {
    SetPhase("hooks");
    calls.push_back("BeginFrame");
    lastFrame = r;
  }
  void RunUpdate(KENGINE::FrameRecord& r) override {
    calls.push_back("Update");
    updates.push_back(r);
    ticks.push_back({r.realTicks.tickTimeMs, r.realTicks.tickStepMs, r.gameTicks.tickTimeMs, r.gameTicks.tickStepMs});
  }
  void RunUpdatePredict(KENGINE::FrameRecord& r) override { predictions.push_back(r); }
  void RunEndFrame(KENGINE::FrameRecord&) override { calls.push_back("EndFrame"); }
  void RunSyncFrame(KENGINE::FrameRecord&) override {
    calls.push_back("SyncFrame");
    SetPhase("window");
  }
  void DispatchInput(KENGINE::FrameRecord&) override { calls.push_back("Input"); }
  void WaitForRender() override { calls.push_back("WaitForRender"); }
  // The base call still takes the lock; logging is off by default to keep lock calls out of the
  // order tests.
  void LockDevice() override {
    if (logLocks) calls.push_back("LockDevice");
    EngineClientLink::LockDevice();
  }
  void UnlockDevice() override {
    if (logLocks) calls.push_back("UnlockDevice");
    EngineClientLink::UnlockDevice();
  }
  void PostRender(const KENGINE::FrameRecord& r) override {
    SetPhase("outside");
    calls.push_back("PostRender");
    EngineClientLink::PostRender(r);
  }
};

}  // namespace looptest
