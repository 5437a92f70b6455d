#pragma once
// The timeline effect: keys of a time, a command and a target that execute
// trigger actions, run sub-effects, set a dynamic object's effects, start
// independent effects, loop or stop the instance. Every definition shares
// one pool of 1,000 instances and one block of 4,000 sub-effect handles,
// which the effect manager owns.

#include <cstdint>
#include <string>
#include <vector>

#include "kvisual/effect/EffectBase.h"

namespace KVISUAL {

class TriggerEffect;

// Runs of 1 to 16 consecutive handles out of a fixed block; released runs
// are reused for the same length only.
class EffectHandleBlock {
 public:
  static constexpr uint32_t kSize = 4000;
  static constexpr uint32_t kLongestRun = 16;

  EffectHandleBlock();
  // The first handle of a run, or null when the block cannot give one.
  EffectDataHandle* Take(uint32_t length);
  void Give(EffectDataHandle* run);
  uint32_t GetBumpUsed() const { return bump_; }

 private:
  std::vector<EffectDataHandle> handles_;
  std::vector<uint8_t> lengths_;
  std::vector<std::vector<uint32_t>> free_;
  uint32_t bump_ = 0;
};

struct TriggerEffectKey {
  float time = 0.0f;
  uint8_t command = 0;
  uint8_t targetIndex = 0xFF;
  float value = 0.0f;
};

struct TriggerEffectInstance {
  int32_t key = -1;
  int32_t pending = 0;
  float time = 0.0f;
  float carry = 0.0f;
  float loopStart = 0.0f;
  float loopEnd = 1e8f;
  int32_t loopKey = -1;
  TriggerEffect* owner = nullptr;
  EffectDataHandle* handles = nullptr;
  uint32_t handleCount = 0;
  bool active = false;
};

struct TriggerEffectStorage {
  TriggerEffectStorage() { pool.Init(1000, 1); }
  EffectDataPool<TriggerEffectInstance> pool;
  EffectHandleBlock block;
};

class TriggerEffect final : public EffectBase {
 public:
  enum Command : uint8_t {
    kExecuteAction = 0,
    kStartSubEffect = 1,
    kStopSubEffect = 2,
    kSetObjectEffect3 = 3,
    kClearObjectEffect3 = 4,
    kSetObjectEffect1 = 5,
    kClearObjectEffect1 = 6,
    kSetObjectEffect0 = 7,
    kClearObjectEffect0 = 8,
    kStartIndependent = 10,
    kLoop = 12,
    kStopInstance = 13,
  };

  TriggerEffect() = default;
  ~TriggerEffect() override;
  const char* GetTypeName() const override { return "TriggerEffect"; }
  uint32_t GetInstanceCount() const override { return liveCount_; }
  void Init() override;
  // Rewinds the instance; its activity and loop stay.
  void Reset(EffectDataHandle* handle) override;
  void LoadProperties() override;
  bool Start(EffectDataHandle* handle, const KENGINE::FrameRecord& frame, EffectContext* context) override;
  void Stop(EffectDataHandle* handle) override;
  void Update(EffectDataHandle* handle, const KENGINE::FrameRecord& frame, EffectContext* context) override;

  const std::vector<TriggerEffectKey>& GetKeys() const { return keys_; }
  TriggerEffectInstance* GetInstance(const EffectDataHandle& handle) const;
  void Forget(const EffectBase* gone) override;

 private:
  void Perform(TriggerEffectInstance& instance, const TriggerEffectKey& key, EffectDataHandle* handle,
               const KENGINE::FrameRecord& frame, EffectContext* context);
  TriggerEffectStorage* Storage() const;
  void ReleaseInstance(TriggerEffectInstance& instance, EffectDataHandle* handle);

  uint32_t liveCount_ = 0;
  // Action keys, looked up when their key runs: actions live in lists that
  // may end before this definition.
  std::vector<std::string> actions_;
  std::vector<EffectBase*> subEffects_;
  std::vector<TriggerEffectKey> keys_;
  TriggerEffectStorage* storage_ = nullptr;  // of the manager current at the first start
};

}  // namespace KVISUAL
