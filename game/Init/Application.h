#pragma once
// The game's application: memory budgets and arenas, the launcher, window
// and device, the engine with its update order, and the engine's shutdown.

#include "ApplicationOptions.h"
#include "Launcher.h"
#include "kcore/runtime/Singleton.h"
#include "kengine/engine/CoreApplication.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace KCORE {
class PoolMemoryManager;
}
namespace KENGINE {
class GameEngine;
class EngineClientLink;
class EngineServerLink;
class LockStepLink;
class LocalLockStepLink;
class GameServer;
class DeviceInterface;
class GameComponent;
struct FrameRecord;
}
class Game;

// Answers whether the profile manager's saves are still running.
class SaveStatus {
 public:
  virtual ~SaveStatus() = default;
  virtual bool IsIdle() = 0;
};

// Megabyte budgets of the shared vertex and index pools.
struct MemoryBudgets {
  uint32_t vertexMb = 80;
  uint32_t indexMb = 20;
  uint64_t VertexBytes() const { return uint64_t(vertexMb) * 1048576u; }
  uint64_t IndexBytes() const { return uint64_t(indexMb) * 1048576u; }
};
// Runs memory.ini when it exists; its "vertex" and "index" replace both
// defaults (an unset global reads as 0). A budget beyond the machine's memory
// is refused: that key keeps its default and `refused` gets a message
// naming it. A script that does not load or run leaves both defaults, and
// `refused` names its file, line and error.
MemoryBudgets ReadMemoryBudgets(const char* path = "memory.ini", std::string* refused = nullptr);

// Builds the arenas of the process's arena pool (counting one use).
void CreateMemoryArenas();
void ReleaseMemoryArenas();

// The storage of vertex, key-frame and bitmap-byte arrays comes page-aligned
// from the application's pair (Application::AllocateRecordMemory); removing
// gives those tags the record store's default pair back.
void InstallRecordMemoryHooks();
void RemoveRecordMemoryHooks();

class Application : public KENGINE::CoreApplication, public KCORE::Singleton<Application> {
 public:
  static constexpr uint32_t kEnginePoolSize = 2097152;
  static constexpr uint32_t kTickMs = 16;
  // Engine ticks in a lockstep frame (the protocol's standard timing).
  static constexpr uint32_t kLockStepTicksPerFrame = 5;

  Application(ApplicationOptions* options, KCORE::StartupSettings* settings);
  ~Application() override;

  KCORE::ApplicationTimer* CreateTimer() override;
  bool CreateEngine() override;
  void ShutdownEngine() override;
  bool InitOptions() override;
  void ReleaseArenas() override;
  bool RunLauncher(KGRAPHICS::LegacyDevice* device) override;
  void StoreDeviceSettings(KGRAPHICS::LegacyDevice* device) override;
  bool CreateDevice(KGRAPHICS::LegacyDevice* device) override;

  bool InitApplication();
  bool IsStillSaving();
  // With "-quit_after": asks for the quit once that time has passed since
  // start-up finished (a monotonic clock, not the game's time).
  void CheckQuitTime();
  void InitMemory();

  void SetSaveStatus(SaveStatus* status) { saveStatus_ = status; }
  const MemoryBudgets& GetMemoryBudgets() const { return budgets_; }
  const DeviceConfig* GetDeviceSettings() const { return deviceSettings_; }
  const ApplicationOptions* GetOptions() const { return options_; }
  static KCORE::PoolMemoryManager* GetEnginePool();
  // The record store's allocation pair for the large record arrays: zeroed,
  // page-aligned blocks of the memory manager (null for size 0).
  static void* AllocateRecordMemory(size_t size);
  static void FreeRecordMemory(void* address);
  // Replaces the frame clock (the one CreateTimer made, or a test's). The
  // game's flow gets it too: its states synchronise the clock the engine reads.
  void AttachTimer(KCORE::ApplicationTimer* timer);
  void AttachEngine(KENGINE::EngineFrame* engine) { SetEngine(engine); }
  // Called after every client tick that advanced the game's time, once the
  // client has run it (the simulation's tick, not the frame). Empty: none.
  void SetTickObserver(std::function<void(const KENGINE::FrameRecord&)> observer);
  // Called after every server tick, once the server has run it. Empty: none.
  void SetServerTickObserver(std::function<void(const KENGINE::FrameRecord&)> observer);
  // Holds every server tick up by this many microseconds (0: none), as a
  // slow machine would: the test runs' check that a race does not depend on
  // its pace.
  void SetServerTickDelayUs(uint32_t us);
  // The game engine (null before it is made).
  KENGINE::GameEngine* GetGameEngine() const { return gameEngine_; }
  // The engine's server, made by the game's server factory.
  KENGINE::GameServer* GetServer() const { return server_; }
  Game* GetGame() const { return game_; }
  // The lockstep link the client and the server meet through (null before
  // the engine is made).
  KENGINE::LocalLockStepLink* GetLocalLockStepLink() const;
  // A component made outside the loaders, on the game: released at
  // shutdown once the loaders' links that may reach it are gone, before
  // the game goes.
  void AdoptComponent(KENGINE::GameComponent* component);

 private:
  void ReleaseAdopted();

  ApplicationOptions* options_;
  KCORE::ApplicationTimer* appTimer_ = nullptr;
  KCORE::PoolMemoryManager* enginePool_ = nullptr;
  void* icon_ = nullptr;
  Launcher* launcher_ = nullptr;
  DeviceConfig* deviceSettings_ = nullptr;
  MemoryBudgets budgets_;
  SaveStatus* saveStatus_ = nullptr;
  KENGINE::EngineFrame* ownEngine_ = nullptr;
  KENGINE::GameEngine* gameEngine_ = nullptr;
  KENGINE::EngineClientLink* clientLink_ = nullptr;
  KENGINE::EngineServerLink* serverLink_ = nullptr;
  KENGINE::LockStepLink* lockStepLink_ = nullptr;
  std::vector<KENGINE::GameComponent*> adopted_;
  KENGINE::GameServer* server_ = nullptr;
  KENGINE::DeviceInterface* deviceInterface_ = nullptr;
  Game* game_ = nullptr;
  bool recordStoreStarted_ = false;
  int languageIndex_ = 0;  // the settings' language until the settings table exists
  std::chrono::steady_clock::time_point quitTime_{};
  bool quitTimeSet_ = false;
  std::function<void(const KENGINE::FrameRecord&)> tickObserver_;
  std::function<void(const KENGINE::FrameRecord&)> serverTickObserver_;
};

// The outer loop: frames until a quit, then frames while saves still run.
void RunMainLoop(Application* application);
