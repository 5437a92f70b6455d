// Lockstep matches between processes over UDP with the fountain transport:
// two processes through the lossy relay run the same frames with the same
// hashes; of three, one killed mid-game is voted out and the other two go on
// together. Each side runs against the wall clock, as a game does.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "knet/LossyRelay.h"
#include "knet/NetTestSupport.h"
#include "knet/datagram/NetworkBuffer.h"
#include "knet/lockstep/LockStepNetTestSupport.h"
#include "knet/transport/NetworkCommunicator.h"
#include "knet/transport/UdpEndpoint.h"

// The matches run against the wall clock (a peer silent for the protocol's
// wait is voted out); under ThreadSanitizer's slowdown every peer looks silent.
#if defined(__SANITIZE_THREAD__)
#define KNET_LOCKSTEP_PROCESS_UNAVAILABLE 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KNET_LOCKSTEP_PROCESS_UNAVAILABLE 1
#endif
#endif
#if defined(KNET_LOCKSTEP_PROCESS_UNAVAILABLE)
// GTEST_SKIP returns from the function it stands in, so this macro has to be used in the test body
// itself, and before any child is spawned. From a helper it would leave only the helper.
#define KNET_SKIP_LOCKSTEP_PROCESSES() \
  GTEST_SKIP() << "the matches run against the wall clock; ThreadSanitizer's slowdown votes every peer out"
#else
// An expression that does nothing, so the macro call followed by a semicolon stays a valid
// statement in builds that do run the matches.
#define KNET_SKIP_LOCKSTEP_PROCESSES() static_cast<void>(0)
#endif

namespace {

using namespace NETWORK;

// The engine's own tick: frames of 80 ms, a wait of 2 s before a vote-out.
constexpr uint32_t kTickMs = 16;
// Added to a peer's index to form the id passed to AddPeer: index 2 passes 12.
constexpr int32_t kPeerIdBase = 10;

// Each process derives every identity from the index alone, so none has to be exchanged before
// connecting. Index 2 gives 0x5A000002 on all sides.
uint32_t ProcessIdentity(int index) { return 0x5A000000u + uint32_t(index); }

// What one side saw of the match. hashes and inputs run parallel, one entry per simulated frame,
// and so do dropped and dropFrames, one entry per peer voted out. WriteResult carries these four
// to the parent process; recovered is not written, so it stays 0 in a result that was read back.
struct SideResult {
  std::vector<uint64_t> hashes;
  std::vector<uint32_t> inputs;
  std::vector<int> dropped;
  std::vector<int32_t> dropFrames;
  uint64_t recovered = 0;
};

struct SideConfig {
  // Index of this side in sendTo; its own identity is derived from it too.
  int self = 0;
  std::vector<NetAddress> sendTo;  // by peer index; the own entry unused
  // A minimum, not a stopping point: frames go on being simulated during the linger, so the result
  // can hold more hashes than this.
  std::size_t frames = 100;         // the frames to compare
  uint32_t lingerMs = 2000;         // serving the others after reaching them
  // When every side starts ticking, on the steady clock (one clock for every
  // process of the machine), as a session's start would agree it.
  int64_t startNs = 0;
  // Called after every engine tick with the frames simulated so far.
  std::function<void(std::size_t)> onProgress;
};

// One machine of the match on its socket. An empty string is success.
std::string RunSide(UdpEndpoint& socket, const SideConfig& c, SideResult* result) {
  // Declared before the communicator, so it is destroyed after it. The socket belongs to the
  // caller and outlives both, which is why every exit after a successful AddEndpoint calls
  // RemoveEndpoint first.
  NetworkBuffer endpoint(ProcessIdentity(c.self));
  socket.SetPacketBuffer(&endpoint);
  NetworkCommunicator communicator;
  if (!communicator.AddEndpoint(&socket)) return "no communicator";
  const int peers = int(c.sendTo.size());
  LockStepNetPeers ids;
  ids.local = c.self;
  // The own entry keeps -1; the others are replaced by the ids AddPeer returns.
  ids.peerIds.assign(std::size_t(peers), -1);
  {
    // The socket is already with the communicator, so the peers are added under the buffer's lock.
    // The block releases it before the wait below, whose check takes the lock itself.
    ScopedPacketBufferLock lock(endpoint);
    for (int p = 0; p < peers; ++p) {
      if (p == c.self) continue;
      EndpointRecord record;
      record.identity = ProcessIdentity(p);
      record.addresses[0] = GetAddress(c.sendTo[std::size_t(p)]);
      record.ports[0] = GetPort(c.sendTo[std::size_t(p)]);
      ids.peerIds[std::size_t(p)] = endpoint.AddPeer(record, kPeerIdBase + p, &record, nullptr, 20000);
    }
  }
  // Everyone starts once it hears everyone.
  const bool connected = knet_test::WaitUntil([&] {
    communicator.Wake();
    ScopedPacketBufferLock lock(endpoint);
    for (int p = 0; p < peers; ++p) {
      if (p == c.self) continue;
      // Looked up afresh on each poll; a peer that is no longer found counts as not connected.
      PlayerBuffer* peer = endpoint.FindPeer(ids.peerIds[std::size_t(p)]);
      if (!peer || !peer->connected) return false;
    }
    return true;
  });
  if (!connected) {
    communicator.RemoveEndpoint(&socket);
    return "the peers did not connect";
  }
  // Lives outside the block so that it survives the machine, which is destroyed at the block's
  // end, before the endpoint is removed.
  std::string failure;
  {
    knet_test::NetLockStepMachine machine(&endpoint, ids);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start{std::chrono::nanoseconds(c.startNs)};
    // A side that is late fails at once instead of starting behind the others. A start of 0, the
    // value used when the environment gives none, ends here as well.
    if (Clock::now() > start) {
      communicator.RemoveEndpoint(&socket);
      return "connected after the agreed start";
    }
    while (Clock::now() < start) {
      // Keep answering the others meanwhile.
      machine.communicator.Update(0);
      communicator.Wake();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The limit counts from the agreed start, so the time spent connecting does not shorten it.
    const Clock::time_point end = start + std::chrono::seconds(90);
    // The default value means the wanted frame count has not been reached yet.
    Clock::time_point reached{};
    uint32_t tick = 0;
    for (;;) {
      const Clock::time_point now = Clock::now();
      // Ticks due are computed from the time since the start, not by adding up sleeps, so an
      // overlong sleep causes no lasting drift. After 100 ms, 100 / 16 gives 6.
      const uint32_t due = uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count() / kTickMs);
      // Catches up one tick at a time. If tick 6 ran at 100 ms and the loop next wakes at 150 ms,
      // 9 are due, and 7, 8 and 9 run in a row with the same step length.
      while (tick < due) {
        machine.Step(++tick, kTickMs);
        communicator.Wake();
        // Runs on this thread between two ticks; the same frame count can be reported several
        // times, as not every tick completes a frame.
        if (c.onProgress) c.onProgress(machine.frameHashes.size());
      }
      if (machine.frameHashes.size() >= c.frames) {
        // Only the first moment is kept; setting it on each pass would restart the linger and the
        // loop would end only by the time limit.
        if (reached == Clock::time_point{}) reached = now;
        if (now - reached > std::chrono::milliseconds(c.lingerMs)) break;
      }
      if (now > end) {
        failure = "timed out at frame " + std::to_string(machine.frameHashes.size());
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Copied after a time-out too, so the caller can see how far the side got. The earlier returns
    // leave the result untouched.
    result->hashes = machine.frameHashes;
    result->inputs = machine.frameInputs;
    result->dropped = machine.dropped;
    // Asked in the order of dropped, which keeps the two lists parallel.
    for (int d : machine.dropped) result->dropFrames.push_back(machine.protocol.GetDropFrame(d));
    result->recovered = machine.transport.GetStatistics().recoveredByFountain;
    // A time-out is reported in preference to differing checksums.
    if (failure.empty() && machine.mismatches) failure = "checksums differed";
  }
  communicator.RemoveEndpoint(&socket);
  return failure;
}

// The first line holds the word "dropped" and pairs of peer and frame in decimal; each further
// line holds one frame's hash and inputs in hex. Peer 2 leaving at frame 31 gives "dropped 2 31".
// The text goes to a side file that is renamed at the end, so a half-written result never appears
// under the final name.
void WriteResult(const std::string& path, const SideResult& r) {
  std::ofstream out(path + ".part");
  out << "dropped";
  for (std::size_t i = 0; i < r.dropped.size(); ++i) out << ' ' << r.dropped[i] << ' ' << r.dropFrames[i];
  out << '\n';
  for (std::size_t f = 0; f < r.hashes.size(); ++f) out << std::hex << r.hashes[f] << ' ' << r.inputs[f] << '\n';
  // Closing flushes the stream, so the file is complete before it gets its final name.
  out.close();
  std::rename((path + ".part").c_str(), path.c_str());
}

// Reads what WriteResult wrote. Entries are appended, so the result passed in should be empty. It
// returns false only if there is no first line to read.
bool ReadResult(const std::string& path, SideResult* r) {
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line)) return false;
  std::istringstream head(line);
  std::string word;
  head >> word;
  int d = 0;
  int32_t f = 0;
  // With no peer dropped, the line ends after the word and both lists stay empty.
  while (head >> d >> f) {
    r->dropped.push_back(d);
    r->dropFrames.push_back(f);
  }
  while (std::getline(in, line)) {
    std::istringstream row(line);
    uint64_t hash = 0;
    uint32_t inputs = 0;
    // Each row has its own stream, so the hex base must be set every time; it covers both numbers.
    row >> std::hex >> hash >> inputs;
    r->hashes.push_back(hash);
    r->inputs.push_back(inputs);
  }
  return true;
}

// Turns a comma-separated port list into loopback addresses in the same order, so a position in
// the list is the peer's index.
std::vector<NetAddress> AddressesFromEnvironment(const char* ports) {
  std::vector<NetAddress> addresses;
  std::istringstream in(ports);
  std::string port;
  while (std::getline(in, port, ',')) addresses.push_back(MakeLoopbackAddress(uint16_t(std::atoi(port.c_str()))));
  return addresses;
}

// A start this far ahead leaves room for the children to start and connect.
int64_t AgreedStart() {
  return int64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                     (std::chrono::steady_clock::now() + std::chrono::seconds(4)).time_since_epoch())
                     .count());
}

int64_t StartFromEnvironment() {
  const char* start = std::getenv("KNET_LOCKSTEP_START");
  return start ? std::atoll(start) : 0;
}

std::string ResultPath(const char* name) {
  // The process id keeps test runs going on at the same time apart. Children receive the finished
  // path through the environment, since their own id would give another name.
  return testing::TempDir() + "knet_lockstep_" + name + "_" + std::to_string(getpid());
}

// The first `frames` hashes of both agree.
void ExpectSameFrames(const SideResult& a, const SideResult& b, std::size_t frames, const char* what) {
  // The lengths are checked first because the loop indexes both lists unchecked. A failed
  // assertion here leaves this helper only; the calling test carries on.
  ASSERT_GE(a.hashes.size(), frames) << what;
  ASSERT_GE(b.hashes.size(), frames) << what;
  for (std::size_t f = 0; f < frames; ++f) ASSERT_EQ(a.hashes[f], b.hashes[f]) << what << ": frame " << f;
}

// ------------------------------------------------------ two through a relay

TEST(LockStepProcessTest, RelayChildSide) {
  const char* port = std::getenv("KNET_LOCKSTEP_FRONT_PORT");
  const char* out = std::getenv("KNET_LOCKSTEP_OUT");
  // In an ordinary run of the whole suite the variables are unset and this half of the match is
  // skipped.
  if (!port || !out) GTEST_SKIP() << "run by TwoProcessesThroughTheRelayRunTheSameFrames";
  UdpEndpoint socket;
  ASSERT_TRUE(socket.Open(MakeLoopbackAddress(0)));
  SideConfig c;
  c.self = 1;
  // Peer 0 is reached through the relay's front, never directly.
  c.sendTo = {MakeLoopbackAddress(uint16_t(std::atoi(port))), NetAddress{}};
  c.startNs = StartFromEnvironment();
  SideResult r;
  const std::string failure = RunSide(socket, c, &r);
  // Written before the check, so the parent can read the frames of a failed run too.
  WriteResult(out, r);
  EXPECT_EQ(failure, "");
}

TEST(LockStepProcessTest, TwoProcessesThroughTheRelayRunTheSameFrames) {
  KNET_SKIP_LOCKSTEP_PROCESSES();
  UdpEndpoint socket;
  ASSERT_TRUE(socket.Open(MakeLoopbackAddress(0)));
  knet_test::RelayConditions conditions{.lossPermille = 50, .duplicatePermille = 10, .reorderPermille = 20,
                                        .delayMs = 40, .jitterMs = 15, .seed = 11};
  knet_test::LossyRelay relay(conditions);
  // The second address has port 0, as the child that will stand there has not been spawned yet.
  ASSERT_TRUE(relay.Start(socket.GetLocalAddress(), MakeLoopbackAddress(0)));
  const std::string path = ResultPath("relay");
  // Clears a leftover from an earlier process with the same id, which could otherwise be read as
  // this run's result.
  std::remove(path.c_str());
  const int64_t start = AgreedStart();
  const pid_t child = knet_test::SpawnTestChild(
      "LockStepProcessTest.RelayChildSide",
      {"KNET_LOCKSTEP_FRONT_PORT=" + std::to_string(GetPort(relay.FrontForB())), "KNET_LOCKSTEP_OUT=" + path,
       "KNET_LOCKSTEP_START=" + std::to_string(start)});
  ASSERT_GT(child, 0);
  SideConfig c;
  c.self = 0;
  c.startNs = start;
  c.sendTo = {NetAddress{}, relay.FrontForA()};
  SideResult own;
  const std::string failure = RunSide(socket, c, &own);
  const bool childPassed = knet_test::ChildSucceeded(child);
  // Stopped only after the child has finished, because the child still sends through the relay
  // during its own linger.
  relay.Stop();
  EXPECT_EQ(failure, "");
  EXPECT_TRUE(childPassed) << "the child side failed";
  SideResult other;
  ASSERT_TRUE(ReadResult(path, &other));
  std::remove(path.c_str());
  EXPECT_TRUE(own.dropped.empty());
  EXPECT_TRUE(other.dropped.empty());
  ExpectSameFrames(own, other, c.frames, "through the relay");
  const knet_test::RelayStatistics s = relay.GetStatistics();
  EXPECT_GT(s.dropped, 0u) << "the relay lost nothing: the fountain was not needed";
}

// ------------------------------------------------ three, one of them killed

TEST(LockStepProcessTest, TrioChildSide) {
  const char* ports = std::getenv("KNET_LOCKSTEP_PORTS");
  const char* self = std::getenv("KNET_LOCKSTEP_SELF");
  const char* out = std::getenv("KNET_LOCKSTEP_OUT");
  if (!ports || !self || !out) GTEST_SKIP() << "run by AKilledProcessIsVotedOutAndTheOthersGoOn";
  SideConfig c;
  c.self = std::atoi(self);
  c.sendTo = AddressesFromEnvironment(ports);
  ASSERT_EQ(c.sendTo.size(), 3u);
  // Must match the parent's count, since the parent compares that many frames of both survivors.
  c.frames = 130;
  c.startNs = StartFromEnvironment();
  UdpEndpoint socket;
  // Opens exactly the port listed for this index, as the other two already send to it.
  ASSERT_TRUE(socket.Open(c.sendTo[std::size_t(c.self)]));
  SideResult r;
  const std::string failure = RunSide(socket, c, &r);
  WriteResult(out, r);
  EXPECT_EQ(failure, "");
}

TEST(LockStepProcessTest, AKilledProcessIsVotedOutAndTheOthersGoOn) {
  KNET_SKIP_LOCKSTEP_PROCESSES();
  // Three loopback ports: this process keeps its socket, the children take
  // theirs up again by number.
  UdpEndpoint sockets[3];
  std::string ports;
  std::vector<NetAddress> addresses;
  for (UdpEndpoint& s : sockets) {
    // All three are open at the same time before any is closed, so the system hands out three
    // different ports.
    ASSERT_TRUE(s.Open(MakeLoopbackAddress(0)));
    addresses.push_back(s.GetLocalAddress());
    ports += (ports.empty() ? "" : ",") + std::to_string(GetPort(s.GetLocalAddress()));
  }
  sockets[1].Close();
  sockets[2].Close();
  const std::string path = ResultPath("trio");
  std::remove(path.c_str());
  const int64_t start = AgreedStart();
  const std::string startEntry = "KNET_LOCKSTEP_START=" + std::to_string(start);
  const pid_t survivor = knet_test::SpawnTestChild(
      "LockStepProcessTest.TrioChildSide",
      {"KNET_LOCKSTEP_PORTS=" + ports, "KNET_LOCKSTEP_SELF=1", "KNET_LOCKSTEP_OUT=" + path, startEntry});
  // The victim gets a result path of its own, so it cannot overwrite the survivor's file.
  const pid_t victim = knet_test::SpawnTestChild(
      "LockStepProcessTest.TrioChildSide",
      {"KNET_LOCKSTEP_PORTS=" + ports, "KNET_LOCKSTEP_SELF=2", "KNET_LOCKSTEP_OUT=" + path + "_victim", startEntry});
  ASSERT_GT(survivor, 0);
  ASSERT_GT(victim, 0);
  constexpr std::size_t kKillAt = 30;
  bool killed = false;
  SideConfig c;
  c.self = 0;
  c.sendTo = addresses;
  c.frames = 130;
  c.startNs = start;
  c.onProgress = [&](std::size_t frames) {
    if (!killed && frames >= kKillAt) {
      ::kill(victim, SIGKILL);
      killed = true;
    }
  };
  SideResult own;
  const std::string failure = RunSide(sockets[0], c, &own);
  // If the run failed before the kill frame, the victim is still alive; killing it here keeps the
  // waitpid below from waiting for it to finish by itself.
  if (!killed) ::kill(victim, SIGKILL);
  int status = 0;
  waitpid(victim, &status, 0);
  const bool survivorPassed = knet_test::ChildSucceeded(survivor);
  EXPECT_EQ(failure, "");
  EXPECT_TRUE(survivorPassed) << "the surviving child failed";
  EXPECT_TRUE(WIFSIGNALED(status)) << "the victim ended before it was killed";
  SideResult other;
  ASSERT_TRUE(ReadResult(path, &other));
  std::remove(path.c_str());
  std::remove((path + "_victim").c_str());
  for (const SideResult* r : {&own, &other}) {
    std::string drops;
    for (std::size_t i = 0; i < r->dropped.size(); ++i)
      drops += " " + std::to_string(r->dropped[i]) + "@" + std::to_string(r->dropFrames[i]);
    // Counts the leading frames on which both survivors agree, for the failure message.
    std::size_t same = 0;
    while (same < own.hashes.size() && same < other.hashes.size() && own.hashes[same] == other.hashes[same]) ++same;
    std::string around;
    // Shows the inputs from three frames before the first difference to two after it: with 10
    // equal frames, 7 to 12. The condition keeps the unsigned subtraction from wrapping when 3 or
    // fewer are equal.
    for (std::size_t f = same > 3 ? same - 3 : 0; f < same + 3 && f < own.inputs.size() && f < other.inputs.size(); ++f)
      around += " " + std::to_string(f) + ":" + std::to_string(own.inputs[f]) + "/" + std::to_string(other.inputs[f]);
    ASSERT_EQ(r->dropped.size(), 1u) << "dropped" << drops << "; the survivors agree on " << same
                                     << " frames; inputs taken" << around;
    EXPECT_EQ(r->dropped[0], 2);
    // Leaves a margin of 10 frames below the count at which the kill was sent, so a leaving frame
    // of 20 or later passes.
    EXPECT_GE(r->dropFrames[0], int32_t(kKillAt) - 10) << "dropped before it was killed";
  }
  // Indexing is valid because the loop above ends the test unless each side dropped exactly one
  // peer.
  EXPECT_EQ(own.dropFrames[0], other.dropFrames[0]) << "the two agree where the victim left";
  // The two went on together, well past the wait.
  ExpectSameFrames(own, other, c.frames, "the survivors");
  // With 130 frames compared, the victim must have left at frame 69 or earlier, so more than 60 of
  // the compared frames lie after it.
  EXPECT_GT(c.frames, std::size_t(own.dropFrames[0]) + 60);
}

}  // namespace
