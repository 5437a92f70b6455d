#pragma once
// Effect definitions and what their running instances receive: the context
// record handed to Start, Update and to trigger actions, the definition
// base, the fixed slot table the manager keeps its records in, and the list
// that owns what one effect database brought in.

#include <cstdint>
#include <vector>

#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/property/PropertyTable.h"
#include "kvisual/effect/EffectDataPool.h"

namespace KENGINE {
struct FrameRecord;
}

namespace KC {
class Body;
}

namespace KVISUAL {

class DynamicObject;
class EffectBase;
class TriggerAction;

struct EffectContext {
  void* source = nullptr;  // the trigger that executes an action
  EffectBase* effect = nullptr;
  DynamicObject* dynamicObject = nullptr;
  KCORE::Matrix4* transform = nullptr;
  KCORE::Vector3* velocity = nullptr;
  // 1 enter / 2 exit of a volume, or the activated object's address:
  // pointer-sized.
  uintptr_t argument = 0;
  KCORE::Vector3* contactVector = nullptr;
  uint32_t isContact = 0;
  KC::Body* object = nullptr;
  KC::Body* otherObject = nullptr;
  float momentum = 0.0f;
  float contactValue = 0.0f;
  uint32_t userValue = 0xFFFFFFFFu;
  uint32_t extra = 0xFFFFFFFFu;
};

class EffectBase : public KCORE::PropertyListener {
 public:
  EffectBase() = default;
  ~EffectBase() override = default;

  virtual const char* GetTypeName() const = 0;
  virtual uint32_t GetInstanceCount() const = 0;
  // Listens on the definition's table, then reads the settings.
  virtual void Init();
  // Begins an instance again; the default stops it.
  virtual void Reset(EffectDataHandle* handle) { Stop(handle); }
  virtual void LoadProperties() = 0;
  // Creates or re-arms the instance the handle names; false when there is
  // nothing to run (the handle is then left as it was).
  virtual bool Start(EffectDataHandle* handle, const KENGINE::FrameRecord& frame, EffectContext* context) = 0;
  virtual void Stop(EffectDataHandle* handle) = 0;
  virtual void Update(EffectDataHandle* handle, const KENGINE::FrameRecord& frame, EffectContext* context) = 0;
  // Another definition is going away (its list ends first): drop it.
  virtual void Forget(const EffectBase* /*gone*/) {}

  // Editing the table while the game runs reloads the settings.
  void OnPropertyChanged(KCORE::PropertyBlockBase& block, const void* argument) override;

  uint32_t GetId() const { return id_; }
  void SetId(uint32_t id) { id_ = id; }
  KCORE::PropertyTable& GetProperties() { return properties_; }
  const KCORE::PropertyTable& GetProperties() const { return properties_; }

 private:
  uint32_t id_ = 0;
  KCORE::PropertyTable properties_;
};

// A fixed table of Capacity items with a stack of free indices: indices are
// handed out 0, 1, 2, ... while nothing is freed, the last freed first after.
template <class T>
class SlotTable {
 public:
  static constexpr uint32_t kUsed = 0x10000000u;
  static constexpr uint32_t kIndexMask = 0x0FFFFFFFu;

  explicit SlotTable(uint32_t capacity) : items_(capacity), flags_(capacity) { Clear(); }

  void Clear() {
    const uint32_t capacity = Capacity();
    for (uint32_t i = 0; i < capacity; ++i) flags_[i] = capacity - 1 - i;
    count_ = 0;
  }
  // The caller checks HasRoom first.
  uint32_t Acquire() {
    ++count_;
    const uint32_t i = flags_[Capacity() - count_] & kIndexMask;
    flags_[i] |= kUsed;
    return i;
  }
  void Release(uint32_t i) {
    flags_[i] &= ~kUsed;
    uint32_t& top = flags_[Capacity() - count_];
    top = (top & kUsed) | i;
    --count_;
  }
  bool HasRoom() const { return count_ < Capacity(); }
  bool IsUsed(uint32_t i) const { return i < Capacity() && (flags_[i] & kUsed) != 0; }
  uint32_t Capacity() const { return static_cast<uint32_t>(flags_.size()); }
  uint32_t Count() const { return count_; }
  T& operator[](uint32_t i) { return items_[i]; }
  const T& operator[](uint32_t i) const { return items_[i]; }

 private:
  std::vector<T> items_;
  std::vector<uint32_t> flags_;
  uint32_t count_ = 0;
};

class EffectManager;
class TriggerManager;

// Owns the definitions and actions one effect database brought in; its
// destruction stops every running effect and unregisters what it owns.
class EffectList {
 public:
  EffectList(EffectManager* effects, TriggerManager* triggers) : effects_(effects), triggers_(triggers) {
    definitions_.reserve(127);
  }
  virtual ~EffectList();
  EffectList(const EffectList&) = delete;
  EffectList& operator=(const EffectList&) = delete;

  void AddEffect(EffectBase* effect) { definitions_.push_back(effect); }
  void AddAction(TriggerAction* action) { actions_.push_back(action); }
  const std::vector<EffectBase*>& GetEffects() const { return definitions_; }
  const std::vector<TriggerAction*>& GetActions() const { return actions_; }

 private:
  EffectManager* effects_;
  TriggerManager* triggers_;
  std::vector<EffectBase*> definitions_;
  std::vector<TriggerAction*> actions_;
};

// The multiplicative generator of effects: x -> x * 16807 modulo 2^32.
inline uint32_t EffectRandomNext(uint32_t& state) {
  state *= 16807u;
  return state;
}
// [-1, 1) and [0, 1) from the low 23 bits of a drawn value.
float EffectRandomSigned(uint32_t value);
float EffectRandomUnit(uint32_t value);
// The calling thread's engine random state (seeded 0x60B7A437 on first use).
uint32_t& EffectThreadRandomState();

}  // namespace KVISUAL
