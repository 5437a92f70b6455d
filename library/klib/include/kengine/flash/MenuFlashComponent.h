#pragma once
// Menu widgets that wrap one script value of a view (a button, a clip):
// the base sets the value's label; the in-game chat widget of the overlay
// clears its message field. The wrapped value comes from the menu's script
// side, so every step checks what it finds.

#include "kcore/text/String.h"
#include "kengine/flash/FlashObject.h"

namespace KFLASH {

class MenuFlashComponent {
 public:
  MenuFlashComponent() = default;
  virtual ~MenuFlashComponent() = default;
  MenuFlashComponent(const MenuFlashComponent&) = delete;
  MenuFlashComponent& operator=(const MenuFlashComponent&) = delete;

  // The view the wrapped value lives in and the value itself.
  void Wrap(FlashView* view, Value value) {
    view_ = view;
    value_ = std::move(value);
  }
  FlashView* GetView() const { return view_; }
  const Value& GetValue() const { return value_; }

  // Sets the wrapped object's "label" to the text; false when the wrapped
  // value is not an object of the view.
  bool SetLabel(const KCORE::WString& text);

 protected:
  // The wrapped value's script object; null when there is none.
  PLATFORM::FLASH::ScriptObject* GetWrappedObject() const;
  // The object member `name` of `object` refers to; null when it refers to
  // none.
  PLATFORM::FLASH::ScriptObject* GetObjectMember(const PLATFORM::FLASH::ScriptObject* object,
                                                 const char* name) const;

 private:
  FlashView* view_ = nullptr;
  Value value_;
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

}  // namespace KFLASH
