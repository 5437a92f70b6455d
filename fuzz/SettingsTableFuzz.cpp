// The script table "Settings": arbitrary keys and values assigned to and
// read from its category tables. Every write either stores a value within
// its row's range or raises the script error; texts stay terminated in their
// buffers; nothing is ever stored in the Lua tables.
#include "kcore/input/ControlSettings.h"
#include "kscript/host/LuaState.h"
#include "kscript/settings/GameSettings.h"
#include "kscript/settings/SettingsTable.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct SettingsFuzzInput {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  std::string Text() {
    const size_t length = Byte() % 48;
    std::string text;
    for (size_t i = 0; i < length && at < size; ++i) text += static_cast<char>(data[at++]);
    return text;
  }
  double Number() {
    double value = 0;
    uint8_t bytes[8];
    for (uint8_t& b : bytes) b = Byte();
    std::memcpy(&value, bytes, sizeof value);
    return value;
  }
};

const char* const kSettingsFuzzNames[] = {
    "Settings", "ImperialUnits", "DefaultPlayerName", "Camera", "ShowBonus", "ControllerGuid", "Controller",
    "ForceMagnitude", "DigitalCenteringSpeed", "TextureQuality", "PS2MotionBlurIngame", "IngameMusicVolume",
    "ChannelMode", "Category", "Missing"};
const char* const kSettingsFuzzCategories[] = {"Version", "Game", "Control", "Visual", "Audio", "Dev"};

// Pushes a value chosen by the input.
void PushFuzzValue(lua_State* L, SettingsFuzzInput& in, bool key) {
  switch (in.Byte() % 7) {
    case 0:
      lua_pushstring(L, kSettingsFuzzNames[in.Byte() % (sizeof kSettingsFuzzNames / sizeof *kSettingsFuzzNames)]);
      break;
    case 1: {
      const std::string text = in.Text();
      lua_pushlstring(L, text.data(), text.size());
      break;
    }
    case 2:
      lua_pushnumber(L, in.Number());
      break;
    case 3:
      lua_pushnumber(L, static_cast<int8_t>(in.Byte()));
      break;
    case 4:
      lua_pushboolean(L, in.Byte() & 1);
      break;
    case 5:
      lua_newtable(L);
      break;
    default:
      if (key)
        lua_pushstring(L, "Camera");
      else
        lua_pushnil(L);
      break;
  }
}

int SettingsFuzzStep(lua_State* L) {
  SettingsFuzzInput& in = *static_cast<SettingsFuzzInput*>(lua_touserdata(L, 1));
  lua_getglobal(L, "Settings");
  lua_getfield(L, -1, kSettingsFuzzCategories[in.Byte() % 6]);
  const int category = lua_gettop(L);
  PushFuzzValue(L, in, true);
  if (in.Byte() & 1) {
    PushFuzzValue(L, in, false);
    lua_settable(L, category);
  } else {
    lua_gettable(L, category);
  }
  lua_settop(L, 1);
  return 0;
}

void CheckSettingsRows() {
  for (const KSCRIPT::SettingsDescriptor* row = KSCRIPT::GetSettingsDescriptors(); row->category; ++row) {
    switch (row->type) {
      case KSCRIPT::SettingType::Integer: {
        const int32_t value = *static_cast<const int32_t*>(row->value);
        if (value < row->minimum || value > row->maximum) std::abort();
        break;
      }
      case KSCRIPT::SettingType::Boolean: {
        const int32_t value = *static_cast<const int32_t*>(row->value);
        if (value != 0 && value != 1) std::abort();
        break;
      }
      case KSCRIPT::SettingType::Float: {
        const float value = *static_cast<const float*>(row->value);
        if (!(value >= row->minimum && value <= row->maximum)) std::abort();
        break;
      }
      case KSCRIPT::SettingType::Text:
        if (!std::memchr(row->value, '\0', row->textBytes)) std::abort();
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static KSCRIPT::LuaState* state = [] {
    auto* made = new KSCRIPT::LuaState("settings", true);
    KSCRIPT::GameSettings::Get().control = &KCORE::ControlSettings::Shared();
    KSCRIPT::BindSettingsTable(made->GetState());
    return made;
  }();
  KSCRIPT::GameSettings::Get().SetDefaults();
  lua_State* L = state->GetState();
  // A fresh table per input: a script may have renamed or removed a category.
  KSCRIPT::BindSettingsTable(L);
  SettingsFuzzInput in{data, size};
  for (int step = 0; step < 64 && in.at < size; ++step) {
    lua_pushcfunction(L, &SettingsFuzzStep);
    lua_pushlightuserdata(L, &in);
    // The only errors a step may raise are the table's own and Lua's refusal
    // of a NaN key, which comes before any metamethod.
    if (lua_pcall(L, 1, 0, 0) != 0) {
      const char* message = lua_tostring(L, -1);
      if (!message || (!std::strstr(message, "Settings::index or table not stringable") &&
                       !std::strstr(message, "table index is NaN"))) {
        std::fprintf(stderr, "unexpected error: %s\n", message ? message : "?");
        std::abort();
      }
      lua_pop(L, 1);
    }
    CheckSettingsRows();
  }
  // Nothing but the category names is ever stored in a category table.
  lua_getglobal(L, "Settings");
  for (const char* category : kSettingsFuzzCategories) {
    lua_getfield(L, -1, category);
    if (lua_istable(L, -1)) {
      lua_pushnil(L);
      while (lua_next(L, -2) != 0) {
        lua_pop(L, 1);
        if (lua_type(L, -1) != LUA_TSTRING || std::strcmp(lua_tostring(L, -1), "Category") != 0) {
          std::fprintf(stderr, "stored key of type %s in %s\n", luaL_typename(L, -1), category);
          std::abort();
        }
      }
    }
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  return 0;
}
