#pragma once
// The one place where effects are defined and run: definitions by name and
// id, created by class name from each table's "Type", and running-effect
// records that call Start once, Update once a frame and free themselves
// when their instance has ended, writing 0 into the owner's variable.
// Installed as the calling thread's effect finder and starter, it answers
// the scene's effect names, contact effects, break effects and effect slots.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"
#include "kcore/property/PropertyPath.h"
#include "kvisual/effect/EffectBase.h"
#include "kvisual/effect/EffectFinder.h"
#include "kvisual/effect/PhysicsBlast.h"

namespace KC {
struct CollisionRecord;
}

namespace KVISUAL {

class TriggerManager;
struct TriggerEffectStorage;

struct EffectRecord {
  EffectDataHandle handle;
  uint32_t* ownerSlot = nullptr;
  EffectBase* effect = nullptr;
  KCORE::Vector3 velocity;
  KCORE::Vector3 contactVector;
  KCORE::Matrix4 transform;
  EffectContext context;
  // Counts the record's uses, so that a token of an earlier use (the scene's
  // body effects keep tokens, not slots) never names a later one.
  uint32_t serial = 0;
};

class EffectManager : public EffectFinder, public EffectStarter {
 public:
  static constexpr uint32_t kCapacity = 2048;
  using Factory = std::function<EffectBase*()>;

  EffectManager();
  ~EffectManager() override;
  EffectManager(const EffectManager&) = delete;
  EffectManager& operator=(const EffectManager&) = delete;

  // The calling thread's manager; SetCurrent also makes it the thread's
  // effect finder and starter (null removes all three). Returns the previous.
  static EffectManager* GetCurrent();
  static EffectManager* SetCurrent(EffectManager* manager);

  // Class registration: the first registration of a name wins.
  bool RegisterFactory(const char* name, Factory factory);
  template <class T>
  bool RegisterClass(const char* name) {
    return RegisterFactory(name, [] { return static_cast<EffectBase*>(new T()); });
  }
  bool HasFactory(const char* name) const;

  // Definitions.
  EffectBase* CreateEffect(const KCORE::PropertyTable& table);
  // False when the name is taken or the table is full (2,047 definitions;
  // the refusal is reported once per manager).
  bool RegisterEffect(const std::string& name, EffectBase* effect);
  void RemoveEffect(uint32_t id);
  void RemoveEffect(EffectBase* effect);
  EffectBase* GetEffect(const char* name) const;
  EffectBase* GetDefinition(uint32_t id) const;
  uint32_t FindEffect(const char* name) const override;
  uint32_t GetDefinitionCount() const { return definitions_.Count() - 1; }
  uint32_t GetRefusedDefinitions() const { return refusedDefinitions_; }

  // Loading: every table with a "Type" below (and at) the table becomes a
  // definition, or else an action of the trigger manager (when given).
  void LoadEffects(const KCORE::PropertyTable& table, EffectList& list, TriggerManager* triggers);
  // A new list (owned by the caller) when none is given.
  EffectList* LoadEffectList(const KCORE::PropertyPath& path, EffectList* list, TriggerManager* triggers);
  void InitEffects();

  // Starts; each takes a free record (none free: nothing happens and the
  // owner slot is left alone) and writes its index into the owner slot.
  // Id 0, or an id without a definition, starts nothing.
  void StartEffect(uint32_t id, const KENGINE::FrameRecord& frame, const KC::CollisionRecord& contact, uint32_t* owner);
  void StartEffectAt(uint32_t id, const KENGINE::FrameRecord& frame, const KCORE::Matrix4& transform,
                     uint32_t userValue, uint32_t* owner);
  void StartEffectRelative(uint32_t id, const KENGINE::FrameRecord& frame, const KCORE::Matrix4& parent,
                           const KCORE::Matrix4& local, uint32_t userValue, uint32_t* owner);
  void StartEffectOnObject(uint32_t id, const KENGINE::FrameRecord& frame, KC::Body* body, const KCORE::Matrix4* local,
                           uint32_t userValue, uint32_t* owner);
  // Stops the record the owner's variable names and zeroes the variable;
  // the record itself is freed by the next Update.
  void StopEffect(uint32_t* index);
  KCORE::Vector3* SetEffectTransform(uint32_t index, const KCORE::Matrix4& transform, const KCORE::Vector3& velocity);
  void UpdateEffectFromObject(uint32_t index, KC::Body* body, const KCORE::Matrix4* local);

  // One frame: every running record in index order.
  void Update(const KENGINE::FrameRecord& frame);
  // Stops everything and frees every record.
  void Clear();

  bool IsRunning(uint32_t index) const;
  uint32_t GetRunningCount() const { return records_.Count() - 1; }
  const EffectRecord* GetRecord(uint32_t index) const {
    return records_.IsUsed(index) && index != 0 ? &records_[index] : nullptr;
  }

  // EffectStarter: free-standing starts from collision records and effects
  // that follow a body (tokens of record index and serial).
  void StartEffect(uint32_t effectId, const KENGINE::FrameRecord& frame, const KC::CollisionRecord& placement) override;
  uint32_t StartOnBody(uint32_t effectId, const KENGINE::FrameRecord* frame, KC::Body* body,
                       const KCORE::Matrix4* dummy) override;
  void StopOnBody(uint32_t token) override;
  bool UpdateOnBody(uint32_t token, KC::Body* body, const KCORE::Matrix4* dummy) override;
  void UpdateRunning(const KENGINE::FrameRecord& frame) override { Update(frame); }

  // Physics blasts, advanced at the start of every Update and ended by Clear.
  bool AddBlast(const KCORE::Vector3& centre, const BlastSettings& settings) { return blasts_.Add(centre, settings); }
  BlastSystem& GetBlasts() { return blasts_; }

  // The storage every TriggerEffect definition shares.
  TriggerEffectStorage& GetTriggerEffectStorage() { return *triggerEffects_; }

 private:
  uint32_t TakeRecord(uint32_t id, uint32_t* owner, EffectBase** effect);
  void RunStart(uint32_t index, const KENGINE::FrameRecord& frame);
  void EndRecord(uint32_t index);
  uint32_t TokenIndex(uint32_t token) const;

  std::map<std::string, Factory> factories_;
  std::unordered_map<std::string, uint32_t> names_;
  SlotTable<EffectBase*> definitions_;
  SlotTable<EffectRecord> records_;
  std::unique_ptr<TriggerEffectStorage> triggerEffects_;
  uint32_t refusedDefinitions_ = 0;
  BlastSystem blasts_;
};

// Made current for a scope on the calling thread; the previous manager comes
// back at its end.
class ScopedEffectManager {
 public:
  explicit ScopedEffectManager(EffectManager* manager) : previous_(EffectManager::SetCurrent(manager)) {}
  ~ScopedEffectManager() { EffectManager::SetCurrent(previous_); }
  ScopedEffectManager(const ScopedEffectManager&) = delete;
  ScopedEffectManager& operator=(const ScopedEffectManager&) = delete;

 private:
  EffectManager* previous_;
};

}  // namespace KVISUAL
