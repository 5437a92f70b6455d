/*
 * Runs short Lua chunks against the property database binding and compares script results, or the
 * contents of the fake database afterwards, with fixed expectations. The main fixture fills a Car
 * table, makes its root current and only then binds, because binding needs a current database.
 * Scripts reach the tables through the global db, while the tests look at the same tables directly
 * from C++. The current database is shared by all tests of the process, so both fixtures clear it
 * when they end. The last tests cover binding with no database and binding through the script
 * host.
 */
#include "FakePropertyDb.h"
#include "../host/HostFixture.h"
#include "kscript/bind/PropertyDbBind.h"

namespace {

using kscript_test::FakeDb;
using kscript_test::FatalLog;
using kscript_test::Hex;
using kscript_test::RunAndRead;

// The member order matters: state is declared after root and so is destroyed first, while the
// tables its script objects refer to still exist. L is taken from state and must follow it.
class PropertyDbBindTest : public testing::Test {
 protected:
  PropertyDbBindTest() {
    FakeDb* car = root.Child("Car");
    car->Add("Byte", KCORE::PROPTYPE_BYTE).values[0][0] = 200;
    car->Add("Name", KCORE::PROPTYPE_STRING).text = "Rocket";
    car->Add("Wide", KCORE::PROPTYPE_WSTRING).wide = u"Hi";
    car->Add("Pool", KCORE::PROPTYPE_POOLSTRING);
    car->Add("Flag", KCORE::PROPTYPE_BOOL).values[0][0] = 1;
    FakeDb::Property& ints = car->Add("Gears", KCORE::PROPTYPE_INT, 3);
    // Only element 1 is set, so the tests can tell a plain field read, which gives element 0, from
    // GetProperty with index 1, which gives 5.
    ints.values[1][0] = 5;
    car->Add("Mass", KCORE::PROPTYPE_FLOAT).values[0][0] = 1250.5f;
    // Packed with alpha in the top byte, then red, green and blue. Scripts see red first and alpha
    // last: 0x80FF2010 becomes 255, 32, 16, 128.
    car->Add("Paint", KCORE::PROPTYPE_COLOR).colors[0] = 0x80FF2010;
    car->Add("Size", KCORE::PROPTYPE_VECTOR2).values[0] = {1, 2, 0, 0};
    car->Add("Pos", KCORE::PROPTYPE_VECTOR3).values[0] = {1, 2, 3, 0};
    car->Add("Rot", KCORE::PROPTYPE_VECTOR4).values[0] = {1, 2, 3, 4};
    FakeDb::Property& refs = car->Add("Link", KCORE::PROPTYPE_TABLEREF, 2);
    // A path from the root, not from Car. The second element stays empty and must read as nil.
    refs.refs[0] = "Car.Engine";
    car->Add("Reset", KCORE::PROPTYPE_COMMAND);
    car->Child("Engine")->Add("Power", KCORE::PROPTYPE_FLOAT).values[0][0] = 300;
    // Shares its name with a binding method, to show that db.Car.GetName yields the method and
    // that GetTable still reaches the table.
    car->Child("GetName")->Add("Hidden", KCORE::PROPTYPE_INT).values[0][0] = 1;
    // The root gets both a table and a property of this name: GetArrayObject finds the table, and
    // GetArraySize reads the length of the property.
    root.Child("Wheels[2]");
    root.Add("Wheels[2]", KCORE::PROPTYPE_INT, 4);
    root.MakeCurrent();
    EXPECT_TRUE(KSCRIPT::BindPropertyDb(L));
  }
  ~PropertyDbBindTest() override { FakeDb::ClearCurrent(); }
  FakeDb* Car() { return static_cast<FakeDb*>(root.GetTable("Car")); }
  std::string Run(const std::string& chunk) { return RunAndRead(state, chunk); }

  FakeDb root;
  KSCRIPT::LuaState state{"unnamed", true};
  lua_State* L = state.GetState();
};

// Covers plain field reads, indexed reads through GetProperty, and dotted paths. A table reference
// reads as the table it names, so Link.Power gives the 300 stored in Engine.
TEST_F(PropertyDbBindTest, ReadsByType) {
  struct Case {
    const char* chunk;
    const char* result;
  } cases[] = {
      {"result = db.Car.Byte", "200"},
      {"result = db.Car.Name", "Rocket"},
      {"result = ConvertFromWString(db.Car.Wide)", "Hi"},
      {"result = tostring(db.Car.Pool)", "nil"},
      {"result = db.Car.Flag", "true"},
      {"result = db.Car.Gears", "0"},
      {"result = db.Car:GetProperty('Gears', 1)", "5"},
      {"result = db.Car.Mass", "1250.5"},
      {"result = table.concat(db.Car.Paint, ',')", "255,32,16,128"},
      {"result = tostring(db.Car.Paint ~= db.Car.Paint)", "true"},  // a fresh table each read
      {"result = table.concat(db.Car.Size, ',')", "1,2"},
      {"result = table.concat(db.Car.Pos, ',')", "1,2,3"},
      {"result = table.concat(db.Car.Rot, ',')", "1,2,3,4"},
      {"result = db.Car.Link.Power", "300"},
      {"result = tostring(db.Car:GetProperty('Link', 1))", "nil"},
      {"result = db['Car.Engine'].Power", "300"},
      {"result = PROPTYPE_VECTOR3 .. NUM_PROPERTY_TYPES .. TABLE_READONLY .. PROP_ARRAY_PTR", "101442"},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(c.chunk), c.result) << c.chunk;
  // Wide text reaches Lua as UTF-16 bytes, low byte first, with the two-byte terminator included:
  // 4800 for H, 6900 for i, then 0000.
  EXPECT_EQ(Hex(Run("result = db.Car.Wide")), "480069000000");
}

// Reading a command property gives a callable object that remembers its name and its table, so the
// call is recorded by Car and not by the root.
TEST_F(PropertyDbBindTest, CommandsRunThroughTheirTable) {
  EXPECT_EQ(Run("local c = db.Car.Reset result = c.Property c()"), "Reset");
  EXPECT_EQ(Car()->commands, std::vector<std::string>{"Reset"});
}

// The chunk sets no result, hence the nil. Assignments to Pool and Link are accepted without
// effect or error.
TEST_F(PropertyDbBindTest, WritesByType) {
  EXPECT_EQ(Run("local c = db.Car c.Byte = 513 c.Name = 'Comet' c.Wide = ConvertToWString('Yo') c.Flag = 0"
                " c.Mass = 2.5 c.Paint = {255, 0, 0, 255} c.Size = {7, 8} c.Pos = {4, 5} c.Rot = {1, 1, 1, 1}"
                " c:SetProperty('Gears', 6, 2) c.Pool = 'ignored' c.Link = 'ignored' c.Gears = nil"),
            "nil");
  FakeDb* car = Car();
  // 513 is 2 * 256 + 1, so 1 remains.
  EXPECT_EQ(car->Prop("Byte").values[0][0], 1);  // the low 8 bits
  EXPECT_EQ(car->Prop("Name").text, "Comet");
  EXPECT_EQ(car->Prop("Wide").wide, u"Yo");
  EXPECT_EQ(car->Prop("Flag").values[0][0], 0);
  EXPECT_EQ(car->Prop("Mass").values[0][0], 2.5f);
  EXPECT_EQ(car->Prop("Paint").colors[0], 0xFFFF0000u);
  EXPECT_EQ(car->Prop("Size").values[0], (std::array<float, 4>{7, 8, 0, 0}));
  // A table shorter than the vector clears the rest: {4, 5} replaces {1, 2, 3} and leaves 0 in the
  // third component.
  EXPECT_EQ(car->Prop("Pos").values[0], (std::array<float, 4>{4, 5, 0, 0}));
  EXPECT_EQ(car->Prop("Gears").values[2][0], 6);
  EXPECT_EQ(car->Prop("Gears").values[0][0], 0);
}

// Each chunk fails inside pcall, so its message comes back as a value with the chunk position in
// front. Gears has 3 elements, which makes index 3 the first one past the end.
TEST_F(PropertyDbBindTest, ScriptMisuseIsAnErrorNotAWildWrite) {
  struct Case {
    const char* chunk;
    const char* message;
  } cases[] = {
      {"db.Car:SetProperty('Gears', 1, 3)", "PropertyDb: out-of-bounds access of property 'Gears'"},
      {"db.Car:SetProperty('Gears', 1, -1)", "PropertyDb: out-of-bounds access of property 'Gears'"},
      {"db.Car:SetProperty('Paint', {1, 2, 3, 4}, 1)", "PropertyDb: out-of-bounds access of property 'Paint'"},
      {"db.Car.Pos = 5", "PropertyDb: property 'Pos' cannot take a number"},
      {"db.Car.Name = {}", "PropertyDb: property 'Name' cannot take a table"},
      {"db.Car.Wide = true", "PropertyDb: property 'Wide' cannot take a boolean"},
      {"db.GetName(5)", "bad argument #1 to 'GetName' (propertydbbind expected, got number)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run(std::string("local ok, m = pcall(function() ") + c.chunk + " end) result = m"),
              std::string("test:1: ") + c.message)
        << c.chunk;
  }
  // The error text alone would not prove that the write was stopped in time; the fake counts each
  // bad index that reaches a setter.
  EXPECT_EQ(Car()->outOfRangeWrites, 0);
}

// select('#', ...) counts return values, which tells a method that returns nothing from one that
// returns nil. The fractional index 2.7 is cut to 2 and so finds "Wheels[2]".
TEST_F(PropertyDbBindTest, MethodsAndTheirNames) {
  struct Case {
    const char* chunk;
    const char* result;
  } cases[] = {
      {"result = type(db.Car.GetName)", "function"},  // the method hides the sub-table
      {"result = db.Car:GetTable('GetName').Hidden", "1"},
      {"result = db.Car:GetName() .. ' ' .. db.Car.Engine:GetFullPath()", "Car Car.Engine"},
      {"result = select('#', db.Car:GetParent())", "0"},  // a top-level table has no parent object
      {"result = db.Car.Engine:GetParent():GetName()", "Car"},
      {"result = db.Car:GetNumChildren() .. db.Car:GetChildByIndex(1):GetName()", "2GetName"},
      {"result = select('#', db.Car:GetChildByIndex('x'))", "0"},
      {"result = db.Car:GetNumProperties() .. db.Car:GetPropertyNameByIndex(1)", "13Name"},
      {"result = tostring(db.Car:GetPropertyNameByIndex(99))", "nil"},
      {"result = db.Car:GetPropertyArraySize('Gears') .. select('#', db.Car:GetPropertyArraySize('None'))", "30"},
      {"result = select('#', db.Car:GetTable('Nope'))", "0"},
      {"result = db.GetArrayObject('Wheels', 2.7):GetName()", "Wheels[2]"},
      {"result = select('#', db.GetArrayObject('Wheels', 5))", "0"},
      {"result = db.GetArraySize('Wheels', 2)", "4"},
      {"result = select('#', db.GetArraySize({}, 2))", "0"},
      {"result = tostring(db.Car:CreateProperty('New', PROPTYPE_INT))", "false"},
      {"result = db.Car:AddTable('Engine', TABLE_RUNTIME):GetName()", "Engine"},
      {"db.Car:RemoveTable('Engine') result = 'removed'", "removed"},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(c.chunk), c.result) << c.chunk;
  // CreateProperty was called without a count, and the binding passed 1.
  EXPECT_EQ(Car()->lastCreateCount, 1);
  EXPECT_TRUE(static_cast<FakeDb*>(Car()->GetTable("Engine"))->removed);
  EXPECT_FALSE(Car()->removed);
  // Without a name, RemoveTable applies to the table it is called on.
  EXPECT_EQ(Run("db.Car:RemoveTable() result = 'self'"), "self");
  EXPECT_TRUE(Car()->removed);
}

TEST_F(PropertyDbBindTest, AssigningNewFieldsAndLuaTables) {
  // Tables made under Car from here on inherit the flag, so the nested Setup and Springs can be
  // filled. Engine was made earlier and lacks it, which suffices because its Power already exists.
  Car()->canCreate = true;
  EXPECT_EQ(Run("db.Car.Speed = 3.5 db.Car.On = true db.Car.Label = 'x' db.Car.Dir = {1, 2, 3}"
                " db.Car.Setup = { Springs = { Front = 2, Rear = 3 }, Note = 'n' }"
                " result = db.Car.Setup.Springs.Rear .. db.Car.Setup.Note .. db.Car.Dir[3]"),
            "3n3");
  // The type of a new property follows the Lua value: a number becomes a float, and a table of
  // three numbers a Vector3.
  EXPECT_EQ(Car()->GetPropertyType("Speed"), KCORE::PROPTYPE_FLOAT);
  EXPECT_EQ(Car()->GetPropertyType("On"), KCORE::PROPTYPE_BOOL);
  EXPECT_EQ(Car()->GetPropertyType("Dir"), KCORE::PROPTYPE_VECTOR3);
  // Copying into an existing sub-table writes its fields.
  EXPECT_EQ(Run("db.Car.Engine = { Power = 450 } result = db.Car.Engine.Power"), "450");
  // A table that contains itself would be copied without end; the depth limit turns that into a
  // script error.
  EXPECT_EQ(Run("local t = {} t.again = t local ok, m = pcall(function() db.Car.Loop = t end) result = m"),
            "test:1: PropertyDb: tables nested too deeply to copy");
}

// canCreate stays off here, so the new field cannot be made and exactly one report is expected.
TEST_F(PropertyDbBindTest, NewFieldsInTheBinaryDatabaseAreReported) {
  FatalLog log;
  Run("db.Car.Speed = 3.5");
  EXPECT_EQ(log.Messages(), std::vector<std::string>{"PropertyDb: could not find property 'Speed' in table 'Car'"});
}

// db keeps reading from root, hence "Rocket", while GetArraySize asks whichever database is
// current at the call and finds 9 elements instead of 4.
TEST_F(PropertyDbBindTest, DbStaysWithItsDatabaseWhileLookupsFollowTheCurrentOne) {
  FakeDb other;
  other.Child("Wheels[2]");
  other.Add("Wheels[2]", KCORE::PROPTYPE_INT, 9);
  other.MakeCurrent();
  EXPECT_EQ(Run("result = db.Car.Name .. db.GetArraySize('Wheels', 2)"), "Rocket9");
  FakeDb::ClearCurrent();
  EXPECT_EQ(Run("result = tostring(db.Car)"), "nil");  // no current database: nothing at all
  root.MakeCurrent();
}

// A failed bind must leave no globals behind, neither db nor the type constants.
TEST(PropertyDbBind, NothingToBindWithoutACurrentDatabase) {
  FakeDb::ClearCurrent();
  KSCRIPT::LuaState state("unnamed", true);
  EXPECT_FALSE(KSCRIPT::BindPropertyDb(state.GetState()));
  EXPECT_EQ(RunAndRead(state, "result = tostring(db) .. tostring(PROPTYPE_INT)"), "nilnil");
}

// Makes root current before the test body runs, because the host binds during Init.
class HostWithDatabase : public testing::Test {
 protected:
  HostWithDatabase() { root.MakeCurrent(); }
  ~HostWithDatabase() override { FakeDb::ClearCurrent(); }
  FakeDb root;
};

TEST_F(HostWithDatabase, HostBindsTheDatabaseCurrentAtInit) {
  root.Child("Settings")->Add("Volume", KCORE::PROPTYPE_INT).values[0][0] = 7;
  KSCRIPT::ScriptHost* host = KSCRIPT::ScriptHost::Acquire();
  host->Init();
  EXPECT_EQ(RunAndRead(*host->GetState(), "result = db.Settings.Volume"), "7");
  // Balances Acquire while root still exists.
  KSCRIPT::ScriptHost::Release();
}

}  // namespace
