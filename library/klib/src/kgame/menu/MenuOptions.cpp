/*
 * Options screen whose volume sliders and vibration stepper write straight into the saved options.
 * Init binds the options, a finished load binds the controls, and Refresh copies the options to
 * the controls. Showing the screen takes a snapshot; each later change is compared with it, and
 * the outcome decides whether leaving selects "Save" or "Back". Refresh should run before the
 * screen is shown, as MasterMenu does it, so that the controls agree with the snapshot.
 */
#include "kgame/menu/MenuOptions.h"

#include "kcore/text/Localization.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/settings/ProfileDataUpdate.h"

namespace KGAME {

const char* const MenuOptions::kSliderMembers[kSliderCount] = {"menu.masterSlider", "menu.musicSlider",
                                                               "menu.sfxSlider", "menu.vehicleSlider"};
// Entry i is the option behind slider i of the list above, so both lists must keep the same order.
const char* const MenuOptions::kSliderOptions[kSliderCount] = {
    "Save.Options.MasterVolume", "Save.Options.MusicVolume", "Save.Options.SoundsVolume",
    "Save.Options.VehicleVolume"};

namespace {

// The stepper's labels, off first, joined by a tab.
KCORE::WString MenuOptionsStepperItems() {
  KCORE::WString off(u"OFF");
  KCORE::WString on(u"ON");
  if (const KCORE::Localization* localization = KCORE::Localization::Get()) {
    off = localization->GetString("MENU_OFF");
    on = localization->GetString("MENU_ON");
  }
  KCORE::WString items = off;
  items.PushBack(u'\t');
  items.Append(on);
  return items;
}

}  // namespace

MenuOptions::MenuOptions(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                         const KCORE::PropertyPath& name)
    : MenuComponent(owner, parentPath, name) {}

MenuOptions::~MenuOptions() = default;

void MenuOptions::Init() {
  MenuComponent::Init();
  KENGINE::GameClientServerBase* owner = GetOwner();
  pusher_ = owner ? dynamic_cast<ProfileDataUpdate*>(owner->GetComponent(KCORE::PropertyPath("Engine.ProfileDataUpdate")))
                  : nullptr;
  for (int i = 0; i < kSliderCount; ++i) {
    BindSavedOption(volumes_[i], kSliderOptions[i], ProfileDataUpdate::kDefaultVolume);
  }
  BindSavedOption(vibration_, kVibrationOption, false);
}

void MenuOptions::OnSWFLoaded(KFLASH::Value event) {
  // Has to come first: it attaches the content in which BindWidget and GetContentMember look up
  // the controls.
  MenuComponent::OnSWFLoaded(std::move(event));
  for (int i = 0; i < kSliderCount; ++i) {
    BindWidget(sliders_[i], kSliderMembers[i]);
    sliders_[i].AddEventListener(KFLASH::kMenuValueChange, this, &MenuOptions::OnValueChanged);
    sliders_[i].AddEventListener("focusIn", this, &MenuOptions::OnControlFocused);
  }
  BindWidget(stepper_, kStepperMember);
  stepper_.SetItems(MenuOptionsStepperItems(), KCORE::WString(u"\t"));
  stepper_.AddEventListener(KFLASH::kMenuIndexChange, this, &MenuOptions::OnValueChanged);
  stepper_.AddEventListener("focusIn", this, &MenuOptions::OnControlFocused);
  LayoutClip(GetContentMember("menu"), true, true, false, false);
  SetVisible(false);
}

float MenuOptions::ReadVolume(int index) const {
  return volumes_[index].GetOr(ProfileDataUpdate::kDefaultVolume);
}

bool MenuOptions::ReadVibration() const { return vibration_.GetOr(false); }

void MenuOptions::Refresh() {
  CountRefresh();
  // OnValueChanged reads all controls at once. Without this flag, a change event from the first
  // slider set here would write the old positions of the others over the saved values.
  suppress_ = true;
  for (int i = 0; i < kSliderCount; ++i) sliders_[i].SetSliderValue(ReadVolume(i));
  if (stepper_.GetValue().IsObject()) {
    KFLASH::Value control = stepper_.GetValue();
    control.SetMember("selectedIndex", KFLASH::Value(int32_t(ReadVibration() ? 1 : 0)));
  }
  suppress_ = false;
}

void MenuOptions::SetVisible(bool visible) {
  MenuComponent::SetVisible(visible);
  // Hiding leaves the snapshot and flags as they are; showing starts a new round of editing with
  // nothing changed and the first slider focused.
  if (!visible) return;
  closing_ = false;
  changed_ = false;
  for (int i = 0; i < kSliderCount; ++i) snapshotVolumes_[i] = ReadVolume(i);
  snapshotVibration_ = ReadVibration();
  FocusControl(0);
}

void MenuOptions::OnValueChanged(KFLASH::Value) {
  if (suppress_) return;
  float volumes[kSliderCount];
  // The sliders are all read, whichever control raised the event, and options that are bound take
  // the new value at once, before any "Save" is selected.
  for (int i = 0; i < kSliderCount; ++i) {
    volumes[i] = sliders_[i].GetSliderValue();
    if (volumes_[i].IsBound()) volumes_[i].Set(volumes[i]);
  }
  KFLASH::Value index;
  const bool vibration = stepper_.GetValue().IsObject() && stepper_.GetValue().GetMember("selectedIndex", &index) &&
                         index.IsNumeric() && index.GetInt() == 1;
  if (vibration_.IsBound()) vibration_.Set(vibration);
  if (pusher_) pusher_->Request(nullptr);
  // Exact comparison: a slider moved away and back is no change; a NaN
  // (never equal) counts as one.
  bool changed = vibration != snapshotVibration_;
  for (int i = 0; i < kSliderCount; ++i) changed = changed || !(volumes[i] == snapshotVolumes_[i]);
  changed_ = changed;
}

void MenuOptions::OnInput(KFLASH::Value event) {
  if (IsInput(event, "keyDown", "up") || IsInput(event, "keyDown", "down")) {
    const int count = kSliderCount + 1;
    // Up adds count - 1 instead of subtracting 1, which keeps the sum from going negative: with
    // five controls, up from 0 gives 4, the stepper, and down from 4 gives 0.
    const int step = IsInput(event, "keyDown", "up") ? count - 1 : 1;
    FocusControl(((focused_ < 0 ? 0 : focused_) + step) % count);
    event.SetMember("handled", KFLASH::Value(true));
    return;
  }
  // Leaving happens on key release. Once "Save" is selected, closing_ makes further releases do
  // nothing until the screen is shown again.
  if (closing_ || !IsInput(event, "keyUp", "escape-gamepad_B")) return;
  if (changed_) {
    Select("Save");
    closing_ = true;
  } else {
    Select("Back");
  }
  event.SetMember("handled", KFLASH::Value(true));
}

// The sliders take the indices below kSliderCount and the stepper takes kSliderCount itself; other
// indices give null, which callers must check.
KFLASH::MenuFlashComponent* MenuOptions::ControlAt(int index) {
  if (index >= 0 && index < kSliderCount) return &sliders_[index];
  return index == kSliderCount ? &stepper_ : nullptr;
}

void MenuOptions::FocusControl(int index) {
  KFLASH::MenuFlashComponent* control = ControlAt(index);
  if (!control) return;
  focused_ = index;
  SetFocus(control);
}

// Keeps focused_ right when the focus moves by some way other than FocusControl, so the next up or
// down starts from the control that has it.
void MenuOptions::OnControlFocused(KFLASH::Value event) {
  KFLASH::Value target;
  if (!event.GetMember("target", &target)) return;
  for (int i = 0; i <= kSliderCount; ++i) {
    KFLASH::MenuFlashComponent* control = ControlAt(i);
    if (!control || !(control->GetValue() == target)) continue;
    focused_ = i;
    // The bar lies behind the focused row, centred on its control.
    KFLASH::Value y, height;
    KFLASH::Value bar = GetContentMember(kFocusBarMember);
    if (target.GetMember("y", &y) && target.GetMember("height", &height) && y.IsNumeric() && height.IsNumeric()) {
      KFLASH::Value barHeight;
      const double h = bar.GetMember("height", &barHeight) && barHeight.IsNumeric() ? barHeight.GetNumber() : 0.0;
      // A control at y 100 with height 40 and a bar of height 60 give 100 + 20 - 30 = 90. A bar
      // without a numeric height counts as 0 and gets its top on the control's centre.
      bar.SetMember("y", KFLASH::Value(y.GetNumber() + 0.5 * height.GetNumber() - 0.5 * h));
    }
    return;
  }
}

}  // namespace KGAME
