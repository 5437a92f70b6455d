// Built-in members and methods of the kit's objects, function calls and
// event dispatch.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>

#include "KitInternal.h"

namespace PLATFORM::KIT {

namespace {

// Answers reads, writes and calls on kit objects: KitObjectGet, KitObjectSet and KitObjectInvoke
// try what is built into an array or display object and otherwise work on the object's own member
// list. Function values go through KitCallFunction, to a native handler or into the script.
// KitMovieImpl::Dispatch carries an event from its target up the display parents, calling the
// listeners stored on each node. Parents are raw pointers, so code that keeps an object alive
// first turns it into a shared pointer through the movie's handle table. The limit below caps the
// named members KitObjectSet may add to one object.
constexpr size_t kKitObjectsMaxMembers = 4096;

// Gets an owning pointer from a raw one by looking up the handle in the movie's table of weak
// references. The result is null when the object has no movie, has no entry, or is already being
// destroyed, so callers must test it.
std::shared_ptr<KitObject> KitObjectsShared(const KitObject* object) {
  if (!object || !object->movie) return nullptr;
  const auto it = object->movie->objects.find(object->handle);
  return it == object->movie->objects.end() ? nullptr : it->second.lock();
}

// Converts without failing: numbers and booleans are used directly, strings only if strtod
// consumes them to the end. "12.5" gives 12.5, while "12px", infinities and NaN give the fallback,
// so no non-finite value comes from the input.
double KitObjectsNumber(const KitValue& v, double fallback) {
  if (v.IsNumeric() || v.IsBool()) {
    const double n = v.GetNumber();
    return std::isfinite(n) ? n : fallback;
  }
  if (v.IsString()) {
    const std::string s = v.GetString();
    char* end = nullptr;
    const double n = std::strtod(s.c_str(), &end);
    if (end && end != s.c_str() && *end == 0 && std::isfinite(n)) return n;
  }
  return fallback;
}

bool KitObjectsIsControl(KitKind kind) {
  return kind == KitKind::List || kind == KitKind::Stepper || kind == KitKind::Slider;
}

// Keeps the selection between -1, meaning nothing selected, and the last row. With 3 items an
// index of 7 becomes 2; with no items it becomes -1. The upper bound goes first so that a count of
// 0 still ends at -1.
void KitObjectsClampSelection(KitObject& object) {
  KitDisplay& d = *object.display;
  if (d.kind != KitKind::List && d.kind != KitKind::Stepper) return;
  const int count = static_cast<int>(KitDataCount(object));
  if (d.selectedIndex >= count) d.selectedIndex = count - 1;
  if (d.selectedIndex < -1) d.selectedIndex = -1;
}

// Counts the parents above the object, so a root has depth 0 and its direct child depth 1.
// attachMovie compares this against the movie's depth limit and KitGoto hands it to EnterFrame.
unsigned KitObjectsTreeDepth(const KitObject& object) {
  unsigned depth = 0;
  for (const KitObject* o = &object; o && o->display && o->display->parent; o = o->display->parent) ++depth;
  return depth;
}

}  // namespace

// Linear search in insertion order. The pointer refers into the member list, so it must not be
// kept across code that may add members; callers copy the value before they call out.
KitValue* KitObject::FindMember(const std::string& name) {
  for (auto& m : members) {
    if (m.first == name) return &m.second;
  }
  return nullptr;
}

namespace {
// Objects released by a dying object die here, one after another: a long
// chain of objects (a list built by a script) would otherwise be destroyed
// by recursion as deep as the chain.
thread_local std::vector<std::shared_ptr<KitObject>> tKitObjectsDoomed;
// True while the outermost destructor on this thread empties the list. Destructors that run during
// that time add their own references to the list and return, which keeps the recursion shallow.
thread_local bool tKitObjectsDraining = false;

// Takes an extra reference to an object value, so clearing the container that held it does not
// destroy the object on the spot.
void KitObjectsDoom(const KitValue& value) {
  if (value.IsObject()) tKitObjectsDoomed.push_back(value.GetObjectRecord());
}
}  // namespace

// Unregisters the object, moves what it refers to onto the doomed list, then drains that list
// unless a destructor further up the stack is already doing so. For a chain A, B, C, destroying A
// queues B, and destroying B inside the loop queues C for the same loop.
KitObject::~KitObject() {
  if (movie) {
    // The handle leaves the table first, so lookups made during the rest of the teardown no longer
    // find this object.
    movie->objects.erase(handle);
    if (luaRef >= 0) movie->ScriptUnref(luaRef);
  }
  for (const auto& m : members) KitObjectsDoom(m.second);
  for (const auto& e : elements) KitObjectsDoom(e);
  if (display) {
    for (auto& child : display->children) {
      // A child may outlive this object through another reference, and its raw parent pointer
      // would then dangle.
      if (child && child->display) child->display->parent = nullptr;
      tKitObjectsDoomed.push_back(std::move(child));
    }
    for (const auto& l : display->listeners) KitObjectsDoom(l.function);
  }
  // The doomed list now holds references to the same objects, so clearing these containers
  // destroys none of them recursively.
  members.clear();
  elements.clear();
  display.reset();
  if (tKitObjectsDraining) return;
  tKitObjectsDraining = true;
  while (!tKitObjectsDoomed.empty()) {
    // The entry is moved out and popped before it is released, because the destructor it may
    // trigger pushes onto this same vector.
    std::shared_ptr<KitObject> next = std::move(tKitObjectsDoomed.back());
    tKitObjectsDoomed.pop_back();
    next.reset();
  }
  tKitObjectsDraining = false;
}

// Returns the first match in child order; a later child with the same name is not reachable this
// way.
std::shared_ptr<KitObject> KitFindChild(KitObject& object, const std::string& name) {
  if (!object.display) return nullptr;
  for (const auto& child : object.display->children) {
    if (child->display && child->display->name == name) return child;
  }
  return nullptr;
}

// A control's data: an array, or an object of the engine's (a native list)
// that answers "length" and "requestItemAt" (index).
unsigned KitDataCount(KitObject& control) {
  const KitValue* found = control.FindMember("dataProvider");
  // A control without a provider, or with one that is not an object, counts as empty rather than
  // as an error.
  if (!found || !found->IsObject()) return 0;
  if (found->IsArray()) return found->GetArraySize();
  const KitValue dp = *found;
  KitValue length;
  if (!dp.GetMember("length", &length) || !length.IsNumeric()) return 0;
  // A native provider's length is clamped to between 0 and 1048576, so a negative length reads as
  // 0 and the cast to unsigned cannot wrap.
  return static_cast<unsigned>(std::clamp(length.GetInt(), 0, 1 << 20));
}

// Returns a default value for a negative index, such as the -1 of an empty selection, and for an
// index past the end of a native provider. Arrays are read directly; other objects are asked
// through "requestItemAt".
KitValue KitDataItem(KitObject& control, int index) {
  const KitValue* found = control.FindMember("dataProvider");
  KitValue item;
  if (!found || index < 0) return item;
  if (found->IsArray()) {
    found->GetElement(static_cast<unsigned>(index), &item);
    return item;
  }
  if (!found->IsObject() || static_cast<unsigned>(index) >= KitDataCount(control)) return item;
  // The call below runs foreign code that could change the control's members, so the provider is
  // copied instead of being used through the pointer into them.
  KitValue dp = *found;
  KitValue request;
  if (dp.GetMember("requestItemAt", &request) && request.IsFunction()) {
    const KitValue arg(static_cast<int32_t>(index));
    request.Call(dp, &item, &arg, 1);
  }
  return item;
}

// A string or number is its own label. For an object the first string among "label" and "label0"
// wins; a member of another type is skipped, and without a match the label is empty.
std::string KitItemLabel(const KitValue& item) {
  if (item.IsString() || item.IsNumeric()) return item.ToString();
  if (!item.IsObject()) return {};
  // Drawn every frame for every row: a plain object's members are read in
  // place (a display object's names go through the getter, which knows its
  // built-ins and children).
  static const std::string kNames[] = {"label", "label0"};
  KitObject& object = *item.GetObjectRecord();
  for (const std::string& name : kNames) {
    if (!object.display) {
      if (!object.movie) return {};
      const KitValue* label = object.FindMember(name);
      if (label && label->IsString()) return label->GetString();
      continue;
    }
    KitValue label;
    if (item.GetMember(name, &label) && label.IsString()) return label.GetString();
  }
  return {};
}

void KitItemLabelInto(const KitValue& item, std::string* out) {
  // A plain object with a UTF-8 label, a row's usual item, is copied into
  // the caller's storage; anything else as KitItemLabel answers.
  const std::shared_ptr<KitObject>& record = item.GetObjectRecord();
  // A value without an object record, such as a string or number, also takes this route, so the
  // loop below handles plain records only.
  if (!record || record->display || !record->movie) {
    *out = KitItemLabel(item);
    return;
  }
  static const std::string kNames[] = {"label", "label0"};
  for (const std::string& name : kNames) {
    const KitValue* label = record->FindMember(name);
    if (!label || !label->IsString()) continue;
    // When the text can be read in place, assign reuses the capacity the caller's string already
    // has, which spares an allocation when a row is redrawn with a label that fits.
    if (const std::string* text = label->PeekString()) {
      out->assign(*text);
    } else {
      *out = label->GetString();
    }
    return;
  }
  out->clear();
}

// KitObjectInvoke asks here before it runs a built-in, so a method added to KitObjectsInvokeArray
// or KitObjectsInvokeDisplay stays unreachable until its name is in the matching table.
bool KitIsBuiltinMethod(const KitObject& object, const std::string& name) {
  static const char* const kArray[] = {"push", "pop", "removeAll", "indexOf", "invalidate", "splice"};
  static const char* const kDisplay[] = {"gotoAndPlay",
                                         "gotoAndStop",
                                         "play",
                                         "stop",
                                         "nextFrame",
                                         "prevFrame",
                                         "attachMovie",
                                         "removeMovieClip",
                                         "removeChildByName",
                                         "getChildByName",
                                         "addEventListener",
                                         "removeEventListener",
                                         "hasEventListener",
                                         "dispatchEvent",
                                         "setColorTransform",
                                         "invalidate",
                                         "setFocus"};
  if (object.kind == KitObject::Kind::Array) {
    return std::find(std::begin(kArray), std::end(kArray), name) != std::end(kArray);
  }
  if (object.kind == KitObject::Kind::Display) {
    return std::find(std::begin(kDisplay), std::end(kDisplay), name) != std::end(kDisplay);
  }
  return false;
}

// Looks at built-in names first, then the object's own members, then children by name, so a
// built-in hides a member or child of the same name. It returns true even when nothing matches;
// the caller then sees the default value in out.
bool KitObjectGet(KitObject& object, const std::string& name, KitValue* out) {
  *out = KitValue();
  if (object.kind == KitObject::Kind::Array && name == "length") {
    *out = KitValue(static_cast<int32_t>(object.elements.size()));
    return true;
  }
  if (object.display) {
    KitDisplay& d = *object.display;
    if (name == "x") {
      *out = KitValue(d.x);
      return true;
    }
    if (name == "y") {
      *out = KitValue(d.y);
      return true;
    }
    if (name == "rotation") {
      *out = KitValue(d.rotation);
      return true;
    }
    if (name == "xscale") {
      *out = KitValue(d.xscale);
      return true;
    }
    if (name == "yscale") {
      *out = KitValue(d.yscale);
      return true;
    }
    // The same field is readable on two scales: xscale holds percent and scaleX a factor, so a
    // stored 150 reads as 1.5 here. KitObjectSet applies the reverse.
    if (name == "scaleX") {
      *out = KitValue(d.xscale / 100.0);
      return true;
    }
    if (name == "scaleY") {
      *out = KitValue(d.yscale / 100.0);
      return true;
    }
    if (name == "alpha") {
      *out = KitValue(d.alpha / 100.0);
      return true;
    }
    if (name == "visible") {
      *out = KitValue(d.visible);
      return true;
    }
    // The stored width is unscaled. 200 at an xscale of 50 reads as 100.
    if (name == "width") {
      *out = KitValue(d.width * d.xscale / 100.0);
      return true;
    }
    if (name == "height") {
      *out = KitValue(d.height * d.yscale / 100.0);
      return true;
    }
    if (name == "name") {
      *out = KitValue(d.name);
      return true;
    }
    if (name == "parent") {
      if (auto p = KitObjectsShared(d.parent)) *out = KitValue(p);
      return true;
    }
    if (name == "text" || name == "htmlText") {
      *out = KitValue(d.text);
      return true;
    }
    if (name == "currentFrame") {
      *out = KitValue(static_cast<int32_t>(d.frame));
      return true;
    }
    if (name == "totalFrames") {
      *out = KitValue(static_cast<int32_t>(d.symbol ? d.symbol->frames.size() : 1));
      return true;
    }
    if (name == "currentLabel") {
      // Frame numbers start at 1 while the vector starts at 0. A frame outside the symbol's range
      // leaves the default value and still counts as answered.
      if (d.symbol && d.frame >= 1 && d.frame <= d.symbol->frames.size()) {
        *out = KitValue(d.symbol->frames[d.frame - 1].label);
      }
      return true;
    }
    if (name == "stage") {
      if (object.movie && object.movie->stage) *out = KitValue(object.movie->stage);
      return true;
    }
    if (name == "numChildren") {
      *out = KitValue(static_cast<int32_t>(d.children.size()));
      return true;
    }
    if (name == "enabled") {
      *out = KitValue(d.enabled);
      return true;
    }
    if (name == "focusable") {
      *out = KitValue(d.focusable);
      return true;
    }
    // Focus is held weakly, so if the focused object is gone the lock gives null and the
    // comparison is false.
    if (name == "focused") {
      *out = KitValue(object.movie && object.movie->focus.lock().get() == &object);
      return true;
    }
    if (KitObjectsIsControl(d.kind)) {
      if (name == "selectedIndex") {
        *out = KitValue(static_cast<int32_t>(d.selectedIndex));
        return true;
      }
      if (name == "selectedItem") {
        *out = KitDataItem(object, d.selectedIndex);
        return true;
      }
      if (name == "value") {
        *out = KitValue(d.value);
        return true;
      }
      if (name == "minimum") {
        *out = KitValue(d.minimum);
        return true;
      }
      if (name == "maximum") {
        *out = KitValue(d.maximum);
        return true;
      }
      if (name == "snapInterval") {
        *out = KitValue(d.step);
        return true;
      }
      if (name == "rowHeight") {
        *out = KitValue(double(d.rowHeight));
        return true;
      }
    }
    if (name == "textColor" || name == "color") {
      *out = KitValue(d.color);
      return true;
    }
  }
  if (const KitValue* m = object.FindMember(name)) {
    *out = *m;
    return true;
  }
  if (object.display) {
    // Lets a script reach a child by writing its name as a member; an ordinary member of that name
    // has already won above.
    if (auto child = KitFindChild(object, name)) *out = KitValue(child);
  }
  return true;
}

// Follows the getter's order: built-in names are converted into display fields, the rest go to the
// member list. False means the write was refused and nothing was stored.
bool KitObjectSet(KitObject& object, const std::string& name, const KitValue& value) {
  if (name.empty()) return false;
  if (object.kind == KitObject::Kind::Array && name == "length") {
    const int32_t n = value.GetInt();
    // Bounds the array to 1048576 elements, the same limit that push applies. A smaller length
    // cuts off the tail and a larger one appends default values.
    if (n < 0 || n > (1 << 20)) return false;
    object.elements.resize(static_cast<size_t>(n));
    return true;
  }
  if (object.display) {
    KitDisplay& d = *object.display;
    // Writes a numeric field, with scale converting from script units to stored units: scaleX =
    // 1.5 stores 150. Input that is no number falls back to the current value, divided by scale
    // first so that multiplying again restores it.
    auto number = [&](double* field, double scale = 1.0) {
      *field = KitObjectsNumber(value, *field / scale) * scale;
      return true;
    };
    if (name == "x") return number(&d.x);
    if (name == "y") return number(&d.y);
    if (name == "rotation") return number(&d.rotation);
    if (name == "xscale") return number(&d.xscale);
    if (name == "yscale") return number(&d.yscale);
    if (name == "scaleX") return number(&d.xscale, 100.0);
    if (name == "scaleY") return number(&d.yscale, 100.0);
    if (name == "alpha") return number(&d.alpha, 100.0);
    if (name == "visible") {
      d.visible = value.GetBool();
      return true;
    }
    if (name == "width" || name == "height") {
      double* field = name == "width" ? &d.width : &d.height;
      const double scale = (name == "width" ? d.xscale : d.yscale) / 100.0;
      // The given size is the scaled one, so it is divided by the scale before storing: width 100
      // at an xscale of 50 stores 200, which reads back as 100. A zero scale stores 0 instead of
      // dividing by it, and a negative result is raised to 0.
      const double v = KitObjectsNumber(value, *field * scale);
      *field = scale != 0 ? std::max(0.0, v / scale) : 0.0;
      return true;
    }
    if (name == "name") {
      d.name = value.ToString();
      return true;
    }
    if (name == "text" || name == "htmlText") {
      // Text passes through the movie's Translate on its way in, so reading the member back gives
      // the translated text.
      d.text = object.movie ? object.movie->Translate(value.IsString() ? value.GetString() : value.ToString())
                            : value.ToString();
      // Set on each write, so assigning "text" after "htmlText" turns markup off again.
      d.html = name == "htmlText";
      return true;
    }
    if (name == "enabled") {
      d.enabled = value.GetBool();
      return true;
    }
    if (name == "focusable") {
      d.focusable = value.GetBool();
      return true;
    }
    if (name == "textColor" || name == "color") {
      d.color = value.GetUInt();
      return true;
    }
    // These names are answered by the getter from display state. Without the refusal a write would
    // add an ordinary member that the getter never reaches.
    if (name == "currentFrame" || name == "totalFrames" || name == "parent" || name == "numChildren" ||
        name == "currentLabel" || name == "focused") {
      return false;
    }
    if (KitObjectsIsControl(d.kind)) {
      if (name == "selectedIndex") {
        d.selectedIndex = value.GetInt();
        KitObjectsClampSelection(object);
        return true;
      }
      if (name == "value") {
        // std::clamp needs its lower bound not to exceed the upper one, so the two limits are
        // sorted here. A minimum of 10 with a maximum of 0 still gives the range 0 to 10.
        d.value = std::clamp(KitObjectsNumber(value, d.value), std::min(d.minimum, d.maximum),
                             std::max(d.minimum, d.maximum));
        return true;
      }
      if (name == "minimum") return number(&d.minimum);
      if (name == "maximum") return number(&d.maximum);
      if (name == "snapInterval") return number(&d.step);
      if (name == "rowHeight") {
        d.rowHeight = static_cast<float>(std::clamp(KitObjectsNumber(value, d.rowHeight), 1.0, 4096.0));
        return true;
      }
    }
  }
  if (KitValue* m = object.FindMember(name)) {
    *m = value;
  } else {
    // The cap applies to new names only; members that already exist can still be changed once it
    // is reached.
    if (object.members.size() >= kKitObjectsMaxMembers) return false;
    object.members.emplace_back(name, value);
  }
  // Must run after the member is stored, since the row count is taken from it. Replacing ten items
  // by three moves a selected index of 7 to 2.
  if (name == "dataProvider" && object.display) KitObjectsClampSelection(object);
  return true;
}

// Runs a native handler or a script function. The result is reset first, and again after an
// exception, so a failed native call never leaves a partial value behind.
bool KitCallFunction(KitObject& function, const KitValue& thisValue, const KitValue* args, unsigned count,
                     KitValue* result) {
  *result = KitValue();
  if (function.kind != KitObject::Kind::Function || !function.movie) return false;
  if (function.native) {
    KitCallParams params;
    params.result = result;
    params.movie = function.movie->owner;
    params.thisValue = thisValue;
    params.args = args;
    params.argCount = count;
    params.userData = function.userData;
    // The handler may drop the function's last reference.
    const std::shared_ptr<KitFunctionHandler> handler = function.native;
    // A native function's exception must not cross the script's C frames.
    KitMovieImpl* movie = function.movie;
    // From here on the function object may be gone, so the catch blocks report through the local
    // movie pointer and not through the function.
    try {
      handler->Call(params);
    } catch (const std::exception& e) {
      if (movie) movie->Report(std::string("native function failed: ") + e.what());
      *result = KitValue();
      return false;
    } catch (...) {
      if (movie) movie->Report("native function failed");
      *result = KitValue();
      return false;
    }
    return true;
  }
  if (function.luaRef >= 0) return function.movie->ScriptCallFunction(function, thisValue, args, count, result);
  return false;
}

// Accepts a frame number from 1 to the frame count, a label, or a string of digits. A clip without
// a symbol counts as having one frame. Zero serves as "not found" in the search, which works
// because frames start at 1.
bool KitGoto(KitObject& object, const KitValue& frame, bool play) {
  if (!object.display || !object.movie) return false;
  KitDisplay& d = *object.display;
  const unsigned total = d.symbol ? static_cast<unsigned>(d.symbol->frames.size()) : 1;
  unsigned target = 0;
  if (frame.IsNumeric()) {
    const int32_t n = frame.GetInt();
    if (n >= 1 && static_cast<unsigned>(n) <= total) target = static_cast<unsigned>(n);
  } else if (frame.IsString()) {
    const std::string s = frame.GetString();
    if (d.symbol) {
      for (unsigned i = 0; i < total && !target; ++i) {
        if (!d.symbol->frames[i].label.empty() && d.symbol->frames[i].label == s) target = i + 1;
      }
    }
    // Labels were tried first, so a frame labelled "3" wins over the third frame. At most nine
    // digits are accepted, which keeps the parsed number within 32 bits.
    if (!target && !s.empty() && s.size() < 10 && s.find_first_not_of("0123456789") == std::string::npos) {
      const unsigned long n = std::strtoul(s.c_str(), nullptr, 10);
      if (n >= 1 && n <= total) target = static_cast<unsigned>(n);
    }
  }
  if (!target) {
    object.movie->Report("gotoAnd" + std::string(play ? "Play" : "Stop") + ": \"" + frame.ToString() +
                         "\" is no frame of \"" + d.name + "\"");
    return false;
  }
  // Set before the frame is entered, so code that runs during EnterFrame already sees the
  // requested state; it is settled again afterwards.
  d.playing = play;
  object.movie->EnterFrame(object, target, KitObjectsTreeDepth(object));
  // A frame that stops keeps the clip stopped, whatever was asked.
  if (d.symbol && d.symbol->frames[target - 1].stop)
    d.playing = false;
  else
    d.playing = play;
  return true;
}

namespace {

bool KitObjectsInvokeArray(KitObject& object, const std::string& method, const KitValue* args, unsigned count,
                           KitValue* result) {
  auto& e = object.elements;
  if (method == "push") {
    for (unsigned i = 0; i < count; ++i) {
      // Checked for each value, so values pushed before the limit is reached stay in the array
      // although the call reports failure.
      if (e.size() >= (1u << 20)) return false;
      e.push_back(args[i]);
    }
    *result = KitValue(static_cast<int32_t>(e.size()));
    return true;
  }
  if (method == "pop") {
    // An empty array leaves the result at the default that KitObjectInvoke put there, and the call
    // still succeeds.
    if (!e.empty()) {
      *result = e.back();
      e.pop_back();
    }
    return true;
  }
  if (method == "removeAll") {
    e.clear();
    return true;
  }
  if (method == "indexOf") {
    int32_t found = -1;
    for (size_t i = 0; count > 0 && i < e.size() && found < 0; ++i) {
      if (e[i] == args[0]) found = static_cast<int32_t>(i);
    }
    *result = KitValue(found);
    return true;
  }
  if (method == "invalidate") return true;
  if (method == "splice") {
    if (count < 1) return false;
    // Both numbers are clamped so that the erased range stays inside the array. With five
    // elements, a start of 3 and a count of 10 remove the last two; without a count everything
    // from start on goes.
    const int32_t start = std::clamp(args[0].GetInt(), 0, static_cast<int32_t>(e.size()));
    const int32_t n = count > 1 ? std::clamp(args[1].GetInt(), 0, static_cast<int32_t>(e.size()) - start)
                                : static_cast<int32_t>(e.size()) - start;
    e.erase(e.begin() + start, e.begin() + start + n);
    return true;
  }
  return false;
}

// Expects an object that has both a display and a movie, because both are dereferenced at once;
// KitObjectInvoke checks them before calling.
bool KitObjectsInvokeDisplay(KitObject& object, const std::string& method, const KitValue* args, unsigned count,
                             KitValue* result) {
  KitDisplay& d = *object.display;
  KitMovieImpl& movie = *object.movie;
  if (method == "gotoAndPlay" || method == "gotoAndStop") {
    if (count < 1) return false;
    return KitGoto(object, args[0], method == "gotoAndPlay");
  }
  if (method == "play" || method == "stop") {
    d.playing = method == "play";
    return true;
  }
  if (method == "nextFrame" || method == "prevFrame") {
    const unsigned total = d.symbol ? static_cast<unsigned>(d.symbol->frames.size()) : 1;
    const unsigned target = method == "nextFrame" ? std::min(total, d.frame + 1) : std::max(1u, d.frame - 1);
    return KitGoto(object, KitValue(static_cast<int32_t>(target)), false);
  }
  if (method == "attachMovie") {
    if (count < 2) return false;
    const std::string symbol = args[0].ToString();
    const std::string name = args[1].ToString();
    if (!movie.data->symbols.count(symbol)) {
      movie.Report("attachMovie: no symbol \"" + symbol + "\"");
      return false;
    }
    // The new child sits one level below this object, so its depth is this object's plus one, and
    // it must stay under the movie's limit.
    const unsigned depth = KitObjectsTreeDepth(object) + 1;
    if (depth >= movie.limits.maxTreeDepth) {
      movie.Report("attachMovie: \"" + symbol + "\" nests too deep");
      return false;
    }
    KitElementDef def;
    def.kind = KitKind::Clip;
    def.symbol = symbol;
    def.name = name;
    // The child is built before the old one of the same name is taken out, so a failure here
    // leaves the children unchanged.
    std::shared_ptr<KitObject> child = movie.NewDisplay(def, depth);
    if (!child) return false;
    auto& children = d.children;
    for (auto it = children.begin(); it != children.end(); ++it) {
      if ((*it)->display->name == name) {
        (*it)->display->parent = nullptr;
        children.erase(it);
        break;
      }
    }
    child->display->parent = &object;
    size_t at = children.size();
    // The optional third argument is a position counted after the replaced child is gone. With
    // three children left, 1 inserts after the first and 9 is reduced to 3, the end; without it
    // the child is appended.
    if (count > 2 && args[2].IsNumeric() && args[2].GetInt() >= 0) {
      at = std::min(at, static_cast<size_t>(args[2].GetInt()));
    }
    children.insert(children.begin() + static_cast<std::ptrdiff_t>(at), child);
    *result = KitValue(child);
    return true;
  }
  if (method == "removeChildByName") {
    if (count < 1) return false;
    const std::string name = args[0].ToString();
    auto& children = d.children;
    for (auto it = children.begin(); it != children.end(); ++it) {
      if ((*it)->display->name == name) {
        const std::shared_ptr<KitObject> gone = *it;
        // The child may live on through other references, so its parent pointer is cleared to make
        // it a detached root.
        gone->display->parent = nullptr;
        children.erase(it);
        *result = KitValue(true);
        return true;
      }
    }
    *result = KitValue(false);
    return true;
  }
  if (method == "removeMovieClip") {
    KitObject* parent = d.parent;
    if (!parent) return false;
    KitValue name(d.name);
    KitValue ignored;
    return KitObjectsInvokeDisplay(*parent, "removeChildByName", &name, 1, &ignored);
  }
  if (method == "getChildByName") {
    if (count < 1) return false;
    if (auto child = KitFindChild(object, args[0].ToString())) *result = KitValue(child);
    return true;
  }
  if (method == "addEventListener") {
    if (count < 2 || !args[1].IsFunction()) return false;
    KitListener l;
    l.type = args[0].ToString();
    l.function = args[1];
    l.useCapture = count > 2 && args[2].GetBool();
    l.priority = count > 3 ? args[3].GetInt() : 0;
    // The same function for the same type and phase is listed once.
    for (const KitListener& e : d.listeners) {
      if (e.type == l.type && e.function == l.function && e.useCapture == l.useCapture) return true;
    }
    if (d.listeners.size() >= 1024) return false;
    // Numbers come from one counter for the whole movie and settle ties between equal priorities.
    // Duplicates and refused listeners return earlier and use none.
    l.order = movie.listenerOrder++;
    d.listeners.push_back(std::move(l));
    return true;
  }
  if (method == "removeEventListener") {
    if (count < 2) return false;
    const std::string type = args[0].ToString();
    const bool capture = count > 2 && args[2].GetBool();
    auto& ls = d.listeners;
    const size_t before = ls.size();
    ls.erase(std::remove_if(ls.begin(), ls.end(),
                            [&](const KitListener& e) {
                              // Type, function and phase must all agree, the same test that
                              // addEventListener uses for duplicates. The result says whether a
                              // listener was removed.
                              return e.type == type && e.function == args[1] && e.useCapture == capture;
                            }),
             ls.end());
    *result = KitValue(ls.size() != before);
    return true;
  }
  if (method == "hasEventListener") {
    if (count < 1) return false;
    const std::string type = args[0].ToString();
    *result = KitValue(
        std::any_of(d.listeners.begin(), d.listeners.end(), [&](const KitListener& e) { return e.type == type; }));
    return true;
  }
  if (method == "dispatchEvent") {
    if (count < 1) return false;
    std::string type;
    KitValue fields;
    // Takes either one object whose "type" member names the event and whose members become its
    // fields, or a type name with an optional fields object. The variable fields first serves to
    // fetch the type and is then overwritten with the object itself.
    if (args[0].IsObject()) {
      args[0].GetMember("type", &fields);
      type = fields.ToString();
      fields = args[0];
    } else {
      type = args[0].ToString();
      if (count > 1) fields = args[1];
    }
    *result = KitValue(movie.Dispatch(object, type, fields, true));
    return true;
  }
  if (method == "setColorTransform") {
    KitColorTransform cx;
    for (unsigned i = 0; i < 8 && i < count; ++i) {
      // The first four arguments are multipliers and the next four are offsets, so argument 5
      // lands in add[1]. An argument that is no number becomes 1 or 0, which leaves its channel
      // unchanged.
      const float v = static_cast<float>(KitObjectsNumber(args[i], i < 4 ? 1.0 : 0.0));
      if (i < 4)
        cx.mul[i] = v;
      else
        cx.add[i - 4] = v;
    }
    d.cx = cx;
    return true;
  }
  if (method == "setFocus") {
    if (auto self = KitObjectsShared(&object)) return movie.owner->SetFocus(KitValue(self));
    return false;
  }
  if (method == "invalidate") return true;
  return false;
}

}  // namespace

// A function stored as a member wins over a built-in of the same name, so a script can override
// one. A member that is not a function does not block the built-in.
bool KitObjectInvoke(KitObject& object, const std::string& method, const KitValue* args, unsigned count,
                     KitValue* result) {
  *result = KitValue();
  if (!object.movie) return false;
  if (const KitValue* m = object.FindMember(method)) {
    if (m->IsFunction()) {
      // The called function may change this object's members, so the value is copied out of the
      // list and the object is held by a shared pointer during the call.
      const KitValue function = *m;
      const std::shared_ptr<KitObject> self = KitObjectsShared(&object);
      return function.Call(self ? KitValue(self) : KitValue(), result, args, count);
    }
  }
  if (KitIsBuiltinMethod(object, method)) {
    if (object.kind == KitObject::Kind::Array) return KitObjectsInvokeArray(object, method, args, count, result);
    if (object.display) return KitObjectsInvokeDisplay(object, method, args, count, result);
  }
  object.movie->Report("no function \"" + method + "\" on " +
                       (object.display ? "\"" + object.display->name + "\"" : std::string("the object")));
  return false;
}

// Returns whether the event ended up with "handled" set. It also returns false when nobody
// listens, when the target is no longer registered, or when the event object cannot be made.
bool KitMovieImpl::Dispatch(KitObject& target, const std::string& type, const KitValue& fields, bool bubble) {
  // Listeners may dispatch events themselves; the counter stops two that trigger each other before
  // the native stack runs out.
  if (eventDepth >= limits.maxEventDepth) {
    Report("event \"" + type + "\" dispatched too deep from listeners; dropped");
    return false;
  }
  const std::shared_ptr<KitObject> self = KitObjectsShared(&target);
  if (!self) return false;
  // Most events (a frame's "enterFrame", keys nobody listens for) have no
  // listener on their way: no event object is made for them.
  bool heard = false;
  for (const KitObject* o = self.get(); o && o->display && !heard; o = bubble ? o->display->parent : nullptr) {
    heard = std::any_of(o->display->listeners.begin(), o->display->listeners.end(),
                        [&](const KitListener& l) { return l.type == type; });
  }
  if (!heard) return false;
  std::shared_ptr<KitObject> event = NewObject(KitObject::Kind::Plain);
  if (!event) return false;
  KitValue eventValue(event);
  if (fields.IsObject()) {
    const auto& record = fields.GetObjectRecord();
    // The fields are copied, so listeners change the event and not the caller's member list. Other
    // kinds of object contribute no fields.
    if (record && record->kind == KitObject::Kind::Plain) event->members = record->members;
  }
  // Written after the copy, so "type" and "target" from the caller's fields are replaced, while a
  // "handled" given by the caller is kept.
  KitObjectSet(*event, "type", KitValue(type));
  KitObjectSet(*event, "target", KitValue(self));
  if (!event->FindMember("handled")) KitObjectSet(*event, "handled", KitValue(false));
  ++eventDepth;
  std::shared_ptr<KitObject> node = self;
  while (node && node->display) {
    // Works on a copy, because a listener may add or remove listeners on this node while the loop
    // runs. One added during the event is not called for this node, and one removed is still
    // called.
    std::vector<KitListener> listeners;
    for (const KitListener& l : node->display->listeners) {
      if (l.type == type) listeners.push_back(l);
    }
    // Higher priority runs first and equal ones in the order of registration: priorities 0, 5, 0
    // registered in that order run as second, first, third.
    std::stable_sort(listeners.begin(), listeners.end(), [](const KitListener& a, const KitListener& b) {
      return a.priority != b.priority ? a.priority > b.priority : a.order < b.order;
    });
    KitObjectSet(*event, "currentTarget", KitValue(node));
    for (const KitListener& l : listeners) {
      KitValue ignored;
      l.function.Call(KitValue(), &ignored, &eventValue, 1);
    }
    // Tested after the whole node, so setting "handled" keeps the event from the parents but not
    // from the remaining listeners here. The member is looked up again because listeners can alter
    // the event's member list.
    const KitValue* handled = event->FindMember("handled");
    if (!bubble || (handled && handled->GetBool())) break;
    // The parent is read after the listeners ran, so a node they detached ends the walk. The
    // shared pointer keeps the next node alive while its own listeners run.
    node = KitObjectsShared(node->display->parent);
  }
  --eventDepth;
  const KitValue* handled = event->FindMember("handled");
  return handled && handled->GetBool();
}

}  // namespace PLATFORM::KIT
