#pragma once
// The view's input for a kit movie: FlashViewInput's events become the
// movie's mouse, key and character input. Positions arrive in pixels of the
// view's buffer and go to the movie in stage pixels (the host gives the
// stage's place in the buffer: stage = (buffer - offset) / scale).

#include "kengine/flash/FlashViewInput.h"
#include "platform/flash/KitMovie.h"

namespace KFLASH {

class KitMovieInput : public FlashMovieInput {
 public:
  explicit KitMovieInput(PLATFORM::KIT::KitMovie* movie = nullptr) : movie_(movie) {}
  void SetMovie(PLATFORM::KIT::KitMovie* movie) { movie_ = movie; }
  void SetStageTransform(float offsetX, float offsetY, float scale) {
    offsetX_ = offsetX;
    offsetY_ = offsetY;
    scale_ = scale > 0.0f ? scale : 1.0f;
  }

  bool IsFocused() const override { return movie_ && movie_->IsMovieFocused(); }
  bool HandleEvent(const FlashInputEvent& event) override {
    if (!movie_) return false;
    const float x = (event.x - offsetX_) / scale_;
    const float y = (event.y - offsetY_) / scale_;
    switch (event.type) {
      case FlashInputEvent::MouseMove: return movie_->HandleMouseMove(x, y);
      case FlashInputEvent::MouseDown: return movie_->HandleMouseButton(event.button, true, x, y);
      case FlashInputEvent::MouseUp: return movie_->HandleMouseButton(event.button, false, x, y);
      case FlashInputEvent::KeyDown: return movie_->HandleKey(event.keyCode, true, event.controller);
      case FlashInputEvent::KeyUp: return movie_->HandleKey(event.keyCode, false, event.controller);
      case FlashInputEvent::Char: return movie_->HandleChar(event.character, event.controller);
    }
    return false;
  }

 private:
  PLATFORM::KIT::KitMovie* movie_;
  float offsetX_ = 0.0f;
  float offsetY_ = 0.0f;
  float scale_ = 1.0f;
};

}  // namespace KFLASH
