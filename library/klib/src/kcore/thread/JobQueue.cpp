/*
 * Copies posted jobs into preallocated records and runs them on consumer threads. Post takes a
 * free record from the pool for the job's size, copies the job in, counts it on its port and
 * appends it to the ring; ConsumerMain takes records out in ring order, and RunJob calls the job,
 * returns the record and counts it off the port. Semaphores do the waiting for records and for
 * work, while short locks guard the free lists, the ring and the ports. Records made by CreateJob
 * live apart from the pools, in a process-wide list, until DestroyJob.
 */
#include "kcore/thread/JobQueue.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "kcore/debug/Fatal.h"

namespace KCORE {

namespace {

constexpr std::align_val_t kRecordAlignment{128};
constexpr uint32_t kSemaphoreMaximum = 0x7FFFFFFF;

// Every job record made by CreateJob or RegisterJobType. Never destroyed:
// records may be freed during static destruction.
struct JobRecordList {
  std::mutex mutex;
  std::vector<JobHeader*> records;
};

JobRecordList& GetJobRecordList() {
  static JobRecordList* list = new JobRecordList;
  return *list;
}

void* AllocateRecords(size_t bytes) { return ::operator new(bytes, kRecordAlignment); }
// Has to name the alignment AllocateRecords used: aligned storage may not go through the plain
// operator delete.
void FreeRecords(void* block) { ::operator delete(block, kRecordAlignment); }

}  // namespace

// ---- Job records

JobHeader* JobQueueGeneric::CreateJob(JobFunction function, void* context, const char* name,
                                      uint32_t flags, uint32_t recordSize) {
  if (recordSize < sizeof(JobHeader)) {
    K_FATAL("JobQueueGeneric::CreateJob() - record of %u bytes is smaller than its header",
            recordSize);
    return nullptr;
  }
  JobHeader* job = static_cast<JobHeader*>(AllocateRecords(recordSize));
  std::memset(static_cast<void*>(job), 0, recordSize);
  job->function = function;
  job->context = context;
  job->name = name;
  job->flags = flags;
  job->size = recordSize;
  JobRecordList& list = GetJobRecordList();
  std::lock_guard<std::mutex> lock(list.mutex);
  list.records.push_back(job);
  return job;
}

// The record leaves the list under the lock and is freed after it, so of two racing calls for one
// record only one frees it. Records inside a queue's pools are not listed and count as unknown.
void JobQueueGeneric::DestroyJob(JobHeader* job) {
  if (job == nullptr) return;
  JobRecordList& list = GetJobRecordList();
  {
    std::lock_guard<std::mutex> lock(list.mutex);
    auto it = std::find(list.records.begin(), list.records.end(), job);
    if (it == list.records.end()) {
      K_FATAL("JobQueueGeneric::DestroyJob() - unknown job record %p", static_cast<void*>(job));
      return;
    }
    list.records.erase(it);
  }
  FreeRecords(job);
}

JobHeader* JobQueueGeneric::RegisterJobType(const JobType& type, uint32_t typeWord,
                                            uint32_t recordSize) {
  return CreateJob(type.function, nullptr, type.name, typeWord, recordSize);
}

void JobQueueGeneric::UnregisterJobType(JobHeader* jobTemplate) { DestroyJob(jobTemplate); }

size_t JobQueueGeneric::GetJobRecordCount() {
  JobRecordList& list = GetJobRecordList();
  std::lock_guard<std::mutex> lock(list.mutex);
  return list.records.size();
}

// ---- Queue

JobQueueGeneric::JobQueueGeneric(const char* name, const uint32_t* recordsPerClass,
                                 uint32_t classCount, uint32_t coreMask, uint32_t portCount)
    : name_(name ? name : "") {
  size_t totalRecords = 0;
  pools_.resize(classCount);
  for (uint32_t i = 0; i < classCount; ++i) {
    Pool& pool = pools_[i];
    pool.recordSize = kRecordGranularity * (i + 1);
    pool.capacity = recordsPerClass[i];
    pool.available = new PLATFORM::Semaphore(pool.capacity, pool.capacity);
    // An empty class gets no block, and PoolFor turns its sizes away; Post would otherwise wait
    // for a record that can never come back.
    if (pool.capacity == 0) continue;
    char* block = static_cast<char*>(AllocateRecords(size_t(pool.capacity) * pool.recordSize));
    std::memset(block, 0, size_t(pool.capacity) * pool.recordSize);
    pool.block = block;
    for (uint32_t r = 0; r < pool.capacity; ++r)
      pool.free.push_back(reinterpret_cast<JobHeader*>(block + size_t(r) * pool.recordSize));
    std::reverse(pool.free.begin(), pool.free.end());
    totalRecords += pool.capacity;
  }
  // One slot for each pooled record: a queued job holds a record, so the ring cannot overflow. The
  // minimum of 1 keeps the modulo by its size defined.
  ring_.resize(std::max<size_t>(totalRecords, 1));
  notEmpty_ = new PLATFORM::Semaphore(0, kSemaphoreMaximum);

  for (uint32_t i = 0; i < portCount; ++i) {
    JobPort* port = new JobPort;
    port->queue = this;
    port->index = i;
    ports_.push_back(port);
  }
  portUsed_.assign(portCount, false);

  // A queue without consumers could never run a job; it gets one.
  if (coreMask == 0) coreMask = 1;
  for (uint32_t bit = 0; bit < 32; ++bit) {
    // A mask of 5 has bits 0 and 2 set and gives two threads, _Consumer0 and _Consumer2. The bit
    // only picks the name; it is not handed to CreateThread.
    if ((coreMask & (1u << bit)) == 0) continue;
    std::string threadName = name_ + "_Consumer" + std::to_string(bit);
    Thread* consumer = CreateThread(&JobQueueGeneric::ConsumerMain, threadName.c_str(), this, 0,
                                    kConsumerStackSize);
    if (consumer == nullptr) {
      K_FATAL("JobQueueGeneric - failed to create thread %s", threadName.c_str());
      continue;
    }
    consumers_.push_back(consumer);
    consumer->Start();
  }
}

JobQueueGeneric::~JobQueueGeneric() {
  // Each consumer leaves once it takes a wake-up with nothing queued; what
  // was queued before runs first.
  quit_.store(true);
  // Comes after quit_ is set: a consumer woken earlier could find the ring empty and quit_ still
  // false, go back to waiting and never be joined.
  notEmpty_->Release(static_cast<uint32_t>(consumers_.size()));
  for (Thread* consumer : consumers_) {
    consumer->StopAndWait();
    DestroyThread(consumer);
  }
  consumers_.clear();

  for (JobPort* port : ports_) delete port;
  for (Pool& pool : pools_) {
    if (pool.block != nullptr) FreeRecords(pool.block);
    delete pool.available;
  }
  delete notEmpty_;
}

JobQueueGeneric::Pool* JobQueueGeneric::PoolFor(uint32_t size) {
  if (size < sizeof(JobHeader)) return nullptr;
  // Rounds up to whole granules, then counts from 0. With g for the granularity, a size of g gives
  // (2g - 1) / g - 1 = 0 and a size of g + 1 gives 2g / g - 1 = 1.
  const uint32_t index = (size + kRecordGranularity - 1) / kRecordGranularity - 1;
  if (index >= pools_.size() || pools_[index].capacity == 0) return nullptr;
  return &pools_[index];
}

const JobQueueGeneric::Pool* JobQueueGeneric::PoolFor(uint32_t size) const {
  return const_cast<JobQueueGeneric*>(this)->PoolFor(size);
}

uint32_t JobQueueGeneric::GetFreeRecordCount(uint32_t size) const {
  const Pool* pool = PoolFor(size);
  if (pool == nullptr) return 0;
  poolLock_.Enter();
  const uint32_t count = static_cast<uint32_t>(pool->free.size());
  poolLock_.Leave();
  return count;
}

// ---- Ports

JobPort* JobQueueGeneric::CreatePort() {
  portLock_.Enter();
  for (size_t i = 0; i < portUsed_.size(); ++i) {
    if (portUsed_[i]) continue;
    portUsed_[i] = true;
    portLock_.Leave();
    JobPort* port = ports_[i];
    port->pending.store(0);
    port->idle.Set();
    return port;
  }
  portLock_.Leave();
  K_FATAL("JobQueueGeneric::GetFreePortId() - No Ports available (max %d)",
          static_cast<int>(ports_.size()));
  return nullptr;
}

// Blocks until the port's counted jobs are done, so a counted job must not release its own port:
// it would wait for itself.
void JobQueueGeneric::ReleasePort(JobPort* port) {
  if (port == nullptr || port->queue != this) return;
  // A consumer still counting a job off the port must not find it reused.
  port->idle.Wait();
  portLock_.Enter();
  portUsed_[port->index] = false;
  portLock_.Leave();
}

// ---- Posting and running

bool JobQueueGeneric::Post(JobPort* port, JobHeader* job, uint32_t size, uint32_t jobClass,
                           bool counted, uint32_t /*reserved*/) {
  Pool* pool = job != nullptr ? PoolFor(size) : nullptr;
  if (pool == nullptr) {
    K_FATAL("JobQueueGeneric::Post() - no job records of %u bytes in queue %s", size,
            name_.c_str());
    return false;
  }
  job->posted = 1;

  // With no record free the caller blocks here until RunJob returns one. A permit is released only
  // after its record is back in the list, so back() below finds an entry.
  pool->available->Wait();
  poolLock_.Enter();
  JobHeader* record = pool->free.back();
  pool->free.pop_back();
  poolLock_.Leave();

  // A plain byte copy of size bytes: pointers inside the job stay shared with the caller's copy,
  // and bytes past size keep what an earlier job left there.
  std::memcpy(static_cast<void*>(record), job, size);
  record->jobClass = jobClass;
  record->port = counted ? port : nullptr;

  if (record->port != nullptr) {
    // The job is counted before it enters the ring, or a fast consumer could count it off first.
    // Count and event change under one lock, so a Reset for a new job cannot land after the Set of
    // an older one and be undone.
    ScopedLock lock(port->lock);
    if (port->pending.fetch_add(1) == 0) port->idle.Reset();
  }

  ringLock_.Enter();
  // With 8 slots, head 6 and 3 queued, the next slot is 9 % 8 = 1.
  ring_[(ringHead_ + ringCount_) % ring_.size()] = record;
  ++ringCount_;
  ringLock_.Leave();
  notEmpty_->Release();
  return true;
}

void JobQueueGeneric::RunJob(JobHeader* job) {
  // Read before the run: the job owns its record's bytes while it runs.
  JobPort* port = job->port;
  if (job->function != nullptr) job->function(job->context, job);

  // The record goes back to the pool whose block holds it.
  const char* address = reinterpret_cast<const char*>(job);
  // The pool is found by address, not by the size in the header, since the job may have
  // overwritten its record.
  for (Pool& pool : pools_) {
    if (address < pool.block || address >= pool.block + size_t(pool.capacity) * pool.recordSize)
      continue;
    poolLock_.Enter();
    pool.free.push_back(job);
    poolLock_.Leave();
    pool.available->Release();
    break;
  }

  // Counted off last, so whoever waits on the port finds the records of its finished jobs already
  // back in their pools.
  if (port != nullptr) {
    ScopedLock lock(port->lock);
    if (port->pending.fetch_sub(1) == 1) port->idle.Set();
  }
}

uint32_t JobQueueGeneric::ConsumerMain(void* self) {
  JobQueueGeneric* queue = static_cast<JobQueueGeneric*>(self);
  for (;;) {
    queue->notEmpty_->Wait();
    queue->ringLock_.Enter();
    JobHeader* job = nullptr;
    if (queue->ringCount_ > 0) {
      job = queue->ring_[queue->ringHead_];
      queue->ringHead_ = (queue->ringHead_ + 1) % queue->ring_.size();
      --queue->ringCount_;
    }
    // The lock is dropped before the job runs, so other consumers go on and the job itself may
    // call Post.
    queue->ringLock_.Leave();
    if (job != nullptr)
      queue->RunJob(job);
    else if (queue->quit_.load())
      break;
  }
  return 0;
}

void WaitForEvent(JobPort* port) {
  if (port != nullptr) port->idle.Wait();
}

void WaitForEvent(PLATFORM::Event& event) { event.Wait(); }

}  // namespace KCORE
