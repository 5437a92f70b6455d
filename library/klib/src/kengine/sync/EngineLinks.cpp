/*
 * Tracks the highest client frame and forwards catch-up, rewind and replay requests to the current
 * FrameJournal. The journal is looked up on each call, so without a current one the requests do
 * nothing and the catch-up query answers false.
 */
#include "kengine/sync/EngineLinks.h"

namespace KENGINE {

// Frame 0 restarts both counts; otherwise the count only rises, so frame 5 after 7 leaves 7.
void LockStepLink::ClientTick(uint32_t frame) {
  if (frame == 0) {
    clientFrames_ = 0;
    serverFrames_ = 0;
  } else if (frame > clientFrames_) {
    clientFrames_ = frame;
  }
}

FrameJournal* LockStepLink::GetJournal() const { return FrameJournal::GetCurrent(); }

bool LockStepLink::IsCatchUpPending() const {
  const FrameJournal* journal = GetJournal();
  return journal && journal->IsCatchUpPending();
}

void LockStepLink::MarkCatchUpPending() {
  if (FrameJournal* journal = GetJournal()) journal->SetCatchUpPending(true);
}

void LockStepLink::RunCatchUp() {
  if (FrameJournal* journal = GetJournal()) journal->CatchUp();
}

namespace {
// Clamps so that a large unsigned frame cannot turn negative: 0x80000000 becomes 0x7FFFFFFF.
int JournalFrame(uint32_t frame) { return frame > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(frame); }
}  // namespace

void LockStepLink::RewindTo(uint32_t frame) {
  if (FrameJournal* journal = GetJournal()) journal->RewindTo(JournalFrame(frame));
}

void LockStepLink::RewindAndStep(uint32_t frame) {
  if (FrameJournal* journal = GetJournal()) journal->RewindAndStep(JournalFrame(frame));
}

void LockStepLink::ReplayNextFrame() {
  if (FrameJournal* journal = GetJournal()) journal->ReplayNextFrame();
}

void LockStepLink::EndJournalFrame() {
  if (FrameJournal* journal = GetJournal()) {
    journal->FlushDirtySlots();
    journal->EndFrame();
  }
}

}  // namespace KENGINE
