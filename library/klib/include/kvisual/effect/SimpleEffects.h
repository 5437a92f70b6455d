#pragma once
// The simple effects: a one-frame burst of sub-effects chosen by contact
// momentum, a push of a body every frame, and an effect started once after
// a random delay. Each keeps its instances in a pool of 64 slots with runs
// of one (63 live at most: the pool refuses its last slot).

#include <cstdint>
#include <vector>

#include "kvisual/effect/EffectBase.h"

namespace KVISUAL {

class ContactEffect final : public EffectBase {
 public:
  struct Instance {
    EffectDataHandle handle;
  };
  struct Entry {
    EffectBase* effect = nullptr;
    float min = 0.0f;
    float max = 0.0f;
  };

  ContactEffect() { pool_.Init(64, 1); }
  const char* GetTypeName() const override { return "ContactEffect"; }
  uint32_t GetInstanceCount() const override { return pool_.GetUsed(); }
  void LoadProperties() override;
  // Runs every entry whose range holds |momentum| for one frame; keeps no
  // instance (false), so the record ends at the next update.
  bool Start(EffectDataHandle* handle, const KENGINE::FrameRecord& frame, EffectContext* context) override;
  void Stop(EffectDataHandle*) override {}
  void Update(EffectDataHandle*, const KENGINE::FrameRecord&, EffectContext*) override {}

  const std::vector<Entry>& GetEntries() const { return entries_; }
  void Forget(const EffectBase* gone) override;

 private:
  EffectDataPool<Instance> pool_;
  std::vector<Entry> entries_;
};

class ForceEffect final : public EffectBase {
 public:
  struct Instance {
    KC::Body* body = nullptr;
  };

  ForceEffect() { pool_.Init(64, 1); }
  const char* GetTypeName() const override { return "ForceEffect"; }
  uint32_t GetInstanceCount() const override { return pool_.GetUsed(); }
  void LoadProperties() override;
  bool Start(EffectDataHandle* handle, const KENGINE::FrameRecord& frame, EffectContext* context) override;
  void Stop(EffectDataHandle* handle) override { pool_.Release(*handle); }
  void Update(EffectDataHandle* handle, const KENGINE::FrameRecord& frame, EffectContext* context) override;

 private:
  EffectDataPool<Instance> pool_;
  KCORE::Vector3 velocity_;
  KCORE::Vector3 velocityNudge_;
  KCORE::Vector3 location_;
  uint32_t randomState_ = 0x60B7A437u;
  bool velocityRelative_ = false;
};

class RandomTimedEffect final : public EffectBase {
 public:
  struct Instance {
    KC::Body* body = nullptr;
    uint32_t effectId = 0;
    uint32_t fireTimeMs = 0;
  };

  RandomTimedEffect() { pool_.Init(64, 1); }
  const char* GetTypeName() const override { return "RandomTimedEffect"; }
  uint32_t GetInstanceCount() const override { return pool_.GetUsed(); }
  void Reset(EffectDataHandle* handle) override {
    Stop(handle);
    LoadProperties();
  }
  void LoadProperties() override;
  bool Start(EffectDataHandle* handle, const KENGINE::FrameRecord& frame, EffectContext* context) override;
  void Stop(EffectDataHandle* handle) override { pool_.Release(*handle); }
  void Update(EffectDataHandle* handle, const KENGINE::FrameRecord& frame, EffectContext* context) override;

 private:
  EffectDataPool<Instance> pool_;
  uint32_t effectId_ = 0;
  float timeMin_ = 0.0f;
  float timeMax_ = 0.0f;
};

// True when a pool of runs of one can give another slot.
bool EffectPoolHasRoom(const EffectDataPoolBase& pool);

}  // namespace KVISUAL
