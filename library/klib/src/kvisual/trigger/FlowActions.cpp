/*
 * Implements trigger actions that steer other objects: counting executions, starting timed
 * triggers, switching triggers and groups on or off, changing a property by a script expression,
 * and calling listeners. Names from the action's property table are resolved to pointers in Load
 * or Link, and Execute works on those pointers. Forget takes an object that is going away out of
 * the stored pointers. Since an executed action can change the very lists being walked, several
 * Execute methods iterate over a copy or delay removals.
 */
#include "kvisual/trigger/FlowActions.h"

#include <algorithm>
#include <cmath>

#include "kcore/debug/Debug.h"
#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyPool.h"
#include "kvisual/effect/EffectSettings.h"
#include "kvisual/trigger/ScriptExpression.h"
#include "kvisual/trigger/Trigger.h"
#include "kvisual/trigger/TriggerManager.h"

namespace KVISUAL {

// CounterAction ---------------------------------------------------------

void CounterAction::Link() {
  const std::vector<int32_t> counts = ReadSettingInts(GetProperties(), "Count");
  const std::vector<std::string> names = ReadSettingTexts(GetProperties(), "Action");
  const size_t n = std::min(counts.size(), names.size());
  entries_.clear();
  for (size_t i = 0; i < n; ++i) {
    if (TriggerAction* action = FindActionScoped(names[i])) entries_.push_back({counts[i], action});
  }
  // Index of the last entry fired; -1 means none yet.
  fired_ = -1;
  executions_ = 0;
}

void CounterAction::Forget(const void* gone) {
  // Kept in place with no action, so the counts and the fired index stay.
  for (Entry& e : entries_) {
    if (e.action == gone) e.action = nullptr;
  }
}

// Fires entries strictly in list order once enough executions have been counted. With counts 1, 3,
// 3 the first call fires entry 0, the second none, the third entries 1 and 2, and later calls
// return at once. Counts should ascend: with 5, 2 the second entry waits for the fifth call as
// well.
void CounterAction::Execute(const KENGINE::FrameRecord& frame, EffectContext* context) {
  if (fired_ + 1 >= static_cast<int32_t>(entries_.size())) return;
  // Stops at the ceiling, so a counter that runs for long does not overflow.
  if (executions_ < kCeiling) ++executions_;
  // A copy: an action may relink this counter.
  const std::vector<Entry> entries = entries_;
  while (fired_ + 1 < static_cast<int32_t>(entries.size())) {
    const Entry& next = entries[static_cast<size_t>(fired_ + 1)];
    if (next.count > executions_) break;
    // Advanced before the action runs, so that if the action executes this counter again, the same
    // entry is not fired twice.
    ++fired_;
    // The action itself is never run again from inside its own count.
    if (next.action && next.action != this) next.action->Execute(frame, context);
  }
}

// DoTriggerAction -------------------------------------------------------

void DoTriggerAction::Load() {
  TriggerAction::Load();
  const std::string name = ReadSettingText(GetProperties(), "Trigger");
  trigger_ = name.empty() ? nullptr : FindTriggerScoped(name);
}

void DoTriggerAction::Execute(const KENGINE::FrameRecord&, EffectContext*) {
  // The type check is what makes the cast valid; a trigger of another type is ignored.
  if (trigger_ && trigger_->GetType() == Trigger::kTimed) static_cast<TimedTrigger*>(trigger_)->Start();
}

// TriggerStateAction / TriggerGroupStateAction --------------------------

void TriggerStateAction::Link() {
  triggers_.clear();
  for (const std::string& name : ReadSettingTexts(GetProperties(), "Trigger")) {
    if (Trigger* t = FindTriggerScoped(name)) triggers_.push_back(t);
  }
}

// Compares addresses and does not look into the object, which may already be partly destroyed.
void TriggerStateAction::Forget(const void* gone) {
  triggers_.erase(std::remove(triggers_.begin(), triggers_.end(), gone), triggers_.end());
}

void TriggerGroupStateAction::Forget(const void* gone) {
  groups_.erase(std::remove(groups_.begin(), groups_.end(), gone), groups_.end());
}

void TriggerStateAction::Execute(const KENGINE::FrameRecord&, EffectContext*) {
  // Read now: an edit of the table changes the next execution.
  const bool enable = ReadSettingBool(GetProperties(), "Enabled", true);
  // Walks a copy, so a change to triggers_ caused by a trigger does not upset the loop.
  const std::vector<Trigger*> triggers = triggers_;
  for (Trigger* t : triggers) {
    if (enable) {
      t->Enable();
    } else {
      t->Disable();
    }
  }
}

void TriggerGroupStateAction::Link() {
  groups_.clear();
  for (const std::string& name : ReadSettingTexts(GetProperties(), "Group")) {
    if (TriggerGroup* g = FindGroupScoped(name)) groups_.push_back(g);
  }
}

void TriggerGroupStateAction::Execute(const KENGINE::FrameRecord&, EffectContext*) {
  const bool enable = ReadSettingBool(GetProperties(), "Enabled", true);
  const std::vector<TriggerGroup*> groups = groups_;
  for (TriggerGroup* g : groups) {
    if (enable) {
      g->EnableAll();
    } else {
      g->DisableAll();
    }
  }
}

// ModifyPropertyAction --------------------------------------------------

ModifyPropertyAction::ModifyPropertyAction() = default;

ModifyPropertyAction::~ModifyPropertyAction() { ReleaseTarget(); }

// Gives back the reference that Load acquired, provided the block's pool still exists. Does
// nothing to the block when no target is held, so Load and the destructor can both call it.
void ModifyPropertyAction::ReleaseTarget() {
  if (target_) {
    KCORE::PropertyBlockBase* block = target_;
    target_ = nullptr;
    if (KCORE::PropertyPool::IsAlive(block->GetPool())) block->Release();
  }
  type_ = KCORE::PROPERTY_NONE;
}

// Reports the first failure only, as a broken operation would otherwise log at every execution.
void ModifyPropertyAction::Fail(const std::string& message) {
  if (!failed_) {
    KCORE::DebugOut("ModifyPropertyAction %s: operation \"%s\" failed and is disabled: %s\n",
                    TablePathText(GetProperties()).c_str(), ReadSettingText(GetProperties(), "Operation").c_str(),
                    message.c_str());
  }
  failed_ = true;
  // Dropped after the message is printed, since the message may come from this very expression.
  operation_.reset();
}

// Releases the previous target before binding a new one, so repeated loads do not pile up
// references. Only single values of the listed number types and bool are accepted; otherwise no
// target is set and Execute returns at once. An empty Operation keeps the target but likewise
// leaves nothing to execute.
void ModifyPropertyAction::Load() {
  TriggerAction::Load();
  ReleaseTarget();
  operation_.reset();
  const std::string path = ReadSettingText(GetProperties(), "Property");
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (path.empty() || !pool) return;
  KCORE::PropertyBlockBase* block = pool->FindBlock(KCORE::PropertyPath(path.c_str()));
  if (!block || block->IsArray()) return;
  switch (block->GetType()) {
    case KCORE::PROPERTY_INT:
    case KCORE::PROPERTY_UINT8:
    case KCORE::PROPERTY_UINT16:
    case KCORE::PROPERTY_UINT32:
    case KCORE::PROPERTY_FLOAT:
    case KCORE::PROPERTY_DOUBLE:
    case KCORE::PROPERTY_BOOL:
      break;
    default:
      return;
  }
  block->Acquire();
  target_ = block;
  type_ = block->GetType();
  const std::string text = ReadSettingText(GetProperties(), "Operation");
  if (text.empty()) return;
  // Kept local until it compiles, so operation_ holds either a compiled expression or nothing.
  auto expression = std::make_unique<ScriptExpression>();
  if (!expression->Compile(text, "operation")) {
    Fail(expression->GetError());
    return;
  }
  operation_ = std::move(expression);
}

namespace {

// Truncation toward zero into 64 bits, saturated; NaN gives 0. The caller
// keeps the low bits of its width.
int64_t ModifyPropertyTruncate(double value) {
  if (std::isnan(value)) return 0;
  // The limit lies just under 2^63, about 9.223e18; converting a double beyond the 64-bit range is
  // undefined in C++.
  if (value >= 9.2e18) return INT64_MAX;
  if (value <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(value);
}

}  // namespace

void ModifyPropertyAction::Execute(const KENGINE::FrameRecord&, EffectContext*) {
  if (!target_ || !operation_ || failed_) return;
  void* value = target_->GetValueAddress(0);
  if (!value) return;
  double v = 0.0;
  switch (type_) {
    case KCORE::PROPERTY_INT: v = *static_cast<int32_t*>(value); break;
    case KCORE::PROPERTY_UINT32: v = *static_cast<uint32_t*>(value); break;
    case KCORE::PROPERTY_UINT8: v = *static_cast<uint8_t*>(value); break;
    case KCORE::PROPERTY_BOOL: v = *static_cast<bool*>(value) ? 1.0 : 0.0; break;
    case KCORE::PROPERTY_UINT16: v = *static_cast<uint16_t*>(value); break;
    // The script host's numbers are single precision.
    case KCORE::PROPERTY_FLOAT: v = *static_cast<float*>(value); break;
    // Narrowed to single precision on the way in, so 16777217.0 reaches the expression as
    // 16777216.
    case KCORE::PROPERTY_DOUBLE: v = static_cast<float>(*static_cast<double*>(value)); break;
    default: return;
  }
  ScriptExpression::Result result;
  if (!operation_->Evaluate(v, &result)) {
    Fail(operation_->GetError());
    return;
  }
  // A bool property takes a result of any kind, because it stores the truth value; the others need
  // a number or a boolean. On failure the property is neither marked nor written.
  if (type_ != KCORE::PROPERTY_BOOL && result.kind != ScriptExpression::Result::kNumber &&
      result.kind != ScriptExpression::Result::kBoolean) {
    Fail("the operation gave no number");
    return;
  }
  const double r = static_cast<float>(result.number);
  target_->MarkChanged();
  // The integer cases below keep the low bits and do not clamp: 300 stored as UINT8 becomes 44,
  // and -1.7 is cut to -1 and becomes 255.
  const int64_t whole = ModifyPropertyTruncate(r);
  switch (type_) {
    case KCORE::PROPERTY_INT: *static_cast<int32_t*>(value) = static_cast<int32_t>(static_cast<uint32_t>(whole)); break;
    case KCORE::PROPERTY_UINT32: *static_cast<uint32_t*>(value) = static_cast<uint32_t>(whole); break;
    case KCORE::PROPERTY_UINT8: *static_cast<uint8_t*>(value) = static_cast<uint8_t>(whole); break;
    case KCORE::PROPERTY_UINT16: *static_cast<uint16_t*>(value) = static_cast<uint16_t>(whole); break;
    case KCORE::PROPERTY_FLOAT: *static_cast<float*>(value) = static_cast<float>(r); break;
    case KCORE::PROPERTY_DOUBLE: *static_cast<double*>(value) = r; break;
    case KCORE::PROPERTY_BOOL: *static_cast<bool*>(value) = result.truth; break;
    default: break;
  }
}

// DelegateAction --------------------------------------------------------

void DelegateAction::AddListener(void* object, Function function) {
  // A null function marks a removed listener in this list, so it cannot be added as one.
  if (function) listeners_.push_back({object, function});
}

// Removes one matching entry per call, so a listener added twice needs two removals. While Execute
// is running the entry is just blanked, because erasing would shift the ones still to be called;
// Execute sweeps it out at the end.
void DelegateAction::RemoveListener(void* object, Function function) {
  for (Listener& l : listeners_) {
    if (l.object == object && l.function == function) {
      l.function = nullptr;
      break;
    }
  }
  if (!firing_) {
    listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(), [](const Listener& l) { return !l.function; }),
                     listeners_.end());
  }
}

void DelegateAction::Forget(const void* gone) {
  // A listener may be an action (a prefab link's target) that is going away.
  for (Listener& l : listeners_) {
    if (l.object == gone) l.function = nullptr;
  }
  if (!firing_) {
    listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(), [](const Listener& l) { return !l.function; }),
                     listeners_.end());
  }
}

// Linking drops all listeners, so they have to be added after it.
void DelegateAction::Link() {
  if (firing_) {
    for (Listener& l : listeners_) l.function = nullptr;
  } else {
    listeners_.clear();
  }
}

// Skips blanked entries, which can stay in the list while it is firing.
size_t DelegateAction::GetListenerCount() const {
  return static_cast<size_t>(std::count_if(listeners_.begin(), listeners_.end(), [](const Listener& l) { return l.function; }));
}

void DelegateAction::Execute(const KENGINE::FrameRecord& frame, EffectContext* context) {
  if (firing_) return;  // a listener that executes its own delegate would recurse without end
  firing_ = true;
  // Listeners added while firing wait for the next execution.
  const size_t count = listeners_.size();
  for (size_t i = 0; i < count && i < listeners_.size(); ++i) {
    // Copied out because the call may add a listener, and the vector may then move its elements.
    const Listener l = listeners_[i];
    if (l.function) l.function(l.object, frame, context);
  }
  firing_ = false;
  listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(), [](const Listener& l) { return !l.function; }),
                   listeners_.end());
}

}  // namespace KVISUAL
