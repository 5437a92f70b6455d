// Culling groups: the playback limit with more requests than voices, the
// distance drop, the 2,000 ms cap without priority culling, the 64-request
// bound, follow-up events, voice reuse order, parameters that follow the
// emitter, and a score that stays finite on top of the listener.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kcollide/body/Body.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/engine/FrameRecord.h"
#include "kgame/audio/AudioCulling.h"

namespace {

using KGAME::AudioCullingGroup;
using KGAME::AudioCullingSettings;

// Records the calls; a game object plays until the test ends it.
class CullingTestEngine : public KGAME::CullingSoundEngine {
 public:
  // The meaning of id and value depends on the call: id is the parameter, switch state or event,
  // and value is the parameter's value or the x of a position. Unused fields are 0.
  struct Call {
    std::string what;
    uint32_t object, id;
    float value;
  };
  // Ids count up from 100, so a group with three voices on a fresh engine owns 100, 101 and 102.
  // The order test relies on this.
  uint32_t CreateGameObject(const char* name) override {
    names.push_back(name);
    return nextObject++;
  }
  void DestroyGameObject(uint32_t object) override { destroyed.push_back(object); }
  // An object counts as active from PostEvent until Finish or StopAll, which is how a group learns
  // that a sound has ended.
  bool IsGameObjectActive(uint32_t object) const override {
    for (uint32_t o : active) {
      if (o == object) return true;
    }
    return false;
  }
  void SetGameObjectPosition(uint32_t object, const KCORE::Vector3& p) override {
    calls.push_back({"position", object, 0, p.x});
  }
  void SetRtpc(uint32_t object, uint32_t rtpc, float value) override { calls.push_back({"rtpc", object, rtpc, value}); }
  void SetSwitch(uint32_t object, uint32_t, uint32_t state) override { calls.push_back({"switch", object, state, 0}); }
  void PostEvent(uint32_t object, uint32_t event) override {
    calls.push_back({"post", object, event, 0});
    active.push_back(object);
  }
  void StopAll(uint32_t object) override {
    calls.push_back({"stop", object, 0, 0});
    Finish(object);
  }
  // Measured to the one listener, which the tests leave at the origin, so a body's x is also its
  // distance.
  float GetNearestListenerDistance(const KCORE::Vector3& point) const override {
    return (point - listener).Length();
  }
  KCORE::Vector3 GetNearestListenerVelocity(const KCORE::Vector3&) const override { return listenerVelocity; }

  // Removes every entry of the object, since each post adds one. The group does not notice until
  // its next Update.
  void Finish(uint32_t object) {
    std::vector<uint32_t> left;
    for (uint32_t o : active) {
      if (o != object) left.push_back(o);
    }
    active = left;
  }
  int Count(const char* what) const {
    int n = 0;
    for (const Call& c : calls) n += c.what == what ? 1 : 0;
    return n;
  }
  std::vector<uint32_t> Posted() const {
    std::vector<uint32_t> ids;
    for (const Call& c : calls) {
      if (c.what == "post") ids.push_back(c.id);
    }
    return ids;
  }

  uint32_t nextObject = 100;
  std::vector<std::string> names;
  std::vector<uint32_t> destroyed;
  std::vector<uint32_t> active;
  std::vector<Call> calls;
  KCORE::Vector3 listener;
  KCORE::Vector3 listenerVelocity;
};

// Playing sounds get no bonus here and the distance share is 100 divided by the distance, so
// requests at equal distance are ranked by base priority alone.
AudioCullingSettings CullingTestSettings(int limit, bool priority, int delay = 0) {
  AudioCullingSettings s;
  s.playbackLimit = limit;
  s.delayBetweenSounds = delay;
  s.distancePriority = 100;
  s.alreadyPlayingPriority = 0;
  s.maxDistance = 50.0f;
  s.usePriorityCulling = priority;
  s.useDistanceCulling = true;
  return s;
}

// Holds more bodies than the 64 requests a group accepts, so the request beyond the bound can have
// its own body.
struct CullingTestBodies {
  KC::Body bodies[70];
  CullingTestBodies() {
    for (KC::Body& b : bodies) b.motion.position[0] = 10.0f;  // all 10 m from the listener
  }
  KC::Body* operator[](int i) { return &bodies[i]; }
};

TEST(AudioCullingTest, WithALimitOfTwoThreeRequestsPlayTwoAndTheThirdWaitsForAVoiceAndTheDelay) {
  CullingTestEngine engine;
  AudioCullingGroup group(&engine, CullingTestSettings(2, true, 300), "TrafficSounds");
  // The voices are created with the group, one game object for each sound the limit allows.
  EXPECT_EQ(engine.names, (std::vector<std::string>{"TrafficSounds", "TrafficSounds"}));
  CullingTestBodies bodies;
  // The arguments are event, follow-up event, body, parameter flags, whether the request may be
  // dropped when culled, and base priority. A follow-up of 0 means none.
  for (int i = 0; i < 3; ++i) group.AddRequest(1 + i, 0, bodies[i], 0, false, 0);
  EXPECT_EQ(group.CountPlaying(), 0) << "priority culling decides on the next update";

  group.Update(16);
  EXPECT_EQ(group.CountPlaying(), 1) << "the delay after the first start holds the second";
  // Twenty updates of 16 ms are 320 ms, enough to outlast the 300 ms delay.
  for (int frame = 0; frame < 20; ++frame) group.Update(16);
  EXPECT_EQ(group.CountPlaying(), 2);
  EXPECT_EQ(group.GetActiveCount(), 3) << "the third waits, it is not dropped";

  // One sound ends: its voice comes back and the third starts once the
  // delay has run out.
  const uint32_t first = group.GetRequest(0).holdsVoice ? group.GetRequest(0).gameObject : group.GetRequest(1).gameObject;
  engine.Finish(first);
  // This update removes the finished request and frees its voice. The waiting one starts only
  // after the delay.
  group.Update(16);
  EXPECT_EQ(group.GetActiveCount(), 2);
  for (int frame = 0; frame < 20; ++frame) group.Update(16);
  EXPECT_EQ(group.CountPlaying(), 2);
  // One post for each request, so none was started twice while the others waited.
  EXPECT_EQ(engine.Posted().size(), 3u);
}

TEST(AudioCullingTest, ARequestBeyondTheMaximumDistanceStopsAtOnce) {
  for (bool priority : {true, false}) {
    CullingTestEngine engine;
    AudioCullingGroup group(&engine, CullingTestSettings(2, priority), "FlybySounds");
    CullingTestBodies bodies;
    group.AddRequest(7, 0, bodies[0], 0, false, 0);
    // With priority culling this update starts the sound. Without it the sound already began in
    // AddRequest, and the update must leave it playing.
    group.Update(16);
    ASSERT_EQ(group.CountPlaying(), 1) << priority;
    bodies[0]->motion.position[0] = 50.0f;  // at the limit counts as beyond
    group.Update(16);
    EXPECT_EQ(group.GetActiveCount(), 0) << priority;
    EXPECT_EQ(engine.Count("stop"), 1) << priority;
    // Both voices are free again, so the stopped request has given its voice back.
    EXPECT_EQ(group.FreeVoices().size(), 2u) << priority;
  }
}

TEST(AudioCullingTest, WithoutPriorityCullingASoundIsStoppedTwoSecondsAfterItBegan) {
  CullingTestEngine engine;
  AudioCullingGroup group(&engine, CullingTestSettings(2, false), "TrafficSounds");
  CullingTestBodies bodies;
  group.AddRequest(7, 0, bodies[0], 0, false, 0);
  ASSERT_EQ(group.CountPlaying(), 1) << "starts at once without priority culling";
  // Two updates add up to exactly 2,000 ms, which is still allowed. The further 1 ms goes past the
  // cap.
  group.Update(1000);
  group.Update(1000);
  EXPECT_EQ(group.GetActiveCount(), 1) << "2,000 ms is not beyond the cap";
  group.Update(1);
  EXPECT_EQ(group.GetActiveCount(), 0);
  EXPECT_EQ(engine.Count("stop"), 1) << "stopped though the sound still plays";

  // Without priority culling a request beyond the limit, or inside the
  // delay after a start, is ignored.
  AudioCullingGroup limited(&engine, CullingTestSettings(1, false, 300), "TrafficSounds");
  limited.AddRequest(8, 0, bodies[1], 0, false, 0);
  limited.AddRequest(9, 0, bodies[2], 0, false, 0);
  EXPECT_EQ(limited.GetActiveCount(), 1);
}

TEST(AudioCullingTest, SixtyFourRequestsFillTheGroupAndAFurtherOneIsIgnored) {
  CullingTestEngine engine;
  AudioCullingGroup group(&engine, CullingTestSettings(4, true), "TrafficSounds");
  CullingTestBodies bodies;
  for (int i = 0; i < AudioCullingGroup::kMaxRequests; ++i) group.AddRequest(1, 0, bodies[i], 0, false, i);
  ASSERT_EQ(group.GetActiveCount(), 64);
  // Even the highest base priority does not push out an older request once the group is full.
  group.AddRequest(2, 0, bodies[65], 0, false, 1000);
  EXPECT_EQ(group.GetActiveCount(), 64);
  group.Update(16);
  EXPECT_EQ(group.CountPlaying(), 4);
  // The four highest base priorities play.
  for (int i = 0; i < group.GetActiveCount(); ++i) {
    const auto& r = group.GetRequest(i);
    // All bodies are equally far away, so only the base priorities 0 to 63 decide. With four
    // voices, those from 60 to 63 play.
    EXPECT_EQ(r.holdsVoice, r.basePriority >= 60) << r.basePriority;
  }
}

TEST(AudioCullingTest, FinishedRequestsPostTheirFollowUpOnceThenFreeTheirVoice) {
  CullingTestEngine engine;
  AudioCullingGroup group(&engine, CullingTestSettings(1, true), "FlybySounds");
  CullingTestBodies bodies;
  group.AddRequest(5, 6, bodies[0], 0, false, 0);
  group.Update(16);
  const uint32_t voice = group.GetRequest(0).gameObject;
  // When event 5 ends, the follow-up 6 is posted on the same object, so the request stays and
  // keeps its voice. Only the second finish removes it.
  engine.Finish(voice);
  group.Update(16);
  EXPECT_EQ(engine.Posted(), (std::vector<uint32_t>{5, 6}));
  EXPECT_EQ(group.GetActiveCount(), 1);
  engine.Finish(voice);
  group.Update(16);
  EXPECT_EQ(group.GetActiveCount(), 0);
  EXPECT_EQ(group.FreeVoices(), std::vector<uint32_t>{voice});
}

TEST(AudioCullingTest, DroppedWhenCulledRequestsGoAtTheNextUpdate) {
  CullingTestEngine engine;
  AudioCullingGroup group(&engine, CullingTestSettings(1, true), "FlybySounds");
  CullingTestBodies bodies;
  // At equal distance the base priority of 10 wins the only voice. Of the two that lose, only the
  // second request may be dropped.
  group.AddRequest(1, 0, bodies[0], 0, true, 10);
  group.AddRequest(2, 0, bodies[1], 0, true, 0);
  group.AddRequest(3, 0, bodies[2], 0, false, 0);
  group.Update(16);
  // The first update only ranks the requests and marks the culled ones. Removal comes with the
  // next update, so all three are still present.
  EXPECT_EQ(group.GetActiveCount(), 3);
  group.Update(16);
  EXPECT_EQ(group.GetActiveCount(), 2) << "the culled request that may be dropped is gone; the other waits";
}

TEST(AudioCullingTest, VoicesReturnInReleaseOrderAndStopAllEmptiesTheGroup) {
  CullingTestEngine engine;
  AudioCullingGroup group(&engine, CullingTestSettings(3, true), "TrafficSounds");
  CullingTestBodies bodies;
  for (int i = 0; i < 3; ++i) group.AddRequest(1, 0, bodies[i], 0, false, 0);
  group.Update(16);
  ASSERT_EQ(group.CountPlaying(), 3);
  EXPECT_TRUE(group.FreeVoices().empty());
  group.StopAll();
  EXPECT_EQ(group.GetActiveCount(), 0);
  EXPECT_EQ(engine.Count("stop"), 3);
  EXPECT_EQ(group.FreeVoices().size(), 3u);
  // All voices are back in the free list by now, so each of the three game objects is destroyed.
  group.DestroyVoices();
  EXPECT_EQ(engine.destroyed.size(), 3u);

  // Released 102 then 100: taken again in that order.
  CullingTestEngine second;
  AudioCullingGroup ordered(&second, CullingTestSettings(3, true), "TrafficSounds");
  for (int i = 0; i < 3; ++i) ordered.AddRequest(1, 0, bodies[i], 0, false, 0);
  ordered.Update(16);
  second.Finish(102);
  // An update between the two finishes makes them separate releases. If both ended before one
  // update, the group could not tell which came first.
  ordered.Update(16);
  second.Finish(100);
  ordered.Update(16);
  EXPECT_EQ(ordered.FreeVoices(), (std::vector<uint32_t>{102, 100}));
}

TEST(AudioCullingTest, ParametersFollowTheEmitterByFlag) {
  struct Case {
    uint32_t flags;
    int positions, rtpcs;
    float expected;
  };
  // Flags 1 and 2 each send a position. Flag 4 sends the speed, 10 m/s x 3.6 = 36 km/h. Flag 8
  // sends the speed relative to the listener: the body stands still and the listener moves at 5
  // m/s, which gives 18.
  const Case cases[] = {{0, 0, 0, 0.0f}, {1, 1, 0, 0.0f}, {2, 1, 0, 0.0f}, {4, 0, 1, 36.0f}, {8, 0, 1, 18.0f}};
  for (const Case& c : cases) {
    CullingTestEngine engine;
    engine.listenerVelocity = {5.0f, 0.0f, 0.0f};
    // Without priority culling the sound starts inside AddRequest, so the parameters have been
    // sent once without any Update.
    AudioCullingGroup group(&engine, CullingTestSettings(1, false), "TrafficSounds");
    group.SetSpeedParameter(11);
    group.SetRelativeSpeedParameter(12);
    CullingTestBodies bodies;
    // Only the plain speed case moves the body. With flag 8 it stays at rest, so the listener's
    // velocity is the whole difference.
    if (c.flags == 4) bodies[0]->motion.linearVelocity = {10.0f, 0.0f, 0.0f};
    group.AddRequest(1, 0, bodies[0], c.flags, false, 0);
    EXPECT_EQ(engine.Count("position"), c.positions) << c.flags;
    EXPECT_EQ(engine.Count("rtpc"), c.rtpcs) << c.flags;
    for (const auto& call : engine.calls) {
      if (call.what == "rtpc") {
        EXPECT_NEAR(call.value, c.expected, 1e-4f) << c.flags;
      }
    }
  }
}

TEST(AudioCullingTest, TheScoreStaysFiniteOnTopOfTheListener) {
  CullingTestEngine engine;
  AudioCullingSettings settings = CullingTestSettings(1, true);
  settings.distancePriority = 2000000000;
  AudioCullingGroup group(&engine, settings, "TrafficSounds");
  KGAME::AudioCullingRequest request;
  request.basePriority = 5;
  // The division by the distance is guarded: on the listener the request
  // counts as the nearest, and a huge quotient is bounded instead of
  // wrapping the sum.
  EXPECT_EQ(group.Score(request, 0.0f), 1000000000 + 5);
  // At a great distance the share is small but not lost: 2,000,000,000 / 1e9 = 2.
  EXPECT_EQ(group.Score(request, 1e9f), 5 + 2);
  settings.distancePriority = 100;
  AudioCullingGroup plain(&engine, settings, "TrafficSounds");
  // The result fits a smallest distance of 0.001, since 100 / 0.001 = 100,000.
  EXPECT_EQ(plain.Score(request, 0.0f), 100000 + 5);
  // 100 / 8 = 12.5, truncated to 12 before the base priority is added.
  EXPECT_EQ(plain.Score(request, 8.0f), 12 + 5);
  // A distance that is not a number adds nothing, so the base priority alone remains.
  EXPECT_EQ(plain.Score(request, NAN), 5);

  // Two requests on the listener: both are ranked, one plays.
  CullingTestBodies bodies;
  bodies[0]->motion.position[0] = 0.0f;
  bodies[1]->motion.position[0] = 0.0f;
  AudioCullingGroup onTop(&engine, CullingTestSettings(1, true), "TrafficSounds");
  onTop.AddRequest(1, 0, bodies[0], 0, false, 0);
  onTop.AddRequest(2, 0, bodies[1], 0, false, 1);
  onTop.Update(16);
  EXPECT_EQ(onTop.CountPlaying(), 1);
  // Both get the same bounded distance share, so the base priority of 1 against 0 decides.
  EXPECT_TRUE(onTop.GetRequest(1).holdsVoice) << "the higher base priority wins";

  // Priorities sort highest first.
  KGAME::AudioCullingRequest a, b, c;
  a.priority = 5, b.priority = 20, c.priority = -3;
  std::vector<KGAME::AudioCullingRequest*> table = {&a, &b, &c};
  std::sort(table.begin(), table.end(), AudioCullingGroup::ComparePriority);
  EXPECT_EQ(table[0], &b);
  EXPECT_EQ(table[2], &c);
}

TEST(AudioCullingTest, APlaybackLimitOfZeroNeverStarts) {
  CullingTestEngine engine;
  CullingTestBodies bodies;
  for (bool priority : {true, false}) {
    AudioCullingGroup group(&engine, CullingTestSettings(0, priority), "TrafficSounds");
    group.AddRequest(1, 0, bodies[0], 0, false, 0);
    group.Update(16);
    EXPECT_EQ(group.CountPlaying(), 0) << priority;
  }
  // The engine is shared by both passes, so this covers a start in AddRequest as well as one in
  // Update.
  EXPECT_EQ(engine.Count("post"), 0);
}

TEST(AudioCullingTest, TheManagerMakesAGroupOnlyFromCompleteSettingsAndEmptiesItOnReset) {
  KCORE::PropertyPool pool("audioculling");
  KCORE::PropertyPool::MakeCurrent(&pool);
  // Keeps the blocks that Create returns, so that each can be released at the end, after the
  // manager has gone.
  std::vector<KCORE::PropertyBlockBase*> held;
  const KCORE::PropertyPath group("Data.Audio.CullingGroups.TrafficSounds");
  auto at = [&](const char* key) { return group + KCORE::PropertyPath(key); };
  held.push_back(pool.Create<int32_t>(at("PlaybackLimit"), 2));
  held.push_back(pool.Create<int32_t>(at("DelayBetweenSounds"), 0));
  held.push_back(pool.Create<int32_t>(at("DistancePriority"), 100));
  held.push_back(pool.Create<int32_t>(at("AlreadyPlayingPriority"), 5));
  held.push_back(pool.Create<float>(at("MaxDistance"), 60.0f));
  held.push_back(pool.Create<bool>(at("UsePriorityCulling"), true));
  {
    CullingTestEngine engine;
    KGAME::AudioCullingManager manager(nullptr, KCORE::PropertyPath("Audio.InGame"),
                                       KCORE::PropertyPath("AudioCullingManager"));
    // The engine is set before any group is made, because a group creates its voices on it at
    // once.
    manager.SetSoundEngine(&engine);
    manager.Init();
    EXPECT_EQ(manager.AddGroup(group), nullptr) << "UseDistanceCulling is missing";
    // Completes the settings. The same path that was refused above now gives a group.
    held.push_back(pool.Create<bool>(at("UseDistanceCulling"), false));
    AudioCullingGroup* made = manager.AddGroup(group);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetSettings().alreadyPlayingPriority, 5);
    // Two names for a limit of 2, so the refused attempt created no voices. The group is named
    // after the last part of its path.
    EXPECT_EQ(engine.names, (std::vector<std::string>{"TrafficSounds", "TrafficSounds"}));
    CullingTestBodies bodies;
    made->AddRequest(1, 0, bodies[0], 0, false, 0);
    KENGINE::FrameRecord frame;
    frame.paused = true;
    // With priority culling a request starts in an update, so a paused frame leaves it waiting and
    // does not drop it.
    manager.EndFrame(frame);
    EXPECT_EQ(made->CountPlaying(), 0) << "no update while paused";
    frame.paused = false;
    manager.EndFrame(frame);
    EXPECT_EQ(made->CountPlaying(), 1);
    // Reset removes the requests but keeps the group, so the pointer can still be used below.
    manager.Reset(frame);
    EXPECT_EQ(made->GetActiveCount(), 0);
  }
  for (KCORE::PropertyBlockBase* b : held) b->Release();
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

}  // namespace
