/*
 * Tests a job queue whose consumer threads run copies of posted jobs, while ports count the
 * pending ones. The jobs run LoggingJob, which writes to the fixture's log through g_log; a closed
 * gate holds a job inside a consumer so that counts can be checked at a known moment. A test waits
 * on a port or destroys the queue before it reads the log, and takes the mutex where an uncounted
 * job may still be writing.
 */
#include "kcore/thread/JobQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kcore/debug/Fatal.h"

namespace {

using KCORE::JobHeader;
using KCORE::JobQueueGeneric;

// What the test jobs see: the gate they wait at and what they record.
struct JobLog {
  // Starts set and stays set until Reset, so jobs pass straight through unless a test closes it
  // first.
  PLATFORM::Event gate{true, true};
  PLATFORM::Event firstEntered{true, false};
  // Guards the fields below, since two consumers may log at the same time.
  std::mutex mutex;
  std::vector<int> values;
  std::vector<std::string> threads;
  bool allAligned = true;
};

// TearDown clears this, so no job may run after it; each queue is local to a test body and is
// destroyed earlier.
JobLog* g_log = nullptr;

struct Payload {
  int value;
};

void LoggingJob(void*, JobHeader* job) {
  // Set before the wait at the gate, so a test can tell that a consumer holds the job while it is
  // still blocked.
  g_log->firstEntered.Set();
  g_log->gate.Wait();
  std::lock_guard<std::mutex> lock(g_log->mutex);
  g_log->values.push_back(static_cast<Payload*>(KCORE::JobPayload(job))->value);
  KCORE::Thread* consumer = KCORE::Thread::GetCurrent();
  // A thread without a KCORE::Thread logs an empty name, which would fail the consumer name check.
  g_log->threads.push_back(consumer ? consumer->GetName() : std::string());
  // This looks at the record handed to the consumer, not at the header the test submitted.
  if (reinterpret_cast<uintptr_t>(job) % 128 != 0) g_log->allAligned = false;
}

class JobQueueTest : public testing::Test {
 protected:
  void SetUp() override { g_log = &log; }
  void TearDown() override { g_log = nullptr; }

  static void SetValue(JobHeader* job, int value) {
    static_cast<Payload*>(KCORE::JobPayload(job))->value = value;
  }
  JobLog log;
};

TEST_F(JobQueueTest, TemplatesAreAlignedFilledAndListed) {
  size_t before = JobQueueGeneric::GetJobRecordCount();
  JobHeader* job = JobQueueGeneric::RegisterJobType({&LoggingJob, "Test_Job"}, 0x01000905, 256);
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(job) % 128, 0u);
  EXPECT_EQ(job->function, &LoggingJob);
  EXPECT_STREQ(job->name, "Test_Job");
  EXPECT_EQ(job->flags, 0x01000905u);
  EXPECT_EQ(job->size, 256u);
  EXPECT_EQ(job->posted, 0u);
  const unsigned char* payload = static_cast<unsigned char*>(KCORE::JobPayload(job));
  // The range checked is 256 - 48 = 208 bytes from the start of the payload.
  EXPECT_TRUE(std::all_of(payload, payload + 256 - 48, [](unsigned char b) { return b == 0; }));
  // Compared with the count taken at the start, as other job types may already be registered.
  EXPECT_EQ(JobQueueGeneric::GetJobRecordCount(), before + 1);
  JobQueueGeneric::UnregisterJobType(job);
  EXPECT_EQ(JobQueueGeneric::GetJobRecordCount(), before);
}

TEST_F(JobQueueTest, PortCountsPendingJobsAndIsSetWhenNoneIsPending) {
  JobQueueGeneric queue("PortQueue", {4, 4}, 1, 1);
  KCORE::JobPort* port = queue.CreatePort();
  ASSERT_NE(port, nullptr);
  EXPECT_TRUE(port->IsIdle());
  JobHeader* job = JobQueueGeneric::CreateJob(&LoggingJob, nullptr, "Logging", 0, 128);

  // With the gate shut, the only consumer blocks in the first job and all three stay pending.
  log.gate.Reset();
  for (int i = 1; i <= 3; ++i) {
    SetValue(job, i);
    ASSERT_TRUE(queue.Submit(port, job, 128));
  }
  EXPECT_EQ(job->posted, 1u);
  EXPECT_EQ(port->GetPendingCount(), 3);
  EXPECT_FALSE(port->IsIdle());
  SetValue(job, 4);
  queue.Post(port, job, 128, 1, false);  // uncounted: the port does not wait for it
  EXPECT_EQ(port->GetPendingCount(), 3);

  log.gate.Set();
  KCORE::WaitForEvent(port);
  EXPECT_EQ(port->GetPendingCount(), 0);
  EXPECT_TRUE(port->IsIdle());
  {
    // The uncounted fourth job may still be logging after the port is set, hence the mutex here
    // and the check for at least three values rather than exactly three.
    std::lock_guard<std::mutex> lock(log.mutex);
    // One consumer takes the jobs in posting order; the copies kept the
    // payload each had when it was posted.
    ASSERT_GE(log.values.size(), 3u);
    EXPECT_EQ(std::vector<int>(log.values.begin(), log.values.begin() + 3),
              (std::vector<int>{1, 2, 3}));
  }
  queue.ReleasePort(port);
  JobQueueGeneric::DestroyJob(job);
}

TEST_F(JobQueueTest, SubmitWaitsWhileNoRecordOfItsSizeIsFree) {
  // The only pool has one record, so a second job of this size finds none until the first has
  // finished.
  JobQueueGeneric queue("TightQueue", {1}, 1, 1);
  KCORE::JobPort* port = queue.CreatePort();
  JobHeader* job = JobQueueGeneric::CreateJob(&LoggingJob, nullptr, "Logging", 0, 100);

  log.gate.Reset();
  SetValue(job, 1);
  queue.Submit(port, job, 100);
  log.firstEntered.Wait();  // the only record is taken by the running job
  EXPECT_EQ(queue.GetFreeRecordCount(100), 0u);

  PLATFORM::Event submitted(true, false);
  // The second submit blocks, so it needs its own thread; made here, it would keep this thread
  // from ever opening the gate.
  std::thread second([&] {
    JobHeader* copy = JobQueueGeneric::CreateJob(&LoggingJob, nullptr, "Logging", 0, 100);
    SetValue(copy, 2);
    queue.Submit(port, copy, 100);
    submitted.Set();
    JobQueueGeneric::DestroyJob(copy);
  });
  EXPECT_FALSE(submitted.Wait(20));  // cannot return before the record is back
  log.gate.Set();
  // Joining first ensures that the second job is already counted; a wait before that could find
  // the port idle between the two jobs.
  second.join();
  KCORE::WaitForEvent(port);
  EXPECT_EQ(log.values, (std::vector<int>{1, 2}));
  EXPECT_TRUE(log.allAligned);
  // The record must be back in its pool by the time the wait on the port ends.
  EXPECT_EQ(queue.GetFreeRecordCount(100), 1u);
  JobQueueGeneric::DestroyJob(job);
}

TEST_F(JobQueueTest, ConsumersAreNamedAfterTheirCoreBitAndRegistered) {
  // Each set bit of the mask gives one consumer named after its position: 0b1010 has bits 1 and 3,
  // so Consumer1 and Consumer3 exist and Consumer0 does not.
  JobQueueGeneric queue("JQ_Test", {8}, 0b1010, 1);
  EXPECT_EQ(queue.GetConsumerCount(), 2u);
  auto threads = KCORE::GetRegisteredThreads();
  auto registered = [&](const char* name) {
    return std::any_of(threads.begin(), threads.end(),
                       [&](const KCORE::RegisteredThread& t) { return t.name == name; });
  };
  EXPECT_TRUE(registered("JQ_Test_Consumer1"));
  EXPECT_TRUE(registered("JQ_Test_Consumer3"));
  EXPECT_FALSE(registered("JQ_Test_Consumer0"));

  KCORE::JobPort* port = queue.CreatePort();
  JobHeader* job = JobQueueGeneric::CreateJob(&LoggingJob, nullptr, "Logging", 0, 64);
  // Twenty jobs share 8 records, so later submits may have to wait for one to come back.
  for (int i = 0; i < 20; ++i) queue.Submit(port, job, 64);
  KCORE::WaitForEvent(port);
  for (const std::string& name : log.threads)
    EXPECT_TRUE(name == "JQ_Test_Consumer1" || name == "JQ_Test_Consumer3") << name;
  JobQueueGeneric::DestroyJob(job);
}

TEST_F(JobQueueTest, PortsRunOutAndComeBack) {
  // Static so that the handler, a lambda without captures, can write to it.
  static std::string message;
  auto previous = KCORE::SetFatalErrorHandler([](const char*, int, const char* text) {
    message = text;
    return false;
  });
  JobQueueGeneric queue("Ports", {1}, 1, 2);
  KCORE::JobPort* first = queue.CreatePort();
  KCORE::JobPort* second = queue.CreatePort();
  EXPECT_NE(first, second);
  EXPECT_EQ(queue.CreatePort(), nullptr);
  EXPECT_EQ(message, "JobQueueGeneric::GetFreePortId() - No Ports available (max 2)");
  queue.ReleasePort(first);
  // With a maximum of two ports and the second still held, the released one is the only port that
  // can be handed out.
  EXPECT_EQ(queue.CreatePort(), first);

  message.clear();
  JobHeader* job = JobQueueGeneric::CreateJob(&LoggingJob, nullptr, "Logging", 0, 256);
  EXPECT_FALSE(queue.Submit(second, job, 256));  // no pool of 256-byte records
  EXPECT_NE(message.find("no job records of 256 bytes"), std::string::npos);
  // A refused submit must leave no count behind, or a later wait on the port would not end.
  EXPECT_TRUE(second->IsIdle());
  JobQueueGeneric::DestroyJob(job);
  KCORE::SetFatalErrorHandler(previous);
}

TEST_F(JobQueueTest, DestroyingTheQueueRunsWhatWasQueued) {
  JobHeader* job = JobQueueGeneric::CreateJob(&LoggingJob, nullptr, "Logging", 0, 128);
  {
    // Sixteen records hold all ten jobs at once, so no post depends on a record coming back while
    // the gate is shut.
    JobQueueGeneric queue("Draining", {16}, 1, 1);
    log.gate.Reset();
    for (int i = 0; i < 10; ++i) {
      SetValue(job, i);
      queue.Post(nullptr, job, 128, 1, false);
    }
    // The gate must open before the scope ends, because the queue's destructor waits for the held
    // job.
    log.gate.Set();
  }
  EXPECT_EQ(log.values.size(), 10u);
  JobQueueGeneric::DestroyJob(job);
}

}  // namespace
