#pragma once
// Named groups of statistic values (ints and floats, each with an id and a
// flags word) that trackers look up by group name and value id.

#include <cstdint>

#include "kcore/container/Array.h"
#include "kcore/text/String.h"
#include "kengine/component/GameComponent.h"

namespace KENGINE {

class StatisticValueBase {
 public:
  // Values with this flag are copied into the save properties.
  static constexpr uint32_t kFlagSaved = 0x8000;

  StatisticValueBase(uint32_t id, uint32_t flags) : id_(id), flags_(flags) {}
  virtual ~StatisticValueBase() = default;
  StatisticValueBase(const StatisticValueBase&) = delete;
  StatisticValueBase& operator=(const StatisticValueBase&) = delete;

  uint32_t GetId() const { return id_; }
  uint32_t GetFlags() const { return flags_; }
  bool IsSaved() const { return (flags_ & kFlagSaved) != 0; }

 private:
  uint32_t id_;
  uint32_t flags_;
};

template <class T>
class StatisticValue : public StatisticValueBase {
 public:
  StatisticValue(uint32_t id, uint32_t flags, T value = T()) : StatisticValueBase(id, flags), value_(value) {}
  T Get() const { return value_; }
  void Set(T value) { value_ = value; }

 private:
  T value_;
};

class StatisticValueGroup {
 public:
  explicit StatisticValueGroup(const char* name) : name_(name ? name : "") {}
  ~StatisticValueGroup();
  StatisticValueGroup(const StatisticValueGroup&) = delete;
  StatisticValueGroup& operator=(const StatisticValueGroup&) = delete;

  const KCORE::String& GetName() const { return name_; }
  // Takes ownership; null is ignored.
  void AddValue(StatisticValueBase* value);
  // The first value with the id, or null.
  StatisticValueBase* FindValueById(uint32_t id) const;
  bool HasSavedValues() const;
  const KCORE::Array<StatisticValueBase*>& GetValues() const { return values_; }

 private:
  KCORE::String name_;
  KCORE::Array<StatisticValueBase*> values_;
};

class StatisticValueManager : public ClientComponent {
 public:
  using ClientComponent::ClientComponent;
  ~StatisticValueManager() override;

  // Takes ownership; null is ignored.
  void AddGroup(StatisticValueGroup* group);
  // The first group of that name, or null.
  StatisticValueGroup* FindValue(const char* name) const;
  const KCORE::Array<StatisticValueGroup*>& GetGroups() const { return groups_; }
  // Set once the synchroniser has bound the sets.
  void SetSynchronised(bool on) { synchronised_ = on; }
  bool IsSynchronised() const { return synchronised_; }

 private:
  KCORE::Array<StatisticValueGroup*> groups_;
  bool synchronised_ = false;
};

}  // namespace KENGINE
