// Audio sources and their banks: the settings table lists the banks, the
// subclass hears once the last one has loaded, event ids are the hashes of
// the names the table holds, shared banks stay with their other holders,
// and a reload drops only the source's own handles.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kaudio/AudioTestSupport.h"
#include "kaudio/resource/AudioEventResource.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/components/AudioEventBackend.h"

namespace {

using namespace AUDIOTEST;
using KAUDIO::AudioEventResource;
using KAUDIO::BankState;

// Counts the banks-loaded calls and notes whether every bank was loaded then.
class BankCountingSource : public KENGINE::AudioSource {
 public:
  int calls = 0;
  // Turns false at the first bank found not loaded and never goes back. It also stays true if no
  // call came, so tests check the call count beside it.
  bool allLoadedAtCall = true;

 protected:
  void OnSoundBanksLoaded(const KCORE::PropertyPath& table) override {
    ++calls;
    EXPECT_EQ(table, GetTablePath());
    for (std::size_t i = 0; i < GetBankCount(); ++i) allLoadedAtCall = allLoadedAtCall && GetBank(i).IsLoaded();
  }
};

class AudioSourceBanksTest : public ::testing::Test {
 protected:
  // The order matters: the pool is current before any table is made, the bank files exist before
  // the engine starts, and the backend wraps a system that is already running.
  void SetUp() override {
    KCORE::PropertyPool::MakeCurrent(&pool_);
    folder.Write("Init.bnk", AudioBankBytes(AudioToneBank("Init", 1)));
    folder.Write("A.bnk", AudioBankBytes(AudioToneBank("A", 1)));
    folder.Write("B.bnk", AudioBankBytes(AudioToneBank("B", 1)));
    folder.Write("1.wem", MakeSineWav(440.0, 0.5));
    system.Init(AudioLoopbackConfig(folder.Path()));
    ASSERT_TRUE(system.GetEngine().IsInitialised());
    backend = std::make_unique<KENGINE::AudioEventBackend>(system);
    scoped = std::make_unique<KENGINE::ScopedAudioBackend>(backend.get());
  }
  // Undoes SetUp from the end: the scope stops the backend being current before the backend is
  // deleted, and the blocks are released while their pool is still current.
  void TearDown() override {
    scoped.reset();
    backend.reset();
    for (KCORE::PropertyBlockBase* b : held_) b->Release();
    held_.clear();
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }
  // Writes the names as a string array under the table's "Soundbanks" key, which is where a source
  // looks for its list.
  void Banks(const char* table, std::vector<const char*> names) {
    KCORE::Array<KCORE::String> array;
    for (const char* n : names) array.PushBack(KCORE::String(n));
    held_.push_back(pool_.CreateArray<KCORE::String>(KCORE::PropertyPath(table) + KCORE::PropertyPath("Soundbanks"), array));
  }
  template <class T>
  void Value(const char* path, const T& value) {
    held_.push_back(pool_.Create<T>(KCORE::PropertyPath(path), value));
  }
  void Update() { system.GetBankHandler()->Update(nullptr); }
  // Loading only moves on when the bank handler is updated, so each poll updates first and then
  // asks whether the condition holds.
  template <class F>
  bool UpdateUntil(F done) {
    return AudioWaitFor([&] {
      Update();
      return done();
    });
  }
  // The cast is unchecked, so pass only handles that came from a source's bank list.
  static AudioEventResource* Of(const KCORE::ResourceHandle& h) { return static_cast<AudioEventResource*>(h.Get()); }

  KCORE::PropertyPool pool_{"audiosourcebanks"};
  std::vector<KCORE::PropertyBlockBase*> held_;
  AudioResourceManagerScope resources;
  AudioTempFolder folder;
  KAUDIO::AudioEventSystem system;
  std::unique_ptr<KENGINE::AudioEventBackend> backend;
  std::unique_ptr<KENGINE::ScopedAudioBackend> scoped;
};

TEST_F(AudioSourceBanksTest, TwoBanksTellTheSubclassOnceAfterTheLast) {
  Banks("Data.Audio.Two", {"A.bnk", "", "B.bnk"});
  BankCountingSource source;
  ASSERT_TRUE(source.Init(KCORE::PropertyPath("Data.Audio.Two")));
  EXPECT_EQ(source.GetBankCount(), 2u) << "the empty name is skipped";
  // No update has run since Init, so the banks cannot have been reported yet.
  EXPECT_EQ(source.calls, 0);
  EXPECT_FALSE(source.IsLoaded());
  ASSERT_TRUE(UpdateUntil([&] { return source.calls > 0; }));
  EXPECT_TRUE(source.allLoadedAtCall);
  EXPECT_TRUE(source.IsLoaded());
  // The extra updates give a wrong second call the chance to show up.
  for (int i = 0; i < 5; ++i) Update();
  EXPECT_EQ(source.calls, 1);
  // Banks are known to the engine by the hash of the file name with its extension, not of the bare
  // name.
  EXPECT_TRUE(system.GetEngine().IsBankLoaded(HashName("A.bnk")));
  EXPECT_TRUE(system.GetEngine().IsBankLoaded(HashName("B.bnk")));
}

TEST_F(AudioSourceBanksTest, ATableWithoutBanksOrAnEngineWithoutBanksTellsAtOnce) {
  // A single unrelated value is enough to make the table exist, so this is a table without a bank
  // list and not a missing table.
  Value<int>("Data.Audio.None.Volume", 3);
  BankCountingSource none;
  ASSERT_TRUE(none.Init(KCORE::PropertyPath("Data.Audio.None")));
  EXPECT_EQ(none.calls, 1);
  EXPECT_EQ(none.GetBankCount(), 0u);

  Banks("Data.Audio.Listed", {"A.bnk"});
  KENGINE::RecordingAudioBackend recording;
  // Covers the fixture's backend until the test ends, so the source finds no event system although
  // its table lists a bank.
  KENGINE::ScopedAudioBackend standIn(&recording);
  BankCountingSource unheard;
  ASSERT_TRUE(unheard.Init(KCORE::PropertyPath("Data.Audio.Listed")));
  EXPECT_EQ(unheard.calls, 1) << "no event system loads banks behind the recording backend";
  EXPECT_EQ(unheard.GetBankCount(), 0u);

  BankCountingSource missing;
  // A missing table is a failure, not an empty list: Init returns false and the subclass is not
  // told.
  EXPECT_FALSE(missing.Init(KCORE::PropertyPath("Data.Audio.Absent")));
  EXPECT_EQ(missing.calls, 0);
}

TEST_F(AudioSourceBanksTest, EventIdsAreTheHashesOfTheNamesInTheTable) {
  Value<KCORE::String>("Data.Audio.Ids.Start", KCORE::String("Play_A"));
  // An event may also be listed as an array of names; the expected id is that of the first entry,
  // "Play_B".
  KCORE::Array<KCORE::String> several;
  several.PushBack(KCORE::String("Play_B"));
  several.PushBack(KCORE::String("Play_Init"));
  held_.push_back(pool_.CreateArray<KCORE::String>(KCORE::PropertyPath("Data.Audio.Ids.Either"), several));
  Value<KCORE::String>("Data.Audio.Ids.Blank", KCORE::String(""));
  // A number in the table is taken as the id itself and is not hashed, so 77 comes back as 77.
  Value<int>("Data.Audio.Ids.Fixed", 77);
  Banks("Data.Audio.Ids", {"A.bnk"});
  BankCountingSource source;
  ASSERT_TRUE(source.Init(KCORE::PropertyPath("Data.Audio.Ids")));
  struct Case {
    const char* key;
    uint32_t id;
  };
  // An empty name and a missing key both give 0, the id for no event.
  for (const Case& c : {Case{"Start", HashName("Play_A")}, Case{"Either", HashName("Play_B")}, Case{"Blank", 0u},
                        Case{"Fixed", 77u}, Case{"Missing", 0u}}) {
    EXPECT_EQ(source.GetEventId(c.key), c.id) << c.key;
  }
  // Ids can be read right after Init, but the event can only sound once its bank is loaded.
  ASSERT_TRUE(UpdateUntil([&] { return source.calls > 0; }));
  EXPECT_FALSE(source.IsPlaying());
  source.PostEvent(source.GetEventId("Start"));
  EXPECT_TRUE(source.IsPlaying()) << "the named event sounds";
  EXPECT_TRUE(system.IsGameObjectActive(backend->FindGameObject(&source)));
  source.Reload();
  EXPECT_FALSE(source.IsPlaying()) << "a reload stops the source's sounds";
}

TEST_F(AudioSourceBanksTest, ASharedBankStaysWithItsOtherHolder) {
  Banks("Data.Audio.Shared", {"A.bnk"});
  auto first = std::make_unique<BankCountingSource>();
  BankCountingSource second;
  ASSERT_TRUE(first->Init(KCORE::PropertyPath("Data.Audio.Shared")));
  ASSERT_TRUE(second.Init(KCORE::PropertyPath("Data.Audio.Shared")));
  ASSERT_EQ(first->GetBank(0).Get(), second.GetBank(0).Get()) << "one resource for both";
  ASSERT_TRUE(UpdateUntil([&] { return first->calls == 1 && second.calls == 1; }));
  // A plain pointer that stays valid because the second source keeps its handle to the same
  // resource.
  AudioEventResource* bank = Of(second.GetBank(0));
  first.reset();
  // Gives the handler time to unload the bank, which it would do here if the first source's going
  // had dropped it for both.
  for (int i = 0; i < 5; ++i) Update();
  EXPECT_EQ(bank->GetState(), BankState::Loaded);
  EXPECT_TRUE(system.GetEngine().IsBankLoaded(HashName("A.bnk")));
}

// A reload drops the source's own handles only: a bank another source holds
// stays loaded throughout, and the reloading source hears once more after
// its banks are back, holding one handle per listed bank.
TEST_F(AudioSourceBanksTest, ReloadLeavesSharedBanksLoadedAndTellsOnceMore) {
  Banks("Data.Audio.Shared", {"A.bnk"});
  // The reloading source shares A.bnk and holds B.bnk alone, so one reload covers both a bank that
  // stays and a bank that has to come back.
  Banks("Data.Audio.Own", {"A.bnk", "B.bnk"});
  BankCountingSource reloading, other;
  ASSERT_TRUE(reloading.Init(KCORE::PropertyPath("Data.Audio.Own")));
  ASSERT_TRUE(other.Init(KCORE::PropertyPath("Data.Audio.Shared")));
  ASSERT_TRUE(UpdateUntil([&] { return reloading.calls == 1 && other.calls == 1; }));
  AudioEventResource* shared = Of(other.GetBank(0));

  reloading.Reload();
  EXPECT_FALSE(reloading.IsLoaded());
  EXPECT_EQ(shared->GetState(), BankState::Loaded) << "the other source still holds it";
  // Checked after every update, because a bank that was unloaded and loaded again would look right
  // at the end.
  bool sharedStayed = true;
  ASSERT_TRUE(UpdateUntil([&] {
    sharedStayed = sharedStayed && shared->GetState() == BankState::Loaded;
    return reloading.calls == 2;
  }));
  for (int i = 0; i < 5; ++i) {
    Update();
    sharedStayed = sharedStayed && shared->GetState() == BankState::Loaded;
  }
  EXPECT_TRUE(sharedStayed);
  EXPECT_EQ(reloading.calls, 2);
  EXPECT_TRUE(reloading.allLoadedAtCall);
  // Two and not four: the reload replaces the old handles and does not add to them.
  ASSERT_EQ(reloading.GetBankCount(), 2u);
  EXPECT_EQ(Of(reloading.GetBank(0)), shared);
  EXPECT_EQ(Of(reloading.GetBank(1))->GetState(), BankState::Loaded);
  EXPECT_TRUE(system.GetEngine().IsBankLoaded(HashName("A.bnk")));
  EXPECT_TRUE(system.GetEngine().IsBankLoaded(HashName("B.bnk")));
  EXPECT_EQ(other.calls, 1);
}

}  // namespace
