#include "kengine/flash/MenuFlashComponent.h"

namespace KFLASH {

using PLATFORM::FLASH::ScriptObject;

ScriptObject* MenuFlashComponent::GetWrappedObject() const {
  if (!view_ || value_.GetType() != ValueType::Object) return nullptr;
  return view_->GetScript().Get(value_.GetObject());
}

ScriptObject* MenuFlashComponent::GetObjectMember(const ScriptObject* object, const char* name) const {
  if (!object || !view_) return nullptr;
  const Value member = object->GetMember(name);
  if (member.GetType() != ValueType::Object) return nullptr;
  return view_->GetScript().Get(member.GetObject());
}

bool MenuFlashComponent::SetLabel(const KCORE::WString& text) {
  ScriptObject* object = GetWrappedObject();
  if (!object) return false;
  object->SetMember("label", Value::String(ToScript(text)));
  return true;
}

bool MenuIngameChat::ClearChatMessage() {
  ScriptObject* field = GetObjectMember(GetObjectMember(GetWrappedObject(), kWindow), kMessage);
  if (!field) return false;
  field->SetMember(kText, Value::String(std::u16string()));
  return true;
}

}  // namespace KFLASH
