#include "kengine/sync/EngineLinks.h"

namespace KENGINE {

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

void LockStepLink::EndJournalFrame() {
  if (FrameJournal* journal = GetJournal()) {
    journal->FlushDirtySlots();
    journal->EndFrame();
  }
}

}  // namespace KENGINE
