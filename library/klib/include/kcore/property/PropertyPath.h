#pragma once
// Dotted paths of the property tree ("Cars.Car0.BaseController").
//
// A path is one 32-bit handle. Its parts are interned in a process-wide,
// locked, reference-counted symbol table; each part has a 24-bit id. A path of
// one part keeps the part id in the handle itself, a longer path refers to a
// shared entry of the table that lists its part ids. Equal paths share their
// entry, so two paths are equal exactly when their handles are.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "kcore/text/String.h"

namespace KCORE {

class PropertyPath {
 public:
  // The handle of the path with no parts.
  static constexpr uint32_t kEmptyHandle = 0x000FFFFFu;
  static constexpr int kMaxParts = 12;
  static constexpr uint32_t kInvalidPartId = 0x00FFFFFFu;

  PropertyPath() noexcept : handle_(kEmptyHandle) {}
  // Splits at '.'; empty parts are skipped, so "" and "." give the empty path.
  // More than kMaxParts parts is a fatal error; the path then keeps the first
  // kMaxParts parts.
  PropertyPath(const char* dotted);  // NOLINT: implicit by design
  PropertyPath(const char* dotted, std::size_t length);
  PropertyPath(const String& dotted);  // NOLINT: implicit by design
  // The parent's parts followed by the parts of `dotted` (split as above):
  // a loader adding many children to one table interns only their names.
  PropertyPath(const PropertyPath& parent, const char* dotted, std::size_t length);
  PropertyPath(const PropertyPath& other);
  PropertyPath(PropertyPath&& other) noexcept : handle_(other.handle_) { other.handle_ = kEmptyHandle; }
  ~PropertyPath();

  PropertyPath& operator=(const PropertyPath& other);
  PropertyPath& operator=(PropertyPath&& other) noexcept;

  // A path of the given interned part ids (each must belong to a live path).
  static PropertyPath FromPartIds(const uint32_t* ids, int count);
  // out[i] = PropertyPath(parent, names[i]) for each name, made under one
  // lock of the table with their lookups overlapped: a loader makes a
  // table's properties at once.
  static void MakeChildren(const PropertyPath& parent, const std::string_view* names, std::size_t count,
                           PropertyPath* out);
  // Empties every path, taking the table's lock once per batch rather than
  // once per path: a pool going away lets go of all its blocks' paths.
  static void ReleaseAll(PropertyPath* paths, std::size_t count);

  friend bool operator==(const PropertyPath& a, const PropertyPath& b) noexcept { return a.handle_ == b.handle_; }
  friend bool operator!=(const PropertyPath& a, const PropertyPath& b) noexcept { return a.handle_ != b.handle_; }

  bool IsEmpty() const noexcept { return handle_ == kEmptyHandle; }
  int GetPartCount() const noexcept { return static_cast<int>((handle_ >> 24) & 0xF); }
  // The 24-bit interned id of the part at a position (0 <= index < count).
  uint32_t GetPartId(int index) const;
  // Copies every part id to `ids` (room for kMaxParts); returns the count.
  int GetPartIds(uint32_t* ids) const;
  // The text of the part at a position; valid while this path lives.
  const char* GetPartName(int index) const;

  // Appends every part of another path.
  PropertyPath& AppendPath(const PropertyPath& other);
  // True when every part of this path equals the part at the same position of
  // the other; the empty path is a prefix of every path.
  bool IsPrefixOf(const PropertyPath& other) const;
  // This path without as many leading parts as the prefix has (not checked).
  PropertyPath RemovePrefix(const PropertyPath& prefix) const;
  // This path without its last `count` parts.
  PropertyPath RemoveLastParts(int count) const;
  // All parts but the last; empty for zero or one part.
  PropertyPath GetParent() const { return RemoveLastParts(1); }
  // A path of the last part only (empty for the empty path).
  PropertyPath GetLast() const;
  // Parts [first, first + count).
  PropertyPath SubPath(int first, int count) const;
  // The text of the last part; empty for the empty path.
  String GetLastPartName() const;
  // The parts joined with "."; empty for the empty path.
  String ToString() const;

  uint32_t GetHandle() const noexcept { return handle_; }

 private:
  struct AdoptTag {};
  PropertyPath(uint32_t handle, AdoptTag) noexcept : handle_(handle) {}
  uint32_t handle_;
};

PropertyPath operator+(const PropertyPath& left, const PropertyPath& right);

// The process-wide table of interned parts.
class PropertyPathSymbolTable {
 public:
  // Number of interned parts and of shared multi-part entries alive.
  static std::size_t GetSymbolCount();
  static std::size_t GetEntryCount();
  // The id of an interned part text, or PropertyPath::kInvalidPartId.
  static uint32_t FindPartId(const char* name, std::size_t length);
};

}  // namespace KCORE

template <>
struct std::hash<KCORE::PropertyPath> {
  std::size_t operator()(const KCORE::PropertyPath& path) const noexcept { return path.GetHandle(); }
};
