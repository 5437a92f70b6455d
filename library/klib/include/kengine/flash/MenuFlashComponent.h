#pragma once
// Menu widgets over one control of a kit movie (a button, a list, a stepper,
// a slider, the overlay's chat clip): the base sets the control's common
// members and adds the program's handlers to its events as native functions
// of the movie; the list and the stepper fill their items (a data provider
// of objects with labels) from separated text, the slider holds a number.
// The controls' default listeners post the menu's two sounds. The control
// comes from the movie, so every step checks what it finds; a widget takes
// its listeners off the control when it goes.

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kcore/text/String.h"
#include "platform/flash/KitMovie.h"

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

// The kit's class of the lists' and steppers' data (an array of items).
constexpr const char* kMenuDataProviderClass = "DataProvider";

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

  // The control (a display object of a movie). Listeners added to an
  // earlier control are removed from it first.
  void Wrap(PLATFORM::KIT::KitValue control);
  // Wrap, and what a widget sets up on a new control (the list's data).
  virtual void SetValue(PLATFORM::KIT::KitValue control) { Wrap(std::move(control)); }
  // The control's movie; null when the value names no live object.
  PLATFORM::KIT::KitMovie* GetMovie() const { return value_.GetMovie(); }
  const PLATFORM::KIT::KitValue& GetValue() const { return value_; }

  // Members of the control; false when the value names no object.
  bool SetLabel(const KCORE::WString& text);
  bool SetVisible(bool visible) { return SetControlMember("visible", PLATFORM::KIT::KitValue(visible)); }
  bool SetEnabled(bool enabled) { return SetControlMember("enabled", PLATFORM::KIT::KitValue(enabled)); }
  bool SetPosition(double x, double y) {
    return SetControlMember("x", PLATFORM::KIT::KitValue(x)) && SetControlMember("y", PLATFORM::KIT::KitValue(y));
  }
  bool SetHeight(double height) { return SetControlMember("height", PLATFORM::KIT::KitValue(height)); }
  // The control's "htmlText" from a format whose "{0}".."{9}" take the
  // arguments, escaped: a player's name shows as typed and never as markup.
  bool SetHtmlText(const std::u16string& format, const std::vector<std::u16string>& args);

  // Makes the control's focus go to `target`; the base sets nothing.
  virtual bool SetFocusTarget(const PLATFORM::KIT::KitValue& target) {
    (void)target;
    return false;
  }

  // Registers target->*handler for the control's event: a native function of
  // the control's movie handed to the control's "addEventListener" (type,
  // function, use-capture, priority), kept under a key made of the event
  // type and the number this widget gave the (target, handler) pair (never
  // an address). The same pair added again for the type replaces the
  // earlier listener. False when the control is missing.
  template <class T>
  bool AddEventListener(const std::string& type, T* target, void (T::*handler)(PLATFORM::KIT::KitValue),
                        bool useCapture = false, int32_t priority = 0) {
    return AddListener(type, ListenerOf(target, handler),
                       [target, handler](PLATFORM::KIT::KitValue event) { (target->*handler)(std::move(event)); },
                       useCapture, priority);
  }
  // Removes what AddEventListener registered; false when it is not there.
  template <class T>
  bool RemoveEventListener(const std::string& type, T* target, void (T::*handler)(PLATFORM::KIT::KitValue)) {
    return RemoveListener(KeyOf(type, ListenerOf(target, handler)));
  }
  std::size_t GetListenerCount() const { return listeners_.size(); }
  // The keys of the listeners ("indexChange#1"), for messages and tests.
  std::vector<std::string> GetListenerKeys() const;

  // The widget's sound listeners (none for the base).
  virtual void AddDefaultListeners() {}
  // Where the sound listeners find the menu's audio: the owner's
  // "Audio.InGame", else its "Audio.Menu". Tests give a source directly.
  void SetAudioOwner(const KENGINE::GameClientServerBase* owner) { audioOwner_ = owner; }
  void SetAudioSource(KENGINE::AudioSource* source) { audio_ = source; }
  KENGINE::AudioSource* FindAudioSource() const;

 protected:
  // Whether the value names a live object of a movie.
  bool HasControl() const { return value_.IsObject() && value_.GetMovie() != nullptr; }
  // The object member `name` of `object` refers to; undefined when it
  // refers to none.
  static PLATFORM::KIT::KitValue GetObjectMember(const PLATFORM::KIT::KitValue& object, const char* name);
  bool SetControlMember(const char* name, const PLATFORM::KIT::KitValue& value);
  PLATFORM::KIT::KitValue GetControlMember(const char* name) const;

  void PlayChangeSound(PLATFORM::KIT::KitValue event);
  void PlayClickSound(PLATFORM::KIT::KitValue event);

 private:
  // A (target, handler) pair, compared by equality only.
  struct ListenerId {
    const void* target;
    unsigned char handler[sizeof(void (MenuFlashComponent::*)(PLATFORM::KIT::KitValue))];
    std::size_t handlerSize;
    bool operator==(const ListenerId& other) const {
      return target == other.target && handlerSize == other.handlerSize &&
             std::memcmp(handler, other.handler, handlerSize) == 0;
    }
  };
  template <class T>
  static ListenerId ListenerOf(const T* target, void (T::*handler)(PLATFORM::KIT::KitValue)) {
    static_assert(sizeof(handler) <= sizeof(ListenerId::handler), "member function pointers of one size");
    ListenerId id{target, {}, sizeof(handler)};
    std::memcpy(id.handler, &handler, sizeof(handler));
    return id;
  }
  struct Listener {
    std::string type;
    PLATFORM::KIT::KitValue function;
    bool useCapture;
  };

  // The key of a pair for an event type: the type and the pair's number.
  std::string KeyOf(const std::string& type, const ListenerId& id);
  bool AddListener(const std::string& type, const ListenerId& id, std::function<void(PLATFORM::KIT::KitValue)> call,
                   bool useCapture, int32_t priority);
  bool RemoveListener(const std::string& key);
  void RemoveAllListeners();

  PLATFORM::KIT::KitValue value_;
  std::map<std::string, Listener> listeners_;
  std::vector<ListenerId> listenerIds_;
  const KENGINE::GameClientServerBase* audioOwner_ = nullptr;
  KENGINE::AudioSource* audio_ = nullptr;
};

// A list control: its items live in a data provider the widget makes.
class MenuScrollingList : public MenuFlashComponent {
 public:
  // Wraps the control and gives it a new empty data provider.
  void SetValue(PLATFORM::KIT::KitValue control) override;
  // Replaces the items by one object per non-empty part of the text, the
  // part in its `labelMember` ("label", or "label0" for two-column rows).
  bool SetItems(const KCORE::WString& text, const KCORE::WString& separator, const char* labelMember = "label");
  bool SetItemLabel(int32_t index, const KCORE::WString& text);
  bool SetItem(int32_t index, const PLATFORM::KIT::KitValue& value);
  bool SetItemDisabled(int32_t index);
  int32_t GetItemCount() const;
  PLATFORM::KIT::KitValue GetItem(int32_t index) const;
  // Removes every item and asks the control to redraw ("invalidate", when
  // the control has one).
  void Clear();
  bool SetSelectedIndex(int32_t index) {
    return SetControlMember("selectedIndex", PLATFORM::KIT::KitValue(static_cast<double>(index)));
  }
  // -1 when the control holds no integer there.
  int32_t GetSelectedIndex() const;
  bool SetFocusTarget(const PLATFORM::KIT::KitValue& target) override;
  void AddDefaultListeners() override;

 private:
  // The data provider this widget gave the control (undefined before).
  PLATFORM::KIT::KitValue provider_;
};

// A stepper control: a new data provider over the items each time.
class MenuOptionStepper : public MenuFlashComponent {
 public:
  bool SetItems(const KCORE::WString& text, const KCORE::WString& separator);
  bool SetFocusTarget(const PLATFORM::KIT::KitValue& target) override;
  void AddDefaultListeners() override;
};

class MenuSlider : public MenuFlashComponent {
 public:
  bool SetSliderValue(float value) {
    return SetControlMember("value", PLATFORM::KIT::KitValue(static_cast<double>(value)));
  }
  // 0 when the control holds no number there.
  float GetSliderValue() const;
  bool SetFocusTarget(const PLATFORM::KIT::KitValue& target) override;
  void AddDefaultListeners() override;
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
