#pragma once
// The profile's save manager: saves, loads, deletes and lists save folders
// on its worker thread "SaveManager". Every save is one folder in the user
// folder holding one file per save object and the save's description
// ("metadata.smta").
// Completions run on the thread that calls Pump, never on the worker.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "kengine/profile/ProfileSave.h"
#include "platform/thread/Sync.h"

namespace KCORE {
class Thread;
}

namespace KENGINE {

class ProfileSaveManager {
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

  // Runs the completions of finished jobs on the calling thread; answers how
  // many ran.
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

// The manager over the disk. A refused request (a name from outside that
// would leave the saves folder, a bad prefix) answers 0, keeps the reason in
// GetLastMessage and still has its completion run with false at the next
// Pump, so no caller waits forever.
class ProfileSaveManagerPC : public ProfileSaveManager {
 public:
  // `savesFolder` empty: the user folder.
  explicit ProfileSaveManagerPC(std::string savesFolder = std::string());
  // Finishes the queued jobs (saves are never dropped); completions not yet
  // pumped are dropped.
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

  // Waits until the worker has no job left (completions may still wait for
  // Pump); false on time-out.
  bool WaitIdle(uint32_t timeoutMs);
  const std::string& GetSavesFolder() const { return savesFolder_; }
  // How long a load waits for an object that takes its data over later
  // (SignalsLoadLater) before the load fails.
  void SetLoadTimeout(uint32_t milliseconds) { loadTimeoutMs_ = milliseconds; }
  // The reason of the last refused request or failed job.
  std::string GetLastMessage() const;
  uint32_t GetWorkerThreadId() const;

 private:
  struct Job;
  static uint32_t WorkerMain(void* self);
  JobHandle Enqueue(std::unique_ptr<Job> job);
  JobHandle Refuse(const std::string& message, std::function<void()> failure);
  static void TakeObjects(Job& job);
  void RunJob(Job& job);
  bool RunSave(Job& job);
  bool RunLoad(Job& job);
  bool RunDelete(Job& job);
  bool RunList(Job& job);
  void Report(const std::string& message);
  std::string FolderPath(const KCORE::String& folderName) const;

  std::string savesFolder_;
  std::atomic<uint32_t> loadTimeoutMs_{10000};
  mutable std::mutex mutex_;
  std::deque<std::unique_ptr<Job>> queue_;
  std::deque<std::function<void()>> done_;
  std::set<JobHandle> pending_;
  JobHandle nextJob_ = 1;
  bool running_ = false;
  bool quit_ = false;
  std::string lastMessage_;
  PLATFORM::Event wake_{false, false};
  PLATFORM::Event idle_{true, true};
  KCORE::Thread* thread_ = nullptr;
};

// A part of the profile system: the processors it runs on every pass and a
// status word its owner sets (1 busy, 2 succeeded, 4 idle for the city
// subsystem).
class ProfileSubSystem {
 public:
  class Processor {
   public:
    virtual ~Processor() = default;
    // One pass; answers true when it ran.
    virtual bool Run() = 0;
  };

  static constexpr uint32_t kStatusBusy = 1;
  static constexpr uint32_t kStatusSucceeded = 2;
  static constexpr uint32_t kStatusIdle = 4;

  virtual ~ProfileSubSystem() = default;

  // Not owned; a processor is entered once.
  void AddProcessor(Processor* processor);
  void RemoveProcessor(Processor* processor);
  const std::vector<Processor*>& GetProcessors() const { return processors_; }
  // Runs every processor once, in the order entered; true when all answered
  // true.
  bool Process();

  uint32_t GetStatus() const { return status_; }
  void SetStatus(uint32_t status) { status_ = status; }

 private:
  std::vector<Processor*> processors_;
  uint32_t status_ = 0;
};

}  // namespace KENGINE
