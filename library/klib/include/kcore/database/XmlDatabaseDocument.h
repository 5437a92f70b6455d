#pragma once
// The document layer of XML property databases, apart from the property tree:
// parsing, reading "PropertyTable" and "Property" elements into plain
// records, and building and printing a document.
//
//   <?xml version="1.0"?>
//   <PropertyDatabase name="Settings/Gameplay.xml" version="1.0">
//     <PropertyTable path="Cars">
//       <Property name="Speed" type="PROPERTY_FLOAT"><Value>1.000000</Value></Property>
//       <Property name="List" type="PROPERTY_INT" array="true">
//         <Value>1</Value><Value reference="Settings.Other">2</Value>
//       </Property>
//       <Property name="Alias" type="PROPERTY_INT" reference="Settings.Other"><Value>2</Value></Property>
//     </PropertyTable>
//   </PropertyDatabase>
//
// Tables are a flat list; each "path" is relative to the database's base path
// (the folders of its file name), and a "reference" is a full path.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace rapidxml {
template <class Ch>
class xml_document;
template <class Ch>
class xml_node;
}  // namespace rapidxml

namespace KCORE {

using XmlDocument = rapidxml::xml_document<char>;
using XmlNode = rapidxml::xml_node<char>;

struct XmlDocumentDeleter {
  void operator()(XmlDocument* document) const;
};
using XmlDocumentPtr = std::unique_ptr<XmlDocument, XmlDocumentDeleter>;

// Parses a zero-terminated text in place (the parser writes into it; the text
// must outlive the document). A text that is not well-formed XML, or nests
// deeper than kMaxXmlDepth, gives null with the reason in `error`.
XmlDocumentPtr ParseXmlDocument(char* text, std::string* error);
// The same, reporting the reason through the fatal-error handler as
// "Parse error: %s".
XmlDocumentPtr ParseXmlDocument(char* text);

// The first "PropertyTable" child of the first top-level "PropertyDatabase"
// element, and the next sibling "PropertyTable"; null when there is none.
XmlNode* FirstXmlTable(XmlDocument* document);
XmlNode* NextXmlTable(XmlNode* table);

// The base path of a database from its name: every piece of the name that
// ends at a '/' or '\' is one part; the file name is dropped. "x/y/z.xml"
// gives "x.y", "z.xml" gives "".
std::string MakeXmlBasePath(std::string_view name);

// Joins two dotted paths, skipping empty parts.
std::string JoinXmlPath(std::string_view left, std::string_view right);

// The full dotted path of a "PropertyTable" element under a base path.
std::string XmlTablePath(const XmlNode* table, std::string_view basePath);

// The "Property" children of a table element, in document order.
XmlNode* FirstXmlProperty(const XmlNode* table);
XmlNode* NextXmlProperty(const XmlNode* property);

// One "Value" of an array: its text, or the path it links to.
struct XmlArrayElement {
  std::string_view text;
  std::string_view reference;
  bool linked = false;
};

// What one "Property" element says. The views point into the parsed text.
struct XmlPropertyRecord {
  uint32_t type = 0;          // property type code; 0 when not a value type
  std::string path;           // full dotted path of the property
  std::string_view name;      // the "name" attribute (may hold several parts)
  bool isArray = false;       // "array" present (its value is never read)
  bool hasReference = false;  // "reference" present
  std::string_view reference;
  std::string_view text;      // text of the first "Value" (scalars)
  std::vector<XmlArrayElement> elements;  // every "Value" (arrays without a reference)
};

// Reads a "Property" element of a table at `tablePath`. The type name is
// turned into a code by `typeFromName`. Returns false, reading nothing more,
// when the code is not one of the value types (1 to 15, 18 to 20).
bool ReadXmlProperty(const XmlNode* property, std::string_view tablePath,
                     uint32_t (*typeFromName)(const char*), XmlPropertyRecord* record);

// Builds a document: a stack of open nodes whose top receives new children
// and attributes. Every name, value and attribute is copied into the
// document's own memory.
class PropertyDbXMLWriter {
 public:
  static constexpr int kStackSize = 16;

  PropertyDbXMLWriter();
  ~PropertyDbXMLWriter();
  PropertyDbXMLWriter(const PropertyDbXMLWriter&) = delete;
  PropertyDbXMLWriter& operator=(const PropertyDbXMLWriter&) = delete;

  // Appends <?xml version="1.0"?> to the current node.
  void AppendDeclaration();
  // Appends an element (with a text when not empty) and makes it current.
  void PushElement(const char* name, std::string_view text = {});
  void Pop();
  void AddAttribute(const char* name, std::string_view value);
  int GetDepth() const { return depth_; }

  // One "Value" element with the text. With a link path it carries a
  // "reference": on the "Value" itself for an array element, else on the
  // enclosing "Property".
  void WriteValue(std::string_view text, std::string_view linkPath, bool arrayElement);

  // Prints the document, indented with tabs, through a 4,096-byte buffer:
  // `write` receives each full buffer and then the rest. Returns the number of
  // characters printed, or 0 when a write failed.
  size_t Print(const std::function<bool(const char* data, size_t size)>& write) const;

  XmlDocument* GetDocument() const { return document_.get(); }

 private:
  XmlDocumentPtr document_;
  XmlNode* stack_[kStackSize];
  int depth_ = 0;
};

constexpr size_t kXmlPrintBufferSize = 4096;

}  // namespace KCORE
