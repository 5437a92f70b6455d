/*
 * Serves a binary image of named tables and typed properties through the PropertyDb interface,
 * keeping changes in memory only. FromFile and FromBytes take the bytes in, and Validate checks
 * offsets, links and texts once, so that the accessors can follow them afterwards while testing
 * only the caller's name, type and index. A LiteDb is a table number within an image; tables and
 * properties are flat arrays linked by index. Setters leave the image bytes alone and write to an
 * override per property, which the getters consult first. The global functions hold one image and
 * make its root the current database.
 */
#include "kcore/database/LiteDb.h"

#include "kcore/debug/Debug.h"
#include "kcore/debug/Fatal.h"
#include "kcore/file/File.h"
#include "kcore/math/Vector.h"

#include <cstdio>
#include <cstring>

namespace KCORE {

// Validate copies twelve decoded words over this struct, so the order of the fields is the order
// in the file.
struct LiteDbImage::Header {
  uint32_t magic, version, fileSize, tableCount, tableOffset, propertyCount, propertyOffset,
      namesOffset, namesSize, dataOffset, dataSize, reserved;
};

// name is an offset into the names area; the other fields are indices into, or counts of, the
// table and property records. The root has kLiteDbNone as its parent.
struct LiteDbImage::TableRecord {
  uint32_t name, parent, firstChild, childCount, firstProperty, propertyCount;
};

// name is an offset into the names area, data one into the data area, where count elements follow
// each other.
struct LiteDbImage::PropertyRecord {
  uint32_t name, type, count, data;
};

// Changes to one property; a property without an override is unchanged. elements stays empty until
// a fixed-size value is written.
struct LiteDbImage::Override {
  std::vector<uint8_t> elements;  // fixed-size elements, whole property
  std::string text;               // element 0 of a narrow string
  std::u16string wideText;        // element 0 of a wide string
  // A separate flag, because an empty text is also a valid change.
  bool hasText = false;
};

namespace {

// Puts the value together byte by byte, lowest first, so it works at any alignment and on any
// host: 78 56 34 12 gives 0x12345678.
uint32_t ReadU32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

void WriteU32(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
  at[2] = static_cast<uint8_t>(value >> 16);
  at[3] = static_cast<uint8_t>(value >> 24);
}

float ReadF32(const uint8_t* at) {
  const uint32_t bits = ReadU32(at);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void WriteF32(uint8_t* at, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  WriteU32(at, bits);
}

bool IsNarrowString(uint32_t type) { return type == PROPTYPE_STRING || type == PROPTYPE_POOLSTRING; }
bool IsStringType(uint32_t type) { return IsNarrowString(type) || type == PROPTYPE_WSTRING; }

// True when [offset, offset + size) lies within [0, limit).
bool InRange(uint64_t offset, uint64_t size, uint64_t limit) {
  // Subtracting instead of adding avoids overflow: offset 90, size 20 and limit 100 compare 20
  // with 10 and fail.
  return offset <= limit && size <= limit - offset;
}

std::unique_ptr<LiteDbImage> g_globalImage;
std::string g_globalName;
std::string g_globalFile;
std::string g_globalError;
// Not owned. The image destructor clears it when it points to that image's root.
PropertyDb* g_current = nullptr;

}  // namespace

// ---------------------------------------------------------------- image

LiteDbImage::~LiteDbImage() {
  // An image that failed validation has no tables, so the empty test must come before front().
  if (!tables_.empty() && g_current == tables_.front().get()) g_current = nullptr;
}

// Gives the bytes one element takes in the data area, or 0 for a type that stores none. A string
// element has 8: the offset of its text and its length in characters, each 4 bytes.
uint32_t LiteDbImage::ElementSize(uint32_t type) {
  switch (type) {
    case PROPTYPE_BYTE:
    case PROPTYPE_BOOL:
      return 1;
    case PROPTYPE_INT:
    case PROPTYPE_FLOAT:
    case PROPTYPE_COLOR:
    case PROPTYPE_TABLEREF:
      return 4;
    case PROPTYPE_VECTOR2:
    case PROPTYPE_STRING:
    case PROPTYPE_WSTRING:
    case PROPTYPE_POOLSTRING:
      return 8;
    case PROPTYPE_VECTOR3:
      return 12;
    case PROPTYPE_VECTOR4:
      return 16;
    default:
      return 0;
  }
}

// The index is not checked here; callers pass indices that Validate accepted or ranges taken from
// a record.
const LiteDbImage::TableRecord& LiteDbImage::Table(uint32_t index) const {
  return tableRecords_[index];
}
const LiteDbImage::PropertyRecord& LiteDbImage::Property(uint32_t index) const {
  return propertyRecords_[index];
}
// The names area ends in a zero byte, so a name starting anywhere inside it also ends inside it.
// The pointer lives as long as the image.
const char* LiteDbImage::Name(uint32_t offset) const {
  return reinterpret_cast<const char*>(bytes_.data() + namesOffset_ + offset);
}

std::unique_ptr<LiteDbImage> LiteDbImage::FromBytes(std::vector<uint8_t> bytes,
                                                    std::string* error) {
  std::unique_ptr<LiteDbImage> image(new LiteDbImage);
  image->bytes_ = std::move(bytes);
  std::string local;
  // Validate writes its message without a null test, hence the local string. An image that fails
  // is dropped here, half-filled as it may be.
  if (!image->Validate(error ? error : &local)) return nullptr;
  return image;
}

std::unique_ptr<LiteDbImage> LiteDbImage::FromFile(const char* path, std::string* error) {
  std::string local;
  std::string& message = error ? *error : local;
  File file;
  if (!path || !*path || !file.Open(path, FileFlags::Read | FileFlags::MayFail)) {
    message = std::string("cannot open '") + (path ? path : "") + "'";
    return nullptr;
  }
  const uint64_t size = file.GetSize();
  // Sizes and offsets in the format have 32 bits, so a larger file could not match its header.
  if (size > UINT32_MAX) {
    message = std::string("'") + path + "' is larger than 4 GB";
    return nullptr;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (file.Read(bytes.data(), size) != size) {
    message = std::string("cannot read '") + path + "'";
    return nullptr;
  }
  file.Close();
  return FromBytes(std::move(bytes), error);
}

// The steps build on each other: the header bounds the areas, the areas make the records readable,
// and the records must be sound before the LiteDb objects are created. The first failure ends the
// check with its reason in *error.
bool LiteDbImage::Validate(std::string* error) {
  // Both arguments are widened to 64 bits, so the formats must use ll conversions. It returns
  // false so that a check can report and leave in one statement.
  auto fail = [error](const char* format, uint64_t a = 0, uint64_t b = 0) {
    char text[256];
    std::snprintf(text, sizeof text, format, static_cast<unsigned long long>(a),
                  static_cast<unsigned long long>(b));
    *error = text;
    return false;
  };
  const uint64_t size = bytes_.size();
  if (size < kLiteDbHeaderSize) return fail("file of %llu bytes is shorter than the header", size);
  uint32_t words[12];
  // Decoding word by word makes the header independent of the host's byte order.
  for (int k = 0; k < 12; ++k) words[k] = ReadU32(bytes_.data() + 4 * k);
  Header header;
  std::memcpy(&header, words, sizeof header);
  if (header.magic != kLiteDbMagic) return fail("bad magic 0x%08llx", header.magic);
  if (header.version != kLiteDbVersion) return fail("unsupported version %llu", header.version);
  if (header.fileSize != size) return fail("header gives %llu bytes, file has %llu", header.fileSize, size);
  if (header.tableCount == 0) return fail("no root table");
  // The count is widened before multiplying, since a 32-bit product could wrap and pass the test.
  // Passing also bounds the count by the file size before arrays are sized from it.
  if (!InRange(header.tableOffset, uint64_t{header.tableCount} * kLiteDbTableRecordSize, size)) {
    return fail("table records (%llu at %llu) lie outside the file", header.tableCount,
                header.tableOffset);
  }
  if (!InRange(header.propertyOffset, uint64_t{header.propertyCount} * kLiteDbPropertyRecordSize,
               size)) {
    return fail("property records (%llu at %llu) lie outside the file", header.propertyCount,
                header.propertyOffset);
  }
  // The order matters: the last byte may be looked at only once the area is known to lie in the
  // file and not to be empty.
  if (!InRange(header.namesOffset, header.namesSize, size) || header.namesSize == 0 ||
      bytes_[header.namesOffset + header.namesSize - 1] != 0) {
    return fail("names area (%llu bytes at %llu) is outside the file or unterminated",
                header.namesSize, header.namesOffset);
  }
  if (!InRange(header.dataOffset, header.dataSize, size)) {
    return fail("data area (%llu bytes at %llu) lies outside the file", header.dataSize,
                header.dataOffset);
  }
  namesOffset_ = header.namesOffset;
  namesSize_ = header.namesSize;
  dataOffset_ = header.dataOffset;
  dataSize_ = header.dataSize;

  tableRecords_.resize(header.tableCount);
  for (uint32_t t = 0; t < header.tableCount; ++t) {
    const uint8_t* at = bytes_.data() + header.tableOffset + uint64_t{t} * kLiteDbTableRecordSize;
    TableRecord& r = tableRecords_[t];
    r = {ReadU32(at), ReadU32(at + 4), ReadU32(at + 8), ReadU32(at + 12), ReadU32(at + 16),
         ReadU32(at + 20)};
    // Must precede the call to Name, which does not check its offset.
    if (r.name >= namesSize_) return fail("table %llu has a name outside the names area", t);
    const char* name = Name(r.name);
    // Table 0 is the root and has no parent; each other table needs a name and a parent with a
    // lower number. Walking up the parents therefore ends at 0.
    if (t == 0 ? r.parent != kLiteDbNone : (r.parent >= t || *name == 0)) {
      return fail("table %llu has a bad parent or name", t);
    }
    // The dot separates the parts of a path in FindTable and GetFullPath, so a name holding one
    // could not be reached.
    if (std::strchr(name, '.')) return fail("table %llu has a '.' in its name", t);
    // Children come after their table, so going down the tree cannot loop. The range test also
    // ensures that firstChild + childCount does not wrap in later loops.
    if (!InRange(r.firstChild, r.childCount, header.tableCount) || (r.childCount && r.firstChild <= t)) {
      return fail("table %llu has children outside the tables", t);
    }
    if (!InRange(r.firstProperty, r.propertyCount, header.propertyCount)) {
      return fail("table %llu has properties outside the properties", t);
    }
  }
  // Each table below the root lies in its parent's child range, and the child
  // ranges hold only the parent's own children: the tables form one tree.
  for (uint32_t t = 0; t < header.tableCount; ++t) {
    const TableRecord& r = tableRecords_[t];
    for (uint32_t c = r.firstChild; c < r.firstChild + r.childCount; ++c) {
      if (tableRecords_[c].parent != t) return fail("table %llu lists table %llu as its child", t, c);
    }
    if (t != 0) {
      const TableRecord& p = tableRecords_[r.parent];
      if (t < p.firstChild || t >= p.firstChild + p.childCount) {
        return fail("table %llu is missing from its parent's children", t);
      }
    }
  }

  propertyRecords_.resize(header.propertyCount);
  const uint8_t* data = bytes_.data() + dataOffset_;
  for (uint32_t p = 0; p < header.propertyCount; ++p) {
    const uint8_t* at =
        bytes_.data() + header.propertyOffset + uint64_t{p} * kLiteDbPropertyRecordSize;
    PropertyRecord& r = propertyRecords_[p];
    r = {ReadU32(at), ReadU32(at + 4), ReadU32(at + 8), ReadU32(at + 12)};
    if (r.name >= namesSize_ || *Name(r.name) == 0 || std::strchr(Name(r.name), '.')) {
      return fail("property %llu has a bad name", p);
    }
    if (r.type == PROPTYPE_NONE || r.type >= NUM_PROPERTY_TYPES) {
      return fail("property %llu has the unknown type %llu", p, r.type);
    }
    // With 64 bits the product below cannot wrap: 16 bytes times 0x10000000 elements would be 0 in
    // 32 bits.
    const uint64_t elementSize = ElementSize(r.type);
    // A count is checked against the bytes its elements occupy before any
    // walk over them; elements without bytes (commands) have no count.
    if (elementSize == 0 ? r.count != 0 : !InRange(r.data, elementSize * r.count, dataSize_)) {
      return fail("property %llu has values outside the data area", p);
    }
    // The remaining types hold plain values, for which any bytes are accepted.
    if (r.type != PROPTYPE_TABLEREF && !IsStringType(r.type)) continue;
    for (uint32_t e = 0; e < r.count; ++e) {
      const uint8_t* element = data + r.data + elementSize * e;
      if (r.type == PROPTYPE_TABLEREF) {
        const uint32_t target = ReadU32(element);
        // kLiteDbNone is a valid entry and means that the reference points nowhere.
        if (target != kLiteDbNone && target >= header.tableCount) {
          return fail("property %llu references the missing table %llu", p, target);
        }
      } else if (IsStringType(r.type)) {
        const uint64_t unit = r.type == PROPTYPE_WSTRING ? 2 : 1;
        const uint64_t offset = ReadU32(element);
        const uint64_t length = ReadU32(element + 4);
        // The length leaves out the terminator, which must fit as well: a wide text of 3
        // characters needs (3 + 1) * 2 = 8 bytes and has its zero at byte 6.
        if (!InRange(offset, (length + 1) * unit, dataSize_)) {
          return fail("property %llu has a text outside the data area", p);
        }
        const uint8_t* end = data + offset + length * unit;
        if (end[0] != 0 || (unit == 2 && end[1] != 0)) {
          return fail("property %llu has an unterminated text", p);
        }
      }
    }
  }

  // One slot for each property, null until a setter touches it.
  overrides_.resize(header.propertyCount);
  tables_.reserve(header.tableCount);
  for (uint32_t t = 0; t < header.tableCount; ++t) {
    // Position in tables_ equals the table number, so the root is in front. Creating these last
    // means that only an image that passed the checks has any.
    tables_.push_back(std::make_unique<LiteDb>(this, t));
  }
  return true;
}

// ---------------------------------------------------------------- tables

const char* LiteDb::GetName() const { return image_->Name(image_->Table(table_).name); }

// Writes the names from below the root down to this table, joined by dots; the root itself gives
// an empty text. A path that does not fit is cut: "a.bcd" in a buffer of 4 becomes "a.b".
char* LiteDb::GetFullPath(char* buffer, size_t size) const {
  // Without room for a terminator nothing is written; size - 1 below would wrap for 0.
  if (size == 0) return buffer;
  // Collect the chain up to (not including) the root, then write it root first.
  std::vector<uint32_t> chain;
  for (uint32_t t = table_; t != 0; t = image_->Table(t).parent) chain.push_back(t);
  std::string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!path.empty()) path += '.';
    path += image_->Name(image_->Table(*it).name);
  }
  const size_t length = path.size() < size - 1 ? path.size() : size - 1;
  std::memcpy(buffer, path.data(), length);
  buffer[length] = 0;
  return buffer;
}

PropertyDb* LiteDb::GetParent() const {
  const uint32_t parent = image_->Table(table_).parent;
  return parent == kLiteDbNone ? nullptr : image_->GetTable(parent);
}

int LiteDb::GetNumChildren() const { return static_cast<int>(image_->Table(table_).childCount); }

PropertyDb* LiteDb::GetChildByIndex(int index) {
  const auto& record = image_->Table(table_);
  // The sign is tested first, since a negative index turns into a large number in the cast.
  if (index < 0 || static_cast<uint32_t>(index) >= record.childCount) {
    K_FATAL("PropertyDb: Out-of-bounds child access (%s, %d)", GetName(), index);
    return nullptr;
  }
  return image_->GetTable(record.firstChild + static_cast<uint32_t>(index));
}

// Follows a dotted path starting at this table, not at the root: "a.b" looks for child a, then for
// b among the children of a. An empty path or part matches nothing, as names below the root are
// not empty.
uint32_t LiteDb::FindTable(const char* path) const {
  uint32_t table = table_;
  const char* part = path;
  while (true) {
    const char* dot = std::strchr(part, '.');
    const size_t length = dot ? static_cast<size_t>(dot - part) : std::strlen(part);
    const auto& record = image_->Table(table);
    uint32_t found = kLiteDbNone;
    for (uint32_t c = record.firstChild; c < record.firstChild + record.childCount; ++c) {
      const char* name = image_->Name(image_->Table(c).name);
      // The second test rejects longer names, such as "cart" for the part "car".
      if (std::strncmp(name, part, length) == 0 && name[length] == 0) {
        found = c;
        break;
      }
    }
    if (found == kLiteDbNone) return kLiteDbNone;
    table = found;
    if (!dot) return table;
    part = dot + 1;
  }
}

// Lets a caller ask about a table without the K_FATAL that GetTable raises for a missing one.
bool LiteDb::HasTable(const char* name) const { return name && FindTable(name) != kLiteDbNone; }

PropertyDb* LiteDb::GetTable(const char* name) {
  const uint32_t table = name ? FindTable(name) : kLiteDbNone;
  if (table == kLiteDbNone) {
    K_FATAL("PropertyDb: Table '%s' not found!", name ? name : "");
    return nullptr;
  }
  return image_->GetTable(table);
}

// The set of tables is fixed by the image, so nothing is created: an existing table is returned,
// and a missing one is reported as in GetTable.
PropertyDb* LiteDb::AddTable(const char* name, uint32_t) { return GetTable(name); }

void LiteDb::RemoveTable(const char* name) {
  if (PropertyDb* table = GetTable(name)) table->Remove();
}

// Drops the changes made to this table and the tables below it, so the stored values show again;
// the tables and properties themselves stay. Text pointers obtained from a dropped override become
// invalid.
void LiteDb::Remove() {
  const auto& record = image_->Table(table_);
  for (uint32_t p = record.firstProperty; p < record.firstProperty + record.propertyCount; ++p) {
    image_->overrides_[p].reset();
  }
  for (uint32_t c = record.firstChild; c < record.firstChild + record.childCount; ++c) {
    image_->GetTable(c)->Remove();
  }
}

// ---------------------------------------------------------------- properties

int LiteDb::GetNumProperties() const {
  return static_cast<int>(image_->Table(table_).propertyCount);
}

const char* LiteDb::GetPropertyNameByIndex(int index) const {
  const auto& record = image_->Table(table_);
  // An index out of range gives null here, without K_FATAL.
  if (index < 0 || static_cast<uint32_t>(index) >= record.propertyCount) return nullptr;
  return image_->Name(image_->Property(record.firstProperty + static_cast<uint32_t>(index)).name);
}

// Searches this table only and compares case-sensitively. Duplicate names pass validation, and
// then the first one wins.
uint32_t LiteDb::FindProperty(const char* name) const {
  if (!name) return kLiteDbNone;
  const auto& record = image_->Table(table_);
  for (uint32_t p = record.firstProperty; p < record.firstProperty + record.propertyCount; ++p) {
    if (std::strcmp(image_->Name(image_->Property(p).name), name) == 0) return p;
  }
  return kLiteDbNone;
}

bool LiteDb::HasProperty(const char* name) const { return FindProperty(name) != kLiteDbNone; }

PropertyDbType LiteDb::GetPropertyType(const char* name) const {
  const uint32_t p = FindProperty(name);
  if (p == kLiteDbNone) {
    K_FATAL("PropertyDb: could not find property '%s' in table '%s'", name ? name : "", GetName());
    return PROPTYPE_NONE;
  }
  return static_cast<PropertyDbType>(image_->Property(p).type);
}

int LiteDb::GetPropertyArraySize(const char* name) const {
  const uint32_t p = FindProperty(name);
  if (p == kLiteDbNone) {
    K_FATAL("PropertyDb: could not find property '%s' in table '%s'", name ? name : "", GetName());
    return 0;
  }
  return static_cast<int>(image_->Property(p).count);
}

// The gate in front of the getters and setters: the property must exist, have one of two types,
// and hold the index. Methods that accept a single type pass it twice. On failure it reports
// through K_FATAL and returns kLiteDbNone, which callers turn into a zero, an empty text or false.
uint32_t LiteDb::CheckedProperty(const char* name, PropertyDbType wanted,
                                 PropertyDbType alsoAllowed, int index) const {
  const uint32_t p = FindProperty(name);
  if (p == kLiteDbNone) {
    K_FATAL("PropertyDb: could not find property '%s' in table '%s'", name ? name : "", GetName());
    return kLiteDbNone;
  }
  const auto& record = image_->Property(p);
  if (record.type != wanted && record.type != alsoAllowed) {
    K_FATAL("PropertyDb: property '%s' in table '%s' is of wrong type (code: %d, database: %d)",
            name, GetName(), static_cast<int>(wanted), static_cast<int>(record.type));
    return kLiteDbNone;
  }
  // An empty property fails for index 0 too, which is the index the text methods use.
  if (index < 0 || static_cast<uint32_t>(index) >= record.count) {
    K_FATAL("PropertyDb: out-of-bounds access of property '%s'", name);
    return kLiteDbNone;
  }
  return p;
}

// Expects a property and index that passed CheckedProperty. Element 2 of a three-part vector
// starts at 12 * 2 = 24.
const uint8_t* LiteDb::Element(uint32_t property, int index) const {
  const auto& record = image_->Property(property);
  const size_t offset = size_t{image_->ElementSize(record.type)} * static_cast<size_t>(index);
  // An override holds the whole property, so the same offset fits both sources. Setting a text
  // leaves elements empty, and the stored bytes are used.
  if (const auto& changed = image_->overrides_[property]; changed && !changed->elements.empty()) {
    return changed->elements.data() + offset;
  }
  return image_->bytes_.data() + image_->dataOffset_ + record.data + offset;
}

bool LiteDb::GetBool(const char* name, int index) const {
  const uint32_t p = CheckedProperty(name, PROPTYPE_BOOL, PROPTYPE_BOOL, index);
  // Any stored value other than 0 reads as true.
  return p != kLiteDbNone && *Element(p, index) != 0;
}

int LiteDb::GetInt(const char* name, int index) const {
  const uint32_t p = CheckedProperty(name, PROPTYPE_INT, PROPTYPE_INT, index);
  return p == kLiteDbNone ? 0 : static_cast<int>(ReadU32(Element(p, index)));
}

uint8_t LiteDb::GetByte(const char* name, int index) const {
  const uint32_t p = CheckedProperty(name, PROPTYPE_BYTE, PROPTYPE_BYTE, index);
  return p == kLiteDbNone ? 0 : *Element(p, index);
}

float LiteDb::GetFloat(const char* name, int index) const {
  const uint32_t p = CheckedProperty(name, PROPTYPE_FLOAT, PROPTYPE_FLOAT, index);
  return p == kLiteDbNone ? 0.0f : ReadF32(Element(p, index));
}

void LiteDb::GetColor(const char* name, uint32_t* color, int index) const {
  // On failure the colour is set to 0, so the output is written either way.
  const uint32_t p = CheckedProperty(name, PROPTYPE_COLOR, PROPTYPE_COLOR, index);
  *color = p == kLiteDbNone ? 0 : ReadU32(Element(p, index));
}

bool LiteDb::GetFloats(const char* name, float* out, int count, int index) const {
  // Relies on the three vector types having consecutive values: a count of 3 gives
  // PROPTYPE_VECTOR2 + 1.
  const PropertyDbType type = static_cast<PropertyDbType>(PROPTYPE_VECTOR2 + (count - 2));
  const uint32_t p = count >= 2 && count <= 4 ? CheckedProperty(name, type, type, index)
                                               : kLiteDbNone;
  if (p == kLiteDbNone) {
    // Clears the output, so callers that ignore the result still see defined numbers.
    for (int k = 0; k < count; ++k) out[k] = 0.0f;
    return false;
  }
  const uint8_t* element = Element(p, index);
  for (int k = 0; k < count; ++k) out[k] = ReadF32(element + 4 * k);
  return true;
}

// Returns an empty text on failure, not null. The pointer leads into the image or its override, so
// a later SetString or Remove on this property, or the end of the image, can invalidate it.
const char* LiteDb::GetString(const char* name) const {
  const uint32_t p = CheckedProperty(name, PROPTYPE_STRING, PROPTYPE_POOLSTRING, 0);
  if (p == kLiteDbNone) return "";
  if (const auto& changed = image_->overrides_[p]; changed && changed->hasText) {
    return changed->text.c_str();
  }
  const uint8_t* element = Element(p, 0);
  return reinterpret_cast<const char*>(image_->bytes_.data() + image_->dataOffset_ +
                                       ReadU32(element));
}

// size counts characters including the terminator, and a longer text is cut to fit. Any non-empty
// buffer comes back terminated, even after a failure.
const char16_t* LiteDb::GetWString(const char* name, char16_t* buffer, size_t size) const {
  if (size == 0) return buffer;
  buffer[0] = 0;
  const uint32_t p = CheckedProperty(name, PROPTYPE_WSTRING, PROPTYPE_WSTRING, 0);
  if (p == kLiteDbNone) return buffer;
  size_t length;
  if (const auto& changed = image_->overrides_[p]; changed && changed->hasText) {
    length = changed->wideText.size() < size - 1 ? changed->wideText.size() : size - 1;
    std::memcpy(buffer, changed->wideText.data(), length * sizeof(char16_t));
  } else {
    const uint8_t* element = Element(p, 0);
    const uint8_t* text = image_->bytes_.data() + image_->dataOffset_ + ReadU32(element);
    const size_t stored = ReadU32(element + 4);
    length = stored < size - 1 ? stored : size - 1;
    for (size_t k = 0; k < length; ++k) {
      // Joined from single bytes, low one first, because nothing requires the text to be aligned
      // in the image.
      buffer[k] = static_cast<char16_t>(text[2 * k] | text[2 * k + 1] << 8);
    }
  }
  buffer[length] = 0;
  return buffer;
}

// Writes the full path of the referenced table into buffer. Null means either a failed check or a
// reference that points nowhere, and buffer is then untouched.
char* LiteDb::GetTableRef(char* buffer, const char* name, int index, size_t size) const {
  const uint32_t p = CheckedProperty(name, PROPTYPE_TABLEREF, PROPTYPE_TABLEREF, index);
  if (p == kLiteDbNone) return nullptr;
  const uint32_t target = ReadU32(Element(p, index));
  if (target == kLiteDbNone) return nullptr;
  return image_->GetTable(target)->GetFullPath(buffer, size);
}

// Returns the place to write one element, or null when the check fails. The pointer is meant for
// immediate use, since Remove frees what it points to.
uint8_t* LiteDb::WritableElement(const char* name, PropertyDbType wanted, int index) {
  const uint32_t p = CheckedProperty(name, wanted, wanted, index);
  if (p == kLiteDbNone) return nullptr;
  auto& changed = image_->overrides_[p];
  if (!changed) changed = std::make_unique<LiteDbImage::Override>();
  // The first write copies all elements from the image, so that those not being set keep their
  // stored values when Element switches to the override.
  if (changed->elements.empty()) {
    const auto& record = image_->Property(p);
    const uint8_t* stored = image_->bytes_.data() + image_->dataOffset_ + record.data;
    changed->elements.assign(stored, stored + size_t{image_->ElementSize(record.type)} * record.count);
  }
  return changed->elements.data() + size_t{image_->ElementSize(wanted)} * static_cast<size_t>(index);
}

// Like the setters below, returns false when the name, type or index does not fit, and then
// changes nothing.
bool LiteDb::SetBool(const char* name, bool value, int index) {
  uint8_t* element = WritableElement(name, PROPTYPE_BOOL, index);
  if (element) *element = value ? 1 : 0;
  return element != nullptr;
}

bool LiteDb::SetInt(const char* name, int value, int index) {
  uint8_t* element = WritableElement(name, PROPTYPE_INT, index);
  // The cast keeps the bit pattern, and GetInt casts it back, so negative values survive.
  if (element) WriteU32(element, static_cast<uint32_t>(value));
  return element != nullptr;
}

bool LiteDb::SetByte(const char* name, uint8_t value, int index) {
  uint8_t* element = WritableElement(name, PROPTYPE_BYTE, index);
  if (element) *element = value;
  return element != nullptr;
}

bool LiteDb::SetFloat(const char* name, float value, int index) {
  uint8_t* element = WritableElement(name, PROPTYPE_FLOAT, index);
  if (element) WriteF32(element, value);
  return element != nullptr;
}

bool LiteDb::SetColor(const char* name, uint32_t color, int index) {
  uint8_t* element = WritableElement(name, PROPTYPE_COLOR, index);
  if (element) WriteU32(element, color);
  return element != nullptr;
}

bool LiteDb::SetFloats(const char* name, const float* values, int count, int index) {
  // Other counts have no vector type and must not reach the computation below.
  if (count < 2 || count > 4) return false;
  const PropertyDbType type = static_cast<PropertyDbType>(PROPTYPE_VECTOR2 + (count - 2));
  uint8_t* element = WritableElement(name, type, index);
  if (!element) return false;
  for (int k = 0; k < count; ++k) WriteF32(element + 4 * k, values[k]);
  return true;
}

// Copies the text into the override and leaves the image as it is; null is stored as an empty
// text. Only the first element can be changed this way.
bool LiteDb::SetString(const char* name, const char* text) {
  const uint32_t p = CheckedProperty(name, PROPTYPE_STRING, PROPTYPE_POOLSTRING, 0);
  if (p == kLiteDbNone) return false;
  auto& changed = image_->overrides_[p];
  if (!changed) changed = std::make_unique<LiteDbImage::Override>();
  changed->text = text ? text : "";
  changed->hasText = true;
  return true;
}

bool LiteDb::SetWString(const char* name, const char16_t* text) {
  const uint32_t p = CheckedProperty(name, PROPTYPE_WSTRING, PROPTYPE_WSTRING, 0);
  if (p == kLiteDbNone) return false;
  auto& changed = image_->overrides_[p];
  if (!changed) changed = std::make_unique<LiteDbImage::Override>();
  changed->wideText = text ? text : u"";
  changed->hasText = true;
  return true;
}

// The properties are fixed when the image is loaded, so adding one is always refused.
bool LiteDb::CreateProperty(const char*, PropertyDbType, uint32_t, int) { return false; }

void LiteDb::RunCommand(const char*) {}

// ---------------------------------------------------------------- current and global

bool PropertyDb::HasCurrent() { return g_current != nullptr; }
PropertyDb* PropertyDb::GetCurrent() { return g_current; }
void PropertyDb::SetCurrent(PropertyDb* root) { g_current = root; }

namespace {
// Reaches the protected setter from the global loader.
struct CurrentSetter : PropertyDb {
  static void Set(PropertyDb* root) { SetCurrent(root); }
};
}  // namespace

// Only stores the names; the file is read at the next LoadGlobalDatabase. Null becomes an empty
// name.
void SetGlobalDatabaseNames(const char* name, const char* file) {
  g_globalName = name ? name : "";
  g_globalFile = file ? file : "";
}

const char* GetGlobalDatabaseName() { return g_globalName.c_str(); }
const char* GetGlobalDatabaseFile() { return g_globalFile.c_str(); }
const char* GetGlobalDatabaseError() { return g_globalError.c_str(); }

// Replaces the global image and makes its root current. After a failure there is no global image
// and no current database, even if one was loaded before, and the reason stays in g_globalError.
bool LoadGlobalDatabase() {
  g_globalError.clear();
  // Comes first because the assignment below destroys the previous image, to whose root the
  // current pointer may lead.
  CurrentSetter::Set(nullptr);
  g_globalImage = LiteDbImage::FromFile(g_globalFile.c_str(), &g_globalError);
  if (!g_globalImage) {
    DebugOut("PropertyDb: '%s' not loaded: %s\n", g_globalFile.c_str(), g_globalError.c_str());
    return false;
  }
  CurrentSetter::Set(g_globalImage->GetRoot());
  return true;
}

// Unsets the current database before its image is freed. The error text is kept and can still be
// asked for.
void ReleaseGlobalDatabase() {
  CurrentSetter::Set(nullptr);
  g_globalImage.reset();
  g_globalName.clear();
  // clear alone may keep the buffer; this asks for its memory to be given back as well.
  g_globalName.shrink_to_fit();
  g_globalFile.clear();
  g_globalFile.shrink_to_fit();
}

// The result of GetFloats can be ignored, as it fills f with zeros on failure; out then becomes a
// zero vector. The two larger getters work the same way.
void LiteDb::GetVector2(const char* name, Vector2* out, int index) const {
  float f[2];
  GetFloats(name, f, 2, index);
  *out = Vector2(f[0], f[1]);
}

void LiteDb::GetVector3(const char* name, Vector3* out, int index) const {
  float f[3];
  GetFloats(name, f, 3, index);
  *out = Vector3(f[0], f[1], f[2]);
}

void LiteDb::GetVector4(const char* name, Vector4* out, int index) const {
  float f[4];
  GetFloats(name, f, 4, index);
  *out = Vector4(f[0], f[1], f[2], f[3]);
}

// value is read before any check and must not be null. The components are stored in the order in
// which GetVector2 reads them.
bool LiteDb::SetVector2(const char* name, const Vector2* value, int index) {
  const float f[2] = {value->x, value->y};
  return SetFloats(name, f, 2, index);
}

bool LiteDb::SetVector3(const char* name, const Vector3* value, int index) {
  const float f[3] = {value->x, value->y, value->z};
  return SetFloats(name, f, 3, index);
}

bool LiteDb::SetVector4(const char* name, const Vector4* value, int index) {
  const float f[4] = {value->x, value->y, value->z, value->w};
  return SetFloats(name, f, 4, index);
}

}  // namespace KCORE
