#pragma once
// The race's options screen: four volume sliders (master, music, sound
// effects, vehicle) and the vibration stepper. Every change of a control is
// written at once to the saved options ("Save.Options.*") and pushed to the
// game at the end of the frame (ProfileDataUpdate), so the game follows the
// controls while the screen is open. Leaving with Escape (pad B) answers
// "Save" when something differs from the values found on opening, else
// "Back"; after "Save" further presses are ignored until the screen is
// shown again.

#include <cstdint>

#include "kcore/property/Property.h"
#include "kgame/menu/MenuComponent.h"

namespace KGAME {

class ProfileDataUpdate;

class MenuOptions : public MenuComponent {
 public:
  static constexpr const char* kClassName = "MenuOptions";
  static constexpr int kSliderCount = 4;
  // The sliders' members below the content, and the options they edit.
  static const char* const kSliderMembers[kSliderCount];
  static const char* const kSliderOptions[kSliderCount];
  static constexpr const char* kStepperMember = "menu.rumbleOptionStepper";
  static constexpr const char* kVibrationOption = "Save.Options.Vibration";
  // The clip moved behind the focused control.
  static constexpr const char* kFocusBarMember = "menu.focusBar";

  MenuOptions(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
              const KCORE::PropertyPath& name);
  ~MenuOptions() override;

  // The base's, then the option pusher at "Engine.ProfileDataUpdate" and the
  // options (defined with their defaults when missing).
  void Init() override;
  // Sets the controls from the options without counting it as a change.
  void Refresh() override;
  // Shown: a fresh start (no change, not closing), the snapshot of the
  // options, and the focus on the master slider.
  void SetVisible(bool visible) override;
  void OnSWFLoaded(KFLASH::Value event) override;
  // Escape answers "Save" or "Back"; up and down move the focus between
  // the controls.
  void OnInput(KFLASH::Value event) override;
  // The sliders' "valueChange" and the stepper's "indexChange".
  void OnValueChanged(KFLASH::Value event);

  bool IsChanged() const { return changed_; }
  bool IsClosing() const { return closing_; }
  // The control that has the focus: 0-3 the sliders, 4 the stepper; -1
  // for none.
  int GetFocusedControl() const { return focused_; }
  KFLASH::MenuSlider& GetSlider(int index) { return sliders_[index]; }
  KFLASH::MenuOptionStepper& GetStepper() { return stepper_; }

 private:
  KFLASH::MenuFlashComponent* ControlAt(int index);
  void FocusControl(int index);
  void OnControlFocused(KFLASH::Value event);
  bool ReadVibration() const;
  float ReadVolume(int index) const;

  ProfileDataUpdate* pusher_ = nullptr;
  // The options edited (unbound where a save holds a value of another
  // type: that one is shown at its default and left alone).
  KCORE::Property<float> volumes_[kSliderCount];
  KCORE::Property<bool> vibration_;
  KFLASH::MenuSlider sliders_[kSliderCount];
  KFLASH::MenuOptionStepper stepper_;
  bool closing_ = false;
  bool changed_ = false;
  float snapshotVolumes_[kSliderCount] = {0.0f, 0.0f, 0.0f, 0.0f};
  bool snapshotVibration_ = false;
  bool suppress_ = true;
  int focused_ = -1;
};

}  // namespace KGAME
