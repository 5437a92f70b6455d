#pragma once
// The sample course with the cars' world over its physics: the fixture of
// the tests that drive the sample coupe round the course.

#include <gtest/gtest.h>

#include <memory>

#include "kgame/car/component/CarWorld.h"
#include "kgame/level/Track.h"
#include "kvisual/LevelFixture.h"

namespace kgame_test {

class SampleCourseWorld : public kvisual_test::LevelFixture {
 protected:
  void SetUp() override {
    LevelFixture::SetUp();
    track_ = std::make_unique<KGAME::Track>(nullptr, KCORE::PropertyPath(), KCORE::PropertyPath("Track"));
    track_->SetWorld(world_.get());
    KVISUAL::SceneEntry entry;
    entry.scene = kvisual_test::kSampleScene;
    ASSERT_TRUE(track_->LoadScenes(&entry, 1));
    ASSERT_TRUE(track_->BuildCourse()) << track_->GetCourseError();
    cars_ = std::make_unique<cartest::CarWorld>(*world_, [this](KENGINE::FrameRecord& frame) {
      world_->Step(frame);
      world_->EndFrame(frame);
      track_->Update(frame);
      track_->SyncFrame(frame);
    });
  }
  void TearDown() override {
    cars_.reset();
    track_.reset();
    LevelFixture::TearDown();
  }
  std::unique_ptr<KGAME::Track> track_;
  std::unique_ptr<cartest::CarWorld> cars_;
};

}  // namespace kgame_test
