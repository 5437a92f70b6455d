#pragma once
// The graphics layer: the part of a Direct3D 9 style device that the
// renderer uses, with its numeric conventions (render-state values, blend
// factors, compare functions, formats, lock flags, vertex declarations), so
// the engine's arithmetic stays as written. Two implementations: OpenGL 3.3
// core over an SDL window (GlDevice) and a recording device that logs every
// call for tests (RecordingDevice). Engine code calls this layer, never GL.
//
// Conventions kept by every implementation: depth range 0..1, top-left
// origin (row 0 of every surface is the top row), pixel centres at integer
// coordinates (the half-texel offset), BGRA vertex colours, matrices read
// from four constant registers as columns.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace PLATFORM {

struct WindowObject;

// Results.
constexpr int32_t GFX_OK = 0;
constexpr int32_t GFX_FALSE = 1;
constexpr int32_t GFX_ERR_DEVICELOST = -2005530520;      // 0x88760868
constexpr int32_t GFX_ERR_DEVICENOTRESET = -2005530519;  // 0x88760869
constexpr int32_t GFX_ERR_INVALIDCALL = -2005530516;     // 0x8876086C
constexpr int32_t GFX_ERR_NOTAVAILABLE = -2005530518;    // 0x8876086A

// Formats (the Direct3D 9 numbers; four-character codes for the DXT kinds).
enum GfxFormat : uint32_t {
  GFMT_UNKNOWN = 0,
  GFMT_R8G8B8 = 20,
  GFMT_A8R8G8B8 = 21,
  GFMT_X8R8G8B8 = 22,
  GFMT_R5G6B5 = 23,
  GFMT_X1R5G5B5 = 24,
  GFMT_A1R5G5B5 = 25,
  GFMT_A4R4G4B4 = 26,
  GFMT_R3G3B2 = 27,
  GFMT_A8 = 28,
  GFMT_A2B10G10R10 = 31,
  GFMT_G16R16 = 34,
  GFMT_A16B16G16R16 = 36,
  GFMT_L8 = 50,
  GFMT_A8L8 = 51,
  GFMT_V8U8 = 60,
  GFMT_L6V5U5 = 61,
  GFMT_X8L8V8U8 = 62,
  GFMT_Q8W8V8U8 = 63,
  GFMT_D16 = 80,
  GFMT_D24S8 = 75,
  GFMT_L16 = 81,
  GFMT_INDEX16 = 101,
  GFMT_G16R16F = 112,
  GFMT_A16B16G16R16F = 113,
  GFMT_R32F = 114,
  GFMT_G32R32F = 115,
  GFMT_A32B32G32R32F = 116,
  GFMT_A1 = 118,
  GFMT_DXT1 = 0x31545844,
  GFMT_DXT2 = 0x32545844,
  GFMT_DXT3 = 0x33545844,
  GFMT_DXT4 = 0x34545844,
  GFMT_DXT5 = 0x35545844,
};
bool GfxIsCompressed(uint32_t format);
// Bytes per pixel (per 4x4 block for compressed formats); 0 when unknown.
uint32_t GfxFormatBytes(uint32_t format);
// Bytes of one row of pixels (one row of blocks for compressed formats).
uint32_t GfxRowPitch(uint32_t format, uint32_t width);
// Rows of the pitch above in an image of this height.
uint32_t GfxRowCount(uint32_t format, uint32_t height);
// Levels of a full mip chain, down to 1 x 1 (x 1), for the largest side.
uint32_t GfxFullLevelCount(uint32_t width, uint32_t height, uint32_t depth = 1);

// Render states and their values.
enum GfxRenderState : uint32_t {
  GRS_ZENABLE = 7,
  GRS_ZWRITEENABLE = 14,
  GRS_ALPHATESTENABLE = 15,
  GRS_SRCBLEND = 19,
  GRS_DESTBLEND = 20,
  GRS_CULLMODE = 22,
  GRS_ZFUNC = 23,
  GRS_ALPHAREF = 24,
  GRS_ALPHAFUNC = 25,
  GRS_ALPHABLENDENABLE = 27,
  GRS_STENCILENABLE = 52,
  GRS_STENCILFAIL = 53,
  GRS_STENCILZFAIL = 54,
  GRS_STENCILPASS = 55,
  GRS_STENCILFUNC = 56,
  GRS_STENCILREF = 57,
  GRS_STENCILMASK = 58,
  GRS_STENCILWRITEMASK = 59,
  GRS_COLORWRITEENABLE = 168,
  GRS_BLENDOP = 171,
  GRS_SLOPESCALEDEPTHBIAS = 175,
  GRS_COLORWRITEENABLE1 = 190,
  GRS_COLORWRITEENABLE2 = 191,
  GRS_COLORWRITEENABLE3 = 192,
  GRS_DEPTHBIAS = 195,
  GRS_SEPARATEALPHABLENDENABLE = 206,
  GRS_SRCBLENDALPHA = 207,
  GRS_DESTBLENDALPHA = 208,
  GRS_BLENDOPALPHA = 209,
};
const char* GfxRenderStateName(uint32_t state);

enum GfxCull : uint32_t { GCULL_NONE = 1, GCULL_CW = 2, GCULL_CCW = 3 };
enum GfxCmp : uint32_t {
  GCMP_NEVER = 1,
  GCMP_LESS,
  GCMP_EQUAL,
  GCMP_LESSEQUAL,
  GCMP_GREATER,
  GCMP_NOTEQUAL,
  GCMP_GREATEREQUAL,
  GCMP_ALWAYS
};
enum GfxBlend : uint32_t {
  GBLEND_ZERO = 1,
  GBLEND_ONE,
  GBLEND_SRCCOLOR,
  GBLEND_INVSRCCOLOR,
  GBLEND_SRCALPHA,
  GBLEND_INVSRCALPHA,
  GBLEND_DESTALPHA,
  GBLEND_INVDESTALPHA,
  GBLEND_DESTCOLOR,
  GBLEND_INVDESTCOLOR
};
enum GfxBlendOp : uint32_t { GBLENDOP_ADD = 1, GBLENDOP_SUBTRACT, GBLENDOP_REVSUBTRACT, GBLENDOP_MIN, GBLENDOP_MAX };
enum GfxStencilOp : uint32_t {
  GSTENCIL_KEEP = 1,
  GSTENCIL_ZERO,
  GSTENCIL_REPLACE,
  GSTENCIL_INCRSAT,
  GSTENCIL_DECRSAT,
  GSTENCIL_INVERT,
  GSTENCIL_INCR,
  GSTENCIL_DECR
};

// Sampler states.
enum GfxSamplerState : uint32_t {
  GSAMP_ADDRESSU = 1,
  GSAMP_ADDRESSV = 2,
  GSAMP_ADDRESSW = 3,
  GSAMP_MAGFILTER = 5,
  GSAMP_MINFILTER = 6,
  GSAMP_MIPFILTER = 7,
  GSAMP_MAXANISOTROPY = 10,
};
const char* GfxSamplerStateName(uint32_t state);
enum GfxAddress : uint32_t { GADDRESS_WRAP = 1, GADDRESS_MIRROR = 2, GADDRESS_CLAMP = 3, GADDRESS_BORDER = 4 };
enum GfxFilter : uint32_t { GFILTER_NONE = 0, GFILTER_POINT = 1, GFILTER_LINEAR = 2, GFILTER_ANISOTROPIC = 3 };
// Sampler stages: 0-15 pixel samplers, GFX_VERTEX_SAMPLER0 + 0..3 vertex samplers.
constexpr uint32_t GFX_VERTEX_SAMPLER0 = 257;
constexpr uint32_t GFX_PIXEL_SAMPLERS = 16;
constexpr uint32_t GFX_VERTEX_SAMPLERS = 4;

// Primitives.
enum GfxPrimitive : uint32_t {
  GPT_POINTLIST = 1,
  GPT_LINELIST,
  GPT_LINESTRIP,
  GPT_TRIANGLELIST,
  GPT_TRIANGLESTRIP,
  GPT_TRIANGLEFAN,
  GPT_QUADLIST  // indexed draws only: quads of four indices, two triangles each
};

// Clear flags.
constexpr uint32_t GCLEAR_TARGET = 1;
constexpr uint32_t GCLEAR_ZBUFFER = 2;
constexpr uint32_t GCLEAR_STENCIL = 4;

// Usages, pools, lock flags.
constexpr uint32_t GUSAGE_RENDERTARGET = 0x1;
constexpr uint32_t GUSAGE_DEPTHSTENCIL = 0x2;
constexpr uint32_t GUSAGE_WRITEONLY = 0x8;
constexpr uint32_t GUSAGE_DYNAMIC = 0x200;
enum GfxPool : uint32_t { GPOOL_DEFAULT = 0, GPOOL_MANAGED = 1, GPOOL_SYSTEMMEM = 2 };
constexpr uint32_t GLOCK_NOOVERWRITE = 0x1000;
constexpr uint32_t GLOCK_DISCARD = 0x2000;

// Stream frequencies (instancing).
constexpr uint32_t GSTREAM_INDEXEDDATA = 1u << 30;
constexpr uint32_t GSTREAM_INSTANCEDATA = 2u << 30;

// Multisampling.
enum GfxMultisample : uint32_t { GMS_NONE = 0, GMS_2_SAMPLES = 2, GMS_4_SAMPLES = 4 };

// Cube faces.
enum GfxCubeFace : uint32_t { GCUBE_POSX = 0, GCUBE_NEGX, GCUBE_POSY, GCUBE_NEGY, GCUBE_POSZ, GCUBE_NEGZ };

// Vertex declarations.
enum GfxDeclType : uint8_t {
  GDECL_FLOAT1 = 0,
  GDECL_FLOAT2 = 1,
  GDECL_FLOAT3 = 2,
  GDECL_FLOAT4 = 3,
  GDECL_D3DCOLOR = 4,
  GDECL_UBYTE4 = 5,
  GDECL_SHORT2 = 6,
  GDECL_SHORT4 = 7,
  GDECL_UBYTE4N = 8,
  GDECL_SHORT2N = 9,
  GDECL_SHORT4N = 10,
  GDECL_FLOAT16_2 = 15,
  GDECL_FLOAT16_4 = 16,
  GDECL_UNUSED = 17
};
enum GfxDeclUsage : uint8_t {
  GUSAGE_POSITION = 0,
  GUSAGE_BLENDWEIGHT = 1,
  GUSAGE_BLENDINDICES = 2,
  GUSAGE_NORMAL = 3,
  GUSAGE_PSIZE = 4,
  GUSAGE_TEXCOORD = 5,
  GUSAGE_TANGENT = 6,
  GUSAGE_BINORMAL = 7,
  GUSAGE_COLOR = 10,
};
struct GfxVertexElement {
  uint16_t stream;
  uint16_t offset;
  uint8_t type;
  uint8_t method;
  uint8_t usage;
  uint8_t usageIndex;
};
// The attribute location a declaration element feeds in a vertex shader:
// POSITION 0, NORMAL 1, TANGENT 2, BINORMAL 3, COLOR0-2 4-6, TEXCOORD0-8 7-15;
// -1 for anything else.
int GfxAttributeLocation(uint8_t usage, uint8_t usageIndex);

struct GfxViewport {
  uint32_t x, y, width, height;
  float minZ, maxZ;
};

struct GfxLockedRect {
  int32_t pitch = 0;
  void* bits = nullptr;
};
struct GfxLockedBox {
  int32_t rowPitch = 0;
  int32_t slicePitch = 0;
  void* bits = nullptr;
};

struct GfxSurfaceDesc {
  uint32_t format = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t multisample = 0;
  uint32_t pool = 0;
};

// Resources are reference counted: created with one reference, destroyed
// when the last is released.
class GfxResource {
 public:
  virtual ~GfxResource() = default;
  uint32_t AddRef() { return ++refs_; }
  uint32_t Release() {
    uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  uint32_t GetRefCount() const { return refs_; }
  // A number unique within the device, for logs.
  uint32_t GetId() const { return id_; }
  void SetId(uint32_t id) { id_ = id; }

 private:
  uint32_t refs_ = 1;
  uint32_t id_ = 0;
};

class GfxBuffer : public GfxResource {
 public:
  virtual int32_t Lock(uint32_t offset, uint32_t size, void** data, uint32_t flags) = 0;
  virtual int32_t Unlock() = 0;
  virtual uint32_t GetSize() const = 0;
};

class GfxSurface : public GfxResource {
 public:
  virtual GfxSurfaceDesc GetDesc() const = 0;
};

class GfxTexture : public GfxResource {
 public:
  enum Kind { Flat, Cube, Volume };
  virtual Kind GetKind() const = 0;
  virtual uint32_t GetLevelCount() const = 0;
  virtual GfxSurfaceDesc GetLevelDesc(uint32_t level) const = 0;
  virtual uint32_t GetDepth(uint32_t level) const = 0;
  // 2D and cube faces (face ignored for 2D).
  virtual int32_t LockRect(uint32_t face, uint32_t level, GfxLockedRect* locked) = 0;
  virtual int32_t UnlockRect(uint32_t face, uint32_t level) = 0;
  virtual int32_t LockBox(uint32_t level, GfxLockedBox* locked) = 0;
  virtual int32_t UnlockBox(uint32_t level) = 0;
  // A counted surface of a level (a cube face's level for cube textures).
  virtual GfxSurface* GetSurface(uint32_t face, uint32_t level) = 0;
};

class GfxShader : public GfxResource {};
class GfxDeclaration : public GfxResource {};

class GfxQuery : public GfxResource {
 public:
  virtual void Begin() = 0;
  virtual void End() = 0;
  // GFX_OK with the value once known, GFX_FALSE while pending.
  virtual int32_t GetData(uint32_t* value) = 0;
};

struct GfxPresentParameters {
  uint32_t width = 1280;
  uint32_t height = 720;
  uint32_t format = GFMT_UNKNOWN;
  bool windowed = true;
  bool verticalSync = true;
};

struct GfxDisplayMode {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t refreshRate = 0;
  uint32_t format = GFMT_X8R8G8B8;
};

// What an adapter offers.
struct GfxAdapterInfo {
  std::string description;
  std::string deviceName;
  uint8_t guid[16] = {};
  uint32_t maxAnisotropy = 16;
  uint32_t pixelShaderVersion = 0xFFFF0300;
  bool hardwareTransform = true;
  GfxDisplayMode desktop;
  std::vector<GfxDisplayMode> modes;
};

class GfxDevice {
 public:
  virtual ~GfxDevice() = default;

  // Which implementation: "gl" or "recording".
  virtual const char* GetKind() const = 0;
  // Makes the device usable on the calling thread (true) or lets it go.
  virtual void MakeCurrent(bool current) = 0;

  // Resources.
  virtual GfxBuffer* CreateVertexBuffer(uint32_t size, uint32_t usage, uint32_t pool) = 0;
  virtual GfxBuffer* CreateIndexBuffer(uint32_t size, uint32_t usage, uint32_t format, uint32_t pool) = 0;
  virtual GfxTexture* CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage,
                                    uint32_t format, uint32_t pool) = 0;
  virtual GfxTexture* CreateCubeTexture(uint32_t edge, uint32_t levels, uint32_t usage, uint32_t format,
                                        uint32_t pool) = 0;
  virtual GfxTexture* CreateVolumeTexture(uint32_t width, uint32_t height, uint32_t depth, uint32_t levels,
                                          uint32_t usage, uint32_t format, uint32_t pool) = 0;
  virtual GfxSurface* CreateDepthStencilSurface(uint32_t width, uint32_t height, uint32_t format,
                                                uint32_t multisample) = 0;
  // A counted reference to the back buffer.
  virtual GfxSurface* GetBackBuffer() = 0;
  // Shaders are our text format (see GfxShaderSource.h); null when refused.
  virtual GfxShader* CreateVertexShader(const void* bytes, size_t size) = 0;
  virtual GfxShader* CreatePixelShader(const void* bytes, size_t size) = 0;
  // Elements end at the first element of stream 0xFF.
  virtual GfxDeclaration* CreateVertexDeclaration(const GfxVertexElement* elements) = 0;
  virtual GfxQuery* CreateOcclusionQuery() = 0;

  // State.
  virtual void SetVertexShader(GfxShader* shader) = 0;
  virtual void SetPixelShader(GfxShader* shader) = 0;
  virtual void SetVertexShaderConstantF(uint32_t start, const float* data, uint32_t count) = 0;
  virtual void SetPixelShaderConstantF(uint32_t start, const float* data, uint32_t count) = 0;
  virtual void SetVertexDeclaration(GfxDeclaration* declaration) = 0;
  virtual void SetStreamSource(uint32_t stream, GfxBuffer* buffer, uint32_t offset, uint32_t stride) = 0;
  virtual void SetStreamSourceFreq(uint32_t stream, uint32_t setting) = 0;
  virtual void SetIndices(GfxBuffer* buffer) = 0;
  virtual void SetRenderState(uint32_t state, uint32_t value) = 0;
  virtual void SetTexture(uint32_t stage, GfxTexture* texture) = 0;
  virtual void SetSamplerState(uint32_t stage, uint32_t state, uint32_t value) = 0;
  virtual void SetRenderTarget(uint32_t index, GfxSurface* surface) = 0;
  virtual void SetDepthStencilSurface(GfxSurface* surface) = 0;
  virtual void SetViewport(const GfxViewport& viewport) = 0;

  // Drawing.
  virtual void Clear(uint32_t flags, uint32_t colour, float depth, uint32_t stencil) = 0;
  virtual void DrawPrimitive(uint32_t type, uint32_t startVertex, uint32_t primitives) = 0;
  virtual void DrawIndexedPrimitive(uint32_t type, int32_t baseVertex, uint32_t minIndex, uint32_t vertices,
                                    uint32_t startIndex, uint32_t primitives) = 0;
  // Vertices from memory through stream 0 with the current declaration.
  virtual void DrawPrimitiveUP(uint32_t type, uint32_t primitives, const void* vertices, uint32_t stride) = 0;

  // Frame and device.
  virtual void BeginScene() = 0;
  virtual void EndScene() = 0;
  virtual void Present() = 0;
  virtual int32_t TestCooperativeLevel() = 0;
  // Fails while default-pool resources are alive.
  virtual int32_t Reset(const GfxPresentParameters& parameters) = 0;
  virtual void EvictManagedResources() = 0;
  // Copies pixels of a source format into a surface, converting formats
  // (filter: point). False when the conversion is not known.
  virtual bool LoadSurfaceFromMemory(GfxSurface* surface, const void* source, uint32_t sourceFormat,
                                     uint32_t sourcePitch, uint32_t width, uint32_t height) = 0;
  // Reads a surface's pixels as 8-bit BGRA rows, top row first.
  virtual bool ReadPixels(GfxSurface* surface, std::vector<uint8_t>* bgra, uint32_t* width, uint32_t* height) = 0;

  // Testing: the device reports lost for `lostChecks` calls of
  // TestCooperativeLevel, then not-reset until a Reset succeeds; the first
  // `failedResets` resets fail.
  virtual void SimulateDeviceLost(uint32_t lostChecks, uint32_t failedResets) = 0;

  // How many calls reached the implementation (all kinds).
  virtual uint64_t GetCallCount() const = 0;
  // Default-pool resources alive.
  virtual uint32_t GetDefaultPoolCount() const = 0;
};

// An OpenGL device over the SDL window of `window` (made with
// SDL_WINDOW_OPENGL); null with the reason in `error` when no context can be
// made.
GfxDevice* CreateGlDevice(WindowObject* window, const GfxPresentParameters& parameters, std::string* error);

// True when the OpenGL context current on this thread draws on the CPU
// (Mesa's llvmpipe, softpipe or swrast), display or not; false without one.
bool IsGlSoftwareRasterizer();

// What the platform offers (one adapter: the display SDL reports).
std::vector<GfxAdapterInfo> EnumerateGfxAdapters();

// Writes 8-bit BGRA rows as a PNG file, replacing it whole (as
// ReplaceFileContents); false on failure, the old file left as it was.
bool WritePng(const char* path, const uint8_t* bgra, uint32_t width, uint32_t height);
// Reads a PNG file as 8-bit BGRA rows, top row first; false on failure.
bool ReadPng(const char* path, std::vector<uint8_t>* bgra, uint32_t* width, uint32_t* height);

}  // namespace PLATFORM
