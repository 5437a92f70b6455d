/*
 * Holds what the launcher's backends share, and a backend that plays a prepared list of actions in
 * place of a user. ShowLauncherDialog picks the backend that was set, or else the desktop one, and
 * passes the procedure on to its Show. The control table and the key rule live here so that the
 * backends agree on them. The scripted dialog keeps its controls in a map and calls the procedure
 * as a window would. Two functions find the Windows language id that matches the user's locale.
 */
#include "platform/launcher/LauncherDialog.h"
#include "platform/launcher/ScriptedLauncherDialog.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace PLATFORM {

namespace {

// Null means that the desktop dialog is to be used. The pointer is not owned.
LauncherDialogBackend* g_launcherBackend = nullptr;

}  // namespace

// The dialog's layout, in dialog units. Controls with id -1 are decoration that the procedure
// cannot address, so several entries can share that id. The table is built on the first call and
// the reference stays valid.
const std::vector<LauncherControlSpec>& GetLauncherControls() {
  using K = LauncherControlKind;
  // Group boxes first: the controls inside them are drawn over them.
  static const std::vector<LauncherControlSpec> controls = {
      {-1, K::GroupBox, "", 6, 0, 326, 117, nullptr},
      {kLauncherVideoGroup, K::GroupBox, "Video", 6, 118, 326, 216, "CONF_VIDEO"},
      {kLauncherQualityGroup, K::GroupBox, "Quality Settings", 11, 127, 122, 199, "CONF_QUALITYSETTINGS"},
      {kLauncherDisplayGroup, K::GroupBox, "Display Mode", 140, 126, 186, 115, "CONF_VIDEO_DISPLAY"},
      {-1, K::GroupBox, "Game Options", 140, 249, 185, 52, nullptr},
      {kLauncherPlay, K::DefaultButton, "PLAY", 245, 10, 75, 20, "CONF_OK"},
      {kLauncherQuit, K::Button, "QUIT", 245, 35, 75, 20, "CONF_CANCEL"},
      {kLauncherBanner, K::BitmapButton, "", 10, 8, 220, 105, nullptr},
      {kLauncherRenderDeviceLabel, K::Label, "Render Device", 147, 138, 174, 8, "CONF_RENDERDEVICE"},
      {kLauncherAdapterList, K::DropDown, "", 147, 146, 174, 75, nullptr},
      {kLauncherResolutionLabel, K::Label, "Screen Resolution", 148, 161, 114, 8, "CONF_SCREENRESOLUTION"},
      {kLauncherModeList, K::DropDown, "", 147, 170, 115, 155, nullptr},
      {kLauncherAspectLabel, K::Label, "Aspect Ratio", 149, 185, 114, 8, "CONF_VIDEO_ASPECTRATIO"},
      {kLauncherAspectList, K::DropDown, "", 147, 194, 115, 16, nullptr},
      {kLauncherWindowed, K::CheckBox, "Windowed Mode", 148, 212, 115, 10, "CONF_WINDOWED"},
      {kLauncherVerticalSync, K::CheckBox, "Enable vertical sync", 148, 228, 82, 10, "CONF_VSYNC"},
      {kLauncherAnisotropyLabel, K::Label, "Anisotropy", 18, 138, 88, 8, "CONF_ANISOTROPY"},
      {kLauncherAnisotropy, K::Slider, "", 16, 148, 90, 23, nullptr},
      {kLauncherShadowLabel, K::Label, "Shadow quality", 18, 175, 51, 8, "CONF_SHADOWQUALITY"},
      {kLauncherShadowQuality, K::Slider, "", 16, 186, 90, 22, nullptr},
      {kLauncherCubeMapLabel, K::Label, "Cube map quality", 18, 211, 59, 8, "CONF_CUBEMAPQUALITY"},
      {kLauncherCubeMapQuality, K::Slider, "", 16, 222, 90, 23, nullptr},
      {kLauncherTextureLabel, K::Label, "Texture quality", 18, 248, 49, 8, "CONF_TEXTUREQUALITY"},
      {kLauncherTextureQuality, K::Slider, "", 16, 259, 90, 23, nullptr},
      {kLauncherAmbientOcclusion, K::CheckBox, "Ambient occlusion", 16, 287, 77, 10, "CONF_SSAO"},
      {kLauncherAntialiasing, K::CheckBox, "Anti-aliasing", 16, 300, 57, 10, "CONF_ANTIALIASING"},
      {kLauncherDynamicReflections, K::CheckBox, "Dynamic cube maps", 16, 313, 84, 10, "CONF_DYNAMIC_REFLECTIONS"},
      {-1, K::Label, "Number of AI players", 147, 263, 70, 8, nullptr},
      {kLauncherAiPlayers, K::Slider, "", 147, 274, 151, 23, nullptr},
      {kLauncherAiPlayersValue, K::Label, "", 305, 281, 8, 8, nullptr},
  };
  return controls;
}

// Gives the command that a key stands for, or 0 for none. Escape quits whatever has the focus.
// Enter presses the focused push button, and anywhere else it means kLauncherPlay: on a slider or
// a check box it starts the game.
int LauncherKeyCommand(LauncherKey key, int focusedControl) {
  if (key == LauncherKey::Escape) return kLauncherQuit;
  if (key != LauncherKey::Enter) return 0;
  for (const LauncherControlSpec& spec : GetLauncherControls()) {
    // The first test keeps a negative focusedControl from matching the decoration entries.
    if (spec.id < 0 || spec.id != focusedControl) continue;
    const bool pushButton = spec.kind == LauncherControlKind::DefaultButton ||
                            spec.kind == LauncherControlKind::Button || spec.kind == LauncherControlKind::BitmapButton;
    if (pushButton) return spec.id;
  }
  return kLauncherPlay;
}

// The backend must outlive its use here; null brings the desktop dialog back.
void SetLauncherDialogBackend(LauncherDialogBackend* backend) { g_launcherBackend = backend; }

// Returns what the backend's Show returns, or -1 when there is no backend. The reason is written
// to why only in that case.
int ShowLauncherDialog(LauncherDialogProcedure procedure, void* user, std::string* why) {
  LauncherDialogBackend* backend = g_launcherBackend;
  std::string reason;
  if (!backend) backend = GetDesktopLauncherDialog(&reason);
  if (!backend) {
    if (why) *why = reason;
    return -1;
  }
  return backend->Show(procedure, user);
}

// Maps a locale code to a Windows primary language id by its first two letters, in either case:
// "en_GB" and "EN" both give 0x09. Null, a malformed code or a language not in the table gives 0.
uint32_t PrimaryLanguageIdOfCode(const char* code) {
  if (!code) return 0;
  // Windows' primary language ids of the common ISO 639-1 codes.
  static const struct {
    const char* code;
    uint32_t id;
  } kLanguageIds[] = {
      {"ar", 0x01}, {"bg", 0x02}, {"ca", 0x03}, {"zh", 0x04}, {"cs", 0x05}, {"da", 0x06}, {"de", 0x07},
      {"el", 0x08}, {"en", 0x09}, {"es", 0x0A}, {"fi", 0x0B}, {"fr", 0x0C}, {"he", 0x0D}, {"hu", 0x0E},
      {"is", 0x0F}, {"it", 0x10}, {"ja", 0x11}, {"ko", 0x12}, {"nl", 0x13}, {"no", 0x14}, {"nb", 0x14},
      {"nn", 0x14}, {"pl", 0x15}, {"pt", 0x16}, {"ro", 0x18}, {"ru", 0x19}, {"hr", 0x1A}, {"sk", 0x1B},
      {"sq", 0x1C}, {"sv", 0x1D}, {"th", 0x1E}, {"tr", 0x1F}, {"id", 0x21}, {"uk", 0x22}, {"sl", 0x24},
      {"et", 0x25}, {"lv", 0x26}, {"lt", 0x27}, {"vi", 0x2A},
  };
  // Two letters and a terminating zero that the loop never overwrites, as strcmp needs.
  char lower[3] = {};
  for (int i = 0; i < 2; ++i) {
    // Returning at an early end also keeps code[2] below from being read past the terminator of a
    // shorter string.
    if (!code[i]) return 0;
    lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(code[i])));
  }
  // "en", "en_GB", "en-US": two letters, then nothing or a separator.
  if (code[2] != '\0' && code[2] != '_' && code[2] != '-') return 0;
  // Three codes share 0x14: "no", "nb" and "nn".
  for (const auto& entry : kLanguageIds)
    if (std::strcmp(entry.code, lower) == 0) return entry.id;
  return 0;
}

uint32_t GetUserPrimaryLanguageId() {
#if SDL_VERSION_ATLEAST(2, 0, 14)
  SDL_Locale* locales = SDL_GetPreferredLocales();
  uint32_t id = 0;
  // SDL lists the locales by preference and ends the list with a null language. The first one in
  // the table wins: with "ga" before "en", "ga" gives 0 and "en" then gives 0x09.
  for (SDL_Locale* l = locales; l && l->language && id == 0; ++l) id = PrimaryLanguageIdOfCode(l->language);
  SDL_free(locales);
  return id;
#else
  // SDL before 2.0.14 cannot tell the preferred locales, so the language stays unknown.
  return 0;
#endif
}

// Looks a control up without adding it to the map. An unknown one reads as a shared,
// default-constructed control.
const ScriptedLauncherDialog::Control& ScriptedLauncherDialog::Get(int control) const {
  static const Control none;
  auto found = controls_.find(control);
  return found == controls_.end() ? none : found->second;
}

// Unlike the GTK dialog, the setters here create a control on first use, whatever its id, and do
// not check its kind.
void ScriptedLauncherDialog::ClearItems(int control) {
  Control& c = controls_[control];
  c.items.clear();
  c.selected = kLauncherNoSelection;
}

int ScriptedLauncherDialog::AddItem(int control, const char* text, int64_t data) {
  Control& c = controls_[control];
  c.items.emplace_back(text ? text : "", data);
  return static_cast<int>(c.items.size()) - 1;
}

void ScriptedLauncherDialog::SelectItem(int control, int index) {
  Control& c = controls_[control];
  // An index outside the list clears the selection.
  c.selected = index >= 0 && index < static_cast<int>(c.items.size()) ? index : kLauncherNoSelection;
}

int64_t ScriptedLauncherDialog::GetItemData(int control, int index) const {
  const Control& c = Get(control);
  return index >= 0 && index < static_cast<int>(c.items.size()) ? c.items[size_t(index)].second : -1;
}

void ScriptedLauncherDialog::SetSliderRange(int control, int low, int high) {
  Control& c = controls_[control];
  c.low = low;
  // The upper end is raised to the lower one if needed, since std::clamp requires ordered bounds.
  // A position of 8 becomes 5 when the range shrinks to 0..5.
  c.high = std::max(low, high);
  c.position = std::clamp(c.position, c.low, c.high);
}

void ScriptedLauncherDialog::SetSliderPosition(int control, int position) {
  Control& c = controls_[control];
  c.position = std::clamp(position, c.low, c.high);
}

// Only records the outcome. Show looks at ended_ before each action and stops there.
void ScriptedLauncherDialog::End(int result) {
  if (ended_) return;
  ended_ = true;
  result_ = result;
}

// Sends Init and then plays actions_ in order, stopping once End has been called. The controls
// start empty each time, but the actions are not used up, so a second call plays the same list
// again.
int ScriptedLauncherDialog::Show(LauncherDialogProcedure procedure, void* user) {
  ++shows_;
  controls_.clear();
  title_.clear();
  ended_ = false;
  result_ = 0;
  procedure(*this, LauncherNotification::Init, 0, user);
  for (const Action& action : actions_) {
    if (ended_) break;
    switch (action.kind) {
      case Action::Select:
        // The control takes its new value before the procedure hears of it, as with a real list.
        SelectItem(action.control, action.value);
        procedure(*this, LauncherNotification::SelectionEnd, action.control, user);
        break;
      case Action::Slide:
        SetSliderPosition(action.control, action.value);
        procedure(*this, LauncherNotification::SliderReleased, action.control, user);
        break;
      case Action::SlideByKeyboard:
        // The keyboard moves a slider without a release of the mouse.
        SetSliderPosition(action.control, action.value);
        break;
      case Action::Check:
        // As in the GTK dialog, a tick is not reported.
        SetCheck(action.control, action.value != 0);
        break;
      case Action::Press:
        procedure(*this, LauncherNotification::Command, action.control, user);
        break;
      case Action::Key:
        // Here value holds the key and control the focused control.
        if (const int command = LauncherKeyCommand(static_cast<LauncherKey>(action.value), action.control))
          procedure(*this, LauncherNotification::Command, command, user);
        break;
      case Action::Close:
        End(0);
        break;
    }
  }
  // Running out of actions without End counts as closing the window.
  return ended_ ? result_ : 0;
}

}  // namespace PLATFORM
