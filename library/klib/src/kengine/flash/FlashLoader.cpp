/*
 * Loads menu movies on one worker thread and brings their views to a showable state from the
 * thread that calls FlashLoader::Update. Each movie shares a locked load state with its load task,
 * and Update polls that state. Once the definition has all its frames, the instance makes its
 * view, and a master menu's view is also stepped on the worker until its script calls back.
 * Loading starts only after the render thread has drained the posted InitRendering command.
 * Destroying a movie hands its view, definition and arena use to a release task, which queues
 * behind the movie's own load.
 */
#include "kengine/flash/FlashLoader.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <strings.h>

#include "kcore/debug/Debug.h"
#include "kcore/debug/Fatal.h"
#include "kcore/file/File.h"
#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/property/PropertyTable.h"
#include "kcore/resource/ResourceManager.h"
#include "kcore/text/Localization.h"
#include "kengine/flash/FlashKitHost.h"

namespace KFLASH {

namespace {

// Read once, by a FlashLoader built without a backend of its own. Null makes that loader build a
// FlashKitHost, and a later change leaves existing loaders as they are.
std::atomic<FlashKitBackendMaker> g_flashBackendMaker{nullptr};
// Every pool made takes the next arena id; 0 is the global arena.
std::atomic<uint32_t> g_flashNextArenaId{1};

// How long a movie's destruction waits for its warm-up to stop.
constexpr uint32_t kFlashWarmUpStopWaitMs = 5000;

// The steady clock does not jump when the system time is set, so deadlines computed from it hold.
uint64_t FlashLoaderNowMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// The result reaches the movie only through the shared state. The task co-owns that state and the
// pool, so both outlive a movie destroyed while its load is still running. The loader is a plain
// pointer: its destructor joins the worker before its members go.
class LoadMovieTask : public FlashTask {
 public:
  LoadMovieTask(FlashLoader* loader, std::shared_ptr<FlashMemoryPool> pool, std::string fileName,
                std::shared_ptr<FlashMovieLoadState> state)
      : loader_(loader), pool_(std::move(pool)), fileName_(std::move(fileName)), state_(std::move(state)) {}

  void Execute() override {
    std::string error;
    std::shared_ptr<FlashKitMovieDef> definition;
    const std::string path = FlashLoader::ResolveMoviePath(fileName_.c_str());
    if (path.empty()) {
      error = "no such file (nor as .gfx)";
    } else if (FlashKitBackend* backend = loader_->GetBackend()) {
      definition = backend->CreateMovieDef(path.c_str(), FlashLoader::kLoadFlags, pool_ ? pool_->GetArenaId() : 0,
                                           &error);
      // A backend may refuse without giving a reason; the log line and GetError still get one.
      if (!definition && error.empty()) error = "the kit refused it";
    } else {
      error = "no menu kit is installed";
    }
    if (!definition) {
      KCORE::DebugPrint("Default", "flash: movie '%s' not loaded: %s\n", fileName_.c_str(), error.c_str());
    }
    // The lock is taken only after the slow work, so IsLoaded and HasFailed can be polled during a
    // load. The fields change under one hold, and a reader sees either the old state or the
    // finished one.
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->definition = std::move(definition);
    // Tests the member, not the local, which is empty after the move above.
    state_->failed = state_->definition == nullptr;
    state_->error = std::move(error);
    state_->inProgress = false;
  }

  // Dropped before it ran: no definition, and no failure either (the loader
  // is going).
  void Abandon() override {
    // With failed left unset, a later StartLoading may queue this load again.
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->inProgress = false;
  }

 private:
  FlashLoader* loader_;
  std::shared_ptr<FlashMemoryPool> pool_;
  std::string fileName_;
  std::shared_ptr<FlashMovieLoadState> state_;
};

class ReleaseMovieTask : public FlashTask {
 public:
  ReleaseMovieTask(std::unique_ptr<FlashKitMovie> movie, std::shared_ptr<FlashMovieLoadState> state,
                   std::shared_ptr<FlashMemoryPool> pool)
      : movie_(std::move(movie)), state_(std::move(state)), pool_(std::move(pool)) {}

  void Execute() override {
    std::shared_ptr<FlashKitMovieDef> definition;
    {
      std::lock_guard<std::mutex> guard(state_->lock);
      // Taken out under the lock but waited for and destroyed outside it, so nobody polling the
      // state is held up. GetDefinition returns null from here on.
      definition = std::move(state_->definition);
    }
    // A definition can exist while its frames still load, so that load is let end before anything
    // it uses is torn down.
    if (definition) definition->WaitForLoadFinish(true);
    // The order matters: view, then definition, then arena. Both objects were made with the pool's
    // arena id, so their memory has to be back before Release, which may destroy the arena.
    movie_.reset();
    definition.reset();
    if (pool_) {
      pool_->Release();
      pool_.reset();
    }
  }
  // A release always happens: dropped, it runs on the dropping thread.
  void Abandon() override { Execute(); }

 private:
  std::unique_ptr<FlashKitMovie> movie_;
  std::shared_ptr<FlashMovieLoadState> state_;
  std::shared_ptr<FlashMemoryPool> pool_;
};

// Steps a master menu on the worker until its script calls the warm-up function, the limit passes,
// or the instance or loader is going. Every way out must reach Complete, because the instance
// shows its view, and its destructor stops waiting, only once done is set.
class UpdateViewTask : public FlashTask {
 public:
  UpdateViewTask(FlashLoader* loader, FlashKitMovie* movie, std::string name, std::shared_ptr<FlashWarmUpState> state,
                 uint32_t limitMs)
      : loader_(loader), movie_(movie), name_(std::move(name)), state_(std::move(state)), limitMs_(limitMs) {}

  void Execute() override {
    if (loader_->IsShuttingDown()) return Complete();
    // The callback captures this copy instead of the task, so it still has a valid state if the
    // movie keeps the function longer than the task lives.
    std::shared_ptr<FlashWarmUpState> state = state_;
    if (!movie_ || !movie_->SetRootFunction(FlashLoader::kWarmUpFunction, [state] { state->loaded = true; })) {
      KCORE::DebugPrint("Default", "flash: master menu '%s' has no root to warm up; shown as it is\n", name_.c_str());
      return Complete();
    }
    // Counted from the start of the task, so time spent queued behind other loads does not use up
    // the limit.
    const uint64_t deadline = FlashLoaderNowMs() + limitMs_;
    // A loader shutting down stops the warm-up too: its destruction waits
    // for this task.
    while (!state->loaded && !state->abandoned && !loader_->IsShuttingDown()) {
      if (FlashLoaderNowMs() >= deadline) {
        state->timedOut = true;
        KCORE::DebugPrint("Default",
                          "flash: master menu '%s' did not call %s within %u ms (%u steps); shown without waiting\n",
                          name_.c_str(), FlashLoader::kWarmUpFunction, limitMs_, state->steps.load());
        break;
      }
      // The steps follow each other without sleeping, so movie time runs as fast as the worker can
      // go: 100 steps advance it by 100 times kWarmUpStep, however little real time passes. The
      // deadline is looked at between steps, so one long step can overrun it.
      movie_->Advance(FlashLoader::kWarmUpStep, 1);
      state->steps.fetch_add(1);
      std::this_thread::yield();
    }
    // Must come before Complete: once done is set, the instance may use the view or let it go, so
    // the worker's last touch of the movie is here.
    movie_->RemoveRootFunction(FlashLoader::kWarmUpFunction);
    Complete();
  }

  // The movie is not touched. Setting done as well spares the instance's destructor its full wait
  // for a task that will never run.
  void Abandon() override {
    state_->abandoned = true;
    Complete();
  }

 private:
  void Complete() { state_->done = true; }

  FlashLoader* loader_;
  FlashKitMovie* movie_;
  std::string name_;
  std::shared_ptr<FlashWarmUpState> state_;
  uint32_t limitMs_;
};

// Case is ignored: "MasterMenuMain.swf" has the prefix "mastermenu", while "menu.swf" is already
// too short at 8 characters against 10.
bool FlashLoaderHasPrefix(const std::string& text, const char* prefix) {
  const size_t length = std::strlen(prefix);
  return text.size() >= length && strncasecmp(text.c_str(), prefix, length) == 0;
}

}  // namespace

void SetFlashKitBackendMaker(FlashKitBackendMaker maker) { g_flashBackendMaker.store(maker); }

// ---------------------------------------------------------------------------

FlashTaskManager::FlashTaskManager() : worker_([this] { Run(); }) {}

FlashTaskManager::~FlashTaskManager() { Shutdown(); }

// Takes ownership. A task added after shutdown is abandoned on the calling thread, outside the
// lock, since its Abandon may be a whole release.
void FlashTaskManager::Add(std::unique_ptr<FlashTask> task) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!stopped_) {
      queue_.push_back(std::move(task));
      // The worker and the callers of WaitIdle wait on the same condition; waking just one could
      // pick a WaitIdle caller and leave the worker asleep.
      changed_.notify_all();
      return;
    }
  }
  task->Abandon();
}

// Drops what is queued but not the task already running. The swap empties the queue under the
// lock, and the tasks are then abandoned without it, in the order they were added. The notify is
// for WaitIdle, whose condition may have just come true.
void FlashTaskManager::AbandonPending() {
  std::deque<std::unique_ptr<FlashTask>> dropped;
  {
    std::lock_guard<std::mutex> guard(lock_);
    dropped.swap(queue_);
    changed_.notify_all();
  }
  for (auto& task : dropped) task->Abandon();
}

// Setting stopped_ first closes the queue, so nothing can slip in between dropping the pending
// tasks and the join. The join lasts as long as the running task does. A second call, such as the
// destructor's after the loader's, finds no joinable worker and returns.
void FlashTaskManager::Shutdown() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (stopped_ && !worker_.joinable()) return;
    stopped_ = true;
  }
  AbandonPending();
  if (worker_.joinable()) worker_.join();
}

// A running task has already left the queue, so an empty queue alone does not mean idle.
bool FlashTaskManager::IsIdle() const {
  std::lock_guard<std::mutex> guard(lock_);
  return queue_.empty() && !running_;
}

// Returns false when the time runs out. A task must not call this: it would count itself as
// running and wait out the whole timeout.
bool FlashTaskManager::WaitIdle(uint32_t timeoutMs) const {
  std::unique_lock<std::mutex> guard(lock_);
  return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                           [this] { return queue_.empty() && !running_; });
}

void FlashTaskManager::Run() {
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    changed_.wait(guard, [this] { return stopped_ || !queue_.empty(); });
    // The wait ended with nothing queued, so stopped_ must be set. Tasks still queued at a stop
    // would run before this return.
    if (queue_.empty()) return;
    std::unique_ptr<FlashTask> task = std::move(queue_.front());
    queue_.pop_front();
    // Set in the same hold of the lock as the pop, so IsIdle cannot look in between and miss the
    // task.
    running_ = true;
    guard.unlock();
    task->Execute();
    // Destroyed before running_ is cleared, so an idle manager also means that the task's
    // references to pool, state and movie are gone. It happens unlocked because those destructors
    // can be slow.
    task.reset();
    guard.lock();
    running_ = false;
    changed_.notify_all();
  }
}

// ---------------------------------------------------------------------------

FlashMemoryPool::FlashMemoryPool(FlashKitBackend* backend, const char* name, uint32_t size, bool debug)
    : backend_(backend), debug_(debug), name_(name ? name : ""), arenaId_(g_flashNextArenaId.fetch_add(1)),
      size_(size) {}

// The allocator exists only between the first Acquire and the last Release, so there is an arena
// to destroy here only if uses are still open.
FlashMemoryPool::~FlashMemoryPool() {
  if (allocator_ && backend_) backend_->DestroyArena(arenaId_);
}

// Called as the loader goes, since movies can keep the pool alive beyond the backend. The use
// count and allocator stay, so later Release calls still count down and just skip the backend.
void FlashMemoryPool::DetachBackend() {
  std::lock_guard<std::mutex> guard(lock_);
  if (allocator_ && backend_) backend_->DestroyArena(arenaId_);
  backend_ = nullptr;
}

// The arena is made on first use and shared after that. Two movies on one pool take the count to
// 1, which creates it, and then 2; their releases go to 1 and then 0, which destroys it.
void FlashMemoryPool::Acquire() {
  std::lock_guard<std::mutex> guard(lock_);
  if (useCount_ == 0) {
    allocator_ = std::make_unique<KGSysAlloc>(name_.c_str(), size_);
    if (backend_) backend_->CreateArena(arenaId_, allocator_.get());
  }
  ++useCount_;
}

void FlashMemoryPool::Release() {
  std::lock_guard<std::mutex> guard(lock_);
  // A surplus release is ignored; decrementing the count at zero would break it for the next
  // Acquire.
  if (useCount_ == 0) return;
  if (--useCount_ != 0) return;
  // The backend was handed the raw allocator pointer in CreateArena, so its arena goes before the
  // allocator does.
  if (backend_ && !backend_->DestroyArena(arenaId_)) {
    KCORE::DebugPrint("Default", "flash: memory arena '%s' still had blocks in use when released\n", name_.c_str());
  }
  allocator_.reset();
}

// ---------------------------------------------------------------------------

FlashMovie::FlashMovie(const char* fileName, std::shared_ptr<FlashMemoryPool> pool)
    : KCORE::ResourceBase(fileName), pool_(std::move(pool)), state_(std::make_shared<FlashMovieLoadState>()) {
  // Matched by the Release in ReleaseMovieTask, not in the destructor, so the arena lasts until
  // the view and definition are gone.
  if (pool_) pool_->Acquire();
}

// Normally the release is queued, which puts it after a load of this movie queued earlier. Without
// a loader, during its shutdown, or after a fatal disk error, it runs on this thread instead.
FlashMovie::~FlashMovie() {
  auto task = std::make_unique<ReleaseMovieTask>(std::move(movie_), state_, std::move(pool_));
  if (!loader_ || loader_->IsShuttingDown() || KCORE::HasFatalDiskErrorOccurred()) {
    if (loader_) {
      // This drops the queued tasks of every movie, not just this one, so the wait below is only
      // for the task already running.
      loader_->AbandonPendingTasks();
      // A load still running writes into the shared state; let it end first.
      if (!loader_->GetTaskManager().WaitIdle(kFlashWarmUpStopWaitMs)) {
        KCORE::DebugPrint("Default", "flash: the loader's worker did not finish within %u ms; '%s' released anyway\n",
                          kFlashWarmUpStopWaitMs, GetName().c_str());
      }
    }
    task->Execute();
  } else {
    loader_->GetTaskManager().Add(std::move(task));
  }
}

// Having a definition is not enough, as frames can arrive after it does: at frame 12 of 40 this is
// still false.
bool FlashMovie::IsLoaded() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  const FlashKitMovieDef* definition = state_->definition.get();
  return definition && definition->GetLoadingFrame() == definition->GetFrameCount();
}

bool FlashMovie::HasFailed() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->failed;
}

std::string FlashMovie::GetError() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->error;
}

std::shared_ptr<FlashKitMovieDef> FlashMovie::GetDefinition() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->definition;
}

std::string FlashMovie::GetBaseName() const {
  const std::string name(GetName().c_str());
  const size_t slash = name.find_last_of("/\\");
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Update calls this again and again, so repeated calls must be harmless. Testing and setting
// inProgress under one lock lets only one load be queued at a time.
void FlashMovie::StartLoading(FlashLoader* loader) {
  if (!loader || loader->IsShuttingDown()) return;
  loader_ = loader;
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    // A failed load is not tried again: it said why once.
    if (state_->definition || state_->inProgress || state_->failed) return;
    state_->inProgress = true;
  }
  loader->CountLoadTask();
  // The state's lock must be free here: a stopped manager calls Abandon on this thread at once,
  // and LoadMovieTask::Abandon takes that same lock.
  loader->GetTaskManager().Add(std::make_unique<LoadMovieTask>(loader, pool_, GetName().c_str(), state_));
}

// Makes the view in the movie's own arena, on the calling thread; an existing view counts as
// success. Failure is not remembered here but by FlashMovieInstance, which does not try again.
bool FlashMovie::CreateMovie() {
  if (movie_) return true;
  std::shared_ptr<FlashKitMovieDef> definition = GetDefinition();
  if (!definition) {
    KCORE::DebugPrint("Default", "flash: movie '%s' is not loaded; no view made\n", GetName().c_str());
    return false;
  }
  std::string error;
  movie_ = definition->CreateInstance(pool_ ? pool_->GetArenaId() : 0, &error);
  if (!movie_) {
    KCORE::DebugPrint("Default", "flash: movie '%s' not made: %s\n", GetName().c_str(), error.c_str());
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------

FlashMovieInstance::FlashMovieInstance(FlashMovie* movie, FlashMovieCallbacks callbacks)
    : KCORE::ResourceBase(movie ? movie->GetName().c_str() : ""), movie_(movie), callbacks_(std::move(callbacks)) {}

// The warm-up task steps the view through a plain pointer, so the destructor asks it to stop and
// waits for done before the instance drops its movie. The wait is bounded, and running out of time
// is logged.
FlashMovieInstance::~FlashMovieInstance() {
  if (warmUp_) {
    warmUp_->abandoned = true;
    const uint64_t deadline = FlashLoaderNowMs() + kFlashWarmUpStopWaitMs;
    while (!warmUp_->done && FlashLoaderNowMs() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!warmUp_->done) {
      KCORE::DebugPrint("Default", "flash: the warm-up of '%s' did not stop within %u ms\n", GetName().c_str(),
                        kFlashWarmUpStopWaitMs);
    }
  }
}

bool FlashMovieInstance::IsLoaded() const { return created_ && IsViewReady(); }

bool FlashMovieInstance::HasFailed() const { return createFailed_ || (GetMovie() && GetMovie()->HasFailed()); }

bool FlashMovieInstance::IsSettled() const { return IsLoaded() || HasFailed(); }

// Moves the instance on by one stage per call: wait for the definition, make the view, then for a
// master menu start the warm-up and poll it. A failure to make the view is final.
void FlashMovieInstance::Update(FlashLoader* loader) {
  if (!loader || loader->IsShuttingDown()) return;
  FlashMovie* movie = GetMovie();
  if (!movie || createFailed_) return;
  if (!created_) {
    if (!movie->IsLoaded()) return;
    // A create callback replaces CreateMovie entirely, so making the view is then its job; its
    // result alone decides success.
    created_ = callbacks_.create ? callbacks_.create(*this) : movie->CreateMovie();
    if (!created_) {
      createFailed_ = true;
      KCORE::DebugPrint("Default", "flash: the view of '%s' was not made\n", GetName().c_str());
      return;
    }
    std::shared_ptr<FlashKitMovieDef> definition = movie->GetDefinition();
    // Both the file name and the movie's data type must match. Any other movie is ready as soon as
    // its view exists.
    const bool master = FlashLoaderHasPrefix(movie->GetBaseName(), "mastermenu") && definition &&
                        definition->GetMovieDataType() == 1;
    if (!master) viewReady_ = true;
    return;
  }
  if (!viewReady_ && !warmUpStarted_) StartWarmUp(loader);
  // Done is also set after a timeout, an abandoned task or a missing root, so a warm-up that fails
  // delays the view but does not hide it for good.
  if (warmUp_ && warmUp_->done) viewReady_ = true;
}

void FlashMovieInstance::StartWarmUp(FlashLoader* loader) {
  warmUpStarted_ = true;
  warmUp_ = std::make_shared<FlashWarmUpState>();
  // The view goes to the worker as a plain pointer, and the shared state is the only channel back.
  loader->GetTaskManager().Add(std::make_unique<UpdateViewTask>(loader, GetMovie()->GetMovie(), GetName().c_str(),
                                                                warmUp_, loader->GetWarmUpLimitMs()));
}

// ---------------------------------------------------------------------------

FlashLoader::FlashLoader(std::unique_ptr<KCORE::LoadingLockerBase> locker, int32_t globalPoolSize, bool debug,
                         std::unique_ptr<FlashKitBackend> backend)
    : globalAllocator_("Global", globalPoolSize > 0 ? static_cast<uint32_t>(globalPoolSize) : 0u), debug_(debug),
      locker_(std::move(locker)), backend_(std::move(backend)) {
  if (!backend_) {
    FlashKitBackendMaker maker = g_flashBackendMaker.load();
    backend_ = maker ? maker() : std::make_unique<FlashKitHost>();
  }
  // Needs backend_ in place, because it ends by passing the fonts on to it.
  LoadFonts();
  if (KCORE::Localization* localization = KCORE::Localization::Get()) {
    localization->AddLanguageChangedListener(this, &FlashLoader::OnLanguageChanged);
  }
  // The device side is made on the render thread, before its first frame.
  renderCommands_.Post([this] { InitRendering(); });
  if (KCORE::ResourceManager* manager = KCORE::ResourceManager::Get()) {
    manager->AddHandler(this);
    inResourceManager_ = true;
  }
}

// The order matters. The loader first leaves the manager and the localization so that neither
// calls into it, then flags shutdown so that a running warm-up stops, and only then joins the
// worker. Movies, instances and pools are detached last, when no task can still use them.
FlashLoader::~FlashLoader() {
  if (inResourceManager_) {
    if (KCORE::ResourceManager* manager = KCORE::ResourceManager::Get()) {
      const bool locked = manager->TryLock();
      manager->RemoveHandler(this);
      manager->UnlockIf(locked);
    }
  }
  if (KCORE::Localization* localization = KCORE::Localization::Get()) {
    localization->RemoveLanguageChangedListener(this, &FlashLoader::OnLanguageChanged);
  }
  RequestShutdown();
  if (backend_) backend_->AbandonLoads();
  tasks_.Shutdown();
  // Movies still held by views outlive the loader: they release on their own
  // thread from now on.
  std::lock_guard<std::recursive_mutex> guard(moviesLock_);
  for (auto& entry : movies_) {
    entry.second->SetHandler(nullptr);
    entry.second->DetachLoader();
  }
  for (FlashMovieInstance* instance : instances_) instance->SetHandler(nullptr);
  // Movies hold their pools by shared pointer and may outlive the backend, which goes with this
  // loader.
  for (auto& entry : pools_) entry.second->DetachBackend();
}

void FlashLoader::OnLanguageChanged(void* self) { static_cast<FlashLoader*>(self)->LoadFonts(); }

// No arena is made yet; that waits for the first movie's Acquire.
void FlashLoader::AddMemoryPool(const char* name, uint32_t size, bool debug) {
  if (!name) return;
  pools_[name] = std::make_shared<FlashMemoryPool>(backend_.get(), name, size, debug);
}

void FlashLoader::AddMemoryArena(const char* name, int32_t size, bool flag) {
  // A negative size becomes 0; a bare cast would turn -1 into 4294967295.
  AddMemoryPool(name, size > 0 ? static_cast<uint32_t>(size) : 0u, flag);
}

FlashMemoryPool* FlashLoader::FindMemoryPool(const char* name) const {
  if (!name) return nullptr;
  auto found = pools_.find(name);
  return found == pools_.end() ? nullptr : found->second.get();
}

// Each call makes a new movie, even for a file name already in use. An unknown arena name leaves
// the pool null, which means arena 0. Nothing loads here: a later Update starts it, and a null or
// empty name ends as a failed load.
KCORE::ResourceHandle FlashLoader::CreateMovieInstance(const char* fileName, const char* arenaName,
                                                       FlashMovieCallbacks callbacks) {
  std::shared_ptr<FlashMemoryPool> pool;
  if (arenaName && *arenaName) {
    auto found = pools_.find(arenaName);
    if (found != pools_.end()) pool = found->second;
  }
  const char* name = fileName ? fileName : "";
  auto* movie = new FlashMovie(name, std::move(pool));
  movie->SetHandler(this);
  movie->SetDestroyWhenUnreferenced(true);
  {
    std::lock_guard<std::recursive_mutex> guard(moviesLock_);
    movies_.emplace(name, movie);
  }
  auto* instance = new FlashMovieInstance(movie, std::move(callbacks));
  instance->SetHandler(this);
  instance->SetDestroyWhenUnreferenced(true);
  std::lock_guard<std::recursive_mutex> guard(moviesLock_);
  instances_.push_back(instance);
  return KCORE::ResourceHandle(instance);
}

size_t FlashLoader::GetMovieCount() const {
  std::lock_guard<std::recursive_mutex> guard(moviesLock_);
  return movies_.size();
}

// Tries the name as given, then with a .gfx extension, then as the XML movie, and returns the
// first that exists on disk, or an empty string. LoadFonts uses it for font libraries too.
std::string FlashLoader::ResolveMoviePath(const char* name) {
  if (!name || !*name) return std::string();
  // The kit finds a movie's own files beside it by "/" separators.
  std::string found(name);
  std::replace(found.begin(), found.end(), '\\', '/');
  if (KCORE::FileExists(name, KCORE::FileFlags::DiskOnly)) return found;
  std::string other(found);
  const size_t dot = other.rfind('.');
  const size_t slash = other.find_last_of("/\\");
  // Only a dot after the last slash starts an extension: "menu/hud.swf" becomes "menu/hud.gfx",
  // but "menu.v2/hud" keeps its folder and becomes "menu.v2/hud.gfx".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) other.erase(dot);
  other += ".gfx";
  if (KCORE::FileExists(other.c_str(), KCORE::FileFlags::DiskOnly)) return other;
  // Our own movies are XML in a folder of their own: "menu/as3/hud.swf" is
  // "menu/hud/hud.xml", "menu/as3/popups/ok.swf" is "menu/popups/ok.xml".
  const size_t as3 = found.rfind("menu/as3/");
  if (as3 != std::string::npos && dot != std::string::npos && dot > as3) {
    // The 5 keeps "menu/" and the 9 skips "menu/as3/". For "data/menu/as3/hud.swf", as3 is 5 and
    // dot is 17, so head is "data/menu/", rest is the 3 characters "hud", and the result is
    // "data/menu/hud/hud.xml".
    const std::string head = found.substr(0, as3 + 5);
    const std::string rest = found.substr(as3 + 9, dot - (as3 + 9));
    const std::string xml = rest.find('/') == std::string::npos ? head + rest + "/" + rest + ".xml" : head + rest + ".xml";
    if (KCORE::FileExists(xml.c_str(), KCORE::FileFlags::DiskOnly)) return xml;
  }
  return std::string();
}

void FlashLoader::LoadResource(FlashMovie* movie) {
  // Before the render side is ready this does nothing; the movie stays listed and a later Update
  // tries again.
  if (ready_) movie->StartLoading(this);
}

void FlashLoader::Update(KCORE::LoadingLockerBase*) {
  if (stopped_) return;
  {
    std::lock_guard<std::recursive_mutex> guard(moviesLock_);
    for (auto& entry : movies_) {
      LoadResource(entry.second);
      if (entry.second->IsLoaded()) entry.second->NotifyListenersOnce(KCORE::ResourceEvent::Loaded);
    }
  }
  if (!ready_) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // The acquire pairs with the release store in InitRendering, so what the backend set up on the
    // render thread is visible here. Once true, ready_ is not read from the atomic again.
    ready_ = renderReady_.load(std::memory_order_acquire);
    if (!ready_) return;
  }
  // By index: a view made here may ask for or let go of instances.
  std::lock_guard<std::recursive_mutex> guard(moviesLock_);
  // The lock is recursive, so a create callback may add or drop instances on this thread. The size
  // is read afresh each round; a removal shifts later entries down, so one may be passed over
  // until the next Update.
  for (size_t i = 0; i < instances_.size(); ++i) {
    FlashMovieInstance* instance = instances_[i];
    if (FlashMovie* movie = instance->GetMovie()) movie->StartLoading(this);
    instance->Update(this);
  }
}

// A failed instance counts as settled, so one broken movie does not keep the loader busy forever.
// With no instances it is idle.
bool FlashLoader::IsIdle() const {
  std::lock_guard<std::recursive_mutex> guard(moviesLock_);
  for (const FlashMovieInstance* instance : instances_) {
    if (!instance->IsSettled()) return false;
  }
  return true;
}

void FlashLoader::OnUnreferenced(KCORE::ResourceBase* resource) {
  if (auto* instance = dynamic_cast<FlashMovieInstance*>(resource)) {
    std::lock_guard<std::recursive_mutex> guard(moviesLock_);
    instances_.erase(std::remove(instances_.begin(), instances_.end(), instance), instances_.end());
    return;
  }
  if (auto* movie = dynamic_cast<FlashMovie*>(resource)) {
    std::lock_guard<std::recursive_mutex> guard(moviesLock_);
    // Searched by pointer, since several movies can carry the same file name.
    for (auto it = movies_.begin(); it != movies_.end(); ++it) {
      if (it->second == movie) {
        movies_.erase(it);
        break;
      }
    }
  }
}

// Queued releases are not lost: their Abandon carries them out on the calling thread.
void FlashLoader::AbandonPendingTasks() {
  if (backend_) backend_->AbandonLoads();
  tasks_.AbandonPending();
}

void FlashLoader::InitRendering() {
  if (renderReady_.load(std::memory_order_acquire)) return;
  if (backend_) backend_->InitRendering();
  // Stored last, because Update takes it as the sign that the backend's render side is complete.
  renderReady_.store(true, std::memory_order_release);
}

// The first call makes the calling thread the render thread and runs the InitRendering posted by
// the constructor, before the backend's first BeginFrame. Until this has run, no movie loads.
void FlashLoader::ProcessRenderCommands() {
  if (!renderCommands_.IsRenderThread()) renderCommands_.SetRenderThreadToCurrent();
  renderCommands_.Drain();
  if (backend_) backend_->BeginFrame();
}

PLATFORM::FLASH::Canvas* FlashLoader::GetRenderer() const {
  const auto* host = dynamic_cast<const FlashKitHost*>(backend_.get());
  // Null as well when the backend is of another kind than FlashKitHost.
  return host ? host->GetCanvas() : nullptr;
}

void FlashLoader::EndFrame() {
  if (backend_) backend_->EndFrame();
}

// ---------------------------------------------------------------------------

FlashFontMapping ParseFontMapping(const char* name, const char* value) {
  // The value is a font name followed by comma-separated flags: "Menu Font,bold,italic" gives
  // "Menu Font" with Bold and Italic. Without a comma the whole text is the name. Each part sets
  // at most one flag, so "bold italic" between two commas gives only Bold, and the match is
  // case-sensitive.
  FlashFontMapping mapping;
  mapping.name = name ? name : "";
  const std::string text = value ? value : "";
  size_t comma = text.find(',');
  mapping.fontName = text.substr(0, comma);
  while (comma != std::string::npos) {
    const size_t next = text.find(',', comma + 1);
    // In that example comma is 9 and next is 14, so the part is 14 - 9 - 1 = 4 characters, "bold".
    // The last part has no next comma and runs to the end.
    const std::string part = text.substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
    // Longer names first: "fauxbold" holds "bold".
    if (part.find("fauxbold") != std::string::npos) {
      mapping.flags |= FlashFontFlags::FauxBold;
    } else if (part.find("fauxitalic") != std::string::npos) {
      mapping.flags |= FlashFontFlags::FauxItalic;
    } else if (part.find("bold") != std::string::npos) {
      mapping.flags |= FlashFontFlags::Bold;
    } else if (part.find("italic") != std::string::npos) {
      mapping.flags |= FlashFontFlags::Italic;
    }
    comma = next;
  }
  return mapping;
}

// Runs at construction and after each language change, so both results are cleared first and
// nothing of the previous language stays.
void FlashLoader::LoadFonts() {
  fontLibrary_.clear();
  fontMappings_.clear();
  std::vector<std::string> roots;
  if (const KCORE::Localization* localization = KCORE::Localization::Get()) {
    for (size_t i = 0; i < localization->GetLanguageCount(); ++i) {
      if (localization->GetLanguageFileNumber(i) == localization->GetLanguage()) {
        // Languages can share a file number, and each match adds a root. The mappings of all roots
        // add up, while a library found under a later root replaces an earlier one.
        roots.push_back("Localization." + localization->GetLanguageName(i));
      }
    }
  }
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  for (const std::string& root : roots) {
    if (!pool) break;
    KCORE::Property<KCORE::String> library;
    if (library.BindExisting(KCORE::PropertyPath((root + ".Fonts.FontLibrary").c_str())) &&
        !library.Get().IsEmpty()) {
      const std::string path = ResolveMoviePath((std::string("data/menu/fonts/") + library.Get().c_str()).c_str());
      if (path.empty()) {
        KCORE::DebugPrint("Default", "flash: font library '%s' not found\n", library.Get().c_str());
      } else {
        fontLibrary_ = path;
      }
    }
    const KCORE::PropertyPath tablePath((root + ".Fonts.FontMapping").c_str());
    if (pool->FindBlock(tablePath)) {
      KCORE::PropertyTable table(tablePath);
      for (KCORE::PropertyBlockBase* block : table.GetProperties()) {
        // The cast below is valid only for a single string value, so entries of other types and
        // arrays are passed over.
        if (!block || block->GetType() != KCORE::PropertyTypeOf<KCORE::String>::value || block->IsArray()) continue;
        const auto* value = static_cast<const KCORE::String*>(block->GetValueAddress(0));
        fontMappings_.push_back(ParseFontMapping(block->GetPath().GetLastPartName().c_str(), value->c_str()));
      }
    }
  }
  // Without a library of the language's own, the movies' names map through
  // the kit's default map.
  if (fontLibrary_.empty() && KCORE::FileExists("data/menu/fonts/fonts.txt", KCORE::FileFlags::DiskOnly)) {
    fontLibrary_ = "data/menu/fonts/fonts.txt";
  }
  // The mappings go out even when no library was found; FlashKitHost then sets the map and loads
  // no library.
  if (backend_) backend_->SetFonts(fontLibrary_, fontMappings_);
}

}  // namespace KFLASH
