// LAN discovery on loopback and the local address record.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kcore/container/Hash.h"
#include "knet/NetTestSupport.h"
#include "knet/message/MessageFrame.h"
#include "knet/replication/ReplicatedProperty.h"
#include "knet/session/LocalAddresses.h"
#include "knet/session/SessionDiscovery.h"
#include "knet/settings/NetworkSettings.h"
#include "knet/transport/NetworkCommunicator.h"
#include "knet/transport/NetworkPacket.h"
#include "knet/transport/UdpEndpoint.h"

namespace {

using namespace NETWORK;
using knet_test::WaitUntil;

// Exercises LAN session search and the local address record. A SessionListLink sends requests
// through a packet buffer, a SessionBroadcaster on the host side answers them with a description,
// and the link passes accepted replies to this list, which keeps the names and sources. Search
// time is simulated through the argument of Update, while delivery over real sockets is waited
// for. Some tests skip the sockets and put hand-built packets straight into the buffer. Tests that
// change the global network settings put the defaults back before they end.
struct DiscoveryTestList : GameSessionListBase {
  struct Found {
    std::string name;
    NetAddress source;
  };
  std::vector<Found> found;
  bool finished = false;
  // The link has to exist before the list, so the tests create it with a null owner and it is
  // pointed at the list here.
  explicit DiscoveryTestList(SessionListLink* link) : GameSessionListBase(link) { link->SetOwner(this); }
  uint32_t GetCount() const override { return uint32_t(found.size()); }
  // Has to be the same hash that AddSessionFromReply looks up, or a repeated reply would be added
  // as a second entry.
  uint32_t GetEntryKey(uint32_t index) const override { return KCORE::Crc32String(found[index].name.c_str()); }
  // The marker at the front of a reply has been read by the time this runs, so the first string
  // here is the session name. A description without a readable name adds nothing.
  void AddSessionFromReply(KCORE::BitStream& description, const NetAddress& source, int) override {
    KCORE::String name;
    if (!ReadString(description, name)) return;
    // Every request is answered: one entry per session.
    if (FindEntryByKey(KCORE::Crc32String(name.c_str())) < 0) found.push_back({name.c_str(), source});
  }
  void OnSearchFinished() override { finished = true; }
};

struct DiscoveryPeer {
  UdpEndpoint endpoint;
  AddressedPacketBuffer buffer;
  void Open() {
    // Port 0 lets the system pick a free port, so peers in one test or in parallel runs do not
    // collide; the tests read the chosen port back from the endpoint.
    ASSERT_TRUE(endpoint.Open(MakeLoopbackAddress(0))) << endpoint.GetError();
    endpoint.SetPacketBuffer(&buffer);
  }
};

// Writes the one string that AddSessionFromReply reads back. The marker is not written here, since
// the broadcaster supplies it.
void WriteDiscoveryName(KCORE::BitStream& stream) { WriteString(stream, "Derby night"); }

TEST(SessionDiscoveryTest, ASearchFindsTheHostOnLoopbackWithFiveRequests) {
  DiscoveryPeer host, searcher;
  host.Open();
  searcher.Open();
  NetworkCommunicator communicator;
  ASSERT_TRUE(communicator.AddEndpoint(&host.endpoint));
  ASSERT_TRUE(communicator.AddEndpoint(&searcher.endpoint));
  SessionBroadcaster broadcaster(&host.buffer, &WriteDiscoveryName);
  broadcaster.Enable();

  auto* link = new SessionListLink(nullptr, &searcher.buffer, INADDR_LOOPBACK);
  // The host sits on a port chosen by the system, so the link has to be told where to send.
  link->SetPort(GetPort(host.endpoint.GetLocalAddress()));
  DiscoveryTestList list(link);
  list.SetSearching(true);
  link->StartSearch();
  EXPECT_FALSE(link->IsIdle());
  // Simulated frame steps: a request every 500 ms, the first after 500.
  link->Update(499);
  EXPECT_EQ(link->GetRequestsLeft(), 5u);
  uint32_t answered = 0;
  for (uint32_t request = 1; request <= 5; ++request) {
    // The earlier 499 ms plus 1 reach the first 500 ms period; later rounds need the full 500.
    // After round 1 there are 5 - 1 = 4 requests left.
    link->Update(request == 1 ? 1 : 500);
    EXPECT_EQ(link->GetRequestsLeft(), 5 - request);
    communicator.Wake();
    ASSERT_TRUE(WaitUntil([&] {
      // The count is summed over polls because a poll may come before the datagram has arrived and
      // answer nothing.
      answered += broadcaster.AnswerRequests();
      return answered >= request;
    })) << "request " << request << " never reached the host";
    communicator.Wake();
    ASSERT_TRUE(WaitUntil([&] {
      // A step of 0 ms takes in replies without moving the request timer. The count stays at 1
      // through the five replies because they carry the same name.
      link->Update(0);
      return list.GetCount() == 1;
    }));
  }
  ASSERT_EQ(list.GetCount(), 1u);
  EXPECT_EQ(list.found[0].name, "Derby night");
  EXPECT_TRUE(SameAddress(list.found[0].source, host.endpoint.GetLocalAddress()));
  link->Update(500);  // no request left: the search is over
  EXPECT_TRUE(link->IsIdle());
  list.FinishSearch();
  EXPECT_TRUE(list.finished);
  EXPECT_FALSE(list.IsSearching());
  communicator.RemoveEndpoint(&host.endpoint);
  communicator.RemoveEndpoint(&searcher.endpoint);
}

TEST(SessionDiscoveryTest, TheBroadcastFlagSendsRepliesToTheSecondPort) {
  AddressedPacketBuffer buffer;
  SessionBroadcaster broadcaster(&buffer, &WriteDiscoveryName);
  // Builds a packet as the socket would deliver it: four magic bytes, the length of the messages
  // as a little-endian 16-bit value, then the message itself after the header. The delivered size
  // counts header and message together.
  auto request = [&] {
    uint8_t m[kDiscoveryRequestBytes] = {kMessageDiscoveryRequest, 12};
    NetworkPacket* packet = CreatePacket(kReceivePacketCapacity);
    std::memcpy(packet->data, kPacketMagic, 4);
    WriteU16LE(packet->data + 4, sizeof(m));
    std::memcpy(packet->Messages(), m, sizeof(m));
    ScopedPacketBufferLock lock(buffer);
    buffer.DeliverIncoming(packet, MakeLoopbackAddress(4321), kPacketHeaderBytes + sizeof(m));
  };
  request();
  // The request is taken out of the buffer even though it goes unanswered; otherwise the next call
  // would find two requests and not return 1.
  EXPECT_EQ(broadcaster.AnswerRequests(), 0u);  // not enabled: dropped
  broadcaster.Enable();
  request();
  // Set after the request was delivered but before it is answered, which shows that the flag is
  // read when the reply is made. The defaults are back before the next request, so that reply goes
  // to the sender's address instead.
  GetNetworkSettings().broadcast = true;
  EXPECT_EQ(broadcaster.AnswerRequests(), 1u);
  GetNetworkSettings().SetDefaults();
  request();
  EXPECT_EQ(broadcaster.AnswerRequests(), 1u);
  NetAddress destination{};
  ScopedPacketBufferLock lock(buffer);
  // Replies come out in the order they were queued: the broadcast one first, then the one
  // addressed to port 4321.
  NetworkPacket* first = buffer.NextOutgoing(&destination);
  EXPECT_EQ(GetAddress(destination), 0xFFFFFFFFu);
  EXPECT_EQ(GetPort(destination), 23757);
  NetworkPacket* second = buffer.NextOutgoing(&destination);
  EXPECT_TRUE(SameAddress(destination, MakeLoopbackAddress(4321)));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->Messages()[0], kMessageDiscoveryReply);
  // Packets taken from the outgoing queue are the test's to release.
  ReleasePacket(first);
  ReleasePacket(second);
}

TEST(SessionDiscoveryTest, RepliesOfAnotherSearchOrWithoutTheMarkerAreIgnored) {
  AddressedPacketBuffer buffer;
  auto* link = new SessionListLink(nullptr, &buffer, INADDR_LOOPBACK);
  DiscoveryTestList list(link);
  list.RequestSearch(1);  // the LAN link searches only through StartSearch
  EXPECT_TRUE(list.IsSearching());
  EXPECT_TRUE(link->IsIdle());
  link->StartSearch();
  // Read after StartSearch so that the replies below can carry the id of the running search.
  const uint64_t id = link->GetSearchId();
  // Builds a reply of 14 + n bytes, where n is the encoded length of marker and name. Byte 1 holds
  // the size without the first two bytes, so n = 20 gives a 34-byte message with 32 there. The
  // 64-bit search id is split into two little-endian halves, the low one at offset 6 and the high
  // one at 10, and the description starts at 14.
  auto reply = [&](uint64_t searchId, const char* marker, const char* name) {
    uint8_t bytes[64] = {};
    KCORE::BitStream stream(bytes, sizeof(bytes));
    WriteString(stream, marker);
    WriteString(stream, name);
    const uint32_t n = stream.GetByteCount();
    std::vector<uint8_t> m(14 + n, 0);
    m[0] = kMessageDiscoveryReply;
    m[1] = uint8_t(12 + n);
    WriteU32LE(&m[6], uint32_t(searchId));
    WriteU32LE(&m[10], uint32_t(searchId >> 32));
    std::memcpy(&m[14], bytes, n);
    NetworkPacket* packet = CreatePacket(kReceivePacketCapacity);
    std::memcpy(packet->data, kPacketMagic, 4);
    WriteU16LE(packet->data + 4, uint16_t(m.size()));
    std::memcpy(packet->Messages(), m.data(), m.size());
    ScopedPacketBufferLock lock(buffer);
    buffer.DeliverIncoming(packet, MakeLoopbackAddress(9), uint32_t(kPacketHeaderBytes + m.size()));
  };
  // Each of the first three replies breaks one condition: a wrong search id, a different marker, a
  // marker cut short. They account for the three ignored replies, and the fourth meets both
  // conditions.
  reply(id + 1, "ZW30", "previous search");
  reply(id, "ZW31", "other marker");
  reply(id, "ZW3", "short marker");
  reply(id, "ZW30", "this search");
  link->Update(0);
  ASSERT_EQ(list.GetCount(), 1u);
  EXPECT_EQ(list.found[0].name, "this search");
  EXPECT_EQ(link->GetIgnoredReplies(), 3u);
  // A new search while one runs starts the count again and keeps the time.
  link->Update(300);
  // The timer reaches 300 + 500 = 800, yet one request is sent and the extra 300 ms are dropped.
  // Had they been kept, the next 300 would send again and the final 200 would fall short of a
  // period.
  link->Update(500);
  EXPECT_EQ(link->GetRequestsLeft(), 4u);
  link->Update(300);
  link->StartSearch();
  EXPECT_EQ(link->GetRequestsLeft(), 5u);
  link->Update(200);  // 300 + 200: the period is reached
  EXPECT_EQ(link->GetRequestsLeft(), 4u);
  // Idle: nothing is taken.
  for (int i = 0; i < 6; ++i) link->Update(500);
  // Four of the six steps send the remaining requests, the fifth finds none left and ends the
  // search, and the sixth is spare.
  EXPECT_TRUE(link->IsIdle());
  // Id and marker are those of the reply accepted earlier and the name is new, so a second entry
  // would show that an idle link still takes replies.
  reply(id, "ZW30", "too late");
  link->Update(0);
  EXPECT_EQ(list.GetCount(), 1u);
}

// The other process of the two-process discovery: hosts a session on the
// port it is given and answers five requests.
TEST(SessionDiscoveryProcessTest, HostChild) {
  const char* port = std::getenv("KNET_DISCOVERY_PORT_FILE");
  if (!port) GTEST_SKIP() << "run by ASearchFindsAnotherProcesssSession";
  DiscoveryPeer host;
  host.Open();
  NetworkCommunicator communicator;
  ASSERT_TRUE(communicator.AddEndpoint(&host.endpoint));
  // Tell the parent where to look.
  ASSERT_TRUE(knet_test::TellPort(port, unsigned(GetPort(host.endpoint.GetLocalAddress()))));
  SessionBroadcaster broadcaster(&host.buffer, [](KCORE::BitStream& s) { WriteString(s, "Child's derby"); });
  broadcaster.Enable();
  uint32_t answered = 0;
  ASSERT_TRUE(WaitUntil([&] {
    answered += broadcaster.AnswerRequests();
    // Replies are only queued by AnswerRequests, so the communicator is woken to send them while
    // later requests are still awaited.
    if (answered) communicator.Wake();
    return answered >= 5;
  }));
  // Give the last reply time to leave before the socket closes.
  communicator.Wake();
  // The result is not checked: this is a bounded wait for the five replies to be sent, and the
  // parent's own checks decide whether they arrived.
  WaitUntil([&] { return communicator.GetPassCount() > 2 && host.endpoint.GetSentCount() >= 5; });
  communicator.RemoveEndpoint(&host.endpoint);
}

TEST(SessionDiscoveryProcessTest, ASearchFindsAnotherProcesssSession) {
  // The searcher speaks first, so here the child picks the port and hands it to the parent, the
  // reverse of passing the parent's port in the environment.
  const knet_test::PortHandOver handOver;
  ASSERT_TRUE(handOver.Valid());
  const pid_t child = knet_test::SpawnTestChild("SessionDiscoveryProcessTest.HostChild",
                                                {handOver.Env("KNET_DISCOVERY_PORT_FILE")});
  ASSERT_GT(child, 0);
  const unsigned port = handOver.Wait();
  // A missing port is remembered rather than asserted at once, so that the child's result is still
  // collected before the test can return.
  const bool told = port != 0;
  DiscoveryPeer searcher;
  searcher.Open();
  NetworkCommunicator communicator;
  ASSERT_TRUE(communicator.AddEndpoint(&searcher.endpoint));
  auto* link = new SessionListLink(nullptr, &searcher.buffer, INADDR_LOOPBACK);
  link->SetPort(uint16_t(port));
  DiscoveryTestList list(link);
  link->StartSearch();
  // The child finishes only after answering five requests, so the loop goes on after the session
  // is found. From then on the inner wait ends at its first check.
  for (int request = 0; request < 5 && told; ++request) {
    link->Update(500);
    communicator.Wake();
    WaitUntil([&] {
      link->Update(0);
      return list.GetCount() == 1;
    }, 5000);
  }
  const bool childOk = knet_test::ChildSucceeded(child);
  ASSERT_TRUE(told) << "the host process never gave its port";
  EXPECT_TRUE(childOk);
  ASSERT_EQ(list.GetCount(), 1u);
  EXPECT_EQ(list.found[0].name, "Child's derby");
  communicator.RemoveEndpoint(&searcher.endpoint);
}

TEST(LocalAddressesTest, ParsingAddressesTable) {
  const struct {
    const char* text;
    bool ok;
    const char* address;
    uint16_t port;
  } cases[] = {
      {"10.1.2.3", true, "10.1.2.3", 0},  {"10.1.2.3:80", true, "10.1.2.3", 80},
      {"10.1.2.3:", false, "", 0},        {"10.1.2.3:65536", false, "", 0},
      {"10.1.2", false, "", 0},           {"host.example", false, "", 0},
      {"", false, "", 0},                 {"1.2.3.4:5x", false, "", 0},
  };
  for (const auto& c : cases) {
    uint32_t address = 0;
    uint16_t port = 0;
    ASSERT_EQ(ParseIPv4Address(c.text, &address, &port), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(address, inet_addr(c.address)) << c.text;
    // Both outputs are in network byte order, hence inet_addr for the address and ntohs for the
    // port. A text without a port gives 0.
    EXPECT_EQ(ntohs(port), c.port) << c.text;
  }
}

TEST(LocalAddressesTest, ConfiguredAddressesComeFirstThenTheInterfacesOnce) {
  NetworkSettings& settings = GetNetworkSettings();
  std::strcpy(settings.localAddress1, "10.1.2.3:999");
  std::strcpy(settings.localAddress2, "10.9.9.9:777");
  const NETID record = GetLocalAddresses();
  // The record is already a copy, so the global settings are restored before the checks, and a
  // failing check cannot leave them changed for later tests.
  settings.SetDefaults();
  EXPECT_EQ(record.id, uint32_t(GetLocalIdentity()));
  EXPECT_EQ(record.addresses[0], inet_addr("10.1.2.3"));
  EXPECT_EQ(ntohs(record.ports[0]), 999);
  EXPECT_EQ(record.addresses[1], inet_addr("10.9.9.9"));
  EXPECT_EQ(ntohs(record.ports[1]), 23756);  // its own port is not used
  // The last two slots hold whatever interfaces the machine has, so the checks are about form, not
  // values. An address of 0 marks an unused slot, whose port has to be 0 as well.
  for (int i = 2; i < 4; ++i) {
    if (record.addresses[i] == 0) {
      EXPECT_EQ(record.ports[i], 0);
      continue;
    }
    EXPECT_NE(record.addresses[i], inet_addr("127.0.0.1"));
    EXPECT_EQ(ntohs(record.ports[i]), 23756);
    for (int j = 0; j < i; ++j) EXPECT_FALSE(record.addresses[j] == record.addresses[i] && record.ports[j] == record.ports[i]);
  }
}

TEST(LocalAddressesTest, DefaultRecordAndTheReplaceableProvider) {
  NetworkSettings& settings = GetNetworkSettings();
  NETID record = GetDefaultAddressRecord();
  EXPECT_EQ(record.id, KCORE::Crc32String("DEFAULT"));
  EXPECT_EQ(record.GetAddressCount(), 0u);
  // The name takes effect through this flag; without it the id is the hash of "DEFAULT", as
  // checked above. The public address is given without a port and gets 23756.
  settings.addressNameSet = true;
  std::strcpy(settings.addressName, "lan party");
  std::strcpy(settings.publicAddress, "1.2.3.4");
  record = GetDefaultAddressRecord();
  settings.SetDefaults();
  EXPECT_EQ(record.id, KCORE::Crc32String("lan party"));
  EXPECT_EQ(record.addresses[0], inet_addr("1.2.3.4"));
  EXPECT_EQ(ntohs(record.ports[0]), 23756);

  SetLocalAddressProvider([] { return NETID{42, {}, {}}; });
  EXPECT_EQ(GetLocalAddressRecord().id, 42u);
  // A null provider brings back the built-in record, identified by the local identity, so the
  // replacement does not leak into later tests.
  SetLocalAddressProvider(nullptr);
  EXPECT_EQ(GetLocalAddressRecord().id, uint32_t(GetLocalIdentity()));
}

}  // namespace
