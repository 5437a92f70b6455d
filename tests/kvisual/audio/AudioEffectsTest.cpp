// The effects and actions that sound, on a loopback sound engine: which
// definition of a contact chain plays for the listener's distance and when
// the repeat filter silences a hit, the audio effect's instance limit and
// its game objects, the global parameter of the send effect, where an
// action posts, and the environments an environment action switches.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kaudio/AudioTestSupport.h"
#include "kcore/math/Matrix4.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/engine/FrameRecord.h"
#include "kvisual/audio/AudioEffects.h"
#include "kvisual/effect/EffectManager.h"

namespace {

using namespace AUDIOTEST;
using KVISUAL::ContactAudioEffect;

// Gives each test a property pool, a sound folder with one bank and one wave, and a running engine
// on a loopback device. Tests write an effect's definition into the pool, point the effect at it
// and look at which game objects become active. The three play events share one sound, so what
// tells the effects apart is the object they post on, not what is heard.
class AudioEffectsTest : public ::testing::Test {
 protected:
  // The pool is made current first, and the files are written before the engine starts, since Init
  // is given their folder.
  void SetUp() override {
    previous_ = KCORE::PropertyPool::GetCurrent();
    KCORE::PropertyPool::MakeCurrent(&pool_);
    {
      // Bank records use the sound layer's allocation hooks: gone before the
      // engine installs its own.
      BankData bank = AudioToneBank("Init", 1);
      for (const char* name : {"X", "Y", "Z"}) {
        BankEvent e;
        e.id = HashName((std::string("Play_") + name).c_str());
        // The bank holds a single tone, so each event refers to the same sound.
        e.actions.push_back({ActionType::Play, bank.sounds[0].id, 0});
        bank.events.push_back(e);
      }
      BankParameter send;
      send.id = HashName("Send_Param");
      // The range up to 100 leaves room for the 40 that the send effect test writes.
      send.maxValue = 100.0f;
      bank.parameters.push_back(send);
      folder.Write("Init.bnk", AudioBankBytes(bank));
    }
    folder.Write("1.wem", MakeSineWav(440.0, 0.5));
    system.Init(AudioLoopbackConfig(folder.Path()));
    // A fatal failure here keeps the test body from running without an engine.
    ASSERT_TRUE(system.GetEngine().IsInitialised());
  }
  // Runs before the members are destroyed, so the blocks are released while their pool still
  // exists, and the previous pool is current again before this one goes.
  void TearDown() override {
    for (KCORE::PropertyBlockBase* b : held_) b->Release();
    KCORE::PropertyPool::MakeCurrent(previous_);
  }
  template <class T>
  void Value(const std::string& path, const T& value) {
    // The created block is kept so that TearDown can release it.
    held_.push_back(pool_.Create<T>(KCORE::PropertyPath(path.c_str()), value));
  }
  // Converting here stores the property as a KCORE::String; passing the literal on would make it a
  // pointer property.
  void Text(const std::string& path, const char* text) { Value(path, KCORE::String(text)); }
  static KCORE::PropertyTable Table(const char* path) { return KCORE::PropertyTable(KCORE::PropertyPath(path)); }

  KCORE::PropertyPool pool_{"audioeffects"};
  KCORE::PropertyPool* previous_ = nullptr;
  // One reference for each property made through Value, given up in TearDown.
  std::vector<KCORE::PropertyBlockBase*> held_;
  // Members are destroyed in reverse order, so the event system goes before the folder it was
  // started on and before the resource manager.
  AudioResourceManagerScope resources;
  AudioTempFolder folder;
  KAUDIO::AudioEventSystem system;
};

TEST_F(AudioEffectsTest, AContactChainPlaysByListenerDistanceAndSkipsRepeatedHits) {
  // X -> Y -> Z with limits of 10, 30 and 100 m; X filters hits within 0.5 s
  // and 2 m of a recent one.
  const struct {
    // The name picks both the property path and the event: X reads Data.Effect.X and plays Play_X.
    // An empty next name ends the chain.
    const char* name;
    float lod;
    const char* next;
  } defs[] = {{"X", 10.0f, "Data.Effect.Y"}, {"Y", 30.0f, "Data.Effect.Z"}, {"Z", 100.0f, ""}};
  for (const auto& d : defs) {
    const std::string at = std::string("Data.Effect.") + d.name;
    Text(at + ".AudioEvent", (std::string("Play_") + d.name).c_str());
    Value(at + ".LodDistance", d.lod);
    Text(at + ".LodName", d.next);
  }
  Value(std::string("Data.Effect.X.TimeThreshold"), 0.5f);
  Value(std::string("Data.Effect.X.TimeDistance"), 2.0f);
  KVISUAL::EffectManager manager;
  KVISUAL::ScopedEffectManager current(&manager);
  ContactAudioEffect x(&system), y(&system), z(&system);
  x.GetProperties() = Table("Data.Effect.X");
  y.GetProperties() = Table("Data.Effect.Y");
  z.GetProperties() = Table("Data.Effect.Z");
  // Registration comes before Init, because Init turns LodName into a pointer by looking it up in
  // the current manager. X is not registered, since nothing names it.
  manager.RegisterEffect("Data.Effect.Z", &z);
  manager.RegisterEffect("Data.Effect.Y", &y);
  z.Init();
  y.Init();
  x.Init();
  ASSERT_EQ(x.GetLod(), &y);
  ASSERT_EQ(y.GetLod(), &z);
  // The threshold is given in seconds and kept in milliseconds, and the distance is kept squared.
  EXPECT_EQ(x.GetTimeThresholdMs(), 500u);
  EXPECT_EQ(z.GetTimeDistanceSq(), ContactAudioEffect::kUnlimitedSq) << "0 means no limit";

  // Hits run in time order and share the records of X, so a row depends on those before it. The
  // hit at 200 ms is filtered by nothing, as it lies 15 m from the one at 0 ms, and goes to Y
  // because 20 m is over 10 and within 30. At 501 ms the hit of 100 ms, 0.5 m away, would still be
  // recent; that X plays shows it left no record.
  const struct {
    uint32_t ms;
    float x;
    const ContactAudioEffect* plays;
  } hits[] = {
      {0, 5.0f, &x},        // near: the first definition
      {100, 6.0f, nullptr},   // 0.1 s later, 1 m away: filtered
      {200, 20.0f, &y},     // 20 m: the second
      {300, 50.0f, &z},     // 50 m: the third
      {400, 150.0f, nullptr}, // beyond the chain
      {500, 5.5f, nullptr},   // the hit at 0 ms is exactly 0.5 s old: still counts
      {501, 5.5f, &x},      // now it has expired (the filtered hit was never recorded)
  };
  KVISUAL::EffectContext context;
  KCORE::Matrix4 where;
  context.transform = &where;
  for (const auto& hit : hits) {
    // Silences the previous hit, so an active object can only belong to this one.
    system.StopAll(KAUDIO::kAllGameObjects);
    KENGINE::FrameRecord frame;
    frame.gameTime.frameTimeMs = hit.ms;
    where.SetTranslation({hit.x, 0.0f, 0.0f});
    context.momentum = 3.0f;
    KVISUAL::EffectDataHandle handle;
    EXPECT_FALSE(x.Start(&handle, frame, &context)) << "a one-shot keeps no instance";
    EXPECT_FALSE(handle.IsValid());
    // Checks the three definitions against the expected one, so a second sound or a wrong one
    // fails as well; a null entry expects silence from them all.
    for (const ContactAudioEffect* d : {&x, &y, &z})
      EXPECT_EQ(system.IsGameObjectActive(d->GetGameObject()), d == hit.plays) << hit.ms << " ms at " << hit.x;
  }
  // Only the first definition records, and expired records are gone.
  EXPECT_TRUE(y.GetRecentContacts().empty());
  // The record of 0 ms has expired by 501 ms and the one of 100 ms was never made, so nothing
  // older than 200 ms may be left.
  for (const ContactAudioEffect::ContactRecord& r : x.GetRecentContacts()) EXPECT_GE(r.timeMs, 200u);
  // The manager was declared first and outlives the effects, so it must drop its pointers to them
  // before they are destroyed.
  manager.RemoveEffect(&y);
  manager.RemoveEffect(&z);
}

// A capacity of 128 yields 127 usable instances, so the loop starts one fewer than there are
// handles and the last handle must be refused.
TEST_F(AudioEffectsTest, AnAudioEffectRunsAtMost127InstancesEachOnItsOwnGameObject) {
  Text("Data.Effect.Loop.AudioEvent", "Play_X");
  KVISUAL::AudioEffect effect(&system);
  effect.GetProperties() = Table("Data.Effect.Loop");
  effect.Init();
  KVISUAL::EffectContext context;
  KCORE::Matrix4 where;
  context.transform = &where;
  KENGINE::FrameRecord frame;
  std::vector<KVISUAL::EffectDataHandle> handles(KVISUAL::AudioEffect::kCapacity);
  for (uint32_t i = 0; i + 1 < KVISUAL::AudioEffect::kCapacity; ++i) ASSERT_TRUE(effect.Start(&handles[i], frame, &context)) << i;
  EXPECT_FALSE(effect.Start(&handles.back(), frame, &context)) << "the 128th";
  EXPECT_EQ(effect.GetInstanceCount(), 127u);
  const uint32_t object = effect.GetGameObject(handles[0]);
  // Separate objects let one instance be stopped without cutting the others.
  EXPECT_NE(object, effect.GetGameObject(handles[1]));
  EXPECT_TRUE(system.IsGameObjectActive(object));
  effect.Stop(&handles[0]);
  EXPECT_FALSE(system.GetEngine().IsGameObjectRegistered(object)) << "cut and gone with its instance";
  // The stopped instance made room, so the handle refused before is now accepted.
  EXPECT_TRUE(effect.Start(&handles.back(), frame, &context));
  // The first handle is stopped for a second time here, which must not upset the count.
  for (auto& h : handles) effect.Stop(&h);
  EXPECT_EQ(effect.GetInstanceCount(), 0u);
}

TEST_F(AudioEffectsTest, TheSendEffectSetsItsParameterGloballyUnlessLocalWithoutAnObject) {
  struct Case {
    bool localOnly;
    bool withObject;
    bool sets;
  };
  // The middle row is the one that does nothing: a local-only effect without an object. With an
  // object it sets the parameter, and the test reads it back globally in that case too.
  const Case cases[] = {{false, false, true}, {true, false, false}, {true, true, true}};
  Text("Data.Effect.Send.AudioRTPCName", "Send_Param");
  Value("Data.Effect.Send.SendValue", 40.0f);
  // The property has to exist before SetValue can give it each case's value.
  Value("Data.Effect.Send.LocalOnly", false);
  KC::Body* someBody = reinterpret_cast<KC::Body*>(&pool_);  // only compared with null
  for (const Case& c : cases) {
    pool_.SetValue<bool>(KCORE::PropertyPath("Data.Effect.Send.LocalOnly"), c.localOnly);
    // Back to 0 first, so the 40 left by an earlier case cannot pass for this one's result.
    system.SetRtpc(KAUDIO::kAllGameObjects, HashName("Send_Param"), 0.0f);
    KVISUAL::AudioSendEffect effect(&system);
    effect.GetProperties() = Table("Data.Effect.Send");
    effect.Init();
    KVISUAL::EffectContext context;
    context.object = c.withObject ? someBody : nullptr;
    KVISUAL::EffectDataHandle handle;
    // Start reports success even where nothing is set, and the handle stays invalid because there
    // is no running instance to keep.
    EXPECT_TRUE(effect.Start(&handle, KENGINE::FrameRecord(), &context));
    EXPECT_FALSE(handle.IsValid());
    // Neither expected value is -1, so the check also shows that the engine filled it in.
    float value = -1.0f;
    ASSERT_TRUE(system.GetEngine().GetRtpcValue(HashName("Send_Param"), KAUDIO::kAllGameObjects, &value));
    EXPECT_EQ(value, c.sets ? 40.0f : 0.0f) << c.localOnly << c.withObject;
  }
}

TEST_F(AudioEffectsTest, AnActionWithoutObjectOrTransformPostsOnTheGlobalObject) {
  Text("Data.Trigger.Beep.AudioEvent", "Play_Y");
  KVISUAL::AudioAction action(&system);
  action.GetProperties() = Table("Data.Trigger.Beep");
  action.Load();
  ASSERT_NE(action.GetGameObject(), 0u);
  KENGINE::FrameRecord frame;
  // Without a context there is no place to put the sound, so the action falls back to the shared
  // global object.
  action.Execute(frame, nullptr);
  EXPECT_TRUE(system.IsGameObjectActive(KAUDIO::kGlobalEventObject));
  EXPECT_FALSE(system.IsGameObjectActive(action.GetGameObject()));
  // Stops the first sound, or the global object would still be active in the last check.
  system.StopAll(KAUDIO::kAllGameObjects);
  KCORE::Matrix4 where;
  where.SetTranslation({3.0f, 0.0f, 0.0f});
  KVISUAL::EffectContext context;
  context.transform = &where;
  // A transform alone, without an object, is enough for the action to use its own game object.
  action.Execute(frame, &context);
  EXPECT_TRUE(system.IsGameObjectActive(action.GetGameObject()));
  EXPECT_FALSE(system.IsGameObjectActive(KAUDIO::kGlobalEventObject));
}

TEST_F(AudioEffectsTest, AnEnvironmentActionSwitchesItsEnvironmentAndTheDefaultTheOtherWay) {
  struct Case {
    const char* environment;
    bool activate;
    int index;
    bool defaultEnabled;
    bool chosenEnabled;
  };
  // Activating an area turns it on and the default at index 0 off, and deactivating does the
  // reverse. When the default itself is named, the opposite switch is the one that remains, so
  // both columns agree. An unknown name gives index -1, and its last two columns are not used.
  const Case cases[] = {
      {"Highway_Area_01", true, 1, false, true},  {"Highway_Area_01", false, 1, true, false},
      {"City_Default_01", true, 0, false, false}, {"City_Default_01", false, 0, true, true},
      {"Nowhere", true, -1, false, false},
  };
  const KAUDIO::AmbienceEntry* table = system.GetAmbienceTable();
  auto enabled = [&](int i) { return !system.GetEngine().IsEnvironmentBypassed(table[i].environmentId); };
  // Both properties are created once here, and the loop then changes their values.
  Text("Data.Trigger.Env.AudioEnvironment", "");
  Value("Data.Trigger.Env.Activate", false);
  for (const Case& c : cases) {
    for (int i = 0; i < KAUDIO::AudioEventSystem::kAmbienceCount; ++i) system.SetEnvironmentBypass(i, false);
    pool_.SetValue<KCORE::String>(KCORE::PropertyPath("Data.Trigger.Env.AudioEnvironment"), KCORE::String(c.environment));
    pool_.SetValue<bool>(KCORE::PropertyPath("Data.Trigger.Env.Activate"), c.activate);
    KVISUAL::AudioEnvironmentAction action(&system);
    action.GetProperties() = Table("Data.Trigger.Env");
    action.Load();
    EXPECT_EQ(action.GetEnvironmentIndex(), c.index) << c.environment;
    action.Execute(KENGINE::FrameRecord(), nullptr);
    if (c.index < 0) {
      for (int i = 0; i < KAUDIO::AudioEventSystem::kAmbienceCount; ++i) EXPECT_FALSE(enabled(i)) << "untouched";
      // An index of -1 must not reach the table lookup below.
      continue;
    }
    EXPECT_EQ(enabled(0), c.defaultEnabled) << c.environment << c.activate;
    EXPECT_EQ(enabled(c.index), c.chosenEnabled) << c.environment << c.activate;
  }
}

// P and Q name each other, so a walk that simply followed the links would never end for a distance
// beyond both limits.
TEST_F(AudioEffectsTest, AChainThatLoopsBackEndsItsWalk) {
  Text("Data.Effect.P.LodName", "Data.Effect.Q");
  Value("Data.Effect.P.LodDistance", 10.0f);
  Text("Data.Effect.Q.LodName", "Data.Effect.P");
  Value("Data.Effect.Q.LodDistance", 20.0f);
  KVISUAL::EffectManager manager;
  KVISUAL::ScopedEffectManager current(&manager);
  ContactAudioEffect p(&system), q(&system);
  p.GetProperties() = Table("Data.Effect.P");
  q.GetProperties() = Table("Data.Effect.Q");
  // Both are registered before either Init, as each has to find the other by name.
  manager.RegisterEffect("Data.Effect.P", &p);
  manager.RegisterEffect("Data.Effect.Q", &q);
  p.Init();
  q.Init();
  ASSERT_EQ(p.GetLod(), &q);
  ASSERT_EQ(q.GetLod(), &p);
  // FindLod takes the squared distance: 225 is over P's 100 and within Q's 400, while 2500 is over
  // both and has to end in null.
  EXPECT_EQ(p.FindLod(15.0f * 15.0f), &q);
  EXPECT_EQ(p.FindLod(50.0f * 50.0f), nullptr) << "beyond every limit of the loop";
  manager.RemoveEffect(&p);
  manager.RemoveEffect(&q);
}

// Runs without the fixture, so there is no engine and no property pool. With a null event system
// and a null context an audio effect still starts and stops, while a contact effect returns false
// as it does for a one-shot.
TEST(AudioEffectsWithoutSound, NothingPlaysAndNothingBreaks) {
  KVISUAL::AudioEffect effect(nullptr);
  KVISUAL::ContactAudioEffect contact(nullptr);
  KVISUAL::AudioAction action(nullptr);
  KVISUAL::EffectDataHandle handle;
  KENGINE::FrameRecord frame;
  EXPECT_TRUE(effect.Start(&handle, frame, nullptr));
  effect.Stop(&handle);
  EXPECT_FALSE(contact.Start(&handle, frame, nullptr));
  action.Execute(frame, nullptr);
}

}  // namespace
