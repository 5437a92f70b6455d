/*
 * Decides when trigger actions run: on a timeline, when a property meets a condition, when an
 * object reports motion, or when an activator enters or leaves a volume. The base class resolves
 * action names through the manager and runs the actions with a context naming the trigger as
 * source. The derived classes register with the manager, the property pool or the objects, and
 * take themselves off again in their destructors. An action may relink or disable the trigger that
 * runs it, so lists are copied before they are run and state is tested again after calls.
 */
#include "kvisual/trigger/Trigger.h"

#include <cmath>

#include <algorithm>
#include <cstring>

#include "kcore/debug/Debug.h"
#include "kcore/property/PropertyBlock.h"
#include "kcore/time/FrameRecord.h"
#include "kvisual/effect/EffectBase.h"
#include "kvisual/effect/EffectSettings.h"
#include "kvisual/loader/ObjectLoader.h"
#include "kvisual/object/DynamicObject.h"
#include "kvisual/object/SceneObjectSet.h"
#include "kvisual/trigger/ScriptExpression.h"
#include "kvisual/trigger/TriggerAction.h"
#include "kvisual/trigger/TriggerManager.h"

namespace KVISUAL {

namespace {

// Stands in where no real frame is at hand, such as in a destructor. It is static, so the
// reference stays valid after the call.
const KENGINE::FrameRecord& TriggerBlankFrame() {
  static const KENGINE::FrameRecord kBlank{};
  return kBlank;
}

}  // namespace

// Trigger ---------------------------------------------------------------

TriggerManager* Trigger::GetManager() const { return manager_ ? manager_ : TriggerManager::GetCurrent(); }

void Trigger::Load() {
  LoadActions();
  loaded_ = true;
}

void Trigger::LoadActions() { ResolveActions("Action", actions_); }

void Trigger::Forget(const TriggerAction* gone) {
  // The pointer is only compared and never followed, so this works while the action is being
  // destroyed.
  actions_.erase(std::remove(actions_.begin(), actions_.end(), gone), actions_.end());
}

void Trigger::ResolveActions(const char* key, std::vector<TriggerAction*>& out) const {
  out.clear();
  for (const std::string& name : ReadSettingTexts(properties_, key)) {
    // Names that do not resolve are left out, so positions in the result need not match positions
    // in the setting.
    if (TriggerAction* action = FindActionScoped(name)) out.push_back(action);
  }
}

TriggerAction* Trigger::FindActionScoped(const std::string& path) const {
  TriggerManager* manager = GetManager();
  if (!manager) return nullptr;
  return FindScopedEntry<TriggerAction>(path, prefabInstance_, [manager](const char* k) { return manager->FindAction(k); });
}

void Trigger::FireAction(TriggerAction* action, const KENGINE::FrameRecord& frame, uintptr_t argument) {
  // The one gate for actions run this way: a disabled trigger fires nothing, and a null action is
  // ignored.
  if (!enabled_ || !action) return;
  EffectContext context;
  context.source = this;
  context.argument = argument;
  action->Execute(frame, &context);
}

void Trigger::ExecuteActions(const KENGINE::FrameRecord& frame, uintptr_t argument) {
  // A copy: an action may relink this trigger.
  const std::vector<TriggerAction*> actions = actions_;
  for (TriggerAction* action : actions) {
    // An action may have disabled this trigger, and then the rest of the list is not run.
    if (!enabled_) break;
    FireAction(action, frame, argument);
  }
}

void Trigger::RegisterUpdate() {
  if (TriggerManager* manager = GetManager()) manager->RegisterTrigger(this);
}

void Trigger::UnregisterUpdate() {
  if (TriggerManager* manager = GetManager()) manager->UnregisterTrigger(this);
}

// TimedTrigger ----------------------------------------------------------

TimedTrigger::~TimedTrigger() {
  // The manager would otherwise keep calling Update on a trigger that no longer exists.
  if (registered_) UnregisterUpdate();
}

void TimedTrigger::Load() {
  times_ = ReadSettingFloats(GetProperties(), "Time");
  names_ = ReadSettingTexts(GetProperties(), "Action");
  // Keys are pairs: a time without an action name (or the reverse) is dropped.
  const size_t n = std::min(times_.size(), names_.size());
  times_.resize(n);
  names_.resize(n);
  LoadActions();
  loaded_ = true;
}

void TimedTrigger::LoadActions() {
  // A relink stops a timeline that is playing, and it takes a new Start to play again.
  if (running_) {
    running_ = false;
    if (registered_) UnregisterUpdate();
    registered_ = false;
  }
  loopStart_ = 0.0f;
  loopKey_ = 0;
  // "LoopEnd" (seconds, optional) turns the timeline back to its start there.
  loopEnd_ = ReadSettingFloat(GetProperties(), "LoopEnd", 1e6f);
  // The negated test also catches NaN, which would make the comparison in Advance useless.
  if (!(loopEnd_ > 0.0f)) loopEnd_ = 1e6f;
  // Keys with negative times run once at the start; the loop begins after them.
  if (!times_.empty() && times_[0] < 0.0f) {
    // Only leading negative times count: -2, -1, 0 and 3 give a loopKey_ of 2, so each later round
    // begins at the key for 0. The first key is already known to be negative.
    size_t i = 1;
    while (i < times_.size() && times_[i] < 0.0f) ++i;
    loopKey_ = i;
  }
  time_ = 0.0f;
  nextKey_ = 0;
  // This only permits a start. Nothing plays until Start is called.
  enabled_ = ReadSettingBool(GetProperties(), "EnableAtStart", false);
}

void TimedTrigger::Start() {
  // A timeline without keys has nothing to play.
  if (!enabled_ || running_ || times_.empty()) return;
  running_ = true;
  time_ = 0.0f;
  nextKey_ = 0;
  // Registered once for each run of the timeline; Advance and LoadActions clear the flag when they
  // unregister.
  if (!registered_) {
    RegisterUpdate();
    registered_ = true;
  }
}

void TimedTrigger::Update(const KENGINE::FrameRecord& frame) { Advance(frame, frame.gameTime.tickStepSeconds); }

void TimedTrigger::FireKey(size_t i, const KENGINE::FrameRecord& frame) {
  // The action is looked up by name at each firing, so no pointer is kept that Forget would have
  // to clear. The key passes silently if the name does not resolve.
  if (TriggerAction* action = FindActionScoped(names_[i])) FireAction(action, frame, 0);
}

// Moves the timeline on by dt and fires the keys passed. With keys at 0, 1 and 5, LoopEnd at 2 and
// time 1.9, a step of 0.3 reaches 2.2; the first loop turns that back to 0.2, and the second then
// fires the key at 0 again. The key at 5 is never reached.
void TimedTrigger::Advance(const KENGINE::FrameRecord& frame, float dt) {
  if (!running_ || times_.empty()) return;
  time_ += dt;
  while (time_ >= loopEnd_) {
    // What goes beyond the end is carried into the next round, so the loop does not drift with the
    // frame rate. A long step can go round several times.
    const float rest = time_ - loopEnd_;
    while (nextKey_ < times_.size() && times_[nextKey_] <= loopEnd_) FireKey(nextKey_++, frame);
    time_ = loopStart_ + rest;
    nextKey_ = loopKey_;
    // One of the keys may have relinked the trigger and stopped it.
    if (!running_) return;
    // A loop of no length would repeat without end within one update.
    if (loopEnd_ <= loopStart_) break;
  }
  // running_ is tested before each key because the previous action may have stopped the timeline.
  while (running_ && nextKey_ < times_.size() && times_[nextKey_] <= time_) {
    // The position moves on before the action runs, so a relink from inside the action is not
    // overwritten afterwards.
    const size_t key = nextKey_++;
    FireKey(key, frame);
    // Firing the last key here ends the timeline, even if LoopEnd lies later. A loop therefore
    // repeats only while the last key is not reached before its end.
    if (key + 1 == times_.size()) {
      if (registered_) UnregisterUpdate();
      registered_ = false;
      running_ = false;
      time_ = times_[key];
      return;
    }
  }
}

// PropertyTrigger -------------------------------------------------------

PropertyTrigger::PropertyTrigger() = default;
PropertyTrigger::~PropertyTrigger() { Unwatch(); }

void PropertyTrigger::Load() {
  // Cleared first so that LoadActions does not treat a trigger being loaded as one to disable.
  enabled_ = false;
  LoadActions();
}

void PropertyTrigger::LoadActions() {
  Trigger::LoadActions();
  // Dropped so that a changed condition text is compiled again at the next Enable.
  condition_.reset();
  if (enabled_) Disable();
  if (ReadSettingBool(GetProperties(), "EnableAtStart", false)) Enable();
}

void PropertyTrigger::Unwatch() {
  if (watched_) {
    if (KCORE::PropertyPool* pool = watched_->GetPool()) {
      // The pool may be gone before the trigger, so it is asked to remove the listener only while
      // it is alive.
      if (KCORE::PropertyPool::IsAlive(pool)) pool->RemoveListener(watched_, this);
    }
    watched_ = nullptr;
  }
}

void PropertyTrigger::Enable() {
  // A condition that failed keeps the trigger off: later calls return before anything is changed.
  if (failed_) return;
  enabled_ = true;
  const std::string path = ReadSettingText(GetProperties(), "Property");
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (path.empty() || !pool) return;
  const KCORE::PropertyPath at(path.c_str());
  // Takes the listener off the old block first, or a second Enable would leave two registrations.
  Unwatch();
  watched_ = pool->FindBlock(at);
  // An existing block is watched directly, otherwise the trigger waits for its path to be created.
  // The current value is not evaluated here; the condition is first tested at the next change.
  if (watched_) {
    pool->AddListener(watched_, this);
    CompileCondition();
  } else if (!pathListening_) {
    // The flag prevents a second path listener when the trigger is enabled again before the
    // property exists.
    pool->AddPathListener(at, this);
    pathListening_ = true;
  }
}

void PropertyTrigger::Disable() {
  enabled_ = false;
  // A path listener stays registered, and OnPropertyCreated therefore tests enabled_ itself.
  Unwatch();
}

void PropertyTrigger::OnPropertyCreated(KCORE::PropertyBlockBase& block, const void* argument) {
  // A block written in the dispatch round that announces its creation is
  // reported as created only: for a watched block that is a change.
  if (&block == watched_) {
    OnPropertyChanged(block, argument);
    return;
  }
  // Cleared even when the block is not used below, so a later Enable can listen for the path
  // again.
  pathListening_ = false;
  if (!enabled_ || failed_) return;
  const std::string path = ReadSettingText(GetProperties(), "Property");
  // The setting is read again and compared in full, because it may have changed since the listener
  // was added.
  if (path.empty() || std::strcmp(block.GetPath().ToString().c_str(), path.c_str()) != 0) return;
  Unwatch();
  watched_ = &block;
  if (KCORE::PropertyPool* pool = block.GetPool()) pool->AddListener(watched_, this);
  CompileCondition();
}

void PropertyTrigger::CompileCondition() {
  // The compiled condition survives Disable and Enable, and only a relink or a failure drops it.
  if (condition_) return;
  const std::string text = ReadSettingText(GetProperties(), "Condition");
  // Without a text condition_ stays null, and Evaluate then runs no actions.
  if (text.empty()) return;
  auto expression = std::make_unique<ScriptExpression>();
  if (!expression->Compile(text, "condition")) {
    Fail(expression->GetError());
    return;
  }
  condition_ = std::move(expression);
}

void PropertyTrigger::Fail(const std::string& message) {
  // Reported only the first time. The message may belong to condition_, so it must be used before
  // the reset below.
  if (!failed_) {
    KCORE::DebugOut("PropertyTrigger %s: condition \"%s\" failed and is disabled: %s\n",
                    TablePathText(GetProperties()).c_str(), ReadSettingText(GetProperties(), "Condition").c_str(),
                    message.c_str());
  }
  failed_ = true;
  condition_.reset();
  Disable();
}

void PropertyTrigger::OnPropertyChanged(KCORE::PropertyBlockBase& block, const void*) {
  if (&block != watched_) return;
  TriggerManager* manager = GetManager();
  // The notification's argument is the pool's, not a frame record.
  Evaluate(manager ? manager->GetCurrentFrame() : TriggerBlankFrame());
}

void PropertyTrigger::Evaluate(const KENGINE::FrameRecord& frame) {
  // Arrays are not evaluated, since the expression knows only a single v.
  if (!enabled_ || !watched_ || !condition_ || watched_->IsArray()) return;
  const void* value = watched_->GetValueAddress(0);
  if (!value) return;
  double v = 0.0;
  switch (watched_->GetType()) {
    case KCORE::PROPERTY_INT: v = *static_cast<const int32_t*>(value); break;
    case KCORE::PROPERTY_UINT32: v = *static_cast<const uint32_t*>(value); break;
    case KCORE::PROPERTY_UINT8: v = *static_cast<const uint8_t*>(value); break;
    case KCORE::PROPERTY_UINT16: v = *static_cast<const uint16_t*>(value); break;
    // Only the low 32 bits are used: 4294967301 is seen as 5.
    case KCORE::PROPERTY_UINT64: v = static_cast<uint32_t>(*static_cast<const uint64_t*>(value)); break;
    case KCORE::PROPERTY_BOOL: v = *static_cast<const bool*>(value) ? 1.0 : 0.0; break;
    case KCORE::PROPERTY_FLOAT: v = *static_cast<const float*>(value); break;
    // Rounded to float first, so a condition sees doubles with float precision.
    case KCORE::PROPERTY_DOUBLE: v = static_cast<float>(*static_cast<const double*>(value)); break;
    default: return;  // other types are not evaluated
  }
  ScriptExpression::Result result;
  if (!condition_->Evaluate(v, &result)) {
    Fail(condition_->GetError());
    return;
  }
  if (!result.truth) return;
  // The actions run before Disable, because ExecuteActions does nothing on a disabled trigger. The
  // trigger then stays off until it is enabled again, so it fires once.
  ExecuteActions(frame, 0);
  Disable();
}

// DynamicObjectTrigger --------------------------------------------------

DynamicObjectTrigger::~DynamicObjectTrigger() { Disable(); }

void DynamicObjectTrigger::Load() {
  Trigger::Load();
  activate_ = ReadSettingInt(GetProperties(), "Activate", 1);
}

void DynamicObjectTrigger::LoadActions() {
  // Must come before the list is cleared: Disable needs the old handles to take the callbacks off
  // their objects.
  if (enabled_) Disable();
  Trigger::LoadActions();
  objects_.clear();
  SceneObjectSet* scene = SceneObjectSet::GetCurrent();
  const std::string name = ReadSettingText(GetProperties(), "ObjectName");
  if (!name.empty() && scene) {
    // Handles are stored instead of pointers, so an object that has gone is noticed when its
    // handle no longer resolves.
    if (DynamicObject* o = scene->FindDynamicObject(name.c_str())) objects_.push_back(o->GetHandle());
  }
  const std::string pattern = ReadSettingText(GetProperties(), "ObjectExpression");
  if (!pattern.empty() && scene) {
    std::vector<DynamicObject*> found;
    scene->FindObjectsBySubstring(pattern.c_str(), found);
    for (DynamicObject* o : found) objects_.push_back(o->GetHandle());
  }
  if (ReadSettingBool(GetProperties(), "EnableAtStart", false)) Enable();
}

void DynamicObjectTrigger::AddObject(DynamicObject* object) {
  if (!object) return;
  objects_.push_back(object->GetHandle());
  // An object added to an enabled trigger gets its callback at once and is counted, which keeps
  // remaining_ in step with the list.
  if (enabled_) {
    object->AddMotionCallback(&DynamicObjectTrigger::Callback, this);
    ++remaining_;
  }
}

void DynamicObjectTrigger::Enable() {
  for (uint32_t h : objects_) {
    if (DynamicObject* o = DynamicObject::FromHandle(h)) o->AddMotionCallback(&DynamicObjectTrigger::Callback, this);
  }
  enabled_ = true;
  remaining_ = static_cast<int32_t>(objects_.size());
}

void DynamicObjectTrigger::Disable() {
  for (uint32_t h : objects_) {
    if (DynamicObject* o = DynamicObject::FromHandle(h)) o->RemoveMotionCallback(&DynamicObjectTrigger::Callback, this);
  }
  enabled_ = false;
  remaining_ = 0;
}

int DynamicObjectTrigger::Callback(const KENGINE::FrameRecord& frame, DynamicObject* object, void* self) {
  return static_cast<DynamicObjectTrigger*>(self)->OnObjectActivated(frame, object);
}

int DynamicObjectTrigger::OnObjectActivated(const KENGINE::FrameRecord& frame, DynamicObject* object) {
  // The address of the reporting object travels as the argument, so actions can tell which one it
  // was.
  ExecuteActions(frame, reinterpret_cast<uintptr_t>(object));
  // Mode 0 disarms all objects after the first report. Mode 1 counts down: with three objects,
  // remaining_ goes 3, 2, 1, 0 and the third report disables the trigger. Mode 2 stays armed and
  // is the only one to return 0.
  switch (activate_) {
    case 0:
      Disable();
      return 1;
    case 1:
      if (--remaining_ <= 0) {
        remaining_ = 0;
        enabled_ = false;
      }
      return 1;
    case 2:
      return 0;
    default:
      return 1;
  }
}

// VolumeTrigger ---------------------------------------------------------

VolumeTrigger::~VolumeTrigger() {
  if (registered_) UnregisterUpdate();
  // An enabled trigger runs its exit list even while being destroyed, with no transform and the
  // argument 2.
  if (enabled_) RunList(exit_, TriggerBlankFrame(), nullptr, 2);
}

void VolumeTrigger::Load() {
  // A second Load must not register the trigger twice.
  if (!registered_) {
    RegisterUpdate();
    registered_ = true;
  }
  // Comes before the lists are resolved, so when a trigger is loaded again, the Disable inside
  // still runs the previous exit list.
  LoadActions();
  loaded_ = true;
  activatorMask_ = static_cast<uint32_t>(ReadSettingInt(GetProperties(), "Activators", 0));
  ResolveActions("EnterActions", enter_);
  ResolveActions("ExitActions", exit_);
  // Called on the base class by name, because the override here only handles enabling and does not
  // fill actions_.
  Trigger::LoadActions();
  volumes_.clear();
  transforms_.clear();
  const std::string name = ReadSettingText(GetProperties(), "VolumeName");
  if (!name.empty()) {
    if (SceneObjectSet* scene = SceneObjectSet::GetCurrent()) {
      for (const TriggerVolume* v : scene->GetTriggerVolumes()) {
        // A substring is enough: "Door" takes both "Door1" and "BigDoor".
        if (v && std::strstr(v->name.c_str(), name.c_str())) AddVolume(v);
      }
    }
  }
  // Counts as outside again, so an activator already in a volume triggers an entry at the next
  // Update.
  inside_ = 0;
  if (TriggerManager* manager = GetManager()) manager->EnrolActivators(this);
}

void VolumeTrigger::AddVolume(const TriggerVolume* volume) {
  if (!volume || volume->planeCount == 0) return;
  // Placed at the point nearest all planes in the least-squares sense (the
  // sum of n nT times p equals the sum of -d n): the centre of a box however
  // it stands. The mean of the planes' foot points is a third of the way
  // from the origin to a box's centre, so it serves only when the planes
  // leave the point undetermined.
  const uint32_t n = std::min(volume->planeCount, TriggerVolume::kMaxPlanes);
  // Normal equations of the fit. Planes (1,0,0,-6) and (-1,0,0,2) bound x between 2 and 6; they
  // give a[0][0] = 2 and b[0] = 6 + 2 = 8, hence x = 4.
  double a[3][3] = {}, b[3] = {};
  KCORE::Vector3 sum;
  for (uint32_t i = 0; i < n; ++i) {
    const KCORE::Vector4& q = volume->planes[i];
    const double v[3] = {q.x, q.y, q.z};
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) a[r][c] += v[r] * v[c];
      b[r] -= double(q.w) * v[r];
    }
    sum = sum + KCORE::Vector3(q.x, q.y, q.z) * (-q.w);
  }
  auto det3 = [](const double m[3][3]) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  };
  const double det = det3(a);
  KCORE::Vector3 centre = sum * (1.0f / static_cast<float>(n));
  // The determinant is near zero when the normals do not span all three directions, as with two
  // parallel planes. The mean is kept then.
  if (std::fabs(det) > 1e-9) {
    double p[3];
    for (int k = 0; k < 3; ++k) {
      double m[3][3];
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m[r][c] = c == k ? b[r] : a[r][c];
      // Cramer's rule: column k is replaced by b, and the ratio of the determinants is coordinate
      // k.
      p[k] = det3(m) / det;
    }
    centre = KCORE::Vector3(float(p[0]), float(p[1]), float(p[2]));
  }
  KCORE::Matrix4 m;
  m.SetTranslation(centre);
  volumes_.push_back(volume);
  // Pushed together with the volume, because Update uses one index for both vectors.
  transforms_.push_back(m);
}

void VolumeTrigger::LoadActions() {
  if (enabled_) Disable();
  if (ReadSettingBool(GetProperties(), "EnableAtStart", false)) Enable();
}

void VolumeTrigger::Forget(const TriggerAction* gone) {
  Trigger::Forget(gone);
  enter_.erase(std::remove(enter_.begin(), enter_.end(), gone), enter_.end());
  exit_.erase(std::remove(exit_.begin(), exit_.end(), gone), exit_.end());
}

void VolumeTrigger::AddActivator(VolumeTriggerActivator* activator) {
  // Duplicates are refused, so an activator is tested once per update.
  if (activator && std::find(activators_.begin(), activators_.end(), activator) == activators_.end())
    activators_.push_back(activator);
}

void VolumeTrigger::RemoveActivator(const VolumeTriggerActivator* activator) {
  activators_.erase(std::remove(activators_.begin(), activators_.end(), activator), activators_.end());
}

void VolumeTrigger::RunList(const std::vector<TriggerAction*>& list, const KENGINE::FrameRecord& frame,
                            KCORE::Matrix4* transform, uintptr_t argument) {
  // Unlike FireAction this does not ask enabled_; Update tests it beforehand, while Disable and
  // the destructor run the exit list unconditionally. The copy is needed since an action may
  // relink the trigger.
  const std::vector<TriggerAction*> copy = list;
  for (TriggerAction* action : copy) {
    // A new context for each action, so changes made by one do not reach the next.
    EffectContext context;
    context.source = this;
    context.transform = transform;
    context.argument = argument;
    action->Execute(frame, &context);
  }
}

void VolumeTrigger::Update(const KENGINE::FrameRecord& frame) {
  // A copy, since the actions run below may add or remove activators.
  const std::vector<VolumeTriggerActivator*> activators = activators_;
  for (VolumeTriggerActivator* activator : activators) {
    const KCORE::Vector3 p = activator->GetActivatorPosition();
    bool inside = false;
    KCORE::Matrix4* transform = nullptr;
    for (size_t i = 0; i < volumes_.size(); ++i) {
      if (volumes_[i]->Contains(p)) {
        inside = true;
        transform = &transforms_[i];
        // The first volume that contains the point wins, and its transform goes to the enter
        // actions.
        break;
      }
    }
    const uint32_t was = inside_;
    // Updated while the trigger is disabled too, so enabling it with an activator already inside
    // does not count as an entry.
    inside_ = inside ? 1u : 0u;
    if (was == 0 && inside && enabled_) {
      RunList(enter_, frame, transform, 1);
    } else if (was != 0 && !inside && enabled_) {
      // No volume contains the point here, so the transform passed is null. Argument 1 marks
      // entering and 2 leaving.
      RunList(exit_, frame, transform, 2);
    }
  }
}

void VolumeTrigger::Disable() {
  // Runs before the flag is cleared, so the exit actions still see the trigger enabled. It does
  // not depend on whether anything is inside.
  RunList(exit_, TriggerBlankFrame(), nullptr, 2);
  enabled_ = false;
}

}  // namespace KVISUAL
