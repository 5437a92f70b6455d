#pragma once
// A job queue: fixed pools of job records per size class, consumer threads
// and ports that count the jobs posted through them.

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "kcore/thread/Thread.h"
#include "platform/thread/Sync.h"

namespace KCORE {

struct JobHeader;
class JobQueueGeneric;

// Runs one job: the record's context and the record itself.
using JobFunction = void (*)(void* context, JobHeader* job);

// The head of every job record; the job's payload follows it.
struct JobHeader {
  JobFunction function;
  void* context;
  const char* name;
  uint32_t flags;     // the job-type word
  uint32_t size;      // bytes of the whole record, header included
  uint32_t posted;    // set on the caller's record when it was posted
  uint32_t jobClass;
  struct JobPort* port;  // on a queued copy: the port that counts it, or null
};
static_assert(sizeof(JobHeader) == 48, "job payloads start 48 bytes into the record");

inline void* JobPayload(JobHeader* job) { return reinterpret_cast<char*>(job) + sizeof(JobHeader); }

struct JobType {
  JobFunction function;
  const char* name;
};

// Counts the jobs posted through it; its idle event is set while none of
// them is pending.
struct JobPort {
  JobQueueGeneric* queue = nullptr;
  uint32_t index = 0;
  std::atomic<int32_t> pending{0};
  PLATFORM::Event idle{true, true};
  ThreadSafeObject lock;

  bool IsIdle() const { return idle.IsSet(); }
  int32_t GetPendingCount() const { return pending.load(); }
};

class JobQueueGeneric {
 public:
  static constexpr uint32_t kRecordGranularity = 128;
  static constexpr uint32_t kConsumerStackSize = 524288;

  // recordsPerClass[i] records of 128 * (i + 1) bytes each; one consumer
  // thread per set bit of the core mask, named "<name>_Consumer<bit>".
  JobQueueGeneric(const char* name, const uint32_t* recordsPerClass, uint32_t classCount,
                  uint32_t coreMask, uint32_t portCount);
  JobQueueGeneric(const char* name, std::initializer_list<uint32_t> recordsPerClass,
                  uint32_t coreMask, uint32_t portCount)
      : JobQueueGeneric(name, recordsPerClass.begin(), static_cast<uint32_t>(recordsPerClass.size()),
                        coreMask, portCount) {}
  // Lets the consumers run what is queued, stops and joins them and frees the
  // pools. Ports still held are released.
  ~JobQueueGeneric();
  JobQueueGeneric(const JobQueueGeneric&) = delete;
  JobQueueGeneric& operator=(const JobQueueGeneric&) = delete;

  // The first free port; fatal "No Ports available" when none is free.
  JobPort* CreatePort();
  // Waits until the port's jobs have run, then frees its slot.
  void ReleasePort(JobPort* port);

  // A job record of the size (128-byte aligned, header filled, payload
  // zeroed), entered in the process-wide list of job records. The queue calls
  // the function with the given context.
  static JobHeader* CreateJob(JobFunction function, void* context, const char* name, uint32_t flags,
                              uint32_t recordSize);
  static void DestroyJob(JobHeader* job);
  // The same for a job type: a template whose payload the caller fills
  // before each submission.
  static JobHeader* RegisterJobType(const JobType& type, uint32_t typeWord, uint32_t recordSize);
  static void UnregisterJobType(JobHeader* jobTemplate);
  static size_t GetJobRecordCount();

  // Copies `size` bytes of the record into a free pool record of its size
  // class, waiting while none is free, and queues the copy. A counted job is
  // pending on the port (its idle event reset) until it has run. False, with
  // a fatal error, for a size no pool serves.
  bool Post(JobPort* port, JobHeader* job, uint32_t size, uint32_t jobClass, bool counted,
            uint32_t reserved = 0);
  // Post of a job type's template; a count of 0 posts it uncounted.
  bool Submit(JobPort* port, JobHeader* jobTemplate, uint32_t size, uint32_t count = 1) {
    return Post(port, jobTemplate, size, 0, count != 0);
  }

  const std::string& GetName() const { return name_; }
  uint32_t GetConsumerCount() const { return static_cast<uint32_t>(consumers_.size()); }
  uint32_t GetFreeRecordCount(uint32_t size) const;

 private:
  struct Pool {
    uint32_t recordSize = 0;
    uint32_t capacity = 0;
    char* block = nullptr;  // every record of the pool, one after another
    std::vector<JobHeader*> free;
    PLATFORM::Semaphore* available = nullptr;
  };

  static uint32_t ConsumerMain(void* self);
  void RunJob(JobHeader* job);
  Pool* PoolFor(uint32_t size);
  const Pool* PoolFor(uint32_t size) const;

  std::string name_;
  std::vector<Pool> pools_;
  mutable PLATFORM::CriticalSection poolLock_;

  // Queued records in order; it holds every record at most, so it never fills.
  std::vector<JobHeader*> ring_;
  size_t ringHead_ = 0;
  size_t ringCount_ = 0;
  PLATFORM::CriticalSection ringLock_;
  PLATFORM::Semaphore* notEmpty_ = nullptr;

  std::vector<JobPort*> ports_;
  std::vector<bool> portUsed_;
  PLATFORM::CriticalSection portLock_;

  std::vector<Thread*> consumers_;
  std::atomic<bool> quit_{false};
};

// Waits without time-out until every counted job posted to the port has run.
void WaitForEvent(JobPort* port);
// Waits without time-out until the event is set.
void WaitForEvent(PLATFORM::Event& event);

}  // namespace KCORE
