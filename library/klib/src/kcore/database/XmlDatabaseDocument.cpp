/*
 * Turns property database text into a rapidxml tree and back. To read, parse the text, walk the
 * tables and their properties, and fill one record per property under a dotted path. The parse
 * works in place, so the tree and the views taken from it point into the caller's buffer, which
 * has to outlive them. The writer keeps a stack of open nodes whose top receives each new child
 * and attribute, then prints the tree in chunks through a callback.
 */
#include "kcore/database/XmlDatabaseDocument.h"

#include "kcore/debug/Fatal.h"
#include "kcore/text/XmlDepth.h"

#include <rapidxml/rapidxml.hpp>
#include <rapidxml/rapidxml_print.hpp>

#include <cstring>
#include <new>

namespace KCORE {

void XmlDocumentDeleter::operator()(XmlDocument* document) const { delete document; }

// Returns null on failure, with the reason written through error, which must be a valid pointer.
// The parse puts terminators and decoded entities into text itself, so the buffer has to be
// writable and zero-terminated.
XmlDocumentPtr ParseXmlDocument(char* text, std::string* error) {
  // The parser recurses per level: a deeper text is refused before it.
  if (MeasureXmlDepth(text ? text : "") > kMaxXmlDepth) {
    *error = "elements nest deeper than " + std::to_string(kMaxXmlDepth) + " levels";
    return nullptr;
  }
  // Owned from here on, so a parse that throws halfway frees its partial tree on return.
  XmlDocumentPtr document(new XmlDocument);
  try {
    // The reader takes an element's text from its value, never from data
    // child nodes: those are not made (one node fewer per value).
    document->parse<rapidxml::parse_no_data_nodes>(text);
  } catch (const rapidxml::parse_error& error_) {
    *error = error_.what();
    return nullptr;
  } catch (const std::bad_alloc&) {
    *error = "out of memory";
    return nullptr;
  }
  return document;
}

XmlDocumentPtr ParseXmlDocument(char* text) {
  std::string error;
  XmlDocumentPtr document = ParseXmlDocument(text, &error);
  if (!document) K_FATAL("Parse error: %s", error.c_str());
  return document;
}

namespace {
const XmlNode* FirstChild(const XmlNode* node, const char* name) {
  return node ? node->first_node(name) : nullptr;
}
}  // namespace

XmlNode* FirstXmlTable(XmlDocument* document) {
  if (!document) return nullptr;
  XmlNode* root = document->first_node("PropertyDatabase");
  return root ? root->first_node("PropertyTable") : nullptr;
}

XmlNode* NextXmlTable(XmlNode* table) { return table ? table->next_sibling("PropertyTable") : nullptr; }

XmlNode* FirstXmlProperty(const XmlNode* table) {
  return const_cast<XmlNode*>(FirstChild(table, "Property"));
}

XmlNode* NextXmlProperty(const XmlNode* property) {
  return property ? property->next_sibling("Property") : nullptr;
}

// Keeps the folders of a file-style name as a dotted path and drops what follows the last
// separator: "a/b/c.xml" gives "a.b", and a name without a separator gives an empty path.
std::string MakeXmlBasePath(std::string_view name) {
  std::string path;
  size_t start = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '/' || name[i] == '\\') {
      path = JoinXmlPath(path, name.substr(start, i - start));
      start = i + 1;
    }
  }
  return path;
}

// Joins the non-empty parts of both sides with single dots, so no result starts or ends with one:
// "a..b" and ".c" give "a.b.c".
std::string JoinXmlPath(std::string_view left, std::string_view right) {
  std::string path;
  path.reserve(left.size() + right.size() + 1);
  for (std::string_view side : {left, right}) {
    size_t start = 0;
    // start may equal the size: after a trailing dot the last part is empty, is skipped, and start
    // then passes the end.
    while (start <= side.size()) {
      size_t dot = side.find('.', start);
      if (dot == std::string_view::npos) dot = side.size();
      if (dot > start) {
        if (!path.empty()) path += '.';
        path.append(side.substr(start, dot - start));
      }
      start = dot + 1;
    }
  }
  return path;
}

namespace {
// An absent attribute and an empty one both give an empty view; present tells them apart.
std::string_view AttributeText(const XmlNode* node, const char* name, bool* present = nullptr) {
  const rapidxml::xml_attribute<char>* attribute = node->first_attribute(name);
  if (present) *present = attribute != nullptr;
  if (!attribute) return {};
  return std::string_view(attribute->value(), attribute->value_size());
}

std::string_view NodeText(const XmlNode* node) {
  return std::string_view(node->value(), node->value_size());
}
}  // namespace

std::string XmlTablePath(const XmlNode* table, std::string_view basePath) {
  return JoinXmlPath(basePath, AttributeText(table, "path"));
}

// Returns false for a type code outside 1 to 15 and 18 to 20, so 0, 16 and 17 are refused. By then
// name, path and the two flags have not been written and may still describe the previous property,
// so a reused record must not be read after false.
bool ReadXmlProperty(const XmlNode* property, std::string_view tablePath,
                     uint32_t (*typeFromName)(const char*), XmlPropertyRecord* record) {
  record->elements.clear();
  record->text = {};
  record->reference = {};
  // The attributes in one walk (the first of each name counts), rather than
  // one search of the list per name.
  using Attribute = rapidxml::xml_attribute<char>;
  const Attribute* type = nullptr;
  const Attribute* nameAttribute = nullptr;
  const Attribute* reference = nullptr;
  const Attribute* array = nullptr;
  for (const Attribute* a = property->first_attribute(); a; a = a->next_attribute()) {
    const std::string_view key(a->name(), a->name_size());
    const Attribute** slot = key == "type"        ? &type
                             : key == "name"      ? &nameAttribute
                             : key == "reference" ? &reference
                             : key == "array"     ? &array
                                                  : nullptr;
    if (slot && !*slot) *slot = a;
  }
  // The type attribute's value is terminated in place by the parser.
  record->type = typeFromName(type ? type->value() : "");
  const uint32_t code = record->type;
  if (!((code >= 1 && code <= 15) || (code >= 18 && code <= 20))) return false;
  record->name = nameAttribute ? std::string_view(nameAttribute->value(), nameAttribute->value_size())
                               : std::string_view();
  const std::string_view name = record->name;
  const bool joined = !tablePath.empty() && tablePath.front() != '.' && tablePath.back() != '.' &&
                      tablePath.find("..") == std::string_view::npos;
  // Both branches have to give the same path: "a.b" and "c" make "a.b.c". An empty name takes the
  // slow branch, or the path would end in a dot.
  if (joined && !name.empty() && name.find('.') == std::string_view::npos) {
    // The common case (a table path without empty parts, a plain name) is
    // built in the record's own storage: no new string per property.
    record->path.assign(tablePath).append(1, '.').append(name);
  } else {
    record->path = JoinXmlPath(tablePath, name);
  }
  record->hasReference = reference != nullptr;
  record->reference =
      reference ? std::string_view(reference->value(), reference->value_size()) : std::string_view();
  record->isArray = array != nullptr;
  // A reference on the property wins over its values: text and elements stay empty, though isArray
  // is still reported.
  if (record->hasReference) return true;
  if (!record->isArray) {
    if (const XmlNode* value = property->first_node("Value")) record->text = NodeText(value);
    return true;
  }
  for (const XmlNode* value = property->first_node("Value"); value;
       value = value->next_sibling("Value")) {
    XmlArrayElement element;
    // The attribute's presence sets linked, so even an empty reference marks the element and
    // leaves its text unread.
    element.reference = AttributeText(value, "reference", &element.linked);
    if (!element.linked) element.text = NodeText(value);
    record->elements.push_back(element);
  }
  return true;
}

// ---------------------------------------------------------------- writer

PropertyDbXMLWriter::PropertyDbXMLWriter() : document_(new XmlDocument) {
  // The document is the bottom of the stack and depth_ counts it, so stack_[depth_ - 1] is the
  // node now open.
  stack_[0] = document_.get();
  depth_ = 1;
}

PropertyDbXMLWriter::~PropertyDbXMLWriter() = default;

void PropertyDbXMLWriter::AppendDeclaration() {
  XmlNode* declaration = document_->allocate_node(rapidxml::node_declaration);
  stack_[depth_ - 1]->append_node(declaration);
  stack_[depth_++] = declaration;
  AddAttribute("version", "1.0");
  Pop();
}

// The new element stays open until Pop. As the document fills the first slot, at most kStackSize -
// 1 elements can be open.
void PropertyDbXMLWriter::PushElement(const char* name, std::string_view text) {
  if (depth_ >= kStackSize) {
    K_FATAL("PropertyDbXMLWriter: nodes nested deeper than %d", kStackSize);
    return;
  }
  char* copiedName = document_->allocate_string(name);
  char* copiedText = nullptr;
  // allocate_string takes a size of zero as a request to measure up to a terminator, which a view
  // need not have, so empty text is not passed to it.
  if (!text.empty()) copiedText = document_->allocate_string(text.data(), text.size());
  XmlNode* element = document_->allocate_node(rapidxml::node_element, copiedName, copiedText, 0,
                                              text.size());
  stack_[depth_ - 1]->append_node(element);
  stack_[depth_++] = element;
}

void PropertyDbXMLWriter::Pop() {
  if (depth_ > 1) --depth_;
}

void PropertyDbXMLWriter::AddAttribute(const char* name, std::string_view value) {
  char* copiedName = document_->allocate_string(name);
  char* copiedValue = document_->allocate_string(value.data(), value.size());
  stack_[depth_ - 1]->append_attribute(
      document_->allocate_attribute(copiedName, copiedValue, 0, value.size()));
}

// An array element carries its link on its own Value. A single value is closed first, so the link
// lands on the enclosing element. ReadXmlProperty looks for references in these same two places.
void PropertyDbXMLWriter::WriteValue(std::string_view text, std::string_view linkPath,
                                     bool arrayElement) {
  PushElement("Value", text);
  if (!linkPath.empty() && arrayElement) {
    AddAttribute("reference", linkPath);
    Pop();
  } else if (!linkPath.empty()) {
    Pop();
    AddAttribute("reference", linkPath);
  } else {
    Pop();
  }
}

namespace {
// Collects printed characters; a full buffer goes out before the next one is
// stored.
struct PrintSink {
  const std::function<bool(const char*, size_t)>* write;
  char buffer[kXmlPrintBufferSize];
  size_t used = 0;
  size_t total = 0;
  bool failed = false;

  void Put(char c) {
    if (used == sizeof buffer) {
      // A failure sticks while later chunks are still offered to write; Print then returns 0.
      failed |= !(*write)(buffer, used);
      used = 0;
    }
    buffer[used++] = c;
    ++total;
  }
};

// rapidxml passes output iterators by value, so the state stays in the shared sink. Assignment
// alone stores a character; dereference and increment do nothing.
struct PrintIterator {
  using iterator_category = std::output_iterator_tag;
  using value_type = void;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = void;

  PrintSink* sink;
  PrintIterator& operator*() { return *this; }
  PrintIterator& operator=(char c) {
    sink->Put(c);
    return *this;
  }
  PrintIterator& operator++() { return *this; }
  PrintIterator operator++(int) { return *this; }
};
}  // namespace

size_t PropertyDbXMLWriter::Print(const std::function<bool(const char*, size_t)>& write) const {
  auto sink = std::make_unique<PrintSink>();
  sink->write = &write;
  rapidxml::print(PrintIterator{sink.get()}, *document_, 0);
  // Put holds the last characters back until more arrive, so they go out here: two full buffers
  // plus one character make three calls.
  if (sink->used > 0) sink->failed |= !write(sink->buffer, sink->used);
  return sink->failed ? 0 : sink->total;
}

}  // namespace KCORE
