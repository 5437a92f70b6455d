#include "kgraphics/device/LegacyDevice.h"

#include "kcore/debug/Debug.h"
#include "kcore/file/File.h"
#include "kgraphics/device/Material.h"

#include <chrono>
#include <thread>

namespace KGRAPHICS {

namespace {
std::atomic<LegacyDevice*> g_device{nullptr};
}

LegacyDevice* LegacyDevice::Get() { return g_device.load(); }

LegacyDevice::LegacyDevice() {
  LegacyDevice* expected = nullptr;
  g_device.compare_exchange_strong(expected, this);
}

LegacyDevice::~LegacyDevice() {
  Shutdown();
  if (KCORE::GetDebugFontDevice() == this) KCORE::SetDebugFontDevice(nullptr);
  LegacyDevice* expected = this;
  g_device.compare_exchange_strong(expected, nullptr);
}

bool LegacyDevice::InitModule() {
  moduleReady_ = true;
  return true;
}

bool LegacyDevice::Init(PLATFORM::WNDPROC windowProcedure, int width, int height, float gamma, bool verticalSync) {
  if (window_ || !windowProcedure || width <= 0 || height <= 0) return false;
  window_ = PLATFORM::CreateWindowA(kRenderWindowClass, "", windowProcedure, width, height);
  if (!window_) return false;
  width_ = width;
  height_ = height;
  gamma_ = gamma;
  verticalSync_ = verticalSync;
  KCORE::SetDebugFontDevice(this);
  KCORE::DebugPrint("Graphics", "Device %dx%d, gamma %.2f, vertical sync %s (headless)\n", width, height,
                    static_cast<double>(gamma), verticalSync ? "on" : "off");
  return true;
}

void LegacyDevice::Shutdown() {
  if (!window_) return;
  PLATFORM::DestroyWindow(window_);
  window_ = nullptr;
  quadMaterial_ = nullptr;
  if (KCORE::GetDebugFontDevice() == this) KCORE::SetDebugFontDevice(nullptr);
}

bool LegacyDevice::LoadShaders(const char* folder) {
  bool found = folder && KCORE::FileExists(folder, 0);
  KCORE::DebugPrint("Graphics", "Shaders from \"%s\"%s\n", folder ? folder : "",
                    found ? "" : " (not found: built-in table)");
  return true;
}

void LegacyDevice::Acquire() { acquired_.store(true); }
void LegacyDevice::Release() { acquired_.store(false); }
void LegacyDevice::AcquireCallback(void* device) { static_cast<LegacyDevice*>(device)->Acquire(); }
void LegacyDevice::ReleaseCallback(void* device) { static_cast<LegacyDevice*>(device)->Release(); }

void LegacyDevice::BeginFrame(float) { inFrame_ = true; }

void LegacyDevice::Clear(uint32_t, float, uint32_t) {}

void LegacyDevice::EndFrame() {
  FlushQuads();
  inFrame_ = false;
  // Frame limiter: a headless present takes no time, so hold the pace of a
  // 60 Hz display instead of spinning.
  using Clock = std::chrono::steady_clock;
  const auto now = Clock::now();
  const auto period = std::chrono::microseconds(16667);
  const auto last = Clock::time_point(Clock::duration(lastPresent_.load()));
  if (last.time_since_epoch().count() != 0 && now - last < period) std::this_thread::sleep_until(last + period);
  lastPresent_.store(Clock::now().time_since_epoch().count());
  presented_.fetch_add(1);
}

void LegacyDevice::Begin2D() { ++depth2D_; }

void LegacyDevice::End2D() {
  if (depth2D_ == 0) return;
  if (--depth2D_ == 0) FlushQuads();
}

void LegacyDevice::FlushQuads() { queuedQuads_ = 0; }

void LegacyDevice::SetRenderState(uint32_t state, uint32_t value) {
  if (state < 8) renderStates_[state] = value;
}

void LegacyDevice::CheckDevice() {}

void LegacyDevice::SetQuadMaterial(KCORE::Material* material) {
  FlushQuads();
  quadMaterial_ = material;
}

void LegacyDevice::AddQuad(const KCORE::DebugFontVertex (&)[4]) { ++queuedQuads_; }

void LegacyDevice::AddRect(float, float, float, float, float, float, float, float, uint32_t) { ++queuedQuads_; }

void LegacyDevice::AddLine(const float*, uint32_t, const float*, uint32_t) { ++queuedLines_; }

void LegacyDevice::DrawDebugLines() { queuedLines_ = 0; }

}  // namespace KGRAPHICS
