// The HUD's Flash components: the rpm meter sends its car's engine rpm to
// the HUD movie's "SetRpm" every frame, binding once the movie has the
// instance; components without an instance or a car's status stay quiet.

#include "kgame/hud/FlashHudComponent.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kcore/property/PropertyPool.h"
#include "kcore/time/FrameRecord.h"
#include "kengine/engine/GameClient.h"
#include "kengine/flash/FlashViewHolder.h"
#include "kgame/car/component/CarStatus.h"

namespace {

using KFLASH::Value;

// A function of the movie, in C++.
class HudTestFunction : public PLATFORM::KIT::KitFunctionHandler {
 public:
  // Keeps only a pointer to the caller's list, so that list must still exist whenever the movie
  // calls the function.
  explicit HudTestFunction(std::vector<std::vector<Value>>* told) : told_(told) {}
  void Call(const PLATFORM::KIT::KitCallParams& params) override {
    // Copies the argument range into a row of its own, so one call adds exactly one row:
    // SetRpm(3500) adds {3500}, and a call without arguments would add an empty row.
    told_->push_back(std::vector<Value>(params.args, params.args + params.argCount));
  }

 private:
  std::vector<std::vector<Value>>* told_;
};

// Is both a component, reachable by its path, and the holder of a view. The view is a plain
// member, so it lives exactly as long as the component.
class HudTestView : public KENGINE::ClientComponent, public KFLASH::FlashViewHolder {
 public:
  using ClientComponent::ClientComponent;
  KFLASH::FlashView* GetFlashView() override { return &view; }
  KFLASH::FlashView view;
};

class FlashHudComponentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KCORE::PropertyPool::MakeCurrent(&pool_);
    // There is no engine behind this client, so no frames run by themselves: each test calls Init
    // and SyncFrame on its components by hand.
    client_ = std::make_unique<KENGINE::GameClient>(nullptr, "Client");
    view_ = new HudTestView(client_.get(), "Cars.Car0", "HUD");
  }
  // Undoes SetUp in reverse: the view goes before the client it was made with, and the pool stops
  // being current last.
  void TearDown() override {
    view_->Release();
    client_.reset();
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }
  void SetText(const char* path, const char* text) {
    texts_.push_back(std::make_unique<KCORE::Property<KCORE::String>>(path, KCORE::String(text), 0));
  }
  // The movie's meter clip under "root.rpm", recording what it is told.
  void AddMeterClip() {
    // The fixture keeps its own handle to the clip, so a test can later compare it with what the
    // movie still holds.
    clip_ = view_->view.CreateObject();
    // A failed ASSERT here leaves only this helper; the calling test runs on.
    ASSERT_TRUE(Root().SetMember("rpm", clip_));
    ASSERT_TRUE(clip_.SetMember("SetRpm", view_->view.GetMovie()->CreateFunction(std::make_shared<HudTestFunction>(&told))));
  }
  // The meter of car N ("Cars.CarN.HUD.RpmMeter"), all on car 0's view.
  void SetMeterProperties(const char* instance, int car = 0) {
    // Property paths start with the client's own "Client", while the paths stored as values leave
    // it out: for car 2, "Client.Cars.Car2.HUD.RpmMeter.CarPath" holds "Cars.Car2".
    const std::string meter = "Client.Cars.Car" + std::to_string(car) + ".HUD.RpmMeter.";
    SetText((meter + "FlashView").c_str(), "Cars.Car0.HUD");
    SetText((meter + "ExternalName").c_str(), "rpm");
    SetText((meter + "CarPath").c_str(), ("Cars.Car" + std::to_string(car)).c_str());
    // Null creates no InstanceName property at all, which is different from an empty one.
    if (instance) SetText((meter + "InstanceName").c_str(), instance);
  }

  Value Root() { return view_->view.GetMovie()->GetRoot(); }
  Value RootMember(const char* name) {
    Value member;
    Root().GetMember(name, &member);
    return member;
  }

  // Declared first and so destroyed last, after the properties in texts_, which outlive TearDown.
  KCORE::PropertyPool pool_;
  Value clip_;
  std::unique_ptr<KENGINE::GameClient> client_;
  HudTestView* view_ = nullptr;
  std::vector<std::unique_ptr<KCORE::Property<KCORE::String>>> texts_;
  std::vector<std::vector<Value>> told;
  KENGINE::FrameRecord frame_;
};

TEST_F(FlashHudComponentTest, RpmMeterSendsTheEngineRpmEveryFrame) {
  SetMeterProperties("root.rpm");
  auto* status = new KGAME::CarStatus(client_.get(), "Cars.Car0", "CarStatus");
  status->Init();
  AddMeterClip();
  auto* meter = new KGAME::RpmMeter(client_.get(), "Cars.Car0.HUD", "RpmMeter");
  meter->Init();
  EXPECT_EQ(meter->GetUpdateMask(), KENGINE::HookBits::SyncFrame);
  EXPECT_EQ(meter->GetViewComponent(), view_);
  // One reference from creating the view and one held by the meter; the count falls back to 1 once
  // the meter is released.
  EXPECT_EQ(view_->GetRefCount(), 2);
  EXPECT_STREQ(meter->GetExternalName().c_str(), "rpm");
  ASSERT_TRUE(meter->HasRpm());

  status->rpm.Set(3500);
  // The value stays the same for three frames and is still sent three times, so the meter must not
  // skip unchanged values.
  for (int i = 0; i < 3; ++i) meter->SyncFrame(frame_);
  status->rpm.Set(4210);
  meter->SyncFrame(frame_);
  const std::vector<std::vector<Value>> expected = {{KFLASH::FlashNumber(3500)}, {KFLASH::FlashNumber(3500)},
                                                    {KFLASH::FlashNumber(3500)}, {KFLASH::FlashNumber(4210)}};
  EXPECT_EQ(told, expected);

  meter->Release();
  EXPECT_EQ(view_->GetRefCount(), 1);
  EXPECT_EQ(RootMember("rpm"), clip_) << "the movie keeps its clip";
  status->Release();
}

TEST_F(FlashHudComponentTest, RpmMeterBindsOnceTheMovieHasTheInstance) {
  SetMeterProperties("root.rpm");
  auto* status = new KGAME::CarStatus(client_.get(), "Cars.Car0", "CarStatus");
  status->rpm.Set(900);
  auto* meter = new KGAME::RpmMeter(client_.get(), "Cars.Car0.HUD", "RpmMeter");
  meter->Init();
  meter->SyncFrame(frame_);
  EXPECT_TRUE(told.empty());
  AddMeterClip();  // the movie finished loading
  meter->SyncFrame(frame_);
  // Exactly one row: the frame before the clip existed was dropped, not queued for later.
  EXPECT_EQ(told, (std::vector<std::vector<Value>>{{KFLASH::FlashNumber(900)}}));
  // The movie dropping the clip leaves the meter quiet, not dangling.
  ASSERT_TRUE(Root().DeleteMember("rpm"));
  // Drops the test's own handle too, so the fixture no longer holds on to the deleted clip.
  clip_ = Value();
  meter->SyncFrame(frame_);
  EXPECT_EQ(told.size(), 1u);
  meter->Release();
  status->Release();
}

TEST_F(FlashHudComponentTest, WithoutInstanceOrCarStatusTheMovieIsLeftAlone) {
  struct Case {
    const char* what;
    const char* instance;
    bool carStatus;
  };
  const Case cases[] = {
      {"no InstanceName", nullptr, true},
      {"an InstanceName the movie lacks", "root.speed", true},
      {"a car without CarStatus", "root.rpm", false},
  };
  AddMeterClip();
  // Taken after the clip is added, so the list includes "rpm" and later shows any member a meter
  // adds or removes.
  const std::vector<std::string> members = Root().GetMemberNames();
  int car = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Counts up before use, giving cars 1 to 3. The properties stay until the fixture ends, so a
    // fresh car keeps one case's InstanceName out of the next.
    const std::string carPath = "Cars.Car" + std::to_string(++car);
    SetMeterProperties(c.instance, car);
    KGAME::CarStatus* status = c.carStatus ? new KGAME::CarStatus(client_.get(), carPath.c_str(), "CarStatus") : nullptr;
    if (status) status->rpm.Set(3000);
    auto* meter = new KGAME::RpmMeter(client_.get(), (carPath + ".HUD").c_str(), "RpmMeter");
    meter->Init();
    // Depends on the car's status alone: the first two cases have an rpm to read but no clip to
    // send it to.
    EXPECT_EQ(meter->HasRpm(), c.carStatus);
    meter->SyncFrame(frame_);
    meter->Release();
    if (status) status->Release();
    // The list is not cleared between cases, so a call made in one would fail the later ones too.
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(Root().GetMemberNames(), members);
  }
}

}  // namespace
