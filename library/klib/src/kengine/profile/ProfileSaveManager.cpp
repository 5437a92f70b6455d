/*
 * Runs save, load, delete and list requests as jobs on a worker thread and reports the results to
 * the requester. A request checks its names, then Enqueue gives a Job to a ProfileJobRing;
 * StartJob makes it current_ and drives the state context, whose Push has RunJob posted to the
 * worker. The worker hands back Completed, the context returns to Idle and sets a status, and
 * FinishJob deals with the completion. Without an outside ring, Pump or WaitIdle must be called to
 * move jobs on. mutex_ guards pending handles, deferred completions and the last message.
 */
#include "kengine/profile/ProfileSaveManager.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "kcore/debug/Debug.h"
#include "kcore/debug/Fatal.h"
#include "kcore/file/File.h"
#include "kcore/thread/Thread.h"
#include "kcore/time/Timer.h"
#include "platform/system/Folders.h"

namespace KENGINE {

namespace {

constexpr const char* kProfileSaveTarget = "ProfileSave";
// A description file is a few kilobytes at most; anything larger is not one.
constexpr uint64_t kProfileSaveDescriptionLimit = 64 * 1024;
// Generated names step on by a millisecond while taken.
constexpr uint32_t kProfileSaveMaximumFolders = 1000;

bool ProfileSaveReadWhole(const std::string& path, uint64_t limit, std::vector<uint8_t>* bytes, std::string* why) {
  KCORE::File file;
  const uint32_t flags = KCORE::FileFlags::Read | KCORE::FileFlags::DiskOnly | KCORE::FileFlags::MayFail;
  if (!file.Open(path.c_str(), flags)) return (*why = "\"" + path + "\" cannot be opened"), false;
  const uint64_t size = file.GetSize();
  if (size > limit) return (*why = "\"" + path + "\" is too large"), false;
  bytes->resize(static_cast<size_t>(size));
  if (size != 0 && file.Read(bytes->data(), size) != size) return (*why = "\"" + path + "\" cannot be read"), false;
  return true;
}

// Runs `call` into a save object while the object lives; false (and `gone`
// set) once it has been destroyed.
template <typename Call>
bool ProfileSaveCallObject(ProfileSaveObject::Lifetime& lifetime, bool* gone, Call&& call) {
  // Held for the whole call, so EndSaveRequests on another thread waits until the object is no
  // longer in use. The call itself must not destroy the object: the mutex is not recursive.
  std::lock_guard<std::mutex> lock(lifetime.mutex);
  if (!lifetime.alive) {
    *gone = true;
    return false;
  }
  return call();
}

// Takes the locks one after another, never two together. An empty list counts as alive, so a
// delete, or a save without objects, still reaches its completion.
bool ProfileSaveAllAlive(const std::vector<std::shared_ptr<ProfileSaveObject::Lifetime>>& lifetimes) {
  for (const auto& lifetime : lifetimes) {
    std::lock_guard<std::mutex> lock(lifetime->mutex);
    if (!lifetime->alive) return false;
  }
  return true;
}

}  // namespace

// One request from Enqueue to FinishJob. Shared pointers in queued_, current_, the ring's
// callbacks and the worker's task keep it alive until the last of them lets go. objects,
// lifetimes, fileNames and mayBeMissing are parallel: index i means the same object in all four.
struct ProfileSaveManagerPC::Job {
  enum class Kind { Save, Load, Delete, List };
  Kind kind = Kind::Save;
  JobHandle handle = 0;
  // Written by the worker before its step back; read on the polling thread
  // after the worker is idle.
  bool ok = false;
  // Set once, by FinishJob or FinishQueuedSaves; StartJob and FinishJob leave a finished job
  // alone.
  bool finished = false;
  ProfileSaveDescription description;
  // Target of a load or delete; a save keeps its folder in description.folder.
  ProfileSaveFolderId folder;
  std::vector<ProfileSaveObject*> objects;
  // Taken when the request is made: the worker dereferences an object only
  // inside a call made under its lifetime's lock, and only while it lives.
  std::vector<std::shared_ptr<ProfileSaveObject::Lifetime>> lifetimes;
  std::vector<std::string> fileNames;
  std::vector<bool> mayBeMissing;
  std::string prefix;
  Completion completion;
  ListCompletion listCompletion;
  std::vector<ProfileSaveDescription> listed;
};

ProfileSaveManagerPCContext::ProfileSaveManagerPCContext(ProfileSaveManagerPC& owner) : owner_(owner) {
  SetState(&DefaultMap::Idle);
  DefaultMap::Idle.Entry(*this);
}

ProfileSaveManagerPCContext::~ProfileSaveManagerPCContext() = default;

ProfileSaveManagerPCState* ProfileSaveManagerPCContext::GetCurrentState() const {
  return static_cast<ProfileSaveManagerPCState*>(GetState());
}

// Enters a start state from Idle. The old state goes on the stack for PopThenSuccess, the owner is
// told which operation began, and the job is posted last, so the new state is in place before the
// worker can hand back Completed.
void ProfileSaveManagerPCContext::Push(ProfileSaveManagerPCState* state) {
  stack_.push_back(GetCurrentState());
  SetState(state);
  state->Entry(*this);
  if (state == &SaveMap::StartSave) {
    owner_.OnSaveStarted();
  } else if (state == &LoadMap::StartLoad) {
    owner_.OnLoadStarted();
  } else if (state == &ListMap::StartList) {
    owner_.OnListStarted();
  } else {
    owner_.OnDeleteStarted();
  }
  owner_.PostCurrent();
}

// Leaves the start state, restores the one below it and feeds Success there, so that Idle reports
// the result through ReportCurrent. The stack must not be empty; Feed tests that first.
void ProfileSaveManagerPCContext::PopThenSuccess() {
  GetCurrentState()->Exit(*this);
  owner_.OnOperationFinished();
  SetState(stack_.back());
  stack_.pop_back();
  Feed(Event::Success);
}

void ProfileSaveManagerPCContext::Feed(Event event) {
  // Indexed by the Event value, so the order must match the enumeration.
  static const char* const kNames[] = {"Completed", "Delete", "List", "Load", "Process", "Save", "Success"};
  // Feed nests: Completed leads to Success through PopThenSuccess. The outer name is kept and put
  // back, so transition_ is right again after the inner event.
  const char* outer = transition_;
  transition_ = kNames[static_cast<int>(event)];
  ProfileSaveManagerPCState* state = GetCurrentState();
  if (state == &DefaultMap::Idle) {
    switch (event) {
      case Event::Save: Push(&SaveMap::StartSave); break;
      case Event::Load: Push(&LoadMap::StartLoad); break;
      case Event::List: Push(&ListMap::StartList); break;
      case Event::Delete: Push(&DeleteMap::StartDelete); break;
      case Event::Success: owner_.ReportCurrent(); break;
      case Event::Process: owner_.SetStatus(ProfileSubSystem::StatusDone); break;
      default: break;
    }
  } else if (state == &SaveMap::StartSave || state == &LoadMap::StartLoad || state == &ListMap::StartList ||
             state == &DeleteMap::StartDelete) {
    if (event == Event::Process) owner_.SetStatus(ProfileSubSystem::StatusBusy);
    if (event == Event::Completed && !stack_.empty()) PopThenSuccess();
  }
  transition_ = outer;
}

ProfileSaveManagerPC::ProfileSaveManagerPC(std::string savesFolder)
    : savesFolder_(std::move(savesFolder)),
      context_(std::make_unique<ProfileSaveManagerPCContext>(*this)),
      machine_(*context_) {
  if (savesFolder_.empty()) {
    const char* user = KCORE::GetUserFolder();
    savesFolder_ = user ? user : "";
    // Strips trailing separators, since FolderPath adds its own; a lone "/" stays.
    while (savesFolder_.size() > 1 && (savesFolder_.back() == '/' || savesFolder_.back() == '\\'))
      savesFolder_.pop_back();
  }
  AddProcessor(&thread_);
  AddProcessor(&machine_);
}

// Saves are written out before the ring's jobs are discarded. A callback that arrives during the
// discard finds dropCompletions_ set, so no job's completion runs in a manager being destroyed.
ProfileSaveManagerPC::~ProfileSaveManagerPC() {
  FinishQueuedSaves();
  queued_.clear();
  ownRing_.DiscardJobs();
}

void ProfileSaveManagerPC::FinishQueuedSaves() {
  // Set before the wait and left set, so a job that ends from here on runs no completion.
  dropCompletions_ = true;
  thread_.WaitIdle(KCORE::kWaitInfinite);
  // A save asked for must reach the disk even when the program ends before
  // its job came round: the ones still queued are written here, in order
  // (the one the worker had is written already).
  for (const std::shared_ptr<Job>& job : std::vector<std::shared_ptr<Job>>(queued_)) {
    if (job->finished || job->kind != Job::Kind::Save || job == current_) continue;
    // Marked first, so a later StartJob or FinishJob for this job does nothing.
    job->finished = true;
    thread_.Post([this, job] { RunJob(*job); });
    thread_.WaitIdle(KCORE::kWaitInfinite);
  }
}

// With a ring set here, Pump and WaitIdle no longer work ownRing_; the given ring has to be run
// from elsewhere.
void ProfileSaveManagerPC::SetJobRing(ProfileJobRing* ring) { ring_ = ring; }

ProfileSaveManager::JobHandle ProfileSaveManagerPC::Enqueue(std::shared_ptr<Job> job) {
  JobHandle handle = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handle = nextJob_++;
    // 0 is what Refuse returns, so the counter skips it when it wraps.
    if (nextJob_ == 0) nextJob_ = 1;
    job->handle = handle;
    pending_.insert(handle);
  }
  // Before AddJob, so that a drop reported from inside it already finds the job to remove.
  queued_.push_back(job);
  // A job dropped by the ring (a full ring, the way back to the main menu)
  // fails; one finished through the state map is not finished again.
  GetJobRing().AddJob(this, [this, job] { StartJob(job); }, [this, job](bool) { FinishJob(job, false); });
  return handle;
}

void ProfileSaveManagerPC::StartJob(const std::shared_ptr<Job>& job) {
  if (job->finished) return;
  // current_ and the completion must be in place before the event is sent, because the event leads
  // through Push to PostCurrent, which reads current_.
  current_ = job;
  SetCompletion([this, job](bool ok) { FinishJob(job, ok); });
  switch (job->kind) {
    case Job::Kind::Save: context_->Save(); break;
    case Job::Kind::Load: context_->Load(); break;
    case Job::Kind::Delete: context_->Delete(); break;
    case Job::Kind::List: context_->List(); break;
  }
}

// The worker's task holds its own reference, so the job stays valid even if current_ changes. The
// result is stored before the step back is set, and Completed then takes the context from the
// start state to Idle.
void ProfileSaveManagerPC::PostCurrent() {
  std::shared_ptr<Job> job = current_;
  if (!job) return;
  thread_.Post([this, job] {
    job->ok = RunJob(*job);
    thread_.SetPending([this] { context_->Completed(); });
  });
}

// The Success event only means that the state map is back in Idle; whether the work went well is
// read from the job, and having no current job counts as failed.
void ProfileSaveManagerPC::ReportCurrent() {
  // A failed job is reported as a failure: a damaged save never reads as
  // loaded, a write that did not reach the disk never as saved.
  const bool ok = current_ && current_->ok;
  SetStatus(ok ? StatusSucceeded : StatusFailed);
}

bool ProfileSaveManagerPC::HasSavesQueued() const {
  for (const std::shared_ptr<Job>& job : queued_)
    if (job->kind == Job::Kind::Save && !job->finished) return true;
  return false;
}

// Ends a job once, whether it came through the state map or was dropped, and builds the completion
// that tells the requester. That completion runs at once, waits in done_ for Pump while WaitIdle
// is polling, or is discarded once dropCompletions_ is set.
void ProfileSaveManagerPC::FinishJob(const std::shared_ptr<Job>& job, bool ok) {
  if (job->finished) return;
  job->finished = true;
  if (current_ == job) current_.reset();
  queued_.erase(std::remove(queued_.begin(), queued_.end(), job), queued_.end());
  std::function<void()> completion;
  const JobHandle handle = job->handle;
  if (job->kind == Job::Kind::List) {
    completion = [this, handle, ok, listed = std::move(job->listed), done = std::move(job->listCompletion)] {
      {
        // The handle goes before the callback, so the requester sees IsPending false inside it.
        // The lock ends first because the callback may come back into the manager, and mutex_ is
        // not recursive.
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.erase(handle);
      }
      if (done) done(ok, listed);
    };
  } else {
    // RunSave writes the created name into description.folder, so the copy captured below carries
    // it to the caller's slot, on success only.
    ProfileSaveFolderId* fill = job->kind == Job::Kind::Save ? job->description.fillFolder : nullptr;
    completion = [this, handle, ok, fill, folder = job->description.folder, lifetimes = std::move(job->lifetimes),
                  done = std::move(job->completion)] {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.erase(handle);
      }
      // The folder slot and the completion's captures belong to the objects'
      // owner: once one of them is gone, there is no one left to tell.
      if (!ProfileSaveAllAlive(lifetimes)) return;
      if (ok && fill != nullptr) *fill = folder;
      if (done) done(ok);
    };
  }
  if (dropCompletions_) return;
  if (deferCompletions_) {
    std::lock_guard<std::mutex> lock(mutex_);
    done_.push_back(std::move(completion));
    return;
  }
  completion();
}

// With an outside ring this waits for the worker only. Otherwise it works ownRing_ until that is
// empty or the time is used up, and holds job completions back for Pump so that none runs inside
// the wait.
bool ProfileSaveManagerPC::WaitIdle(uint32_t timeoutMs) {
  if (ring_) return thread_.WaitIdle(timeoutMs);
  const auto begun = std::chrono::steady_clock::now();
  for (;;) {
    deferCompletions_ = true;
    const ProfileJobRing::Poll poll = ownRing_.RunCurrentJob();
    deferCompletions_ = false;
    const uint64_t spent = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun).count());
    if (poll == ProfileJobRing::Poll::Empty) return thread_.WaitIdle(0);
    if (poll != ProfileJobRing::Poll::Busy) continue;
    if (spent >= timeoutMs) return false;
    // With a limit of 500 ms and 120 spent, the worker gets at most 380 more; the test above keeps
    // the difference from wrapping below zero.
    thread_.WaitIdle(static_cast<uint32_t>(timeoutMs - spent));
  }
}

uint32_t ProfileSaveManagerPC::Pump() {
  std::deque<std::function<void()>> ready;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapped out and run without the lock: job completions take mutex_ themselves, and a request
    // refused inside one adds to done_, which then waits for the next Pump.
    ready.swap(done_);
  }
  for (auto& completion : ready) completion();
  uint32_t ran = static_cast<uint32_t>(ready.size());
  if (ring_) return ran;
  // The own ring moves on as long as jobs end without waiting for the
  // worker; a job handed to the worker is looked at again next time.
  for (;;) {
    const ProfileJobRing::Poll poll = ownRing_.RunCurrentJob();
    if (poll == ProfileJobRing::Poll::Empty || poll == ProfileJobRing::Poll::Busy) break;
    if (poll == ProfileJobRing::Poll::Succeeded || poll == ProfileJobRing::Poll::Failed) ++ran;
  }
  return ran;
}

// Turns a bad request down without making a job: returns 0 and queues the failure for Pump, so the
// requester is not called back from inside its own call. Report comes before the lock because it
// takes mutex_ itself.
ProfileSaveManager::JobHandle ProfileSaveManagerPC::Refuse(const std::string& message, std::function<void()> failure) {
  Report(message);
  std::lock_guard<std::mutex> lock(mutex_);
  if (failure) done_.push_back(std::move(failure));
  return 0;
}

void ProfileSaveManagerPC::Report(const std::string& message) {
  KCORE::DebugPrint(kProfileSaveTarget, "%s\n", message.c_str());
  std::lock_guard<std::mutex> lock(mutex_);
  lastMessage_ = message;
}

std::string ProfileSaveManagerPC::GetLastMessage() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastMessage_;
}

uint32_t ProfileSaveManagerPC::GetWorkerThreadId() const { return thread_.GetThreadId(); }

// Joins without checking: the names come from the requests' checks, the stamp loop in RunSave or
// the filter in RunList.
std::string ProfileSaveManagerPC::FolderPath(const KCORE::String& folderName) const {
  return savesFolder_ + "/" + folderName.c_str();
}

bool ProfileSaveManagerPC::IsPending(JobHandle job) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_.count(job) != 0;
}

// ---- Requests (caller's thread): names from outside are checked here.

namespace {

// Names are compared in lower case, so "City.dat" and "city.DAT" count as one file, as they do on
// a file system that ignores case. The description's name is refused because RunSave writes that
// file itself and would replace the object's data.
bool ProfileSaveCheckObjects(const std::vector<ProfileSaveObject*>& objects, std::string* why) {
  std::vector<std::string> seen;
  for (const ProfileSaveObject* object : objects) {
    if (object == nullptr) return (*why = "a null save object"), false;
    const char* name = object->GetFileName();
    if (!ProfileSaveNames::IsValidName(name, why)) return (*why = "save file refused: " + *why), false;
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string reserved(ProfileSaveNames::kDescriptionFile);
    std::transform(reserved.begin(), reserved.end(), reserved.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == reserved) return (*why = "save file \"" + lower + "\" is the description's name"), false;
    if (std::find(seen.begin(), seen.end(), lower) != seen.end())
      return (*why = "save file \"" + std::string(name) + "\" given twice"), false;
    seen.push_back(lower);
  }
  return true;
}

}  // namespace

ProfileSaveManager::JobHandle ProfileSaveManagerPC::Save(const ProfileSaveDescription& description,
                                                         std::vector<ProfileSaveObject*> objects,
                                                         Completion completion) {
  auto fail = [completion] {
    if (completion) completion(false);
  };
  std::string why;
  // A new folder needs only a prefix, as its full name is made on the worker. Otherwise the full
  // name must be given, and files of the same names in that folder are written over.
  if (description.createNewFolder) {
    if (!ProfileSaveNames::IsValidPrefix(description.folder.namePrefix.c_str(), &why))
      return Refuse("Save refused: prefix: " + why, fail);
  } else if (!ProfileSaveNames::IsValidName(description.folder.folderName.c_str(), &why)) {
    return Refuse("Save refused: folder: " + why, fail);
  }
  if (!ProfileSaveCheckObjects(objects, &why)) return Refuse("Save refused: " + why, fail);
  auto job = std::make_shared<Job>();
  job->kind = Job::Kind::Save;
  job->description = description;
  job->objects = std::move(objects);
  TakeObjects(*job);
  job->completion = std::move(completion);
  return Enqueue(std::move(job));
}

// Any valid folder name will do here; the stamped form is asked for only by Delete. The disk is
// first looked at in RunLoad, so a missing folder is reported through the completion and not by a
// handle of 0.
ProfileSaveManager::JobHandle ProfileSaveManagerPC::Load(const ProfileSaveFolderId& folder,
                                                         std::vector<ProfileSaveObject*> objects,
                                                         Completion completion) {
  auto fail = [completion] {
    if (completion) completion(false);
  };
  std::string why;
  if (!ProfileSaveNames::IsValidName(folder.folderName.c_str(), &why))
    return Refuse("Load refused: folder: " + why, fail);
  if (!ProfileSaveCheckObjects(objects, &why)) return Refuse("Load refused: " + why, fail);
  auto job = std::make_shared<Job>();
  job->kind = Job::Kind::Load;
  job->folder = folder;
  job->objects = std::move(objects);
  TakeObjects(*job);
  job->completion = std::move(completion);
  return Enqueue(std::move(job));
}

ProfileSaveManager::JobHandle ProfileSaveManagerPC::Delete(const ProfileSaveFolderId& folder, Completion completion) {
  std::string why;
  // The saves share the user folder with everything else of the user: only
  // a folder named as saves are named is ever removed.
  if (!ProfileSaveNames::IsValidName(folder.folderName.c_str(), &why))
    return Refuse("Delete refused: folder: " + why, [completion] {
      if (completion) completion(false);
    });
  if (!ProfileSaveNames::IsSaveFolderName(folder.folderName.c_str()))
    return Refuse("Delete refused: \"" + std::string(folder.folderName.c_str()) + "\" is not a save folder's name",
                  [completion] {
                    if (completion) completion(false);
                  });
  auto job = std::make_shared<Job>();
  job->kind = Job::Kind::Delete;
  job->folder = folder;
  job->completion = std::move(completion);
  return Enqueue(std::move(job));
}

ProfileSaveList::ProfileSaveList(const char* prefix, Delegate delegate) : delegate_(std::move(delegate)) {
  std::string lower(prefix ? prefix : "");
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  prefix_ = KCORE::String(lower.c_str(), lower.size());
}

// The delegate is cleared first because a listing still under way holds its own reference to the
// list and would otherwise call the former holder.
void ReleaseProfileSaveList(std::shared_ptr<ProfileSaveList>& held) {
  if (held) held->ClearDelegate();
  held.reset();
}

void AssignProfileSaveList(std::shared_ptr<ProfileSaveList>& held, std::shared_ptr<ProfileSaveList> list) {
  if (held && held != list) held->ClearDelegate();
  held = std::move(list);
}

// Returns the list without waiting for the listing; entries, success flag and complete_ are set
// before the delegate runs. With ProfileSaveManagerPC a null prefix is refused by List, and the
// delegate then hears of it from Pump with an empty, unsuccessful list.
std::shared_ptr<ProfileSaveList> ProfileSaveManager::ListSaves(const char* prefix,
                                                               ProfileSaveList::Delegate delegate) {
  auto list = std::make_shared<ProfileSaveList>(prefix, std::move(delegate));
  // The completion holds the manager's reference until it has run.
  List(prefix, [list](bool success, const std::vector<ProfileSaveDescription>& saves) {
    list->entries_ = success ? saves : std::vector<ProfileSaveDescription>();
    list->succeeded_ = success;
    list->complete_ = true;
    if (list->delegate_) {
      // A copy: the delegate may clear or replace itself while it runs.
      const ProfileSaveList::Delegate delegate = list->delegate_;
      delegate(list);
    }
  });
  return list;
}

ProfileSaveManager::JobHandle ProfileSaveManagerPC::List(const char* prefix, ListCompletion completion) {
  std::string why;
  if (!ProfileSaveNames::IsValidPrefix(prefix, &why))
    return Refuse("Listing refused: prefix: " + why, [completion] {
      if (completion) completion(false, {});
    });
  auto job = std::make_shared<Job>();
  job->kind = Job::Kind::List;
  // Not null here: IsValidPrefix refuses null and empty.
  job->prefix = prefix;
  job->listCompletion = std::move(completion);
  return Enqueue(std::move(job));
}

// Runs on the requesting thread, before the job is queued, and copies what the worker needs to
// know without touching the objects. The three vectors grow together, which keeps index i in step
// with objects.
void ProfileSaveManagerPC::TakeObjects(Job& job) {
  for (ProfileSaveObject* object : job.objects) {
    job.lifetimes.push_back(object->GetLifetime());
    job.fileNames.emplace_back(object->GetFileName());
    job.mayBeMissing.push_back(object->MayBeMissing());
  }
}

// ---- Jobs (worker thread).

bool ProfileSaveManagerPC::RunJob(Job& job) {
  switch (job.kind) {
    case Job::Kind::Save: return RunSave(job);
    case Job::Kind::Load: return RunLoad(job);
    case Job::Kind::Delete: return RunDelete(job);
    case Job::Kind::List: return RunList(job);
  }
  return false;
}

// Works in three stages: settle the folder name, let the objects write into memory, then write the
// files. folder refers into the job, so a name made here is still there when FinishJob reads it.
bool ProfileSaveManagerPC::RunSave(Job& job) {
  ProfileSaveFolderId& folder = job.description.folder;
  bool created = false;
  if (job.description.createNewFolder) {
    folder.folderName = KCORE::String();
    KCORE::LocalDateTime now{};
    KCORE::GetLocalDateTime(&now);
    const KCORE::String first =
        ProfileSaveNames::MakeFolderName("", now.year, now.month, now.day, now.hour, now.minute, now.second,
                                         now.millisecond);
    // Two saves within one millisecond would share a name: the second takes
    // the next free stamp instead of replacing the first.
    uint64_t stamp = std::strtoull(first.c_str(), nullptr, 10);
    // The stamp counts on as a plain number, not as a time: after 20240305070859999 comes
    // 20240305070860000, which names no real second but still has 17 digits and sorts in order.
    for (uint32_t step = 0; step < kProfileSaveMaximumFolders; ++step, ++stamp) {
      const KCORE::String name = KCORE::StringFormat("%s%017llu", folder.namePrefix.c_str(),
                                                     static_cast<unsigned long long>(stamp));
      std::error_code ignored;
      if (!std::filesystem::exists(FolderPath(name), ignored)) {
        folder.folderName = name;
        created = true;
        break;
      }
    }
    if (!created) {
      Report("Save failed: every folder name of the prefix \"" + std::string(folder.namePrefix.c_str()) + "\" is taken");
      return false;
    }
  }

  // Every object writes into memory first, so a failing one (or one destroyed
  // before it wrote) leaves the disk untouched.
  std::vector<std::vector<uint8_t>> contents;
  for (size_t i = 0; i < job.objects.size(); ++i) {
    const std::string memoryName = "mem:/profilesave/" + std::to_string(job.handle) + "_" + std::to_string(i);
    KCORE::File file;
    if (!file.Open(memoryName.c_str(), KCORE::FileFlags::Read | KCORE::FileFlags::Write)) {
      Report("Save failed: no memory file for \"" + job.fileNames[i] + "\"");
      return false;
    }
    bool gone = false;
    ProfileSaveObject* object = job.objects[i];
    const bool saved = ProfileSaveCallObject(*job.lifetimes[i], &gone, [object, &file] { return object->Save(file); });
    std::vector<uint8_t> bytes(static_cast<size_t>(file.GetSize()));
    file.Seek(0, KCORE::SeekOrigin::Begin);
    const bool read = bytes.empty() || file.Read(bytes.data(), bytes.size()) == bytes.size();
    file.Close();
    // Removed before the checks below, so an early return leaves no memory file behind.
    KCORE::DeleteFile(memoryName.c_str());
    if (gone) {
      Report("Save failed: the object of \"" + job.fileNames[i] + "\" was destroyed before it saved");
      return false;
    }
    if (!saved || !read) {
      Report("Save failed: the object of \"" + job.fileNames[i] + "\" did not save");
      return false;
    }
    contents.push_back(std::move(bytes));
  }

  const std::string folderPath = FolderPath(folder.folderName);
  if (!PLATFORM::CreateDirectoryTree(folderPath.c_str())) {
    Report("Save failed: the folder \"" + folderPath + "\" cannot be created");
    return false;
  }
  std::string error;
  bool ok = true;
  for (size_t i = 0; ok && i < job.objects.size(); ++i) {
    const std::string path = folderPath + "/" + job.fileNames[i];
    ok = KCORE::SaveWholeFile(path.c_str(), 0, contents[i].data(), contents[i].size(), &error);
  }
  if (ok) {
    // Written last: in a new folder a readable description means that the object files were
    // written before it, and RunList skips a folder without one.
    const std::vector<uint8_t> description = ProfileSaveNames::WriteDescription(job.description);
    const std::string path = folderPath + "/" + ProfileSaveNames::kDescriptionFile;
    ok = KCORE::SaveWholeFile(path.c_str(), 0, description.data(), description.size(), &error);
  }
  if (!ok) {
    Report("Save failed: " + error);
    // A folder made for this save holds nothing worth keeping.
    std::error_code ignored;
    if (created) std::filesystem::remove_all(folderPath, ignored);
  }
  return ok;
}

bool ProfileSaveManagerPC::RunLoad(Job& job) {
  const std::string folderPath = FolderPath(job.folder.folderName);
  if (!PLATFORM::DirectoryExists(folderPath.c_str())) {
    Report("Load failed: no save folder \"" + folderPath + "\"");
    return false;
  }
  // Every file is looked for before any object reads, so a missing one
  // changes nothing.
  std::vector<bool> present;
  for (size_t i = 0; i < job.objects.size(); ++i) {
    const std::string path = folderPath + "/" + job.fileNames[i];
    present.push_back(KCORE::FileExists(path.c_str(), KCORE::FileFlags::DiskOnly));
    if (!present.back() && !job.mayBeMissing[i]) {
      Report("Load failed: no file \"" + path + "\"");
      return false;
    }
  }
  // From here objects change one by one: when a later file fails, the earlier objects have already
  // loaded, and the job still ends as failed.
  for (size_t i = 0; i < job.objects.size(); ++i) {
    if (!present[i]) continue;
    const std::string path = folderPath + "/" + job.fileNames[i];
    KCORE::File file;
    const uint32_t flags = KCORE::FileFlags::Read | KCORE::FileFlags::DiskOnly | KCORE::FileFlags::MayFail;
    if (!file.Open(path.c_str(), flags)) {
      Report("Load failed: \"" + path + "\" cannot be opened");
      return false;
    }
    // An empty file is what a save cut short leaves: the save is damaged,
    // which the requester hears of; it is never a fatal error.
    if (file.GetSize() == 0) {
      Report("Load failed: the savegame is corrupt: \"" + path + "\" is empty");
      return false;
    }
    bool gone = false;
    ProfileSaveObject* object = job.objects[i];
    // Limits the wait below, which runs under the lifetime lock: destroying the object can block
    // for that long, and the signal must come from code that does not need the lock.
    const uint32_t waitMs = loadTimeoutMs_.load();
    bool late = false;
    const bool loaded = ProfileSaveCallObject(*job.lifetimes[i], &gone, [object, &file, waitMs, &late] {
      // Reset before Load, so a signal raised during Load is not lost and one left from an earlier
      // load does not count.
      object->GetLoadedEvent().Reset();
      if (!object->Load(file)) return false;
      if (!object->SignalsLoadLater()) {
        object->GetLoadedEvent().Set();
        return true;
      }
      // The object's data arrives later; a notification that never comes
      // must not hold the worker, nor the quit that waits for it.
      late = !object->GetLoadedEvent().Wait(waitMs);
      return !late;
    });
    if (gone) {
      Report("Load failed: the object of \"" + path + "\" was destroyed before it loaded");
      return false;
    }
    if (late) {
      Report("Load failed: \"" + path + "\" was not taken over within " + std::to_string(waitMs) + " ms");
      return false;
    }
    if (!loaded) {
      Report("Load failed: \"" + path + "\" cannot be used");
      return false;
    }
  }
  return true;
}

bool ProfileSaveManagerPC::RunDelete(Job& job) {
  const std::string folderPath = FolderPath(job.folder.folderName);
  std::error_code status;
  // A link named as a save is not followed: only a real folder is removed.
  if (std::filesystem::is_symlink(folderPath, status) || !PLATFORM::DirectoryExists(folderPath.c_str())) {
    Report("Delete failed: no save folder \"" + folderPath + "\"");
    return false;
  }
  std::error_code error;
  std::filesystem::remove_all(folderPath, error);
  if (error) {
    Report("Delete failed: \"" + folderPath + "\": " + error.message());
    return false;
  }
  return true;
}

// Works in two passes: gather the matching folder names, then read their descriptions. A save
// whose description cannot be read is left out with a message and does not fail the listing.
bool ProfileSaveManagerPC::RunList(Job& job) {
  std::vector<std::string> names;
  std::error_code error;
  if (!std::filesystem::is_directory(savesFolder_, error)) return true;  // no saves yet
  for (std::filesystem::directory_iterator it(savesFolder_, error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    if (!it->is_directory(ignored)) continue;
    const std::string name = it->path().filename().string();
    // Letter case does not count in the prefix ("mycity..." lists as "MyCity").
    if (name.size() < job.prefix.size() ||
        !std::equal(job.prefix.begin(), job.prefix.end(), name.begin(), [](char a, char b) {
          // Only the beginning is compared, so the prefix "My" also finds "MyCity..." folders. The
          // casts keep bytes from 0x80 up inside the range tolower is defined for.
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        }))
      continue;
    if (!ProfileSaveNames::IsValidName(name.c_str(), nullptr)) continue;
    names.push_back(name);
  }
  if (error) {
    Report("Listing failed: \"" + savesFolder_ + "\": " + error.message());
    return false;
  }
  // Directory order is not defined; sorted, saves with the same spelling of the prefix come out in
  // the order of their stamps.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = FolderPath(name.c_str()) + "/" + ProfileSaveNames::kDescriptionFile;
    std::vector<uint8_t> bytes;
    std::string why;
    ProfileSaveDescription description;
    if (!ProfileSaveReadWhole(path, kProfileSaveDescriptionLimit, &bytes, &why) ||
        !ProfileSaveNames::ReadDescription(bytes.data(), bytes.size(), &description, &why)) {
      Report("Listing skips save \"" + name + "\": " + why);
      continue;
    }
    // The prefix keeps the request's spelling and the folder name the one on disk, which is what
    // Load and Delete need.
    description.folder.namePrefix = job.prefix.c_str();
    description.folder.folderName = name.c_str();
    job.listed.push_back(std::move(description));
  }
  return true;
}

}  // namespace KENGINE
