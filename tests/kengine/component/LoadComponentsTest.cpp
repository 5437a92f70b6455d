// Loading the components of a client from a template database: the rules are
// made and the loader started only once the database holding the path has
// loaded.

#include <gtest/gtest.h>

#include "../EngineTestSupport.h"
#include "kcore/database/PropertyDatabase.h"
#include "kcore/database/ResourceHandlerDatabase.h"
#include "kengine/component/ComponentLoader.h"

namespace {

using namespace KENGINE;

// Done after the given number of load steps.
struct SlowSource : KCORE::PropertyDbResource {
  explicit SlowSource(int steps) : steps(steps) {}
  void Begin() override {}
  void Save() override {}
  bool IsDone() const override { return steps == 0; }
  // Each handler Update in these tests takes one step, so a source with 2 steps is done after the
  // second.
  void Load(KCORE::LoadingLockerBase*) override {
    // Stops at 0, because IsDone compares for equality and would not hold for a negative count.
    if (steps > 0) --steps;
  }
  int steps;
};

struct SlowFactory : KCORE::PropertyDbSourceFactory {
  KCORE::PropertyDbResource* CreateSource(KCORE::INTERNAL::PropertyDatabaseInternal&) override {
    return new SlowSource(steps);
  }
  // Read when a source is created, so a change affects only sources made afterwards.
  int steps = 2;
};

class RuleCountingClient : public GameClient {
 public:
  using GameClient::GameClient;
  // Replaces the making of rules with a count, so the tests can tell when the load got that far
  // without needing real rules.
  void CreateLoadRuleSets() override { ++ruleSetsMade; }
  int ruleSetsMade = 0;
};

class LoadComponentsTest : public enginetest::PoolTest {};

TEST_F(LoadComponentsTest, APathOfNoOwnDatabaseWaitsForTheRootDatabase) {
  RuleCountingClient client(nullptr, "Client");
  client.LoadComponents("ClientTemplates");
  EXPECT_EQ(client.ruleSetsMade, 0);
  // No database was added for this path. Even so, nothing starts inside LoadComponents; the first
  // Update has to run before the rules are made.
  pool_.GetResourceHandler()->Update(nullptr);
  EXPECT_EQ(client.ruleSetsMade, 1);
  EXPECT_EQ(client.GetComponentLoader().GetState(), ComponentLoader::Creating);
  EXPECT_FALSE(client.IsWaitingForComponentDatabase());
}

TEST_F(LoadComponentsTest, TheLoadWaitsForTheDatabaseHoldingThePath) {
  SlowFactory factory;
  KCORE::ResourceHandlerDatabase* handler = pool_.GetResourceHandler();
  handler->AddDatabase("ClientTemplates", "templates.xml", &factory);
  RuleCountingClient client(nullptr, "Client");

  // The path lies below ClientTemplates, so it is that database the load has to wait for.
  client.LoadComponents("ClientTemplates.Race");
  EXPECT_TRUE(client.IsWaitingForComponentDatabase());
  EXPECT_EQ(client.ruleSetsMade, 0);
  EXPECT_EQ(client.GetComponentLoader().GetState(), ComponentLoader::Idle);

  // The source goes from 2 steps to 1 here and is not done; the next Update takes it to 0, and the
  // waiting load starts within that call.
  handler->Update(nullptr);
  EXPECT_EQ(client.ruleSetsMade, 0);
  handler->Update(nullptr);
  EXPECT_EQ(client.ruleSetsMade, 1);
  EXPECT_EQ(client.GetComponentLoader().GetState(), ComponentLoader::Creating);
  EXPECT_FALSE(client.IsWaitingForComponentDatabase());

  // The database is loaded now: a second load starts at once.
  client.GetComponentLoader().Release(true);
  client.LoadComponents("ClientTemplates.Race");
  // No Update ran since the second call, so the count of 2 shows that LoadComponents made the
  // rules itself.
  EXPECT_EQ(client.ruleSetsMade, 2);
}

TEST_F(LoadComponentsTest, AClientGoneBeforeTheDatabaseLoadsIsNotCalled) {
  SlowFactory factory;
  KCORE::ResourceHandlerDatabase* handler = pool_.GetResourceHandler();
  handler->AddDatabase("ClientTemplates", "templates.xml", &factory);
  {
    RuleCountingClient client(nullptr, "Client");
    // The client goes out of scope with its load still waiting, so its destruction has to withdraw
    // the pending notification.
    client.LoadComponents("ClientTemplates");
  }
  handler->Update(nullptr);
  handler->Update(nullptr);  // would call the destroyed client
  // The database finishes loading all the same; only the notification to the client is dropped.
  EXPECT_TRUE(handler->IsAllLoaded());
}

}  // namespace
