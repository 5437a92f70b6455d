// The components beside the storage task: both find the task by its path,
// the user profile's keeps three request records on it, reloads the
// database once per request and reports it through its state for a frame.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kcore/property/PropertyPool.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameClient.h"
#include "kengine/online/KStorageComponents.h"
#include "kengine/online/KStorageTaskComponent.h"
#include "kengine/profile/Profile.h"

namespace {

using NETWORK::KStorageUserProfile;

TEST(KStorageComponentsTest, TheUserProfileReloadsOnceAndReportsItForAFrame) {
  KCORE::PropertyPool pool;
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    auto client = std::make_unique<KENGINE::GameClient>(nullptr, "Client");
    auto* task = new NETWORK::KStorageTaskComponent(client.get(), "Network", "KStorageTask");
    task->Init();
    auto* profile = new KStorageUserProfile(client.get(), "Network", "KStorageUserProfile");
    auto* comms = new NETWORK::KStorageCommsManager(client.get(), "Network", "KStorageCommsManager");
    KENGINE::FrameRecord frame;
    profile->Init();
    profile->Activate(frame);
    comms->Init();
    EXPECT_EQ(profile->GetTask(), task);
    EXPECT_EQ(comms->GetTask(), task);
    for (size_t i = 0; i < 3; ++i) {
      ASSERT_NE(profile->GetRequest(i), nullptr);
      EXPECT_EQ(profile->GetRequest(i)->task, task->GetTask());
    }
    EXPECT_EQ(profile->GetRequest(3), nullptr);

    std::vector<std::string> reloaded;
    profile->SetReloader([&](const char* path) {
      reloaded.push_back(path);
      return true;
    });
    EXPECT_EQ(profile->GetState(), KStorageUserProfile::kProfileChanged);
    profile->EndFrame(frame);
    EXPECT_EQ(profile->GetState(), KStorageUserProfile::kIdle);
    profile->SyncFrame(frame);
    EXPECT_TRUE(reloaded.empty()) << "nothing asked";
    profile->RequestReload();
    profile->SyncFrame(frame);
    profile->SyncFrame(frame);
    EXPECT_EQ(reloaded, std::vector<std::string>{"data/database/game.db"});
    EXPECT_EQ(profile->GetState(), KStorageUserProfile::kReloaded);
    profile->EndFrame(frame);
    EXPECT_EQ(profile->GetState(), KStorageUserProfile::kIdle);
    // The callers' own states stay.
    profile->SetState(4);
    profile->EndFrame(frame);
    EXPECT_EQ(profile->GetState(), 4u);
    // With a profile linked, leaving state 1 clears its server-online flag;
    // leaving 2 (a reload) and the other states leave it alone.
    KENGINE::ProfilePC user;
    ASSERT_TRUE(user.IsServerOnline());
    profile->SetProfile(&user);
    for (const uint32_t state : {2u, 3u, 4u, 5u, 0u}) {
      profile->SetState(state);
      profile->EndFrame(frame);
      EXPECT_TRUE(user.IsServerOnline()) << state;
    }
    profile->SetState(KStorageUserProfile::kProfileChanged);
    profile->EndFrame(frame);
    EXPECT_EQ(profile->GetState(), KStorageUserProfile::kIdle);
    EXPECT_FALSE(user.IsServerOnline());
    profile->SetProfile(nullptr);
    comms->Release();
    profile->Release();
    task->Release();
  }
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

}  // namespace
