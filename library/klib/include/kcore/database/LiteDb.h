#pragma once
// The binary property database ("Game.db", built from data/database/Game.listing).
//
// File layout. Every number is a little-endian u32 unless stated otherwise;
// every offset counts from the start of the file.
//
//   Header, 48 bytes:
//      0 magic           0x1A424450, the letters "PDB" and the byte 0x1A
//      4 version         512
//      8 file size       the whole file, in bytes
//     12 table count     at least 1; table 0 is the root
//     16 table offset    -> table count records of 24 bytes
//     20 property count
//     24 property offset -> property count records of 16 bytes
//     28 names offset    -> NUL-terminated names
//     32 names size      the area's last byte is 0
//     36 data offset     -> element values
//     40 data size
//     44 reserved, 0
//
//   Table record, 24 bytes:
//     name (offset into the names area; the root's name is ""), parent (table
//     index, 0xFFFFFFFF for the root, always lower than the table's own index),
//     first child, child count (the children are consecutive table records
//     whose parent is this table), first property, property count
//     (consecutive property records).
//
//   Property record, 16 bytes:
//     name (offset into the names area, not empty), type (PropertyDbType 1 to
//     13), element count, data (offset into the data area of the elements).
//
//   Elements, packed one after another:
//     byte, bool            1 byte
//     int, float, color     4 bytes (float as IEEE-754 binary32; color as one
//                           word, byte 3 the most significant channel)
//     vector2/3/4           8/12/16 bytes of floats
//     table reference       4 bytes: a table index, 0xFFFFFFFF for none
//     string, pool string   8 bytes: offset into the data area and length in
//     and wide string       units; the text (bytes, or u16 units for the wide
//                           string) is followed by a zero unit
//     command               no bytes; its element count is 0
//
// Table and property names contain no '.', which separates the parts of the
// dotted names that lookups accept. Loading checks every count and offset
// against the file, so a malformed file is refused with a description of the
// first fault instead of being read out of bounds.

#include "kcore/database/PropertyDb.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace KCORE {

constexpr uint32_t kLiteDbMagic = 0x1A424450u;
constexpr uint32_t kLiteDbVersion = 512u;
constexpr uint32_t kLiteDbNone = 0xFFFFFFFFu;
constexpr size_t kLiteDbHeaderSize = 48;
constexpr size_t kLiteDbTableRecordSize = 24;
constexpr size_t kLiteDbPropertyRecordSize = 16;

class LiteDbImage;

// One table of a loaded binary database; the database itself is table 0.
class LiteDb final : public PropertyDb {
 public:
  LiteDb(LiteDbImage* image, uint32_t table) : image_(image), table_(table) {}

  const char* GetName() const override;
  char* GetFullPath(char* buffer, size_t size = kPropertyDbPathSize) const override;
  PropertyDb* GetParent() const override;

  int GetNumChildren() const override;
  PropertyDb* GetChildByIndex(int index) override;
  bool HasTable(const char* name) const override;
  PropertyDb* GetTable(const char* name) override;
  PropertyDb* AddTable(const char* name, uint32_t flags) override;
  void RemoveTable(const char* name) override;
  void Remove() override;

  int GetNumProperties() const override;
  const char* GetPropertyNameByIndex(int index) const override;
  bool HasProperty(const char* name) const override;
  PropertyDbType GetPropertyType(const char* name) const override;
  int GetPropertyArraySize(const char* name) const override;

  bool GetBool(const char* name, int index = 0) const override;
  int GetInt(const char* name, int index = 0) const override;
  uint8_t GetByte(const char* name, int index = 0) const override;
  float GetFloat(const char* name, int index = 0) const override;
  void GetColor(const char* name, uint32_t* color, int index = 0) const override;
  const char* GetString(const char* name) const override;
  const char16_t* GetWString(const char* name, char16_t* buffer,
                             size_t size = kPropertyDbPathSize) const override;
  char* GetTableRef(char* buffer, const char* name, int index = 0,
                    size_t size = kPropertyDbPathSize) const override;
  void GetVector2(const char* name, Vector2* out, int index = 0) const override;
  void GetVector3(const char* name, Vector3* out, int index = 0) const override;
  void GetVector4(const char* name, Vector4* out, int index = 0) const override;
  // Reads the `count` floats of a vector element (count 2 to 4 by type).
  bool GetFloats(const char* name, float* out, int count, int index = 0) const;

  bool SetBool(const char* name, bool value, int index = 0) override;
  bool SetInt(const char* name, int value, int index = 0) override;
  bool SetByte(const char* name, uint8_t value, int index = 0) override;
  bool SetFloat(const char* name, float value, int index = 0) override;
  bool SetColor(const char* name, uint32_t color, int index = 0) override;
  bool SetString(const char* name, const char* text) override;
  bool SetWString(const char* name, const char16_t* text) override;
  bool SetVector2(const char* name, const Vector2* value, int index = 0) override;
  bool SetVector3(const char* name, const Vector3* value, int index = 0) override;
  bool SetVector4(const char* name, const Vector4* value, int index = 0) override;
  bool SetFloats(const char* name, const float* values, int count, int index = 0);

  // The binary database is read-only in shape: nothing is created.
  bool CreateProperty(const char* name, PropertyDbType type, uint32_t flags,
                      int count) override;
  void RunCommand(const char* name) override;

  uint32_t GetTableIndex() const { return table_; }

 private:
  friend class LiteDbImage;
  // Property index by name within this table, or kLiteDbNone.
  uint32_t FindProperty(const char* name) const;
  // The property, checked for presence, type (`wanted` or `alsoAllowed`) and
  // element index; misuse is reported and gives kLiteDbNone.
  uint32_t CheckedProperty(const char* name, PropertyDbType wanted, PropertyDbType alsoAllowed,
                           int index) const;
  uint32_t FindTable(const char* path) const;
  const uint8_t* Element(uint32_t property, int index) const;
  uint8_t* WritableElement(const char* name, PropertyDbType wanted, int index);

  LiteDbImage* image_;
  uint32_t table_;
};

// A loaded binary database: the file's bytes, one LiteDb per table, and the
// values set since loading (kept apart from the bytes, so Remove can drop
// them).
class LiteDbImage {
 public:
  // Checks the image and builds its tables; null with `error` set when the
  // bytes are not a sound database.
  static std::unique_ptr<LiteDbImage> FromBytes(std::vector<uint8_t> bytes, std::string* error);
  static std::unique_ptr<LiteDbImage> FromFile(const char* path, std::string* error);
  ~LiteDbImage();

  LiteDb* GetRoot() { return tables_.front().get(); }
  LiteDb* GetTable(uint32_t index) { return tables_[index].get(); }
  uint32_t GetTableCount() const { return static_cast<uint32_t>(tables_.size()); }

 private:
  friend class LiteDb;
  struct Header;
  struct TableRecord;
  struct PropertyRecord;
  struct Override;

  LiteDbImage() = default;
  bool Validate(std::string* error);

  const TableRecord& Table(uint32_t index) const;
  const PropertyRecord& Property(uint32_t index) const;
  const char* Name(uint32_t offset) const;
  static uint32_t ElementSize(uint32_t type);

  std::vector<uint8_t> bytes_;
  std::vector<std::unique_ptr<LiteDb>> tables_;
  std::vector<TableRecord> tableRecords_;
  std::vector<PropertyRecord> propertyRecords_;
  uint32_t namesOffset_ = 0;
  uint32_t namesSize_ = 0;
  uint32_t dataOffset_ = 0;
  uint32_t dataSize_ = 0;
  // Set values, by property index; absent when the property keeps its stored
  // value.
  std::vector<std::unique_ptr<Override>> overrides_;
};

// Builds binary databases. Tables are made on demand from dotted paths;
// properties take their elements one by one. Table references name their
// target by dotted path and are resolved by Build.
class LiteDbWriter {
 public:
  LiteDbWriter();
  ~LiteDbWriter();
  LiteDbWriter(const LiteDbWriter&) = delete;
  LiteDbWriter& operator=(const LiteDbWriter&) = delete;

  // Makes the table at the dotted path (and its missing parents); false when
  // a part is empty.
  bool AddTable(const char* path);
  // Finds or adds a property of the table at the path; false when the name is
  // empty or holds a '.', or when it exists with another type.
  bool AddProperty(const char* tablePath, const char* name, PropertyDbType type);

  // Appends one element to the property last found or added.
  void AppendByte(uint8_t value);
  void AppendBool(bool value);
  void AppendInt(int32_t value);
  void AppendFloat(float value);
  void AppendColor(uint32_t value);
  void AppendFloats(const float* values, int count);
  void AppendString(const char* text);
  void AppendWString(const char16_t* text);
  void AppendTableRef(const char* path);  // "" references no table

  // The file's bytes; empty with `error` set when a reference names no table
  // or a value does not fit the format.
  std::vector<uint8_t> Build(std::string* error) const;
  bool WriteFile(const char* path, std::string* error) const;

 private:
  struct Node;
  struct Prop;
  Node* FindOrAddTable(const char* path);
  Node* root_;
  Prop* current_ = nullptr;
};

// The global database: the name and file that start-up gives, loaded once.
void SetGlobalDatabaseNames(const char* name, const char* file);
const char* GetGlobalDatabaseName();
const char* GetGlobalDatabaseFile();
// Loads the file named by SetGlobalDatabaseNames and makes it current. On a
// missing or malformed file returns false, keeps no database and leaves the
// reason in GetGlobalDatabaseError.
bool LoadGlobalDatabase();
const char* GetGlobalDatabaseError();
// Frees the database and the two names.
void ReleaseGlobalDatabase();

}  // namespace KCORE
