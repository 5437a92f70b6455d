#pragma once
// The script table "Settings": six category tables (Version, Game, Control,
// Visual, Audio, Dev) whose fields read and write the options of
// GameSettings through its descriptor rows, with Settings.GetValueMin,
// GetValueMax, LoadSettings and SaveSettings beside them. No option value is
// ever stored in the Lua tables.

struct lua_State;

namespace KSCRIPT {

// Makes the global "Settings" in the state (replacing one already there).
void BindSettingsTable(lua_State* L);

// Attaches the shared control block to the process's record, sets the
// defaults and binds the table in the script host's main state (when the
// host exists). Start-up's options step.
void InitLuaSettings();

}  // namespace KSCRIPT
