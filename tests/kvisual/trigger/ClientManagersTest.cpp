#include "kvisual/trigger/ClientTrigger.h"

#include <gtest/gtest.h>

#include <thread>

#include "kvisual/effect/EffectManager.h"
#include "kvisual/trigger/TriggerManager.h"

namespace {

using KVISUAL::ClientManagers;
using KVISUAL::ClientTriggerComponent;
using KVISUAL::EffectManager;
using KVISUAL::TriggerManager;

class ClientManagersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ClientManagers::GetUseCount(), 0);
    ASSERT_EQ(ClientManagers::FindTriggerManager(ClientManagers::kName), nullptr);
  }
  void TearDown() override {
    while (ClientManagers::GetUseCount() > 0) ClientManagers::ReleaseUse();
    ClientManagers::ClearAll();
  }
};

// Two applications in one process (a host and a joiner) share the sets:
// the first to shut down leaves them to the other, the last destroys them.
TEST_F(ClientManagersTest, TheLastUseEndedDestroysTheSetsAndClearsTheCallingThread) {
  ClientManagers::AddUse();
  ClientManagers::AddUse();
  TriggerManager* triggers = ClientManagers::AddNamed(ClientManagers::kName);
  ClientTriggerComponent::BindClientManagers();
  EXPECT_EQ(TriggerManager::GetCurrent(), triggers);
  ASSERT_NE(EffectManager::GetCurrent(), nullptr);
  // Another thread's binding is its own.
  TriggerManager* seenElsewhere = nullptr;
  std::thread([&] {
    ClientTriggerComponent::BindClientManagers();
    ClientManagers::ReleaseUse();
    seenElsewhere = TriggerManager::GetCurrent();
  }).join();
  EXPECT_EQ(seenElsewhere, nullptr);
  EXPECT_EQ(ClientManagers::GetUseCount(), 1);
  // The sets outlive the first use's end, and this thread still sees them.
  EXPECT_EQ(ClientManagers::FindTriggerManager(ClientManagers::kName), triggers);
  EXPECT_EQ(TriggerManager::GetCurrent(), triggers);

  ClientManagers::ReleaseUse();
  EXPECT_EQ(ClientManagers::GetUseCount(), 0);
  EXPECT_EQ(ClientManagers::FindTriggerManager(ClientManagers::kName), nullptr);
  EXPECT_EQ(ClientManagers::FindEffectManager(ClientManagers::kName), nullptr);
  EXPECT_EQ(TriggerManager::GetCurrent(), nullptr);
  EXPECT_EQ(EffectManager::GetCurrent(), nullptr);

  // The next application's trigger system starts a fresh set.
  ClientManagers::AddUse();
  TriggerManager* fresh = ClientManagers::AddNamed(ClientManagers::kName);
  EXPECT_EQ(ClientManagers::FindTriggerManager(ClientManagers::kName), fresh);
}

TEST_F(ClientManagersTest, AnEndWithoutAUseChangesNothing) {
  // Sets made with no application counting (tools, tests) stay.
  TriggerManager* triggers = ClientManagers::AddNamed(ClientManagers::kName);
  ClientTriggerComponent::BindClientManagers();
  ClientManagers::ReleaseUse();
  EXPECT_EQ(ClientManagers::GetUseCount(), 0);
  EXPECT_EQ(ClientManagers::FindTriggerManager(ClientManagers::kName), triggers);
  EXPECT_EQ(TriggerManager::GetCurrent(), triggers);
  ClientTriggerComponent::UnbindClientManagers();
}

}  // namespace
