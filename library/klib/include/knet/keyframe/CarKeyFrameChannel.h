#pragma once
// Car key frames on delta channels. The local framer holds the newest key
// frame of a car this peer drives and attaches one sending sequence to a
// free channel of every local delta endpoint (one per remote peer). Each
// sending sequence sends its newest state whole, or as a delta from the last
// state the peer acknowledged while that is fewer than H sends old. The
// receiving sequence, created by the remote endpoint from the creation data
// (the receiving framer's name), keeps 2H received states as baselines and
// hands each decoded key frame to the remote framer bound to it.
//
// State on the wire, after the channel record's header: 32 bits of
// baseline (the number of the datagram that carried the baseline state; the
// carrying datagram's own number for a whole state), then the record
// (DeltaCarKeyFrameWithTime), whole or as a delta.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kcore/thread/Thread.h"
#include "knet/datagram/DeltaEndpoint.h"
#include "knet/keyframe/CarKeyFrame.h"

namespace NETWORK {

class RemoteCarKeyFramer;

// The newest key frame of a car driven here. Capture runs on the main
// thread; the sending sequences read it in their update on the same thread.
class LocalCarKeyFramer {
 public:
  explicit LocalCarKeyFramer(std::string remoteName) : remoteName_(std::move(remoteName)) {}

  void Capture(const CarKeyFrame& frame) {
    frame_ = frame;
    ++version_;
  }
  const CarKeyFrame& GetKeyFrame() const { return frame_; }
  uint32_t GetVersion() const { return version_; }
  const std::string& GetRemoteName() const { return remoteName_; }

  // Attaches a sending sequence with history H = backlog (at least 1) to
  // the endpoint's first free channel; the channel, or -1 when none is
  // free. The framer must outlive the endpoint's use of the sequence.
  int32_t AttachTo(DeltaEndpointLocal& endpoint, uint32_t typeNumber, uint32_t backlog) const;

 private:
  CarKeyFrame frame_;
  uint32_t version_ = 0;
  std::string remoteName_;
};

class OutgoingCarKeyFrameSequence : public OutgoingDeltaSequence {
 public:
  OutgoingCarKeyFrameSequence(const LocalCarKeyFramer* owner, uint32_t history, uint32_t typeNumber);

  uint32_t GetTypeNumber() const override { return typeNumber_; }
  bool WriteCreation(KCORE::BitStream& stream) override;
  bool WriteState(KCORE::BitStream& stream, uint32_t datagramSequence, uint32_t bitLimit) override;
  void Acknowledge(uint32_t datagramSequence) override;
  bool Update() override;

  bool HasAcknowledgedSend() const { return lastAcknowledged_ >= 0; }
  uint32_t GetSendCount() const { return next_; }
  bool IsDirty() const { return dirty_; }
  // Bits of state written (baselines and records, not the channel headers).
  uint64_t GetStateBits() const { return stateBits_; }

 private:
  const LocalCarKeyFramer* owner_;
  uint32_t history_;
  uint32_t typeNumber_;
  std::vector<DeltaCarKeyFrameWithTime> states_;
  std::vector<uint32_t> sentDatagrams_;
  uint32_t next_ = 0;
  int64_t lastAcknowledged_ = -1;
  uint32_t versionSeen_ = 0;
  uint64_t stateBits_ = 0;
  bool dirty_ = false;
  bool force_ = true;
};

class IncomingCarKeyFrameSequence : public IncomingDeltaSequence {
 public:
  static constexpr uint32_t kMaxNameLength = 200;

  // history: the sender's H; 2H states are kept.
  IncomingCarKeyFrameSequence(std::string name, uint32_t history);

  bool ReadState(KCORE::BitStream& stream, uint32_t datagramSequence) override;

  const std::string& GetName() const { return name_; }
  // Under the remote endpoint's lock: the framer that takes the key frames
  // from now on; it gets the newest one already received.
  void Bind(RemoteCarKeyFramer* framer);
  bool IsBound() const { return framer_ != nullptr; }
  const RemoteCarKeyFramer* GetFramer() const { return framer_; }
  uint32_t GetReceiveCount() const { return next_; }

  // The creator for the remote endpoint's table. The context is H. Reads a
  // name of 8-bit characters ended by a zero byte; a longer name, or one
  // the stream ends in, is refused.
  static IncomingDeltaSequence* Create(KCORE::BitStream& stream, bool create, uint32_t context);

 private:
  std::string name_;
  uint32_t slots_;
  std::vector<DeltaCarKeyFrameWithTime> states_;
  std::vector<uint32_t> datagrams_;
  std::vector<bool> filled_;
  uint32_t next_ = 0;
  RemoteCarKeyFramer* framer_ = nullptr;
};

// Binds every unbound receiving sequence of the endpoint whose name is the
// framer's; returns how many it bound. Takes the endpoint's lock.
uint32_t BindRemoteFramer(DeltaEndpointRemote& endpoint, RemoteCarKeyFramer& framer);
// Lets go of the framer wherever the endpoint's sequences hold it (before
// the framer goes while the endpoint stays). Takes the endpoint's lock.
void UnbindRemoteFramer(DeltaEndpointRemote& endpoint, const RemoteCarKeyFramer& framer);

// The receiving side of one remote car: queues the key frames that arrive,
// picks the one due each frame, and places the drawn car between them.
// The simulation of the car stays in lockstep; this only says where the car
// is drawn.
class RemoteCarKeyFramer {
 public:
  static constexpr uint32_t kQueueLength = 8;
  static constexpr int32_t kStaleMs = 500;
  static constexpr int32_t kContactHoldMs = 200;

  explicit RemoteCarKeyFramer(std::string name) : name_(std::move(name)) {}

  const std::string& GetName() const { return name_; }

  // From the network's thread (under the remote endpoint's lock).
  void Deliver(const CarKeyFrame& frame);

  // What BeginFrame did with the due key frame.
  enum class Action : uint8_t { kNone, kApplied, kAppliedAndRun };
  struct Result {
    Action action = Action::kNone;
    uint32_t steps = 0;  // single-car steps to run from the key frame's time
  };
  // The car's side: the time of its last step with contacts, and whether it
  // is in the physics world.
  struct CarState {
    uint32_t lastContactTime = 0;
    bool hasContact = false;
    bool inWorld = true;
    uint32_t stepMs = 16;
  };
  // Main thread, once per frame at time `now` (milliseconds): queues what
  // arrived (the oldest dropped past 8), drops key frames overtaken by a
  // newer one not later than now, and applies the due one when its rules
  // allow.
  Result BeginFrame(uint32_t now, const CarState& car);

  bool HasApplied() const { return hasApplied_; }
  const CarKeyFrame& GetApplied() const { return applied_; }
  uint32_t GetQueued() const { return queued_; }
  // The drawn state at `now`: between the applied key frame and the next
  // queued one when now lies between them, else the applied one moved on to
  // now (up to the stale limit). False before the first apply.
  bool GetDrawnState(uint32_t now, CarKeyFrame* out) const;

 private:
  const CarKeyFrame& Slot(uint32_t count) const { return queue_[count % kQueueLength]; }
  void Push(const CarKeyFrame& frame);

  std::string name_;
  KCORE::ThreadSafeObject inboxLock_;
  std::vector<CarKeyFrame> inbox_;
  CarKeyFrame queue_[kQueueLength];
  uint32_t read_ = 0, write_ = 0, queued_ = 0;
  int64_t lastApply_ = INT32_MIN;
  CarKeyFrame applied_;
  bool hasApplied_ = false;
};

}  // namespace NETWORK
