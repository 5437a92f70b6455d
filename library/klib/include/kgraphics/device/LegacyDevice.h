#pragma once
// The graphics device: the render window and the layer device behind it,
// the frame bracket with its frame limiter, 2D quads and debug lines through
// batches, render states, materials and transforms, clear and viewport,
// texture and buffer factories and the engine-wide constant setters.

#include "kcore/debug/DebugFont.h"
#include "kcore/time/Timer.h"
#include "kgraphics/device/Material.h"
#include "kgraphics/shader/Shader.h"
#include "kgraphics/state/DevContext.h"
#include "kgraphics/texture/Texture.h"
#include "platform/graphics/Gfx.h"
#include "platform/window/Window.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace KCORE {
class MappedTable;
class Image;
}

namespace KGRAPHICS {

constexpr const char* kRenderWindowClass = "KGraphics Render Window VLD";

class DevIndexBuffer;
class DevVertexBuffer;
class PostProcess;
class ShadowMap;
class AmbientShadowMap;
class DeferredLighting;
class DeformationTexture;
struct SceneTargets;
struct LightData;
struct CascadeVolume;

struct QuadVertex {
  float x, y, z;
  uint32_t colour;
  float u, v;
};
static_assert(sizeof(QuadVertex) == 24, "quad vertices are 24 bytes");

// Pending 2D quads in one dynamic vertex buffer, drawn per material change.
class QuadBatcher {
 public:
  void Create(DevContext* context, uint32_t capacity);
  void Release();
  void Add(const QuadVertex (&vertices)[4]);
  void Flush();
  void SetMaterial(KCORE::Material* material);
  void BeginFrame() { pending_ = first_ = 0; }
  uint32_t GetPending() const { return pending_; }
  DevVertexBuffer* GetCorners() const { return corners_; }
  DevIndexBuffer* GetCornerIndices() const { return cornerIndices_; }
  DevVertexBuffer* GetVertices() const { return vertices_; }

 private:
  DevContext* context_ = nullptr;
  DevVertexBuffer* vertices_ = nullptr;
  DevVertexBuffer* corners_ = nullptr;
  DevIndexBuffer* cornerIndices_ = nullptr;
  KCORE::Material* material_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t first_ = 0;
  uint32_t pending_ = 0;
};

// Debug lines with their own vertex-colour material.
class DeviceLineBatch {
 public:
  DeviceLineBatch() { material_.shader = 16; }
  void Create(DevContext* context, uint32_t capacity);
  void Release();
  void Add(const float start[3], uint32_t startColour, const float end[3], uint32_t endColour);
  void Flush();
  void BeginFrame();
  uint32_t GetPending() const { return pending_; }
  // No room for one more line before the frame ends.
  bool IsFull() const;
  // Starts the buffer over: what is still pending is dropped, so flush first.
  void Rewind();

 private:
  DevContext* context_ = nullptr;
  DevVertexBuffer* vertices_ = nullptr;
  KCORE::Material material_{"DeviceLineBatch"};
  uint32_t capacity_ = 0;
  uint32_t pending_ = 0;
  uint32_t first_ = 0;
};

// Makes the layer device for a window (the OpenGL device by default).
using GfxDeviceFactory = PLATFORM::GfxDevice* (*)(PLATFORM::HWND window,
                                                  const PLATFORM::GfxPresentParameters& parameters);
void SetGfxDeviceFactory(GfxDeviceFactory factory);

// Device loss callbacks (the user interface kit registers its renderer's).
using DeviceCallback = void (*)(void* user);
void SetDeviceLostCallback(DeviceCallback callback, void* user);
void SetDeviceResetCallback(DeviceCallback callback, void* user);

struct VideoMode {
  uint32_t width = 0, height = 0, bitsPerPixel = 32;
  uint32_t multisampleMask = 0;
  uint32_t refreshRates[32] = {};
  uint32_t refreshCount = 0;
  uint32_t format = 0;
};
struct AdapterInfo {
  char description[512] = {};
  char deviceName[32] = {};
  uint32_t ordinal = 0;
  uint32_t deviceType = 1;
  uint32_t capabilities = 0;  // 2 hardware transform, 8 ps 1.0, 0x20 ps 2.0, 0x10 DXT formats
  uint32_t maxAnisotropy = 0;
  std::vector<VideoMode> modes;
  uint8_t guid[16] = {};
  uint32_t desktopWidth = 0, desktopHeight = 0, desktopRefresh = 0;
};
// Built once; later calls return the same list.
const std::vector<AdapterInfo>& EnumerateAdapters();
// Fills a list from what the layer reports (the enumeration's rules).
void FillAdapters(const std::vector<PLATFORM::GfxAdapterInfo>& reported, std::vector<AdapterInfo>* adapters);

class LegacyDevice : public KCORE::DebugFontDevice {
 public:
  static LegacyDevice* Get();

  LegacyDevice();
  ~LegacyDevice() override;
  LegacyDevice(const LegacyDevice&) = delete;
  LegacyDevice& operator=(const LegacyDevice&) = delete;

  bool InitModule() { return true; }
  void SetWindowSettings(const char* title, void* icon, bool cursor, uint32_t windowFlags);
  // Creates the window, the device and the render resources.
  bool Init(PLATFORM::WNDPROC windowProcedure, int width, int height, float aspectRatio, bool verticalSync);
  void FillDeviceInfo();
  void ReleaseRenderResources();
  // Releases the resources, the device and the window; safe to call twice.
  void Shutdown();
  bool IsInitialised() const { return gfx_ != nullptr; }
  // Loads the engine shader table from the folder.
  bool LoadShaders(const char* folder);

  PLATFORM::HWND GetWindow() const { return window_; }
  PLATFORM::GfxDevice* GetGfx() const { return gfx_; }
  const PLATFORM::GfxPresentParameters& GetPresentParameters() const { return present_; }
  int GetBackBufferWidth() const { return width_; }
  int GetBackBufferHeight() const { return height_; }
  bool IsVerticalSync() const { return verticalSync_; }
  uint32_t GetShadowMapSize() const { return shadowQuality == 1 ? 1024 : 2048; }
  uint32_t GetDescriptionWord(int i) const { return description_[i]; }

  // The device lock's hooks: the device is current on a thread between them.
  void Acquire();
  void Release();
  bool IsAcquired() const { return acquired_.load(); }
  static void AcquireCallback(void* device);
  static void ReleaseCallback(void* device);

  // Frame.
  bool BeginScene(float frameTime);
  void EndScene();
  int Present();
  void BeginFrame(float frameTime) { BeginScene(frameTime); }
  void EndFrame() {
    EndScene();
    Present();
  }
  void ResetFrameLimiter();
  void SetFrameRateTarget(int target) { targetRate_ = target; }
  int GetFrameRateTarget() const { return targetRate_; }
  uint32_t GetSlowFrames() const { return slowFrames_; }
  // Tests: the limiter's clock and its sleep.
  void SetLimiterClock(KCORE::TimeSource* source, void (*sleep)(uint32_t milliseconds));
  void InvalidateRenderState();
  void ResetStreamFrequency() { InvalidateRenderState(); }
  // A running warm-up starts over: 60 frames, its companion value cleared.
  void RestartWarmUp() {
    if (warmUpFrames_ > 0) {
      warmUpFrames_ = 60;
      warmUpValue_ = 0;
    }
  }
  void SetWarmUp(int32_t frames, int32_t value) {
    warmUpFrames_ = frames;
    warmUpValue_ = value;
  }
  int32_t GetWarmUpFrames() const { return warmUpFrames_; }
  int32_t GetWarmUpValue() const { return warmUpValue_; }
  void Clear(uint32_t colour, float depth, uint32_t flags);
  void SetViewport(int x, int y, int width, int height);
  void GetViewport(int* x, int* y, int* width, int* height) const;
  void GetAspectRatio(float* x, float* y) const {
    *x = aspect_[0];
    *y = aspect_[1];
  }
  void SetAspectRatio(float x, float y) {
    aspect_[0] = x;
    aspect_[1] = y;
  }
  void SetRenderState(uint32_t state, uint32_t value);
  uint32_t GetRenderState(uint32_t state) const;
  bool BeginMaterial(KCORE::Material* material);
  void EndMaterial();
  void SetWorldIdentity();
  void SetWorldMatrix(const KCORE::Matrix4& world);
  void SetViewMatrix(const KCORE::Matrix4& camera);
  void SetProjection(const KCORE::FrustumRecord& frustum);
  void Draw(const DrawCall* call, uint32_t, uint32_t);
  // Releases deferred buffers and handles a lost device; once per frame.
  void CheckDevice();

  // 2D.
  void Begin2D() override;
  void End2D() override;
  void FlushQuads();
  void SetQuadMaterial(KCORE::Material* material) override;
  void AddQuad(const KCORE::DebugFontVertex (&vertices)[4]) override;
  void AddRect(float left, float top, float right, float bottom, float u0, float v0, float u1, float v1,
               uint32_t colour) override;
  void AddLine(const float start[3], uint32_t startColour, const float end[3], uint32_t endColour);
  void FlushLines();
  void DrawDebugLines();

  // Factories.
  DevVertexBuffer* CreateVertexBuffer(uint32_t count, uint32_t stride, uint32_t usage, uint32_t pool);
  DevIndexBuffer* CreateIndexBuffer(uint32_t count, uint32_t usage, uint32_t pool);
  KCORE::Texture* CreateTexture(const char* name, uint32_t flags);
  KCORE::Texture* CreateTextureFromFile(KCORE::Texture* existing, const char* path, uint32_t flags);
  KCORE::Texture* CreateManagedTextureFromMemory(KCORE::Texture* existing, const void* data, uint32_t size,
                                                 uint32_t flags);
  KCORE::Texture* CreateManagedTextureFromBitmap(KCORE::Texture* existing, const KCORE::Image& image, uint32_t flags);
  KCORE::Texture* CreateRenderTargetTexture(KCORE::Texture* existing, uint32_t width, uint32_t height);
  LegacyTextureManager& GetTextureManager() { return textures_; }

  KCORE::Texture* CreateDynamicHdrCube(KCORE::Texture* existing, uint32_t edge, uint32_t levels);
  void SetSecondWorldIdentity() { context_.GetTransform().secondWorld = KCORE::Matrix4(); }
  void SetSecondWorldMatrix(const KCORE::Matrix4& world) { context_.GetTransform().secondWorld = world; }
  void SetPreviousView(const KCORE::Matrix4& cameraFrame) { context_.GetTransform().SetPreviousView(cameraFrame); }
  void EndShadowPhase(uint32_t) { renderPhase = materialPass = 0; }
  void ResolveGeometryDepth() {}
  // Kept until the post-processing chain takes them.
  void SetGradingValues(const float values[8]);
  const float* GetGradingValues() const { return grading_; }

  // Engine-wide constants.
  void SetSunLight(const float direction[3], const float colour[3], float intensity);
  void SetAmbientLight(float saturation, float colourIntensity, const float colour[3], float ambientIntensity,
                       const float red[9], const float green[9], const float blue[9], uint32_t count);
  void SetLightSpecularColor(const float colour[4]) { SetSunSpecularConstant(colour); }
  void SetFogColors(const float sun[4], const float sky[4], const float sizeBiasFalloff[4]) {
    SetFogSunSkyConstants(sun, sky, sizeBiasFalloff);
  }
  void SetSelfIllumParams(const float value[4]) { SetSelfIllumConstant(value); }
  void SetReflectionParams(const float value[4]) { SetReflectionConstant(value); }
  void SetFlareDirection(const float direction[4]) { SetFlareDirConstant(direction); }
  // Brightness and curve of "Data.Effect.TextureGlow" (0 until mapped).
  const float* GetTextureGlow() const { return glow_; }
  void SetTextureGlowOffsets(float first, float second) {
    glowOffsets_[0] = first;
    glowOffsets_[1] = second;
  }
  uint32_t GetShaderTag(uint32_t id, uint32_t word) const;

  DevContext& GetRenderContext() { return context_; }
  KCORE::Camera& GetCamera() { return camera_; }
  // Writes the back buffer as a PNG; false without a readable back buffer.
  bool SaveScreenshot(const char* path);
  // The back buffer's pixels as 8-bit BGRA rows, top row first.
  bool ReadBackBuffer(std::vector<uint8_t>* bgra, uint32_t* width, uint32_t* height);

  uint64_t GetPresentedFrames() const { return presented_.load(); }
  uint32_t GetQueuedQuads() const { return quads_.GetPending(); }
  uint32_t GetQueuedLines() const { return lines_.GetPending(); }
  int Get2DDepth() const { return depth2D_; }
  bool IsInFrame() const { return inFrame_; }
  uint32_t GetResetCount() const { return resets_; }

  // The deferred frame: targets and pass objects (made after the shaders),
  // then the frame's operations in the order the frame driver calls them.
  bool CreateRenderPasses(const char* shaderFolder);
  void ReleaseRenderPasses();
  SceneTargets* GetSceneTargets() const { return scene_; }
  PostProcess* GetPostProcess() const;
  ShadowMap* GetShadowMap() const;
  AmbientShadowMap* GetAmbientShadowMap() const;
  DeferredLighting* GetDeferredLighting() const;
  DeformationTexture* GetDeformationTexture() const;
  void SetFrameOptions(const uint8_t options[9]);
  void SetOcclusionQuality(uint32_t quality) { occlusionQuality = quality; }
  uint32_t GetOcclusionQuality() const { return occlusionQuality; }
  bool BeginShadowMaps(const KCORE::Camera& camera, const KCORE::Matrix4& shadowMatrix, uint32_t count);
  void BeginShadowCascade(uint32_t index, const KCORE::Camera& camera, const KCORE::Matrix4& projection);
  void EndShadowMaps();
  const KCORE::Matrix4& GetShadowMatrix() const;
  // The environment stores the world-to-map matrix before each top-down render.
  void SetAmbientWorldToMap(const KCORE::Matrix4& worldToMap);
  bool BeginAmbientShadow(const KCORE::Camera& camera, const KCORE::Matrix4& projection);
  void EndAmbientShadow();
  bool ProcessAmbientShadow();
  void BeginSceneColor();
  void BeginGeometryBuffer();
  void EndGeometryBuffer();
  // The camera of the lighting that follows, for the viewport set now: a
  // viewport that is a part of the target (a split screen) is lit alone,
  // its pixels' view positions measured from its own corner.
  void SetLightingCamera(const KCORE::Camera& camera);
  // `lights` ends at a null entry; cascades null when shadows are off.
  void DrawDeferredLighting(const LightData* const* lights, const KCORE::Matrix4* cascades,
                            const CascadeVolume* volumes);
  void BeginScreenOcclusion();
  void EndScreenOcclusion();
  void EndSceneColor();
  // The post chain over the whole frame (its arguments are not read).
  void RunPostProcess(uint32_t, const void*);
  // One viewport's own chain over its part of the frame (left, top, width
  // and height as fractions of it); the last viewport's ends the frame's
  // post-processing.
  void RunViewPostProcess(uint32_t view, const float region[4], bool last);
  bool UploadDeformation(const void* mainBlocks, const void* secondBlocks, uint32_t count);
  void SwapDeformation();
  void BeginCubeMapPass();
  void EndCubeMapPass();
  void BeginRenderToTexture(DevTexture* texture, uint32_t face);
  void EndRenderToTexture();
  void SetMotionBlurScale(float scale);
  void LoadPrimaryLut(const KCORE::Image* image);
  // Reads the TGA strip at the path as the primary colour table; false (the
  // identity, with a message) when it cannot be used or there is no chain.
  bool LoadPrimaryLut(const char* path);
  void SetExposureControl(float minimum, float maximum, float target, float rate);
  void SetBloomParameters(float value1, float value2, float value3, const float colour[3], float scale);
  DevSurface* GetDepthSurface() const { return depthSurface_; }

  // The launcher's choices: texture quality 3 loads large DDS textures
  // whole, 2 skips their top mip level, 1 the top two (the DDS reader reads
  // this word); shadow quality 1 gives 1024-texel shadow maps, else 2048.
  uint32_t textureQuality = 3;
  uint32_t shadowQuality = 2;
  uint32_t occlusionQuality = 1;
  uint8_t frameOptions[9] = {1, 1, 1, 1, 1, 1, 0, 1, 1};
  uint32_t renderPhase = 0;
  uint32_t materialPass = 0;

 private:
  bool CreateGfx();
  void DestroyGfx();
  void MapTextureGlow();

  PLATFORM::HWND window_ = nullptr;
  bool ownsWindow_ = false;
  PLATFORM::GfxDevice* gfx_ = nullptr;
  DevSurface* backBuffer_ = nullptr;
  DevSurface* depthSurface_ = nullptr;
  PLATFORM::GfxPresentParameters present_;
  int width_ = 1280, height_ = 720;
  float aspectRatio_ = 16.0f / 9.0f;
  bool verticalSync_ = false;
  uint32_t description_[5] = {};
  std::string title_ = "KGraphics";
  uint32_t windowFlags_ = 4;
  float aspect_[2] = {16.0f, 9.0f};

  LegacyTextureManager textures_;
  DevContext context_;
  QuadBatcher quads_;
  DeviceLineBatch lines_;
  KCORE::Camera camera_;
  TransformState saved_;
  int depth2D_ = 0;
  bool inFrame_ = false;

  KCORE::Timer limiter_;
  void (*sleep_)(uint32_t) = nullptr;
  int targetRate_ = -1;
  uint32_t slowFrames_ = 0;
  int32_t warmUpFrames_ = 0;
  int32_t warmUpValue_ = 0;

  float grading_[8] = {};
  float glow_[2] = {0, 0};
  KCORE::MappedTable* glowTable_ = nullptr;
  bool glowMapped_ = false;
  float glowOffsets_[2] = {0, 0};
  uint32_t tags_[89][3] = {};
  uint32_t resets_ = 0;

  SceneTargets* scene_ = nullptr;

  std::atomic<bool> acquired_{false};
  std::atomic<uint64_t> presented_{0};
};

}  // namespace KGRAPHICS
