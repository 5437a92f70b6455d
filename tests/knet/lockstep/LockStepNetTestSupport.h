#pragma once
// A machine of a lockstep match over the datagram layer for the tests: the
// protocol with readers that fold every peer's inputs into one state, the
// communicator, and the fountain transport on a given endpoint. Its frame
// hashes (state and running checksum after each simulated frame) must agree
// between machines frame by frame.

#include <cstdint>
#include <memory>
#include <vector>

#include "kengine/lockstep/LockStepPeerCommunicator.h"
#include "kengine/sync/LockStepProtocol.h"
#include "knet/lockstep/LockStepNetTransport.h"

namespace knet_test {

struct NetLockStepReader final : KENGINE::LockStepInputReader {
  uint64_t* state;
  int peer;
  uint32_t* consumed;  // one bit per peer whose input the frame took
  NetLockStepReader(uint64_t* s, int p, uint32_t* c = nullptr) : state(s), peer(p), consumed(c) {}
  void Apply(KENGINE::LockStepBitStream& stream) override {
    if (consumed && stream.GetReadableBits() >= 32) *consumed |= 1u << peer;
    while (stream.GetReadableBits() >= 32) {
      *state = (*state ^ (uint64_t(uint32_t(peer)) << 32 ^ stream.ReadBits(32))) * 0x100000001B3ull;
    }
  }
};

struct NetLockStepMachine {
  uint64_t state = 0xCBF29CE484222325ull;
  KENGINE::LockStepProtocol protocol;
  NETWORK::LockStepNetTransport transport;
  KENGINE::LockStepPeerCommunicator communicator;
  std::vector<uint64_t> frameHashes;
  // The state alone after each simulated frame.
  std::vector<uint64_t> states;
  // Whose inputs each frame took, one bit per peer.
  std::vector<uint32_t> frameInputs;
  uint32_t consumed = 0;
  std::vector<int> dropped;
  uint32_t mismatches = 0;
  int index;
  // 32-bit words of input a tick (a race's frames run to hundreds of bytes).
  uint32_t wordsPerTick = 1;

  NetLockStepMachine(NETWORK::NetworkBuffer* endpoint, const NETWORK::LockStepNetPeers& peers)
      : protocol([this](int peer) { return new NetLockStepReader(&state, peer, &consumed); }),
        transport(endpoint),
        communicator(&protocol, &transport),
        index(peers.local) {
    protocol.ApplyStandardTiming(true);
    transport.StartMatch(peers, 1);
    communicator.StartMatch(int(peers.peerIds.size()), peers.local, 1);
    protocol.AddPeerDroppedListener([this](int peer) { dropped.push_back(peer); });
    protocol.AddChecksumListener([this](int, int32_t, uint32_t, uint32_t) { ++mismatches; });
  }

  // One client tick and as many simulation ticks as the protocol allows.
  void Step(uint32_t tick, uint32_t elapsedMs) {
    KENGINE::LockStepBitStream* input = protocol.Tick(tick);
    for (uint32_t w = 0; input && w < wordsPerTick; ++w) input->WriteBits(uint32_t(index) * 1000003u + tick * 7919u + w, 32);
    Idle(elapsedMs);
  }
  // A machine paced by its agreed frames ticks only while this holds.
  bool IsNextTickWithinAgreedFrames() const { return protocol.IsNextTickWithinAgreedFrames(); }
  // No client tick: sends, receives and simulates what arrived.
  void Idle(uint32_t elapsedMs) {
    communicator.Update(elapsedMs);
    while (protocol.StepSimulation()) {
      if (protocol.GetSimulationFrame() > int32_t(frameHashes.size())) {
        const int32_t done = protocol.GetSimulationFrame() - 1;
        frameHashes.push_back(state ^ (uint64_t(protocol.GetFrameChecksum(done)) << 32));
        states.push_back(state);
        frameInputs.push_back(consumed);
        consumed = 0;
      }
    }
  }
};

}  // namespace knet_test
