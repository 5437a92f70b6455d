// The AI's takeover of a human's car: the driver components switched on
// and off, the physics setup chosen through "DefaultSetting", the two
// events, and the release countdown a takeover at the race start arms.

#include <gtest/gtest.h>

#include <memory>

#include "kai/driver/AIControlsHuman.h"
#include "kai/observe/AICarObservers.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameClient.h"

namespace {

using KCORE::PropertyPath;

struct TakeoverEars {
  int taken = 0;
  int returned = 0;
  void OnTaken() { ++taken; }
  void OnReturned() { ++returned; }
};

class AIControlsHumanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KCORE::PropertyPool::MakeCurrent(&pool_);
    client = std::make_unique<KENGINE::GameClient>(nullptr, "Client");
    pool_.SetValue(PropertyPath("Client.Cars.Car0.AIControlsHuman.ReleaseDelayMs"), 400);
    pool_.SetValue(PropertyPath("Client.Cars.Car0.AIControlsHuman.ReleaseDelaySlowMs"), 200);
    pool_.SetValue(PropertyPath("Client.Cars.Car0.AIControlsHuman.ReleaseDelaySpeedThreshold"), 20.0f);
    // Stand-ins for the controller, the sensor and the state machine: any
    // component shows its hook mask.
    for (auto& part : parts) {
      part = std::make_unique<KAI::AIObserverCarSpeed>(client.get(), PropertyPath("Cars.Car0"),
                                                       PropertyPath(names[&part - parts]));
      part->SetUpdateMask(KENGINE::HookBits::Update);
    }
    takeover = std::make_unique<KAI::AIControlsHuman>(client.get(), PropertyPath("Cars.Car0"),
                                                      PropertyPath("AIControlsHuman"));
    takeover->Bind(nullptr, parts[0].get(), parts[1].get(), parts[2].get());
    takeover->controlTaken.Subscribe(KENGINE::Event::Bind(&ears, &TakeoverEars::OnTaken));
    takeover->controlReturned.Subscribe(KENGINE::Event::Bind(&ears, &TakeoverEars::OnReturned));
    takeover->Init();
    frame.gameTicks.tickStepMs = 16;
  }
  void TearDown() override {
    takeover.reset();
    for (auto& part : parts) part.reset();
    client.reset();
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }
  int DefaultSetting() const {
    const int* v = pool_.GetValuePtr<int>(PropertyPath("Client.Cars.Car0.DefaultSetting"));
    return v ? *v : -1;
  }
  bool DriversOn() const {
    bool on = true, off = true;
    for (const auto& part : parts) {
      on = on && part->GetUpdateMask() == KENGINE::HookBits::Update;
      off = off && part->GetUpdateMask() == 0;
    }
    EXPECT_TRUE(on || off) << "the three driver components switch together";
    return on;
  }

  const char* names[3] = {"AIControllers-AIv1FullController", "AIObservers-AIv1Sensor", "AIv1State"};
  KCORE::PropertyPool pool_;
  std::unique_ptr<KENGINE::GameClient> client;
  std::unique_ptr<KAI::AIObserverCarSpeed> parts[3];
  std::unique_ptr<KAI::AIControlsHuman> takeover;
  TakeoverEars ears;
  KENGINE::FrameRecord frame;
};

TEST_F(AIControlsHumanTest, InitReleasesTheCarAndAHandBackBeforeATakeoverDoesNothing) {
  EXPECT_FALSE(DriversOn());
  EXPECT_EQ(DefaultSetting(), 0);
  EXPECT_FALSE(takeover->IsActive());
  takeover->ReturnControl();
  EXPECT_EQ(ears.returned, 0);
}

TEST_F(AIControlsHumanTest, TakingAndHandingBackSwitchTheDriverTheSetupAndFireTheEvents) {
  takeover->TakeControl();
  EXPECT_TRUE(DriversOn());
  EXPECT_EQ(DefaultSetting(), 1);
  takeover->TakeControl();
  EXPECT_EQ(ears.taken, 2);
  takeover->ReturnControl();
  EXPECT_FALSE(DriversOn());
  EXPECT_EQ(DefaultSetting(), 0);
  EXPECT_EQ(ears.returned, 1);
  // Still marked taken until released: a second hand-back repeats it.
  takeover->ReturnControl();
  EXPECT_EQ(ears.returned, 2);
  takeover->Reset(frame);
  takeover->ReturnControl();
  EXPECT_EQ(ears.returned, 2);
  // The finish hands the car to the AI again.
  takeover->OnRaceFinished(true);
  EXPECT_TRUE(DriversOn());
  EXPECT_EQ(ears.taken, 3);
}

TEST_F(AIControlsHumanTest, ATakeoverAtTheStartHoldsTheCarUntilTheCountdownHandsItBack) {
  takeover->OnRaceStarting();
  EXPECT_TRUE(DriversOn());
  EXPECT_EQ(takeover->GetReleaseTimer(), -1);
  // However long the race has run, the countdown's hand-back is the one
  // that returns the car (its grid mates are released at the same moment).
  for (int i = 0; i < 400; ++i) takeover->BeginFrame(frame);
  EXPECT_EQ(ears.returned, 0);
  EXPECT_TRUE(DriversOn());
  takeover->ReturnControl();
  EXPECT_EQ(ears.returned, 1);
  EXPECT_FALSE(DriversOn());
  for (int i = 0; i < 50; ++i) takeover->BeginFrame(frame);
  EXPECT_EQ(ears.returned, 1);
}

}  // namespace
