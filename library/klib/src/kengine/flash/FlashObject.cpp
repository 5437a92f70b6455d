/*
 * Ties C++ objects to script objects of a movie and carries calls between the two sides. A
 * FlashView supplies the movie, either one set from outside or a blank one made on demand, and
 * lists the FlashObjects bound to it, while each FlashObject points back to its view. Binding and
 * detaching change both sides together. ExternalCall runs the C++ handlers registered under a
 * method name; Call and CallScript go the other way and return a refusal with its reason when a
 * step fails. Replacing the movie unbinds the objects first.
 */
#include "kengine/flash/FlashObject.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <mutex>

#include "kcore/debug/Debug.h"

namespace KFLASH {

namespace {

// The blank movies of views without a movie of their own.
PLATFORM::KIT::KitLoader& FlashObjectBlankLoader() {
  static PLATFORM::KIT::KitLoader loader;
  return loader;
}

std::shared_ptr<PLATFORM::KIT::KitMovieDef> FlashObjectBlankDef() {
  static std::once_flag once;
  static std::shared_ptr<PLATFORM::KIT::KitMovieDef> def;
  // The definition is created at the first request and shared by later ones; if that gives null,
  // later requests get null too.
  std::call_once(once, [] {
    def = FlashObjectBlankLoader().CreateMovieFromText("blank.xml", "<movie width='1024' height='720' fps='30'/>");
  });
  return def;
}

}  // namespace

bool RoundHalfAway(double number, int32_t* out) {
  if (!std::isfinite(number)) return false;
  // std::round rounds halves away from zero and is exact (no +0.5 step that
  // would turn 0.49999999999999994 into 1).
  const double rounded = std::round(number);
  // The range is tested after rounding and before the cast, which would be undefined outside it:
  // 2147483647.4 rounds to 2147483647 and passes, 2147483647.5 rounds to 2147483648 and is
  // refused.
  if (rounded < -2147483648.0 || rounded > 2147483647.0) return false;
  *out = static_cast<int32_t>(rounded);
  return true;
}

// Takes numeric values only: strings and booleans are refused, not converted. When it returns
// false, *out is left as it was.
bool ToInteger(const Value& value, int32_t* out) {
  switch (value.GetType()) {
    case PLATFORM::KIT::kKitInt: *out = value.GetInt(); return true;
    case PLATFORM::KIT::kKitUInt:
      if (value.GetUInt() > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) return false;
      *out = static_cast<int32_t>(value.GetUInt());
      return true;
    case PLATFORM::KIT::kKitNumber: return RoundHalfAway(value.GetNumber(), out);
    default: return false;
  }
}

const char* ValueTypeName(const Value& value) {
  switch (value.GetType()) {
    case PLATFORM::KIT::kKitUndefined: return "undefined";
    case PLATFORM::KIT::kKitNull: return "null";
    case PLATFORM::KIT::kKitBoolean: return "boolean";
    case PLATFORM::KIT::kKitInt:
    case PLATFORM::KIT::kKitUInt: return "integer";
    case PLATFORM::KIT::kKitNumber: return "number";
    case PLATFORM::KIT::kKitString:
    case PLATFORM::KIT::kKitStringW: return "string";
    // A function has the object type too, so it needs its own test to be named correctly.
    case PLATFORM::KIT::kKitObject: return value.IsFunction() ? "function" : "object";
    case PLATFORM::KIT::kKitArray: return "list";
    case PLATFORM::KIT::kKitDisplayObject: return "display object";
  }
  return "value";
}

FlashView::~FlashView() { UnbindAll(); }

void FlashView::UnbindAll() {
  // Unbinding removes the object from bound_.
  while (!bound_.empty()) bound_.back()->Unbind();
}

// A movie set from outside comes first. Otherwise the first request creates the blank one and
// later requests reuse it. Null comes back when there is no blank definition.
PLATFORM::KIT::KitMovie* FlashView::GetMovie() {
  if (kitMovie_) return kitMovie_;
  if (!ownMovie_) {
    if (std::shared_ptr<PLATFORM::KIT::KitMovieDef> def = FlashObjectBlankDef()) {
      ownMovie_ = def->CreateInstance();
      // Started at once: its root exists from now on.
      ownMovie_->Advance(0.0, 0);
    }
  }
  return ownMovie_.get();
}

void FlashView::SetMovie(PLATFORM::KIT::KitMovie* movie) {
  // Setting the same movie again keeps the bindings. Null goes through even when no outside movie
  // is set, so it drops the blank movie and the next GetMovie makes a new one.
  if (movie == kitMovie_ && movie) return;
  // Must come before the movie is swapped, because Detach removes the bound names from the old
  // movie's root.
  UnbindAll();
  kitMovie_ = movie;
  ownMovie_.reset();
}

CallResult FlashView::Call(const std::string& objectName, const std::string& function,
                           const std::vector<Value>& args) {
  PLATFORM::KIT::KitMovie* movie = GetMovie();
  if (!movie) return CallResult::Refused("no movie");
  Value object;
  if (!movie->GetRoot().GetMember(objectName, &object) || !object.IsObject()) {
    return CallResult::Refused("no object \"" + objectName + "\"");
  }
  Value target;
  if (!object.GetMember(function, &target) || !target.IsFunction()) {
    return CallResult::Refused("no function \"" + function + "\" on \"" + objectName + "\"");
  }
  // Calls nest when script reaches C++ that calls script again. The flag is cleared only at the
  // outermost level, so a refusal noted in an inner call also refuses the outer calls still
  // running.
  if (calling_++ == 0) refused_ = false;
  Value result;
  const bool called = target.Call(object, &result, args.data(), static_cast<unsigned>(args.size()));
  const bool refused = refused_;
  if (--calling_ == 0) refused_ = false;
  // A noted refusal wins over the script's own result, even when the call itself went through.
  if (refused) return CallResult::Refused(refusal_);
  if (!called) return CallResult::Refused(objectName + "." + function + ": " + movie->GetLastError());
  return CallResult::Done(std::move(result));
}

// During a Call the message becomes that call's refusal; outside one there is no result to carry
// it, so it is printed.
void FlashView::NoteRefusal(const std::string& message) {
  refusal_ = message;
  if (calling_ > 0) {
    refused_ = true;
  } else {
    KCORE::DebugPrint("Default", "flash: %s\n", message.c_str());
  }
}

FlashObject* FlashView::FindObject(const std::string& name) const {
  const PLATFORM::KIT::KitMovie* movie = GetMovie();
  Value object;
  if (!movie || !movie->GetRoot().GetMember(name, &object) || !object.IsObject()) return nullptr;
  FlashObject* found = GetObject(object.GetHandle());
  // The name must match as well, because script can reach the same object through another root
  // member. Objects from Init and Attach carry an empty name and are not found by a real one.
  return found && found->GetName() == name ? found : nullptr;
}

FlashObject* FlashView::GetObject(ObjectId id) const {
  if (id == kNoObject) return nullptr;
  for (FlashObject* object : bound_) {
    // An object can still be listed after its script object is gone; it then counts as not found.
    if (object->GetId() == id) return object->GetObjectValue().IsObject() ? object : nullptr;
  }
  return nullptr;
}

// Leads from a script value back to its C++ object through the id that Bind and Init store under
// kThisPtr. Values of another movie are turned away first, since their ids could match an
// unrelated object here.
FlashObject* FlashView::FindByThisHandle(const Value& value) const {
  const PLATFORM::KIT::KitMovie* movie = GetMovie();
  if (!movie || !value.IsObject() || value.GetMovie() != movie) return nullptr;
  Value handle;
  int32_t id = 0;
  if (!value.GetMember(FlashObject::kThisPtr, &handle) || !ToInteger(handle, &id) || id <= 0) return nullptr;
  return GetObject(static_cast<ObjectId>(id));
}

// Only objects are returned: a path that leads to a number or a string gives the same empty Value
// as a path that does not exist.
Value FlashView::GetVariable(const std::string& path) const {
  const PLATFORM::KIT::KitMovie* movie = GetMovie();
  Value out;
  if (!movie || path.empty() || !movie->GetVariable(path, &out) || !out.IsObject()) return Value();
  return out;
}

Value FlashView::CreateObject(const std::string& className) {
  PLATFORM::KIT::KitMovie* movie = GetMovie();
  return movie ? movie->CreateObject(className) : Value();
}

Value FlashView::MakeList(const std::vector<Value>& items) {
  Value list = CreateObject("Array");
  for (const Value& item : items) list.PushBack(item);
  return list;
}

// The owner serves only as the key for RemoveHandlers. Adding the same owner twice makes two
// listeners, and both are called.
void FlashView::AddHandler(const std::string& method, const void* owner, Handler handler) {
  handlers_[method].push_back({owner, std::move(handler), false});
}

void FlashView::RemoveHandlers(const void* owner) {
  for (auto& entry : handlers_) {
    for (Listener& listener : entry.second) {
      if (listener.owner == owner) listener.removed = true;
    }
  }
  // While a call is firing, listeners are only marked, because ExternalCall is walking the list by
  // index. The outermost ExternalCall erases them when it ends.
  if (firing_ == 0) DropRemovedHandlers();
}

void FlashView::DropRemovedHandlers() {
  for (auto entry = handlers_.begin(); entry != handlers_.end();) {
    std::vector<Listener>& list = entry->second;
    list.erase(std::remove_if(list.begin(), list.end(), [](const Listener& l) { return l.removed; }), list.end());
    // Emptied lists go as well, so ExternalCall reports false again for a method without
    // listeners.
    entry = list.empty() ? handlers_.erase(entry) : std::next(entry);
  }
}

bool FlashView::ExternalCall(const std::string& method, const std::vector<Value>& args) {
  const auto found = handlers_.find(method);
  if (found == handlers_.end()) return false;
  ++firing_;
  // By index: a listener may add others (called from the next call on) or
  // remove some.
  const std::size_t count = found->second.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (found->second[i].removed) continue;
    // Copied, because a handler that adds a listener for the same method can make the vector
    // reallocate while the handler is still running.
    const Handler handler = found->second[i].handler;
    handler(*this, args);
  }
  if (--firing_ == 0) DropRemovedHandlers();
  return true;
}

// Calls Detach and not Unbind, so OnUnbind does not run here; the derived parts are already
// destroyed by now.
FlashObject::~FlashObject() { Detach(); }

// Objects from Bind and Init hold their script object in owned_. Attached ones keep just the id
// and look it up each time, so the result turns empty once the movie no longer finds it.
Value FlashObject::GetObjectValue() const {
  if (!view_) return Value();
  if (owned_.IsObject()) return owned_.GetMovie() ? owned_ : Value();
  const PLATFORM::KIT::KitMovie* movie = view_->GetMovie();
  return movie ? movie->FindObject(id_) : Value();
}

bool FlashObject::Bind(FlashView& view, const std::string& name, const std::string& className) {
  if (view_ || name.empty()) return false;
  PLATFORM::KIT::KitMovie* movie = view.GetMovie();
  if (!movie) return false;
  Value root = movie->GetRoot();
  // A name already taken in the root is refused, so binding does not overwrite a member the movie
  // has.
  if (root.HasMember(name)) return false;
  Value object = movie->CreateObject();
  if (!object.IsObject() || !root.SetMember(name, object)) return false;
  object.SetMember("className", Value(className));
  view_ = &view;
  owned_ = object;
  id_ = object.GetHandle();
  name_ = name;
  view.bound_.push_back(this);
  object.SetMember(kThisPtr, Value(static_cast<double>(id_)));
  // Called last, so OnBind already finds the view, the id and the script object in place.
  OnBind();
  return true;
}

// Works like Bind but puts no name in the root: the object is held through owned_ alone. A class
// the movie lacks is replaced by a plain object that carries the class name as a member.
bool FlashObject::Init(FlashView& view, const std::string& className) {
  if (view_) return false;
  PLATFORM::KIT::KitMovie* movie = view.GetMovie();
  if (!movie) return false;
  Value object = view.CreateObject(className);
  if (!object.IsObject()) {
    KCORE::DebugOut("Flash: the movie has no class '%s'; a plain object stands in for it\n", className.c_str());
    object = movie->CreateObject();
    if (!object.IsObject()) return false;
    object.SetMember("className", Value(className));
  }
  view_ = &view;
  owned_ = object;
  id_ = object.GetHandle();
  name_.clear();
  view.bound_.push_back(this);
  object.SetMember(kThisPtr, Value(static_cast<double>(id_)));
  OnBind();
  return true;
}

bool FlashObject::Attach(FlashView& view, const std::string& path) {
  if (view_) return false;
  const Value object = view.GetVariable(path);
  return object.IsObject() && Attach(view, object);
}

// Takes over a script object that already exists. owned_ stays empty, so Detach leaves the movie's
// object alone, and no kThisPtr is written, so FindByThisHandle finds it only if the value already
// carries its id.
bool FlashObject::Attach(FlashView& view, const Value& value) {
  if (view_ || !value.IsObject() || !view.GetMovie() || value.GetMovie() != view.GetMovie()) return false;
  view_ = &view;
  id_ = value.GetHandle();
  name_.clear();
  view.bound_.push_back(this);
  OnBind();
  return true;
}

void FlashObject::Unbind() {
  if (!view_) return;
  // Runs before Detach, while the script object can still be reached.
  OnUnbind();
  Detach();
}

void FlashObject::Detach() {
  if (!view_) return;
  auto& bound = view_->bound_;
  bound.erase(std::remove(bound.begin(), bound.end(), this), bound.end());
  if (owned_.IsObject() && owned_.GetMovie()) {
    Value root = owned_.GetMovie()->GetRoot();
    Value member;
    // Only while the root still holds this object under the name.
    if (root.GetMember(name_, &member) && member == owned_) root.DeleteMember(name_);
  }
  owned_ = Value();
  id_ = kNoObject;
  name_.clear();
  view_ = nullptr;
}

ObjectId FlashObject::GetId() const { return view_ ? id_ : kNoObject; }

Value FlashObject::GetReference() const { return GetObjectValue(); }

std::string FlashObject::GetName() const { return GetObjectValue().IsObject() ? name_ : std::string(); }

Value FlashObject::GetMember(const std::string& name) const {
  Value out;
  GetObjectValue().GetMember(name, &out);
  return out;
}

void FlashObject::SetMember(const std::string& name, Value value) {
  Value object = GetObjectValue();
  if (object.IsObject()) object.SetMember(name, value);
}

// Unlike FlashView::Call, this does not raise calling_, so a refusal noted with no Call running is
// printed and does not change the result.
CallResult FlashObject::CallScript(const std::string& function, const std::vector<Value>& args) {
  const Value object = GetObjectValue();
  if (!object.IsObject()) return CallResult::Refused(view_ ? "object gone from its view" : "object not bound");
  Value target;
  if (!object.GetMember(function, &target) || !target.IsFunction()) {
    return CallResult::Refused("no function \"" + function + "\"");
  }
  Value result;
  if (!target.Call(object, &result, args.data(), static_cast<unsigned>(args.size()))) {
    return CallResult::Refused(function + ": " + object.GetMovie()->GetLastError());
  }
  return CallResult::Done(std::move(result));
}

bool FlashValueMember::Get(int32_t* out) const {
  if (!object_ || !object_->IsBound()) return false;
  return ToInteger(object_->GetMember(name_), out);
}

int32_t FlashValueMember::GetOr(int32_t fallback) const {
  int32_t value = fallback;
  return Get(&value) ? value : fallback;
}

void FlashValueMember::Set(int32_t value) {
  // A double holds every int32_t exactly, so Get reads back the same value. Without a bound object
  // the value is dropped.
  if (object_) object_->SetMember(name_, Value(static_cast<double>(value)));
}

KCORE::WString ToWide(const std::u16string& text) { return KCORE::WString(text.data(), text.size()); }

// The length is passed along, so the copy does not stop at a null character inside the text.
std::u16string ToScript(const KCORE::WString& text) { return std::u16string(text.c_str(), text.Length()); }

}  // namespace KFLASH
