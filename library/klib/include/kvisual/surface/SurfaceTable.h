#pragma once
// The ground surfaces that wheels and bodies touch, by surface index: a small
// record the physics world reads in contacts, a fuller one for the car and
// tire code, and a map from surface name to index. Filled from the surface
// file, a script that defines the global array "Surfaces".

#include <cstdint>
#include <functional>

#include "kcore/container/HashMap.h"
#include "kcore/text/String.h"
#include "kengine/components/Integrator.h"

namespace KVISUAL {

class ObjectPropertySheet;

using SurfaceContact = KENGINE::PhysicsSurface;

// Collision flag bits of SurfaceContact.
namespace SurfaceFlags {
constexpr uint32_t Body = 0x1;
constexpr uint32_t Camera = 0x2;
constexpr uint32_t Ray = 0x4;
}  // namespace SurfaceFlags

struct SurfaceInfo {
  uint32_t tireDynamicsIndex = 0;
  int32_t reset = 0;
  float friction = 0.0f;
  float bodyFriction = 0.0f;
  float stiffness = 0.0f;
  float roughness = 0.0f;
  float damage = 0.0f;
  int32_t skidMarks = 0;
  bool bodyCollision = false;
  bool cameraCollision = false;
  bool rayCollision = false;
  ObjectPropertySheet* sheet = nullptr;
};

class SurfaceTable {
 public:
  static constexpr uint32_t kCapacity = 64;
  // Resolves a sheet-name list to its cached sheet (never null).
  using SheetResolver = std::function<ObjectPropertySheet*(const KCORE::String& list)>;

  SurfaceTable() : names_(kCapacity) {}

  // Runs the surface file and fills one slot per entry of "Surfaces". A
  // missing file changes nothing. Tire dynamics names come from the children
  // of the table at tireDynamicsPath in the current binary database. Entries
  // past the capacity, and entries without a name or a sheet-name list, are
  // reported and skipped. Returns the number of entries filled.
  uint32_t Load(const char* fileName, const char* tireDynamicsPath, const SheetResolver& resolve);

  const SurfaceContact* GetContacts() const { return contacts_; }
  const SurfaceContact& GetContact(uint32_t index) const { return contacts_[index % kCapacity]; }
  const SurfaceInfo& GetInfo(uint32_t index) const { return infos_[index % kCapacity]; }
  // The index of a surface name as written in the file, or null.
  const uint32_t* FindIndex(const KCORE::String& name) const { return names_.Find(name); }
  std::size_t GetNameCount() const { return names_.Size(); }

 private:
  SurfaceContact contacts_[kCapacity];
  SurfaceInfo infos_[kCapacity];
  KCORE::HashMap<uint32_t> names_;
};

}  // namespace KVISUAL
