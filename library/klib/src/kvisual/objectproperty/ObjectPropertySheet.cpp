/*
 * Reads property tables into sheets and merges sheets, driven by one table of fields. Each field
 * entry gives the property's name, its group and value kind, and a function that finds its member.
 * Read fills a sheet and notes which names the table held; Overlay later copies only the noted
 * ones, so a sheet can change a few values and leave the rest. The ReadGroup functions fill a
 * single group record without noting names. A value of the wrong type is reported and ignored.
 */
#include "kvisual/objectproperty/ObjectPropertySheet.h"

#include <cstring>
#include <type_traits>

#include "kcore/debug/Debug.h"
#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyTable.h"
#include "kvisual/effect/EffectFinder.h"

namespace KVISUAL {

namespace {

// The record inside a sheet that a field belongs to.
enum class Group { Surface, Body, Effect, Traffic };
// Selects the C++ type that ReadField and CopyField cast to. An Effect is written as a path in the
// table but stored as a 32-bit id.
enum class Kind { Float, U32, I32, Bool, Color, Vector2, String, Effect };

// One property of a sheet: its name, group, value kind and place in the group.
struct Field {
  const char* name;
  Group group;
  Kind kind;
  // The argument must point at the record struct of the field's own group, since the cast inside
  // is unchecked.
  void* (*address)(void* group);
};

// The type must be the struct of the group, and the kind must fit the member. The compiler checks
// neither, because the address passes through void*: Float given for an int32_t member would
// compile and write float bits into it.
#define KV_FIELD(name, group, type, kind, member) \
  Field { name, Group::group, Kind::kind, [](void* g) -> void* { return &static_cast<type*>(g)->member; } }

// In the order Read and Overlay visit them.
const Field kFields[] = {
    KV_FIELD("Mass", Surface, SurfaceProperties, Float, mass),
    KV_FIELD("Density", Surface, SurfaceProperties, Float, density),
    KV_FIELD("Friction", Surface, SurfaceProperties, Float, friction),
    KV_FIELD("Restitution", Surface, SurfaceProperties, Float, restitution),
    KV_FIELD("CollisionColor", Surface, SurfaceProperties, Color, collisionColor),
    KV_FIELD("Category", Body, BodyProperties, U32, category),
    KV_FIELD("ContactFilter", Body, BodyProperties, U32, contactFilter),
    KV_FIELD("InertiaType", Body, BodyProperties, I32, inertiaType),
    KV_FIELD("WakeupVelocity", Body, BodyProperties, Float, wakeupVelocity),
    KV_FIELD("ReactivationVelocity", Body, BodyProperties, Float, reactivationVelocity),
    KV_FIELD("AeroDragForce", Body, BodyProperties, Float, aeroDragForce),
    KV_FIELD("DecomposeType", Body, BodyProperties, I32, decomposeType),
    KV_FIELD("DecomposeInheritVelocityMinMax", Body, BodyProperties, Vector2, decomposeInheritVelocityMinMax),
    KV_FIELD("DamageThreshold", Body, BodyProperties, Float, damageThreshold),
    KV_FIELD("StaticCollision", Body, BodyProperties, Bool, staticCollision),
    KV_FIELD("InfiniteMass", Body, BodyProperties, Bool, infiniteMass),
    KV_FIELD("CollisionMatrixIndex", Body, BodyProperties, I32, collisionMatrixIndex),
    KV_FIELD("PostActivationCollisionMatrixIndex", Body, BodyProperties, I32, postActivationCollisionMatrixIndex),
    KV_FIELD("ContactHardness", Effect, EffectProperties, I32, contactHardness),
    KV_FIELD("ContactEffect", Effect, EffectProperties, Effect, contactEffect),
    KV_FIELD("WakeupEffect", Effect, EffectProperties, Effect, wakeupEffect),
    KV_FIELD("DecomposeEffect", Effect, EffectProperties, Effect, decomposeEffect),
    KV_FIELD("DefaultEffect", Effect, EffectProperties, Effect, defaultEffect),
    KV_FIELD("DampBump", Traffic, TrafficProperties, Float, dampBump),
    KV_FIELD("DampRebound", Traffic, TrafficProperties, Float, dampRebound),
    KV_FIELD("LMax", Traffic, TrafficProperties, Float, lMax),
    KV_FIELD("LMin", Traffic, TrafficProperties, Float, lMin),
    KV_FIELD("Stiffness", Traffic, TrafficProperties, Float, stiffness),
    KV_FIELD("TireFrictionX", Traffic, TrafficProperties, Vector2, tireFrictionX),
    KV_FIELD("TireFrictionZ", Traffic, TrafficProperties, Vector2, tireFrictionZ),
    KV_FIELD("SoundPath", Traffic, TrafficProperties, String, soundPath),
    KV_FIELD("CrashPushAngular", Traffic, TrafficProperties, Float, crashPushAngular),
    KV_FIELD("CrashPushLinear", Traffic, TrafficProperties, Float, crashPushLinear),
};

#undef KV_FIELD

void* GroupOf(ObjectPropertySheet& sheet, Group group) {
  switch (group) {
    case Group::Surface: return &sheet.surface;
    case Group::Body: return &sheet.body;
    case Group::Effect: return &sheet.effect;
    case Group::Traffic: return &sheet.traffic;
  }
  // Reached only by a value outside the enum; the switch covers the four groups.
  return nullptr;
}

const void* GroupOf(const ObjectPropertySheet& sheet, Group group) {
  // The const_cast lets both overloads share one switch. The result is const again, so callers can
  // only read through it.
  return GroupOf(const_cast<ObjectPropertySheet&>(sheet), group);
}

// Reads one field into its place; true when the table holds the property
// (for effects, even with an empty path).
bool ReadField(const KCORE::PropertyTable& table, const Field& field, void* value) {
  switch (field.kind) {
    case Kind::Float: return ReadPropertyValue(table, field.name, *static_cast<float*>(value));
    case Kind::U32: return ReadPropertyValue(table, field.name, *static_cast<uint32_t*>(value));
    case Kind::I32: return ReadPropertyValue(table, field.name, *static_cast<int32_t*>(value));
    case Kind::Bool: return ReadPropertyValue(table, field.name, *static_cast<bool*>(value));
    case Kind::Color: return ReadPropertyValue(table, field.name, *static_cast<KCORE::Color*>(value));
    case Kind::Vector2: return ReadPropertyValue(table, field.name, *static_cast<KCORE::Vector2*>(value));
    case Kind::String: return ReadPropertyValue(table, field.name, *static_cast<KCORE::String*>(value));
    case Kind::Effect: {
      KCORE::PropertyPath path;
      if (!ReadPropertyValue(table, field.name, path)) return false;
      // An empty path leaves the stored id as it was, yet the field still counts as present. Read
      // then marks it as defined, and Overlay copies that id onto other sheets.
      if (!path.IsEmpty()) *static_cast<uint32_t*>(value) = FindEffectId(path.ToString().c_str());
      return true;
    }
  }
  return false;
}

// The two pointers must be members of the field's kind. Effect shares the U32 case because by now
// it is an id, not a path.
void CopyField(const Field& field, void* to, const void* from) {
  switch (field.kind) {
    case Kind::Float: *static_cast<float*>(to) = *static_cast<const float*>(from); break;
    case Kind::U32:
    case Kind::Effect: *static_cast<uint32_t*>(to) = *static_cast<const uint32_t*>(from); break;
    case Kind::I32: *static_cast<int32_t*>(to) = *static_cast<const int32_t*>(from); break;
    case Kind::Bool: *static_cast<bool*>(to) = *static_cast<const bool*>(from); break;
    case Kind::Color: *static_cast<KCORE::Color*>(to) = *static_cast<const KCORE::Color*>(from); break;
    case Kind::Vector2: *static_cast<KCORE::Vector2*>(to) = *static_cast<const KCORE::Vector2*>(from); break;
    case Kind::String: *static_cast<KCORE::String*>(to) = *static_cast<const KCORE::String*>(from); break;
  }
}

// A property missing from the table leaves the record's value alone, so the caller's initial
// values act as defaults. Unlike Read, nothing notes which properties were present.
void ReadGroupFields(const KCORE::PropertyTable& table, Group group, void* record) {
  for (const Field& field : kFields) {
    if (field.group == group) ReadField(table, field, field.address(record));
  }
}

// The property of the table with the name, when it is a defined single value.
const KCORE::PropertyBlockBase* FindValue(const KCORE::PropertyTable& table, const char* name) {
  // An unbound table, an unknown name and a placeholder all count as absent, and no message is
  // printed for them.
  if (!table.IsBound()) return nullptr;
  const KCORE::PropertyBlockBase* block = table.FindProperty(name);
  if (!block || block->IsPlaceholder()) return nullptr;
  return block;
}

// Writes value only on success; on a missing property, a wrong type or an array it returns false
// and value keeps what it had. Only the last two are reported.
template <class T>
bool ReadTyped(const KCORE::PropertyTable& table, const char* name, T& value,
               KCORE::PropertyType alsoAccepted = KCORE::PROPERTY_NONE) {
  const KCORE::PropertyBlockBase* block = FindValue(table, name);
  if (!block) return false;
  const KCORE::PropertyType type = block->GetType();
  // The test against PROPERTY_NONE keeps the default argument from making a block of that type
  // acceptable.
  const bool accepted = type == KCORE::PropertyTypeOf<T>::value || (alsoAccepted != KCORE::PROPERTY_NONE && type == alsoAccepted);
  if (!accepted || block->IsArray()) {
    KCORE::DebugOut("ObjectProperties: '%s' is a %s%s, not a %s; ignored\n", block->GetPath().ToString().c_str(),
                    KCORE::GetPropertyTypeName(type), block->IsArray() ? " array" : "",
                    KCORE::GetPropertyTypeName(KCORE::PropertyTypeOf<T>::value));
    return false;
  }
  // The block may hold the other signedness than T, so plain types are copied as bytes. Types such
  // as strings own memory and need a real assignment, which relies on the type check above.
  if constexpr (std::is_trivially_copyable_v<T>) {
    // Signed and unsigned 32-bit integers share their representation.
    std::memcpy(&value, block->GetValueAddress(0), sizeof(T));
  } else {
    value = *static_cast<const T*>(block->GetValueAddress(0));
  }
  return true;
}

}  // namespace

// Signed integers are accepted too, without a range check: a stored -1 arrives as 4294967295.
bool ReadPropertyValue(const KCORE::PropertyTable& table, const char* name, uint32_t& value) {
  return ReadTyped(table, name, value, KCORE::PROPERTY_INT);
}
// The reverse case: an unsigned 4294967295 arrives as -1, and values up to 2147483647 are
// unchanged.
bool ReadPropertyValue(const KCORE::PropertyTable& table, const char* name, int32_t& value) {
  return ReadTyped(table, name, value, KCORE::PROPERTY_UINT32);
}
// No second type is accepted here, so a property stored as an integer is reported and ignored, not
// converted.
bool ReadPropertyValue(const KCORE::PropertyTable& table, const char* name, float& value) {
  return ReadTyped(table, name, value);
}
bool ReadPropertyValue(const KCORE::PropertyTable& table, const char* name, bool& value) {
  return ReadTyped(table, name, value);
}
bool ReadPropertyValue(const KCORE::PropertyTable& table, const char* name, KCORE::Color& value) {
  return ReadTyped(table, name, value);
}
bool ReadPropertyValue(const KCORE::PropertyTable& table, const char* name, KCORE::Vector2& value) {
  return ReadTyped(table, name, value);
}

bool ReadPropertyValue(const KCORE::PropertyTable& table, const char* name, KCORE::PropertyPath& value) {
  return ReadTyped(table, name, value);
}
bool ReadPropertyValue(const KCORE::PropertyTable& table, const char* name, KCORE::String& value) {
  return ReadTyped(table, name, value);
}

// Each ReadGroup overload ties a record struct to its Group value, which ensures that the field
// address functions get the struct they cast to.
void ReadGroup(const KCORE::PropertyTable& table, SurfaceProperties& record) {
  ReadGroupFields(table, Group::Surface, &record);
}
void ReadGroup(const KCORE::PropertyTable& table, BodyProperties& record) {
  ReadGroupFields(table, Group::Body, &record);
}
void ReadGroup(const KCORE::PropertyTable& table, EffectProperties& record) {
  ReadGroupFields(table, Group::Effect, &record);
}
void ReadGroup(const KCORE::PropertyTable& table, TrafficProperties& record) {
  ReadGroupFields(table, Group::Traffic, &record);
}

// Allocated with new, so the sheet belongs to whoever calls this. ObjectPropertyManager installs
// it as the creator of its sheets.
ObjectPropertySheet* CreateObjectPropertySheet() { return new ObjectPropertySheet; }

// Fields absent from the table keep their values and are not marked as defined. Names already
// marked stay marked, so reading a second table adds to the first.
void ObjectPropertySheet::Read(const KCORE::PropertyTable& table) {
  for (const Field& field : kFields) {
    if (ReadField(table, field, field.address(GroupOf(*this, field.group)))) AddDefinedName(field.name);
  }
  ReadExtra(table);
}

void ObjectPropertySheet::Overlay(const ObjectPropertySheet& other) {
  for (const Field& field : kFields) {
    // Tests what the other sheet has defined, not whether values differ. If it defines only Mass,
    // this sheet takes that mass and keeps its own friction, even where the other's friction is
    // not the same.
    if (!other.Defines(field.name)) continue;
    CopyField(field, field.address(GroupOf(*this, field.group)),
              field.address(const_cast<void*>(GroupOf(other, field.group))));
    // Marking the name here lets the value pass on when this sheet is in turn laid over another
    // one.
    AddDefinedName(field.name);
  }
  OverlayExtra(other);
}

// Copies the four groups whole, whether defined or not, along with the defined names and the
// index. A caller that wants the sheet to keep its own index must set it again afterwards, as
// CreateSheet and Reload do.
void ObjectPropertySheet::CopyBaseFrom(const ObjectPropertySheet& other) {
  if (&other == this) return;
  surface = other.surface;
  body = other.body;
  effect = other.effect;
  traffic = other.traffic;
  sheetIndex = other.sheetIndex;
  definedNames_ = other.definedNames_;
}

// A linear search for the exact name, run once per field in Overlay.
bool ObjectPropertySheet::Defines(const char* name) const {
  for (const KCORE::String& defined : definedNames_) {
    if (defined == name) return true;
  }
  return false;
}

void ObjectPropertySheet::AddDefinedName(const char* name) {
  // Keeps the list free of duplicates, so repeated reads and overlays do not make it grow.
  if (!Defines(name)) definedNames_.PushBack(KCORE::String(name));
}

}  // namespace KVISUAL
