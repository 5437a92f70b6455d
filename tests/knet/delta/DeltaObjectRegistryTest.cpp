#include "knet/delta/DeltaObjectRegistry.h"

#include <gtest/gtest.h>

#include "knet/DatagramTestSupport.h"
#include "knet/keyframe/CarKeyFrameChannel.h"
#include "knet/keyframe/KeyFrameTestSupport.h"

namespace {

using namespace NETWORK;

const char kRegistryTestCarType = 0;
const char kRegistryTestOtherType = 0;

IncomingDeltaSequence* RegistryTestRefuse(KCORE::BitStream&, bool, uint32_t) { return nullptr; }

TEST(DeltaObjectRegistryTest, TypesAreNumberedOnceInRegistrationOrder) {
  DeltaObjectRegistry registry(nullptr);
  EXPECT_EQ(registry.FindType(&kRegistryTestCarType), -1);
  EXPECT_EQ(registry.RegisterType(&kRegistryTestCarType, &IncomingCarKeyFrameSequence::Create), 0);
  EXPECT_EQ(registry.RegisterType(&kRegistryTestOtherType, &RegistryTestRefuse), 1);
  EXPECT_EQ(registry.RegisterType(&kRegistryTestCarType, &IncomingCarKeyFrameSequence::Create), 0);
  EXPECT_EQ(registry.FindType(&kRegistryTestOtherType), 1);
  EXPECT_EQ(registry.GetTypeCount(), 2u);
  // Refused: no identity, no creator, a full table.
  EXPECT_EQ(registry.RegisterType(nullptr, &RegistryTestRefuse), -1);
  static char more[DeltaObjectRegistry::kMaxTypes] = {};
  EXPECT_EQ(registry.RegisterType(&more[0], nullptr), -1);
  for (uint32_t i = 2; i < DeltaObjectRegistry::kMaxTypes; ++i) {
    EXPECT_EQ(registry.RegisterType(&more[i], &RegistryTestRefuse), int32_t(i));
  }
  EXPECT_EQ(registry.RegisterType(&more[0], &RegistryTestRefuse), -1);
  EXPECT_EQ(registry.GetTypeCount(), DeltaObjectRegistry::kMaxTypes);
}

// Without a network game the endpoints are kept and serviced but attached to
// nothing; servicing an empty registry does nothing.
TEST(DeltaObjectRegistryTest, WithoutAPeerEndpointsAreKeptAndServiced) {
  DeltaObjectRegistry registry(nullptr);
  registry.ServiceEndpoints();
  LocalCarKeyFramer framer("Cars.Car0.RemoteNetKeyframer");
  DeltaEndpointLocal* local = registry.CreateOutgoingEndpoint(4, 2, 3);
  DeltaEndpointRemote* remote = registry.CreateIncomingEndpoint(4, 1, 3);
  ASSERT_TRUE(local && remote);
  EXPECT_EQ(local->GetBacklog(), 4u);
  EXPECT_EQ(remote->GetContext(), 4u);
  EXPECT_EQ(registry.GetOutgoing().size(), 1u);
  EXPECT_EQ(registry.GetIncoming().size(), 1u);
  ASSERT_EQ(framer.AttachTo(*local, 0, local->GetBacklog()), 0);
  knet_test::DrivenCar car(3);
  framer.Capture(car.KeyFrame());
  registry.ServiceEndpoints();
  // The sequence took the state: the endpoint has a message to build.
  EXPECT_NE(local->BuildMessage(200, 1, 0), nullptr);
}

// Attached to the connection with its id, in the right slot; an unknown id
// stays unattached, and destroying the registry clears only its own slots.
TEST(DeltaObjectRegistryTest, EndpointsAttachToTheirConnectionAndAreDetachedOnDestruction) {
  knet_test::EndpointPair pair({});
  PlayerBuffer* b = pair.A().FindPeer(pair.PeerBAtA());
  ASSERT_NE(b, nullptr);
  DeltaEndpointLocal foreign(1, 1);
  {
    DeltaObjectRegistry registry(&pair.A());
    DeltaEndpointLocal* stray = registry.CreateOutgoingEndpoint(4, 1, 77);
    EXPECT_EQ(b->deltaLocal, nullptr);
    DeltaEndpointLocal* local = registry.CreateOutgoingEndpoint(4, 1, pair.PeerBAtA());
    DeltaEndpointRemote* remote = registry.CreateIncomingEndpoint(4, 1, pair.PeerBAtA());
    EXPECT_EQ(b->deltaLocal, local);
    EXPECT_EQ(b->deltaRemote, remote);
    EXPECT_NE(stray, local);
    registry.DestroyRegistry();
    EXPECT_EQ(b->deltaLocal, nullptr);
    EXPECT_EQ(b->deltaRemote, nullptr);
    EXPECT_TRUE(registry.GetOutgoing().empty());
    // A slot that another owner filled since stays.
    registry.CreateOutgoingEndpoint(4, 1, pair.PeerBAtA());
    b->deltaLocal = &foreign;
  }
  EXPECT_EQ(b->deltaLocal, &foreign);
  b->deltaLocal = nullptr;
}

// Two registries, one per side, carry a car's key frames over a lossy link:
// the receiving side registers its type after its endpoint exists, and the
// sending side's connection is made due as soon as a state waits.
TEST(DeltaObjectRegistryTest, CarriesKeyFramesBetweenTwoPeers) {
  knet_test::EndpointPair pair({.lossPermille = 100, .delayMs = 30, .jitterMs = 10, .seed = 4});
  DeltaObjectRegistry sender(&pair.A());
  DeltaObjectRegistry receiver(&pair.B());
  ASSERT_EQ(sender.RegisterType(&kRegistryTestCarType, &IncomingCarKeyFrameSequence::Create), 0);
  DeltaEndpointLocal* local = sender.CreateOutgoingEndpoint(8, 1, pair.PeerBAtA());
  DeltaEndpointRemote* remote = receiver.CreateIncomingEndpoint(8, 1, pair.PeerAAtB());
  ASSERT_EQ(receiver.RegisterType(&kRegistryTestCarType, &IncomingCarKeyFrameSequence::Create), 0);
  LocalCarKeyFramer framer("Client.Cars.Car0.RemoteNetKeyframer");
  ASSERT_EQ(framer.AttachTo(*local, 0, local->GetBacklog()), 0);
  RemoteCarKeyFramer remoteFramer("Client.Cars.Car0.RemoteNetKeyframer");
  knet_test::DrivenCar car(11);
  PlayerBuffer* b = pair.A().FindPeer(pair.PeerBAtA());
  for (int frame = 0; frame < 200; ++frame) {
    car.Step(16);
    framer.Capture(car.KeyFrame());
    b->due = false;
    sender.ServiceEndpoints();
    EXPECT_TRUE(b->due) << frame;
    receiver.ServiceEndpoints();
    BindRemoteFramer(*remote, remoteFramer);
    pair.Step(16);
    remoteFramer.BeginFrame(car.Time(), {});
  }
  auto* in = dynamic_cast<IncomingCarKeyFrameSequence*>(remote->GetSequence(0));
  ASSERT_NE(in, nullptr);
  EXPECT_GT(in->GetReceiveCount(), 30u);
  EXPECT_TRUE(in->IsBound());
  EXPECT_TRUE(remoteFramer.HasApplied());
}

}  // namespace
