#pragma once
// A stand-in for the effect manager that records what the scene and the
// game ask of it: names are given ids in order of first use, and every
// start, stop and update is kept as a line. Tests install it for a scope
// on the calling thread, where it answers in place of the effect manager.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "kvisual/effect/EffectFinder.h"

namespace KVISUAL {

class RecordingEffectManager final : public EffectFinder, public EffectStarter {
 public:
  // Installs itself on the calling thread; the previous finder and starter
  // come back with its end.
  RecordingEffectManager();
  ~RecordingEffectManager() override;
  RecordingEffectManager(const RecordingEffectManager&) = delete;
  RecordingEffectManager& operator=(const RecordingEffectManager&) = delete;

  // Names known from the start: only these get ids (0 for any other).
  uint32_t Define(const std::string& name);

  uint32_t FindEffect(const char* name) const override;
  void StartEffect(uint32_t effectId, const KENGINE::FrameRecord& frame, const KC::CollisionRecord& placement) override;
  uint32_t StartOnBody(uint32_t effectId, const KENGINE::FrameRecord* frame, KC::Body* body,
                       const KCORE::Matrix4* dummy) override;
  void StopOnBody(uint32_t handle) override;
  bool UpdateOnBody(uint32_t handle, KC::Body* body, const KCORE::Matrix4* dummy) override;
  void UpdateRunning(const KENGINE::FrameRecord& frame) override;

  // "start <name>", "start-on-body <name> <handle>", "stop <handle>", ...
  const std::vector<std::string>& GetLines() const { return lines_; }
  void ClearLines() { lines_.clear(); }
  size_t GetRunningCount() const { return running_.size(); }

 private:
  std::string NameOf(uint32_t id) const;

  EffectFinder* previousFinder_;
  EffectStarter* previousStarter_;
  std::unordered_map<std::string, uint32_t> ids_;
  std::vector<std::string> names_;
  std::vector<uint32_t> running_;
  std::vector<std::string> lines_;
  uint32_t nextHandle_ = 1;
};

}  // namespace KVISUAL
