#pragma once
// The table interface of a property database read by scripts and tools.
//
// A database is a tree of named tables; the database itself is its root table.
// Each table holds typed properties, each an array of one or more elements.
// Misuse (a missing table or property, a wrong type, an element index beyond
// the property) is reported through the fatal-error handler.

#include <cstddef>
#include <cstdint>

namespace KCORE {

struct Vector2;
struct Vector3;
struct Vector4;

// Type codes of the binary database. They are not the property-tree codes.
enum PropertyDbType : uint32_t {
  PROPTYPE_NONE = 0,
  PROPTYPE_BYTE = 1,
  PROPTYPE_STRING = 2,
  PROPTYPE_WSTRING = 3,
  PROPTYPE_POOLSTRING = 4,
  PROPTYPE_BOOL = 5,
  PROPTYPE_INT = 6,
  PROPTYPE_FLOAT = 7,
  PROPTYPE_COLOR = 8,
  PROPTYPE_VECTOR2 = 9,
  PROPTYPE_VECTOR3 = 10,
  PROPTYPE_VECTOR4 = 11,
  PROPTYPE_TABLEREF = 12,
  PROPTYPE_COMMAND = 13,
  NUM_PROPERTY_TYPES = 14,
};

// Size of the path buffers callers pass to GetFullPath and GetTableRef.
constexpr size_t kPropertyDbPathSize = 260;

class PropertyDb {
 public:
  virtual ~PropertyDb() = default;

  // True when a current (global) database is loaded; GetCurrent returns its
  // root table, or null when there is none.
  static bool HasCurrent();
  static PropertyDb* GetCurrent();

  virtual const char* GetName() const = 0;
  // Writes the dotted path of the table from the root ("" for the root) into
  // the buffer, cut to fit, and returns the buffer.
  virtual char* GetFullPath(char* buffer, size_t size = kPropertyDbPathSize) const = 0;
  virtual PropertyDb* GetParent() const = 0;

  virtual int GetNumChildren() const = 0;
  virtual PropertyDb* GetChildByIndex(int index) = 0;
  // Names may be dotted paths of child names.
  virtual bool HasTable(const char* name) const = 0;
  virtual PropertyDb* GetTable(const char* name) = 0;
  virtual PropertyDb* AddTable(const char* name, uint32_t flags) = 0;
  virtual void RemoveTable(const char* name) = 0;
  // Drops the values set on the properties of this table and every table
  // below it; they read as stored in the database again.
  virtual void Remove() = 0;

  virtual int GetNumProperties() const = 0;
  virtual const char* GetPropertyNameByIndex(int index) const = 0;
  virtual bool HasProperty(const char* name) const = 0;
  virtual PropertyDbType GetPropertyType(const char* name) const = 0;
  virtual int GetPropertyArraySize(const char* name) const = 0;

  virtual bool GetBool(const char* name, int index = 0) const = 0;
  virtual int GetInt(const char* name, int index = 0) const = 0;
  virtual uint8_t GetByte(const char* name, int index = 0) const = 0;
  virtual float GetFloat(const char* name, int index = 0) const = 0;
  virtual void GetColor(const char* name, uint32_t* color, int index = 0) const = 0;
  virtual void GetVector2(const char* name, Vector2* out, int index = 0) const = 0;
  virtual void GetVector3(const char* name, Vector3* out, int index = 0) const = 0;
  virtual void GetVector4(const char* name, Vector4* out, int index = 0) const = 0;
  // Element 0 of a string property; "" after a reported misuse.
  virtual const char* GetString(const char* name) const = 0;
  // Copies element 0 of a wide-string property into the buffer (cut to fit,
  // always terminated) and returns the buffer.
  virtual const char16_t* GetWString(const char* name, char16_t* buffer,
                                     size_t size = kPropertyDbPathSize) const = 0;
  // Writes the full path of the referenced table into the buffer and returns
  // it; null when the element references no table.
  virtual char* GetTableRef(char* buffer, const char* name, int index = 0,
                            size_t size = kPropertyDbPathSize) const = 0;

  // Setters return true when the value was stored.
  virtual bool SetBool(const char* name, bool value, int index = 0) = 0;
  virtual bool SetInt(const char* name, int value, int index = 0) = 0;
  virtual bool SetByte(const char* name, uint8_t value, int index = 0) = 0;
  virtual bool SetFloat(const char* name, float value, int index = 0) = 0;
  virtual bool SetColor(const char* name, uint32_t color, int index = 0) = 0;
  virtual bool SetVector2(const char* name, const Vector2* value, int index = 0) = 0;
  virtual bool SetVector3(const char* name, const Vector3* value, int index = 0) = 0;
  virtual bool SetVector4(const char* name, const Vector4* value, int index = 0) = 0;
  virtual bool SetString(const char* name, const char* text) = 0;
  virtual bool SetWString(const char* name, const char16_t* text) = 0;

  virtual bool CreateProperty(const char* name, PropertyDbType type, uint32_t flags,
                              int count) = 0;
  virtual void RunCommand(const char* name) = 0;

 protected:
  // The database that HasCurrent and GetCurrent answer for.
  static void SetCurrent(PropertyDb* root);
};

}  // namespace KCORE
