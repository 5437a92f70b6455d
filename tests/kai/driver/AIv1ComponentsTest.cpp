// The driver's components without their partners: a car missing any of
// them is not driven, and nothing crashes.

#include <gtest/gtest.h>

#include <memory>

#include "kai/driver/AIv1Components.h"
#include "kai/observe/AICarObservers.h"
#include "kai/observe/AIRaceObservers.h"
#include "kgame/car/component/Car.h"
#include "kgame/track/SectorStatus.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameClient.h"

namespace {

using KCORE::PropertyPath;

// Each test builds only the components it wants, and the ones it leaves out stay null. Properties
// are written under "Client.Cars.Car0", while the components are given "Cars.Car0", because the
// client's own name forms the front of the path.
class AIv1ComponentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KCORE::PropertyPool::MakeCurrent(&pool_);
    client = std::make_unique<KENGINE::GameClient>(nullptr, "Client");
  }
  void TearDown() override {
    // The components hold a raw pointer to the client, so they go first, then the client, and the
    // pool stops being current last. Resetting a component the test never built does nothing.
    state.reset();
    controller.reset();
    sensor.reset();
    navigation.reset();
    client.reset();
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }

  KCORE::PropertyPool pool_;
  std::unique_ptr<KENGINE::GameClient> client;
  std::unique_ptr<KAI::AIv1StateRacing> state;
  std::unique_ptr<KAI::AIv1FullController> controller;
  std::unique_ptr<KAI::AIObserverAIv1Sensor> sensor;
  std::unique_ptr<KAI::AIv1NavigationRacing> navigation;
};

TEST_F(AIv1ComponentsTest, ACarWithoutItsPartnersIsNotDrivenAndNothingCrashes) {
  // Switched on before construction, so the unset state checked at the end cannot be put down to a
  // disabled state machine.
  pool_.SetValue(PropertyPath("Client.Cars.Car0.AIv1State.Enabled"), true);
  state = std::make_unique<KAI::AIv1StateRacing>(client.get(), PropertyPath("Cars.Car0"), PropertyPath("AIv1State"));
  controller = std::make_unique<KAI::AIv1FullController>(client.get(), PropertyPath("Cars.Car0"),
                                                         PropertyPath("AIControllers-AIv1FullController"));
  sensor = std::make_unique<KAI::AIObserverAIv1Sensor>(client.get(), PropertyPath("Cars.Car0"),
                                                       PropertyPath("AIObservers-AIv1Sensor"));
  navigation = std::make_unique<KAI::AIv1NavigationRacing>(client.get(), PropertyPath("Cars.Car0"),
                                                           PropertyPath("AIv1Navigation"));
  state->Init();
  controller->Init();
  sensor->Init();
  navigation->Init();
  // The fallback 0 differs from the expected -1, so a property that was never set would fail here.
  EXPECT_EQ(navigation->takingLinkAt.GetOr(0), -1);
  KENGINE::FrameRecord frame;
  frame.gameTicks.tickStepMs = 16;
  for (int i = 0; i < 3; ++i) {
    sensor->Update(frame);
    state->Update(frame);
    controller->Update(frame);
  }
  // After three ticks the state machine has neither entered a state nor asked for a reset.
  EXPECT_EQ(state->GetState(), KAI::AIv1RacingStates::kUnset);
  EXPECT_EQ(state->states.resetRequests, 0);
}

// The player's observers find the car after the sensor's Init (the load
// order of the car's components): the sensor takes the car on its first
// update instead of scanning nothing for the whole race.
TEST_F(AIv1ComponentsTest, TheSensorFindsItsCarOnceThePlayersObserversHaveIt) {
  // These are locals, so they are destroyed when the body returns, before TearDown releases the
  // client they point to.
  KAI::PlayerInterface player(client.get(), PropertyPath("Cars.Car0"), PropertyPath("PlayerInterface"));
  KAI::AICarObserver carObserver(client.get(), PropertyPath("Cars.Car0"), PropertyPath("AIObservers-Car"));
  KAI::AITrackObserver trackObserver(client.get(), PropertyPath("Cars.Car0"), PropertyPath("AIObservers-Track"));
  KGAME::Car car(client.get(), PropertyPath("Cars"), PropertyPath("Car0"));
  KGAME::SectorStatus status(client.get(), PropertyPath("Cars.Car0"), PropertyPath("SectorStatus"));
  pool_.SetValue(PropertyPath("Client.Cars.Car0.AIObservers-AIv1Sensor.Enabled"), true);
  sensor = std::make_unique<KAI::AIObserverAIv1Sensor>(client.get(), PropertyPath("Cars.Car0"),
                                                       PropertyPath("AIObservers-AIv1Sensor"));
  // Init has to run before the observer pointers are filled in below. Wiring them first would test
  // the easy order and miss the late lookup.
  sensor->Init();
  player.carObserver = &carObserver;
  player.trackObserver = &trackObserver;
  carObserver.car = &car;
  trackObserver.sectorStatus = &status;
  // The sensor's own route distance must come from this status, so 42 can only show up if the
  // single update below has found the car.
  status.trackDistance = 42.0f;
  KENGINE::FrameRecord frame;
  frame.gameTicks.tickStepMs = 16;
  sensor->Update(frame);
  EXPECT_EQ(sensor->GetSelf().routeDistance, 42.0f);
}

}  // namespace

