/*
 * Fills a fixed-capacity surface table from a Lua settings script. Load runs the script in a local
 * Lua state, walks the global Surfaces array and writes one SurfaceInfo per usable entry, with a
 * smaller SurfaceContact copy at the same index. Tire dynamics names are read from the property
 * database before the walk, so that an entry's Dynamics text can be turned into an index. The Read
 * helpers push one field and pop it again, which keeps the entry on top of the Lua stack between
 * calls.
 */
#include "kvisual/surface/SurfaceTable.h"

#include <lua.hpp>

#include "kcore/container/Array.h"
#include "kcore/database/PropertyDb.h"
#include "kcore/debug/Debug.h"
#include "kcore/file/File.h"
#include "kscript/host/LuaRef.h"
#include "kscript/host/LuaState.h"
#include "kvisual/objectproperty/ObjectPropertySheet.h"

namespace KVISUAL {

namespace {

// Folds ASCII letters only; other bytes must match exactly. The loop stops at the shorter text, so
// the last comparison decides on length: "Ice" against "ICE2" ends with 0 against '2' and gives
// false.
bool EqualsIgnoringCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    const char ca = (*a >= 'A' && *a <= 'Z') ? char(*a - 'A' + 'a') : *a;
    const char cb = (*b >= 'A' && *b <= 'Z') ? char(*b - 'A' + 'a') : *b;
    if (ca != cb) return false;
  }
  return *a == *b;
}

// The names of the tire dynamics sets, in the database's order.
KCORE::Array<KCORE::String> ReadTireDynamicsNames(const char* path) {
  KCORE::Array<KCORE::String> names;
  KCORE::PropertyDb* database = KCORE::PropertyDb::GetCurrent();
  if (!database || !path) return names;
  // A missing table goes to the fatal-error handler; when that returns,
  // the list stays empty.
  KCORE::PropertyDb* table = database->GetTable(path);
  if (!table) return names;
  const int count = table->GetNumChildren();
  for (int i = 0; i < count; ++i) {
    KCORE::PropertyDb* child = table->GetChildByIndex(i);
    // A null child still adds an empty name, because the position in this list is the index that
    // Load stores.
    names.PushBack(KCORE::String(child ? child->GetName() : ""));
  }
  return names;
}

// A key of the entry at the top of the stack, pushed; the caller pops it.
int PushField(lua_State* L, int entry, const char* key) {
  lua_getfield(L, entry, key);
  return lua_type(L, -1);
}

// Text keys: strings, or numbers as their text; null otherwise.
KCORE::String* ReadText(lua_State* L, int entry, const char* key, KCORE::String& out) {
  const int type = PushField(L, entry, key);
  KCORE::String* result = nullptr;
  if (type == LUA_TSTRING || type == LUA_TNUMBER) {
    size_t length = 0;
    // lua_tolstring turns a number into text on the stack itself; that is the pushed copy, so the
    // table keeps its number. The text is copied before the pop, as Lua may collect it afterwards.
    const char* text = lua_tolstring(L, -1, &length);
    out = KCORE::String(text, length);
    result = &out;
  }
  lua_pop(L, 1);
  return result;
}

float ReadFloat(lua_State* L, int entry, const char* key) {
  PushField(L, entry, key);
  // lua_isnumber also accepts text that reads as a number, so "0.8" gives 0.8. An absent key or
  // any other value gives 0.
  const float value = lua_isnumber(L, -1) ? KSCRIPT::ToEngineFloat(lua_tonumber(L, -1)) : 0.0f;
  lua_pop(L, 1);
  return value;
}

int32_t ReadInt(lua_State* L, int entry, const char* key) {
  PushField(L, entry, key);
  const int32_t value = lua_isnumber(L, -1) ? KSCRIPT::ToEngineInt(lua_tonumber(L, -1)) : 0;
  lua_pop(L, 1);
  return value;
}

// False for an absent key, false or the number 0; true for anything else.
bool ReadFlag(lua_State* L, int entry, const char* key) {
  const int type = PushField(L, entry, key);
  bool value = true;
  if (type == LUA_TNIL || type == LUA_TNONE) value = false;
  if (type == LUA_TBOOLEAN) value = lua_toboolean(L, -1) != 0;
  if (type == LUA_TNUMBER) value = lua_tonumber(L, -1) != 0.0;
  lua_pop(L, 1);
  return value;
}

// True for true or a number whose integer part is not 0.
bool ReadStrictFlag(lua_State* L, int entry, const char* key) {
  const int type = PushField(L, entry, key);
  bool value = false;
  if (type == LUA_TBOOLEAN) value = lua_toboolean(L, -1) != 0;
  if (type == LUA_TNUMBER) value = KSCRIPT::ToEngineInt(lua_tonumber(L, -1)) != 0;
  lua_pop(L, 1);
  return value;
}

}  // namespace

uint32_t SurfaceTable::Load(const char* fileName, const char* tireDynamicsPath, const SheetResolver& resolve) {
  if (!fileName || !KCORE::FileExists(fileName, 0)) return 0;
  KSCRIPT::LuaState state("settings", true);
  state.RunFile(fileName, 0);
  const KCORE::Array<KCORE::String> dynamics = ReadTireDynamicsNames(tireDynamicsPath);

  lua_State* L = state.GetState();
  // Drops whatever the script run left on the stack, so that the indices taken below are known.
  lua_settop(L, 0);
  lua_getglobal(L, "Surfaces");
  const int surfaces = lua_gettop(L);
  const int count = lua_istable(L, surfaces) ? static_cast<int>(lua_objlen(L, surfaces)) : 0;
  if (count > static_cast<int>(kCapacity)) {
    KCORE::DebugOut("Surfaces: '%s' has %d entries; the table holds %u, the rest are ignored\n", fileName, count,
                    kCapacity);
  }
  uint32_t filled = 0;
  for (int i = 0; i < count && i < static_cast<int>(kCapacity); ++i) {
    // Lua arrays start at 1, so entry 1 fills slot 0.
    lua_rawgeti(L, surfaces, i + 1);
    const int entry = lua_gettop(L);
    KCORE::String name, sheetList, dynamicsName;
    if (!lua_istable(L, entry) || !ReadText(L, entry, "Name", name) ||
        !ReadText(L, entry, "ObjectProperties", sheetList)) {
      KCORE::DebugOut("Surfaces: entry %d of '%s' has no Name or ObjectProperties; skipped\n", i + 1, fileName);
      // Cutting the stack back to the Surfaces table removes the entry before the next turn. Slot
      // i is left as it was and later entries keep their own positions, so with entry 2 of 3
      // skipped, slots 0 and 2 are written and the result is 2.
      lua_settop(L, surfaces);
      continue;
    }
    SurfaceInfo& info = infos_[i];
    if (ReadText(L, entry, "Dynamics", dynamicsName)) {
      for (std::size_t d = 0; d < dynamics.Size(); ++d) {
        // The first match wins. A name that matches nothing leaves the index as it was, without a
        // message.
        if (EqualsIgnoringCase(dynamicsName.c_str(), dynamics[d].c_str())) {
          info.tireDynamicsIndex = static_cast<uint32_t>(d);
          break;
        }
      }
    } else if (!dynamics.IsEmpty()) {
      KCORE::DebugOut("Surfaces: '%s' names no Dynamics; it keeps tire dynamics %u\n", name.c_str(),
                      info.tireDynamicsIndex);
    }
    names_.FindOrInsert(name, static_cast<uint32_t>(i));
    info.reset = ReadInt(L, entry, "Reset");
    info.friction = ReadFloat(L, entry, "Friction");
    info.bodyFriction = ReadFloat(L, entry, "BodyFriction");
    info.stiffness = ReadFloat(L, entry, "Stiffness");
    info.roughness = ReadFloat(L, entry, "Roughness");
    info.damage = ReadFloat(L, entry, "Damage");
    info.bodyCollision = ReadFlag(L, entry, "BodyCollision");
    info.cameraCollision = ReadFlag(L, entry, "CameraCollision");
    info.rayCollision = ReadStrictFlag(L, entry, "RayCollision");
    // Without a resolver the sheet is null, and the contact below then gets sheet index 0.
    info.sheet = resolve ? resolve(sheetList) : nullptr;
    info.skidMarks = ReadInt(L, entry, "SkidMarks");

    // Copied from info, so this must follow the reads above. A surface with body and ray collision
    // but no camera collision gets Body | Ray.
    SurfaceContact& contact = contacts_[i];
    contact.friction = info.friction;
    contact.bodyFriction = info.bodyFriction;
    contact.stiffness = info.stiffness;
    contact.flags = (info.bodyCollision ? SurfaceFlags::Body : 0) | (info.cameraCollision ? SurfaceFlags::Camera : 0) |
                    (info.rayCollision ? SurfaceFlags::Ray : 0);
    contact.sheetIndex = info.sheet ? info.sheet->sheetIndex : 0;
    ++filled;
    lua_settop(L, surfaces);
  }
  lua_settop(L, 0);
  return filled;
}

}  // namespace KVISUAL
