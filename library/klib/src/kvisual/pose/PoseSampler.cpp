/*
 * Turns sampled keyframes into bone palettes and hands them to skins. SetPose drives the path: it
 * registers the instance as moved, has SamplePose choose a row of the table and rebuild each keyed
 * bone's local matrix, and passes the palette to the installed upload function. PropagatePose
 * carries the matrices from the root bones down to their children. The table's bones are working
 * storage, so sampling changes them.
 */
#include "kvisual/pose/PoseSampler.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "kcore/math/Quaternion.h"
#include "kvisual/render/SkinPalettes.h"
#include "kvisual/visibility/ModelInstance.h"

namespace KVISUAL {

namespace {

std::atomic<BonePaletteUpload> g_upload{&UploadSkinBones};

}  // namespace

void SetBonePaletteUpload(BonePaletteUpload upload) { g_upload = upload ? upload : &UploadSkinBones; }
BonePaletteUpload GetBonePaletteUpload() { return g_upload.load(); }

// Matrices compose left to right, local before parent. Children are found by scanning the whole
// table, so a child may be stored before its parent.
void PropagatePose(PoseTable& table, uint32_t index, const KCORE::Matrix4& parent, KCORE::Matrix4* palette) {
  PoseBone& bone = table.bones[index];
  bone.world = bone.local * parent;
  palette[index] = bone.offset * bone.world;
  for (uint32_t j = 0; j < table.boneCount; ++j)
    if (table.bones[j].parent == int32_t(index) && j != index) PropagatePose(table, j, bone.world, palette);
}

bool SamplePose(PoseTable& table, const KCORE::Matrix4& parent, float time, KCORE::Matrix4* palette,
                uint32_t mode) {
  const uint32_t bones = table.boneCount;
  if (bones == 0 || bones > kMaxPoseBones || table.bones.size() < bones || table.rows == 0 ||
      table.rowTable.size() < std::size_t(table.rows) * bones)
    return false;
  // Frames of the table; an empty or inverted range has none.
  const uint32_t n = table.endFrame > table.firstFrame ? table.endFrame - table.firstFrame : 0;
  uint32_t frame = 0;
  switch (mode) {
    case 0:
      // Using n - 1 makes time 1 land on the last frame: with 11 frames, 0.5 gives frame 5 and 1.0
      // gives frame 10.
      frame = n > 0 ? uint32_t(std::floor(float(n - 1) * std::clamp(time, 0.0f, 1.0f))) : 0;
      break;
    case 1:
      if (n == 0) return false;
      frame = uint32_t(float(n) * time) % n;
      break;
    case 2:
      frame = uint32_t(float(table.frameCount) * time);
      break;
    default:
      if (n == 0) return false;
      frame = uint32_t(float(table.frameCount) * time) % n;
      break;
  }
  // The frame is counted from the table's first frame.
  const uint32_t step = std::max(table.framesPerRowStep, 1u);
  // The modulo keeps the row inside rowTable whatever the mode produced: frame 5 with step 2 and 4
  // rows reads row 2.
  const uint32_t row = (frame / step) % table.rows;
  const uint8_t* keys = &table.rowTable[std::size_t(row) * bones];
  for (uint32_t j = 0; j < bones; ++j) {
    PoseBone& bone = table.bones[j];
    // A skipped bone keeps its previous local matrix and still takes part in the propagation
    // below.
    if (!bone.keys || keys[j] >= bone.keyCount) continue;
    const float* key = bone.keys + std::size_t(keys[j]) * 8;
    KCORE::Matrix4::FromQuaternion(bone.local, KCORE::Quaternion(key[4], key[5], key[6], key[7]));
    bone.local.SetTranslation(KCORE::Vector3(key[1], key[2], key[3]));
  }
  for (uint32_t j = 0; j < bones; ++j)
    if (table.bones[j].parent == -1) PropagatePose(table, j, parent, palette);
  return true;
}

void PosedModelInstance::SetPose(const KCORE::Matrix4& world, float parameter) {
  if (!instance || !hasTable || !table) return;
  transform = world;
  // The instance now points into this object, which must therefore stay in place while the
  // instance uses it.
  instance->source = &transform;
  // The flag guards against a second entry in the moved list.
  if ((instance->flags & kInstanceInMovedList) == 0) {
    instance->flags |= kInstanceInMovedList;
    MovedInstances().push_back(instance);
  }
  instance->flags |= kInstanceMovedB;
  posed = 1;
  position = world.GetTranslation();
  // Maps a parameter of -1..1 onto 0..1, so 0 samples the middle.
  SamplePose(*table, KCORE::Matrix4(), (parameter + 1.0f) * 0.5f, palette, 0);
  // A table the sampler refuses (over 32 bones) leaves the palette as it
  // was; the device never reads past its 32 entries.
  GetBonePaletteUpload()(skin, palette, std::min(table->boneCount, kMaxPoseBones));
}

void PosedModelInstance::AttachSkin() {
  if (skin == 0) skin = CreateSkin();
  if (instance) instance->posePalette = GetSkinPalette(skin);
}

void PosedModelInstance::DetachSkin() {
  if (skin == 0) return;
  // Only a pointer to this skin's own palette is cleared, and that happens before the skin is
  // released.
  if (instance && instance->posePalette == GetSkinPalette(skin)) instance->posePalette = nullptr;
  ReleaseSkin(skin);
  skin = 0;
}

}  // namespace KVISUAL
