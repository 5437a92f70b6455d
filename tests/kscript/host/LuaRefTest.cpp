/*
 * Checks a reference to a Lua stack slot: converting its value, reading and writing fields, and
 * following fields to further references. Eval leaves each value on the stack and the reference
 * names its slot, so a reference holds only while that slot is in place. Several tests therefore
 * watch the stack top or clear the stack between cases.
 */
#include "ScriptTestUtil.h"
#include "kscript/host/LuaRef.h"
#include "kcore/math/Vector.h"

namespace {

using KSCRIPT::LuaRef;

class LuaRefTest : public testing::Test {
 protected:
  // Pushes the value of a Lua expression and returns a reference to it.
  LuaRef Eval(const char* expression) {
    const std::string chunk = std::string("return ") + expression;
    EXPECT_EQ(state.LoadBuffer(chunk.data(), chunk.size(), "expr"), 0);
    EXPECT_EQ(lua_pcall(L, 0, 1, 0), 0);
    return LuaRef(L, -1);
  }
  // Declared before L, which is initialised from it; members are initialised in order of
  // declaration.
  KSCRIPT::LuaState state{"unnamed", true};
  lua_State* L = state.GetState();
};

// A number, or a string that reads as one, is truncated first, so 0.5 and '0.5' are false. Other
// strings and tables are true but give 0 as int. Values beyond the int range stop at its limits,
// and NaN gives 0.
TEST_F(LuaRefTest, ConversionsOfTheReferencedValue) {
  struct Case {
    const char* expression;
    bool asBool;
    int asInt;
  } cases[] = {
      {"0.5", false, 0},     {"'0.5'", false, 0},  {"'letters'", true, 0}, {"nil", false, 0},
      {"{}", true, 0},       {"true", true, 1},    {"false", false, 0},    {"-2.7", true, -2},
      {"'7.9'", true, 7},    {"0", false, 0},      {"1e40", true, 2147483647},
      {"-1e40", true, -2147483647 - 1},            {"0/0", false, 0},
  };
  for (const Case& c : cases) {
    LuaRef ref = Eval(c.expression);
    EXPECT_EQ(ref.ToBool(), c.asBool) << c.expression;
    EXPECT_EQ(ref.ToInt(), c.asInt) << c.expression;
    // Drops the value Eval pushed; ref must not be used after this.
    lua_settop(L, 0);
  }
  EXPECT_FALSE(LuaRef(L, 5).ToBool());  // a missing slot
}

TEST_F(LuaRefTest, ToStringAndIsFunction) {
  LuaRef number = Eval("12");
  EXPECT_STREQ(number.ToString(), "12");
  EXPECT_EQ(lua_type(L, number.GetIndex()), LUA_TSTRING);  // converted in place
  EXPECT_EQ(Eval("{}").ToString(), nullptr);
  EXPECT_TRUE(Eval("tostring").IsFunction());
  EXPECT_FALSE(Eval("'tostring'").IsFunction());
}

TEST_F(LuaRefTest, FieldReadsAndNavigation) {
  // The __index function answers for absent keys, which shows whether a read goes through
  // metamethods or is raw.
  LuaRef t = Eval("setmetatable({a = 1.5, s = 'txt', n = 3.9, neg = -3.9, [2] = 'two'},"
                  " {__index = function(t, k) return 'meta ' .. k end})");
  const int top = lua_gettop(L);
  EXPECT_FLOAT_EQ(t.GetField<float>("a"), 1.5f);
  EXPECT_EQ(t.GetField<int>("n"), 3);
  EXPECT_EQ(t.GetField<int>("neg"), -3);
  EXPECT_EQ(t.GetField<int>("s"), 0);
  EXPECT_FLOAT_EQ(t.GetField<float>("s"), 0.0f);
  EXPECT_STREQ(t.GetField<const char*>("s"), "txt");
  EXPECT_STREQ(t.GetField<const char*>("missing"), "meta missing");  // ordinary indexing
  EXPECT_EQ(lua_gettop(L), top);

  EXPECT_STREQ(t.Field("other").ToString(), "meta other");
  EXPECT_TRUE(lua_isnil(L, t.Element(9).GetIndex()));  // raw: no metamethod
  EXPECT_STREQ(t.Element(2).ToString(), "two");
  // GetField left the stack as it was, while Field and the two Element calls each left one value:
  // top + 3.
  EXPECT_EQ(lua_gettop(L), top + 3);

  LuaRef plain = Eval("{}");
  EXPECT_EQ(plain.GetField<int>("missing"), 0);
  EXPECT_EQ(plain.GetField<const char*>("missing"), nullptr);
  // CreateTable stores the new table under the key and refers to that same table, not a copy.
  LuaRef child = plain.CreateTable("child");
  EXPECT_TRUE(lua_rawequal(L, child.GetIndex(), plain.Field("child").GetIndex()));
}

TEST_F(LuaRefTest, SetFieldFormsAndTheRawPointerStore) {
  LuaRef log = Eval("{}");
  lua_setglobal(L, "assigned");
  // lua_setglobal popped the table that log referred to, so it is pushed again and log is pointed
  // at the new slot.
  log = Eval("assigned");
  // __newindex runs only for keys that are absent; it notes the type of the value and then stores
  // it with rawset. Each first store is thus recorded unless it is raw.
  LuaRef t = Eval("setmetatable({}, {__newindex = function(t, k, v) assigned[k] = type(v) rawset(t, k, v) end})");
  LuaRef other = Eval("{}");
  int object = 0;
  t.SetField("b", true);
  t.SetField("f", 2.5f);
  t.SetField("i", 7);
  t.SetField("s", "text");
  t.SetField("c", static_cast<lua_CFunction>([](lua_State*) { return 0; }));
  t.SetField("r", other);
  t.SetField("p", static_cast<void*>(&object));
  EXPECT_EQ(log.GetField<const char*>("b"), std::string("boolean"));
  EXPECT_EQ(log.GetField<const char*>("f"), std::string("number"));
  EXPECT_EQ(log.GetField<const char*>("i"), std::string("number"));
  EXPECT_EQ(log.GetField<const char*>("s"), std::string("string"));
  EXPECT_EQ(log.GetField<const char*>("c"), std::string("function"));
  EXPECT_EQ(log.GetField<const char*>("r"), std::string("table"));
  EXPECT_EQ(log.GetField<const char*>("p"), nullptr);  // bypassed __newindex
  EXPECT_EQ(KSCRIPT::ToPointerUserdata(L, t.Field("p").GetIndex()), &object);
  EXPECT_EQ(t.GetField<int>("i"), 7);
  EXPECT_TRUE(lua_rawequal(L, t.Field("r").GetIndex(), other.GetIndex()));
  t.SetField("i");
  EXPECT_TRUE(lua_isnil(L, t.Field("i").GetIndex()));

  LuaRef meta = Eval("{__index = function() return 'via meta' end}");
  LuaRef target = Eval("{}");
  target.SetMetatable(meta);
  EXPECT_STREQ(target.GetField<const char*>("anything"), "via meta");
}

TEST_F(LuaRefTest, ToVector3ReadsRawElements) {
  LuaRef full = Eval("setmetatable({1.5, -2, '3'}, {__index = function() return 99 end})");
  const int top = lua_gettop(L);
  const KCORE::Vector3 v = full.ToVector3();
  EXPECT_EQ(lua_gettop(L), top);
  EXPECT_FLOAT_EQ(v.x, 1.5f);
  EXPECT_FLOAT_EQ(v.y, -2.0f);
  EXPECT_FLOAT_EQ(v.z, 3.0f);
  // An ordinary read of an absent element would give 99, so a 0 proves that the read is raw.
  const KCORE::Vector3 partial = Eval("setmetatable({7}, {__index = function() return 99 end})").ToVector3();
  EXPECT_FLOAT_EQ(partial.x, 7.0f);
  EXPECT_FLOAT_EQ(partial.y, 0.0f);  // missing elements are 0, metatables ignored
  EXPECT_FLOAT_EQ(partial.z, 0.0f);
}

TEST_F(LuaRefTest, PseudoIndicesStayPseudo) {
  // LUA_GLOBALSINDEX is negative but not relative to the top of the stack, so it must be kept as
  // it is and not turned into an absolute slot number.
  LuaRef globals(L, LUA_GLOBALSINDEX);
  globals.SetField("fromEngine", 42);
  EXPECT_EQ(state.GetGlobalInt("fromEngine"), 42);
  EXPECT_EQ(globals.GetIndex(), LUA_GLOBALSINDEX);
  LuaRef registry(L, LUA_REGISTRYINDEX);
  registry.SetField("key", "value");
  EXPECT_STREQ(state.GetRegistryField("key").ToString(), "value");
}

}  // namespace
