#pragma once
// The render bucket of a draw record, from its material, and the material
// values the bucket rules read and change. The material set-up builds the
// render material from the `mtrl` record; these rules only need the values
// below, which the hooks read from it and write back.

#include <cstdint>

#include "kvisual/material/MaterialSetup.h"
#include "kvisual/scene/ModelRecords.h"

namespace KCORE {
class Material;
}

namespace KVISUAL {

// Shader ids with rules of their own.
constexpr uint32_t kShaderLightCone = 60;
constexpr uint32_t kShaderTerrainBlend = 80;
constexpr uint32_t kShaderSkin = 81;  // its batches carry the full vertex too

// The values of a render material the draw-record rules read and write.
struct BatchMaterialTraits {
  uint32_t shaderId = 15;
  uint32_t blendMode = 0;  // 0 opaque, 2 the second blend of the blend table
  uint32_t alphaReference = 8;
  uint32_t flags = 0;
  uint32_t renderBucketOverride = 0;  // 0: none
  // Shader parameters the rules set: bit i of the mask marks parameter i
  // (clutter fades between parameters 6 and 7; light volumes use 0-7).
  uint32_t parameterMask = 0;
  float parameters[12] = {};

  void SetParameter(int index, float value) {
    parameters[index] = value;
    parameterMask |= 1u << index;
  }
};

// The material set-up as the geometry pools use it: build a render material
// from a record with its traits, store changed traits back, and drop a use.
class MaterialHooks {
 public:
  virtual ~MaterialHooks() = default;
  virtual KCORE::Material* Build(const MaterialRecord& record, BatchMaterialTraits* traits) = 0;
  virtual void Store(KCORE::Material* material, const BatchMaterialTraits& traits) = 0;
  // The shared material equal to this one (this one is then released), or itself.
  virtual KCORE::Material* Intern(KCORE::Material* material) { return material; }
  virtual void ReleaseUse(KCORE::Material* material) = 0;
  // Horizon and landmark models draw with their own priority.
  virtual void SetPriority(KCORE::Material* material, uint32_t priority) {
    (void)material;
    (void)priority;
  }
};

// Whether the record has an opacity texture whose bitmap path ends in "c1"
// (either case of the letter) and four more characters: alpha-tested cut-outs.
bool HasCutOutOpacityMap(const MaterialRecord& record);

// The bucket of a geometry batch; may set the alpha-test flag, the blend
// mode, the alpha reference and the bucket override of the traits.
uint32_t ChooseBatchBucket(const MaterialRecord& record, BatchMaterialTraits& traits);
// The bucket of an instanced clutter batch.
uint32_t ChooseClutterBucket(const MaterialRecord& record, BatchMaterialTraits& traits);

}  // namespace KVISUAL
