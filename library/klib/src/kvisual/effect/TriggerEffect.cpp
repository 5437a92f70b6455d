/*
 * Plays timed lists of keys that start, stop or hand out other effects. LoadProperties turns three
 * parallel lists into keys_, actions_ and subEffects_. Running instances live in a pool shared by
 * the definitions of one EffectManager, and each borrows a run of handles from the block next to
 * it. The handle at index i of a run belongs to subEffects_[i], so that list may not change while
 * runs are in use. Start takes slot and run, Update counts the due keys and then performs them,
 * and ReleaseInstance gives both back.
 */
#include "kvisual/effect/TriggerEffect.h"

#include <cstdlib>

#include "kcore/time/FrameRecord.h"
#include "kvisual/effect/EffectManager.h"
#include "kvisual/effect/EffectSettings.h"
#include "kvisual/object/DynamicObject.h"
#include "kvisual/trigger/TriggerAction.h"
#include "kvisual/trigger/TriggerManager.h"

namespace KVISUAL {

// free_[n - 1] holds the starts of returned runs of length n. Runs never overlap or change length,
// so at most kSize / n of them exist and the reserved lists do not grow later.
EffectHandleBlock::EffectHandleBlock() : handles_(kSize), lengths_(kSize, 0), free_(kLongestRun) {
  for (uint32_t n = 1; n <= kLongestRun; ++n) free_[n - 1].reserve(kSize / n + 1);
}

// Reuses the run of exactly this length that came back last, or else cuts a new one from the
// unused end. Runs are not split or joined, so this can return null while runs of other lengths
// lie free.
EffectDataHandle* EffectHandleBlock::Take(uint32_t length) {
  if (length == 0 || length > kLongestRun) return nullptr;
  uint32_t first;
  std::vector<uint32_t>& list = free_[length - 1];
  if (!list.empty()) {
    first = list.back();
    list.pop_back();
  } else if (bump_ + length <= kSize) {
    first = bump_;
    bump_ += length;
  } else {
    return nullptr;
  }
  // The length is kept at the first index only: Give finds the right free list by it, and a
  // nonzero value marks the run as taken.
  lengths_[first] = static_cast<uint8_t>(length);
  // A reused run still holds the handles of its last user, which would otherwise be taken for
  // running sub-effects.
  for (uint32_t i = 0; i < length; ++i) handles_[first + i] = EffectDataHandle();
  return &handles_[first];
}

void EffectHandleBlock::Give(EffectDataHandle* run) {
  if (!run || run < handles_.data() || run >= handles_.data() + kSize) return;
  const uint32_t first = static_cast<uint32_t>(run - handles_.data());
  const uint32_t length = lengths_[first];
  // Zero means a run already given back or a pointer into the middle of one. Without this test a
  // second Give would list the run twice and two instances would share it.
  if (length == 0) return;
  lengths_[first] = 0;
  free_[length - 1].push_back(first);
}

TriggerEffect::~TriggerEffect() {
  // Instances of this definition still in the shared pool go with it.
  TriggerEffectStorage* storage = storage_;
  if (!storage) return;
  for (uint32_t slot = 0; slot < storage->pool.GetCapacity(); ++slot) {
    TriggerEffectInstance* instance = storage->pool.GetSlotData(slot);
    // The pool is shared, so slots of other definitions are passed over.
    if (storage->pool.GetRefCount(slot) == 0 || instance->owner != this) continue;
    EffectDataHandle handle = storage->pool.HandleOf(slot);
    while (storage->pool.GetRefCount(slot) > 1) storage->pool.Release(handle);
    // Extra references were dropped above, so the Release inside this call gives up the last one.
    ReleaseInstance(*instance, &handle);
  }
}

TriggerEffectStorage* TriggerEffect::Storage() const { return storage_; }

// The owner test refuses a handle whose slot belongs to another definition, which the pool alone
// cannot tell.
TriggerEffectInstance* TriggerEffect::GetInstance(const EffectDataHandle& handle) const {
  if (!storage_) return nullptr;
  TriggerEffectInstance* instance = storage_->pool.Get(handle);
  return instance && instance->owner == this ? instance : nullptr;
}

void TriggerEffect::Forget(const EffectBase* gone) {
  // The index stays (keys hold it); the entry is empty from now on.
  for (EffectBase*& e : subEffects_) {
    if (e == gone) e = nullptr;
  }
}

void TriggerEffect::Init() {
  if (!storage_) {
    if (EffectManager* manager = EffectManager::GetCurrent()) storage_ = &manager->GetTriggerEffectStorage();
  }
  EffectBase::Init();
}

// Goes back to before the first key, which is what key -1 means. Loop values and running
// sub-effects stay as they are.
void TriggerEffect::Reset(EffectDataHandle* handle) {
  if (TriggerEffectInstance* instance = GetInstance(*handle)) {
    instance->time = 0.0f;
    instance->carry = 0.0f;
    instance->key = -1;
  }
}

void TriggerEffect::LoadProperties() {
  const KCORE::PropertyTable& t = GetProperties();
  const std::vector<std::string> targets = ReadSettingTexts(t, "Target");
  const std::vector<float> times = ReadSettingFloats(t, "Time");
  const std::vector<uint8_t> commands = ReadSettingBytes(t, "Command");
  const size_t n = targets.size();
  // Lists of unequal length are refused before anything is touched, so the earlier keys stay in
  // use.
  if (times.size() != n || commands.size() != n) return;
  if (!storage_) {
    if (EffectManager* manager = EffectManager::GetCurrent()) storage_ = &manager->GetTriggerEffectStorage();
  }
  // Running instances of this definition name sub-effects by the old lists:
  // they stop now and end at their next update (freed, not left behind).
  if (storage_) {
    // This has to come before subEffects_ is cleared, because each handle can only be stopped
    // through the entry with its own index.
    for (uint32_t slot = 0; slot < storage_->pool.GetCapacity(); ++slot) {
      TriggerEffectInstance* instance = storage_->pool.GetSlotData(slot);
      if (storage_->pool.GetRefCount(slot) == 0 || instance->owner != this || !instance->active) continue;
      for (uint32_t i = 0; i < instance->handleCount && i < subEffects_.size(); ++i) {
        if (instance->handles[i].IsValid() && subEffects_[i]) subEffects_[i]->Stop(&instance->handles[i]);
      }
      storage_->block.Give(instance->handles);
      instance->handles = nullptr;
      instance->handleCount = 0;
      instance->active = false;
      instance->time = 0.0f;
      instance->carry = 0.0f;
      instance->key = -1;
    }
  }
  keys_.clear();
  keys_.reserve(n);
  actions_.clear();
  subEffects_.clear();
  TriggerManager* triggers = TriggerManager::GetCurrent();
  EffectManager* effects = EffectManager::GetCurrent();
  for (size_t i = 0; i < n; ++i) {
    TriggerEffectKey key;
    key.time = times[i];
    key.command = commands[i];
    const std::string& target = targets[i];
    const uint8_t c = key.command;
    if (c == kExecuteAction) {
      TriggerAction* action = !target.empty() && triggers ? triggers->FindAction(target.c_str()) : nullptr;
      if (action) {
        // Equal targets share one entry: actions A, B, A get the indices 0, 1, 0.
        size_t at = 0;
        while (at < actions_.size() && actions_[at] != target) ++at;
        if (at == actions_.size()) actions_.push_back(target);
        // The index is a single byte, so entries from 255 on are not given to the key.
        if (at < 0xFF) key.targetIndex = static_cast<uint8_t>(at);
      }
    } else if ((c >= 1 && c <= 8) || c == kStartIndependent) {
      EffectBase* effect = !target.empty() && effects ? effects->GetEffect(target.c_str()) : nullptr;
      if (effect) {
        size_t at = 0;
        while (at < subEffects_.size() && subEffects_[at] != effect) ++at;
        // A run of handles holds at most 15 sub-effects and the instance's own.
        if (at == subEffects_.size() && at + 1 < EffectHandleBlock::kLongestRun) subEffects_.push_back(effect);
        // A new effect that found the list full leaves at equal to the size, and the key keeps its
        // default index.
        if (at < subEffects_.size()) key.targetIndex = static_cast<uint8_t>(at);
      }
    } else if (c == kLoop) {
      // The target text is the length of the loop and the value becomes its end: a key at 2.0 with
      // target "3.5" loops back at 5.5. Text that is no number counts as 0.
      key.value = std::strtof(target.c_str(), nullptr) + key.time;
    }
    // A key whose target was not found is added too, so the timing of the list does not shift.
    keys_.push_back(key);
  }
}

// An invalid handle gets a new instance; a valid one only wakes its instance if that is inactive.
// Starting an active instance again changes nothing and returns true.
bool TriggerEffect::Start(EffectDataHandle* handle, const KENGINE::FrameRecord&, EffectContext*) {
  if (!storage_) {
    if (EffectManager* manager = EffectManager::GetCurrent()) storage_ = &manager->GetTriggerEffectStorage();
  }
  if (!storage_) return false;
  if (!handle->IsValid()) {
    // Both the instance and its handle run must be had, or nothing is taken.
    const uint32_t count = static_cast<uint32_t>(subEffects_.size()) + 1;
    if (!storage_->pool.HasRoom(1)) return false;
    // The count is one above the number of sub-effects, so a definition without any asks for 1 and
    // not for 0, which Take refuses.
    EffectDataHandle* run = storage_->block.Take(count);
    if (!run) return false;
    storage_->pool.Allocate(*handle, 1);
    TriggerEffectInstance* instance = storage_->pool.Get(*handle);
    if (!instance) {
      storage_->block.Give(run);
      return false;
    }
    *instance = TriggerEffectInstance();
    instance->pending = 0;
    instance->owner = this;
    instance->handles = run;
    instance->handleCount = count;
    ++liveCount_;
  }
  TriggerEffectInstance* instance = GetInstance(*handle);
  if (!instance) return false;
  if (!instance->active) {
    instance->time = 0.0f;
    instance->carry = 0.0f;
    instance->key = -1;
    instance->active = true;
  }
  return true;
}

// Sub-effects are stopped while their handles still exist, then the run and the slot go back. With
// the owner cleared, GetInstance refuses the record even if other references keep the slot.
// storage_ must be set.
void TriggerEffect::ReleaseInstance(TriggerEffectInstance& instance, EffectDataHandle* handle) {
  if (instance.handles) {
    for (uint32_t i = 0; i < instance.handleCount && i < subEffects_.size(); ++i) {
      if (instance.handles[i].IsValid() && subEffects_[i]) subEffects_[i]->Stop(&instance.handles[i]);
    }
    storage_->block.Give(instance.handles);
  }
  instance.handles = nullptr;
  instance.handleCount = 0;
  instance.active = false;
  instance.owner = nullptr;
  storage_->pool.Release(*handle);
  if (liveCount_ > 0) --liveCount_;
}

void TriggerEffect::Stop(EffectDataHandle* handle) {
  // The state bits are cleared even if no instance is found for the handle.
  handle->value &= ~EffectDataHandle::kStateBits;
  TriggerEffectInstance* instance = GetInstance(*handle);
  if (!instance) return;
  // An instance left inactive by a reload is released too.
  ReleaseInstance(*instance, handle);
}

// The instance may be gone when this returns, since a stop key or an action can release it. Update
// therefore looks it up again before going on.
void TriggerEffect::Perform(TriggerEffectInstance& instance, const TriggerEffectKey& key, EffectDataHandle* handle,
                            const KENGINE::FrameRecord& frame, EffectContext* context) {
  // The index points into actions_ for kExecuteAction and into subEffects_ for the other commands
  // that have a target.
  const uint8_t t = key.targetIndex;
  EffectBase* sub = t < subEffects_.size() ? subEffects_[t] : nullptr;
  DynamicObject* object = context ? context->dynamicObject : nullptr;
  const KENGINE::FrameRecord* f = &frame;
  switch (key.command) {
    case kExecuteAction:
      if (t < actions_.size()) {
        TriggerManager* triggers = TriggerManager::GetCurrent();
        // The action is looked up by name on each use, so one that has since disappeared is
        // skipped and no stale pointer is followed.
        if (TriggerAction* action = triggers ? triggers->FindAction(actions_[t].c_str()) : nullptr)
          action->Execute(frame, context);
      }
      break;
    case kStartSubEffect:
      // handles is null in an instance that a reload emptied and Start then woke again.
      if (sub && instance.handles && t < instance.handleCount) sub->Start(&instance.handles[t], frame, context);
      break;
    case kStopSubEffect:
      if (sub && instance.handles && t < instance.handleCount) sub->Stop(&instance.handles[t]);
      break;
    case kSetObjectEffect3:
      if (sub && object) object->SetEffect(DynamicObject::kWakeupEffect, sub->GetId(), f);
      break;
    case kClearObjectEffect3:
      if (object) object->SetEffect(DynamicObject::kWakeupEffect, 0, f);
      break;
    case kSetObjectEffect1:
      if (sub && object) object->SetEffect(DynamicObject::kContactEffect, sub->GetId(), f);
      break;
    case kClearObjectEffect1:
      if (object) object->SetEffect(DynamicObject::kContactEffect, 0, f);
      break;
    case kSetObjectEffect0:
      if (sub && object) object->SetEffect(DynamicObject::kDefaultEffect, sub->GetId(), f);
      break;
    case kClearObjectEffect0:
      if (object) object->SetEffect(DynamicObject::kDefaultEffect, 0, f);
      break;
    case kStartIndependent:
      // No handle is kept in the run, so stopping this instance does not stop the effect started
      // here.
      if (sub && context && context->transform) {
        if (EffectManager* manager = EffectManager::GetCurrent())
          manager->StartEffectAt(sub->GetId(), frame, *context->transform, 0xFFFFFFFFu, nullptr);
      }
      break;
    case kLoop: {
      instance.loopStart = key.time;
      instance.loopEnd = key.value;
      int32_t loopKey = 0;
      // Finds the first key at or after the loop start. With keys at 0, 1, 2 and 5 and a loop from
      // 1 to 4, loopKey is 1.
      for (size_t i = 0; i < keys_.size(); ++i) {
        if (keys_[i].time >= instance.loopStart) {
          loopKey = static_cast<int32_t>(i);
          break;
        }
      }
      instance.loopKey = loopKey;
      if (instance.time > instance.loopEnd) {
        instance.time = instance.loopStart;
        instance.key = instance.loopKey;
      }
      break;
    }
    case kStopInstance:
      Stop(handle);
      break;
    default:
      break;
  }
}

// Works in two passes: the first only counts due keys in pending, the second moves time and key
// and performs them. A loop key performed in the second pass thus cannot alter the count, though
// the keys still counted already follow its span.
void TriggerEffect::Update(EffectDataHandle* handle, const KENGINE::FrameRecord& frame, EffectContext* context) {
  TriggerEffectInstance* instance = GetInstance(*handle);
  if (!instance) return;
  if (!instance->active) {
    // Left inactive by a reload: end it, so that its record frees itself.
    ReleaseInstance(*instance, handle);
    return;
  }
  const float dt = frame.gameTime.tickStepSeconds;
  const int32_t last = static_cast<int32_t>(keys_.size()) - 1;
  if (dt > 0.0f && instance->key < last) {
    float prev = instance->time;
    float c = instance->carry + dt;
    int32_t i = instance->key;
    bool stoppedEarly = false;
    // A loop whose span holds no time would never let the count go on.
    int guard = 0;
    while (i < last) {
      const float next = keys_[i + 1].time;
      // Time 0.9, a step of 0.3 and keys at 1.0 and 2.0, with no loop end between: 0.1 is used up
      // to reach the first key, 0.2 is left as carry, and after that key the time becomes 1.2.
      const float target = next < instance->loopEnd ? next : instance->loopEnd;
      if (c < target - prev) {
        instance->carry = c;
        stoppedEarly = true;
        break;
      }
      c -= target - prev;
      // The jump back counts no key itself; the key at loopKey is weighed in the next round. A key
      // exactly at the loop end still belongs to the loop.
      if (next > instance->loopEnd) {
        prev = instance->loopStart;
        i = instance->loopKey - 1;
        if (++guard > 100000) {
          instance->carry = 0.0f;
          stoppedEarly = true;
          break;
        }
      } else {
        ++instance->pending;
        ++i;
        prev = next;
      }
    }
    // Time left over after the last key is dropped.
    if (!stoppedEarly) instance->carry = 0.0f;
  }
  while (instance->pending > 0) {
    const int32_t nextKey = instance->key + 1;
    if (nextKey <= last && keys_[nextKey].time <= instance->loopEnd) {
      instance->time = keys_[nextKey].time;
      instance->key = nextKey;
    } else {
      instance->time = instance->loopStart;
      instance->key = instance->loopKey < 0 ? 0 : instance->loopKey;
    }
    --instance->pending;
    if (instance->key < 0 || instance->key > last) break;
    Perform(*instance, keys_[instance->key], handle, frame, context);
    // Command 13 (or an action) ended the instance: the keys still counted
    // would use handles that are gone.
    instance = GetInstance(*handle);
    if (!instance || !instance->active) {
      // A reload has replaced the keys, so the rest of the old count has no meaning.
      if (instance) instance->pending = 0;
      return;
    }
  }
  instance->time += instance->carry;
  instance->carry = 0.0f;
  bool anyValid = false;
  for (uint32_t i = 0; i < instance->handleCount && i < subEffects_.size(); ++i) {
    if (!instance->handles[i].IsValid() || !subEffects_[i]) continue;
    anyValid = true;
    subEffects_[i]->Update(&instance->handles[i], frame, context);
    // The sub-effect's update may have ended this instance, so the old pointer cannot be used for
    // the loop test.
    instance = GetInstance(*handle);
    if (!instance) return;
  }
  // anyValid is set before a sub-effect updates, so an instance whose last sub-effect ends in this
  // update is stopped at the next one.
  if (instance->key >= last && !anyValid) Stop(handle);
}

}  // namespace KVISUAL
