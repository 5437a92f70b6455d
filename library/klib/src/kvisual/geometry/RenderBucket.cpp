/*
 * Chooses the render bucket number for a material and adjusts its traits on the way. Batches and
 * clutter have separate choosers that test the same traits in a different order, and both end in
 * AlphaTestedBucket when no earlier rule applies.
 */
#include "kvisual/geometry/RenderBucket.h"

#include <cstring>

namespace KVISUAL {
namespace {

// Translucent geometry that is not a cut-out: alpha test on, reference 0.
uint32_t AlphaTestedBucket(const MaterialRecord& record, BatchMaterialTraits& traits, bool opaqueCutOut) {
  traits.flags |= kMaterialAlphaTest;
  if (HasCutOutOpacityMap(record)) {
    if (opaqueCutOut) traits.blendMode = 0;
    traits.alphaReference = 128;
    return 13;
  }
  traits.alphaReference = 0;
  return 4;
}

}  // namespace

bool HasCutOutOpacityMap(const MaterialRecord& record) {
  return IsCutOutTexture(TextureEntry(record, kTextureOpacity));
}

uint32_t ChooseBatchBucket(const MaterialRecord& record, BatchMaterialTraits& traits) {
  uint32_t bucket;
  if (traits.shaderId == kShaderLightCone) {
    bucket = 11;
  } else if (traits.renderBucketOverride != 0) {
    bucket = traits.renderBucketOverride;
  } else if (traits.blendMode == 0) {
    bucket = 16;
  } else if (traits.blendMode == 2) {
    bucket = 5;
  } else {
    bucket = AlphaTestedBucket(record, traits, true);
  }
  // Runs after the choice, so it also sees a blend mode that AlphaTestedBucket has just set to 0.
  if (traits.blendMode == 0 && record.name.text && std::strstr(record.name.text, "trafficcar")) bucket = 18;
  if (traits.shaderId == kShaderSkin) {
    traits.renderBucketOverride = 0;
    bucket = 0;
  }
  return bucket;
}

uint32_t ChooseClutterBucket(const MaterialRecord& record, BatchMaterialTraits& traits) {
  // The opaque test comes before the override here: blend mode 0 with override 7 gives 16, while
  // ChooseBatchBucket looks at the override first.
  if (traits.blendMode == 0) return 16;
  if (traits.renderBucketOverride != 0) return traits.renderBucketOverride;
  if (traits.blendMode == 2) return 5;
  return AlphaTestedBucket(record, traits, false);
}

}  // namespace KVISUAL
