#pragma once
// The material set-up over the graphics device's render materials: each
// draw record's material is a KCORE::Material filled from the description of
// its `mtrl` record, changed by the draw-record rules, and shared between
// batches whose materials are equal. This is the set-up the geometry pools use
// unless another is installed.

#include <cstdint>
#include <unordered_map>

#include "kvisual/geometry/RenderBucket.h"
#include "kvisual/material/MaterialSetup.h"

namespace KVISUAL {

// Writes the description's values into a render material (texture slots 8
// and 9 stay empty).
void ApplyDescription(const MaterialDescription& description, KCORE::Material* material);
// The description of a render material's values that the set-up decides.
MaterialDescription DescribeMaterial(const KCORE::Material& material);

class RenderMaterialHooks final : public MaterialHooks {
 public:
  RenderMaterialHooks() = default;
  // Destroys the shared materials left.
  ~RenderMaterialHooks() override;
  RenderMaterialHooks(const RenderMaterialHooks&) = delete;
  RenderMaterialHooks& operator=(const RenderMaterialHooks&) = delete;

  // The environment's default textures for materials without their own.
  void SetDefaults(const MaterialDefaults& defaults) { defaults_ = defaults; }
  const MaterialDefaults& GetDefaults() const { return defaults_; }

  KCORE::Material* Build(const MaterialRecord& record, BatchMaterialTraits* traits) override;
  void Store(KCORE::Material* material, const BatchMaterialTraits& traits) override;
  KCORE::Material* Intern(KCORE::Material* material) override;
  // Drops a use of a shared material (the last destroys it); a material never
  // interned is destroyed at once.
  void ReleaseUse(KCORE::Material* material) override;
  void SetPriority(KCORE::Material* material, uint32_t priority) override;

  size_t GetSharedCount() const { return shared_.size(); }
  uint32_t GetUseCount(const KCORE::Material* material) const;

 private:
  MaterialDefaults defaults_;
  MaterialInterner interner_;
  // Shared render material <-> its description in the interner.
  std::unordered_map<const MaterialDescription*, KCORE::Material*> byDescription_;
  std::unordered_map<const KCORE::Material*, const MaterialDescription*> shared_;
};

// The process's material set-up, installed in the geometry pools at start.
RenderMaterialHooks& DefaultMaterialHooks();

}  // namespace KVISUAL
