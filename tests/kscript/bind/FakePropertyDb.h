/*
 * Keeps a tree of named tables in memory, each with typed properties, so that a test can fill it
 * directly and read back what scripts wrote. Typed reads share one check of name, type and index,
 * which raises K_FATAL and lets the getter fall back. Writes check only the name and the index,
 * and count a bad index instead of storing. Dotted paths are resolved by walking down the child
 * tables. One database is current at a time, and a table gives up that place when it is destroyed.
 */
#pragma once
// An in-memory property database for the script binding tests. It reports
// misuse with the database's own texts and, unlike the binary database, can
// create properties and tables when asked to.

#include "kcore/debug/Fatal.h"
#include "kcore/database/PropertyDb.h"
#include "kcore/math/Vector.h"

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kscript_test {

class FakeDb : public KCORE::PropertyDb {
 public:
  // Holds one entry per array element in values, colors and refs, which Add sizes alike, so the
  // length of values serves as the range for all three. text and wide hold a single value, which
  // is why strings are read and written at index 0.
  struct Property {
    KCORE::PropertyDbType type = KCORE::PROPTYPE_NONE;
    std::vector<std::array<float, 4>> values;  // numbers in [0], vectors in [0..3]
    std::vector<uint32_t> colors;
    std::string text;
    std::u16string wide;
    std::vector<std::string> refs;
  };

  explicit FakeDb(std::string name = "", FakeDb* parent = nullptr) : name_(std::move(name)), parent_(parent) {}
  // Clears the current database only if it is this one, so destroying a child or a second database
  // leaves another current one in place.
  ~FakeDb() override {
    if (GetCurrent() == this) SetCurrent(nullptr);
  }
  void MakeCurrent() { SetCurrent(this); }
  static void ClearCurrent() { SetCurrent(nullptr); }

  // Allows AddTable and CreateProperty to make things. Child copies the flag when a table is made,
  // so turning it on later does not reach tables that already exist.
  bool canCreate = false;
  std::vector<std::string> commands;

  // The new table is owned here and held by unique_ptr, so the returned pointer stays valid while
  // more children are added. The name should be a single path part, because Find splits at dots.
  FakeDb* Child(const std::string& name) {
    children_.push_back(std::make_unique<FakeDb>(name, this));
    children_.back()->canCreate = canCreate;
    return children_.back().get();
  }
  // The returned reference stays valid while further properties are added, since std::map does not
  // move its elements. Every element starts as zero or empty.
  Property& Add(const std::string& name, KCORE::PropertyDbType type, int count = 1) {
    Property& p = properties_[name];
    order_.push_back(name);
    p.type = type;
    p.values.assign(count, {0, 0, 0, 0});
    p.colors.assign(count, 0);
    p.refs.assign(count, "");
    return p;
  }
  Property& Prop(const std::string& name) { return properties_.at(name); }

  const char* GetName() const override { return name_.c_str(); }
  char* GetFullPath(char* buffer, size_t size) const override {
    std::string path = name_;
    // The root, which has no parent, is left out of the path. For Engine under Car the loop
    // prepends Car and stops at the root, giving "Car.Engine".
    for (const FakeDb* p = parent_; p != nullptr && p->parent_ != nullptr; p = p->parent_) path = p->name_ + "." + path;
    std::snprintf(buffer, size, "%s", path.c_str());
    return buffer;
  }
  KCORE::PropertyDb* GetParent() const override { return parent_; }
  int GetNumChildren() const override { return static_cast<int>(children_.size()); }
  KCORE::PropertyDb* GetChildByIndex(int index) override {
    if (index < 0 || index >= GetNumChildren()) {
      K_FATAL("PropertyDb: Out-of-bounds child access (%s, %d)", GetName(), index);
      return nullptr;
    }
    return children_[index].get();
  }
  bool HasTable(const char* name) const override { return Find(name) != nullptr; }
  // Returns null after reporting a missing table, so callers must still check the result. HasTable
  // asks the same question silently.
  KCORE::PropertyDb* GetTable(const char* name) override {
    FakeDb* table = Find(name);
    if (table == nullptr) K_FATAL("PropertyDb: Table '%s' not found!", name);
    return table;
  }
  // When creation is off or the name is taken, this acts as GetTable: an existing table is
  // returned and a missing one is reported.
  KCORE::PropertyDb* AddTable(const char* name, uint32_t) override {
    if (canCreate && !HasTable(name)) return Child(name);
    return GetTable(name);
  }
  void RemoveTable(const char* name) override {
    if (KCORE::PropertyDb* table = GetTable(name)) table->Remove();
  }
  // Only sets the flag. The table stays in its parent and can still be found, so a test can
  // inspect it after the removal.
  void Remove() override { removed = true; }
  bool removed = false;

  int GetNumProperties() const override { return static_cast<int>(order_.size()); }
  const char* GetPropertyNameByIndex(int index) const override {
    return index >= 0 && index < GetNumProperties() ? order_[index].c_str() : nullptr;
  }
  bool HasProperty(const char* name) const override { return properties_.count(name) != 0; }
  KCORE::PropertyDbType GetPropertyType(const char* name) const override {
    const Property* p = Lookup(name);
    return p ? p->type : KCORE::PROPTYPE_NONE;
  }
  int GetPropertyArraySize(const char* name) const override {
    const Property* p = Lookup(name);
    return p ? static_cast<int>(p->values.size()) : 0;
  }

  bool GetBool(const char* name, int index) const override { return Number(name, KCORE::PROPTYPE_BOOL, index) != 0; }
  // Numbers are stored as float, so integers are exact only up to 2^24 in magnitude.
  int GetInt(const char* name, int index) const override {
    return static_cast<int>(Number(name, KCORE::PROPTYPE_INT, index));
  }
  uint8_t GetByte(const char* name, int index) const override {
    return static_cast<uint8_t>(Number(name, KCORE::PROPTYPE_BYTE, index));
  }
  float GetFloat(const char* name, int index) const override { return Number(name, KCORE::PROPTYPE_FLOAT, index); }
  void GetColor(const char* name, uint32_t* color, int index) const override {
    const Property* p = Checked(name, KCORE::PROPTYPE_COLOR, index);
    *color = p ? p->colors[index] : 0;
  }
  // A failed check leaves *out untouched, unlike GetColor, which writes 0. The same holds for the
  // other vector getters.
  void GetVector2(const char* name, KCORE::Vector2* out, int index) const override {
    const Property* p = Checked(name, KCORE::PROPTYPE_VECTOR2, index);
    if (p) *out = KCORE::Vector2(p->values[index][0], p->values[index][1]);
  }
  void GetVector3(const char* name, KCORE::Vector3* out, int index) const override {
    const Property* p = Checked(name, KCORE::PROPTYPE_VECTOR3, index);
    if (p) *out = KCORE::Vector3(p->values[index][0], p->values[index][1], p->values[index][2]);
  }
  void GetVector4(const char* name, KCORE::Vector4* out, int index) const override {
    const Property* p = Checked(name, KCORE::PROPTYPE_VECTOR4, index);
    if (p) *out = KCORE::Vector4(p->values[index][0], p->values[index][1], p->values[index][2], p->values[index][3]);
  }
  const char* GetString(const char* name) const override {
    const Property* p = Checked(name, KCORE::PROPTYPE_STRING, 0);
    return p ? p->text.c_str() : "";
  }
  // Copies at most size - 1 units to leave room for the terminator, which is written in any case,
  // so size must be at least 1. A failed check gives an empty string.
  const char16_t* GetWString(const char* name, char16_t* buffer, size_t size) const override {
    const Property* p = Checked(name, KCORE::PROPTYPE_WSTRING, 0);
    size_t i = 0;
    for (; p && i + 1 < size && i < p->wide.size(); ++i) buffer[i] = p->wide[i];
    buffer[i] = 0;
    return buffer;
  }
  // An empty reference, which is how Add leaves each element, reads as null without a report.
  char* GetTableRef(char* buffer, const char* name, int index, size_t size) const override {
    const Property* p = Checked(name, KCORE::PROPTYPE_TABLEREF, index);
    if (!p || p->refs[index].empty()) return nullptr;
    std::snprintf(buffer, size, "%s", p->refs[index].c_str());
    return buffer;
  }

  // Setters write without checks, like the binary database: the binding must
  // keep the index in range. An out-of-range write is recorded, not done.
  bool SetBool(const char* name, bool value, int index) override { return Store(name, index, value ? 1.f : 0.f); }
  bool SetInt(const char* name, int value, int index) override { return Store(name, index, static_cast<float>(value)); }
  bool SetByte(const char* name, uint8_t value, int index) override { return Store(name, index, value); }
  bool SetFloat(const char* name, float value, int index) override { return Store(name, index, value); }
  bool SetColor(const char* name, uint32_t color, int index) override {
    Property* p = Writable(name, index);
    if (p) p->colors[index] = color;
    return true;
  }
  bool SetVector2(const char* name, const KCORE::Vector2* v, int index) override {
    return Store(name, index, v->x, v->y);
  }
  bool SetVector3(const char* name, const KCORE::Vector3* v, int index) override {
    return Store(name, index, v->x, v->y, v->z);
  }
  bool SetVector4(const char* name, const KCORE::Vector4* v, int index) override {
    return Store(name, index, v->x, v->y, v->z, v->w);
  }
  bool SetString(const char* name, const char* text) override {
    if (Property* p = Writable(name, 0)) p->text = text;
    return true;
  }
  bool SetWString(const char* name, const char16_t* text) override {
    if (Property* p = Writable(name, 0)) p->wide = text;
    return true;
  }
  bool CreateProperty(const char* name, KCORE::PropertyDbType type, uint32_t, int count) override {
    // Recorded before the canCreate test, so even a refused call shows which count the binding
    // passed.
    lastCreateCount = count;
    if (!canCreate) return false;
    Add(name, type, count);
    return true;
  }
  void RunCommand(const char* name) override { commands.push_back(name); }

  int lastCreateCount = 0;
  int outOfRangeWrites = 0;

 private:
  // Matches the part before the first dot against the children and hands the rest to the child
  // found: "Car.Engine" finds Car, which then looks for "Engine". Without a dot, substr takes the
  // whole path. Brackets have no meaning here, so "Wheels[2]" is compared as a plain name.
  FakeDb* Find(const std::string& path) const {
    const size_t dot = path.find('.');
    const std::string first = path.substr(0, dot);
    for (const auto& child : children_) {
      if (child->name_ == first) return dot == std::string::npos ? child.get() : child->Find(path.substr(dot + 1));
    }
    return nullptr;
  }
  const Property* Lookup(const char* name) const {
    auto it = properties_.find(name);
    if (it == properties_.end()) {
      K_FATAL("PropertyDb: could not find property '%s' in table '%s'", name, GetName());
      return nullptr;
    }
    return &it->second;
  }
  // Tests existence, then type, then range, and the first failure decides the message. A non-null
  // result means the getter may index the arrays directly.
  const Property* Checked(const char* name, KCORE::PropertyDbType type, int index) const {
    const Property* p = Lookup(name);
    if (!p) return nullptr;
    if (p->type != type) {
      K_FATAL("PropertyDb: property '%s' in table '%s' is of wrong type (code: %d, database: %d)", name, GetName(),
              type, p->type);
      return nullptr;
    }
    if (index < 0 || index >= static_cast<int>(p->values.size())) {
      K_FATAL("PropertyDb: out-of-bounds access of property '%s'", name);
      return nullptr;
    }
    return p;
  }
  float Number(const char* name, KCORE::PropertyDbType type, int index) const {
    const Property* p = Checked(name, type, index);
    return p ? p->values[index][0] : 0.0f;
  }
  // A missing name is reported, while a bad index is only counted. The type is not compared with
  // the setter used.
  Property* Writable(const char* name, int index) {
    auto it = properties_.find(name);
    if (it == properties_.end()) {
      K_FATAL("PropertyDb: could not find property '%s' in table '%s'", name, GetName());
      return nullptr;
    }
    if (index < 0 || index >= static_cast<int>(it->second.values.size())) {
      ++outOfRangeWrites;
      return nullptr;
    }
    return &it->second;
  }
  // Replaces all four components, and those not given become 0. The result is true even when
  // nothing was stored; outOfRangeWrites shows a refused index.
  bool Store(const char* name, int index, float a, float b = 0, float c = 0, float d = 0) {
    if (Property* p = Writable(name, index)) p->values[index] = {a, b, c, d};
    return true;
  }

  std::string name_;
  // Not owned, and null for a root.
  FakeDb* parent_;
  std::vector<std::unique_ptr<FakeDb>> children_;
  std::map<std::string, Property> properties_;
  // Names in the order they were added, which the index-based calls need because the map sorts by
  // name.
  std::vector<std::string> order_;
};

}  // namespace kscript_test
