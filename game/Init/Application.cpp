#include "Application.h"

#include "NetworkRaceDriver.h"
#include "UpdateOrder.h"
#include "Game.h"
#include "flow/GameStateBase.h"
#include "flow/ServerFactory.h"
#include "global/InitialLoadingState.h"
#include "global/ProfileManagerComponent.h"
#include "kengine/component/GameComponent.h"
#include "kengine/component/ComponentLoader.h"
#include "kengine/engine/GameServer.h"
#include "kengine/sync/LocalLockStepLink.h"
#include "kengine/sync/Replication.h"
#include "kcore/resource/ResourceManager.h"
#include "kcore/statemachine/StateMachine.h"
#include "kengine/components/FlashComponent.h"
#include "kengine/components/PropertyPoolComponent.h"
#include "kengine/components/SceneComponents.h"
#include "kengine/engine/StateMachineUpdater.h"
#include "kengine/engine/GameEngine.h"
#include "knet/time/NetworkTime.h"
#include "kcore/debug/Debug.h"
#include "kcore/input/InputController.h"
#include "kcore/input/InputManager.h"
#include "kcore/file/File.h"
#include "kcore/text/Localization.h"
#include "kcore/memory/MemoryArenaPool.h"
#include "kcore/memory/PoolMemoryManager.h"
#include "kcore/property/PropertyPath.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/record/RecordTypes.h"
#include "kcore/record/TaggedTypeRegistry.h"
#include "kcore/runtime/ScriptHooks.h"
#include "kgraphics/device/LegacyDevice.h"
#include "kvisual/environment/BitmapRecordHooks.h"
#include "kvisual/geometry/BagModelSetup.h"
#include "kscript/host/LuaState.h"
#include "kscript/host/ScriptSettings.h"
#include "kscript/settings/GameSettings.h"
#include "kscript/settings/SettingsTable.h"
#include "settings/AppSettingsManager.h"
#include "kvisual/object/DynamicObjectPool.h"
#include "kvisual/particle/ParticleManager.h"
#include "kvisual/trigger/ClientTrigger.h"
#include "kmemory/heap/MemoryManager.h"
#include "platform/input/Keyboard.h"
#include "platform/system/Platform.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

// The game's client takes the events of every controller.
void SetInputHandler(KCORE::InputHandler* handler) {
  KCORE::InputManager* input = KCORE::InputManager::GetInstance();
  if (!input) return;
  for (int32_t slot = 0; slot < static_cast<int32_t>(KCORE::InputManager::kSlots); ++slot)
    if (KCORE::InputController* controller = input->GetController(slot)) controller->SetHandler(handler);
}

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

// The game engine's client link over the game's client, set once the
// client exists (the client is built with the engine).
class GameLink final : public KENGINE::EngineClientLink {
 public:
  void SetClient(Game* game) { game_ = game; }
  // The loading thread steps the client's loader.
  KENGINE::LoaderLink* GetLoader() override { return game_ ? game_->GetComponentLoader().GetLink() : nullptr; }
  void RunBeginFrame(KENGINE::FrameRecord& frame) override {
    if (game_) game_->BeginFrame(frame);
  }
  void RunUpdate(KENGINE::FrameRecord& frame) override {
    if (game_) game_->Update(frame);
    if (tickObserver_ && *tickObserver_ && frame.gameTicks.tickStepMs != 0) (*tickObserver_)(frame);
  }
  void SetTickObserver(const std::function<void(const KENGINE::FrameRecord&)>* observer) { tickObserver_ = observer; }
  void RunUpdatePredict(KENGINE::FrameRecord& frame) override {
    if (game_) game_->UpdatePredict(frame);
  }
  void RunEndFrame(KENGINE::FrameRecord& frame) override {
    if (game_) game_->EndFrame(frame);
  }
  void RunSyncFrame(KENGINE::FrameRecord& frame) override {
    if (game_) game_->SyncFrame(frame);
  }
  void DispatchInput(KENGINE::FrameRecord& frame) override {
    if (KCORE::InputManager* input = KCORE::InputManager::GetInstance()) input->DispatchInput(frame);
  }
  void WaitForRender() override {
    if (game_) game_->WaitForRender();
  }
  void LockDevice() override {
    if (game_) game_->LockDevice();
  }
  void UnlockDevice() override {
    if (game_) game_->UnlockDevice();
  }
  bool OwnsDeviceLock() const override { return game_ ? game_->OwnsDeviceLock() : true; }
  void PostRender(const KENGINE::FrameRecord& frame) override {
    if (game_) game_->PostRender(frame);
  }
  void Shutdown() override {
    if (game_) game_->WaitForRender();
  }

 private:
  Game* game_ = nullptr;
  const std::function<void(const KENGINE::FrameRecord&)>* tickObserver_ = nullptr;
};

// The engine's server link over the game's server, set once the server
// exists (the server factory is called with the engine).
class ServerLink final : public KENGINE::EngineServerLink {
 public:
  void SetServer(KENGINE::GameServer* server) { server_ = server; }
  KENGINE::LoaderLink* GetLoader() override { return server_ ? server_->GetComponentLoader().GetLink() : nullptr; }
  void Update(KENGINE::FrameRecord& frame) override {
    if (server_) server_->Update(frame);
    if (server_ && tickObserver_ && *tickObserver_) (*tickObserver_)(frame);
    if (delayUs_ != 0) std::this_thread::sleep_for(std::chrono::microseconds(delayUs_));
  }
  void SetDelayUs(uint32_t us) { delayUs_ = us; }
  void SetTickObserver(const std::function<void(const KENGINE::FrameRecord&)>* observer) { tickObserver_ = observer; }
  void SetLastUpdateTime(uint32_t) override {
    if (server_) server_->ClearLastUpdateTime();
  }

 private:
  KENGINE::GameServer* server_ = nullptr;
  uint32_t delayUs_ = 0;
  const std::function<void(const KENGINE::FrameRecord&)>* tickObserver_ = nullptr;
};

// Releases the device's deferred objects and handles a lost device.
class RealDeviceInterface final : public KENGINE::DeviceInterface {
 public:
  void CheckDevice() override {
    if (KGRAPHICS::LegacyDevice* device = KGRAPHICS::LegacyDevice::Get()) device->CheckDevice();
  }
};

// The engine's own components under "Engine.": the state-machine updater and
// the render components that open and close the device frame around the others.
void AddEngineComponents(Game* game, KCORE::StateMachine* machine) {
  KENGINE::GameComponent* render[] = {
      new KENGINE::BeginScene(game, "Engine", "BeginScene"),
      new KENGINE::Begin2D(game, "Engine", "Begin2D"),
      new KENGINE::Begin2D(game, "Engine", "BeginDebug2D"),
      new KENGINE::End2D(game, "Engine", "End2D"),
      new KENGINE::End2D(game, "Engine", "EndDebug2D"),
      new KENGINE::EndScene(game, "Engine", "EndScene"),
      new KENGINE::InvalidateRenderState(game, "Engine", "InvalidateRenderState"),
  };
  for (KENGINE::GameComponent* component : render) component->SetUpdateMask(KENGINE::HookBits::Render);
  new KENGINE::StateMachineUpdater(game, "Engine", "StateMachine", machine);
  new KENGINE::PropertyPoolComponent(game, "Engine", "PropertyPool");
}

// What the core application's frame asks of the engine, on the game engine.
class EngineOverGame final : public KENGINE::EngineFrame {
 public:
  EngineOverGame(KENGINE::GameEngine* engine, Game* game) : engine_(engine), game_(game) {}
  void SyncTime(uint32_t syncTimeMs, uint32_t syncBaseMs) override { engine_->SyncTime(syncTimeMs, syncBaseMs); }
  void ClearTimeSync() override { engine_->ClearTimeSync(); }
  void Update(uint32_t nowMs, uint32_t remainderUs) override {
    engine_->Update(nowMs, remainderUs);
    ++frames_;
    if (nowMs / 1000 != lastReportS_) {
      lastReportS_ = nowMs / 1000;
      const KCORE::StateBase* state = game_->GetStateMachine().GetCurrent();
      const char* name = state && !state->GetName().IsEmpty() ? state->GetName().c_str() : "(none)";
      KCORE::DebugPrint(kTarget, "Game time %u ms, %llu frames, state %s\n", nowMs,
                        static_cast<unsigned long long>(frames_), name);
    }
  }
  void WaitForRenderAndLockDevice() override {
    game_->WaitForRender();
    game_->LockDevice();
  }
  uint64_t GetFrames() const { return frames_; }

 private:
  KENGINE::GameEngine* engine_;
  Game* game_;
  uint64_t frames_ = 0;
  uint32_t lastReportS_ = 0;
};

}  // namespace

MemoryBudgets ReadMemoryBudgets(const char* path, std::string* refused) {
  MemoryBudgets budgets;
  if (!path || !KCORE::FileExists(path, 0)) return budgets;
  KSCRIPT::LuaState state("unnamed", true);
  std::string error;
  if (!KSCRIPT::RunSettingsFile(state, path, &error)) {
    // A stopped script says nothing: start-up stops on its own.
    if (refused && !KCORE::WasScriptStopped()) *refused += error + "; the default budgets are used\n";
    return budgets;
  }
  const double machineMb = static_cast<double>(PLATFORM::GetPhysicalMemoryBytes() / 1048576u);
  auto read = [&](const char* key, uint32_t fallback) -> uint32_t {
    lua_State* L = state.GetState();
    lua_getglobal(L, key);
    const bool number = lua_type(L, -1) == LUA_TNUMBER;
    const double asked = number ? lua_tonumber(L, -1) : 0.0;
    lua_pop(L, 1);
    if (number && (asked != asked || (machineMb > 0 && asked > machineMb))) {
      if (refused) {
        *refused += KCORE::StringFormat("%s: \"%s\" = %g MB is more than this machine holds (%.0f MB); "
                                        "%u MB is used\n", path, key, asked, machineMb, fallback).c_str();
      }
      return fallback;
    }
    const int value = state.GetGlobalInt(key);
    // A negative budget is no budget.
    return value > 0 ? static_cast<uint32_t>(value) : 0;
  };
  budgets.vertexMb = read("vertex", budgets.vertexMb);
  budgets.indexMb = read("index", budgets.indexMb);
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

namespace {
constexpr uint32_t kPageAlignedRecordTags[] = {KCORE::RecordTags::kVertex, KCORE::RecordTags::kBitmapByte,
                                               KCORE::RecordTags::kKeyFrame};
const KCORE::RecordAllocator kRecordMemory = {&Application::AllocateRecordMemory, &Application::FreeRecordMemory};
}  // namespace

void* Application::AllocateRecordMemory(size_t size) {
  if (size == 0) return nullptr;
  // Record fields that construct nothing keep the bytes they are given:
  // zeroed, as the store's own pair gives them.
  void* address = MemoryManager::AllocatePageAligned(size, 0, "Init\\Application", 91);
  if (address) std::memset(address, 0, size);
  return address;
}

void Application::FreeRecordMemory(void* address) {
  if (address) MemoryManager::Free(address, "Init\\Application", 96);
}

void InstallRecordMemoryHooks() {
  for (uint32_t tag : kPageAlignedRecordTags) KCORE::TaggedTypeRegistry::SetTypeAllocator(tag, &kRecordMemory);
}

void RemoveRecordMemoryHooks() {
  for (uint32_t tag : kPageAlignedRecordTags) KCORE::TaggedTypeRegistry::SetTypeAllocator(tag, nullptr);
}

KENGINE::LocalLockStepLink* Application::GetLocalLockStepLink() const {
  return static_cast<KENGINE::LocalLockStepLink*>(lockStepLink_);
}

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
  // The frame clock follows network time: local until the game holds it,
  // then the host's clock once a network game synchronises it (an offline
  // game is its own authority and runs at once). Frames longer than 100 ms
  // are clamped.
  appTimer_ = new NETWORK::NetworkApplicationTimer(100);
  return appTimer_;
}

void Application::SetServerTickDelayUs(uint32_t us) {
  if (serverLink_) static_cast<ServerLink*>(serverLink_)->SetDelayUs(us);
}

void Application::SetTickObserver(std::function<void(const KENGINE::FrameRecord&)> observer) {
  tickObserver_ = std::move(observer);
}

void Application::SetServerTickObserver(std::function<void(const KENGINE::FrameRecord&)> observer) {
  serverTickObserver_ = std::move(observer);
}

void Application::AttachTimer(KCORE::ApplicationTimer* timer) {
  SetTimer(timer);
  if (game_ && game_->GetGameContext()) game_->GetGameContext()->SetTimer(timer);
}

bool Application::InitOptions() {
  // The script table "Settings" over the player's options, before the
  // launcher writes its hardware defaults into them.
  KSCRIPT::InitLuaSettings();
  KSCRIPT::GameSettings::Get().Load(KSCRIPT::GameSettings::kOptionsFile);
  // The settings start-up reads from the databases.
  if (KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent()) {
    if (const int* language = pool->GetValuePtr<int>(KCORE::PropertyPath("Settings.Gameplay.Language")))
      languageIndex_ = *language;
    const int* laps = pool->GetValuePtr<int>(KCORE::PropertyPath("Settings.Gameplay.Laps"));
    const int* controller = pool->GetValuePtr<int>(KCORE::PropertyPath("Settings.Control.Controller"));
    KCORE::DebugPrint(kTarget, "Settings: language %d, laps %d, controller %d\n", languageIndex_, laps ? *laps : -1,
                      controller ? *controller : -1);
  }
  if (KCORE::Localization* localization = KCORE::Localization::Get()) localization->SetLanguage(languageIndex_);
  CreateMemoryArenas();
  KCORE::DebugPrint(kTarget, "Memory arenas ready\n");
  return true;
}

void Application::ReleaseArenas() { ReleaseMemoryArenas(); }

bool Application::RunLauncher(KGRAPHICS::LegacyDevice* device) {
  delete launcher_;
  launcher_ = new Launcher(options_, icon_);
  if (launcher_->Run(device)) {
    // The game draws its own pointer where it needs one.
    PLATFORM::ShowCursor(false);
    return true;
  }
  if (launcher_->IsSetupDone()) StopStartup("the device settings are stored");
  // Quitting in the launcher is the player's choice, not a fault.
  if (launcher_->IsQuitChosen()) StopStartup("the launcher was closed");
  return false;
}

void Application::StoreDeviceSettings(KGRAPHICS::LegacyDevice* device) {
  if (!launcher_) return;
  launcher_->ApplyAspectRatio(device);
  if (!deviceSettings_) deviceSettings_ = new DeviceConfig;
  *deviceSettings_ = launcher_->GetDeviceConfig();
  // The application settings component reads the quality choices.
  AppSettingsManager::SetLauncherChoices({deviceSettings_->shadowQuality, deviceSettings_->dynamicReflections,
                                          deviceSettings_->antialiasing});
  delete launcher_;
  launcher_ = nullptr;
}

bool Application::CreateDevice(KGRAPHICS::LegacyDevice* device) {
  if (!launcher_) return false;
  const DeviceConfig& config = launcher_->GetDeviceConfig();
  const float aspect = config.height > 0 ? float(config.width) / float(config.height) : 16.0f / 9.0f;
  return device->Init(&KENGINE::CoreApplication::WindowProc, config.width, config.height, aspect,
                      config.verticalSync == 1);
}

void Application::InitMemory() {
  KCORE::TaggedTypeRegistry::Initialize(true);
  recordStoreStarted_ = true;
  std::string refused;
  budgets_ = ReadMemoryBudgets("memory.ini", &refused);
  if (!refused.empty()) KCORE::DebugPrint(kTarget, "%s", refused.c_str());
  KCORE::DebugPrint(kTarget, "Memory budgets: vertex %u MB (%llu bytes), index %u MB (%llu bytes)\n",
                    budgets_.vertexMb, static_cast<unsigned long long>(budgets_.VertexBytes()), budgets_.indexMb,
                    static_cast<unsigned long long>(budgets_.IndexBytes()));
  // The large record arrays (vertices, key frames, bitmap bodies) live in
  // whole pages of their own.
  InstallRecordMemoryHooks();
  // The shared geometry pools and the record hooks that fill them as models load.
  KVISUAL::BagModelSetup::CreateMaps();
  KVISUAL::BagModelSetup::CreateVertexPool(budgets_.VertexBytes());
  KVISUAL::BagModelSetup::CreateIndexPool(budgets_.IndexBytes());
  KVISUAL::BagModelSetup::InstallRecordHooks();
  KVISUAL::BagModelSetup::InstallSceneHooks();
  // Bitmap records become textures (dxt) or images (tga) as they load.
  KVISUAL::InstallBitmapRecordHooks();
}

KCORE::PoolMemoryManager* Application::GetEnginePool() { return g_enginePool.load(); }

bool Application::CreateEngine() {
  InitMemory();
  enginePool_ = new KCORE::PoolMemoryManager(kEnginePoolSize, false);
  g_enginePool.store(enginePool_);

  KCORE::DebugPrint(kTarget, "Update order: %zu patterns in %zu lists\n", UpdateOrder::TotalCount(),
                    sizeof UpdateOrder::kLists / sizeof UpdateOrder::kLists[0]);

  // The one particle system, before the engine and until shutdown; the
  // trigger and effect managers live as long (the trigger system makes them).
  KVISUAL::ParticleManager::Acquire();
  // The pool of dynamic objects too: levels come and go, it stays.
  KVISUAL::DynamicObjectPool::Acquire();
  KVISUAL::ClientManagers::AddUse();
  deviceInterface_ = new RealDeviceInterface();
  clientLink_ = new GameLink();
  static_cast<GameLink*>(clientLink_)->SetTickObserver(&tickObserver_);
  serverLink_ = new ServerLink();
  static_cast<ServerLink*>(serverLink_)->SetTickObserver(&serverTickObserver_);
  KENGINE::GameEngineSettings engineSettings;
  engineSettings.tickMs = kTickMs;
  engineSettings.startDelayMs = 192;
  engineSettings.serverTimeBudgetUs = 2000;
  lockStepLink_ = new KENGINE::LocalLockStepLink();
  gameEngine_ = new KENGINE::GameEngine(engineSettings, clientLink_, serverLink_, lockStepLink_);
  game_ = new Game(gameEngine_, KCORE::PropertyPath("Client"), appTimer_, 524288);
  static_cast<GameLink*>(clientLink_)->SetClient(game_);
  // The server after the client, as the engine's set-up makes them.
  server_ = CreateServer(gameEngine_, KCORE::PropertyPath("Server"), game_);
  static_cast<ServerLink*>(serverLink_)->SetServer(server_);
  static_cast<KENGINE::LocalLockStepLink*>(lockStepLink_)->Join(game_, server_);
  SetInputHandler(game_);
  gameEngine_->SetDeviceInterface(deviceInterface_);

  UpdateOrder::Apply(*game_, *server_);

  // The component classes first: the legal screen's loader copies them.
  game_->RegisterComponentClasses();
  game_->InitStateMachine();
  KCORE::StateMachine& machine = game_->GetStateMachine();
  AddEngineComponents(game_, &machine);
  game_->InitPendingComponents();
  KCORE::StateBase* initial = machine.FindState("Initial");
  KCORE::Transition* first = initial ? initial->FindTransition(options_->firstState.c_str()) : nullptr;
  if (!first) {
    KCORE::DebugPrint(kTarget, "The game flow has no transition \"%s\" from \"Initial\"\n",
                      options_->firstState.c_str());
    return false;
  }
  machine.QueueTransition(first);
  KCORE::DebugPrint(kTarget, "Engine: %u ms ticks; first transition \"%s\" queued\n", kTickMs,
                    options_->firstState.c_str());

  ownEngine_ = new EngineOverGame(gameEngine_, game_);
  SetEngine(ownEngine_);
  return true;
}

void Application::ShutdownEngine() {
  SetEngine(nullptr);
  // The UI kit before everything else: from here on it starts no movie
  // load or warm-up, and the movies the components let go of below are
  // released at once instead of queued for its worker.
  if (game_) {
    auto* flash = dynamic_cast<KENGINE::FlashComponent*>(game_->GetComponent(KCORE::PropertyPath("Engine.Flash")));
    if (flash) {
      KCORE::DebugPrint(kTarget, "Shutdown: UI kit\n");
      flash->Shutdown();
    }
  }
  if (gameEngine_) {
    // Loading first, then whatever resource work is still running.
    gameEngine_->StopLoadingThread();
    if (KCORE::ResourceManager* resources = KCORE::ResourceManager::Get()) {
      KENGINE::LoadingLocker locker(gameEngine_);
      resources->Lock();
      resources->RequestStop();
      resources->Update(&locker);
      resources->Unlock();
      resources->WaitUntilStopped();
      resources->Lock();
      if (game_) game_->GetStateMachine().Stop();
      resources->Unlock();
    }
    // The race's and the menus' components, then the application-global
    // ones the legal screen's loader holds.
    if (game_) {
      // The level's drawn resources (the lens flare's queries, textures)
      // are freed with the device's context, as the loading thread frees
      // them between races.
      game_->WaitForRender();
      // The resource manager before the device, as at start-up: the Flash
      // loader takes the resource manager when it goes.
      const KENGINE::ResourceLockInOrder resourcesHeld;
      KENGINE::DeviceLock* device = KENGINE::DeviceLock::GetInstance();
      if (device) device->Lock();
      game_->GetComponentLoader().Release(true);
      if (server_) server_->GetComponentLoader().Release(true);
      InitialLoadingState::ReleaseLoaders(game_->GetStateMachine());
      if (device) device->Unlock();
    }
    gameEngine_->Shutdown();
    KCORE::DebugPrint(kTarget, "Engine ran %llu frames\n",
                      static_cast<unsigned long long>(static_cast<EngineOverGame*>(ownEngine_)->GetFrames()));
  }
  SetInputHandler(nullptr);
  if (lockStepLink_) static_cast<KENGINE::LocalLockStepLink*>(lockStepLink_)->Leave();
  ReleaseAdopted();
  delete game_;
  game_ = nullptr;
  delete server_;
  server_ = nullptr;
  delete serverLink_;
  serverLink_ = nullptr;
  delete gameEngine_;
  gameEngine_ = nullptr;
  delete clientLink_;
  clientLink_ = nullptr;
  delete lockStepLink_;
  lockStepLink_ = nullptr;
  delete ownEngine_;
  ownEngine_ = nullptr;
  g_enginePool.store(nullptr);
  delete enginePool_;
  enginePool_ = nullptr;
  delete deviceInterface_;
  deviceInterface_ = nullptr;
  // The loaders' components are gone: nothing holds a trigger or an effect
  // of the managers any more, and their effects may still reach particles.
  KVISUAL::ClientManagers::ReleaseUse();
  // The game's components are gone: the particle jobs stop with the manager.
  KVISUAL::ParticleManager::Release();
  KVISUAL::DynamicObjectPool::Release();
  if (recordStoreStarted_) {
    // Closing the blocks releases the models' draw records into the pools,
    // which go last.
    KCORE::TaggedTypeRegistry::Shutdown();
    recordStoreStarted_ = false;
    KVISUAL::BagModelSetup::RemoveSceneHooks();
    KVISUAL::BagModelSetup::RemoveRecordHooks();
    RemoveRecordMemoryHooks();
    KVISUAL::BagModelSetup::ReleaseIndexPool();
    KVISUAL::BagModelSetup::ReleaseVertexPool();
    KVISUAL::BagModelSetup::ReleaseMaps();
  }
}

void Application::AdoptComponent(KENGINE::GameComponent* component) {
  if (component) adopted_.push_back(component);
}

void Application::ReleaseAdopted() {
  // Last made first, as the loaders release theirs.
  while (!adopted_.empty()) {
    KENGINE::GameComponent* component = adopted_.back();
    adopted_.pop_back();
    component->Release();
  }
}

bool Application::InitApplication() {
  if (!Init(languageIndex_, 0)) return false;
  // Counted from here: how long start-up took must not eat into the run.
  if (options_ && options_->quitAfterSeconds > 0.0) {
    quitTime_ = std::chrono::steady_clock::now() +
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(options_->quitAfterSeconds));
    quitTimeSet_ = true;
  }
  return true;
}

void Application::CheckQuitTime() {
  const auto now = std::chrono::steady_clock::now();
  if (!quitTimeSet_ || now < quitTime_) return;
  // The legal screen stays at least four seconds and then loads the global
  // components: a short run waits for the title screen behind it (for a
  // while: a loading that never ends still quits).
  const KCORE::StateBase* state = game_ ? GameStateBase::InnermostActive(&game_->GetStateMachine()) : nullptr;
  const bool loading = dynamic_cast<const InitialLoadingState*>(state) || (state && state->GetName() == "FrontEndLoading");
  if (loading && now < quitTime_ + std::chrono::seconds(60)) return;
  quitTimeSet_ = false;
  const char* name = state && !state->GetName().IsEmpty() ? state->GetName().c_str() : "(none)";
  KCORE::DebugPrint(kTarget, "%g seconds since start-up: quitting in state %s\n", options_->quitAfterSeconds, name);
  RequestQuit();
}

bool Application::IsStillSaving() {
  if (saveStatus_) return !saveStatus_->IsIdle();
  // The profile manager's save manager: a save its worker is writing, or
  // whose completion has not run yet, holds the quit.
  auto* profile =
      game_ ? dynamic_cast<ProfileManagerComponent*>(game_->GetComponent(KCORE::PropertyPath("Engine.ProfileManager")))
            : nullptr;
  return profile && !profile->IsSaveIdle();
}

void RunMainLoop(Application* application) {
  // A lobby's race started from the menus runs its match once a frame.
  MenuLobbyRace lobbyRace(application);
  LobbyRaceRunner::Current() = &lobbyRace;
  for (;;) {
    while (application->Update()) {
      lobbyRace.Update();
      application->CheckQuitTime();
    }
    if (!application->IsStillSaving()) break;
  }
  lobbyRace.EndLobbyRace();
  LobbyRaceRunner::Current() = nullptr;
}
