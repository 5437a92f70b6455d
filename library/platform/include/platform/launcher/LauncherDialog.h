#pragma once
// The start-up launcher's dialog: a fixed set of controls (push buttons,
// drop-down lists, check boxes, sliders, labels and group boxes, laid out in
// dialog units) driven by one procedure that hears the dialog's
// notifications: its initialisation, a button's command, the end of a
// selection in a list and a slider letting go of the mouse. On a desktop the
// dialog is a GTK 3 window; tests install a scripted dialog instead. Without
// a display no dialog can be shown.

#include <cstdint>
#include <string>
#include <vector>

namespace PLATFORM {

// Control ids.
enum LauncherControlId : int {
  kLauncherPlay = 1,
  kLauncherQuit = 2,
  kLauncherAdapterList = 1000,
  kLauncherModeList = 1001,
  kLauncherAntialiasing = 1013,
  kLauncherQualityGroup = 1019,
  kLauncherBanner = 1020,
  kLauncherWindowed = 1061,
  kLauncherAnisotropy = 1085,
  kLauncherVideoGroup = 1113,
  kLauncherRenderDeviceLabel = 1114,
  kLauncherDisplayGroup = 1115,
  kLauncherAnisotropyLabel = 1116,
  kLauncherResolutionLabel = 1119,
  kLauncherAspectLabel = 1123,
  kLauncherAspectList = 1124,
  kLauncherDynamicReflections = 1127,
  kLauncherShadowQuality = 1129,
  kLauncherShadowLabel = 1130,
  kLauncherVerticalSync = 1132,
  kLauncherTextureQuality = 1133,
  kLauncherTextureLabel = 1134,
  kLauncherCubeMapQuality = 1135,
  kLauncherCubeMapLabel = 1136,
  kLauncherAmbientOcclusion = 1137,
  kLauncherAiPlayers = 1140,
  kLauncherAiPlayersValue = 1141,
};

enum class LauncherControlKind { DefaultButton, Button, BitmapButton, GroupBox, Label, DropDown, CheckBox, Slider };

struct LauncherControlSpec {
  int id;  // -1: a control no one addresses
  LauncherControlKind kind;
  const char* caption;          // the template's caption ("" for none)
  int x, y, width, height;      // dialog units
  const char* localizationKey;  // null: the caption stays as it is
};

// The dialog's controls in creation order; 339 x 339 dialog units.
const std::vector<LauncherControlSpec>& GetLauncherControls();
constexpr int kLauncherDialogWidth = 339;
constexpr int kLauncherDialogHeight = 339;
// What a list answers when nothing is selected.
constexpr int kLauncherNoSelection = -1;

enum class LauncherNotification { Init, Command, SelectionEnd, SliderReleased };

// What the procedure does to the dialog. Texts are UTF-8.
class LauncherDialog {
 public:
  virtual ~LauncherDialog() = default;
  virtual void SetTitle(const char* text) = 0;
  virtual void SetText(int control, const char* text) = 0;
  virtual std::string GetText(int control) const = 0;
  virtual void ClearItems(int control) = 0;
  // Returns the item's index.
  virtual int AddItem(int control, const char* text, int64_t data) = 0;
  virtual void SelectItem(int control, int index) = 0;
  virtual int GetSelectedItem(int control) const = 0;
  virtual int64_t GetItemData(int control, int index) const = 0;
  virtual void SetCheck(int control, bool checked) = 0;
  // 1 checked, 0 not.
  virtual int GetCheck(int control) const = 0;
  virtual void SetSliderRange(int control, int low, int high) = 0;
  virtual void SetSliderPosition(int control, int position) = 0;
  virtual int GetSliderPosition(int control) const = 0;
  // Ends the modal loop; Show returns the result.
  virtual void End(int result) = 0;
};

using LauncherDialogProcedure = void (*)(LauncherDialog& dialog, LauncherNotification what, int control, void* user);

// Shows a dialog modally until the procedure ends it (its result) or the
// user closes it (0).
class LauncherDialogBackend {
 public:
  virtual ~LauncherDialogBackend() = default;
  virtual int Show(LauncherDialogProcedure procedure, void* user) = 0;
};

// The keys a dialog answers itself, as a desktop dialog does: Enter presses
// the push button that has the focus, or PLAY (the default button) when the
// focus is on any other control or none; Esc presses QUIT (cancel). Returns
// the control the key presses, 0 for a key left to the focused control.
enum class LauncherKey { Enter, Escape, Other };
int LauncherKeyCommand(LauncherKey key, int focusedControl);

// Installs the backend the next dialogs use (tests); null returns to the
// desktop's. The caller keeps it.
void SetLauncherDialogBackend(LauncherDialogBackend* backend);
// Shows the launcher dialog: -1, with `why` saying so, when no dialog can be
// shown (no display, or the desktop refuses a window); else the result.
int ShowLauncherDialog(LauncherDialogProcedure procedure, void* user, std::string* why);

// The user's preferred interface language as a Windows primary language id
// (0x09 English, 0x07 German, ...), from SDL's preferred locales; 0 unknown.
uint32_t GetUserPrimaryLanguageId();
// The id of an ISO 639-1 language code ("en", "de"); 0 unknown.
uint32_t PrimaryLanguageIdOfCode(const char* code);

// The GTK 3 dialog of the desktop; null when there is no display.
LauncherDialogBackend* GetDesktopLauncherDialog(std::string* why);

}  // namespace PLATFORM
