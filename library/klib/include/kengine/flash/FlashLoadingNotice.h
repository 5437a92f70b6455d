#pragma once
// The overlay's loading notice: shown with a wide text, it fades in over
// 0.3 s as the owner advances it; hiding removes it at once. While bound it
// mirrors its state into the members "text" (string), "visible" (boolean)
// and "alpha" (number, 0 to 1) for the menu that draws it.

#include "kcore/text/String.h"
#include "kengine/flash/FlashObject.h"

namespace KFLASH {

class FlashLoadingNotice : public FlashObject {
 public:
  static constexpr float kFadeInSeconds = 0.3f;

  // Starts the fade from nothing; showing again while shown only changes
  // the text (the fade goes on).
  void Show(const KCORE::WString& text);
  void Hide();
  // Advances the fade; negative and non-finite steps are ignored.
  void Advance(float seconds);

  bool IsShown() const { return shown_; }
  const KCORE::WString& GetText() const { return text_; }
  // 0 while hidden, rising linearly to 1 over the fade.
  float GetAlpha() const;

 protected:
  void OnBind() override { Publish(); }

 private:
  void Publish();
  bool shown_ = false;
  float elapsed_ = 0.0f;
  KCORE::WString text_;
};

}  // namespace KFLASH
