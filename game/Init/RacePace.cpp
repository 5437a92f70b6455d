/*
 * Stands between the engine and another timer, passing calls on while noting the answers or
 * replacing them. Recording is armed by Record, begins at the first synchronised time reading, and
 * gains one entry per AfterFrame until StopSync. A replay moves through its states by StartSync
 * first and by GetFrameTimeUs after that. Within a frame GetFrameTimeUs has to come before the
 * clock readings, because they use the phase it stores.
 */
#include "RacePace.h"

#include <utility>

#include "kengine/sync/LocalLockStepLink.h"

// The tick is used as a divisor, so 0 is turned into 1.
RacePaceTimer::RacePaceTimer(KCORE::ApplicationTimer* inner, std::function<uint64_t()> realTimeUs, uint32_t tickUs)
    : inner_(inner), realTimeUs_(std::move(realTimeUs)), tickUs_(tickUs == 0 ? 1 : tickUs) {}

void RacePaceTimer::Record(KENGINE::LocalLockStepLink* link) {
  link_ = link;
  recording_ = true;
  anchored_ = anchorFrame_ = stopped_ = false;
  pace_.pace.clear();
}

void RacePaceTimer::Replay(const KENGINE::RaceJournal& journal, KENGINE::LocalLockStepLink* link) {
  link_ = link;
  pace_.paceStartPhaseUs = journal.paceStartPhaseUs;
  pace_.paceSyncTimeMs = journal.paceSyncTimeMs;
  pace_.paceSyncBaseMs = journal.paceSyncBaseMs;
  pace_.pace = journal.pace;
  replaying_ = Replaying::BeforeClock;
  next_ = 0;
  // No server tick before the recorded frames.
  if (link_) link_->SetServerTickLimit(0);
}

void RacePaceTimer::AfterFrame() {
  // The frame that set the anchor is itself the first one kept. At kMaxHashes entries the
  // recording just stops growing.
  if (recording_ && anchored_ && !stopped_ && pace_.pace.size() < KENGINE::RaceJournal::kMaxHashes)
    pace_.pace.push_back({frameUs_, link_ ? link_->GetServerTicks() : 0u});
  anchorFrame_ = false;
}

void RacePaceTimer::TakePace(KENGINE::RaceJournal* journal) const {
  journal->paceStartPhaseUs = pace_.paceStartPhaseUs;
  journal->paceSyncTimeMs = pace_.paceSyncTimeMs;
  journal->paceSyncBaseMs = pace_.paceSyncBaseMs;
  journal->pace = pace_.pace;
}

uint32_t RacePaceTimer::GetFrameTimeUs() {
  // The engine's real time as this frame begins.
  const uint64_t before = realTimeUs_ ? realTimeUs_() : 0u;
  phaseBeforeUs_ = static_cast<uint32_t>(before % tickUs_);
  // The inner timer is asked in every state, even when a recorded frame replaces its answer.
  const uint32_t own = inner_->GetFrameTimeUs();
  frameUs_ = own;
  switch (replaying_) {
    case Replaying::Aligning:
      // Onto the recorded phase; the recorded frames start with the next.
      replaying_ = Replaying::Paced;
      // With a tick of 16000, a recorded phase of 5000 and a present one of 12000, the frame is
      // 9000 long: 12000 + 9000 = 21000, which is phase 5000 again. Adding a tick before
      // subtracting keeps the unsigned value from wrapping.
      frameUs_ = (pace_.paceStartPhaseUs % tickUs_ + tickUs_ - phaseBeforeUs_) % tickUs_;
      break;
    case Replaying::Paced:
      if (next_ < pace_.pace.size()) {
        const KENGINE::RaceJournal::PaceFrame& frame = pace_.pace[next_++];
        // The limit is set before the frame's length is returned, so the server is already held
        // when that frame runs.
        if (link_) link_->SetServerTickLimit(frame.serverTicks);
        frameUs_ = frame.frameUs;
      } else {
        // The record is used up: the limit is lifted, and this frame already has the inner timer's
        // length.
        if (link_) link_->SetServerTickLimit(~0u);
        replaying_ = Replaying::Done;
      }
      break;
    default:
      break;
  }
  return frameUs_;
}

bool RacePaceTimer::IsSynchronized() {
  switch (replaying_) {
    case Replaying::BeforeClock:
    case Replaying::Aligning:
      return false;
    case Replaying::Paced:
      // Not in the aligning frame (no recorded frame handed out yet).
      return next_ > 0;
    case Replaying::Done:
      return true;
    case Replaying::Off:
      break;
  }
  return inner_->IsSynchronized();
}

uint32_t RacePaceTimer::GetSyncTimeMs() {
  // The recorded reading stays in force after the last recorded frame, so the reference does not
  // jump before StopSync.
  if (replaying_ == Replaying::Paced || replaying_ == Replaying::Done) return pace_.paceSyncTimeMs;
  const uint32_t ms = inner_->GetSyncTimeMs();
  if (recording_ && !anchored_ && !stopped_) {
    // Read only once the clock is synchronised: the pace starts with this frame.
    anchored_ = anchorFrame_ = true;
    pace_.paceStartPhaseUs = phaseBeforeUs_;
    pace_.paceSyncTimeMs = ms;
  }
  return ms;
}

uint32_t RacePaceTimer::GetSyncBaseMs() {
  if (replaying_ == Replaying::Paced || replaying_ == Replaying::Done) return pace_.paceSyncBaseMs;
  const uint32_t ms = inner_->GetSyncBaseMs();
  // Kept only if read in the anchoring frame, after the time reading that sets the flag;
  // AfterFrame clears it.
  if (anchorFrame_) pace_.paceSyncBaseMs = ms;
  return ms;
}

void RacePaceTimer::StartSync() {
  inner_->StartSync();
  // Only the first start after Replay has this effect; later ones leave the state alone.
  if (replaying_ == Replaying::BeforeClock) replaying_ = Replaying::Aligning;
}

void RacePaceTimer::StopSync() {
  inner_->StopSync();
  // The race let go of its clock: nothing more is its pace.
  if (anchored_) stopped_ = true;
  // From here the clock readings come from the inner timer again.
  if (replaying_ == Replaying::Paced || replaying_ == Replaying::Done) {
    if (link_) link_->SetServerTickLimit(~0u);
    replaying_ = Replaying::Off;
  }
}

uint32_t RacePaceTimer::GetMaxFrameTimeUs() const { return inner_->GetMaxFrameTimeUs(); }

bool RacePaceTimer::IsNoClamp() const { return inner_->IsNoClamp(); }
