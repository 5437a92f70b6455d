#pragma once
// The lockstep protocol as far as the engine's components read it: how many
// peers take part, which one this process is and which are absent. A
// process without a protocol plays alone: one peer, number 0, none absent.
// The peer channels, frame exchange and confirmation belong to the full
// protocol; this class only carries what components ask for.

#include <cstdint>

namespace KENGINE {

class LockStepProtocol {
 public:
  static constexpr int kMaxPeers = 16;

  LockStepProtocol() = default;
  LockStepProtocol(const LockStepProtocol&) = delete;
  LockStepProtocol& operator=(const LockStepProtocol&) = delete;
  ~LockStepProtocol();

  // Peer count clamped to [0, 16]; an own number outside the peers becomes 0.
  void SetPeers(int count, int ownPeerNumber);
  // One bit per peer number; bits of numbers past 16 are dropped.
  void SetAbsentPeerMask(uint32_t mask) { absentMask_ = mask & kPeerBits; }
  void SetPeerAbsent(int peer, bool absent);

  int GetPeerCount() const { return peerCount_; }
  int GetOwnPeerNumber() const { return ownPeer_; }
  uint32_t GetAbsentPeerMask() const { return absentMask_; }
  bool IsPeerAbsent(int peer) const {
    return peer >= 0 && peer < kMaxPeers && (absentMask_ & (1u << peer)) != 0;
  }

  // The process's protocol (null when none); destroying it clears it.
  static LockStepProtocol* GetCurrent();
  static void SetCurrent(LockStepProtocol* protocol);

  // What the current protocol answers, or the single-player answers.
  static int CurrentPeerCount();
  static int CurrentOwnPeerNumber();
  static uint32_t CurrentAbsentPeerMask();

 private:
  static constexpr uint32_t kPeerBits = (1u << kMaxPeers) - 1;
  int peerCount_ = 1;
  int ownPeer_ = 0;
  uint32_t absentMask_ = 0;
};

}  // namespace KENGINE
