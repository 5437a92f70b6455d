/*
 * Lets the catalogue sources write record layouts as compile-time field tables and hand them over
 * for registration. The short builders go through Field to fill one table entry, and Type wraps a
 * finished table with its tag, version and size. Step lists name such types and the converters
 * between them, and RegisterSteps walks a list in order. The entries store bare pointers to names,
 * enum tables and handles, so those objects must live as long as the tables.
 */
#pragma once
// Builders for the constant field tables of the record catalogue, and the
// registration of one catalogue section.

#include <cstdint>

#include "kcore/record/TypeRegistry.h"

namespace KCORE {
namespace RecordCatalogue {

// Meaning of extra depends on kind: an enum table, flag names, a type handle or a reference
// descriptor. It stays null for plain values.
constexpr RecordField Field(RecordFieldType kind, const char* name, const void* extra = nullptr,
                            uint32_t padding = 0) {
  return RecordField{kind, name, extra, padding};
}
constexpr RecordField I8(const char* n) { return Field(RecordFieldType::Int8, n); }
constexpr RecordField I16(const char* n) { return Field(RecordFieldType::Int16, n); }
constexpr RecordField I32(const char* n) { return Field(RecordFieldType::Int32, n); }
constexpr RecordField F32(const char* n) { return Field(RecordFieldType::Float, n); }
constexpr RecordField I64(const char* n) { return Field(RecordFieldType::Int64, n); }
constexpr RecordField V3(const char* n) { return Field(RecordFieldType::Vector3, n); }
constexpr RecordField V4(const char* n) { return Field(RecordFieldType::Vector4, n); }
constexpr RecordField P16(const char* n) { return Field(RecordFieldType::Pair16, n); }
constexpr RecordField Q16(const char* n) { return Field(RecordFieldType::Quad16, n); }
constexpr RecordField Box(const char* n) { return Field(RecordFieldType::Aabb, n); }
constexpr RecordField Mat(const char* n) { return Field(RecordFieldType::Matrix, n); }
constexpr RecordField Quat(const char* n) { return Field(RecordFieldType::Quaternion, n); }
constexpr RecordField Str(const char* n) { return Field(RecordFieldType::String, n); }
constexpr RecordField Blob(const char* n) { return Field(RecordFieldType::Blob, n); }
// Keeps the address of t, so t must be a static object and never a temporary.
constexpr RecordField Enum(const char* n, const RecordEnumTable& t) { return Field(RecordFieldType::Enum, n, &t); }
constexpr RecordField Flags(const char* n, const RecordFlagNames& f) { return Field(RecordFieldType::Flags, n, &f); }
constexpr RecordField Arr(const char* n, const RecordTypeHandle& h) { return Field(RecordFieldType::Array, n, &h); }
constexpr RecordField Ref(const char* n, const RecordReferenceDescriptor& d) {
  return Field(RecordFieldType::Reference, n, &d);
}
// The text travels in the name slot; a note adds no bytes to the record's size.
constexpr RecordField Note(const char* text) { return Field(RecordFieldType::Comment, text); }
constexpr RecordField Pad(uint32_t bytes) { return Field(RecordFieldType::Padding, "", nullptr, bytes); }
// Closes a field table, which carries no count of its own.
constexpr RecordField End() { return Field(RecordFieldType::End, nullptr); }

// Leaves callbacks, allocator and the plain mark empty; RegisterSteps fills them, so the type
// object must stay writable.
constexpr RecordType Type(const char* tag, uint32_t version, uint32_t size, const RecordField* fields) {
  return RecordType{MakeTag(tag), version, size, fields, nullptr, nullptr, nullptr, 0, nullptr, {nullptr, nullptr}};
}

// One registration step: a type (with its root handle when it is a root), or
// a converter.
struct Step {
  // Must be set when converter is null, because RegisterSteps then writes through it.
  RecordType* type;
  RecordTypeHandle* root;
  // When set, type and root are ignored for this step.
  const RecordConverter* converter;
};

// Completes and registers each step's type, root handle or converter in order.
void RegisterSteps(const Step* steps, uint32_t count);

void RegisterModelRecords();
void RegisterCityRecords();
void RegisterOnlineRecords();

}  // namespace RecordCatalogue
}  // namespace KCORE
