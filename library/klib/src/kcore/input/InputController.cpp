/*
 * Maps input in two stages: a layout links actions to controls, and bindings_ links each control
 * to a key, axis or button. Bindings come from a keyboard preset, a saved action map or
 * SetBinding; the first two also rebuild the display names, while SetBinding leaves that to a
 * later call. The saved map is a fixed-size little-endian block, stored under a path built from
 * identity_, and a refused map changes nothing. GetAxis blends analogue values with held actions,
 * and Send hands finished events to the attached handler.
 */
#include "kcore/input/InputController.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "kcore/debug/Debug.h"
#include "kcore/file/File.h"
#include "kcore/time/FrameRecord.h"
#include "platform/file/File.h"
#include "platform/input/Keyboard.h"

namespace KCORE {
namespace {

constexpr const char* kTarget = "Input";

// Layout tables for actions 0..31; actions 33..40 map the same in every
// layout.
constexpr uint8_t kLayouts[3][32] = {
    {12, 13, 10, 11, 1, 22, 23, 4, 0, 3, 6, 32, 10, 11, 7, 6, 31, 32, 2, 24, 37, 38, 35, 36, 33, 34, 27, 28, 25, 26, 29, 30},
    {12, 13, 23, 22, 1, 5, 4, 39, 0, 3, 39, 8, 10, 11, 16, 9, 0, 1, 2, 3, 39, 39, 39, 39, 39, 39, 16, 17, 14, 15, 6, 9},
    {12, 13, 0, 2, 4, 39, 39, 39, 5, 3, 39, 8, 10, 11, 16, 9, 0, 1, 2, 3, 39, 39, 39, 39, 39, 39, 16, 17, 14, 15, 6, 9},
};
// Entry 0 belongs to action 33, so action 36 reads entry 3 and gets control 10. Action 32 is in
// neither table and stays kUnmapped.
constexpr uint8_t kCommonActions[8] = {0, 1, 12, 10, 13, 11, 4, 5};  // actions 33..40

using namespace PLATFORM;

// Pairs a control with a virtual key code. A negative control or key ends the scan in
// SetDefaultBindings.
struct PresetRow {
  int control;
  int key;
};

// Keyboard preset 0; the other presets replace a few rows (below).
constexpr PresetRow kPreset0[] = {
    {0, VK_CONTROL}, {1, VK_SPACE}, {2, 'X'}, {3, 'C'}, {4, VK_SHIFT}, {6, 'R'}, {8, VK_RETURN},
    {10, VK_UP}, {11, VK_DOWN}, {12, VK_LEFT}, {13, VK_RIGHT}, {14, '3'}, {16, '1'}, {17, '2'},
    {24, VK_DELETE}, {25, 'R'}, {26, 'F'}, {27, '1'}, {28, '2'}, {29, 'V'}, {30, VK_TAB}, {31, VK_SPACE},
    {32, VK_ESCAPE}, {33, 'E'}, {34, 'Q'}, {35, 'W'}, {36, 'S'}, {37, 'A'}, {38, 'D'}, {-1, -1},
};

// Controls 0, 1, 4, 6, 10, 11, 12, 13, 17 per preset; 0 means unbound.
constexpr int kPresetControls[9] = {0, 1, 4, 6, 10, 11, 12, 13, 17};
// Columns follow kPresetControls. Row 0 repeats the keys of kPreset0, so preset 0 passes through
// the same replacement loop unchanged.
constexpr int kPresetKeys[7][9] = {
    {VK_CONTROL, VK_SPACE, VK_SHIFT, 'R', VK_UP, VK_DOWN, VK_LEFT, VK_RIGHT, '2'},
    {VK_SHIFT, VK_CONTROL, VK_MENU, 0, VK_UP, VK_DOWN, VK_LEFT, VK_RIGHT, '1'},
    {VK_CONTROL, VK_SPACE, VK_SHIFT, 0, 'A', 'Z', VK_LEFT, VK_RIGHT, '1'},
    {VK_CONTROL, VK_SHIFT, VK_SPACE, 0, 'W', 'S', 'A', 'D', '1'},
    {VK_CONTROL, VK_SPACE, VK_SHIFT, 0, 'Q', 'W', VK_LEFT, VK_RIGHT, '1'},
    {VK_CONTROL, VK_SHIFT, VK_SPACE, 0, 'Z', 'S', 'Q', 'D', '1'},
    {VK_CONTROL, VK_SPACE, VK_SHIFT, 0, 'A', 'Y', VK_LEFT, VK_RIGHT, '1'},
};

// Names the keys that UpdateBindingName has no rule for. An unknown code gives the same "---" as
// key 0, so the text alone cannot tell them apart.
const char* KeyName(uint32_t key) {
  switch (key) {
    case 0: return "---";
    case 32: return "SPACE";
    case 17: return "CTRL";
    case 13: return "RETURN";
    case 27: return "ESCAPE";
    case 38: return "UP";
    case 40: return "DOWN";
    case 37: return "LEFT";
    case 39: return "RIGHT";
    case 16: return "SHIFT";
    case 36: return "HOME";
    case 35: return "END";
    case 33: return "PAGE UP";
    case 34: return "PAGE DOWN";
    case 45: return "INSERT";
    case 46: return "DELETE";
    case 106: return "*";
    case 107: return "+";
    case 109: return "-";
    // The decimal and divide keys carry these names in every saved map.
    case 110: return ",";
    case 111: return "%";
    default: return "---";
  }
}

// Must keep eight entries, because UpdateBindingName masks the axis code with 7 to index it.
constexpr const char* kAxisNames[8] = {"X-AXIS", "Y-AXIS", "Z-AXIS", "RX-AXIS", "RY-AXIS", "RZ-AXIS", "U-AXIS", "V-AXIS"};
// Indexed by key code minus 186, so code 188 gives "OEM_COMMA".
constexpr const char* kOemLow[7] = {"OEM_1", "OEM_PLUS", "OEM_COMMA", "OEM_MINUS", "OEM_PERIOD", "OEM_2", "OEM_3"};

// Writes the low byte first whatever the host byte order: 0x01020304 becomes 04 03 02 01.
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Each byte is widened to unsigned before its shift, since a top byte of 0x80 or more shifted by
// 24 would not fit a signed int.
uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

// The control number is left out on purpose of the comparison: two controls on the same input
// compare equal, which is how AssignBinding finds duplicates.
bool operator==(const ControlBinding& a, const ControlBinding& b) {
  return a.code == b.code && a.kind == b.kind && a.from == b.from && a.to == b.to;
}

// The names are filled first because key codes 193 to 218 leave a name as it was, so there must
// already be text to keep.
InputController::InputController() {
  for (uint32_t c = 0; c < kControlCount; ++c) std::strcpy(bindingNames_[c], "---");
  ApplyLayout(0);
}

InputController::~InputController() = default;

// Does no work and returns true, which InputManager::DispatchInput takes as a reason to make the
// slot active.
bool InputController::ProcessInput(const KENGINE::FrameRecord&, bool) { return true; }

// While capture_ is 0 or more, menu presses are held back and this returns false.
bool InputController::WasMenuControlPressed(uint32_t control) const {
  return capture_ < 0 && WasControlPressed(control);
}

// Any number outside 0 to 2 falls back to layout 0, because ApplyLayout indexes kLayouts without a
// check.
void InputController::SetLayout(int32_t layout) {
  ApplyLayout(layout < 0 || layout > 2 ? 0 : static_cast<uint32_t>(layout));
}

// Builds both directions of the mapping from scratch: actionMap_ gives the control of an action,
// controlActions_ the actions of a control. Several actions may share a control: in layout 0,
// control 10 collects actions 2, 12 and 36. The layout must be 0 to 2.
void InputController::ApplyLayout(uint32_t layout) {
  layout_ = layout;
  std::memset(actionMap_, kUnmapped, sizeof(actionMap_));
  for (uint32_t c = 0; c < kControlCount; ++c) {
    controlActions_[c].clear();
    for (uint32_t a = 0; a < 32; ++a) {
      if (kLayouts[layout][a] != c) continue;
      controlActions_[c].push_back(a);
      actionMap_[a] = static_cast<uint8_t>(c);
    }
    for (uint32_t a = 33; a <= 40; ++a) {
      if (kCommonActions[a - 33] != c) continue;
      controlActions_[c].push_back(a);
      actionMap_[a] = static_cast<uint8_t>(c);
    }
  }
}

// Yields 0 whenever the other overload returns false, even if that call stored 1 for a held
// action.
float InputController::GetAxis(uint32_t axis) const {
  float value = 0.0f;
  return GetAxis(axis, &value) ? value : 0.0f;
}

// Always stores a value; the result tells whether it counts as an axis reading. Axes 2 and 3 are
// analogue only where actions 2 and 3 map to controls 23 and 22, as in layout 1. Elsewhere they
// store 0 or 1 and return false.
bool InputController::GetAxis(uint32_t axis, float* value) const {
  switch (axis) {
    case 0: *value = GetSteerValue(); return true;
    case 1: *value = GetStickY(); return true;
    case 2:
      if (actionMap_[2] == 23) {
        *value = GetThrottleValue();
        return true;
      }
      *value = IsActionActive(2) ? 1.0f : 0.0f;
      return false;
    case 3:
      if (actionMap_[3] == 22) {
        *value = GetBrakeValue();
        return true;
      }
      *value = IsActionActive(3) ? 1.0f : 0.0f;
      return false;
    case 4:
    case 5: {
      // Opposite actions held together cancel to 0.
      float dx = (IsActionActive(0) ? -1.0f : 0.0f) + (IsActionActive(1) ? 1.0f : 0.0f);
      float dy = (IsActionActive(12) ? 1.0f : 0.0f) + (IsActionActive(13) ? -1.0f : 0.0f);
      const float steer = GetSteerValue();
      const float stick = GetStickY();
      // The larger magnitude wins for each direction, and a tie goes to the analogue value.
      float x = std::fabs(steer) >= std::fabs(dx) ? steer : dx;
      float y = std::fabs(stick) >= std::fabs(dy) ? stick : dy;
      const float length2 = x * x + y * y;
      // Limits the pair to the unit circle so diagonals are no stronger than straight moves. With
      // actions 1 and 12 held and no analogue input, x and y are 1, length2 is 2, and each becomes
      // about 0.71.
      if (length2 > 1.0f) {
        const float length = std::sqrt(length2);
        x /= length;
        y /= length;
      }
      *value = axis == 4 ? x : y;
      return true;
    }
    case 6: *value = GetPointerX(); return true;
    case 7: *value = GetPointerY(); return true;
    default: *value = 0.0f; return false;
  }
}

// Clears every binding, then lays the chosen preset over kPreset0; a preset of 7 or more uses
// preset 0. Two controls may share a key here, as 16 and 27 do with '1', since duplicates are not
// removed. The tuning values are reset too.
void InputController::SetDefaultBindings(uint32_t preset) {
  for (uint32_t c = 0; c < kControlCount; ++c) bindings_[c] = ControlBinding();
  const uint32_t p = preset < 7 ? preset : 0;
  for (int row = 0; row < static_cast<int>(kControlCount); ++row) {
    const PresetRow& entry = kPreset0[row];
    if (entry.control < 0 || entry.key < 0) break;
    int key = entry.key;
    for (int i = 0; i < 9; ++i)
      if (kPresetControls[i] == entry.control) key = kPresetKeys[p][i];
    // A key of 0 leaves the control in its cleared state: preset 3 drops 'R' from control 6 but
    // puts 'W' on control 10.
    if (key == 0) continue;
    bindings_[entry.control] = ControlBinding{static_cast<uint32_t>(entry.control), static_cast<uint32_t>(key),
                                              ControlBinding::Key, 0, 0};
  }
  sensitivity_ = 50;
  deadZone_ = 0;
  saturation_ = 100;
  UpdateAllBindingNames();
}

// Rebuilds the display text from the binding, so it must run after the binding changes. An
// out-of-range control is ignored.
void InputController::UpdateBindingName(uint32_t control) {
  if (control >= kControlCount) return;
  const ControlBinding& b = bindings_[control];
  char* name = bindingNames_[control];
  switch (b.kind) {
    case ControlBinding::Key: {
      const uint32_t k = b.code;
      if ((k >= 'A' && k <= 'Z') || (k >= '0' && k <= '9')) {
        std::snprintf(name, 64, "%c", static_cast<char>(k));
      } else if (k >= 186 && k <= 192) {
        std::snprintf(name, 64, "%s", kOemLow[k - 186]);
      } else if (k >= 219 && k <= 223) {
        // Continues the numbering after "OEM_3": code 219 gives "OEM_4" and 223 gives "OEM_8".
        std::snprintf(name, 64, "OEM_%u", k - 219 + 4);
      } else if (k >= 193 && k <= 218) {
        // These keep whatever name the control had.
      } else if (k >= 96 && k <= 105) {
        std::snprintf(name, 64, "NUMPAD %u", k - 96);
      } else {
        std::snprintf(name, 64, "%s", KeyName(k));
      }
      break;
    }
    case ControlBinding::Axis:
      // The sign of the range picks the word for every axis, so from 0 to -10000 reads "LEFT" even
      // on the Y axis.
      std::snprintf(name, 64, "%s %s", kAxisNames[b.code & 7], (b.to - b.from) < 0 ? "LEFT" : "RIGHT");
      break;
    case ControlBinding::Button:
      // Button codes start at 0 but are shown from 1.
      std::snprintf(name, 64, "BUTTON %i", static_cast<int>(b.code) + 1);
      break;
    default:
      std::snprintf(name, 64, "---");
      break;
  }
}

void InputController::UpdateAllBindingNames() {
  for (uint32_t c = 0; c < kControlCount; ++c) UpdateBindingName(c);
}

// Takes the input away from other controls once SetBinding has stored it. Only exact matches are
// cleared, so the two halves of one axis, with different ranges, can stay on two controls.
void InputController::AssignBinding(uint32_t control) {
  if (control >= kControlCount) return;
  UpdateBindingName(control);
  for (uint32_t c = 0; c < kControlCount; ++c) {
    if (c == control || !(bindings_[c] == bindings_[control])) continue;
    bindings_[c].code = 0;
    bindings_[c].kind = ControlBinding::Key;
    bindings_[c].from = 0;
    bindings_[c].to = 0;
    UpdateBindingName(c);
  }
}

// Stores the binding under its own slot number, whatever number the caller's copy holds. It
// neither renames nor removes duplicates; AssignBinding does both.
void InputController::SetBinding(uint32_t control, const ControlBinding& binding) {
  if (control >= kControlCount) return;
  bindings_[control] = binding;
  bindings_[control].control = control;
}

// Runs from byte 15 down to byte 0. The zero-padded pairs keep the text at 32 characters, so a
// byte of 0x0a adds "0a".
std::string InputController::IdentityText(const uint8_t identity[16]) {
  std::string text;
  char digits[3];
  for (int i = 15; i >= 0; --i) {
    std::snprintf(digits, sizeof(digits), "%02x", identity[i]);
    text += digits;
  }
  return text;
}

// The path follows identity_, so the identity must be set before a map is loaded or saved.
std::string InputController::GetActionMapPath() const {
  return std::string(GetUserFolder()) + "/Savegame/am" + IdentityText(identity_) + ".dat";
}

// Lays out a 16-byte header and then 16 bytes per control, so control 2 starts at offset 48. The
// caller must supply kActionMapSize bytes; the array parameter does not enforce it.
void InputController::WriteActionMap(uint8_t out[kActionMapSize]) const {
  PutU32(out, kActionMapVersion);
  PutU32(out + 4, sensitivity_);
  PutU32(out + 8, deadZone_);
  PutU32(out + 12, saturation_);
  for (uint32_t c = 0; c < kControlCount; ++c) {
    uint8_t* p = out + 16 + c * 16;
    PutU32(p, bindings_[c].control);
    PutU32(p + 4, bindings_[c].code);
    PutU32(p + 8, bindings_[c].kind);
    const uint16_t from = static_cast<uint16_t>(bindings_[c].from);
    const uint16_t to = static_cast<uint16_t>(bindings_[c].to);
    p[12] = static_cast<uint8_t>(from);
    p[13] = static_cast<uint8_t>(from >> 8);
    p[14] = static_cast<uint8_t>(to);
    p[15] = static_cast<uint8_t>(to >> 8);
  }
}

// Checks everything into local copies and commits only at the end, so a false result leaves the
// current bindings and tuning as they were. The error pointer may be null.
bool InputController::ReadActionMap(const uint8_t* data, std::size_t size, std::string* error) {
  char text[160];
  auto fail = [&](const char* reason) {
    if (error) *error = reason;
    return false;
  };
  if (size != kActionMapSize) {
    std::snprintf(text, sizeof(text), "size %zu, not %zu bytes", size, kActionMapSize);
    return fail(text);
  }
  if (GetU32(data) != kActionMapVersion) {
    std::snprintf(text, sizeof(text), "version 0x%x, not 0x%x", GetU32(data), kActionMapVersion);
    return fail(text);
  }
  // The values index key tables, axes and buttons and scale the response
  // curve: a map outside their ranges is refused whole.
  const uint32_t tuning[3] = {GetU32(data + 4), GetU32(data + 8), GetU32(data + 12)};
  for (uint32_t v : tuning)
    if (v > 100) return fail("a tuning value above 100 percent");
  ControlBinding read[kControlCount];
  for (uint32_t c = 0; c < kControlCount; ++c) {
    const uint8_t* p = data + 16 + c * 16;
    ControlBinding& b = read[c];
    b.control = GetU32(p);
    b.code = GetU32(p + 4);
    b.kind = GetU32(p + 8);
    // Rebuilds the sign from two bytes, low one first: F0 D8 is 0xD8F0, which reads as -10000.
    b.from = static_cast<int16_t>(static_cast<uint16_t>(p[12] | (p[13] << 8)));
    b.to = static_cast<int16_t>(static_cast<uint16_t>(p[14] | (p[15] << 8)));
    // An unknown kind gets the button limit here, but the kind test below refuses it anyway.
    const uint32_t limit = b.kind == ControlBinding::Key ? 255 : b.kind == ControlBinding::Axis ? 7 : 127;
    std::snprintf(text, sizeof(text), "binding %u is out of range", c);
    if (b.kind > ControlBinding::Button || b.code > limit || b.control >= kControlCount) return fail(text);
    // Equal ends would give an axis range no length and no direction.
    if (b.kind == ControlBinding::Axis && (b.from == b.to || b.from < -10000 || b.from > 10000 || b.to < -10000 ||
                                           b.to > 10000))
      return fail(text);
  }
  sensitivity_ = tuning[0];
  deadZone_ = tuning[1];
  saturation_ = tuning[2];
  for (uint32_t c = 0; c < kControlCount; ++c) bindings_[c] = read[c];
  UpdateAllBindingNames();
  return true;
}

// Returns false without a message when the file cannot be opened, and logs the other refusals. It
// sets no defaults itself, so bindings should be in place before the call.
bool InputController::LoadActionMap() {
  const std::string path = GetActionMapPath();
  PLATFORM::DiskFile file;
  if (!file.Open(path.c_str(), PLATFORM::OpenMode::Read)) return false;
  const uint64_t size = file.Size();
  uint8_t data[kActionMapSize];
  // The size is compared before reading, and a short read is refused as well, so ReadActionMap
  // gets a full block.
  if (size != kActionMapSize || file.ReadAt(data, 0, kActionMapSize) != kActionMapSize) {
    DebugPrint(kTarget, "Action map \"%s\" refused: size %llu, not %zu bytes; defaults kept\n", path.c_str(),
               static_cast<unsigned long long>(size), kActionMapSize);
    return false;
  }
  std::string error;
  if (!ReadActionMap(data, kActionMapSize, &error)) {
    DebugPrint(kTarget, "Action map \"%s\" refused: %s; defaults kept\n", path.c_str(), error.c_str());
    return false;
  }
  return true;
}

// Creates the folder before writing into it. The result is true even when the write fails; only
// the debug line shows it.
bool InputController::SaveActionMap() const {
  const std::string folder = std::string(GetUserFolder()) + "/Savegame";
  PLATFORM::MakeDirectories(folder.c_str());
  uint8_t data[kActionMapSize];
  WriteActionMap(data);
  // A map that cannot be written is not reported: the defaults stay in use.
  std::string error;
  if (!SaveWholeFile(GetActionMapPath().c_str(), 0, data, kActionMapSize, &error))
    DebugPrint(kTarget, "Action map not written: %s\n", error.c_str());
  return true;
}

// Returns the handler's answer, or false with no handler. The event lives on this stack frame, so
// a handler that needs it later must copy it.
bool InputController::Send(const KENGINE::FrameRecord& frame, uint32_t type, uint32_t action, uint32_t control,
                           uint32_t code) {
  if (!handler_) return false;
  InputEvent event;
  event.source = this;
  event.type = type;
  event.action = action;
  event.control = control;
  event.code = code;
  return handler_->HandleInput(frame, event);
}

// Cuts a name that is too long for name_ and still ends it with a null; the argument must not be
// null.
void InputController::SetName(const char* name) { std::snprintf(name_, sizeof(name_), "%s", name); }

}  // namespace KCORE
