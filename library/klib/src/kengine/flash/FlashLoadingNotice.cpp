/*
 * Keeps a text, a shown flag and a fade-in clock, and copies them to the bound script object
 * whenever one changes. Alpha is worked out from the clock, so Advance drives the fade and does
 * nothing while hidden.
 */
#include "kengine/flash/FlashLoadingNotice.h"

#include <cmath>

namespace KFLASH {

void FlashLoadingNotice::Show(const KCORE::WString& text) {
  // New text on a notice already shown keeps the clock, so the fade does not start again.
  if (!shown_) elapsed_ = 0.0f;
  shown_ = true;
  text_ = text;
  Publish();
}

void FlashLoadingNotice::Hide() {
  shown_ = false;
  elapsed_ = 0.0f;
  text_ = KCORE::WString();
  Publish();
}

void FlashLoadingNotice::Advance(float seconds) {
  if (!shown_ || !std::isfinite(seconds) || seconds <= 0.0f) return;
  // Held at the end of the fade so a long run cannot overflow the clock.
  elapsed_ = elapsed_ + seconds < kFadeInSeconds ? elapsed_ + seconds : kFadeInSeconds;
  Publish();
}

float FlashLoadingNotice::GetAlpha() const {
  if (!shown_) return 0.0f;
  return elapsed_ >= kFadeInSeconds ? 1.0f : elapsed_ / kFadeInSeconds;
}

void FlashLoadingNotice::Publish() {
  if (!IsBound()) return;
  SetMember("text", FlashString(ToScript(text_)));
  SetMember("visible", FlashBool(shown_));
  SetMember("alpha", FlashNumber(GetAlpha()));
}

}  // namespace KFLASH
