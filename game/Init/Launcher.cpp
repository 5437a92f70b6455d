/*
 * Settles the device settings before the graphics device is set up: it reads the stored record and
 * the language table, checks them against the adapters present, lets the player edit them in a
 * dialog, and hands the result to the device and the game settings. Launcher::Run drives this in a
 * fixed order, since the defaults need the language table and the dialog needs the adapter
 * choices. The dialog reports back through one static callback, whose handlers change the shared
 * config_, choices_ and selected_. The record is stored before command-line overrides are applied,
 * so those last for one run only.
 */
#include "Launcher.h"

#include "ApplicationOptions.h"
#include "frontend/FlowSupport.h"
#include "frontend/FrontEndStates.h"
#include "kcore/debug/Debug.h"
#include "kcore/file/File.h"
#include "kcore/text/Localization.h"
#include "kcore/text/Unicode.h"
#include "kgraphics/state/Dev.h"
#include "kscript/host/LuaState.h"
#include "kscript/host/ScriptSettings.h"
#include "kscript/settings/GameSettings.h"
#include "kvisual/reflection/CubeMapSet.h"
#include "platform/window/Window.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* kLauncherTarget = "Application";
// The launcher built last. Its own destructor clears it, so GetCurrent returns null after that.
Launcher* g_currentLauncher = nullptr;

// The range of each whole-number field the launcher offers.
struct FieldRange {
  const char* name;
  // A pointer to member lets one loop check and replace any of these fields.
  int32_t DeviceConfig::*field;
  int32_t low;
  int32_t high;
};
// Both ends of a range are allowed. The aspect ratio and the adapter name are no whole numbers, so
// ReplaceImpossibleValues checks them separately.
constexpr FieldRange kFieldRanges[] = {
    {"width", &DeviceConfig::width, 1, 16384},
    {"height", &DeviceConfig::height, 1, 16384},
    {"colour bits", &DeviceConfig::colourBits, 16, 32},
    {"refresh rate", &DeviceConfig::refreshRate, 0, 1000},
    {"aspect mode", &DeviceConfig::aspectMode, 0, 4},
    {"antialiasing level", &DeviceConfig::antialiasingLevel, 0, 3},
    {"anisotropy", &DeviceConfig::anisotropy, 1, 16},
    {"windowed", &DeviceConfig::windowed, 0, 1},
    {"dynamic reflections", &DeviceConfig::dynamicReflections, 0, 1},
    {"cube map quality", &DeviceConfig::cubeMapQuality, 1, 3},
    {"shadow quality", &DeviceConfig::shadowQuality, 0, 2},
    {"antialiasing", &DeviceConfig::antialiasing, 0, 1},
    {"vertical sync", &DeviceConfig::verticalSync, 0, 1},
    {"texture quality", &DeviceConfig::textureQuality, 1, 3},
    {"ambient occlusion", &DeviceConfig::ambientOcclusion, 0, 1},
    {"language", &DeviceConfig::language, 0, 255},
    {"AI players", &DeviceConfig::aiPlayers, 0, 23},
};

void NoteChange(std::string& changed, const std::string& what) {
  if (!changed.empty()) changed += ", ";
  changed += what;
}

// The C library's locale names of language files 0 to 6.
constexpr const char* kLauncherLocales[] = {"en_US.UTF-8", "fr_FR.UTF-8", "de_DE.UTF-8", "it_IT.UTF-8",
                                            "es_ES.UTF-8", "ru_RU.UTF-8", "ja_JP.UTF-8"};
// Counted in UTF-16 units, not in characters: a surrogate pair takes two.
constexpr size_t kCaptionCharacters = 511;

// Both the id and the device name have to agree. The name comparison stops at the terminator or at
// the end of the record's array, so bytes after the terminator do not matter.
bool SameAdapter(const KGRAPHICS::AdapterInfo& adapter, const DeviceConfig& config) {
  return std::memcmp(adapter.guid, config.adapterId, sizeof config.adapterId) == 0 &&
         std::strncmp(adapter.deviceName, config.adapterName, sizeof config.adapterName) == 0;
}

// Reads at most 32 rates whatever the count says. A rate of 0 gets no special treatment: it
// matches only if the mode lists 0.
bool RefreshListed(const KGRAPHICS::VideoMode& mode, int32_t rate) {
  for (uint32_t i = 0; i < mode.refreshCount && i < 32; ++i)
    if (static_cast<int32_t>(mode.refreshRates[i]) == rate) return true;
  return false;
}

}  // namespace

void DeviceConfig::SetDefaults(int32_t defaultLanguage) {
  // Clears every field first, so those not set below (refresh rate, aspect mode and ratio,
  // windowed, antialiasing level, vertical sync, adapter id and name) are zero. The record is
  // stored as raw bytes, so nothing in it may stay uninitialised.
  std::memset(this, 0, sizeof *this);
  version = kVersion;
  width = 1024;
  height = 768;
  colourBits = 16;
  anisotropy = 1;
  reserved84 = 2;
  reserved88 = 1;
  reserved92 = 1;
  dynamicReflections = 1;
  cubeMapQuality = 3;
  shadowQuality = 2;
  antialiasing = 1;
  textureQuality = 3;
  ambientOcclusion = 1;
  language = defaultLanguage;
  aiPlayers = 23;
}

// Repairs the record in place and returns the replaced fields as a comma-separated text, empty
// when nothing was wrong. Each field is judged alone: a bad width is replaced while a good height
// stays. For example 20 colour bits lie within 16 to 32, but 20 % 8 is 4, so they become 16 and
// the text reads "colour bits 20".
std::string DeviceConfig::ReplaceImpossibleValues(int32_t defaultLanguage) {
  DeviceConfig defaults;
  defaults.SetDefaults(defaultLanguage);
  std::string changed;
  for (const FieldRange& range : kFieldRanges) {
    int32_t& value = this->*range.field;
    // Colour depths are whole bytes per pixel.
    const bool bad = value < range.low || value > range.high ||
                     (range.field == &DeviceConfig::colourBits && value % 8 != 0);
    if (!bad) continue;
    NoteChange(changed, std::string(range.name) + " " + std::to_string(value));
    value = defaults.*range.field;
  }
  // Written as a negated range so that a NaN is caught too: every comparison with NaN is false,
  // and a plain "below or above" test would let it pass.
  if (!(aspectRatio >= 0.0f && aspectRatio <= 100.0f)) {
    NoteChange(changed, "aspect ratio");
    aspectRatio = defaults.aspectRatio;
  }
  // The adapter's name is read as a terminated text.
  if (!std::memchr(adapterName, '\0', sizeof adapterName)) {
    NoteChange(changed, "adapter name");
    // Only the last byte is lost; the rest of the name is kept rather than replaced by the
    // default.
    adapterName[sizeof adapterName - 1] = '\0';
  }
  return changed;
}

bool ReadDeviceConfig(const char* path, DeviceConfig* config) {
  using namespace KCORE::FileFlags;
  KCORE::File file;
  if (!file.Open(path, Read | UserFolder | MayFail)) return false;
  // The record is the struct's raw bytes, so another size means another layout and is refused
  // before anything is read.
  if (file.GetSize() != sizeof(DeviceConfig)) return false;
  // Read into a local, so a short read or a wrong version leaves the caller's record untouched.
  DeviceConfig read;
  if (file.Read(&read, sizeof read) != sizeof read) return false;
  if (read.version != DeviceConfig::kVersion) return false;
  *config = read;
  return true;
}

bool WriteDeviceConfig(const char* path, const DeviceConfig& config, std::string* error) {
  return KCORE::SaveWholeFile(path, KCORE::FileFlags::UserFolder, &config, sizeof config, error);
}

// Fills the table from a settings script and returns whether the script ran to its end. The table
// is reset first, so a missing file leaves the empty table. After a script error the globals are
// still read, and false comes back with a partly filled table. `message` may be null.
bool ReadLauncherLanguages(const char* path, LauncherLanguages* table, std::string* message) {
  *table = LauncherLanguages();
  if (!KCORE::FileExists(path, 0)) {
    if (message) *message = std::string(path) + " is missing; language 0 is used";
    return false;
  }
  KSCRIPT::LuaState state("unnamed", true);
  std::string error;
  const bool ran = KSCRIPT::RunSettingsFile(state, path, &error);
  if (!ran && message) *message = error + "; what it set before is used";
  lua_State* L = state.GetState();
  table->productVersion = state.GetGlobalInt("ProductVersion");
  table->defaultLanguage = state.GetGlobalInt("DefaultLanguage");
  lua_getglobal(L, "Languages");
  if (lua_istable(L, -1)) {
    const size_t count = lua_objlen(L, -1);
    for (size_t i = 1; i <= count; ++i) {
      // Tested before the entry is fetched, so the break leaves only the Languages value on the
      // Lua stack, as the pop after the loop expects.
      if (table->languages.size() == LauncherLanguages::kMaxLanguages) {
        if (message) {
          // Joined to a script error that may already be in the message.
          if (!message->empty()) *message += "; ";
          *message += std::string(path) + " lists " + std::to_string(count) + " languages; those past the " +
                      std::to_string(LauncherLanguages::kMaxLanguages) + "th are refused";
        }
        break;
      }
      lua_rawgeti(L, -1, static_cast<int>(i));
      // An element that is not a table still adds an entry of zeros, so later languages keep their
      // position in the list.
      LauncherLanguages::Entry entry{0, 0};
      if (lua_istable(L, -1)) {
        lua_getfield(L, -1, "File");
        entry.file = static_cast<int32_t>(lua_tointeger(L, -1));
        // The entry's table has moved to -2 because the File value now lies on top. Both values
        // are popped together, then the entry itself.
        lua_getfield(L, -2, "Id");
        entry.id = static_cast<int32_t>(lua_tointeger(L, -1));
        lua_pop(L, 2);
      }
      lua_pop(L, 1);
      table->languages.push_back(entry);
    }
  }
  // Pops the Languages value, which was pushed whether it is a table or nil.
  lua_pop(L, 1);
  return ran;
}

// Returns the aspect list's index: 0 for automatic, then 1 to 4 in the order of the candidates.
// For 1280x1024 the ratio is 1.25: 4:3 is 8 steps away and is taken first, then 5:4 with 0 steps
// replaces it, giving 4. For 2560x1080 no candidate comes within 10 steps, so the result is 0.
int32_t AspectModeOfSize(int32_t width, int32_t height) {
  if (height <= 0) return 0;
  const float r = static_cast<float>(static_cast<double>(width) / static_cast<double>(height));
  const float candidates[] = {4.0f / 3.0f, 1.6f, 16.0f / 9.0f, 1.25f};
  // A candidate qualifies when floor(|ratio - r| * 100) is at most 10; the
  // first with the smallest such count wins.
  int32_t best = 0;
  // One more than the largest count that qualifies, so the first qualifying candidate is always
  // taken. The strict comparison below keeps the earlier one on a tie.
  double bestSteps = 11.0;
  for (int32_t i = 0; i < 4; ++i) {
    const double steps = std::floor(std::fabs(static_cast<double>(candidates[i]) - static_cast<double>(r)) * 100.0);
    if (steps <= 10.0 && steps < bestSteps) {
      bestSteps = steps;
      best = i + 1;
    }
  }
  return best;
}

// Lowers the whole text and raises its first letter by the rules of the language's locale, so
// "FULL SCREEN" becomes "Full screen". The text is cut to the caption limit first, and the result
// is UTF-8.
std::string ToCaptionCase(const std::u16string& text, int32_t language) {
  locale_t locale = static_cast<locale_t>(0);
  if (language >= 0 && language < 7) locale = newlocale(LC_CTYPE_MASK, kLauncherLocales[language], locale_t(0));
  // Reached for a language outside 0 to 6, and also when the system does not have the wanted
  // locale installed.
  if (locale == locale_t(0)) locale = newlocale(LC_CTYPE_MASK, "C", locale_t(0));
  std::u16string out = text.substr(0, kCaptionCharacters);
  // A pair of surrogates is never split.
  if (!out.empty() && out.size() == kCaptionCharacters && out.back() >= 0xD800 && out.back() <= 0xDBFF) out.pop_back();
  for (char16_t& c : out) {
    // Half of a surrogate pair is no character of its own, so case mapping it could corrupt the
    // pair.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    c = static_cast<char16_t>(towlower_l(static_cast<wint_t>(c), locale));
  }
  if (!out.empty() && !(out[0] >= 0xD800 && out[0] <= 0xDFFF))
    out[0] = static_cast<char16_t>(towupper_l(static_cast<wint_t>(out[0]), locale));
  if (locale != locale_t(0)) freelocale(locale);
  const KCORE::WString wide(out.c_str());
  return KCORE::WideToUtf8(wide).c_str();
}

// Shared by the dialog and the game window, so both carry the same title. The number prints with
// two decimals, as 2.00.
std::string LauncherWindowTitle() {
  char title[64];
  std::snprintf(title, sizeof title, "Vorlund Ostra %.02f", 2.0);
  return title;
}

// Null when there is no adapter or the index lies past its modes, so callers must test the result.
// The pointer leads into the adapter's own list and lives only as long as that list.
const KGRAPHICS::VideoMode* AdapterChoice::Mode() const {
  if (!adapter || modeIndex >= adapter->modes.size()) return nullptr;
  return &adapter->modes[modeIndex];
}

Launcher::Launcher(const ApplicationOptions* options, void* icon) : options_(options), icon_(icon) {
  std::memset(&config_, 0, sizeof config_);
  g_currentLauncher = this;
}

Launcher::~Launcher() {
  // A launcher built later may have taken the place already; destroying the older one must not
  // clear it.
  if (g_currentLauncher == this) g_currentLauncher = nullptr;
}

Launcher* Launcher::GetCurrent() { return g_currentLauncher; }

// A list supplied in adapters_ takes precedence over the machine's. BuildChoices keeps pointers
// into the returned list, so it must not be changed or freed while choices_ is in use.
const std::vector<KGRAPHICS::AdapterInfo>& Launcher::Adapters() const {
  if (adapters_) return *adapters_;
  // The graphics layer enumerates through SDL's video, started here first.
  PLATFORM::StartSdl();
  return KGRAPHICS::EnumerateAdapters();
}

void Launcher::ReadLanguages() {
  std::string message;
  ReadLauncherLanguages(versionIni_.c_str(), &languages_, &message);
  // The read's result is not needed: whatever the table holds is used, and only the message tells
  // of a problem.
  if (!message.empty()) KCORE::DebugPrint(kLauncherTarget, "%s\n", message.c_str());
}

bool Launcher::ReadDeviceConfig(const char* path) {
  // The leading :: calls the free function of the same name; without it the method would hide that
  // function.
  if (::ReadDeviceConfig(path, &config_)) return true;
  config_.SetDefaults(languages_.defaultLanguage);
  return false;
}

// Fits config_ to the adapter and the user's language. Fields not assigned here, such as the
// refresh rate, the aspect mode and the adapter's id, keep what config_ held. It also changes the
// game settings and saves them to the options file, so a call has an effect on disk.
void Launcher::ApplyHardwareDefaults(const KGRAPHICS::AdapterInfo& adapter) {
  config_.language = languages_.defaultLanguage;
  // The low ten bits of a Windows language id are its primary language: 0x0409 and 0x0809 both
  // give 9, so all regional forms of a language match one entry. The table's ids are compared
  // unmasked and so have to be primary ids.
  const uint32_t user = (userLanguageSet_ ? userLanguageId_ : PLATFORM::GetUserPrimaryLanguageId()) & 0x3FF;
  for (const LauncherLanguages::Entry& entry : languages_.languages) {
    if (static_cast<uint32_t>(entry.id) == user) {
      // The first matching entry wins; with none, the table's default language set above stays.
      config_.language = entry.file;
      break;
    }
  }
  KSCRIPT::GameSettings& settings = KSCRIPT::GameSettings::Get();
  settings.alphaBlend = 1;
  settings.sunFlare = 1;
  settings.trackDetail = 2;
  // Adapters with this capability start at the desktop's size in 32 bits with the fuller game
  // settings; others start at 800x600 in 16 bits. The game settings' texture quality is a separate
  // value from the one in config_ below.
  if (adapter.capabilities & kPixelShader20) {
    settings.textureQuality = 4;
    settings.visibility = 100;
    config_.width = static_cast<int32_t>(adapter.desktopWidth);
    config_.height = static_cast<int32_t>(adapter.desktopHeight);
    config_.colourBits = 32;
  } else {
    settings.textureQuality = 2;
    settings.visibility = 50;
    config_.width = 800;
    config_.height = 600;
    config_.colourBits = 16;
  }
  config_.reserved84 = 2;
  config_.shadowQuality = 2;
  config_.reserved88 = 1;
  config_.dynamicReflections = 1;
  config_.cubeMapQuality = 3;
  config_.anisotropy = static_cast<int32_t>(adapter.maxAnisotropy);
  config_.antialiasing = 1;
  config_.verticalSync = 0;
  config_.textureQuality = 3;
  config_.ambientOcclusion = 1;
  config_.aiPlayers = 23;
  settings.Save(KSCRIPT::GameSettings::kOptionsFile);
}

// Makes one choice per adapter, in the same order as Adapters(), so selected_ indexes both lists.
// Each choice carries its own mode and quality values, which lets the dialog switch between
// adapters without losing what was picked for one.
void Launcher::BuildChoices() {
  choices_.clear();
  for (const KGRAPHICS::AdapterInfo& adapter : Adapters()) {
    AdapterChoice choice;
    choice.adapter = &adapter;
    for (size_t m = 0; m < adapter.modes.size(); ++m) {
      const KGRAPHICS::VideoMode& mode = adapter.modes[m];
      // The first mode of the configured size and depth is taken. If the adapter has none,
      // modeIndex keeps its initial value.
      if (static_cast<int32_t>(mode.width) == config_.width && static_cast<int32_t>(mode.height) == config_.height &&
          static_cast<int32_t>(mode.bitsPerPixel) == config_.colourBits) {
        choice.modeIndex = m;
        break;
      }
    }
    choice.refreshRate = config_.refreshRate;
    choice.antialiasingLevel = config_.antialiasingLevel;
    choice.capabilities = adapter.capabilities;
    // An adapter may report 0; the anisotropy slider starts at 1, so its upper end must not fall
    // below that.
    choice.maxAnisotropy = std::max<int32_t>(1, static_cast<int32_t>(adapter.maxAnisotropy));
    // A stored 16 on an adapter that allows 8 becomes 8.
    choice.anisotropy = std::min(config_.anisotropy, choice.maxAnisotropy);
    choices_.push_back(choice);
  }
}

// Tells whether config_ can be used as it stands: its language is listed, its adapter is present,
// and one mode has its size, depth, refresh rate and antialiasing level. An empty language table
// therefore rejects every record. As a side effect selected_ moves to the matching adapter, even
// when the mode check then fails.
bool Launcher::IsDeviceConfigValid() {
  bool languageListed = false;
  for (const LauncherLanguages::Entry& entry : languages_.languages)
    if (entry.file == config_.language) languageListed = true;
  if (!languageListed) return false;
  const std::vector<KGRAPHICS::AdapterInfo>& adapters = Adapters();
  for (size_t a = 0; a < adapters.size(); ++a) {
    if (!SameAdapter(adapters[a], config_)) continue;
    selected_ = a;
    for (const KGRAPHICS::VideoMode& mode : adapters[a].modes) {
      if (static_cast<int32_t>(mode.width) != config_.width || static_cast<int32_t>(mode.height) != config_.height ||
          static_cast<int32_t>(mode.bitsPerPixel) != config_.colourBits)
        continue;
      // Several modes can share a size and depth, so a missing rate or level only moves on to the
      // next mode.
      if (!RefreshListed(mode, config_.refreshRate)) continue;
      // Level 0 needs no support. Level n needs bit n of the mode's mask, so level 3 tests the
      // value 8. The bound of 32 keeps the shift defined.
      if (config_.antialiasingLevel == 0 ||
          (config_.antialiasingLevel > 0 && config_.antialiasingLevel < 32 &&
           (mode.multisampleMask & (1u << config_.antialiasingLevel)) != 0))
        return true;
    }
    // The first adapter that matches decides; later ones with the same identity are not tried.
    return false;
  }
  return false;
}

void Launcher::SelectLanguage() const {
  if (KCORE::Localization* localization = KCORE::Localization::Get()) localization->SetLanguage(config_.language);
}

// Returns true when the game may go on to start. False means the player quit (quitChosen_), a
// setup run stored its record (setupDone_), or the record could not be written, in which case
// neither flag is set here. `device` may be null; the device's own settings are then skipped.
bool Launcher::Run(KGRAPHICS::LegacyDevice* device) {
  selected_ = 0;
  ReadLanguages();
  const bool read = ReadDeviceConfig(kDeviceConfigFile);
  if (read) {
    // A record that cannot be right would fail every start (and "-setup"
    // would store it again): its impossible values give way to the defaults.
    const std::string changed = config_.ReplaceImpossibleValues(languages_.defaultLanguage);
    if (!changed.empty()) {
      KCORE::DebugPrint(kLauncherTarget, "%s holds impossible values (%s); the defaults are used instead\n",
                        kDeviceConfigFile, changed.c_str());
    }
  }
  const std::vector<KGRAPHICS::AdapterInfo>& adapters = Adapters();
  // Has to come before BuildChoices, which picks each adapter's mode from the size and depth in
  // config_.
  if (!read && !adapters.empty()) ApplyHardwareDefaults(adapters[0]);
  BuildChoices();
  if (!IsDeviceConfigValid()) {
    if (read) KCORE::DebugPrint(kLauncherTarget, "%s does not match this machine: the hardware defaults are used\n",
                                kDeviceConfigFile);
    // The validity check may have moved the selection; the defaults are those of the first
    // adapter, so the selection returns to it.
    selected_ = 0;
    if (!adapters.empty()) ApplyHardwareDefaults(adapters[0]);
  }
  SelectLanguage();

  // Without options the launcher behaves as in the no-dialog mode.
  const uint32_t mode = options_ ? options_->launcherMode : LauncherNoConfig;
  // A negative result stands for "no dialog was shown", whether the mode excludes it, no adapter
  // exists, or the platform could not open it.
  const int result = mode != LauncherNoConfig && !choices_.empty()
                         ? PLATFORM::ShowLauncherDialog(&Launcher::DialogProcedure, this, &noDialogReason_)
                         : -1;
  if (mode != LauncherNoConfig && result < 0) {
    if (choices_.empty()) noDialogReason_ = "no graphics adapter is listed";
    KCORE::DebugPrint(kLauncherTarget, "No launcher dialog can be shown (%s): the %s device settings are used\n",
                      noDialogReason_.c_str(), read ? "stored" : "default");
    // "-setup" without a dialog stores those settings and quits; a normal
    // start goes on as "-noconfig" does.
    if (mode == LauncherSetup) {
      std::string error;
      if (!WriteDeviceConfig(kDeviceConfigFile, config_, &error)) {
        KCORE::DebugPrint(kLauncherTarget, "Could not write %s: %s\n", kDeviceConfigFile, error.c_str());
        return false;
      }
      KCORE::DebugPrint(kLauncherTarget, "Wrote %s\n", kDeviceConfigFile);
      setupDone_ = true;
      return false;
    }
  }
  if (mode != LauncherNoConfig && result >= 0) {
    dialogShown_ = true;
    // Any answer but Play counts as quitting, and the edits made in the dialog are dropped
    // unwritten.
    if (result != PLATFORM::kLauncherPlay) {
      quitChosen_ = true;
      return false;
    }
    std::string error;
    if (!WriteDeviceConfig(kDeviceConfigFile, config_, &error)) {
      KCORE::DebugPrint(kLauncherTarget, "Could not write %s: %s\n", kDeviceConfigFile, error.c_str());
      return false;
    }
    KCORE::DebugPrint(kLauncherTarget, "Wrote %s\n", kDeviceConfigFile);
    if (mode == LauncherSetup) {
      setupDone_ = true;
      return false;
    }
  }

  SelectLanguage();
  KSCRIPT::GameSettings& settings = KSCRIPT::GameSettings::Get();
  settings.currentLanguage = config_.language;
  settings.productVersion = languages_.productVersion;
  // Either the stored record or the command line can ask for a window. The command line's wish
  // goes into config_ only after the record was written, so it is not kept.
  const bool windowed = config_.windowed != 0 || (options_ && options_->windowed);
  if (options_ && options_->windowed) config_.windowed = 1;
  // A window of the command line's size; device.cfg was written above and
  // keeps the chosen mode.
  if (options_ && options_->windowWidth > 0 && options_->windowHeight > 0) {
    config_.width = options_->windowWidth;
    config_.height = options_->windowHeight;
  }
  // Lowers the in-memory settings only; the stored record keeps the player's quality choices.
  if (options_ && options_->lowDetail) {
    config_.dynamicReflections = 0;
    config_.cubeMapQuality = 1;
    config_.shadowQuality = 0;
    config_.ambientOcclusion = 0;
    config_.antialiasing = 0;
    config_.antialiasingLevel = 0;
    config_.textureQuality = 1;
    // Anisotropic filtering is a software rasteriser's slowest path: at 16 a
    // frame with a car near the camera takes seconds.
    config_.anisotropy = 1;
  }
  // The device reads its quality words while it creates its targets and
  // loads textures: they are set before it is initialised.
  if (device) {
    device->SetWindowSettings(LauncherWindowTitle().c_str(), icon_, true, windowed ? 4u : 0u);
    device->textureQuality = uint32_t(config_.textureQuality);
    device->shadowQuality = uint32_t(config_.shadowQuality);
    device->SetOcclusionQuality(uint32_t(config_.ambientOcclusion));
  }
  // The chosen anisotropy caps every sampler's.
  KGRAPHICS::Dev::Instance().SetMaxAnisotropy(uint32_t(std::max<int32_t>(config_.anisotropy, 1)));
  KVISUAL::SetCubeMapQuality(config_.cubeMapQuality);
  KCORE::DebugPrint(kLauncherTarget, "Device %dx%dx%d, language %d\n", config_.width, config_.height,
                    config_.colourBits, config_.language);
  return true;
}

// Uses the size itself in mode 0 and a fixed pair in modes 1 to 4, whose order matches
// AspectModeOfSize. 1024x768 in mode 0 gives 1.333, while mode 2 gives 1.6 whatever the size. It
// reads the width and height as they stand, so a command-line size counts if Run came first.
void Launcher::ApplyAspectRatio(KGRAPHICS::LegacyDevice* device) {
  static const float kPairs[5][2] = {{0, 0}, {4, 3}, {16, 10}, {16, 9}, {5, 4}};
  float x = static_cast<float>(config_.width);
  float y = static_cast<float>(config_.height);
  if (config_.aspectMode >= 1 && config_.aspectMode <= 4) {
    x = kPairs[config_.aspectMode][0];
    y = kPairs[config_.aspectMode][1];
  }
  // A height of 0 in mode 0 would divide by zero; the stored ratio and the device are then left
  // alone.
  if (y > 0.0f) config_.aspectRatio = x / y;
  if (device && y > 0.0f) device->SetAspectRatio(x, y);
}

void Launcher::DialogProcedure(PLATFORM::LauncherDialog& dialog, PLATFORM::LauncherNotification what, int control,
                               void* user) {
  // `user` is the launcher that Run passed along when it opened the dialog.
  Launcher* launcher = static_cast<Launcher*>(user);
  switch (what) {
    case PLATFORM::LauncherNotification::Init:
      launcher->InitDialog(dialog);
      break;
    case PLATFORM::LauncherNotification::Command:
      launcher->OnCommand(dialog, control);
      break;
    case PLATFORM::LauncherNotification::SelectionEnd:
      launcher->OnSelectionEnd(dialog, control);
      break;
    case PLATFORM::LauncherNotification::SliderReleased:
      launcher->OnSliderReleased(dialog, control);
      break;
  }
}

// Fills the dialog from config_ and choices_. The aspect list must have its entries before
// FillAdapterControls runs, because that call ends by selecting one of them.
void Launcher::InitDialog(PLATFORM::LauncherDialog& dialog) {
  using namespace PLATFORM;
  dialog.SetTitle(LauncherWindowTitle().c_str());
  dialog.ClearItems(kLauncherAdapterList);
  for (size_t a = 0; a < choices_.size(); ++a) {
    // The item's data is the index into choices_, which OnSelectionEnd reads back.
    const int item = dialog.AddItem(kLauncherAdapterList, choices_[a].adapter->description, static_cast<int64_t>(a));
    if (SameAdapter(*choices_[a].adapter, config_)) selected_ = a;
    (void)item;
  }
  dialog.SelectItem(kLauncherAdapterList, static_cast<int>(selected_));
  dialog.SetCheck(kLauncherWindowed, config_.windowed != 0);
  dialog.SetCheck(kLauncherDynamicReflections, config_.dynamicReflections != 0);
  dialog.SetCheck(kLauncherVerticalSync, config_.verticalSync != 0);
  dialog.SetCheck(kLauncherAntialiasing, config_.antialiasing > 0);
  dialog.SetCheck(kLauncherAmbientOcclusion, config_.ambientOcclusion > 0);
  dialog.ClearItems(kLauncherAspectList);
  // The order gives the aspect mode numbers 0 to 4; each index serves as both the item's data and
  // its position.
  const char* aspects[] = {"Auto", "4:3", "16:10", "16:9", "5:4"};
  for (int i = 0; i < 5; ++i) dialog.AddItem(kLauncherAspectList, aspects[i], i);
  FillAdapterControls(dialog);
  LocalizeCaptions(dialog);
}

// Replaces the template's captions with texts in the configured language. Controls without a key
// or with a negative id are passed over, and without a localization object nothing changes.
void Launcher::LocalizeCaptions(PLATFORM::LauncherDialog& dialog) {
  SelectLanguage();
  KCORE::Localization* localization = KCORE::Localization::Get();
  if (!localization) return;
  for (const PLATFORM::LauncherControlSpec& spec : PLATFORM::GetLauncherControls()) {
    if (!spec.localizationKey || spec.id < 0) continue;
    const KCORE::WString text = localization->GetString(spec.localizationKey);
    // A key the language lacks keeps the template's caption.
    if (text.IsEmpty() || text.c_str()[0] == u'!') continue;
    dialog.SetText(spec.id, ToCaptionCase(std::u16string(text.c_str()), config_.language).c_str());
  }
}

// Rebuilds everything that depends on the selected adapter: its modes, the slider ranges and then,
// through FillModeControls, the values tied to the mode. It runs when the dialog opens and on each
// change of adapter.
void Launcher::FillAdapterControls(PLATFORM::LauncherDialog& dialog) {
  using namespace PLATFORM;
  if (selected_ >= choices_.size()) return;
  AdapterChoice& choice = choices_[selected_];
  dialog.ClearItems(kLauncherModeList);
  for (size_t m = 0; m < choice.adapter->modes.size(); ++m) {
    const KGRAPHICS::VideoMode& mode = choice.adapter->modes[m];
    char text[64];
    std::snprintf(text, sizeof text, "%ld x %ld x %ld", static_cast<long>(mode.width), static_cast<long>(mode.height),
                  static_cast<long>(mode.bitsPerPixel));
    dialog.AddItem(kLauncherModeList, text, static_cast<int64_t>(m));
  }
  dialog.SelectItem(kLauncherModeList, static_cast<int>(choice.modeIndex));
  // The limits repeat those in kFieldRanges, except that the anisotropy ends at what this adapter
  // allows.
  const struct {
    int control;
    int low, high, position;
  } sliders[] = {
      {kLauncherShadowQuality, 0, 2, config_.shadowQuality},
      {kLauncherTextureQuality, 1, 3, config_.textureQuality},
      {kLauncherCubeMapQuality, 1, 3, config_.cubeMapQuality},
      {kLauncherAiPlayers, 0, 23, config_.aiPlayers},
      {kLauncherAnisotropy, 1, choice.maxAnisotropy, choice.anisotropy},
  };
  for (const auto& s : sliders) {
    dialog.SetSliderRange(s.control, s.low, s.high);
    dialog.SetSliderPosition(s.control, s.position);
  }
  dialog.SetText(kLauncherAiPlayersValue, std::to_string(config_.aiPlayers).c_str());
  // The quick race takes its number of opponents from this shared count, so it follows config_ as
  // soon as the dialog opens.
  IntroVideoState::QuickRaceAICount() = config_.aiPlayers;
  // Brings in the new adapter's own value after a switch, which may be lower than the previous
  // adapter's.
  config_.anisotropy = choice.anisotropy;
  FillModeControls(dialog);
}

// Fits the choice to its selected mode and copies the result to config_. A rate of 75 on a mode
// that lists only 60 falls back to 0. The aspect mode is worked out afresh from the size,
// replacing one the player picked earlier.
void Launcher::FillModeControls(PLATFORM::LauncherDialog& dialog) {
  if (selected_ >= choices_.size()) return;
  AdapterChoice& choice = choices_[selected_];
  const KGRAPHICS::VideoMode* mode = choice.Mode();
  if (!mode) return;
  if (!RefreshListed(*mode, choice.refreshRate)) choice.refreshRate = 0;
  if (choice.antialiasingLevel < 0 || choice.antialiasingLevel > 3) choice.antialiasingLevel = 0;
  config_.refreshRate = choice.refreshRate;
  config_.antialiasingLevel = choice.antialiasingLevel;
  SelectAspectRatio(&dialog, static_cast<int32_t>(mode->width), static_cast<int32_t>(mode->height));
}

void Launcher::SelectAspectRatio(PLATFORM::LauncherDialog* dialog, int32_t width, int32_t height) {
  config_.aspectMode = AspectModeOfSize(width, height);
  // Without a dialog only the setting changes.
  if (dialog) dialog->SelectItem(PLATFORM::kLauncherAspectList, config_.aspectMode);
}

void Launcher::OnCommand(PLATFORM::LauncherDialog& dialog, int control) {
  using namespace PLATFORM;
  switch (control) {
    case kLauncherPlay: {
      // The check boxes are read only now, on Play; lists and sliders have already updated the
      // launcher's state as they changed. Anything but 1 counts as off.
      config_.windowed = dialog.GetCheck(kLauncherWindowed) == 1 ? 1 : 0;
      config_.dynamicReflections = dialog.GetCheck(kLauncherDynamicReflections) == 1 ? 1 : 0;
      config_.antialiasing = dialog.GetCheck(kLauncherAntialiasing) == 1 ? 1 : 0;
      config_.ambientOcclusion = dialog.GetCheck(kLauncherAmbientOcclusion) == 1 ? 1 : 0;
      config_.verticalSync = dialog.GetCheck(kLauncherVerticalSync) == 1 ? 1 : 0;
      config_.reserved88 = 0;
      config_.reserved92 = 0;
      if (selected_ < choices_.size()) {
        const AdapterChoice& choice = choices_[selected_];
        // Stores the adapter's identity so that SameAdapter finds it again at the next start.
        std::memcpy(config_.adapterId, choice.adapter->guid, sizeof config_.adapterId);
        std::memcpy(config_.adapterName, choice.adapter->deviceName, sizeof config_.adapterName);
        config_.adapterName[sizeof config_.adapterName - 1] = '\0';
        // Without a valid mode the earlier size and depth stay.
        if (const KGRAPHICS::VideoMode* mode = choice.Mode()) {
          config_.width = static_cast<int32_t>(mode->width);
          config_.height = static_cast<int32_t>(mode->height);
          config_.colourBits = static_cast<int32_t>(mode->bitsPerPixel);
        }
      }
      // Ends the dialog with the value Run tests for; Run then writes the record.
      dialog.End(kLauncherPlay);
      break;
    }
    case kLauncherQuit:
      dialog.End(kLauncherQuit);
      break;
    case kLauncherBanner:
      // The product's page, from the launcher's setting; nothing else is started.
      FLOWSTATE::OpenWebPage();
      break;
    default:
      break;
  }
}

// Handles a finished pick in one of the lists. The item's data, not its position, says what was
// picked: an adapter index, a mode index or an aspect mode. It is range-checked before use.
void Launcher::OnSelectionEnd(PLATFORM::LauncherDialog& dialog, int control) {
  using namespace PLATFORM;
  const int item = dialog.GetSelectedItem(control);
  if (item < 0) return;
  const int64_t data = dialog.GetItemData(control, item);
  switch (control) {
    case kLauncherAdapterList:
      // Picking the current adapter again does nothing; a refill would also reset an aspect mode
      // chosen by hand.
      if (data >= 0 && static_cast<size_t>(data) < choices_.size() && static_cast<size_t>(data) != selected_) {
        selected_ = static_cast<size_t>(data);
        FillAdapterControls(dialog);
      }
      break;
    case kLauncherModeList:
      if (selected_ < choices_.size() && data >= 0 &&
          static_cast<size_t>(data) < choices_[selected_].adapter->modes.size()) {
        choices_[selected_].modeIndex = static_cast<size_t>(data);
        FillModeControls(dialog);
      }
      break;
    case kLauncherAspectList:
      // A pick by hand lasts until another mode or adapter is chosen, which derives the aspect
      // mode from the size again.
      if (data >= 0 && data <= 4) config_.aspectMode = static_cast<int32_t>(data);
      break;
    default:
      break;
  }
}

void Launcher::OnSliderReleased(PLATFORM::LauncherDialog& dialog, int control) {
  using namespace PLATFORM;
  const int position = dialog.GetSliderPosition(control);
  switch (control) {
    case kLauncherAnisotropy:
      // Kept with the adapter's choice as well as in config_: FillAdapterControls copies the
      // choice's value back when the player returns to this adapter.
      if (selected_ < choices_.size()) choices_[selected_].anisotropy = position;
      config_.anisotropy = position;
      break;
    case kLauncherShadowQuality:
      config_.shadowQuality = position;
      break;
    case kLauncherTextureQuality:
      config_.textureQuality = position;
      break;
    case kLauncherCubeMapQuality:
      config_.cubeMapQuality = position;
      break;
    // The count lives in three places that must agree: the record, the number shown beside the
    // slider and the quick race.
    case kLauncherAiPlayers:
      config_.aiPlayers = position;
      dialog.SetText(kLauncherAiPlayersValue, std::to_string(position).c_str());
      IntroVideoState::QuickRaceAICount() = position;
      break;
    default:
      break;
  }
}
