#pragma once
// The profile system's unit of work. Every part of the profile system that
// works as jobs (the save manager, the city subsystem, later the privilege
// manager) is a ProfileSubSystem: the profile manager's job ring hands the
// job at its head to the subsystem's start function once and then asks the
// subsystem for a status once per frame; the subsystem answers by polling
// its processors. One job runs at a time; no caller ever blocks on one.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace KCORE {
class WorkerThread;
}

namespace KENGINE {

class ProfileSubSystem {
 public:
  // What a poll tells the ring about the job at its head.
  enum Status : uint32_t {
    StatusIdle = 0,           // nothing to report: the job is dropped without an event
    StatusBusy = 1,           // still running
    StatusSucceeded = 2,      // done; the completion got true
    StatusFailed = 3,         // done; the completion got false
    StatusDone = 4,           // ended; no completion
    StatusConnectOnline = 5,  // needs the online connection; stays at the head
    StatusForceSignOut = 6,   // the user must be signed out; stays at the head
  };
  static constexpr uint32_t kStatusBusy = StatusBusy;
  static constexpr uint32_t kStatusSucceeded = StatusSucceeded;
  static constexpr uint32_t kStatusFailed = StatusFailed;
  static constexpr uint32_t kStatusDone = StatusDone;

  using Completion = std::function<void(bool)>;

  class Processor {
   public:
    virtual ~Processor() = default;
    // One step; true while its work is busy.
    virtual bool Process() = 0;
  };

  // The owner sets the result itself (2 or 3 end its work).
  class ManualProcessor : public Processor {
   public:
    explicit ManualProcessor(ProfileSubSystem& owner) : owner_(owner) {}
    bool Process() override { return state_ != StatusSucceeded && state_ != StatusFailed; }
    // The code becomes this processor's state and the owner's status.
    void SetStatus(uint32_t code);
    uint32_t GetState() const { return state_; }

   private:
    ProfileSubSystem& owner_;
    uint32_t state_ = 0;
  };

  // File work on the worker thread "SaveManager", with a step back on the
  // polling (main) thread once the worker is idle.
  class ThreadProcessor : public Processor {
   public:
    using Step = std::function<void()>;
    ThreadProcessor();
    // Stops the worker (after the job it runs).
    ~ThreadProcessor() override;
    ThreadProcessor(const ThreadProcessor&) = delete;
    ThreadProcessor& operator=(const ThreadProcessor&) = delete;

    // Runs `work` on the worker (waiting first until the worker is idle).
    void Post(std::function<void()> work);
    // Called by the worker's job as its last action: the step the polling
    // thread runs once the worker is idle.
    void SetPending(Step step);
    bool IsIdle() const;
    bool WaitIdle(uint32_t timeoutMs) const;
    uint32_t GetThreadId() const;
    // No step pending: false. A pending step runs here once the worker is
    // idle (never waiting for it); true either way.
    bool Process() override;

   private:
    static void Run(void* self, void* argument);
    std::unique_ptr<KCORE::WorkerThread> worker_;
    std::function<void()> work_;
    // Written by the worker, read by the polling thread after the worker's
    // idle event; the lock only keeps a sanitizer content.
    mutable std::mutex pendingMutex_;
    Step pending_;
  };

  // Feeds a state map one "Process" per poll; always busy (the map ends a
  // job by setting the owner's status from its actions).
  template <class Context>
  class StateMachineProcessor : public Processor {
   public:
    explicit StateMachineProcessor(Context& context) : context_(context) {}
    bool Process() override {
      context_.Process();
      return true;
    }

   private:
    Context& context_;
  };

  ProfileSubSystem() = default;
  virtual ~ProfileSubSystem() = default;
  ProfileSubSystem(const ProfileSubSystem&) = delete;
  ProfileSubSystem& operator=(const ProfileSubSystem&) = delete;

  // Called when the profile manager goes back to the main menu.
  virtual void Reset() {}

  // Not owned; a processor is entered once.
  void AddProcessor(Processor* processor);
  void RemoveProcessor(Processor* processor);
  const std::vector<Processor*>& GetProcessors() const { return processors_; }
  // One pass over every processor, in the order entered; true when all
  // answered busy. (The city subsystem is driven this way.)
  bool Process();

  uint32_t GetStatus() const { return status_; }
  void SetStatus(uint32_t status) { status_ = status; }
  void SetCompletion(Completion completion) { completion_ = std::move(completion); }
  bool HasCompletion() const { return static_cast<bool>(completion_); }

  // The ring's poll of the job at its head: with no status set, polls the
  // processors until one is busy (status 1) or one leaves a status behind;
  // takes the status and resets it to 0; 2 and 3 call the completion
  // delegate (true, false) once. A status lasts one poll.
  uint32_t Update();

 private:
  std::vector<Processor*> processors_;
  Completion completion_;
  uint32_t status_ = 0;
};

// The profile manager's ring of jobs: 32 records, one job at a time. The
// head and tail only grow; a record is the index modulo 32.
class ProfileJobRing {
 public:
  static constexpr uint32_t kCapacity = 32;

  struct Job {
    bool started = false;
    ProfileSubSystem* subsystem = nullptr;
    std::function<void()> start;
    // Called by the ring only when the job is dropped (ClearJobs or a full
    // ring), with false.
    ProfileSubSystem::Completion completion;
  };

  // What a poll found.
  enum class Poll { Empty, Busy, Succeeded, Failed, ConnectOnline, ForceSignOut, Dropped };

  ProfileJobRing() = default;
  ProfileJobRing(const ProfileJobRing&) = delete;
  ProfileJobRing& operator=(const ProfileJobRing&) = delete;

  // A 33rd pending job is refused: its completion gets false at once and
  // the answer is false.
  bool AddJob(ProfileSubSystem* subsystem, std::function<void()> start, ProfileSubSystem::Completion completion);
  bool HasNoJobs() const { return head_ == tail_; }
  uint32_t GetCount() const { return tail_ - head_; }
  // Drops every job, head to tail, calling each completion with false.
  void ClearJobs();
  // Destroys every job without calling anything.
  void DiscardJobs();
  // Starts the head job once, asks its subsystem for a status and removes
  // the job unless it is busy or waits for the online connection or a
  // sign-out.
  Poll RunCurrentJob();
  // True while a job of the subsystem is queued or running.
  bool HasJobOf(const ProfileSubSystem* subsystem) const;
  // Drops the subsystem's jobs (a subsystem going away), calling each
  // completion with false; the others keep their order.
  void DropJobsOf(const ProfileSubSystem* subsystem);

 private:
  void RemoveHead();
  Job jobs_[kCapacity];
  uint32_t head_ = 0;
  uint32_t tail_ = 0;
};

}  // namespace KENGINE
