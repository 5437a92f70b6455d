#pragma once
// The deformation runner: the thread "DeformRunner" takes requests from a
// ring in posting order, lets the target deformable body prepare the payload
// of the matching job template, runs it on the "DeformQueue" port and waits,
// does the follow-up and raises the body's results-ready word. One request,
// and so one job, at a time.

#include "kcore/thread/JobQueue.h"
#include "kcore/thread/Thread.h"
#include "kgame/deform/DeformJobs.h"
#include "kgame/deform/DeformPayloads.h"

#include <atomic>
#include <vector>

namespace KGAME {

class DeformRunner : public KCORE::ThreadSafeObject {
 public:
  static constexpr uint32_t kRingPlaces = 1024;  // at most 1,023 waiting

  // Registers the eight job types; the thread is not started.
  DeformRunner();
  // Stops and joins the thread; requests still waiting are dropped.
  ~DeformRunner() override;

  // Creates the thread on the queue's port and starts it.
  bool Start(KCORE::JobQueueGeneric* queue, KCORE::JobPort* port);
  // Appends the records as one batch. A batch that does not fit is refused
  // whole, reported, and false is returned.
  bool Post(const DeformRequest* requests, uint32_t count);
  // Returns once every request posted before the call has been processed.
  // Main thread only.
  void Flush();
  // Gated, the thread runs only requests released by Release(); ungated (the
  // default) it runs each as soon as it is posted. The gate keeps what the
  // jobs change in step with the simulation's ticks, whatever the thread's pace.
  void SetGated(bool gated);
  // Lets the thread run every request posted so far.
  void ReleasePosted();
  // Requests posted so far, counted from the start (the sequence of the next).
  uint64_t GetPostedCount();
  // Returns once the first `count` requests have been processed (at once
  // when the thread is not running). Main thread only.
  void WaitDone(uint64_t count);
  // Bodies the simulation jobs asked to wake, for the main thread to wake.
  void TakeBodiesToWake(std::vector<KC::Body*>& out);

  uint32_t GetWaitingCount();
  KCORE::JobHeader* GetTemplate(DeformJobKind kind) const { return templates_[kind]; }

 private:
  static uint32_t ThreadMain(void* self);
  void Dispatch(const DeformRequest& request);
  void Run(DeformJobKind kind);
  void Publish(Deformable* target);
  void RunStaticProbe(Deformable* target);

  bool Runnable() const { return read_ != write_ && (!gated_ || taken_ < released_); }

  KCORE::Condition wakeUp_{*this};
  KCORE::Condition doneCond_{*this};
  // Under the lock: requests posted, taken from the ring, processed, released.
  uint64_t posted_ = 0;
  uint64_t taken_ = 0;
  uint64_t done_ = 0;
  uint64_t released_ = 0;
  bool gated_ = false;
  DeformRequest ring_[kRingPlaces];
  uint32_t read_ = 0;
  uint32_t write_ = 0;
  KCORE::Thread* thread_ = nullptr;
  std::atomic<bool> stop_{false};
  KCORE::JobQueueGeneric* queue_ = nullptr;
  KCORE::JobPort* port_ = nullptr;
  KCORE::JobHeader* templates_[kDeformJobKinds] = {};
  std::vector<KC::Body*> toWake_;  // under the lock
  KC::StaticSceneSnapshot staticScene_;  // runner thread, read under a StaticSceneReader
};

}  // namespace KGAME
