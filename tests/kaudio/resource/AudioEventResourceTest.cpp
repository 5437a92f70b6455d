// Banks as resources: the seven states, shared holders, listeners told once,
// unloads while loading and loads while unloading, the disk arbitration, and
// completions applied only by the handler's update.

#include <gtest/gtest.h>

#include "kaudio/AudioTestSupport.h"
#include "kaudio/resource/AudioEventResource.h"

namespace {

using namespace AUDIOTEST;
using KAUDIO::AudioEventResource;
using KAUDIO::AudioEventResourceHandler;
using KAUDIO::BankState;

// Runs a real audio system with loopback output over a temporary folder of small banks. Requests,
// releases and handler updates are all made by the test, so a state can change only at a known
// step, while the engine's bank work goes on in the background.
class AudioEventResourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder.Write("Init.bnk", AudioBankBytes(AudioToneBank("Init", 1)));
    folder.Write("A.bnk", AudioBankBytes(AudioToneBank("A", 1)));
    folder.Write("B.bnk", AudioBankBytes(AudioToneBank("B", 1)));
    folder.Write("1.wem", MakeSineWav(440.0, 0.5));
    // The folder is filled first, so the banks are on disk before the system starts.
    system.Init(AudioLoopbackConfig(folder.Path()));
    ASSERT_TRUE(system.GetEngine().IsInitialised());
    handler = system.GetBankHandler();
  }

  static AudioEventResource* Of(const KCORE::ResourceHandle& h) { return static_cast<AudioEventResource*>(h.Get()); }

  // Runs the handler's updates until the state is reached.
  bool UpdateUntil(AudioEventResource* r, BankState state) {
    // Updates about once a millisecond for roughly two seconds. The state is looked at only after
    // an update, so a state passed through within one update is missed. Waits for a bank's removal
    // count the handler's resources instead, since the resource pointer is no use once it is gone.
    return AudioWaitFor([&] {
      handler->Update(nullptr);
      return r->GetState() == state;
    });
  }

  // Members are destroyed in reverse order: the audio system goes first, then the bank files, and
  // the resource manager last.
  AudioResourceManagerScope resources;
  AudioTempFolder folder;
  KAUDIO::AudioEventSystem system;
  AudioEventResourceHandler* handler = nullptr;
};

TEST_F(AudioEventResourceTest, TwoHoldersShareOneBankAndEachListenerHearsOnce) {
  KCORE::ResourceHandle first, second;
  system.RequestBank("A.bnk", &first);
  system.RequestBank("A.bnk", &second);
  ASSERT_EQ(first.Get(), second.Get());
  EXPECT_EQ(handler->GetResourceCount(), 1u);
  AudioEventResource* r = Of(first);
  EXPECT_EQ(r->GetState(), BankState::Idle);
  int heard = 0;
  auto listener = [](void* object, void*, KCORE::ResourceBase&, uint32_t event) {
    if (event == KCORE::ResourceEvent::Loaded) ++*static_cast<int*>(object);
  };
  // Both listeners are set while the bank is still idle, ahead of the first update, so neither can
  // miss the load. They share one counter: one call each makes 2, and a repeat in the extra
  // updates below would make it 3 or more.
  first.SetCallback(listener, &heard);
  second.SetCallback(listener, &heard);
  ASSERT_TRUE(UpdateUntil(r, BankState::Loaded));
  handler->Update(nullptr);
  handler->Update(nullptr);
  EXPECT_EQ(heard, 2) << "each listener once";
  EXPECT_TRUE(handler->IsDone());
  EXPECT_TRUE(system.GetEngine().IsBankLoaded(HashName("A.bnk")));

  first.Reset();
  handler->Update(nullptr);
  EXPECT_EQ(r->GetState(), BankState::Loaded) << "the other holder keeps it";
  second.Reset();
  // The last release starts the unload at once, without an update.
  EXPECT_EQ(r->GetState(), BankState::Unloading);
  ASSERT_TRUE(AudioWaitFor([&] {
    handler->Update(nullptr);
    return handler->GetResourceCount() == 0;
  }));
  EXPECT_FALSE(system.GetEngine().IsBankLoaded(HashName("A.bnk")));
}

TEST_F(AudioEventResourceTest, CompletionsChangeStatesOnlyInTheHandlersUpdate) {
  KCORE::ResourceHandle h;
  system.RequestBank("A.bnk", &h);
  AudioEventResource* r = Of(h);
  handler->Update(nullptr);
  EXPECT_EQ(r->GetState(), BankState::Loading);
  // This wait leaves out the handler's update on purpose, so the engine has the bank while the
  // resource still says Loading.
  ASSERT_TRUE(AudioWaitFor([&] { return system.GetEngine().IsBankLoaded(HashName("A.bnk")); }));
  // Gives the bank thread time to post its completion after the engine reports the bank. Without
  // the pause, the single update below could come too early and find nothing to apply.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(r->GetState(), BankState::Loading) << "the bank thread only posts";
  handler->Update(nullptr);
  EXPECT_EQ(r->GetState(), BankState::Loaded);
}

TEST_F(AudioEventResourceTest, ReleasedWhileLoadingItUnloadsRightAfterTheLoad) {
  KCORE::ResourceHandle h;
  system.RequestBank("B.bnk", &h);
  AudioEventResource* r = Of(h);
  handler->Update(nullptr);
  ASSERT_EQ(r->GetState(), BankState::Loading);
  // No update has run since the load began, so the state is still Loading even if the bank thread
  // is already done. The load is not cancelled; the unload is noted and follows it.
  h.Reset();
  EXPECT_EQ(r->GetState(), BankState::LoadingUnloadPending);
  EXPECT_TRUE(r->IsBusy());
  ASSERT_TRUE(AudioWaitFor([&] {
    handler->Update(nullptr);
    return handler->GetResourceCount() == 0;
  }));
  EXPECT_FALSE(system.GetEngine().IsBankLoaded(HashName("B.bnk")));
}

TEST_F(AudioEventResourceTest, RequestedAgainWhileUnloadingItLoadsAgain) {
  KCORE::ResourceHandle h;
  system.RequestBank("A.bnk", &h);
  AudioEventResource* r = Of(h);
  ASSERT_TRUE(UpdateUntil(r, BankState::Loaded));
  h.Reset();
  ASSERT_EQ(r->GetState(), BankState::Unloading);
  KCORE::ResourceHandle again;
  system.RequestBank("A.bnk", &again);
  ASSERT_EQ(Of(again), r);
  // The request alone already leaves the bank in UnloadingLoadPending, as the next test shows, so
  // an explicit Load on top must not disturb that state.
  r->Load();
  EXPECT_EQ(r->GetState(), BankState::UnloadingLoadPending);
  EXPECT_TRUE(r->IsLoadable());
  ASSERT_TRUE(UpdateUntil(r, BankState::Loaded));
  EXPECT_TRUE(system.GetEngine().IsBankLoaded(HashName("A.bnk")));
}

// A holder that lets go and asks again at once (an audio source reloading)
// must get the bank back without anyone calling Load by hand.
TEST_F(AudioEventResourceTest, ARequestWhileUnloadingAloneBringsTheBankBack) {
  KCORE::ResourceHandle h;
  system.RequestBank("A.bnk", &h);
  AudioEventResource* r = Of(h);
  ASSERT_TRUE(UpdateUntil(r, BankState::Loaded));
  h.Reset();
  ASSERT_EQ(r->GetState(), BankState::Unloading);
  system.RequestBank("A.bnk", &h);
  EXPECT_EQ(r->GetState(), BankState::UnloadingLoadPending);
  int heard = 0;
  // Counts events of every kind, not just Loaded. Two events within one update would take the
  // counter from 0 to 2 and the wait for exactly 1 would time out.
  h.SetCallback([](void* object, void*, KCORE::ResourceBase&, uint32_t) { ++*static_cast<int*>(object); }, &heard);
  ASSERT_TRUE(AudioWaitFor([&] {
    handler->Update(nullptr);
    return heard == 1;
  }));
  EXPECT_EQ(r->GetState(), BankState::Loaded);
  EXPECT_TRUE(system.GetEngine().IsBankLoaded(HashName("A.bnk")));
}

TEST_F(AudioEventResourceTest, AnUnloadedBankRequestedBeforeTheNextUpdateIsRevived) {
  KCORE::ResourceHandle h;
  system.RequestBank("A.bnk", &h);
  AudioEventResource* r = Of(h);
  // No update follows the release, so the handler still keeps the unloaded resource and the next
  // request finds the same object.
  h.Reset();  // idle: straight to unloaded
  EXPECT_EQ(r->GetState(), BankState::Unloaded);
  EXPECT_TRUE(r->IsUnloaded());
  system.RequestBank("A.bnk", &h);
  EXPECT_EQ(Of(h), r);
  EXPECT_EQ(r->GetState(), BankState::Idle);
  ASSERT_TRUE(UpdateUntil(r, BankState::Loaded));
}

TEST_F(AudioEventResourceTest, NoBankLoadStartsWhileAnotherChannelHoldsTheDisk) {
  KCORE::ResourceManager* manager = KCORE::ResourceManager::Get();
  // Takes the disk as another channel would. The updates below would otherwise move the bank from
  // Idle to Loading.
  ASSERT_TRUE(manager->TryBeginIo(1));
  KCORE::ResourceHandle h;
  system.RequestBank("A.bnk", &h);
  AudioEventResource* r = Of(h);
  handler->Update(nullptr);
  handler->Update(nullptr);
  EXPECT_EQ(r->GetState(), BankState::Idle);
  manager->EndIo();
  ASSERT_TRUE(UpdateUntil(r, BankState::Loaded));
  // The channel went back with the completion.
  EXPECT_TRUE(manager->TryBeginIo(1));
  // Frees the channel again, as a manager that existed before this test outlives it.
  manager->EndIo();
}

TEST_F(AudioEventResourceTest, AMissingBankStillCompletesAndUnloadCallbacksReportIt) {
  KCORE::ResourceHandle h;
  system.RequestBank("Missing.bnk", &h);
  AudioEventResource* r = Of(h);
  ASSERT_TRUE(UpdateUntil(r, BankState::Loaded)) << "holders go on without its sounds";
  struct Result {
    int calls = 0;
    // Starts as true, so the false expected below can only come from the callback.
    bool success = true;
  } result;
  // An explicit unload while the handle still holds the bank: the state goes to Unloaded, but the
  // resource is removed only after the handle's release and one more update.
  r->Unload([](void* object, bool success) {
    auto* res = static_cast<Result*>(object);
    ++res->calls;
    res->success = success;
  }, &result);
  ASSERT_TRUE(UpdateUntil(r, BankState::Unloaded));
  EXPECT_EQ(result.calls, 1);
  EXPECT_FALSE(result.success) << "the engine had nothing to unload";
  // Still held: it stays (and a holder's handle stays valid) until released.
  handler->Update(nullptr);
  ASSERT_EQ(handler->GetResourceCount(), 1u);
  EXPECT_EQ(Of(h)->GetState(), BankState::Unloaded);
  h.Reset();
  handler->Update(nullptr);
  EXPECT_EQ(handler->GetResourceCount(), 0u);
}

TEST_F(AudioEventResourceTest, AStoppedHandlerDoesNothing) {
  KCORE::ResourceHandle h;
  system.RequestBank("A.bnk", &h);
  handler->Stop();
  // In a running handler this one update would start the load and leave the bank in Loading.
  handler->Update(nullptr);
  EXPECT_EQ(Of(h)->GetState(), BankState::Idle);
}

}  // namespace
