#pragma once
// What a component carrying a view offers the components that drive parts
// of its movie (the HUD components find it by path and ask for the view).

namespace KFLASH {

class FlashView;

class FlashViewHolder {
 public:
  virtual ~FlashViewHolder() = default;
  // Null while the holder has no view.
  virtual FlashView* GetFlashView() = 0;
};

}  // namespace KFLASH
