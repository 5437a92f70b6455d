#pragma once
// Cameras of the level's two shadow maps: the sun's four cascades, each an
// orthographic light camera fitted to the bounding sphere of a depth slice of
// the view and snapped to whole shadow-map texels, and the top-down ambient
// shadow camera. The shadow-map passes read the results through accessors.

#include <cstdint>

#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"
#include "kcore/property/MappedTable.h"
#include "kgraphics/device/Material.h"

namespace KVISUAL {

constexpr int kShadowCascades = 4;
// Cascade 3 ends at this view depth beyond the near plane.
constexpr float kLastSplitDepth = 150.0f;
constexpr int kMaxCasterPlanes = 10;

struct ShadowFrustumSettings {
  float startDistance = 200.0f;
  float endDistance = -200.0f;
  float frustumWidth = 1000.0f;
  float splitDepth[4] = {0.0f, 10.0f, 30.0f, 70.0f};
  float perspectiveWarp = 1.0f;
  float postPerspectiveScale = 1.0f;
  KCORE::MappedBool forceUniform = 1;
  float splitDepthMenu[4] = {0.0f, 10.0f, 30.0f, 70.0f};
  KCORE::Vector3 worldCenter;
  float maxFrustumFov = 95.0f;
};

struct AmbientShadowFrustumSettings {
  float frustumWidth = 2248.0f;
  float frustumDepth = 64.0f;
  KCORE::Vector3 targetLocation;
  KCORE::MappedBool viewCentered = 0;
  KCORE::MappedBool viewCulling = 0;
  KCORE::MappedBool redraw = 0;
};

ShadowFrustumSettings& GetShadowFrustumSettings();
AmbientShadowFrustumSettings& GetAmbientShadowFrustumSettings();
// Store the defaults and map them onto "Data.Effect.ShadowMap.Frustum" and
// "Data.Effect.ShadowMap.Ambient.Frustum" (a later call replaces the mapping).
void ReadShadowFrustumSettings();
void ReadAmbientShadowFrustumSettings();
// Ends both mappings (the settings keep their values).
void UnmapShadowFrustumSettings();

bool IsAmbientShadowRedrawRequested();
void RequestAmbientShadowRedraw();
void SetAmbientShadowRedrawPending(int value);

// Matrix helpers (row vectors).
KCORE::Matrix4 LookAtWorld(const KCORE::Vector3& eye, const KCORE::Vector3& target, const KCORE::Vector3& up);
KCORE::Matrix4 DirectionWorld(const KCORE::Vector3& position, const KCORE::Vector3& forward,
                              const KCORE::Vector3& up);
// The view matrix of a world matrix (transposed rotation, translation -position . axes).
KCORE::Matrix4 ViewOfWorld(const KCORE::Matrix4& world);

struct ShadowCascade {
  KCORE::Matrix4 projection;
  KCORE::Matrix4 world;
  KCORE::FrustumRecord frustum;
  KCORE::Matrix4 shadowMatrix;  // world to shadow-map texture coordinates
  float viewRange[2] = {0.0f, 0.0f};
  // The box around the cascade's sphere, six quads wound to face into the
  // box: the sun pass draws them with back faces culled, leaving the far side.
  KCORE::Vector3 boxFaces[6][4];
  float radius = 0.0f;
  KCORE::Vector3 fittedCentre;  // before texel snapping
};

// Fits the four cascades to the view camera's slices for the light direction;
// shadowMapSize is the device's shadow-map edge (1,024 or 2,048).
void SetupShadowCascades(const KCORE::Camera& view, const KCORE::Vector3& lightDirection, uint32_t shadowMapSize);
void SetupShadowCascade(int index, float radius, const KCORE::Vector3& centre, const KCORE::Vector3& lightDirection,
                        const KCORE::Vector3& up, uint32_t shadowMapSize);
const ShadowCascade& GetShadowCascade(int index);
// The four shadow matrices, one after another.
const KCORE::Matrix4* GetShadowMatrices();
// The view camera's projected depths at which cascades 0-3 begin.
const float* GetCascadeSplitDepths();
// Six quads of four corners for each cascade (cascade-major).
const KCORE::Vector3* GetCascadeBoxFaces();
// A light camera of a cascade (world matrix and frustum record).
KCORE::Camera MakeCascadeCamera(int index);

// The silhouette planes of a six-plane volume given as the opposite pairs
// (0, 1), (2, 3), (4, 5) for the light direction; returns their count (0-12).
int BuildSilhouettePlanes(KCORE::Vector4* out, const KCORE::Vector4 planes[6], const KCORE::Vector3& light);

// The extra culling planes (at most 10) that admit only casters whose shadow
// can fall into the view slice from sliceStart to sliceEnd beyond the view's
// near plane, for a light camera looking along lightForward.
int BuildShadowCasterPlanes(KCORE::Vector4* out, const KCORE::Camera& view, const KCORE::Vector3& lightForward,
                            float sliceStart, float sliceEnd);

struct AmbientShadowCamera {
  KCORE::Camera camera;
  KCORE::Matrix4 projection;
  KCORE::Matrix4 viewProjection;  // the device's ambient shadow matrix
  bool lodFromView = false;       // pick levels of detail from the view camera
};
// Clears the pending redraw flag and places the ambient camera for the view.
AmbientShadowCamera SetupAmbientShadowCamera(const KCORE::Camera& view);

}  // namespace KVISUAL
