/*
 * Runs deformation requests one at a time on a thread of its own. Callers post into a ring; the
 * thread takes a request, locks its target body, fills a job template, submits it and waits for
 * the job before taking the next. Three running counts, posted, taken and done, let callers wait
 * for a given point, and a gate can hold posted requests back. Ring, counts and wake list are
 * shared under the runner's lock, while each body's data is under its own.
 */
#include "kgame/deform/DeformRunner.h"

#include "kgame/deform/Deformable.h"

namespace KGAME {

// One template per job kind is filled again for each request. That works only because Run waits
// for the job to end before the record can be reused.
DeformRunner::DeformRunner() {
  for (int k = 0; k < kDeformJobKinds; ++k)
    templates_[k] = KCORE::JobQueueGeneric::RegisterJobType(kDeformJobTypes[k].type, kDeformJobTypes[k].typeWord,
                                                            kDeformJobRecordSize);
}

DeformRunner::~DeformRunner() {
  if (thread_) {
    stop_.store(true);
    Enter();
    // Notifying under the lock closes the gap between the thread's test of stop_ and its wait,
    // where the signal would be lost. The thread must have ended before the templates below are
    // unregistered, as a dispatch may still be using one.
    wakeUp_.NotifyAll();
    Leave();
    thread_->Wait();
    KCORE::DestroyThread(thread_);
    thread_ = nullptr;
  }
  for (KCORE::JobHeader*& t : templates_) {
    KCORE::JobQueueGeneric::UnregisterJobType(t);
    t = nullptr;
  }
}

bool DeformRunner::Start(KCORE::JobQueueGeneric* queue, KCORE::JobPort* port) {
  if (thread_) return false;
  queue_ = queue;
  port_ = port;
  thread_ = KCORE::CreateThread(&DeformRunner::ThreadMain, "DeformRunner", this, 0, 0x20000);
  if (!thread_) return false;
  thread_->Start();
  return true;
}

// Takes all the requests or none, and keeps them adjacent. One place stays empty so that equal
// indices mean an empty ring: with 8 places, write 2 and read 6, four are waiting and three more
// fit.
bool DeformRunner::Post(const DeformRequest* requests, uint32_t count) {
  KCORE::ScopedLock lock(*this);
  const uint32_t waiting = (write_ + kRingPlaces - read_) % kRingPlaces;
  if (count > kRingPlaces - 1 - waiting) {
    KC::ReportLimit(KC::Limit::DeformRing, "deformation request ring");
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    ring_[write_] = requests[i];
    write_ = (write_ + 1) % kRingPlaces;
  }
  posted_ += count;
  if (count) wakeUp_.NotifyAll();
  return true;
}

void DeformRunner::SetGated(bool gated) {
  KCORE::ScopedLock lock(*this);
  gated_ = gated;
  // Changing the gate withdraws any earlier release, so requests not yet taken need a new one
  // while the gate is on.
  released_ = taken_;
  wakeUp_.NotifyAll();
}

void DeformRunner::ReleasePosted() {
  KCORE::ScopedLock lock(*this);
  released_ = posted_;
  wakeUp_.NotifyAll();
}

uint64_t DeformRunner::GetPostedCount() {
  KCORE::ScopedLock lock(*this);
  return posted_;
}

// Expects a count from GetPostedCount, read after the caller's own Post. Without a thread it
// returns at once, since done_ would never move.
void DeformRunner::WaitDone(uint64_t count) {
  if (!thread_) return;
  KCORE::ScopedLock lock(*this);
  if (gated_ && released_ < count) {
    // Waiting on work the gate holds back would never end.
    released_ = count;
    wakeUp_.NotifyAll();
  }
  while (done_ < count) doneCond_.Wait();
}

uint32_t DeformRunner::GetWaitingCount() {
  KCORE::ScopedLock lock(*this);
  // Excludes the request being dispatched, as that has already left the ring.
  return (write_ + kRingPlaces - read_) % kRingPlaces;
}

void DeformRunner::Flush() {
  if (!thread_) return;  // nothing would ever take the marker
  DeformRequest marker;
  marker.type = kDeformFlushMarker;
  // A full ring takes the marker as soon as the runner has made room.
  while (!Post(&marker, 1)) {
    // Without a release here a full ring behind a closed gate would never make room for the
    // marker.
    ReleasePosted();
    KCORE::Sleep(1);
  }
  ReleasePosted();
  while (GetWaitingCount() != 0) KCORE::Sleep(1);
  if (port_) KCORE::WaitForEvent(port_);
}

void DeformRunner::TakeBodiesToWake(std::vector<KC::Body*>& out) {
  // Adds to what out already holds. A body noted by two simulations appears twice.
  KCORE::ScopedLock lock(*this);
  out.insert(out.end(), toWake_.begin(), toWake_.end());
  toWake_.clear();
}

uint32_t DeformRunner::ThreadMain(void* self) {
  auto* runner = static_cast<DeformRunner*>(self);
  while (!runner->stop_.load()) {
    runner->Enter();
    while (!runner->Runnable() && !runner->stop_.load()) runner->wakeUp_.Wait();
    if (!runner->Runnable()) {
      runner->Leave();
      continue;
    }
    // Requests are taken one at a time, each after the previous one's
    // dispatch: an empty ring after a marker means all before it are done.
    const DeformRequest request = runner->ring_[runner->read_];
    runner->read_ = (runner->read_ + 1) % kRingPlaces;
    ++runner->taken_;
    runner->Leave();
    // The lock is dropped during the dispatch so that callers can go on posting.
    runner->Dispatch(request);
    runner->Enter();
    // Counts requests that Dispatch turned away as well; otherwise WaitDone would hang on them.
    ++runner->done_;
    runner->doneCond_.NotifyAll();
    runner->Leave();
  }
  return 0;
}

void DeformRunner::Run(DeformJobKind kind) {
  if (!queue_ || !port_) return;
  queue_->Submit(port_, templates_[kind], kDeformJobRecordSize);
  KCORE::WaitForEvent(port_);
}

// The release order makes the job's results visible to a thread that reads this bit with acquire
// order.
void DeformRunner::Publish(Deformable* target) { target->resultsReady.fetch_or(1, std::memory_order_release); }

void DeformRunner::RunStaticProbe(Deformable* target) {
  {
    // The static scene holds still until the job has made its planes.
    KC::StaticSceneReader reader;
    const KC::CollisionSnapshot* scene = reader.Read(staticScene_);
    if (!scene) return;
    target->PrepareStaticCollision(templates_[kJobCollideStatic], *scene);
    Run(kJobCollideStatic);
  }
  // The planes now lie in the body's own batch, so the scene reader can be closed before they are
  // added.
  target->GetSoftBody()->AddCollisionPlanes(target->GetPlaneBatch());
}

void DeformRunner::Dispatch(const DeformRequest& r) {
  Deformable* target = r.target;
  if (!target || !target->GetSoftBody()) return;
  // Held through preparation, job and publishing, because the payloads point into the body's
  // members.
  KCORE::ScopedLock bodyLock(target->GetLock());
  target->NoteMatrixWrite();
  switch (r.type) {
    case kDeformReset:
      target->PrepareReset(templates_[kJobReset]);
      Run(kJobReset);
      // The collision spheres follow on the main thread once it takes the
      // results: the world reads them while it steps.
      Publish(target);
      break;
    case kDeformReloadSettings:
      target->ReloadSettings(r.serial);
      break;
    case kDeformStaticImpact: {
      KC::StaticSceneReader reader;
      if (const KC::CollisionSnapshot* scene = reader.Read(staticScene_))
        target->StaticImpact(r.vectorC, r.vectorA, *scene);
      break;
    }
    case kDeformStaticProbe:
      RunStaticProbe(target);
      break;
    case kDeformDynamicImpact:
    case kDeformCarImpact: {
      const DeformJobKind kind = r.type == kDeformCarImpact ? kJobCollideCar : kJobCollideDynamic;
      target->PrepareCollision(templates_[kind], r.vectorA, r.vectorB, r.vectorC);
      Run(kind);
      target->GetSoftBody()->AddCollisionPlanes(target->GetPlaneBatch());
      break;
    }
    case kDeformSimulate: {
      target->PrepareSimulate(templates_[kJobSimulate], r.vectorC);
      Run(kJobSimulate);
      // Planes from impact requests pile up on the body until a simulation has used them.
      target->GetSoftBody()->ClearCollisionPlanes();
      const KC::WakeList* list = target->GetWakeList();
      if (list->count) {
        // Taken while the body's lock is held. Code needing both locks must keep this order, or
        // the two threads can deadlock.
        KCORE::ScopedLock lock(*this);
        toWake_.insert(toWake_.end(), list->bodies, list->bodies + list->count);
      }
      Publish(target);
      break;
    }
    case kDeformWreck:
      // Nothing is published, since this job changes stiffnesses and no matrices.
      target->PrepareWreck(templates_[kJobWreck]);
      Run(kJobWreck);
      break;
    case kDeformUpdateTransforms:
      target->PrepareTransform(templates_[kJobUpdateTransforms], r.vectorC);
      Run(kJobUpdateTransforms);
      Publish(target);
      break;
    case kDeformUpdateRemap:
      target->PrepareRemap(templates_[kJobUpdateRemap]);
      Run(kJobUpdateRemap);
      Publish(target);
      break;
    default:
      break;  // type 8, the flush marker and unknown types do nothing
  }
}

}  // namespace KGAME
