// The race-wide sounds: pause and resume of every sound, traffic vehicles
// heard once while among the last eight, fly-by timers and speeds, and data
// names that stay names when they become patterns.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "kcollide/body/Body.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/engine/FrameRecord.h"
#include "kgame/audio/AudioCulling.h"
#include "kgame/audio/RaceSounds.h"

namespace {

using KCORE::PropertyPath;

// Records the group's calls; everything stays in range.
class RaceSoundTestEngine : public KGAME::CullingSoundEngine {
 public:
  // Ids count up from 1, so objects stay distinct and none gets 0.
  uint32_t CreateGameObject(const char*) override { return next++; }
  void DestroyGameObject(uint32_t) override {}
  // No sound ever counts as finished here, so a request is not dropped for having ended.
  bool IsGameObjectActive(uint32_t) const override { return true; }
  void SetGameObjectPosition(uint32_t, const KCORE::Vector3&) override {}
  void SetRtpc(uint32_t, uint32_t, float) override {}
  void SetSwitch(uint32_t, uint32_t, uint32_t) override {}
  void PostEvent(uint32_t, uint32_t event) override { posted.push_back(event); }
  void StopAll(uint32_t) override {}
  // A fixed 5 m is far inside the 100 m limit of the settings below, so distance rules nothing
  // out.
  float GetNearestListenerDistance(const KCORE::Vector3&) const override { return 5.0f; }
  KCORE::Vector3 GetNearestListenerVelocity(const KCORE::Vector3&) const override { return {}; }
  uint32_t next = 1;
  std::vector<uint32_t> posted;
};

KGAME::AudioCullingSettings RaceSoundTestSettings() {
  KGAME::AudioCullingSettings s;
  // Far more than the tests ask for, so a request missing from the group was never made by the
  // sounds, not culled for lack of room.
  s.playbackLimit = 64;
  s.maxDistance = 100.0f;
  s.usePriorityCulling = true;
  return s;
}

TEST(RaceSoundsPatternTest, DataNamesMatchOnlyThemselves) {
  struct Case {
    const char* name;
    const char* path;
    bool matches;
  };
  // The match below must cover the whole path, so a name found in the middle of one shows that the
  // pattern allows any text on both sides. Read as a raw expression, "a+b" would match "aab" and
  // "[0-9]" would match the 7 in "Car7".
  const Case cases[] = {
      {"Car", "Client.Cars.Car0", true},
      {"Car.Body", "Client.Cars.Car.Body", true},
      {"Car.Body", "Client.Cars.CarXBody", false},  // '.' is a dot, not any character
      {"Car*", "Client.Cars.Ca", false},            // '*' is a star
      {"Car*", "Client.Car*s", true},
      {"a+b", "aab", false},
      {"a+b", "x.a+b.y", true},
      {"(", "x(y", true},  // unbalanced: a name, not a broken expression
      {"[0-9]", "Car7", false},
      {"^Car$", "^Car$", true},
  };
  for (const Case& c : cases) {
    std::regex re;
    // The regex constructor throws on a malformed expression, which an unescaped "(" would be.
    ASSERT_NO_THROW(re = std::regex(KGAME::ContainsPattern(c.name))) << c.name;
    EXPECT_EQ(std::regex_match(c.path, re), c.matches) << c.name << " on " << c.path;
  }
}

TEST(RaceSoundsTrafficTest, AVehicleIsNotRequestedAgainWhileAmongTheLastEightHeard) {
  RaceSoundTestEngine engine;
  KGAME::AudioCullingGroup group(&engine, RaceSoundTestSettings(), "TrafficSounds");
  KGAME::TrafficSounds sounds(nullptr, PropertyPath("Audio.InGame"), PropertyPath("TrafficSounds"));
  sounds.SetGroup(&group);
  KGAME::TrafficSounds::SoundType car, bus, silent;
  car.name = "car", car.beepStart = 11, car.beepStop = 12;
  // With no stop event set, the bus request must carry 0 as its follow-up.
  bus.name = "bus", bus.beepStart = 21;
  silent.name = "van";
  sounds.SetTypes({car, bus, silent});

  // Vehicles are told apart by the address of their body, not by name: six different bodies called
  // "car" each count as new below, and body 1 stays known under a changed name.
  KC::Body bodies[10];
  using Candidate = KGAME::TrafficSounds::Candidate;
  // The type is found by its name inside the vehicle's: "traffic_bus_01" contains "bus". Both
  // vehicles are new, and the first in the list wins.
  EXPECT_TRUE(sounds.Consider({{&bodies[0], "traffic_bus_01"}, {&bodies[1], "traffic_car_02"}}));
  EXPECT_EQ(group.GetActiveCount(), 1) << "one new vehicle per listener and frame";
  EXPECT_EQ(group.GetRequest(0).event, 21u);
  EXPECT_EQ(group.GetRequest(0).followUpEvent, 0u);
  EXPECT_EQ(group.GetRequest(0).parameterFlags, 13u);
  // The bus was heard: the car is next.
  EXPECT_TRUE(sounds.Consider({{&bodies[0], "traffic_bus_01"}, {&bodies[1], "traffic_car_02"}}));
  EXPECT_EQ(group.GetRequest(1).event, 11u);
  EXPECT_EQ(group.GetRequest(1).followUpEvent, 12u);
  // A type without a beep is remembered but asks for nothing.
  EXPECT_FALSE(sounds.Consider({{&bodies[2], "traffic_van"}}));
  // The second call finds the van already remembered, and the first found no beep to request; both
  // give false.
  EXPECT_FALSE(sounds.Consider({{&bodies[2], "traffic_van"}}));
  EXPECT_EQ(group.GetActiveCount(), 2);
  // Six more fill the ring of eight; the bus drops out of it and can be
  // heard again.
  for (int i = 3; i < 9; ++i) EXPECT_TRUE(sounds.Consider({Candidate{&bodies[i], "car"}}));
  // Nine vehicles, 0 to 8, have now passed through eight places, so only body 0 has dropped out.
  // Body 1 is still held and is passed over. This also shows that the silent van took a place:
  // without it the bus would still be in the ring.
  EXPECT_TRUE(sounds.Consider({{&bodies[1], "car"}, {&bodies[0], "bus"}}));
  // New requests go to the end of the group, so the last one is the bus again.
  EXPECT_EQ(group.GetRequest(group.GetActiveCount() - 1).event, 21u);
  // A reset forgets them all.
  sounds.Reset(KENGINE::FrameRecord());
  EXPECT_TRUE(sounds.Consider({Candidate{&bodies[1], "car"}}));
}

TEST(RaceSoundsTrafficTest, EachSubTableOfTheSettingsIsASoundType) {
  KCORE::PropertyPool pool("trafficsounds");
  KCORE::PropertyPool::MakeCurrent(&pool);
  std::vector<KCORE::PropertyBlockBase*> held;
  const PropertyPath table("Data.Audio.TrafficSounds");
  // A plain value directly in the table is a setting, not a sound type: three children, yet two
  // types are expected.
  held.push_back(pool.Create<float>(table + PropertyPath("SearchRadius"), 25.0f));
  // The dot in the name puts the value into a sub-table, whose own name becomes the type's name.
  held.push_back(pool.Create<KCORE::String>(table + PropertyPath("bus.BeepSoundStart"), KCORE::String("Play_Horn")));
  held.push_back(pool.Create<KCORE::String>(table + PropertyPath("bus.BrakingSoundStart"), KCORE::String("Play_Air")));
  held.push_back(pool.Create<KCORE::String>(table + PropertyPath("car.BeepSoundStart"), KCORE::String("Play_Beep")));
  held.push_back(pool.Create<KCORE::String>(table + PropertyPath("car.BeepSoundStop"), KCORE::String("Stop_Beep")));
  KENGINE::RecordingAudioBackend recording;
  {
    KENGINE::ScopedAudioBackend scoped(&recording);
    KGAME::TrafficSounds sounds(nullptr, PropertyPath("Audio.InGame"), PropertyPath("TrafficSounds"));
    sounds.Init();
    ASSERT_EQ(sounds.GetTypes().size(), 2u);
    // The checks by index rely on bus coming before car, which holds both for the order of
    // creation and for the alphabet.
    const auto& bus = sounds.GetTypes()[0];
    const auto& car = sounds.GetTypes()[1];
    EXPECT_EQ(bus.name, "bus");
    EXPECT_NE(bus.beepStart, 0u);
    EXPECT_NE(bus.brakingStart, 0u);
    EXPECT_EQ(bus.beepStop, 0u) << "an absent name is no event";
    EXPECT_EQ(car.name, "car");
    EXPECT_NE(car.beepStop, 0u);
    EXPECT_NE(car.beepStart, bus.beepStart);
  }
  for (KCORE::PropertyBlockBase* b : held) b->Release();
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

TEST(RaceSoundsFlybyTest, FastObjectsOfAFlybyKindAreRequestedOnceUntilTheirTimerRunsOut) {
  RaceSoundTestEngine engine;
  KGAME::AudioCullingGroup group(&engine, RaceSoundTestSettings(), "FlybySounds");
  KGAME::FlybySounds sounds(nullptr, PropertyPath("Audio.InGame"), PropertyPath("FlybySounds"));
  sounds.SetGroup(&group);
  sounds.SetSoundIds(31, 0);
  // The limit itself counts as fast: 10 m/s is accepted below and 9 is not.
  sounds.SetMinRelativeSpeed(10.0f);
  // A kind is a C++ type, and any type will do for the test: int is a known kind, float stays
  // unknown.
  sounds.AddKind(typeid(int));

  KC::Body bodies[4];
  using Candidate = KGAME::FlybySounds::Candidate;
  const KCORE::Vector3 still;
  const Candidate slow{&bodies[0], typeid(int), {9.0f, 0.0f, 0.0f}};
  const Candidate otherKind{&bodies[1], typeid(float), {50.0f, 0.0f, 0.0f}};
  const Candidate fast{&bodies[2], typeid(int), {10.0f, 0.0f, 0.0f}};
  // The two unfit candidates come first, so the search must go past them: one is too slow, the
  // other quick enough at 50 m/s but of an unknown kind.
  EXPECT_TRUE(sounds.Consider({slow, otherKind, fast}, still));
  ASSERT_EQ(group.GetActiveCount(), 1);
  EXPECT_EQ(group.GetRequest(0).emitter, &bodies[2]);
  EXPECT_EQ(group.GetRequest(0).parameterFlags, 9u);
  // Too slow, or moving with the listener: not fast relative to it.
  const Candidate alongside{&bodies[3], typeid(int), {10.0f, 0.0f, 0.0f}};
  EXPECT_FALSE(sounds.Consider({slow}, still));
  // Only the difference in velocity counts: 10 against the listener's 5 leaves 5 m/s, below the
  // limit of 10.
  EXPECT_FALSE(sounds.Consider({alongside}, {5.0f, 0.0f, 0.0f}));
  // Heard lately: not again until its 1,500 ms have run out. Two
  // listeners age the timers twice a frame.
  EXPECT_FALSE(sounds.Consider({fast}, still));
  // 46 frames of two 16 ms steps take 1,472 ms off the timer and leave 28, so the object is still
  // refused.
  for (int frame = 0; frame < 46; ++frame) {
    sounds.Age(16);
    sounds.Age(16);
  }
  EXPECT_EQ(sounds.GetRecentTimer(0), 1500 - 46 * 32);
  EXPECT_FALSE(sounds.Consider({fast}, still));
  // The two steps take 28 to 12 and then to 0, where a plain subtraction would give -4. Reaching 0
  // also shows that the refused request just before did not start the timer anew.
  sounds.Age(16);
  sounds.Age(16);
  EXPECT_EQ(sounds.GetRecentTimer(0), 0) << "never below 0";
  EXPECT_TRUE(sounds.Consider({fast}, still));
}

TEST(RaceSoundsInGameAudioTest, PauseAndResumeArePostedOnceEach) {
  KCORE::PropertyPool pool("ingameaudio");
  KCORE::PropertyPool::MakeCurrent(&pool);
  std::vector<KCORE::PropertyBlockBase*> held;
  held.push_back(pool.Create<KCORE::String>(PropertyPath("Data.Audio.InGame.Event_PauseAll"), KCORE::String("Pause_All")));
  held.push_back(
      pool.Create<KCORE::String>(PropertyPath("Data.Audio.InGame.Event_ResumeAll"), KCORE::String("Resume_All")));
  KENGINE::RecordingAudioBackend recording;
  {
    KENGINE::ScopedAudioBackend scoped(&recording);
    KGAME::InGameAudio audio(nullptr, PropertyPath("Audio"), PropertyPath("InGame"));
    audio.Init();
    ASSERT_TRUE(audio.IsLoaded());
    const KENGINE::AudioSource* source = &audio;
    // An event belongs to a change of state, not to a state: the first frame is unpaused and posts
    // nothing, frames 1 and 6 pause, frames 4 and 7 resume, and the repeats between them stay
    // silent.
    const bool frames[] = {false, true, true, true, false, false, true, false};
    for (bool paused : frames) audio.Step(paused, 0.016f, nullptr, 0);
    const uint32_t pause = audio.GetPauseEvent(), resume = audio.GetResumeEvent();
    ASSERT_NE(pause, 0u);
    // Comparing the whole list checks order and number at once, so an extra post on a repeated
    // frame would fail too.
    EXPECT_EQ(recording.PostsOf(source), (std::vector<uint32_t>{pause, resume, pause, resume}));
  }
  // The blocks are released only after the inner scope has destroyed the audio object that read
  // them, and while the pool is still current.
  for (KCORE::PropertyBlockBase* b : held) b->Release();
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

}  // namespace
