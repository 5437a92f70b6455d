#include "kengine/sync/LockStepProtocol.h"

#include <atomic>

namespace KENGINE {

namespace {
std::atomic<LockStepProtocol*> g_currentProtocol{nullptr};
}  // namespace

LockStepProtocol::~LockStepProtocol() {
  LockStepProtocol* expected = this;
  g_currentProtocol.compare_exchange_strong(expected, nullptr);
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
  return p ? p->GetPeerCount() : 1;
}

int LockStepProtocol::CurrentOwnPeerNumber() {
  const LockStepProtocol* p = GetCurrent();
  return p ? p->GetOwnPeerNumber() : 0;
}

uint32_t LockStepProtocol::CurrentAbsentPeerMask() {
  const LockStepProtocol* p = GetCurrent();
  return p ? p->GetAbsentPeerMask() : 0;
}

}  // namespace KENGINE
