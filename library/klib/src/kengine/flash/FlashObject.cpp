#include "kengine/flash/FlashObject.h"

#include <algorithm>
#include <iterator>

namespace KFLASH {

FlashView::~FlashView() {
  // Unbinding removes the object from bound_.
  while (!bound_.empty()) bound_.back()->Unbind();
}

CallResult FlashView::Call(const std::string& objectName, const std::string& function,
                           const std::vector<Value>& args) {
  return script_.Call(objectName, function, args);
}

FlashObject* FlashView::FindObject(const std::string& name) const {
  const PLATFORM::FLASH::ScriptObject* object = script_.Find(name);
  return object ? static_cast<FlashObject*>(object->GetHost()) : nullptr;
}

FlashObject* FlashView::GetObject(ObjectId id) const {
  const PLATFORM::FLASH::ScriptObject* object = script_.Get(id);
  return object ? static_cast<FlashObject*>(object->GetHost()) : nullptr;
}

FlashObject* FlashView::FindByThisHandle(const Value& value) const {
  if (value.GetType() != ValueType::Object) return nullptr;
  const PLATFORM::FLASH::ScriptObject* carrier = script_.Get(value.GetObject());
  if (!carrier) return nullptr;
  int32_t handle = 0;
  if (!PLATFORM::FLASH::ToInteger(carrier->GetMember(FlashObject::kThisPtr), &handle) || handle <= 0) return nullptr;
  return GetObject(static_cast<ObjectId>(handle));
}

PLATFORM::FLASH::ScriptObject* FlashView::GetVariable(const std::string& path) const {
  std::size_t start = 0;
  std::size_t end = path.find('.');
  PLATFORM::FLASH::ScriptObject* object = script_.Find(path.substr(0, end));
  while (object && end != std::string::npos) {
    start = end + 1;
    end = path.find('.', start);
    const Value member = object->GetMember(path.substr(start, end == std::string::npos ? end : end - start));
    object = member.GetType() == ValueType::Object ? script_.Get(member.GetObject()) : nullptr;
  }
  return object;
}

PLATFORM::FLASH::ScriptObject* FlashView::CreateObject(const std::string& className) {
  for (;;) {
    if (PLATFORM::FLASH::ScriptObject* object = script_.Create("#" + std::to_string(++created_), className)) {
      return object;
    }
  }
}

void FlashView::AddHandler(const std::string& method, const void* owner, Handler handler) {
  handlers_[method].push_back({owner, std::move(handler), false});
}

void FlashView::RemoveHandlers(const void* owner) {
  for (auto& entry : handlers_) {
    for (Listener& listener : entry.second) {
      if (listener.owner == owner) listener.removed = true;
    }
  }
  if (firing_ == 0) DropRemovedHandlers();
}

void FlashView::DropRemovedHandlers() {
  for (auto entry = handlers_.begin(); entry != handlers_.end();) {
    std::vector<Listener>& list = entry->second;
    list.erase(std::remove_if(list.begin(), list.end(), [](const Listener& l) { return l.removed; }), list.end());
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
    const Handler handler = found->second[i].handler;
    handler(*this, args);
  }
  if (--firing_ == 0) DropRemovedHandlers();
  return true;
}

FlashObject::~FlashObject() { Detach(); }

PLATFORM::FLASH::ScriptObject* FlashObject::GetScriptObject() const {
  if (script_) return script_;
  return view_ ? view_->script_.Get(id_) : nullptr;
}

bool FlashObject::Bind(FlashView& view, const std::string& name, const std::string& className) {
  if (script_) return false;
  PLATFORM::FLASH::ScriptObject* object = view.script_.Create(name, className);
  if (!object) return false;
  object->SetHost(this);
  view_ = &view;
  script_ = object;
  id_ = object->GetId();
  view.bound_.push_back(this);
  object->SetMember(kThisPtr, Value::Number(static_cast<double>(id_)));
  OnBind();
  return true;
}

bool FlashObject::Attach(FlashView& view, const std::string& path) {
  if (view_) return false;
  const PLATFORM::FLASH::ScriptObject* object = view.GetVariable(path);
  return object && Attach(view, Value::Object(object->GetId()));
}

bool FlashObject::Attach(FlashView& view, const Value& value) {
  if (view_ || value.GetType() != ValueType::Object) return false;
  const PLATFORM::FLASH::ScriptObject* object = view.GetScript().Get(value.GetObject());
  if (!object) return false;
  view_ = &view;
  id_ = object->GetId();
  view.bound_.push_back(this);
  OnBind();
  return true;
}

void FlashObject::Unbind() {
  if (!view_) return;
  OnUnbind();
  Detach();
}

void FlashObject::Detach() {
  if (!view_) return;
  auto& bound = view_->bound_;
  bound.erase(std::remove(bound.begin(), bound.end(), this), bound.end());
  if (script_) {
    const std::string name = script_->GetName();
    script_ = nullptr;
    view_->script_.Remove(name);
  }
  id_ = PLATFORM::FLASH::kNoObject;
  view_ = nullptr;
}

ObjectId FlashObject::GetId() const { return view_ ? id_ : PLATFORM::FLASH::kNoObject; }

Value FlashObject::GetReference() const { return view_ ? Value::Object(id_) : Value(); }

std::string FlashObject::GetName() const {
  const PLATFORM::FLASH::ScriptObject* object = GetScriptObject();
  return object ? object->GetName() : std::string();
}

Value FlashObject::GetMember(const std::string& name) const {
  const PLATFORM::FLASH::ScriptObject* object = GetScriptObject();
  return object ? object->GetMember(name) : Value();
}

void FlashObject::SetMember(const std::string& name, Value value) {
  if (PLATFORM::FLASH::ScriptObject* object = GetScriptObject()) object->SetMember(name, std::move(value));
}

CallResult FlashObject::CallScript(const std::string& function, const std::vector<Value>& args) {
  PLATFORM::FLASH::ScriptObject* object = GetScriptObject();
  if (!object) return CallResult::Refused(view_ ? "object gone from its view" : "object not bound");
  return object->Call(function, args);
}

bool FlashValueMember::Get(int32_t* out) const {
  if (!object_ || !object_->IsBound()) return false;
  return PLATFORM::FLASH::ToInteger(object_->GetMember(name_), out);
}

int32_t FlashValueMember::GetOr(int32_t fallback) const {
  int32_t value = fallback;
  return Get(&value) ? value : fallback;
}

void FlashValueMember::Set(int32_t value) {
  if (object_) object_->SetMember(name_, Value::Number(static_cast<double>(value)));
}

KCORE::WString ToWide(const std::u16string& text) { return KCORE::WString(text.data(), text.size()); }

std::u16string ToScript(const KCORE::WString& text) { return std::u16string(text.c_str(), text.Length()); }

}  // namespace KFLASH
