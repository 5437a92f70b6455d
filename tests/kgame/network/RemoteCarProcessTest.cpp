// Two processes joined by the lossy UDP relay (5 % loss, 50 ± 20 ms delay,
// 1 % duplicates, 2 % held back): the child drives the sample coupe round
// the sample course with the test driver and sends its key frames on the
// delta channels of its network buffer; the parent draws its own copy of the
// car from them. Both step 16 ms frames on the machine's monotonic clock
// (milliseconds since a moment the parent hands over), so a key frame's time
// means the same on both sides. The child writes where its car truly was at
// each frame into a file; the parent compares where it drew the car with
// that path, and measures the bytes a driven car costs on the wire.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kgame/car/component/CarWorld.h"
#include "kgame/car/control/CarPortLink.h"
#include "kgame/car/control/PurePursuitDriver.h"
#include "kgame/level/Track.h"
#include "kgame/network/CarKeyFramers.h"
#include "kgame/network/CarKeyframerComponents.h"
#include "knet/LossyRelay.h"
#include "knet/NetTestSupport.h"
#include "knet/datagram/NetworkBuffer.h"
#include "knet/delta/DeltaObjectRegistry.h"
#include "knet/transport/NetworkCommunicator.h"
#include "knet/transport/UdpEndpoint.h"
#include "kgame/track/SampleCourseWorld.h"
#include "kvisual/LevelFixture.h"

namespace remote_car_process {

using KCORE::Vector3;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kIdentityReader = 0x3333CCCC;
constexpr uint32_t kIdentityDriver = 0x4444DDDD;
constexpr int32_t kDriverAtReader = 2;
constexpr int32_t kReaderAtDriver = 1;
constexpr uint32_t kFrameMs = 16;
constexpr uint32_t kDriveFrames = 20 * 1000 / kFrameMs;  // 20 s of driving
constexpr uint32_t kSettleMs = 2000;                       // not measured: the stream's start
constexpr uint32_t kBacklog = 8;
constexpr uint32_t kChannels = 4;
constexpr const char* kFramerName = "Cars.Car0.RemoteNetKeyframer";

// Milliseconds since the moment both sides were given (nanoseconds of the
// monotonic clock, which every process of the machine shares).
uint32_t MillisecondsSince(int64_t baseNs) {
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
  return uint32_t((now - baseNs) / 1000000);
}

Clock::time_point AtMilliseconds(int64_t baseNs, uint32_t ms) {
  return Clock::time_point(std::chrono::nanoseconds(baseNs) + std::chrono::milliseconds(ms));
}

struct Sample {
  uint32_t ms;
  float x, y, z;
  uint32_t lateMs;  // how long after its time the frame ran
};

// The sample course with the cars' world over its physics.
class RemoteCarProcess : public kgame_test::SampleCourseWorld {};

// One side's network: a UDP socket served by a communicator thread, the
// network buffer with the other process as its one peer, and the delta
// endpoints of that connection (the key frame's type registered as the
// program registers it).
struct Network {
  Network(uint32_t identity, uint32_t peerIdentity, int32_t peerId, const NETWORK::NetAddress& peerAddress,
          NETWORK::UdpEndpoint& socket)
      : buffer(identity), socket_(socket), peerId_(peerId), registry(&buffer) {
    socket_.SetPacketBuffer(&buffer);
    added = communicator.AddEndpoint(&socket_);
    NETWORK::EndpointRecord record;
    record.identity = peerIdentity;
    record.addresses[0] = NETWORK::GetAddress(peerAddress);
    record.ports[0] = NETWORK::GetPort(peerAddress);
    {
      NETWORK::ScopedPacketBufferLock lock(buffer);
      buffer.AddPeer(record, peerId, &record, nullptr, 20000);
    }
    type = KGAME::RegisterCarKeyFrameDeltaType(registry);
    outgoing = registry.CreateOutgoingEndpoint(kBacklog, kChannels, peerId);
    incoming = registry.CreateIncomingEndpoint(kBacklog, kChannels, peerId);
  }
  ~Network() {
    communicator.RemoveEndpoint(&socket_);
    registry.DestroyRegistry();
  }
  bool Connected() {
    NETWORK::ScopedPacketBufferLock lock(buffer);
    const NETWORK::PlayerBuffer* peer = buffer.FindPeer(peerId_);
    return peer && peer->connected;
  }
  // The frame's network work: the delta channels serviced, the messages
  // that came taken (none is expected beyond the peer buffers' own), the
  // thread woken to send what is due.
  void Frame() {
    registry.ServiceEndpoints();
    {
      NETWORK::ScopedPacketBufferLock lock(buffer);
      NETWORK::SenderRecord sender;
      while (buffer.GetNextMessage(&sender)) {
      }
    }
    communicator.Wake();
  }

  NETWORK::NetworkBuffer buffer;
  NETWORK::UdpEndpoint& socket_;
  int32_t peerId_;
  NETWORK::NetworkCommunicator communicator;
  bool added = false;
  NETWORK::DeltaObjectRegistry registry;
  int32_t type = -1;
  NETWORK::DeltaEndpointLocal* outgoing = nullptr;
  NETWORK::DeltaEndpointRemote* incoming = nullptr;
};

// The driving side, started by the reader.
TEST_F(RemoteCarProcess, DrivingSide) {
  const char* port = std::getenv("KGAME_CAR_RELAY_PORT");
  const char* base = std::getenv("KGAME_CAR_BASE_NS");
  const char* truthPath = std::getenv("KGAME_CAR_TRUTH");
  if (!port || !base || !truthPath) GTEST_SKIP() << "run by ACarDrivenInOneProcessIsFollowedByItsCopyInTheOther";
  const int64_t baseNs = std::atoll(base);

  const KGAME::StartRecord& start = track_->GetStartpoints().Get(0);
  KGAME::Car* car = cars_->AddCar("Data.Cars.Coupe", start.position, 1.5707964f);
  std::vector<Vector3> line;
  for (const KGAME::RouteSector& s : track_->GetSectorManager().GetMainRoute().sectors) line.push_back(s.racelinePoint);
  std::unique_ptr<KGAME::CarControlPort> port_ = KGAME::MakeCarPort(car);
  ASSERT_NE(port_, nullptr);
  KGAME::PurePursuitDriver driver(nullptr, KCORE::PropertyPath("Cars.Car0"), KCORE::PropertyPath("BaseController"));
  driver.SetCar(port_.get());
  driver.GetPursuit().line.Set(line.data(), static_cast<int>(line.size()), true);
  driver.GetPursuit().settings.maxSpeed = 20.0f;

  NETWORK::UdpEndpoint socket;
  ASSERT_TRUE(socket.Open(NETWORK::MakeLoopbackAddress(0)));
  Network net(kIdentityDriver, kIdentityReader, kReaderAtDriver,
              NETWORK::MakeLoopbackAddress(uint16_t(std::atoi(port))), socket);
  ASSERT_TRUE(net.added);
  ASSERT_EQ(net.type, 0);
  // Declared after the network: it takes its sequence off the endpoint first.
  KGAME::LocalCarKeyFramerNet sender(*car, kFramerName);
  ASSERT_EQ(sender.AttachTo(*net.outgoing, uint32_t(net.type), kBacklog), 0);
  ASSERT_TRUE(knet_test::WaitUntil([&] {
    net.Frame();
    return net.Connected();
  })) << "no connection through the relay";

  std::vector<Sample> truth;
  truth.reserve(kDriveFrames);
  uint32_t late = 0;
  // Frames on the 16 ms grid both sides share, as a race's tick times are.
  const uint32_t first = (MillisecondsSince(baseNs) / kFrameMs + 1) * kFrameMs;
  for (uint32_t k = 0; k < kDriveFrames; ++k) {
    const uint32_t at = first + k * kFrameMs;
    std::this_thread::sleep_until(AtMilliseconds(baseNs, at));
    driver.Drive(kFrameMs);
    cars_->Tick();
    sender.EndFrame(at);
    net.Frame();
    const Vector3 p = car->GetTransform().GetTranslation();
    truth.push_back({at, p.x, p.y, p.z, MillisecondsSince(baseNs) - at});
    late = std::max(late, truth.back().lateMs);
  }
  // A moment for the last datagrams to leave.
  for (int i = 0; i < 20; ++i) {
    net.Frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(kFrameMs));
  }
  EXPECT_GT(car->GetSpeed(), 5.0f) << "the car is driving";
  std::fprintf(stderr, "driving side: at most %u ms behind its frames\n", late);
  const std::string partial = std::string(truthPath) + ".part";
  {
    std::ofstream out(partial, std::ios::binary);
    out.write(reinterpret_cast<const char*>(truth.data()), std::streamsize(truth.size() * sizeof(Sample)));
    ASSERT_TRUE(out.good());
  }
  ASSERT_EQ(std::rename(partial.c_str(), truthPath), 0);
}

// Where the car truly was at `ms`, between the frames around it; false
// outside the path.
bool TruthAt(const std::vector<Sample>& truth, uint32_t ms, Vector3* at) {
  if (truth.empty() || ms < truth.front().ms || ms > truth.back().ms) return false;
  auto next = std::lower_bound(truth.begin(), truth.end(), ms, [](const Sample& s, uint32_t t) { return s.ms < t; });
  if (next->ms == ms || next == truth.begin()) {
    *at = Vector3(next->x, next->y, next->z);
    return true;
  }
  const Sample& a = *(next - 1);
  const Sample& b = *next;
  const float f = float(ms - a.ms) / float(b.ms - a.ms);
  *at = Vector3(a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, a.z + (b.z - a.z) * f);
  return true;
}

TEST_F(RemoteCarProcess, ACarDrivenInOneProcessIsFollowedByItsCopyInTheOther) {
  // The reader's copy of the car starts on the grid and is stepped in the
  // reader's world, each frame after its key framer, as the program steps
  // it.
  const KGAME::StartRecord& grid = track_->GetStartpoints().Get(1);
  KGAME::Car* copy = cars_->AddCar("Data.Cars.Coupe", grid.position, 1.5707964f);

  NETWORK::UdpEndpoint socket;
  ASSERT_TRUE(socket.Open(NETWORK::MakeLoopbackAddress(0)));
  const knet_test::RelayConditions conditions{.lossPermille = 50, .duplicatePermille = 10, .reorderPermille = 20,
                                              .delayMs = 50, .jitterMs = 20, .seed = 11};
  knet_test::LossyRelay relay(conditions);
  ASSERT_TRUE(relay.Start(socket.GetLocalAddress(), NETWORK::MakeLoopbackAddress(0)));
  const int64_t baseNs =
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
  // A fresh name for the child's path (made whole under it by a rename).
  char name[] = "/tmp/kgame-car-path-XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  std::remove(name);
  const std::string truthPath = name;
  const pid_t child = knet_test::SpawnTestChild(
      "RemoteCarProcess.DrivingSide", {"KGAME_CAR_RELAY_PORT=" + std::to_string(NETWORK::GetPort(relay.FrontForB())),
                                       "KGAME_CAR_BASE_NS=" + std::to_string(baseNs), "KGAME_CAR_TRUTH=" + truthPath});
  ASSERT_GT(child, 0);

  std::vector<Sample> drawn;
  int status = -1;
  bool reaped = false;
  uint64_t bytesFromDriver = 0;
  uint32_t firstDrawnMs = 0;
  {
    Network net(kIdentityReader, kIdentityDriver, kDriverAtReader, relay.FrontForA(), socket);
    ASSERT_TRUE(net.added);
    KGAME::RemoteCarKeyFramerNet framer(*copy, kFramerName);
    // The child loads the course, connects and drives 20 s; the bound only
    // keeps a broken build from hanging.
    const uint32_t bound = MillisecondsSince(baseNs) + 120000;
    uint32_t at = MillisecondsSince(baseNs) / kFrameMs * kFrameMs;
    while (!reaped && at < bound) {
      at += kFrameMs;
      std::this_thread::sleep_until(AtMilliseconds(baseNs, at));
      net.Frame();
      framer.Bind(*net.incoming);
      framer.BeginFrame(at);
      if (framer.GetFramer().HasApplied()) {
        if (drawn.empty()) {
          firstDrawnMs = at;
          bytesFromDriver = relay.GetStatistics().receivedBytes[1];
        }
        const Vector3 p = copy->GetPosition();
        drawn.push_back({at, p.x, p.y, p.z, MillisecondsSince(baseNs) - at});
      }
      cars_->Tick();
      reaped = waitpid(child, &status, WNOHANG) == child;
    }
    if (!reaped) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
    }
    bytesFromDriver = relay.GetStatistics().receivedBytes[1] - bytesFromDriver;
  }
  ASSERT_TRUE(reaped) << "the driving side did not finish";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the driving side failed: status " << status;

  std::vector<Sample> truth;
  {
    std::ifstream in(truthPath, std::ios::binary);
    ASSERT_TRUE(in.good()) << "no path from the driving side";
    Sample s{};
    while (in.read(reinterpret_cast<char*>(&s), sizeof(s))) truth.push_back(s);
    std::remove(truthPath.c_str());
  }
  ASSERT_EQ(truth.size(), size_t(kDriveFrames));
  ASSERT_FALSE(drawn.empty()) << "no key frame was applied";

  // A process held off its core (the machine may be shared with other
  // work) is not the network's doing: frames within half a second after
  // either side ran a frame more than 50 ms late are left out, and counted.
  std::vector<uint32_t> stalls;
  for (const Sample& t : truth)
    if (t.lateMs > 50) stalls.push_back(t.ms);
  for (const Sample& d : drawn)
    if (d.lateMs > 50) stalls.push_back(d.ms);
  std::sort(stalls.begin(), stalls.end());
  const auto afterStall = [&stalls](uint32_t ms) {
    auto it = std::upper_bound(stalls.begin(), stalls.end(), ms);
    return it != stalls.begin() && ms - *(it - 1) <= 500;
  };
  std::vector<float> errors;
  size_t leftOut = 0;
  for (const Sample& d : drawn) {
    Vector3 t;
    if (d.ms < truth.front().ms + kSettleMs || !TruthAt(truth, d.ms, &t)) continue;
    if (afterStall(d.ms)) {
      ++leftOut;
      continue;
    }
    errors.push_back((Vector3(d.x, d.y, d.z) - t).Length());
  }
  std::printf("frames left out after a process stall: %zu\n", leftOut);
  // Nearly every frame of the measured span was drawn from key frames.
  const size_t measuredFrames = (truth.back().ms - truth.front().ms - kSettleMs) / kFrameMs;
  EXPECT_GT(errors.size() + leftOut, measuredFrames * 9 / 10);
  // A build or a machine too slow to keep 16 ms frames (a sanitizer's build
  // on a loaded machine) leaves nothing fair to measure.
  if (errors.size() <= measuredFrames / 2)
    GTEST_SKIP() << leftOut << " of " << measuredFrames << " frames followed a late frame: too slow to measure";
  double sum = 0.0;
  for (float e : errors) sum += e;
  const double mean = sum / double(errors.size());
  std::sort(errors.begin(), errors.end());
  const float p99 = errors[size_t(double(errors.size() - 1) * 0.99)];
  const float worst = errors.back();
  const double seconds = double(truth.back().ms - std::max(firstDrawnMs, truth.front().ms)) * 0.001;
  const knet_test::RelayStatistics s = relay.GetStatistics();
  std::printf("the copy over the relay: mean %.3f m, 99th percentile %.3f m, worst %.3f m over %zu frames\n", mean,
              p99, worst, errors.size());
  std::printf("driving side's datagrams: %.0f bytes per second (UDP payload) for its one car; relay: %llu received, "
              "%llu dropped, %llu duplicated, %llu held back\n",
              seconds > 0 ? double(bytesFromDriver) / seconds : 0.0, (unsigned long long)s.received,
              (unsigned long long)s.dropped, (unsigned long long)s.duplicated, (unsigned long long)s.reordered);
  RecordProperty("mean_error_mm", int(mean * 1000));
  if (seconds > 0) RecordProperty("driver_bytes_per_second", int(double(bytesFromDriver) / seconds));
  // The car drove on along the course (about 15 m/s on average), not stood still.
  float path = 0.0f;
  for (size_t i = 1; i < truth.size(); ++i)
    path += (Vector3(truth[i].x, truth[i].y, truth[i].z) - Vector3(truth[i - 1].x, truth[i - 1].y, truth[i - 1].z)).Length();
  EXPECT_GT(path, 150.0f);
  EXPECT_GT(s.dropped, 0u);
  // The bounds of the tests on the simulated link: the copy is run on from
  // its last key frame over the transfer time (30 to 70 ms, more after a
  // loss) at up to 20 m/s through the course's bends.
  EXPECT_LT(mean, 0.1);
  EXPECT_LT(p99, 0.5f);
  EXPECT_LT(worst, 1.0f);
}

}  // namespace remote_car_process
