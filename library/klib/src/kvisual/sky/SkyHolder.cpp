/*
 * Draws a five-sided sky box around the scene and manages the loading of its textures. One set of
 * vertices facing +z serves all faces, with a matrix per face turning it into place. SkyHolder
 * owns the box, replaces it on Load, and wraps its drawing in the sky's own projection, putting
 * the previous view back afterwards. Without a device, Load drops the box and Draw does nothing.
 */
#include "kvisual/sky/SkyHolder.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "kcore/debug/Debug.h"
#include "kcore/file/File.h"
#include "kcore/math/Frustum.h"
#include "kgraphics/device/LegacyDevice.h"
#include "kgraphics/resource/DevBuffer.h"
#include "kgraphics/shader/Shader.h"
#include "kgraphics/state/Dev.h"
#include "kgraphics/state/DevContext.h"
#include "kgraphics/texture/Texture.h"

namespace KVISUAL {

using KCORE::Matrix4;
using KCORE::Vector3;

namespace {

// Keeps texture coordinates slightly inside the image, away from its edges.
constexpr float kInsetI = 0.001953125f;  // 1/512
constexpr float kInsetJ = 0.00390625f;   // 1/256
constexpr float kInsetK = 0.998046875f;  // 1 - 1/512
// Indexed by Face, like the rows further down, so both tables must follow the order of that enum.
constexpr const char* kSuffixes[SkyBox::kFaceCount] = {"_r", "_l", "_u", "_f", "_b"};
// Loading order of the faces: back, front, left, right, up.
constexpr SkyBox::Face kLoadOrder[SkyBox::kFaceCount] = {SkyBox::kBack, SkyBox::kFront, SkyBox::kLeft,
                                                          SkyBox::kRight, SkyBox::kUp};
// Drawing order: right, left, front, back, up.
constexpr SkyBox::Face kDrawOrder[SkyBox::kFaceCount] = {SkyBox::kRight, SkyBox::kLeft, SkyBox::kFront,
                                                          SkyBox::kBack, SkyBox::kUp};
// The third row is where local +z ends up, and so the side on which the face stands: (1, 0, 0) for
// right.
constexpr float kFaceRows[SkyBox::kFaceCount][3][3] = {
    {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}},   // right
    {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}},   // left
    {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},   // up
    {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},    // front
    {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}},  // back
};
constexpr uint32_t kFirstBlendPass = 2;
// Every face material: the sky shader, blended by its alpha.
constexpr uint32_t kSkyShader = 37;
constexpr uint32_t kSkyBlend = 14;
constexpr uint32_t kBlendAfterSky = 3;

}  // namespace

Matrix4 SkyBox::FaceMatrix(Face face, float rotationDegrees) {
  const float (&r)[3][3] = kFaceRows[face];
  const Matrix4 f = Matrix4::FromAxes(Vector3(r[0][0], r[0][1], r[0][2]), Vector3(r[1][0], r[1][1], r[1][2]),
                                      Vector3(r[2][0], r[2][1], r[2][2]));
  // Turns degrees into radians with the sign reversed, so 90 becomes about -1.571. The face is
  // placed first and then turned about y.
  return f * Matrix4::RotationY(rotationDegrees * (-2.0f * 3.14159265358979f / 360.0f));
}

SkyBox::SkyBox(KGRAPHICS::LegacyDevice* device, const char* prefix, float size)
    : device_(device), size_(size), hasTextures_(prefix ? 1 : 0) {
  for (KCORE::Material& material : materials_) {
    material.shader = kSkyShader;
    material.blendMode = kSkyBlend;
  }
  for (Face face : kLoadOrder) {
    // Without a prefix the box is still built, but its faces have no textures.
    if (!hasTextures_ || !device_) continue;
    char path[300];
    std::snprintf(path, sizeof path, "%s%s", prefix, kSuffixes[face]);
    textures_[face] = device_->CreateTextureFromFile(nullptr, path, 0);
    // The material borrows the pointer. The reference is held in textures_ and released once, in
    // the destructor.
    materials_[face].textures[0] = textures_[face];
  }
  const float s = size;
  // Three quads. The first spans the upper half of a side and takes nearly the full image height.
  // The second covers the lower half with one constant v, which stretches the image's bottom row
  // below the horizon. The last is a full square for the up face.
  const SkyVertex vertices[kVertexCount] = {{-s, s, s, kInsetI, kInsetJ},  {s, s, s, kInsetK, kInsetJ},
                                            {s, 0, s, kInsetK, 1},         {-s, 0, s, kInsetI, 1},
                                            {-s, 0, s, kInsetI, kInsetK},  {s, 0, s, kInsetK, kInsetK},
                                            {s, -s, s, kInsetK, kInsetK},  {-s, -s, s, kInsetI, kInsetK},
                                            {-s, s, s, kInsetI, kInsetI},  {s, s, s, kInsetK, kInsetI},
                                            {s, -s, s, kInsetK, kInsetK},  {-s, -s, s, kInsetI, kInsetK}};
  std::memcpy(vertices_, vertices, sizeof vertices_);
  if (!device_) return;
  // If creation fails the pointer stays null, and Draw stops before using the device.
  vertexBuffer_ = KGRAPHICS::DevVertexBuffer::Create(sizeof vertices_, 0);
  if (!vertexBuffer_) return;
  vertexBuffer_->stride = sizeof(SkyVertex);
  if (uint8_t* bytes = vertexBuffer_->Lock(0, sizeof vertices_, 0)) {
    std::memcpy(bytes, vertices_, sizeof vertices_);
    vertexBuffer_->Unlock();
  }
}

SkyBox::~SkyBox() {
  if (vertexBuffer_) vertexBuffer_->Release();
  for (KCORE::Texture*& texture : textures_) {
    if (texture) texture->Release();
    texture = nullptr;
  }
}

void SkyBox::Draw(const KCORE::Camera& camera, float rotationDegrees, float a, float b, int32_t c) {
  parameters_[0] = a;
  parameters_[1] = b;
  parameters_[2] = float(c);
  parameters_[3] = 0.0f;
  if (!device_ || !vertexBuffer_) return;
  device_->SetViewMatrix(camera.matrix);
  KGRAPHICS::SetGlobalConstant(KGRAPHICS::GlobalSlot::SkyboxBlending, parameters_);
  KGRAPHICS::Dev& dev = KGRAPHICS::Dev::Instance();
  // Each face is drawn twice, first with its material's blending and then with the pass blend
  // mode.
  for (int pass = 0; pass < 2; ++pass) {
    for (Face face : kDrawOrder) {
      const Matrix4 world = FaceMatrix(face, rotationDegrees);
      device_->SetWorldMatrix(world);
      device_->SetSecondWorldMatrix(world);
      device_->BeginMaterial(&materials_[face]);
      // Set after BeginMaterial so that it is the last blend mode chosen before the draw.
      if (pass == 1) dev.SetBlendMode(kFirstBlendPass);
      KGRAPHICS::DrawCall call;
      call.vertexBuffer = vertexBuffer_;
      call.primitiveType = 7;
      call.vertexStride = sizeof(SkyVertex);
      // The sides use the first eight vertices, both half quads, and the up face its own four.
      call.baseVertex = face == kUp ? kUpFirstVertex : 0;
      call.vertexCount = face == kUp ? 4 : 8;
      device_->Draw(&call, 1, 0);
      device_->EndMaterial();
    }
  }
  // Leaves a fixed blend mode for whatever is drawn next, as the loop ends with that of the second
  // pass.
  dev.SetBlendMode(kBlendAfterSky);
}

SkyHolder::~SkyHolder() = default;

void SkyHolder::Load(const char* name) {
  KGRAPHICS::LegacyDevice* device = KGRAPHICS::LegacyDevice::Get();
  if (!device) {
    model_.reset();
    return;
  }
  // The new box's vertex buffer and textures are device objects: they are
  // made while the device is held, like the old box's release.
  device->Acquire();
  // The old box is released before the new one is made, so the two do not hold device memory
  // together.
  model_.reset();
  // The name comes from the weather table, which the editor link and scripts may set.
  if (name && !KCORE::IsRelativeDataPath(name)) {
    KCORE::DebugOut("SkyHolder: sky box name \"%s\" leaves the skybox folder\n", name);
    name = nullptr;
  }
  char path[300];
  if (name) std::snprintf(path, sizeof path, "data/art/effects/skybox/%s", name);
  // A null or refused name still gives a box, one without textures. The path is filled in just
  // when there is a name, hence the test here.
  model_ = std::make_unique<SkyBox>(device, name ? path : nullptr, kSkySize);
  device->Release();
}

void SkyHolder::Draw(const KCORE::Camera& camera, float aspect) {
  KGRAPHICS::LegacyDevice* device = KGRAPHICS::LegacyDevice::Get();
  if (!device) return;
  // The record takes height over width, so an aspect of 16:9 is passed as 0.5625. Zero falls back
  // to 1. This projection stays set after the call.
  device->SetProjection(KCORE::Frustum::PerspectiveRecord(camera.fov, aspect != 0.0f ? 1.0f / aspect : 1.0f, 1.0f,
                                                          kSkyFar));
  // Taken as a copy, because drawing the box replaces the view matrix in the device.
  const Matrix4 saved = device->GetRenderContext().GetTransform().camera;
  if (model_) model_->Draw(camera, rotation_, intensity_, gamma_, blendOperation_);
  device->SetViewMatrix(saved);
  device->FlushQuads();
}

}  // namespace KVISUAL
