// Replication messages from a remote peer through an object collection that
// holds one object of every class (some the sender's, some the host's, some
// this peer's): each message is applied or refused, never a crash. What the
// collection then sends (its changes, then its whole state to a joining
// peer) must be taken whole by another peer's collection.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "knet/message/MessageFrame.h"
#include "knet/replication/ReplicatedClasses.h"

namespace {

struct ReplicationFuzzRecorder : NETWORK::ReplicationTransport {
  std::vector<std::vector<uint8_t>> messages;
  void Broadcast(const uint8_t* message, uint32_t size) override { messages.emplace_back(message, message + size); }
  void SendTo(int32_t, const uint8_t* message, uint32_t size) override { messages.emplace_back(message, message + size); }
};

constexpr int32_t kReplicationFuzzHost = 1;
constexpr int32_t kReplicationFuzzSender = 2;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace NETWORK;
  ReplicationFuzzRecorder sent;
  std::vector<ReplicatedObjectHandle> locals;
  {
    ReplicatedObjectCollection collection(0, true, &sent);
    collection.SetLocalPeer(0);
    collection.SetHostPeer(kReplicationFuzzHost);
    for (uint16_t id = 1; id <= kReplicatedClassCount; ++id) {
      const int32_t owner = id % 3 == 0 ? kReplicationFuzzHost : kReplicationFuzzSender;
      const uint8_t create[] = {48, 5, 0, uint8_t(id), 0, uint8_t(id), 0};
      if (id % 5 == 0) {
        locals.emplace_back(CreateReplicatedObject(id));
        collection.AddObjectWithId(locals.back().Resolve(), uint16_t(id));
      } else {
        collection.HandleMessage(create, sizeof(create), owner);
      }
    }
    MessageReader reader(data, size);
    uint32_t messageSize = 0;
    while (const uint8_t* message = reader.Next(&messageSize)) {
      collection.HandleMessage(message, messageSize, message[0] & 1 ? kReplicationFuzzSender : kReplicationFuzzHost);
    }
    // The bytes left after a message cut short, as one last message.
    if (reader.IsTruncated() && size > 0) collection.HandleMessage(data, uint32_t(size), kReplicationFuzzSender);

    sent.messages.clear();
    collection.SendChanges();
    collection.SendAllTo(3);
    ReplicatedObjectCollection joiner(0, true, nullptr);
    joiner.SetHostPeer(kReplicationFuzzHost);
    for (const std::vector<uint8_t>& m : sent.messages) {
      if (m.size() > 257) __builtin_trap();
      // Changes may name objects the joiner has not been sent yet (they
      // leave placeholders); nothing may be refused.
      joiner.HandleMessage(m.data(), uint32_t(m.size()), kReplicationFuzzHost);
    }
    if (joiner.GetRefusedCount() != 0) __builtin_trap();
  }
  locals.clear();
  return 0;
}
