// Replication messages from a remote peer through an object collection that
// holds one object of every class (some the sender's, some the host's, some
// this peer's): each message is applied or refused, never a crash. What the
// collection then sends (its changes, then its whole state to a joining
// peer) must be taken whole by another peer's collection. With the input's
// first byte odd, the rest is laid over updates that set every property of
// the game's classes, so the search starts inside their values and edits.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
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

// The object of class id `id` has object id `id` in the target's collection;
// its updates come from the sender (kind 49) or, for the objects the sender
// does not own, from the host (kind 30).
uint8_t ReplicationFuzzUpdateKind(uint16_t id) { return id % 3 == 0 || id % 5 == 0 ? 30 : 49; }

// Updates of the game's classes (ids 14 to 20), back to back: every
// property set, the handle arrays as edits of each kind and then in full.
const std::vector<uint8_t>& ReplicationFuzzGameSample() {
  static const std::vector<uint8_t> sample = [] {
    using namespace NETWORK;
    std::vector<uint8_t> out;
    ReplicatedObjectCollection scratch(0, true, nullptr);
    std::vector<ReplicatedObjectHandle> objects;
    for (uint16_t id = 1; id <= kReplicatedClassCount; ++id) {
      objects.emplace_back(CreateReplicatedObject(id));
      scratch.AddObjectWithId(objects.back().Resolve(), id);
    }
    auto* status = objects[13].ResolveAs<IngameReplicationStatus>();
    status->flag.Set(true);
    status->playerData.Insert(0, objects[3]);
    status->playerData.Insert(1, objects[3]);
    status->playerData.Set(1, ReplicatedObjectHandle());
    status->playerData.Resize(4);
    status->playerData.Erase(2);
    objects[14].ResolveAs<ReplicatedCityPoolItem>()->value0.Set(-1);
    auto* info = objects[15].ResolveAs<ReplicatedMultiplayerSessionInfo>();
    info->text0.Set("one");
    info->text1.Set("two");
    info->value3.Set(200);
    objects[16].ResolveAs<ReplicatedEventPoolItem>()->value2.Set(7);
    auto* friendMatch = objects[17].ResolveAs<ReplicatedFriendMatchSessionInfo>();
    friendMatch->events.Insert(0, objects[16]);
    friendMatch->events.Clear();
    friendMatch->events.Insert(0, objects[16]);
    auto* session = objects[18].ResolveAs<ReplicatedSession>();
    session->multiplayerSessionInfo.Set(objects[15]);
    session->friendMatchSessionInfo.Set(objects[17]);
    session->lobbyCountdownSeconds.Set(30);
    session->sessionType.Set(1);
    auto* player = objects[19].ResolveAs<ReplicatedPlayer>();
    player->startChoice.Set(6);
    player->raceScore.Set(1000);
    for (int mode = 1; mode >= 0; --mode) {
      for (uint16_t id = 14; id <= kReplicatedClassCount; ++id) {
        uint8_t message[kMaxUpdateMessageBytes];
        uint32_t size = 0;
        objects[id - 1].Resolve()->BuildUpdateMessage(message, mode, &size);
        message[0] = ReplicationFuzzUpdateKind(id);
        out.insert(out.end(), message, message + size);
      }
    }
    return out;
  }();
  return sample;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t inputSize) {
  using namespace NETWORK;
  const std::vector<uint8_t> bytes = fuzz::OverSample(ReplicationFuzzGameSample(), input, inputSize);
  const uint8_t* data = bytes.data();
  const size_t size = bytes.size();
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
