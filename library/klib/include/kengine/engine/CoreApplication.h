#pragma once
// The engine's application frame: brings the services up in a fixed order,
// runs one frame per Update on the main thread, owns the render window's
// procedure and the quit flag, and tears everything down in a fixed order.
// The game's application supplies the timer, options and arenas, the
// launcher, the device and the engine.

#include "kcore/text/String.h"
#include "kengine/engine/ApplicationTimer.h"
#include "platform/system/InstanceLock.h"
#include "platform/window/Window.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace KGRAPHICS {
class LegacyDevice;
}

namespace KCORE {
class EditorCommunicatorConnectionClient;

// Folders, database names and the window title every start-up step reads.
struct StartupSettings {
  String title;
  bool saveDisabled = false;
  String databaseName;
  String databaseFile;
  String remoteDatabaseAddress;
  String databaseFolder;
  String databaseList;
  // The listed databases at or under this path are the user's own settings,
  // which a damaged or missing file leaves at their defaults; the others are
  // the program's data and must load. Empty: every listed database is taken
  // for settings.
  String userSettingsPath;
  String localizationFolder;
  String debugFontScript;
  String shaderFolder;
  // A run that never draws a scene (no visualiser) leaves out the device's
  // render passes: their targets, shadow maps and post chain are tens of
  // megabytes that a software device fills at start-up.
  bool skipRenderPasses = false;
};

// The graphics-device lock on the process's device.
namespace Device {
void Lock();
void Unlock();
}  // namespace Device

}  // namespace KCORE

namespace KENGINE {

class DeviceLock;

// What the frame asks of the game engine: time synchronisation, the engine's
// update, and the hand-over of the device before shutdown.
class EngineFrame {
 public:
  virtual ~EngineFrame() = default;
  virtual void SyncTime(uint32_t syncTimeMs, uint32_t syncBaseMs) = 0;
  virtual void ClearTimeSync() = 0;
  virtual void Update(uint32_t nowMs, uint32_t remainderUs) = 0;
  // The client waits for the render thread and takes the device lock.
  virtual void WaitForRenderAndLockDevice() = 0;
};

class CoreApplication {
 public:
  static constexpr uint32_t kArchiveSlack = 131072;

  explicit CoreApplication(KCORE::StartupSettings* settings);
  virtual ~CoreApplication();
  CoreApplication(const CoreApplication&) = delete;
  CoreApplication& operator=(const CoreApplication&) = delete;

  static CoreApplication* GetInstance();
  // The settings the application was started with (null before).
  const KCORE::StartupSettings* GetStartupSettings() const { return settings_; }

  // The start-up steps; false (with a message naming the step) at the first
  // that fails, leaving what was made in place.
  virtual bool Init(int languageIndex, uint32_t mode);
  virtual KCORE::ApplicationTimer* CreateTimer();
  virtual bool CreateEngine() = 0;
  virtual void ShutdownEngine() = 0;
  virtual bool InitOptions() = 0;
  virtual void ReleaseArenas() = 0;
  virtual bool RunLauncher(KGRAPHICS::LegacyDevice* device) = 0;
  virtual void StoreDeviceSettings(KGRAPHICS::LegacyDevice* device) = 0;
  virtual bool CreateDevice(KGRAPHICS::LegacyDevice* device) = 0;

  // One frame; false once a quit was requested.
  bool Update();
  // The tear-down after the main loop; safe after a partial start-up.
  void Shutdown();

  void RequestQuit() { quitRequested_.store(true); }
  bool IsQuitRequested() const { return quitRequested_.load(); }
  bool IsActive() const { return active_; }
  bool IsVisible() const { return visible_; }
  uint64_t GetElapsedUs() const { return elapsedUs_; }
  uint32_t GetStartMode() const { return startMode_; }
  bool IsSaveDisabled() const { return saveDisabled_; }
  KCORE::ApplicationTimer* GetTimer() const { return timer_; }
  KGRAPHICS::LegacyDevice* GetDevice() const { return device_; }
  EngineFrame* GetEngine() const { return engine_; }
  // The step that failed last ("" when none).
  const char* GetFailedStep() const { return failedStep_.c_str(); }
  // True when start-up ended on purpose rather than by a fault: "-setup"
  // finished, or a quit signal stopped a script that did not end.
  bool IsStartupStopped() const { return startupStopped_; }
  // Echoes the start-up and debug targets to standard output.
  void SetDebugEcho(bool echo) { debugEcho_ = echo; }

  void PumpMessages(bool wait);
  static PLATFORM::LRESULT WindowProc(PLATFORM::HWND window, uint32_t message, PLATFORM::WPARAM wParam,
                                      PLATFORM::LPARAM lParam);

  // The quit callback of the editor link: may run on any thread.
  static void RequestQuitFromEditor();
  static void OnFatalDiskError(const char* fileName);

 protected:
  void SetEngine(EngineFrame* engine) { engine_ = engine; }
  void SetTimer(KCORE::ApplicationTimer* timer) { timer_ = timer; }
  bool Fail(const char* step);
  // Ends start-up without a fault; the program quits with success.
  bool StopStartup(const char* reason);
  // A quit signal stopped a start-up script: start-up goes no further.
  bool IsStartupInterrupted();
  // Single-instance check: false when another copy holds the render
  // window's class.
  bool CheckSingleInstance();

  // False, with `problem` saying what is wrong, when the listed databases
  // cannot all be had.
  bool InitDatabases(std::string* problem);
  bool InitDevice();
  void InitDebugFonts(const char* scriptPath);

 private:
  uint64_t elapsedUs_ = 0;
  KCORE::ApplicationTimer* timer_ = nullptr;
  KCORE::StartupSettings* settings_;
  std::atomic<bool> quitRequested_{false};
  bool active_ = true;
  bool visible_ = true;
  EngineFrame* engine_ = nullptr;
  void* archiveImage_ = nullptr;
  uint32_t startMode_ = 0;

  KCORE::String failedStep_;
  bool startupStopped_ = false;
  bool debugEcho_ = false;
  bool saveDisabled_ = false;
  KGRAPHICS::LegacyDevice* device_ = nullptr;
  DeviceLock* deviceLock_ = nullptr;
  PLATFORM::InstanceLock instanceLock_;
  // How far start-up got, so that shutdown undoes only what was done.
  bool mainThreadRegistered_ = false;
  bool socketStarted_ = false;
  bool debugManagerCreated_ = false;
  bool resourceManagerCreated_ = false;
  bool scriptHostAcquired_ = false;
  bool globalDatabaseNamed_ = false;
  bool poolsStarted_ = false;
  bool optionsDone_ = false;
  bool deviceLocked_ = false;
  bool inputAcquired_ = false;
  bool materialHolderAcquired_ = false;
  bool debugFontsCreated_ = false;
  bool fileSystemUsed_ = false;
  // The editor link, when the databases come from the editor.
  KCORE::EditorCommunicatorConnectionClient* editorLink_ = nullptr;
};

}  // namespace KENGINE
