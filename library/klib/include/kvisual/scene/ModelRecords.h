#pragma once
// C++ views of the model and scene records as the record store loads them.
// Each view matches its type's field table byte for byte (checked against the
// registry by the tests); arrays, strings and references keep the store's
// in-memory forms.

#include <cstdint>

#include "kcore/math/Matrix4.h"
#include "kcore/record/RecordTypes.h"
#include "kcore/record/TypeRegistry.h"

namespace KVISUAL {

using KCORE::RecordArray;
using KCORE::RecordBlob;
using KCORE::RecordReference;
using KCORE::RecordString;

namespace RecordTags {
using KCORE::RecordTags::kBitmap;
using KCORE::RecordTags::kScene;
using KCORE::RecordTags::kVehicle;
using KCORE::RecordTags::kVertex;
constexpr uint32_t kTriangle = KCORE::MakeTag("tria");
constexpr uint32_t kBatch = KCORE::MakeTag("btch");
constexpr uint32_t kMesh = KCORE::MakeTag("mesh");
constexpr uint32_t kLodMesh = KCORE::MakeTag("pmsh");
constexpr uint32_t kMaterial = KCORE::MakeTag("mtrl");
constexpr uint32_t kTexture = KCORE::MakeTag("txtr");
constexpr uint32_t kClutter = KCORE::MakeTag("cltr");
constexpr uint32_t kModel = KCORE::MakeTag("modl");
constexpr uint32_t kLight = KCORE::MakeTag("ltpd");
constexpr uint32_t kSubscene = KCORE::MakeTag("ssce");
constexpr uint32_t kAntiportal = KCORE::MakeTag("aprl");
}  // namespace RecordTags

// Array maxima of the record descriptions. The store reads any count that fits
// the file; the set-up refuses counts above these.
constexpr uint32_t kMaxBatchVertices = 65536;
constexpr uint32_t kMaxBatchTriangles = 65536;
constexpr uint32_t kMaxLevelsOfDetail = 3;
constexpr uint32_t kMaxMaterialTextures = 16;
constexpr uint32_t kMaxMaterialClutters = 16;
constexpr uint32_t kMaxSceneAntiportals = 32;

// Texture slots (`txtr` `type`).
enum TextureSlot : int32_t {
  kTextureAmbient = 0,
  kTextureDiffuse = 1,
  kTextureSpecularColour = 2,
  kTextureSpecularLevel = 3,
  kTextureGlossiness = 4,
  kTextureSelfIllumination = 5,
  kTextureOpacity = 6,
  kTextureFilter = 7,
  kTextureBump = 8,
  kTextureReflection = 9,
  kTextureRefraction = 10,
  kTextureDisplacement = 11,  // names the clutter distribution map only
};

enum ModelHeading : int32_t { kHeadingBoth = 0, kHeadingForward = 1, kHeadingBackward = 2 };

// `modl` flags: a static model drawn in the render sets and counted for the bounds.
constexpr uint32_t kModelRendered = 8;

struct VertexRecord {  // vert 4
  int16_t position[4];  // x, y, z scaled by the batch bias; the fourth a car's deformation matrix
  uint32_t normal;      // packed 11/11/10 in files, repacked at load
  int16_t uv0[2];
  uint32_t normal1;
  int16_t uv1[2];  // value / 2048
  uint32_t boneIndex;
  uint32_t boneWeight;
};
static_assert(sizeof(VertexRecord) == 32);

struct TriangleRecord {  // tria 0
  uint16_t a, b, c;
};
static_assert(sizeof(TriangleRecord) == 6);

struct BatchRecord {  // btch 2
  float bias[4];  // position offset x, y, z and scale w
  float boundsMin[3];
  float boundsMax[3];
  RecordArray material;   // one mtrl
  RecordArray vertices;   // vert
  RecordArray triangles;  // tria
  RecordArray edgeGeometry;
  uint8_t padding[8];
};
static_assert(sizeof(BatchRecord) == 144);

struct MeshRecord {  // mesh 0
  RecordString name;
  RecordArray batches;  // btch
};
static_assert(sizeof(MeshRecord) == 40);

struct LodMeshRecord {  // pmsh 0
  float box[6];        // centre, half extent
  RecordArray meshes;  // mesh, finest first, at most three
};
static_assert(sizeof(LodMeshRecord) == 48);

struct TextureRecord {  // txtr 0
  int32_t type;
  uint32_t padding;
  RecordReference bitmap;  // bmap
};
static_assert(sizeof(TextureRecord) == 32);

struct ClutterRecord {  // cltr 1
  float density;
  float blendingDistanceMin;
  float blendingDistanceMax;
  int32_t orientation;  // 0 none, 1 along the surface direction
  int32_t channel;      // 0 alpha, 1 red, 2 green, 3 blue
  uint32_t padding;
  RecordReference scene;  // scne holding the clutter model
  RecordString objectName;
};
static_assert(sizeof(ClutterRecord) == 64);

struct MaterialRecord {  // mtrl 6
  RecordString name;
  uint32_t shaderId;
  uint32_t priority;
  float specularLevel;
  float glossiness;
  float tilingU;
  float tilingV;
  uint8_t padding[8];
  float misc0[4];
  float misc1[4];
  RecordArray textures;  // txtr
  RecordArray clutters;  // cltr
};
static_assert(sizeof(MaterialRecord) == 128);

struct ShapeBoxRecord {  // shbx 1
  KCORE::Matrix4 transformation;
  float box[6];  // centre, half extents
  uint32_t reserved[2];
};
static_assert(sizeof(ShapeBoxRecord) == 96);

enum ShapeRecordType : int32_t { kShapeRecordMesh = 0, kShapeRecordBoxes = 1 };

struct ShapeRecord {  // shpe 1
  int32_t type;
  uint32_t reserved;
  KCORE::RecordBlob data;  // the triangle mesh's kd-tree blob
  RecordArray boxes;       // shbx, at most 8
};
static_assert(sizeof(ShapeRecord) == 48);

struct KeyframeRecord {  // kfra 0
  float rotation[4];
  float translation[3];
  float time;
};
static_assert(sizeof(KeyframeRecord) == 32);

struct AnimationRecord {  // anim 0
  RecordArray keyframes;  // kfra
};
static_assert(sizeof(AnimationRecord) == 24);

struct BoneRecord {  // bone 0
  RecordString name;
  KCORE::Matrix4 transformation;
  RecordArray keyframes;  // kfra
  uint8_t padding[8];
};
static_assert(sizeof(BoneRecord) == 112);

struct SkinRecord {  // skin 0
  RecordArray bones;  // bone
};
static_assert(sizeof(SkinRecord) == 24);

struct DummyRecord {  // dmmy 0
  KCORE::Matrix4 transformation;
  RecordString name;
};
static_assert(sizeof(DummyRecord) == 80);

struct ModelRecord {  // modl 1
  RecordString name;
  RecordString dynamicType;  // "static" or an object type name
  KCORE::Matrix4 transformation;
  float box[6];
  RecordArray baseMesh;    // one pmsh
  RecordArray damageMesh;  // one pmsh
  RecordArray shape;       // one shpe
  RecordArray animation;   // one anim
  RecordArray skin;        // one skin
  RecordArray dummies;     // dmmy
  uint32_t triggerGroup;
  uint32_t flags;
  int32_t heading;
  uint32_t padding;
  void* setup;  // run-time slot: the model's set-up record; zero in files
};
static_assert(sizeof(ModelRecord) == 288);

struct LightRecord {  // ltpd 1
  KCORE::Matrix4 transformation;
  RecordString name;
  float color[3];
  float intensity;
  float attenuationStart;
  float attenuationEnd;  // range
  float hotspotSize;     // full cone angle in degrees; above 0 makes a spot light
  float aspect;
  uint32_t overshoot;
  uint16_t type;
  uint16_t group;
  uint8_t padding[8];
};
static_assert(sizeof(LightRecord) == 128);

struct SubsceneRecord {  // ssce 2
  KCORE::Matrix4 transformation;
  int32_t heading;
  uint32_t flags;
  RecordString name;
  RecordReference subscene;  // scne
};
static_assert(sizeof(SubsceneRecord) == 112);

struct AntiportalRecord {  // aprl 0
  uint32_t zeroForPlane;  // 0: a quad of vertices 0-3; else a volume of all eight
  float vertices[8][3];
};
static_assert(sizeof(AntiportalRecord) == 100);

struct SceneRecord {  // scne 6
  RecordArray models;  // modl
  RecordArray lights;  // ltpd
  RecordArray subscenes;
  RecordArray antiportals;
  RecordArray airoutes;
  RecordArray startpoints;
  RecordArray checkpoints;
  RecordArray triggerVolumes;
};
static_assert(sizeof(SceneRecord) == 192);

// Typed access to the elements of a loaded array.
template <class T>
T* Elements(const RecordArray& array) {
  return static_cast<T*>(array.data);
}
template <class T>
T& ElementAt(const RecordArray& array, uint32_t index) {
  return static_cast<T*>(array.data)[index];
}

// The text of a loaded string, "" when nothing was read.
inline const char* TextOf(const RecordString& s) { return s.text ? s.text : ""; }

}  // namespace KVISUAL
