#pragma once
// The sample level loaded into live objects: model set-up with the collision
// shapes of the models' own records (as the program makes them), a rigid-body world, a visibility set over its own
// quantised trees, the debris pool and a scene object set, with property sheets of the
// test's choosing.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "kcollide/mesh/KDTreeBuilder.h"
#include "kcollide/mesh/ShapeTriangleMesh.h"
#include "kcollide/shape/ShapeBox.h"
#include "kcollide/world/World.h"
#include "kcore/record/kkMemory.h"
#include "kvisual/PoolScope.h"
#include "kvisual/SampleRecords.h"
#include "kvisual/SampleShapes.h"
#include "kvisual/geometry/BagModelSetup.h"
#include "kvisual/object/DynamicObjectPool.h"
#include "kvisual/object/SceneObjectSet.h"
#include "kvisual/objectproperty/ObjectPropertySheet.h"
#include "kvisual/visibility/VisibilitySet.h"

namespace kvisual_test {

inline constexpr const char* kSampleScene = "data/levels/sample/sample.scne";

class LevelFixture : public testing::Test {
 protected:
  void SetUp() override {
    // The geometry pools live in device buffers: the recording device's,
    // unless the test brings a device of its own.
    if (UseRecordingGraphics()) graphics_ = std::make_unique<RecordingGraphics>();
    ASSERT_TRUE(OpenSampleModelSetup());
    sheets_ = this;
    KVISUAL::DynamicObject::SetSheetSource(&Sheet);
    Sheet("crate").body.damageThreshold = 1000.0f;
    Sheet("crate_stack").body.damageThreshold = 1000.0f;
    world_ = std::make_unique<KC::World>();
    world_->SetStepLength(0.016f);
    world_->SetStepRate(62.5f);
    world_->SetStepLengthMs(16);
    visibility_ = std::make_unique<KVISUAL::VisibilitySet>();
    pool_ = KVISUAL::DynamicObjectPool::Acquire();
    set_ = std::make_unique<KVISUAL::SceneObjectSet>(visibility_.get(), world_.get());
    files_ = std::make_unique<RootedRecordFiles>(RecordRoot());
  }

  void TearDown() override {
    pool_->Clear();
    // The recycled pieces' deferred removals run before the pool goes.
    visibility_->Update(KENGINE::FrameRecord{});
    set_.reset();
    KVISUAL::DynamicObjectPool::Release();
    visibility_.reset();
    world_.reset();
    files_.reset();
    KVISUAL::DynamicObject::SetSheetSource(nullptr);
    CloseSampleModelSetup();
    graphics_.reset();
    EXPECT_EQ(kkMemory::OpenBlockCount(), 0u);
    KCORE::TaggedTypeRegistry::Shutdown();
    sheets_ = nullptr;
  }

  virtual bool UseRecordingGraphics() const { return true; }

  // The folder the record names are read under.
  virtual std::string RecordRoot() const { return SampleRoot(); }

  // Loads the given entries (the sample scene once by default).
  void Load(std::vector<KVISUAL::SceneEntry> entries = {}) {
    if (entries.empty()) entries.push_back({KCORE::Matrix4(), 0, kSampleScene});
    ASSERT_TRUE(set_->CreateObjectLoader(static_cast<uint32_t>(entries.size()), entries.data()));
    set_->LoadObjects();
  }

  // One simulation tick of 16 ms: the world's step, then the objects' update.
  void Tick(int count = 1) {
    for (int i = 0; i < count; ++i) {
      frame_.gameTicks.tickStepMs = 16;
      frame_.gameTicks.tickTimeMs += 16;
      world_->Step(frame_);
      world_->EndFrame(frame_);
      set_->UpdateSceneObjects(0.016f, &frame_);
      pool_->KeepFree();
      visibility_->Update(frame_);
    }
  }

  void WakeAll() {
    for (KVISUAL::DynamicObject* o : set_->GetDynamicObjects()) world_->WakeBody(&o->GetBody());
  }

  static KVISUAL::ObjectPropertySheet& Sheet(const char* name) {
    auto& slot = sheets_->sheetMap_[name];
    if (!slot) slot = MakeSampleSheet();
    return *slot;
  }

  std::unique_ptr<RecordingGraphics> graphics_;
  std::unique_ptr<KC::World> world_;
  std::unique_ptr<KVISUAL::VisibilitySet> visibility_;
  KVISUAL::DynamicObjectPool* pool_ = nullptr;
  std::unique_ptr<KVISUAL::SceneObjectSet> set_;
  KENGINE::FrameRecord frame_;

 private:
  static KVISUAL::ObjectPropertySheet* Sheet(const KCORE::String& name) { return &Sheet(name.c_str()); }


  static inline LevelFixture* sheets_ = nullptr;
  std::map<std::string, std::unique_ptr<KVISUAL::ObjectPropertySheet>> sheetMap_;
  std::unique_ptr<RootedRecordFiles> files_;
};

}  // namespace kvisual_test
