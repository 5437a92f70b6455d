#pragma once
// Helpers of the game tests: a timer that hands out given frame times, an
// engine that records its frames, and a way to run the program in a child.

#include "Application.h"

#include <cstdint>
#include <functional>
#include <vector>

// Returns the scripted frame times in order, then the last one again.
class ScriptedTimer : public KCORE::ApplicationTimer {
 public:
  explicit ScriptedTimer(std::vector<uint32_t> frames, bool noClamp = false)
      : frames_(std::move(frames)), noClamp_(noClamp) {}
  uint32_t GetSyncTimeMs() override { return 0; }
  uint32_t GetSyncBaseMs() override { return 0; }
  void StartSync() override {}
  void StopSync() override {}
  bool IsSynchronized() override { return false; }
  uint32_t GetFrameTimeUs() override {
    uint32_t t = frames_.empty() ? 0 : frames_[next_ < frames_.size() ? next_ : frames_.size() - 1];
    ++next_;
    return t;
  }
  uint32_t GetMaxFrameTimeUs() const override { return 100000; }
  bool IsNoClamp() const override { return noClamp_; }

 private:
  std::vector<uint32_t> frames_;
  size_t next_ = 0;
  bool noClamp_;
};

struct EngineCall {
  uint32_t nowMs;
  uint32_t remainderUs;
};

class RecordingEngine : public KENGINE::EngineFrame {
 public:
  void SyncTime(uint32_t, uint32_t) override {}
  void ClearTimeSync() override {}
  void Update(uint32_t nowMs, uint32_t remainderUs) override {
    calls.push_back({nowMs, remainderUs});
    if (onUpdate) onUpdate(calls.size());
  }
  void WaitForRenderAndLockDevice() override {}

  std::vector<EngineCall> calls;
  std::function<void(size_t frame)> onUpdate;
};

// Runs WinMain with the arguments in a child's context: the repository as
// the working folder and the given folder as the local application data.
int RunProgram(const std::vector<const char*>& arguments, const char* appDataFolder);

// A fresh empty folder under the temporary folder.
std::string MakeTempFolder(const char* tag);
