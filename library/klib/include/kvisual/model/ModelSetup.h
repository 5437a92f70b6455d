#pragma once
// The set-up of the models of a scene or vehicle record: each model's meshes
// become levels of detail with draw records in the geometry pools, its
// collision shape is built, and its animation keys, bone tracks and
// attachment points are copied out; the result, a ModelSetupRecord, is kept
// in the model record's run-time slot. The set-up runs in the record store's
// post-load hook of `scne` and `vhcl`, the release in their pre-free hook
// (the operations are BagModelSetup's).

#include <cstdint>
#include <vector>

#include "kcore/math/Matrix4.h"
#include "kcore/text/String.h"
#include "kvisual/animation/ObjectAnimation.h"
#include "kvisual/clutter/ClutterScatter.h"
#include "kvisual/model/VisualModel.h"
#include "kvisual/scene/ModelRecords.h"

namespace KVISUAL {

struct BoneTrack {
  std::vector<AnimationKey> keys;  // rotations normalised
  KCORE::Matrix4 transformation;
};

struct ModelDummy {
  KCORE::Matrix4 transformation;
  KCORE::String name;
};

struct ModelSetupRecord {
  const KCORE::Matrix4* transformation = nullptr;  // the model record's own
  VisualModel* model = nullptr;
  std::vector<ModelDummy> dummies;
  std::vector<AnimationKey> animation;
  std::vector<BoneTrack> bones;
  uint32_t flags = 0;
  std::vector<uint32_t> bitmaps;  // bitmap record handles kept open
};

// The collision side of the set-up: build the shape of a model record (null
// for none) and destroy one. Hooks without a build are the physics' shapes
// below.
struct CollisionShapeHooks {
  KC::kpShape* (*build)(const ModelRecord& model) = nullptr;
  void (*destroy)(KC::kpShape* shape) = nullptr;
};

// The physics shape of a model's `shpe`: a triangle-mesh shape over the
// kd-tree read from its data (none when the data does not check, with the
// reason in the debug output), one box shape for one `shbx`, a compound of
// box shapes for more; none without a shape or without boxes.
KC::kpShape* BuildRecordShape(const ModelRecord& model);
void DestroyRecordShape(KC::kpShape* shape);

// Reads the CPU image of a distribution map's bitmap record; false when there
// is none (every map value then reads 1): a TGA bitmap's bytes through the
// image loader, rows top first; the texels stay valid until the calling
// thread reads the next map.
bool ReadClutterMapImage(const KCORE::BitmapRecord& bitmap, ClutterMap* map);

// Distances at which levels of detail switch, by object size.
struct LodDistances {
  float smallObjectTolerance = 5.0f;
  float mediumObjectTolerance = 12.0f;
  float small[4] = {0, 85, 120, 250};
  float medium[4] = {0, 50, 75, 120};
  float big[4] = {0, 30, 50, 80};
};

// The set-up record of a model, or null.
inline ModelSetupRecord* GetSetup(const ModelRecord& model) { return static_cast<ModelSetupRecord*>(model.setup); }


}  // namespace KVISUAL
