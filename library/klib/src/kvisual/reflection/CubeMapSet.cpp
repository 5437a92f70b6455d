/*
 * Draws the surroundings of a point into the six faces of a cube map, then blurs a smaller copy of
 * them. The constructor registers the main probe first, so that it creates the cube which later
 * probes share by reference count. RenderProbes centres the view on the viewer and
 * RenderStaticCubeMap on a given point; both set the cube-map phase, draw through RenderFaces and
 * DrawScenePass, end the phase and call FilterCubeMap. The filter works on mip level 1 through
 * DrawImagePass. It uses one scratch cube for all maps, so they must be filtered one after
 * another.
 */
#include "kvisual/reflection/CubeMapSet.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "kcore/math/Frustum.h"
#include "kcore/math/MathRandom.h"
#include "kgraphics/device/LegacyDevice.h"
#include "kgraphics/renderer/PostProcess.h"
#include "kgraphics/shader/Shader.h"
#include "kgraphics/state/Dev.h"
#include "kgraphics/texture/Texture.h"
#include "kvisual/environment/Environment.h"
#include "kvisual/visibility/VisibilitySet.h"

namespace KVISUAL {

using KCORE::Matrix4;
using KCORE::Vector3;

namespace {

constexpr float kHalfPi = 1.5707964f;
constexpr float kFaceNear = 0.1f;
constexpr float kNearProbeFar = 50.0f;
constexpr float kFarProbeFar = 300.0f;
constexpr float kStaticNear = 0.5f;
constexpr float kStaticFar = 3000.0f;
constexpr uint32_t kRenderedMark = 0x4;
constexpr uint32_t kCubeMapPhase = 4;
constexpr uint32_t kClearColourAndDepth = 3;
constexpr float kBlurSpread = 0.36f;
constexpr uint32_t kImageFilter = 1;
constexpr uint32_t kDepthAlways = 8;
constexpr uint32_t kCullNone = 1;
constexpr uint32_t kCubeMapMaterialPass = 4;
constexpr const char* kMipShader = "image_cubemip";
constexpr const char* kBlurShader = "image_cubeblur";

// Both tables are indexed by cube face: +X, -X, +Y, -Y, +Z, -Z. The two Y faces look along the
// usual up axis, where a cross product with (0, 1, 0) would be zero, so kUp gives them a Z axis
// instead.
const Vector3 kForward[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
const Vector3 kUp[6] = {{0, 1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}, {0, 1, 0}, {0, 1, 0}};

std::atomic<uint32_t> g_cubeSize{512};
std::atomic<ImageShaderBinder> g_binder{nullptr};

using KGRAPHICS::DevTextureOf;

// The faces draw with the materials' cube-map shaders (lit forward into the
// one colour target), not with whatever pass the frame's last one left set
// (after the shadow maps: their depth shaders).
class CubeMapPhase {
 public:
  // Saves the two device fields and sets the cube-map values. No destructor restores them, so the
  // user must call End, and does so before FilterCubeMap to give the image passes the former
  // phase.
  explicit CubeMapPhase(KGRAPHICS::LegacyDevice* device) : device_(device) {
    if (!device_) return;
    phase_ = device_->renderPhase;
    pass_ = device_->materialPass;
    device_->renderPhase = kCubeMapPhase;
    device_->materialPass = kCubeMapMaterialPass;
  }
  void End() const {
    if (!device_) return;
    device_->renderPhase = phase_;
    device_->materialPass = pass_;
  }

 private:
  KGRAPHICS::LegacyDevice* device_;
  uint32_t phase_ = 0, pass_ = 0;
};

void Release(KCORE::Texture*& texture) {
  if (texture) texture->Release();
  texture = nullptr;
}

// The face basis rows (right, -up, forward) as three registers; w is the
// fourth component of the second.
void FaceBasis(int face, float w, float* out) {
  const Vector3 right = kUp[face].Cross(kForward[face]);
  const Vector3 rows[3] = {right, -kUp[face], kForward[face]};
  for (int row = 0; row < 3; ++row) {
    out[row * 4 + 0] = rows[row].x;
    out[row * 4 + 1] = rows[row].y;
    out[row * 4 + 2] = rows[row].z;
    out[row * 4 + 3] = row == 1 ? w : 0.0f;
  }
}

// The post chain's image shader of that name; null without a chain.
KGRAPHICS::Shader* ChainShader(const char* name) {
  KGRAPHICS::PostProcess* post = KGRAPHICS::PostProcess::GetInstance();
  return post ? post->FindImageShader(name) : nullptr;
}

}  // namespace

void SetImageShaderBinder(ImageShaderBinder binder) { g_binder = binder; }

// Quality 1 gives 128 texels a side, 2 gives 256 and other values give 512. Set it before a
// CubeMapSet is built: existing cubes keep their size, while FilterCubeMap reads this value again
// for its viewport and texel sizes.
void SetCubeMapQuality(int quality) { g_cubeSize = quality == 1 ? 128u : quality == 2 ? 256u : 512u; }
uint32_t GetCubeMapSize() { return g_cubeSize.load(); }

Matrix4 CubeFaceMatrix(int face, const Vector3& position) {
  Matrix4 m = Matrix4::FromAxes(kUp[face].Cross(kForward[face]), kUp[face], kForward[face]);
  m.SetTranslation(position);
  return m;
}

CubeMapSet::CubeMapSet(KGRAPHICS::LegacyDevice* device) : device_(device) {
  probes_.reserve(16);
  textures_.reserve(16);
  main_.nearFlag = 0;
  main_.mode = 0;
  // This must be the first AddProbe call, since the probe that finds the list empty creates the
  // cube and becomes its owner.
  AddProbe(&main_);
  scratch_ = CreateCube();
  static_.cubeMap = CreateCube();
  static_.nearFlag = 0;
  static_.mode = -1;
}

CubeMapSet::~CubeMapSet() {
  RemoveProbe(&main_);
  for (KCORE::Texture*& texture : textures_) Release(texture);
  textures_.clear();
  Release(static_.cubeMap);
  Release(scratch_);
}

KCORE::Texture* CubeMapSet::CreateCube() const {
  return device_ ? device_->CreateDynamicHdrCube(nullptr, GetCubeMapSize(), kLevels) : nullptr;
}

bool CubeMapSet::AddProbe(CubeMapProbe* probe) {
  if (!probe) return false;
  // The list takes one probe at most: while it has one, later probes borrow its cube and stay off
  // the list, so RenderProbes draws the shared faces once.
  if (!probes_.empty()) {
    // Every later owner shares the main probe's cube map.
    probe->cubeMap = probes_.front()->cubeMap;
    if (probe->cubeMap) probe->cubeMap->AddRef();
    return true;
  }
  // The reference from CreateCube belongs to the probe; the texture list takes a second one, so
  // that each can let go by itself.
  probe->cubeMap = CreateCube();
  probes_.push_back(probe);
  if (probe->cubeMap) {
    probe->cubeMap->AddRef();  // the texture list's reference
    textures_.push_back(probe->cubeMap);
  }
  return true;
}

bool CubeMapSet::RemoveProbe(CubeMapProbe* probe) {
  if (!probe) return false;
  if (probes_.empty()) {
    Release(probe->cubeMap);
    return true;
  }
  const auto listed = std::find(probes_.begin(), probes_.end(), probe);
  const bool owner = listed != probes_.end();
  if (owner) probes_.erase(listed);
  if (probe->cubeMap) {
    auto it = std::find(textures_.begin(), textures_.end(), probe->cubeMap);
    // Only the listed probe that made the map takes it off the texture list;
    // a sharing owner gives back its own reference alone.
    if (it != textures_.end() && owner) {
      Release(*it);
      textures_.erase(it);
    }
    Release(probe->cubeMap);
  }
  return true;
}

void CubeMapSet::SelectProbes() {
  for (CubeMapProbe* probe : probes_)
    if (probe->mode == 0) probe->faceStep = 1;
}

void CubeMapSet::DrawScenePass(const KCORE::Camera& faceCamera, Environment* environment,
                               std::vector<ModelInstance*>& out, CubeMapSceneDrawer* drawer, uint32_t nearFlag) {
  if (device_) {
    device_->SetViewMatrix(faceCamera.matrix);
    device_->SetProjection(faceCamera.frustum);
    device_->SetWorldIdentity();
    // States 2 and 3 are the depth write and depth function that RenderFaces saves. They are set
    // again for each face because the sky step of the face before turned writes off.
    device_->SetRenderState(2, 1);
    device_->SetRenderState(3, 4);
  }
  out.clear();
  if (environment) {
    const float width = device_ ? float(device_->GetBackBufferWidth()) : 0.0f;
    // The detail scale uses the back buffer's width, not the cube's. At a width of 1280 and a 90
    // degree view the tangent is 1, so it is 0.32 * 640 = 204.8; without a device it is 0.
    const float detail = 0.32f * (width * 0.5f) / std::tan(faceCamera.fov * 0.5f);
    environment->GetVisibilitySet().CullView(faceCamera, out, detail, false, nearFlag == 0, -1.0f);
  }
  if (!out.empty() && drawer) drawer->DrawLastLevels(out, faceCamera);
  // The sky comes last, with depth writes off, so it leaves the depth of the models as it is.
  if (device_) device_->SetRenderState(2, 0);
  if (environment) environment->DrawSkyPass(faceCamera, 0);
}

void CubeMapSet::RenderFaces(CubeMapProbe& probe, const Vector3& position, const KCORE::FrustumRecord& frustum,
                             Environment* environment, std::vector<ModelInstance*>& out,
                             CubeMapSceneDrawer* drawer) {
  KGRAPHICS::Dev& dev = KGRAPHICS::Dev::Instance();
  // The face passes turn depth writes off for the sky; the frame's own passes
  // go on with the depth states they had.
  const uint32_t depthWrite = device_ ? device_->GetRenderState(2) : 1;
  const uint32_t depthFunction = device_ ? device_->GetRenderState(3) : 4;
  for (int face = 0; face < 6; ++face) {
    KCORE::Camera camera;
    camera.matrix = CubeFaceMatrix(face, position);
    camera.frustum = frustum;
    camera.fov = kHalfPi;
    camera.aspect = 1.0f;
    KGRAPHICS::RenderTargetEntry entry;
    entry.targets[0].texture = DevTextureOf(probe.cubeMap);
    entry.targets[0].cubeFace = uint32_t(face);
    entry.flags = 1;
    dev.PushRenderTarget(entry, 0);
    if (device_) device_->Clear(0, 1.0f, kClearColourAndDepth);
    DrawScenePass(camera, environment, out, drawer, probe.nearFlag);
    dev.PopRenderTarget();
  }
  if (device_) {
    device_->SetRenderState(2, depthWrite);
    device_->SetRenderState(3, depthFunction);
  }
  if (probe.cubeMap) probe.cubeMap->word1 |= kRenderedMark;
}

// Draws the listed probe's faces around the viewer and then filters the cube. Only the translation
// of the viewer's matrix is used, so the faces stay aligned with the world axes however the viewer
// turns.
void CubeMapSet::RenderProbes(const KCORE::Camera& viewer, Environment* environment,
                              std::vector<ModelInstance*>& out, CubeMapSceneDrawer* drawer) {
  if (probes_.empty()) return;
  SelectProbes();
  if (environment) environment->ApplyAmbientLight(device_);
  const CubeMapPhase phase(device_);
  for (CubeMapProbe* probe : probes_) {
    if (probe->mode == -1 || !probe->cubeMap) continue;
    const KCORE::FrustumRecord frustum = KCORE::Frustum::PerspectiveRecord(
        kHalfPi, 1.0f, kFaceNear, probe->nearFlag ? kNearProbeFar : kFarProbeFar);
    RenderFaces(*probe, viewer.matrix.GetTranslation(), frustum, environment, out, drawer);
  }
  phase.End();
  // The front probe's cube is enough, as AddProbe lists no second one.
  FilterCubeMap(probes_.front()->cubeMap);
  if (environment) environment->ApplyAmbientLight(device_);
}

void CubeMapSet::RenderStaticCubeMap(const Vector3& position, Environment* environment,
                                     std::vector<ModelInstance*>& out, CubeMapSceneDrawer* drawer) {
  if (!static_.cubeMap) return;
  if (environment) environment->ApplyAmbientLight(device_);
  const CubeMapPhase phase(device_);
  RenderFaces(static_, position, KCORE::Frustum::PerspectiveRecord(kHalfPi, 1.0f, kStaticNear, kStaticFar),
              environment, out, drawer);
  phase.End();
  FilterCubeMap(static_.cubeMap);
  if (environment) environment->ApplyAmbientLight(device_);
}

// Builds a soft copy in mip level 1 and leaves level 0 sharp: first each face is drawn at half
// size, then that level is blurred back and forth with the scratch cube. blurRotations_ is cleared
// even for a null map and afterwards holds one matrix per blur pass.
void CubeMapSet::FilterCubeMap(KCORE::Texture* cubeMap) {
  blurRotations_.clear();
  if (!cubeMap) return;
  const uint32_t n = GetCubeMapSize();
  const uint32_t half = std::max(n / 2, 1u);
  // The fixed seed gives the same rotations on every call, so the blur pattern does not change
  // from frame to frame.
  KCORE::RandomMT random(1);
  // The mip pass reads level 0 alone while it draws level 1.
  for (int face = 0; face < 6; ++face) {
    float constants[12];
    // The extra component is 1.25 texels of level 0, for example 1.25 / 512 = 0.00244.
    FaceBasis(face, 1.25f / float(n), constants);
    DrawImagePass(kMipShader, cubeMap, cubeMap, n, n, half, half, 1, uint32_t(face), constants, 3);
  }
  // Back and forth between the map and the scratch map: after the eighth
  // pass the result is in the map's level 1.
  KCORE::Texture* source = cubeMap;
  KCORE::Texture* target = scratch_;
  for (int iteration = 0; iteration < kBlurIterations; ++iteration) {
    float angles[3];
    // The random word is scaled to 0..1, centred and multiplied by 0.36, so angles run from -0.18
    // to 0.18: a word of 0 gives -0.18 and 2147483648 gives 0.
    for (float& angle : angles) angle = (float(double(random.Next()) * (1.0 / 4294967296.0)) - 0.5f) * kBlurSpread;
    const Matrix4 rotation = Matrix4::RotationEuler(angles[0], angles[1], angles[2]);
    blurRotations_.push_back(rotation);
    for (int face = 0; face < 6; ++face) {
      float constants[24];
      FaceBasis(face, 0.0f, constants);
      for (int row = 0; row < 3; ++row) {
        const Vector3 r = rotation.GetRow3(row);
        constants[12 + row * 4 + 0] = r.x;
        constants[12 + row * 4 + 1] = r.y;
        constants[12 + row * 4 + 2] = r.z;
        constants[12 + row * 4 + 3] = 0.0f;
      }
      if (target) DrawImagePass(kBlurShader, source, target, half, half, half, half, 1, uint32_t(face), constants, 6);
    }
    // Pass 0 writes the scratch cube and pass 1 the map, so kBlurIterations must be even, or the
    // result would end in the scratch cube.
    std::swap(source, target);
  }
}

// Draws one quad over the viewport with the named image shader, into a mip of a cube face or, when
// target is null, into the current target. The viewport and depth state are put back. Blend mode,
// alpha test, culling and the registers from 1 on keep this pass's values, so later draws must set
// their own.
void DrawImagePass(const char* shader, KCORE::Texture* source, KCORE::Texture* target, uint32_t sourceWidth,
                   uint32_t sourceHeight, uint32_t viewportWidth, uint32_t viewportHeight, uint32_t mipLevel,
                   uint32_t face, const float* constants, uint32_t constantCount) {
  KGRAPHICS::Dev& dev = KGRAPHICS::Dev::Instance();
  const PLATFORM::GfxViewport saved = dev.GetViewport();
  if (target) {
    KGRAPHICS::RenderTargetEntry entry;
    entry.targets[0].texture = DevTextureOf(target);
    entry.targets[0].cubeFace = face;
    entry.targets[0].mipLevel = mipLevel;
    entry.width = viewportWidth;
    entry.height = viewportHeight;
    dev.PushRenderTarget(entry, 0);
  }
  dev.SetViewport(0, 0, int32_t(viewportWidth), int32_t(viewportHeight), 0.0f, 1.0f);
  // Our image shaders read the source's texel size from register 0 and the
  // pass constants from register 1 on.
  const float w = float(std::max(sourceWidth, 1u)), h = float(std::max(sourceHeight, 1u));
  const float texel[4] = {w, h, 1.0f / w, 1.0f / h};
  dev.WriteVertexConstants(0, texel, 1);
  dev.WritePixelConstants(0, texel, 1);
  if (constants && constantCount) {
    dev.WriteVertexConstants(1, constants, constantCount);
    dev.WritePixelConstants(1, constants, constantCount);
  }
  // The pass writes every pixel as it is: no depth, blending, alpha test or
  // culling left over from the scene's passes.
  const uint32_t depthFunction = dev.GetDepthFunction();
  const bool depthWrite = (dev.GetStateFlags() & 2) != 0;
  dev.SetDepth(false, kDepthAlways);
  dev.SetBlendMode(0);
  dev.SetAlphaTest(false, 0);
  dev.SetCullMode(kCullNone);
  // bound stays null when the binder did the work, so the End further down is called only for a
  // shader bound here.
  KGRAPHICS::Shader* bound = nullptr;
  if (ImageShaderBinder binder = g_binder.load()) {
    binder(shader);
  } else if ((bound = ChainShader(shader))) {
    bound->Bind(dev);
  }
  dev.SetSampler(0, DevTextureOf(source), kImageFilter, PLATFORM::GADDRESS_CLAMP, PLATFORM::GADDRESS_CLAMP,
                 PLATFORM::GADDRESS_CLAMP);
  dev.CommitState();
  if (PLATFORM::GfxDevice* gfx = dev.GetGfx()) {
    // Each vertex is x, y, z, u, v. The top left corner (-1, 1) takes texture coordinate (0, 0),
    // and the strip of four vertices makes two triangles.
    const float quad[4][5] = {{-1, 1, 0, 0, 0}, {1, 1, 0, 1, 0}, {-1, -1, 0, 0, 1}, {1, -1, 0, 1, 1}};
    gfx->DrawPrimitiveUP(PLATFORM::GPT_TRIANGLESTRIP, 2, quad, sizeof quad[0]);
  }
  if (bound) bound->End(dev);
  // The source is unbound because the next blur pass renders into that same texture.
  dev.SetSampler(0, nullptr, kImageFilter, PLATFORM::GADDRESS_CLAMP, PLATFORM::GADDRESS_CLAMP,
                 PLATFORM::GADDRESS_CLAMP);
  dev.SetStreams(nullptr, nullptr, 0, 0);
  dev.SetDepth(depthWrite, depthFunction);
  if (target) dev.PopRenderTarget();
  // This follows the pop, so the pop cannot change the viewport after it is restored.
  dev.SetViewport(int32_t(saved.x), int32_t(saved.y), int32_t(saved.width), int32_t(saved.height), saved.minZ,
                  saved.maxZ);
  const float restored[4] = {float(saved.width), float(saved.height), saved.width ? 1.0f / float(saved.width) : 0.0f,
                             saved.height ? 1.0f / float(saved.height) : 0.0f};
  dev.WriteVertexConstants(0, restored, 1);
  dev.WritePixelConstants(0, restored, 1);
}

}  // namespace KVISUAL
