#pragma once
// The physical, effect and traffic properties of one kind of scene object,
// in four groups. A sheet reads a property table (values the table lacks keep
// theirs, which is how children inherit), remembers the names it has read,
// and is combined with others by whole-group copies or by Overlay, which
// takes only what the upper sheet defines. Derived sheets add their own
// properties through ReadExtra, OverlayExtra and CopyFrom.

#include <cstdint>

#include "kcore/container/Array.h"
#include "kcore/math/Color.h"
#include "kcore/math/Vector.h"
#include "kcore/property/PropertyPath.h"
#include "kcore/text/String.h"

namespace KCORE {
class PropertyTable;
}

namespace KVISUAL {

struct SurfaceProperties {
  float mass = -1.0f;  // zero or less: derived from the density and the size
  float density = 2.0f;
  float friction = 0.85f;
  float restitution = 0.015f;
  KCORE::Color collisionColor;
};

struct BodyProperties {
  uint32_t category = 0;
  uint32_t contactFilter = 0;
  int32_t inertiaType = 1;
  float wakeupVelocity = 1.0f;
  float reactivationVelocity = 1.0f;
  float aeroDragForce = 0.9f;
  float damageThreshold = 0.0f;
  int32_t decomposeType = 0;
  KCORE::Vector2 decomposeInheritVelocityMinMax{1.0f, 1.0f};
  bool staticCollision = false;
  bool infiniteMass = false;
  int32_t collisionMatrixIndex = 0;
  int32_t postActivationCollisionMatrixIndex = 0;
};

// Effect ids; 0 is no effect. Tables name effects by path.
struct EffectProperties {
  uint32_t defaultEffect = 0;
  uint32_t wakeupEffect = 0;
  uint32_t decomposeEffect = 0;
  uint32_t contactEffect = 0;
  int32_t contactHardness = 0;
};

struct TrafficProperties {
  float dampBump = 0.3f;
  float dampRebound = 0.45f;
  float lMax = 0.51f;
  float lMin = 0.05f;
  float stiffness = 0.24f;
  KCORE::Vector2 tireFrictionX{1.2f, 1.0f};
  KCORE::Vector2 tireFrictionZ{1.2f, 1.0f};
  KCORE::String soundPath;
  float crashPushAngular = 0.0f;
  float crashPushLinear = 0.0f;
};

class ObjectPropertySheet {
 public:
  ObjectPropertySheet() = default;
  virtual ~ObjectPropertySheet() = default;

  // CopyBaseFrom, plus the fields of a derived class.
  virtual void CopyFrom(const ObjectPropertySheet& other) { CopyBaseFrom(other); }
  // Derived classes read their own properties and add their names.
  virtual void ReadExtra(const KCORE::PropertyTable& table) { (void)table; }
  // Derived classes copy their own properties that the other sheet defines.
  virtual void OverlayExtra(const ObjectPropertySheet& other) { (void)other; }

  // Takes every property the table holds (and adds its name), then ReadExtra.
  void Read(const KCORE::PropertyTable& table);
  // Takes every property the other sheet defines, then OverlayExtra.
  void Overlay(const ObjectPropertySheet& other);
  // The groups, the index and the defined names; never a derived field.
  void CopyBaseFrom(const ObjectPropertySheet& other);

  bool Defines(const char* name) const;
  // Appends the name unless it is there.
  void AddDefinedName(const char* name);
  const KCORE::Array<KCORE::String>& GetDefinedNames() const { return definedNames_; }

  SurfaceProperties surface;
  BodyProperties body;
  EffectProperties effect;
  TrafficProperties traffic;
  uint32_t sheetIndex = 0;

 protected:
  ObjectPropertySheet(const ObjectPropertySheet&) = default;
  ObjectPropertySheet& operator=(const ObjectPropertySheet&) = default;

 private:
  KCORE::Array<KCORE::String> definedNames_;
};

// The creator the manager uses unless another is installed.
ObjectPropertySheet* CreateObjectPropertySheet();

// Group readers: the same rule as Read on one group, without names.
void ReadGroup(const KCORE::PropertyTable& table, SurfaceProperties& record);
void ReadGroup(const KCORE::PropertyTable& table, BodyProperties& record);
void ReadGroup(const KCORE::PropertyTable& table, EffectProperties& record);
void ReadGroup(const KCORE::PropertyTable& table, TrafficProperties& record);

// Takes the named property of the table into the value when the table holds
// one of that type; leaves the value alone (false) otherwise. A property of
// another type is refused with a debug message rather than reinterpreted;
// 32-bit signed and unsigned integers are taken for each other.
bool ReadPropertyValue(const KCORE::PropertyTable& table, const char* name, uint32_t& value);
bool ReadPropertyValue(const KCORE::PropertyTable& table, const char* name, int32_t& value);
bool ReadPropertyValue(const KCORE::PropertyTable& table, const char* name, float& value);
bool ReadPropertyValue(const KCORE::PropertyTable& table, const char* name, bool& value);
bool ReadPropertyValue(const KCORE::PropertyTable& table, const char* name, KCORE::Color& value);
bool ReadPropertyValue(const KCORE::PropertyTable& table, const char* name, KCORE::Vector2& value);
bool ReadPropertyValue(const KCORE::PropertyTable& table, const char* name, KCORE::PropertyPath& value);
bool ReadPropertyValue(const KCORE::PropertyTable& table, const char* name, KCORE::String& value);

}  // namespace KVISUAL
