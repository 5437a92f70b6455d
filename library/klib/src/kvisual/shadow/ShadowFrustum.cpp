/*
 * Fits orthographic shadow boxes along the light to consecutive depth slices of the view, sets up
 * an overhead camera for ambient shadows, and builds the planes that bound a slice's shadow
 * casters. Settings and cascade results share one static state, and the getters return references
 * and pointers into it. SetupShadowCascades derives a bounding sphere per slice and hands it to
 * SetupShadowCascade, which fills the cascade record and the flat arrays. That setup must run
 * before the cascade getters or MakeCascadeCamera give current data. The state has no lock, so
 * callers must keep setup and reading apart.
 */
#include "kvisual/shadow/ShadowFrustum.h"

#include <cmath>

#include "kcore/math/Frustum.h"

namespace KVISUAL {

using KCORE::Matrix4;
using KCORE::Vector3;
using KCORE::Vector4;

namespace {

struct ShadowState {
  ShadowFrustumSettings settings;
  AmbientShadowFrustumSettings ambient;
  KCORE::MappedTable* settingsTable = nullptr;
  KCORE::MappedTable* ambientTable = nullptr;
  // Set by a request from code, apart from the table's own redraw flag, so that clearing one
  // leaves the other alone.
  int pendingRedraw = 0;
  ShadowCascade cascades[kShadowCascades];
  // The matrices and box corners repeat what each cascade holds, laid out in one run so that a
  // getter can return a single pointer for all cascades.
  Matrix4 shadowMatrices[kShadowCascades];
  float splitDepths[kShadowCascades] = {};
  Vector3 boxFaces[kShadowCascades * 24];
};

// Built on first use and kept until the program ends. The mapped tables are given addresses inside
// it, so it must not move.
ShadowState& State() {
  static ShadowState state;
  return state;
}

Vector3 Normalised(const Vector3& v) { return v.Normalized(); }

// Solves normal . x + w = 0 for w at the given point. Normal (0, 1, 0) through (5, 3, 0) gives w =
// -3, so a point at height 4 measures +1, on the side the normal faces.
Vector4 PlaneThrough(const Vector3& normal, const Vector3& point) {
  return {normal.x, normal.y, normal.z, -normal.Dot(point)};
}

Vector3 NormalOf(const Vector4& plane) { return {plane.x, plane.y, plane.z}; }

// The point where three planes meet (n . x + w = 0); false when two are parallel.
bool Intersect(const Vector4& a, const Vector4& b, const Vector4& c, Vector3* point) {
  const Vector3 na = NormalOf(a), nb = NormalOf(b), nc = NormalOf(c);
  const Vector3 bc = nb.Cross(nc);
  const float det = na.Dot(bc);
  // The determinant also vanishes when the three normals lie in one plane without two being
  // parallel. The output point is left untouched then.
  if (std::fabs(det) < 1e-12f) return false;
  float inv = 1.0f / det;
  inv = inv * (2.0f - det * inv);  // one Newton step on the reciprocal
  *point = (bc * a.w + nc.Cross(na) * b.w + na.Cross(nb) * c.w) * -inv;
  return true;
}

// A unit axis perpendicular to the light: the reference up (0, 1, 0) unless
// the light runs along it, then (0, 0, 1).
Vector3 FirstLightAxis(const Vector3& light) {
  // For a light straight down, (0, -1, 0), the first cross product is zero, and (0, 0, 1) gives
  // the axis (1, 0, 0) instead.
  Vector3 axis = Vector3(0, 1, 0).Cross(light);
  if (axis.LengthSquared() < 1e-10f) axis = Vector3(0, 0, 1).Cross(light);
  return Normalised(axis);
}

}  // namespace

ShadowFrustumSettings& GetShadowFrustumSettings() { return State().settings; }
AmbientShadowFrustumSettings& GetAmbientShadowFrustumSettings() { return State().ambient; }

void ReadShadowFrustumSettings() {
  ShadowState& state = State();
  // Defaults go in before mapping, so a value the table does not supply starts from its default
  // and not from an earlier reading.
  state.settings = ShadowFrustumSettings();
  ShadowFrustumSettings& s = state.settings;
  const KCORE::MappedEntry entries[] = {
      {"StartDistance", KCORE::kMappedFloat, &s.startDistance},
      {"EndDistance", KCORE::kMappedFloat, &s.endDistance},
      {"FrustumWidth", KCORE::kMappedFloat, &s.frustumWidth},
      {"SplitDepth", KCORE::MappedFloatArray(4), s.splitDepth},
      {"PerspectiveWarp", KCORE::kMappedFloat, &s.perspectiveWarp},
      {"PostPerspectiveScale", KCORE::kMappedFloat, &s.postPerspectiveScale},
      {"ForceUniformSM", KCORE::kMappedBool, &s.forceUniform},
      {"SplitDepthMenu", KCORE::MappedFloatArray(4), s.splitDepthMenu},
      {"WorldCenter", KCORE::kMappedVector3, &s.worldCenter},
      {"MaxFrustumFov", KCORE::kMappedFloat, &s.maxFrustumFov},
      {nullptr, 0, nullptr}};
  // The old mapping goes before the new one is made, so two tables do not write to the same
  // fields. On the first call the handle is still null.
  KCORE::UnmapTable(state.settingsTable);
  state.settingsTable = KCORE::AddMappedTable("Data.Effect.ShadowMap.Frustum", entries, 1);
}

void ReadAmbientShadowFrustumSettings() {
  ShadowState& state = State();
  state.ambient = AmbientShadowFrustumSettings();
  AmbientShadowFrustumSettings& s = state.ambient;
  const KCORE::MappedEntry entries[] = {{"FrustumWidth", KCORE::kMappedFloat, &s.frustumWidth},
                                        {"FrustumDepth", KCORE::kMappedFloat, &s.frustumDepth},
                                        {"FrustumTargetLoc", KCORE::kMappedVector3, &s.targetLocation},
                                        {"IsViewCentered", KCORE::kMappedBool, &s.viewCentered},
                                        {"IsViewCulling", KCORE::kMappedBool, &s.viewCulling},
                                        {"Redraw", KCORE::kMappedBool, &s.redraw},
                                        {nullptr, 0, nullptr}};
  // Same order as for the cascade settings: drop the old mapping, then map the same fields again.
  KCORE::UnmapTable(state.ambientTable);
  state.ambientTable = KCORE::AddMappedTable("Data.Effect.ShadowMap.Ambient.Frustum", entries, 1);
}

void UnmapShadowFrustumSettings() {
  ShadowState& state = State();
  KCORE::UnmapTable(state.settingsTable);
  KCORE::UnmapTable(state.ambientTable);
  // Clearing the handles keeps a later read from unmapping the same table twice.
  state.settingsTable = state.ambientTable = nullptr;
}

// Either source is enough. SetupAmbientShadowCamera clears the pending value but not the table's
// flag, so a flag set in the table keeps asking for redraws until it is changed there.
bool IsAmbientShadowRedrawRequested() { return State().ambient.redraw != 0 || State().pendingRedraw != 0; }
void RequestAmbientShadowRedraw() { State().pendingRedraw = 1; }
void SetAmbientShadowRedrawPending(int value) { State().pendingRedraw = value; }

// The rows are right, up and forward, with the eye as translation. The target must differ from the
// eye and up must not run along the line between them, or the cross products have no direction.
Matrix4 LookAtWorld(const Vector3& eye, const Vector3& target, const Vector3& up) {
  const Vector3 forward = Normalised(target - eye);
  const Vector3 right = Normalised(up.Cross(forward));
  const Vector3 upAxis = Normalised(forward.Cross(right));
  Matrix4 m = Matrix4::FromAxes(right, upAxis, forward);
  m.SetTranslation(eye);
  return m;
}

// Takes the direction as it is, so forward must already have unit length and must not be parallel
// to up.
Matrix4 DirectionWorld(const Vector3& position, const Vector3& forward, const Vector3& up) {
  const Vector3 right = Normalised(up.Cross(forward));
  const Vector3 upAxis = forward.Cross(right);
  Matrix4 m = Matrix4::FromAxes(right, upAxis, forward);
  m.SetTranslation(position);
  return m;
}

// Uses the rigid inverse, which holds just for matrices made of rotation and translation. A scaled
// world matrix would give a wrong view.
Matrix4 ViewOfWorld(const Matrix4& world) {
  Matrix4 view;
  Matrix4::InverseRigid(view, world);
  return view;
}

void SetupShadowCascade(int index, float radius, const Vector3& centre, const Vector3& light, const Vector3& up,
                        uint32_t shadowMapSize) {
  ShadowState& state = State();
  ShadowCascade& cascade = state.cascades[index];
  // The start distance has to be greater than the end distance, otherwise the depth and the near
  // plane are not positive.
  const float depth = state.settings.startDistance - state.settings.endDistance;
  const float nearPlane = depth * 0.001f;
  const float r = radius;
  // The projection runs its bounds from r to -r, mirroring x and y of the frustum record.
  Matrix4::FromFrustum(cascade.projection, {r, -r, r, -r, nearPlane, depth, 1});
  // The eye stands half the depth back against the light, which puts the centre at the middle of
  // the depth range.
  cascade.world = LookAtWorld(centre - light * (depth * 0.5f), centre + light * (depth * 0.5f), up);
  cascade.frustum = {-r, r, -r, r, nearPlane, depth, 1};
  // Maps clip space from -1..1 to texture space 0..1 and flips y, so clip y = 1 lands at 0 and y =
  // -1 at 1.
  Matrix4 texture = Matrix4::Scaling(Vector3(0.5f, -0.5f, 1.0f));
  texture.SetTranslation(Vector3(0.5f, 0.5f, 0.0f));
  // Half a texel in texture units: 0.5 / 1024 is about 0.00049. A size of zero counts as 1 to
  // avoid dividing by zero.
  const float half = 0.5f / float(shadowMapSize ? shadowMapSize : 1);
  const Matrix4 halfTexel = Matrix4::Translation(Vector3(half, half, 0.0f));
  // Vectors multiply from the left, so the product reads in the order of use: light view,
  // projection, texture mapping, then the half texel shift.
  cascade.shadowMatrix = ViewOfWorld(cascade.world) * cascade.projection * texture * halfTexel;
  state.shadowMatrices[index] = cascade.shadowMatrix;

  // The box is a cube of side 2r around the sphere, given in the light's own space. Corners 0 to 3
  // lie towards the light, and corner k + 4 lies straight behind corner k.
  const float nearSide = depth * 0.5f - r, farSide = depth * 0.5f + r;
  const Vector3 local[8] = {{r, r, nearSide},  {r, -r, nearSide},  {-r, -r, nearSide}, {-r, r, nearSide},
                            {r, r, farSide},   {r, -r, farSide},   {-r, -r, farSide},  {-r, r, farSide}};
  Vector3 corner[8];
  for (int k = 0; k < 8; ++k) corner[k] = cascade.world.TransformPoint(local[k]);
  // Four sides first, then the face towards the light, then the far one. The entries index the
  // corner order above, so the two tables must change together.
  static constexpr int kQuads[6][4] = {{0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6},
                                       {3, 0, 4, 7}, {0, 3, 2, 1}, {4, 5, 6, 7}};
  for (int f = 0; f < 6; ++f)
    for (int k = 0; k < 4; ++k) {
      cascade.boxFaces[f][k] = corner[kQuads[f][k]];
      // Each cascade takes 24 entries, six faces of four corners. Cascade 1, face 2, corner 3 goes
      // to 24 + 8 + 3 = 35.
      state.boxFaces[index * 24 + f * 4 + k] = corner[kQuads[f][k]];
    }
}

void SetupShadowCascades(const KCORE::Camera& view, const Vector3& lightDirection, uint32_t shadowMapSize) {
  ShadowState& state = State();
  const Vector3 light = Normalised(lightDirection);
  const Vector3 a1 = FirstLightAxis(light);
  // With a2 as up, LookAtWorld gets a1 back as its right axis. The snapping below therefore steps
  // along the very axes of the shadow map.
  const Vector3 a2 = Normalised(light.Cross(a1));
  const KCORE::FrustumRecord& r = view.frustum;
  const float n = r.nearPlane;
  float z[5], e[5];
  for (int k = 0; k < 5; ++k) {
    // Four boundaries come from the settings and the fifth is fixed, all counted from the near
    // plane. They bound at most four cascades.
    z[k] = (k < 4 ? state.settings.splitDepth[k] : kLastSplitDepth) + n;
    // Scales the near plane's extents out to depth z, with one percent to spare. A near plane of
    // zero or less leaves the extents as they are.
    e[k] = n > 0.0f ? z[k] * 1.01f / n : 1.0f;
  }
  const Vector3 position = view.matrix.GetTranslation();
  const Vector3 forward = view.matrix.GetRow3(2);
  const float half = float(shadowMapSize) * 0.5f;
  for (int i = 0; i < kShadowCascades; ++i) {
    const Vector3 p(r.left * e[i], r.top * e[i], z[i]);
    const Vector3 q(r.left * e[i + 1], r.top * e[i + 1], z[i + 1]);
    float c = q.z;
    if (q.z != p.z) {
      // The point on the view axis equally far from the near corner p and the far corner q. For p
      // = (-1, 1, 4) and q = (-2, 2, 8) it is (72 - 18) / 8 = 6.75, and both corners lie about
      // 3.09 away.
      const float fitted = (q.LengthSquared() - p.LengthSquared()) / (2.0f * (q.z - p.z));
      // In a wide view the point falls beyond the slice, so the centre stays at the far depth.
      // There q is the farther corner, and its distance still covers p.
      if (fitted < q.z) c = fitted;
    }
    const float radius = (q - Vector3(0, 0, c)).Length();
    const Vector3 centre = view.matrix.TransformPoint(Vector3(0, 0, c));
    ShadowCascade& cascade = state.cascades[i];
    const float d = (centre - position).Dot(forward);
    // The cube's half diagonal is about 1.732 radii, so 1.74 covers it in whatever direction the
    // view looks. The range is taken around the centre before snapping.
    cascade.viewRange[0] = d - 1.74f * radius;
    cascade.viewRange[1] = d + 1.74f * radius;
    cascade.radius = radius;
    cascade.fittedCentre = centre;
    // Whole texels along both light axes, so a moving view keeps the texels still.
    Vector3 snapped = light * centre.Dot(light);
    if (radius > 0.0f && half > 0.0f) {
      // One texel is radius / half wide. With a 1024 map and radius 10, coordinate 3 is 153.6
      // texels, which drops to 153 and gives about 2.988. The part along the light is not rounded.
      const float u = std::floor(centre.Dot(a1) * half / radius) * radius / half;
      const float v = std::floor(centre.Dot(a2) * half / radius) * radius / half;
      snapped += a1 * u + a2 * v;
    }
    SetupShadowCascade(i, radius, snapped, light, a2, shadowMapSize);
  }
  // The off-centre perspective of the view's frustum, whatever its orthographic flag.
  KCORE::FrustumRecord perspective = r;
  perspective.orthographic = 0;
  Matrix4 projection;
  Matrix4::FromFrustum(projection, perspective);
  // Projects each slice's starting depth as a point on the view axis and divides by w, giving the
  // depth value at which that cascade begins.
  for (int k = 0; k < kShadowCascades; ++k)
    state.splitDepths[k] = (z[k] * projection(2, 2) + projection(3, 2)) / (z[k] * projection(2, 3) + projection(3, 3));
}

// The index must lie within 0 to kShadowCascades - 1. What these getters return is overwritten in
// place by the next setup.
const ShadowCascade& GetShadowCascade(int index) { return State().cascades[index]; }
const Matrix4* GetShadowMatrices() { return State().shadowMatrices; }
const float* GetCascadeSplitDepths() { return State().splitDepths; }
const Vector3* GetCascadeBoxFaces() { return State().boxFaces; }

// Carries the unmirrored frustum record, so a projection built from this camera differs in the
// sign of x and y from the cascade's own projection.
KCORE::Camera MakeCascadeCamera(int index) {
  KCORE::Camera camera;
  camera.matrix = State().cascades[index].world;
  camera.frustum = State().cascades[index].frustum;
  return camera;
}

// Expects opposite planes side by side: 0 and 1, 2 and 3, 4 and 5. The output needs room for 12
// planes, one per edge of the volume. The normals may face either way, so the caller has to orient
// them.
int BuildSilhouettePlanes(Vector4* out, const Vector4 planes[6], const Vector3& light) {
  float d[6];
  for (int k = 0; k < 6; ++k) d[k] = NormalOf(planes[k]).Dot(light);
  int count = 0;
  for (int i = 0; i < 6; ++i) {
    // Skips the opposite plane, which shares no edge: plane 0 starts at 2, and so does plane 1.
    for (int j = (i % 2 == 0) ? i + 2 : i + 1; j < 6; ++j) {
      // An edge is on the outline when one of its planes faces along the light and the other
      // against it. A plane parallel to the light gives zero and is skipped.
      if (!(d[i] * d[j] < 0.0f)) continue;
      // The first cross product is the direction of the edge. Crossing it with the light gives a
      // plane that holds both.
      const Vector3 normal = Normalised(NormalOf(planes[i]).Cross(NormalOf(planes[j])).Cross(light));
      const int pi = i / 2, pj = j / 2;
      // Picks a plane from the remaining pair to fix one point on the edge. Planes 0 and 2 use
      // plane 4, and planes 2 and 4 use plane 0.
      const int third = (pi == 0 && pj == 1) ? 4 : (pi == 0 && pj == 2) ? 2 : 0;
      Vector3 point;
      if (normal.LengthSquared() == 0.0f || !Intersect(planes[i], planes[j], planes[third], &point)) continue;
      out[count++] = PlaneThrough(normal, point);
    }
  }
  return count;
}

// Bounds the slice extended towards the light's source, with inward normals. Slice distances count
// from the near plane, and out needs room for kMaxCasterPlanes planes.
int BuildShadowCasterPlanes(Vector4* out, const KCORE::Camera& view, const Vector3& lightForward, float sliceStart,
                            float sliceEnd) {
  KCORE::Frustum frustum;
  frustum.Reset();
  frustum.BuildPlanes(view.frustum, view.matrix);
  const Vector3 forward = view.matrix.GetRow3(2);
  const Vector3 position = view.matrix.GetTranslation();
  const float n = view.frustum.nearPlane;
  const Vector3 nearPoint = position + forward * (n + sliceStart);
  const Vector3 farPoint = position + forward * (n + sliceEnd);
  const Vector4 nearSlice = PlaneThrough(forward, nearPoint);
  const Vector4 farSlice = PlaneThrough(-forward, farPoint);
  int count = 0;
  // Moving from the slice towards the light's source stays inside a plane whose inward normal
  // points against the light. One of the two slice planes is taken on that rule, and the sides
  // below are tested the same way.
  out[count++] = lightForward.Dot(forward) < 0.0f ? nearSlice : farSlice;
  const Vector4 sides[4] = {frustum.planes[KCORE::Frustum::kPlaneLeft], frustum.planes[KCORE::Frustum::kPlaneRight],
                            frustum.planes[KCORE::Frustum::kPlaneTop],
                            frustum.planes[KCORE::Frustum::kPlaneBottom]};
  for (const Vector4& side : sides)
    if (NormalOf(side).Dot(lightForward) < 0.0f) out[count++] = side;
  const Vector4 volume[6] = {sides[0], sides[1], sides[2], sides[3], nearSlice, farSlice};
  Vector4 silhouette[12];
  const int found = BuildSilhouettePlanes(silhouette, volume, lightForward);
  const Vector3 centre = position + forward * (n + (sliceStart + sliceEnd) * 0.5f);
  // Leaving out planes beyond the limit makes the volume larger, so it may admit extra casters but
  // loses none.
  for (int k = 0; k < found && count < kMaxCasterPlanes; ++k) {
    Vector4 plane = silhouette[k];
    // The slice's middle serves as an inside point, and a plane that sees it behind is turned
    // round.
    if (KCORE::PlaneDistance(plane, centre) < 0.0f) plane = {-plane.x, -plane.y, -plane.z, -plane.w};
    out[count++] = plane;
  }
  return count;
}

AmbientShadowCamera SetupAmbientShadowCamera(const KCORE::Camera& view) {
  ShadowState& state = State();
  // Taking the camera answers the pending request, so a caller that needs the request must ask for
  // it before this call.
  state.pendingRedraw = 0;
  const AmbientShadowFrustumSettings& s = state.ambient;
  const Vector3 target = s.viewCentered ? view.matrix.GetTranslation() : s.targetLocation;
  const float nearPlane = view.frustum.nearPlane;
  const float farPlane = nearPlane + s.frustumDepth;
  const float w = s.frustumWidth * 0.5f;
  AmbientShadowCamera result;
  result.camera.matrix =
      DirectionWorld(target + Vector3(0, s.frustumDepth * 0.5f, 0), Vector3(0, -1, 0), Vector3(0, 0, 1));
  result.camera.frustum = {-w, w, -w, w, nearPlane, farPlane, 1};
  Matrix4::FromFrustum(result.projection, result.camera.frustum);
  result.viewProjection = ViewOfWorld(result.camera.matrix) * result.projection;
  result.lodFromView = s.viewCulling != 0;
  return result;
}

}  // namespace KVISUAL
