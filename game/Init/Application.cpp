#include "Application.h"

#include "UpdateOrder.h"
#include "kcore/Debug.h"
#include "kcore/File.h"
#include "kcore/Localization.h"
#include "kcore/MemoryArenaPool.h"
#include "kcore/PoolMemoryManager.h"
#include "kcore/TaggedTypeRegistry.h"
#include "kgraphics/LegacyDevice.h"
#include "kscript/LuaState.h"

#include <atomic>
#include <cstring>
#include <string>

namespace {

constexpr const char* kTarget = "Application";
std::atomic<KCORE::PoolMemoryManager*> g_enginePool{nullptr};

// Arena table: id, kind, size or object size, objects per chunk.
enum class ArenaKind { Variable, Single, Fixed, General };
struct ArenaSpec {
  uint32_t id;
  ArenaKind kind;
  uint32_t size;
  uint32_t perChunk;
};
constexpr ArenaSpec kArenas[] = {
    {1, ArenaKind::Variable, 2097152, 0}, {2, ArenaKind::Single, 54588, 0},   {3, ArenaKind::Single, 152, 0},
    {4, ArenaKind::Fixed, 56, 12},        {5, ArenaKind::Single, 1772, 0},    {6, ArenaKind::Fixed, 2196, 12},
    {7, ArenaKind::General, 0, 0},        {8, ArenaKind::Single, 25456, 0},   {9, ArenaKind::Fixed, 30704, 24},
    {10, ArenaKind::Fixed, 180, 2},       {11, ArenaKind::Fixed, 36, 2048},   {12, ArenaKind::Fixed, 2048, 3},
    {13, ArenaKind::General, 0, 0},       {14, ArenaKind::General, 0, 0},     {15, ArenaKind::General, 0, 0},
    {16, ArenaKind::Single, 177368, 0},   {17, ArenaKind::General, 0, 0},     {18, ArenaKind::Fixed, 420, 2},
    {19, ArenaKind::General, 0, 0},       {20, ArenaKind::Single, 224, 0},    {21, ArenaKind::Fixed, 120, 12},
    {23, ArenaKind::Single, 4408, 0},     {24, ArenaKind::Fixed, 1024, 12},   {26, ArenaKind::General, 0, 0},
    {27, ArenaKind::Single, 16, 0},       {31, ArenaKind::Single, 32, 0},     {29, ArenaKind::Variable, 262144, 0},
};

// Stands in for the game engine until it is wired in: keeps the 16 ms tick
// count and presents one empty frame per pass through the device.
class HeadlessEngine : public KENGINE::EngineFrame {
 public:
  explicit HeadlessEngine(KGRAPHICS::LegacyDevice* device) : device_(device) {}
  ~HeadlessEngine() override {
    KCORE::DebugPrint(kTarget, "Engine ran %llu frames, %llu ticks of %u ms\n",
                      static_cast<unsigned long long>(frames_), static_cast<unsigned long long>(ticks_),
                      Application::kTickMs);
  }
  void SyncTime(uint32_t, uint32_t) override {}
  void ClearTimeSync() override {}
  void Update(uint32_t nowMs, uint32_t) override {
    while (nowMs - tickTimeMs_ >= Application::kTickMs) {
      tickTimeMs_ += Application::kTickMs;
      ++ticks_;
    }
    ++frames_;
    if (!device_) return;
    KCORE::Device::Lock();
    device_->CheckDevice();
    device_->BeginFrame(static_cast<float>(tickTimeMs_) / 1000.0f);
    device_->Clear(0, 1.0f, 1);
    device_->EndFrame();
    KCORE::Device::Unlock();
    if (nowMs / 1000 != lastReportS_) {
      lastReportS_ = nowMs / 1000;
      KCORE::DebugPrint(kTarget, "Game time %u ms, %llu frames\n", nowMs, static_cast<unsigned long long>(frames_));
    }
  }
  void WaitForRenderAndLockDevice() override { KCORE::Device::Lock(); }

 private:
  KGRAPHICS::LegacyDevice* device_;
  uint32_t tickTimeMs_ = 0;
  uint32_t lastReportS_ = 0;
  uint64_t ticks_ = 0;
  uint64_t frames_ = 0;
};

// The first state named at the top level of a chunk-form game-flow file.
std::string ReadFirstGameFlowState(const char* path) {
  KCORE::File file;
  if (!file.Open(path, KCORE::FileFlags::Read | KCORE::FileFlags::MayFail)) return "";
  const uint64_t size = file.GetSize();
  if (size > (1u << 24)) return "";
  std::string text(static_cast<size_t>(size), '\0');
  if (file.Read(text.data(), size) != size) return "";
  size_t at = 0;
  bool nameNext = false;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t indent = line.find_first_not_of('\t');
    const std::string word = indent == std::string::npos ? "" : line.substr(indent);
    if (nameNext) return word;
    if (word == "State" || word == "InitialState") nameNext = true;
    at = end + 1;
  }
  return "";
}

}  // namespace

MemoryBudgets ReadMemoryBudgets(const char* path) {
  MemoryBudgets budgets;
  if (!path || !KCORE::FileExists(path, 0)) return budgets;
  KSCRIPT::LuaState state("unnamed", true);
  state.RunFile(path, 0);
  const int vertex = state.GetGlobalInt("vertex");
  const int index = state.GetGlobalInt("index");
  // A negative budget is no budget.
  budgets.vertexMb = vertex > 0 ? static_cast<uint32_t>(vertex) : 0;
  budgets.indexMb = index > 0 ? static_cast<uint32_t>(index) : 0;
  return budgets;
}

void CreateMemoryArenas() {
  KCORE::MemoryArenaPool* pool = KCORE::MemoryArenaPool::Acquire();
  for (const ArenaSpec& a : kArenas) {
    const bool flag = a.id != 12;
    switch (a.kind) {
      case ArenaKind::Variable:
        pool->SetArena(new KCORE::VariableSizeObjectMemoryArena(flag, a.size, true), a.id);
        break;
      case ArenaKind::Single:
        pool->SetArena(new KCORE::SingleObjectMemoryArenaBase(flag, a.size), a.id);
        break;
      case ArenaKind::Fixed:
        pool->SetArena(new KCORE::FixedSizeObjectMemoryArena(flag, (a.size + 3u) & ~3u, a.perChunk, 3), a.id);
        break;
      case ArenaKind::General:
        pool->SetSlot(a.id, KCORE::MemoryArenaPool::kGeneralAllocator);
        break;
    }
  }
}

void ReleaseMemoryArenas() { KCORE::MemoryArenaPool::Release(); }

Application::Application(ApplicationOptions* options, KCORE::StartupSettings* settings)
    : KENGINE::CoreApplication(settings), options_(options) {
  // The icon is a window-manager resource; a headless window has none.
  icon_ = nullptr;
}

Application::~Application() {
  delete launcher_;
  delete deviceSettings_;
  delete ownEngine_;
}

KCORE::ApplicationTimer* Application::CreateTimer() {
  // The network-synchronised timer replaces this once networking exists.
  appTimer_ = new KCORE::FilteredApplicationTimer(100000);
  return appTimer_;
}

bool Application::InitOptions() {
  if (KCORE::Localization* localization = KCORE::Localization::Get()) localization->SetLanguage(languageIndex_);
  CreateMemoryArenas();
  KCORE::DebugPrint(kTarget, "Memory arenas ready\n");
  return true;
}

void Application::ReleaseArenas() { ReleaseMemoryArenas(); }

bool Application::RunLauncher(KGRAPHICS::LegacyDevice* device) {
  delete launcher_;
  launcher_ = new Launcher(options_, icon_);
  return launcher_->Run(device);
}

void Application::StoreDeviceSettings(KGRAPHICS::LegacyDevice* device) {
  if (!launcher_) return;
  launcher_->ApplyDeviceOptions(device);
  if (!deviceSettings_) deviceSettings_ = new DeviceConfig;
  *deviceSettings_ = launcher_->GetDeviceConfig();
  delete launcher_;
  launcher_ = nullptr;
}

bool Application::CreateDevice(KGRAPHICS::LegacyDevice* device) {
  if (!launcher_) return false;
  const DeviceConfig& config = launcher_->GetDeviceConfig();
  return device->Init(&KENGINE::CoreApplication::WindowProc, config.width, config.height, 1.0f,
                      config.verticalSync == 1);
}

void Application::InitMemory() {
  KCORE::TaggedTypeRegistry::Initialize(true);
  recordStoreStarted_ = true;
  budgets_ = ReadMemoryBudgets("memory.ini");
  KCORE::DebugPrint(kTarget, "Memory budgets: vertex %u MB (%llu bytes), index %u MB (%llu bytes)\n",
                    budgets_.vertexMb, static_cast<unsigned long long>(budgets_.VertexBytes()), budgets_.indexMb,
                    static_cast<unsigned long long>(budgets_.IndexBytes()));
}

KCORE::PoolMemoryManager* Application::GetEnginePool() { return g_enginePool.load(); }

bool Application::CreateEngine() {
  InitMemory();
  enginePool_ = new KCORE::PoolMemoryManager(kEnginePoolSize, false);
  g_enginePool.store(enginePool_);

  KCORE::DebugPrint(kTarget, "Update order: %zu patterns in %zu lists\n", UpdateOrder::TotalCount(),
                    sizeof UpdateOrder::kLists / sizeof UpdateOrder::kLists[0]);

  const std::string firstState = ReadFirstGameFlowState("data/gameflow/gameflow.bsm");
  if (firstState != "Initial") {
    KCORE::DebugPrint(kTarget, "The game flow has no first state \"Initial\"\n");
    return false;
  }
  KCORE::DebugPrint(kTarget, "Game flow: state \"%s\", transition \"%s\" queued\n", firstState.c_str(),
                    options_->firstState.c_str());

  ownEngine_ = new HeadlessEngine(GetDevice());
  SetEngine(ownEngine_);
  return true;
}

void Application::ShutdownEngine() {
  SetEngine(nullptr);
  delete ownEngine_;
  ownEngine_ = nullptr;
  KCORE::Device::Unlock();
  g_enginePool.store(nullptr);
  delete enginePool_;
  enginePool_ = nullptr;
  if (recordStoreStarted_) {
    KCORE::TaggedTypeRegistry::Shutdown();
    recordStoreStarted_ = false;
  }
}

bool Application::InitApplication() { return Init(languageIndex_, 0); }

bool Application::IsStillSaving() { return saveStatus_ && !saveStatus_->IsIdle(); }

void RunMainLoop(Application* application) {
  for (;;) {
    while (application->Update()) {
    }
    if (!application->IsStillSaving()) break;
  }
}
