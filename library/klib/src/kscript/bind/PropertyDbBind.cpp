/*
 * Exposes the current property database to Lua as the global "db", with tables as userdata and
 * properties as their fields. BindPropertyDb installs the metatables and constants. After that a
 * field read goes to TableIndex, which tries method names, child tables and properties in that
 * order, and a field write goes through TableNewIndex to AssignField, which fills an existing
 * entry or creates one typed after the value. The named methods reach the same data with explicit
 * arguments. Values cross between the two sides in PushPropertyValue and SetPropertyValue, whose
 * layouts must stay mirror images.
 */
#include "kscript/bind/PropertyDbBind.h"

#include "kcore/database/PropertyDb.h"
#include "kcore/math/Vector.h"
#include "kscript/host/LuaRef.h"
#include "kscript/host/LuaState.h"
#include "kscript/host/ScriptHost.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace KSCRIPT {
namespace {

using KCORE::PropertyDb;

constexpr const char* kTableMeta = "propertydbbind";
constexpr const char* kCommandMeta = "propertydbcommand";

// The userdata carries just the pointer, and its metatable has no "__gc", so collecting it leaves
// the database table in place. A null table becomes nil, which is how a failed AddTable shows in
// script.
void PushTableObject(lua_State* L, PropertyDb* table) {
  if (table == nullptr) {
    lua_pushnil(L);
    return;
  }
  PushPointerUserdata(L, table);
  luaL_getmetatable(L, kTableMeta);
  lua_setmetatable(L, -2);
}

// Both failures raise a Lua error and do not return, so callers use the result without a test. A
// negative index works too, as CommandCall relies on.
PropertyDb* CheckTable(lua_State* L, int index) {
  void** block = static_cast<void**>(luaL_checkudata(L, index, kTableMeta));
  if (*block == nullptr) luaL_error(L, "PropertyDb: table object holds no table");
  return static_cast<PropertyDb*>(*block);
}

// Name arguments: strings, or numbers taken as their text.
bool IsName(lua_State* L, int index) {
  const int type = lua_type(L, index);
  return type == LUA_TSTRING || type == LUA_TNUMBER;
}

// Callers check IsName first, because lua_tolstring gives null for other types and a string cannot
// be built from that. The result is a copy, so it outlives the popped Lua value; the number 3
// comes back as "3".
std::string NameAt(lua_State* L, int index) {
  lua_pushvalue(L, index);  // convert a copy: the original may be a traversal key
  size_t size = 0;
  const char* text = lua_tolstring(L, -1, &size);
  std::string name(text, size);
  lua_pop(L, 1);
  return name;
}

// Counts on DB_METHOD having padded the arguments: an omitted one is then a real nil and gives 0,
// while any other non-number raises an error.
int OptIndex(lua_State* L, int index) {
  return lua_isnil(L, index) ? 0 : ToEngineInt(luaL_checknumber(L, index));
}

// Keeps the low eight bits instead of clamping, so 255 stays 255 but 256 becomes 0.
uint32_t ColorComponent(lua_State* L, int table, int element) {
  lua_rawgeti(L, table, element);
  const uint32_t value = static_cast<uint32_t>(LuaRef(L, -1).ToInt()) & 0xFFu;
  lua_pop(L, 1);
  return value;
}

// A missing or non-numeric element counts as 0, so writing {1, 2} to an existing three-part vector
// stores (1, 2, 0).
float VectorComponent(lua_State* L, int table, int element) {
  lua_rawgeti(L, table, element);
  const float value = lua_isnumber(L, -1) ? ToEngineFloat(lua_tonumber(L, -1)) : 0.0f;
  lua_pop(L, 1);
  return value;
}

void PushNumbers(lua_State* L, std::initializer_list<float> values) {
  lua_createtable(L, static_cast<int>(values.size()), 0);
  int i = 0;
  for (float v : values) {
    lua_pushnumber(L, v);
    lua_rawseti(L, -2, ++i);
  }
}

// Reads the bytes in pairs, low byte first: 0x41 0x00 gives the unit 0x0041. Reading ends at the
// first zero unit, and an odd last byte is dropped. lua_tolstring converts a number in its stack
// slot, so the caller passes a copy.
std::u16string WideFromScript(lua_State* L, int index) {
  size_t size = 0;
  const char* bytes = lua_tolstring(L, index, &size);
  std::u16string units;
  for (size_t i = 0; bytes != nullptr && i + 1 < size; i += 2) {
    const char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                (static_cast<unsigned char>(bytes[i + 1]) << 8));
    if (unit == 0) break;
    units.push_back(unit);
  }
  return units;
}

// Pushes the script value of one element (or nothing); returns the count.
int PushPropertyValue(lua_State* L, int object, PropertyDb* table, const char* name, int index) {
  char path[KCORE::kPropertyDbPathSize];
  // The property's stored type picks the Lua form. A type without a case here pushes nothing, and
  // the returned 0 tells Lua that there is no result.
  switch (table->GetPropertyType(name)) {
    case KCORE::PROPTYPE_BYTE:
      lua_pushnumber(L, table->GetByte(name, index));
      return 1;
    case KCORE::PROPTYPE_STRING:
      lua_pushstring(L, table->GetString(name));
      return 1;
    case KCORE::PROPTYPE_WSTRING: {
      char16_t buffer[KCORE::kPropertyDbPathSize];
      const char16_t* text = table->GetWString(name, buffer, KCORE::kPropertyDbPathSize);
      size_t count = 0;
      while (text != nullptr && text[count] != 0) ++count;
      PushWideUnits(L, text, count);
      return 1;
    }
    case KCORE::PROPTYPE_BOOL:
      lua_pushboolean(L, table->GetBool(name, index) ? 1 : 0);
      return 1;
    case KCORE::PROPTYPE_INT:
      lua_pushnumber(L, table->GetInt(name, index));
      return 1;
    case KCORE::PROPTYPE_FLOAT:
      lua_pushnumber(L, table->GetFloat(name, index));
      return 1;
    case KCORE::PROPTYPE_COLOR: {
      uint32_t color = 0;
      table->GetColor(name, &color, index);
      // The stored colour has alpha in the top byte, then red, green and blue, while script sees
      // red, green, blue, alpha. For example 0x80FF4020 reads as {255, 64, 32, 128}.
      PushNumbers(L, {static_cast<float>((color >> 16) & 0xFF), static_cast<float>((color >> 8) & 0xFF),
                      static_cast<float>(color & 0xFF), static_cast<float>(color >> 24)});
      return 1;
    }
    case KCORE::PROPTYPE_VECTOR2: {
      KCORE::Vector2 v;
      table->GetVector2(name, &v, index);
      PushNumbers(L, {v.x, v.y});
      return 1;
    }
    case KCORE::PROPTYPE_VECTOR3: {
      KCORE::Vector3 v;
      table->GetVector3(name, &v, index);
      PushNumbers(L, {v.x, v.y, v.z});
      return 1;
    }
    case KCORE::PROPTYPE_VECTOR4: {
      KCORE::Vector4 v;
      table->GetVector4(name, &v, index);
      PushNumbers(L, {v.x, v.y, v.z, v.w});
      return 1;
    }
    case KCORE::PROPTYPE_TABLEREF: {
      // The reference is text, resolved from the current database and not from the table that
      // holds the property. A reference that leads nowhere still yields one result, nil.
      const char* ref = table->GetTableRef(path, name, index, sizeof path);
      PropertyDb* current = PropertyDb::GetCurrent();
      if (ref == nullptr || current == nullptr || !current->HasTable(ref)) {
        lua_pushnil(L);
      } else {
        PushTableObject(L, current->GetTable(ref));
      }
      return 1;
    }
    case KCORE::PROPTYPE_COMMAND:
      // Reading a command does not run it. Script gets a small callable table that remembers the
      // owner and the property name, and CommandCall runs it later. `object` must be an absolute
      // index, since the new table is already on the stack when it is copied.
      lua_newtable(L);
      lua_pushvalue(L, object);
      lua_setfield(L, -2, "Table");
      lua_pushstring(L, name);
      lua_setfield(L, -2, "Property");
      luaL_getmetatable(L, kCommandMeta);
      lua_setmetatable(L, -2);
      return 1;
    default:
      return 0;
  }
}

// Writes a script value into one element. Script input is checked before
// anything is written: the element must exist and the value must fit.
void SetPropertyValue(lua_State* L, PropertyDb* table, const char* name, int value, int index) {
  // Assigning nil therefore neither clears a property nor raises an error.
  if (lua_isnil(L, value)) return;
  const KCORE::PropertyDbType type = table->GetPropertyType(name);
  switch (type) {
    case KCORE::PROPTYPE_BYTE:
    case KCORE::PROPTYPE_BOOL:
    case KCORE::PROPTYPE_INT:
    case KCORE::PROPTYPE_FLOAT:
    case KCORE::PROPTYPE_COLOR:
    case KCORE::PROPTYPE_VECTOR2:
    case KCORE::PROPTYPE_VECTOR3:
    case KCORE::PROPTYPE_VECTOR4:
      // Only the types whose setters take an element index are checked. A property of size 1
      // accepts index 0 alone; luaL_error does not return, so nothing is written on failure.
      if (index < 0 || index >= table->GetPropertyArraySize(name)) {
        luaL_error(L, "PropertyDb: out-of-bounds access of property '%s'", name);
      }
      break;
    default:
      break;
  }
  // Colours and vectors need a Lua table, and text needs a string or a number. The remaining types
  // are converted below without an error here, so a float property given a non-numeric string
  // becomes 0.
  const bool needsTable = type == KCORE::PROPTYPE_COLOR || type == KCORE::PROPTYPE_VECTOR2 ||
                          type == KCORE::PROPTYPE_VECTOR3 || type == KCORE::PROPTYPE_VECTOR4;
  const bool needsText = type == KCORE::PROPTYPE_STRING || type == KCORE::PROPTYPE_WSTRING;
  if ((needsTable && !lua_istable(L, value)) || (needsText && !IsName(L, value))) {
    luaL_error(L, "PropertyDb: property '%s' cannot take a %s", name, luaL_typename(L, value));
  }
  LuaRef ref(L, value);
  switch (type) {
    case KCORE::PROPTYPE_BYTE:
      // Wraps to eight bits: 300 is stored as 44.
      table->SetByte(name, static_cast<uint8_t>(ref.ToInt() & 0xFF), index);
      break;
    case KCORE::PROPTYPE_STRING: {
      const std::string text = NameAt(L, value);
      table->SetString(name, text.c_str());
      break;
    }
    case KCORE::PROPTYPE_WSTRING: {
      // The script string must already hold 16-bit units: the plain text "ab" would become the
      // single unit 0x6261. Working on a pushed copy keeps the caller's value from changing type.
      lua_pushvalue(L, value);
      const std::u16string text = WideFromScript(L, -1);
      lua_pop(L, 1);
      table->SetWString(name, text.c_str());
      break;
    }
    case KCORE::PROPTYPE_BOOL:
      table->SetBool(name, ref.ToBool(), index);
      break;
    case KCORE::PROPTYPE_INT:
      table->SetInt(name, ref.ToInt(), index);
      break;
    case KCORE::PROPTYPE_FLOAT:
      table->SetFloat(name, lua_isnumber(L, value) ? ToEngineFloat(lua_tonumber(L, value)) : 0.0f, index);
      break;
    case KCORE::PROPTYPE_COLOR: {
      // Inverse of the packing in PushPropertyValue: {255, 64, 32, 128} becomes 0x80FF4020. Each
      // component read leaves the stack as it found it, so the order in which the four calls run
      // does not matter.
      const uint32_t color = (ColorComponent(L, value, 4) << 24) | (ColorComponent(L, value, 1) << 16) |
                             (ColorComponent(L, value, 2) << 8) | ColorComponent(L, value, 3);
      table->SetColor(name, color, index);
      break;
    }
    case KCORE::PROPTYPE_VECTOR2: {
      const KCORE::Vector2 v(VectorComponent(L, value, 1), VectorComponent(L, value, 2));
      table->SetVector2(name, &v, index);
      break;
    }
    case KCORE::PROPTYPE_VECTOR3: {
      const KCORE::Vector3 v(VectorComponent(L, value, 1), VectorComponent(L, value, 2),
                             VectorComponent(L, value, 3));
      table->SetVector3(name, &v, index);
      break;
    }
    case KCORE::PROPTYPE_VECTOR4: {
      const KCORE::Vector4 v(VectorComponent(L, value, 1), VectorComponent(L, value, 2),
                             VectorComponent(L, value, 3), VectorComponent(L, value, 4));
      table->SetVector4(name, &v, index);
      break;
    }
    default:
      break;  // pool strings, table references and commands take nothing
  }
}

// Declared ahead because AssignField and CopyLuaTable call each other for nested tables. `depth`
// grows by one for each level of nesting.
void AssignField(lua_State* L, PropertyDb* table, int key, int value, int depth);

// Copies every key and value of the Lua table at `value` into `table`.
void CopyLuaTable(lua_State* L, PropertyDb* table, int value, int depth) {
  // Ends the recursion for a Lua table that contains itself. Entries copied before the error stay
  // in the database.
  if (depth > kMaxPropertyDbCopyDepth) luaL_error(L, "PropertyDb: tables nested too deeply to copy");
  // Every level keeps its key and value on the stack while deeper levels run, so each one asks for
  // its own room.
  CheckStack(L, 4, "PropertyDb copy");
  // `value` must be an absolute index: a relative one would point elsewhere once the key is
  // pushed.
  lua_pushnil(L);
  while (lua_next(L, value) != 0) {
    const int top = lua_gettop(L);
    AssignField(L, table, top - 1, top, depth + 1);
    // Drops the value and whatever else was left above the key, which lua_next needs on top to
    // find the next entry.
    lua_settop(L, top - 1);
  }
}

void AssignField(lua_State* L, PropertyDb* table, int key, int value, int depth) {
  // Keys such as booleans or tables have no name in the database and are skipped without an error.
  if (!IsName(L, key)) return;
  const std::string name = NameAt(L, key);
  const char* n = name.c_str();
  // A child table takes precedence over a property of the same name. Assigning a Lua table merges
  // into it, leaving entries not mentioned untouched; assigning anything else is ignored.
  if (table->HasTable(n)) {
    if (lua_istable(L, value)) CopyLuaTable(L, table->GetTable(n), value, depth);
    return;
  }
  // An existing property keeps its type, and only its first element is written. Other elements
  // need SetProperty with an index.
  if (table->HasProperty(n)) {
    SetPropertyValue(L, table, n, value, 0);
    return;
  }
  // The Lua type decides what is created. Every number becomes a float, even a whole one such as
  // 5, and values such as functions or userdata create nothing.
  switch (lua_type(L, value)) {
    case LUA_TNUMBER:
      table->CreateProperty(n, KCORE::PROPTYPE_FLOAT, 0, 1);
      table->SetFloat(n, ToEngineFloat(lua_tonumber(L, value)), 0);
      break;
    case LUA_TBOOLEAN:
      table->CreateProperty(n, KCORE::PROPTYPE_BOOL, 0, 1);
      table->SetBool(n, lua_toboolean(L, value) != 0, 0);
      break;
    case LUA_TSTRING:
      table->CreateProperty(n, KCORE::PROPTYPE_STRING, 0, 1);
      table->SetString(n, lua_tostring(L, value));
      break;
    case LUA_TTABLE: {
      // The length alone separates vectors from child tables, whatever the elements hold. {1, 2,
      // 3} becomes a three-part vector, while {x = 1, y = 2} has length 0 and becomes a child
      // table with properties "x" and "y". Five numbers also make a child table, with properties
      // named "1" to "5".
      const size_t length = lua_objlen(L, value);
      if (length == 2) {
        table->CreateProperty(n, KCORE::PROPTYPE_VECTOR2, 0, 1);
        const KCORE::Vector2 v(VectorComponent(L, value, 1), VectorComponent(L, value, 2));
        table->SetVector2(n, &v, 0);
      } else if (length == 3) {
        table->CreateProperty(n, KCORE::PROPTYPE_VECTOR3, 0, 1);
        const KCORE::Vector3 v(VectorComponent(L, value, 1), VectorComponent(L, value, 2),
                               VectorComponent(L, value, 3));
        table->SetVector3(n, &v, 0);
      } else if (length == 4) {
        table->CreateProperty(n, KCORE::PROPTYPE_VECTOR4, 0, 1);
        const KCORE::Vector4 v(VectorComponent(L, value, 1), VectorComponent(L, value, 2),
                               VectorComponent(L, value, 3), VectorComponent(L, value, 4));
        table->SetVector4(n, &v, 0);
      } else {
        // The flag 2 is the value that script knows as TABLE_RUNTIME. If no table is made, the
        // value is dropped without an error.
        PropertyDb* child = table->AddTable(n, 2);
        if (child != nullptr) CopyLuaTable(L, child, value, depth);
      }
      break;
    }
    default:
      break;
  }
}

// Method bodies. Each pads its arguments with nil and answers nothing when no
// database is current.
#define DB_METHOD(count)                              \
  lua_settop(L, count);                               \
  if (!PropertyDb::HasCurrent()) return 0

// The "name[index]" table named by the arguments (name, index), or false when
// the arguments are wrong or the current database has no such table.
bool ArrayElementTable(lua_State* L, char (&text)[KCORE::kPropertyDbPathSize]) {
  // The name is argument 1, not a table object, so script calls these two methods with a dot:
  // db.GetArrayObject("slot", 3) looks up "slot[3]" in the current database. With a colon the
  // userdata would come first and the lookup would fail. The index must be a real number, not
  // numeric text.
  if (!IsName(L, 1) || lua_type(L, 2) != LUA_TNUMBER) return false;
  std::snprintf(text, sizeof text, "%s[%d]", NameAt(L, 1).c_str(), ToEngineInt(lua_tonumber(L, 2)));
  return PropertyDb::GetCurrent()->HasTable(text);
}

int M_GetArrayObject(lua_State* L) {
  DB_METHOD(2);
  char text[KCORE::kPropertyDbPathSize];
  if (!ArrayElementTable(L, text)) return 0;
  PushTableObject(L, PropertyDb::GetCurrent()->GetTable(text));
  return 1;
}

int M_GetArraySize(lua_State* L) {
  DB_METHOD(2);
  char text[KCORE::kPropertyDbPathSize];
  if (!ArrayElementTable(L, text)) return 0;
  lua_pushnumber(L, PropertyDb::GetCurrent()->GetPropertyArraySize(text));
  return 1;
}

int M_AddTable(lua_State* L) {
  DB_METHOD(3);
  PropertyDb* table = CheckTable(L, 1);
  const std::string name = luaL_checkstring(L, 2);
  const int flags = lua_isnil(L, 3) ? 0 : ToEngineInt(luaL_checknumber(L, 3));
  PushTableObject(L, table->AddTable(name.c_str(), static_cast<uint32_t>(flags)));
  return 1;
}

int M_RemoveTable(lua_State* L) {
  DB_METHOD(2);
  PropertyDb* table = CheckTable(L, 1);
  // Only a string names a child. With no second argument, or one of another type, the table itself
  // is removed.
  if (lua_type(L, 2) == LUA_TSTRING) {
    table->RemoveTable(lua_tostring(L, 2));
  } else {
    table->Remove();
  }
  return 0;
}

int M_GetTable(lua_State* L) {
  DB_METHOD(2);
  PropertyDb* table = CheckTable(L, 1);
  const char* name = luaL_checkstring(L, 2);
  if (!table->HasTable(name)) return 0;
  PushTableObject(L, table->GetTable(name));
  return 1;
}

int M_GetParent(lua_State* L) {
  DB_METHOD(1);
  PropertyDb* parent = CheckTable(L, 1)->GetParent();
  // The database root is not handed out as a parent, so a script that climbs upwards ends at a
  // top-level table.
  if (parent == nullptr || parent == PropertyDb::GetCurrent()) return 0;
  PushTableObject(L, parent);
  return 1;
}

int M_GetName(lua_State* L) {
  DB_METHOD(1);
  lua_pushstring(L, CheckTable(L, 1)->GetName());
  return 1;
}

int M_GetFullPath(lua_State* L) {
  DB_METHOD(1);
  char path[KCORE::kPropertyDbPathSize] = {};
  lua_pushstring(L, CheckTable(L, 1)->GetFullPath(path, sizeof path));
  return 1;
}

int M_CreateProperty(lua_State* L) {
  DB_METHOD(5);
  PropertyDb* table = CheckTable(L, 1);
  const std::string name = luaL_checkstring(L, 2);
  const int type = ToEngineInt(luaL_checknumber(L, 3));
  const int flags = lua_isnil(L, 4) ? 0 : ToEngineInt(luaL_checknumber(L, 4));
  const int count = lua_isnil(L, 5) ? 1 : ToEngineInt(luaL_checknumber(L, 5));
  // The range is checked before the cast to the enum below. An omitted flags argument means 0 and
  // an omitted count means 1, and only the low eight bits of the flags are passed on.
  if (type < 0 || type >= static_cast<int>(KCORE::NUM_PROPERTY_TYPES) || count < 1) {
    return luaL_error(L, "PropertyDb: cannot create property '%s' of type %d and count %d", name.c_str(), type,
                      count);
  }
  lua_pushboolean(L, table->CreateProperty(name.c_str(), static_cast<KCORE::PropertyDbType>(type),
                                           static_cast<uint32_t>(flags) & 0xFF, count));
  return 1;
}

int M_SetProperty(lua_State* L) {
  DB_METHOD(4);
  PropertyDb* table = CheckTable(L, 1);
  const std::string name = luaL_checkstring(L, 2);
  // The value sits in argument 3 and the element index in argument 4. The index is read first, so
  // a bad one raises an error even when the value is nil.
  SetPropertyValue(L, table, name.c_str(), 3, OptIndex(L, 4));
  return 0;
}

int M_GetProperty(lua_State* L) {
  DB_METHOD(3);
  PropertyDb* table = CheckTable(L, 1);
  const std::string name = luaL_checkstring(L, 2);
  // The 1 is the stack index of the table userdata, which a command property stores in the
  // callable it returns.
  return PushPropertyValue(L, 1, table, name.c_str(), OptIndex(L, 3));
}

int M_GetPropertyArraySize(lua_State* L) {
  DB_METHOD(2);
  PropertyDb* table = CheckTable(L, 1);
  const char* name = luaL_checkstring(L, 2);
  if (!table->HasProperty(name)) return 0;
  lua_pushnumber(L, table->GetPropertyArraySize(name));
  return 1;
}

int M_GetNumChildren(lua_State* L) {
  DB_METHOD(1);
  lua_pushnumber(L, CheckTable(L, 1)->GetNumChildren());
  return 1;
}

int M_GetChildByIndex(lua_State* L) {
  DB_METHOD(2);
  PropertyDb* table = CheckTable(L, 1);
  // A wrong argument type quietly gives no result here, whereas GetPropertyNameByIndex raises an
  // error for one.
  if (lua_type(L, 2) != LUA_TNUMBER) return 0;
  PropertyDb* child = table->GetChildByIndex(ToEngineInt(lua_tonumber(L, 2)));
  if (child == nullptr) return 0;
  PushTableObject(L, child);
  return 1;
}

int M_GetNumProperties(lua_State* L) {
  DB_METHOD(1);
  lua_pushnumber(L, CheckTable(L, 1)->GetNumProperties());
  return 1;
}

int M_GetPropertyNameByIndex(lua_State* L) {
  DB_METHOD(2);
  PropertyDb* table = CheckTable(L, 1);
  const char* name = table->GetPropertyNameByIndex(ToEngineInt(luaL_checknumber(L, 2)));
  if (name == nullptr) {
    lua_pushnil(L);
  } else {
    lua_pushstring(L, name);
  }
  return 1;
}

// These names come before the data in TableIndex, so a new entry hides any table or property with
// the same name from field access. GetTable and GetProperty still reach it.
const luaL_Reg kMethods[] = {
    {"GetArrayObject", M_GetArrayObject},
    {"GetArraySize", M_GetArraySize},
    {"AddTable", M_AddTable},
    {"RemoveTable", M_RemoveTable},
    {"GetTable", M_GetTable},
    {"GetParent", M_GetParent},
    {"GetName", M_GetName},
    {"GetFullPath", M_GetFullPath},
    {"CreateProperty", M_CreateProperty},
    {"SetProperty", M_SetProperty},
    {"GetProperty", M_GetProperty},
    {"GetPropertyArraySize", M_GetPropertyArraySize},
    {"GetNumChildren", M_GetNumChildren},
    {"GetChildByIndex", M_GetChildByIndex},
    {"GetNumProperties", M_GetNumProperties},
    {"GetPropertyNameByIndex", M_GetPropertyNameByIndex},
};

int TableIndex(lua_State* L) {
  DB_METHOD(2);
  if (!IsName(L, 2)) return 0;
  const std::string key = NameAt(L, 2);
  for (const luaL_Reg& method : kMethods) {
    if (key == method.name) {
      lua_pushcfunction(L, method.func);
      return 1;
    }
  }
  PropertyDb* table = CheckTable(L, 1);
  if (table->HasTable(key.c_str())) {
    PushTableObject(L, table->GetTable(key.c_str()));
    return 1;
  }
  // Field access reads element 0; GetProperty takes an index for the others.
  return PushPropertyValue(L, 1, table, key.c_str(), 0);
}

int TableNewIndex(lua_State* L) {
  DB_METHOD(3);
  // Key and value are at stack indices 2 and 3, and the nesting count starts at 0.
  AssignField(L, CheckTable(L, 1), 2, 3, 0);
  return 0;
}

int CommandCall(lua_State* L) {
  // Lua passes the called object as argument 1. Trimming to one argument discards whatever else
  // script passed in the call.
  DB_METHOD(1);
  luaL_checktype(L, 1, LUA_TTABLE);
  lua_getfield(L, 1, "Table");
  PropertyDb* table = CheckTable(L, -1);
  lua_getfield(L, 1, "Property");
  // The name stays on the Lua stack until this function returns, which keeps the pointer valid
  // while the command runs.
  const char* name = luaL_checkstring(L, -1);
  table->RunCommand(name);
  return 0;
}

#undef DB_METHOD

struct Constant {
  const char* name;
  int value;
};

// CreateProperty casts the script's number straight to PropertyDbType, so the PROPTYPE values must
// match that enum. Property flags and table flags are separate sets, which is why their values
// repeat.
const Constant kConstants[] = {
    {"PROPTYPE_NONE", 0},       {"PROPTYPE_BYTE", 1},     {"PROPTYPE_STRING", 2},   {"PROPTYPE_WSTRING", 3},
    {"PROPTYPE_POOLSTRING", 4}, {"PROPTYPE_BOOL", 5},     {"PROPTYPE_INT", 6},      {"PROPTYPE_FLOAT", 7},
    {"PROPTYPE_COLOR", 8},      {"PROPTYPE_VECTOR2", 9},  {"PROPTYPE_VECTOR3", 10}, {"PROPTYPE_VECTOR4", 11},
    {"PROPTYPE_TABLEREF", 12},  {"PROPTYPE_COMMAND", 13}, {"NUM_PROPERTY_TYPES", 14}, {"PROP_ARRAY", 1},
    {"PROP_ARRAY_PTR", 2},      {"TABLE_NONE", 0},        {"TABLE_PERSISTENT", 1},  {"TABLE_RUNTIME", 2},
    {"TABLE_READONLY", 4},
};

}  // namespace

bool BindPropertyDb(lua_State* L) {
  // The database must be current before binding; otherwise nothing is installed and the caller
  // gets false.
  if (L == nullptr || !PropertyDb::HasCurrent()) return false;
  const int top = lua_gettop(L);
  lua_pushstring(L, "db");
  // "db" wraps the database that is current now, so binding again is what points it at another
  // one. The metatable is fetched or made here by name, since PushTableObject relies on it already
  // being registered.
  PushPointerUserdata(L, PropertyDb::GetCurrent());
  luaL_newmetatable(L, kTableMeta);
  lua_pushcfunction(L, TableIndex);
  lua_setfield(L, -2, "__index");
  lua_pushcfunction(L, TableNewIndex);
  lua_setfield(L, -2, "__newindex");
  lua_setmetatable(L, -2);
  // Takes the key "db" and the userdata in one step, bypassing any metamethods on the globals
  // table.
  lua_rawset(L, LUA_GLOBALSINDEX);
  luaL_newmetatable(L, kCommandMeta);
  lua_pushcfunction(L, CommandCall);
  lua_setfield(L, -2, "__call");
  lua_pop(L, 1);
  for (const Constant& c : kConstants) {
    lua_pushnumber(L, c.value);
    lua_setglobal(L, c.name);
  }
  lua_settop(L, top);
  return true;
}

// Binds into the script host's own Lua state, and reports false while the host or its state does
// not exist.
bool BindPropertyDb() {
  ScriptHost* host = ScriptHost::Instance();
  if (host == nullptr || host->GetState() == nullptr) return false;
  return BindPropertyDb(host->GetState()->GetState());
}

}  // namespace KSCRIPT
