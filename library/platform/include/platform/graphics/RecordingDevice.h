#pragma once
// A graphics device that draws nothing and logs every call as one line of
// text ("SetRenderState CULLMODE 1", "DrawIndexedPrimitive 4 0 0 4 0 2"),
// so tests can check exact call streams. Resources are kept in memory: locks
// hand out real bytes and textures remember their levels.

#include "platform/graphics/Gfx.h"

#include <string>
#include <vector>

namespace PLATFORM {

class RecordingDevice final : public GfxDevice {
 public:
  RecordingDevice();
  ~RecordingDevice() override;

  const std::vector<std::string>& GetLog() const { return log_; }
  void ClearLog() { log_.clear(); }
  // Stop (false) or resume (true) logging; calls are still counted.
  void SetLogging(bool on) { logging_ = on; }
  // The first vertex of the last draw from memory, as its bytes: what the
  // log's line of that draw does not show.
  const std::vector<uint8_t>& GetLastUpVertex() const { return lastUpVertex_; }

  const char* GetKind() const override { return "recording"; }
  void MakeCurrent(bool) override {}

  GfxBuffer* CreateVertexBuffer(uint32_t size, uint32_t usage, uint32_t pool) override;
  GfxBuffer* CreateIndexBuffer(uint32_t size, uint32_t usage, uint32_t format, uint32_t pool) override;
  GfxTexture* CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage, uint32_t format,
                            uint32_t pool) override;
  GfxTexture* CreateCubeTexture(uint32_t edge, uint32_t levels, uint32_t usage, uint32_t format,
                                uint32_t pool) override;
  GfxTexture* CreateVolumeTexture(uint32_t width, uint32_t height, uint32_t depth, uint32_t levels, uint32_t usage,
                                  uint32_t format, uint32_t pool) override;
  GfxSurface* CreateDepthStencilSurface(uint32_t width, uint32_t height, uint32_t format,
                                        uint32_t multisample) override;
  GfxSurface* GetBackBuffer() override;
  GfxShader* CreateVertexShader(const void* bytes, size_t size) override;
  GfxShader* CreatePixelShader(const void* bytes, size_t size) override;
  GfxDeclaration* CreateVertexDeclaration(const GfxVertexElement* elements) override;
  GfxQuery* CreateOcclusionQuery() override;

  void SetVertexShader(GfxShader* shader) override;
  void SetPixelShader(GfxShader* shader) override;
  void SetVertexShaderConstantF(uint32_t start, const float* data, uint32_t count) override;
  void SetPixelShaderConstantF(uint32_t start, const float* data, uint32_t count) override;
  void SetVertexDeclaration(GfxDeclaration* declaration) override;
  void SetStreamSource(uint32_t stream, GfxBuffer* buffer, uint32_t offset, uint32_t stride) override;
  void SetStreamSourceFreq(uint32_t stream, uint32_t setting) override;
  void SetIndices(GfxBuffer* buffer) override;
  void SetRenderState(uint32_t state, uint32_t value) override;
  void SetTexture(uint32_t stage, GfxTexture* texture) override;
  void SetSamplerState(uint32_t stage, uint32_t state, uint32_t value) override;
  void SetRenderTarget(uint32_t index, GfxSurface* surface) override;
  void SetDepthStencilSurface(GfxSurface* surface) override;
  void SetViewport(const GfxViewport& viewport) override;

  void Clear(uint32_t flags, uint32_t colour, float depth, uint32_t stencil) override;
  void DrawPrimitive(uint32_t type, uint32_t startVertex, uint32_t primitives) override;
  void DrawIndexedPrimitive(uint32_t type, int32_t baseVertex, uint32_t minIndex, uint32_t vertices,
                            uint32_t startIndex, uint32_t primitives) override;
  void DrawPrimitiveUP(uint32_t type, uint32_t primitives, const void* vertices, uint32_t stride) override;

  void BeginScene() override;
  void EndScene() override;
  void Present() override;
  int32_t TestCooperativeLevel() override;
  int32_t Reset(const GfxPresentParameters& parameters) override;
  void EvictManagedResources() override;
  bool LoadSurfaceFromMemory(GfxSurface* surface, const void* source, uint32_t sourceFormat, uint32_t sourcePitch,
                             uint32_t width, uint32_t height) override;
  bool ReadPixels(GfxSurface* surface, std::vector<uint8_t>* bgra, uint32_t* width, uint32_t* height) override;
  void SimulateDeviceLost(uint32_t lostChecks, uint32_t failedResets) override;
  uint64_t GetCallCount() const override { return calls_; }
  uint32_t GetDefaultPoolCount() const override;

  // What occlusion queries answer (ready with the value by default 0).
  void SetQueryResult(bool ready, uint32_t value) {
    queryReady_ = ready;
    queryValue_ = value;
  }
  bool IsQueryReady() const { return queryReady_; }
  uint32_t GetQueryValue() const { return queryValue_; }

  // Shared with the resources.
  void Note(const std::string& line);
  void Count() { ++calls_; }
  uint32_t NextId() { return ++nextId_; }
  int* DefaultPoolCounter() { return &defaultPool_; }

 private:
  std::vector<std::string> log_;
  std::vector<uint8_t> lastUpVertex_;
  bool logging_ = true;
  uint64_t calls_ = 0;
  uint32_t nextId_ = 0;
  int defaultPool_ = 0;
  uint32_t lostChecks_ = 0;
  uint32_t failedResets_ = 0;
  bool lost_ = false;
  GfxSurface* backBuffer_ = nullptr;
  bool queryReady_ = true;
  uint32_t queryValue_ = 0;
};

// Names used in the log for resources: "vb3", "tex7", "null".
std::string GfxName(const GfxResource* resource, const char* prefix);

}  // namespace PLATFORM
