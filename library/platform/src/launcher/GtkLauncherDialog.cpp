// The launcher dialog on the desktop, over GTK 3.

#include "platform/launcher/LauncherDialog.h"

#include <gtk/gtk.h>
#include <strings.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace PLATFORM {

namespace {

// Dialog units to pixels, for a font of about 7 x 16 pixels a character.
constexpr double kGtkLauncherUnitX = 1.75;
constexpr double kGtkLauncherUnitY = 2.0;

// Rounds to the nearest pixel, halves away from zero: a width of 174 units is 304.5 and becomes
// 305.
int GtkLauncherPixelsX(int units) { return static_cast<int>(std::lround(units * kGtkLauncherUnitX)); }
int GtkLauncherPixelsY(int units) { return static_cast<int>(std::lround(units * kGtkLauncherUnitY)); }

// Both the backend and the dialog that the procedure talks to, so Show hands out *this. The window
// and the control table exist only while Show runs. Outside it the calls that look up a control
// find none and do nothing or return their fallback, while SetTitle uses the window directly and
// must be called from the procedure.
class GtkLauncherDialog final : public LauncherDialogBackend, public LauncherDialog {
 public:
  int Show(LauncherDialogProcedure procedure, void* user) override;

  void SetTitle(const char* text) override;
  void SetText(int control, const char* text) override;
  std::string GetText(int control) const override;
  void ClearItems(int control) override;
  int AddItem(int control, const char* text, int64_t data) override;
  void SelectItem(int control, int index) override;
  int GetSelectedItem(int control) const override;
  int64_t GetItemData(int control, int index) const override;
  void SetCheck(int control, bool checked) override;
  int GetCheck(int control) const override;
  void SetSliderRange(int control, int low, int high) override;
  void SetSliderPosition(int control, int position) override;
  int GetSliderPosition(int control) const override;
  void End(int result) override;

 private:
  // What is known of one addressable control. The kind tells which GTK cast is valid for the
  // widget.
  struct Entry {
    GtkWidget* widget = nullptr;
    LauncherControlKind kind = LauncherControlKind::Label;
    std::vector<int64_t> data;  // the items' data of a list
  };
  // GTK passes a handler a single pointer, so the dialog and the control's id travel together in
  // one of these.
  struct Signal {
    GtkLauncherDialog* dialog;
    int control;
  };

  const Entry* Find(int control, LauncherControlKind kind) const;
  const Entry* FindAny(int control) const;
  void Build();
  // The procedure hears what the user did, not what it did itself.
  void Notify(LauncherNotification what, int control);

  static void OnClicked(GtkButton*, gpointer signal);
  static void OnChanged(GtkComboBox*, gpointer signal);
  static gboolean OnReleased(GtkWidget*, GdkEvent*, gpointer signal);
  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer dialog);
  static gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer dialog);

  // Keyed by control id. Controls with a negative id are left out.
  std::map<int, Entry> entries_;
  // Owned here and freed by Show once no handler can use them.
  std::vector<Signal*> signals_;
  GtkWidget* window_ = nullptr;
  GtkWidget* bannerLabel_ = nullptr;
  LauncherDialogProcedure procedure_ = nullptr;
  void* user_ = nullptr;
  int result_ = 0;
  bool ended_ = false;
  // Above zero while the procedure runs or a list is changed from code; Notify then stays silent.
  int inProcedure_ = 0;
};

const GtkLauncherDialog::Entry* GtkLauncherDialog::FindAny(int control) const {
  auto found = entries_.find(control);
  return found == entries_.end() ? nullptr : &found->second;
}

// A control of another kind counts as missing, which keeps the callers' GTK casts valid: asking
// for a slider with a label's id gives null.
const GtkLauncherDialog::Entry* GtkLauncherDialog::Find(int control, LauncherControlKind kind) const {
  const Entry* entry = FindAny(control);
  return entry && entry->kind == kind ? entry : nullptr;
}

// Creates the window and its widgets from GetLauncherControls, in table order, without showing
// them. Show must have emptied entries_ and signals_ after the previous run, since this adds to
// both.
void GtkLauncherDialog::Build() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_modal(GTK_WINDOW(window_), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkLauncherDialog::OnDelete), this);
  // Before the focused control sees the key: GTK gives Enter to the focused
  // widget (a list opens, a slider ignores it) and has no cancel key.
  g_signal_connect(window_, "key-press-event", G_CALLBACK(&GtkLauncherDialog::OnKeyPress), this);
  // A fixed container, because the table gives each control an absolute place and size.
  GtkWidget* fixed = gtk_fixed_new();
  gtk_widget_set_size_request(fixed, GtkLauncherPixelsX(kLauncherDialogWidth),
                              GtkLauncherPixelsY(kLauncherDialogHeight));
  gtk_container_add(GTK_CONTAINER(window_), fixed);
  for (const LauncherControlSpec& spec : GetLauncherControls()) {
    GtkWidget* widget = nullptr;
    // Made for each control, also for kinds that connect no handler; signals_ frees them all
    // alike.
    auto* signal = new Signal{this, spec.id};
    signals_.push_back(signal);
    switch (spec.kind) {
      case LauncherControlKind::DefaultButton:
      case LauncherControlKind::Button:
        widget = gtk_button_new_with_label(spec.caption);
        g_signal_connect(widget, "clicked", G_CALLBACK(&GtkLauncherDialog::OnClicked), signal);
        break;
      case LauncherControlKind::BitmapButton:
        // The banner: the program's name where a picture would be.
        bannerLabel_ = gtk_label_new("");
        widget = gtk_button_new();
        gtk_container_add(GTK_CONTAINER(widget), bannerLabel_);
        g_signal_connect(widget, "clicked", G_CALLBACK(&GtkLauncherDialog::OnClicked), signal);
        break;
      case LauncherControlKind::GroupBox:
        // A null label gives a frame without a title, where an empty string would still create a
        // label widget.
        widget = gtk_frame_new(*spec.caption ? spec.caption : nullptr);
        break;
      case LauncherControlKind::Label:
        widget = gtk_label_new(spec.caption);
        gtk_label_set_xalign(GTK_LABEL(widget), 0.0f);
        break;
      case LauncherControlKind::DropDown:
        widget = gtk_combo_box_text_new();
        g_signal_connect(widget, "changed", G_CALLBACK(&GtkLauncherDialog::OnChanged), signal);
        break;
      case LauncherControlKind::CheckBox:
        // No signal is connected: the procedure is not told of a tick and reads it through
        // GetCheck when it needs it.
        widget = gtk_check_button_new_with_label(spec.caption);
        break;
      case LauncherControlKind::Slider:
        // The range 0 to 1 holds until the procedure calls SetSliderRange.
        widget = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, 1, 1);
        gtk_scale_set_draw_value(GTK_SCALE(widget), FALSE);
        gtk_scale_set_digits(GTK_SCALE(widget), 0);
        // Read when the mouse lets go, after the range has taken the position.
        g_signal_connect_after(widget, "button-release-event", G_CALLBACK(&GtkLauncherDialog::OnReleased), signal);
        break;
    }
    // A drop-down list's template height is that of its open list.
    const int height = spec.kind == LauncherControlKind::DropDown ? 12 : spec.height;
    // For a drop-down the height of 12 units gives 24 pixels, whatever the table says.
    gtk_widget_set_size_request(widget, GtkLauncherPixelsX(spec.width), GtkLauncherPixelsY(height));
    gtk_fixed_put(GTK_FIXED(fixed), widget, GtkLauncherPixelsX(spec.x), GtkLauncherPixelsY(spec.y));
    if (spec.kind == LauncherControlKind::DefaultButton) {
      // GTK accepts a widget as the window's default only if it can be one, so this comes before
      // gtk_window_set_default.
      gtk_widget_set_can_default(widget, TRUE);
      gtk_window_set_default(GTK_WINDOW(window_), widget);
    }
    if (spec.id >= 0) entries_[spec.id] = Entry{widget, spec.kind, {}};
  }
}

// Runs the dialog from start to finish and returns the value given to End. The order is build,
// Init, main loop, tear down. It blocks in gtk_main until End quits the loop.
int GtkLauncherDialog::Show(LauncherDialogProcedure procedure, void* user) {
  procedure_ = procedure;
  user_ = user;
  // The same object serves later calls, so the outcome of the previous run has to be reset.
  result_ = 0;
  ended_ = false;
  Build();
  // Init comes before the window is shown, so the procedure can fill lists and set texts unseen.
  // It may also call End here, and then the window never appears and no loop is started.
  Notify(LauncherNotification::Init, 0);
  if (!ended_) {
    gtk_widget_show_all(window_);
    gtk_main();
  }
  // Destroying the window destroys the widgets in it, so the pointers kept to them are dropped
  // right after.
  gtk_widget_destroy(window_);
  window_ = nullptr;
  bannerLabel_ = nullptr;
  entries_.clear();
  while (gtk_events_pending()) gtk_main_iteration();
  // Freed last: the handlers hold these pointers raw, and the widgets and pending events that
  // could call them are gone by now.
  for (Signal* signal : signals_) delete signal;
  signals_.clear();
  return result_;
}

// The one way to the procedure. A call that arrives while the procedure runs is dropped, not
// queued: when it calls SelectItem, the combo box emits "changed", OnChanged ends up here and
// nothing more happens. After End nothing is reported either.
void GtkLauncherDialog::Notify(LauncherNotification what, int control) {
  if (inProcedure_ > 0 || ended_) return;
  ++inProcedure_;
  procedure_(*this, what, control, user_);
  --inProcedure_;
}

void GtkLauncherDialog::OnClicked(GtkButton*, gpointer signal) {
  auto* s = static_cast<Signal*>(signal);
  s->dialog->Notify(LauncherNotification::Command, s->control);
}

void GtkLauncherDialog::OnChanged(GtkComboBox* box, gpointer signal) {
  auto* s = static_cast<Signal*>(signal);
  // Nothing is selected, as when the list has been emptied, so there is no choice to report.
  if (gtk_combo_box_get_active(box) < 0) return;
  s->dialog->Notify(LauncherNotification::SelectionEnd, s->control);
}

gboolean GtkLauncherDialog::OnReleased(GtkWidget*, GdkEvent*, gpointer signal) {
  auto* s = static_cast<Signal*>(signal);
  s->dialog->Notify(LauncherNotification::SliderReleased, s->control);
  // FALSE lets GTK go on handling the event.
  return FALSE;
}

// Closing the window ends the dialog with 0 directly; the procedure gets no notification of it.
gboolean GtkLauncherDialog::OnDelete(GtkWidget*, GdkEvent*, gpointer dialog) {
  static_cast<GtkLauncherDialog*>(dialog)->End(0);
  return TRUE;  // the window goes when Show ends
}

// Turns Enter and Escape into the command that LauncherKeyCommand picks for the focused control.
// TRUE keeps the key from the focused widget, so it does not act on it a second time. Other keys
// return FALSE and take GTK's usual path.
gboolean GtkLauncherDialog::OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer dialog) {
  auto* self = static_cast<GtkLauncherDialog*>(dialog);
  LauncherKey key = LauncherKey::Other;
  switch (event->keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter: key = LauncherKey::Enter; break;
    case GDK_KEY_Escape: key = LauncherKey::Escape; break;
    default: return FALSE;
  }
  // Stays 0 when nothing has the focus or the focused widget is not itself in the table.
  int focused = 0;
  if (GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(self->window_))) {
    for (const auto& [id, entry] : self->entries_)
      if (entry.widget == focus) focused = id;
  }
  const int command = LauncherKeyCommand(key, focused);
  if (command == 0) return FALSE;
  self->Notify(LauncherNotification::Command, command);
  return TRUE;
}

// The banner button carries the same text as the window's title bar.
void GtkLauncherDialog::SetTitle(const char* text) {
  gtk_window_set_title(GTK_WINDOW(window_), text ? text : "");
  if (bannerLabel_) gtk_label_set_text(GTK_LABEL(bannerLabel_), text ? text : "");
}

// Sets the text of buttons, check boxes, group boxes and labels. The banner, drop-downs and
// sliders ignore it, as does an unknown id; null counts as empty text.
void GtkLauncherDialog::SetText(int control, const char* text) {
  const Entry* entry = FindAny(control);
  if (!entry) return;
  const char* value = text ? text : "";
  switch (entry->kind) {
    case LauncherControlKind::DefaultButton:
    case LauncherControlKind::Button:
    case LauncherControlKind::CheckBox:
      gtk_button_set_label(GTK_BUTTON(entry->widget), value);
      break;
    case LauncherControlKind::GroupBox:
      gtk_frame_set_label(GTK_FRAME(entry->widget), value);
      break;
    case LauncherControlKind::Label:
      gtk_label_set_text(GTK_LABEL(entry->widget), value);
      break;
    default:
      break;
  }
}

// Reads the kinds that SetText writes. Other kinds, unknown ids and a frame without a label give
// an empty string.
std::string GtkLauncherDialog::GetText(int control) const {
  const Entry* entry = FindAny(control);
  if (!entry) return std::string();
  const char* text = nullptr;
  switch (entry->kind) {
    case LauncherControlKind::DefaultButton:
    case LauncherControlKind::Button:
    case LauncherControlKind::CheckBox:
      text = gtk_button_get_label(GTK_BUTTON(entry->widget));
      break;
    case LauncherControlKind::GroupBox:
      text = gtk_frame_get_label(GTK_FRAME(entry->widget));
      break;
    case LauncherControlKind::Label:
      text = gtk_label_get_text(GTK_LABEL(entry->widget));
      break;
    default:
      break;
  }
  return text ? text : "";
}

void GtkLauncherDialog::ClearItems(int control) {
  auto found = entries_.find(control);
  if (found == entries_.end() || found->second.kind != LauncherControlKind::DropDown) return;
  // Removing the items can change the selection, and the raised counter keeps that "changed"
  // signal from reaching the procedure.
  ++inProcedure_;
  gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(found->second.widget));
  --inProcedure_;
  // The data must go with the items, or the indexes of items added later would point at old
  // values.
  found->second.data.clear();
}

// Appends the text to the widget and the value to data, so an index means the same item in both.
// Returns that index: 0 for the first item, 1 for the next.
int GtkLauncherDialog::AddItem(int control, const char* text, int64_t data) {
  auto found = entries_.find(control);
  if (found == entries_.end() || found->second.kind != LauncherControlKind::DropDown) return kLauncherNoSelection;
  gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(found->second.widget), text ? text : "");
  found->second.data.push_back(data);
  return static_cast<int>(found->second.data.size()) - 1;
}

void GtkLauncherDialog::SelectItem(int control, int index) {
  const Entry* entry = Find(control, LauncherControlKind::DropDown);
  if (!entry) return;
  // A choice made by code is not reported as one by the user, even when it is made outside the
  // procedure.
  ++inProcedure_;
  gtk_combo_box_set_active(GTK_COMBO_BOX(entry->widget), index);
  --inProcedure_;
}

int GtkLauncherDialog::GetSelectedItem(int control) const {
  const Entry* entry = Find(control, LauncherControlKind::DropDown);
  return entry ? gtk_combo_box_get_active(GTK_COMBO_BOX(entry->widget)) : kLauncherNoSelection;
}

// Gives -1 for an unknown control or an index out of range, such as that of an empty selection. An
// item stored with -1 looks the same to the caller.
int64_t GtkLauncherDialog::GetItemData(int control, int index) const {
  const Entry* entry = Find(control, LauncherControlKind::DropDown);
  if (!entry || index < 0 || index >= static_cast<int>(entry->data.size())) return -1;
  return entry->data[size_t(index)];
}

void GtkLauncherDialog::SetCheck(int control, bool checked) {
  if (const Entry* entry = Find(control, LauncherControlKind::CheckBox))
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(entry->widget), checked);
}

// A missing control reads as unchecked.
int GtkLauncherDialog::GetCheck(int control) const {
  const Entry* entry = Find(control, LauncherControlKind::CheckBox);
  return entry && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(entry->widget)) ? 1 : 0;
}

void GtkLauncherDialog::SetSliderRange(int control, int low, int high) {
  const Entry* entry = Find(control, LauncherControlKind::Slider);
  if (!entry) return;
  if (high <= low) high = low + 1;  // a range of one value cannot be drawn
  // GTK moves the current value into the new range if it lies outside.
  gtk_range_set_range(GTK_RANGE(entry->widget), low, high);
  gtk_scale_clear_marks(GTK_SCALE(entry->widget));
  // Ticks at every value, as far as they stay apart.
  const int step = (high - low) > 32 ? (high - low) / 16 : 1;
  // Up to 32 apart each value gets a mark. Beyond that the step is a sixteenth of the span,
  // rounded down: 0 to 100 has step 6, with marks at 0, 6 and so on to 96.
  for (int v = low; v <= high; v += step) gtk_scale_add_mark(GTK_SCALE(entry->widget), v, GTK_POS_BOTTOM, nullptr);
}

// GTK limits the value to the current range, so SetSliderRange has to come first. No handler
// listens for value changes, so the procedure is not called.
void GtkLauncherDialog::SetSliderPosition(int control, int position) {
  if (const Entry* entry = Find(control, LauncherControlKind::Slider))
    gtk_range_set_value(GTK_RANGE(entry->widget), position);
}

int GtkLauncherDialog::GetSliderPosition(int control) const {
  const Entry* entry = Find(control, LauncherControlKind::Slider);
  // The range holds a double that can lie between two steps while the slider is dragged; 2.6 reads
  // as 3.
  return entry ? static_cast<int>(std::lround(gtk_range_get_value(GTK_RANGE(entry->widget)))) : 0;
}

// The first call decides the result and later ones are ignored.
void GtkLauncherDialog::End(int result) {
  if (ended_) return;
  ended_ = true;
  result_ = result;
  // During Init no loop of this dialog is running yet, and quitting without one is an error in
  // GTK. Show looks at ended_ instead.
  if (gtk_main_level() > 0) gtk_main_quit();
}

}  // namespace

// Returns the GTK dialog, or null with the reason in why when no window can be opened. The
// environment is checked before GTK is started. The dialog is a static object that the caller must
// not delete, and it holds the state of one Show at a time.
LauncherDialogBackend* GetDesktopLauncherDialog(std::string* why) {
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  // These SDL drivers show nothing, so a dialog that waits for a user would be wrong even when a
  // display exists.
  if (driver && (strcasecmp(driver, "offscreen") == 0 || strcasecmp(driver, "dummy") == 0)) {
    if (why) *why = std::string("the video driver \"") + driver + "\" has no display";
    return nullptr;
  }
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // A variable that is set but empty counts as not set. One of the two is enough.
  if ((!x11 || !*x11) && (!wayland || !*wayland)) {
    if (why) *why = "there is no display";
    return nullptr;
  }
  // Tried once per process, and the answer is kept: after a failure later calls fail too. Unlike
  // gtk_init, this function returns on failure and does not end the program.
  static bool started = gtk_init_check(nullptr, nullptr);
  if (!started) {
    if (why) *why = "the display cannot be opened";
    return nullptr;
  }
  static GtkLauncherDialog dialog;
  return &dialog;
}

}  // namespace PLATFORM
