/*
 * Lights the scene from the geometry buffer by drawing quads and volumes that cover the pixels a
 * light can reach. The passes build vertex lists in memory, set the camera's transforms and draw
 * through DrawList. Stencil is the state they share: 0 means skip this pixel, so drawing with the
 * replace operation removes pixels from later draws. DrawLights uses this to drop pixels beyond
 * the reach of the lights, and DrawSun clears it again to give a pixel to one cascade. The caller
 * sets the view rectangle, then runs screen occlusion, ambient, lights and sun in that order.
 */
#include "kgraphics/renderer/DeferredLighting.h"

#include "kcore/container/RadixSort.h"
#include "kgraphics/resource/DevBuffer.h"
#include "kgraphics/shader/ShaderClass.h"
#include "kgraphics/shader/Shader.h"
#include "kgraphics/shader/ShaderTable.h"
#include "kgraphics/state/Dev.h"
#include "kgraphics/state/DevContext.h"
#include "kgraphics/texture/DevTexture.h"

#include <cmath>
#include <cstring>
#include <string>

namespace KGRAPHICS {

using KCORE::Matrix4;
using KCORE::Vector3;
using KCORE::Vector4;

namespace {

constexpr uint32_t kLightFormat = 25, kLightSpotFormat = 26;
constexpr uint32_t kNotEqual = 6, kAlways = 8, kLessEqual = 4, kKeep = 1, kReplace = 3;


// Scene pixels only (stencil not 0), with the given pass operation.
StencilState SceneStencil(uint32_t pass) { return MakeStencil(kNotEqual, 0, 0xFF, pass); }

// Linear depth on sampler 0, the geometry buffer on 1, 2 and 4 (point, clamp).
void BindGeometry(Dev& dev, const LightingInputs& in) {
  dev.SetSampler(0, in.linearDepth, 6, 3, 3, 3);
  dev.SetSampler(1, in.gbuffer[0], 6, 3, 3, 3);
  dev.SetSampler(2, in.gbuffer[1], 6, 3, 3, 3);
  dev.SetSampler(4, in.gbuffer[2], 6, 3, 3, 3);
}

// The write mask goes to 0 as well, so later draws leave the stencil alone until the mask is set
// again, as DrawSun does before its clear.
void StencilOff() {
  SetStencilWriteMask(0);
  SetStencilEnable(false);
}

void Copy3(float out[3], const Vector3& v) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}

Shader* LoadLightShader(const std::string& folder, const char* name, uint32_t format) {
  Shader* s = FindOrLoadShader((folder + name).c_str(), nullptr);
  s->SetVertexFormat(format);
  return s;
}

}  // namespace

DeferredLighting::DeferredLighting(uint32_t width, uint32_t height, const char* shaderFolder)
    : width_(width), height_(height) {
  // The lists and buffers match in size: 3072 vertices of 48 bytes are 147456 bytes, and 9216 of
  // 60 bytes are 552960. At 6 vertices per quad and 18 per spot volume, either holds 512 lights.
  screen_.reserve(3072);
  spot_.reserve(9216);
  nearSpot_.reserve(9216);
  lightBuffer_ = DevVertexBuffer::Create(147456, 0x200 | 0x8);
  spotBuffer_ = DevVertexBuffer::Create(552960, 0x200 | 0x8);
  const std::string folder = shaderFolder ? shaderFolder : "";
  omni_ = LoadLightShader(folder, "lightprepass_omni", kLightFormat);
  spotShader_ = LoadLightShader(folder, "deferred_spot", kLightSpotFormat);
  sun_ = LoadLightShader(folder, "lightprepass_sun", kLightFormat);
  unlit_ = LoadLightShader(folder, "deferred_unlit", kLightFormat);
  unlitNoOcclusion_ = LoadLightShader(folder, "deferred_unlit_nossao", kLightFormat);
  ssao_ = LoadLightShader(folder, "deferred_ssao", kLightFormat);
  stencil_ = LoadLightShader(folder, "deferred_stencil", kLightFormat);
  noise_ = DevTexture::Create2D(128, 128, 1, 76, 0);
  // The occlusion shaders rotate their taps by this noise: fill it with a
  // fixed pattern so frames are repeatable.
  if (noise_ && noise_->texture) {
    PLATFORM::GfxLockedRect rect;
    if (noise_->texture->LockRect(0, 0, &rect) == PLATFORM::GFX_OK && rect.bits) {
      uint32_t state = 0x60B7A437u;
      for (uint32_t y = 0; y < 128; ++y)
        for (uint32_t x = 0; x < 128; ++x) {
          state = state * 1664525u + 1013904223u;
          static_cast<uint8_t*>(rect.bits)[size_t(y) * uint32_t(rect.pitch) + x] = uint8_t(state >> 24);
        }
      noise_->texture->UnlockRect(0, 0);
    }
  }
}

DeferredLighting::~DeferredLighting() {
  if (lightBuffer_) lightBuffer_->Release();
  if (spotBuffer_) spotBuffer_->Release();
  if (noise_) DevTexture::Release(noise_, true);
}

void DeferredLighting::ClearLists() {
  screen_.clear();
  spot_.clear();
  nearSpot_.clear();
}

// ---------------------------------------------------------------------------
// Geometry of the lists.

void DeferredLighting::AddQuad(const Vector3& c0, const Vector3& c1, const Vector3& c2, const Vector3& c3,
                               const LightVertex& data) {
  // Two triangles, c0 c1 c2 and c3 c0 c2, with the same winding. The corners must go round the
  // edge in order, or the triangles overlap and leave a gap.
  for (const Vector3* c : {&c0, &c1, &c2, &c3, &c0, &c2}) {
    LightVertex v = data;
    Copy3(v.position, *c);
    screen_.push_back(v);
  }
}

void DeferredLighting::SetScreenQuad(float z) {
  screen_.clear();
  LightVertex none{};
  AddQuad({-1, -1, z}, {-1, 1, z}, {1, 1, z}, {1, -1, z}, none);
}

void DeferredLighting::SetBoxFaces(const Vector3 (&corners)[24]) {
  screen_.clear();
  LightVertex none{};
  for (int f = 0; f < 6; ++f)
    AddQuad(corners[f * 4], corners[f * 4 + 1], corners[f * 4 + 2], corners[f * 4 + 3], none);
}

void DeferredLighting::AddNearPlaneQuad(const KCORE::Camera& camera, const Matrix4& cameraMatrix, float scaleXY,
                                        const LightVertex& data) {
  const KCORE::FrustumRecord& f = camera.frustum;
  // Placed just past the near plane so that it is not clipped. At 1.004 times the distance the
  // view is 1.004 times as wide, so scaleXY must be at least 1.004 to cover the screen.
  const float z = f.nearPlane * 1.004f;
  const Vector3 local[4] = {{f.left * scaleXY, f.top * scaleXY, z},
                            {f.right * scaleXY, f.top * scaleXY, z},
                            {f.right * scaleXY, f.bottom * scaleXY, z},
                            {f.left * scaleXY, f.bottom * scaleXY, z}};
  Vector3 w[4];
  for (int i = 0; i < 4; ++i) w[i] = cameraMatrix.TransformPoint(local[i]);
  AddQuad(w[0], w[1], w[2], w[3], data);
}

void DeferredLighting::AddSpotVolume(float R, float c, const Matrix4& matrix, const LightSpotVertex& data,
                                     const Vector4& plane) {
  // t is R times the tangent of the half-angle, so the pyramid has its tip at the light and a
  // square base that encloses the cone at distance R. With R = 10 and c = 0.5, t is about 17.3. c
  // must be above 0.
  const float t = R * std::sqrt(std::max(0.0f, 1.0f - c * c)) / c;
  const Vector3 local[5] = {{t, -R, t}, {t, -R, -t}, {-t, -R, -t}, {-t, -R, t}, {0, 0, 0}};
  Vector3 p[5];
  bool allPositive = true;
  for (int i = 0; i < 5; ++i) {
    p[i] = matrix.TransformPoint(local[i]);
    const float w = local[i].x * matrix.m[3] + local[i].y * matrix.m[7] + local[i].z * matrix.m[11] + matrix.m[15];
    // A corner behind the plane means the near plane may cut the volume open, so the whole volume
    // goes to nearSpot_, which is drawn with other depth and cull settings.
    if (plane.x * p[i].x + plane.y * p[i].y + plane.z * p[i].z + plane.w * w < 0.0f) allPositive = false;
  }
  std::vector<LightSpotVertex>& list = allPositive ? spot_ : nearSpot_;
  static const int kTriangles[18] = {0, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0, 4, 0, 2, 1, 2, 0, 3};
  for (int i : kTriangles) {
    LightSpotVertex v = data;
    Copy3(v.position, p[i]);
    list.push_back(v);
  }
}

// ---------------------------------------------------------------------------
// List draws.

void DeferredLighting::BeginListDraw(DevContext& context) {
  Dev& dev = *context.GetDev();
  if (rect_[2] > 0 && rect_[3] > 0)
    dev.SetViewport(rect_[0], rect_[1], rect_[2], rect_[3], 0.0f, 1.0f);
  else
    dev.SetViewport(0, 0, int32_t(width_), int32_t(height_), 0.0f, 1.0f);
  // The shaders find their pixels in the whole geometry buffer, also when
  // they light one viewport of it (an image step in between leaves the size
  // of the viewport it ran in).
  const float resolution[4] = {float(width_), float(height_), 1.0f / float(width_), 1.0f / float(height_)};
  GetConstantTable(ConstantTable::Transform).Write(dev, TransformSlot::ViewportResolution, resolution, 1);
  dev.SetDepthWrite(false);
  dev.SetAlphaTest(false, 0);
}

// The stride must match the vertex format of the shader: 48 for the screen list, 60 for the spot
// lists. An empty list or a missing shader returns before the shader is bound.
void DeferredLighting::DrawList(DevContext& context, Shader* shader, const void* vertices, uint32_t count,
                                uint32_t stride, DevVertexBuffer* buffer) {
  Dev& dev = *context.GetDev();
  if (count == 0 || !shader) return;
  const uint32_t bytes = count * stride;
  // The lists are drawn from memory; the copy only mirrors them in the
  // buffer. A frame with more volumes than the buffer holds skips the copy
  // instead of overrunning it.
  if (buffer && buffer->GetWriteOffset() + bytes <= buffer->GetSize()) {
    uint8_t* data = buffer->LockAppend(bytes);
    if (!data) return;
    std::memcpy(data, vertices, bytes);
    buffer->Unlock();
  } else if (!buffer) {
    return;
  }
  shader->Bind(dev);
  dev.CommitState();
  if (PLATFORM::GfxDevice* d = dev.GetFrameDevice()) d->DrawPrimitiveUP(PLATFORM::GPT_TRIANGLELIST, count / 3, vertices, stride);
  shader->End(dev);
}

void DeferredLighting::DrawStencilQuads(DevContext& context) {
  Dev& dev = *context.GetDev();
  BeginListDraw(context);
  dev.SetBlendMode(0);
  SetColorWrite(0);
  DrawList(context, stencil_, screen_.data(), uint32_t(screen_.size()), 48, lightBuffer_);
  SetColorWrite(0xF);
}

void DeferredLighting::DrawSunQuads(DevContext& context, const LightingInputs& in, DevTexture* map,
                                    DevTexture* jitter) {
  Dev& dev = *context.GetDev();
  BeginListDraw(context);
  dev.SetBlendMode(9);
  BindGeometry(dev, in);
  dev.SetSampler(3, map, 6, 3, 3, 3);
  dev.SetSampler(5, jitter, 6, 1, 1, 3);
  DrawList(context, sun_, screen_.data(), uint32_t(screen_.size()), 48, lightBuffer_);
}

void DeferredLighting::DrawAmbientQuads(DevContext& context, const LightingInputs& in) {
  Dev& dev = *context.GetDev();
  BeginListDraw(context);
  dev.SetBlendMode(0);
  BindGeometry(dev, in);
  dev.SetSampler(3, in.ambientMap, 7, 3, 3, 3);
  dev.SetSampler(7, in.occlusion, 7, 3, 3, 3);
  dev.SetSampler(8, noise_, 7, 3, 3, 3);
  Shader* shader = in.occlusionQuality < 1 ? unlitNoOcclusion_ : unlit_;
  DrawList(context, shader, screen_.data(), uint32_t(screen_.size()), 48, lightBuffer_);
}

// Sets the stencil to 0 where the scene lies at or beyond view depth d, which takes those pixels
// out of later light draws. It relies on the less-or-equal depth function: the quad passes where
// it is in front of the scene. It also overwrites screen_, so pending volumes must be flushed
// first.
void DeferredLighting::MarkStencilBeyond(DevContext& context, float d) {
  ApplyStencil(SceneStencil(kReplace));
  const Matrix4& p = context.GetTransform().projection;
  const float z = d * p.m[10] + p.m[14], w = d * p.m[11] + p.m[15];
  // A depth at or before the eye (an empty list gives 0) projects to minus
  // infinity; any depth before the near plane is clipped the same, so keep
  // the quad finite.
  float clip = z / w;
  if (!std::isfinite(clip) || clip < -1.0f) clip = -1.0f;
  SetScreenQuad(clip);
  DrawStencilQuads(context);
  screen_.clear();
  StencilOff();
}

// Draws the three lists but does not clear them; the caller does that, or the same lights would be
// drawn twice.
void DeferredLighting::FlushLightVolumes(DevContext& context) {
  Dev& dev = *context.GetDev();
  ApplyStencil(SceneStencil(kKeep));
  BeginListDraw(context);
  dev.SetDepthFunction(kLessEqual);
  dev.SetBlendMode(2);
  dev.SetSampler(0, inputs_.linearDepth, 6, 3, 3, 3);
  // Here the geometry textures sit on samplers 1, 2 and 3, not on 1, 2 and 4 as in BindGeometry.
  for (uint32_t i = 0; i < 3; ++i) dev.SetSampler(i + 1, inputs_.gbuffer[i], 6, 3, 3, 3);
  if (!screen_.empty()) DrawList(context, omni_, screen_.data(), uint32_t(screen_.size()), 48, lightBuffer_);
  if (!spot_.empty()) DrawList(context, spotShader_, spot_.data(), uint32_t(spot_.size()), 60, spotBuffer_);
  if (!nearSpot_.empty()) {
    // The near plane may have cut away the faces towards the eye, so the opposite faces are drawn,
    // with no depth test that could reject them behind the scene.
    dev.SetDepthFunction(kAlways);
    dev.SetCullMode(2);
    DrawList(context, spotShader_, nearSpot_.data(), uint32_t(nearSpot_.size()), 60, spotBuffer_);
    dev.SetCullMode(3);
    dev.SetDepthFunction(kLessEqual);
  }
  StencilOff();
}

void DeferredLighting::SetCameraTransforms(DevContext& context, const KCORE::Camera& camera) {
  Dev& dev = *context.GetDev();
  TransformState& t = context.GetTransform();
  t.SetWorld(Matrix4());
  t.SetView(dev, camera.matrix);
  t.SetProjection(camera.frustum);
  t.Update(dev);
}

// ---------------------------------------------------------------------------
// Passes.

void DeferredLighting::DrawLights(DevContext& context, const LightData* const* lights, const LightingInputs& in,
                                  const KCORE::Camera& camera) {
  if (!context.GetDev()) return;
  inputs_ = in;
  SetCameraTransforms(context, camera);
  TransformState& t = context.GetTransform();
  const Matrix4 view = t.view;
  const Matrix4& cam = camera.matrix;
  const Vector3 E = cam.GetRow3(3), F = cam.GetRow3(2), U = cam.GetRow3(1);
  const KCORE::FrustumRecord& fr = camera.frustum;
  // Distance from the eye to a near plane corner, plus a small slack. With left = -1, top = 0.75
  // and near = 1 it is about 1.602, so a light of radius 5 counts as near when its centre is
  // within 6.602 of the eye.
  const float margin = std::sqrt(fr.left * fr.left + fr.top * fr.top + fr.nearPlane * fr.nearPlane) + 0.001f;

  std::vector<const LightData*> nearLights, farLights;
  std::vector<float> farKeys;
  float nearMax = 0.0f;
  // The array ends with a null pointer; a null array counts as empty.
  for (const LightData* const* it = lights; it && *it; ++it) {
    const LightData& l = **it;
    const Vector3 P = l.world.GetRow3(3);
    // The view depth of the sphere's far end: a light 20 ahead with radius 5 gives 25.
    const float key = (P - E).Dot(F) + l.radius;
    if ((P - E).Length() > margin + l.radius) {
      farLights.push_back(&l);
      farKeys.push_back(key);
    } else {
      nearLights.push_back(&l);
      nearMax = std::max(nearMax, key);
    }
  }
  std::vector<uint32_t> order(farLights.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  // Orders by key, largest first, which the line below relies on. farKeys itself keeps its order
  // and is read through the indices.
  if (!order.empty()) KCORE::RadixSortFloat(farKeys.data(), order.data(), order.size(), 1);
  const float maxKey = order.empty() ? nearMax : std::max(nearMax, farKeys[order[0]]);
  bool nearPending = !farLights.empty() && !nearLights.empty() && nearMax < maxKey;

  MarkStencilBeyond(context, maxKey);
  ClearLists();
  order_.clear();
  const Vector3 nearPoint = E + F * camera.frustum.nearPlane;
  const Vector4 plane{F.x, F.y, F.z, -F.Dot(nearPoint)};

  auto vertexData = [&](const LightData& l, LightSpotVertex* out) {
    *out = {};
    Copy3(out->viewPosition, view.TransformPoint(l.world.GetRow3(3)));
    const float scale = GetLightGroupScale(l.group);
    for (int c = 0; c < 3; ++c) out->colour[c] = l.colour[c] * scale;
    out->params[0] = l.type == 0 ? l.falloff : l.cosHalfAngle;
    // A radius of 4 gives 0.25 and then 0.0625; a radius of 0 gives 0 instead of a division by
    // zero.
    out->params[1] = l.radius > 0 ? 1.0f / l.radius : 0.0f;
    out->params[2] = out->params[1] * out->params[1];
    Copy3(out->axis, view.TransformVector(l.world.GetRow3(1)));
  };
  auto asOmni = [](const LightSpotVertex& s) {
    LightVertex v;
    // Takes the leading bytes, so LightVertex has to match the start of LightSpotVertex field for
    // field.
    std::memcpy(&v, &s, sizeof v);
    return v;
  };
  auto addLight = [&](const LightData& l, bool nearLight) {
    LightSpotVertex data;
    vertexData(l, &data);
    if (l.type == 0) {
      if (nearLight) {
        AddNearPlaneQuad(camera, cam, 1.004f, asOmni(data));
        return;
      }
      const Vector3 P = l.world.GetRow3(3);
      const float R = l.radius, D = (P - E).Length();
      const Vector3 d = (P - E) * (1.0f / D);
      const float h = R * std::sin(std::atan(std::sqrt(std::max(0.0f, D * D - R * R)) / R));
      // Half the side of a square that faces the eye at the sphere's closest point and covers its
      // outline. R = 3 and D = 5 give h = 2.4 and s = 2 * 2.4 / (5 - 1.8) = 1.5. D is above R here
      // because nearer lights took the branch above.
      const float s = (D - R) * h / (D - std::sqrt(std::max(0.0f, R * R - h * h)));
      const Vector3 r = U.Cross(d).Normalized(), u = d.Cross(r);
      const Vector3 C = P - d * R;
      AddQuad(C - r * s + u * s, C + r * s + u * s, C + r * s - u * s, C - r * s - u * s, asOmni(data));
    } else if (l.cosHalfAngle < 0.999f) {
      // Spots with a half-angle under about 2.6 degrees add no volume.
      AddSpotVolume(l.radius, l.cosHalfAngle, l.world, data, plane);
    }
  };

  for (uint32_t i : order) {
    // From here on no light reaches beyond nearMax, as the keys fall. The lists are drawn before
    // the mark, since their lights may reach further and the mark is not taken back within this
    // pass.
    if (nearPending && farKeys[i] < nearMax) {
      FlushLightVolumes(context);
      ClearLists();
      MarkStencilBeyond(context, nearMax);
      nearPending = false;
    }
    order_.push_back(farLights[i]);
    addLight(*farLights[i], false);
  }
  FlushLightVolumes(context);
  ClearLists();
  if (!nearLights.empty() && nearPending) MarkStencilBeyond(context, nearMax);
  for (const LightData* l : nearLights) addLight(*l, true);
  FlushLightVolumes(context);
  ClearLists();
}

void DeferredLighting::WriteAmbientMatrix(DevContext& context, const LightingInputs& in) {
  if (!in.worldToMap) return;
  Matrix4 bias;
  bias.m[0] = 0.5f;
  bias.m[5] = -0.5f;
  bias.m[12] = 0.49951172f;
  bias.m[13] = 0.49951172f;
  // Goes from view to world to map, then from -1 to 1 into texture range with y flipped: x = 1
  // becomes 0.99951172, and y = 1 about -0.0005. The offset is 0.5 less 1/2048.
  const Matrix4 m = context.GetTransform().camera * *in.worldToMap * bias;
  float t[16];
  TransposeInto(t, m);
  WriteLocals(*context.GetDev(), t, 4);
}

void DeferredLighting::BeginScreenPass(DevContext& context, const LightingInputs& in, const KCORE::Camera& camera) {
  SetCameraTransforms(context, camera);
  ApplyStencil(SceneStencil(kKeep));
  context.GetDev()->SetDepthFunction(kAlways);
  SetScreenQuad(0.01f);
  WriteAmbientMatrix(context, in);
}

void DeferredLighting::DrawAmbient(DevContext& context, const LightingInputs& in, const KCORE::Camera& camera) {
  if (!context.GetDev()) return;
  Dev& dev = *context.GetDev();
  BeginScreenPass(context, in, camera);
  DrawAmbientQuads(context, in);
  StencilOff();
  dev.SetDepthFunction(kLessEqual);
}

void DeferredLighting::DrawScreenOcclusion(DevContext& context, const LightingInputs& in,
                                           const KCORE::Camera& camera) {
  if (!context.GetDev()) return;
  Dev& dev = *context.GetDev();
  BeginScreenPass(context, in, camera);
  BeginListDraw(context);
  dev.SetBlendMode(0);
  BindGeometry(dev, in);
  dev.SetSampler(3, in.ambientMap, 7, 3, 3, 3);
  dev.SetSampler(8, noise_, 7, 3, 3, 3);
  DrawList(context, ssao_, screen_.data(), uint32_t(screen_.size()), 48, lightBuffer_);
  SetStencilEnable(false);
  dev.SetDepthFunction(kLessEqual);
}

void DeferredLighting::DrawSun(DevContext& context, const LightingInputs& in, const KCORE::Camera& camera,
                               const Matrix4* cascades, const CascadeVolume* volumes, DevTexture* const* maps,
                               DevTexture* jitter, const float sunDirection[3]) {
  if (!context.GetDev()) return;
  Dev& dev = *context.GetDev();
  SetCameraTransforms(context, camera);
  const TransformState& t = context.GetTransform();
  const Vector3 sunView = t.view.TransformVector({sunDirection[0], sunDirection[1], sunDirection[2]});
  SetStencilEnable(false);
  // StencilOff left the mask at 0, so it is opened before the clear.
  SetStencilWriteMask(0xFF);
  dev.ClearStencil(0xFF);
  ApplyStencil(SceneStencil(kReplace));
  // The cascade boxes select by their far side: counter-clockwise culling.
  dev.SetCullMode(3);
  // At depth 1 the quad passes where the depth buffer still holds 1, and those pixels get stencil
  // 0. Pixels that DrawLights excluded are back after the clear.
  SetScreenQuad(1.0f);
  DrawStencilQuads(context);
  // Runs from the farthest cascade to the nearest. The replace operation sets a lit pixel to 0, so
  // later cascades skip it and the sun lights it once. In the other order cascade 0, whose quad
  // covers the screen, would take the whole scene.
  for (int c = 3; c >= 0; --c) {
    float locals[20] = {};
    if (cascades) TransposeInto(locals, t.camera * cascades[c]);
    locals[16] = sunView.x;
    locals[17] = sunView.y;
    locals[18] = sunView.z;
    locals[19] = 0.0f;
    WriteLocals(dev, locals, 5);
    if (c == 0) {
      screen_.clear();
      // Cascade 0 takes the pixels left over. The scale is slightly above the quad's own 1.004, so
      // its edges lie just outside the view.
      AddNearPlaneQuad(camera, camera.matrix, 1.001f * 1.004f, LightVertex{});
      dev.SetDepthFunction(kAlways);
      DrawSunQuads(context, in, maps ? maps[0] : nullptr, jitter);
      dev.SetDepthFunction(kLessEqual);
    } else if (volumes) {
      // The faces of volume c - 1 are wound to face into the box: with back
      // faces culled only its far side draws, and the depth test passes where
      // the scene lies beyond that volume, which cascade c's map covers.
      SetBoxFaces(volumes[c - 1].corners);
      DrawSunQuads(context, in, maps ? maps[c] : nullptr, jitter);
    }
  }
  screen_.clear();
  StencilOff();
}

}  // namespace KGRAPHICS
