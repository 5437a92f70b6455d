/*
 * Drives a menu movie's controls (a list, a stepper, a slider and a chat) from native code by
 * reading and writing members of the movie object each one wraps. A control has to be wrapped
 * first; without one the setters return false. Item text is split into parts, and these become
 * objects in a data provider that is handed to the control. Events come back through function
 * objects made in the movie, which call the stored handlers, such as those that play sounds. The
 * base class records each listener so that it can be taken off again before the control is
 * replaced.
 */
#include "kengine/flash/MenuFlashComponent.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "kcore/property/PropertyPath.h"
#include "kengine/components/AudioSource.h"
#include "kengine/engine/GameClientServerBase.h"

namespace KFLASH {

using PLATFORM::KIT::KitValue;

namespace {

std::u16string MenuFlashText(const KCORE::WString& text) { return std::u16string(text.c_str(), text.Length()); }

// A native function of the movie calling the widget's handler with the event.
class MenuFlashListenerFunction : public PLATFORM::KIT::KitFunctionHandler {
 public:
  explicit MenuFlashListenerFunction(std::function<void(KitValue)> call) : call_(std::move(call)) {}
  void Call(const PLATFORM::KIT::KitCallParams& params) override {
    call_(params.argCount > 0 ? params.args[0] : KitValue());
  }

 private:
  std::function<void(KitValue)> call_;
};

// The whole number a control holds (halves away from zero); false for no
// number, NaN, infinities and numbers past 32 bits.
bool MenuFlashInteger(const KitValue& value, int32_t* out) {
  if (!value.IsNumeric()) return false;
  const double n = value.GetNumber();
  if (!std::isfinite(n)) return false;
  const double rounded = std::round(n);  // exact, unlike a +0.5 step
  // Tested before the cast, which is undefined for a double out of range: 2147483647.4 rounds down
  // and passes, 2147483647.5 rounds up and fails.
  if (rounded < -2147483648.0 || rounded > 2147483647.0) return false;
  *out = static_cast<int32_t>(rounded);
  return true;
}

// A new data provider of the movie holding one object per part of the text,
// the part in its `labelMember`.
KitValue MenuFlashProvider(PLATFORM::KIT::KitMovie* movie, const KCORE::WString& text,
                           const KCORE::WString& separator, const char* labelMember) {
  KitValue provider = movie->CreateObject(kMenuDataProviderClass);
  for (std::u16string& part : SplitMenuText(MenuFlashText(text), MenuFlashText(separator))) {
    KitValue item = movie->CreateObject();
    item.SetMember(labelMember, KitValue(std::move(part)));
    provider.PushBack(item);
  }
  return provider;
}

}  // namespace

// Empty parts are dropped: splitting a||b at | gives a and b, so an item's index counts only the
// parts that have text.
std::vector<std::u16string> SplitMenuText(const std::u16string& text, const std::u16string& separator) {
  std::vector<std::u16string> parts;
  // An empty separator would be found at start each time and the loop below would never advance.
  // It is handled here instead: the text is one part, or none when it is empty.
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

// Each input character is looked at once, so the ampersands that the replacements bring in are not
// escaped again.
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

// Replaces {0} to {9} by the escaped arguments and copies the rest as it stands, so the format may
// carry markup of its own. With one argument, {0} is replaced while {1} and {10} stay as written.
// Inserted text is not searched again for placeholders.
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

// The listeners come off first, as RemoveListener calls into value_, which must still be the old
// control.
void MenuFlashComponent::Wrap(KitValue control) {
  RemoveAllListeners();
  value_ = std::move(control);
}

// Gives an empty value when the object or its member is missing or is no object, so calls can be
// nested and only the last result tested.
KitValue MenuFlashComponent::GetObjectMember(const KitValue& object, const char* name) {
  KitValue member;
  if (!object.IsObject() || !object.GetMember(name, &member) || !member.IsObject()) return KitValue();
  return member;
}

bool MenuFlashComponent::SetControlMember(const char* name, const KitValue& value) {
  return HasControl() && value_.SetMember(name, value);
}

KitValue MenuFlashComponent::GetControlMember(const char* name) const {
  KitValue member;
  if (HasControl()) value_.GetMember(name, &member);
  return member;
}

bool MenuFlashComponent::SetLabel(const KCORE::WString& text) {
  return SetControlMember("label", KitValue(MenuFlashText(text)));
}

bool MenuFlashComponent::SetHtmlText(const std::u16string& format, const std::vector<std::u16string>& args) {
  return SetControlMember("htmlText", KitValue(FormatFlashHtml(format, args)));
}

// The number is the id's place in listenerIds_ plus one. Ids are only appended, so each keeps its
// number: the second id gives click#2 for type click and change#2 for type change.
std::string MenuFlashComponent::KeyOf(const std::string& type, const ListenerId& id) {
  std::size_t number = 0;
  while (number < listenerIds_.size() && !(listenerIds_[number] == id)) ++number;
  if (number == listenerIds_.size()) listenerIds_.push_back(id);
  return type + "#" + std::to_string(number + 1);
}

std::vector<std::string> MenuFlashComponent::GetListenerKeys() const {
  std::vector<std::string> keys;
  for (const auto& entry : listeners_) keys.push_back(entry.first);
  return keys;
}

bool MenuFlashComponent::AddListener(const std::string& type, const ListenerId& id, std::function<void(KitValue)> call,
                                     bool useCapture, int32_t priority) {
  if (!HasControl()) return false;
  const std::string key = KeyOf(type, id);
  // The same type and id replace the earlier listener, so one handler is not called twice for an
  // event. The old one is gone even if the call below fails.
  if (listeners_.count(key) != 0) RemoveListener(key);
  KitValue function = GetMovie()->CreateFunction(std::make_shared<MenuFlashListenerFunction>(std::move(call)));
  const KitValue args[] = {KitValue(type), function, KitValue(useCapture), KitValue(static_cast<double>(priority))};
  KitValue added;
  if (!value_.Invoke("addEventListener", &added, args, 4)) return false;
  // removeEventListener needs the same function object and capture flag that were added, so both
  // are kept here.
  listeners_[key] = Listener{type, function, useCapture};
  return true;
}

bool MenuFlashComponent::RemoveListener(const std::string& key) {
  const auto found = listeners_.find(key);
  if (found == listeners_.end()) return false;
  const Listener listener = found->second;
  // key may refer into this very entry, as it does when RemoveAllListeners calls, so it must not
  // be read after the erase. The copy above carries what is still needed.
  listeners_.erase(found);
  // A control whose movie is gone took its listeners with it.
  if (HasControl()) {
    const KitValue args[] = {KitValue(listener.type), listener.function, KitValue(listener.useCapture)};
    value_.Invoke("removeEventListener", nullptr, args, 3);
  }
  return true;
}

void MenuFlashComponent::RemoveAllListeners() {
  while (!listeners_.empty()) RemoveListener(listeners_.begin()->first);
}

// A source set in audio_ wins; otherwise the in-game one is tried before the menu's. What is found
// is not stored, so the next sound looks it up anew, and with no source the sound is skipped.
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

void MenuFlashComponent::PlayChangeSound(KitValue) {
  if (KENGINE::AudioSource* source = FindAudioSource()) source->PostEvent(kChangeSound);
}

void MenuFlashComponent::PlayClickSound(KitValue) {
  if (KENGINE::AudioSource* source = FindAudioSource()) source->PostEvent(kClickSound);
}

// The list.

void MenuScrollingList::SetValue(KitValue control) {
  Wrap(std::move(control));
  provider_ = KitValue();
  if (!HasControl()) return;
  provider_ = GetMovie()->CreateObject(kMenuDataProviderClass);
  SetControlMember("dataProvider", provider_);
}

bool MenuScrollingList::SetItems(const KCORE::WString& text, const KCORE::WString& separator,
                                 const char* labelMember) {
  if (!HasControl() || !provider_.IsArray()) return false;
  // The items go into the provider the control holds, so the control (and
  // whoever else holds the provider) sees the new ones.
  const KitValue items = MenuFlashProvider(GetMovie(), text, separator, labelMember);
  provider_.ClearElements();
  for (unsigned i = 0; i < items.GetArraySize(); ++i) {
    KitValue item;
    items.GetElement(i, &item);
    provider_.PushBack(item);
  }
  // Set again: the control clamps its selection to the new items.
  return SetControlMember("dataProvider", provider_);
}

// Zero without a control. GetItem and SetItem use this as their bound, so neither reaches into a
// provider whose control is gone.
int32_t MenuScrollingList::GetItemCount() const {
  return HasControl() ? static_cast<int32_t>(provider_.GetArraySize()) : 0;
}

KitValue MenuScrollingList::GetItem(int32_t index) const {
  KitValue item;
  if (index >= 0 && index < GetItemCount()) provider_.GetElement(static_cast<unsigned>(index), &item);
  return item;
}

// The text goes to label0, whatever labelMember SetItems was given.
bool MenuScrollingList::SetItemLabel(int32_t index, const KCORE::WString& text) {
  KitValue item = GetItem(index);
  return item.IsObject() && item.SetMember("label0", KitValue(MenuFlashText(text)));
}

bool MenuScrollingList::SetItemDisabled(int32_t index) {
  KitValue item = GetItem(index);
  return item.IsObject() && item.SetMember("disabled", KitValue(true));
}

bool MenuScrollingList::SetItem(int32_t index, const KitValue& value) {
  if (index < 0 || index >= GetItemCount()) return false;
  return provider_.SetElement(static_cast<unsigned>(index), value);
}

void MenuScrollingList::Clear() {
  if (!HasControl()) return;
  provider_.ClearElements();
  SetControlMember("dataProvider", provider_);
  // Only a control that has its own (a movie's list redraws by itself).
  KitValue invalidate;
  if (GetValue().GetMember("invalidate", &invalidate) && invalidate.IsFunction()) {
    invalidate.Call(GetValue(), nullptr, nullptr, 0);
  }
}

// Gives -1 when there is no control or selectedIndex holds no usable number.
int32_t MenuScrollingList::GetSelectedIndex() const {
  int32_t index = -1;
  return MenuFlashInteger(GetControlMember("selectedIndex"), &index) ? index : -1;
}

// Takes the list itself out of tab, mouse and focus handling before naming the target. It stops at
// the first member that fails, and the ones already written stay changed.
bool MenuScrollingList::SetFocusTarget(const KitValue& target) {
  for (const char* member : {"tabEnabled", "mouseEnabled", "focusable"}) {
    if (!SetControlMember(member, KitValue(false))) return false;
  }
  return SetControlMember("focusTarget", target);
}

// Both sound handlers belong to the base class, so their member pointers have its type, and the
// cast gives the object that same type.
void MenuScrollingList::AddDefaultListeners() {
  AddEventListener(kMenuIndexChange, static_cast<MenuFlashComponent*>(this), &MenuScrollingList::PlayChangeSound);
  AddEventListener(kMenuItemClick, static_cast<MenuFlashComponent*>(this), &MenuScrollingList::PlayClickSound);
}

// The stepper.

bool MenuOptionStepper::SetItems(const KCORE::WString& text, const KCORE::WString& separator) {
  if (!HasControl()) return false;
  // A new provider each time: the old one stays with whoever still holds it.
  return SetControlMember("dataProvider", MenuFlashProvider(GetMovie(), text, separator, "label"));
}

bool MenuOptionStepper::SetFocusTarget(const KitValue& target) { return SetControlMember("focusTarget", target); }

void MenuOptionStepper::AddDefaultListeners() {
  AddEventListener(kMenuIndexChange, static_cast<MenuFlashComponent*>(this), &MenuOptionStepper::PlayChangeSound);
}

// The slider.

float MenuSlider::GetSliderValue() const {
  const KitValue value = GetControlMember("value");
  // A missing control or a value that is no number reads as 0, just like a slider standing at 0.
  return value.IsNumeric() ? static_cast<float>(value.GetNumber()) : 0.0f;
}

bool MenuSlider::SetFocusTarget(const KitValue& target) {
  SetControlMember("focusTarget", target);
  return false;
}

void MenuSlider::AddDefaultListeners() {
  AddEventListener(kMenuValueChange, static_cast<MenuFlashComponent*>(this), &MenuSlider::PlayChangeSound);
}

// The chat.

bool MenuIngameChat::ClearChatMessage() {
  if (!HasControl()) return false;
  // A missing step on the way gives an empty value, so the one test below covers both the window
  // and the message.
  KitValue field = GetObjectMember(GetObjectMember(GetValue(), kWindow), kMessage);
  return field.IsObject() && field.SetMember(kText, KitValue(std::u16string()));
}

}  // namespace KFLASH
