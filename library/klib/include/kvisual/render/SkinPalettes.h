#pragma once
// The bone registers of skinned instances. A skin handle names one palette
// of up to 32 bones that the device's bone upload fills; an instance drawn
// with the skin points its pose palette at the skin's, so the batch draw
// writes the bones to "g_VS_bones" as it does any entry's palette.

#include <cstdint>

#include "kcore/math/Matrix4.h"

namespace KVISUAL {

struct BonePalette;

constexpr uint32_t kMaxSkinBones = 32;
// A bone is the three columns of its affine row-vector matrix (the fourth
// column is always 0, 0, 0, 1): 32 bones take 96 of the 104 registers the
// bones table has from register 152, where four registers a bone would
// leave the last six bones out.
constexpr uint32_t kSkinRegistersPerBone = 3;

// A new skin with an empty palette (count 0: drawn without bones). Handles
// are never 0; a released one may be given out again.
uint32_t CreateSkin();
// Empties the skin's palette and frees the handle. The palette's storage
// stays, so an instance still pointing at it draws without bones.
void ReleaseSkin(uint32_t skin);
// The palette the batch draw reads for the skin; null for 0 or a handle
// never given out.
const BonePalette* GetSkinPalette(uint32_t skin);
// The device's bone upload: packs `count` matrices (at most 32 are kept)
// into the skin's registers; an unknown or released skin is ignored.
void UploadSkinBones(uint32_t skin, const KCORE::Matrix4* palette, uint32_t count);

}  // namespace KVISUAL
