#pragma once
// A launcher dialog without a window: it keeps every control's state, runs
// the procedure's initialisation and then plays a list of user actions as
// the procedure would hear them. Tests drive the launcher through it.

#include "platform/launcher/LauncherDialog.h"

#include <map>
#include <string>
#include <vector>

namespace PLATFORM {

class ScriptedLauncherDialog final : public LauncherDialogBackend, public LauncherDialog {
 public:
  struct Action {
    // Key: a LauncherKey (value) pressed with the focus on a control (0: none).
    enum Kind { Select, Slide, SlideByKeyboard, Check, Press, Key, Close } kind;
    int control;
    int value;  // item index, slider position, check state or key
  };
  struct Control {
    std::string text;
    std::vector<std::pair<std::string, int64_t>> items;
    int selected = kLauncherNoSelection;
    int checked = 0;
    int low = 0, high = 0, position = 0;
  };

  // The actions played after the initialisation, in order; the dialog ends
  // at the first that ends it, and with 0 when none does.
  void SetActions(std::vector<Action> actions) { actions_ = std::move(actions); }
  int GetShowCount() const { return shows_; }
  const std::string& GetTitle() const { return title_; }
  const Control& Get(int control) const;

  int Show(LauncherDialogProcedure procedure, void* user) override;

  void SetTitle(const char* text) override { title_ = text ? text : ""; }
  void SetText(int control, const char* text) override { controls_[control].text = text ? text : ""; }
  std::string GetText(int control) const override { return Get(control).text; }
  void ClearItems(int control) override;
  int AddItem(int control, const char* text, int64_t data) override;
  void SelectItem(int control, int index) override;
  int GetSelectedItem(int control) const override { return Get(control).selected; }
  int64_t GetItemData(int control, int index) const override;
  void SetCheck(int control, bool checked) override { controls_[control].checked = checked ? 1 : 0; }
  int GetCheck(int control) const override { return Get(control).checked; }
  void SetSliderRange(int control, int low, int high) override;
  void SetSliderPosition(int control, int position) override;
  int GetSliderPosition(int control) const override { return Get(control).position; }
  void End(int result) override;

 private:
  std::vector<Action> actions_;
  std::map<int, Control> controls_;
  std::string title_;
  int shows_ = 0;
  bool ended_ = false;
  int result_ = 0;
};

}  // namespace PLATFORM
