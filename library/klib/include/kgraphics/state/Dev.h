#pragma once
// The device state cache: every render state, sampler, shader, stream, index
// buffer and shader constant is written here first, compared with the value
// held and, when it differs, marked in the dirty word; CommitState issues
// exactly the dirty pieces to the graphics layer just before a draw. Beside
// it: the render-target stack, the shared quad index buffer, the vertex
// format and blend and filter tables, and the deferred release of buffers.

#include "platform/graphics/Gfx.h"

#include <cstdint>

namespace KGRAPHICS {

class DevTexture;
class DevSurface;
class DevVertexBuffer;
class DevIndexBuffer;

namespace Dirty {
constexpr uint32_t Cull = 0x1;
constexpr uint32_t Blend = 0x2;
constexpr uint32_t AlphaTest = 0x4;
constexpr uint32_t Depth = 0x8;
constexpr uint32_t VertexFormat = 0x10;
constexpr uint32_t Streams = 0x40;
constexpr uint32_t Indices = 0x80;
constexpr uint32_t VertexConstants = 0x100;
constexpr uint32_t VertexShader = 0x200;
constexpr uint32_t PixelConstants = 0x400;
constexpr uint32_t PixelShader = 0x800;
constexpr uint32_t Sampler(uint32_t i) { return 0x1000u << i; }        // pixel samplers 0-15
constexpr uint32_t VertexSampler(uint32_t j) { return 0x10000000u << j; }  // vertex samplers 0-3
}  // namespace Dirty

struct SamplerState {
  DevTexture* texture = nullptr;
  uint32_t filter = 7;
  uint32_t addressU = 1, addressV = 1, addressW = 1;
};

struct FilterRow {
  uint32_t mag, min, mip, maxAnisotropy;
};
struct BlendRow {
  uint32_t source, operation, destination, alphaSource, alphaOperation, alphaDestination;
};
extern const FilterRow kFilterTable[10];
extern const BlendRow kBlendTable[16];

// The vertex formats of the declaration table.
struct VertexFormatInfo {
  const char* name;
  uint32_t stride0;
  uint32_t stride1;
  PLATFORM::GfxVertexElement elements[10];  // ended by stream 0xFF
};
constexpr uint32_t kVertexFormatCount = 29;
extern const VertexFormatInfo kVertexFormats[kVertexFormatCount];
namespace VertexFormat {
constexpr uint32_t Pos = 0, PosColor = 1, PosTex1 = 2, PosTex2 = 3, PosColorTex1 = 4, PosColor4fTex1 = 5,
                   MeshParticle = 6, Particle = 11, ScreenParticle = 12, SkidMarks = 18, Pos2f = 22, Packed16 = 23,
                   Packed32 = 24, RageTrail = 27, InstancePacked16 = 28;
}

struct ColorTarget {
  DevTexture* texture = nullptr;
  int32_t originX = 0, originY = 0;
  uint32_t cubeFace = 0;
  uint32_t mipLevel = 0;
  DevSurface* surface = nullptr;
  PLATFORM::GfxSurface* resolved = nullptr;
  uint32_t owned = 0;
};

struct RenderTargetEntry {
  uint32_t flags = 0;  // 1 keep the depth of the entry below, 2 keep its colour targets
  uint32_t width = 0, height = 0;
  ColorTarget targets[4];
  DevSurface* depth = nullptr;
};

class Dev {
 public:
  static constexpr uint32_t kStackDepth = 32;
  static constexpr uint32_t kQuadCount = 16384;
  static constexpr uint32_t kDeferredCapacity = 1024;

  // The one cache.
  static Dev& Instance();

  Dev();
  // All defaults again (at device destruction).
  void Reconstruct();

  // The graphics layer used by every cache operation between BeginFrame
  // and EndFrame (and by the device-level helpers outside frames).
  void SetDevice(PLATFORM::GfxDevice* device) {
    gfx_ = device;
    ForgetLayerState();
  }
  PLATFORM::GfxDevice* GetGfx() const { return gfx_; }
  PLATFORM::GfxDevice* GetFrameDevice() const { return device_; }

  // With the cache off every write marks its state dirty (for measuring).
  void SetCompareEnabled(bool enabled) { compare_ = enabled; }
  // The user's anisotropy choice (1 to the adapter's maximum): the filter
  // rows' maximum anisotropy is limited to it when a sampler is applied.
  void SetMaxAnisotropy(uint32_t value) { maxAnisotropy_ = value ? value : 1; }
  uint32_t GetMaxAnisotropy() const { return maxAnisotropy_; }
  bool IsCompareEnabled() const { return compare_; }

  void BeginFrame();
  void EndFrame();
  void CommitState();
  void UnbindAll();
  void Invalidate();
  void ResetStreamFrequency();
  void ApplySampler(uint32_t stage, const SamplerState& sampler);
  void SetSamplerAddress(uint32_t sampler, uint32_t u, uint32_t v, uint32_t w);
  void SetSamplerClampFlags(uint32_t flags);
  void SetDepthBias(uint32_t depthBias, uint32_t slopeScaleDepthBias);
  void Clear(uint32_t colour, float depth, uint32_t flags);
  void ClearStencil(uint32_t value);
  void DrawQuads(uint32_t firstVertex, uint32_t vertexCount);
  void PushRenderTarget(const RenderTargetEntry& entry, uint32_t marker);
  void PopRenderTarget();
  void SetViewport(int32_t x, int32_t y, int32_t width, int32_t height, float minZ, float maxZ);
  void ReleaseDeferred();

  // Beside the cached state the cache keeps a copy of what the graphics
  // layer was last given (render and depth targets, viewport, sampler
  // states, render states, constant registers) and skips calls that would
  // not change it. The copy is forgotten whenever the layer may hold
  // something else: Invalidate (each frame's end, and whoever set state
  // behind the cache), a reset of the device, another layer.
  void ForgetLayerState();
  // A render state the cache does not hold itself (stencil, colour writes),
  // issued through the layer copy so that it stays true.
  void SetLayerRenderState(uint32_t state, uint32_t value);

  // Compare-and-mark writes.
  void SetCullMode(uint32_t mode);
  void SetBlendMode(uint32_t mode);
  void SetAlphaTest(bool enabled, uint32_t reference);
  void SetDepth(bool write, uint32_t function);
  void SetDepthWrite(bool write) { SetDepth(write, depthFunction_); }
  void SetDepthFunction(uint32_t function) { SetDepth((stateFlags_ & 2) != 0, function); }
  void SetVertexFormat(uint32_t format);
  void SetVertexShader(PLATFORM::GfxShader* shader);
  void SetPixelShader(PLATFORM::GfxShader* shader);
  void SetStreams(DevVertexBuffer* stream0, DevVertexBuffer* stream1, uint32_t instanceCount, uint32_t offset1);
  void SetIndices(DevIndexBuffer* indices);
  // Sampler index 0-15 pixel, 16-19 vertex.
  void SetSamplerTexture(uint32_t sampler, DevTexture* texture);
  void SetSamplerFilter(uint32_t sampler, uint32_t filter);
  void SetSampler(uint32_t sampler, DevTexture* texture, uint32_t filter, uint32_t u, uint32_t v, uint32_t w);
  // Writes n registers from r; a register of -1 writes nothing.
  void WriteVertexConstants(int32_t r, const float* values, uint32_t n);
  void WritePixelConstants(int32_t r, const float* values, uint32_t n);
  // Marks a register range dirty without writing (for direct register edits).
  void MarkVertexConstants(uint32_t r, uint32_t n);
  void MarkPixelConstants(uint32_t r, uint32_t n);

  // Held state.
  uint32_t dirty = 0xFFFFFFFFu;
  uint32_t GetStateFlags() const { return stateFlags_; }
  uint32_t GetMarkerFlags() const { return markerFlags_; }
  uint64_t GetVertexMask() const { return vertexMask_; }
  uint64_t GetPixelMask() const { return pixelMask_; }
  uint32_t GetCullMode() const { return cullMode_; }
  uint32_t GetBlendMode() const { return blendMode_; }
  uint32_t GetAlphaReference() const { return alphaReference_; }
  uint32_t GetDepthFunction() const { return depthFunction_; }
  uint32_t GetVertexFormat() const { return vertexFormat_; }
  DevVertexBuffer* GetStream0() const { return stream0_; }
  DevVertexBuffer* GetStream1() const { return stream1_; }
  DevIndexBuffer* GetIndices() const { return indices_; }
  uint32_t GetInstanceCount() const { return instanceCount_; }
  const SamplerState& GetSampler(uint32_t i) const { return samplers_[i]; }
  const float* GetVertexRegister(uint32_t r) const { return vertexRegisters_[r]; }
  const float* GetPixelRegister(uint32_t r) const { return pixelRegisters_[r]; }
  const PLATFORM::GfxViewport& GetViewport() const { return viewport_; }
  void GetViewport(int32_t* x, int32_t* y, int32_t* w, int32_t* h) const;
  uint32_t GetStackSize() const { return stackSize_; }
  const RenderTargetEntry* GetTop() const { return stackSize_ ? &stack_[stackSize_ - 1] : nullptr; }
  bool IsInFrame() const { return device_ != nullptr; }
  uint64_t GetFrameCount() const { return frames_; }

  // Device objects made with the device and released with it.
  bool CreateDeviceObjects();
  void DestroyDeviceObjects();
  PLATFORM::GfxDeclaration* GetDeclaration(uint32_t format) const {
    return format < kVertexFormatCount ? declarations_[format] : nullptr;
  }
  DevIndexBuffer* GetQuadIndexBuffer() const { return quadIndices_; }
  // Queues a buffer for release at the next ReleaseDeferred.
  void DeferVertexRelease(PLATFORM::GfxBuffer* buffer);
  void DeferIndexRelease(PLATFORM::GfxBuffer* buffer);
  // The back buffer and depth surfaces pushed by BeginFrame.
  void SetFrameSurfaces(DevSurface* backBuffer, DevSurface* depth, uint32_t width, uint32_t height);

 private:
  void ApplyEntry(RenderTargetEntry& entry);
  void MarkSampler(uint32_t i) { dirty |= i < 16 ? Dirty::Sampler(i) : Dirty::VertexSampler(i - 16); }
  // Layer calls through the layer copy.
  void IssueRenderState(PLATFORM::GfxDevice* d, uint32_t state, uint32_t value);
  void IssueSamplerState(PLATFORM::GfxDevice* d, uint32_t stage, uint32_t index, uint32_t state, uint32_t value);
  void IssueRenderTarget(PLATFORM::GfxDevice* d, uint32_t index, PLATFORM::GfxSurface* surface,
                         const void* texture, uint32_t face, uint32_t level);
  void IssueDepthSurface(PLATFORM::GfxDevice* d, PLATFORM::GfxSurface* surface);
  void IssueConstants(PLATFORM::GfxDevice* d, bool pixel, uint32_t group);

  // What the layer holds, as far as it is known. A render target is known
  // by its surface object, or, for a level surface taken from a texture
  // (a new object each time), by the texture, face and level.
  struct LayerTarget {
    PLATFORM::GfxSurface* surface = nullptr;
    const void* texture = nullptr;
    uint32_t face = 0, level = 0;
    bool known = false;
  };
  LayerTarget layerTargets_[4];
  PLATFORM::GfxSurface* layerDepth_ = nullptr;
  bool layerDepthKnown_ = false;
  PLATFORM::GfxViewport layerViewport_{};
  bool layerViewportKnown_ = false;
  uint32_t layerSamplers_[20][7] = {};
  uint32_t layerSamplersKnown_[20] = {};  // bit per state of the stage
  uint32_t layerRenderStates_[256] = {};
  uint64_t layerRenderStatesKnown_[4] = {};
  float layerVertex_[256][4] = {};
  float layerPixel_[256][4] = {};
  uint64_t layerVertexKnown_ = 0, layerPixelKnown_ = 0;  // register groups of four

  PLATFORM::GfxDevice* gfx_ = nullptr;
  PLATFORM::GfxDevice* device_ = nullptr;
  bool compare_ = true;
  uint32_t maxAnisotropy_ = 16;
  uint32_t stateFlags_ = 0;
  uint32_t markerFlags_ = 0;
  uint64_t vertexMask_ = 0;
  uint64_t pixelMask_ = 0;
  PLATFORM::GfxShader* vertexShader_ = nullptr;
  PLATFORM::GfxShader* pixelShader_ = nullptr;
  uint32_t vertexFormat_ = 0;
  DevVertexBuffer* stream0_ = nullptr;
  DevIndexBuffer* indices_ = nullptr;
  DevVertexBuffer* stream1_ = nullptr;
  uint32_t instanceCount_ = 1;
  uint32_t offset1_ = 0;
  uint32_t cullMode_ = 3;
  uint32_t blendMode_ = 0;
  uint32_t alphaReference_ = 0;
  uint32_t depthFunction_ = 8;
  PLATFORM::GfxViewport viewport_{0, 0, 64, 64, 0.0f, 1.0f};
  SamplerState samplers_[20];
  float vertexRegisters_[256][4] = {};
  float pixelRegisters_[256][4] = {};
  RenderTargetEntry stack_[kStackDepth];
  uint32_t stackSize_ = 0;
  uint64_t frames_ = 0;

  PLATFORM::GfxDeclaration* declarations_[kVertexFormatCount] = {};
  DevIndexBuffer* quadIndices_ = nullptr;
  PLATFORM::GfxBuffer* deferredVertex_[kDeferredCapacity] = {};
  PLATFORM::GfxBuffer* deferredIndex_[kDeferredCapacity] = {};
  uint32_t deferredVertexCount_ = 0;
  uint32_t deferredIndexCount_ = 0;
  DevSurface* backBuffer_ = nullptr;
  DevSurface* depthSurface_ = nullptr;
  uint32_t backWidth_ = 0, backHeight_ = 0;
};

}  // namespace KGRAPHICS
