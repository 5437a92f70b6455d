#pragma once
// The profile's save manager: saves, loads, deletes and lists save folders.
// Every save is one folder in the user folder holding one file per save
// object and the save's description ("metadata.smta"). Each request becomes
// a job of the profile manager's job ring (or, with no profile manager, of a
// ring of the manager's own that Pump and WaitIdle drive); when the job
// reaches the head of the ring, the manager's state map hands its file work
// to the worker thread "SaveManager" and finishes it on the polling thread
// once the worker is done. Completions never run on the worker.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "kcore/statemachine/StateMaps.h"
#include "kengine/profile/ProfileSave.h"
#include "kengine/profile/ProfileSubSystem.h"
#include "platform/thread/Sync.h"

namespace KCORE {
class Thread;
}

namespace KENGINE {

// What a list request gives back: the saves whose folder names start with
// the prefix, filled once the listing is complete. The requester holds it;
// while the request runs the manager holds it too, and on completion calls
// the delegate (when one is still set) and drops its hold. A requester that
// no longer wants the result clears the delegate (ReleaseProfileSaveList,
// AssignProfileSaveList): the listing still completes, nobody is called.
class ProfileSaveList {
 public:
  using Delegate = std::function<void(const std::shared_ptr<ProfileSaveList>& list)>;

  // The prefix is kept lower-cased (ASCII letters).
  ProfileSaveList(const char* prefix, Delegate delegate);
  virtual ~ProfileSaveList() = default;
  ProfileSaveList(const ProfileSaveList&) = delete;
  ProfileSaveList& operator=(const ProfileSaveList&) = delete;

  const std::vector<ProfileSaveDescription>& GetEntries() const { return entries_; }
  const KCORE::String& GetPrefix() const { return prefix_; }
  bool IsComplete() const { return complete_; }
  // False when the listing was refused or failed (the entries are then
  // empty).
  bool Succeeded() const { return succeeded_; }
  bool HasDelegate() const { return static_cast<bool>(delegate_); }
  void ClearDelegate() { delegate_ = nullptr; }

 private:
  friend class ProfileSaveManager;
  Delegate delegate_;
  std::vector<ProfileSaveDescription> entries_;
  KCORE::String prefix_;
  bool complete_ = false;
  bool succeeded_ = false;
};

// Drops a held list, clearing its delegate first so that its completion
// calls nobody.
void ReleaseProfileSaveList(std::shared_ptr<ProfileSaveList>& held);
// Replaces a held list by another (null allowed), clearing the old one's
// delegate first.
void AssignProfileSaveList(std::shared_ptr<ProfileSaveList>& held, std::shared_ptr<ProfileSaveList> list);

class ProfileSaveManager : public ProfileSubSystem {
 public:
  // 0 is never a job: a refused request answers it.
  using JobHandle = uint32_t;
  using Completion = std::function<void(bool success)>;
  using ListCompletion = std::function<void(bool success, const std::vector<ProfileSaveDescription>& saves)>;

  virtual ~ProfileSaveManager() = default;

  // Writes every object's file and the description into the description's
  // folder (a new one named from the prefix when it asks for one). Nothing
  // reaches the disk unless every object saved. For Save and Load: when an
  // object named is destroyed before the completion runs, the completion is
  // dropped (and the description's fillFolder is not written).
  virtual JobHandle Save(const ProfileSaveDescription& description, std::vector<ProfileSaveObject*> objects,
                         Completion completion) = 0;
  // Reads the objects from the folder. A missing file (of an object that may
  // not be missing) fails before any object is read.
  virtual JobHandle Load(const ProfileSaveFolderId& folder, std::vector<ProfileSaveObject*> objects,
                         Completion completion) = 0;
  // Only a folder named as saves are (ProfileSaveNames::IsSaveFolderName).
  virtual JobHandle Delete(const ProfileSaveFolderId& folder, Completion completion) = 0;
  // The saves whose folder names start with the prefix (letter case aside),
  // in folder-name order.
  virtual JobHandle List(const char* prefix, ListCompletion completion) = 0;
  // The same listing into a list object: returned at once, filled and its
  // delegate called (where completions run) once the listing is complete.
  std::shared_ptr<ProfileSaveList> ListSaves(const char* prefix, ProfileSaveList::Delegate delegate);

  // Runs the completions of finished jobs on the calling thread (with no
  // profile manager's ring: also moves the manager's own ring on as far as
  // it goes without waiting); answers how many ran.
  virtual uint32_t Pump() = 0;
  // True while the job's completion has not run yet.
  virtual bool IsPending(JobHandle job) const = 0;
};

// The component owning the profile's save manager, found by path by the
// components that save through it.
class ProfileSaveManagerOwner {
 public:
  virtual ~ProfileSaveManagerOwner() = default;
  // Null while there is none (no user folder).
  virtual ProfileSaveManager* GetProfileSaveManager() const = 0;
};

class ProfileSaveManagerPC;

// The save manager's state map: DefaultMap::Idle between requests, the
// request's start state while it runs. A start state's entry hands the
// file work to the worker; "Completed" (the worker's step back, run on the
// polling thread) pops back to Idle with "Success", which sets the status
// the job ring reads. Every event a state does not list is ignored.
class ProfileSaveManagerPCContext : public statemap::FSMContext {
 public:
  enum class Event { Completed, Delete, List, Load, Process, Save, Success };

  explicit ProfileSaveManagerPCContext(ProfileSaveManagerPC& owner);
  ~ProfileSaveManagerPCContext() override;

  void Completed() { Feed(Event::Completed); }
  void Delete() { Feed(Event::Delete); }
  void List() { Feed(Event::List); }
  void Load() { Feed(Event::Load); }
  void Process() { Feed(Event::Process); }
  void Save() { Feed(Event::Save); }
  void Success() { Feed(Event::Success); }

  ProfileSaveManagerPCState* GetCurrentState() const;
  size_t GetStackDepth() const { return stack_.size(); }
  // The event being handled ("" between events).
  const char* GetTransition() const { return transition_; }

 private:
  void Feed(Event event);
  void Push(ProfileSaveManagerPCState* state);
  void PopThenSuccess();

  ProfileSaveManagerPC& owner_;
  std::vector<ProfileSaveManagerPCState*> stack_;
  const char* transition_ = "";
};

// The manager over the disk. A refused request (a name from outside that
// would leave the saves folder, a bad prefix) answers 0, keeps the reason in
// GetLastMessage and still has its completion run with false at the next
// Pump, so no caller waits forever.
class ProfileSaveManagerPC : public ProfileSaveManager {
 public:
  // `savesFolder` empty: the user folder.
  explicit ProfileSaveManagerPC(std::string savesFolder = std::string());
  // Writes the saves still queued (saves are never dropped); other jobs and
  // completions not yet run are dropped.
  ~ProfileSaveManagerPC() override;
  ProfileSaveManagerPC(const ProfileSaveManagerPC&) = delete;
  ProfileSaveManagerPC& operator=(const ProfileSaveManagerPC&) = delete;

  JobHandle Save(const ProfileSaveDescription& description, std::vector<ProfileSaveObject*> objects,
                 Completion completion) override;
  JobHandle Load(const ProfileSaveFolderId& folder, std::vector<ProfileSaveObject*> objects,
                 Completion completion) override;
  JobHandle Delete(const ProfileSaveFolderId& folder, Completion completion) override;
  JobHandle List(const char* prefix, ListCompletion completion) override;
  uint32_t Pump() override;
  bool IsPending(JobHandle job) const override;

  // The ring the requests are queued in (the profile manager's); null: the
  // manager's own. Set while no request is queued.
  void SetJobRing(ProfileJobRing* ring);
  ProfileJobRing& GetJobRing() { return ring_ ? *ring_ : ownRing_; }
  // With the own ring: runs the queued jobs (their completions wait for
  // Pump). With the profile manager's: waits for the worker. False on
  // time-out.
  bool WaitIdle(uint32_t timeoutMs);
  // True while the worker thread has no file work.
  bool IsIdle() const { return thread_.IsIdle(); }
  // At the end: writes the saves still queued, in order, here and now;
  // every completion not run yet is dropped from then on.
  void FinishQueuedSaves();
  // True while a save is queued or being written (the quit waits for it).
  bool HasSavesQueued() const;
  const std::string& GetSavesFolder() const { return savesFolder_; }
  // How long a load waits for an object that takes its data over later
  // (SignalsLoadLater) before the load fails.
  void SetLoadTimeout(uint32_t milliseconds) { loadTimeoutMs_ = milliseconds; }
  // The reason of the last refused request or failed job.
  std::string GetLastMessage() const;
  uint32_t GetWorkerThreadId() const;
  ProfileSaveManagerPCContext& GetContext() { return *context_; }

  // Notices of the game (progress pop-ups); nothing here.
  virtual void OnSaveStarted() {}
  virtual void OnLoadStarted() {}
  virtual void OnListStarted() {}
  virtual void OnDeleteStarted() {}
  virtual void OnOperationFinished() {}

 private:
  friend class ProfileSaveManagerPCContext;
  struct Job;
  JobHandle Enqueue(std::shared_ptr<Job> job);
  JobHandle Refuse(const std::string& message, std::function<void()> failure);
  static void TakeObjects(Job& job);
  void StartJob(const std::shared_ptr<Job>& job);
  void FinishJob(const std::shared_ptr<Job>& job, bool ok);
  // The state map's entry of a start state: the current job to the worker.
  void PostCurrent();
  // The state map's "Success" in Idle: the current job's outcome.
  void ReportCurrent();
  bool RunJob(Job& job);
  bool RunSave(Job& job);
  bool RunLoad(Job& job);
  bool RunDelete(Job& job);
  bool RunList(Job& job);
  void Report(const std::string& message);
  std::string FolderPath(const KCORE::String& folderName) const;

  std::string savesFolder_;
  std::atomic<uint32_t> loadTimeoutMs_{10000};
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> done_;
  std::set<JobHandle> pending_;
  JobHandle nextJob_ = 1;
  std::string lastMessage_;
  ProfileJobRing* ring_ = nullptr;
  ProfileJobRing ownRing_;
  // Jobs queued and not finished yet, in queue order.
  std::vector<std::shared_ptr<Job>> queued_;
  std::shared_ptr<Job> current_;
  // While set, finished jobs' completions wait in done_ for Pump; while
  // dropping, they are not kept at all.
  bool deferCompletions_ = false;
  bool dropCompletions_ = false;
  std::unique_ptr<ProfileSaveManagerPCContext> context_;
  StateMachineProcessor<ProfileSaveManagerPCContext> machine_;
  // Last: stopped first, so no file work outlives the members it uses.
  ThreadProcessor thread_;
};

}  // namespace KENGINE
