// Device creation, adapters and modes, device loss and shutdown.
#include "kcore/debug/Debug.h"
#include "kcore/debug/Fatal.h"
#include "kcore/thread/Thread.h"
#include "kgraphics/device/LegacyDevice.h"
#include "kgraphics/resource/DevBuffer.h"
#include "kgraphics/shader/Shader.h"
#include "kgraphics/shader/ShaderTable.h"
#include "kgraphics/state/Dev.h"
#include "kgraphics/texture/DevTexture.h"

#include <algorithm>
#include <cstring>

namespace KGRAPHICS {

using namespace PLATFORM;

namespace {

// The default factory. A failure is only logged here; CreateGfx reports the null result as fatal.
GfxDevice* MakeGlDevice(HWND window, const GfxPresentParameters& parameters) {
  std::string error;
  GfxDevice* device = CreateGlDevice(window, parameters, &error);
  if (!device) KCORE::DebugPrint("Graphics", "No OpenGL device: %s\n", error.c_str());
  return device;
}

GfxDeviceFactory g_factory = &MakeGlDevice;
DeviceCallback g_lostCallback = nullptr;
void* g_lostUser = nullptr;
DeviceCallback g_resetCallback = nullptr;
void* g_resetUser = nullptr;

// Returns 0 for a format it does not list, and FillAdapters drops such modes.
uint32_t BitsOf(uint32_t format) {
  switch (format) {
    case GFMT_R8G8B8: return 24;
    case GFMT_X8R8G8B8: return 32;
    case GFMT_R5G6B5: return 16;
    case GFMT_X1R5G5B5: return 15;
    case GFMT_R3G3B2: return 8;
    default: return 0;
  }
}

}  // namespace

// Passing null restores the OpenGL factory. The choice takes effect at the next CreateGfx; a
// device that already exists is not replaced.
void SetGfxDeviceFactory(GfxDeviceFactory factory) { g_factory = factory ? factory : &MakeGlDevice; }

// CheckDevice calls this before it frees default-pool resources. One callback is held at a time,
// and null removes it.
void SetDeviceLostCallback(DeviceCallback callback, void* user) {
  g_lostCallback = callback;
  g_lostUser = user;
}

// CheckDevice calls this last, when the default-pool resources have been made again.
void SetDeviceResetCallback(DeviceCallback callback, void* user) {
  g_resetCallback = callback;
  g_resetUser = user;
}

// Turns the reported adapters into records and appends them to the list. Modes that differ only in
// refresh rate are merged into one: 1920x1080 at 60 and 75 in the same format becomes a single
// mode with the rates {0, 60, 75}.
void FillAdapters(const std::vector<GfxAdapterInfo>& reported, std::vector<AdapterInfo>* adapters) {
  for (size_t a = 0; a < reported.size(); ++a) {
    const GfxAdapterInfo& in = reported[a];
    AdapterInfo info;
    std::snprintf(info.description, sizeof info.description, "%s", in.description.c_str());
    std::snprintf(info.deviceName, sizeof info.deviceName, "%s", in.deviceName.c_str());
    info.ordinal = uint32_t(a);
    for (const GfxDisplayMode& mode : in.modes) {
      // Modes narrower than 1024 or lower than 720 are not offered at all.
      if (mode.width < 1024 || mode.height < 720) continue;
      auto same = std::find_if(info.modes.begin(), info.modes.end(), [&](const VideoMode& m) {
        return m.width == mode.width && m.height == mode.height && m.format == mode.format;
      });
      if (same != info.modes.end()) {
        // Room for 32 rates, the leading 0 included; more are dropped.
        if (mode.refreshRate != 0 && same->refreshCount < 32) same->refreshRates[same->refreshCount++] = mode.refreshRate;
        continue;
      }
      uint32_t bits = BitsOf(mode.format);
      if (!bits) continue;
      VideoMode m;
      m.width = mode.width;
      m.height = mode.height;
      m.bitsPerPixel = bits;
      m.format = mode.format;
      // The first rate is 0 for every mode, so refreshCount is at least 1 even when the adapter
      // reports no rate.
      m.refreshRates[0] = 0;
      m.refreshCount = 1;
      if (mode.refreshRate != 0) m.refreshRates[m.refreshCount++] = mode.refreshRate;
      info.modes.push_back(m);
    }
    // Set only when at least one mode passed the filters above.
    if (!info.modes.empty()) info.capabilities |= 0x10;
    // Every record holds the desktop mode of the first adapter.
    info.desktopWidth = reported[0].desktop.width;
    info.desktopHeight = reported[0].desktop.height;
    info.desktopRefresh = reported[0].desktop.refreshRate;
    for (VideoMode& m : info.modes) m.multisampleMask = (1u << 2) | (1u << 4);
    // Formats go from the highest value to the lowest, and sizes within a format go up by width
    // and then by height.
    std::stable_sort(info.modes.begin(), info.modes.end(), [](const VideoMode& x, const VideoMode& y) {
      if (x.format != y.format) return x.format > y.format;
      if (x.width != y.width) return x.width < y.width;
      return x.height < y.height;
    });
    if (in.hardwareTransform) info.capabilities |= 2;
    // A version that passes the second test passes this one too, so such an adapter gets both
    // bits.
    if (in.pixelShaderVersion >= 0xFFFF0100) info.capabilities |= 8;
    if (in.pixelShaderVersion >= 0xFFFF0200) info.capabilities |= 0x20;
    info.maxAnisotropy = in.maxAnisotropy;
    std::memcpy(info.guid, in.guid, 16);
    adapters->push_back(info);
  }
}

// The adapters are queried on the first call only; later calls return the same list, so a display
// added meanwhile does not show up.
const std::vector<AdapterInfo>& EnumerateAdapters() {
  static std::vector<AdapterInfo> adapters;
  static bool enumerated = false;
  if (!enumerated) {
    enumerated = true;
    FillAdapters(EnumerateGfxAdapters(), &adapters);
    if (adapters.empty()) K_FATAL("No available graphics adapter(s) found.");
  }
  return adapters;
}

// Must run before Init, which reads the title and the flags when it makes the window. A null title
// keeps the one already set, and the two unnamed parameters are ignored.
void LegacyDevice::SetWindowSettings(const char* title, void*, bool, uint32_t windowFlags) {
  if (title) title_ = title;
  windowFlags_ = windowFlags;
}

// Makes the window, fills the present parameters and then creates the graphics device. It refuses
// to run while a device exists, so Shutdown has to come before a second Init.
bool LegacyDevice::Init(WNDPROC windowProcedure, int width, int height, float aspectRatio, bool verticalSync) {
  if (gfx_ || !windowProcedure || width <= 0 || height <= 0) return false;
  window_ = CreateWindowA(kRenderWindowClass, title_.c_str(), windowProcedure, width, height);
  if (!window_) {
    K_FATAL("Failed to create a window");
    return false;
  }
  ownsWindow_ = true;
  width_ = width;
  height_ = height;
  aspectRatio_ = aspectRatio;
  verticalSync_ = verticalSync;
  // CreateGfx reads present_ for the device and the depth surface, so it has to be complete before
  // that call. CheckDevice uses it again for each reset.
  present_.width = uint32_t(width);
  present_.height = uint32_t(height);
  present_.windowed = (windowFlags_ & 4) != 0;
  present_.verticalSync = verticalSync;
  if (!CreateGfx()) {
    // The window is useless without a device, and clearing the handle keeps Shutdown from
    // destroying it again.
    DestroyWindow(window_);
    window_ = nullptr;
    return false;
  }
  FillDeviceInfo();
  // Present limits the frame rate only when this is positive, so -1 turns the limiter off.
  targetRate_ = verticalSync ? 60 : -1;
  KCORE::SetDebugFontDevice(this);
  KCORE::DebugPrint("Graphics", "Device %dx%d (%s), vertical sync %s\n", width, height, gfx_->GetKind(),
                    verticalSync ? "on" : "off");
  return true;
}

bool LegacyDevice::CreateGfx() {
  gfx_ = g_factory(window_, present_);
  if (!gfx_) {
    K_FATAL("CreateD3dDevice() failed");
    return false;
  }
  Dev& dev = Dev::Instance();
  // The shared Dev may still hold the state of an earlier device, so it is rebuilt before the new
  // one is set.
  dev.Reconstruct();
  dev.SetDevice(gfx_);
  backBuffer_ = DevSurface::Wrap(gfx_->GetBackBuffer());
  // The depth surface has the size of the back buffer, and CheckDevice repeats the same call after
  // a reset.
  depthSurface_ = DevSurface::Wrap(gfx_->CreateDepthStencilSurface(present_.width, present_.height, GFMT_D24S8, 0));
  if (!depthSurface_->surface)
    K_FATAL("Failed to create depth surface %i,%i '%s' '%s'", int(present_.width), int(present_.height),
            "GFX_ERR_NOTAVAILABLE", "the depth-stencil surface could not be created");
  dev.SetFrameSurfaces(backBuffer_, depthSurface_, present_.width, present_.height);
  dev.CreateDeviceObjects();
  InitShaderConstantTables();
  // Render resources.
  quads_.Create(&context_, 8192);
  lines_.Create(&context_, 256);
  // The context borrows the corner buffers that quads_ has just created, so this must follow
  // quads_.Create.
  context_.SetQuadBuffers(quads_.GetCorners(), quads_.GetCornerIndices());
  return true;
}

void LegacyDevice::FillDeviceInfo() {
  description_[0] = description_[1] = description_[4] = 0;
  description_[2] = description_[3] = 1;
}

void LegacyDevice::ReleaseRenderResources() {
  quads_.Release();
  lines_.Release();
  // The context was given pointers to the corner buffers released above and must not keep them.
  context_.SetQuadBuffers(nullptr, nullptr);
}

void LegacyDevice::DestroyGfx() {
  if (!gfx_) return;
  // The releases below need the device current on the calling thread.
  gfx_->MakeCurrent(true);
  ReleaseRenderPasses();
  ReleaseRenderResources();
  Dev& dev = Dev::Instance();
  ReleaseShaders();
  dev.DestroyDeviceObjects();
  if (depthSurface_) depthSurface_->Release();
  if (backBuffer_) backBuffer_->Release();
  depthSurface_ = backBuffer_ = nullptr;
  dev.SetFrameSurfaces(nullptr, nullptr, 0, 0);
  // Dev is rebuilt and loses its device before that device is deleted. Everything above is
  // released first, while the device still exists.
  dev.Reconstruct();
  dev.SetDevice(nullptr);
  delete gfx_;
  gfx_ = nullptr;
}

// May be called more than once, as the destructor also calls it: a missing device or window is
// skipped. The window goes after the device that was created for it.
void LegacyDevice::Shutdown() {
  DestroyGfx();
  if (window_ && ownsWindow_) DestroyWindow(window_);
  window_ = nullptr;
  if (KCORE::GetDebugFontDevice() == this) KCORE::SetDebugFontDevice(nullptr);
}

// Needs a device. The result says only that loading ran, not that any shader was found; the log
// gives the count. A null folder is treated as an empty one.
bool LegacyDevice::LoadShaders(const char* folder) {
  if (!gfx_) return false;
  LoadEngineShaders(folder ? folder : "");
  KCORE::DebugPrint("Graphics", "Shaders from \"%s\": %u loaded\n", folder ? folder : "", GetLoadedShaderCount());
  return true;
}

// Handles a lost device from start to finish: unbind, notify, free, reset, recreate, notify. It
// returns early unless the device reports that it can be reset, and it blocks the caller until the
// reset succeeds.
void LegacyDevice::CheckDevice() {
  if (!gfx_) return;
  Dev& dev = Dev::Instance();
  dev.ReleaseDeferred();
  if (gfx_->TestCooperativeLevel() != GFX_ERR_DEVICENOTRESET) return;
  // Release what lives in the default pool.
  for (uint32_t i = 0; i < 16; ++i) gfx_->SetTexture(i, nullptr);
  gfx_->SetDepthStencilSurface(nullptr);
  if (g_lostCallback) g_lostCallback(g_lostUser);
  if (sleep_)
    sleep_(200);
  else
    KCORE::Sleep(200);
  // Only the inner surfaces are released. The DevSurface wrappers stay, so the pointers given to
  // SetFrameSurfaces remain usable and are refilled below.
  for (DevSurface* s : {depthSurface_, backBuffer_})
    if (s && s->surface) {
      s->surface->Release();
      s->surface = nullptr;
    }
  gfx_->SetRenderTarget(0, nullptr);
  ReleaseDefaultPoolResources();
  // Reset until it succeeds (the layer refuses while default-pool objects live).
  uint32_t tries = 0;
  // There is no limit on the attempts. Three failures, for example, add 300 ms to the 200 ms
  // waited above.
  while (gfx_->Reset(present_) != GFX_OK) {
    ++tries;
    if (sleep_)
      sleep_(100);
    else
      KCORE::Sleep(100);
  }
  (void)tries;
  gfx_->EvictManagedResources();
  if (!depthSurface_->surface) {
    depthSurface_->surface = gfx_->CreateDepthStencilSurface(present_.width, present_.height, GFMT_D24S8, 0);
  }
  if (!backBuffer_->surface) backBuffer_->surface = gfx_->GetBackBuffer();
  RecreateDefaultPoolResources();
  // The reset device has lost the state that Dev remembers as set, so that memory must be dropped
  // or needed calls could be skipped.
  dev.Invalidate();
  ++resets_;
  if (g_resetCallback) g_resetCallback(g_resetUser);
}

}  // namespace KGRAPHICS
