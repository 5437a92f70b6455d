/*
 * Checks the XML property database in both directions, from text to records and from writer calls
 * to text. ReadAll parses a string, walks its tables and their properties and flattens what it
 * reads into one line per property, so a whole document compares as a list of strings. Parse
 * errors are observed through FatalCapture, whose message list is read by way of g_documentFatal
 * while a capture is alive. The writer tests use PrintToString, which gathers the chunks sent to
 * its callback and can also record their sizes.
 */
#include "kcore/database/XmlDatabaseDocument.h"

#include "kcore/debug/Fatal.h"

#include <gtest/gtest.h>

#include "support/FatalCapture.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace KCORE;

using kcore_test::FatalCapture;
// Bound by reference, so a test sees messages added after start-up; a copy would stay as it was
// when this was initialised.
std::vector<std::string>& g_documentFatal = FatalCapture::messages();

// Passed to ReadXmlProperty to turn a type name into its number. The match is case-sensitive and
// an unknown name gives 0, so 'property_int' and 'FUNCTION' are both unknown here.
uint32_t TypeCode(const char* name) {
  if (std::strcmp(name, "PROPERTY_INT") == 0) return 2;
  if (std::strcmp(name, "PROPERTY_POOLSTRING") == 0) return 10;
  if (std::strcmp(name, "PROPERTY_TABLE") == 0) return 17;
  if (std::strcmp(name, "PROPERTY_FUNCTION") == 0) return 16;
  return 0;
}

// Keeps the text buffer together with the document parsed from it. The order of the members
// matters: text is ready before the constructor body parses it, and because members are destroyed
// in reverse order it outlives document.
struct Parsed {
  std::string text;
  XmlDocumentPtr document;
  explicit Parsed(std::string xml) : text(std::move(xml)) { document = ParseXmlDocument(text.data()); }
};

// Reads every property of every table as "path type form text|elements".
std::vector<std::string> ReadAll(const char* xml, const char* databaseName) {
  Parsed parsed(xml);
  std::vector<std::string> out;
  const std::string base = MakeXmlBasePath(databaseName);
  for (XmlNode* table = FirstXmlTable(parsed.document.get()); table; table = NextXmlTable(table)) {
    // Worked out once per table and shared by its properties. A table without a path attribute
    // adds nothing to the base, which is how AtBase becomes Settings.AtBase.
    const std::string tablePath = XmlTablePath(table, base);
    for (XmlNode* p = FirstXmlProperty(table); p; p = NextXmlProperty(p)) {
      XmlPropertyRecord record;
      // A rejected property leaves no line, so a test shows a rejection by the absence of that
      // path from its expected list.
      if (!ReadXmlProperty(p, tablePath, &TypeCode, &record)) continue;
      std::string line = record.path + " " + std::to_string(record.type);
      // The reference is looked at first, so a property that has both a reference and a value
      // prints as linked: Alias holds the value 3 but comes out as "linked Other.X".
      if (record.hasReference) {
        line += record.isArray ? " linked-array " : " linked ";
        line += record.reference;
      } else if (record.isArray) {
        line += " array";
        // A linked element prints its reference after '@' and its own text is dropped. An empty
        // element still adds its separating space, so the three values of List end in a visible
        // trailing blank: "1 @Other.X ".
        for (const auto& e : record.elements) {
          line += e.linked ? " @" : " ";
          line += e.linked ? e.reference : e.text;
        }
      } else {
        // The quotes keep blanks visible: ' 5 ' differs from '5', and a property with no value
        // shows as ''.
        line += " '" + std::string(record.text) + "'";
      }
      out.push_back(line);
    }
  }
  return out;
}

TEST(XmlDocument, BasePathsFromDatabaseNames) {
  // The last part of the name is dropped, with either kind of slash as separator, and the rest is
  // joined by dots. A bare file name therefore has an empty base.
  EXPECT_EQ(MakeXmlBasePath("x/y/z.xml"), "x.y");
  EXPECT_EQ(MakeXmlBasePath("Settings\\Gameplay.xml"), "Settings");
  EXPECT_EQ(MakeXmlBasePath("z.xml"), "");
  EXPECT_EQ(MakeXmlBasePath("a//b/c"), "a.b");
  EXPECT_EQ(JoinXmlPath("a.b", ".c..d."), "a.b.c.d");
  EXPECT_EQ(JoinXmlPath("", ""), "");
}

TEST(XmlDocument, ReadsTheFormsOfProperties) {
  // The document starts with a byte order mark, a declaration and a comment to show that the root
  // is found behind them. The properties then differ in one or two details, so that a wrong line
  // in the result points at one form.
  const char* xml =
      "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n"
      "<!-- comment --><PropertyDatabase name='n' version='1.0'>\n"
      "  <PropertyTable path='Cars'>\n"
      "    <Property name='Speed' type='PROPERTY_INT'><Value>42</Value><Value>7</Value></Property>\n"
      "    <Property name='NoValue' type='PROPERTY_INT'/>\n"
      "    <Property name='List' type='PROPERTY_INT' array='false'><Value>1</Value>"
      "<Value reference='Other.X'>9</Value><Value/></Property>\n"
      "    <Property name='Empty' type='PROPERTY_INT' array='true'></Property>\n"
      "    <Property name='Alias' type='PROPERTY_INT' reference='Other.X'><Value>3</Value></Property>\n"
      "    <Property name='AliasList' type='PROPERTY_INT' array='true' reference='Other.L'/>\n"
      "    <Property name='Fn' type='FUNCTION'/>\n"
      "    <Property name='Tbl' type='PROPERTY_TABLE'><Value>1</Value></Property>\n"
      "    <Property name='Bad' type='property_int'><Value>1</Value></Property>\n"
      "    <Property name='Text' type='PROPERTY_POOLSTRING' name='Second'><Value>&amp;lt; a &#65;&#x42; &zz</Value></Property>\n"
      "    <PropertyTable path='Nested'><Property name='Hidden' type='PROPERTY_INT'/></PropertyTable>\n"
      "  </PropertyTable>\n"
      "  <Other/>\n"
      "  <PropertyTable><Property name='AtBase' type='PROPERTY_INT'><Value> 5 </Value></Property></PropertyTable>\n"
      "  <PropertyTable path='Unused'/>\n"
      "</PropertyDatabase>\n";
  // Without an array attribute, Speed keeps the first of its two values; List is read as an array
  // although its attribute says 'false'. Fn, Tbl and Bad are rejected, and Hidden is missing
  // because tables inside tables are not visited. In Text the first of two name attributes wins,
  // and entities are decoded once: &amp;lt; becomes &lt; and goes no further, while the unknown
  // &zz stays as written.
  const std::vector<std::string> expected = {
      "Settings.Cars.Speed 2 '42'",
      "Settings.Cars.NoValue 2 ''",
      "Settings.Cars.List 2 array 1 @Other.X ",
      "Settings.Cars.Empty 2 array",
      "Settings.Cars.Alias 2 linked Other.X",
      "Settings.Cars.AliasList 2 linked-array Other.L",
      "Settings.Cars.Text 10 '&lt; a AB &zz'",
      "Settings.AtBase 2 ' 5 '",
  };
  EXPECT_EQ(ReadAll(xml, "Settings/Gameplay.xml"), expected);
}

// One record read again and again (as a loader does) gets each property's
// whole path, joined without empty parts whatever the table path and name.
TEST(XmlDocument, ARecordReusedForManyPropertiesJoinsEachPath) {
  struct Case {
    const char* table;
    const char* name;
    const char* path;
  };
  const Case cases[] = {
      {"Settings.Cars.Car0", "TopSpeedInKilometres", "Settings.Cars.Car0.TopSpeedInKilometres"},
      {"Cars", "Speed", "Cars.Speed"},
      {"Cars", "Engine.Torque", "Cars.Engine.Torque"},
      {"Cars", ".x..y.", "Cars.x.y"},
      {"", "Speed", "Speed"},
      {"a..b", "c", "a.b.c"},
      {".a.", "c", "a.c"},
      {"Cars", "", "Cars"},
  };
  // Declared outside the loop on purpose. The first path has 39 characters and the second 10, so
  // anything left over from an earlier property would show up in the comparison.
  XmlPropertyRecord record;
  for (const Case& c : cases) {
    // The table element has no path here; c.table goes straight to ReadXmlProperty, which isolates
    // the joining from the way table paths are built.
    Parsed parsed(std::string("<PropertyDatabase><PropertyTable><Property type='PROPERTY_INT' name='") + c.name +
                  "'><Value>1</Value></Property></PropertyTable></PropertyDatabase>");
    const XmlNode* property = FirstXmlProperty(FirstXmlTable(parsed.document.get()));
    ASSERT_TRUE(ReadXmlProperty(property, c.table, &TypeCode, &record)) << c.name;
    EXPECT_EQ(record.path, c.path) << c.table << " + " << c.name;
  }
}

TEST(XmlDocument, DocumentsWithoutTablesDefineNothing) {
  // The root's name counts: a table below any other root element is not found.
  EXPECT_TRUE(ReadAll("<Other><PropertyTable/></Other>", "a.xml").empty());
  EXPECT_TRUE(ReadAll("<PropertyDatabase/>", "a.xml").empty());
  EXPECT_TRUE(ReadAll("", "a.xml").empty());
}

// A value's text is its first run of text: comments, CDATA sections and
// child elements inside it neither join nor replace that run.
TEST(XmlDocument, AValueIsItsFirstRunOfText) {
  const char* xml =
      "<PropertyDatabase><PropertyTable path='T'>"
      "<Property name='Comment' type='PROPERTY_INT'><Value>12<!-- c -->34</Value></Property>"
      "<Property name='Cdata' type='PROPERTY_INT'><Value><![CDATA[7]]>8</Value></Property>"
      "<Property name='Child' type='PROPERTY_INT'><Value><x>5</x>6</Value></Property>"
      "<Property name='List' type='PROPERTY_INT' array='true'><Value>1<y/>2</Value><Value><!--z-->3</Value>"
      "</Property></PropertyTable></PropertyDatabase>";
  const std::vector<std::string> expected = {
      "T.Comment 2 '12'",
      "T.Cdata 2 '8'",
      "T.Child 2 '6'",
      "T.List 2 array 1 3",
  };
  EXPECT_EQ(ReadAll(xml, "a.xml"), expected);
}

TEST(XmlDocument, MalformedTextIsAFatalParseError) {
  // 1114112 is 0x110000, one past the highest Unicode code point. The "<a/ >" case shows that the
  // slash and the bracket must be adjacent.
  const std::pair<const char*, const char*> cases[] = {
      {"<a><b></a>", "Parse error: unexpected end of data"},
      {"<a", "Parse error: expected >"},
      {"<a x=1/>", "Parse error: expected ' or \""},
      {"<a x/>", "Parse error: expected ="},
      {"<>", "Parse error: expected element name"},
      {"<a>&#1114112;</a>", "Parse error: invalid numeric character entity"},
      {"<a/ >", "Parse error: expected >"},
      {"x<a/>", "Parse error: expected <"},
  };
  for (const auto& [xml, message] : cases) {
    // A new capture for each case starts with an empty list; otherwise the count of one below
    // would fail from the second case on.
    FatalCapture capture;
    Parsed parsed(xml);
    EXPECT_EQ(parsed.document, nullptr) << xml;
    // Asserted rather than expected, because the next line indexes the first message.
    ASSERT_EQ(g_documentFatal.size(), 1u) << xml;
    EXPECT_EQ(g_documentFatal[0], message) << xml;
  }
}

// Joins the chunks in the order they arrive. When writes is given it also gets the size of each
// chunk, which the joined text can no longer show.
std::string PrintToString(const PropertyDbXMLWriter& writer, std::vector<size_t>* writes = nullptr) {
  std::string out;
  writer.Print([&](const char* data, size_t size) {
    out.append(data, size);
    if (writes) writes->push_back(size);
    // True asks Print to carry on; the last test returns false to see it give up.
    return true;
  });
  return out;
}

TEST(XmlDocument, WriterPlacesReferencesAndIndentsWithTabs) {
  PropertyDbXMLWriter writer;
  writer.AppendDeclaration();
  writer.PushElement("PropertyDatabase");
  writer.AddAttribute("name", "Settings/Gameplay.xml");
  writer.AddAttribute("version", "1.0");
  writer.PushElement("PropertyTable");
  writer.AddAttribute("path", "Cars");
  writer.PushElement("Property");
  writer.AddAttribute("name", "Alias");
  writer.AddAttribute("type", "PROPERTY_INT");
  // With false as the last argument the reference goes on the enclosing Property, whose start tag
  // must still be open for another attribute. With true, as in the list below, it goes on the
  // Value element itself, and an empty reference writes no attribute.
  writer.WriteValue("3", "Other.X", false);
  writer.Pop();
  writer.PushElement("Property");
  writer.AddAttribute("name", "List");
  writer.AddAttribute("type", "PROPERTY_INT");
  writer.AddAttribute("array", "true");
  writer.WriteValue("1", "", true);
  writer.WriteValue("9", "Other.X", true);
  writer.WriteValue("<&>", "", true);
  writer.Pop();
  writer.Pop();
  writer.Pop();
  // Four pushes and four pops balance, yet the depth reads 1: that is the value with no element
  // open.
  EXPECT_EQ(writer.GetDepth(), 1);
  EXPECT_EQ(PrintToString(writer),
            "<?xml version=\"1.0\"?>\n"
            "<PropertyDatabase name=\"Settings/Gameplay.xml\" version=\"1.0\">\n"
            "\t<PropertyTable path=\"Cars\">\n"
            "\t\t<Property name=\"Alias\" type=\"PROPERTY_INT\" reference=\"Other.X\">\n"
            "\t\t\t<Value>3</Value>\n"
            "\t\t</Property>\n"
            "\t\t<Property name=\"List\" type=\"PROPERTY_INT\" array=\"true\">\n"
            "\t\t\t<Value>1</Value>\n"
            "\t\t\t<Value reference=\"Other.X\">9</Value>\n"
            "\t\t\t<Value>&lt;&amp;&gt;</Value>\n"
            "\t\t</Property>\n"
            "\t</PropertyTable>\n"
            "</PropertyDatabase>\n\n");
}

TEST(XmlDocument, PrintingGoesOutInFullBuffers) {
  // "<a>" + text + "</a>\n\n" is the whole document: 9 characters around the text.
  for (size_t total : {size_t{4096}, size_t{4097}, size_t{3 * 4096 + 5}}) {
    PropertyDbXMLWriter writer;
    writer.PushElement("a", std::string(total - 9, 'x'));
    std::vector<size_t> writes;
    const std::string out = PrintToString(writer, &writes);
    ASSERT_EQ(out.size(), total);
    // Parentheses matter: this is total / 4096 entries of 4096 each. For 3 * 4096 + 5 that makes
    // three full writes, and the next line adds one of 5. An exact 4096 gives a single write with
    // no empty one after it.
    std::vector<size_t> expected(total / 4096, 4096);
    if (total % 4096) expected.push_back(total % 4096);
    EXPECT_EQ(writes, expected) << total;
  }
  PropertyDbXMLWriter writer;
  writer.PushElement("a");
  // A callback that refuses the data makes Print return 0.
  EXPECT_EQ(writer.Print([](const char*, size_t) { return false; }), 0u);
}

}  // namespace
