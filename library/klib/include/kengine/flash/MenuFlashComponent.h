#pragma once
// Menu widgets over one control of a movie (a button, a list, a stepper, a
// slider, the overlay's chat clip): the base sets the control's common
// members and registers the program's handlers for its events; the list and
// the stepper fill their items from separated text, the slider holds a
// number. The controls' default listeners post the menu's two sounds. The
// control comes from the menu's script side, so every step checks what it
// finds; a widget goes before its view.

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kcore/text/String.h"
#include "kengine/flash/FlashObject.h"

namespace KENGINE {
class AudioSource;
class GameClientServerBase;
}  // namespace KENGINE

namespace KFLASH {

// Event types of the controls.
constexpr const char* kMenuIndexChange = "indexChange";
constexpr const char* kMenuItemClick = "itemClick";
constexpr const char* kMenuItemPress = "itemPress";
constexpr const char* kMenuValueChange = "valueChange";

// The movies' data provider class.
constexpr const char* kMenuDataProviderClass = "tromble.data.DataProvider";

// A function the script side can hold and call: the object it lives on and
// its name (what addEventListener takes).
Value MenuFunctionRef(ObjectId holder, const std::string& name);

// Splits wide text at every separator; empty parts are skipped (so a doubled
// separator adds nothing). An empty separator leaves the text whole.
std::vector<std::u16string> SplitMenuText(const std::u16string& text, const std::u16string& separator);

class MenuFlashComponent {
 public:
  // Sound events the default listeners post.
  static constexpr uint32_t kChangeSound = 0xBE86E7BBu;
  static constexpr uint32_t kClickSound = 0x73316C5Cu;

  MenuFlashComponent() = default;
  // Removes every listener from the control.
  virtual ~MenuFlashComponent();
  MenuFlashComponent(const MenuFlashComponent&) = delete;
  MenuFlashComponent& operator=(const MenuFlashComponent&) = delete;

  // The view the control lives in and the control's value. Listeners added
  // for an earlier control are removed from it first.
  void Wrap(FlashView* view, Value value);
  // Wrap, and what a widget sets up on a new control (the list's data).
  virtual void SetValue(FlashView* view, Value value) { Wrap(view, std::move(value)); }
  FlashView* GetView() const { return view_; }
  const Value& GetValue() const { return value_; }

  // Members of the control; false when the value names no object.
  bool SetLabel(const KCORE::WString& text);
  bool SetVisible(bool visible) { return SetControlMember("visible", Value::Bool(visible)); }
  bool SetEnabled(bool enabled) { return SetControlMember("enabled", Value::Bool(enabled)); }
  bool SetPosition(double x, double y) {
    return SetControlMember("x", Value::Number(x)) && SetControlMember("y", Value::Number(y));
  }
  bool SetHeight(double height) { return SetControlMember("height", Value::Number(height)); }
  // The control's "htmlText" from a format whose "{0}".."{9}" take the
  // arguments, escaped: a player's name shows as typed and never as markup.
  bool SetHtmlText(const std::u16string& format, const std::vector<std::u16string>& args);

  // Makes the control's focus go to `target`; the base sets nothing.
  virtual bool SetFocusTarget(const Value& target) {
    (void)target;
    return false;
  }

  // Registers target->*handler for the control's event: installed on the
  // holder (an object of the view) under a key made of the event type and
  // the number this widget gave the (target, handler) pair, then handed to
  // the control's "addEventListener" (type, function, use-capture, priority,
  // weak reference). The same pair added again for the type replaces the
  // earlier listener. False when the control or the holder is missing.
  template <class T>
  bool AddEventListener(const std::string& type, const FlashObject& holder, T* target, void (T::*handler)(Value),
                        bool useCapture = false, int32_t priority = 0, bool weak = false) {
    return AddListener(type, holder, ListenerOf(target, handler),
                       [target, handler](Value event) { (target->*handler)(std::move(event)); }, useCapture, priority,
                       weak);
  }
  // Removes what AddEventListener registered; false when it is not there.
  template <class T>
  bool RemoveEventListener(const std::string& type, T* target, void (T::*handler)(Value)) {
    return RemoveListener(KeyOf(type, ListenerOf(target, handler)));
  }
  std::size_t GetListenerCount() const { return listeners_.size(); }

  // The widget's sound listeners (none for the base).
  virtual void AddDefaultListeners(const FlashObject& holder) { (void)holder; }
  // Where the sound listeners find the menu's audio: the owner's
  // "Audio.InGame", else its "Audio.Menu". Tests give a source directly.
  void SetAudioOwner(const KENGINE::GameClientServerBase* owner) { audioOwner_ = owner; }
  void SetAudioSource(KENGINE::AudioSource* source) { audio_ = source; }
  KENGINE::AudioSource* FindAudioSource() const;

 protected:
  // The control's script object; null when there is none.
  PLATFORM::FLASH::ScriptObject* GetWrappedObject() const;
  // The object member `name` of `object` refers to; null when it refers to
  // none.
  PLATFORM::FLASH::ScriptObject* GetObjectMember(const PLATFORM::FLASH::ScriptObject* object,
                                                 const char* name) const;
  bool SetControlMember(const char* name, Value value);
  Value GetControlMember(const char* name) const;

  void PlayChangeSound(Value event);
  void PlayClickSound(Value event);

 private:
  // A (target, handler) pair, compared by equality only.
  struct ListenerId {
    const void* target;
    unsigned char handler[sizeof(void (MenuFlashComponent::*)(Value))];
    std::size_t handlerSize;
    bool operator==(const ListenerId& other) const {
      return target == other.target && handlerSize == other.handlerSize &&
             std::memcmp(handler, other.handler, handlerSize) == 0;
    }
  };
  template <class T>
  static ListenerId ListenerOf(const T* target, void (T::*handler)(Value)) {
    static_assert(sizeof(handler) <= sizeof(ListenerId::handler), "member function pointers of one size");
    ListenerId id{target, {}, sizeof(handler)};
    std::memcpy(id.handler, &handler, sizeof(handler));
    return id;
  }
  struct Listener {
    std::string type;
    ObjectId holder;
    bool useCapture;
  };

  // The key of a pair for an event type: the type and the pair's number.
  std::string KeyOf(const std::string& type, const ListenerId& id);
  bool AddListener(const std::string& type, const FlashObject& holder, const ListenerId& id,
                   std::function<void(Value)> call, bool useCapture, int32_t priority, bool weak);
  bool RemoveListener(const std::string& key);
  void RemoveAllListeners();

  FlashView* view_ = nullptr;
  Value value_;
  std::map<std::string, Listener> listeners_;
  std::vector<ListenerId> listenerIds_;
  const KENGINE::GameClientServerBase* audioOwner_ = nullptr;
  KENGINE::AudioSource* audio_ = nullptr;
};

// A list control: its items live in a data provider the widget makes.
class MenuScrollingList : public MenuFlashComponent {
 public:
  ~MenuScrollingList() override;
  // Wraps the control and gives it a new empty data provider.
  void SetValue(FlashView* view, Value value) override;
  // Replaces the items by one object per non-empty part of the text, the
  // part in its `labelMember` ("label", or "label0" for two-column rows).
  bool SetItems(const KCORE::WString& text, const KCORE::WString& separator, const char* labelMember = "label");
  bool SetItemLabel(int32_t index, const KCORE::WString& text);
  bool SetItem(int32_t index, Value value);
  bool SetItemDisabled(int32_t index);
  int32_t GetItemCount() const;
  Value GetItem(int32_t index) const;
  // Removes every item and asks the control to redraw ("invalidate").
  void Clear();
  bool SetSelectedIndex(int32_t index) { return SetControlMember("selectedIndex", Value::Number(index)); }
  // -1 when the control holds no integer there.
  int32_t GetSelectedIndex() const;
  bool SetFocusTarget(const Value& target) override;
  void AddDefaultListeners(const FlashObject& holder) override;

 private:
  PLATFORM::FLASH::ScriptObject* GetProvider() const;
  void RemoveItems();
  void RemoveProvider();
  ObjectId provider_ = PLATFORM::FLASH::kNoObject;
  std::vector<ObjectId> made_;
};

// A stepper control: a new data provider over the items each time.
class MenuOptionStepper : public MenuFlashComponent {
 public:
  ~MenuOptionStepper() override;
  bool SetItems(const KCORE::WString& text, const KCORE::WString& separator);
  bool SetFocusTarget(const Value& target) override;
  void AddDefaultListeners(const FlashObject& holder) override;

 private:
  void RemoveProvider();
  ObjectId provider_ = PLATFORM::FLASH::kNoObject;
};

class MenuSlider : public MenuFlashComponent {
 public:
  bool SetSliderValue(float value) { return SetControlMember("value", Value::Number(value)); }
  // 0 when the control holds no number there.
  float GetSliderValue() const;
  bool SetFocusTarget(const Value& target) override;
  void AddDefaultListeners(const FlashObject& holder) override;
};

// The chat widget of the in-game overlay: its "chatWindow" clip holds the
// "chatMessage" text field the player types into.
class MenuIngameChat : public MenuFlashComponent {
 public:
  static constexpr const char* kWindow = "chatWindow";
  static constexpr const char* kMessage = "chatMessage";
  // The field's plain text ("text"); its markup ("htmlText") is left alone.
  static constexpr const char* kText = "text";

  // Empties the message field; false when the clip or the field is missing.
  bool ClearChatMessage();
};

// Text from outside (a player's name) made safe for HTML text: &, <, >, "
// and ' become entities.
std::u16string EscapeFlashHtml(const std::u16string& text);
// Fills "{0}".."{9}" of the format with the escaped arguments; a marker
// without an argument, and any other brace, stays as it is.
std::u16string FormatFlashHtml(const std::u16string& format, const std::vector<std::u16string>& args);

}  // namespace KFLASH
