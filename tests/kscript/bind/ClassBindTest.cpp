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
  // Restores the fixture's tables for the other tests of this process.
  Gadget::BeginRegistration("Gadget");
  Gadget::AddMethods(g_gadgetBase);
  Gadget::AddMethods(g_gadgetMore);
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
