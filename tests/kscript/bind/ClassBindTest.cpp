#include "../host/ScriptTestUtil.h"
#include "kscript/bind/ClassBind.h"

#include <memory>

namespace {

using kscript_test::RunAndRead;

// A bound class with per-object variables and a constructor "Widget(value)".
class Widget : public KSCRIPT::ClassBind<Widget> {
 public:
  explicit Widget(int v) : ClassBind<Widget>(true), value(v) {}
  int value;

  static int Create(lua_State* L) {
    Widget* w = new Widget(KSCRIPT::ToEngineInt(luaL_optnumber(L, 1, 0)));
    Created().push_back(w);
    KSCRIPT::PushPointerUserdata(L, w);
    KSCRIPT::SetMetatableByName(L, "Widget", -1);
    w->RegisterScriptObject(L, lua_gettop(L), true);
    return 1;
  }
  static int LuaIndex(lua_State* L) { return Check(L, 1)->Index(L, Data().tables, Data().count); }
  static int LuaNewIndex(lua_State* L) { return Check(L, 1)->NewIndex(L); }
  static int GetValue(lua_State* L) {
    lua_pushnumber(L, Check(L, 1)->value);
    return 1;
  }
  static int Id(lua_State* L) {
    lua_pushnumber(L, Check(L, 1)->GetId());
    return 1;
  }
  static int First(lua_State* L) {
    lua_pushstring(L, "first");
    return 1;
  }
  static int Second(lua_State* L) {
    lua_pushstring(L, "second");
    return 1;
  }
  static std::vector<Widget*>& Created() {
    static std::vector<Widget*> created;
    return created;
  }
};

// The same without variables, and with a second method table.
class Gadget : public KSCRIPT::ClassBind<Gadget> {
 public:
  Gadget() : ClassBind<Gadget>(false) {}
  static int LuaIndex(lua_State* L) { return Check(L, 1)->Index(L, Data().tables, Data().count); }
  static int LuaNewIndex(lua_State* L) { return Check(L, 1)->NewIndex(L); }
  static int Name(lua_State* L) {
    lua_pushstring(L, "base");
    return 1;
  }
  static int NameOverride(lua_State* L) {
    lua_pushstring(L, "override");
    return 1;
  }
};

// "erAswFl" and "ghNWDPO" share one CRC.
KSCRIPT::LuaReg g_widgetMethods[] = {
    {"GetValue", Widget::GetValue, 0}, {"Id", Widget::Id, 0},       {"erAswFl", Widget::First, 0},
    {"ghNWDPO", Widget::Second, 0},    {nullptr, nullptr, 0},
};
KSCRIPT::LuaReg g_gadgetBase[] = {{"Name", Gadget::Name, 0}, {"Other", Gadget::Name, 0}, {nullptr, nullptr, 0}};
KSCRIPT::LuaReg g_gadgetMore[] = {{"Name", Gadget::NameOverride, 0}, {nullptr, nullptr, 0}};

int SwappedName(lua_State* L) {
  lua_pushstring(L, "swapped");
  return 1;
}

class ClassBindTest : public testing::Test {
 protected:
  ClassBindTest() {
    KSCRIPT::CreateClassBindTables(L);
    Widget::BeginRegistration("Widget");
    KSCRIPT::RegisterClass(L, "Widget", Widget::Create, nullptr, Widget::LuaIndex, Widget::LuaNewIndex);
    Widget::AddMethods(g_widgetMethods);
    Gadget::BeginRegistration("Gadget");
    KSCRIPT::RegisterClass(L, "Gadget", nullptr, nullptr, Gadget::LuaIndex, Gadget::LuaNewIndex);
    Gadget::AddMethods(g_gadgetBase);
    Gadget::AddMethods(g_gadgetMore);
    KSCRIPT::PushPointerUserdata(L, &gadget);
    KSCRIPT::SetMetatableByName(L, "Gadget", -1);
    gadget.RegisterScriptObject(L, -1, false);
    lua_setglobal(L, "gadget");
  }
  ~ClassBindTest() override {
    for (Widget* w : Widget::Created()) delete w;
    Widget::Created().clear();
  }
  KSCRIPT::LuaState state{"unnamed", true};
  lua_State* L = state.GetState();
  Gadget gadget;
};

TEST_F(ClassBindTest, MethodsAndVariables) {
  struct Case {
    const char* chunk;
    const char* result;
  } cases[] = {
      {"local w = Widget(5) result = w:GetValue()", "5"},
      {"local w = Widget(1) w.GetValue = 'hidden' result = w.GetValue", "hidden"},
      {"local w = Widget(2) w.GetValue = 'hidden' w.GetValue = nil result = w:GetValue()", "2"},
      {"local w = Widget(3) w.flag = false result = w.flag", "false"},
      {"local a, b = Widget(), Widget() a.x = 1 result = tostring(b.x)", "nil"},
      {"result = Widget().Missing", "nil"},
      {"result = Widget():ghNWDPO()", "first"},  // same hash: the earlier entry
      {"result = pcall(function() return Widget()[{}] end)", "false"},
      {"local w = Widget() w[{}] = 1 result = 'ignored key'", "ignored key"},
      {"gadget.Name = 'x' result = gadget:Name()", "override"},  // no variables; last table first
      {"result = gadget:Other()", "base"},
      {"result = pcall(Widget(1).GetValue, gadget)", "false"},    // wrong class
      {"result = pcall(Widget(1).GetValue, 5)", "false"},
  };
  for (const auto& c : cases) EXPECT_EQ(RunAndRead(state, c.chunk), c.result) << c.chunk;
}

TEST_F(ClassBindTest, ObjectsAreRegisteredByIdAndKeptAlive) {
  ASSERT_EQ(RunAndRead(state, "local a, b, c = Widget(), Widget(), Widget()"
                              " result = (b:Id() - a:Id()) .. ' ' .. (c:Id() - b:Id())"),
            "1 1");
  lua_gc(L, LUA_GCCOLLECT, 0);
  for (Widget* w : Widget::Created()) {
    EXPECT_EQ(RunAndRead(state, "result = type(debug.getregistry().ClassBindNoGC[" + std::to_string(w->GetId()) +
                                    "])"),
              "userdata");
    EXPECT_EQ(RunAndRead(state, "result = type(debug.getregistry().__luavars[" + std::to_string(w->GetId()) + "])"),
              "table");
  }
  EXPECT_EQ(RunAndRead(state, "result = rawget(debug.getregistry().__luavars, " + std::to_string(gadget.GetId()) +
                                  ") == nil"),
            "true");
}

TEST_F(ClassBindTest, IdsComeBackAfterEveryUnusedOne) {
  const int free = KSCRIPT::ClassBindBase::FreeIdCount();
  int first;
  {
    Gadget a;
    first = a.GetId();
    EXPECT_EQ(KSCRIPT::ClassBindBase::FreeIdCount(), free - 1);
  }
  Gadget b;
  EXPECT_NE(b.GetId(), first);
  EXPECT_EQ(KSCRIPT::ClassBindBase::FreeIdCount(), free - 1);
}

TEST_F(ClassBindTest, RunningOutOfIdsIsReported) {
  std::vector<std::unique_ptr<Gadget>> all;
  const int free = KSCRIPT::ClassBindBase::FreeIdCount();
  for (int i = 0; i < free; ++i) all.push_back(std::make_unique<Gadget>());
  kscript_test::FatalLog log;
  { Gadget extra; }
  EXPECT_EQ(log.Messages(), std::vector<std::string>{"ClassBind: all 4096 script object ids are in use"});
  all.clear();
  EXPECT_EQ(KSCRIPT::ClassBindBase::FreeIdCount(), free);
}

TEST_F(ClassBindTest, RegistrationLimits) {
  kscript_test::FatalLog log;
  EXPECT_FALSE(Gadget::AddMethods(g_gadgetBase) && Gadget::AddMethods(g_gadgetBase));
  EXPECT_EQ(log.Messages(), std::vector<std::string>{"ClassBind: class 'Gadget' already holds 3 method tables"});
  EXPECT_EQ(lua_cpcall(L, [](lua_State* S) {
              KSCRIPT::RegisterClass(S, nullptr, nullptr, nullptr, nullptr, nullptr);
              return 0;
            }, nullptr),
            LUA_ERRRUN);
  EXPECT_STREQ(lua_tostring(L, -1), "Class name not given!");
}

// What a name finds is kept per class and state, and found again once the
// class's method tables change; the kept answer never hides a variable.
TEST_F(ClassBindTest, MethodLookupsFollowTableChangesAndVariables) {
  EXPECT_EQ(RunAndRead(state, "result = gadget:Name() .. tostring(gadget.Late)"), "overridenil");
  EXPECT_EQ(RunAndRead(state, "result = tostring(gadget.Name == gadget.Name)"), "true");
  Gadget::BeginRegistration("Gadget");
  Gadget::AddMethods(g_gadgetBase);
  EXPECT_EQ(RunAndRead(state, "result = gadget:Name()"), "base");
  static KSCRIPT::LuaReg late[] = {{"Late", Gadget::NameOverride, 0}, {nullptr, nullptr, 0}};
  Gadget::AddMethods(late);
  EXPECT_EQ(RunAndRead(state, "result = gadget:Late()"), "override");
  EXPECT_EQ(RunAndRead(state, "local w = Widget(4) local before = w:GetValue() w.GetValue = 'mine'"
                              " result = before .. ' ' .. w.GetValue"),
            "4 mine");
  // A check by a copy of the class name (another address) still knows the class.
  const std::string copy = "Widget";
  ASSERT_EQ(RunAndRead(state, "probe = Widget(9) result = 'made'"), "made");
  lua_getglobal(L, "probe");
  EXPECT_EQ(static_cast<Widget*>(KSCRIPT::CheckBoundObject(L, -1, copy.c_str()))->value, 9);
  EXPECT_EQ(static_cast<Widget*>(KSCRIPT::CheckBoundObject(L, -1, copy.c_str()))->value, 9);
  lua_pop(L, 1);
  ASSERT_EQ(RunAndRead(state, "for i = 1, 3 do probe:GetValue() end result = 'indexed'"), "indexed");
  const std::string another = "Widget";
  lua_getglobal(L, "probe");
  EXPECT_EQ(static_cast<Widget*>(KSCRIPT::CheckBoundObject(L, -1, another.c_str()))->value, 9);
  lua_pop(L, 1);
  // Restores the fixture's tables for the other tests of this process.
  Gadget::BeginRegistration("Gadget");
  Gadget::AddMethods(g_gadgetBase);
  Gadget::AddMethods(g_gadgetMore);
}

// Once an object has been indexed it may find its methods without a C call
// (it holds a copy of the class metatable whose "__index" is the method
// cache); every case below indexes first, then does what could tell the two
// roads apart, and must answer as the lookup rule does.
TEST_F(ClassBindTest, IndexedObjectsKeepTheLookupRule) {
  struct Case {
    const char* chunk;
    const char* result;
  } cases[] = {
      // A variable set after the first calls hides the method; gone again, the method is back.
      {"local w = Widget(4) for i = 1, 3 do w:GetValue() end w.GetValue = 'mine' result = w.GetValue", "mine"},
      {"local w = Widget(4) w:GetValue() w.GetValue = 'mine' w.GetValue = nil"
       " local r for i = 1, 3 do r = w:GetValue() end result = r",
       "4"},
      {"local w = Widget(4) w:Id() w.flag = false result = tostring(w.flag)", "false"},
      {"local w = Widget(4) w:Id() w.GetValue = nil result = w:GetValue()", "4"},
      // Missing names, number keys and hash twins.
      {"local w = Widget() w:Id() result = tostring(w.Missing) .. tostring(w.Missing) .. tostring(w[1])", "nilnilnil"},
      {"local w = Widget() w:Id() result = w:ghNWDPO() .. w:erAswFl()", "firstfirst"},
      // A key that is neither string nor number: the same error from an object
      // on either road (b has a variable, so it keeps the C index).
      {"local a, b = Widget(), Widget() a:Id() b.x = 1"
       " local _, ea = pcall(function() return a[{}] end) local _, eb = pcall(function() return b[{}] end)"
       " result = tostring(ea == eb) .. ' ' .. ea",
       "true test:1: bad argument #2 to '?' (string expected, got table)"},
      {"local w = Widget() w:Id() result = tostring(pcall(function() return w[nil] end))", "false"},
      // The same once b has been indexed too (its variables then come first
      // without a C call).
      {"local a, b = Widget(), Widget() a:Id() b.x = 1 b:Id()"
       " local _, ea = pcall(function() return a[{}] end) local _, eb = pcall(function() return b[{}] end)"
       " result = tostring(ea == eb) .. ' ' .. eb",
       "true test:1: bad argument #2 to '?' (string expected, got table)"},
      // Both roads give the same function value; scripts see the class metatable.
      {"local a, b = Widget(), Widget() a:Id() b.v = 1 result = tostring(a.GetValue == b.GetValue)", "true"},
      {"local w = Widget() local before = getmetatable(w) w:Id()"
       " result = tostring(rawequal(before, getmetatable(w)) and rawequal(before, debug.getregistry().Widget))",
       "true"},
      // Lookups through a script table that inherits from the object.
      {"local w = Widget(7) w:Id() local proxy = setmetatable({}, {__index = w}) w.tag = 't'"
       " result = proxy.GetValue(w) .. proxy.tag",
       "7t"},
      // Without variables, assignments stay ignored; the last table added still wins.
      {"for i = 1, 3 do gadget:Name() end gadget.Name = 'x' result = gadget:Name() .. gadget:Other()",
       "overridebase"},
      {"gadget:Name() local w = Widget() w:Id() result = pcall(w.GetValue, gadget)", "false"},
      // Methods check their object alike on either road, also taking turns.
      {"local a, b = Widget(1), Widget(2) b.v = 1 local s = 0"
       " for i = 1, 4 do s = s + a:GetValue() + b:GetValue() + a:GetValue() end result = s",
       "16"},
  };
  for (const auto& c : cases) EXPECT_EQ(RunAndRead(state, c.chunk), c.result) << c.chunk;
}

// Variables belong to the object's id: a second userdata of the same object
// stores one that the first must see, even after the first has been indexed.
TEST_F(ClassBindTest, VariableSetThroughAnotherValueOfTheObject) {
  ASSERT_EQ(RunAndRead(state, "first = Widget(3) for i = 1, 3 do first:GetValue() end result = 'ok'"), "ok");
  Widget* widget = Widget::Created().back();
  KSCRIPT::PushPointerUserdata(L, widget);
  KSCRIPT::SetMetatableByName(L, "Widget", -1);
  lua_setglobal(L, "second");
  EXPECT_EQ(RunAndRead(state, "second.GetValue = 'shared' result = first.GetValue .. second.GetValue"),
            "sharedshared");
  EXPECT_EQ(RunAndRead(state, "second.GetValue = nil result = first:GetValue() + second:GetValue()"), "6");
  EXPECT_EQ(RunAndRead(state, "for i = 1, 3 do second:GetValue() end first.GetValue = 'other way'"
                              " result = second.GetValue"),
            "other way");
  EXPECT_EQ(RunAndRead(state, "first.GetValue = nil result = second:GetValue()"), "3");
  // Announcing another value under the id makes the old one share its variables too.
  ASSERT_EQ(RunAndRead(state, "for i = 1, 3 do first:GetValue() end result = 'ok'"), "ok");
  lua_getglobal(L, "second");
  widget->RegisterScriptObject(L, -1, true);
  lua_pop(L, 1);
  EXPECT_EQ(RunAndRead(state, "second.GetValue = 'again' result = first.GetValue"), "again");
}

// An indexed object with variables keeps them first and its methods current
// through a change of the method tables, a new announcement of the same value
// (which starts it with no variables) and a new registration of the class.
TEST_F(ClassBindTest, IndexedObjectWithVariablesFollowsChanges) {
  ASSERT_EQ(RunAndRead(state, "w = Widget(4) w.tag = 't' for i = 1, 3 do w:GetValue() end result = w.tag"), "t");
  static KSCRIPT::LuaReg swapped[] = {{"GetValue", SwappedName, 0}, {nullptr, nullptr, 0}};
  Widget::BeginRegistration("Widget");
  Widget::AddMethods(swapped);
  EXPECT_EQ(RunAndRead(state, "local r = {} for i = 1, 2 do r[i] = w:GetValue() end"
                              " result = table.concat(r, ' ') .. ' ' .. w.tag .. tostring(w.Id)"),
            "swapped swapped tnil");
  Widget::BeginRegistration("Widget");
  Widget::AddMethods(g_widgetMethods);
  EXPECT_EQ(RunAndRead(state, "local a = w:GetValue() local b = w:GetValue() result = a + b .. w.tag"), "8t");

  Widget* widget = Widget::Created().back();
  lua_getglobal(L, "w");
  widget->RegisterScriptObject(L, -1, true);
  lua_pop(L, 1);
  EXPECT_EQ(RunAndRead(state, "result = tostring(w.tag) .. w:GetValue()"), "nil4");
  EXPECT_EQ(RunAndRead(state, "w.tag = 'again' w:GetValue() result = w.tag"), "again");

  KSCRIPT::RegisterClass(L, "Widget", Widget::Create, nullptr, nullptr, nullptr);
  EXPECT_EQ(RunAndRead(state, "w.shared = 'yes' result = Widget(1).shared .. tostring(w.tag)"), "yesnil");
}

TEST_F(ClassBindTest, DetachedObjectReportsItsLossOnAnyRead) {
  ASSERT_EQ(RunAndRead(state, "gone = Widget(2) for i = 1, 3 do gone:GetValue() end result = 'ok'"), "ok");
  Widget* widget = Widget::Created().back();
  KSCRIPT::DetachScriptObject(L, widget->GetId(), widget);
  EXPECT_EQ(RunAndRead(state, "result = select(2, pcall(function() return gone.Missing end))"),
            "test:1: Widget object no longer exists");
  EXPECT_EQ(RunAndRead(state, "result = select(2, pcall(function() return gone:GetValue() end))"),
            "test:1: Widget object no longer exists");
}

// A change of any method table reaches objects already indexed, in every
// state; a closed state is left out of it.
TEST_F(ClassBindTest, MethodTableChangesReachIndexedObjectsInEveryState) {
  KSCRIPT::LuaState other{"other", true};
  lua_State* O = other.GetState();
  KSCRIPT::CreateClassBindTables(O);
  KSCRIPT::RegisterClass(O, "Gadget", nullptr, nullptr, Gadget::LuaIndex, Gadget::LuaNewIndex);
  Gadget second;
  KSCRIPT::PushPointerUserdata(O, &second);
  KSCRIPT::SetMetatableByName(O, "Gadget", -1);
  second.RegisterScriptObject(O, -1, false);
  lua_setglobal(O, "gadget");
  {
    KSCRIPT::LuaState closed{"closed", true};
    KSCRIPT::CreateClassBindTables(closed.GetState());
    KSCRIPT::RegisterClass(closed.GetState(), "Gadget", nullptr, nullptr, Gadget::LuaIndex, Gadget::LuaNewIndex);
    Gadget third;
    KSCRIPT::PushPointerUserdata(closed.GetState(), &third);
    KSCRIPT::SetMetatableByName(closed.GetState(), "Gadget", -1);
    lua_setglobal(closed.GetState(), "gadget");
    EXPECT_EQ(RunAndRead(closed, "gadget:Name() result = gadget:Name()"), "override");
  }
  const char* twice = "local r = {} for i = 1, 2 do r[i] = gadget:Name() end result = table.concat(r, ' ')";
  EXPECT_EQ(RunAndRead(state, twice), "override override");
  EXPECT_EQ(RunAndRead(other, twice), "override override");

  Gadget::BeginRegistration("Gadget");
  Gadget::AddMethods(g_gadgetBase);
  EXPECT_EQ(RunAndRead(state, twice), "base base");
  EXPECT_EQ(RunAndRead(other, twice), "base base");

  // An entry changed in place, announced with MethodTablesChanged.
  static KSCRIPT::LuaReg edited[] = {{"Name", Gadget::Name, 0}, {nullptr, nullptr, 0}};
  edited[0].func = Gadget::Name;  // as made, also when the test runs again
  Gadget::AddMethods(edited);
  EXPECT_EQ(RunAndRead(state, twice), "base base");
  edited[0].func = SwappedName;
  KSCRIPT::MethodTablesChanged();
  EXPECT_EQ(RunAndRead(state, twice), "swapped swapped");
  EXPECT_EQ(RunAndRead(other, twice), "swapped swapped");

  // A method that goes away reads nil again.
  Gadget::BeginRegistration("Gadget");
  EXPECT_EQ(RunAndRead(state, "result = tostring(gadget.Name) .. ' ' .. tostring(gadget.Name)"), "nil nil");

  Gadget::BeginRegistration("Gadget");
  Gadget::AddMethods(g_gadgetBase);
  Gadget::AddMethods(g_gadgetMore);
  EXPECT_EQ(RunAndRead(state, twice), "override override");
}

// Registering the class again, here without index functions, applies to
// objects already indexed as well.
TEST_F(ClassBindTest, ClassRegisteredAgainAppliesToIndexedObjects) {
  ASSERT_EQ(RunAndRead(state, "for i = 1, 3 do gadget:Name() end result = 'ok'"), "ok");
  KSCRIPT::RegisterClass(L, "Gadget", nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(RunAndRead(state, "gadget.shared = 'yes' result = gadget.shared .. tostring(gadget.Name)"), "yesnil");
}

TEST_F(ClassBindTest, ClassWithoutIndexFunctionsSharesOneTable) {
  KSCRIPT::RegisterClass(L, "Plain", nullptr, nullptr, nullptr, nullptr);
  int a = 0, b = 0;
  for (int* p : {&a, &b}) {
    KSCRIPT::PushPointerUserdata(L, p);
    KSCRIPT::SetMetatableByName(L, "Plain", -1);
  }
  lua_setglobal(L, "b");
  lua_setglobal(L, "a");
  EXPECT_EQ(RunAndRead(state, "a.shared = 'yes' result = b.shared"), "yes");
}

}  // namespace
