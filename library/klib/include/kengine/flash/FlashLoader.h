#pragma once
// The menu kit's host: the one loader of movies in the program. It is a
// resource handler whose resources are movies (FlashMovie: a movie file
// with its one kit movie) and views' claims on them (FlashMovieInstance).
// Loads, master-menu warm-ups and releases run as tasks on the loader's
// worker thread; the main thread only polls. The kit itself sits behind
// FlashKitBackend, so the loading rules are tested without it.
//
//   loader.CreateMovieInstance("data/menu/x.swf", "Menu", callbacks) -> handle
//   each resource-manager update: movie loads (once), then the view is made
//   (callbacks.create), then a master menu warms up until its script calls
//   "OnSubMenusLoaded" on "_root" (or the warm-up times out with a message).
//
// Threads: Update, CreateMovieInstance and IsDone on the thread that drives
// the resource manager; ProcessRenderCommands and EndFrame on the render
// thread; tasks on the worker.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kcore/resource/Resource.h"
#include "kcore/text/String.h"
#include "kcore/thread/LoadingLocker.h"
#include "kengine/components/FlashComponent.h"
#include "kengine/flash/FlashKitAdapters.h"
#include "kengine/flash/FlashRenderCommandQueue.h"

namespace PLATFORM::FLASH {
class Canvas;
}

namespace KFLASH {

class FlashLoader;
class FlashMovie;
class FlashMovieInstance;

// ---------------------------------------------------------------------------
// What the loader needs of the kit.

// One kit movie made from a definition.
class FlashKitMovie {
 public:
  virtual ~FlashKitMovie() = default;
  // Advances by the time with the given catch-up frames.
  virtual void Advance(float seconds, uint32_t catchUpFrames) = 0;
  virtual void SetVisible(bool visible) = 0;
  virtual bool IsVisible() const = 0;
  // Installs a native function without arguments under the name on "_root";
  // false when the movie has no root. Removing an unknown name does nothing.
  virtual bool SetRootFunction(const char* name, std::function<void()> function) = 0;
  virtual void RemoveRootFunction(const char* name) = 0;
  // Variables at dotted paths from the root ("x", "stage.scaleMode"); false
  // when the path names nothing of that kind.
  virtual bool GetNumber(const char* /*path*/, double* /*out*/) const { return false; }
  virtual bool SetNumber(const char* /*path*/, double /*value*/) { return false; }
  virtual bool SetString(const char* /*path*/, const char* /*value*/) { return false; }
  // Main thread: takes what the movie shows now; render thread: draws the
  // last capture.
  virtual void Capture() {}
  virtual void Draw() {}
};

// A loaded movie file.
class FlashKitMovieDef {
 public:
  virtual ~FlashKitMovieDef() = default;
  virtual uint32_t GetFrameCount() const = 0;
  virtual uint32_t GetLoadingFrame() const = 0;
  // 1 for a movie whose script runs on load (the kind a master menu is).
  virtual int GetMovieDataType() const { return 1; }
  // A new movie of this definition in the arena (0: the global one), its
  // first frame not yet run. Null with the reason when it cannot be made.
  virtual std::unique_ptr<FlashKitMovie> CreateInstance(uint32_t arenaId, std::string* error) = 0;
  // Waits for a load still running, cancelling it (release of a movie).
  virtual void WaitForLoadFinish(bool /*cancel*/) {}
};

// A font the movies name, mapped onto a font of the library.
struct FlashFontMapping {
  std::string name;
  std::string fontName;
  uint32_t flags = 0;  // FlashFontFlags
  float scale = 1.0f;
};

namespace FlashFontFlags {
constexpr uint32_t Italic = 1;
constexpr uint32_t Bold = 2;
constexpr uint32_t FauxItalic = 4;
constexpr uint32_t FauxBold = 8;
}  // namespace FlashFontFlags

class FlashKitBackend {
 public:
  virtual ~FlashKitBackend() = default;
  // Loads a movie file (worker thread, blocking). Null with the reason in
  // `error` for a missing or refused file.
  virtual std::shared_ptr<FlashKitMovieDef> CreateMovieDef(const char* path, uint32_t loadFlags, uint32_t arenaId,
                                                           std::string* error) = 0;
  // Replaces the fonts: the library file (empty: none) and the mappings.
  virtual void SetFonts(const std::string& /*libraryPath*/, const std::vector<FlashFontMapping>& /*mappings*/) {}
  // A named memory arena for the movies of a pool (id never 0); false when
  // the kit keeps no arenas of its own.
  virtual bool CreateArena(uint32_t /*arenaId*/, KGSysAlloc* /*allocator*/) { return false; }
  // Destroys the arena; false when blocks of it were still in use.
  virtual bool DestroyArena(uint32_t /*arenaId*/) { return true; }
  // Render thread: the device side, made once before the first frame.
  virtual void InitRendering() {}
  // Render thread: queued render commands, then the frame's start; its end.
  virtual void BeginFrame() {}
  virtual void EndFrame() {}
  // Stops the kit's own loading work.
  virtual void AbandonLoads() {}
};

// Makes the backend of a loader given none (tests install their own;
// without a maker the loader runs the platform's kit, FlashKitHost).
using FlashKitBackendMaker = std::unique_ptr<FlashKitBackend> (*)();
void SetFlashKitBackendMaker(FlashKitBackendMaker maker);

// ---------------------------------------------------------------------------

// Tasks on the loader's worker, run in the order queued.
class FlashTask {
 public:
  virtual ~FlashTask() = default;
  virtual void Execute() = 0;
  // Instead of Execute, when the task is dropped before it ran.
  virtual void Abandon() = 0;
};

class FlashTaskManager {
 public:
  FlashTaskManager();
  // Abandons what is queued and joins the worker.
  ~FlashTaskManager();
  FlashTaskManager(const FlashTaskManager&) = delete;
  FlashTaskManager& operator=(const FlashTaskManager&) = delete;

  // Queues the task; once shut down it is abandoned at once.
  void Add(std::unique_ptr<FlashTask> task);
  // Abandons every queued task (the running one finishes).
  void AbandonPending();
  // Abandons what is queued, waits for the running task and ends the worker.
  void Shutdown();
  // True while nothing is queued or running.
  bool IsIdle() const;
  // Waits until idle; false when the time ran out.
  bool WaitIdle(uint32_t timeoutMs) const;

 private:
  void Run();
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::deque<std::unique_ptr<FlashTask>> queue_;
  bool running_ = false;
  bool stopped_ = false;
  std::thread worker_;
};

// ---------------------------------------------------------------------------

// A named memory pool: the movies that name it share one arena over one
// fixed buffer, made when the first of them loads and destroyed when the
// last goes.
class FlashMemoryPool {
 public:
  FlashMemoryPool(FlashKitBackend* backend, const char* name, uint32_t size, bool debug);
  virtual ~FlashMemoryPool();

  void Acquire();
  void Release();

  const KCORE::String& GetName() const { return name_; }
  uint32_t GetArenaId() const { return arenaId_; }
  uint32_t GetSize() const { return size_; }
  uint32_t GetUseCount() const { return useCount_; }
  bool IsDebug() const { return debug_; }
  KGSysAlloc* GetAllocator() const { return allocator_.get(); }
  // The loader is going: its kit keeps no arena from now on.
  void DetachBackend();

 private:
  FlashKitBackend* backend_;
  bool debug_;
  KCORE::String name_;
  uint32_t arenaId_;
  uint32_t size_;
  std::mutex lock_;
  uint32_t useCount_ = 0;
  std::unique_ptr<KGSysAlloc> allocator_;
};

// ---------------------------------------------------------------------------

// What a load task leaves for its movie; shared, so that a movie released
// while its load still runs leaves nothing dangling.
struct FlashMovieLoadState {
  std::mutex lock;
  std::shared_ptr<FlashKitMovieDef> definition;
  bool inProgress = false;
  bool failed = false;
  std::string error;
};

class FlashMovie : public KCORE::ResourceBase {
 public:
  FlashMovie(const char* fileName, std::shared_ptr<FlashMemoryPool> pool);
  // Releases the kit movie and definition through a release task (at once
  // on this thread while the loader shuts down).
  ~FlashMovie() override;

  // Whether the definition has loaded completely.
  bool IsLoaded() const override;
  // A load that failed: it is not tried again.
  bool HasFailed() const;
  std::string GetError() const;

  // Queues the load once (nothing while the loader shuts down, while a load
  // runs, once loaded and once failed).
  void StartLoading(FlashLoader* loader);
  // Makes the kit movie of the loaded definition; false (with a message)
  // when there is none or the kit refuses.
  bool CreateMovie();

  FlashKitMovie* GetMovie() const { return movie_.get(); }
  std::shared_ptr<FlashKitMovieDef> GetDefinition() const;
  FlashMemoryPool* GetPool() const { return pool_.get(); }
  FlashLoader* GetLoader() const { return loader_; }
  // The file's base name (after the last folder separator).
  std::string GetBaseName() const;
  // The loader is going: release on the releasing thread from now on.
  void DetachLoader() { loader_ = nullptr; }

 private:
  std::shared_ptr<FlashMemoryPool> pool_;
  FlashLoader* loader_ = nullptr;
  std::shared_ptr<FlashMovieLoadState> state_;
  std::unique_ptr<FlashKitMovie> movie_;
};

// What the warm-up task and its instance share.
struct FlashWarmUpState {
  std::atomic<bool> loaded{false};
  std::atomic<bool> abandoned{false};
  std::atomic<bool> done{false};
  std::atomic<bool> timedOut{false};
  std::atomic<uint32_t> steps{0};
};

// The view's side of an instance: `create` makes the view's movie (true
// when made); `release` is kept for the view and not called by the loader.
struct FlashMovieCallbacks {
  std::function<bool(FlashMovieInstance& instance)> create;
  std::function<void(FlashMovieInstance& instance)> release;
};

class FlashMovieInstance : public KCORE::ResourceBase {
 public:
  FlashMovieInstance(FlashMovie* movie, FlashMovieCallbacks callbacks);
  // Stops a running warm-up and waits for it (bounded, with a message).
  ~FlashMovieInstance() override;

  // Created and ready.
  bool IsLoaded() const override;
  // Loaded, or given up (the movie failed to load or the view was not made):
  // nothing more will happen to it.
  bool IsSettled() const;
  bool HasFailed() const;

  // Main thread, each loader update: makes the view once the movie loaded,
  // then starts a master menu's warm-up.
  void Update(FlashLoader* loader);

  FlashMovie* GetMovie() const { return static_cast<FlashMovie*>(movie_.Get()); }
  bool IsCreated() const { return created_; }
  bool IsViewReady() const { return viewReady_.load() || (warmUp_ && warmUp_->done.load()); }
  bool IsWarmUpStarted() const { return warmUpStarted_; }
  const FlashWarmUpState* GetWarmUp() const { return warmUp_.get(); }

 private:
  void StartWarmUp(FlashLoader* loader);

  KCORE::ResourceHandle movie_;
  FlashMovieCallbacks callbacks_;
  bool created_ = false;
  bool createFailed_ = false;
  bool warmUpStarted_ = false;
  std::atomic<bool> viewReady_{false};
  std::shared_ptr<FlashWarmUpState> warmUp_;
};

// ---------------------------------------------------------------------------

class FlashLoader : public KCORE::ResourceHandler, public KENGINE::FlashKit {
 public:
  static constexpr const char* kWarmUpFunction = "OnSubMenusLoaded";
  static constexpr float kWarmUpStep = 0.033f;
  // How long a master menu may warm up before it is shown as it is.
  static constexpr uint32_t kDefaultWarmUpLimitMs = 10000;
  // Load flags of movie definitions.
  static constexpr uint32_t kLoadFlags = 0x80;

  // Adds itself to the resource manager (when there is one) and to the
  // localization's language change.
  FlashLoader(std::unique_ptr<KCORE::LoadingLockerBase> locker, int32_t globalPoolSize, bool debug,
              std::unique_ptr<FlashKitBackend> backend = nullptr);
  ~FlashLoader() override;

  // A memory pool under its name (a later pool of the same name replaces it).
  void AddMemoryPool(const char* name, uint32_t size, bool debug);
  FlashMemoryPool* FindMemoryPool(const char* name) const;

  // A view's claim on a movie file: a new movie (with the named pool; an
  // empty name or one without a pool means none) and an instance holding it.
  KCORE::ResourceHandle CreateMovieInstance(const char* fileName, const char* arenaName,
                                            FlashMovieCallbacks callbacks);

  // The resource handler.
  void Update(KCORE::LoadingLockerBase* locker) override;
  bool IsDone() const override { return IsIdle(); }
  void OnUnreferenced(KCORE::ResourceBase* resource) override;
  void Stop() override { stopped_ = true; }
  // Every movie's load settled and every live instance settled.
  bool IsIdle() const;

  // The kit owner as the components see it.
  void AddMemoryArena(const char* name, int32_t size, bool flag) override;
  void Render() override { ProcessRenderCommands(); }
  void EndFrame() override;
  void Shutdown() override { RequestShutdown(); }

  void RequestShutdown() { shuttingDown_.store(true); }
  bool IsShuttingDown() const { return shuttingDown_.load(); }
  void AbandonPendingTasks();
  // Render thread: the queued render commands (the device side first),
  // then the frame's start.
  void ProcessRenderCommands();
  // Work for the render thread, from any thread.
  FlashRenderCommandQueue& GetRenderCommandQueue() { return renderCommands_; }
  // Main thread: whether the render side has been seen ready.
  bool IsReady() const { return ready_; }
  // Render thread: the canvas the views draw with; null before the render
  // side is made, without a graphics device and with a kit of another kind.
  PLATFORM::FLASH::Canvas* GetRenderer() const;

  // A movie file's name on disk: itself when it exists, else the same name
  // with ".gfx", else for a movie under "menu/as3/" our XML movie of that
  // name ("menu/as3/hud.swf": "menu/hud/hud.xml"; "menu/as3/popups/x.swf":
  // "menu/popups/x.xml"); empty when none exists. Separators come back as "/".
  static std::string ResolveMoviePath(const char* name);

  // The fonts from the language's settings (and on every change of language).
  void LoadFonts();
  const std::string& GetFontLibraryPath() const { return fontLibrary_; }
  const std::vector<FlashFontMapping>& GetFontMappings() const { return fontMappings_; }

  KCORE::LoadingLockerBase* GetLoadingLocker() const { return locker_.get(); }
  FlashKitBackend* GetBackend() const { return backend_.get(); }
  FlashTaskManager& GetTaskManager() { return tasks_; }
  KGFxFileOpener& GetFileOpener() { return opener_; }
  KGSysAlloc& GetGlobalAllocator() { return globalAllocator_; }
  size_t GetInstanceCount() const {
    std::lock_guard<std::recursive_mutex> guard(moviesLock_);
    return instances_.size();
  }
  size_t GetMovieCount() const;
  // Load tasks queued so far (each movie's load is queued once).
  uint32_t GetLoadTaskCount() const { return loadTasks_.load(); }
  void CountLoadTask() { loadTasks_.fetch_add(1); }

  void SetWarmUpLimitMs(uint32_t ms) { warmUpLimitMs_ = ms; }
  uint32_t GetWarmUpLimitMs() const { return warmUpLimitMs_; }

 private:
  static void OnLanguageChanged(void* self);
  void InitRendering();
  void LoadResource(FlashMovie* movie);

  KGSysAlloc globalAllocator_;
  bool debug_;
  KGFxFileOpener opener_;
  KGFxLog log_;
  KGfxTranslator translator_;
  std::unique_ptr<KCORE::LoadingLockerBase> locker_;
  std::unique_ptr<FlashKitBackend> backend_;
  std::map<std::string, std::shared_ptr<FlashMemoryPool>> pools_;
  // The movies by file name (several views may show one file) and the live
  // instances: views are made on the loading thread while the main thread
  // updates.
  mutable std::recursive_mutex moviesLock_;
  std::multimap<std::string, FlashMovie*> movies_;
  std::vector<FlashMovieInstance*> instances_;
  std::string fontLibrary_;
  std::vector<FlashFontMapping> fontMappings_;
  std::atomic<bool> renderReady_{false};
  bool ready_ = false;
  bool stopped_ = false;
  std::atomic<bool> shuttingDown_{false};
  std::atomic<uint32_t> loadTasks_{0};
  uint32_t warmUpLimitMs_ = kDefaultWarmUpLimitMs;
  bool inResourceManager_ = false;
  FlashRenderCommandQueue renderCommands_;
  // Last, so that it ends first: the tasks it still runs touch the rest.
  FlashTaskManager tasks_;
};

// Parses one font mapping value: the real font name before the first ",",
// each later part adding its style ("fauxbold", "fauxitalic", "bold",
// "italic"; the first of these names a part contains wins).
FlashFontMapping ParseFontMapping(const char* name, const char* value);

}  // namespace KFLASH
