/*
 * Carries car key frames from a local framer to a remote one over delta channels. The outgoing
 * sequence keeps a ring of sent states and codes each new one against the newest acknowledged; the
 * incoming sequence finds the same baseline by its datagram number. Decoded frames go into the
 * remote framer's locked inbox, from which BeginFrame moves them to a queue and decides whether
 * the simulated car should take one over. GetDrawnState then interpolates or extrapolates from the
 * last applied frame, so BeginFrame has to run before it.
 */
#include "knet/keyframe/CarKeyFrameChannel.h"

#include <algorithm>
#include <cmath>

namespace NETWORK {

namespace {

// Holds the lock for the length of a scope, so early returns release it too.
class LockScope {
 public:
  explicit LockScope(KCORE::ThreadSafeObject& lock) : lock_(lock) { lock_.Enter(); }
  ~LockScope() { lock_.Leave(); }

 private:
  KCORE::ThreadSafeObject& lock_;
};

// Time differences between stamps of a running clock (wrap-safe).
int32_t Since(uint32_t later, uint32_t earlier) { return int32_t(later - earlier); }

}  // namespace

// The sequence keeps a pointer to this framer, which must therefore outlive it. The backlog
// becomes a ring size and is raised to at least 1 because it is used as a divisor.
int32_t LocalCarKeyFramer::AttachTo(DeltaEndpointLocal& endpoint, uint32_t typeNumber, uint32_t backlog) const {
  return endpoint.AttachToFreeChannel(
      std::make_unique<OutgoingCarKeyFrameSequence>(this, std::max(backlog, 1u), typeNumber));
}

OutgoingCarKeyFrameSequence::OutgoingCarKeyFrameSequence(const LocalCarKeyFramer* owner, uint32_t history,
                                                         uint32_t typeNumber)
    : owner_(owner), history_(std::max(history, 1u)), typeNumber_(typeNumber), states_(history_),
      sentDatagrams_(history_, 0) {}

// The zero byte ends the name for Create on the other side, so a name holding a zero would arrive
// cut short.
bool OutgoingCarKeyFrameSequence::WriteCreation(KCORE::BitStream& stream) {
  const std::string& name = owner_->GetRemoteName();
  for (char c : name) {
    if (!stream.WriteBits(uint8_t(c), 8)) return false;
  }
  return stream.WriteBits(0, 8);
}

bool OutgoingCarKeyFrameSequence::Update() {
  const bool changed = owner_->GetVersion() != versionSeen_;
  if (!force_ && !changed) return dirty_;
  force_ = false;
  dirty_ = true;
  // Until a state is sent next_ does not move, so a newer key frame replaces an unsent one in the
  // same slot.
  states_[next_ % history_].SetFrom(owner_->GetKeyFrame());
  versionSeen_ = owner_->GetVersion();
  return true;
}

bool OutgoingCarKeyFrameSequence::WriteState(KCORE::BitStream& stream, uint32_t datagramSequence,
                                             uint32_t bitLimit) {
  if (!dirty_) return false;
  const uint32_t start = stream.GetWritePosition();
  if (bitLimit <= start + 32) return false;
  // Writing changes the coder states, so it is done on a copy that is kept only if the whole state
  // fits.
  DeltaCarKeyFrameWithTime scratch = states_[next_ % history_];
  // The baseline must be less than one history back, or its slot is the one now being filled. With
  // a history of 4 and next_ at 9, send 6 can serve, but send 5 shares slot 1 with send 9 and
  // forces a full state.
  if (lastAcknowledged_ < 0 || int64_t(next_) - lastAcknowledged_ >= int64_t(history_)) {
    // Naming the datagram itself as the baseline is how the reader recognises a full state.
    stream.WriteBits(datagramSequence, 32);
    scratch.WriteFull(stream);
  } else {
    const uint32_t base = uint32_t(lastAcknowledged_) % history_;
    stream.WriteBits(sentDatagrams_[base], 32);
    scratch.WriteDelta(states_[base], stream);
  }
  if (stream.HasOverflowed() || stream.GetWritePosition() > bitLimit) {
    // Takes back the partial write. dirty_ stays set, so the state is tried again in a later
    // datagram.
    stream.ClearOverflow();
    stream.SetWritePosition(start);
    return false;
  }
  stateBits_ += stream.GetWritePosition() - start;
  sentDatagrams_[next_ % history_] = datagramSequence;
  states_[next_ % history_] = scratch;
  ++next_;
  dirty_ = false;
  return true;
}

void OutgoingCarKeyFrameSequence::Acknowledge(uint32_t datagramSequence) {
  // Only sends still in the history can be baselines.
  int64_t first = lastAcknowledged_ + 1;
  first = std::max<int64_t>(first, int64_t(next_) - int64_t(history_));
  for (int64_t s = first; s < int64_t(next_); ++s) {
    if (sentDatagrams_[uint32_t(s) % history_] == datagramSequence) {
      lastAcknowledged_ = s;
      return;
    }
  }
}

IncomingCarKeyFrameSequence::IncomingCarKeyFrameSequence(std::string name, uint32_t history)
    : name_(std::move(name)), slots_(2 * std::max(history, 1u)), states_(slots_), datagrams_(slots_, 0),
      filled_(slots_, false) {}

// The name is read even when nothing is to be created, which leaves the stream just past it. The
// caller takes ownership of the returned object, and context gives its history length.
IncomingDeltaSequence* IncomingCarKeyFrameSequence::Create(KCORE::BitStream& stream, bool create, uint32_t context) {
  std::string name;
  for (;;) {
    if (stream.GetUnreadBits() < 8) return nullptr;
    const char c = char(stream.ReadBits(8));
    if (c == 0) break;
    if (name.size() >= kMaxNameLength) return nullptr;
    name.push_back(c);
  }
  if (!create) return nullptr;
  // A history beyond any backlog the settings allow is refused with the
  // rest of the message.
  if (context == 0 || context > 1024) return nullptr;
  return new IncomingCarKeyFrameSequence(std::move(name), context);
}

bool IncomingCarKeyFrameSequence::ReadState(KCORE::BitStream& stream, uint32_t datagramSequence) {
  if (stream.GetUnreadBits() == 0) return true;
  const uint32_t slot = next_ % slots_;
  const uint32_t baseline = stream.ReadBits(32);
  bool ok;
  if (baseline == datagramSequence) {
    ok = states_[slot].ReadFull(stream);
  } else {
    int32_t found = -1;
    for (uint32_t j = 0; j < slots_; ++j) {
      if (filled_[j] && datagrams_[j] == baseline) found = int32_t(j);
    }
    // A delta from a baseline we do not hold cannot be decoded, and without
    // the baseline's coder states not even its length is known: the rest of
    // the message is dropped with it (the datagram is then not acknowledged
    // as applied, so every sender falls back to an older baseline).
    ok = found >= 0;
    if (ok) {
      // Decoded into a separate object because the baseline may sit in the very slot that is about
      // to be overwritten.
      DeltaCarKeyFrameWithTime decoded;
      ok = decoded.ReadDelta(states_[uint32_t(found)], stream);
      if (ok) states_[slot] = decoded;
    }
  }
  if (!ok || stream.HasOverflowed()) {
    stream.SetReadPosition(stream.GetWritePosition());
    // A failed full read may have left the slot half written, so it can no longer serve as a
    // baseline. next_ stays put and the slot is used again.
    filled_[slot] = false;
    return false;
  }
  datagrams_[slot] = datagramSequence;
  filled_[slot] = true;
  ++next_;
  if (framer_) {
    CarKeyFrame frame;
    states_[slot].ToKeyFrame(frame);
    framer_->Deliver(frame);
  }
  return true;
}

// Hands over the newest state at once, so a framer bound late need not wait for the next one.
// Passing null unbinds.
void IncomingCarKeyFrameSequence::Bind(RemoteCarKeyFramer* framer) {
  framer_ = framer;
  if (!framer_ || next_ == 0) return;
  const uint32_t newest = (next_ - 1) % slots_;
  if (!filled_[newest]) return;
  CarKeyFrame frame;
  states_[newest].ToKeyFrame(frame);
  framer_->Deliver(frame);
}

uint32_t BindRemoteFramer(DeltaEndpointRemote& endpoint, RemoteCarKeyFramer& framer) {
  // Binding may call Deliver, which takes the inbox lock inside this one; taking the two in the
  // opposite order elsewhere could deadlock.
  LockScope lock(endpoint.GetLock());
  uint32_t bound = 0;
  for (uint32_t c = 0; c < endpoint.GetChannelCount(); ++c) {
    auto* sequence = dynamic_cast<IncomingCarKeyFrameSequence*>(endpoint.GetSequence(c));
    if (!sequence || sequence->IsBound() || sequence->GetName() != framer.GetName()) continue;
    sequence->Bind(&framer);
    ++bound;
  }
  return bound;
}

// Must run before the framer is destroyed, since bound sequences hold a plain pointer to it.
void UnbindRemoteFramer(DeltaEndpointRemote& endpoint, const RemoteCarKeyFramer& framer) {
  LockScope lock(endpoint.GetLock());
  for (uint32_t c = 0; c < endpoint.GetChannelCount(); ++c) {
    auto* sequence = dynamic_cast<IncomingCarKeyFrameSequence*>(endpoint.GetSequence(c));
    if (sequence && sequence->GetFramer() == &framer) sequence->Bind(nullptr);
  }
}

void RemoteCarKeyFramer::Deliver(const CarKeyFrame& frame) {
  LockScope lock(inboxLock_);
  // The queue keeps 8; older ones in the inbox would be dropped anyway.
  if (inbox_.size() >= kQueueLength) inbox_.erase(inbox_.begin());
  inbox_.push_back(frame);
}

void RemoteCarKeyFramer::Push(const CarKeyFrame& frame) {
  // When the queue is full, the oldest frame gives way: read_ moves on and the count stays the
  // same.
  if (queued_ == kQueueLength) {
    ++read_;
  } else {
    ++queued_;
  }
  queue_[write_ % kQueueLength] = frame;
  ++write_;
}

RemoteCarKeyFramer::Result RemoteCarKeyFramer::BeginFrame(uint32_t now, const CarState& car) {
  {
    LockScope lock(inboxLock_);
    for (const CarKeyFrame& frame : inbox_) Push(frame);
    inbox_.clear();
  }
  // Skips to the newest frame that is already due. With frames at 100, 150 and 200 and now at 160,
  // 100 is dropped and 150 is used.
  while (queued_ > 1 && Since(now, Slot(read_ + 1).time) >= 0) {
    ++read_;
    --queued_;
  }
  Result result;
  if (queued_ == 0) return result;
  const CarKeyFrame& k = Slot(read_);
  const int32_t age = Since(now, k.time);
  if (age < 0) return result;
  // A frame this old is applied without steps to catch up. A fresher one is held back while the
  // car has a contact no older than the frame, but only until kContactHoldMs has passed since the
  // last apply.
  if (age > kStaleMs) {
    result.action = Action::kApplied;
  } else if (!hasApplied_ || Since(now, uint32_t(lastApply_)) > kContactHoldMs || !car.hasContact ||
             Since(k.time, car.lastContactTime) > 0) {
    if (!car.inWorld) return result;
    result.action = Action::kAppliedAndRun;
    // The steps bring the car from the frame's time up to now: an age of 50 with steps of 16 gives
    // 3.
    result.steps = car.stepMs ? uint32_t(age) / car.stepMs : 0;
  } else {
    return result;
  }
  applied_ = k;
  hasApplied_ = true;
  lastApply_ = now;
  ++read_;
  --queued_;
  return result;
}

bool RemoteCarKeyFramer::GetDrawnState(uint32_t now, CarKeyFrame* out) const {
  if (!hasApplied_) return false;
  *out = applied_;
  const int32_t age = Since(now, applied_.time);
  if (age <= 0) return true;
  if (queued_ > 0) {
    // The next key frame lies ahead of now (BeginFrame applied every one
    // not later than now): interpolate towards it.
    const CarKeyFrame& next = Slot(read_);
    const int32_t span = Since(next.time, applied_.time);
    // Fails when the queued frame is already past, as when BeginFrame held it back; the code below
    // then extrapolates. Otherwise, with frames at 100 and 150 and now at 120, the fraction is
    // 0.4.
    if (span > 0 && age < span) {
      const float f = float(age) / float(span);
      for (uint32_t k = 0; k < 3; ++k) {
        out->position[k] += (next.position[k] - applied_.position[k]) * f;
        out->velocity[k] += (next.velocity[k] - applied_.velocity[k]) * f;
      }
      // The shorter way round, then normalised.
      float dot = 0.0f;
      for (uint32_t k = 0; k < 4; ++k) dot += applied_.orientation[k] * next.orientation[k];
      // A quaternion and its negative are the same rotation, so flipping one avoids turning the
      // long way.
      const float sign = dot < 0.0f ? -1.0f : 1.0f;
      float length = 0.0f;
      for (uint32_t k = 0; k < 4; ++k) {
        out->orientation[k] += (sign * next.orientation[k] - applied_.orientation[k]) * f;
        length += out->orientation[k] * out->orientation[k];
      }
      length = std::sqrt(length);
      if (length > 0.0f) {
        for (float& c : out->orientation) c /= length;
      }
      out->time = now;
      return true;
    }
  }
  // The cap stops a car without new frames from drifting on for ever.
  ExtrapolateKeyFrame(uint32_t(std::min(age, kStaleMs)), *out);
  out->time = now;
  return true;
}

}  // namespace NETWORK
