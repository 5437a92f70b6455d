// The statistics' save properties: one int property per synchronised integer
// value, at "Save.Statistic.<set with / as .>.int.<id>", bound once per set
// name; values copied into them before a save and back after a load.

#include "kengine/components/StatisticValueSynchronizer.h"

#include <gtest/gtest.h>

#include "kengine/EngineTestSupport.h"
#include "kengine/components/StatisticValueManager.h"
#include "kengine/engine/GameClient.h"

namespace {

using KENGINE::StatisticValue;
using KENGINE::StatisticValueGroup;
using KENGINE::StatisticValueSynchronizer;

// A value needs both flags to get a property: in the first test id 5 has only the synchronised
// flag and gets none, while id 6 has both and gets one.
constexpr uint32_t kSyncedInt = StatisticValueSynchronizer::kFlagSynchronised | StatisticValueSynchronizer::kFlagInteger;

class StatisticValueSynchronizerTest : public enginetest::PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    client_ = std::make_unique<KENGINE::GameClient>(nullptr, "Client");
    manager_ = new KENGINE::StatisticValueManager(client_.get(), "Statistic", "ValueManager");
    sync_ = new StatisticValueSynchronizer(client_.get(), "Statistic", "ValueSynchronizer");
  }
  // Releases in the reverse order of SetUp: the two components were constructed with the client,
  // so they go before it, and the base fixture is torn down last.
  void TearDown() override {
    sync_->Release();
    manager_->Release();
    client_.reset();
    PoolTest::TearDown();
  }
  // Builds a set from pairs of id and flags and adds it to the manager. The values are
  // StatisticValue<int> starting at 0 whatever their flags say, so it is the flag and not the C++
  // type that decides whether a value is synchronised.
  StatisticValueGroup* AddSet(const char* name, std::initializer_list<std::pair<uint32_t, uint32_t>> values) {
    auto* set = new StatisticValueGroup(name);
    for (const auto& [id, flags] : values) set->AddValue(new StatisticValue<int>(id, flags, 0));
    manager_->AddGroup(set);
    return set;
  }
  // Gives null when there is no int property at the path, which is how the tests show that a value
  // was not bound.
  const int* Saved(const char* path) const { return pool_.GetValuePtr<int>(KCORE::PropertyPath(path)); }

  std::unique_ptr<KENGINE::GameClient> client_;
  KENGINE::StatisticValueManager* manager_ = nullptr;
  StatisticValueSynchronizer* sync_ = nullptr;
};

TEST_F(StatisticValueSynchronizerTest, SynchronisedIntegersGetOnePropertyEachOncePerSetName) {
  // Written before the first activation, so that binding id 1002 meets an existing property. Its
  // neighbour 1001 has none and starts from the value's own 0.
  pool_.SetValue(KCORE::PropertyPath("Save.Statistic.Race.Drift.int.1002"), 7);  // from a loaded save
  AddSet("Race/Drift", {{1001, kSyncedInt}, {1002, kSyncedInt}, {1003, 0x0001}});
  AddSet("Quiet", {{1, 0x0001}, {2, 0}});
  AddSet("Mixed", {{5, StatisticValueSynchronizer::kFlagSynchronised}, {6, kSyncedInt}});
  // Shares its name with the first set and is added before anything is bound. The name counts as
  // bound once the first set has been handled, so id 2001 gets no property.
  AddSet("Race/Drift", {{2001, kSyncedInt}});
  sync_->Init();
  KENGINE::FrameRecord frame;
  sync_->Activate(frame);
  EXPECT_TRUE(manager_->IsSynchronised());
  ASSERT_NE(Saved("Save.Statistic.Race.Drift.int.1001"), nullptr);
  EXPECT_EQ(*Saved("Save.Statistic.Race.Drift.int.1001"), 0);
  EXPECT_EQ(*Saved("Save.Statistic.Race.Drift.int.1002"), 7) << "an existing property keeps its value";
  EXPECT_EQ(Saved("Save.Statistic.Race.Drift.int.1003"), nullptr) << "not synchronised";
  EXPECT_EQ(Saved("Save.Statistic.Race.Drift.int.2001"), nullptr) << "a second set of the same name";
  EXPECT_EQ(Saved("Save.Statistic.Mixed.int.5"), nullptr) << "synchronised but not an integer";
  EXPECT_NE(Saved("Save.Statistic.Mixed.int.6"), nullptr);
  // Four sets were added, but the second Race/Drift has no record of its own either, which leaves
  // Race/Drift and Mixed.
  ASSERT_EQ(sync_->GetBoundSets().Size(), 2u) << "the quiet set gets no record";
  EXPECT_NE(sync_->GetRequestRecord(), nullptr);
  EXPECT_EQ(sync_->GetRequestRecord()->slots[0], -1);

  // A later activation binds only the sets added since.
  AddSet("Wrecks", {{9, kSyncedInt}});
  sync_->Activate(frame);
  EXPECT_EQ(sync_->GetBoundSets().Size(), 3u);
  EXPECT_NE(Saved("Save.Statistic.Wrecks.int.9"), nullptr);
}

TEST_F(StatisticValueSynchronizerTest, ValuesTravelToThePropertiesAndBack) {
  StatisticValueGroup* set = AddSet("Player/Boost", {{3, kSyncedInt}});
  sync_->Init();
  KENGINE::FrameRecord frame;
  sync_->Activate(frame);
  // The lookup result is cast to the int type to reach Set and Get; the assertion stops the test
  // if the id or the type is not as expected.
  auto* value = dynamic_cast<StatisticValue<int>*>(set->FindValueById(3));
  ASSERT_NE(value, nullptr);
  value->Set(42);
  sync_->CopyValuesToProperties();
  EXPECT_EQ(*Saved("Save.Statistic.Player.Boost.int.3"), 42);
  // 11 differs both from the 42 copied out before and from the initial 0, so the last check passes
  // only if the value really came back from the property.
  pool_.SetValue(KCORE::PropertyPath("Save.Statistic.Player.Boost.int.3"), 11);  // a load
  sync_->CopyPropertiesToValues();
  EXPECT_EQ(value->Get(), 11);
}

}  // namespace
