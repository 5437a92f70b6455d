/*
 * Keeps a table of saved option paths, kinds and default values, and holds one property handle per
 * row for as long as the component lives. The constructor converts each row's default to the row's
 * type and binds it through BindSavedOption; the destructor lets the handles go in reverse order.
 */
#include "kgame/settings/Options.h"

#include "kgame/settings/ProfileDataUpdate.h"

namespace KGAME {

// Defaults of all kinds are written as floats, and the constructor converts them. A row's position
// is also its index in handles_.
const Options::Option Options::kOptions[kOptionCount] = {
    {"Save.Options.Brightness", Kind::Float, 50.0f},
    {"Save.Options.MasterVolume", Kind::Float, 80.0f},
    {"Save.Options.MusicVolume", Kind::Float, 80.0f},
    {"Save.Options.SpeechVolume", Kind::Float, 80.0f},
    {"Save.Options.SoundsVolume", Kind::Float, 80.0f},
    {"Save.Options.VehicleVolume", Kind::Float, 80.0f},
    {"Save.Options.VOIPVolume", Kind::Float, 80.0f},
    {"Save.Options.SpeedometerMph", Kind::Bool, 0},
    {"Save.Options.Vibration", Kind::Bool, 0},
    {"Save.Options.Preset", Kind::Int, 0},
    {"Save.Options.PresetKeyboard", Kind::Int, 0},
    {"Save.Options.HUD", Kind::Bool, 1},
    {"Save.Options.FragCamera", Kind::Bool, 0},
    {"Save.Options.Targets", Kind::Bool, 0},
    {"Save.Options.Subtitles", Kind::Bool, 1},
    {"Save.Options.ABS", Kind::Bool, 0},
    {"Save.Options.TCS", Kind::Bool, 0},
    {"Save.Options.AntiSpin", Kind::Bool, 0},
    {"Save.Options.SteeringAid", Kind::Bool, 0},
    {"Save.Options.AutomaticTransmission", Kind::Bool, 1},
};

namespace {

// The result of BindSavedOption is not passed on: if the path already holds a value of another
// type, the handle comes back unbound and that value stays.
template <class T>
KCORE::PropertyBaseWithoutType OptionsCreate(const char* path, const T& value) {
  KCORE::Property<T> handle;
  BindSavedOption(handle, path, value);
  return handle;
}

}  // namespace

Options::Options(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                 const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  for (int i = 0; i < kOptionCount; ++i) {
    const Option& option = kOptions[i];
    switch (option.kind) {
      case Kind::Float: handles_[i] = OptionsCreate<float>(option.path, option.value); break;
      // Any non-zero default means true, so the HUD row's 1 becomes true and the Vibration row's 0
      // becomes false.
      case Kind::Bool: handles_[i] = OptionsCreate<bool>(option.path, option.value != 0.0f); break;
      case Kind::Int: handles_[i] = OptionsCreate<int>(option.path, static_cast<int>(option.value)); break;
    }
  }
}

Options::~Options() {
  for (int i = kOptionCount - 1; i >= 0; --i) handles_[i].Release();
}

}  // namespace KGAME
