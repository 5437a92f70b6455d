/*
 * Runs the frame of the graphics device and forwards drawing, state, transforms, lighting values
 * and texture creation to the objects behind it. BeginScene attaches the context to the shared Dev
 * and opens the frame, drawing goes through the context or the quad and line batches, EndScene
 * detaches the context, and Present paces and ends the frame. The flag inFrame_ links these steps
 * and stays set from BeginScene until Present. 2D drawing borrows the context's transform between
 * Begin2D and End2D, and the outermost pair saves and restores it.
 */
#include "kgraphics/device/LegacyDevice.h"

#include "kgraphics/renderer/PostProcess.h"
#include "kgraphics/renderer/RenderCommon.h"

#include "kcore/property/MappedTable.h"
#include "kcore/debug/Debug.h"
#include "kcore/thread/Thread.h"
#include "kgraphics/resource/DevBuffer.h"
#include "kgraphics/shader/Shader.h"
#include "kgraphics/shader/ShaderTable.h"
#include "kgraphics/state/Dev.h"
#include "kgraphics/texture/DevTexture.h"
#include "kgraphics/texture/Image.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace KGRAPHICS {

using namespace PLATFORM;

namespace {
// Holds the first device constructed, until that one is destroyed.
std::atomic<LegacyDevice*> g_device{nullptr};
}

LegacyDevice* LegacyDevice::Get() { return g_device.load(); }

LegacyDevice::LegacyDevice() {
  // Every id starts with the words 0, 5 and 13, and the calls below replace them for single ids.
  // So GetShaderTag(8, 2) gives 14, while an id that is not listed gives 13 for the same word.
  for (auto& row : tags_) {
    row[0] = 0;
    row[1] = 5;
    row[2] = 13;
  }
  auto set = [&](std::initializer_list<uint32_t> ids, uint32_t a, uint32_t b, uint32_t c) {
    for (uint32_t id : ids) {
      tags_[id][0] = a;
      tags_[id][1] = b;
      tags_[id][2] = c;
    }
  };
  set({5, 30, 68}, 2, 2, 2);
  set({6, 32, 69}, 6, 6, 6);
  set({7, 70}, 12, 12, 12);
  set({8}, 12, 4, 14);
  set({9, 12}, 12, 5, 14);
  set({44}, 12, 5, 12);
  set({10, 72}, 12, 9, 12);
  set({14}, 9, 9, 9);
  set({39}, 2, 4, 2);
  set({42}, 0, 4, 13);
  set({43, 71}, 12, 4, 14);
  set({75}, 17, 17, 17);
  set({77}, 19, 19, 19);
  LegacyDevice* expected = nullptr;
  // Takes the place only if it is free, so a second device does not displace the first.
  g_device.compare_exchange_strong(expected, this);
}

LegacyDevice::~LegacyDevice() {
  Shutdown();
  // The mapped table writes into glow_, so it must be unmapped before this object's memory goes
  // away.
  KCORE::UnmapTable(glowTable_);
  if (KCORE::GetDebugFontDevice() == this) KCORE::SetDebugFontDevice(nullptr);
  LegacyDevice* expected = this;
  // Clears the global pointer only if it names this device; another registered device stays.
  g_device.compare_exchange_strong(expected, nullptr);
}

// An id of 89 or more, or a word above 2, gives 0 instead of reading past the table.
uint32_t LegacyDevice::GetShaderTag(uint32_t id, uint32_t word) const {
  return id < 89 && word < 3 ? tags_[id][word] : 0;
}

// Makes the device current on the calling thread. The flag is set after that and, in Release,
// cleared only after the device has been let go. Without a device only the flag changes.
void LegacyDevice::Acquire() {
  if (gfx_) gfx_->MakeCurrent(true);
  acquired_.store(true);
}

void LegacyDevice::Release() {
  if (gfx_) gfx_->MakeCurrent(false);
  acquired_.store(false);
}

// The pointer must have been passed as a LegacyDevice*, since the cast from void* adjusts nothing.
void LegacyDevice::AcquireCallback(void* device) { static_cast<LegacyDevice*>(device)->Acquire(); }
void LegacyDevice::ReleaseCallback(void* device) { static_cast<LegacyDevice*>(device)->Release(); }

// ---------------------------------------------------------------------------
// Frame.

void LegacyDevice::MapTextureGlow() {
  // Once, when the render passes are made or at the first frame that finds a
  // property pool: the defaults, then the table's values, which follow later
  // edits. Until then both stay 0.
  if (glowMapped_ || !KCORE::PropertyPool::GetCurrent()) return;
  glowMapped_ = true;
  glow_[0] = 64.0f;
  glow_[1] = 1.0f;
  // The entries give the addresses of the two members, and the null name ends the list.
  const KCORE::MappedEntry entries[] = {{"Brightness", KCORE::kMappedFloat, &glow_[0]},
                                        {"Curve", KCORE::kMappedFloat, &glow_[1]},
                                        {nullptr, 0, nullptr}};
  glowTable_ = MapSettingsTable("Data.Effect.TextureGlow", entries);
}

// Returns true even without a device, so callers cannot tell from the result whether a frame was
// opened; inFrame_ then stays as it was.
bool LegacyDevice::BeginScene(float t) {
  if (!gfx_) return true;
  Dev& dev = Dev::Instance();
  dev.BeginFrame();
  context_.Attach(&dev);
  // The same time fills all four components of the shader constant.
  const float time[4] = {t, t, t, t};
  SetGlobalConstant(GlobalSlot::FxTime, time);
  MapTextureGlow();
  const float glow[4] = {glow_[0], glow_[1], glowOffsets_[0], glowOffsets_[1]};
  SetGlobalConstant(GlobalSlot::TextureGlowParams, glow);
  // An unmatched Begin2D from the last frame must not keep this frame from saving its transform.
  depth2D_ = 0;
  quads_.BeginFrame();
  lines_.BeginFrame();
  inFrame_ = true;
  return true;
}

// Only detaches the context. The frame stays open for Clear and is ended by Present.
void LegacyDevice::EndScene() {
  if (!inFrame_) return;
  context_.Detach();
}

// The limiter is reset because a time taken from the old source means nothing on the new one.
// CheckDevice uses the same sleep function for its waits.
void LegacyDevice::SetLimiterClock(KCORE::TimeSource* source, void (*sleep)(uint32_t)) {
  limiter_.SetTimeSource(source);
  limiter_.Reset();
  sleep_ = sleep;
}

// Waits out the rest of the frame time, measured from the end of the previous Present, and then
// ends the frame. The wait happens even if no frame is open.
int LegacyDevice::Present() {
  limiter_.Update();
  if (targetRate_ > 0) {
    float elapsed = limiter_.GetDeltaSeconds();
    float frame = 1.0f / float(targetRate_);
    // At 60 frames a second a frame counts as slow above 25 ms. Fast frames do not lower the
    // count, so the 21st slow one since the last ResetFrameLimiter drops the rate to 30, however
    // far apart they were.
    if (elapsed > 1.5f * frame) ++slowFrames_;
    if (slowFrames_ > 20) targetRate_ = 30;
    // Computed again because the line above may have changed the rate.
    frame = 1.0f / float(targetRate_);
    if (frame - elapsed > 0.0009f) {
      // The fraction is cut off, so the wait never runs long by rounding: with 10 ms used of
      // 16.67, it asks for 6 ms.
      uint32_t ms = uint32_t((frame - elapsed) * 1000.0f);
      if (sleep_)
        sleep_(ms);
      else
        KCORE::Sleep(ms);
    }
  }
  if (inFrame_) {
    Dev::Instance().EndFrame();
    inFrame_ = false;
    presented_.fetch_add(1);
  }
  // Restarts the measurement after the wait and the end of the frame, so neither counts towards
  // the next frame's time.
  limiter_.Reset();
  return 0;
}

// Gives a rate that was lowered to 30 another chance at 60. A device without a limit, with a rate
// of -1, stays unlimited.
void LegacyDevice::ResetFrameLimiter() {
  if (targetRate_ > 0) {
    targetRate_ = 60;
    slowFrames_ = 0;
  }
}

void LegacyDevice::InvalidateRenderState() {
  if (gfx_) Dev::Instance().Invalidate();
}

// Ignored outside a frame, that is before BeginScene or after Present.
void LegacyDevice::Clear(uint32_t colour, float depth, uint32_t flags) {
  if (inFrame_) Dev::Instance().Clear(colour, depth, flags);
}

void LegacyDevice::SetViewport(int x, int y, int width, int height) {
  Dev::Instance().SetViewport(x, y, width, height, 0.0f, 1.0f);
}

void LegacyDevice::GetViewport(int* x, int* y, int* width, int* height) const {
  Dev::Instance().GetViewport(x, y, width, height);
}

// Knows the states 1 to 3 and ignores any other number, for which GetRenderState returns 0.
void LegacyDevice::SetRenderState(uint32_t state, uint32_t value) {
  Dev& dev = Dev::Instance();
  switch (state) {
    case 1:
      dev.SetCullMode(value);
      break;
    case 2:
      dev.SetDepthWrite(value != 0);
      // Kept in the context as well, because each material applies this default and would
      // otherwise undo the device's flag.
      context_.SetDefaultDepthWrite(value != 0);
      break;
    case 3:
      dev.SetDepthFunction(value);
      break;
    default:
      break;
  }
}

uint32_t LegacyDevice::GetRenderState(uint32_t state) const {
  Dev& dev = Dev::Instance();
  switch (state) {
    case 1: return dev.GetCullMode();
    // What state 2 was set to: the materials' depth write, which each
    // material applies. The device's own flag is whatever the last draw,
    // image pass or lighting pass left, and handing that back to a caller
    // that restores it would switch the writes off for every later material.
    case 2: return context_.GetDefaultDepthWrite() ? 1u : 0u;
    case 3: return dev.GetDepthFunction();
    default: return 0;
  }
}

// Uses the pass in materialPass, unlike the batches, which draw in pass 0. The result is true
// whatever happens in the context.
bool LegacyDevice::BeginMaterial(KCORE::Material* material) {
  context_.ApplyMaterial(material, materialPass);
  return true;
}

void LegacyDevice::EndMaterial() { context_.EndMaterial(); }

void LegacyDevice::SetWorldIdentity() { context_.GetTransform().SetWorld(KCORE::Matrix4()); }
void LegacyDevice::SetWorldMatrix(const KCORE::Matrix4& world) { context_.GetTransform().SetWorld(world); }

void LegacyDevice::SetViewMatrix(const KCORE::Matrix4& camera) {
  context_.GetTransform().SetView(Dev::Instance(), camera);
}

void LegacyDevice::SetProjection(const KCORE::FrustumRecord& frustum) {
  context_.GetTransform().SetProjection(frustum);
}

// A null call draws nothing, and the two unnamed parameters have no effect.
void LegacyDevice::Draw(const DrawCall* call, uint32_t, uint32_t) {
  if (call) context_.Draw(*call);
}

// ---------------------------------------------------------------------------
// 2D.

void LegacyDevice::Begin2D() {
  // Pairs may be nested. Only the outermost one saves the transform; an inner save would overwrite
  // the 3D transform with the 2D one.
  if (depth2D_ == 0) {
    saved_ = context_.GetTransform();
    context_.GetTransform().Set2D(width_, height_, 0.5f, 10.0f);
  }
  ++depth2D_;
}

void LegacyDevice::End2D() {
  // An End2D without its Begin2D is ignored, so the unsigned depth cannot wrap.
  if (depth2D_ == 0) return;
  if (--depth2D_ == 0) {
    // The transform may have been changed since Begin2D, and the quads still pending need the 2D
    // one.
    context_.GetTransform().Set2D(width_, height_, 0.5f, 10.0f);
    quads_.Flush();
    context_.GetTransform() = saved_;
    // The saved copy may carry clean flags, although the constants in use now belong to 2D.
    // Marking both dirty has them sent again before the next 3D draw.
    context_.GetTransform().worldDirty = context_.GetTransform().viewDirty = 1;
  }
}

void LegacyDevice::FlushQuads() { quads_.Flush(); }

void LegacyDevice::SetQuadMaterial(KCORE::Material* material) { quads_.SetMaterial(material); }

void LegacyDevice::AddQuad(const KCORE::DebugFontVertex (&vertices)[4]) {
  QuadVertex q[4];
  static_assert(sizeof(KCORE::DebugFontVertex) == sizeof(QuadVertex), "same layout");
  // Copies the raw bytes, which works only while both vertex types have the same layout; the
  // assertion above checks just their size.
  std::memcpy(q, vertices, sizeof q);
  quads_.Add(q);
}

void LegacyDevice::AddRect(float left, float top, float right, float bottom, float u0, float v0, float u1, float v1,
                           uint32_t colour) {
  // Corners run top left, top right, bottom right, bottom left. The depth of 1.0 lies between the
  // 0.5 and 10.0 that Begin2D passes to Set2D.
  QuadVertex q[4] = {{left, top, 1.0f, colour, u0, v0},
                     {right, top, 1.0f, colour, u1, v0},
                     {right, bottom, 1.0f, colour, u1, v1},
                     {left, bottom, 1.0f, colour, u0, v1}};
  quads_.Add(q);
}

void LegacyDevice::AddLine(const float start[3], uint32_t startColour, const float end[3], uint32_t endColour) {
  if (lines_.IsFull()) {
    // The buffer holds 256 lines a frame (the editor's markers and cursor
    // column alone pass that): the full run is drawn as DrawDebugLines draws
    // it and the buffer starts over, its next lock discarding the drawn
    // vertices, instead of overflowing, which ends the process.
    Dev& dev = Dev::Instance();
    // DrawDebugLines replaces the world matrix and the depth function, so both are kept here and
    // put back for the caller's later draws.
    const KCORE::Matrix4 world = context_.GetTransform().world;
    const uint32_t depth = dev.GetDepthFunction();
    DrawDebugLines();
    dev.SetDepthFunction(depth);
    SetWorldMatrix(world);
    lines_.Rewind();
  }
  lines_.Add(start, startColour, end, endColour);
}

void LegacyDevice::FlushLines() { lines_.Flush(); }

// Leaves the identity world matrix and its own depth function in place. A caller that needs the
// earlier values must save them, as AddLine does.
void LegacyDevice::DrawDebugLines() {
  SetWorldIdentity();
  Dev::Instance().SetDepthFunction(8);
  FlushLines();
}

// ---------------------------------------------------------------------------
// Factories.

DevVertexBuffer* LegacyDevice::CreateVertexBuffer(uint32_t count, uint32_t stride, uint32_t usage, uint32_t) {
  // Only the dynamic bit of the usage is passed on. The size is count times stride, so 100
  // vertices of 24 bytes take 2400 bytes.
  DevVertexBuffer* buffer = DevVertexBuffer::Create(count * stride, usage & GUSAGE_DYNAMIC);
  buffer->stride = stride;
  return buffer;
}

DevIndexBuffer* LegacyDevice::CreateIndexBuffer(uint32_t count, uint32_t usage, uint32_t) {
  // Indices are 16 bits wide: 300 of them take 600 bytes, and none can address a vertex above
  // 65535.
  return DevIndexBuffer::Create(count * 2, usage & GUSAGE_DYNAMIC);
}

// Only gets or makes the texture object under this name; no image is loaded here.
KCORE::Texture* LegacyDevice::CreateTexture(const char* name, uint32_t flags) {
  return textures_.GetOrCreate(nullptr, name, flags);
}

// Reuses the given texture object or gets one for the path, then attaches the loaded image. If
// loading fails, the texture is still returned but nothing is attached, so the result does not
// show the failure. The other creators below work the same way.
KCORE::Texture* LegacyDevice::CreateTextureFromFile(KCORE::Texture* existing, const char* path, uint32_t flags) {
  KCORE::Texture* texture = textures_.GetOrCreate(existing, path, flags);
  if (auto* legacy = dynamic_cast<LegacyTexture*>(texture->GetSelf()))
    if (DevTexture* dev = DevTexture::CreateFromFile(path, 0)) legacy->Attach(dev);
  return texture;
}

KCORE::Texture* LegacyDevice::CreateManagedTextureFromMemory(KCORE::Texture* existing, const void* data,
                                                             uint32_t size, uint32_t flags) {
  KCORE::Texture* texture = textures_.GetOrCreate(existing, "ManagedTextureFromMemory", flags);
  if (auto* legacy = dynamic_cast<LegacyTexture*>(texture->GetSelf()))
    if (DevTexture* dev = DevTexture::CreateFromMemory(data, size, flags)) legacy->Attach(dev);
  return texture;
}

KCORE::Texture* LegacyDevice::CreateManagedTextureFromBitmap(KCORE::Texture* existing, const KCORE::Image& image,
                                                             uint32_t flags) {
  KCORE::Texture* texture = textures_.GetOrCreate(existing, "ManagedTextureFromBitmap", flags);
  if (auto* legacy = dynamic_cast<LegacyTexture*>(texture->GetSelf()))
    if (DevTexture* dev = DevTexture::CreateFromImage(image)) legacy->Attach(dev);
  return texture;
}

KCORE::Texture* LegacyDevice::CreateRenderTargetTexture(KCORE::Texture* existing, uint32_t width, uint32_t height) {
  KCORE::Texture* texture = textures_.GetOrCreate(existing, "RenderTargetTexture", 0x800);
  if (auto* legacy = dynamic_cast<LegacyTexture*>(texture->GetSelf()))
    if (DevTexture* dev = DevTexture::Create2D(width, height, 1, 18, 0x800)) legacy->Attach(dev);
  return texture;
}

KCORE::Texture* LegacyDevice::CreateDynamicHdrCube(KCORE::Texture* existing, uint32_t edge, uint32_t levels) {
  KCORE::Texture* texture = textures_.GetOrCreate(existing, "DynamicHdrCube", 0x820);
  if (auto* legacy = dynamic_cast<LegacyTexture*>(texture->GetSelf()))
    if (DevTexture* dev = DevTexture::CreateCube(edge, levels, 18, 0x820)) legacy->Attach(dev);
  return texture;
}

// Kept in grading_ as well, so the values are not lost when there is no post-process object to
// take them.
void LegacyDevice::SetGradingValues(const float values[8]) {
  std::memcpy(grading_, values, sizeof grading_);
  if (PostProcess* post = GetPostProcess()) post->SetGradingValues(values);
}

void LegacyDevice::SetAmbientLight(float saturation, float colourIntensity, const float colour[3],
                                   float ambientIntensity, const float red[9], const float green[9],
                                   const float blue[9], uint32_t) {
  // The colour is raised to the power 2.2, which takes it from display to linear values, and only
  // then scaled. A component of 0.5 with intensity 2 becomes about 0.218 * 2 = 0.435.
  const float ambient[4] = {std::pow(colour[0], 2.2f) * colourIntensity, std::pow(colour[1], 2.2f) * colourIntensity,
                            std::pow(colour[2], 2.2f) * colourIntensity, 0.0f};
  SetAmbientConstants(saturation, ambient, ambientIntensity, red, green, blue);
}

// The direction is negated for the shaders, so (0, -1, 0) is sent as (0, 1, 0). The colour is only
// scaled by the intensity, without the power that SetAmbientLight applies.
void LegacyDevice::SetSunLight(const float direction[3], const float colour[3], float intensity) {
  const float dir[4] = {-direction[0], -direction[1], -direction[2], 0.0f};
  const float col[4] = {colour[0] * intensity, colour[1] * intensity, colour[2] * intensity, 1.0f};
  SetSunLightConstants(dir, col);
}

bool LegacyDevice::ReadBackBuffer(std::vector<uint8_t>* bgra, uint32_t* width, uint32_t* height) {
  // The wrapper can exist without a surface, as CheckDevice empties it during a reset, so both are
  // tested.
  if (!gfx_ || !backBuffer_ || !backBuffer_->surface) return false;
  return gfx_->ReadPixels(backBuffer_->surface, bgra, width, height);
}

// Writes no file when the back buffer cannot be read; otherwise the result is that of the PNG
// writer.
bool LegacyDevice::SaveScreenshot(const char* path) {
  std::vector<uint8_t> pixels;
  uint32_t w = 0, h = 0;
  if (!ReadBackBuffer(&pixels, &w, &h)) return false;
  return WritePng(path, pixels.data(), w, h);
}

}  // namespace KGRAPHICS
