/*
 * Brings the program up in numbered steps, runs its frames and takes it down again. Init notes
 * what it has started in flags and pointers, and Shutdown reads them to decide what to release.
 * Between the two, Update turns the timer's frame time into a running clock that drives input, the
 * editor link and the engine, then pumps the window messages. Static callbacks, such as the window
 * procedure, reach the application through one global pointer.
 */
#include "kengine/engine/CoreApplication.h"

#include "kcore/input/ApplicationActive.h"
#include "kcore/input/InputManager.h"
#include "kcore/file/Archive.h"
#include "kcore/debug/Debug.h"
#include "kcore/debug/Fatal.h"
#include "kcore/editor/EditorLinkStartup.h"
#include "kcore/file/File.h"
#include "kcore/database/LiteDb.h"
#include "kcore/text/Localization.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/resource/ResourceManager.h"
#include "kcore/runtime/ScriptHooks.h"
#include "kcore/net/Socket.h"
#include "kcore/thread/Thread.h"
#include "kcore/thread/ThreadContext.h"
#include "kcore/database/XmlDatabase.h"
#include "kengine/components/DebugDraw.h"
#include "kengine/engine/QuitScriptWatch.h"
#include "kengine/sync/Replication.h"
#include "kgraphics/device/LegacyDevice.h"
#include "kscript/host/LuaState.h"
#include "kscript/host/ScriptSettings.h"
#include "kscript/host/ScriptHost.h"
#include "platform/system/Folders.h"
#include "platform/window/QuitSignal.h"

#include <lua.hpp>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>

namespace KCORE {
namespace Device {

// The lock lives with the device; without one there is nothing to pass.
void Lock() {
  if (KENGINE::DeviceLock* lock = KENGINE::DeviceLock::GetInstance()) lock->Lock();
}

void Unlock() {
  if (KENGINE::DeviceLock* lock = KENGINE::DeviceLock::GetInstance()) lock->Unlock();
}

}  // namespace Device
}  // namespace KCORE

namespace KENGINE {

namespace {

constexpr const char* kTarget = "Application";
// Set by the constructor and cleared by the destructor of the same object.
std::atomic<CoreApplication*> g_instance{nullptr};

// Init copies these targets to standard output when debugEcho_ is set.
const char* const kEchoTargets[] = {"Default", kTarget, "Graphics", "Database"};

// Called from Lua as AddFont(name, file, padding), with the padding optional. A name or file that
// is neither string nor number raises a Lua error before the list is touched; without a font list
// the call does nothing.
int LuaAddFont(lua_State* L) {
  const char* name = luaL_checkstring(L, 1);
  const char* file = luaL_checkstring(L, 2);
  float padding = static_cast<float>(luaL_optnumber(L, 3, 0.0));
  if (DebugFontList* list = DebugFontList::GetInstance()) list->Add(name, file, padding);
  return 0;
}

// Gives Lua the font as light userdata, a bare pointer that Lua neither owns nor collects, or nil
// when the list or the name is not found.
int LuaGetFont(lua_State* L) {
  const char* name = luaL_checkstring(L, 1);
  DebugFontList* list = DebugFontList::GetInstance();
  KCORE::DebugFont* font = list ? list->Find(name) : nullptr;
  if (font)
    lua_pushlightuserdata(L, font);
  else
    lua_pushnil(L);
  return 1;
}

int LuaSetGlobalFontScale(lua_State* L) {
  KCORE::SetGlobalFontScale(static_cast<float>(luaL_checknumber(L, 1)));
  return 0;
}

// "Fonts" may be missing: a font script without fonts adds none.
constexpr const char* kAddAllFontsChunk =
    "function AddAllFonts()\n"
    "  for key, entry in pairs(Fonts or {}) do\n"
    "    if key ~= \"DataPath\" and type(entry) == \"table\" then\n"
    "      AddFont(key, entry.Data, entry.TopPadding or 0)\n"
    "    end\n"
    "  end\n"
    "end\n"
    "SetGlobalFontScale(GlobalFontScale or 1.00)\n"
    "AddAllFonts()\n"
    "AddAllFonts = nil\n";

// The data is found relative to the working folder: when it cannot be read,
// say where it was looked for.
void ReportDataFolder() {
  // Passing an error code keeps the filesystem calls from throwing their errors while another
  // failure is being reported.
  std::error_code ignored;
  const std::filesystem::path top = std::filesystem::absolute("data", ignored);
  std::fprintf(stderr, "The data folder was looked for at \"%s\"%s\n", top.c_str(),
               std::filesystem::is_directory(top, ignored)
                   ? ""
                   : ", which does not exist: the program runs from the repository root, the folder that "
                     "holds \"data\"");
}

// Memory allocated with an explicit alignment must be deleted with the same one, so an image from
// here goes back through FreeArchiveImage.
void* AllocateArchiveImage(uint64_t size) { return ::operator new(size, std::align_val_t(128)); }
void FreeArchiveImage(void* image) { ::operator delete(image, std::align_val_t(128)); }

}  // namespace

CoreApplication::CoreApplication(KCORE::StartupSettings* settings) : settings_(settings) {
  g_instance.store(this);
  KCORE::SetFatalDiskErrorHandler(&CoreApplication::OnFatalDiskError);
}

CoreApplication::~CoreApplication() {
  CoreApplication* expected = this;
  // The pointer is cleared only if it still names this object, so an application created later
  // stays registered.
  g_instance.compare_exchange_strong(expected, nullptr);
  // Shutdown normally has deleted the timer and left null here; this covers an application
  // destroyed without it.
  delete timer_;
  timer_ = nullptr;
}

CoreApplication* CoreApplication::GetInstance() { return g_instance.load(); }

// A plain function, as the editor link takes a callback without an object. It does nothing once
// the application is gone.
void CoreApplication::RequestQuitFromEditor() {
  if (CoreApplication* app = GetInstance()) app->RequestQuit();
}

void CoreApplication::OnFatalDiskError(const char* fileName) {
  // A null pointer must not reach "%s", and an empty name would leave the message without a
  // subject.
  K_FATAL("Fatal Disk Error! %s", fileName && *fileName ? fileName : "(no file name)");
}

// The limit is 100000 us, a tenth of a second.
KCORE::ApplicationTimer* CoreApplication::CreateTimer() { return new KCORE::FilteredApplicationTimer(100000); }

// Ends start-up without marking it as failed: failedStep_ is left alone and nothing goes to
// stderr. The result is false so that a caller can return it directly.
bool CoreApplication::StopStartup(const char* reason) {
  startupStopped_ = true;
  KCORE::DebugPrint(kTarget, "Start-up stopped: %s\n", reason);
  return false;
}

// Init asks this between its long steps. After a true result the reason is already printed, and
// the caller has only to return false.
bool CoreApplication::IsStartupInterrupted() {
  if (KCORE::WasScriptStopped()) {
    StopStartup("a quit signal stopped a start-up script");
    return true;
  }
  // A Ctrl+C while a long step ran (shaders, geometry pools): start-up goes
  // no further and the program ends through its shutdown.
  if (!PLATFORM::HasQuitSignalArrived()) return false;
  StopStartup("a quit signal arrived");
  return true;
}

// Returns false for the same reason as StopStartup, so that a failing step can report and leave in
// one statement.
bool CoreApplication::Fail(const char* step) {
  // A step whose script a quit signal stopped has not failed: start-up stops.
  if (KCORE::WasScriptStopped()) return StopStartup("a quit signal stopped a start-up script");
  failedStep_ = step;
  std::fprintf(stderr, "Start-up failed: %s\n", step);
  // An echoed target would say it twice.
  if (!debugEcho_) KCORE::DebugPrint(kTarget, "Start-up failed: %s\n", step);
  return false;
}

bool CoreApplication::CheckSingleInstance() {
  // Another render window in this process, or another process holding the
  // render window's lock in the user folder.
  if (PLATFORM::FindWindowA(KGRAPHICS::kRenderWindowClass, nullptr)) {
    return Fail("single instance: another copy is running");
  }
  // On success the lock is kept, and Shutdown releases it.
  if (instanceLock_.Acquire(KCORE::GetUserFolder(), KGRAPHICS::kRenderWindowClass)) return true;
  // A lock that could not be taken although nobody else holds it is put down to the user folder,
  // where it would have been made.
  if (instanceLock_.IsHeldElsewhere()) return Fail("single instance: another copy is running");
  return Fail(KCORE::StringFormat("user folder \"%s\" cannot be written", KCORE::GetUserFolder()).c_str());
}

// Runs the steps in order and returns false at the first that fails or is interrupted. Nothing is
// undone here, and the destructor frees little more than the timer, so Shutdown has to be called
// after a false result too.
bool CoreApplication::Init(int /*languageIndex*/, uint32_t mode) {
  // While start-up runs, a quit signal stops a settings script that does not end.
  QuitScriptWatch watch;
  // 1. Random seed; COM has no counterpart here.
  startMode_ = mode;
  std::srand(KCORE::GetTimerTicks());

  // 2. Main thread, sockets, debug output.
  KCORE::RegisterMainThread();
  // Set only after the step is done, so that Shutdown does not undo a registration that was never
  // made. Most flags below follow the same pattern; the exceptions are set early on purpose.
  mainThreadRegistered_ = true;
  if (!KCORE::Socket::Startup()) return Fail("socket start-up");
  socketStarted_ = true;
  KCORE::CreateDebugManager();
  debugManagerCreated_ = true;
  if (debugEcho_)
    for (const char* target : kEchoTargets) KCORE::SetDebugTargetEcho(target, KCORE::DebugEcho::Stdout);

  // 3. User folder.
  fileSystemUsed_ = true;
  // A data folder "/a" and the title "Game" give "/a/Game".
  const KCORE::String userFolder = KCORE::StringFormat("%s/%s", KCORE::GetLocalAppDataFolder(), settings_->title.c_str());
  // Cleared so that an error left by some earlier call is not reported as the reason; a value
  // still zero after the failure reads "reason unknown".
  errno = 0;
  if (!KCORE::CreateDirectory(userFolder.c_str())) {
    // Saved at once, because the calls that build the message may change errno.
    const int reason = errno;
    return Fail(KCORE::StringFormat("user folder \"%s\" cannot be created: %s", userFolder.c_str(),
                                    reason != 0 ? std::strerror(reason) : "reason unknown").c_str());
  }
  // A folder can exist and still refuse writes, so this is tested apart from creating it.
  if (!PLATFORM::IsDirectoryWritable(userFolder.c_str())) {
    return Fail(KCORE::StringFormat("user folder \"%s\" cannot be written", userFolder.c_str()).c_str());
  }
  KCORE::SetUserFolder(userFolder.c_str());
  KCORE::DebugPrint(kTarget, "User folder \"%s\"\n", userFolder.c_str());

  // 4. Archives; a missing one is simply not mounted.
  const uint32_t probe = KCORE::FileFlags::Read | KCORE::FileFlags::Synchronous | KCORE::FileFlags::DiskOnly;
  // Both archives are optional, but one that is found and cannot be opened or mounted ends
  // start-up.
  if (KCORE::FileExists("00__vorlund__", probe)) {
    KCORE::File file;
    if (!file.Open("00__vorlund__", KCORE::FileFlags::Read | KCORE::FileFlags::MayFail)) return Fail("first archive");
    const uint64_t size = file.GetSize();
    // The buffer is kArchiveSlack bytes longer than the file, while only the file's own size is
    // read and mounted. It is stored in the member at once, so that Shutdown frees it even if the
    // read fails.
    archiveImage_ = AllocateArchiveImage(size + kArchiveSlack);
    // A short read counts as a failure, as the rest of the image would be uninitialised memory.
    if (file.Read(archiveImage_, size) != size) return Fail("first archive");
    file.Close();
    if (!KCORE::MountMemoryFileImage(archiveImage_, size, "00__vorlund__", 0)) return Fail("first archive");
    KCORE::DebugPrint(kTarget, "Mounted archive image \"00__vorlund__\"\n");
  }
  if (KCORE::FileExists("01__vorlund__", probe)) {
    if (!KCORE::MountArchive("01__vorlund__", 0)) return Fail("second archive");
    KCORE::DebugPrint(kTarget, "Mounted archive \"01__vorlund__\"\n");
  }

  // 5, 6. Timer; floating-point mode again.
  timer_ = CreateTimer();
  if (!timer_) return Fail("timer");
  KCORE::SetThreadFloatingPointControl();

  // 7. Resource manager, locked to the end of start-up.
  KCORE::ResourceManager::Create()->Lock();
  // The hold just taken lasts until step 20, apart from a pause in InitDatabases. If Init returns
  // early it stays in place, and Shutdown unwinds it.
  resourceManagerCreated_ = true;

  // 8. Script host.
  KSCRIPT::ScriptHost* host = KSCRIPT::ScriptHost::Acquire();
  // Set before the host is initialised, so that a host whose Init fails is still released.
  scriptHostAcquired_ = true;
  if (!host->Init()) return Fail("script host");
  if (IsStartupInterrupted()) return false;

  // 9. Binary property database.
  KCORE::SetGlobalDatabaseNames(settings_->databaseName.c_str(), settings_->databaseFile.c_str());
  // Set before the load, so that Shutdown also calls ReleaseGlobalDatabase after a load that
  // failed.
  globalDatabaseNamed_ = true;
  if (!KCORE::LoadGlobalDatabase()) {
    std::fprintf(stderr, "%s\n", KCORE::GetGlobalDatabaseError());
    ReportDataFolder();
    return Fail("binary property database");
  }
  KCORE::DebugPrint(kTarget, "Loaded property database \"%s\" from \"%s\"\n", settings_->databaseName.c_str(),
                    settings_->databaseFile.c_str());

  // 10. Property pools and the XML databases.
  if (IsStartupInterrupted()) return false;
  std::string databaseProblem;
  if (!InitDatabases(&databaseProblem)) {
    ReportDataFolder();
    // The text is empty when the editor link could not be started; then only the step is named.
    // For local files it says which list or databases were at fault.
    return Fail(databaseProblem.empty() ? "XML property databases"
                                        : ("XML property databases: " + databaseProblem).c_str());
  }
  if (IsStartupInterrupted()) return false;

  // 11. Localization: it lives to the end of the process.
  KCORE::Localization* localization = KCORE::Localization::Create();
  // Missing languages are reported but do not end start-up.
  if (!localization->Init(settings_->localizationFolder.c_str()))
    KCORE::DebugPrint(kTarget, "No languages in \"%s\"\n", settings_->localizationFolder.c_str());

  // 12. Saves.
  saveDisabled_ = settings_->saveDisabled;

  // 13. Options.
  optionsDone_ = true;
  // The flag is already up, so Shutdown releases the arenas even when this step fails part-way.
  if (!InitOptions()) return Fail("application options");
  if (IsStartupInterrupted()) return false;

  // 14. Device.
  if (!InitDevice()) return false;

  // 15. Shaders.
  if (IsStartupInterrupted()) return false;
  if (!device_->LoadShaders(settings_->shaderFolder.c_str())) return Fail("shaders");
  if (IsStartupInterrupted()) return false;
  if (!settings_->skipRenderPasses && !device_->CreateRenderPasses(settings_->shaderFolder.c_str()))
    return Fail("render passes");

  // 16. Debug material and the input devices, on the render window.
  DebugEmptyMaterialHolder::Acquire();
  materialHolderAcquired_ = true;
  {
    KCORE::InputManager* input = KCORE::InputManager::Acquire();
    inputAcquired_ = true;
    KCORE::InputDeviceSetup setup;
    // The window and the back buffer sizes come from the created device, so the input devices
    // cannot be set up before step 14.
    setup.window = device_->GetWindow();
    setup.backBufferWidth = device_->GetBackBufferWidth();
    setup.backBufferHeight = device_->GetBackBufferHeight();
    input->CreateDevices(setup);
  }

  // 17. Engine.
  if (IsStartupInterrupted()) return false;
  if (!CreateEngine()) return Fail("engine");

  // 18. Debug fonts.
  DebugFontList::Acquire();
  debugFontsCreated_ = true;
  InitDebugFonts(settings_->debugFontScript.c_str());
  // The engine's loading thread runs from here: a stop goes on to release
  // the locks it needs, so that shutdown can end it.
  const bool stopped = IsStartupInterrupted();

  // 19, 20.
  if (engine_ && deviceLocked_) {
    // Gives up the hold taken at the end of InitDevice, so that other threads can use the device.
    // Without an engine it stays until Shutdown.
    KCORE::Device::Unlock();
    deviceLocked_ = false;
  }
  KCORE::ResourceManager::Get()->Unlock();
  if (stopped) return false;
  KCORE::DebugPrint(kTarget, "Start-up done\n");
  return true;
}

// Starts the property pools and gets the databases from the editor or from local XML files. The
// problem text must be empty on entry: loading faults are added to it, and the local path succeeds
// only if it is still empty at the end.
bool CoreApplication::InitDatabases(std::string* problem) {
  KCORE::PropertyDbResourceXML::InstallAsDefaultFactory();
  // The default pool becomes current before the resource manager in the
  // lock order (docs/architecture.md): start-up's hold on the manager is
  // let go meanwhile (no other thread uses either yet).
  KCORE::ResourceManager* resources = KCORE::ResourceManager::Get();
  // Only a hold of this thread may be let go, and the same hold is taken again afterwards.
  const bool resourcesHeld = resources && resources->IsHeldByThisThread();
  if (resourcesHeld) resources->Unlock();
  KCORE::PropertyPool::InitializeSystem();
  if (resourcesHeld) resources->Lock();
  poolsStarted_ = true;
  KCORE::ResourceHandlerDatabase* handler = KCORE::PropertyPool::GetDefault()->GetResourceHandler();
  // An address selects the editor as the source and skips all that follows: no list is read and no
  // database is waited for.
  if (!settings_->remoteDatabaseAddress.IsEmpty()) {
    // The databases come from the editor, as it asks for them.
    handler->SetFolder(settings_->databaseFolder.c_str());
    // The callback lets the editor end the program; the quit is then seen by Update like any
    // other.
    editorLink_ = KCORE::StartEditorLink(settings_->remoteDatabaseAddress.c_str(), handler, &RequestQuitFromEditor);
    if (!editorLink_) {
      KCORE::DebugPrint(kTarget, "No editor link to reach \"%s\"\n", settings_->remoteDatabaseAddress.c_str());
      return false;
    }
    return true;
  }
  handler->SetFolder(settings_->databaseFolder.c_str());
  // The settings the program saves: a damaged one must not keep the game
  // from starting. The program's own data has no defaults to fall back on.
  handler->SetRecoversDamagedFiles(true);
  if (!settings_->userSettingsPath.IsEmpty()) {
    handler->SetUserSettingsPath(KCORE::PropertyPath(settings_->userSettingsPath.c_str()));
  }
  if (!handler->ReadDatabaseList(settings_->databaseFolder.c_str(), settings_->databaseList.c_str())) {
    *problem = KCORE::StringFormat("the list '%s/%s' cannot be used", settings_->databaseFolder.c_str(),
                                   settings_->databaseList.c_str()).c_str();
    return false;
  }
  KCORE::Array<KCORE::PropertyDatabaseInfo> list;
  handler->ListDatabases(KCORE::PropertyPath(), list);
  // The listed databases are loaded now, so that start-up reads their
  // settings instead of placeholders.
  for (const KCORE::PropertyDatabaseInfo& info : list) {
    // An entry with an empty path names no database to fetch.
    if (info.path.GetPartCount() == 0) continue;
    // Reads are asynchronous: step the handler until the database is in,
    // for at most five seconds.
    KCORE::ResourceHandle database = handler->GetDatabase(info.path);
    // Each pass that leaves the database unloaded sleeps 1 ms, so 5000 passes make up the limit. A
    // null handle or a database that is already loaded leaves the loop at once.
    for (int waited = 0; database && !database->IsLoaded() && waited < 5000; ++waited) {
      handler->Update(handler->GetLoadingLocker());
      // Asked again after the step, so that a load that has just finished costs no extra sleep.
      if (!database->IsLoaded()) KCORE::Sleep(1);
    }
    // The cast gives null for a source that is not XML. Such a database has no problem text to
    // offer and goes on to the log line below.
    const auto* source = database ? dynamic_cast<const KCORE::PropertyDbResourceXML*>(
                                        static_cast<KCORE::PropertyDatabase*>(database.Get())->GetSource())
                                  : nullptr;
    const char* loadProblem = source ? source->GetLoadProblem() : nullptr;
    // The fault is noted and the loop goes on, so that one start reports the faults of all listed
    // databases, joined by "; ".
    if (loadProblem) {
      KCORE::DebugPrint("Database", "Database %s from \"%s\" is not loaded: %s\n", info.path.ToString().c_str(),
                        info.name.c_str(), loadProblem);
      if (!problem->empty()) *problem += "; ";
      *problem += loadProblem;
      continue;
    }
    // A database that is not loaded but reports no problem, for instance after the wait ran out,
    // is only logged here and does not make start-up fail.
    KCORE::DebugPrint("Database", "Database %s from \"%s\"%s\n", info.path.ToString().c_str(), info.name.c_str(),
                      database && database->IsLoaded() ? "" : " (not loaded)");
  }
  return problem->empty();
}

// Takes the device from its module to a locked, usable state. It reports its own failures, so Init
// just returns false after it. On success this thread holds the device lock.
bool CoreApplication::InitDevice() {
  device_ = new KGRAPHICS::LegacyDevice();
  if (!device_->InitModule()) return Fail("graphics module");
  if (!CheckSingleInstance()) return false;
  // A launcher that returns false with startupStopped_ set has ended start-up in good order, and
  // that must not be reported as a failure.
  if (!RunLauncher(device_)) return startupStopped_ ? false : Fail("launcher");
  if (IsStartupInterrupted()) return false;
  // The launcher may have run for a long time, so the check is made again before the device is
  // created.
  if (!CheckSingleInstance()) return false;
  if (!CreateDevice(device_)) return Fail("graphics device");
  StoreDeviceSettings(device_);
  deviceLock_ = new DeviceLock();
  deviceLock_->SetCallbacks(&KGRAPHICS::LegacyDevice::AcquireCallback, &KGRAPHICS::LegacyDevice::ReleaseCallback,
                            device_);
  // Has to come before the Lock below, which finds the lock through this instance and silently
  // does nothing without one.
  DeviceLock::SetInstance(deviceLock_);
  KCORE::Device::Lock();
  deviceLocked_ = true;
  return true;
}

// Runs the font script in a Lua state of its own, then a built-in chunk that adds the entries of
// the Fonts table the script left there. The state ends with this method, so only what was put in
// the font list or set as the font scale remains.
void CoreApplication::InitDebugFonts(const char* scriptPath) {
  if (!scriptPath || !*scriptPath || !KCORE::FileExists(scriptPath, 0)) {
    KCORE::DebugPrint(kTarget, "No debug font script \"%s\"\n", scriptPath ? scriptPath : "");
    return;
  }
  KSCRIPT::LuaState state("unnamed", true);
  lua_State* L = state.GetState();
  // The functions are registered before the script runs, as the script may call them itself and
  // the built-in chunk relies on two of them.
  lua_register(L, "AddFont", LuaAddFont);
  lua_register(L, "GetFont", LuaGetFont);
  lua_register(L, "SetGlobalFontScale", LuaSetGlobalFontScale);
  // The fonts are optional: a script that fails is reported and the fonts
  // it did add stay.
  std::string error;
  // The built-in chunk runs only if the script succeeded, and in the same state, where it finds
  // the script's globals. By Lua's convention a chunk name that begins with "=" is shown in
  // messages as written.
  if (!KSCRIPT::RunSettingsFile(state, scriptPath, &error) ||
      !KSCRIPT::RunSettingsBuffer(state, kAddAllFontsChunk, std::strlen(kAddAllFontsChunk),
                               KCORE::StringFormat("=%s (its Fonts table)", scriptPath).c_str(), &error)) {
    // A stop by a quit signal is not a font error; Init reports it right after this call.
    if (!KCORE::WasScriptStopped()) KCORE::DebugPrint(kTarget, "Debug fonts: %s\n", error.c_str());
  }
}

// Runs one frame and returns false once a quit is requested, even if the request came in this
// frame's own messages. The timer must exist, so Init has to have succeeded; the engine, the input
// manager and the editor link may be absent.
bool CoreApplication::Update() {
  if (!KCORE::IsMainThread()) K_FATAL("Error: CoreApplication::Update not called from main thread!");

  uint32_t frameUs = timer_->GetFrameTimeUs();
  // With a limit of 100000 us, a stall of 250000 us moves the clock by 100000 us, so the engine
  // gets a short step instead of a jump.
  if (frameUs > timer_->GetMaxFrameTimeUs() && !timer_->IsNoClamp()) frameUs = timer_->GetMaxFrameTimeUs();

  if (engine_) {
    // The sync time is moved back by the frame's length to the moment the frame began: at 5000 ms,
    // a frame of 16000 us gives 4984.
    if (timer_->IsSynchronized())
      engine_->SyncTime(timer_->GetSyncTimeMs() - frameUs / 1000, timer_->GetSyncBaseMs());
    else
      engine_->ClearTimeSync();
  }

  // Microseconds are summed before they are split, so fractions of a millisecond are not lost.
  // Three frames of 16667 us make 50001 us, that is 50 ms and a remainder of 1 us; adding whole
  // milliseconds would give 48.
  elapsedUs_ += frameUs;
  const uint32_t nowMs = static_cast<uint32_t>(elapsedUs_ / 1000);
  const uint32_t remainderUs = static_cast<uint32_t>(elapsedUs_ - (elapsedUs_ / 1000) * 1000);

  KCORE::InputManager* input = KCORE::InputManager::GetInstance();
  // Input is updated before the engine, and its PostUpdate follows the message pump, so both calls
  // enclose the frame and carry the same time.
  if (input) input->Update(nowMs);
  if (editorLink_) KCORE::UpdateEditorLink(editorLink_);
  if (engine_) engine_->Update(nowMs, remainderUs);
  PumpMessages(false);
  if (input) input->PostUpdate(nowMs);
  return !IsQuitRequested();
}

// Handles the queued messages and returns when the queue is empty. With wait set and the window
// hidden, it sleeps until more messages come, and leaves when the window shows again or a quit
// arrives.
void CoreApplication::PumpMessages(bool wait) {
  if (IsQuitRequested()) return;
  PLATFORM::MSG message;
  for (;;) {
    if (PLATFORM::PeekMessageA(&message, nullptr, 0, 0, PLATFORM::PM_REMOVE)) {
      // WM_QUIT belongs to no window, so dispatching it would reach no window procedure. Messages
      // queued behind it are left unread.
      if (message.message == PLATFORM::WM_QUIT) {
        RequestQuit();
        return;
      }
      PLATFORM::TranslateMessage(&message);
      PLATFORM::DispatchMessageA(&message);
      continue;
    }
    // WindowProc changes visible_ while messages are dispatched, so it is tested again each time
    // the queue runs empty.
    if (!wait || visible_) return;
    PLATFORM::WaitMessage();
  }
}

// Cases that break go on to the default handling after the application has noted them; cases that
// return keep the message from it. Without an application, everything gets the default handling.
PLATFORM::LRESULT CoreApplication::WindowProc(PLATFORM::HWND window, uint32_t message, PLATFORM::WPARAM wParam,
                                              PLATFORM::LPARAM lParam) {
  CoreApplication* app = GetInstance();
  if (app) {
    switch (message) {
      case PLATFORM::WM_SIZE:
        // Any other size message, such as a restore, marks the window visible again.
        app->visible_ = wParam != PLATFORM::SIZE_MINIMIZED && wParam != PLATFORM::SIZE_MAXHIDE;
        break;
      case PLATFORM::WM_SETFOCUS:
        app->visible_ = true;
        return 0;
      case PLATFORM::WM_CLOSE:
        // The default handling would destroy the window at once. Here a quit is only posted;
        // PumpMessages turns it into a request, and the window stays until the program shuts down.
        PLATFORM::PostQuitMessage(0);
        return 0;
      case PLATFORM::WM_ACTIVATEAPP:
        app->active_ = wParam != 0;
        KCORE::SetApplicationActive(app->active_);
        break;
      case PLATFORM::WM_SYSCOMMAND:
        // Returning for these commands keeps them from DefWindowProcA, which would carry them out.
        // The rest take the default way.
        switch (wParam) {
          case PLATFORM::SC_SIZE:
          case PLATFORM::SC_MOVE:
          case PLATFORM::SC_MAXIMIZE:
          case PLATFORM::SC_KEYMENU:
          case PLATFORM::SC_SCREENSAVE:
          case PLATFORM::SC_MONITORPOWER:
            return 1;
          default:
            break;
        }
        break;
      default:
        break;
    }
  }
  return PLATFORM::DefWindowProcA(window, message, wParam, lParam);
}

// Releases in roughly the reverse order of Init. The blocks test and then clear their own flag or
// pointer, so the method also works after a start-up that ended half-way.
void CoreApplication::Shutdown() {
  KCORE::DebugPrint(kTarget, "Shutdown\n");
  // 1, 2. The engine, with the render thread idle and the device held.
  if (engine_) {
    // The hold taken here is kept while the engine goes and is dropped in step 5.
    engine_->WaitForRenderAndLockDevice();
    KCORE::DebugPrint(kTarget, "Shutdown: engine\n");
    ShutdownEngine();
    engine_ = nullptr;
  }
  // 3. The input manager: the reader thread stops, the devices go.
  if (inputAcquired_) {
    KCORE::DebugPrint(kTarget, "Shutdown: input\n");
    if (KCORE::InputManager* input = KCORE::InputManager::GetInstance()) input->Shutdown();
    KCORE::InputManager::Release();
    inputAcquired_ = false;
  }
  // 4. Debug fonts and the debug material.
  if (debugFontsCreated_) {
    KCORE::DebugPrint(kTarget, "Shutdown: debug fonts\n");
    if (DebugFontList* list = DebugFontList::GetInstance()) list->Clear();
    DebugFontList::Release();
    debugFontsCreated_ = false;
  }
  if (materialHolderAcquired_) {
    DebugEmptyMaterialHolder::Release();
    materialHolderAcquired_ = false;
  }
  // 5. Device.
  if (device_) {
    KCORE::DebugPrint(kTarget, "Shutdown: graphics device\n");
    while (DeviceLock::GetInstance() && KCORE::GetThreadContext()->deviceLockOwned) KCORE::Device::Unlock();
    // The loop above lets go of holds left by InitDevice or by the engine's shutdown, for more
    // than one may be open.
    deviceLocked_ = false;
    device_->Shutdown();
    delete device_;
    device_ = nullptr;
  }
  if (deviceLock_) {
    // The device is gone before its lock, since the loop above still needed the lock. The instance
    // is cleared before the delete, so that Device::Lock and Unlock find no lock instead of a
    // deleted one.
    DeviceLock::SetInstance(nullptr);
    delete deviceLock_;
    deviceLock_ = nullptr;
  }
  // Released after the device, so that another copy cannot pass the instance check while this one
  // still has it.
  instanceLock_.Release();
  // 6. Arenas.
  if (optionsDone_) {
    KCORE::DebugPrint(kTarget, "Shutdown: memory arenas\n");
    ReleaseArenas();
    optionsDone_ = false;
  }
  // 7. Property pools and the binary database.
  KCORE::ResourceManager* resources = KCORE::ResourceManager::Get();
  if (poolsStarted_ || globalDatabaseNamed_) {
    KCORE::DebugPrint(kTarget, "Shutdown: property databases\n");
    if (resources) resources->Lock();
    // The default pool is asked for only if the pools were started; Init can end with just the
    // binary database named.
    KCORE::ResourceHandlerDatabase* handler =
        poolsStarted_ ? KCORE::PropertyPool::GetDefault()->FindResourceHandler() : nullptr;
    // The link was given the pools' handler, so it has to stop before the pools go.
    KCORE::StopEditorLink(editorLink_, handler);
    editorLink_ = nullptr;
    if (poolsStarted_) KCORE::PropertyPool::ShutdownSystem();
    if (globalDatabaseNamed_) KCORE::ReleaseGlobalDatabase();
    if (resources) resources->Unlock();
    poolsStarted_ = globalDatabaseNamed_ = false;
  }
  // 8. Script host.
  if (scriptHostAcquired_) {
    KCORE::DebugPrint(kTarget, "Shutdown: script host\n");
    KSCRIPT::ScriptHost::Release();
    scriptHostAcquired_ = false;
  }
  // 9. Resource manager.
  if (resourceManagerCreated_ && resources) {
    KCORE::DebugPrint(kTarget, "Shutdown: resource manager\n");
    while (resources->IsHeldByThisThread()) resources->Unlock();
    // The loop above drops holds left by an interrupted start-up. Taking the lock once more waits
    // for any other thread still inside the manager before it is destroyed.
    resources->Lock();
    resources->Unlock();
    KCORE::ResourceManager::Destroy();
    resourceManagerCreated_ = false;
  }
  // 10. Timer.
  if (timer_) {
    KCORE::DebugPrint(kTarget, "Shutdown: timer\n");
    delete timer_;
    timer_ = nullptr;
  }
  // 11. File system and the archive image.
  if (fileSystemUsed_) {
    KCORE::DebugPrint(kTarget, "Shutdown: file system\n");
    KCORE::ShutdownFileSystem();
    fileSystemUsed_ = false;
  }
  // The file system was given this memory to mount, so it is freed only after the file system has
  // shut down.
  if (archiveImage_) {
    FreeArchiveImage(archiveImage_);
    archiveImage_ = nullptr;
  }
  // 12. Debug manager, sockets, main thread.
  if (debugManagerCreated_) {
    KCORE::DebugPrint(kTarget, "Shutdown: debug manager\n");
    // The remaining steps print nothing, as the debug manager ends here.
    KCORE::ReleaseDebugManager();
    debugManagerCreated_ = false;
  }
  if (socketStarted_) {
    KCORE::Socket::Cleanup();
    socketStarted_ = false;
  }
  if (mainThreadRegistered_) {
    KCORE::UnregisterMainThread();
    mainThreadRegistered_ = false;
  }
  // 13. COM has no counterpart.
}

}  // namespace KENGINE
