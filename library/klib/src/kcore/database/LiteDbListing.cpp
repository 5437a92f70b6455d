/*
 * Turns a text listing into calls on a LiteDbWriter. A line that is neither blank nor a # comment
 * holds a dotted path, a type word and a value. The word "table" adds just a table; a type word
 * selects the property with AddProperty and then appends at most one element to it, so repeating a
 * property's line builds an array. Parsing stops at the first bad line, and what earlier lines
 * added stays in the writer.
 */
#include "kcore/database/LiteDbListing.h"

#include "kcore/database/LiteDb.h"
#include "kcore/database/XmlValue.h"

namespace KCORE {

namespace {

struct TypeName {
  const char* word;
  PropertyDbType type;
};

// Words match exactly, case included. A new word also needs a case in the switch of
// ReadLiteDbListing, whose default adds the property without an element.
constexpr TypeName kTypes[] = {
    {"byte", PROPTYPE_BYTE},         {"bool", PROPTYPE_BOOL},       {"int", PROPTYPE_INT},
    {"float", PROPTYPE_FLOAT},       {"color", PROPTYPE_COLOR},     {"vector2", PROPTYPE_VECTOR2},
    {"vector3", PROPTYPE_VECTOR3},   {"vector4", PROPTYPE_VECTOR4}, {"string", PROPTYPE_STRING},
    {"poolstring", PROPTYPE_POOLSTRING}, {"wstring", PROPTYPE_WSTRING},
    {"tableref", PROPTYPE_TABLEREF}, {"command", PROPTYPE_COMMAND},
};

// UTF-8 to UTF-16; malformed bytes are taken one by one as Latin-1.
std::u16string DecodeUtf8(std::string_view text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    int extra = c >= 0xF0 && c < 0xF8 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (c >= 0xF8) extra = 0;
    // Keeps the payload bits of the lead byte; each continuation byte then adds six. C3 A9 gives
    // 3, then 3 << 6 | 0x29 = 0xE9.
    uint32_t code = extra == 3 ? c & 0x07u : extra == 2 ? c & 0x0Fu : extra == 1 ? c & 0x1Fu : c;
    bool valid = i + extra < text.size() || extra == 0;
    for (int k = 1; valid && k <= extra; ++k) {
      const unsigned char d = static_cast<unsigned char>(text[i + k]);
      valid = (d & 0xC0) == 0x80;
      code = code << 6 | (d & 0x3Fu);
    }
    if (!valid || (extra == 0 && c >= 0x80)) {
      out.push_back(c);
      ++i;
      continue;
    }
    // Beyond 16 bits a surrogate pair is needed: 0x1F600 leaves 0xF600, which splits into 0xD83D
    // and 0xDE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
    i += static_cast<size_t>(extra) + 1;
  }
  return out;
}

}  // namespace

bool ReadLiteDbListing(std::string_view text, LiteDbWriter& writer, std::string* error) {
  int number = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t lineEnd = text.find('\n', at);
    if (lineEnd == std::string_view::npos) lineEnd = text.size();
    std::string line(text.substr(at, lineEnd - at));
    at = lineEnd + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    const size_t pathEnd = line.find_first_of(" \t", start);
    const std::string path = line.substr(start, pathEnd - start);
    // A path with nothing after it gives an empty word, which ends as "unknown type" below.
    size_t typeStart = pathEnd == std::string::npos ? line.size() : line.find_first_not_of(" \t", pathEnd);
    if (typeStart == std::string::npos) typeStart = line.size();
    size_t typeEnd = line.find_first_of(" \t", typeStart);
    if (typeEnd == std::string::npos) typeEnd = line.size();
    const std::string word = line.substr(typeStart, typeEnd - typeStart);
    // Skips exactly one separator, so further blanks belong to the value: two spaces before x give
    // " x". Trailing blanks are kept too.
    const std::string value = typeEnd < line.size() ? line.substr(typeEnd + 1) : std::string();

    auto fail = [&](const char* what) {
      if (error) *error = std::to_string(number) + ": " + what;
      return false;
    };
    if (word == "table") {
      if (!writer.AddTable(path.c_str())) return fail("bad table path");
      continue;
    }
    const TypeName* type = nullptr;
    for (const TypeName& t : kTypes) {
      if (word == t.word) type = &t;
    }
    if (!type) return fail("unknown type");
    // The last dot splits table from property: "a.b.c" is property c in table a.b, and a path
    // without a dot lands in the root table.
    const size_t dot = path.rfind('.');
    const std::string table = dot == std::string::npos ? std::string() : path.substr(0, dot);
    const std::string name = dot == std::string::npos ? path : path.substr(dot + 1);
    if (!writer.AddProperty(table.c_str(), name.c_str(), type->type)) {
      return fail("bad property path, or the property exists with another type");
    }
    float floats[4];
    switch (type->type) {
      case PROPTYPE_BYTE: writer.AppendByte(static_cast<uint8_t>(XmlValue::ReadUnsigned(value))); break;
      case PROPTYPE_BOOL:
        writer.AppendBool(value == "true" || XmlValue::ReadDecimal(value) != 0);
        break;
      case PROPTYPE_INT: writer.AppendInt(XmlValue::ReadDecimal(value)); break;
      case PROPTYPE_FLOAT: writer.AppendFloat(static_cast<float>(XmlValue::ReadNumber(value))); break;
      case PROPTYPE_COLOR: writer.AppendColor(XmlValue::ReadColor(value)); break;
      case PROPTYPE_VECTOR2:
      case PROPTYPE_VECTOR3:
      case PROPTYPE_VECTOR4: {
        // Relies on the three vector types having consecutive enum values, as AppendFloats does.
        const int count = 2 + static_cast<int>(type->type - PROPTYPE_VECTOR2);
        XmlValue::ReadFloats(value, floats, count);
        writer.AppendFloats(floats, count);
        break;
      }
      case PROPTYPE_STRING:
      case PROPTYPE_POOLSTRING: writer.AppendString(value.c_str()); break;
      case PROPTYPE_WSTRING: writer.AppendWString(DecodeUtf8(value).c_str()); break;
      case PROPTYPE_TABLEREF: writer.AppendTableRef(value.c_str()); break;
      default: break;
    }
  }
  return true;
}

}  // namespace KCORE
