// The achievement manager binds the achievement components under the
// client's "Achievements.*" to the entries of their identifiers, skips
// everything else there, and reports success on Init with or without entries.

#include <gtest/gtest.h>

#include "kcore/property/PropertyPool.h"
#include "kengine/engine/GameClient.h"
#include "kengine/profile/AchievementManager.h"

namespace {

class AchievementTestComponent : public KENGINE::AchievementComponent {
 public:
  AchievementTestComponent(KENGINE::GameClientServerBase* owner, const char* parent, const char* name, uint32_t id)
      : KENGINE::AchievementComponent(owner, KCORE::PropertyPath(parent), KCORE::PropertyPath(name)), id_(id) {}
  uint32_t GetAchievementId() const override { return id_; }

 private:
  uint32_t id_;
};

class AchievementPlainComponent : public KENGINE::ClientComponent {
 public:
  using KENGINE::ClientComponent::ClientComponent;
};

class AchievementManagerTest : public testing::Test {
 protected:
  void SetUp() override { KCORE::PropertyPool::MakeCurrent(&pool_); }
  void TearDown() override { KCORE::PropertyPool::MakeCurrent(nullptr); }
  KCORE::PropertyPool pool_;
};

TEST_F(AchievementManagerTest, ComponentsUnderAchievementsBindToTheEntriesOfTheirIdentifiers) {
  KENGINE::GameClient client(nullptr, "Client");
  KENGINE::AchievementManagerPC none(&client);
  // With nothing under "Achievements", nothing binds and Init still succeeds.
  EXPECT_EQ(none.BindComponents(), 0u);
  EXPECT_TRUE(none.Init());

  auto* first = new AchievementTestComponent(&client, "Achievements", "FirstWin", 7);
  auto* unknown = new AchievementTestComponent(&client, "Achievements", "Unknown", 99);
  auto* elsewhere = new AchievementTestComponent(&client, "Game", "NotAnAchievement", 8);
  new AchievementPlainComponent(&client, KCORE::PropertyPath("Achievements"), KCORE::PropertyPath("Plain"));
  KENGINE::AchievementManagerPC manager(&client);
  KENGINE::AchievementEntry& seven = manager.AddEntry(7);
  KENGINE::AchievementEntry& eight = manager.AddEntry(8);
  seven.unlocked = true;
  EXPECT_EQ(manager.BindComponents(), 1u);
  EXPECT_EQ(seven.component, first);
  EXPECT_EQ(first->GetEntry(), &seven);
  EXPECT_EQ(eight.component, nullptr);
  EXPECT_EQ(elsewhere->GetEntry(), nullptr);
  EXPECT_EQ(unknown->GetEntry(), nullptr);
  EXPECT_TRUE(manager.Init());
  EXPECT_FALSE(seven.unlocked);

  // Reset drops the entries and unlinks their components; Init succeeds on none.
  manager.Reset();
  EXPECT_TRUE(manager.GetEntries().empty());
  EXPECT_EQ(first->GetEntry(), nullptr);
  EXPECT_TRUE(manager.Init());
}

}  // namespace
