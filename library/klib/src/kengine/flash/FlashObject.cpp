#include "kengine/flash/FlashObject.h"

#include <algorithm>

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

FlashObject::~FlashObject() { Detach(); }

bool FlashObject::Bind(FlashView& view, const std::string& name, const std::string& className) {
  if (script_) return false;
  PLATFORM::FLASH::ScriptObject* object = view.script_.Create(name, className);
  if (!object) return false;
  object->SetHost(this);
  view_ = &view;
  script_ = object;
  view.bound_.push_back(this);
  OnBind();
  return true;
}

void FlashObject::Unbind() {
  if (!script_) return;
  OnUnbind();
  Detach();
}

void FlashObject::Detach() {
  if (!script_) return;
  auto& bound = view_->bound_;
  bound.erase(std::remove(bound.begin(), bound.end(), this), bound.end());
  const std::string name = script_->GetName();
  script_ = nullptr;
  view_->script_.Remove(name);
  view_ = nullptr;
}

ObjectId FlashObject::GetId() const { return script_ ? script_->GetId() : PLATFORM::FLASH::kNoObject; }

Value FlashObject::GetReference() const { return script_ ? Value::Object(script_->GetId()) : Value(); }

std::string FlashObject::GetName() const { return script_ ? script_->GetName() : std::string(); }

Value FlashObject::GetMember(const std::string& name) const { return script_ ? script_->GetMember(name) : Value(); }

void FlashObject::SetMember(const std::string& name, Value value) {
  if (script_) script_->SetMember(name, std::move(value));
}

CallResult FlashObject::CallScript(const std::string& function, const std::vector<Value>& args) {
  if (!script_) return CallResult::Refused("object not bound");
  return script_->Call(function, args);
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
