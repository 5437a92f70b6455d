/*
 * Gives Lua scripts a global Settings table through which they read and write the live options.
 * Its category tables hold just their own Category name and share one metatable, so an option name
 * is missing as a raw field and the access falls through to SettingsIndex or SettingsNewIndex.
 * Those look up the matching descriptor row and work directly on the field it points to.
 * InitLuaSettings attaches the control block, applies the defaults and then binds the table if a
 * script state exists.
 */
#include "kscript/settings/SettingsTable.h"

#include "kcore/text/Guid.h"
#include "kscript/host/LuaState.h"
#include "kscript/host/ScriptHost.h"
#include "kscript/settings/GameSettings.h"

#include <cstring>
#include <string>

namespace KSCRIPT {

namespace {

// The names must match the category text of the descriptor rows exactly, since SettingsFindRow
// compares them. Dev has no rows, so reads from it give nil and writes are dropped.
constexpr const char* kSettingsCategories[] = {"Version", "Game", "Control", "Visual", "Audio", "Dev"};

// The row of the category table at 1 and the key at 2; raises the script
// error when either is neither a string nor a number.
const SettingsDescriptor* SettingsFindRow(lua_State* L) {
  lua_pushstring(L, "Category");
  // A raw read: an ordinary one on a table without Category would call SettingsIndex again and
  // recurse.
  lua_rawget(L, 1);
  lua_pushvalue(L, 2);
  // Converted on copies: the arguments stay as they came.
  if (!lua_isstring(L, -2) || !lua_isstring(L, -1)) luaL_error(L, "Settings::index or table not stringable");
  size_t categoryLength = 0;
  size_t nameLength = 0;
  const char* category = lua_tolstring(L, -2, &categoryLength);
  const char* name = lua_tolstring(L, -1, &nameLength);
  const SettingsDescriptor* found = nullptr;
  // Lengths are compared as well as bytes because a Lua string may contain zero bytes, which
  // strcmp would take for its end.
  for (const SettingsDescriptor* row = GetSettingsDescriptors(); row->category; ++row) {
    if (std::strlen(row->category) == categoryLength && std::strlen(row->name) == nameLength &&
        std::memcmp(row->category, category, categoryLength) == 0 && std::memcmp(row->name, name, nameLength) == 0) {
      found = row;
      break;
    }
  }
  lua_pop(L, 2);
  return found;
}

// Returning no results for an unknown name makes the script see nil, not an error.
int SettingsIndex(lua_State* L) {
  const SettingsDescriptor* row = SettingsFindRow(L);
  if (!row) return 0;
  switch (row->type) {
    case SettingType::Integer:
      lua_pushnumber(L, *static_cast<const int32_t*>(row->value));
      return 1;
    case SettingType::Boolean:
      lua_pushboolean(L, *static_cast<const int32_t*>(row->value) != 0);
      return 1;
    case SettingType::Float:
      lua_pushnumber(L, *static_cast<const float*>(row->value));
      return 1;
    case SettingType::Text:
      lua_pushstring(L, static_cast<const char*>(row->value));
      return 1;
  }
  return 0;
}

// Nothing is stored in the category table itself, so later reads of the name still arrive at
// SettingsIndex. A write to an unknown name is dropped silently.
int SettingsNewIndex(lua_State* L) {
  const SettingsDescriptor* row = SettingsFindRow(L);
  if (!row) return 0;
  if (row->type != SettingType::Text) {
    // A numeric string converts; anything else (booleans included) is 0.
    StoreSettingNumber(*row, lua_tonumber(L, 3));
    return 0;
  }
  // A text row takes strings and numbers; other values leave it as it is.
  if (!lua_isstring(L, 3)) return 0;
  lua_pushvalue(L, 3);
  size_t length = 0;
  const char* text = lua_tolstring(L, -1, &length);
  char* buffer = static_cast<char*>(row->value);
  CopySettingText(buffer, row->textBytes, text, length);
  lua_pop(L, 1);
  KCORE::ControlSettings* control = GameSettings::Get().control;
  // The control block keeps the GUID both as text and in parsed form. Comparing the buffer address
  // picks out that one text row, whose parsed form has to follow the new text.
  if (control && buffer == control->controllerGuidText) KCORE::StringToGuid(buffer, control->controllerGuid);
  return 0;
}

// The minimum (which 0) or maximum of the row named "Category.Name".
int SettingsValueLimit(lua_State* L, int which) {
  if (!lua_isstring(L, 1)) {
    lua_pushnumber(L, 0);
    return 1;
  }
  lua_pushvalue(L, 1);
  size_t length = 0;
  const char* asked = lua_tolstring(L, -1, &length);
  // Copied before the pop, after which Lua may collect the string.
  const std::string wanted(asked, length);
  lua_pop(L, 1);
  double limit = 0;
  for (const SettingsDescriptor* row = GetSettingsDescriptors(); row->category && row->name; ++row) {
    // "Game.Camera" gives 0 and 9. Boolean and text rows give 0 for both limits, and so does an
    // unknown name, so a 0 does not prove that the row exists.
    if (wanted == std::string(row->category) + "." + row->name) {
      limit = which == 0 ? row->minimum : row->maximum;
      break;
    }
  }
  lua_pushnumber(L, limit);
  return 1;
}

int SettingsGetValueMin(lua_State* L) { return SettingsValueLimit(L, 0); }
int SettingsGetValueMax(lua_State* L) { return SettingsValueLimit(L, 1); }

int SettingsLoad(lua_State*) {
  GameSettings::Get().Load(GameSettings::kOptionsFile);
  return 0;
}

int SettingsSave(lua_State*) {
  GameSettings::Get().Save(GameSettings::kOptionsFile);
  return 0;
}

}  // namespace

void BindSettingsTable(lua_State* L) {
  lua_newtable(L);  // Settings
  lua_newtable(L);  // the categories' shared metatable
  lua_pushcfunction(L, &SettingsIndex);
  lua_setfield(L, -2, "__index");
  lua_pushcfunction(L, &SettingsNewIndex);
  lua_setfield(L, -2, "__newindex");
  for (const char* category : kSettingsCategories) {
    lua_newtable(L);
    // Category goes in before the metatable is attached: lua_setfield honours __newindex and would
    // otherwise call SettingsNewIndex instead of storing the name.
    lua_pushstring(L, category);
    lua_setfield(L, -2, "Category");
    lua_pushvalue(L, -2);
    lua_setmetatable(L, -2);
    // The stack here is Settings, metatable, category table, so -3 is Settings.
    lua_setfield(L, -3, category);
  }
  // Drops the metatable, which the category tables keep alive, and leaves Settings on top for the
  // functions.
  lua_pop(L, 1);
  const luaL_Reg functions[] = {{"GetValueMin", &SettingsGetValueMin},
                                {"GetValueMax", &SettingsGetValueMax},
                                {"LoadSettings", &SettingsLoad},
                                {"SaveSettings", &SettingsSave}};
  for (const luaL_Reg& function : functions) {
    lua_pushcfunction(L, function.func);
    lua_setfield(L, -2, function.name);
  }
  lua_setglobal(L, "Settings");
}

void InitLuaSettings() {
  GameSettings& settings = GameSettings::Get();
  // Attached before SetDefaults, which resets the control block only through this pointer.
  settings.control = &KCORE::ControlSettings::Shared();
  settings.SetDefaults();
  // Without a host or a state the options are still set up; only the script table is left out.
  if (ScriptHost* host = ScriptHost::Instance()) {
    if (LuaState* state = host->GetState()) BindSettingsTable(state->GetState());
  }
}

}  // namespace KSCRIPT
