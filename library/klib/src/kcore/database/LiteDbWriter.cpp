/*
 * Collects a tree of tables and typed properties in memory and serialises it into one binary
 * image. AddProperty selects the current property, and the Append methods add elements to it, so
 * each of them depends on the last AddProperty call. Build leaves the tree unchanged: it numbers
 * the tables, resolves table references to those numbers, and lays out header, table records,
 * property records, names and data in that order. WriteFile saves the result of Build to disk.
 */
#include "kcore/database/LiteDb.h"

#include "kcore/file/File.h"

#include <cstring>
#include <map>

namespace KCORE {

// Elements go into the one container that suits the type; the others stay empty.
struct LiteDbWriter::Prop {
  std::string name;
  PropertyDbType type = PROPTYPE_NONE;
  std::vector<uint8_t> fixed;           // fixed-size elements, packed
  std::vector<std::string> texts;       // narrow string elements
  std::vector<std::u16string> wideTexts;
  std::vector<std::string> references;  // table reference elements
};

// Children and properties are held by pointer, so the addresses kept in current_ and used while
// walking the tree survive growth of these vectors.
struct LiteDbWriter::Node {
  std::string name;
  std::vector<std::unique_ptr<Node>> children;
  std::vector<std::unique_ptr<Prop>> properties;
};

namespace {

// Writes the low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void PutU32(std::vector<uint8_t>& out, uint32_t value) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(value >> (8 * k)));
}

void PutF32(std::vector<uint8_t>& out, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  PutU32(out, bits);
}

}  // namespace

LiteDbWriter::LiteDbWriter() : root_(new Node) {}
// root_ is an owning raw pointer; deleting it frees the whole tree through the unique_ptr members.
LiteDbWriter::~LiteDbWriter() { delete root_; }

// Walks the dotted path from the root and creates each table that is not there yet. A null or
// empty path means the root itself. An empty part, as in "a..b", returns null, but the tables
// before it (here a) have been created by then.
LiteDbWriter::Node* LiteDbWriter::FindOrAddTable(const char* path) {
  Node* node = root_;
  if (!path || !*path) return node;
  const char* part = path;
  while (true) {
    const char* dot = std::strchr(part, '.');
    const std::string name = dot ? std::string(part, dot) : std::string(part);
    if (name.empty()) return nullptr;
    Node* next = nullptr;
    for (auto& child : node->children) {
      if (child->name == name) next = child.get();
    }
    if (!next) {
      node->children.push_back(std::make_unique<Node>());
      next = node->children.back().get();
      next->name = name;
    }
    node = next;
    if (!dot) return node;
    part = dot + 1;
  }
}

bool LiteDbWriter::AddTable(const char* path) { return FindOrAddTable(path) != nullptr; }

bool LiteDbWriter::AddProperty(const char* tablePath, const char* name, PropertyDbType type) {
  // Cleared first, so that after a failed call the Append methods do nothing instead of adding to
  // the previous property.
  current_ = nullptr;
  Node* table = FindOrAddTable(tablePath);
  if (!table || !name || !*name || std::strchr(name, '.') || type == PROPTYPE_NONE ||
      type >= NUM_PROPERTY_TYPES) {
    return false;
  }
  for (auto& property : table->properties) {
    if (property->name == name) {
      // Adding a property again with the same type selects it for more elements; another type is
      // refused.
      if (property->type != type) return false;
      current_ = property.get();
      return true;
    }
  }
  table->properties.push_back(std::make_unique<Prop>());
  current_ = table->properties.back().get();
  current_->name = name;
  current_->type = type;
  return true;
}

// Like the other Append methods, drops the value silently when no property is selected or its type
// differs.
void LiteDbWriter::AppendByte(uint8_t value) {
  if (current_ && current_->type == PROPTYPE_BYTE) current_->fixed.push_back(value);
}
void LiteDbWriter::AppendBool(bool value) {
  if (current_ && current_->type == PROPTYPE_BOOL) current_->fixed.push_back(value ? 1 : 0);
}
void LiteDbWriter::AppendInt(int32_t value) {
  if (current_ && current_->type == PROPTYPE_INT) PutU32(current_->fixed, static_cast<uint32_t>(value));
}
void LiteDbWriter::AppendFloat(float value) {
  if (current_ && current_->type == PROPTYPE_FLOAT) PutF32(current_->fixed, value);
}
void LiteDbWriter::AppendColor(uint32_t value) {
  if (current_ && current_->type == PROPTYPE_COLOR) PutU32(current_->fixed, value);
}
void LiteDbWriter::AppendFloats(const float* values, int count) {
  // A count of 3 must meet PROPTYPE_VECTOR2 + 1, so the vector types have to stay consecutive in
  // the enum.
  if (!current_ || count < 2 || count > 4 || current_->type != PROPTYPE_VECTOR2 + (count - 2)) return;
  for (int k = 0; k < count; ++k) PutF32(current_->fixed, values[k]);
}
void LiteDbWriter::AppendString(const char* text) {
  if (current_ && (current_->type == PROPTYPE_STRING || current_->type == PROPTYPE_POOLSTRING)) {
    current_->texts.emplace_back(text ? text : "");
  }
}
void LiteDbWriter::AppendWString(const char16_t* text) {
  if (current_ && current_->type == PROPTYPE_WSTRING) current_->wideTexts.emplace_back(text ? text : u"");
}
void LiteDbWriter::AppendTableRef(const char* path) {
  if (current_ && current_->type == PROPTYPE_TABLEREF) current_->references.emplace_back(path ? path : "");
}

// Returns an empty vector on failure, with the reason in error. A successful result is never
// empty, as it holds at least the header and the root table.
std::vector<uint8_t> LiteDbWriter::Build(std::string* error) const {
  std::string local;
  std::string& message = error ? *error : local;
  // Tables in breadth-first order, so every table's children are consecutive
  // and follow it.
  std::vector<const Node*> order{root_};
  std::vector<uint32_t> parents{kLiteDbNone};
  std::vector<uint32_t> firstChild;
  std::map<std::string, uint32_t> indexByPath{{"", 0}};
  std::vector<std::string> paths{""};
  // The loop goes by index because order grows inside it. With root children a and b and a table
  // a.x, the order is root 0, a 1, b 2, a.x 3.
  for (size_t t = 0; t < order.size(); ++t) {
    // The next free index is where this table's children will start. A table without children gets
    // one too, so it means something only together with the child count.
    firstChild.push_back(static_cast<uint32_t>(order.size()));
    for (const auto& child : order[t]->children) {
      const std::string path = paths[t].empty() ? child->name : paths[t] + "." + child->name;
      indexByPath[path] = static_cast<uint32_t>(order.size());
      paths.push_back(path);
      order.push_back(child.get());
      parents.push_back(static_cast<uint32_t>(t));
    }
  }

  std::vector<uint8_t> names{0};  // offset 0 is the empty name
  auto addName = [&names](const std::string& name) {
    const uint32_t offset = static_cast<uint32_t>(names.size());
    names.insert(names.end(), name.begin(), name.end());
    names.push_back(0);
    return offset;
  };

  std::vector<uint8_t> tables, properties, data;
  uint32_t propertyCount = 0;
  for (size_t t = 0; t < order.size(); ++t) {
    const Node& node = *order[t];
    PutU32(tables, t == 0 ? 0 : addName(node.name));
    PutU32(tables, parents[t]);
    PutU32(tables, firstChild[t]);
    PutU32(tables, static_cast<uint32_t>(node.children.size()));
    // The count so far is the index of this table's first property, so it must be written before
    // the loop below raises it.
    PutU32(tables, propertyCount);
    PutU32(tables, static_cast<uint32_t>(node.properties.size()));
    for (const auto& property : node.properties) {
      ++propertyCount;
      std::vector<uint8_t> elements;
      uint32_t count = 0;
      switch (property->type) {
        case PROPTYPE_STRING:
        case PROPTYPE_POOLSTRING:
        case PROPTYPE_WSTRING: {
          const bool wide = property->type == PROPTYPE_WSTRING;
          count = static_cast<uint32_t>(wide ? property->wideTexts.size() : property->texts.size());
          for (uint32_t e = 0; e < count; ++e) {
            // Text goes into data at once, while its offset and length are gathered in elements
            // and follow after all texts of the property. For a single "ab" in empty data, the
            // text and its zero fill bytes 0 to 2 and the pair (0, 2) starts at 3.
            PutU32(elements, static_cast<uint32_t>(data.size()));
            if (wide) {
              const std::u16string& text = property->wideTexts[e];
              // The length counts 16-bit units, not bytes, and leaves out the terminator.
              PutU32(elements, static_cast<uint32_t>(text.size()));
              for (char16_t unit : text) {
                data.push_back(static_cast<uint8_t>(unit));
                data.push_back(static_cast<uint8_t>(unit >> 8));
              }
              data.push_back(0);
              data.push_back(0);
            } else {
              const std::string& text = property->texts[e];
              PutU32(elements, static_cast<uint32_t>(text.size()));
              data.insert(data.end(), text.begin(), text.end());
              data.push_back(0);
            }
          }
          break;
        }
        case PROPTYPE_TABLEREF:
          count = static_cast<uint32_t>(property->references.size());
          for (const std::string& path : property->references) {
            // An empty path is stored as no reference, so the root's entry in indexByPath is not
            // reached from here.
            if (path.empty()) {
              PutU32(elements, kLiteDbNone);
              continue;
            }
            // Looked up only now, when all tables are known, so a reference may be appended before
            // its table is added.
            auto found = indexByPath.find(path);
            if (found == indexByPath.end()) {
              message = "property '" + property->name + "' references the missing table '" + path + "'";
              return {};
            }
            PutU32(elements, found->second);
          }
          break;
        case PROPTYPE_COMMAND:
          break;
        default: {
          elements = property->fixed;
          const size_t size = property->type == PROPTYPE_BYTE || property->type == PROPTYPE_BOOL ? 1
                              : property->type == PROPTYPE_VECTOR2                              ? 8
                              : property->type == PROPTYPE_VECTOR3                              ? 12
                              : property->type == PROPTYPE_VECTOR4                              ? 16
                                                                                                : 4;
          // Derives the count from the packed bytes: 24 bytes of PROPTYPE_VECTOR3 are 2 elements.
          count = static_cast<uint32_t>(elements.size() / size);
          break;
        }
      }
      PutU32(properties, addName(property->name));
      PutU32(properties, property->type);
      PutU32(properties, count);
      // Taken after the texts were added, so it points at the elements themselves. Like the text
      // offsets, it is relative to the start of the data section.
      PutU32(properties, static_cast<uint32_t>(data.size()));
      data.insert(data.end(), elements.begin(), elements.end());
    }
  }

  const uint64_t total = kLiteDbHeaderSize + tables.size() + properties.size() + names.size() + data.size();
  // Offsets were already cut to 32 bits above; as each section counts towards the total, one that
  // wrapped is rejected here.
  if (total > UINT32_MAX) {
    message = "database larger than 4 GB";
    return {};
  }
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(total));
  const uint32_t tableOffset = kLiteDbHeaderSize;
  const uint32_t propertyOffset = tableOffset + static_cast<uint32_t>(tables.size());
  const uint32_t namesOffset = propertyOffset + static_cast<uint32_t>(properties.size());
  const uint32_t dataOffset = namesOffset + static_cast<uint32_t>(names.size());
  // Twelve words, 48 bytes, which kLiteDbHeaderSize must match because the section offsets start
  // from it. Tables and properties give count before offset, names and data give offset before
  // size.
  for (uint32_t word : {kLiteDbMagic, kLiteDbVersion, static_cast<uint32_t>(total),
                        static_cast<uint32_t>(order.size()), tableOffset, propertyCount,
                        propertyOffset, namesOffset, static_cast<uint32_t>(names.size()),
                        dataOffset, static_cast<uint32_t>(data.size()), 0u}) {
    PutU32(out, word);
  }
  // The sections must be appended in the order in which their offsets were computed.
  out.insert(out.end(), tables.begin(), tables.end());
  out.insert(out.end(), properties.begin(), properties.end());
  out.insert(out.end(), names.begin(), names.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

bool LiteDbWriter::WriteFile(const char* path, std::string* error) const {
  std::string local;
  std::string& message = error ? *error : local;
  const std::vector<uint8_t> bytes = Build(&message);
  if (bytes.empty()) return false;
  // A whole new file or the old one: an interrupted write never leaves half a database.
  if (!SaveWholeFile(path, 0, bytes.data(), bytes.size(), &message)) return false;
  return true;
}

}  // namespace KCORE
