#include "kengine/sync/LockStepProtocol.h"

#include <atomic>
#include <new>

#include "kcore/debug/Debug.h"

namespace KENGINE {

namespace {
std::atomic<LockStepProtocol*> g_currentProtocol{nullptr};

struct LockStepCrcTable {
  uint32_t entries[256];
  constexpr LockStepCrcTable() : entries() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      entries[i] = c;
    }
  }
};
constexpr LockStepCrcTable kLockStepCrc;
}  // namespace

uint32_t LockStepProtocol::UpdateCrc(uint32_t crc, const uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) crc = kLockStepCrc.entries[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

// ---------------------------------------------------------------- records

LockStepFrame::LockStepFrame(LockStepProtocol* owner, int32_t frame, int peerCount)
    : owner_(owner), inputs_(nullptr), inputCount_(peerCount < 1 ? 1 : peerCount), frame_(frame) {
  for (int i = 0; i < kMaxPeers; ++i) {
    checksumFrame[i] = -1;
    checksumValue[i] = 0;
    nextAtStart[i] = frame;
    for (int j = 0; j < kMaxPeers; ++j) {
      ack[i][j] = kNone;
      filled[i][j] = kNone;
    }
  }
  inputs_ = static_cast<LockStepBitStream*>(LockStepAllocator::Allocate(sizeof(LockStepBitStream) * inputCount_));
  for (int i = 0; i < inputCount_; ++i) new (&inputs_[i]) LockStepBitStream();
}

LockStepFrame::~LockStepFrame() {
  for (int i = 0; i < inputCount_; ++i) inputs_[i].~LockStepBitStream();
  LockStepAllocator::Free(inputs_);
}

void LockStepFrame::SetPeerChecksum(int peer, int32_t frame, uint32_t checksum) {
  if (peer < 0 || peer >= kMaxPeers) return;
  checksumFrame[peer] = frame;
  checksumValue[peer] = checksum;
  // Frames before this machine's start were run elsewhere: nothing to check.
  if (frame < owner_->GetStartFrame() || frame >= owner_->GetSimulationFrame() || checksum == 0) return;
  // A report of a frame whose record is gone can no longer be checked.
  const LockStepFrame* own = owner_->FindFrame(frame);
  if (!own || own->checksum == checksum) return;
  owner_->ReportChecksumMismatch(peer, frame, checksum, own->checksum);
  if (owner_->GetDropFrame(peer) > frame_) owner_->DropPeerFrom(peer, frame_);
}

// ------------------------------------------------------------------ views

int LockStepFrameView::ReportStatus(int reporter, int peer) const {
  const LockStepProtocol& p = *protocol_;
  if (p.dropFrame_[peer] <= frame_ || !p.HasJoined(peer, frame_)) return 2;
  if (p.dropFrame_[reporter] <= decider_->GetFrame() || !p.HasJoined(reporter, frame_) ||
      (decider_->excludedReporters & (1u << reporter)) != 0)
    return 4;
  if (decider_->filled[reporter][peer] >= frame_) return 1;
  return decider_->ack[reporter][peer] == LockStepFrame::kNone ? 3 : 0;
}

int LockStepFrameView::Abstention(int reporter) {
  const uint16_t bit = uint16_t(1u << reporter);
  if (decider_->excludedReporters & bit) return 1;
  if (decider_->countedReporters & bit) return 0;
  const LockStepProtocol& p = *protocol_;
  const int32_t t = decider_->GetFrame();
  // Which machines take part: drops from frames the simulation passed a
  // history ago are settled on every machine before this record decides
  // anything; a later drop could reach one machine sooner than another.
  const int64_t settled = int64_t(t) - (p.delay_ / 2 > 0 ? p.delay_ / 2 - 1 : 0) - p.history_ - 1;
  uint32_t others = 0;
  int live = 0;
  for (int i = 0; i < p.peerCount_; ++i) {
    // A seat not joined by this record's frame takes no part either.
    if (p.dropFrame_[i] <= settled || !p.HasJoined(i, t)) continue;
    ++live;
    if (i != reporter) others |= 1u << i;
  }
  // Two machines never leave the other's row out: the silent one is voted
  // out with the history instead.
  if (p.limit_ == LockStepProtocol::kUnset || p.history_ == LockStepProtocol::kUnset || live <= 2) {
    decider_->CountReporter(reporter);
    return 0;
  }
  const int64_t end64 = int64_t(t) + p.limit_;
  if (end64 >= int64_t(LockStepProtocol::kUnset)) return 2;
  const int32_t end = int32_t(end64);
  // Counts once any other machine held the reporter's frame t by its row of
  // frame `end`: acknowledgements only grow, so an earlier row that holds it
  // speaks for that row. A row that no longer names the reporter (its
  // machine dropped it) counts as holding it.
  const auto holds = [&](const LockStepFrame* record, int i) {
    const int32_t a = record->ack[i][reporter];
    return a == LockStepFrame::kNone || a >= t;
  };
  if ((others & (1u << p.ownPeer_)) && p.localFrame_ <= end) {
    // This machine's next row is within the limit and will say what it holds.
    const LockStepFrame* own = p.FindFrame(t);
    if (own && own->HasInput(reporter)) {
      decider_->CountReporter(reporter);
      return 0;
    }
  }
  for (int32_t g = p.oldestFrame_; g <= end; ++g) {
    const LockStepFrame* record = p.FindFrame(g);
    if (!record) continue;
    for (int i = 0; i < p.peerCount_; ++i) {
      if ((others & (1u << i)) && record->HasInput(i) && holds(record, i)) {
        decider_->CountReporter(reporter);
        return 0;
      }
    }
  }
  // Abstains once every other machine's row of frame `end` is there, each
  // without the reporter's frame t.
  const LockStepFrame* last = p.FindFrame(end);
  if (!last) return 2;
  for (int i = 0; i < p.peerCount_; ++i) {
    if ((others & (1u << i)) && !last->HasInput(i)) return 2;
  }
  decider_->ExcludeReporter(reporter);
  return 1;
}

int LockStepFrameView::PeerStatus(int peer) {
  if (cached_ & (1u << peer)) return status_[peer];
  int status;
  if (!record_) {
    status = protocol_->dropFrame_[peer] > frame_ ? 3 : 2;
  } else {
    // Present when a majority of the counted rows holds the input whatever
    // the rows not there yet say, and whether or not rows still in question
    // count; missing when they cannot make a majority; else in doubt.
    int low = 0, high = 0;
    status = -1;
    for (int i = 0; i < protocol_->peerCount_; ++i) {
      const int r = ReportStatus(i, peer);
      if (r == 2) {
        status = 2;
        break;
      }
      if (r == 4) continue;
      const int abstains = Abstention(i);
      if (abstains == 1) continue;
      int lo = r == 1 ? 1 : -1;
      int hi = r == 0 ? -1 : 1;
      if (abstains == 2) {
        lo = lo > 0 ? 0 : lo;
        hi = hi < 0 ? 0 : hi;
      }
      low += lo;
      high += hi;
    }
    if (status < 0) status = low > 0 ? 1 : (high <= 0 ? 0 : 3);
  }
  status_[peer] = uint8_t(status);
  cached_ |= uint16_t(1u << peer);
  return status;
}

bool LockStepFrameView::AllDecided() {
  if (!record_) return true;
  for (int j = 0; j < protocol_->peerCount_; ++j) {
    const int s = PeerStatus(j);
    if (s == 3 || (s == 1 && !record_->HasInput(j))) return false;
  }
  return true;
}

bool LockStepFrameView::CheckWaits(int half) {
  LockStepProtocol& p = *protocol_;
  for (;;) {
    uint32_t marked = 0;
    for (int j = 0; j < p.peerCount_; ++j) {
      const int s = PeerStatus(j);
      if ((s == 3 && record_) || (s == 1 && record_ && !record_->HasInput(j))) return false;
      if (s == 1 || p.nextFrame_[j] > frame_ || !p.HasJoined(j, frame_)) continue;
      const int64_t waited = int64_t(decider_->GetFrame()) - p.nextFrame_[j] - half + 1;
      if (waited > p.history_ && p.dropFrame_[j] > frame_) {
        if (j == p.ownPeer_) {
          // This machine fell behind everyone: it keeps going alone.
          p.DropOtherPeersFrom(p.peerCount_, p.ownPeer_, frame_);
          ClearCache();
          return true;
        }
        marked |= 1u << j;
      } else if (s == 3) {
        return false;
      }
    }
    if (!marked) return true;
    for (int j = 0; j < p.peerCount_; ++j) {
      if (marked & (1u << j)) p.DropPeerFrom(j, frame_);
    }
    ClearCache();
  }
}

bool LockStepFrameView::CanProcess(int32_t localFrame, int half) {
  LockStepProtocol& p = *protocol_;
  if (p.history_ == LockStepProtocol::kUnset) return AllDecided();
  const int64_t lag = p.delay_ > 0 ? p.delay_ - 1 : 0;
  if (CheckWaits(half)) return true;
  // Once the simulation's frame has waited past the history, this machine
  // stops waiting for the others and goes on alone: the others vote it out
  // the same way. Counted from the simulation's frame, not the view's: a
  // peer missing for a while (up to the history) is no reason to give up on
  // the frame at hand. A match of more than two waits the limit longer, as
  // a row left out is known only a limit after its frame.
  const bool leavesRowsOut = p.peerCount_ > 2 && p.limit_ != LockStepProtocol::kUnset;
  const int64_t wait = int64_t(p.history_) + (leavesRowsOut ? p.limit_ : 0);
  const int64_t step = int64_t(decider_->GetFrame()) - half;
  if (int64_t(localFrame) > wait + step + lag) {
    p.DropOtherPeersFrom(p.peerCount_, p.ownPeer_, frame_);
    ClearCache();
    return true;
  }
  return false;
}

LockStepBitStream* LockStepFrameView::InputStream(int peer) {
  if (!record_ || PeerStatus(peer) != 1) return nullptr;
  LockStepBitStream* stream = record_->GetInput(peer);
  if (stream) stream->SetReadPosition(0);
  return stream;
}

// --------------------------------------------------------------- protocol

LockStepProtocol::LockStepProtocol(ReaderFactory factory) {
  for (int i = 0; i < kMaxPeers; ++i) dropFrame_[i] = kUnset;
  deliveryStreams_.reserve(4096);
  deliveryPeers_.reserve(4096);
  for (int i = 0; i < kMaxPeers; ++i) readers_[i] = factory ? factory(i) : nullptr;
  Reset();
}

void LockStepProtocol::RemoveListener(uint32_t handle) {
  std::erase_if(droppedListeners_, [handle](const auto& entry) { return entry.first == handle; });
  std::erase_if(checksumListeners_, [handle](const auto& entry) { return entry.first == handle; });
}

LockStepProtocol::~LockStepProtocol() {
  LockStepProtocol* expected = this;
  g_currentProtocol.compare_exchange_strong(expected, nullptr);
  for (int i = 0; i < kRingSize; ++i) {
    if (ring_[i]) {
      ring_[i]->~LockStepFrame();
      LockStepAllocator::Free(ring_[i]);
      ring_[i] = nullptr;
    }
  }
  for (LockStepInputReader*& reader : readers_) {
    delete reader;
    reader = nullptr;
  }
}

void LockStepProtocol::SetPeers(int count, int ownPeerNumber) {
  peerCount_ = count < 0 ? 0 : (count > kMaxPeers ? kMaxPeers : count);
  ownPeer_ = ownPeerNumber >= 0 && ownPeerNumber < peerCount_ ? ownPeerNumber : 0;
}

void LockStepProtocol::SetPeerAbsent(int peer, bool absent) {
  if (peer < 0 || peer >= kMaxPeers) return;
  if (absent) {
    absentMask_ |= 1u << peer;
  } else {
    absentMask_ &= ~(1u << peer);
  }
}

LockStepProtocol* LockStepProtocol::GetCurrent() { return g_currentProtocol.load(); }

void LockStepProtocol::SetCurrent(LockStepProtocol* protocol) { g_currentProtocol.store(protocol); }

int LockStepProtocol::CurrentPeerCount() {
  const LockStepProtocol* p = GetCurrent();
  if (!p) return 1;
  return p->replayedPeers_ > 0 ? p->replayedPeers_ : p->GetPeerCount();
}

int LockStepProtocol::CurrentOwnPeerNumber() {
  const LockStepProtocol* p = GetCurrent();
  return p ? p->GetOwnPeerNumber() : 0;
}

uint32_t LockStepProtocol::CurrentAbsentPeerMask() {
  const LockStepProtocol* p = GetCurrent();
  return p ? p->GetAbsentPeerMask() : 0;
}

void LockStepProtocol::SetTicksPerFrame(uint32_t ticks) {
  if (ticks == 0) return;
  // Counts go through ticks; an unset count stays unset.
  for (int32_t* count : {&delay_, &history_, &limit_}) {
    if (*count == kUnset) continue;
    *count = int32_t(int64_t(*count) * int64_t(ticksPerFrame_) / int64_t(ticks));
  }
  ticksPerFrame_ = ticks;
}

void LockStepProtocol::ApplyStandardTiming(bool online) {
  ticksPerFrame_ = 1;
  history_ = kUnset;
  limit_ = kUnset;
  delay_ = 0;
  SetHistoryTicks(125);
  SetLimitTicks(95);
  SetTicksPerFrame(5);
  SetDelayTicks(online ? 20 : 0);
}

void LockStepProtocol::Reset() {
  ++resets_;
  localFrame_ = 0;
  startFrame_ = 0;
  localTicks_ = int32_t(ticksPerFrame_) - 1;
  simulationFrame_ = 0;
  simulationTicks_ = 0;
  oldestFrame_ = 0;
  lastTick_ = 0;
  droppedReported_ = 0;
  for (int i = 0; i < kMaxPeers; ++i) {
    nextFrame_[i] = 0;
    dropFrame_[i] = kUnset;
    if (readers_[i]) readers_[i]->Reset();
  }
  for (int i = 0; i < kRingSize; ++i) {
    if (ring_[i]) {
      ring_[i]->~LockStepFrame();
      LockStepAllocator::Free(ring_[i]);
      ring_[i] = nullptr;
    }
  }
  releasedFrames_ = 0;
  deliveryStreams_.clear();
  deliveryPeers_.clear();
  CreateFrame(0);
}

LockStepFrame* LockStepProtocol::FindFrame(int32_t frame) const {
  if (!IsInRing(frame)) return nullptr;
  LockStepFrame* record = ring_[frame % kRingSize];
  return record && record->GetFrame() == frame ? record : nullptr;
}

LockStepFrame* LockStepProtocol::CreateFrame(int32_t frame) {
  if (frame < 0 || !IsInRing(frame)) return nullptr;
  LockStepFrame*& slot = ring_[frame % kRingSize];
  if (slot) return slot->GetFrame() == frame ? slot : nullptr;
  void* room = LockStepAllocator::Allocate(sizeof(LockStepFrame));
  slot = new (room) LockStepFrame(this, frame, peerCount_);
  return slot;
}

LockStepFrame* LockStepProtocol::GetFrame(int32_t frame) {
  LockStepFrame* found = FindFrame(frame);
  return found ? found : CreateFrame(frame);
}

void LockStepProtocol::ReleaseFrame(int32_t frame) {
  LockStepFrame*& slot = ring_[frame % kRingSize];
  if (slot && slot->GetFrame() == frame) {
    slot->~LockStepFrame();
    LockStepAllocator::Free(slot);
    slot = nullptr;
  }
}

uint32_t LockStepProtocol::GetFrameChecksum(int32_t frame) const {
  const LockStepFrame* record = FindFrame(frame);
  return record ? record->checksum : 0;
}

void LockStepProtocol::DropPeerFrom(int peer, int32_t frame) {
  if (peer < 0 || peer >= kMaxPeers || peer == ownPeer_) return;
  if (dropFrame_[peer] > frame) dropFrame_[peer] = frame;
}

void LockStepProtocol::SetJoinFrame(int peer, int32_t frame) {
  if (peer >= 0 && peer < kMaxPeers) joinFrame_[peer] = frame < 0 ? 0 : frame;
}

void LockStepProtocol::StartAt(int32_t frame, uint32_t checksum, const int32_t* next) {
  Reset();
  if (frame <= 0) return;
  ReleaseFrame(0);
  localFrame_ = simulationFrame_ = startFrame_ = frame;
  // The ring starts at the earliest frame still to be delivered; one from
  // further back than the ring reaches is treated as this frame's.
  int32_t oldest = frame;
  for (int i = 0; i < kMaxPeers; ++i) {
    const bool earlier = next && i < peerCount_ && next[i] < frame && frame - next[i] < kRingSize / 2 && next[i] >= 0;
    nextFrame_[i] = earlier ? next[i] : frame;
    if (nextFrame_[i] < oldest) oldest = nextFrame_[i];
  }
  oldestFrame_ = oldest;
  if (LockStepFrame* first = CreateFrame(frame)) {
    first->checksum = checksum;
    for (int i = 0; i < kMaxPeers; ++i) first->nextAtStart[i] = nextFrame_[i];
  }
}

void LockStepProtocol::StepRecorded(const std::vector<RecordedDelivery>& deliveries) {
  const int32_t s = simulationFrame_;
  if (simulationTicks_ == 0) {
    deliveryStreams_.clear();
    deliveryPeers_.clear();
    for (int p = 0; p < peerCount_; ++p) {
      if (!HasJoined(p, s)) SetPeerAbsent(p, true);
    }
    for (const RecordedDelivery& d : deliveries) {
      if (d.peer < 0 || d.peer >= peerCount_) continue;
      if (d.input) d.input->SetReadPosition(0);
      deliveryStreams_.push_back(d.input);
      deliveryPeers_.push_back(uint8_t(d.peer));
    }
  }
  ++simulationTicks_;
  DeliverInputs();
  if (simulationTicks_ >= int32_t(ticksPerFrame_)) {
    ++simulationFrame_;
    simulationTicks_ = 0;
  }
}

void LockStepProtocol::DropOtherPeersFrom(int peerCount, int keptPeer, int32_t frame) {
  for (int p = 0; p < peerCount && p < kMaxPeers; ++p) {
    if (p == keptPeer || p == ownPeer_) continue;
    if (dropFrame_[p] > frame) dropFrame_[p] = frame;
  }
}

void LockStepProtocol::ReportChecksumMismatch(int peer, int32_t frame, uint32_t reported, uint32_t own) {
  ++checksumMismatches_;
  KCORE::DebugOut("LockStep: peer %d reports checksum %08x for frame %d, ours is %08x\n", peer, reported, frame, own);
  for (const auto& [handle, listener] : checksumListeners_) listener(peer, frame, reported, own);
}

void LockStepProtocol::CloseLocalFrame() {
  const int32_t f = localFrame_;
  LockStepFrame* record = GetFrame(f);
  record->ack[ownPeer_][ownPeer_] = f;
  for (int p = 0; p < peerCount_; ++p) {
    if (p == ownPeer_) continue;
    for (int32_t g = f;; --g) {
      const LockStepFrame* held = FindFrame(g);
      if (held && held->HasInput(p)) {
        record->ack[ownPeer_][p] = g;
        break;
      }
      if (dropFrame_[p] <= g) break;
      if (g == 0) {
        record->ack[ownPeer_][p] = -1;
        break;
      }
      if (g <= oldestFrame_) {
        const LockStepFrame* previous = FindFrame(f - 1);
        record->ack[ownPeer_][p] = previous ? previous->ack[ownPeer_][p] : -1;
        break;
      }
    }
  }
  const LockStepFrame* reported = simulationFrame_ > startFrame_ ? FindFrame(simulationFrame_ - 1) : nullptr;
  if (reported) {
    record->SetPeerChecksum(ownPeer_, simulationFrame_ - 1, reported->checksum);
  } else {
    record->checksumFrame[ownPeer_] = -1;
    record->checksumValue[ownPeer_] = 0;
  }
  ++localFrame_;
}

LockStepBitStream* LockStepProtocol::Tick(uint32_t tickNumber) {
  if (tickNumber != lastTick_) {
    if (++localTicks_ >= int32_t(ticksPerFrame_)) {
      // The frame after it needs a record: without room the frame stays
      // open (and its tick counted) until old frames are released.
      if (GetFrame(localFrame_) && GetFrame(localFrame_ + 1)) {
        localTicks_ = 0;
        CloseLocalFrame();
      } else {
        localTicks_ = int32_t(ticksPerFrame_);
        if (refusedFrames_++ == 0) {
          KCORE::DebugOut("LockStep: frame %d refused, the ring holds frames %d to %d\n", localFrame_ + 1,
                          oldestFrame_, oldestFrame_ + kRingSize - 1);
        }
      }
    }
    lastTick_ = tickNumber;
  }
  LockStepFrame* open = GetFrame(localFrame_);
  return open ? open->GetInput(ownPeer_) : nullptr;
}

void LockStepProtocol::RefreshAcknowledgements() {
  LockStepFrame* previous = GetFrame(oldestFrame_);
  if (!previous) return;
  for (int i = 0; i < peerCount_; ++i) {
    for (int j = 0; j < peerCount_; ++j) {
      const int32_t a = previous->ack[i][j];
      previous->filled[i][j] = a == LockStepFrame::kNone ? -1 : a;
    }
  }
  for (int32_t g = oldestFrame_ + 1; g <= localFrame_; ++g) {
    LockStepFrame* record = GetFrame(g);
    if (!record) break;
    for (int i = 0; i < peerCount_; ++i) {
      for (int j = 0; j < peerCount_; ++j) {
        const int32_t a = record->ack[i][j];
        record->filled[i][j] = a == LockStepFrame::kNone ? previous->filled[i][j] : a;
      }
    }
    previous = record;
  }
}

void LockStepProtocol::ProcessFrame(LockStepFrameView& view, int32_t frame) {
  uint32_t bits = 0;
  for (int p = 0; p < peerCount_; ++p) {
    if (nextFrame_[p] != frame) continue;
    const int s = view.PeerStatus(p);
    if (s == 1) {
      deliveryStreams_.push_back(view.InputStream(p));
      deliveryPeers_.push_back(uint8_t(p));
      ++nextFrame_[p];
    } else if (s == 2 && !HasJoined(p, frame)) {
      // Not in the match yet: absent (nobody waits for its readiness), with
      // nothing to hand over and no drop to report.
      SetPeerAbsent(p, true);
      ++nextFrame_[p];
    } else if (s == 2) {
      deliveryStreams_.push_back(nullptr);
      deliveryPeers_.push_back(uint8_t(p));
      ++nextFrame_[p];
    }
    bits |= uint32_t(s) << (2 * p);
  }
  LockStepFrame* record = GetFrame(simulationFrame_);
  const uint8_t bytes[4] = {uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)};
  const uint32_t crc = UpdateCrc(record->checksum, bytes, 4);
  record->checksum = crc == 0 ? 1 : crc;
}

bool LockStepProtocol::StepSimulation() {
  const int32_t s = simulationFrame_;
  LockStepFrame* current = GetFrame(s);
  if (!current) return false;
  const uint32_t savedChecksum = current->checksum;
  if (simulationTicks_ == 0) {
    deliveryStreams_.clear();
    deliveryPeers_.clear();
    int32_t savedNext[kMaxPeers];
    for (int p = 0; p < kMaxPeers; ++p) savedNext[p] = nextFrame_[p];
    const int half = delay_ / 2 > 0 ? delay_ / 2 - 1 : 0;
    const int32_t t = s + half;
    bool ready = false;
    if (localFrame_ >= delay_ && s <= localFrame_ - delay_ && t != localFrame_) {
      RefreshAcknowledgements();
      int32_t m = kUnset;
      for (int p = 0; p < peerCount_; ++p) m = nextFrame_[p] < m ? nextFrame_[p] : m;
      ready = m <= s;
      for (int32_t g = m; ready && g <= s; ++g) {
        LockStepFrame* decider = GetFrame(t);
        if (!decider) {
          ready = false;
          break;
        }
        LockStepFrameView view(this, g >= oldestFrame_ ? GetFrame(g) : nullptr, decider, g);
        if (!view.CanProcess(localFrame_, half)) {
          ready = false;
          break;
        }
        ProcessFrame(view, g);
      }
    }
    if (!ready) {
      for (int p = 0; p < kMaxPeers; ++p) nextFrame_[p] = savedNext[p];
      current->checksum = savedChecksum;
      deliveryStreams_.clear();
      deliveryPeers_.clear();
      ReleaseOldFrames();
      return false;
    }
  }
  ++simulationTicks_;
  DeliverInputs();
  if (simulationTicks_ >= int32_t(ticksPerFrame_)) {
    CheckReportsOf(s, current->checksum);
    if (LockStepFrame* next = GetFrame(s + 1)) {
      next->checksum = current->checksum;
      for (int p = 0; p < kMaxPeers; ++p) next->nextAtStart[p] = nextFrame_[p];
    }
    ++simulationFrame_;
    simulationTicks_ = 0;
  }
  return true;
}

void LockStepProtocol::CheckReportsOf(int32_t frame, uint32_t checksum) {
  // Reports that arrived before this machine had the frame's checksum. Every
  // machine drops the reporter from the frame that carried the report.
  for (int32_t g = frame + 1; g < localFrame_ + kRingSize && IsInRing(g); ++g) {
    const LockStepFrame* record = FindFrame(g);
    if (!record) {
      if (g > localFrame_) break;
      continue;
    }
    for (int p = 0; p < peerCount_; ++p) {
      if (p == ownPeer_ || record->checksumFrame[p] != frame || record->checksumValue[p] == 0) continue;
      if (record->checksumValue[p] == checksum) continue;
      ReportChecksumMismatch(p, frame, record->checksumValue[p], checksum);
      DropPeerFrom(p, g);
    }
  }
}

void LockStepProtocol::DeliverInputs() {
  for (std::size_t i = 0; i < deliveryStreams_.size(); ++i) {
    const int peer = deliveryPeers_[i];
    LockStepBitStream* stream = deliveryStreams_[i];
    if (stream) {
      // A peer that joined late is there from its first input on.
      if (joinFrame_[peer] > 0 && (droppedReported_ & (1u << peer)) == 0) SetPeerAbsent(peer, false);
      if (readers_[peer]) readers_[peer]->Apply(*stream);
    } else if ((droppedReported_ & (1u << peer)) == 0) {
      droppedReported_ |= 1u << peer;
      SetPeerAbsent(peer, true);
      for (const auto& [handle, listener] : droppedListeners_) listener(peer);
    }
  }
}

bool LockStepProtocol::IsNextTickWithinAgreedFrames() const {
  // A machine whose frames reach the others late is decided missing and its
  // inputs are handed over as they come; once they trail by the history it
  // is voted out. A clock that ticked on meanwhile would turn a hitch of a
  // few frames into a vote (paced by the lockstep a history passes in a
  // fraction of a second): it waits for the late frame instead, and only a
  // peer that stays silent is dropped, by a clock that stops waiting. Once
  // the frame is here the next ticks hand it over: the rows that decide it
  // present come with the frames they close.
  if (history_ != kUnset) {
    for (int p = 0; p < peerCount_; ++p) {
      if (p == ownPeer_ || dropFrame_[p] <= simulationFrame_ || !HasJoined(p, simulationFrame_)) continue;
      if (int64_t(simulationFrame_) - nextFrame_[p] <= kMaxTrailingFrames(history_)) continue;
      const LockStepFrame* record = FindFrame(nextFrame_[p]);
      if (record && !record->HasInput(p)) return false;
    }
  }
  const int64_t last = int64_t(simulationFrame_) + delay_;
  return localFrame_ < last || (localFrame_ == last && !IsLastTickOfFrame());
}

void LockStepProtocol::ReleaseOldFrames() {
  if (history_ == kUnset || localFrame_ <= history_) return;
  int64_t limit = int64_t(localFrame_) - delay_ - history_ - 1;
  for (int p = 0; p < peerCount_; ++p) limit = nextFrame_[p] < limit ? nextFrame_[p] : limit;
  // The simulation's own frame and the one whose checksum it reports stay.
  const int64_t keep = int64_t(simulationFrame_) - 1;
  if (keep < limit) limit = keep;
  while (oldestFrame_ < limit) {
    ++releasedFrames_;
    ReleaseFrame(oldestFrame_);
    ++oldestFrame_;
  }
}

}  // namespace KENGINE
