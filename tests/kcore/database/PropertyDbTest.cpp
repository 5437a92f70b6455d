/*
 * Builds a small property database with the writer, loads the bytes back as an image and checks
 * the getters, setters, error messages and refusal of damaged input. SampleBytes is the common
 * input: most tests load it afresh, and the damage test alters copies of it word by word, so a
 * change to its tables or their order also moves the offsets used there. Misuse does not stop the
 * program here; its messages are gathered in g_fatal and compared word for word. The last test
 * goes through a file and the global database instead, where names are set first, then loaded,
 * then released.
 */
#include "kcore/database/LiteDb.h"

#include "kcore/debug/Fatal.h"
#include "kcore/math/Vector.h"

#include <gtest/gtest.h>

#include "support/FatalCapture.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace KCORE;

using kcore_test::FatalCapture;
// Another name for the list that FatalCapture::messages() returns, so the tests clear and read the
// same messages that a capture collects.
std::vector<std::string>& g_fatal = FatalCapture::messages();

// Appended values belong to the property added last, so the order of calls matters: two AppendInt
// calls after Laps make it an array of two. The tests count on these names, values and positions;
// MalformedImagesAreRefused also uses the record numbers.
std::vector<uint8_t> SampleBytes() {
  LiteDbWriter writer;
  EXPECT_TRUE(writer.AddTable("Settings.Empty"));
  EXPECT_TRUE(writer.AddProperty("Settings.Gameplay", "Laps", PROPTYPE_INT));
  writer.AppendInt(3);
  writer.AppendInt(-5);
  EXPECT_TRUE(writer.AddProperty("Settings.Gameplay", "Gravity", PROPTYPE_FLOAT));
  writer.AppendFloat(9.81f);
  EXPECT_TRUE(writer.AddProperty("Settings.Gameplay", "Enabled", PROPTYPE_BOOL));
  writer.AppendBool(true);
  EXPECT_TRUE(writer.AddProperty("Settings.Gameplay", "Level", PROPTYPE_BYTE));
  writer.AppendByte(200);
  EXPECT_TRUE(writer.AddProperty("Settings.Gameplay", "Tint", PROPTYPE_COLOR));
  writer.AppendColor(0x80FF0010u);
  EXPECT_TRUE(writer.AddProperty("Settings.Gameplay", "Spawn", PROPTYPE_VECTOR3));
  const float spawn[3] = {1, 2, 3};
  writer.AppendFloats(spawn, 3);
  EXPECT_TRUE(writer.AddProperty("Settings.Gameplay", "Title", PROPTYPE_STRING));
  writer.AppendString("Derby");
  EXPECT_TRUE(writer.AddProperty("Settings.Gameplay", "Wide", PROPTYPE_WSTRING));
  writer.AppendWString(u"\x4E2D\x6587");
  EXPECT_TRUE(writer.AddProperty("Settings.Gameplay", "Next", PROPTYPE_TABLEREF));
  writer.AppendTableRef("Settings.Empty");
  // An empty name stands for no table; reading this second element gives null instead of a path.
  writer.AppendTableRef("");
  // A command gets no Append call, since it has no value to store.
  EXPECT_TRUE(writer.AddProperty("Cars", "Reload", PROPTYPE_COMMAND));
  std::string error;
  std::vector<uint8_t> bytes = writer.Build(&error);
  EXPECT_FALSE(bytes.empty()) << error;
  return bytes;
}

TEST(LiteDb, WrittenDatabaseAnswersEveryGetter) {
  std::string error;
  auto image = LiteDbImage::FromBytes(SampleBytes(), &error);
  ASSERT_TRUE(image) << error;
  PropertyDb* root = image->GetRoot();
  EXPECT_EQ(root->GetParent(), nullptr);
  // Settings and Cars are the direct children; Empty and Gameplay lie one level further down and
  // are not counted.
  EXPECT_EQ(root->GetNumChildren(), 2);
  EXPECT_STREQ(root->GetChildByIndex(0)->GetName(), "Settings");
  EXPECT_STREQ(root->GetChildByIndex(1)->GetName(), "Cars");
  ASSERT_TRUE(root->HasTable("Settings.Gameplay"));
  EXPECT_FALSE(root->HasTable("Settings.Missing"));
  // The empty part after the last dot names no table, so the path must not fall back to Settings.
  EXPECT_FALSE(root->HasTable("Settings."));
  PropertyDb* game = root->GetTable("Settings.Gameplay");
  // Adding a table that already exists gives the existing one, so callers may use it without
  // asking first.
  EXPECT_EQ(root->AddTable("Settings.Gameplay", 0), game);
  EXPECT_EQ(game->GetParent(), root->GetTable("Settings"));
  char path[kPropertyDbPathSize];
  EXPECT_STREQ(game->GetFullPath(path), "Settings.Gameplay");
  EXPECT_STREQ(root->GetFullPath(path), "");
  char small[5];
  // The size counts the terminator: five bytes hold four characters of the path.
  EXPECT_STREQ(game->GetFullPath(small, sizeof small), "Sett");

  EXPECT_EQ(game->GetNumProperties(), 9);
  EXPECT_STREQ(game->GetPropertyNameByIndex(0), "Laps");
  // The nine properties have the indexes 0 to 8. A name index out of range gives null without a
  // report, unlike GetChildByIndex, which reports it.
  EXPECT_EQ(game->GetPropertyNameByIndex(9), nullptr);
  EXPECT_EQ(game->GetPropertyNameByIndex(-1), nullptr);
  EXPECT_TRUE(game->HasProperty("Gravity"));
  EXPECT_FALSE(game->HasProperty("gravity"));
  EXPECT_EQ(game->GetPropertyType("Spawn"), PROPTYPE_VECTOR3);
  EXPECT_EQ(game->GetPropertyArraySize("Laps"), 2);
  EXPECT_EQ(game->GetInt("Laps"), 3);
  EXPECT_EQ(game->GetInt("Laps", 1), -5);
  EXPECT_FLOAT_EQ(game->GetFloat("Gravity"), 9.81f);
  EXPECT_TRUE(game->GetBool("Enabled"));
  EXPECT_EQ(game->GetByte("Level"), 200);
  uint32_t color = 0;
  game->GetColor("Tint", &color);
  EXPECT_EQ(color, 0x80FF0010u);
  Vector3 v;
  game->GetVector3("Spawn", &v);
  EXPECT_EQ(v.z, 3.0f);
  EXPECT_STREQ(game->GetString("Title"), "Derby");
  char16_t wide[8];
  EXPECT_EQ(std::u16string(game->GetWString("Wide", wide, 8)), u"\x4E2D\x6587");
  // The size is in characters, not bytes, and includes the terminator, so 2 leaves room for one of
  // the two characters.
  EXPECT_EQ(std::u16string(game->GetWString("Wide", wide, 2)), u"\x4E2D");
  EXPECT_STREQ(game->GetTableRef(path, "Next", 0), "Settings.Empty");
  EXPECT_EQ(game->GetTableRef(path, "Next", 1), nullptr);
  // A loaded image takes new values for the properties it has but no new properties, and refusing
  // one is not reported as an error.
  EXPECT_FALSE(game->CreateProperty("New", PROPTYPE_INT, 0, 1));
  EXPECT_FALSE(game->HasProperty("New"));
  // There is no result to compare; the call only has to find the command and return.
  root->GetTable("Cars")->RunCommand("Reload");
}

TEST(LiteDb, MisuseIsReportedWithItsMessage) {
  auto image = LiteDbImage::FromBytes(SampleBytes(), nullptr);
  ASSERT_TRUE(image);
  PropertyDb* root = image->GetRoot();
  PropertyDb* game = root->GetTable("Settings.Gameplay");
  FatalCapture capture;
  struct Case {
    std::function<void()> call;
    const char* message;
  };
  char buffer[kPropertyDbPathSize];
  // In the messages about types, "code" is the type the call asks for and "database" the stored
  // one: GetFloat on the int property Laps gives 7 and 6. The calls that return a value mostly
  // check it too, because after a report the caller must still get null, zero, false or an empty
  // text.
  const Case cases[] = {
      {[&] { EXPECT_EQ(root->GetChildByIndex(2), nullptr); },
       "PropertyDb: Out-of-bounds child access (, 2)"},
      {[&] { EXPECT_EQ(game->GetChildByIndex(-1), nullptr); },
       "PropertyDb: Out-of-bounds child access (Gameplay, -1)"},
      {[&] { EXPECT_EQ(root->GetTable("Settings.Nope"), nullptr); },
       "PropertyDb: Table 'Settings.Nope' not found!"},
      {[&] { root->RemoveTable("Gone"); }, "PropertyDb: Table 'Gone' not found!"},
      {[&] { EXPECT_EQ(game->GetInt("Nope"), 0); },
       "PropertyDb: could not find property 'Nope' in table 'Gameplay'"},
      {[&] { game->GetPropertyType("Nope"); },
       "PropertyDb: could not find property 'Nope' in table 'Gameplay'"},
      {[&] { game->GetPropertyArraySize("Nope"); },
       "PropertyDb: could not find property 'Nope' in table 'Gameplay'"},
      {[&] { EXPECT_EQ(game->GetFloat("Laps"), 0.0f); },
       "PropertyDb: property 'Laps' in table 'Gameplay' is of wrong type (code: 7, database: 6)"},
      {[&] { EXPECT_STREQ(game->GetString("Laps"), ""); },
       "PropertyDb: property 'Laps' in table 'Gameplay' is of wrong type (code: 2, database: 6)"},
      {[&] { EXPECT_EQ(game->GetInt("Laps", 2), 0); },
       "PropertyDb: out-of-bounds access of property 'Laps'"},
      {[&] { EXPECT_EQ(game->GetTableRef(buffer, "Next", 5), nullptr); },
       "PropertyDb: out-of-bounds access of property 'Next'"},
      // Setters are checked as getters are, so a bad index never writes.
      {[&] { EXPECT_FALSE(game->SetInt("Laps", 1, 7)); },
       "PropertyDb: out-of-bounds access of property 'Laps'"},
      {[&] { EXPECT_FALSE(game->SetFloat("Laps", 1)); },
       "PropertyDb: property 'Laps' in table 'Gameplay' is of wrong type (code: 7, database: 6)"},
      {[&] {
         Vector2 v;
         game->GetVector2("Spawn", &v);
         // A getter with an output argument leaves zeros there when the type is wrong, although
         // Spawn holds 1, 2, 3.
         EXPECT_EQ(v.x, 0.0f);
       },
       "PropertyDb: property 'Spawn' in table 'Gameplay' is of wrong type (code: 9, database: 10)"},
      {[&] { EXPECT_FALSE(game->SetString("Missing", "x")); },
       "PropertyDb: could not find property 'Missing' in table 'Gameplay'"},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so that the size check proves one message per call, neither none nor
    // two.
    g_fatal.clear();
    c.call();
    ASSERT_EQ(g_fatal.size(), 1u) << c.message;
    EXPECT_EQ(g_fatal[0], c.message);
  }
}

TEST(LiteDb, SettersOverrideUntilRemoved) {
  auto image = LiteDbImage::FromBytes(SampleBytes(), nullptr);
  ASSERT_TRUE(image);
  PropertyDb* root = image->GetRoot();
  PropertyDb* game = root->GetTable("Settings.Gameplay");
  // Setters take the value before the index: this writes 9 to element 1. Getters have the index
  // right after the name, as in GetInt("Laps", 1).
  EXPECT_TRUE(game->SetInt("Laps", 9, 1));
  EXPECT_TRUE(game->SetBool("Enabled", false));
  EXPECT_TRUE(game->SetByte("Level", 7));
  EXPECT_TRUE(game->SetColor("Tint", 1));
  EXPECT_TRUE(game->SetFloat("Gravity", 1.5f));
  const Vector3 spawn(4, 5, 6);
  EXPECT_TRUE(game->SetVector3("Spawn", &spawn));
  // Far longer than the stored "Derby", so an override must not depend on the room its old text
  // had.
  const std::string longText(1000, 'x');
  EXPECT_TRUE(game->SetString("Title", longText.c_str()));
  EXPECT_TRUE(game->SetWString("Wide", u"abc"));
  // Element 0 was not set and keeps its value from the image; overriding one element leaves the
  // others alone.
  EXPECT_EQ(game->GetInt("Laps"), 3);
  EXPECT_EQ(game->GetInt("Laps", 1), 9);
  EXPECT_FALSE(game->GetBool("Enabled"));
  EXPECT_EQ(game->GetByte("Level"), 7);
  Vector3 v;
  game->GetVector3("Spawn", &v);
  EXPECT_EQ(v.y, 5.0f);
  EXPECT_EQ(game->GetString("Title"), longText);
  char16_t wide[8];
  EXPECT_EQ(std::u16string(game->GetWString("Wide", wide, 8)), u"abc");

  root->RemoveTable("Settings");  // reaches every table below
  // The table pointer taken before RemoveTable is still good, and the values of the image show
  // through again because the setters never changed the image itself.
  EXPECT_EQ(game->GetInt("Laps", 1), -5);
  EXPECT_TRUE(game->GetBool("Enabled"));
  EXPECT_FLOAT_EQ(game->GetFloat("Gravity"), 9.81f);
  EXPECT_STREQ(game->GetString("Title"), "Derby");
  EXPECT_EQ(std::u16string(game->GetWString("Wide", wide, 8)), u"\x4E2D\x6587");
  EXPECT_TRUE(root->HasTable("Settings.Gameplay"));  // tables stay
}

// Stores the value low byte first on any host: 511, which is 0x1FF, becomes FF 01 00 00. The index
// is not checked, so four bytes must exist from at onwards.
void PutU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<uint8_t>(value >> (8 * k));
}

// Reads back what PutU32 writes. Each byte is widened to 32 unsigned bits before the shift, so a
// top byte of 0x80 or more does not run into the sign of an int.
uint32_t GetU32(const std::vector<uint8_t>& bytes, size_t at) {
  uint32_t value = 0;
  for (int k = 0; k < 4; ++k) value |= static_cast<uint32_t>(bytes[at + k]) << (8 * k);
  return value;
}

TEST(LiteDb, MalformedImagesAreRefused) {
  const std::vector<uint8_t> good = SampleBytes();
  ASSERT_TRUE(LiteDbImage::FromBytes(good, nullptr));
  // The areas are located through the header of the good image, so the cases below need no fixed
  // file offsets for them. Inside the areas they do rely on the layout: a table record takes 24
  // bytes and a property record 16.
  const uint32_t tables = GetU32(good, 16);
  const uint32_t props = GetU32(good, 24);
  const uint32_t names = GetU32(good, 28);
  const uint32_t namesSize = GetU32(good, 32);
  const uint32_t data = GetU32(good, 36);
  // Properties in file order: Cars.Reload (0), then Gameplay's Laps (1) to
  // Next (9), Title being 7.
  const uint32_t laps = props + 16;
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* expect;  // part of the error text
  };
  // Each case spoils one thing and leaves the rest sound, so the error has to come from the check
  // it is meant for. In a property record the words at 0, 4, 8 and 12 are name, type, element
  // count and value offset; "element count" therefore writes at laps + 8.
  const Case cases[] = {
      {"short", [](auto& b) { b.resize(20); }, "shorter than the header"},
      {"magic", [](auto& b) { b[3] = 0x1B; }, "bad magic"},
      {"version", [](auto& b) { PutU32(b, 4, 511); }, "unsupported version"},
      {"truncated", [](auto& b) { b.pop_back(); }, "header gives"},
      {"no root", [](auto& b) { PutU32(b, 12, 0); }, "no root"},
      {"huge table count", [](auto& b) { PutU32(b, 12, 0x40000000); }, "table records"},
      {"property offset", [](auto& b) { PutU32(b, 24, 0xFFFFFFF0u); }, "property records"},
      {"names unterminated", [&](auto& b) { b[names + namesSize - 1] = 'x'; }, "names area"},
      {"data size", [](auto& b) { PutU32(b, 40, 0xFFFFFFFFu); }, "data area"},
      {"root parent", [&](auto& b) { PutU32(b, tables + 4, 0); }, "bad parent"},
      {"self parent", [&](auto& b) { PutU32(b, tables + 24 + 4, 1); }, "bad parent"},
      {"child range", [&](auto& b) { PutU32(b, tables + 12, 99); }, "children outside"},
      {"foreign child", [&](auto& b) { PutU32(b, tables + 24 + 8, 2); }, "as its child"},
      {"property range", [&](auto& b) { PutU32(b, tables + 20, 1000); }, "properties outside"},
      {"property name", [&](auto& b) { PutU32(b, props, namesSize); }, "bad name"},
      {"property type", [&](auto& b) { PutU32(b, props + 4, 14); }, "unknown type"},
      {"values", [&](auto& b) { PutU32(b, laps + 12, 0xFFFFFFF0u); }, "outside the data area"},
      {"element count", [&](auto& b) { PutU32(b, laps + 8, 0x80000000u); }, "outside the data area"},
      // A command's elements occupy no bytes: a huge count is refused at once
      // instead of being walked.
      {"command count", [&](auto& b) { PutU32(b, props + 8, 0xFFFFFFFFu); }, "outside the data area"},
      {"string offset",
       [&](auto& b) { PutU32(b, data + GetU32(b, props + 16 * 7 + 12), 0xFFFFFFFFu); },
       "text outside"},
      {"string terminator",
       [&](auto& b) {
         // The record of Title leads to a pair of words in the data area: the offset of the text
         // and its length. Offset plus length is the byte just after the text, which must be its
         // terminator.
         const uint32_t at = data + GetU32(b, props + 16 * 7 + 12);
         b[data + GetU32(b, at) + GetU32(b, at + 4)] = 'x';
       },
       "unterminated text"},
      {"table reference",
       [&](auto& b) { PutU32(b, data + GetU32(b, props + 16 * 9 + 12), 77); },
       "missing table"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, since some of them shorten the bytes and the damage must not add
    // up.
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    std::string error;
    EXPECT_EQ(LiteDbImage::FromBytes(bytes, &error), nullptr) << c.what;
    EXPECT_NE(error.find(c.expect), std::string::npos) << c.what << ": " << error;
  }
}

TEST(LiteDb, WriterRefusesBadInput) {
  LiteDbWriter writer;
  // The two dots leave an empty name between them.
  EXPECT_FALSE(writer.AddTable("A..B"));
  EXPECT_FALSE(writer.AddProperty("A", "x.y", PROPTYPE_INT));
  EXPECT_FALSE(writer.AddProperty("A", "", PROPTYPE_INT));
  EXPECT_TRUE(writer.AddProperty("A", "x", PROPTYPE_INT));
  // A name is taken once per table; asking for another type does not make it a new property.
  EXPECT_FALSE(writer.AddProperty("A", "x", PROPTYPE_FLOAT));
  EXPECT_TRUE(writer.AddProperty("A", "r", PROPTYPE_TABLEREF));
  writer.AppendTableRef("Nowhere");
  std::string error;
  // A reference to a table that was never added makes Build fail: it returns no bytes, and the
  // error names the missing table.
  EXPECT_TRUE(writer.Build(&error).empty());
  EXPECT_NE(error.find("Nowhere"), std::string::npos);
}

TEST(LiteDb, GlobalDatabaseLoadsFromItsFileAndBecomesCurrent) {
  const std::string file = testing::TempDir() + "litedb_global.db";
  {
    LiteDbWriter writer;
    writer.AddProperty("Settings", "Answer", PROPTYPE_INT);
    writer.AppendInt(42);
    std::string error;
    ASSERT_TRUE(writer.WriteFile(file.c_str(), &error)) << error;
  }
  // The names must be set before LoadGlobalDatabase, which takes the file from them.
  // ReleaseGlobalDatabase forgets them again, so each later load in this test sets them anew.
  SetGlobalDatabaseNames("Game", file.c_str());
  EXPECT_STREQ(GetGlobalDatabaseName(), "Game");
  ASSERT_TRUE(LoadGlobalDatabase()) << GetGlobalDatabaseError();
  ASSERT_TRUE(PropertyDb::HasCurrent());
  EXPECT_EQ(PropertyDb::GetCurrent()->GetTable("Settings")->GetInt("Answer"), 42);
  ReleaseGlobalDatabase();
  EXPECT_FALSE(PropertyDb::HasCurrent());
  EXPECT_STREQ(GetGlobalDatabaseFile(), "");

  // A damaged file is refused with a reason and leaves no database.
  FILE* out = std::fopen(file.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  // This text has 12 bytes, fewer than a header, which reaches at least to the word at offset 40.
  // The load therefore stops at the header, and the reason says so.
  std::fputs("PDB\x1A garbage", out);
  std::fclose(out);
  SetGlobalDatabaseNames("Game", file.c_str());
  EXPECT_FALSE(LoadGlobalDatabase());
  EXPECT_FALSE(PropertyDb::HasCurrent());
  EXPECT_NE(std::string(GetGlobalDatabaseError()).find("header"), std::string::npos);
  // A file that does not exist must fail as well, and return false instead of stopping the
  // program.
  SetGlobalDatabaseNames("Game", (file + ".missing").c_str());
  EXPECT_FALSE(LoadGlobalDatabase());
  std::remove(file.c_str());
  ReleaseGlobalDatabase();
}

}  // namespace
