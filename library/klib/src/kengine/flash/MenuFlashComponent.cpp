#include "kengine/flash/MenuFlashComponent.h"

#include "kcore/property/PropertyPath.h"
#include "kengine/components/AudioSource.h"
#include "kengine/engine/GameClientServerBase.h"

namespace KFLASH {

using PLATFORM::FLASH::ScriptObject;

namespace {

constexpr const char* kMenuFlashSource = "source";

}  // namespace

Value MenuFunctionRef(ObjectId holder, const std::string& name) {
  return Value::List({Value::Object(holder), Value::String(std::u16string(name.begin(), name.end()))});
}

std::vector<std::u16string> SplitMenuText(const std::u16string& text, const std::u16string& separator) {
  std::vector<std::u16string> parts;
  if (separator.empty()) {
    if (!text.empty()) parts.push_back(text);
    return parts;
  }
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::u16string::npos) end = text.size();
    if (end > start) parts.push_back(text.substr(start, end - start));
    start = end + separator.size();
  }
  return parts;
}

std::u16string EscapeFlashHtml(const std::u16string& text) {
  std::u16string out;
  out.reserve(text.size());
  for (const char16_t c : text) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'"': out += u"&quot;"; break;
      case u'\'': out += u"&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::u16string FormatFlashHtml(const std::u16string& format, const std::vector<std::u16string>& args) {
  std::u16string out;
  out.reserve(format.size());
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == u'{' && i + 2 < format.size() && format[i + 1] >= u'0' && format[i + 1] <= u'9' &&
        format[i + 2] == u'}') {
      const std::size_t index = static_cast<std::size_t>(format[i + 1] - u'0');
      if (index < args.size()) {
        out += EscapeFlashHtml(args[index]);
        i += 2;
        continue;
      }
    }
    out += format[i];
  }
  return out;
}

MenuFlashComponent::~MenuFlashComponent() { RemoveAllListeners(); }

void MenuFlashComponent::Wrap(FlashView* view, Value value) {
  RemoveAllListeners();
  view_ = view;
  value_ = std::move(value);
}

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

bool MenuFlashComponent::SetControlMember(const char* name, Value value) {
  ScriptObject* object = GetWrappedObject();
  if (!object) return false;
  object->SetMember(name, std::move(value));
  return true;
}

Value MenuFlashComponent::GetControlMember(const char* name) const {
  const ScriptObject* object = GetWrappedObject();
  return object ? object->GetMember(name) : Value();
}

bool MenuFlashComponent::SetLabel(const KCORE::WString& text) { return SetControlMember("label", Value::String(ToScript(text))); }

bool MenuFlashComponent::SetHtmlText(const std::u16string& format, const std::vector<std::u16string>& args) {
  return SetControlMember("htmlText", Value::String(FormatFlashHtml(format, args)));
}

std::string MenuFlashComponent::KeyOf(const std::string& type, const ListenerId& id) {
  std::size_t number = 0;
  while (number < listenerIds_.size() && !(listenerIds_[number] == id)) ++number;
  if (number == listenerIds_.size()) listenerIds_.push_back(id);
  return type + "#" + std::to_string(number + 1);
}

bool MenuFlashComponent::AddListener(const std::string& type, const FlashObject& holder, const ListenerId& id,
                                     std::function<void(Value)> call, bool useCapture, int32_t priority, bool weak) {
  ScriptObject* control = GetWrappedObject();
  ScriptObject* holderObject = holder.GetView() == view_ ? holder.GetScriptObject() : nullptr;
  if (!control || !holderObject) return false;
  const std::string key = KeyOf(type, id);
  if (listeners_.count(key) != 0) RemoveListener(key);
  holderObject->SetFunction(key, [call = std::move(call)](const std::vector<Value>& args) {
    call(args.empty() ? Value() : args[0]);
    return CallResult::Done();
  });
  listeners_[key] = Listener{type, holderObject->GetId(), useCapture};
  control->Call("addEventListener",
                {Value::String(std::u16string(type.begin(), type.end())), MenuFunctionRef(holderObject->GetId(), key),
                 Value::Bool(useCapture), Value::Number(priority), Value::Bool(weak)});
  return true;
}

bool MenuFlashComponent::RemoveListener(const std::string& key) {
  const auto found = listeners_.find(key);
  if (found == listeners_.end()) return false;
  const Listener listener = found->second;
  listeners_.erase(found);
  if (ScriptObject* control = GetWrappedObject()) {
    control->Call("removeEventListener", {Value::String(std::u16string(listener.type.begin(), listener.type.end())),
                                          MenuFunctionRef(listener.holder, key), Value::Bool(listener.useCapture)});
  }
  if (ScriptObject* holder = view_ ? view_->GetScript().Get(listener.holder) : nullptr) holder->RemoveFunction(key);
  return true;
}

void MenuFlashComponent::RemoveAllListeners() {
  while (!listeners_.empty()) RemoveListener(listeners_.begin()->first);
}

KENGINE::AudioSource* MenuFlashComponent::FindAudioSource() const {
  if (audio_) return audio_;
  if (!audioOwner_) return nullptr;
  for (const char* path : {"Audio.InGame", "Audio.Menu"}) {
    if (auto* source = dynamic_cast<KENGINE::AudioSource*>(audioOwner_->GetComponent(KCORE::PropertyPath(path)))) {
      return source;
    }
  }
  return nullptr;
}

void MenuFlashComponent::PlayChangeSound(Value) {
  if (KENGINE::AudioSource* source = FindAudioSource()) source->PostEvent(kChangeSound);
}

void MenuFlashComponent::PlayClickSound(Value) {
  if (KENGINE::AudioSource* source = FindAudioSource()) source->PostEvent(kClickSound);
}

// The list.

MenuScrollingList::~MenuScrollingList() { RemoveProvider(); }

void MenuScrollingList::RemoveProvider() {
  RemoveItems();
  if (ScriptObject* old = GetProvider()) GetView()->GetScript().Remove(old->GetName());
  provider_ = PLATFORM::FLASH::kNoObject;
}

void MenuScrollingList::SetValue(FlashView* view, Value value) {
  RemoveProvider();
  Wrap(view, std::move(value));
  if (!view || !GetWrappedObject()) return;
  ScriptObject* provider = view->CreateObject(kMenuDataProviderClass);
  provider->SetMember(kMenuFlashSource, Value::List({}));
  provider_ = provider->GetId();
  SetControlMember("dataProvider", Value::Object(provider_));
}

ScriptObject* MenuScrollingList::GetProvider() const {
  return GetView() ? GetView()->GetScript().Get(provider_) : nullptr;
}

void MenuScrollingList::RemoveItems() {
  // Only the items this widget made; an item the screen put there stays.
  for (const ObjectId id : made_) {
    if (const ScriptObject* object = GetView() ? GetView()->GetScript().Get(id) : nullptr) {
      GetView()->GetScript().Remove(object->GetName());
    }
  }
  made_.clear();
  if (ScriptObject* provider = GetProvider()) provider->SetMember(kMenuFlashSource, Value::List({}));
}

bool MenuScrollingList::SetItems(const KCORE::WString& text, const KCORE::WString& separator,
                                 const char* labelMember) {
  ScriptObject* provider = GetProvider();
  if (!provider) return false;
  RemoveItems();
  std::vector<Value> items;
  for (std::u16string& part : SplitMenuText(ToScript(text), ToScript(separator))) {
    ScriptObject* item = GetView()->CreateObject("Object");
    made_.push_back(item->GetId());
    item->SetMember(labelMember, Value::String(std::move(part)));
    items.push_back(Value::Object(item->GetId()));
  }
  provider->SetMember(kMenuFlashSource, Value::List(std::move(items)));
  return true;
}

int32_t MenuScrollingList::GetItemCount() const {
  const ScriptObject* provider = GetProvider();
  return provider ? static_cast<int32_t>(provider->GetMember(kMenuFlashSource).GetList().size()) : 0;
}

Value MenuScrollingList::GetItem(int32_t index) const {
  const ScriptObject* provider = GetProvider();
  if (!provider || index < 0 || index >= GetItemCount()) return Value();
  return provider->GetMember(kMenuFlashSource).GetList()[static_cast<std::size_t>(index)];
}

bool MenuScrollingList::SetItemLabel(int32_t index, const KCORE::WString& text) {
  const Value item = GetItem(index);
  ScriptObject* object = item.GetType() == ValueType::Object ? GetView()->GetScript().Get(item.GetObject()) : nullptr;
  if (!object) return false;
  object->SetMember("label0", Value::String(ToScript(text)));
  return true;
}

bool MenuScrollingList::SetItemDisabled(int32_t index) {
  const Value item = GetItem(index);
  ScriptObject* object = item.GetType() == ValueType::Object ? GetView()->GetScript().Get(item.GetObject()) : nullptr;
  if (!object) return false;
  object->SetMember("disabled", Value::Bool(true));
  return true;
}

bool MenuScrollingList::SetItem(int32_t index, Value value) {
  ScriptObject* provider = GetProvider();
  if (!provider || index < 0 || index >= GetItemCount()) return false;
  std::vector<Value> items = provider->GetMember(kMenuFlashSource).GetList();
  items[static_cast<std::size_t>(index)] = std::move(value);
  provider->SetMember(kMenuFlashSource, Value::List(std::move(items)));
  return true;
}

void MenuScrollingList::Clear() {
  RemoveItems();
  if (ScriptObject* control = GetWrappedObject()) {
    if (control->HasFunction("invalidate")) control->Call("invalidate", {});
  }
}

int32_t MenuScrollingList::GetSelectedIndex() const {
  int32_t index = -1;
  return PLATFORM::FLASH::ToInteger(GetControlMember("selectedIndex"), &index) ? index : -1;
}

bool MenuScrollingList::SetFocusTarget(const Value& target) {
  for (const char* member : {"tabEnabled", "mouseEnabled", "focusable"}) {
    if (!SetControlMember(member, Value::Bool(false))) return false;
  }
  return SetControlMember("focusTarget", target);
}

void MenuScrollingList::AddDefaultListeners(const FlashObject& holder) {
  AddEventListener(kMenuIndexChange, holder, static_cast<MenuFlashComponent*>(this), &MenuScrollingList::PlayChangeSound);
  AddEventListener(kMenuItemClick, holder, static_cast<MenuFlashComponent*>(this), &MenuScrollingList::PlayClickSound);
}

// The stepper.

MenuOptionStepper::~MenuOptionStepper() { RemoveProvider(); }

void MenuOptionStepper::RemoveProvider() {
  FlashView* view = GetView();
  ScriptObject* provider = view ? view->GetScript().Get(provider_) : nullptr;
  if (provider) {
    for (const Value& item : provider->GetMember(kMenuFlashSource).GetList()) {
      if (const ScriptObject* object = view->GetScript().Get(item.GetObject())) {
        view->GetScript().Remove(object->GetName());
      }
    }
    view->GetScript().Remove(provider->GetName());
  }
  provider_ = PLATFORM::FLASH::kNoObject;
}

bool MenuOptionStepper::SetItems(const KCORE::WString& text, const KCORE::WString& separator) {
  FlashView* view = GetView();
  if (!view || !GetWrappedObject()) return false;
  RemoveProvider();
  std::vector<Value> items;
  for (std::u16string& part : SplitMenuText(ToScript(text), ToScript(separator))) {
    ScriptObject* item = view->CreateObject("Object");
    item->SetMember("label", Value::String(std::move(part)));
    items.push_back(Value::Object(item->GetId()));
  }
  ScriptObject* provider = view->CreateObject(kMenuDataProviderClass);
  provider->SetMember(kMenuFlashSource, Value::List(std::move(items)));
  provider_ = provider->GetId();
  return SetControlMember("dataProvider", Value::Object(provider_));
}

bool MenuOptionStepper::SetFocusTarget(const Value& target) { return SetControlMember("focusTarget", target); }

void MenuOptionStepper::AddDefaultListeners(const FlashObject& holder) {
  AddEventListener(kMenuIndexChange, holder, static_cast<MenuFlashComponent*>(this), &MenuOptionStepper::PlayChangeSound);
}

// The slider.

float MenuSlider::GetSliderValue() const {
  const Value value = GetControlMember("value");
  if (value.GetType() == ValueType::Number) return static_cast<float>(value.GetNumber());
  if (value.GetType() == ValueType::Int) return static_cast<float>(value.GetInt());
  return 0.0f;
}

bool MenuSlider::SetFocusTarget(const Value& target) {
  SetControlMember("focusTarget", target);
  return false;
}

void MenuSlider::AddDefaultListeners(const FlashObject& holder) {
  AddEventListener(kMenuValueChange, holder, static_cast<MenuFlashComponent*>(this), &MenuSlider::PlayChangeSound);
}

// The chat.

bool MenuIngameChat::ClearChatMessage() {
  ScriptObject* field = GetObjectMember(GetObjectMember(GetWrappedObject(), kWindow), kMessage);
  if (!field) return false;
  field->SetMember(kText, Value::String(std::u16string()));
  return true;
}

}  // namespace KFLASH
