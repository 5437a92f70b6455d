#pragma once
// Posed model instances: a render instance with a bone hierarchy whose pose
// is one row of a baked table of key frames. Setting a pose samples the
// table, walks the hierarchy from its roots and hands the bone palette to
// the graphics device.

#include <cstdint>
#include <vector>

#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"

namespace KVISUAL {

struct ModelInstance;

constexpr uint32_t kMaxPoseBones = 32;

struct PoseBone {
  int32_t parent = -1;        // -1 for a root
  KCORE::Matrix4 offset;      // inverse bind transform
  const float* keys = nullptr;  // keys of eight floats: time, position xyz, rotation xyzw
  uint32_t keyCount = 0;
  KCORE::Matrix4 local;
  KCORE::Matrix4 world;
};

struct PoseTable {
  uint32_t boneCount = 0;
  uint32_t firstFrame = 0;
  uint32_t endFrame = 0;
  uint32_t frameCount = 0;  // modes 2 and 3
  std::vector<PoseBone> bones;
  uint32_t framesPerRowStep = 1;
  uint32_t rows = 0;
  std::vector<uint8_t> rowTable;  // rows x boneCount key indices
};

// Modes of SamplePose: 0 clamps the time, 1 wraps it over the frames, 2 and 3
// scale it by the table's frame count (3 wrapping).
// Returns false, leaving the palette as it was, for a table it cannot sample
// (no bones, more than 32, no rows or no frames in a wrapping mode).
bool SamplePose(PoseTable& table, const KCORE::Matrix4& parent, float time, KCORE::Matrix4* palette, uint32_t mode);
// World and palette of bone `index` and of every bone below it.
void PropagatePose(PoseTable& table, uint32_t index, const KCORE::Matrix4& parent, KCORE::Matrix4* palette);

// Hands a skin's bone palette to the device. The renderer's skin upload
// (UploadSkinBones) unless replaced; null puts it back.
using BonePaletteUpload = void (*)(uint32_t skin, const KCORE::Matrix4* palette, uint32_t count);
void SetBonePaletteUpload(BonePaletteUpload upload);
BonePaletteUpload GetBonePaletteUpload();

struct PosedModelInstance {
  uint32_t skin = 0;
  ModelInstance* instance = nullptr;
  uint8_t posed = 0;
  KCORE::Vector3 position;
  KCORE::Matrix4 palette[kMaxPoseBones];
  uint32_t hasTable = 0;
  PoseTable* table = nullptr;
  KCORE::Matrix4 transform;  // the world transform the render instance reads

  // Places the instance at the world transform and poses it at parameter
  // p in [-1, 1] (time (p + 1) / 2, mode 0), then uploads the palette.
  void SetPose(const KCORE::Matrix4& world, float parameter);
  // Gives the instance a skin of its own (when it has none) and has the
  // render instance draw with the skin's palette, which SetPose fills.
  void AttachSkin();
  // Releases the skin; the render instance no longer draws with it.
  void DetachSkin();
};

}  // namespace KVISUAL
